/*
 * Writes PDF data to a sink and counts the bytes, so that cross-reference offsets can be recorded.
 * Text and plain ranges end up in Write, while WriteHeldRange hands the sink the data holder too
 * and keeps the same count. WriteUpdate drives a save: it prepares a private copy of the table,
 * lets the document write its objects, and has FinishUpdate write the table and the end marker.
 * The methods that record entries do nothing while fUpdateTable is empty.
 */
#include "APDFContentComposer.h"

#include "APDFDocument.h"
#include "APDFElement.h"
#include "APDFIndirectData.h"
#include "APDFStreamWriter.h"
#include "APDFXRefTable.h"
#include "AQVException.h"

#include <cstring>

APDFContentComposer::APDFContentComposer(IPDFWriter* sink, bool writeAllObjects, bool releaseWrittenObjects)
    : fSink(sink), fReleaseWrittenObjects(releaseWrittenObjects), fWriteAllObjects(writeAllObjects) {}

APDFContentComposer::~APDFContentComposer() = default;

void APDFContentComposer::Write(const void* bytes, uint64_t count) {
    if (count == 0)
        return;
    // A short write counts as a failure, and fPosition moves only after a full one, since offsets
    // are taken from it.
    if (!fSink || !bytes || fSink->Write(bytes, count) != count)
        throw AQVInternalException();
    fPosition += count;
}

void APDFContentComposer::WriteString(const char* text) {
    if (text)
        Write(text, std::strlen(text));
}

void APDFContentComposer::WriteString(const std::string& text) {
    // Stops at the first zero byte, as the pointer overload does; binary data has to go through
    // Write with its count.
    Write(text.data(), strnlen(text.data(), text.size()));
}

void APDFContentComposer::WriteEOL() {
    Write(fEOL.data(), fEOL.size());
}

void APDFContentComposer::WriteRange(const APDFDataProxy& range) {
    Write(range.GetBytes(), range.GetLength());
}

void APDFContentComposer::WriteHeldRange(const TPDFCFHolder<CFDataRef>& data, const APDFDataProxy& range) {
    const uint64_t count = range.GetLength();
    if (count == 0)
        return;
    if (!fSink || !range.GetBytes() || fSink->WriteHeld(data, range.GetBytes(), count) != count)
        throw AQVInternalException();
    fPosition += count;
}

void APDFContentComposer::WriteData(const APDFAutoType<APDFElement>& element) {
    if (element.IsEmpty())
        WriteString("null");
    else
        element->Write(*this);
}

// Records the current position as the object's offset, so it has to be called before the object's
// first byte is written. With fPosition at 1200, the entry gets offset 1200.
void APDFContentComposer::AddXRefEntry(const APDFReferenceValue& reference) {
    if (!fUpdateTable)
        return;
    APDFAutoType<APDFXRefItem> item = fUpdateTable->FindItem(reference);
    if (!item)
        return;
    APDFReferenceValue placed = reference;
    placed.SetOffset(static_cast<int64_t>(fPosition));
    item->SetReference(placed);
}

void APDFContentComposer::AdjustOffsets(const std::map<uint64_t, uint64_t>& leftOut) {
    if (fUpdateTable && !leftOut.empty())
        fUpdateTable->ShiftOffsets(leftOut);
}

bool APDFContentComposer::PrepareXRefTable(const APDFAutoType<APDFDocument>& document) {
    if (!document)
        return false;
    APDFAutoType<APDFXRefTable> table = document->GetXRefTable();
    if (!table)
        return false;
    // Work on a copy: the document's own sections stay as they are.
    fUpdateTable = APDFXRefTable::Clone(table);
    if (fUpdateTable && fWriteAllObjects)
        fUpdateTable = APDFXRefTable::Create(fUpdateTable);
    return !fUpdateTable.IsEmpty();
}

bool APDFContentComposer::WriteUpdate(const APDFAutoType<APDFDocument>& document) {
    if (!document)
        return false;
    SetEOL(document->GetEOL());
    if (!PrepareXRefTable(document))
        return false;
    if (fWriteAllObjects)
        document->WriteAllObjects(*this);
    else
        document->WriteChangedObjects(*this);
    return FinishUpdate();
}

bool APDFContentComposer::FinishUpdate() {
    if (!fUpdateTable)
        return false;
    fUpdateTable->SetRoot(fUpdateTable->GetRoot());
    fUpdateTable->WritePrevSections(*this);
    APDFAutoType<APDFStartXRef> end = APDFAutoType<APDFStartXRef>::Create();
    if (!end)
        throw AQVInternalException();
    // Taken after the previous sections and before the table itself, so the end marker holds the
    // position where the table starts. Taken later, it would point past the table.
    end->SetOffset(fPosition);
    WriteData(fUpdateTable);
    WriteData(end);
    // Ends the update: a second call returns false, and later entries are ignored until a table is
    // prepared again.
    fUpdateTable = nullptr;
    return true;
}

void APDFContentComposer::WriteDocument(const APDFAutoType<APDFData>& value,
                                        const APDFReferenceValue& reference) {
    if (!fWriteAllObjects)
        throw AQVInternalException();
    if (!fUpdateTable)
        return;
    // Only number and generation are carried over; the offset of the given reference is left
    // behind.
    APDFReferenceValue entry;
    entry.SetNumber(reference.GetNumber());
    entry.SetGeneration(reference.GetGeneration());
    entry.SetInUse(true);
    APDFAutoType<APDFIndirectData> object = fUpdateTable->AddEntry(entry);
    if (!object)
        return;
    object->SetValue(value);
    WriteData(object);
    // The value belongs to the document's own object; the copy only carried it.
    object->SetValue(APDFAutoType<APDFData>());
    if (APDFAutoType<APDFXRefItem> item = fUpdateTable->FindItem(entry))
        item->ReleaseResolved(true);
}
