#pragma once
// The job's CUPS options: a table of names, compared without regard to letter case, to string,
// number or boolean values. A name ending in "..n." or "..b." types its value.

#include <corefoundation/CFDictionary.h>

#include <memory>
#include <string>

class ACUPSOptions {
public:
    // Key callbacks of the option table: retained strings, equal when they differ only in letter
    // case, hashed from their lower-case form.
    static const CFDictionaryKeyCallBacks kNameCallBacks;

    // An empty table, then every entry of the given one (null allowed) as it is, without typing.
    explicit ACUPSOptions(CFDictionaryRef dictionary = nullptr);
    ACUPSOptions(const ACUPSOptions& other);
    ACUPSOptions& operator=(const ACUPSOptions&) = delete;
    virtual ~ACUPSOptions();

    // Parses a CUPS option string; null when the string holds no option at all (or is null).
    // Pairs whose name or value is no UTF-8 are left out.
    static std::unique_ptr<ACUPSOptions> CreateWithString(const char* optionString);

    // Applies the typed-name rule and replaces an entry of the same name in any letter case.
    void AddOption(const std::string& name, const std::string& value);

    // The table itself (not retained for the caller).
    CFDictionaryRef GetDictionaryRepresentation() const { return fDictionary; }
    // The value stored under the name in any letter case; null when absent. Not retained.
    CFTypeRef GetValue(const std::string& name) const;

    // Entries sorted by name without regard to case, "name=value", joined by blanks; numbers and
    // booleans under their typed names; values that cupsParseOptions would split or unescape are
    // quoted, so that parsing the text gives the same options again.
    std::string GetStringRepresentation() const;

    bool operator==(const ACUPSOptions& other) const;
    CFHashCode Hash() const;
    std::string Description() const;

private:
    CFMutableDictionaryRef fDictionary;
};
