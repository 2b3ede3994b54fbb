#pragma once
// The scanner of the file body: its value reader also takes dictionaries and indirect references,
// and it splits the last token off the end of a window (to read a file's end backwards).

#include "APDFDataScanner.h"

class APDFContentScanner : public APDFDataScanner {
public:
    APDFContentScanner() = default;
    APDFContentScanner(const uint8_t* bytes, uint64_t length) : APDFDataScanner(bytes, length) {}
    APDFContentScanner(const APDFDataProxy& window) : APDFDataScanner(window) {}
    APDFContentScanner& operator=(const APDFDataProxy& window) {
        APDFDataScanner::operator=(window);
        return *this;
    }
    ~APDFContentScanner() override = default;

    // Dictionary, then indirect reference, then the APDFDataScanner kinds.
    APDFAutoType<APDFData> ScanValue() override;

    // "%", only when at least 2 bytes are left.
    uint64_t SkipCommentBegin();
    // White space and comments ("%" to the line end) between the values of a container.
    uint64_t SkipSeparators();
    // The keyword "null" followed by a delimiter or the end: the empty holder inside a container.
    uint64_t SkipNull();

    // The last run of non-white-space bytes of source; source is cut to the bytes before it.
    // Empty, with source unchanged, when source holds only white space.
    static APDFContentScanner TakeLastToken(APDFDataProxy& source);
    // TakeLastToken; AQVNotFoundException when the result is empty.
    static APDFContentScanner RequireLastToken(APDFDataProxy& source);
};
