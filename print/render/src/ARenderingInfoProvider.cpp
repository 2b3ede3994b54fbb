/*
 * Answers the renderer's questions about the job by combining the job settings with the printer
 * information. Most answers take names from the settings, such as media type, quality and pen
 * configuration, and look them up in the printer information. Initialize supplies both objects;
 * until then the methods return neutral defaults instead of failing. The raster rectangles are
 * built in steps, from the page size converted to dots and then enlarged by the extra skip or the
 * overspray.
 */
#include "render/ARenderingInfoProvider.h"

#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"
#include "render/ARasterFormatFactory.h"

#include <drivercore/DCConstants.h>

#include <cmath>

namespace {

IRasterFormat* CreateFromColorFormat(const ADictionary& attributes) {
    return ARasterFormatFactory::Instance().CreateRasterFormat(attributes);
}

// Converts to an unsigned integer without undefined behaviour: 2550.9 becomes 2550, and values too
// large are held at the maximum. The test is written as a negation so that NaN also gives 0.
uint32_t Truncated(double value) {
    if (!(value > 0))
        return 0;
    return value >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(value);
}

} // namespace

ARenderingInfoProvider::ARenderingInfoProvider() = default;

ARenderingInfoProvider::~ARenderingInfoProvider() = default;

// The format creator is set on the class and not on this object, so it serves all users of
// APrinterInformation. It is installed before a colour format can be requested through this
// provider.
void ARenderingInfoProvider::Initialize(IPrinterInformation* printerInformation,
                                        IJobSettingsServer* jobSettings) {
    // Colour formats of the product description are made by our factory.
    APrinterInformation::SetRasterFormatCreator(CreateFromColorFormat);
    fPrinterInformation.Reset(printerInformation, true);
    fJobSettings.Reset(jobSettings, true);
}

IRasterFormat* ARenderingInfoProvider::GetRasterFormat() {
    // A separate flag records the attempt, so a null format is remembered as well and not looked
    // up again. A call before Initialize would therefore fix the answer at null.
    if (!fRasterFormatMade) {
        fRasterFormatMade = true;
        fRasterFormat.Reset(CreateRasterFormat());
    }
    return fRasterFormat.Get();
}

IRasterFormat* ARenderingInfoProvider::CreateRasterFormat() {
    if (!fPrinterInformation || !fJobSettings)
        return nullptr;
    IJobSettingsServer& js = *fJobSettings;
    // Unlike the lookups below, this one also depends on the colour mode.
    return fPrinterInformation->GetColorFormat(js.GetMediaTypeName(), js.GetColorModeName(),
                                               js.GetPrintQualityName(), js.GetPenConfigName());
}

// Defines a method that passes the media type, print quality and pen configuration to the method
// of the same name on the printer information. Default is returned while either source is absent,
// so callers have to cope with empty resolutions and zero levels.
#define QV_PRINT_MODE_ANSWER(Type, Name, Default)                                                            \
    Type ARenderingInfoProvider::Name() {                                                                    \
        if (!fPrinterInformation || !fJobSettings)                                                           \
            return Default;                                                                                  \
        IJobSettingsServer& js = *fJobSettings;                                                              \
        return fPrinterInformation->Name(js.GetMediaTypeName(), js.GetPrintQualityName(),                    \
                                         js.GetPenConfigName());                                             \
    }

// The input resolution sizes the main raster rectangle, and the output colour resolution sizes the
// colour one.
QV_PRINT_MODE_ANSWER(AResolution, GetInputResolution, AResolution())
QV_PRINT_MODE_ANSWER(AResolution, GetRendererBlackResolution, AResolution())
QV_PRINT_MODE_ANSWER(AResolution, GetRendererColorResolution, AResolution())
QV_PRINT_MODE_ANSWER(AResolution, GetOutputBlackResolution, AResolution())
QV_PRINT_MODE_ANSWER(AResolution, GetOutputColorResolution, AResolution())
QV_PRINT_MODE_ANSWER(int32_t, GetOutputBlackLevels, 0)
QV_PRINT_MODE_ANSWER(int32_t, GetOutputColorLevels, 0)

#undef QV_PRINT_MODE_ANSWER

bool ARenderingInfoProvider::IsHighestQuality() {
    const std::string_view highest = kDCJSPrintQualityHighestName;
    // Compares the quality after the printer's mapping, which can differ from the name chosen in
    // the job settings.
    AQVString mapped = GetMappedQuality();
    return mapped == AQVString(std::string(highest).c_str());
}

int32_t ARenderingInfoProvider::GetPCLMediaType() {
    if (!fPrinterInformation || !fJobSettings)
        return 0;
    return fPrinterInformation->GetPCLMediaType(fJobSettings->GetMediaTypeName(),
                                                fJobSettings->GetPenConfigName());
}

int32_t ARenderingInfoProvider::GetPCLMediaSize() {
    if (!fPrinterInformation || !fJobSettings)
        return 0;
    return fPrinterInformation->GetPCLCode(fJobSettings->GetPhysicalMediaSizeName());
}

AQVString ARenderingInfoProvider::GetMappedQuality() {
    if (!fPrinterInformation || !fJobSettings)
        return AQVString();
    IJobSettingsServer& js = *fJobSettings;
    return fPrinterInformation->GetMappedQuality(js.GetMediaTypeName(), js.GetPrintQualityName(),
                                                 js.GetPenConfigName());
}

// Same mapping as GetMappedQuality, but starting from the adjusted quality name. IsHighestQuality,
// GetSlope and GetIntercept use the unadjusted one.
AQVString ARenderingInfoProvider::GetMappedAdjustedQuality() {
    if (!fPrinterInformation || !fJobSettings)
        return AQVString();
    IJobSettingsServer& js = *fJobSettings;
    return fPrinterInformation->GetMappedQuality(js.GetMediaTypeName(), js.GetAdjustedPrintQualityName(),
                                                 js.GetPenConfigName());
}

// Width in dots at the input resolution, with any fraction of a dot cut off.
uint32_t ARenderingInfoProvider::GetRasterWidth() {
    DCMediaSizeRect rect = GetRasterRect();
    return Truncated(rect.right - rect.left);
}

// The one place that chooses between full bleed and printable size, so the main and colour
// rectangles always follow the same choice.
DCMediaSizeRect ARenderingInfoProvider::GetRasterRectAt(const AResolution& resolution) {
    if (fJobSettings && fJobSettings->SupportsFullBleed())
        return GetFullBleedRect(resolution);
    return GetPrintableRect(resolution);
}

DCMediaSizeRect ARenderingInfoProvider::GetRasterRect() {
    return GetRasterRectAt(GetInputResolution());
}

DCMediaSizeRect ARenderingInfoProvider::GetColorRasterRect() {
    return GetRasterRectAt(GetOutputColorResolution());
}

// Takes the renderer's colour resolution, while GetColorRasterRect is sized by the output colour
// resolution; the two need not be equal.
uint32_t ARenderingInfoProvider::GetColorVerticalResolution() {
    return Truncated(GetRendererColorResolution().y);
}

AQVString ARenderingInfoProvider::GetPenConfigName() {
    return fJobSettings ? fJobSettings->GetPenConfigName() : AQVString();
}

// Skipping is allowed unless the printer information says otherwise.
bool ARenderingInfoProvider::CanSkipWhiteSpace() {
    return fPrinterInformation ? fPrinterInformation->CanSkipWhiteSpace() : true;
}

int32_t ARenderingInfoProvider::GetSlope() {
    if (!fPrinterInformation || !fJobSettings)
        return 0;
    // Looked up by the mapped quality, not by the name in the job settings; GetIntercept does the
    // same, so both values belong to one entry.
    return fPrinterInformation->GetSlope(fJobSettings->GetMediaTypeName(), GetMappedQuality());
}

int32_t ARenderingInfoProvider::GetIntercept() {
    if (!fPrinterInformation || !fJobSettings)
        return 0;
    return fPrinterInformation->GetIntercept(fJobSettings->GetMediaTypeName(), GetMappedQuality());
}

DCMediaSizeRect ARenderingInfoProvider::GetExtraSkipInfo() {
    if (!fPrinterInformation || !fJobSettings)
        return DCMediaSizeRect{};
    return fPrinterInformation->GetExtraSkipInfo(fJobSettings->GetPhysicalMediaSizeName());
}

DCMediaSizeRect ARenderingInfoProvider::GetPageRect() {
    return fJobSettings ? fJobSettings->GetPageRect() : DCMediaSizeRect{};
}

DCMediaSizeRect ARenderingInfoProvider::GetPaperRect() {
    return fJobSettings ? fJobSettings->GetPaperRect() : DCMediaSizeRect{};
}

DCMediaSizeRect ARenderingInfoProvider::GetMediaTypeMargins() {
    return fJobSettings ? fJobSettings->GetMediaTypeMargins() : DCMediaSizeRect{};
}

DCMediaSizeRect ARenderingInfoProvider::GetOversprayInfo() {
    if (!fPrinterInformation || !fJobSettings)
        return DCMediaSizeRect{};
    // The amounts depend on the job's overspray scaling as well as on the paper size.
    return fPrinterInformation->GetOversprayInfo(fJobSettings->GetPhysicalMediaSizeName(),
                                                 fJobSettings->GetOversprayScaling());
}

bool ARenderingInfoProvider::IsDuplex() {
    return fJobSettings && fJobSettings->IsDuplex();
}

bool ARenderingInfoProvider::IsTumble() {
    return fJobSettings && fJobSettings->IsTumble();
}

int64_t ARenderingInfoProvider::GetBandHeight() {
    // The fallback of 75 rows applies only without printer information, as do the neutral
    // multipliers of 1 below.
    return fPrinterInformation ? fPrinterInformation->GetBandHeight() : 75;
}

int64_t ARenderingInfoProvider::GetBandHeightMultiply() {
    return fPrinterInformation ? fPrinterInformation->GetBandHeightMultiply() : 1;
}

int64_t ARenderingInfoProvider::GetUnpaddingMultiplierForInputBandWidth() {
    return fPrinterInformation ? fPrinterInformation->GetUnpaddingMultiplierForInputBandWidth() : 1;
}

// Keeps only the size of the page and puts its origin at 0, 0. Page coordinates count 72 to the
// inch, so a page of 612 by 792 at 600 dots per inch becomes 5100 dots wide and 6600 high.
DCMediaSizeRect ARenderingInfoProvider::GetPageRectInDots(const AResolution& resolution) {
    DCMediaSizeRect page = GetPageRect();
    return DCMediaSizeRect{0, 0, (page.bottom - page.top) * resolution.y / 72,
                           (page.right - page.left) * resolution.x / 72};
}

DCMediaSizeRect ARenderingInfoProvider::GetPrintableRect(const AResolution& resolution) {
    DCMediaSizeRect rect = GetPageRectInDots(resolution);
    DCMediaSizeRect skip = GetExtraSkipInfo();
    // Skip values are divided by 2400, not 72: a left skip of 48 at 600 dots per inch adds 48 *
    // 600 / 2400 = 12 dots. Only the size grows; the origin stays at 0, 0.
    rect.bottom += skip.top * resolution.y / 2400;
    rect.right += skip.left * resolution.x / 2400;
    return rect;
}

DCMediaSizeRect ARenderingInfoProvider::GetFullBleedRect(const AResolution& resolution) {
    DCMediaSizeRect rect = GetPageRectInDots(resolution);
    DCMediaSizeRect overspray = GetOversprayInfo();
    // Overspray counts on both opposite edges: 60 at the top and 60 at the bottom add 120 * 600 /
    // 2400 = 30 rows at 600 dots per inch.
    rect.bottom += (overspray.top + overspray.bottom) * resolution.y / 2400;
    rect.right += (overspray.left + overspray.right) * resolution.x / 2400;
    return rect;
}
