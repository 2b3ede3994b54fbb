#pragma once
// The job-settings model: settings made from a PPD, each with its values, a current and a default
// value, a weight and PPD constraints between them.
//
// PPD keywords and the settings they set: PageSize (also "media", "PageRegion"; "Custom.WxH" with
// the units pt, in, cm, mm) the three media sizes; MediaType; InputSlot the media source; Duplex
// (also "sides") duplex and tumble mode; ColorModel the colour mode ("Gray" grayscale, every other
// choice colour); cupsPrintQuality the print quality (Draft, Normal, High as Best). Only choices
// that the PPD declares are taken. Other settings are set by a CUPS option of the setting's own
// name whose value names one of the setting's values ("orientation-requested" sets the page
// orientation). Weights: 0 for defaults, 100 for values from options, 1000 and above locks.

#include "drivercore/ADCCUPSOptions.h"
#include "drivercore/ADCValue.h"
#include "drivercore/DCMediaSizeRect.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ADCPPDFile;
class ADCJSJobSettings;

// The key of the value's name among its attributes.
inline constexpr std::string_view kDCJSSettingValueNameKey = "Name";

class ADCJSSettingValue {
public:
    ADCJSSettingValue() = default;
    explicit ADCJSSettingValue(std::string_view name, ADCValue::Dictionary attributes = {});

    // A value that carries text (the document name); its name is the text.
    static ADCJSSettingValue SettingValueWithString(std::string_view text);
    // A media size from its attributes (kDCJSSettingValueNameKey and the kDCJSMediaSize... keys).
    static ADCJSSettingValue SettingValueWithMediaSizeAttributes(const ADCValue::Dictionary& attributes);

    std::string Name() const;
    std::string StringValue() const;
    bool BooleanValue() const;
    std::int64_t IntegerValue() const;
    int EnumValue() const;

    DCMediaSizeRect PaperRect() const;
    DCMediaSizeRect PageRect() const;
    bool IsCustomMediaSize() const;
    bool IsBanner() const;
    bool SupportsFullBleed() const;

    bool IsCustomMediaType() const;
    std::string OriginalMediaName() const;
    std::string MediaID() const;
    double MarginsLimitationTop() const;
    double MarginsLimitationLeft() const;
    double MarginsLimitationBottom() const;
    double MarginsLimitationRight() const;

    // The PPD choice this value stands for; empty for values without one.
    std::string PPDChoice() const;

    const ADCValue::Dictionary& Attributes() const { return fAttributes; }
    bool operator==(const ADCJSSettingValue&) const = default;

private:
    double Number(std::string_view key) const;
    ADCValue::Dictionary fAttributes;
};

class ADCJSSetting {
public:
    enum class Kind { kChoice, kBoolean, kInteger, kString, kMediaSize, kMediaType };

    const std::string& Name() const { return fName; }
    Kind GetKind() const { return fKind; }
    // The PPD keyword that sets it, or "".
    const std::string& PPDKeyword() const { return fPPDKeyword; }

    const std::optional<ADCJSSettingValue>& CurrentValue() const { return fCurrent; }
    const std::optional<ADCJSSettingValue>& DefaultValue() const { return fDefault; }
    // Takes a value the setting declares (any text for string settings, any number for integer
    // ones, custom sizes for media sizes that allow them); false, and nothing changes, otherwise.
    bool SetCurrentValue(const ADCJSSettingValue& value);
    // The declared value of that name.
    std::optional<ADCJSSettingValue> SettingValueWithName(std::string_view name) const;
    const std::vector<ADCJSSettingValue>& Values() const { return fValues; }

    int Weight() const { return fWeight; }
    void SetWeight(int weight) { fWeight = weight; }
    bool IsApplicable() const { return fApplicable; }
    int UIAvailability() const { return fUIAvailability; }
    // While on, a new current value also updates the settings that follow it (the other media
    // sizes, the adjusted print quality).
    bool IsCurrentValueChangeHeuristicEnabled() const { return fHeuristic; }
    void SetCurrentValueChangeHeuristicEnabled(bool enabled) { fHeuristic = enabled; }

private:
    friend class ADCJSJobSettings;
    ADCJSSetting(ADCJSJobSettings* owner, std::string_view name, Kind kind)
        : fOwner(owner), fName(name), fKind(kind) {}
    bool Accepts(const ADCJSSettingValue& value) const;

    ADCJSJobSettings* fOwner;
    std::string fName;
    Kind fKind;
    std::string fPPDKeyword;
    std::vector<ADCJSSettingValue> fValues;
    std::optional<ADCJSSettingValue> fCurrent;
    std::optional<ADCJSSettingValue> fDefault;
    int fWeight = 0;
    bool fApplicable = true;
    int fUIAvailability = 1;
    bool fHeuristic = true;
    bool fAllowsCustom = false;
};

class ADCJSJobSettings {
public:
    static std::shared_ptr<ADCJSJobSettings> JobSettingsWithPPDFile(const ADCPPDFile& ppd);

    // Applies the job's options; options that name a setting but give a value it does not declare
    // are refused (false, with their names in *error) and the rest still applied.
    bool ApplyCUPSOptions(const ADCCUPSOptions::Dictionary& options, const ADCPPDFile& ppd,
                          std::string* error = nullptr);

    ADCJSSetting* SettingWithName(std::string_view name);
    const ADCJSSetting* SettingWithName(std::string_view name) const;
    std::vector<std::string> SettingNames() const;

    // Resolves the PPD's constraints: a "cupsUIConstraints" conflict by what its "cupsUIResolver"
    // sets, a "UIConstraints" one by setting the lighter setting of the two back to its default. Options:
    // kDCJSSolutionSettingsSkipLockedKey (never touch weights of 1000 and above),
    // kDCJSExecuteCurrentValueChangeHeuristicKey (let the reset values update their followers).
    // False when a conflict remains.
    bool ResolveConstraintsWithOptions(const ADCValue::Dictionary& options);
    void ResetValuesToDefaults();

    // The options for the rasteriser: the given ones with the PPD keywords of the settings
    // written as the settings now stand (and "media", "PageRegion", "sides" taken out).
    std::optional<ADCCUPSOptions::Dictionary>
    RasterizerCUPSOptionsForCUPSOptions(const ADCCUPSOptions::Dictionary& options, const ADCPPDFile& ppd,
                                        std::string* error = nullptr) const;

    std::recursive_mutex& Mutex() const { return fMutex; }

    ADCJSJobSettings(const ADCJSJobSettings&) = delete;
    ADCJSJobSettings& operator=(const ADCJSJobSettings&) = delete;

private:
    friend class ADCJSSetting;
    struct Constraint {
        std::string keyword1, choice1, keyword2, choice2;
    };
    using Choices = std::vector<std::pair<std::string, std::string>>;
    struct ResolvedConstraint {
        Choices choices;  // keyword, choice ("" for any)
        Choices resolver; // keyword, choice
    };

    ADCJSJobSettings() = default;
    ADCJSSetting& Add(std::string_view name, ADCJSSetting::Kind kind);
    void OnCurrentValueChanged(const ADCJSSetting& setting);
    // The PPD choice a setting stands at, "" when none.
    std::string CurrentChoice(std::string_view keyword) const;
    bool ApplyChoice(std::string_view keyword, std::string_view choice, const ADCPPDFile& ppd);
    // Sets the setting of a PPD keyword to one of the choices the PPD declares for it.
    bool SetChoice(std::string_view keyword, std::string_view choice);
    bool Matches(std::string_view keyword, std::string_view choice) const;
    ADCJSSetting* SettingForConstraintKeyword(std::string_view keyword);
    bool ApplyCustomSize(std::string_view text, const ADCPPDFile& ppd);
    bool IsViolated(const Constraint& constraint) const;
    ADCJSSetting* SettingForKeyword(std::string_view keyword);

    std::vector<std::unique_ptr<ADCJSSetting>> fSettings;
    std::vector<Constraint> fConstraints;
    std::vector<ResolvedConstraint> fResolvedConstraints;
    // The PPD's Resolution choice that the job's options name, "" when none.
    std::string fResolutionChoice;
    // Hardware margins of custom sizes in points: left, bottom, right, top.
    double fCustomMargins[4] = {0, 0, 0, 0};
    mutable std::recursive_mutex fMutex;
};
