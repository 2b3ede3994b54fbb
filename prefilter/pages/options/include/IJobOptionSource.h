#pragma once
// Where the job information records read their options: the options processor itself, or the job
// information, whose getters forward to its processor.

#include <optional>
#include <string>

class IJobOptionSource {
public:
    virtual ~IJobOptionSource() = default;
    // PPD first, then the job options.
    virtual std::optional<std::string> GetOptionValue(const char* name) = 0;
    // The job options only.
    virtual std::optional<std::string> GetCUPSOptionValue(const char* name) = 0;
    // The PPD only, qualifiers applied.
    virtual std::optional<std::string> GetPPDOptionValue(const char* name) = 0;
    virtual bool PPDContainsAttribute(const char* name) = 0;
    // GetOptionValue read as "true"/"false" in any letter case; anything else leaves the default.
    virtual bool GetBoolOption(const char* name, bool defaultValue) = 0;
    // GetOptionValue read as a floating-point prefix; anything else leaves the default.
    virtual double GetNumberOption(const char* name, double defaultValue) = 0;
};
