/*
 * Holds the settings of a print job, built from a PPD, and translates between them and CUPS
 * options. JobSettingsWithPPDFile creates the settings with their values and defaults;
 * ApplyCUPSOptions then sets current values and raises the weight of what the job chose.
 * ResolveConstraintsWithOptions uses those weights to decide what gives way in a PPD conflict, and
 * RasterizerCUPSOptionsForCUPSOptions writes the outcome back as options. These last three and
 * ResetValuesToDefaults take fMutex; helpers such as ApplyChoice, SetChoice and CurrentChoice do
 * not lock and rely on their caller.
 */
#include "drivercore/ADCJSJobSettings.h"

#include "drivercore/ADCPPDFile.h"
#include "drivercore/DCConstants.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// Weight of a setting that a job option has set. It is applied with std::max, so a setting that
// already weighs more keeps its weight.
constexpr int kOptionWeight = 100;
// From this weight on a setting counts as locked, but that protects it only when the caller of
// ResolveConstraintsWithOptions asks to skip locked settings.
constexpr int kLockedWeight = 1000;
// Resolvers can undo each other's choices, so the number of rounds is bounded; without a bound
// such a pair would loop forever.
constexpr int kMaximumResolvingRounds = 64;

constexpr std::string_view kPPDChoiceKey = kDCJSMediaSizePPDChoiceKey;
constexpr std::string_view kValueKey = "Value";
constexpr std::string_view kEnumKey = "Enum";

// Without a choice the value has no PPD choice, so CurrentChoice reports nothing for it and no
// constraint can match it.
ADCJSSettingValue Named(std::string_view name, std::string_view choice = {}) {
    ADCValue::Dictionary attributes;
    if (!choice.empty()) {
        attributes.insert_or_assign(std::string(kPPDChoiceKey), ADCValue(choice));
    }
    return ADCJSSettingValue(name, std::move(attributes));
}

ADCJSSettingValue EnumNamed(std::string_view name, int value) {
    return ADCJSSettingValue(name, {{std::string(kEnumKey), ADCValue(value)}});
}

// Stores both a name and a boolean: SettingValueWithName searches by the name, and the
// BooleanValue method reads the boolean.
ADCJSSettingValue BooleanValue(bool value) {
    return ADCJSSettingValue(value ? kDCJSTrueName : kDCJSFalseName,
                             {{std::string(kValueKey), ADCValue(value)}});
}

// The name is always the plain decimal form, so the integer 7 is named "7" however it was spelled
// in the option.
ADCJSSettingValue IntegerValue(std::int64_t value) {
    return ADCJSSettingValue(std::to_string(value), {{std::string(kValueKey), ADCValue(value)}});
}

ADCValue::Dictionary MediaSizeAttributes(std::string_view name, std::string_view choice,
                                         const DCMediaSizeRect& paper, const DCMediaSizeRect& page,
                                         bool custom) {
    ADCValue::Dictionary a;
    a.insert_or_assign(std::string(kDCJSSettingValueNameKey), ADCValue(name));
    if (!choice.empty()) {
        a.insert_or_assign(std::string(kPPDChoiceKey), ADCValue(choice));
    }
    a.insert_or_assign(std::string(kDCJSMediaSizePaperRectTopKey), ADCValue(paper.top));
    a.insert_or_assign(std::string(kDCJSMediaSizePaperRectLeftKey), ADCValue(paper.left));
    a.insert_or_assign(std::string(kDCJSMediaSizePaperRectBottomKey), ADCValue(paper.bottom));
    a.insert_or_assign(std::string(kDCJSMediaSizePaperRectRightKey), ADCValue(paper.right));
    a.insert_or_assign(std::string(kDCJSMediaSizePageRectTopKey), ADCValue(page.top));
    a.insert_or_assign(std::string(kDCJSMediaSizePageRectLeftKey), ADCValue(page.left));
    a.insert_or_assign(std::string(kDCJSMediaSizePageRectBottomKey), ADCValue(page.bottom));
    a.insert_or_assign(std::string(kDCJSMediaSizePageRectRightKey), ADCValue(page.right));
    a.insert_or_assign(std::string(kDCJSMediaSizeIsCustomKey), ADCValue(custom));
    a.insert_or_assign(std::string(kDCJSMediaSizeIsBannerKey), ADCValue(false));
    // Full bleed requires the printable page to equal the paper exactly; any margin, however
    // small, rules it out. A custom size passes when all four custom margins are 0.
    bool fullBleed = page == paper;
    a.insert_or_assign(std::string(kDCJSMediaSizeSupportsFullBleedKey), ADCValue(fullBleed));
    return a;
}

// The choice the PPD declares for a print quality value, and back.
struct QualityChoice {
    std::string_view choice;
    std::string_view quality;
};
constexpr QualityChoice kQualityChoices[] = {{"Draft", kDCJSPrintQualityDraftName},
                                             {"Normal", kDCJSPrintQualityNormalName},
                                             {"High", kDCJSPrintQualityBestName}};

// Translates "High" to the driver's best quality, for example. A choice outside the table keeps
// its own name, so a PPD may offer further qualities.
std::string QualityForChoice(std::string_view choice) {
    for (const auto& entry : kQualityChoices) {
        if (entry.choice == choice) {
            return std::string(entry.quality);
        }
    }
    return std::string(choice);
}

// "Custom.WxH" with an optional unit; false for anything else.
bool ParseCustomSize(std::string_view text, double& width, double& length) {
    if (!text.starts_with("Custom.")) {
        return false;
    }
    std::string rest(text.substr(7));
    // Sizes are in points unless a unit follows the length. "Custom.10x20cm" loses "cm", gets the
    // factor 72 / 2.54 and becomes about 283.5 by 566.9 points.
    double scale = 1;
    for (auto [unit, factor] :
         {std::pair{"pt", 1.0}, {"in", 72.0}, {"cm", 72.0 / 2.54}, {"mm", 72.0 / 25.4}}) {
        std::string_view u(unit);
        if (rest.size() > u.size() && std::string_view(rest).ends_with(u)) {
            rest.resize(rest.size() - u.size());
            scale = factor;
            break;
        }
    }
    std::size_t x = rest.find('x');
    // Both a width before the x and a length after it are needed.
    if (x == std::string::npos || x == 0 || x + 1 >= rest.size()) {
        return false;
    }
    // The whole part must be a positive finite number. strtod would also take exponents, infinity
    // and NaN, which the search for the letters e and n turns away, so "1e3" is refused.
    auto number = [](const std::string& part, double& out) {
        char* end = nullptr;
        out = std::strtod(part.c_str(), &end);
        return end && *end == '\0' && std::isfinite(out) && out > 0 &&
               part.find_first_of("eEnN") == std::string::npos;
    };
    if (!number(rest.substr(0, x), width) || !number(rest.substr(x + 1), length)) {
        return false;
    }
    width *= scale;
    length *= scale;
    // Nothing prints on sheets over 100 m.
    return width < 283465 && length < 283465;
}

} // namespace

// ---- ADCJSSettingValue

ADCJSSettingValue::ADCJSSettingValue(std::string_view name, ADCValue::Dictionary attributes)
    : fAttributes(std::move(attributes)) {
    // The name argument replaces a name that the attributes may already contain.
    fAttributes.insert_or_assign(std::string(kDCJSSettingValueNameKey), ADCValue(name));
}

ADCJSSettingValue ADCJSSettingValue::SettingValueWithString(std::string_view text) {
    return ADCJSSettingValue(text, {{std::string(kValueKey), ADCValue(text)}});
}

ADCJSSettingValue
ADCJSSettingValue::SettingValueWithMediaSizeAttributes(const ADCValue::Dictionary& attributes) {
    // The attributes are taken over as they are; a size without a name gets the custom one, so
    // that Name has something to return.
    ADCJSSettingValue value;
    value.fAttributes = attributes;
    if (!value.fAttributes.count(kDCJSSettingValueNameKey)) {
        value.fAttributes.insert_or_assign(std::string(kDCJSSettingValueNameKey),
                                           ADCValue(kDCJSMediaSizeCustomName));
    }
    return value;
}

std::string ADCJSSettingValue::Name() const {
    auto it = fAttributes.find(kDCJSSettingValueNameKey);
    return it == fAttributes.end() ? std::string() : it->second.StringValue();
}

// A value without a separate value entry stands for its own name. BooleanValue and IntegerValue
// fall back on the name in the same way.
std::string ADCJSSettingValue::StringValue() const {
    auto it = fAttributes.find(kValueKey);
    return it == fAttributes.end() ? Name() : it->second.StringValue();
}

bool ADCJSSettingValue::BooleanValue() const {
    auto it = fAttributes.find(kValueKey);
    return it == fAttributes.end() ? Name() == kDCJSTrueName : it->second.BoolValue();
}

std::int64_t ADCJSSettingValue::IntegerValue() const {
    auto it = fAttributes.find(kValueKey);
    return it == fAttributes.end() ? DCStringIntegerValue(Name()) : it->second.IntegerValue();
}

// Returns 0 when no number is stored, which is also the number of the first overspray scaling
// value, so 0 does not prove that one was set.
int ADCJSSettingValue::EnumValue() const {
    auto it = fAttributes.find(kEnumKey);
    return it == fAttributes.end() ? 0 : it->second.IntValue();
}

// A missing attribute counts as 0, so a value that is no media size has rectangles of all zeros.
double ADCJSSettingValue::Number(std::string_view key) const {
    auto it = fAttributes.find(key);
    return it == fAttributes.end() ? 0 : it->second.DoubleValue();
}

DCMediaSizeRect ADCJSSettingValue::PaperRect() const {
    return {Number(kDCJSMediaSizePaperRectTopKey), Number(kDCJSMediaSizePaperRectLeftKey),
            Number(kDCJSMediaSizePaperRectBottomKey), Number(kDCJSMediaSizePaperRectRightKey)};
}

// These are edges in the coordinates of PaperRect, not margins: the right margin is the paper's
// right minus the page's right.
DCMediaSizeRect ADCJSSettingValue::PageRect() const {
    return {Number(kDCJSMediaSizePageRectTopKey), Number(kDCJSMediaSizePageRectLeftKey),
            Number(kDCJSMediaSizePageRectBottomKey), Number(kDCJSMediaSizePageRectRightKey)};
}

bool ADCJSSettingValue::IsCustomMediaSize() const {
    auto it = fAttributes.find(kDCJSMediaSizeIsCustomKey);
    return it != fAttributes.end() && it->second.BoolValue();
}

bool ADCJSSettingValue::IsBanner() const {
    auto it = fAttributes.find(kDCJSMediaSizeIsBannerKey);
    return it != fAttributes.end() && it->second.BoolValue();
}

bool ADCJSSettingValue::SupportsFullBleed() const {
    auto it = fAttributes.find(kDCJSMediaSizeSupportsFullBleedKey);
    return it != fAttributes.end() && it->second.BoolValue();
}

bool ADCJSSettingValue::IsCustomMediaType() const {
    auto it = fAttributes.find(kDCJSMediaTypeIsCustomKey);
    return it != fAttributes.end() && it->second.BoolValue();
}

// Falls back on the setting value's name where no original name was stored, as for values that do
// not come from the PPD's media types.
std::string ADCJSSettingValue::OriginalMediaName() const {
    auto it = fAttributes.find(kDCJSMediaTypeOriginalMediaNameKey);
    return it == fAttributes.end() ? Name() : it->second.StringValue();
}

std::string ADCJSSettingValue::MediaID() const {
    auto it = fAttributes.find(kDCJSMediaTypeMediaIDKey);
    return it == fAttributes.end() ? std::string() : it->second.StringValue();
}

double ADCJSSettingValue::MarginsLimitationTop() const {
    return Number(kDCJSMediaTypeMarginsTopKey);
}
double ADCJSSettingValue::MarginsLimitationLeft() const {
    return Number(kDCJSMediaTypeMarginsLeftKey);
}
double ADCJSSettingValue::MarginsLimitationBottom() const {
    return Number(kDCJSMediaTypeMarginsBottomKey);
}
double ADCJSSettingValue::MarginsLimitationRight() const {
    return Number(kDCJSMediaTypeMarginsRightKey);
}

std::string ADCJSSettingValue::PPDChoice() const {
    auto it = fAttributes.find(kPPDChoiceKey);
    return it == fAttributes.end() ? std::string() : it->second.StringValue();
}

// ---- ADCJSSetting

bool ADCJSSetting::Accepts(const ADCJSSettingValue& value) const {
    // Integers are checked by their text and strings are free. The other kinds must name one of
    // the listed values; attributes are not compared, so a value with additional attributes is
    // still accepted.
    switch (fKind) {
    case Kind::kString:
        return true;
    case Kind::kInteger: {
        std::string name = value.Name();
        char* end = nullptr;
        // The whole name must be read as a number: "12" passes, while "12a" and an empty name do
        // not.
        std::strtoll(name.c_str(), &end, 10);
        return !name.empty() && end && *end == '\0';
    }
    case Kind::kMediaSize:
        // A custom size carries its own rectangles and is not among the listed values, so only the
        // PPD's permission for custom sizes decides.
        if (value.IsCustomMediaSize()) {
            return fAllowsCustom;
        }
        [[fallthrough]];
    default:
        return SettingValueWithName(value.Name()).has_value();
    }
}

// Leaves the current value alone and returns false when the value is not accepted. The weight is
// not changed here; the caller sets it.
bool ADCJSSetting::SetCurrentValue(const ADCJSSettingValue& value) {
    if (!Accepts(value)) {
        return false;
    }
    if (fKind == Kind::kInteger) {
        // Rebuilt from the number, so that equal integers get the same name and attributes
        // whatever text they came from.
        fCurrent = IntegerValue(value.IntegerValue());
    } else {
        fCurrent = value;
    }
    // Lets the owner carry the change over to dependent settings. Clearing fHeuristic suppresses
    // this, which the constraint resolution uses.
    if (fHeuristic && fOwner) {
        fOwner->OnCurrentValueChanged(*this);
    }
    return true;
}

std::optional<ADCJSSettingValue> ADCJSSetting::SettingValueWithName(std::string_view name) const {
    // Integers have no list of values, so one is made from the text. Accepts calls back into this
    // method only for kinds other than integer, so the two cannot recurse endlessly.
    if (fKind == Kind::kInteger) {
        ADCJSSettingValue candidate(name);
        if (!Accepts(candidate)) {
            return std::nullopt;
        }
        return IntegerValue(candidate.IntegerValue());
    }
    for (const ADCJSSettingValue& value : fValues) {
        if (value.Name() == name) {
            return value;
        }
    }
    return std::nullopt;
}

// ---- ADCJSJobSettings

ADCJSSetting& ADCJSJobSettings::Add(std::string_view name, ADCJSSetting::Kind kind) {
    // Each setting is allocated on its own, so the reference returned here stays valid when later
    // calls make the vector grow. JobSettingsWithPPDFile keeps such references across further
    // additions.
    fSettings.push_back(std::unique_ptr<ADCJSSetting>(new ADCJSSetting(this, name, kind)));
    return *fSettings.back();
}

// Builds all settings for one printer. The order of the additions is the order that SettingNames
// reports. No lock is taken, because nobody else has the object until it is returned.
std::shared_ptr<ADCJSJobSettings> ADCJSJobSettings::JobSettingsWithPPDFile(const ADCPPDFile& ppd) {
    std::shared_ptr<ADCJSJobSettings> settings(new ADCJSJobSettings());
    using Kind = ADCJSSetting::Kind;
    // Sets the default and the current value together. Without an initial value the first listed
    // one is used; if the list is empty as well, both stay empty.
    auto finish = [](ADCJSSetting& setting, std::optional<ADCJSSettingValue> initial) {
        if (!initial && !setting.fValues.empty()) {
            initial = setting.fValues.front();
        }
        setting.fDefault = initial;
        setting.fCurrent = initial;
    };
    auto choices = [&](std::string_view name, std::initializer_list<std::string_view> values,
                       std::string_view initial) -> ADCJSSetting& {
        ADCJSSetting& setting = settings->Add(name, Kind::kChoice);
        for (std::string_view value : values) {
            setting.fValues.push_back(Named(value));
        }
        // An initial name that is not in the list gives no value, so finish falls back on the
        // first one.
        finish(setting, setting.SettingValueWithName(initial));
        return setting;
    };
    auto boolean = [&](std::string_view name, bool initial, bool applicable = true) -> ADCJSSetting& {
        ADCJSSetting& setting = settings->Add(name, Kind::kBoolean);
        setting.fValues = {BooleanValue(true), BooleanValue(false)};
        setting.fApplicable = applicable;
        finish(setting, BooleanValue(initial));
        return setting;
    };
    auto integer = [&](std::string_view name) -> ADCJSSetting& {
        ADCJSSetting& setting = settings->Add(name, Kind::kInteger);
        finish(setting, IntegerValue(0));
        return setting;
    };

    // Media sizes from PageSize, with PaperDimension and ImageableArea turned to y down.
    std::vector<ADCJSSettingValue> sizes;
    std::optional<ADCJSSettingValue> defaultSize;
    std::optional<ADCPPDOption> pageSize = ppd.OptionForKeyword("PageSize");
    for (const ADCPPDPageSize& size : ppd.PageSizes()) {
        // A size that the PageSize option does not offer could not be chosen by a job, so it is
        // left out.
        if (!ppd.HasChoice("PageSize", size.name)) {
            continue;
        }
        // The PPD measures from the bottom edge upwards, so vertical edges are subtracted from the
        // length. With length 792, top 774 and bottom 18 the page runs from 18 down to 774.
        DCMediaSizeRect paper = DCMediaSizeRectMake(0, 0, size.length, size.width);
        DCMediaSizeRect page =
            DCMediaSizeRectMake(size.length - size.top, size.left, size.length - size.bottom, size.right);
        auto value = ADCJSSettingValue::SettingValueWithMediaSizeAttributes(
            MediaSizeAttributes(size.name, size.name, paper, page, false));
        if (pageSize && pageSize->defaultChoice == size.name) {
            defaultSize = value;
        }
        sizes.push_back(std::move(value));
    }
    std::optional<ADCPPDCustomSizeRange> customRange = ppd.CustomSizeRange();
    if (customRange) {
        for (int i = 0; i < 4; ++i) {
            // The order of these margins is left, bottom, right, top, as ApplyCustomSize uses
            // them.
            settings->fCustomMargins[i] = customRange->margins[i];
        }
    }
    for (std::string_view name :
         {kDCJSMediaSizeName, kDCJSPhysicalMediaSizeName, kDCJSSelectedMediaSizeName}) {
        ADCJSSetting& setting = settings->Add(name, Kind::kMediaSize);
        // Only the first of the three answers to PageSize. The other two get their values through
        // OnCurrentValueChanged, or from their own defaults when a conflict is resolved.
        setting.fPPDKeyword = name == kDCJSMediaSizeName ? "PageSize" : "";
        setting.fValues = sizes;
        setting.fAllowsCustom = customRange.has_value();
        // When the PPD's default size is not among the sizes kept above, the first size becomes
        // the default.
        finish(setting, defaultSize);
    }
    boolean(kDCJSInvalidMediaSizeName, false);

    // Creates a setting whose values are the choices of one PPD option. If the PPD lacks the
    // option, the setting still exists, so a lookup by name finds it, but it is not applicable and
    // has neither values nor a current value.
    auto fromPPD = [&](std::string_view name, std::string_view keyword, Kind kind) -> ADCJSSetting& {
        ADCJSSetting& setting = settings->Add(name, kind);
        setting.fPPDKeyword = std::string(keyword);
        std::optional<ADCPPDOption> option = ppd.OptionForKeyword(keyword);
        std::optional<ADCJSSettingValue> initial;
        if (option) {
            for (const ADCPPDChoice& choice : option->choices) {
                ADCJSSettingValue value = Named(choice.choice, choice.choice);
                if (kind == Kind::kMediaType) {
                    ADCValue::Dictionary attributes = value.Attributes();
                    // The readable text of the choice becomes the media name and the choice itself
                    // the media ID; the setting value keeps the choice as its name.
                    attributes.insert_or_assign(std::string(kDCJSMediaTypeOriginalMediaNameKey),
                                                ADCValue(choice.text));
                    attributes.insert_or_assign(std::string(kDCJSMediaTypeMediaIDKey),
                                                ADCValue(choice.choice));
                    attributes.insert_or_assign(std::string(kDCJSMediaTypeIsCustomKey), ADCValue(false));
                    value = ADCJSSettingValue(choice.choice, std::move(attributes));
                }
                if (choice.choice == option->defaultChoice) {
                    initial = value;
                }
                setting.fValues.push_back(std::move(value));
            }
        }
        setting.fApplicable = option.has_value();
        finish(setting, initial);
        return setting;
    };
    fromPPD(kDCJSMediaTypeName, "MediaType", Kind::kMediaType);
    fromPPD(kDCJSMediaSourceName, "InputSlot", Kind::kChoice);
    boolean(kDCJSIsAutomaticMediaSourceAllowedName, true);

    // Duplex and tumble both follow the PPD's Duplex.
    std::optional<ADCPPDOption> duplex = ppd.OptionForKeyword("Duplex");
    ADCJSSetting& duplexSetting = boolean(kDCJSDuplexName, false, duplex.has_value());
    duplexSetting.fPPDKeyword = "Duplex";
    // Tumble carries no keyword of its own, so a lookup by Duplex finds the duplex setting;
    // SetChoice then sets both.
    ADCJSSetting& tumble = settings->Add(kDCJSTumbleModeName, Kind::kChoice);
    tumble.fValues = {EnumNamed(kDCJSTumbleModeNoneName, 1), EnumNamed(kDCJSTumbleModeLongEdgeName, 2),
                      EnumNamed(kDCJSTumbleModeShortEdgeName, 3)};
    finish(tumble, std::nullopt);
    if (duplex) {
        // Runs only after both settings exist, since SetChoice changes the two together. The
        // resulting current values are then copied as defaults, so a reset returns to the PPD's
        // default and not to one-sided printing.
        settings->ApplyChoice("Duplex", duplex->defaultChoice, ppd);
        duplexSetting.fDefault = duplexSetting.fCurrent;
        tumble.fDefault = tumble.fCurrent;
    }
    boolean(kDCJSAutoDuplexerInstalledName, duplex.has_value());

    ADCJSSetting& colorMode =
        choices(kDCJSColorModeName,
                {kDCJSColorModeChromaxeName, kDCJSColorModeColorSyncName, kDCJSColorModeGrayscaleName,
                 kDCJSColorModeBlackAndWhiteName, kDCJSColorModeTrueBlackName,
                 kDCJSColorModeApplicationManagedName, kDCJSColorModeAdobeRGBName},
                kDCJSColorModeChromaxeName);
    colorMode.fPPDKeyword = "ColorModel";
    if (auto model = ppd.OptionForKeyword("ColorModel")) {
        // ApplyChoice also stores the PPD choice in the value. Copying it as the default
        // afterwards means that the default can take part in constraints.
        settings->ApplyChoice("ColorModel", model->defaultChoice, ppd);
        colorMode.fDefault = colorMode.fCurrent;
    }

    // Both quality settings get the same list. Only the first one answers to cupsPrintQuality; the
    // adjusted one follows it.
    for (std::string_view name : {kDCJSPrintQualityName, kDCJSAdjustedPrintQualityName}) {
        ADCJSSetting& quality = settings->Add(name, Kind::kChoice);
        quality.fPPDKeyword = name == kDCJSPrintQualityName ? "cupsPrintQuality" : "";
        std::optional<ADCJSSettingValue> initial;
        if (auto option = ppd.OptionForKeyword("cupsPrintQuality")) {
            for (const ADCPPDChoice& choice : option->choices) {
                // The value is named in the driver's terms but remembers the PPD choice, so
                // CurrentChoice can translate it back.
                quality.fValues.push_back(Named(QualityForChoice(choice.choice), choice.choice));
                if (choice.choice == option->defaultChoice) {
                    initial = quality.fValues.back();
                }
            }
        } else {
            // Without the PPD option the driver's own qualities are offered. They carry no PPD
            // choice, so they match no constraint and are not written as cupsPrintQuality.
            for (std::string_view q :
                 {kDCJSPrintQualityFrontPanelName, kDCJSPrintQualityHighSpeedDraftName,
                  kDCJSPrintQualityDraftName, kDCJSPrintQualityFastNormalName, kDCJSPrintQualityNormalName,
                  kDCJSPrintQualityBestName, kDCJSPrintQualityHighestName}) {
                quality.fValues.push_back(Named(q));
            }
            initial = quality.SettingValueWithName(kDCJSPrintQualityNormalName);
        }
        finish(quality, initial);
    }

    // A PPD that offers the pens names its choices after the driver's pen configurations.
    if (ppd.OptionForKeyword("PenConfig")) {
        fromPPD(kDCJSPenConfigName, "PenConfig", Kind::kChoice);
    } else {
        // These values come without a PPD keyword, which is why ApplyCUPSOptions reaches this
        // setting through its name in the last loop.
        choices(kDCJSPenConfigName,
                {kDCJSPenConfigBlackAndColorName,
                 kDCJSPenConfigBlackOnlyName,
                 kDCJSPenConfigColorOnlyName,
                 kDCJSPenConfigColorCCMMYName,
                 kDCJSPenConfigPhotoOnlyName,
                 kDCJSPenConfigColorAndPhotoName,
                 kDCJSPenConfigPhotoAndBlackName,
                 kDCJSPenConfigGrayOnlyName,
                 kDCJSPenConfigColorAndGrayName,
                 kDCJSPenConfigPhotoAndGrayName,
                 kDCJSPenConfigColorPhotoGrayName,
                 kDCJSPenConfigColorPhotoBlackName,
                 kDCJSPenConfigBlueOnlyName,
                 kDCJSPenConfigColorAndBlueName,
                 kDCJSPenConfigBlueAndBlackName,
                 kDCJSPenConfigBlueAndGrayName,
                 kDCJSPenConfigColorBlueGrayName,
                 kDCJSPenConfigColorBlueBlackName,
                 kDCJSPenConfigBlackAndColorCMYcmyName,
                 kDCJSPenConfigBlackOnlyCMYcmyName,
                 kDCJSPenConfigColorOnlyCMYcmyName,
                 kDCJSPenConfigBlackAndColorCMYDovelName,
                 kDCJSPenConfigBlackOnlyCMYDovelName,
                 kDCJSPenConfigColorOnlyCMYDovelName},
                kDCJSPenConfigBlackAndColorName);
    }
    // The last argument marks the setting as not applicable; it still has a default of false.
    boolean(kDCJSIsPenConfigWithBlackPenRequiredName, false, false);
    choices(kDCJSAMCColorModeTypeName,
            {kDCJSAMCColorModeTypeUnknownName, kDCJSAMCColorModeTypeGenericRGBName},
            kDCJSAMCColorModeTypeUnknownName);
    choices(kDCJSGrayscaleModeName,
            {kDCJSGrayscaleModeHighQualityName, kDCJSGrayscaleModeBlackOnlyName,
             kDCJSGrayscaleModePhotocopyFaxName},
            kDCJSGrayscaleModeHighQualityName);
    choices(kDCJSColorSyncProfileName,
            {kDCJSColorSyncProfileSRGBName, kDCJSColorSyncProfileAdobeRGBName,
             kDCJSColorSyncProfileAdobeRGB1998Name},
            kDCJSColorSyncProfileSRGBName);
    choices(kDCJSPageOrientationName,
            {kDCJSPageOrientationPortraitName, kDCJSPageOrientationLandscapeName,
             kDCJSPageOrientationReversePortraitName, kDCJSPageOrientationReverseLandscapeName},
            kDCJSPageOrientationPortraitName);
    choices(kDCJSBindingModeName, {kDCJSBindingModeBookletName, kDCJSBindingModeTabletName},
            kDCJSBindingModeBookletName);
    for (std::string_view name :
         {kDCJSBrightnessName, kDCJSSaturationName, kDCJSColorToneName, kDCJSCyanAdjustmentName,
          kDCJSMagentaAdjustmentName, kDCJSYellowAdjustmentName, kDCJSBlackAdjustmentName,
          kDCJSTotalSidesImagedName}) {
        integer(name);
    }
    integer(kDCJSInkDensityName).fApplicable = false;
    integer(kDCJSDryTimeName).fUIAvailability = 0;
    for (std::string_view name :
         {kDCJSLumaboostName, kDCJSContrastEnhanceName, kDCJSSmoothingName, kDCJSSharpnessName}) {
        choices(name, {kDCJSSimpleImageEnhancementOffName, kDCJSSimpleImageEnhancementOnName},
                kDCJSSimpleImageEnhancementOffName);
    }
    choices(kDCJSAcuviaName, {kDCJSAcuviaOffName, kDCJSSimpleImageEnhancementOnName}, kDCJSAcuviaOffName);
    choices(kDCJSRedEyeName, {kDCJSRedEyeOffName, kDCJSSimpleImageEnhancementOnName}, kDCJSRedEyeOffName);
    choices(kDCJSEdgeControlName,
            {kDCJSEdgeControlOffName, kDCJSEdgeControlLightName, kDCJSEdgeControlNormalName,
             kDCJSEdgeControlMaximumName},
            kDCJSEdgeControlOffName);
    choices(kDCJSCompressionName,
            {kDCJSCompressionAutomaticName, kDCJSCompressionBestQualityName, kDCJSCompressionMaximumName},
            kDCJSCompressionAutomaticName);
    ADCJSSetting& overspray = settings->Add(kDCJSOversprayScalingName, Kind::kChoice);
    overspray.fValues = {
        EnumNamed(kDCJSOversprayScalingNoneName, 0), EnumNamed(kDCJSOversprayScalingLeastName, 1),
        EnumNamed(kDCJSOversprayScalingLessName, 2), EnumNamed(kDCJSOversprayScalingSlightlyLessName, 3)};
    // No initial value is given, so the first one, no overspray scaling, becomes the default.
    finish(overspray, std::nullopt);
    for (std::string_view name :
         {kDCJSResolutionEnhancementName, kDCJSEconoModeName, kDCJSLosslessName, kDCJSPrintToDiskName,
          kDCJSDumpRawImageName, kDCJSDontSendPCLName, kDCJSLowerTrayInstalledName, kDCJSManualBorderlessName,
          kDCJSBrisaIsActiveName}) {
        boolean(name, false);
    }
    for (std::string_view name :
         {kDCJSAutoMediaWidthSensorName, kDCJSQuietModeName, kDCJSMinimizeBottomMarginName}) {
        boolean(name, false, false);
    }
    ADCJSSetting& documentName = settings->Add(kDCJSDocumentNameName, Kind::kString);
    finish(documentName, ADCJSSettingValue::SettingValueWithString(""));

    // Constraints between the settings that PPD keywords set.
    for (const ADCPPDConstraint& c : ppd.Constraints()) {
        // An empty choice is kept as it is; Matches reads it as any choice that turns the option
        // on.
        settings->fConstraints.push_back({c.keyword1, c.choice1, c.keyword2, c.choice2});
    }
    for (const ADCPPDResolvedConstraint& c : ppd.ResolvedConstraints()) {
        // These constraints bring their own remedy and are tried before the plain ones.
        settings->fResolvedConstraints.push_back({c.choices, c.resolver});
    }
    return settings;
}

// Returns null for an unknown name. The setting stays owned by this object, so the pointer must
// not outlive it.
ADCJSSetting* ADCJSJobSettings::SettingWithName(std::string_view name) {
    for (auto& setting : fSettings) {
        if (setting->Name() == name) {
            return setting.get();
        }
    }
    return nullptr;
}

const ADCJSSetting* ADCJSJobSettings::SettingWithName(std::string_view name) const {
    // The search changes nothing, so casting the constness away for it is harmless and spares a
    // second copy of the loop.
    return const_cast<ADCJSJobSettings*>(this)->SettingWithName(name);
}

std::vector<std::string> ADCJSJobSettings::SettingNames() const {
    std::vector<std::string> names;
    for (const auto& setting : fSettings) {
        names.push_back(setting->Name());
    }
    return names;
}

ADCJSSetting* ADCJSJobSettings::SettingForKeyword(std::string_view keyword) {
    for (auto& setting : fSettings) {
        if (setting->PPDKeyword() == keyword) {
            return setting.get();
        }
    }
    return nullptr;
}

// Copies a new media size to the physical and selected sizes, and a new print quality to the
// adjusted one. SetCurrentValue calls it after the change.
void ADCJSJobSettings::OnCurrentValueChanged(const ADCJSSetting& setting) {
    auto follow = [&](std::string_view name) {
        ADCJSSetting* follower = SettingWithName(name);
        if (follower && follower != &setting && setting.CurrentValue() &&
            follower->Accepts(*setting.CurrentValue())) {
            // Written directly instead of through SetCurrentValue, so a follower does not trigger
            // another round of following. One that does not accept the value keeps its old one.
            follower->fCurrent = setting.CurrentValue();
            follower->fWeight = std::max(follower->fWeight, setting.fWeight);
        }
    };
    if (setting.Name() == kDCJSMediaSizeName) {
        follow(kDCJSPhysicalMediaSizeName);
        follow(kDCJSSelectedMediaSizeName);
    } else if (setting.Name() == kDCJSPrintQualityName) {
        follow(kDCJSAdjustedPrintQualityName);
    }
}

bool ADCJSJobSettings::ApplyChoice(std::string_view keyword, std::string_view choice, const ADCPPDFile& ppd) {
    // A custom size is not one of the PPD's listed choices, so it must branch off before HasChoice
    // would refuse it.
    if (keyword == "PageSize" && choice.starts_with("Custom.")) {
        return ApplyCustomSize(choice, ppd);
    }
    if (!ppd.HasChoice(keyword, choice)) {
        return false;
    }
    return SetChoice(keyword, choice);
}

// Sets what a PPD choice stands for without asking the PPD, so the constraint resolution can use
// it with the stored resolvers alone. Returns false when no setting or value fits.
bool ADCJSJobSettings::SetChoice(std::string_view keyword, std::string_view choice) {
    auto set = [&](std::string_view name, std::string_view valueName) {
        ADCJSSetting* setting = SettingWithName(name);
        if (!setting) {
            return false;
        }
        auto value = setting->SettingValueWithName(valueName);
        return value && setting->SetCurrentValue(*value);
    };
    if (keyword == "Duplex") {
        // One PPD choice drives two settings. "DuplexTumble" turns duplex on with the short edge,
        // "None", "False" and "Off" turn it off with no tumble, and any other choice means the
        // long edge.
        bool tumble = choice == "DuplexTumble";
        bool on = choice != "None" && choice != "False" && choice != "Off";
        return set(kDCJSDuplexName, on ? kDCJSTrueName : kDCJSFalseName) &&
               set(kDCJSTumbleModeName,
                   !on ? kDCJSTumbleModeNoneName
                       : (tumble ? kDCJSTumbleModeShortEdgeName : kDCJSTumbleModeLongEdgeName));
    }
    if (keyword == "ColorModel") {
        // The colour mode keeps the choice it came from, so that constraints can name it.
        ADCJSSetting* mode = SettingWithName(kDCJSColorModeName);
        // Only "Gray" selects grayscale; any other choice, such as "RGB", selects the first colour
        // mode and is remembered as the PPD choice.
        auto value = mode ? mode->SettingValueWithName(choice == "Gray" ? kDCJSColorModeGrayscaleName
                                                                        : kDCJSColorModeChromaxeName)
                          : std::nullopt;
        if (!value) {
            return false;
        }
        ADCValue::Dictionary attributes = value->Attributes();
        attributes.insert_or_assign(std::string(kPPDChoiceKey), ADCValue(choice));
        return mode->SetCurrentValue(ADCJSSettingValue(value->Name(), std::move(attributes)));
    }
    if (keyword == "cupsPrintQuality") {
        return set(kDCJSPrintQualityName, QualityForChoice(choice));
    }
    ADCJSSetting* setting = SettingForKeyword(keyword);
    if (!setting) {
        return false;
    }
    for (const ADCJSSettingValue& value : setting->Values()) {
        // Compares the PPD choice and not the value's name, since the two may differ.
        if (value.PPDChoice() == choice) {
            if (keyword == "PageSize") {
                // A listed size is valid, so it clears the mark that an earlier unusable custom
                // size may have left.
                SettingWithName(kDCJSInvalidMediaSizeName)->fCurrent = BooleanValue(false);
            }
            return setting->SetCurrentValue(value);
        }
    }
    return false;
}

// Parses a custom size and makes it the current media size, marking sizes it cannot use in the
// invalid media size setting.
bool ADCJSJobSettings::ApplyCustomSize(std::string_view text, const ADCPPDFile& ppd) {
    ADCJSSetting* size = SettingWithName(kDCJSMediaSizeName);
    ADCJSSetting* invalid = SettingWithName(kDCJSInvalidMediaSizeName);
    double width = 0;
    double length = 0;
    if (!size->fAllowsCustom || !ParseCustomSize(text, width, length)) {
        // The size stays as it was; the job decides what an invalid size means.
        invalid->fCurrent = BooleanValue(true);
        // With custom sizes allowed, malformed text counts as handled and is not reported as
        // refused; only the mark tells. Without them the option is refused as well.
        return size->fAllowsCustom;
    }
    (void)ppd;
    const double* m = fCustomMargins;
    DCMediaSizeRect paper = DCMediaSizeRectMake(0, 0, length, width);
    // The margins are left, bottom, right, top. With 9, 18, 9, 27 and a sheet 300 wide and 400
    // long, the page has top 27, left 9, bottom 382 and right 291.
    DCMediaSizeRect page = DCMediaSizeRectMake(m[3], m[0], length - m[1], width - m[2]);
    // The choice is rebuilt in points without a unit, so 10 by 20 inches is written with width 720
    // and length 1440. CurrentChoice returns this text for the rasterizer's PageSize.
    std::string choice = "Custom." + ADCValue(width).StringValue() + "x" + ADCValue(length).StringValue();
    auto value = ADCJSSettingValue::SettingValueWithMediaSizeAttributes(
        MediaSizeAttributes(kDCJSMediaSizeCustomName, choice, paper, page, true));
    invalid->fCurrent = BooleanValue(false);
    return size->SetCurrentValue(value);
}

// Applies the options from general to specific, so a later step overrides an earlier one: media
// and sides, then the PPD keywords, then orientation and the settings addressed by name. A refused
// option does not stop the others; the refused names are collected and the result is false if
// there are any.
bool ADCJSJobSettings::ApplyCUPSOptions(const ADCCUPSOptions::Dictionary& options, const ADCPPDFile& ppd,
                                        std::string* error) {
    std::lock_guard lock(fMutex);
    std::vector<std::string> refused;
    auto apply = [&](std::string_view keyword, std::string_view choice, std::string_view optionName) {
        // Finds the setting whose weight must rise. The first three keywords are looked up by
        // setting name, as in SetChoice.
        ADCJSSetting* before = nullptr;
        if (keyword == "Duplex") {
            before = SettingWithName(kDCJSDuplexName);
        } else if (keyword == "ColorModel") {
            before = SettingWithName(kDCJSColorModeName);
        } else if (keyword == "cupsPrintQuality") {
            before = SettingWithName(kDCJSPrintQualityName);
        } else {
            before = SettingForKeyword(keyword);
        }
        if (!ApplyChoice(keyword, choice, ppd)) {
            refused.push_back(std::string(optionName));
            return false;
        }
        if (before) {
            // The weight rises only after the choice was accepted, so a refused option gives its
            // setting no advantage in a conflict.
            before->fWeight = std::max(before->fWeight, kOptionWeight);
        }
        return true;
    };

    // "media" may list a size, a source and a type; the specific keywords below win over it.
    if (auto media = options.find("media"); media != options.end()) {
        std::string_view list = media->second;
        // Takes the comma-separated items one at a time. Each goes to the first keyword that
        // offers it, so a name that is both a size and a source counts as a size.
        while (!list.empty()) {
            std::size_t comma = list.find(',');
            std::string_view item = list.substr(0, comma);
            bool used = false;
            for (std::string_view keyword : {"PageSize", "InputSlot", "MediaType"}) {
                if (ppd.HasChoice(keyword, item) || (keyword == "PageSize" && item.starts_with("Custom."))) {
                    used = apply(keyword, item, "media");
                    break;
                }
            }
            // apply has already noted "media" if it refused the item, so the check of the last
            // entry avoids listing it twice.
            if (!used && !item.empty() && (refused.empty() || refused.back() != "media")) {
                refused.push_back("media");
            }
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }
    // Without a Duplex option in the PPD the request is passed over and not reported as refused.
    if (auto sides = options.find("sides"); sides != options.end() && ppd.OptionForKeyword("Duplex")) {
        std::string_view choice = sides->second == "two-sided-long-edge"    ? "DuplexNoTumble"
                                  : sides->second == "two-sided-short-edge" ? "DuplexTumble"
                                  : sides->second == "one-sided"            ? "None"
                                                                            : "";
        apply("Duplex", choice, "sides");
    }
    // PageRegion comes before PageSize, so PageSize wins when a job names both.
    for (std::string_view keyword : {"PageRegion", "PageSize", "MediaType", "InputSlot", "Duplex",
                                     "ColorModel", "cupsPrintQuality", "PenConfig"}) {
        auto option = options.find(keyword);
        if (option == options.end()) {
            continue;
        }
        // Without the PPD's option the pens are set by the setting's name below.
        if (keyword == "PenConfig" && !ppd.OptionForKeyword(keyword)) {
            continue;
        }
        // PageRegion sets the same setting as PageSize, but a refusal is reported under the name
        // that the job used.
        apply(keyword == "PageRegion" ? "PageSize" : keyword, option->second, keyword);
    }
    // The print mode sets the resolution: a resolution the job names takes part only in the PPD's
    // constraints, whose resolvers give it the quality that prints at it.
    if (auto resolution = options.find("Resolution"); resolution != options.end()) {
        // A resolution that the PPD does not offer clears the stored one, so it matches no
        // constraint; it is not reported as refused.
        fResolutionChoice = ppd.HasChoice("Resolution", resolution->second) ? resolution->second : "";
    }
    if (auto orientation = options.find("orientation-requested"); orientation != options.end()) {
        static constexpr std::string_view kOrientations[] = {
            kDCJSPageOrientationPortraitName, kDCJSPageOrientationLandscapeName,
            kDCJSPageOrientationReverseLandscapeName, kDCJSPageOrientationReversePortraitName};
        // The codes are those of IPP: 3 portrait, 4 landscape, 5 reverse landscape, 6 reverse
        // portrait. Code 5 therefore takes index 2 of the table, whose order differs from the
        // setting's own list.
        std::int64_t code = DCStringIntegerValue(orientation->second);
        ADCJSSetting* setting = SettingWithName(kDCJSPageOrientationName);
        // The range is tested first because it guards the table index. The lookup can be
        // dereferenced, since the four names are the values the orientation setting was built
        // with.
        if (code >= 3 && code <= 6 &&
            setting->SetCurrentValue(*setting->SettingValueWithName(kOrientations[code - 3]))) {
            setting->fWeight = std::max(setting->fWeight, kOptionWeight);
        } else {
            refused.push_back("orientation-requested");
        }
    }

    // Options named after a setting that no PPD keyword sets.
    for (const auto& [name, text] : options) {
        ADCJSSetting* setting = SettingWithName(name);
        // Settings with a PPD keyword were handled above. The adjusted quality, the tumble mode
        // and the invalid size mark are derived from other settings, so a job cannot set them
        // directly.
        if (!setting || !setting->PPDKeyword().empty() || setting->GetKind() == ADCJSSetting::Kind::kString ||
            setting->GetKind() == ADCJSSetting::Kind::kMediaSize || name == kDCJSAdjustedPrintQualityName ||
            name == kDCJSTumbleModeName || name == kDCJSInvalidMediaSizeName) {
            continue;
        }
        std::string valueName = text;
        if (setting->GetKind() == ADCJSSetting::Kind::kBoolean) {
            valueName = DCStringBoolValue(text) ? kDCJSTrueName : kDCJSFalseName;
            std::string lower;
            for (char c : text) {
                lower += char(std::tolower(static_cast<unsigned char>(c)));
            }
            // Only these spellings count as a boolean, in any mix of cases. Other text, such as
            // "maybe", clears the name so that the option is refused instead of being taken as a
            // definite value.
            if (lower != "true" && lower != "false" && lower != "yes" && lower != "no" && lower != "on" &&
                lower != "off" && lower != "1" && lower != "0") {
                valueName.clear();
            }
        }
        auto value = setting->SettingValueWithName(valueName);
        if (value && setting->SetCurrentValue(*value)) {
            setting->fWeight = std::max(setting->fWeight, kOptionWeight);
        } else {
            refused.push_back(name);
        }
    }

    if (!refused.empty() && error) {
        *error = "options with values that the printer does not offer:";
        for (const std::string& name : refused) {
            *error += " " + name;
        }
    }
    return refused.empty();
}

// Returns the PPD choice that the current settings stand for, the reverse of SetChoice. An empty
// result means that there is none to report.
std::string ADCJSJobSettings::CurrentChoice(std::string_view keyword) const {
    if (keyword == "Resolution") {
        return fResolutionChoice;
    }
    // The duplex values carry no PPD choice, so it is put together from duplex and tumble: off
    // gives "None", on with the short edge "DuplexTumble", on otherwise "DuplexNoTumble".
    if (keyword == "Duplex") {
        const ADCJSSetting* duplex = SettingWithName(kDCJSDuplexName);
        const ADCJSSetting* tumble = SettingWithName(kDCJSTumbleModeName);
        if (!duplex->IsApplicable() || !duplex->CurrentValue()) {
            return {};
        }
        if (!duplex->CurrentValue()->BooleanValue()) {
            return "None";
        }
        return tumble->CurrentValue() && tumble->CurrentValue()->Name() == kDCJSTumbleModeShortEdgeName
                   ? "DuplexTumble"
                   : "DuplexNoTumble";
    }
    const ADCJSSetting* setting = const_cast<ADCJSJobSettings*>(this)->SettingForConstraintKeyword(keyword);
    if (!setting || !setting->CurrentValue()) {
        return {};
    }
    return setting->CurrentValue()->PPDChoice();
}

// Returns the one setting that stands for a PPD keyword in a conflict. For Resolution there is
// none, so the result is null.
ADCJSSetting* ADCJSJobSettings::SettingForConstraintKeyword(std::string_view keyword) {
    if (keyword == "Duplex") {
        return SettingWithName(kDCJSDuplexName);
    }
    if (keyword == "cupsPrintQuality") {
        return SettingWithName(kDCJSPrintQualityName);
    }
    if (keyword == "ColorModel") {
        return SettingWithName(kDCJSColorModeName);
    }
    return SettingForKeyword(keyword);
}

// A keyword without a current choice never matches, so a constraint on an option that this printer
// lacks has no effect.
bool ADCJSJobSettings::Matches(std::string_view keyword, std::string_view choice) const {
    std::string current = CurrentChoice(keyword);
    if (current.empty()) {
        return false;
    }
    // A constraint without a choice means the option in any active state: "DuplexTumble" matches
    // it and "None" does not.
    if (choice.empty()) {
        return current != "None" && current != "False" && current != "Off";
    }
    return current == choice;
}

bool ADCJSJobSettings::IsViolated(const Constraint& constraint) const {
    return Matches(constraint.keyword1, constraint.choice1) &&
           Matches(constraint.keyword2, constraint.choice2);
}

// Changes settings until no constraint is violated and then returns true. It returns false when a
// conflict cannot be changed or the rounds run out; changes made up to then remain. Each round
// starts the search afresh, since one change can create or remove other conflicts.
bool ADCJSJobSettings::ResolveConstraintsWithOptions(const ADCValue::Dictionary& options) {
    std::lock_guard lock(fMutex);
    auto flag = [&](std::string_view key) {
        auto it = options.find(key);
        return it != options.end() && it->second.BoolValue();
    };
    // Both flags are off when the caller leaves them out: locked settings may then be changed, and
    // followers are not updated through the heuristic.
    const bool skipLocked = flag(kDCJSSolutionSettingsSkipLockedKey);
    const bool heuristics = flag(kDCJSExecuteCurrentValueChangeHeuristicKey);
    auto settingFor = [&](const std::string& keyword) { return SettingForConstraintKeyword(keyword); };
    for (int round = 0; round < kMaximumResolvingRounds; ++round) {
        // A conflict the PPD says how to resolve gets its resolver's choices.
        const ResolvedConstraint* resolvable = nullptr;
        for (const ResolvedConstraint& constraint : fResolvedConstraints) {
            if (std::all_of(constraint.choices.begin(), constraint.choices.end(),
                            [&](const auto& pair) { return Matches(pair.first, pair.second); })) {
                resolvable = &constraint;
                break;
            }
        }
        if (resolvable) {
            bool changed = false;
            for (const auto& [keyword, choice] : resolvable->resolver) {
                ADCJSSetting* setting = settingFor(keyword);
                // A keyword without a setting, such as Resolution, is passed over, so a resolver
                // can move only the other settings. Choices that already hold do not count as a
                // change.
                if (!setting || choice.empty() || (skipLocked && setting->Weight() >= kLockedWeight) ||
                    CurrentChoice(keyword) == choice) {
                    continue;
                }
                bool saved = setting->fHeuristic;
                // The caller decides whether followers react to this change; the setting's own
                // flag is put back afterwards.
                setting->fHeuristic = heuristics;
                // SetChoice stands first, so the remaining choices of the resolver are still
                // applied after one has changed something.
                changed = SetChoice(keyword, choice) || changed;
                setting->fHeuristic = saved;
            }
            // Without a change the next round would find the same conflict again, so it ends here.
            if (!changed) {
                return false;
            }
            continue;
        }
        const Constraint* conflict = nullptr;
        for (const Constraint& constraint : fConstraints) {
            if (IsViolated(constraint)) {
                conflict = &constraint;
                break;
            }
        }
        if (!conflict) {
            return true;
        }
        ADCJSSetting* first = settingFor(conflict->keyword1);
        ADCJSSetting* second = settingFor(conflict->keyword2);
        // Reset the lighter one (the second on a tie), unless it is locked or already at its default.
        std::vector<ADCJSSetting*> candidates;
        // With weights 0 and 100 the setting of weight 0 goes first, so what the job asked for is
        // kept where possible. The other one is the fallback when the first cannot be reset.
        if (first && second && first->Weight() < second->Weight()) {
            candidates = {first, second};
        } else {
            candidates = {second, first};
        }
        bool changed = false;
        for (ADCJSSetting* setting : candidates) {
            // A setting already at its default cannot remove the conflict by a reset, so the other
            // candidate gets its turn.
            if (!setting || (skipLocked && setting->Weight() >= kLockedWeight) || !setting->DefaultValue() ||
                setting->CurrentValue() == setting->DefaultValue()) {
                continue;
            }
            bool saved = setting->fHeuristic;
            setting->fHeuristic = heuristics;
            setting->SetCurrentValue(*setting->DefaultValue());
            setting->fHeuristic = saved;
            // Settings that stand for the same PPD keyword go back with it.
            std::vector<std::string_view> partners;
            if (setting->Name() == kDCJSDuplexName) {
                partners = {kDCJSTumbleModeName};
            } else if (setting->Name() == kDCJSMediaSizeName) {
                partners = {kDCJSPhysicalMediaSizeName, kDCJSSelectedMediaSizeName};
            } else if (setting->Name() == kDCJSPrintQualityName) {
                partners = {kDCJSAdjustedPrintQualityName};
            }
            for (std::string_view name : partners) {
                ADCJSSetting* partner = SettingWithName(name);
                // Set directly, because with the heuristic switched off SetCurrentValue leaves the
                // partners behind.
                partner->fCurrent = partner->fDefault;
                partner->fWeight = 0;
            }
            // The job's choice is gone, so in later conflicts the setting weighs no more than one
            // the job never named.
            setting->fWeight = 0;
            changed = true;
            // One reset per round; the constraints are checked again before anything else is given
            // up.
            break;
        }
        if (!changed) {
            return false;
        }
    }
    return false;
}

// Undoes the job's options, the remembered resolution and all weights, locked ones included. The
// values are copied directly, because every follower gets its own default and a default may be
// empty.
void ADCJSJobSettings::ResetValuesToDefaults() {
    std::lock_guard lock(fMutex);
    fResolutionChoice.clear();
    for (auto& setting : fSettings) {
        setting->fCurrent = setting->fDefault;
        setting->fWeight = 0;
    }
}

// Returns the job's options with the PPD keywords set to what the settings now hold, so choices
// changed by the constraint resolution reach the rasterizer.
std::optional<ADCCUPSOptions::Dictionary>
ADCJSJobSettings::RasterizerCUPSOptionsForCUPSOptions(const ADCCUPSOptions::Dictionary& options,
                                                      const ADCPPDFile& ppd, std::string* error) const {
    std::lock_guard lock(fMutex);
    (void)error;
    ADCCUPSOptions::Dictionary result = options;
    // These are other ways of naming what the keywords below say. Left in, they could contradict
    // the resolved choices: "sides" for the long edge becomes Duplex with "DuplexNoTumble".
    for (std::string_view drop : {"media", "PageRegion", "sides"}) {
        if (auto it = result.find(drop); it != result.end()) {
            result.erase(it);
        }
    }
    for (std::string_view keyword : {"PageSize", "MediaType", "InputSlot", "Duplex", "cupsPrintQuality"}) {
        std::string choice = CurrentChoice(keyword);
        // When there is no current choice to write, the job's own entry for the keyword stays.
        // Custom sizes pass by their prefix, as the PPD does not list them.
        if (choice.empty() || !(ppd.HasChoice(keyword, choice) || choice.starts_with("Custom."))) {
            continue;
        }
        result.insert_or_assign(std::string(keyword), choice);
    }
    return result;
}
