/*
 * Tests byte classes and moves the scanner over single bytes, keywords and runs of a class. The
 * methods count what matches at the front of the window and pass that count to Skip, which does
 * the moving. The window's length is checked before a byte is read, so callers need not test for
 * an empty window.
 */
#include "APDFScanner.h"

#include <cstring>

bool APDFScanner::IsLineEnd(uint8_t byte) {
    return byte == '\r' || byte == '\n';
}

bool APDFScanner::IsNameChar(uint8_t byte) {
    if (byte < 33 || byte > 126)
        return false;
    // '#' is left out because it starts an escape: APDFNameData::Escape writes it as "#23".
    return std::strchr("%()<>[]{}/#", byte) == nullptr;
}

namespace {

// The length of the leading run of bytes in the class, at most limit (0: no limit).
template <class Test> uint64_t RunLength(const APDFDataProxy& window, Test test, uint64_t limit = 0) {
    const uint8_t* bytes = window.GetBytes();
    const uint64_t length = window.GetLength();
    uint64_t count = 0;
    while (count < length && (limit == 0 || count < limit) && test(bytes[count]))
        ++count;
    return count;
}

} // namespace

uint64_t APDFScanner::SkipChar(uint8_t byte) {
    if (GetLength() == 0 || GetBytes()[0] != byte)
        return 0;
    return Skip(1);
}

uint64_t APDFScanner::SkipKeyword(const char* text) {
    if (!text)
        return 0;
    const uint64_t size = std::strlen(text);
    // The length test comes first so that memcmp stays inside the window. Only a prefix is
    // compared: "obj" also matches at "object".
    if (size == 0 || GetLength() < size || std::memcmp(GetBytes(), text, size) != 0)
        return 0;
    return Skip(size);
}

uint64_t APDFScanner::SkipLetters() {
    return Skip(RunLength(*this, [](uint8_t byte) { return IsLetter(byte); }));
}

uint64_t APDFScanner::SkipDigits() {
    return Skip(RunLength(*this, [](uint8_t byte) { return IsDigit(byte); }));
}

uint64_t APDFScanner::SkipSign() {
    if (GetLength() == 0 || (GetBytes()[0] != '+' && GetBytes()[0] != '-'))
        return 0;
    return Skip(1);
}

uint64_t APDFScanner::SkipPoint() {
    return SkipChar('.');
}

uint64_t APDFScanner::SkipWhitespace(uint64_t limit) {
    // Most calls meet no white space at all.
    if (GetLength() == 0 || !IsWhitespace(GetBytes()[0]))
        return 0;
    return Skip(RunLength(
        *this, [](uint8_t byte) { return IsWhitespace(byte); }, limit));
}

// Stops before the CR or LF, which is left for the caller, or at the end of the window.
uint64_t APDFScanner::SkipToLineEnd() {
    return Skip(RunLength(*this, [](uint8_t byte) { return !IsLineEnd(byte); }));
}
