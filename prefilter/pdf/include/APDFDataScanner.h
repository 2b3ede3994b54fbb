#pragma once
// Token tests of the PDF syntax and the value reader for names, strings, arrays, hexadecimal
// strings, numbers and booleans. Same rule as APDFScanner: consume what matched or answer 0.

#include "APDFData.h"
#include "APDFScanner.h"

class APDFDataScanner : public APDFScanner {
public:
    APDFDataScanner() = default;
    APDFDataScanner(const uint8_t* bytes, uint64_t length) : APDFScanner(bytes, length) {}
    APDFDataScanner(const APDFDataProxy& window) : APDFScanner(window) {}
    APDFDataScanner& operator=(const APDFDataProxy& window) {
        APDFScanner::operator=(window);
        return *this;
    }
    ~APDFDataScanner() override = default;

    // The next value: name, literal string, array, hexadecimal string, number, boolean; empty, with
    // the window unchanged, when none parses. Derived scanners add their own kinds.
    virtual APDFAutoType<APDFData> ScanValue();
    // ScanValue through the virtual slot; AQVNotFoundException when it answers empty.
    APDFAutoType<APDFData> RequireValue();

    // "<<", only when at least 4 bytes are left.
    uint64_t SkipDictionaryBegin();
    uint64_t SkipDictionaryEnd();
    // "[", only when at least 2 bytes are left.
    uint64_t SkipArrayBegin();
    uint64_t SkipArrayEnd();
    uint64_t SkipNameBegin();
    // The longest run of name characters and "#" escapes (undecoded).
    uint64_t SkipNameChars();
    // "(", only when at least 2 bytes are left.
    uint64_t SkipStringBegin();
    // A literal string's body up to, not including, its closing parenthesis; 0 when it never closes.
    uint64_t SkipStringBody();
    uint64_t SkipStringEnd();
    // "<" not followed by "<", only when at least 2 bytes are left.
    uint64_t SkipHexStringBegin();
    // Every byte before the next ">", or to the end of the window.
    uint64_t SkipHexStringBody();
    uint64_t SkipHexStringEnd();
    // Sign, digits, point, digits with at least one digit; isReal tells whether it had a point.
    uint64_t SkipNumber(bool& isReal);
};
