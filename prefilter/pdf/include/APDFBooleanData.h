#pragma once
// Booleans.

#include "APDFData.h"

class APDFScanner;

class APDFBooleanData : public APDFValueContainer<bool> {
public:
    bool GetBoolean() const { return GetContent(); }

    APDFAutoType<APDFBooleanData> AsBoolean() override;
    // "true" or "false".
    void Write(APDFContentComposer& composer) override;

    // "true" (needs 4 bytes) or "false" (5 bytes) after white space; the next byte is not looked at.
    static APDFAutoType<APDFBooleanData> Parse(APDFScanner& scanner);
};
