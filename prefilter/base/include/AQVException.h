#pragma once
// The pre-filter's exception family: a code fixed per subclass, an optional message, source line and
// file. Its text is the message followed by a code suffix.

#include <cstdint>
#include <exception>
#include <string>

class AQVException : public std::exception {
public:
    // A null message or file becomes the empty text.
    AQVException(int32_t code, const char* message, int32_t line, const char* file);
    // Copies code, message, line and file; the full message starts empty.
    AQVException(const AQVException& other);
    // Copies code, line, message and file (not the full message).
    AQVException& operator=(const AQVException& other);
    ~AQVException() override = default;

    // The message followed by " (code %d - %s:%d)" when there is a file, else " (code %d)"; valid
    // while the exception lives and until the next call.
    const char* GetMessage() const;
    const char* what() const noexcept override;
    void SetMessage(const char* text);

    int32_t GetCode() const { return fCode; }
    int32_t GetLine() const { return fLine; }
    const std::string& GetFile() const { return fFile; }
    const std::string& GetMessageText() const { return fMessage; }

private:
    int32_t fCode = 0;
    std::string fMessage;
    int32_t fLine = 0;
    std::string fFile;
    mutable std::string fFullMessage;
};

// A missing key, value, resource, operand or entry.
class AQVNotFoundException : public AQVException {
public:
    static constexpr int32_t kCode = -43;
    explicit AQVNotFoundException(const char* message = nullptr, int32_t line = 0, const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
};

// Defined for completeness; the pre-filter never raises it.
class AQVTimeoutException : public AQVException {
public:
    static constexpr int32_t kCode = -9586;
    explicit AQVTimeoutException(const char* message = nullptr, int32_t line = 0, const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
};

// An object or document used before it is loaded; no input; no catalog.
class AQVNotReadyException : public AQVException {
public:
    static constexpr int32_t kCode = -30896;
    explicit AQVNotReadyException(const char* message = nullptr, int32_t line = 0, const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
};

// Internal failures: a short write, a failed load, an unsupported filter.
class AQVInternalException : public AQVException {
public:
    static constexpr int32_t kCode = -30870;
    explicit AQVInternalException(const char* message = nullptr, int32_t line = 0, const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
};

// A wrong argument or unusable input.
class AQVBadParameterException : public AQVException {
public:
    static constexpr int32_t kCode = -50;
    explicit AQVBadParameterException(const char* message = nullptr, int32_t line = 0,
                                      const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
};
