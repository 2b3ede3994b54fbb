#pragma once
// The exception family of inkrender: a code, a message and optionally where it was raised.
#include <cstdint>
#include <exception>
#include <string>

class AQVException : public std::exception {
public:
    AQVException();
    AQVException(int32_t code, const char* message, int32_t line = 0, const char* file = nullptr);
    AQVException(const AQVException& other);
    AQVException& operator=(const AQVException& other);
    ~AQVException() override;

    const char* what() const noexcept override;

    void SetMessage(const char* message);
    int32_t GetCode() const { return fCode; }
    void SetCode(int32_t code) { fCode = code; }
    int32_t GetLine() const { return fLine; }
    const std::string& GetFile() const { return fFile; }

    // The message followed by " (code %d)", or " (code %d - line %d of %s)" when a file is known.
    // The pointer stays valid until the next GetMessage or what on this object.
    const char* GetMessage() const noexcept;

private:
    int32_t fCode = 0;
    std::string fMessage;
    int32_t fLine = 0;
    std::string fFile;
    mutable std::string fComposedMessage;
};

class AQVNotFoundException : public AQVException {
public:
    static constexpr int32_t kCode = -43;
    explicit AQVNotFoundException(const char* message = nullptr, int32_t line = 0, const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
    ~AQVNotFoundException() override;
};

class AQVTimeoutException : public AQVException {
public:
    static constexpr int32_t kCode = -9586;
    explicit AQVTimeoutException(const char* message = nullptr, int32_t line = 0, const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
    ~AQVTimeoutException() override;
};

class AQVNotReadyException : public AQVException {
public:
    static constexpr int32_t kCode = -30896;
    explicit AQVNotReadyException(const char* message = nullptr, int32_t line = 0, const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
    ~AQVNotReadyException() override;
};

class AQVInternalException : public AQVException {
public:
    static constexpr int32_t kCode = -30870;
    explicit AQVInternalException(const char* message = nullptr, int32_t line = 0, const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
    ~AQVInternalException() override;
};

class AQVBadParameterException : public AQVException {
public:
    static constexpr int32_t kCode = -50;
    explicit AQVBadParameterException(const char* message = nullptr, int32_t line = 0,
                                      const char* file = nullptr)
        : AQVException(kCode, message, line, file) {}
    ~AQVBadParameterException() override;
};

// Codes raised with the base class itself.
constexpr int32_t kAQVNotEnoughMemoryCode = -108;
