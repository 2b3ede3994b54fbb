#pragma once
// The plug-in's diagnostic log, written only when its file exists (logging is switched on by making
// the file), and a writer to a log file its caller names.
//
// No key, password or passphrase ever reaches a log: objects are written through their masked
// description (STKSecret and the values of the known key entries print as a mask), and a formatted
// line takes its format only from a literal in the code, never from device or network text.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <cstddef>
#include <mutex>

// A printf format written in the code: only a string literal converts to it.
class STKLogFormat {
public:
    template <size_t N> consteval STKLogFormat(const char (&text)[N]) : text_(text) {}
    const char* text() const { return text_; }

private:
    const char* text_;
};

// The lock that serialises every write of the plug-in's log and its opening.
std::recursive_mutex& STKFileLogLock();

class Logging {
public:
    // The log file: QV_ROOT_PREFIX "/Library/Logs/qv/QVWiFiSetupAsst.log".
    static const char* logPath();
    // On first use opens the file (never creating it); writes the bytes as they are.
    static void WriteToLog(const char* text);
    // At most 511 characters of the formatted text.
    template <typename... Args> static void WriteFormattedStringToLog(STKLogFormat format, Args... args) {
        static_assert((AllowedArgument<Args>() && ...), "log arguments are numbers or C strings");
        WriteFormatted(format.text(), args...);
    }
    // Plain ASCII only; nil or any other character writes nothing.
    static void WriteNSStringToLog(CFStringRef text);
    // The object's masked description through WriteNSStringToLog.
    static void WriteNSObjectToLog(id object);

private:
    template <typename T> static constexpr bool AllowedArgument() {
        return std::is_arithmetic_v<T> || std::is_same_v<T, const char*> || std::is_same_v<T, char*>;
    }
    static void WriteFormatted(const char* format, ...);
};

class STKActivityLogger {
public:
    // The first path given in the process is opened ("~" expanded) and kept; later paths are ignored.
    // Writes a newline and then the text.
    static void WriteString(const char* text, const char* path);
    // nil as "<Empty>"; "%20" as "%%20" (the form earlier logs have).
    static void WriteNSString(CFStringRef text, const char* path);
    static void WriteNSObjectToLog(id object, const char* path);
};
