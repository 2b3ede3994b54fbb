/*
 * Keeps an exception's fields and builds its text on demand: what() goes through GetMessage(),
 * which joins the message and a code suffix into a cached string owned by the object. Changing or
 * copying fields leaves that cache alone, because each call rebuilds it. Running out of memory
 * while assigning or formatting is caught here, not passed on.
 */
#include "AQVException.h"

#include <cstdio>
#include <new>
#include <unistd.h>

namespace {

// Writes straight to descriptor 2 because it runs after a failed allocation and must not need
// memory itself.
void ReportCopyFailure(const char* text, size_t length) {
    ssize_t written = ::write(2, text, length);
    (void)written;
}

} // namespace

AQVException::AQVException(int32_t code, const char* message, int32_t line, const char* file)
    : fCode(code), fMessage(message ? message : ""), fLine(line), fFile(file ? file : "") {}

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
    } catch (const std::bad_alloc&) {
        static const char kText[] = "Exception thrown in AQVException::operator=!";
        // The size less one leaves out the terminating zero.
        ReportCopyFailure(kText, sizeof kText - 1);
    }
    return *this;
}

void AQVException::SetMessage(const char* text) {
    try {
        fMessage = text ? text : "";
    } catch (const std::bad_alloc&) {
        static const char kText[] = "Exception thrown in AQVException::SetMessage!";
        ReportCopyFailure(kText, sizeof kText - 1);
    }
}

const char* AQVException::GetMessage() const {
    // The suffix is limited to 1,022 characters, as a zero-filled 1,024-byte buffer allows.
    char suffix[1024] = {};
    if (!fFile.empty())
        std::snprintf(suffix, 1023, " (code %d - %s:%d)", static_cast<int>(fCode), fFile.c_str(),
                      static_cast<int>(fLine));
    else
        std::snprintf(suffix, 1023, " (code %d)", static_cast<int>(fCode));
    try {
        fFullMessage = fMessage + suffix;
    } catch (const std::bad_alloc&) {
        // A literal needs no allocation; letting bad_alloc out would end the program when the
        // caller is the noexcept what().
        return "Exception thrown in AQVException::GetMessage!";
    }
    return fFullMessage.c_str();
}

const char* AQVException::what() const noexcept {
    return GetMessage();
}
