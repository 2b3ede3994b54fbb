#pragma once
// The writer of the output PDF. Every element writes its own form through it; it counts the bytes
// passed on, so that objects, cross-reference sections and "startxref" get their output offsets, and
// it runs the update of a changed document.

#include "APDFShared.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <cstdint>
#include <map>
#include <string>

class APDFData;
class APDFDataProxy;
class APDFDocument;
class APDFElement;
class APDFReferenceValue;
class APDFXRefTable;
class IPDFWriter;

class APDFContentComposer {
public:
    // The sink is not owned and must outlive the composer. The job passes false, true.
    APDFContentComposer(IPDFWriter* sink, bool writeAllObjects, bool releaseWrittenObjects);
    virtual ~APDFContentComposer();

    APDFContentComposer(const APDFContentComposer&) = delete;
    APDFContentComposer& operator=(const APDFContentComposer&) = delete;

    bool IsWritingAllObjects() const { return fWriteAllObjects; }
    bool IsReleasingWrittenObjects() const { return fReleaseWrittenObjects; }
    // Bytes written so far: the output offset of the next byte.
    uint64_t GetPosition() const { return fPosition; }
    // "\r" until an update takes over the document's line end.
    const std::string& GetEOL() const { return fEOL; }
    void SetEOL(const std::string& eol) { fEOL = eol; }

    // Each write hands the bytes to the sink; a short write throws AQVInternalException and leaves
    // the position where it was.
    void Write(const void* bytes, uint64_t count);
    // Up to the terminating NUL.
    void WriteString(const char* text);
    // Up to the first NUL byte; the string's length is not used.
    void WriteString(const std::string& text);
    void WriteEOL();
    void WriteRange(const APDFDataProxy& range);
    // A range inside the data, which does not change (the sink may keep the data).
    void WriteHeldRange(const TPDFCFHolder<CFDataRef>& data, const APDFDataProxy& range);
    // The element's own form; an empty holder writes "null".
    void WriteData(const APDFAutoType<APDFElement>& element);

    // Called by an indirect object just before it writes itself: records the position as the new
    // offset of its entry in the update table (when there is one and an entry matches).
    void AddXRefEntry(const APDFReferenceValue& reference);
    // Lowers the offsets of the update table by the left-out input ranges (input offset -> length)
    // that begin before each entry's offset.
    void AdjustOffsets(const std::map<uint64_t, uint64_t>& leftOut);
    // Takes a copy of the document's cross-reference chain as the update table.
    bool PrepareXRefTable(const APDFAutoType<APDFDocument>& document);
    // Writes a document that has recorded changes: input, changed objects, sections, file end.
    bool WriteUpdate(const APDFAutoType<APDFDocument>& document);
    // Writes the sections of the update table and the file end, then drops the table.
    bool FinishUpdate();
    // One object of a full save, as a new entry of the composer's own section.
    void WriteDocument(const APDFAutoType<APDFData>& value, const APDFReferenceValue& reference);

private:
    IPDFWriter* fSink;
    uint64_t fPosition = 0;
    APDFAutoType<APDFXRefTable> fUpdateTable;
    bool fReleaseWrittenObjects;
    bool fWriteAllObjects;
    std::string fEOL = "\r";
};
