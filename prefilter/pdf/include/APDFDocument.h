#pragma once
// The root of the object model of one PDF file held in memory: loads the cross-reference sections,
// answers indirect objects by reference, records what changed, adds objects and writes itself either
// as the unchanged input or as the input with its changed objects and sections written anew.

#include "APDFContentProxy.h"
#include "APDFDataProxy.h"
#include "APDFReferenceData.h"

#include <corefoundation/CFData.h>

#include <map>
#include <string>
#include <vector>

class APDFCatalog;
class APDFColorSpace;
class APDFIndirectData;
class APDFXRefTable;

class APDFDocument : public APDFContentProxy {
public:
    using ChangedRanges = std::map<APDFDataProxy, APDFAutoType<APDFContentProxy>>;
    using ChangedObjects = std::map<APDFReferenceValue, APDFAutoType<APDFIndirectData>>;

    APDFDocument() = default;
    ~APDFDocument() override;

    // A document is never owned: AQVInternalException.
    void SetOwner(APDFElement* owner) override;
    // The cross-reference entry of the referenced object, placed in the input; empty on any failure.
    APDFAutoType<APDFElement> Resolve(const APDFReferenceValue& reference) override;
    // Records the changed input range and the changed object; AQVInternalException for a null child.
    void ChildChanged(APDFElement* child) override;
    // The input unchanged when no input range changed, else the update through the composer.
    void Write(APDFContentComposer& composer) override;
    // With release true, drops the cached values of the references resolved since the last release
    // (answering the count of them), then the values of objects read since the release before the
    // last that nothing else uses, are unchanged and can be read again from the input; 0
    // otherwise. The cost is that of what was read since, not that of everything read so far, so a
    // release after every page keeps a walk linear in its pages and its memory that of a page.
    uint64_t ReleaseResolved(bool release) override;
    // Lists a reference that has just cached its value, for the next release.
    void ListResolved(APDFReferenceData& reference);
    // Lists an object that has just been read from the input, for the next two releases.
    void ListLoaded(APDFIndirectData& object);

    // A reference to a new indirect object holding the value; empty when the value is empty or
    // already owned.
    virtual APDFAutoType<APDFReferenceData> AddObject(const APDFAutoType<APDFData>& value);
    // The full save: all input bytes, then the changed objects in the composer's own section.
    virtual void WriteAllObjects(APDFContentComposer& composer);
    // The job's save: the input without the changed ranges, then the changed objects.
    virtual void WriteChangedObjects(APDFContentComposer& composer);
    // Puts a new in-memory section in front of a chain whose newest section was read from the file.
    virtual void BeginUpdateSection();

    // The input range; detects the line end.
    void SetData(const APDFDataProxy& input);
    // "\r\n", "\n" or "\r" from the end of the header line; empty without input.
    const std::string& GetEOL() const { return fEOL; }
    // The newest section, loaded on first call; AQVInternalException (or AQVNotFoundException from
    // the file end) when the sections cannot be read.
    APDFAutoType<APDFXRefTable> GetXRefTable();
    // The catalog, or empty when "Root" is no dictionary of "Type" "Catalog".
    APDFAutoType<APDFCatalog> GetCatalog();
    // The colour space of the output intent's "DestOutputProfile", or empty. Defined apart from the
    // rest of the document: it needs the page engine's colour spaces.
    APDFAutoType<APDFColorSpace> GetOutputIntentColorSpace();
    // False when a trailer of the chain has "Encrypt" (objects are written as stored, so changed
    // ones would come out unreadable) or "XRefStm" (its offset would go stale): such a file is
    // always written unchanged.
    bool IsRewritable();

    const ChangedRanges& GetChangedRanges() const { return fChangedRanges; }
    const ChangedObjects& GetChangedObjects() const { return fChangedObjects; }

protected:
    void DetectEOL();
    // Drops the cached values of the listed references and empties the list; the count dropped.
    uint64_t DropResolved();
    // Drops the values of the listed objects that can go; keeps the others listed for one more
    // release (the node of a page is let go only after the page's release).
    void DropLoaded();
    // Unchanged, read completely from the input, and no part of its value used by anything else.
    bool CanDropValue(APDFIndirectData& object) const;

private:
    // Writes the changed objects, lowest number first; each through write.
    template <class WriteOne> void WriteChangedLoop(APDFContentComposer& composer, WriteOne write);

    APDFAutoType<APDFXRefTable> fXRefTable;
    APDFAutoType<APDFCatalog> fCatalog;
    ChangedRanges fChangedRanges;
    ChangedObjects fChangedObjects;
    APDFAutoType<APDFColorSpace> fOutputIntentColorSpace;
    std::vector<APDFAutoType<APDFReferenceData>> fResolvedReferences;
    // Objects read since the last release, and those kept at the last release.
    std::vector<APDFAutoType<APDFIndirectData>> fLoadedObjects;
    std::vector<APDFAutoType<APDFIndirectData>> fKeptObjects;
    std::string fEOL;
};

// The document over a CFData that holds the job's input; the data is retained while held.
class APDFCFDocument : public APDFDocument {
public:
    APDFCFDocument() = default;
    ~APDFCFDocument() override;

    // Retains the new data, releases the previous one and takes its bytes as the input.
    void SetData(CFDataRef data);
    CFDataRef GetCFData() const { return fData; }

private:
    CFDataRef fData = nullptr;
};
