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
    char text[64];
    std::snprintf(text, sizeof text, "%010" PRId64 " %05" PRIu64 " %c ", fReference.GetOffset(),
                  fReference.GetGeneration(), fReference.IsInUse() ? 'n' : 'f');
    // Every entry is 20 bytes: a one-byte line end keeps the space before it, "\r\n" replaces it.
    const std::string& eol = composer.GetEOL();
    std::string entry(text);
    entry.resize(20 - std::min<size_t>(eol.size(), 2));
    composer.WriteString(entry);
    composer.WriteEOL();
}

uint64_t APDFXRefItem::ReleaseResolved(bool release) {
    return fIndirect ? fIndirect->ReleaseResolved(release) : 0;
}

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

APDFAutoType<APDFXRefItem> APDFXRefItem::Parse(APDFScanner& scanner) {
    if (scanner.GetLength() < 20)
        return {};
    APDFDataProxy window(scanner.GetBytes(), 20);
    if (!IsValidEntry(window))
        return {};
    APDFAutoType<APDFXRefItem> item = Create(APDFReferenceValue());
    if (!item)
        return {};
    const uint8_t* p = window.GetBytes();
    APDFReferenceValue& reference = item->GetReference();
    reference.SetOffset(static_cast<int64_t>(ReadDigits(p, 10)));
    reference.SetGeneration(ReadDigits(p + 11, 5));
    reference.SetInUse(p[17] == 'n');
    scanner.Skip(20);
    return item;
}

APDFAutoType<APDFXRefItem> APDFXRefItem::Create(const APDFReferenceValue& reference) {
    APDFAutoType<APDFXRefItem> item = APDFAutoType<APDFXRefItem>::Create();
    if (item)
        item->SetReference(reference);
    return item;
}

APDFAutoType<APDFXRefItem> APDFXRefItem::Clone(const APDFAutoType<APDFXRefItem>& item) {
    return item ? Create(item->GetReference()) : APDFAutoType<APDFXRefItem>();
}

void APDFXRefItem::SetReference(const APDFReferenceValue& reference) {
    fReference.SetNumber(reference.GetNumber());
    fReference.SetGeneration(reference.GetGeneration());
    fReference.SetOffset(reference.GetOffset());
    fReference.SetInUse(reference.IsInUse());
}

void APDFXRefItem::ShiftOffset(const APDFOffsetShifts& shifts) {
    // A free entry's first field is the number of the next free object, not an offset.
    if (!fReference.IsInUse() || fReference.GetOffset() <= 0)
        return;
    const uint64_t offset = static_cast<uint64_t>(fReference.GetOffset());
    uint64_t sum = 0;
    for (auto it = shifts.begin(); it != shifts.end() && it->first < offset; ++it)
        sum += it->second;
    if (sum != 0)
        fReference.SetOffset(static_cast<int64_t>(offset - std::min(sum, offset)));
}

// ---- APDFXRefTable

APDFXRefTable::~APDFXRefTable() = default;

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
        if (!seen.insert(next).second || chain.size() >= kMaxSections)
            throw AQVInternalException();
        APDFAutoType<APDFXRefTable> section = APDFAutoType<APDFXRefTable>::Create();
        if (!section || !section->ReadSection(input, next))
            throw AQVInternalException();
        chain.push_back(section);
        next = section->GetPrevOffset();
        if (next == 0)
            break;
    }
    for (size_t i = chain.size() - 1; i > 0; --i)
        chain[i - 1]->SetPrev(chain[i]);
    return chain.front();
}

bool APDFXRefTable::ReadSection(const APDFDataProxy& input, uint64_t offset) {
    APDFContentScanner scanner(input);
    if (offset >= scanner.GetLength())
        return false;
    scanner.Skip(offset);
    const APDFDataProxy start = scanner;
    scanner.SkipWhitespace();
    if (!scanner.SkipKeyword("xref"))
        return false;
    for (;;) {
        if (!ReadSubsection(scanner))
            return false;
        scanner.SkipWhitespace();
        if (scanner.SkipKeyword("trailer"))
            break;
    }
    fTrailerRange = scanner;
    APDFAutoType<APDFDictionaryData> trailer = APDFDictionaryData::Parse(scanner);
    if (!trailer)
        return false;
    SetTrailer(trailer);
    SetDataProxy(APDFDataProxy(start.GetBytes(), start.GetLength() - scanner.GetLength()));
    return true;
}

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
    for (uint64_t i = 0; i < entries; ++i) {
        APDFAutoType<APDFXRefItem> item = APDFXRefItem::Parse(scanner);
        if (!item)
            return false;
        item->SetOwner(this);
        item->GetReference().SetNumber(number + i);
        InsertItem(item);
    }
    return true;
}

APDFAutoType<APDFXRefItem> APDFXRefTable::FindItem(const APDFReferenceValue& reference) {
    for (APDFXRefTable* section = this; section; section = section->fPrev.Get()) {
        auto it = section->fItems.find(reference.GetNumber());
        if (it != section->fItems.end() &&
            it->second->GetReference().GetGeneration() == reference.GetGeneration())
            return it->second;
    }
    return {};
}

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

APDFAutoType<APDFData> APDFXRefTable::GetRoot() {
    if (!fRoot) {
        if (APDFAutoType<APDFDictionaryData> trailer = GetTrailer())
            fRoot = trailer->FindValue("Root");
        if (!fRoot && fPrev)
            fRoot = fPrev->GetRoot();
    }
    return fRoot;
}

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

APDFAutoType<APDFNumberData> APDFXRefTable::GetSizeEntry() {
    if (!fSize) {
        APDFAutoType<APDFDictionaryData> trailer = GetTrailer();
        fSize = FindDirectNumber(trailer, "Size");
        if (!fSize) {
            uint64_t count = fItems.size() + (fPrev ? fPrev->GetSize() : 0);
            APDFAutoType<APDFNumberData> size = APDFAutoType<APDFNumberData>::Create();
            if (!size)
                return {};
            size->SetContent(APDFNumberValue(static_cast<int32_t>(count)));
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
    return fItems.empty() ? 0 : fItems.rbegin()->first;
}

uint64_t APDFXRefTable::GetMaxNumber() const {
    uint64_t highest = 0;
    for (const APDFXRefTable* section = this; section; section = section->fPrev.Get())
        highest = std::max(highest, section->GetLastNumber());
    return highest;
}

APDFReferenceValue APDFXRefTable::MakeNewReference() const {
    APDFReferenceValue reference;
    reference.SetNumber(GetMaxNumber() + 1);
    reference.SetGeneration(0);
    reference.SetInUse(true);
    reference.SetOffset(0);
    return reference;
}

bool APDFXRefTable::InsertItem(const APDFAutoType<APDFXRefItem>& item) {
    if (!item)
        return false;
    return !fItems.emplace(item->GetReference().GetNumber(), item).second;
}

APDFAutoType<APDFIndirectData> APDFXRefTable::AddEntry(APDFReferenceValue& reference) {
    if (reference.GetNumber() == 0)
        reference = MakeNewReference();
    else if (fItems.count(reference.GetNumber()))
        return {};
    // "Size" is one more than the highest number: an entry for a number already counted, as a
    // full save makes for every rewritten object, must not raise it.
    SetSize(std::max(GetSize(), reference.GetNumber() + 1));
    APDFAutoType<APDFXRefItem> item = APDFXRefItem::Create(reference);
    if (!item)
        throw AQVNotFoundException();
    item->SetOwner(this);
    InsertItem(item);
    APDFAutoType<APDFIndirectData> object = item->GetIndirect();
    if (!object)
        throw AQVNotFoundException();
    return object;
}

void APDFXRefTable::CopyItems(const APDFXRefTable& other) {
    fItems.clear();
    for (const auto& [number, item] : other.fItems)
        if (APDFAutoType<APDFXRefItem> copy = APDFXRefItem::Clone(item))
            fItems.emplace(number, copy);
}

APDFAutoType<APDFXRefTable> APDFXRefTable::Create(const APDFAutoType<APDFXRefTable>& prev) {
    APDFAutoType<APDFXRefTable> section = APDFAutoType<APDFXRefTable>::Create();
    if (section && prev)
        section->SetPrev(prev);
    return section;
}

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
    std::vector<std::pair<uint64_t, uint64_t>> totals;
    uint64_t sum = 0;
    for (const auto& [offset, count] : shifts)
        totals.emplace_back(offset, sum += count);
    for (APDFXRefTable* section = this; section; section = section->fPrev.Get()) {
        for (auto& [number, item] : section->fItems) {
            APDFReferenceValue& reference = item->GetReference();
            if (!reference.IsInUse() || reference.GetOffset() <= 0)
                continue;
            const uint64_t offset = static_cast<uint64_t>(reference.GetOffset());
            auto below = std::lower_bound(totals.begin(), totals.end(), offset,
                                          [](const auto& total, uint64_t at) { return total.first < at; });
            if (below != totals.begin())
                reference.SetOffset(
                    static_cast<int64_t>(offset - std::min(offset, std::prev(below)->second)));
        }
    }
}

void APDFXRefTable::WritePrevSections(APDFContentComposer& composer) {
    std::vector<APDFXRefTable*> chain;
    for (APDFXRefTable* section = this; section; section = section->fPrev.Get())
        chain.push_back(section);
    // Oldest first; each newer section's "Prev" is where the one before it now starts.
    for (size_t i = chain.size() - 1; i > 0; --i) {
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
    if (fItems.empty()) {
        composer.WriteString("0 0");
        composer.WriteEOL();
        return;
    }
    for (auto run = fItems.begin(); run != fItems.end();) {
        auto end = run;
        uint64_t count = 0;
        do {
            ++end;
            ++count;
        } while (end != fItems.end() && end->first == run->first + count);
        char header[48];
        std::snprintf(header, sizeof header, "%" PRIu64 " %" PRIu64, run->first, count);
        composer.WriteString(header);
        composer.WriteEOL();
        for (; run != end; ++run)
            run->second->Write(composer);
    }
}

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
    const uint8_t* start = keyword.GetBytes();
    if (!keyword.SkipKeyword("startxref"))
        return {};
    APDFAutoType<APDFStartXRef> end = APDFAutoType<APDFStartXRef>::Create();
    if (!end)
        return {};
    end->SetOffset(number->GetNumberValue().GetUnsigned());
    end->SetDataProxy(
        APDFDataProxy(start, input.GetLength() - static_cast<uint64_t>(start - input.GetBytes())));
    return end;
}

void APDFStartXRef::Write(APDFContentComposer& composer) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%u", static_cast<unsigned>(fOffset & 0xffffffffu));
    composer.WriteEOL();
    composer.WriteString("startxref");
    composer.WriteEOL();
    composer.WriteString(offset);
    composer.WriteEOL();
    composer.WriteString("%%EOF");
    composer.WriteEOL();
}
