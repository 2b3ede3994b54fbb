#pragma once
// One indirect object: "N G obj", one value (a stream with its raw bytes), "endobj". Placed in the
// input by the document, parsed only when its value is first asked for, and written either as its
// input bytes or anew from its value.

#include "APDFContentProxy.h"
#include "APDFDataModificator.h"

#include <cstdint>

class APDFContentScanner;
class APDFReferenceValue;

class APDFIndirectData : public APDFContentProxy {
public:
    APDFIndirectData() = default;
    ~APDFIndirectData() override;

    // The value, loaded on first use; empty when it cannot be loaded (read again on every call).
    APDFAutoType<APDFData> GetData() override;
    APDFAutoType<APDFIndirectData> GetIndirect() override;
    // The owner's entry; empty without owner.
    APDFAutoType<APDFXRefItem> GetXRefItem() override;
    // Passes a change of its value on, except while the object is being read: what a load
    // builds (a missing stream "Length" taken as 0) is no change to write.
    void ChildChanged(APDFElement* child) override;
    // Copies the input bytes when unloaded and exact, else writes "N G obj" value "endobj".
    void Write(APDFContentComposer& composer) override;
    // The value's count when loaded and the flag is true; 0 otherwise.
    uint64_t ReleaseResolved(bool release) override;

    bool IsLoaded() const { return !fValue.IsEmpty(); }
    // True once a complete load narrowed the range to the object's own bytes.
    bool IsExact() const { return fExact; }
    // The reference of its entry; AQVNotFoundException without one.
    APDFReferenceValue& GetReference();
    // Gives an unloaded, unplaced object the input from its entry's offset on.
    void Locate(const APDFDataProxy& input);
    // Parses the object from its range; true when it was read through "endobj".
    bool Load();
    // Makes the holder the value; sets no owner and reports nothing.
    void SetValue(const APDFAutoType<APDFData>& value);
    // Keeps a modification for the next write and reports the change (only when loaded).
    void ReplaceValue(const APDFAutoType<APDFDataModificator>& modificator);
    // Runs a waiting modification once; answers whether the object is to be written now.
    bool ApplyModificator();
    bool HasModificator() const { return !fModificator.IsEmpty(); }
    // Reads a number; AQVNotFoundException when there is none; true when it is an integer whose
    // unsigned value is the expected one.
    static bool ExpectNumber(APDFContentScanner& scanner, uint64_t expected);

private:
    friend class APDFDocument;

    bool LoadFrom(const APDFReferenceValue& reference);

    bool fExact = false;
    // Set while the object is being parsed: a "Length" that leads back here must not start the
    // same load again.
    bool fLoading = false;
    // Listed with the document, which may drop the value again at a page's end while nothing else
    // uses it (APDFDocument::ReleaseResolved).
    bool fListed = false;
    // Dropped so once and read again: used by more than one page, it stays from now on.
    bool fReread = false;
    APDFAutoType<APDFData> fValue;
    APDFAutoType<APDFDataModificator> fModificator;
};
