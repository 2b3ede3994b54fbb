// The firmware updater's activity log.

#include <fwcommon/FUActivityLogger.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>

#include <qv_config.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fwlog {
namespace {

// Appends time-stamped entries to one log file. Open hands out a descriptor, and the write
// functions take that descriptor and leave it open, so closing it is the caller's part.
// WriteMessage and WriteObject both end in WriteEntry, which puts the date before the text and
// sends both through the loop here. That loop goes on after a short write or an interrupted call
// and gives up silently on other errors. Message builds the string for WriteMessage.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

const char* LogPath() {
    return QV_ROOT_PREFIX "/Library/Logs/qv/QVFirmwareUpdate.log";
}

int Open(FULogOpening opening) {
    // Not blocking: a FIFO put there must not hold the process at the open.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(LogPath(), flags);
    bool made = false;
    // O_EXCL tells whether this call made the file. If another process makes it between the two
    // opens, EEXIST leads back to a plain open and made stays false.
    if (fd < 0 && errno == ENOENT && opening == FULogOpening::CreateWhenAbsent) {
        fd = ::open(LogPath(), flags | O_CREAT | O_EXCL, 0644);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = ::open(LogPath(), flags);
        }
    }
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    // The checks look at the open descriptor, not the path, so they judge the very file that will
    // be written. A FIFO, a device or another user's file is refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return -1;
    }
    if (made) {
        fchmod(fd, 0644); // whatever the umask
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void WriteEntry(int fd, const char* text) {
    NSAutoreleasePool pool;
    char header[256];
    std::memset(header, 0, sizeof header);
    header[0] = '\n';
    // The date gets at most 251 characters after the newline, which leaves room for ": " and the
    // closing NUL within the 256 bytes.
    CFStringGetCString(NSDate::description(NSDate::date()), header + 1, sizeof header - 4,
                       kCFStringEncodingUTF8);
    std::strncat(header, ": ", sizeof header - std::strlen(header) - 1);
    WriteAll(fd, header, std::strlen(header));
    WriteAll(fd, text, std::strlen(text));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Doubles the percent sign of each "%20" before formatting, so "a%20b %@" is formatted as "a%%20b
// %@" and prints "a%20b" followed by the argument. A field width of 20, as in "%20d", therefore
// cannot be used. The result is autoreleased.
CFStringRef Message(const char* format, ...) {
    if (format == nullptr) {
        return CFSTR("<Empty>");
    }
    // Percent-escaped blanks of URIs print as they are.
    std::string doubled;
    for (const char* p = format; *p != '\0'; ++p) {
        if (std::strncmp(p, "%20", 3) == 0) {
            doubled += "%%20";
            p += 2;
        } else {
            doubled += *p;
        }
    }
    CFStringRef f = CFStringCreateWithCString(nullptr, doubled.c_str(), kCFStringEncodingUTF8);
    if (f == nullptr) {
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    CFStringRef message = CFStringCreateWithFormatAndArguments(nullptr, nullptr, f, args);
    va_end(args);
    CFRelease(f);
    return message ? static_cast<CFStringRef>(CFAutorelease(message)) : nullptr;
}
#pragma GCC diagnostic pop

void WriteMessage(int fd, CFStringRef message) {
    if (message == nullptr) {
        return;
    }
    // A message that would be cut at a NUL is dropped, as one that cannot be converted.
    if (std::optional<std::string> text = qv::cf::UTF8CString(message)) {
        WriteEntry(fd, text->c_str());
    }
}

void WriteObject(int fd, CFTypeRef object) {
    NSAutoreleasePool pool;
    if (object == nullptr) {
        WriteEntry(fd, "<Empty>");
        return;
    }
    // A string is retained so that both branches leave one reference for the release below.
    CFStringRef description = CFGetTypeID(object) == CFStringGetTypeID()
                                  ? static_cast<CFStringRef>(CFRetain(object))
                                  : CFRedactionCopyDescription(object);
    WriteMessage(fd, description);
    if (description != nullptr) {
        CFRelease(description);
    }
}

const void* Loggable(const void* argument) {
    if (argument == nullptr ||
        (CFGetTypeID(argument) != CFDictionaryGetTypeID() && CFGetTypeID(argument) != CFArrayGetTypeID())) {
        return argument;
    }
    // The replacement is autoreleased, so the caller releases nothing, whichever way the function
    // returns.
    return CFAutorelease(CFRedactionCopyValue(argument));
}

} // namespace fwlog
