#pragma once
// The value-typed front of the job's options and PPD: string, boolean and number getters with
// defaults. Without a PPD path there is no option source at all and every getter answers its
// default.

#include "AJobOptionsManager.h"
#include "IJobOptionSource.h"

#include <memory>
#include <optional>
#include <string>

class AOptionsProcessorImpl : public IJobOptionSource {
public:
    AOptionsProcessorImpl() = default;
    // Both texts are read as UTF-8; a PPD path that is null or no UTF-8 gives no manager.
    AOptionsProcessorImpl(const char* optionString, const char* ppdPath);
    ~AOptionsProcessorImpl() override;

    AOptionsProcessorImpl(const AOptionsProcessorImpl&) = delete;
    AOptionsProcessorImpl& operator=(const AOptionsProcessorImpl&) = delete;

    std::optional<std::string> GetOptionValue(const char* name) override;
    std::optional<std::string> GetCUPSOptionValue(const char* name) override;
    std::optional<std::string> GetPPDOptionValue(const char* name) override;
    bool PPDContainsAttribute(const char* name) override;
    bool GetBoolOption(const char* name, bool defaultValue) override;
    double GetNumberOption(const char* name, double defaultValue) override;

    // True and the number when the text starts, after white space, with a decimal floating-point
    // number (trailing text ignored); false and the number unchanged otherwise.
    static bool ParseNumber(const std::optional<std::string>& text, double& number);
    // "true" or "false" in any letter case; anything else answers false and leaves the value.
    static bool ParseBool(const std::optional<std::string>& text, bool& value);

    AJobOptionsManager* GetManager() const { return fManager.get(); }

private:
    std::unique_ptr<AJobOptionsManager> fManager;
};
