#pragma once
// Literal strings "( ... )"; the text is the decoded bytes.

#include "APDFString.h"

class APDFStringData : public APDFString {
public:
    // Decodes the raw bytes between the parentheses; when the result differs reports the change,
    // then stores it. False, value unchanged, when they cannot be decoded (an octal escape above 255).
    bool SetValue(const uint8_t* bytes, uint64_t length) override;

    APDFAutoType<APDFStringData> AsStringData() override;
    // A new hexadecimal string with the same bytes, without owner; empty for an empty text.
    APDFAutoType<APDFBinaryStringData> AsBinaryStringData() override;
    // "(", the text with ( ) \ escaped, control and high bytes as escapes, ")".
    void Write(APDFContentComposer& composer) override;

    // "(" body ")" after white space; an undecodable body still reads, as the empty text.
    static APDFAutoType<APDFStringData> Parse(APDFScanner& scanner);
    // Decodes a literal string body; false when it cannot be decoded.
    static bool Decode(const uint8_t* bytes, uint64_t length, std::string& text);
    // The written form of a text.
    static std::string Encode(const std::string& text);
};
