#pragma once
// Dictionaries "<< ... >>": keys in unsigned byte order, each value owned and owned by the dictionary.

#include "APDFData.h"

#include <functional>
#include <map>
#include <string>

class APDFScanner;

// Byte-by-byte order of unsigned bytes; a prefix comes first.
struct APDFKeyLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using APDFDictionaryMap = std::map<std::string, APDFAutoType<APDFData>, APDFKeyLess>;

class APDFDictionaryData : public APDFValueContainer<APDFDictionaryMap> {
public:
    using Visitor = std::function<void(const std::string& key, APDFAutoType<APDFData>& value)>;

    uint64_t GetCount() const { return GetContent().size(); }
    // The key is present with a non-empty holder.
    bool HasValue(const std::string& key) const;
    // The stored holder, possibly empty (null); AQVNotFoundException when the key is absent.
    APDFAutoType<APDFData>& GetValue(const std::string& key);
    // A copy of the stored holder; empty when the key is absent.
    APDFAutoType<APDFData> FindValue(const std::string& key) const;
    // Stores the value (created when absent), becomes its owner, then reports the change every time.
    void SetValue(const std::string& key, const APDFAutoType<APDFData>& value);
    // Erases the entry; true when there was one. Reports no change.
    bool RemoveValue(const std::string& key);
    // Calls the visitor with each key and stored holder, in key order.
    void ForEach(const Visitor& visitor);

    APDFAutoType<APDFDictionaryData> AsDictionary() override;
    // "<<", line end, per entry "/key value" and a line end, ">>".
    void Write(APDFContentComposer& composer) override;
    // The sum over the values.
    uint64_t ReleaseResolved(bool release) override;

    // "<<" (with at least 4 bytes left) name/value pairs ">>"; a later duplicate key wins.
    // Empty, scanner unmoved, when any pair fails or the dictionary is not closed.
    static APDFAutoType<APDFDictionaryData> Parse(APDFScanner& scanner);
};
