/*
 * Splits content bytes into commands. NextCommand gathers values as operands until one turns out
 * to be a command, which then receives them all.
 */
#include "APDFCommandScanner.h"

APDFAutoType<APDFData> APDFCommandScanner::ScanValue() {
    if (APDFAutoType<APDFData> value = APDFDataScanner::ScanValue())
        return value;
    return APDFCommandData::Parse(*this);
}

APDFAutoType<APDFCommandData> APDFCommandScanner::NextCommand() {
    APDFCommandData::OperandList operands;
    operands.reserve(8);
    // Work on a copy so that a command cut short leaves the scanner where it was.
    APDFCommandScanner copy(*this);
    for (;;) {
        APDFAutoType<APDFData> value = copy.ScanValue();
        if (!value)
            return {};
        if (APDFAutoType<APDFCommandData> command = value->AsCommand()) {
            // Only here does the scanner move on, to just behind the operator.
            APDFDataProxy::operator=(copy);
            command->SetOperands(operands);
            return command;
        }
        operands.push_back(std::move(value));
    }
}

uint64_t APDFCommandScanner::SkipOperator() {
    if (GetLength() == 0)
        return 0;
    const uint8_t first = GetBytes()[0];
    // The two quote operators are a single byte and never part of a longer name.
    if (first == '\'' || first == '"')
        return Skip(1);
    APDFScanner copy(*this);
    uint64_t length = copy.SkipLetters();
    if (length == 0)
        return 0;
    // A star counts as part of the operator, so "f*" has length 2.
    length += copy.SkipChar('*');
    return Skip(length);
}
