#include "APDFDocument.h"

#include "APDFArrayData.h"
#include "APDFBinaryStringData.h"
#include "APDFBooleanData.h"
#include "APDFCatalog.h"
#include "APDFContentComposer.h"
#include "APDFDictionaryData.h"
#include "APDFIndirectData.h"
#include "APDFNumberData.h"
#include "APDFStreamData.h"
#include "APDFString.h"
#include "APDFStringData.h"
#include "APDFXRefTable.h"
#include "AQVException.h"

#include <algorithm>
#include <exception>
#include <typeinfo>
#include <unordered_map>
#include <vector>

APDFDocument::~APDFDocument() {
    // Cached references can hold each other in a ring (a page's "Parent" and its parent's "Kids"):
    // dropping every cache first lets each loaded object go with the document.
    DropResolved();
    fLoadedObjects.clear();
    fKeptObjects.clear();
    for (APDFXRefTable* section = fXRefTable.Get(); section; section = section->GetPrev().Get())
        for (const auto& [number, item] : section->GetItems())
            item->ReleaseResolved(true);
}

uint64_t APDFDocument::DropResolved() {
    uint64_t released = 0;
    // Dropping a value destroys nothing that resolves, but the list is taken out first all the same.
    while (!fResolvedReferences.empty()) {
        std::vector<APDFAutoType<APDFReferenceData>> listed;
        listed.swap(fResolvedReferences);
        for (const APDFAutoType<APDFReferenceData>& reference : listed) {
            reference->fListed = false;
            released += reference->ReleaseResolved(true);
        }
    }
    return released;
}

void APDFDocument::ListLoaded(APDFIndirectData& object) {
    if (object.fListed)
        return;
    object.fListed = true;
    fLoadedObjects.emplace_back(&object);
}

namespace {

// The number of holders of an element, read without adding one.
int64_t Holders(IPDFSharedBase& element) {
    const int64_t count = element.Retain();
    element.Release();
    return count - 1;
}

// True when the value and every value inside it have no holder but the one that contains them:
// dropping it then leaves nothing that points into it (a child's owner is a plain pointer). Kinds
// of value not named here count as used.
bool HeldOnlyInside(APDFData& value, int depth) {
    if (Holders(value) != 1 || depth > 256)
        return false;
    const std::type_info& type = typeid(value);
    if (type == typeid(ASharedObject<APDFDictionaryData>)) {
        for (const auto& [key, entry] : static_cast<APDFDictionaryData&>(value).GetContent())
            if (entry && !HeldOnlyInside(*entry.Get(), depth + 1))
                return false;
        return true;
    }
    if (type == typeid(ASharedObject<APDFArrayData>)) {
        for (const APDFAutoType<APDFData>& entry : static_cast<APDFArrayData&>(value).GetContent())
            if (entry && !HeldOnlyInside(*entry.Get(), depth + 1))
                return false;
        return true;
    }
    if (type == typeid(ASharedObject<APDFStreamData>)) {
        APDFDictionaryData* dictionary = static_cast<APDFStreamData&>(value).GetDictionary().Get();
        return !dictionary || HeldOnlyInside(*dictionary, depth + 1);
    }
    return type == typeid(ASharedObject<APDFNumberData>) || type == typeid(ASharedObject<APDFNameData>) ||
           type == typeid(ASharedObject<APDFReferenceData>) ||
           type == typeid(ASharedObject<APDFStringData>) ||
           type == typeid(ASharedObject<APDFBinaryStringData>) ||
           type == typeid(ASharedObject<APDFBooleanData>);
}

} // namespace

bool APDFDocument::CanDropValue(APDFIndirectData& object) const {
    if (!object.IsLoaded() || !object.IsExact() || !object.HasData() || object.HasModificator())
        return false;
    APDFElement* owner = object.GetOwner();
    auto* item = dynamic_cast<APDFXRefItem*>(owner);
    if (!item)
        return false;
    auto changed = fChangedObjects.find(item->GetReference());
    if (changed != fChangedObjects.end() && changed->second.Get() == &object)
        return false;
    return HeldOnlyInside(*object.fValue.Get(), 0);
}

void APDFDocument::DropLoaded() {
    std::vector<APDFAutoType<APDFIndirectData>> kept;
    for (std::vector<APDFAutoType<APDFIndirectData>>* list : {&fKeptObjects, &fLoadedObjects}) {
        const bool second = list == &fKeptObjects;
        for (const APDFAutoType<APDFIndirectData>& object : *list) {
            if (CanDropValue(*object)) {
                object->fValue = nullptr;
                object->fReread = true;
                object->fListed = false;
            } else if (second || !object->IsLoaded()) {
                object->fListed = false;
            } else {
                kept.push_back(object);
            }
        }
        list->clear();
    }
    fKeptObjects = std::move(kept);
}

void APDFDocument::ListResolved(APDFReferenceData& reference) {
    if (reference.fListed)
        return;
    reference.fListed = true;
    fResolvedReferences.emplace_back(&reference);
}

void APDFDocument::SetOwner(APDFElement*) {
    throw AQVInternalException();
}

void APDFDocument::SetData(const APDFDataProxy& input) {
    // Everything read from an earlier input points into it.
    DropResolved();
    fLoadedObjects.clear();
    fKeptObjects.clear();
    fXRefTable = nullptr;
    fCatalog = nullptr;
    fOutputIntentColorSpace = nullptr;
    fChangedRanges.clear();
    fChangedObjects.clear();
    SetDataProxy(input);
    DetectEOL();
}

void APDFDocument::DetectEOL() {
    const APDFDataProxy& input = GetDataProxy();
    if (!input.GetBytes()) {
        fEOL.clear();
        return;
    }
    const uint8_t* p = input.GetBytes();
    const uint64_t length = input.GetLength();
    fEOL = "\r";
    for (uint64_t i = 0; i < length; ++i) {
        if (p[i] == '\n') {
            fEOL = "\n";
            return;
        }
        if (p[i] == '\r') {
            if (i + 1 < length && p[i + 1] == '\n')
                fEOL = "\r\n";
            return;
        }
    }
}

APDFAutoType<APDFXRefTable> APDFDocument::GetXRefTable() {
    if (fXRefTable)
        return fXRefTable;
    APDFAutoType<APDFStartXRef> end = APDFStartXRef::Read(GetDataProxy());
    if (!end)
        throw AQVInternalException();
    APDFAutoType<APDFXRefTable> table = APDFXRefTable::Load(GetDataProxy(), end->GetOffset());
    if (!table)
        throw AQVInternalException();
    fXRefTable = table;
    fXRefTable->SetOwner(this);
    return fXRefTable;
}

APDFAutoType<APDFElement> APDFDocument::Resolve(const APDFReferenceValue& reference) {
    APDFAutoType<APDFXRefItem> item;
    try {
        APDFAutoType<APDFXRefTable> table = GetXRefTable();
        if (table)
            item = table->FindItem(reference);
    } catch (const std::exception&) {
        return {};
    }
    if (!item)
        return {};
    APDFAutoType<APDFIndirectData> object = item->GetIndirect();
    if (!object)
        return {};
    object->Locate(GetDataProxy());
    return item;
}

void APDFDocument::ChildChanged(APDFElement* child) {
    if (!child)
        throw AQVInternalException();
    APDFAutoType<APDFContentProxy> proxy = child->GetContentProxy();
    if (proxy && proxy->HasData()) {
        // An object read without its "endobj" still has the rest of the input as its range;
        // leaving that out would drop every object behind it, so its old bytes stay in place
        // (an empty range still makes the write an update).
        APDFDataProxy range = proxy->GetDataProxy();
        APDFAutoType<APDFIndirectData> object = proxy->GetIndirect();
        if (object && !object->IsExact())
            range = APDFDataProxy(range.GetBytes(), 0);
        // Pages change in file order mostly: the end is the place to look first.
        fChangedRanges.emplace_hint(fChangedRanges.end(), range, proxy);
    }
    if (APDFAutoType<APDFIndirectData> object = child->GetIndirect()) {
        // The newest reference and object replace an entry of the number (one descent).
        const APDFReferenceValue& reference = object->GetReference();
        auto at = fChangedObjects.lower_bound(reference);
        if (at != fChangedObjects.end() && !(reference < at->first))
            at = fChangedObjects.erase(at);
        fChangedObjects.emplace_hint(at, reference, object);
    }
}

APDFAutoType<APDFCatalog> APDFDocument::GetCatalog() {
    if (!fCatalog) {
        APDFAutoType<APDFXRefTable> table = GetXRefTable();
        APDFAutoType<APDFData> root = table ? table->GetRoot() : APDFAutoType<APDFData>();
        if (root) {
            APDFAutoType<APDFCatalog> catalog = APDFAutoType<APDFCatalog>::Create();
            if (catalog && catalog->Init(root))
                fCatalog = catalog;
        }
    }
    return fCatalog;
}

bool APDFDocument::IsRewritable() {
    APDFAutoType<APDFXRefTable> table = GetXRefTable();
    for (APDFXRefTable* section = table.Get(); section; section = section->GetPrev().Get()) {
        APDFAutoType<APDFDictionaryData> trailer = section->GetTrailer();
        if (trailer && (trailer->GetContent().count("Encrypt") || trailer->GetContent().count("XRefStm")))
            return false;
    }
    return true;
}

void APDFDocument::BeginUpdateSection() {
    APDFAutoType<APDFXRefTable> table = GetXRefTable();
    if (!table->HasData())
        return;
    APDFAutoType<APDFXRefTable> section = APDFXRefTable::Create(table);
    if (!section)
        throw AQVInternalException();
    fXRefTable = section;
    fXRefTable->SetOwner(this);
}

APDFAutoType<APDFReferenceData> APDFDocument::AddObject(const APDFAutoType<APDFData>& value) {
    if (!value || value->GetOwner())
        return {};
    BeginUpdateSection();
    APDFReferenceValue reference;
    APDFAutoType<APDFIndirectData> object = fXRefTable->AddEntry(reference);
    if (!object)
        return {};
    object->SetValue(value);
    // Owned like a value read from the file, so that its changes and references reach the document.
    value->SetOwner(object.Get());
    APDFAutoType<APDFReferenceData> answer = APDFAutoType<APDFReferenceData>::Create();
    if (!answer)
        return {};
    answer->SetContent(APDFReferenceValue(reference.GetNumber(), reference.GetGeneration()));
    object->NotifyChanged();
    return answer;
}

void APDFDocument::Write(APDFContentComposer& composer) {
    if (fChangedRanges.empty() || !IsRewritable()) {
        if (HasData())
            composer.WriteRange(GetDataProxy());
        return;
    }
    composer.WriteUpdate(APDFAutoType<APDFDocument>(this));
}

template <class WriteOne> void APDFDocument::WriteChangedLoop(APDFContentComposer& composer, WriteOne write) {
    const bool release = composer.IsReleasingWrittenObjects();
    ChangedObjects written;
    // An object changed again after its write is written again; one that changes every time it
    // is written must not keep the loop going.
    constexpr int kMaxWrites = 4;
    // Counted in a table by number up to the largest number changed at the start (as long as the
    // table stays near the count of objects), in a map beyond; a count stops at 255.
    const uint64_t largest = fChangedObjects.empty() ? 0 : fChangedObjects.rbegin()->first.GetNumber();
    const uint64_t limit = 4 * static_cast<uint64_t>(fChangedObjects.size()) + 4096;
    std::vector<uint8_t> writesByNumber(static_cast<size_t>(std::min(largest + 1, limit)), 0);
    std::unordered_map<uint64_t, int> writesBeyond;
    const auto countWrite = [&](uint64_t number) -> int {
        if (number < writesByNumber.size()) {
            uint8_t& count = writesByNumber[static_cast<size_t>(number)];
            const int before = count;
            if (count < 255)
                ++count;
            return before;
        }
        return writesBeyond[number]++;
    };
    while (!fChangedObjects.empty()) {
        auto first = fChangedObjects.begin();
        const APDFReferenceValue reference = first->first;
        APDFAutoType<APDFIndirectData> object = first->second;
        fChangedObjects.erase(first);
        if (!release) {
            written.erase(reference);
            written.emplace(reference, object);
        }
        // An object its modification changed has been recorded again and is written later.
        if (object->ApplyModificator() && countWrite(reference.GetNumber()) < kMaxWrites)
            write(object);
        if (release)
            fChangedRanges.clear();
        ReleaseResolved(false);
    }
    fChangedObjects = std::move(written);
}

void APDFDocument::WriteChangedObjects(APDFContentComposer& composer) {
    for (APDFXRefTable* section = GetXRefTable().Get(); section; section = section->GetPrev().Get())
        section->NotifyChanged();

    // The input without the changed ranges, and nothing after the last of them.
    const uint8_t* base = GetDataProxy().GetBytes();
    const uint64_t total = GetDataProxy().GetLength();
    uint64_t position = 0;
    APDFOffsetShifts leftOut;
    for (const auto& [range, element] : fChangedRanges) {
        if (!base || range.GetBytes() < base || range.GetBytes() > base + total)
            continue;
        const uint64_t start = static_cast<uint64_t>(range.GetBytes() - base);
        const uint64_t end = std::min(total, start + range.GetLength());
        if (start > position) {
            composer.Write(base + position, start - position);
            position = start;
        }
        // Overlapping ranges (a damaged file): never copy backwards, leave out each byte once.
        if (end > position) {
            // Positions only grow: each is a new last key.
            leftOut.emplace_hint(leftOut.end(), position, end - position);
            position = end;
        }
    }
    if (composer.IsReleasingWrittenObjects())
        fChangedRanges.clear();
    if (!leftOut.empty())
        composer.AdjustOffsets(leftOut);
    WriteChangedLoop(composer,
                     [&](const APDFAutoType<APDFIndirectData>& object) { composer.WriteData(object); });
}

void APDFDocument::WriteAllObjects(APDFContentComposer& composer) {
    if (HasData())
        composer.WriteRange(GetDataProxy());
    WriteChangedLoop(composer, [&](const APDFAutoType<APDFIndirectData>& object) {
        composer.WriteDocument(object->GetData(), object->GetReference());
    });
}

uint64_t APDFDocument::ReleaseResolved(bool release) {
    GetXRefTable();
    if (!release)
        return 0;
    const uint64_t released = DropResolved();
    DropLoaded();
    return released;
}

// ---- APDFCFDocument

APDFCFDocument::~APDFCFDocument() {
    if (fData)
        CFRelease(fData);
    fData = nullptr;
}

void APDFCFDocument::SetData(CFDataRef data) {
    if (data)
        CFRetain(data);
    CFDataRef old = fData;
    fData = data;
    const UInt8* bytes = data ? CFDataGetBytePtr(data) : nullptr;
    const CFIndex length = data ? CFDataGetLength(data) : 0;
    APDFDocument::SetData(APDFDataProxy(bytes, length > 0 ? static_cast<uint64_t>(length) : 0));
    if (old)
        CFRelease(old);
}
