#pragma once
// A thin object layer over one libcups PPD record: lookups of options, attributes, groups and
// constraints, and the marking of choices.

#include "APPDValues.h"

#include <corefoundation/CFDictionary.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ppd_file_s;

class APPDFile {
public:
    // Wraps a record the caller keeps (not closed here); null for a null record.
    static std::unique_ptr<APPDFile> WithCUPSPPDFile(ppd_file_s* ppd);
    // Opens the file; null when libcups cannot read it. The record is closed with this object.
    static std::unique_ptr<APPDFile> WithContentsOfFile(const std::string& path);
    // The PPD of a queue as the scheduler hands it out; null when it cannot be had.
    static std::unique_ptr<APPDFile> ForQueueWithName(const std::string& queue);

    APPDFile(const APPDFile&) = delete;
    APPDFile& operator=(const APPDFile&) = delete;
    virtual ~APPDFile();

    std::optional<APPDOption> OptionForName(const std::string& name) const;
    // Every attribute of the keyword (and specifier, when given) in PPD order; empty when none.
    std::vector<APPDAttribute> AttributesForName(const std::string& name, const char* spec = nullptr) const;
    std::optional<std::string> MarkedChoiceNameForOptionWithName(const std::string& name) const;
    void MarkDefaults();
    // Marks the choices the options name; true when that gives no conflict, false also when nothing
    // could be parsed.
    bool MarkOptions(CFDictionaryRef options);
    // The conflict count after marking.
    int MarkChoice(const std::string& choice, const std::string& option);
    int NumberOfConflicts() const;
    // The UI constraints whose fields equal every argument that is not null, in PPD order.
    std::vector<APPDConstraint> ConstraintsFor(const char* option1, const char* choice1, const char* option2,
                                               const char* choice2) const;
    std::optional<APPDGroup> GroupForName(const std::string& name) const;
    std::vector<std::string> GetFilters() const;

    ppd_file_s* GetImpl() const { return fImpl; }
    bool CleansUpImpl() const { return fCleansUpImpl; }
    void SetCleansUpImpl(bool cleansUp) { fCleansUpImpl = cleansUp; }

private:
    APPDFile(ppd_file_s* ppd, bool cleansUp) : fImpl(ppd), fCleansUpImpl(cleansUp) {}

    ppd_file_s* fImpl;
    bool fCleansUpImpl;
};
