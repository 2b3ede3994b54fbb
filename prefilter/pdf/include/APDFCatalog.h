#pragma once
// The document catalog.

#include "APDFObject.h"

class APDFCatalog : public APDFObject {
public:
    // APDFObject::Init, and "Type" exactly "Catalog".
    bool Init(const APDFAutoType<APDFData>& value);
};
