/*
 * Reads values where comments, dictionaries and indirect references may occur, on top of the plain
 * readers of APDFDataScanner. ScanValue looks at the first bytes through a copy, tries the two
 * richer kinds and leaves the rest to the base class. The skip methods return the number of bytes
 * passed, with 0 for no match. The token methods work from the back of a window instead and
 * shorten it as they go.
 */
#include "APDFContentScanner.h"

#include "APDFDictionaryData.h"
#include "APDFReferenceData.h"
#include "AQVException.h"

#include <cstring>

APDFAutoType<APDFData> APDFContentScanner::ScanValue() {
    // A dictionary opens with "<<" and a reference with a number after white space: the readers
    // that cannot succeed on the first bytes are not tried.
    APDFScanner peek(*this);
    peek.SkipWhitespace();
    const uint8_t* bytes = peek.GetBytes();
    const uint64_t length = peek.GetLength();
    if (length >= 2 && bytes[0] == '<' && bytes[1] == '<')
        if (auto dictionary = APDFDictionaryData::Parse(*this))
            return dictionary;
    // The reference goes before the plain number: in "12 0 R" the base reader would stop after 12.
    // The fallback needs a failed Parse to leave this scanner where it was.
    if (length > 0 && (IsDigit(bytes[0]) || bytes[0] == '+' || bytes[0] == '-' || bytes[0] == '.'))
        if (auto reference = APDFReferenceData::Parse(*this))
            return reference;
    return APDFDataScanner::ScanValue();
}

uint64_t APDFContentScanner::SkipCommentBegin() {
    if (GetLength() < 2)
        return 0;
    return SkipChar('%');
}

uint64_t APDFContentScanner::SkipSeparators() {
    uint64_t skipped = SkipWhitespace();
    // A comment may be followed by more white space and another comment, so both are skipped until
    // neither is left.
    while (GetLength() > 0 && GetBytes()[0] == '%') {
        skipped += SkipToLineEnd();
        skipped += SkipWhitespace();
    }
    return skipped;
}

uint64_t APDFContentScanner::SkipNull() {
    static const char kNull[] = "null";
    const uint64_t size = sizeof kNull - 1;
    if (GetLength() < size || std::memcmp(GetBytes(), kNull, size) != 0)
        return 0;
    if (GetLength() > size) {
        const uint8_t next = GetBytes()[size];
        // The word must end here: "null/" gives 4 and "nullable" gives 0. At the end of the input
        // no delimiter is needed.
        if (!IsWhitespace(next) && std::strchr("%()<>[]{}/", next) == nullptr)
            return 0;
    }
    return Skip(size);
}

APDFContentScanner APDFContentScanner::TakeLastToken(APDFDataProxy& source) {
    const uint8_t* bytes = source.GetBytes();
    uint64_t end = source.GetLength();
    while (end > 0 && IsWhitespace(bytes[end - 1]))
        --end;
    if (end == 0)
        return APDFContentScanner();
    uint64_t begin = end;
    while (begin > 0 && !IsWhitespace(bytes[begin - 1]))
        --begin;
    APDFContentScanner token(bytes + begin, end - begin);
    // The source keeps what lies before the token: "startxref 116 " gives "116" and leaves the
    // first 10 bytes. A source of white space only is left as it was.
    source.SetRange(bytes, begin);
    return token;
}

APDFContentScanner APDFContentScanner::RequireLastToken(APDFDataProxy& source) {
    APDFContentScanner token = TakeLastToken(source);
    if (token.GetLength() == 0)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return token;
}
