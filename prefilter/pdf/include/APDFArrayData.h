#pragma once
// Arrays "[ ... ]": the array owns one reference to each value and is each value's owner.

#include "APDFData.h"

#include <cstdint>
#include <vector>

class APDFScanner;

class APDFArrayData : public APDFValueContainer<std::vector<APDFAutoType<APDFData>>> {
public:
    uint64_t GetCount() const { return GetContent().size(); }
    // The stored holder (assigning through it sets no owner and reports nothing);
    // AQVNotFoundException when index is not below the count.
    APDFAutoType<APDFData>& At(uint64_t index);
    // Appends a copy of the holder and becomes the value's owner; reports no change.
    void AddValue(const APDFAutoType<APDFData>& value);

    APDFAutoType<APDFArrayData> AsArray() override;
    // "[", line end, each element (empty as "null") followed by a line end, "]".
    void Write(APDFContentComposer& composer) override;
    // The sum over the elements.
    uint64_t ReleaseResolved(bool release) override;

    // "[" (with at least 2 bytes left) values "]"; the values are read with the file-body reader.
    // Empty, scanner unmoved, when any value fails or the array is not closed.
    static APDFAutoType<APDFArrayData> Parse(APDFScanner& scanner);
};
