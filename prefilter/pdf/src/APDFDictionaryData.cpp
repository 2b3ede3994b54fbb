/*
 * Holds a PDF dictionary as a map from unescaped names to value holders, and reads, edits and
 * writes it. A null value is kept as a key with an empty holder, so the lookups differ in how they
 * report it. Parse fills the map through SetValue, which also makes the dictionary the owner of
 * each value, so a value can find its way up to its container. Write puts the names back into
 * escaped form.
 */
#include "APDFDictionaryData.h"

#include "APDFContentComposer.h"
#include "APDFContentScanner.h"
#include "APDFNesting.h"
#include "APDFString.h"
#include "AQVException.h"

#include <algorithm>
#include <cstring>

// Plain byte order, with the shorter key first when one begins the other: "Kid" comes before
// "Kids", and an empty key before both.
bool APDFKeyLess::operator()(const std::string& a, const std::string& b) const {
    const size_t common = std::min(a.size(), b.size());
    const int order = common ? std::memcmp(a.data(), b.data(), common) : 0; // memcmp compares unsigned
    if (order != 0)
        return order < 0;
    return a.size() < b.size();
}

bool APDFDictionaryData::HasValue(const std::string& key) const {
    const auto& entries = GetContent();
    auto found = entries.find(key);
    return found != entries.end() && found->second;
}

// Throws for an absent key only; a key with a null value gives an empty holder. The result refers
// to the stored holder itself, so assigning to it skips the owner and the change notice that
// SetValue takes care of.
APDFAutoType<APDFData>& APDFDictionaryData::GetValue(const std::string& key) {
    auto& entries = GetContentRef();
    auto found = entries.find(key);
    if (found == entries.end())
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return found->second;
}

// Empty for an absent key and for a null value alike.
APDFAutoType<APDFData> APDFDictionaryData::FindValue(const std::string& key) const {
    const auto& entries = GetContent();
    auto found = entries.find(key);
    if (found == entries.end())
        return {};
    return found->second;
}

void APDFDictionaryData::SetValue(const std::string& key, const APDFAutoType<APDFData>& value) {
    GetContentRef()[key] = value; // the holder retains the new value before it releases the old one
    if (value)
        value->SetOwner(this);
    NotifyChanged();
}

bool APDFDictionaryData::RemoveValue(const std::string& key) {
    return GetContentRef().erase(key) != 0;
}

void APDFDictionaryData::ForEach(const Visitor& visitor) {
    if (!visitor)
        return;
    // The visitor must not remove the key it is given, as the loop still stands on that entry.
    for (auto& [key, value] : GetContentRef())
        visitor(key, value);
}

APDFAutoType<APDFDictionaryData> APDFDictionaryData::AsDictionary() {
    return APDFAutoType<APDFDictionaryData>(this);
}

void APDFDictionaryData::Write(APDFContentComposer& composer) {
    composer.WriteString("<<");
    composer.WriteEOL();
    for (const auto& [key, value] : GetContent()) {
        // Keys are names: what was read as an escape is written as one again.
        composer.WriteString("/");
        composer.WriteString(APDFNameData::Escape(key));
        composer.WriteString(" ");
        composer.WriteData(value);
        composer.WriteEOL();
    }
    composer.WriteString(">>");
}

// Passes the request down to the contained values and adds up their counts; null entries have
// nothing to release.
uint64_t APDFDictionaryData::ReleaseResolved(bool release) {
    uint64_t released = 0;
    for (const auto& entry : GetContent())
        if (entry.second)
            released += entry.second->ReleaseResolved(release);
    return released;
}

APDFAutoType<APDFDictionaryData> APDFDictionaryData::Parse(APDFScanner& scanner) {
    // Containers inside containers come back here through ScanValue, so the depth is limited to
    // keep nested input from using up the stack.
    APDFNestingGuard guard(APDFNestingGuard::kContainerLimit);
    if (!guard.IsAllowed())
        return {};
    // All reading is done on a copy and handed back only after ">>". A failure on the way leaves
    // the caller's position alone, so that ScanValue can go on to another reader.
    APDFContentScanner copy(scanner);
    copy.SkipWhitespace();
    if (!copy.SkipDictionaryBegin())
        return {};
    auto dictionary = APDFAutoType<APDFDictionaryData>::Create();
    if (!dictionary)
        return {};
    for (;;) {
        // Input that ends before ">>" rejects the whole dictionary; the entries read so far are
        // dropped.
        if (copy.GetLength() == 0)
            return {};
        copy.SkipSeparators();
        if (copy.SkipDictionaryEnd())
            break;
        auto key = APDFNameData::Parse(copy);
        if (!key)
            return {};
        copy.SkipSeparators();
        // null is the empty holder: the key counts as absent, as the writer writes it back.
        if (copy.SkipNull()) {
            dictionary->SetValue(key->GetString(), {});
            continue;
        }
        // Names the class so that references and inner dictionaries are recognised: in "<</A 1 0
        // R/B null>>", A becomes a reference and B was already stored above as empty.
        APDFAutoType<APDFData> value = copy.APDFContentScanner::ScanValue();
        if (!value)
            return {};
        // For a repeated key the last value wins, since SetValue replaces the earlier one.
        dictionary->SetValue(key->GetString(), value);
    }
    scanner = copy;
    return dictionary;
}
