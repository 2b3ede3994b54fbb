/*
 * Recognises the basic tokens of PDF syntax and picks the reader for a value by its first byte.
 * The skip methods move over one token part and return its size; on 0 the position has not
 * changed. Begin, body and end of a string are separate steps, so that a reader can take the bytes
 * between the delimiters.
 */
#include "APDFDataScanner.h"

#include "APDFArrayData.h"
#include "APDFBinaryStringData.h"
#include "APDFBooleanData.h"
#include "APDFNumberData.h"
#include "APDFString.h"
#include "APDFStringData.h"
#include "AQVException.h"

APDFAutoType<APDFData> APDFDataScanner::ScanValue() {
    // Each reader skips white space and accepts only its own first byte after it, so the one that
    // can succeed is asked directly: the answer is the one the readers give when tried in turn.
    APDFScanner peek(*this);
    peek.SkipWhitespace();
    if (peek.GetLength() == 0)
        return {};
    switch (peek.GetBytes()[0]) {
    case '/':
        return APDFNameData::Parse(*this);
    case '(':
        return APDFStringData::Parse(*this);
    case '[':
        return APDFArrayData::Parse(*this);
    // Only a hex string is meant here; APDFContentScanner tries "<<" as a dictionary before it
    // comes to this method.
    case '<':
        return APDFBinaryStringData::Parse(*this);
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
        return APDFNumberData::Parse(*this);
    case 't':
    case 'f':
        return APDFBooleanData::Parse(*this);
    // The word null ends up here as well and gives an empty holder, which is why the dictionary
    // reader looks for it before it scans a value.
    default:
        return {};
    }
}

APDFAutoType<APDFData> APDFDataScanner::RequireValue() {
    APDFAutoType<APDFData> value = ScanValue();
    if (!value)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return value;
}

uint64_t APDFDataScanner::SkipDictionaryBegin() {
    // The shortest dictionary is "<<>>", 4 bytes; arrays and strings likewise need room for both
    // delimiters.
    if (GetLength() < 4)
        return 0;
    return SkipKeyword("<<");
}

uint64_t APDFDataScanner::SkipDictionaryEnd() {
    return SkipKeyword(">>");
}

uint64_t APDFDataScanner::SkipArrayBegin() {
    if (GetLength() < 2)
        return 0;
    return SkipChar('[');
}

uint64_t APDFDataScanner::SkipArrayEnd() {
    return SkipChar(']');
}

uint64_t APDFDataScanner::SkipNameBegin() {
    return SkipChar('/');
}

uint64_t APDFDataScanner::SkipNameChars() {
    const uint8_t* bytes = GetBytes();
    const uint64_t length = GetLength();
    uint64_t count = 0;
    // An escape such as #20 is passed over undecoded, so the count is of raw bytes.
    while (count < length && (IsNameChar(bytes[count]) || bytes[count] == '#'))
        ++count;
    return Skip(count);
}

uint64_t APDFDataScanner::SkipStringBegin() {
    if (GetLength() < 2)
        return 0;
    return SkipChar('(');
}

// Starts behind the opening parenthesis and stops before the one that closes it: "a(b)c) x" gives
// 5. The result 0 stands for an empty string or a missing end; a following SkipStringEnd succeeds
// only for the first.
uint64_t APDFDataScanner::SkipStringBody() {
    const uint8_t* bytes = GetBytes();
    const uint64_t length = GetLength();
    if (length < 2)
        return 0;
    uint64_t depth = 1;
    bool escaped = false;
    for (uint64_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == '\\') {
            // Two backslashes cancel out, so a parenthesis after them counts again; after a single
            // one it is plain text.
            escaped = !escaped;
        } else if (escaped) {
            escaped = false;
        } else if (byte == '(') {
            ++depth;
        } else if (byte == ')') {
            if (depth == 1)
                return Skip(i);
            --depth;
        }
    }
    return 0;
}

uint64_t APDFDataScanner::SkipStringEnd() {
    return SkipChar(')');
}

uint64_t APDFDataScanner::SkipHexStringBegin() {
    if (GetLength() < 2 || GetBytes()[1] == '<')
        return 0;
    return SkipChar('<');
}

uint64_t APDFDataScanner::SkipHexStringBody() {
    const uint8_t* bytes = GetBytes();
    const uint64_t length = GetLength();
    uint64_t count = 0;
    while (count < length && bytes[count] != '>')
        ++count;
    // Without a ">" this runs to the end of the input, and SkipHexStringEnd then returns 0.
    return Skip(count);
}

uint64_t APDFDataScanner::SkipHexStringEnd() {
    return SkipChar('>');
}

uint64_t APDFDataScanner::SkipNumber(bool& isReal) {
    APDFScanner copy(*this);
    const uint64_t sign = copy.SkipSign();
    const uint64_t integerDigits = copy.SkipDigits();
    const uint64_t point = copy.SkipPoint();
    const uint64_t fractionDigits = point ? copy.SkipDigits() : 0;
    // At least one digit is needed: "-.5" gives 3 and "12." gives 3, both real, while "-." gives
    // 0. isReal is not written in that case.
    if (integerDigits + fractionDigits == 0)
        return 0;
    isReal = point != 0;
    return Skip(sign + integerDigits + point + fractionDigits);
}
