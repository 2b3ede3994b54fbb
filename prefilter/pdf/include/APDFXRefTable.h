#pragma once
// The classic cross-reference structure: the "startxref" block at the file end, the sections with
// their 20-byte entries and trailers, and the chain of older sections reached through "Prev".

#include "APDFContentProxy.h"
#include "APDFContentScanner.h"
#include "APDFReferenceData.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

class APDFData;
class APDFDictionaryData;
class APDFIndirectData;
class APDFNumberData;

// Left-out input ranges: input offset -> byte count.
using APDFOffsetShifts = std::map<uint64_t, uint64_t>;

// One cross-reference entry; the owner of its indirect object.
class APDFXRefItem : public APDFElement {
public:
    APDFXRefItem() = default;
    ~APDFXRefItem() override;

    // The value of its indirect object, loaded on the way.
    APDFAutoType<APDFData> GetData() override;
    // Makes an empty indirect object on first call and becomes its owner.
    APDFAutoType<APDFIndirectData> GetIndirect() override;
    APDFAutoType<APDFXRefItem> GetXRefItem() override;
    // That of its indirect object.
    APDFAutoType<APDFContentProxy> GetContentProxy() override;
    // The 20-byte entry in the composer's line end.
    void Write(APDFContentComposer& composer) override;
    // Its indirect object's answer; 0 without one.
    uint64_t ReleaseResolved(bool release) override;

    // Reads the next 20 bytes as an entry; empty, scanner unmoved, when they do not have its layout.
    static APDFAutoType<APDFXRefItem> Parse(APDFScanner& scanner);
    // Ten digits, white space, five digits, white space, "n" or "f", two white-space bytes.
    static bool IsValidEntry(const APDFDataProxy& window);
    // The reference of a valid 20-byte entry (number 0: the caller knows it).
    static APDFReferenceValue ReadEntry(const uint8_t* entry);
    // The 20-byte form of a reference in the composer's line end.
    static void WriteReference(APDFContentComposer& composer, const APDFReferenceValue& reference);
    static APDFAutoType<APDFXRefItem> Create(const APDFReferenceValue& reference);
    // A new entry with a copy of the entry's reference, without its object.
    static APDFAutoType<APDFXRefItem> Clone(const APDFAutoType<APDFXRefItem>& item);

    APDFReferenceValue& GetReference() { return fReference; }
    const APDFReferenceValue& GetReference() const { return fReference; }
    void SetReference(const APDFReferenceValue& reference);
    // Lowers an in-use, non-zero offset by the counts of all left-out ranges below it.
    void ShiftOffset(const APDFOffsetShifts& shifts);

    // The object if it was made already; never makes one.
    const APDFAutoType<APDFIndirectData>& PeekIndirect() const { return fIndirect; }

private:
    APDFAutoType<APDFIndirectData> fIndirect;
    APDFReferenceValue fReference;
};

// One cross-reference section; the owner of its entries, its trailer and the next older section.
// The entries of a section read from the input stay its 20-byte lines (checked when read) until one
// is asked for: a file of a million objects costs no million objects before they are used.
class APDFXRefTable : public APDFContentProxy {
public:
    using Items = std::map<uint64_t, APDFAutoType<APDFXRefItem>>;
    using EntryVisitor = std::function<void(uint64_t number, const APDFReferenceValue& reference)>;

    // Sections of one chain, at most; a longer chain is taken for a damaged file.
    static constexpr size_t kMaxSections = 1024;

    APDFXRefTable() = default;
    ~APDFXRefTable() override;

    // Passes the changed child, unchanged, to the owner (the document gets the entry).
    void ChildChanged(APDFElement* child) override;
    void Write(APDFContentComposer& composer) override;
    // Repeats passes over the entries of the whole chain until one releases nothing.
    uint64_t ReleaseResolved(bool release) override;

    // The section at offset and, through "Prev", every older one. AQVInternalException when any
    // section cannot be read, and when "Prev" leads back to a section already read.
    static APDFAutoType<APDFXRefTable> Load(const APDFDataProxy& input, uint64_t offset);
    // Reads the section at offset into this table; true on success.
    bool ReadSection(const APDFDataProxy& input, uint64_t offset);
    // Reads one subsection header and its entries.
    bool ReadSubsection(APDFContentScanner& scanner);

    // The newest entry of the chain with the reference's number and generation; empty when none.
    APDFAutoType<APDFXRefItem> FindItem(const APDFReferenceValue& reference);

    // Made empty on first use when none was read.
    APDFAutoType<APDFDictionaryData> GetTrailer();
    void SetTrailer(const APDFAutoType<APDFDictionaryData>& trailer);
    const APDFAutoType<APDFXRefTable>& GetPrev() const { return fPrev; }
    // Links the older section and becomes its owner.
    void SetPrev(const APDFAutoType<APDFXRefTable>& prev);
    // "Root" of the newest section of the chain that has one; held once found.
    APDFAutoType<APDFData> GetRoot();
    // Puts a "Root" reference into every section of the chain that lacks one;
    // AQVBadParameterException when the value is no reference.
    void SetRoot(const APDFAutoType<APDFData>& root);
    // "Prev" as a direct number; 0 (no older section) otherwise.
    uint64_t GetPrevOffset();
    void SetPrevOffset(uint64_t offset);
    // "Size" as a direct number, or computed and stored into the trailer.
    APDFAutoType<APDFNumberData> GetSizeEntry();
    uint64_t GetSize();
    void SetSize(uint64_t count);
    // The highest object number of this section (0 without entries), and of the chain from here.
    uint64_t GetLastNumber() const;
    uint64_t GetMaxNumber() const;
    // Number GetMaxNumber() + 1, generation 0, in use, offset 0.
    APDFReferenceValue MakeNewReference() const;
    // Adds the entry unless one of its number is there; true when there was one (not added then).
    bool InsertItem(const APDFAutoType<APDFXRefItem>& item);
    // A new entry (number 0 takes MakeNewReference, also for the caller); "Size" becomes at least
    // one more than its number. Answers its indirect object, or empty when this section has an
    // entry of that number already.
    APDFAutoType<APDFIndirectData> AddEntry(APDFReferenceValue& reference);
    // This section's entries become copies of the other's references, without objects.
    void CopyItems(const APDFXRefTable& other);
    // The entries made so far (asked for, added, or copied as entries).
    const Items& GetItems() const { return fItems; }
    // Every entry of this section, made or not, in ascending number.
    void ForEachEntry(const EntryVisitor& visitor) const;
    uint64_t GetEntryCount() const;

    // A new empty in-memory section in front of prev.
    static APDFAutoType<APDFXRefTable> Create(const APDFAutoType<APDFXRefTable>& prev);
    // A copy of the chain whose trailers are read again from the input.
    static APDFAutoType<APDFXRefTable> Clone(const APDFAutoType<APDFXRefTable>& table);
    // Lowers the offsets of this section and all older ones (APDFXRefItem::ShiftOffset).
    void ShiftOffsets(const APDFOffsetShifts& shifts);

    // Writes the older sections, oldest first, each newer section's "Prev" set to where the older
    // one is written; this section itself is left to the caller.
    void WritePrevSections(APDFContentComposer& composer);
    void WriteHeader(APDFContentComposer& composer);
    void WriteEntries(APDFContentComposer& composer);
    // AQVInternalException, with nothing written, when "Prev" (with an older section), "Size" or
    // "Root" is missing.
    void WriteTrailer(APDFContentComposer& composer);

private:
    // A subsection as read: its first number, its count and its entries' bytes in the input.
    struct ASpan {
        uint64_t first;
        uint64_t count;
        const uint8_t* entries;
    };
    // Numbers first to end, whose entries come from span; ascending, disjoint, the first subsection
    // read for a number winning.
    struct ARange {
        uint64_t first;
        uint64_t end;
        size_t span;
    };
    // Running totals of left-out bytes below an offset (ShiftOffsets), in the order they came.
    using AShiftTotals = std::vector<std::pair<uint64_t, uint64_t>>;

    // The input line of number when a subsection has it; null otherwise.
    const uint8_t* FindLine(uint64_t number) const;
    // The line's reference with every shift since it was read.
    APDFReferenceValue LineReference(uint64_t number, const uint8_t* line) const;
    // The entry of number, made from its line on first use; null when the section has none.
    APDFXRefItem* Entry(uint64_t number);
    void IndexSpans();
    static void Shift(APDFReferenceValue& reference, const AShiftTotals& totals);

    Items fItems;
    std::vector<ASpan> fSpans;
    std::vector<ARange> fRanges;
    std::vector<AShiftTotals> fLineShifts;
    APDFDataProxy fTrailerRange;
    APDFAutoType<APDFDictionaryData> fTrailer;
    APDFAutoType<APDFXRefTable> fPrev;
    APDFAutoType<APDFData> fRoot;
    APDFAutoType<APDFNumberData> fSize;
};

// The file end: "startxref", the offset of the newest section, "%%EOF".
class APDFStartXRef : public APDFContentProxy {
public:
    APDFStartXRef() = default;

    // Reads the last three tokens of input. AQVNotFoundException when the last token is no comment
    // or no number stands before an "EOF" comment; empty when the comment lacks "EOF" or
    // "startxref" is missing.
    static APDFAutoType<APDFStartXRef> Read(const APDFDataProxy& input);

    uint64_t GetOffset() const { return fOffset; }
    void SetOffset(uint64_t offset) { fOffset = offset; }
    // EOL, "startxref", EOL, the offset, EOL, "%%EOF", EOL.
    void Write(APDFContentComposer& composer) override;

private:
    uint64_t fOffset = 0;
};
