#pragma once
// The job's options together with the queue's PPD: answers a setting from the PPD (the marked choice
// of a PPD option, or an attribute whose value may depend on other options through qualifiers), from
// the job options, or from both in that order.

#include "ACUPSOptions.h"
#include "APPDFile.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class AJobOptionsManager {
public:
    // Null without a PPD path. The PPD is opened on first use.
    static std::unique_ptr<AJobOptionsManager> Create(const char* optionString, const char* ppdPath);

    AJobOptionsManager(const AJobOptionsManager&) = delete;
    AJobOptionsManager& operator=(const AJobOptionsManager&) = delete;
    virtual ~AJobOptionsManager();

    // Null when the option string held no option.
    const ACUPSOptions* GetCUPSOptions() const { return fCUPSOptions.get(); }
    const std::string& GetPPDFilePath() const { return fPPDFilePath; }
    // Opens the PPD, marks its defaults and then the job's options; null while it cannot be opened
    // (the next call tries again).
    APPDFile* GetPPDFile();

    // The PPD's answer, else the job option.
    std::optional<std::string> OptionValueForName(const std::string& name);
    // The job option: a string as given, a number in decimal, a boolean as "true" or "false".
    std::optional<std::string> CUPSOptionValueForName(const std::string& name) const;
    std::optional<std::string> PPDOptionValueForName(const std::string& name);
    // The first attribute of the keyword whose value is unqualified, or whose mask matches the current
    // values of the qualifier options named by template + 1, 2, ...
    std::optional<std::string> PPDAttributeValueForName(const std::string& name,
                                                        const std::string& qualifierTemplate);
    std::vector<std::string> QualifierValuesForQualifierNameTemplate(const std::string& qualifierTemplate);
    std::vector<std::string> PPDOptionValuesForNames(const std::vector<std::string>& names);
    // Masks and states are ":"-separated; an empty mask part matches anything.
    static bool IsMatrixValuesStateMatchingMask(const std::string& state, const std::string& mask);
    std::optional<std::string> PPDMarkedChoiceNameForOptionWithName(const std::string& name);
    bool PPDContainsAttributeWithName(const char* name);

private:
    AJobOptionsManager() = default;

    std::unique_ptr<ACUPSOptions> fCUPSOptions;
    std::string fPPDFilePath;
    std::unique_ptr<APPDFile> fPPDFile;
    // Names whose PPD value is being resolved: a qualifier chain that leads back to one of them
    // answers no value instead of recursing without end.
    std::vector<std::string> fResolving;
    // Lookups left for the current top-level resolution: qualifiers that fan out into each other
    // could otherwise take exponential time within the depth limit.
    size_t fLookupsLeft = 0;
};
