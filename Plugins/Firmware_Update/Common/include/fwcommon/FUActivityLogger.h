#pragma once
// The firmware updater's activity log, QV_ROOT_PREFIX "/Library/Logs/qv/QVFirmwareUpdate.log", which
// every firmware component appends to. Each component has its own writer class (a name of its own,
// one descriptor of its own for the life of the process, opened on first use; a failed open is not
// tried again). An entry is a line feed, the date ("%Y-%m-%d %H:%M:%S %z"), ": " and the message as
// UTF-8; no line feed follows it.
//
// The file is opened to append, never through a symbolic link, and used only when it is a regular file
// that belongs to the user the process runs as (the writers that create it make it with mode 0644).
// A message is formatted only from a format written in the code (FULogFormat); device and network
// text goes in as an argument or through WriteNSObjectToLog, as it is. Dictionaries and arrays, as
// objects or "%@" arguments, are written with every password, key, passphrase and PIN they hold
// masked (corefoundation/CFRedaction.h).

#include <corefoundation/CoreFoundation.h>

#include <cstddef>
#include <type_traits>

// A format written in the code: a string literal, or null (which logs "<Empty>").
class FULogFormat {
public:
    template <size_t N> consteval FULogFormat(const char (&text)[N]) : text_(text) {}
    consteval FULogFormat(std::nullptr_t) : text_(nullptr) {}
    const char* text() const { return text_; }

private:
    const char* text_;
};

enum class FULogOpening {
    ExistingOnly,     // without a file nothing is logged
    CreateWhenAbsent, // the file is made (0644) when it is missing
};

namespace fwlog {
// The log's path.
const char* LogPath();
// Opens the log as the writers do; -1 when it cannot be used.
int Open(FULogOpening opening);
// One entry: the header (line feed, date, ": "), then the text; two appends.
void WriteEntry(int fd, const char* text);
// The message of a format and its arguments: "<Empty>" for null, every "%20" of the format doubled
// first; null when it cannot be made. Autoreleased.
CFStringRef Message(const char* format, ...);
// The message as UTF-8 into the log (dropped when it cannot be converted).
void WriteMessage(int fd, CFStringRef message);
// The object's description, as text, its secrets masked.
void WriteObject(int fd, CFTypeRef object);
// A "%@" argument fit for the log: a container's masked copy (autoreleased), anything else as it is.
const void* Loggable(const void* argument);
template <typename T> T Loggable(T argument) {
    return argument;
}
template <typename T> T* Loggable(T* argument) {
    if constexpr (std::is_same_v<std::remove_cv_t<T>, char>) {
        return argument; // a C string
    } else {
        return static_cast<T*>(const_cast<void*>(Loggable(static_cast<const void*>(argument))));
    }
}
} // namespace fwlog

// The writer of one component: class Name : public TFUActivityLogger<Name, opening> {}.
template <class Self, FULogOpening kOpening> class TFUActivityLogger {
public:
    static void WriteToLog(const char* text) {
        int fd = descriptor();
        if (fd >= 0 && text != nullptr) {
            fwlog::WriteEntry(fd, text);
        }
    }
    // A format of the code and its arguments (numbers, C strings, CF values for "%@").
    template <typename... Args> static void WriteNSStringToLog(FULogFormat format, Args... args) {
        static_assert((std::is_trivially_copyable_v<Args> && ...), "log arguments are plain values");
        int fd = descriptor();
        if (fd >= 0) {
            fwlog::WriteMessage(fd, fwlog::Message(format.text(), fwlog::Loggable(args)...));
        }
    }
    // The object's description, written as it is ("%" in it is no format).
    static void WriteNSObjectToLog(CFTypeRef object) {
        int fd = descriptor();
        if (fd >= 0) {
            fwlog::WriteObject(fd, object);
        }
    }

private:
    // Opened once, also when the first entries come from several threads at once.
    static int descriptor() {
        static const int fd = fwlog::Open(kOpening);
        return fd;
    }
};
