// The plug-in's log and the activity log writer.

#include <airjoin/Logging.h>
#include <airjoin/STKSecret.h>

#include <foundation/NSAutoreleasePool.h>

#include <qv_config.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// A write may take only part of the data: if 60 of 100 bytes go out, the loop goes on with the
// other 40. An interrupted write is repeated; any other failure drops the rest silently, since a
// log has nowhere to report it.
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

// The log's descriptor: -2 not tried yet, -1 off for the process.
int gLogFD = -2;
// Uses the same -2 and -1 states, but is opened from the path of the first call that gives one.
int gActivityFD = -2;

} // namespace

// Recursive, so that a thread already holding the lock can still call WriteToLog, which takes it
// again.
std::recursive_mutex& STKFileLogLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex(); // used until the process ends
    return *lock;
}

const char* Logging::logPath() {
    return QV_ROOT_PREFIX "/Library/Logs/qv/QVWiFiSetupAsst.log";
}

// The file is looked for once, on the first call. If it is missing then, creating it later has no
// effect until the process is started again. No line break is added: callers bring their own.
void Logging::WriteToLog(const char* text) {
    std::lock_guard<std::recursive_mutex> guard(STKFileLogLock());
    if (gLogFD == -2) {
        // Never created: logging is on only while someone made the file.
        gLogFD = ::open(logPath(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (gLogFD < 0) {
            gLogFD = -1;
        }
    }
    if (gLogFD >= 0 && text != nullptr) {
        WriteAll(gLogFD, text, std::strlen(text));
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// A line holds at most 511 bytes and the ending NUL; the rest of a longer one is cut off. An empty
// result or a formatting error writes nothing.
void Logging::WriteFormatted(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        WriteToLog(line);
    }
}
#pragma GCC diagnostic pop

void Logging::WriteNSStringToLog(CFStringRef text) {
    if (text == nullptr) {
        return;
    }
    // A single character above 0x7F drops the whole line, not just that character.
    for (CFIndex i = 0; i < CFStringGetLength(text); ++i) {
        if (CFStringGetCharacterAtIndex(text, i) > 0x7F) {
            return;
        }
    }
    // Like a line that is not ASCII, one with a NUL inside cannot be written whole: it is left out.
    if (std::optional<std::string> line = qv::cf::UTF8CString(text)) {
        WriteToLog(line->c_str());
    }
}

void Logging::WriteNSObjectToLog(id object) {
    // The pool frees the temporary objects made for the description as soon as the line is
    // written. A null object writes nothing here.
    NSAutoreleasePool pool;
    WriteNSStringToLog(object ? STKLoggableDescription(object) : nullptr);
}

// The first path given decides the file for the whole process; a different path in a later call is
// ignored. Like the other log, the file is never created, and a failed opening is not tried again.
void STKActivityLogger::WriteString(const char* text, const char* path) {
    if (gActivityFD == -2 && path != nullptr) {
        std::string p = path;
        if (!p.empty() && p[0] == '~') {
            const char* home = std::getenv("HOME");
            p = std::string(home ? home : "") + p.substr(1);
        }
        gActivityFD = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (gActivityFD < 0) {
            gActivityFD = -1;
        }
    }
    if (gActivityFD < 0 || text == nullptr) {
        return;
    }
    // The line break goes before the text and in the same write, so each entry starts on a new
    // line.
    std::string line = "\n";
    line += text;
    ssize_t n = ::write(gActivityFD, line.data(), line.size());
    if (n < 0) {
        std::printf("on write, error=%d\n", static_cast<int>(n));
    }
}

void STKActivityLogger::WriteNSString(CFStringRef text, const char* path) {
    if (text == nullptr) {
        WriteString("<Empty>", path);
        return;
    }
    // A text with a NUL inside would be cut where it stands: it is left out.
    std::optional<std::string> line = qv::cf::UTF8CString(text);
    if (!line) {
        return;
    }
    const std::string& s = *line;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // "a%20b" is written as "a%%20b". The index moves on by 2 here and by 1 in the loop, which
        // passes over the three characters matched.
        if (s.compare(i, 3, "%20") == 0) {
            out += "%%20";
            i += 2;
        } else {
            out += s[i];
        }
    }
    WriteString(out.c_str(), path);
}

// A null object leaves "<Empty>" in this log, by way of WriteNSString.
void STKActivityLogger::WriteNSObjectToLog(id object, const char* path) {
    NSAutoreleasePool pool;
    WriteNSString(object ? STKLoggableDescription(object) : nullptr, path);
}
