#pragma once
// Declarations of the page engine's colour spaces that the document model calls. They are defined
// with the page engine's colour spaces; until then nothing defines them, so nothing may call them.

#include "APDFData.h"

class APDFColorSpace : public IPDFSharedBase {
public:
    ~APDFColorSpace() override;
    // Device and CIE-based kinds first, then indexed, separation and DeviceN; empty when no kind
    // recognises the value (and for an empty value).
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);
    // Stores a definition that answers a dictionary, replacing the earlier one; an empty value drops
    // it. Answers whether a definition is now stored.
    virtual bool Init(const APDFAutoType<APDFData>& value);
};

// An ICC-based colour space, made without profile data or alternate; the document initialises it
// with the output intent's "DestOutputProfile".
class APDFICCColorSpace : public APDFColorSpace {
public:
    APDFICCColorSpace();
    ~APDFICCColorSpace() override;
};
