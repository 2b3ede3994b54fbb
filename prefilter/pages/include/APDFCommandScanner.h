#pragma once
// The content-stream scanner: reads operands and operators from a content stream's decoded bytes.

#include "APDFDataScanner.h"

#include <cstdint>

class APDFCommandScanner : public APDFDataScanner {
public:
    APDFCommandScanner() = default;
    APDFCommandScanner(const uint8_t* bytes, uint64_t length) : APDFDataScanner(bytes, length) {}
    // Over the same range as the window, from its current first byte.
    APDFCommandScanner(const APDFDataProxy& window) : APDFDataScanner(window) {}
    APDFCommandScanner& operator=(const APDFDataProxy& window) {
        APDFDataScanner::operator=(window);
        return *this;
    }
    ~APDFCommandScanner() override = default;

    // Skips one operator token at the current byte (no white space is skipped) and answers its
    // length: 1 for ' or ", else the letters plus one optional "*"; 0, nothing skipped, otherwise.
    uint64_t SkipOperator();
};
