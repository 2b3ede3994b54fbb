#pragma once
// The content-stream scanner: reads operands and operators from a content stream's decoded bytes.
// It never copies the bytes; values point into them, so whoever owns the bytes keeps them alive
// while the scanner and the commands it made are used.

#include "APDFCommandData.h"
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

    // An operand value (name, string, array, dictionary, hexadecimal string, number, boolean), else
    // an operator
    // as a command without operands; empty, nothing consumed, when neither can be read.
    APDFAutoType<APDFData> ScanValue() override;
    // The next operator with the operands written before it, first operand first. Empty, nothing
    // consumed, when the bytes end or turn unreadable before an operator: those operands are dropped.
    APDFAutoType<APDFCommandData> NextCommand();
    // The same, read into the spare command when one is given and nothing else holds it (it is
    // taken then): a content of many commands makes few command objects.
    APDFAutoType<APDFCommandData> NextCommand(APDFAutoType<APDFCommandData>& spare);

    // Skips one operator token at the current byte (no white space is skipped) and answers its
    // length: 1 for ' or ", else the letters plus one optional "*"; 0, nothing skipped, otherwise.
    uint64_t SkipOperator();
    // White space and comments ("%" to the end of its line).
    uint64_t SkipSeparators();
    // Past the samples of an inline image whose "ID" command was just read, to its "EI".
    void SkipInlineImageData(const APDFCommandData& command);

private:
    APDFAutoType<APDFCommandData> ReadCommand(APDFAutoType<APDFCommandData>* spare);
    // The plain command of at most kInlineNumbers short numbers and an operator other than "ID",
    // read as ReadCommand reads it; false, nothing consumed, for anything else.
    bool ReadPlainCommand(APDFAutoType<APDFCommandData>* spare, APDFAutoType<APDFCommandData>& command);
};
