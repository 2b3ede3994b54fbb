/*
 * Turns the PPD and the CUPS options of a job into one settings model, corrects that model and
 * then answers questions about it. Create runs Initialize, which applies the options and passes
 * the model through the job checks: custom paper size, fixed values, constraints and the custom
 * paper's rectangles, in that order. The getters read the model afresh on each call, so they
 * follow later changes made through ApplySettingValues. Page settings lie on top of the model and
 * affect only duplex and tumble. The model's recursive mutex guards both, which lets operations
 * call each other while holding it.
 */
#include "host/AJobSettingsServer.h"

#include "host/DriverCoreValues.h"

#include <drivercore/ADCJSJobSettings.h>
#include <drivercore/ADCPPDFile.h>
#include <drivercore/DCConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

// Put on settings whose value the job has fixed. ApplySettingValues raises a weight to this but
// does not lower one that is already higher.
constexpr int kLockedWeight = 1000;
// Absorbs the rounding of sizes that were converted between units on their way here.
constexpr double kCustomSizeTolerance = 1.0; // points
// At 72 dots an inch one dot is one point, so limits and margins asked for at this resolution can
// be compared with paper rectangles directly.
const AResolution kPointResolution{72, 72};

AQVString QV(std::string_view text) {
    return MakeQVString(text);
}

bool Is(const AQVString& name, std::string_view constant) {
    return UTF8String(name) == constant;
}

// Used for each constraint run of this class: the solver is to leave locked settings out of its
// solutions and to make its changes without the follow-up rules.
ADCValue::Dictionary ConstraintOptions() {
    return {{std::string(kDCJSSolutionSettingsSkipLockedKey), ADCValue(true)},
            {std::string(kDCJSExecuteCurrentValueChangeHeuristicKey), ADCValue(false)}};
}

// Sets the value with the setting's follow-up rules switched off for the one assignment.
bool SetWithoutHeuristic(ADCJSSetting* setting, const ADCJSSettingValue& value) {
    // A missing setting counts as a failed assignment, so callers can pass the result of a lookup
    // directly.
    if (!setting)
        return false;
    // The earlier state is restored, not simply switched on, so a setting whose rules were already
    // off stays that way.
    bool saved = setting->IsCurrentValueChangeHeuristicEnabled();
    setting->SetCurrentValueChangeHeuristicEnabled(false);
    bool set = setting->SetCurrentValue(value);
    setting->SetCurrentValueChangeHeuristicEnabled(saved);
    return set;
}

// Keys and edges go in the order top, left, bottom, right. Existing entries are overwritten and
// the other attributes in the dictionary stay as they are.
void SetRect(ADCValue::Dictionary& attributes, std::string_view top, std::string_view left,
             std::string_view bottom, std::string_view right, const DCMediaSizeRect& rect) {
    attributes.insert_or_assign(std::string(top), ADCValue(rect.top));
    attributes.insert_or_assign(std::string(left), ADCValue(rect.left));
    attributes.insert_or_assign(std::string(bottom), ADCValue(rect.bottom));
    attributes.insert_or_assign(std::string(right), ADCValue(rect.right));
}

} // namespace

// The status pointer may be null. A null server means that set-up failed; a server with a status
// other than usable means that the requested paper was replaced. The caller has to look at both.
IJobSettingsServer* AJobSettingsServer::Create(IFilterEnvironment* environment,
                                               IPrinterInformation* printerInformation, int32_t* status) {
    if (!environment || !printerInformation)
        return nullptr;
    ASharedPtr<IJobSettingsServer> server(ASharedObject<AJobSettingsServer>::Create());
    if (!server)
        return nullptr;
    try {
        // On false or an exception the shared pointer releases the partly built server.
        if (!server->Initialize(environment, printerInformation, status))
            return nullptr;
    } catch (...) {
        return nullptr;
    }
    return server.Detach();
}

AJobSettingsServer::~AJobSettingsServer() = default;

bool AJobSettingsServer::Initialize(IFilterEnvironment* environment, IPrinterInformation* printerInformation,
                                    int32_t* status) {
    if (!environment)
        return false;
    // Retained because the PPD used below belongs to the environment, and because the title and
    // the process information are read from it later.
    fEnvironment.Reset(environment, true);
    // Written before the PPD is looked at, so a null server can come with a usable status.
    if (status)
        *status = kJobSettingsUsable;

    // Null when the PPD was refused; the environment's GetSetUpProblem then has the reason.
    ppd_file_s* ppd = environment->GetPPD();
    if (!ppd)
        return false;
    fPPDFile = ADCPPDFile::PPDFileWithCUPSPPDFile(ppd);
    if (!fPPDFile)
        return false;
    fJobSettings = ADCJSJobSettings::JobSettingsWithPPDFile(*fPPDFile);
    if (!fJobSettings)
        return false;

    // Held across the options and all the checks. The checks call getters that lock again, which
    // works because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(fJobSettings->Mutex());
    // Options the PPD does not declare are refused by the model and the rest applied; the job
    // goes on with the refused ones at their defaults.
    fJobSettings->ApplyCUPSOptions(environment->GetCUPSOptions().DictionaryRepresentation(), *fPPDFile);

    // Stands in when the caller gave no status, because the checks branch on the value as well as
    // report it.
    int32_t localStatus = kJobSettingsUsable;
    // Both branches are int32_t variables, so the expression is itself a variable and the checks
    // write straight into the caller's status.
    bool result = RunJobChecks(printerInformation, status ? *status : localStatus);
    return result;
}

// False means the model lacks something the job cannot do without. Trouble with the requested
// paper is reported through status with a true result.
bool AJobSettingsServer::RunJobChecks(IPrinterInformation* printerInformation, int32_t& status) {
    if (!printerInformation)
        return false;
    if (!CheckCustomMediaSize(printerInformation, status))
        return false;
    // The paper has been put back to its default, and the caller learns why from status. The fixed
    // values and constraints below are not applied in this case.
    if (status != kJobSettingsUsable)
        return true;

    // Automatic choice of the source is turned off and given the locked weight before the
    // constraints are solved, so the solver works with that value in place.
    ADCJSSetting* automaticSource = SettingWithName(kDCJSIsAutomaticMediaSourceAllowedName);
    if (!automaticSource)
        return false;
    std::optional<ADCJSSettingValue> no = automaticSource->SettingValueWithName(kDCJSFalseName);
    if (!no || !automaticSource->SetCurrentValue(*no))
        return false;
    automaticSource->SetWeight(kLockedWeight);

    // The document name comes from the job title on the command line, not from the CUPS options.
    ADCJSSetting* documentName = SettingWithName(kDCJSDocumentNameName);
    if (!documentName || !documentName->SetCurrentValue(
                             ADCJSSettingValue::SettingValueWithString(UTF8String(fEnvironment->GetTitle()))))
        return false;

    // Options that conflict beyond solving do not fail the job: it goes on with default values and
    // a usable status. The custom paper step is skipped then.
    if (!ResolveConstraints()) {
        fJobSettings->ResetValuesToDefaults();
        return true;
    }
    // Comes last because solving may change the media size or the source, and the margins used
    // here depend on both.
    return FixCustomPaperRect(printerInformation);
}

// The verdict goes into status; false is returned only when the model lacks one of the two
// settings.
bool AJobSettingsServer::CheckCustomMediaSize(IPrinterInformation* printerInformation, int32_t& status) {
    ADCJSSetting* invalid = SettingWithName(kDCJSInvalidMediaSizeName);
    ADCJSSetting* physical = SettingWithName(kDCJSPhysicalMediaSizeName);
    if (!invalid || !physical)
        return false;
    // The model's own verdict comes first: a size it marks invalid is not compared with the
    // printer's limits.
    if (invalid->CurrentValue() && invalid->CurrentValue()->BooleanValue()) {
        status = kJobSettingsBadMediaSize;
    } else if (!physical->CurrentValue() || !physical->CurrentValue()->IsCustomMediaSize()) {
        // A standard size, or no size at all, has no custom limits to meet.
        status = kJobSettingsUsable;
        return true;
    } else {
        // Both the support for custom sizes and their limits depend on the source, so it is looked
        // up first.
        AQVString source = GetMediaSourceName();
        if (!printerInformation->SupportsCustomMediaSize(source)) {
            status = kJobSettingsNoCustomMediaSizeSource;
        } else {
            // Limits are (minimum length, minimum width, maximum length, maximum width).
            DCMediaSizeRect limits = printerInformation->GetCustomMediaSizeLimits(source, kPointResolution);
            DCMediaSizeRect paper = physical->CurrentValue()->PaperRect();
            double width = DCMediaSizeRectGetWidth(paper);
            double height = DCMediaSizeRectGetHeight(paper);
            // With limits of 360, 216, 1008 and 612 points, a paper 612.5 wide and 792 tall fits,
            // since 612.5 is within 612 plus the tolerance of 1; one 614 wide does not.
            bool fits =
                width >= limits.left - kCustomSizeTolerance && width <= limits.right + kCustomSizeTolerance &&
                height >= limits.top - kCustomSizeTolerance && height <= limits.bottom + kCustomSizeTolerance;
            status = fits ? kJobSettingsUsable : kJobSettingsBadMediaSize;
        }
    }
    // A rejected size is replaced so that later readers of the model see the default paper.
    // Without a default value the rejected size stays.
    if (status != kJobSettingsUsable && physical->DefaultValue())
        physical->SetCurrentValue(*physical->DefaultValue());
    return true;
}

// False when the solver finds no solution. RunJobChecks then falls back to defaults, while
// ApplySettingValues passes the failure on.
bool AJobSettingsServer::ResolveConstraints() {
    return fJobSettings->ResolveConstraintsWithOptions(ConstraintOptions());
}

// Gives a custom size its paper and page rectangles from the margins the printer reports for the
// current source. The page starts at 0, 0 and the paper's top and left edges become negative by
// the margins.
bool AJobSettingsServer::FixCustomPaperRect(IPrinterInformation* printerInformation) {
    ADCJSSetting* mediaSize = SettingWithName(kDCJSMediaSizeName);
    if (!mediaSize)
        return false;
    const std::optional<ADCJSSettingValue>& current = mediaSize->CurrentValue();
    // Standard sizes and full-bleed custom sizes keep their rectangles; that counts as success.
    if (!current || !current->IsCustomMediaSize() || current->SupportsFullBleed())
        return true;

    NSAutoreleasePool pool;
    // For a paper of 792 by 612 points at 0, 0 with margins of 9 top, 18 left, 36 bottom and 18
    // right, the moved paper is top -9, left -18, bottom 783, right 594. The page is then 747 tall
    // and 576 wide.
    DCMediaSizeRect paper = current->PaperRect();
    DCMediaSizeRect margins =
        printerInformation->GetCustomMediaSizeMargins(GetMediaSourceName(), paper, kPointResolution);
    // The printable origin becomes 0.
    DCMediaSizeRect moved =
        DCMediaSizeRectOffset(paper, -paper.left - margins.left, -paper.top - margins.top);
    DCMediaSizeRect page =
        DCMediaSizeRectMake(0, 0, moved.bottom - margins.bottom, moved.right - margins.right);

    // Starts from the existing attributes, so everything about the size except its eight edges is
    // carried over.
    ADCValue::Dictionary attributes = current->Attributes();
    SetRect(attributes, kDCJSMediaSizePaperRectTopKey, kDCJSMediaSizePaperRectLeftKey,
            kDCJSMediaSizePaperRectBottomKey, kDCJSMediaSizePaperRectRightKey, moved);
    SetRect(attributes, kDCJSMediaSizePageRectTopKey, kDCJSMediaSizePageRectLeftKey,
            kDCJSMediaSizePageRectBottomKey, kDCJSMediaSizePageRectRightKey, page);
    // Completed before the loop, because the loop's first assignment changes the very setting that
    // current refers to.
    ADCJSSettingValue value = ADCJSSettingValue::SettingValueWithMediaSizeAttributes(attributes);
    for (std::string_view name :
         {kDCJSMediaSizeName, kDCJSPhysicalMediaSizeName, kDCJSSelectedMediaSizeName}) {
        // The three size settings must end up with the same value, so no follow-up rule may run
        // between the assignments. A failure here makes Initialize fail.
        if (!SetWithoutHeuristic(SettingWithName(name), value))
            return false;
    }
    return true;
}

// Null for an unknown name or before the model exists, which is why callers test the result first.
ADCJSSetting* AJobSettingsServer::SettingWithName(std::string_view name) const {
    return fJobSettings ? fJobSettings->SettingWithName(name) : nullptr;
}

// ---- Reading rules

AQVString AJobSettingsServer::Name(std::string_view setting, std::string_view fallback) const {
    // The fallback covers three cases: no such setting, no current value, and a value with an
    // empty name.
    ADCJSSetting* found = SettingWithName(setting);
    std::string name = found && found->CurrentValue() ? found->CurrentValue()->Name() : std::string();
    return QV(name.empty() ? fallback : name);
}

// A missing setting reads as off. Applicable tells whether the setting counts at all.
bool AJobSettingsServer::Flag(std::string_view setting) const {
    ADCJSSetting* found = SettingWithName(setting);
    return found && found->CurrentValue() && found->CurrentValue()->BooleanValue();
}

bool AJobSettingsServer::Applicable(std::string_view setting) const {
    ADCJSSetting* found = SettingWithName(setting);
    return found && found->IsApplicable();
}

// Zero is also the answer when the setting or its value is missing.
int64_t AJobSettingsServer::Integer(std::string_view setting) const {
    ADCJSSetting* found = SettingWithName(setting);
    return found && found->CurrentValue() ? found->CurrentValue()->IntegerValue() : 0;
}

int64_t AJobSettingsServer::DefaultInteger(std::string_view setting) const {
    ADCJSSetting* found = SettingWithName(setting);
    return found && found->DefaultValue() ? found->DefaultValue()->IntegerValue() : 0;
}

// Opens an operation: without a model it returns an empty result such as false, 0 or an empty
// string, otherwise it holds the mutex to the end of the function. The "return {}" does not
// compile in a void function, so those spell out both steps. It also declares a variable called
// lock in the caller's scope.
#define QV_JOB_SETTINGS_LOCK()                                                                               \
    if (!fJobSettings)                                                                                       \
        return {};                                                                                           \
    std::lock_guard<std::recursive_mutex> lock(fJobSettings->Mutex())

// ---- Operations

void AJobSettingsServer::GetRasterizerOptions(ADCCUPSOptions& options) {
    // Rewrites the options in place for the rasteriser. They are left as they came when there is
    // no model or the model offers no rewritten set.
    if (!fJobSettings || !fPPDFile)
        return;
    std::lock_guard<std::recursive_mutex> lock(fJobSettings->Mutex());
    std::optional<ADCCUPSOptions::Dictionary> rewritten =
        fJobSettings->RasterizerCUPSOptionsForCUPSOptions(options.DictionaryRepresentation(), *fPPDFile);
    if (rewritten)
        options.DictionaryRepresentation() = *rewritten;
}

// Keeps the page's sides until the next call or ClearPageSettings. IsDuplex and IsTumble look them
// up under these same two keys.
void AJobSettingsServer::SetPageSettings(IPageSettings* pageSettings) {
    if (!fJobSettings || !pageSettings)
        return;
    std::lock_guard<std::recursive_mutex> lock(fJobSettings->Mutex());
    fPageSettings.SetBoolean(AQVString("PageDuplex"), pageSettings->IsDuplex());
    fPageSettings.SetBoolean(AQVString("PageTumble"), pageSettings->IsTumble());
}

// After this IsDuplex and IsTumble answer from the job's own settings again.
void AJobSettingsServer::ClearPageSettings() {
    if (!fJobSettings)
        return;
    std::lock_guard<std::recursive_mutex> lock(fJobSettings->Mutex());
    fPageSettings.RemoveAllValues();
}

// Keys are setting names and values are the names of the values to select. The first pair that
// cannot be applied ends the call with false; pairs handled before it stay set, and the
// constraints are not solved.
bool AJobSettingsServer::ApplySettingValues(const ADictionary& values) {
    QV_JOB_SETTINGS_LOCK();
    AArray keys, names;
    values.GetKeysAndValues(keys, names);
    for (CFIndex i = 0; i < keys.GetCount(); ++i) {
        CFTypeRef key = keys.GetValueAt(i);
        CFTypeRef valueName = names.GetValueAt(i);
        // The types are checked before the casts below, since a property list could hold numbers
        // or other objects here.
        if (!key || !valueName || CFGetTypeID(key) != CFStringGetTypeID() ||
            CFGetTypeID(valueName) != CFStringGetTypeID())
            return false;
        ADCJSSetting* setting = SettingWithName(UTF8String(AQVString(static_cast<CFStringRef>(key))));
        if (!setting)
            return false;
        std::optional<ADCJSSettingValue> value =
            setting->SettingValueWithName(UTF8String(AQVString(static_cast<CFStringRef>(valueName))));
        if (!value || !setting->SetCurrentValue(*value))
            return false;
        // Gives the value the same weight as the job's own fixed ones, before the constraints are
        // solved.
        if (setting->Weight() < kLockedWeight)
            setting->SetWeight(kLockedWeight);
    }
    // Solved once after the last pair, so values that only fit together are not judged halfway.
    return ResolveConstraints();
}

AQVString AJobSettingsServer::GetPhysicalMediaSizeName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSPhysicalMediaSizeName, "");
}

// The whole sheet in points, from the physical size. It can start at negative coordinates after
// FixCustomPaperRect has moved it.
DCMediaSizeRect AJobSettingsServer::GetPaperRect() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* physical = SettingWithName(kDCJSPhysicalMediaSizeName);
    return physical && physical->CurrentValue() ? physical->CurrentValue()->PaperRect() : DCMediaSizeRectZero;
}

// A paper of 612 by 792 points at 600 x 300 becomes 5100 dots wide (612 / 72 * 600) and 3300 tall
// (792 / 72 * 300).
DCMediaSizeRect AJobSettingsServer::GetPaperRectInDots(const AResolution& resolution) {
    QV_JOB_SETTINGS_LOCK();
    // Vertical coordinates at the vertical resolution: at 600 x 300 the paper is 300 dots an inch tall.
    return DCMediaSizeRectScale(GetPaperRect(), resolution.x / 72.0, resolution.y / 72.0);
}

// The printable part of the sheet, in points and in the same coordinates as the paper rectangle.
DCMediaSizeRect AJobSettingsServer::GetPageRect() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* physical = SettingWithName(kDCJSPhysicalMediaSizeName);
    return physical && physical->CurrentValue() ? physical->CurrentValue()->PageRect() : DCMediaSizeRectZero;
}

// Only the size counts here; the page's origin is dropped. A page from 9 to 756 down and 18 to 594
// across is 747 by 576 points, which at 600 x 600 is 6225 by 4800 dots.
DCMediaSizeRect AJobSettingsServer::GetPageSizeInDots(const AResolution& resolution) {
    QV_JOB_SETTINGS_LOCK();
    DCMediaSizeRect page = GetPageRect();
    return DCMediaSizeRectScale(DCMediaSizeRectMake(0, 0, page.bottom - page.top, page.right - page.left),
                                resolution.x / 72.0, resolution.y / 72.0);
}

// Limits and margins must be in points, since scaling to dots comes last. For a paper of 792 by
// 612 with a maximum width of 576 and margins of 9 top, 18 left, 36 bottom and 18 right, the width
// is clamped to 576 and the area is 747 by 540 points. At 600 x 600 that is 6225 dots tall and
// 4500 wide.
DCMediaSizeRect AJobSettingsServer::GetPrintableArea(const AResolution& resolution,
                                                     const DCMediaSizeRect& limits,
                                                     const DCMediaSizeRect& margins) {
    QV_JOB_SETTINGS_LOCK();
    DCMediaSizeRect paper = GetPaperRect();

    // The limits hold the smallest height and width in top and left, and the largest in bottom and
    // right, as in CheckCustomMediaSize.
    double height = DCMediaSizeRectGetHeight(paper);
    double clampedHeight =
        height < limits.top ? limits.top : (height > limits.bottom ? limits.bottom : height);
    // Clamping moves only the far edge; the paper's origin stays where it is. The width is treated
    // the same way below.
    double bottom = paper.bottom + (clampedHeight - height);

    double width = DCMediaSizeRectGetWidth(paper);
    double clampedWidth = width < limits.left ? limits.left : (width > limits.right ? limits.right : width);
    double right = paper.right + (clampedWidth - width);

    // The paper less each margin once, from the origin: moving it by the page's own origin as well
    // would take the top and left margins away a second time where the page starts at them.
    DCMediaSizeRect area = DCMediaSizeRectMake(0, 0, bottom - (paper.top + margins.top) - margins.bottom,
                                               right - (paper.left + margins.left) - margins.right);
    return DCMediaSizeRectScale(area, resolution.x / 72.0, resolution.y / 72.0);
}

bool AJobSettingsServer::IsCustomMediaSize() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* physical = SettingWithName(kDCJSPhysicalMediaSizeName);
    return physical && physical->CurrentValue() && physical->CurrentValue()->IsCustomMediaSize();
}

bool AJobSettingsServer::IsBanner() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* physical = SettingWithName(kDCJSPhysicalMediaSizeName);
    return physical && physical->CurrentValue() && physical->CurrentValue()->IsBanner();
}

bool AJobSettingsServer::SupportsFullBleed() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* physical = SettingWithName(kDCJSPhysicalMediaSizeName);
    return physical && physical->CurrentValue() && physical->CurrentValue()->SupportsFullBleed();
}

AQVString AJobSettingsServer::GetMediaTypeName() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* type = SettingWithName(kDCJSMediaTypeName);
    if (!type || !type->CurrentValue())
        return AQVString();
    const ADCJSSettingValue& value = *type->CurrentValue();
    // A custom media type answers with the name of the medium it was made from, not with its own
    // name.
    return QV(value.IsCustomMediaType() ? value.OriginalMediaName() : value.Name());
}

DCMediaSizeRect AJobSettingsServer::GetMediaTypeMargins() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* type = SettingWithName(kDCJSMediaTypeName);
    if (!type || !type->CurrentValue())
        return DCMediaSizeRectZero;
    // The reference points into the model, so it is used only while the mutex is held.
    const ADCJSSettingValue& value = *type->CurrentValue();
    return DCMediaSizeRectMake(value.MarginsLimitationTop(), value.MarginsLimitationLeft(),
                               value.MarginsLimitationBottom(), value.MarginsLimitationRight());
}

bool AJobSettingsServer::IsCustomMediaType() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* type = SettingWithName(kDCJSMediaTypeName);
    return type && type->CurrentValue() && type->CurrentValue()->IsCustomMediaType();
}

AQVString AJobSettingsServer::GetMediaID() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* type = SettingWithName(kDCJSMediaTypeName);
    return type && type->CurrentValue() ? QV(type->CurrentValue()->MediaID()) : AQVString();
}

// Both must hold: the flag may be set in the model while the setting does not apply to the job.
bool AJobSettingsServer::IsBlackPenRequired() {
    QV_JOB_SETTINGS_LOCK();
    return Applicable(kDCJSIsPenConfigWithBlackPenRequiredName) &&
           Flag(kDCJSIsPenConfigWithBlackPenRequiredName);
}

AQVString AJobSettingsServer::GetMediaSourceName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSMediaSourceName, "");
}

// Returns 0 for sRGB, 1 for either Adobe RGB name and 2 for anything else, including a missing
// profile.
int32_t AJobSettingsServer::GetColorSyncProfileType() {
    QV_JOB_SETTINGS_LOCK();
    // Tested first because the generic RGB mode overrides the profile: with an sRGB profile
    // selected the result is still 2.
    if (Is(GetAMCColorModeTypeName(), kDCJSAMCColorModeTypeGenericRGBName))
        return 2;
    AQVString profile = Name(kDCJSColorSyncProfileName, "");
    if (Is(profile, kDCJSColorSyncProfileAdobeRGBName) || Is(profile, kDCJSColorSyncProfileAdobeRGB1998Name))
        return 1;
    if (Is(profile, kDCJSColorSyncProfileSRGBName))
        return 0;
    return 2;
}

AQVString AJobSettingsServer::GetPageOrientationName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSPageOrientationName, kDCJSPageOrientationPortraitName);
}

AQVString AJobSettingsServer::GetPenConfigName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSPenConfigName, kDCJSPenConfigBlackAndColorName);
}

AQVString AJobSettingsServer::GetPrintQualityName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSPrintQualityName, kDCJSPrintQualityNormalName);
}

// Shares its fallback with GetPrintQualityName, so a model without either setting gives the same
// quality from both.
AQVString AJobSettingsServer::GetAdjustedPrintQualityName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSAdjustedPrintQualityName, kDCJSPrintQualityNormalName);
}

AQVString AJobSettingsServer::GetColorModeName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSColorModeName, kDCJSColorModeChromaxeName);
}

bool AJobSettingsServer::IsGrayscaleColorMode() {
    QV_JOB_SETTINGS_LOCK();
    AQVString mode = GetColorModeName();
    return Is(mode, kDCJSColorModeGrayscaleName) || Is(mode, kDCJSColorModeBlackAndWhiteName) ||
           Is(mode, kDCJSColorModeTrueBlackName);
}

// GetColorModeName falls back to Chromaxe, which is in this list, so a model without a colour mode
// counts as managed.
bool AJobSettingsServer::IsManagedColorMode() {
    QV_JOB_SETTINGS_LOCK();
    AQVString mode = GetColorModeName();
    return Is(mode, kDCJSColorModeChromaxeName) || Is(mode, kDCJSColorModeColorSyncName) ||
           Is(mode, kDCJSColorModeApplicationManagedName) || Is(mode, kDCJSColorModeAdobeRGBName);
}

// The fallback is the unknown type, which lets GetColorSyncProfileType go on to look at the
// profile.
AQVString AJobSettingsServer::GetAMCColorModeTypeName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSAMCColorModeTypeName, kDCJSAMCColorModeTypeUnknownName);
}

AQVString AJobSettingsServer::GetGrayscaleModeName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSGrayscaleModeName, kDCJSGrayscaleModeHighQualityName);
}

bool AJobSettingsServer::IsDuplex() {
    QV_JOB_SETTINGS_LOCK();
    bool pageDuplex = true;
    // A page can turn duplex off but not on: a page value of true still leaves the decision to the
    // job's setting.
    if (fPageSettings.GetBoolean(AQVString("PageDuplex"), pageDuplex) && !pageDuplex)
        return false;
    return Flag(kDCJSDuplexName);
}

bool AJobSettingsServer::IsTumble() {
    QV_JOB_SETTINGS_LOCK();
    bool pageTumble = false;
    // Unlike duplex, a page's tumble value replaces the job's in both directions.
    if (fPageSettings.GetBoolean(AQVString("PageTumble"), pageTumble))
        return pageTumble;
    ADCJSSetting* tumble = SettingWithName(kDCJSTumbleModeName);
    int mode = tumble && tumble->CurrentValue() ? tumble->CurrentValue()->EnumValue() : 0;
    // Only these two modes mean tumble. A missing setting was read as 0 and so gives false.
    return mode == 3 || mode == 4;
}

AQVString AJobSettingsServer::GetBindingModeName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSBindingModeName, kDCJSBindingModeBookletName);
}

// For this and the adjustments that follow, 0 can be a chosen value or a missing setting.
int64_t AJobSettingsServer::GetBrightness() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSBrightnessName);
}
int64_t AJobSettingsServer::GetSaturation() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSSaturationName);
}
int64_t AJobSettingsServer::GetColorTone() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSColorToneName);
}
int64_t AJobSettingsServer::GetCyanAdjustment() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSCyanAdjustmentName);
}
int64_t AJobSettingsServer::GetMagentaAdjustment() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSMagentaAdjustmentName);
}
int64_t AJobSettingsServer::GetYellowAdjustment() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSYellowAdjustmentName);
}
int64_t AJobSettingsServer::GetBlackAdjustment() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSBlackAdjustmentName);
}
// The default getters read the model's default value, so they do not change when the job selects
// another one.
int64_t AJobSettingsServer::GetDefaultBrightness() {
    QV_JOB_SETTINGS_LOCK();
    return DefaultInteger(kDCJSBrightnessName);
}
int64_t AJobSettingsServer::GetDefaultSaturation() {
    QV_JOB_SETTINGS_LOCK();
    return DefaultInteger(kDCJSSaturationName);
}
int64_t AJobSettingsServer::GetDefaultColorTone() {
    QV_JOB_SETTINGS_LOCK();
    return DefaultInteger(kDCJSColorToneName);
}
int64_t AJobSettingsServer::GetDefaultCyanAdjustment() {
    QV_JOB_SETTINGS_LOCK();
    return DefaultInteger(kDCJSCyanAdjustmentName);
}
int64_t AJobSettingsServer::GetDefaultMagentaAdjustment() {
    QV_JOB_SETTINGS_LOCK();
    return DefaultInteger(kDCJSMagentaAdjustmentName);
}
int64_t AJobSettingsServer::GetDefaultYellowAdjustment() {
    QV_JOB_SETTINGS_LOCK();
    return DefaultInteger(kDCJSYellowAdjustmentName);
}
int64_t AJobSettingsServer::GetDefaultBlackAdjustment() {
    QV_JOB_SETTINGS_LOCK();
    return DefaultInteger(kDCJSBlackAdjustmentName);
}

// A result of 0 is ambiguous; IsInkDensityApplicable tells whether the density means anything for
// this job.
int64_t AJobSettingsServer::GetInkDensity() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSInkDensityName);
}

bool AJobSettingsServer::IsInkDensityApplicable() {
    QV_JOB_SETTINGS_LOCK();
    return Applicable(kDCJSInkDensityName);
}

int64_t AJobSettingsServer::GetDryTime() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSDryTimeName);
}

bool AJobSettingsServer::GetDryTimeAvailability() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* dryTime = SettingWithName(kDCJSDryTimeName);
    // Exactly 1 counts as available; other values, like a missing setting, give false.
    return dryTime && dryTime->UIAvailability() == 1;
}

// The six image enhancements from here to sharpness share one fallback, so a model without them
// reports each as off.
AQVString AJobSettingsServer::GetLumaboostName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSLumaboostName, kDCJSSimpleImageEnhancementOffName);
}
AQVString AJobSettingsServer::GetContrastEnhanceName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSContrastEnhanceName, kDCJSSimpleImageEnhancementOffName);
}
AQVString AJobSettingsServer::GetAcuviaName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSAcuviaName, kDCJSSimpleImageEnhancementOffName);
}
AQVString AJobSettingsServer::GetRedEyeName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSRedEyeName, kDCJSSimpleImageEnhancementOffName);
}
AQVString AJobSettingsServer::GetSmoothingName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSSmoothingName, kDCJSSimpleImageEnhancementOffName);
}
AQVString AJobSettingsServer::GetSharpnessName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSSharpnessName, kDCJSSimpleImageEnhancementOffName);
}

AQVString AJobSettingsServer::GetEdgeControlName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSEdgeControlName, kDCJSEdgeControlOffName);
}

bool AJobSettingsServer::IsResolutionEnhancement() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSResolutionEnhancementName);
}
bool AJobSettingsServer::IsEconoMode() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSEconoModeName);
}
bool AJobSettingsServer::IsLossless() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSLosslessName);
}

AQVString AJobSettingsServer::GetCompressionName() {
    QV_JOB_SETTINGS_LOCK();
    return Name(kDCJSCompressionName, kDCJSCompressionAutomaticName);
}

int64_t AJobSettingsServer::GetTotalSidesImaged() {
    QV_JOB_SETTINGS_LOCK();
    return Integer(kDCJSTotalSidesImagedName);
}

// Reads the value's string, not its name, because the title is free text stored as a string value
// by RunJobChecks.
AQVString AJobSettingsServer::GetDocumentName() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* document = SettingWithName(kDCJSDocumentNameName);
    return document && document->CurrentValue() ? QV(document->CurrentValue()->StringValue()) : AQVString();
}

bool AJobSettingsServer::IsPrintToDisk() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSPrintToDiskName);
}
bool AJobSettingsServer::IsDumpRawImage() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSDumpRawImageName);
}
bool AJobSettingsServer::IsDontSendPCL() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSDontSendPCLName);
}
bool AJobSettingsServer::IsAutoMediaWidthSensorApplicable() {
    QV_JOB_SETTINGS_LOCK();
    return Applicable(kDCJSAutoMediaWidthSensorName);
}
// Does not look at applicability; a caller that cares must also ask
// IsAutoMediaWidthSensorApplicable. The quiet mode and bottom margin pairs work the same way.
bool AJobSettingsServer::IsAutoMediaWidthSensorOn() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSAutoMediaWidthSensorName);
}
bool AJobSettingsServer::IsQuietModeApplicable() {
    QV_JOB_SETTINGS_LOCK();
    return Applicable(kDCJSQuietModeName);
}
bool AJobSettingsServer::IsQuietModeOn() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSQuietModeName);
}
bool AJobSettingsServer::IsAutoDuplexerInstalled() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSAutoDuplexerInstalledName);
}
bool AJobSettingsServer::IsLowerTrayInstalled() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSLowerTrayInstalledName);
}
bool AJobSettingsServer::IsManualBorderless() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSManualBorderlessName);
}

int32_t AJobSettingsServer::GetOversprayScaling() {
    QV_JOB_SETTINGS_LOCK();
    ADCJSSetting* overspray = SettingWithName(kDCJSOversprayScalingName);
    // The raw enumeration number goes to the caller, with 0 when nothing is selected.
    return overspray && overspray->CurrentValue() ? overspray->CurrentValue()->EnumValue() : 0;
}

bool AJobSettingsServer::IsBrisaModeActive() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSBrisaIsActiveName);
}
bool AJobSettingsServer::IsMinimizeBottomMarginApplicable() {
    QV_JOB_SETTINGS_LOCK();
    return Applicable(kDCJSMinimizeBottomMarginName);
}
bool AJobSettingsServer::IsMinimizeBottomMarginOn() {
    QV_JOB_SETTINGS_LOCK();
    return Flag(kDCJSMinimizeBottomMarginName);
}

// QV_CURRENT_TIME replaces the clock when it is set, which makes output that carries a time
// repeatable. Without a settings model the result is 0, not the time.
int64_t AJobSettingsServer::GetCurrentTime() {
    QV_JOB_SETTINGS_LOCK();
    IProcessInfo* processInfo = fEnvironment ? fEnvironment->GetProcessInfo() : nullptr;
    std::string fixed = processInfo
                            ? UTF8String(processInfo->GetEnvironmentValue(AQVString("QV_CURRENT_TIME")))
                            : std::string();
    // Unset and empty both mean the real clock.
    if (fixed.empty())
        return static_cast<int64_t>(std::time(nullptr));
    // "%ld": blanks, a sign and digits; 0 when the text does not start with a number.
    errno = 0;
    // Text such as "1000 s" gives 1000; text without a leading number gives 0 and does not bring
    // back the real clock.
    long long seconds = std::strtoll(fixed.c_str(), nullptr, 10);
    return static_cast<int64_t>(seconds);
}
