#include "APDFCommandScanner.h"

#include "APDFArrayData.h"
#include "APDFBinaryStringData.h"
#include "APDFBooleanData.h"
#include "APDFNumberData.h"
#include "APDFString.h"
#include "APDFStringData.h"

APDFAutoType<APDFData> APDFCommandScanner::ScanValue() {
    // Every reader skips white space first; doing it once here saves each of them the work. The
    // range moves only when something is read.
    APDFCommandScanner copy(*this);
    copy.SkipWhitespace();
    if (copy.GetLength() == 0)
        return {};
    // Each reader accepts only its own first byte, so the one that can succeed is asked directly:
    // the answer is the one the readers give when they are tried in turn.
    APDFAutoType<APDFData> value;
    switch (copy.GetBytes()[0]) {
    case '/':
        value = APDFNameData::Parse(copy);
        break;
    case '(':
        value = APDFStringData::Parse(copy);
        break;
    case '[':
        value = APDFArrayData::Parse(copy);
        break;
    case '<':
        value = APDFBinaryStringData::Parse(copy);
        break;
    case '+':
    case '-':
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        value = APDFNumberData::Parse(copy);
        break;
    case 't':
    case 'f':
        value = APDFBooleanData::Parse(copy);
        break;
    default:
        break;
    }
    if (!value)
        value = APDFCommandData::Parse(copy);
    if (value)
        APDFDataProxy::operator=(copy);
    return value;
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
            APDFDataProxy::operator=(copy);
            command->SetOperands(std::move(operands));
            return command;
        }
        operands.push_back(std::move(value));
    }
}

uint64_t APDFCommandScanner::SkipOperator() {
    if (GetLength() == 0)
        return 0;
    const uint8_t first = GetBytes()[0];
    if (first == '\'' || first == '"')
        return Skip(1);
    APDFScanner copy(*this);
    uint64_t length = copy.SkipLetters();
    if (length == 0)
        return 0;
    length += copy.SkipChar('*');
    return Skip(length);
}
