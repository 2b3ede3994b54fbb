#pragma once
// Byte-level primitives that consume matched bytes from the front of a window. Every Skip answers the
// number of bytes consumed; on no match, or on an empty window, it consumes nothing and answers 0.

#include "APDFDataProxy.h"

#include <cstdint>

class APDFScanner : public APDFDataProxy {
public:
    APDFScanner() = default;
    APDFScanner(const uint8_t* bytes, uint64_t length) : APDFDataProxy(bytes, length) {}
    APDFScanner(const APDFDataProxy& window) : APDFDataProxy(window) {}
    APDFScanner& operator=(const APDFDataProxy& window) {
        APDFDataProxy::operator=(window);
        return *this;
    }
    ~APDFScanner() override = default;

    // Character classes of the PDF syntax, C locale; no byte of 128 or above is in any class.
    // HT LF VT FF CR SP (not NUL)
    static constexpr bool IsWhitespace(uint8_t byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }
    static bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }
    static bool IsLetter(uint8_t byte) {
        return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    }
    static bool IsLineEnd(uint8_t byte);
    // 33..126 except % ( ) < > [ ] { } / #
    static bool IsNameChar(uint8_t byte);

    // One byte equal to the given one.
    uint64_t SkipChar(uint8_t byte);
    // The whole text when the window begins with it; the byte after it is not looked at.
    uint64_t SkipKeyword(const char* text);
    uint64_t SkipLetters();
    uint64_t SkipDigits();
    // One "+" or "-".
    uint64_t SkipSign();
    // One ".".
    uint64_t SkipPoint();
    // White space, at most limit bytes; 0 means no limit.
    uint64_t SkipWhitespace(uint64_t limit = 0);
    // Every byte before the next CR or LF (or the end); the line end stays.
    uint64_t SkipToLineEnd();
};
