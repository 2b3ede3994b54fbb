/*
 * Writes messages to a file descriptor as prefixed lines, the form in which the CUPS scheduler
 * reads a filter's standard error. Log formats the text into a heap buffer and hands it to
 * WriteMessage, which cuts it at line feeds and at a length limit and repeats the prefix on each
 * piece.
 */
#include "ACUPSLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The level is the index into this table, so the order of entries must agree with the level
// constants.
const char* const kPrefixes[] = {
    "ALERT: ",  "ATTR: ", "CRIT: ",  "DEBUG: ", "DEBUG2: ",  "EMERG: ",   "ERROR: ",  "INFO: ",
    "NOTICE: ", "PAGE: ", "PAGE: #", "STATE: ", "STATE: + ", "STATE: - ", "WARNING: "};

void WriteAll(int fd, const char* bytes, size_t length) {
    // Write errors are ignored: there is nowhere left to report them.
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

} // namespace

ACUPSLogger::ACUPSLogger(int level, int fileDescriptor)
    : fPrefix(level >= 0 && level < static_cast<int>(sizeof kPrefixes / sizeof kPrefixes[0])
                  ? kPrefixes[level]
                  : ""),
      fFileDescriptor(fileDescriptor) {}

void ACUPSLogger::Log(const char* format, ...) {
    if (!format)
        return;
    va_list arguments;
    va_start(arguments, format);
    char* text = nullptr;
    const int size = vasprintf(&text, format, arguments);
    va_end(arguments);
    if (size < 0 || !text)
        return;
    WriteMessage(text);
    std::free(text);
}

void ACUPSLogger::WriteMessage(const char* text) {
    if (!text)
        return;
    const size_t prefixLength = std::strlen(fPrefix);
    const char* position = text;
    const char* end = text + std::strlen(text);
    // With "DEBUG: " (7 bytes) a piece holds up to 1016 bytes, so a line is at most 1024 with its
    // line feed.
    const size_t room = prefixLength < 1023 ? 1023 - prefixLength : 1;
    while (position < end) {
        const char* stop = static_cast<size_t>(end - position) > room ? position + room : end;
        const char* lineFeed = static_cast<const char*>(std::memchr(position, '\n', stop - position));
        const char* pieceEnd = lineFeed ? lineFeed : stop;
        WriteAll(fFileDescriptor, fPrefix, prefixLength);
        WriteAll(fFileDescriptor, position, pieceEnd - position);
        WriteAll(fFileDescriptor, "\n", 1);
        // The line feed found is skipped, since one was just written; a text ending in one gives
        // no extra empty line.
        position = lineFeed ? lineFeed + 1 : stop;
    }
}
