#pragma once
// Base of the page engine's data modifications. One is attached to an indirect object; when the
// document writes that object it asks the modificator first.

#include "APDFData.h"

class APDFDataModificator : public IPDFSharedBase {
public:
    ~APDFDataModificator() override = default;
    // Changes the object's value in place; answers whether the object is to be written now.
    virtual bool Modify(const APDFAutoType<APDFData>& value) = 0;
};
