/*
 * Holds the cross-reference sections of a PDF, which lead from an object number to a byte offset,
 * and reads and writes them. Load follows the "Prev" chain newest first; a section keeps its
 * 20-byte lines as pointers into the input, and an entry object is made from a line when its
 * number is asked for. A made entry then stands in for its line, so lookups and walks consult
 * both. Offset shifts change made entries at once and are queued for the lines. When saving,
 * WritePrevSections must come before Write, because a trailer names the position of the section
 * before it.
 */
#include "APDFXRefTable.h"

#include "APDFContentComposer.h"
#include "APDFDictionaryData.h"
#include "APDFIndirectData.h"
#include "APDFNumberData.h"
#include "APDFString.h"
#include "AQVException.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <set>
#include <vector>

namespace {

// Reads an unsigned decimal field of fixed width; the caller checked the digits.
uint64_t ReadDigits(const uint8_t* p, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value * 10 + static_cast<uint64_t>(p[i] - '0');
    return value;
}

// A direct number under key: references are not followed.
APDFAutoType<APDFNumberData> FindDirectNumber(const APDFAutoType<APDFDictionaryData>& dictionary,
                                              const std::string& key) {
    if (!dictionary)
        return {};
    APDFAutoType<APDFData> value = dictionary->FindValue(key);
    if (!value || value->AsReference())
        return {};
    return value->AsNumber();
}

} // namespace

// ---- APDFXRefItem

APDFXRefItem::~APDFXRefItem() = default;

APDFAutoType<APDFData> APDFXRefItem::GetData() {
    APDFAutoType<APDFIndirectData> object = GetIndirect();
    return object ? object->GetData() : APDFAutoType<APDFData>();
}

// The object is made on the first call and kept, so later calls return the same one. Its owner is
// this entry.
APDFAutoType<APDFIndirectData> APDFXRefItem::GetIndirect() {
    if (!fIndirect) {
        fIndirect = APDFAutoType<APDFIndirectData>::Create();
        if (fIndirect)
            fIndirect->SetOwner(this);
    }
    return fIndirect;
}

APDFAutoType<APDFXRefItem> APDFXRefItem::GetXRefItem() {
    return APDFAutoType<APDFXRefItem>(this);
}

APDFAutoType<APDFContentProxy> APDFXRefItem::GetContentProxy() {
    APDFAutoType<APDFIndirectData> object = GetIndirect();
    return object ? object->GetContentProxy() : APDFAutoType<APDFContentProxy>();
}

void APDFXRefItem::Write(APDFContentComposer& composer) {
    WriteReference(composer, fReference);
}

void APDFXRefItem::WriteReference(APDFContentComposer& composer, const APDFReferenceValue& reference) {
    // Every entry is 20 bytes: a one-byte line end keeps the space before it, "\r\n" replaces it.
    const std::string& eol = composer.GetEOL();
    // With "\n" 19 characters of text are written and with "\r\n" 18, so text and line end
    // together make 20. ReadSubsection finds lines by multiplying by 20, so a different width
    // would break reading the section back.
    const size_t size = 20 - std::min<size_t>(eol.size(), 2);
    const int64_t offset = reference.GetOffset();
    const uint64_t generation = reference.GetGeneration();
    char text[64];
    // These limits are the largest values that fit ten and five digits. The loops below fill
    // exactly that many places, so a larger value would lose its leading digits.
    if (offset >= 0 && offset <= 9999999999 && generation <= 99999) {
        // The common entry, written digit by digit: a file has one per object.
        uint64_t value = static_cast<uint64_t>(offset);
        for (int i = 9; i >= 0; --i, value /= 10)
            text[i] = static_cast<char>('0' + value % 10);
        text[10] = ' ';
        value = generation;
        for (int i = 15; i >= 11; --i, value /= 10)
            text[i] = static_cast<char>('0' + value % 10);
        text[16] = ' ';
        text[17] = reference.IsInUse() ? 'n' : 'f';
        text[18] = ' ';
        text[19] = ' ';
        // The text has no terminating null here, so it goes out with its length.
        composer.Write(text, size);
    } else {
        std::snprintf(text, sizeof text, "%010" PRId64 " %05" PRIu64 " %c ", offset, generation,
                      reference.IsInUse() ? 'n' : 'f');
        std::string entry(text);
        entry.resize(size);
        composer.WriteString(entry);
    }
    composer.WriteEOL();
}

// An entry whose object was never asked for answers 0, without making the object just to release
// it.
uint64_t APDFXRefItem::ReleaseResolved(bool release) {
    return fIndirect ? fIndirect->ReleaseResolved(release) : 0;
}

// The layout is ten digits, a whitespace, five digits, a whitespace, 'n' or 'f', and two
// whitespace bytes. ReadEntry takes the digits as they come, so a line has to pass here first.
bool APDFXRefItem::IsValidEntry(const APDFDataProxy& window) {
    if (window.GetLength() < 20)
        return false;
    const uint8_t* p = window.GetBytes();
    for (int i = 0; i < 10; ++i)
        if (!APDFScanner::IsDigit(p[i]))
            return false;
    if (!APDFScanner::IsWhitespace(p[10]))
        return false;
    for (int i = 11; i < 16; ++i)
        if (!APDFScanner::IsDigit(p[i]))
            return false;
    return APDFScanner::IsWhitespace(p[16]) && (p[17] == 'n' || p[17] == 'f') &&
           APDFScanner::IsWhitespace(p[18]) && APDFScanner::IsWhitespace(p[19]);
}

// The caller sets the object number: a line does not hold it, it follows from the line's place in
// its subsection. Ten digits are at most 9999999999, which fits the signed 64-bit offset.
APDFReferenceValue APDFXRefItem::ReadEntry(const uint8_t* p) {
    APDFReferenceValue reference;
    reference.SetOffset(static_cast<int64_t>(ReadDigits(p, 10)));
    reference.SetGeneration(ReadDigits(p + 11, 5));
    reference.SetInUse(p[17] == 'n');
    return reference;
}

// The scanner moves only when an entry is returned; on failure it stays where it was, so the
// caller can try something else there.
APDFAutoType<APDFXRefItem> APDFXRefItem::Parse(APDFScanner& scanner) {
    if (scanner.GetLength() < 20)
        return {};
    APDFDataProxy window(scanner.GetBytes(), 20);
    if (!IsValidEntry(window))
        return {};
    APDFAutoType<APDFXRefItem> item = Create(ReadEntry(window.GetBytes()));
    if (!item)
        return {};
    scanner.Skip(20);
    return item;
}

APDFAutoType<APDFXRefItem> APDFXRefItem::Create(const APDFReferenceValue& reference) {
    APDFAutoType<APDFXRefItem> item = APDFAutoType<APDFXRefItem>::Create();
    if (item)
        item->SetReference(reference);
    return item;
}

// Only the reference is copied. The copy makes an object of its own when it is asked for one.
APDFAutoType<APDFXRefItem> APDFXRefItem::Clone(const APDFAutoType<APDFXRefItem>& item) {
    return item ? Create(item->GetReference()) : APDFAutoType<APDFXRefItem>();
}

void APDFXRefItem::SetReference(const APDFReferenceValue& reference) {
    fReference.SetNumber(reference.GetNumber());
    fReference.SetGeneration(reference.GetGeneration());
    fReference.SetOffset(reference.GetOffset());
    fReference.SetInUse(reference.IsInUse());
}

// Subtracts the counts of the shifts that start strictly below the offset. With shifts 100:20 and
// 500:30, offset 400 becomes 380, 600 becomes 550, and 100 stays. The loop stops at the first
// shift not below the offset, so the shifts must be in ascending order.
void APDFXRefItem::ShiftOffset(const APDFOffsetShifts& shifts) {
    // A free entry's first field is the number of the next free object, not an offset.
    if (!fReference.IsInUse() || fReference.GetOffset() <= 0)
        return;
    const uint64_t offset = static_cast<uint64_t>(fReference.GetOffset());
    uint64_t sum = 0;
    for (auto it = shifts.begin(); it != shifts.end() && it->first < offset; ++it)
        sum += it->second;
    // The subtraction stops at 0 instead of wrapping round to a huge offset.
    if (sum != 0)
        fReference.SetOffset(static_cast<int64_t>(offset - std::min(sum, offset)));
}

// ---- APDFXRefTable

APDFXRefTable::~APDFXRefTable() = default;

// A trailer is owned by its section and an older section by the newer one, so a change anywhere in
// the chain climbs to whatever owns the newest section.
void APDFXRefTable::ChildChanged(APDFElement* child) {
    if (APDFElement* owner = GetOwner())
        owner->ChildChanged(child);
}

APDFAutoType<APDFXRefTable> APDFXRefTable::Load(const APDFDataProxy& input, uint64_t offset) {
    // Read newest first without recursion; a "Prev" back to a section already read is a damaged
    // file, as is a chain longer than any real file has.
    std::vector<APDFAutoType<APDFXRefTable>> chain;
    std::set<uint64_t> seen;
    for (uint64_t next = offset;;) {
        // The offset is recorded before the section is read, so a section whose "Prev" names
        // itself is caught on the next turn.
        if (!seen.insert(next).second || chain.size() >= kMaxSections)
            throw AQVInternalException();
        APDFAutoType<APDFXRefTable> section = APDFAutoType<APDFXRefTable>::Create();
        if (!section || !section->ReadSection(input, next))
            throw AQVInternalException();
        chain.push_back(section);
        // 0 stands for "no older section": it is also what a missing "Prev" or one that is not a
        // direct number gives.
        next = section->GetPrevOffset();
        if (next == 0)
            break;
    }
    // The sections are linked only after the whole chain was read, so a failure in an old section
    // leaves no partly linked table behind. The newest is at the front and is what the caller
    // gets.
    for (size_t i = chain.size() - 1; i > 0; --i)
        chain[i - 1]->SetPrev(chain[i]);
    return chain.front();
}

bool APDFXRefTable::ReadSection(const APDFDataProxy& input, uint64_t offset) {
    APDFContentScanner scanner(input);
    if (offset >= scanner.GetLength())
        return false;
    scanner.Skip(offset);
    // Taken before any whitespace is skipped, so that the section's data begins exactly at the
    // offset it was asked for.
    const APDFDataProxy start = scanner;
    scanner.SkipWhitespace();
    if (!scanner.SkipKeyword("xref"))
        return false;
    // A subsection is read before "trailer" is looked for, so a section needs at least one, even
    // if it is the empty "0 0".
    for (;;) {
        if (!ReadSubsection(scanner))
            return false;
        scanner.SkipWhitespace();
        if (scanner.SkipKeyword("trailer"))
            break;
    }
    // This needs the complete list of spans, since which line wins for a number depends on the
    // spans before it.
    IndexSpans();
    // The scanner now stands just behind "trailer". Clone parses the dictionary again from here.
    fTrailerRange = scanner;
    APDFAutoType<APDFDictionaryData> trailer = APDFDictionaryData::Parse(scanner);
    if (!trailer)
        return false;
    SetTrailer(trailer);
    // The length is what was consumed: if 1000 bytes were left at the start and 700 are left now,
    // the section is 300 bytes long. Entry checks for this data to decide whether new entries get
    // an owner.
    SetDataProxy(APDFDataProxy(start.GetBytes(), start.GetLength() - scanner.GetLength()));
    return true;
}

// Reads a header such as "0 6" and notes where its lines are. The span keeps a raw pointer into
// the input, so those bytes must outlive this section and its copies.
bool APDFXRefTable::ReadSubsection(APDFContentScanner& scanner) {
    APDFAutoType<APDFNumberData> first = APDFNumberData::Parse(scanner);
    if (!first)
        return false;
    APDFAutoType<APDFNumberData> count = APDFNumberData::Parse(scanner);
    if (!count)
        return false;
    const uint64_t number = first->GetNumberValue().GetUnsigned();
    const uint64_t entries = count->GetNumberValue().GetUnsigned();
    scanner.SkipWhitespace();
    // Every entry is checked now, so that a damaged table fails its load as before; the entries are
    // made when first asked for.
    if (entries > scanner.GetLength() / 20)
        return false;
    // The division above has shown that all the lines lie inside the input, and that 20 * entries
    // cannot overflow.
    const uint8_t* lines = scanner.GetBytes();
    for (uint64_t i = 0; i < entries; ++i)
        if (!APDFXRefItem::IsValidEntry(APDFDataProxy(lines + 20 * i, 20)))
            return false;
    // The end of a span is its first number plus its count; refusing a sum that wraps lets
    // IndexSpans and FindLine compare ends without further checks.
    if (entries > UINT64_MAX - number)
        return false;
    // An empty subsection is valid but leaves no span, so each span covers at least one number.
    if (entries != 0)
        fSpans.push_back(ASpan{number, entries, lines});
    scanner.Skip(20 * entries);
    return true;
}

// The map goes from the first number of a range to its end (exclusive) and its span, and its
// ranges do not overlap. With a span for 0 to 4 and then one for 3 to 7, the second adds only 5 to
// 7.
void APDFXRefTable::IndexSpans() {
    // The numbers each subsection adds that no earlier one has: the first line read for a number
    // wins, as when every entry was made while reading.
    std::map<uint64_t, std::pair<uint64_t, size_t>> covered;
    for (size_t i = 0; i < fSpans.size(); ++i) {
        uint64_t at = fSpans[i].first;
        const uint64_t end = fSpans[i].first + fSpans[i].count;
        auto next = covered.upper_bound(at);
        if (next != covered.begin()) {
            auto before = std::prev(next);
            // The range that starts at or before this number may already cover the beginning of
            // the span, or all of it.
            at = std::max(at, before->second.first);
        }
        // Fills the gaps between the ranges already there. If 5 to 7 is covered and the span is 2
        // to 9, this adds 2 to 4, steps over the covered part, and adds 8 and 9. Inserting into
        // the map leaves the iterator next valid.
        while (at < end) {
            const uint64_t gapEnd = next == covered.end() ? end : std::min(end, next->first);
            // There is no gap when the covered ranges touch, and an empty range must not get into
            // the index.
            if (at < gapEnd)
                covered.emplace(at, std::make_pair(gapEnd, i));
            if (next == covered.end() || next->first >= end)
                break;
            at = std::max(at, next->second.first);
            ++next;
        }
    }
    fRanges.clear();
    fRanges.reserve(covered.size());
    // The map is walked in ascending order, which gives the sorted ranges that the binary search
    // in FindLine and the merge in ForEachEntry depend on.
    for (const auto& [first, rest] : covered)
        fRanges.push_back(ARange{first, rest.first, rest.second});
}

const uint8_t* APDFXRefTable::FindLine(uint64_t number) const {
    auto it = std::upper_bound(fRanges.begin(), fRanges.end(), number,
                               [](uint64_t n, const ARange& range) { return n < range.first; });
    // The search finds the first range that starts after the number, so the one before it is the
    // only candidate. With ranges 0 to 4 and 10 to 11, number 7 leads to the first and fails its
    // end check.
    if (it == fRanges.begin())
        return nullptr;
    --it;
    if (number >= it->end)
        return nullptr;
    const ASpan& span = fSpans[it->span];
    // Counted from the start of the span, not of the range, because a range may begin inside its
    // span. If the span starts at 3 and its range at 5, number 6 is on the span's fourth line, 60
    // bytes in.
    return span.entries + 20 * (number - span.first);
}

// Gives the same result as APDFXRefItem::ShiftOffset, but from running totals. Shifts 100:20 and
// 500:30 are here 100:20 and 500:50, so offset 600 finds the last key below it, 500, and becomes
// 550.
void APDFXRefTable::Shift(APDFReferenceValue& reference, const AShiftTotals& totals) {
    if (!reference.IsInUse() || reference.GetOffset() <= 0)
        return;
    const uint64_t offset = static_cast<uint64_t>(reference.GetOffset());
    auto below = std::lower_bound(totals.begin(), totals.end(), offset,
                                  [](const auto& total, uint64_t at) { return total.first < at; });
    if (below != totals.begin())
        reference.SetOffset(static_cast<int64_t>(offset - std::min(offset, std::prev(below)->second)));
}

// Replays the queued shifts on the line's original offset. Their order matters, since each set of
// totals is compared with the offset the one before it left.
APDFReferenceValue APDFXRefTable::LineReference(uint64_t number, const uint8_t* line) const {
    APDFReferenceValue reference = APDFXRefItem::ReadEntry(line);
    reference.SetNumber(number);
    for (const AShiftTotals& totals : fLineShifts)
        Shift(reference, totals);
    return reference;
}

// Looks in this section alone and gives null for a number it does not have. fItems keeps the entry
// alive, so the pointer is good only as long as the entry stays there.
APDFXRefItem* APDFXRefTable::Entry(uint64_t number) {
    // One descent: the place found is where a new entry goes.
    auto it = fItems.lower_bound(number);
    if (it != fItems.end() && it->first == number)
        return it->second.Get();
    const uint8_t* line = FindLine(number);
    if (!line)
        return nullptr;
    // The queued shifts are already in the new entry. Later ones reach it through fItems, so none
    // is applied twice.
    APDFAutoType<APDFXRefItem> item = APDFXRefItem::Create(LineReference(number, line));
    if (!item)
        throw AQVInternalException();
    // Entries of a section read from the input are its own, as when they were made while reading;
    // a copy's entries have no owner.
    if (HasData())
        item->SetOwner(this);
    return fItems.emplace_hint(it, number, item)->second.Get();
}

void APDFXRefTable::ForEachEntry(const EntryVisitor& visitor) const {
    auto item = fItems.begin();
    auto visitItemsBelow = [&](uint64_t limit) {
        for (; item != fItems.end() && item->first < limit; ++item)
            visitor(item->first, item->second->GetReference());
    };
    for (const ARange& range : fRanges) {
        visitItemsBelow(range.first);
        const ASpan& span = fSpans[range.span];
        for (uint64_t number = range.first; number < range.end; ++number) {
            if (item != fItems.end() && item->first == number) {
                visitor(number, item->second->GetReference());
                ++item;
            } else {
                visitor(number, LineReference(number, span.entries + 20 * (number - span.first)));
            }
        }
    }
    visitItemsBelow(UINT64_MAX);
    // The limit above is exclusive, so an entry numbered UINT64_MAX is still waiting here.
    if (item != fItems.end())
        visitor(item->first, item->second->GetReference());
}

uint64_t APDFXRefTable::GetEntryCount() const {
    uint64_t count = 0;
    for (const ARange& range : fRanges)
        count += range.end - range.first;
    for (const auto& [number, item] : fItems)
        if (!FindLine(number))
            ++count;
    return count;
}

// Searches from this section to older ones, so the newest match wins. An entry with the right
// number but another generation does not end the search.
APDFAutoType<APDFXRefItem> APDFXRefTable::FindItem(const APDFReferenceValue& reference) {
    for (APDFXRefTable* section = this; section; section = section->fPrev.Get()) {
        APDFXRefItem* item = section->Entry(reference.GetNumber());
        if (item && item->GetReference().GetGeneration() == reference.GetGeneration())
            return APDFAutoType<APDFXRefItem>(item);
    }
    return {};
}

// A section without a trailer, such as one made by Create, gets an empty one here.
APDFAutoType<APDFDictionaryData> APDFXRefTable::GetTrailer() {
    if (!fTrailer)
        SetTrailer(APDFAutoType<APDFDictionaryData>::Create());
    return fTrailer;
}

void APDFXRefTable::SetTrailer(const APDFAutoType<APDFDictionaryData>& trailer) {
    fTrailer = trailer;
    if (fTrailer)
        fTrailer->SetOwner(this);
}

void APDFXRefTable::SetPrev(const APDFAutoType<APDFXRefTable>& prev) {
    fPrev = prev;
    if (fPrev)
        fPrev->SetOwner(this);
}

// The section's own "Root" comes before that of older sections. A result is kept, but a failed
// search is not, so it is repeated on the next call.
APDFAutoType<APDFData> APDFXRefTable::GetRoot() {
    if (!fRoot) {
        if (APDFAutoType<APDFDictionaryData> trailer = GetTrailer())
            fRoot = trailer->FindValue("Root");
        if (!fRoot && fPrev)
            fRoot = fPrev->GetRoot();
    }
    return fRoot;
}

// Fills in "Root" where a trailer has none and leaves existing ones alone. If this section has 5 0
// and the call passes 9 0, it keeps 5 0, and an older section without a "Root" gets 5 0 as well.
void APDFXRefTable::SetRoot(const APDFAutoType<APDFData>& root) {
    APDFAutoType<APDFReferenceData> reference =
        root ? root->AsReference() : APDFAutoType<APDFReferenceData>();
    if (!reference)
        throw AQVBadParameterException();
    for (APDFXRefTable* section = this; section; section = section->fPrev.Get()) {
        APDFAutoType<APDFDictionaryData> trailer = section->GetTrailer();
        if (!trailer)
            throw AQVInternalException();
        if (!trailer->FindValue("Root")) {
            APDFAutoType<APDFReferenceData> copy = APDFAutoType<APDFReferenceData>::Create();
            if (!copy)
                throw AQVInternalException();
            copy->SetContent(reference->GetReferenceValue());
            trailer->SetValue("Root", copy);
            // Replaces a value that GetRoot may have kept from an older section before this
            // trailer had its own.
            section->fRoot = copy;
        }
        // The older sections get this section's own "Root".
        APDFAutoType<APDFData> own = section->GetRoot();
        reference = own ? own->AsReference() : APDFAutoType<APDFReferenceData>();
        if (!reference)
            throw AQVBadParameterException();
    }
}

uint64_t APDFXRefTable::GetPrevOffset() {
    APDFAutoType<APDFNumberData> prev = FindDirectNumber(GetTrailer(), "Prev");
    return prev ? prev->GetNumberValue().GetUnsigned() : 0;
}

void APDFXRefTable::SetPrevOffset(uint64_t offset) {
    APDFAutoType<APDFNumberData> number = APDFAutoType<APDFNumberData>::Create();
    if (!number)
        throw AQVInternalException();
    number->SetContent(APDFNumberValue(static_cast<int32_t>(static_cast<uint32_t>(offset))));
    GetTrailer()->SetValue("Prev", number);
}

// A direct "Size" in the trailer is used as it is. Otherwise the size is worked out from the
// entries here and the size of the older section, which may in turn add a missing "Size" to that
// section's trailer.
APDFAutoType<APDFNumberData> APDFXRefTable::GetSizeEntry() {
    if (!fSize) {
        APDFAutoType<APDFDictionaryData> trailer = GetTrailer();
        fSize = FindDirectNumber(trailer, "Size");
        if (!fSize) {
            uint64_t count = GetEntryCount() + (fPrev ? fPrev->GetSize() : 0);
            APDFAutoType<APDFNumberData> size = APDFAutoType<APDFNumberData>::Create();
            if (!size)
                return {};
            size->SetContent(APDFNumberValue(static_cast<int32_t>(count)));
            // WriteTrailer counts on this: it calls here before it writes the dictionary, so that
            // "Size" is in it.
            trailer->SetValue("Size", size);
            fSize = size;
        }
    }
    return fSize;
}

uint64_t APDFXRefTable::GetSize() {
    APDFAutoType<APDFNumberData> size = GetSizeEntry();
    return size ? size->GetNumberValue().GetUnsigned() : 0;
}

void APDFXRefTable::SetSize(uint64_t count) {
    if (APDFAutoType<APDFNumberData> size = GetSizeEntry())
        size->SetNumberValue(APDFNumberValue(static_cast<int32_t>(count)));
}

uint64_t APDFXRefTable::GetLastNumber() const {
    uint64_t last = fItems.empty() ? 0 : fItems.rbegin()->first;
    // The ranges are sorted and their ends exclusive, so the last one holds the highest number
    // that has a line.
    if (!fRanges.empty())
        last = std::max(last, fRanges.back().end - 1);
    return last;
}

uint64_t APDFXRefTable::GetMaxNumber() const {
    uint64_t highest = 0;
    for (const APDFXRefTable* section = this; section; section = section->fPrev.Get())
        highest = std::max(highest, section->GetLastNumber());
    return highest;
}

// Takes the number after the highest in the whole chain, not just in this section: if that is 11,
// the new one is 12. An empty table starts at 1. The offset 0 is one that Shift leaves alone.
APDFReferenceValue APDFXRefTable::MakeNewReference() const {
    APDFReferenceValue reference;
    reference.SetNumber(GetMaxNumber() + 1);
    reference.SetGeneration(0);
    reference.SetInUse(true);
    reference.SetOffset(0);
    return reference;
}

// Returns true if the number was already taken, by a line or a made entry; the old one then stays
// and the item is not stored. False means it was stored, or that it was null.
bool APDFXRefTable::InsertItem(const APDFAutoType<APDFXRefItem>& item) {
    if (!item)
        return false;
    if (FindLine(item->GetReference().GetNumber()))
        return true;
    return !fItems.emplace(item->GetReference().GetNumber(), item).second;
}

// Number 0 asks for a fresh one, which the caller gets back in the reference. A number this
// section already has gives null, while one known only to older sections is accepted and overrides
// them. With "Size" 10, adding number 4 leaves it at 10 and adding 12 makes it 13.
APDFAutoType<APDFIndirectData> APDFXRefTable::AddEntry(APDFReferenceValue& reference) {
    if (reference.GetNumber() == 0)
        reference = MakeNewReference();
    else if (fItems.count(reference.GetNumber()) || FindLine(reference.GetNumber()))
        return {};
    // "Size" is one more than the highest number: an entry for a number already counted, as a
    // full save makes for every rewritten object, must not raise it.
    SetSize(std::max(GetSize(), reference.GetNumber() + 1));
    APDFAutoType<APDFXRefItem> item = APDFXRefItem::Create(reference);
    if (!item)
        throw AQVNotFoundException();
    item->SetOwner(this);
    // The result can be ignored, because the number was found free or newly chosen above.
    InsertItem(item);
    APDFAutoType<APDFIndirectData> object = item->GetIndirect();
    if (!object)
        throw AQVNotFoundException();
    return object;
}

void APDFXRefTable::CopyItems(const APDFXRefTable& other) {
    fItems.clear();
    for (const auto& [number, item] : other.fItems) {
        // An entry that still says what its line says is that line again: made anew from it when
        // asked for, it costs nothing until then.
        const uint8_t* line = other.FindLine(number);
        if (line) {
            const APDFReferenceValue fromLine = other.LineReference(number, line);
            const APDFReferenceValue& reference = item->GetReference();
            // The offset and the in-use flag are compared too: an entry that differs in either was
            // changed, and dropping it would bring back the old line.
            if (fromLine == reference && fromLine.GetOffset() == reference.GetOffset() &&
                fromLine.IsInUse() == reference.IsInUse())
                continue;
        }
        if (APDFAutoType<APDFXRefItem> copy = APDFXRefItem::Clone(item))
            fItems.emplace(number, copy);
    }
    // The other's lines not made into entries yet are the same bytes of the input.
    fSpans = other.fSpans;
    fRanges = other.fRanges;
    // Without the queued shifts the copy would read its lines with the offsets from before they
    // moved. The entries cloned above already carry them.
    fLineShifts = other.fLineShifts;
}

APDFAutoType<APDFXRefTable> APDFXRefTable::Create(const APDFAutoType<APDFXRefTable>& prev) {
    APDFAutoType<APDFXRefTable> section = APDFAutoType<APDFXRefTable>::Create();
    if (section && prev)
        section->SetPrev(prev);
    return section;
}

// Copies the whole chain. Entries come over as they stand now, shifts included, but a trailer is
// parsed afresh, and a section that was not read from input gets none. The copies point at the
// same input bytes, which must outlive them too.
APDFAutoType<APDFXRefTable> APDFXRefTable::Clone(const APDFAutoType<APDFXRefTable>& table) {
    std::vector<APDFAutoType<APDFXRefTable>> copies;
    for (APDFXRefTable* source = table.Get(); source; source = source->fPrev.Get()) {
        APDFAutoType<APDFXRefTable> copy = APDFAutoType<APDFXRefTable>::Create();
        if (!copy)
            throw AQVInternalException();
        // The trailer as the input has it, without changes made in memory.
        if (source->fTrailerRange.GetLength() != 0) {
            APDFContentScanner scanner(source->fTrailerRange);
            if (APDFAutoType<APDFDictionaryData> trailer = APDFDictionaryData::Parse(scanner))
                copy->SetTrailer(trailer);
        }
        copy->CopyItems(*source);
        copies.push_back(copy);
    }
    if (copies.empty())
        return {};
    for (size_t i = copies.size() - 1; i > 0; --i)
        copies[i - 1]->SetPrev(copies[i]);
    return copies.front();
}

void APDFXRefTable::ShiftOffsets(const APDFOffsetShifts& shifts) {
    if (shifts.empty())
        return;
    // Running totals, so that each entry costs one search however many ranges were left out.
    AShiftTotals totals;
    totals.reserve(shifts.size());
    uint64_t sum = 0;
    for (const auto& [offset, count] : shifts)
        totals.emplace_back(offset, sum += count);
    // Each section is treated alike, because an offset in an old section moves just as one in the
    // newest does.
    for (APDFXRefTable* section = this; section; section = section->fPrev.Get()) {
        // Made entries and lines must both take the shift in the same call: CopyItems compares an
        // entry with its line and would otherwise see a change where there was none.
        for (auto& [number, item] : section->fItems)
            Shift(item->GetReference(), totals);
        // Lines not made into entries take the shift when they are read.
        if (!section->fRanges.empty())
            section->fLineShifts.push_back(totals);
    }
}

// Writes the sections except this one, which the caller writes afterwards. With A the oldest, then
// B and C, A is written at 9000 and B gets "Prev" 9000; if B then starts at 9400, C gets 9400.
// With a single section nothing happens.
void APDFXRefTable::WritePrevSections(APDFContentComposer& composer) {
    std::vector<APDFXRefTable*> chain;
    for (APDFXRefTable* section = this; section; section = section->fPrev.Get())
        chain.push_back(section);
    // Oldest first; each newer section's "Prev" is where the one before it now starts.
    for (size_t i = chain.size() - 1; i > 0; --i) {
        // The position has to be taken before the write, while it is still the start of the older
        // section.
        chain[i - 1]->SetPrevOffset(composer.GetPosition());
        chain[i]->Write(composer);
    }
}

void APDFXRefTable::Write(APDFContentComposer& composer) {
    WriteHeader(composer);
    WriteEntries(composer);
    WriteTrailer(composer);
}

void APDFXRefTable::WriteHeader(APDFContentComposer& composer) {
    composer.WriteString("xref");
    composer.WriteEOL();
}

void APDFXRefTable::WriteEntries(APDFContentComposer& composer) {
    // The runs of consecutive numbers first, for their headers; then the entries run by run.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    ForEachEntry([&](uint64_t number, const APDFReferenceValue&) {
        // A run grows while the number is the one right after it. Entries 0, 1, 2, 7 and 8 give
        // the runs "0 3" and "7 2".
        if (!runs.empty() && runs.back().first + runs.back().second == number)
            ++runs.back().second;
        else
            runs.emplace_back(number, 1);
    });
    // ReadSection expects a subsection before "trailer", so an empty section still gets a header.
    if (runs.empty()) {
        composer.WriteString("0 0");
        composer.WriteEOL();
        return;
    }
    size_t run = 0;
    uint64_t left = 0;
    ForEachEntry([&](uint64_t, const APDFReferenceValue& reference) {
        // The run is used up, or this is the first entry. Both walks visit the same numbers, so
        // there is a run for each header needed here.
        if (left == 0) {
            char header[48];
            std::snprintf(header, sizeof header, "%" PRIu64 " %" PRIu64, runs[run].first, runs[run].second);
            composer.WriteString(header);
            composer.WriteEOL();
            left = runs[run++].second;
        }
        APDFXRefItem::WriteReference(composer, reference);
        --left;
    });
}

// An older section requires a "Prev", which WritePrevSections sets. "Root" may come from an older
// section, but one must be found.
void APDFXRefTable::WriteTrailer(APDFContentComposer& composer) {
    APDFAutoType<APDFDictionaryData> trailer = GetTrailer();
    if (!trailer || (fPrev && !trailer->FindValue("Prev")) || !GetSizeEntry() || !GetRoot())
        throw AQVInternalException();
    composer.WriteString("trailer");
    composer.WriteEOL();
    composer.WriteData(trailer);
}

uint64_t APDFXRefTable::ReleaseResolved(bool release) {
    // Every object answers 0 when asked not to release: no need to visit them all (the page loop
    // and the save loop ask that after every page and every object).
    if (!release)
        return 0;
    uint64_t total = 0;
    // Goes round until a pass releases nothing, since releasing one object may free others already
    // visited. This ends only if an object with nothing left to release answers 0. Lines without a
    // made entry have no object to ask.
    for (;;) {
        uint64_t pass = 0;
        for (APDFXRefTable* section = this; section; section = section->fPrev.Get())
            for (auto& [number, item] : section->fItems)
                pass += item->ReleaseResolved(release);
        total += pass;
        if (pass == 0)
            return total;
    }
}

// ---- APDFStartXRef

APDFAutoType<APDFStartXRef> APDFStartXRef::Read(const APDFDataProxy& input) {
    // Works backwards from the end of the input: the "%%EOF" comment, then the offset, then
    // "startxref". A missing comment or number throws, while a comment without "EOF" or another
    // keyword gives an empty result.
    APDFDataProxy rest = input;
    APDFContentScanner last = APDFContentScanner::RequireLastToken(rest);
    APDFAutoType<APDFCommentData> comment = APDFCommentData::Parse(last);
    if (!comment)
        throw AQVNotFoundException();
    if (comment->GetString().find("EOF") == std::string::npos)
        return {};
    APDFContentScanner numberToken = APDFContentScanner::RequireLastToken(rest);
    APDFAutoType<APDFNumberData> number = APDFNumberData::Parse(numberToken);
    if (!number)
        throw AQVNotFoundException();
    APDFContentScanner keyword = APDFContentScanner::RequireLastToken(rest);
    // Kept before SkipKeyword moves the scanner, so that the data below includes the keyword.
    const uint8_t* start = keyword.GetBytes();
    if (!keyword.SkipKeyword("startxref"))
        return {};
    APDFAutoType<APDFStartXRef> end = APDFAutoType<APDFStartXRef>::Create();
    if (!end)
        return {};
    end->SetOffset(number->GetNumberValue().GetUnsigned());
    // Runs from the keyword to the end of the input: with 1000 bytes and the keyword at 970, it is
    // 30 bytes long.
    end->SetDataProxy(
        APDFDataProxy(start, input.GetLength() - static_cast<uint64_t>(start - input.GetBytes())));
    return end;
}

void APDFStartXRef::Write(APDFContentComposer& composer) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%u", static_cast<unsigned>(fOffset & 0xffffffffu));
    // WriteTrailer adds no line end after the dictionary, so one goes first to put the keyword on
    // its own line.
    composer.WriteEOL();
    composer.WriteString("startxref");
    composer.WriteEOL();
    composer.WriteString(offset);
    composer.WriteEOL();
    composer.WriteString("%%EOF");
    composer.WriteEOL();
}
