#pragma once
// Text values: the text base, names and comments. Literal strings are in APDFStringData.h and
// content-stream commands in APDFCommandData.h.

#include "APDFData.h"

#include <string>

class APDFScanner;

// A value holding one byte string (any bytes; its length is its own).
class APDFString : public APDFValueContainer<std::string> {
public:
    const std::string& GetString() const { return GetContent(); }
    // Makes the text exactly these bytes; answers true; reports no change. Literal strings decode.
    virtual bool SetValue(const uint8_t* bytes, uint64_t length);
};

// A name; its text is the name without the slash.
class APDFNameData : public APDFString {
public:
    APDFAutoType<APDFNameData> AsName() override;
    // "/" and the text, every byte that is no regular name character written as "#xx".
    void Write(APDFContentComposer& composer) override;

    // "/" and a run of name characters after white space; "#xx" stands for the byte of the two
    // hexadecimal digits (a "#" without them is itself); a lone "/" is no value.
    static APDFAutoType<APDFNameData> Parse(APDFScanner& scanner);
    // The text as it is written after the slash.
    static std::string Escape(const std::string& text);
};

// A comment; its text is what follows the percent sign up to the line end.
class APDFCommentData : public APDFString {
public:
    // "%%" and the text up to its first zero byte, with no line end.
    void Write(APDFContentComposer& composer) override;

    // "%" (with at least 2 bytes left) after white space and a non-empty text; the line end stays.
    static APDFAutoType<APDFCommentData> Parse(APDFScanner& scanner);
};
