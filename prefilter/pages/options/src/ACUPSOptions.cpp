/*
 * Keeps job options in a dictionary whose keys ignore letter case, with strings, numbers and
 * booleans as values. CreateWithString lets libcups split the option text and passes each pair to
 * AddOption, which reads the value's type from a suffix on the name. GetStringRepresentation goes
 * the other way and writes the same suffixes and quoting, so that parsing its text again restores
 * names, types and values.
 */
#include "ACUPSOptions.h"

#include "AJobCFSupport.h"

#include <cups/cups.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const void* RetainName(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}

void ReleaseName(CFAllocatorRef, const void* value) {
    CFRelease(value);
}

// Names are equal when they differ only in letter case; keys that are no strings fall back to
// plain equality.
Boolean EqualNames(const void* a, const void* b) {
    if (CFGetTypeID(a) != CFStringGetTypeID() || CFGetTypeID(b) != CFStringGetTypeID())
        return CFEqual(a, b);
    return CFStringCompare(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b),
                           kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

// Has to agree with EqualNames: "PageSize" and "pagesize" are equal and so must hash alike, or a
// lookup would search the wrong bucket. Hashing a lowercase copy gives that and leaves the key
// itself as it was spelled.
CFHashCode HashName(const void* value) {
    if (CFGetTypeID(value) != CFStringGetTypeID())
        return CFHash(value);
    TPDFCFHolder<CFMutableStringRef> lower = TPDFCFHolder<CFMutableStringRef>::Adopt(
        CFStringCreateMutableCopy(nullptr, 0, static_cast<CFStringRef>(value)));
    if (!lower)
        return 0;
    CFStringLowercase(lower.Get(), nullptr);
    return CFHash(lower.Get());
}

bool EndsWith(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

std::string LowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The decimal form of a number: integers as they are, doubles in their shortest exact form.
std::string NumberText(CFNumberRef number) {
    char buffer[64];
    if (!CFNumberIsFloatType(number)) {
        long long value = 0;
        CFNumberGetValue(number, kCFNumberLongLongType, &value);
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        return ec == std::errc() ? std::string(buffer, end) : std::string();
    }
    double value = 0;
    CFNumberGetValue(number, kCFNumberDoubleType, &value);
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return std::string();
    // A value without a point reads back as an integer ("5e+12" as 5): a real always has one.
    std::string text(buffer, end);
    // The point goes before an exponent: "5e+12" becomes "5.0e+12", and "3" becomes "3.0".
    // AddOption chooses between integer and real by looking for this point.
    if (text.find('.') == std::string::npos) {
        const size_t exponent = text.find('e');
        text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
    }
    return text;
}

// cupsParseOptions splits at white space, reads quotes and braces and drops backslashes; such a
// value is written in single quotes with quote and backslash escaped.
std::string QuotedValue(const std::string& value) {
    // An empty value is written as two quotes, so the item still carries an explicit value.
    bool quote = value.empty();
    for (char c : value)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\'' ||
            c == '"' || c == '\\' || c == '{' || c == '}' || c == ',')
            quote = true;
    if (!quote)
        return value;
    std::string out = "'";
    for (char c : value) {
        // The value it's is written as 'it\'s'; double quotes, braces and commas need only the
        // surrounding quotes.
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

} // namespace

// Keys are retained and not copied. Equality and hash are the pair above and must be changed
// together.
const CFDictionaryKeyCallBacks ACUPSOptions::kNameCallBacks = {0,       RetainName, ReleaseName,
                                                               nullptr, EqualNames, HashName};

// Entries are inserted one by one instead of copying the dictionary whole, because the source may
// use other key rules. Keys that differ only in letter case therefore merge into one entry,
// holding the value visited last. A null source gives an empty set of options.
ACUPSOptions::ACUPSOptions(CFDictionaryRef dictionary)
    : fDictionary(CFDictionaryCreateMutable(nullptr, 0, &kNameCallBacks, &kCFTypeDictionaryValueCallBacks)) {
    if (!dictionary || !fDictionary)
        return;
    const CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i)
        CFDictionarySetValue(fDictionary, keys[i], values[i]);
}

// The new object gets its own table but shares the value objects, which are retained.
ACUPSOptions::ACUPSOptions(const ACUPSOptions& other) : ACUPSOptions(other.fDictionary) {}

ACUPSOptions::~ACUPSOptions() {
    if (fDictionary)
        CFRelease(fDictionary);
}

// Null text, text that is no UTF-8 and text without options all give null. If options were parsed
// but each had a name or value that is no UTF-8, the result is an empty object instead.
std::unique_ptr<ACUPSOptions> ACUPSOptions::CreateWithString(const char* optionString) {
    if (!optionString || !jobcf::IsUTF8(optionString))
        return nullptr;
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(optionString, 0, &options);
    std::unique_ptr<ACUPSOptions> result;
    if (count > 0) {
        result = std::make_unique<ACUPSOptions>();
        for (int i = 0; i < count; ++i) {
            const char* name = options[i].name;
            const char* value = options[i].value ? options[i].value : "";
            if (name && jobcf::IsUTF8(name) && jobcf::IsUTF8(value))
                result->AddOption(name, value);
        }
    }
    // Can be freed here because AddOption has made its own strings and numbers from the texts.
    cupsFreeOptions(count, options);
    return result;
}

// The suffix is cut from the stored name: "copies..n.=2" stores the integer 2 under "copies",
// "scale..n.=1.5" a double under "scale", and "duplex..b.=true" a boolean under "duplex". A name
// without a suffix keeps its value as a string, even if it looks like a number. A later option of
// the same name replaces the earlier one, whatever the types.
void ACUPSOptions::AddOption(const std::string& name, const std::string& value) {
    if (!fDictionary)
        return;
    std::string key = name;
    TPDFCFHolder<CFTypeRef> stored;
    if (EndsWith(name, "..n.")) {
        key.resize(key.size() - 4);
        if (value.find('.') == std::string::npos) {
            // Text that does not start with a number gives 0, trailing text is ignored, and values
            // out of range are clamped to the limits of long long.
            long long integer = std::strtoll(value.c_str(), nullptr, 10);
            stored = TPDFCFHolder<CFTypeRef>::Adopt(CFNumberCreate(nullptr, kCFNumberLongLongType, &integer));
        } else {
            double real = std::strtod(value.c_str(), nullptr);
            stored = TPDFCFHolder<CFTypeRef>::Adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &real));
        }
    } else if (EndsWith(name, "..b.")) {
        key.resize(key.size() - 4);
        // Only the first letter counts: "t", "True" and "tomorrow" are true; "yes", "1" and an
        // empty value are false.
        const bool truth = !value.empty() && (value[0] == 't' || value[0] == 'T');
        stored = TPDFCFHolder<CFTypeRef>::Retain(truth ? kCFBooleanTrue : kCFBooleanFalse);
    } else {
        // Detach hands the string's reference over to the holder of the general type, so no extra
        // retain is left behind.
        stored = TPDFCFHolder<CFTypeRef>::Adopt(jobcf::MakeString(value).Detach());
    }
    TPDFCFHolder<CFStringRef> cfKey = jobcf::MakeString(key);
    if (!cfKey || !stored)
        return;
    // Removing first makes the new spelling of the name the stored one.
    CFDictionaryRemoveValue(fDictionary, cfKey.Get());
    CFDictionarySetValue(fDictionary, cfKey.Get(), stored.Get());
}

// The result is borrowed from the dictionary: it stays valid only while the entry does, and a
// caller that keeps it longer must retain it. Null means no such option.
CFTypeRef ACUPSOptions::GetValue(const std::string& name) const {
    TPDFCFHolder<CFStringRef> key = jobcf::MakeString(name);
    return key && fDictionary ? CFDictionaryGetValue(fDictionary, key.Get()) : nullptr;
}

std::string ACUPSOptions::GetStringRepresentation() const {
    if (!fDictionary)
        return std::string();
    const CFIndex count = CFDictionaryGetCount(fDictionary);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(fDictionary, keys.data(), values.data());
    std::vector<std::pair<std::string, CFTypeRef>> entries;
    for (CFIndex i = 0; i < count; ++i)
        if (std::optional<std::string> name = jobcf::ToUTF8(keys[i]))
            entries.emplace_back(*name, values[i]);
    // The dictionary lists its entries in no defined order; sorting by lowercase name makes the
    // text the same for the same contents.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return LowerCase(a.first) < LowerCase(b.first); });
    std::string out;
    for (const auto& [name, value] : entries) {
        std::string item;
        const CFTypeID type = CFGetTypeID(value);
        if (type == CFStringGetTypeID()) {
            item = name + "=" + QuotedValue(jobcf::ToUTF8(value).value_or(std::string()));
        } else if (type == CFNumberGetTypeID()) {
            item = name + "..n.=" + NumberText(static_cast<CFNumberRef>(value));
        } else if (type == CFBooleanGetTypeID()) {
            item = name + "..b.=" + (CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false");
        } else {
            // Values of other types have no textual form here and are left out. Such values can
            // come in through the dictionary constructor, not through AddOption.
            continue;
        }
        if (!out.empty())
            out += ' ';
        out += item;
    }
    return out;
}

bool ACUPSOptions::operator==(const ACUPSOptions& other) const {
    return CFEqual(fDictionary, other.fDictionary);
}

CFHashCode ACUPSOptions::Hash() const {
    return CFHash(fDictionary);
}

std::string ACUPSOptions::Description() const {
    TPDFCFHolder<CFStringRef> text = TPDFCFHolder<CFStringRef>::Adopt(CFCopyDescription(fDictionary));
    return "<ACUPSOptions> " + jobcf::ToUTF8(text.Get()).value_or(std::string());
}
