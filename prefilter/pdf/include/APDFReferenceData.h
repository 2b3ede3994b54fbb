#pragma once
// Indirect references "n g R" and the reference value that also names objects in the
// cross-reference table and the document.

#include "APDFData.h"

#include <cstdint>

class APDFScanner;

class APDFReferenceValue {
public:
    APDFReferenceValue() = default;
    APDFReferenceValue(uint64_t number, uint64_t generation) : fNumber(number), fGeneration(generation) {}
    APDFReferenceValue(const APDFReferenceValue&) = default;
    APDFReferenceValue& operator=(const APDFReferenceValue&) = default;
    virtual ~APDFReferenceValue() = default;

    uint64_t GetNumber() const { return fNumber; }
    void SetNumber(uint64_t number) { fNumber = number; }
    uint64_t GetGeneration() const { return fGeneration; }
    void SetGeneration(uint64_t generation) { fGeneration = generation; }
    // Byte offset of the object in the input file.
    int64_t GetOffset() const { return fOffset; }
    void SetOffset(int64_t offset) { fOffset = offset; }
    bool IsInUse() const { return fInUse; }
    void SetInUse(bool inUse) { fInUse = inUse; }

    // By object number alone: the key order of object maps.
    bool operator<(const APDFReferenceValue& other) const { return fNumber < other.fNumber; }
    // Number and generation; offset and flag are not compared.
    bool operator==(const APDFReferenceValue& other) const {
        return fNumber == other.fNumber && fGeneration == other.fGeneration;
    }
    bool operator!=(const APDFReferenceValue& other) const { return !(*this == other); }

private:
    int64_t fOffset = 0;
    uint64_t fNumber = 0;
    uint64_t fGeneration = 0;
    bool fInUse = false;
};

class APDFReferenceData : public APDFValueContainer<APDFReferenceValue> {
public:
    ~APDFReferenceData() override = default;

    const APDFReferenceValue& GetReferenceValue() const { return GetContent(); }

    // The referenced object: Resolve through the owners, then that element's indirect object.
    APDFAutoType<APDFIndirectData> GetIndirect() override;

    // Forwarded to the referenced value (empty when it cannot be had).
    APDFAutoType<APDFNumberData> AsNumber() override;
    APDFAutoType<APDFNameData> AsName() override;
    APDFAutoType<APDFStringData> AsStringData() override;
    APDFAutoType<APDFBinaryStringData> AsBinaryStringData() override;
    APDFAutoType<APDFArrayData> AsArray() override;
    APDFAutoType<APDFDictionaryData> AsDictionary() override;
    APDFAutoType<APDFStreamData> AsStream() override;
    // Itself. AsBoolean and AsCommand stay empty (not passed on).
    APDFAutoType<APDFReferenceData> AsReference() override;

    // The referenced value, resolved on first use and cached until ReleaseResolved(true); while it
    // cannot be resolved every call tries again.
    virtual APDFAutoType<APDFData> GetReferencedData();

    // "%zd %zd R" with number and generation.
    void Write(APDFContentComposer& composer) override;
    // 1 after dropping a cached value when release is true, else 0.
    uint64_t ReleaseResolved(bool release) override;

    // Number, number, at least one white-space byte, "R". Empty, scanner unmoved, otherwise.
    static APDFAutoType<APDFReferenceData> Parse(APDFScanner& scanner);

private:
    friend class APDFDocument;

    APDFAutoType<APDFData> fReferenced;
    // Listed with the document for its next release (APDFDocument::ReleaseResolved).
    bool fListed = false;
};
