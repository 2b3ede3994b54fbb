/*
 * Reads one numbered PDF object from its byte range on first demand, and writes it back. Locate
 * sets the range from the offset in the cross-reference entry; GetData then calls Load, which
 * parses the value, becomes its owner and trims the range to the bytes the object really used.
 * Write copies that trimmed range unchanged when the value is not held, and otherwise composes the
 * object from its value. A modificator is stored by ReplaceValue and runs only when
 * ApplyModificator is called.
 */
#include "APDFIndirectData.h"

#include "APDFContentComposer.h"
#include "APDFContentScanner.h"
#include "APDFDictionaryData.h"
#include "APDFDocument.h"
#include "APDFNumberData.h"
#include "APDFReferenceData.h"
#include "APDFStreamData.h"
#include "APDFXRefTable.h"
#include "AQVException.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Marks an object as being parsed for the duration of one load, also when the load throws.
class LoadingScope {
public:
    explicit LoadingScope(bool& flag) : fFlag(flag) { fFlag = true; }
    ~LoadingScope() { fFlag = false; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    bool& fFlag;
};

// After "stream": white space up to and including the first end-of-line marker, and no further.
void SkipStreamLineEnd(APDFContentScanner& scanner) {
    while (scanner.GetLength() != 0) {
        const uint8_t byte = scanner.GetBytes()[0];
        if (byte == '\r') {
            scanner.Skip(1);
            // CR LF counts as one marker: from "\r\n\nAB" the data left is "\nAB", since a further
            // LF already belongs to the stream.
            scanner.SkipChar('\n');
            return;
        }
        if (byte == '\n') {
            scanner.Skip(1);
            return;
        }
        if (!APDFScanner::IsWhitespace(byte))
            return;
        scanner.Skip(1);
    }
}

} // namespace

APDFIndirectData::~APDFIndirectData() {
    fModificator = nullptr;
    fValue = nullptr;
}

APDFAutoType<APDFData> APDFIndirectData::GetData() {
    if (!IsLoaded())
        Load();
    return fValue;
}

APDFAutoType<APDFIndirectData> APDFIndirectData::GetIndirect() {
    return APDFAutoType<APDFIndirectData>(this);
}

APDFAutoType<APDFXRefItem> APDFIndirectData::GetXRefItem() {
    APDFElement* owner = GetOwner();
    return owner ? owner->GetXRefItem() : APDFAutoType<APDFXRefItem>();
}

void APDFIndirectData::ChildChanged(APDFElement* child) {
    // Notices that arrive while the object is being parsed come from building its value, not from
    // an edit, so they do not travel further up.
    if (!fLoading)
        APDFContentProxy::ChildChanged(child);
}

APDFReferenceValue& APDFIndirectData::GetReference() {
    // The entry owns this object, so the reference outlives the returned holder.
    return RequireXRefItem(*this)->GetReference();
}

void APDFIndirectData::Locate(const APDFDataProxy& input) {
    if (IsLoaded() || !input.GetBytes() || HasData())
        return;
    APDFAutoType<APDFXRefItem> item = GetXRefItem();
    if (!item)
        return;
    const int64_t offset = item->GetReference().GetOffset();
    APDFDataProxy range = input;
    // An offset at or past the end leaves an empty range: with 1000 input bytes, offset 999 keeps
    // one byte and offset 1000 none.
    if (offset < 0 || static_cast<uint64_t>(offset) >= range.GetLength())
        range = APDFDataProxy();
    else
        range.Skip(static_cast<uint64_t>(offset));
    SetDataProxy(range);
}

// A missing number throws, while a real or different number returns false, so an entry that points
// at the wrong object makes the load fail without an exception.
bool APDFIndirectData::ExpectNumber(APDFContentScanner& scanner, uint64_t expected) {
    APDFAutoType<APDFNumberData> number = APDFNumberData::Parse(scanner);
    if (!number)
        throw AQVNotFoundException();
    return !number->GetNumberValue().IsReal() && number->GetNumberValue().GetUnsigned() == expected;
}

bool APDFIndirectData::Load() {
    if (IsLoaded())
        return true;
    if (!HasData())
        return false;
    // A stream "Length" that leads back here while this object is parsed: the object fails.
    if (fLoading)
        return false;
    // Throws when the owner supplies no cross-reference entry, unlike the checks around it, which
    // return false.
    const APDFReferenceValue reference = GetReference();
    if (reference.GetNumber() == 0)
        return false;
    bool loaded = false;
    {
        LoadingScope scope(fLoading);
        loaded = LoadFrom(reference);
    }
    if (loaded && !fReread && !fListed) {
        // The document is found by climbing to the top of the owner chain; an object whose chain
        // does not end in a document is simply not listed.
        APDFElement* top = this;
        while (APDFElement* owner = top->GetOwner())
            top = owner;
        if (auto* document = dynamic_cast<APDFDocument*>(top))
            document->ListLoaded(*this);
    }
    return loaded;
}

bool APDFIndirectData::LoadFrom(const APDFReferenceValue& reference) {
    const APDFDataProxy range = GetDataProxy();
    APDFContentScanner scanner(range);
    if (!ExpectNumber(scanner, reference.GetNumber()) || !ExpectNumber(scanner, reference.GetGeneration()))
        return false;
    scanner.SkipWhitespace();
    if (!scanner.SkipKeyword("obj"))
        return false;
    APDFAutoType<APDFData> value = scanner.ScanValue();
    if (!value)
        return false;
    scanner.SkipWhitespace();
    if (scanner.SkipKeyword("stream")) {
        APDFAutoType<APDFDictionaryData> dictionary = value->AsDictionary();
        if (!dictionary)
            return false;
        SkipStreamLineEnd(scanner);
        APDFAutoType<APDFStreamData> stream = APDFAutoType<APDFStreamData>::Create();
        if (!stream)
            return false;
        stream->SetDictionary(dictionary);
        // Owned before the bytes are taken, so that an indirect "Length" resolves.
        stream->SetOwner(this);
        stream->ReadData(scanner);
        scanner.SkipWhitespace();
        if (!scanner.SkipKeyword("endstream"))
            return false;
        value = stream;
    } else {
        value->SetOwner(this);
    }
    SetValue(value);
    scanner.SkipWhitespace();
    if (!scanner.SkipKeyword("endobj"))
        return false;
    scanner.SkipWhitespace(1);
    // What the scanner has left is cut off: from a range of 5000 bytes with 4200 unread, 800 stay.
    // Write relies on this to copy just this object.
    SetDataProxy(APDFDataProxy(range.GetBytes(), range.GetLength() - scanner.GetLength()));
    fExact = true;
    return true;
}

void APDFIndirectData::SetValue(const APDFAutoType<APDFData>& value) {
    fValue = value;
}

void APDFIndirectData::ReplaceValue(const APDFAutoType<APDFDataModificator>& modificator) {
    if (!IsLoaded())
        return;
    fModificator = modificator;
    NotifyChanged();
}

bool APDFIndirectData::ApplyModificator() {
    if (!fModificator)
        return true;
    APDFAutoType<APDFData> value = GetData();
    // Taken out first: a modification runs at most once, also when it throws.
    APDFAutoType<APDFDataModificator> modificator = fModificator;
    // The local holder keeps the modificator alive once the field is empty, and one set by
    // ReplaceValue from within Modify stays pending for the next call.
    fModificator = nullptr;
    return modificator->Modify(value);
}

void APDFIndirectData::Write(APDFContentComposer& composer) {
    APDFReferenceValue reference = RequireXRefItem(*this)->GetReference();
    composer.AddXRefEntry(reference);
    if (!IsLoaded() && fExact) {
        composer.WriteRange(GetDataProxy());
        return;
    }
    // Two 64-bit numbers take at most 20 digits each, so the header needs up to 46 bytes with its
    // spaces, "obj" and the terminating null.
    char header[64];
    std::snprintf(header, sizeof header, "%" PRIu64 " %" PRIu64 " obj", reference.GetNumber(),
                  reference.GetGeneration());
    composer.WriteString(header);
    composer.WriteEOL();
    // GetData parses the object here if it has not been read yet.
    composer.WriteData(GetData());
    composer.WriteEOL();
    composer.WriteString("endobj");
    composer.WriteEOL();
    if (composer.IsReleasingWrittenObjects()) {
        ReleaseResolved(true);
        // Read again from the input should it be needed once more.
        if (HasData() && IsLoaded())
            fValue = nullptr;
    }
}

uint64_t APDFIndirectData::ReleaseResolved(bool release) {
    return release && IsLoaded() ? fValue->ReleaseResolved(true) : 0;
}
