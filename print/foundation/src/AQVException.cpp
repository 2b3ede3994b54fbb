/*
 * Implements an exception that carries a code, a message and an optional source position. what()
 * forwards to GetMessage, which builds the full text on request in fComposedMessage. Failures
 * while copying or composing text are caught here, and assignment and SetMessage report them
 * straight to stderr.
 */
#include "host/AQVException.h"

#include <cstdio>
#include <new>
#include <unistd.h>

namespace {

// Uses the raw system call, which needs no stream buffer or allocation, because callers get here
// after a string operation has thrown.
void WriteToStderr(const char* text, size_t length) {
    // Best effort: nothing may escape from these operations.
    ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;
}

} // namespace

AQVException::AQVException() = default;

// Null pointers become empty strings, since std::string must not be built from null.
AQVException::AQVException(int32_t code, const char* message, int32_t line, const char* file)
    : fCode(code), fMessage(message ? message : ""), fLine(line), fFile(file ? file : "") {}

// fComposedMessage is not copied, because GetMessage rebuilds it on each call.
AQVException::AQVException(const AQVException& other)
    : std::exception(other), fCode(other.fCode), fMessage(other.fMessage), fLine(other.fLine),
      fFile(other.fFile) {}

AQVException& AQVException::operator=(const AQVException& other) {
    if (this == &other)
        return *this;
    fCode = other.fCode;
    fLine = other.fLine;
    try {
        fMessage = other.fMessage;
        fFile = other.fFile;
    } catch (...) {
        static const char kText[] = "Exception thrown in AQVException::operator=!";
        // The size less one leaves out the terminating zero.
        WriteToStderr(kText, sizeof(kText) - 1);
    }
    return *this;
}

AQVException::~AQVException() = default;

const char* AQVException::what() const noexcept {
    return GetMessage();
}

void AQVException::SetMessage(const char* message) {
    try {
        fMessage = message ? message : "";
    } catch (...) {
        static const char kText[] = "Exception thrown in AQVException::SetMessage!";
        WriteToStderr(kText, sizeof(kText) - 1);
    }
}

const char* AQVException::GetMessage() const noexcept {
    try {
        std::string suffix;
        // The long form is chosen by the file alone; the suffix grows with a long file name.
        int needed = fFile.empty() ? std::snprintf(nullptr, 0, " (code %d)", fCode)
                                   : std::snprintf(nullptr, 0, " (code %d - line %d of %s)", fCode, fLine,
                                                   fFile.c_str());
        if (needed < 0)
            return "Exception thrown in AQVException::GetMessage!";
        // The measured length excludes the terminator that snprintf writes, so one byte is added
        // here and removed again after formatting.
        suffix.resize(static_cast<size_t>(needed) + 1);
        if (fFile.empty())
            std::snprintf(suffix.data(), suffix.size(), " (code %d)", fCode);
        else
            std::snprintf(suffix.data(), suffix.size(), " (code %d - line %d of %s)", fCode, fLine,
                          fFile.c_str());
        suffix.resize(static_cast<size_t>(needed));
        fComposedMessage = fMessage;
        fComposedMessage += suffix;
        return fComposedMessage.c_str();
    } catch (...) {
        return "Exception thrown in AQVException::GetMessage!";
    }
}

AQVNotFoundException::~AQVNotFoundException() = default;
AQVTimeoutException::~AQVTimeoutException() = default;
AQVNotReadyException::~AQVNotReadyException() = default;
AQVInternalException::~AQVInternalException() = default;
AQVBadParameterException::~AQVBadParameterException() = default;
