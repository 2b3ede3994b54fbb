#pragma once
// Hexadecimal strings "< ... >"; the value is the decoded bytes.

#include "APDFData.h"

#include <cstdint>
#include <string>
#include <vector>

class APDFScanner;

class APDFBinaryStringData : public APDFValueContainer<std::vector<uint8_t>> {
public:
    const std::vector<uint8_t>& GetBytes() const { return GetContent(); }
    // Decodes the raw bytes between the angle brackets; when the result differs reports the change,
    // then stores it. False, value unchanged, for a byte that is no digit and no white space.
    virtual bool SetValue(const uint8_t* bytes, uint64_t length);

    // A new literal string with the same bytes, without owner; the empty text when any byte is 0.
    APDFAutoType<APDFStringData> AsStringData() override;
    APDFAutoType<APDFBinaryStringData> AsBinaryStringData() override;
    // "<", upper-case digits (a last byte's zero low half left out), ">".
    void Write(APDFContentComposer& composer) override;

    // "<" (not "<<") body ">" after white space; "<>" and an undecodable body are no value.
    static APDFAutoType<APDFBinaryStringData> Parse(APDFScanner& scanner);
    static bool Decode(const uint8_t* bytes, uint64_t length, std::vector<uint8_t>& decoded);
    static std::string Encode(const std::vector<uint8_t>& bytes);
};
