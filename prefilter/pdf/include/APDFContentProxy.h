#pragma once
// Base of every element that stands for a range of the input (cross-reference sections, the
// "startxref" block, indirect objects, the document). The range is empty for elements made in memory.

#include "APDFDataProxy.h"
#include "APDFElement.h"

class APDFContentProxy : public APDFElement {
public:
    APDFContentProxy() = default;
    explicit APDFContentProxy(const APDFDataProxy& range) : fDataProxy(range) {}
    ~APDFContentProxy() override = default;

    // The element itself, retained.
    APDFAutoType<APDFContentProxy> GetContentProxy() override;

    APDFDataProxy& GetDataProxy() { return fDataProxy; }
    const APDFDataProxy& GetDataProxy() const { return fDataProxy; }
    void SetDataProxy(const APDFDataProxy& range) { fDataProxy = range; }
    // True when the element stands for bytes of the input.
    bool HasData() const { return fDataProxy.GetBytes() != nullptr; }

private:
    APDFDataProxy fDataProxy;
};
