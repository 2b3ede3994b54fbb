/*
 * Produces the bytes of a printer command from its name. GetCommandBytes finds the handler for the
 * name in a table that Initialize has filled, and the handler expands a cached template with
 * values taken from the job settings, the printer information and the rendering information. Where
 * a source it needs is null or a setting does not apply, a handler generally answers with an empty
 * buffer, so the command drops out of the stream. The raster data format takes a second lookup,
 * from pen configuration to format name to payload builder. Initialize has to run before the first
 * request, because both tables are empty until then.
 */
#include "render/APCLServer.h"

#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"
#include "render/ARenderingInfoProvider.h"

#include <drivercore/DCConstants.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string_view>

namespace {

// A string_view need not end in a null byte, so the temporary std::string supplies one for the
// constructor.
AQVString Name(std::string_view name) {
    return AQVString(std::string(name).c_str());
}

// Fills the caller's own struct through localtime_r, so no static buffer is shared between
// threads. The fields are in the local time zone, and false means the time could not be converted.
bool LocalTime(int64_t seconds, struct tm& parts) {
    time_t time = static_cast<time_t>(seconds);
    return localtime_r(&time, &parts) != nullptr;
}

// 16 bits of a truncated coordinate or count, most significant first.
ABuffer BigEndian16(double value) {
    // Going through int64_t keeps negative values defined, since converting a negative double
    // straight to an unsigned type is not. Only the low 16 bits survive: -1.5 becomes -1 and goes
    // out as FF FF, and 70000 goes out as 11 70.
    return PDLBigEndian16Argument(static_cast<uint32_t>(static_cast<int64_t>(value)));
}

// Maps a media source name to the template placed inside the media source command and, unless
// appended is null, to a second template sent right after it.
struct AMediaSourceEntry {
    const char* source;
    const char* subCommand;
    const char* appended;
};

constexpr AMediaSourceEntry kMediaSources[] = {
    {"Tray1", "pdl-media-source-tray-one", nullptr},
    {"Tray2", "pdl-media-source-tray-two", nullptr},
    {"Hagaki", "pdl-media-source-hagaki", nullptr},
    {"ManualFeed", "pdl-media-source-manual-feed", nullptr},
    {"RearManualFeed", "pdl-media-source-manual-feed", "pdl-media-source-auto-pick-disabled"},
    {"Autoselect", "pdl-media-source-auto-select", nullptr},
    {"UpperThenLower", "pdl-media-source-upper-then-lower", "pdl-media-source-auto-pick"},
    {"LowerThenUpper", "pdl-media-source-lower-then-upper", "pdl-media-source-auto-pick"},
    {"PhotoTray", "pdl-media-source-photo-tray", "pdl-media-source-auto-pick"},
    {"CDTray", "pdl-media-source-cd-tray", "pdl-media-source-auto-pick-disabled"},
    {"SpecialTray", "pdl-media-source-manual-feed", "pdl-media-source-auto-pick-disabled"},
};

// Built on the first call and deliberately left on the heap, so the map has no destructor to run
// at exit while something may still be using it.
const std::map<AQVString, AQVString>& PageOrientationCommands() {
    static const auto* commands = new std::map<AQVString, AQVString>{
        {Name(kDCJSPageOrientationPortraitName), AQVString("pdl-page-orientation-portrait")},
        {Name(kDCJSPageOrientationLandscapeName), AQVString("pdl-page-orientation-landscape")},
        {Name(kDCJSPageOrientationReversePortraitName), AQVString("pdl-page-orientation-reverse-portrait")},
        {Name(kDCJSPageOrientationReverseLandscapeName), AQVString("pdl-page-orientation-reverse-landscape")},
    };
    return *commands;
}

const bool kRegistered = APDLServer::Registry().Register("APCLServer", &APCLServer::CreateShared);

} // namespace

IPDLServer* APCLServer::CreateShared() {
    (void)kRegistered;
    return ASharedObject<APCLServer>::Create();
}

APCLServer::APCLServer() = default;

APCLServer::~APCLServer() = default;

// The handler receives the requested name, which lets one function such as Template serve many
// commands. An unregistered name falls through to the base class, which answers with an empty
// buffer.
ABuffer APCLServer::GetCommandBytes(const AQVString& commandName) {
    if (ACommandFunction function = fCommands.Find(commandName))
        return (this->*function)(commandName);
    return APDLServer::GetCommandBytes(commandName);
}

bool APCLServer::Initialize(IPrinterInformation* printerInfo, IJobSettingsServer* jobSettings,
                            IPDLGenerationJobInfo* renderingInfo) {
    // The base call runs RegisterCommands and stores the three information sources that the
    // handlers read.
    bool result = APDLServer::Initialize(printerInfo, jobSettings, renderingInfo);
    RegisterRasterDataFormats();
    return result;
}

// Makes a further name answer with its stored template, without arguments.
void APCLServer::RegisterTemplateCommand(const AQVString& commandName) {
    fCommands.Register(commandName, &APCLServer::Template);
}

void APCLServer::RegisterCommands() {
    struct AEntry {
        const char* name;
        ACommandFunction function;
    };
    // Names bound to Template go out as the printer information stores them; the others need a
    // value or a condition. Some templates used by the handlers, such as "pdl-resolution" and
    // "pdl-media-size-perf-skip", are not in this table because they serve only as building
    // blocks.
    static constexpr AEntry kCommands[] = {
        {"pdl-language-version", &APCLServer::Template},
        {"pdl-pcl-born-on-date", &APCLServer::PCLBornOnDate},
        {"pdl-pjl-born-on-date", &APCLServer::PJLBornOnDate},
        {"pdl-flush-raster", &APCLServer::FlushRaster},
        {"pdl-reset", &APCLServer::Template},
        {"pdl-end-job", &APCLServer::Template},
        {"pdl-end-job-pjl", &APCLServer::Template},
        {"pdl-form-feed", &APCLServer::Template},
        {"pdl-cancel", &APCLServer::Template},
        {"pdl-form-feed-banner", &APCLServer::FormFeedBanner},
        {"pdl-media-size", &APCLServer::MediaSize},
        {"pdl-paper-width-height", &APCLServer::PaperWidthHeight},
        {"pdl-media-type", &APCLServer::MediaType},
        {"pdl-media-type-sub-type", &APCLServer::MediaTypeSubType},
        {"pdl-print-quality", &APCLServer::PrintQuality},
        {"pdl-media-source", &APCLServer::MediaSource},
        {"pdl-media-source-preload", &APCLServer::MediaSourcePreload},
        {"pdl-media-source-auto-pick", &APCLServer::Template},
        {"pdl-color-space-mode", &APCLServer::ColorSpaceMode},
        {"pdl-ink-dry-time", &APCLServer::InkDryTime},
        {"pdl-duplex-mode", &APCLServer::DuplexMode},
        {"pdl-kcmy-vertical-resolution", &APCLServer::KCMYVerticalResolution},
        {"pdl-max-raster-width", &APCLServer::MaxRasterWidth},
        {"pdl-raster-data-format", &APCLServer::RasterDataFormat},
        {"pdl-raster-cmd-start", &APCLServer::Template},
        {"pdl-raster-begin", &APCLServer::Template},
        {"pdl-raster-end", &APCLServer::Template},
        {"pdl-raster-plane-size-begin", &APCLServer::Template},
        {"pdl-raster-plane-size-end", &APCLServer::Template},
        {"pdl-raster-plane-size-end-final", &APCLServer::Template},
        {"pdl-raster-cmd-skip", &APCLServer::Template},
        {"pdl-raster-cmd-end", &APCLServer::Template},
        {"pdl-raster-cmd-skip-last", &APCLServer::Template},
        {"pdl-raster-cmd-transfer-row", &APCLServer::Template},
        {"pdl-raster-compression-level-0", &APCLServer::Template},
        {"pdl-raster-compression-level-2", &APCLServer::Template},
        {"pdl-move-cap-vertical-begin", &APCLServer::Template},
        {"pdl-move-cap-vertical-end", &APCLServer::Template},
        {"pdl-uni-directional-printing", &APCLServer::Template},
        {"pdl-media-sensor-on", &APCLServer::MediaSensorOn},
        {"pdl-raster-cmd-skip-zero-vert", &APCLServer::Template},
        {"pdl-morvel-special1", &APCLServer::Template},
        {"pdl-morvel-special2", &APCLServer::Template},
        {"pdl-morvel-depletion0", &APCLServer::Template},
        {"pdl-morvel-depletion3ch", &APCLServer::Template},
        {"pdl-morvel-shingling3", &APCLServer::Template},
        {"pdl-page-count", &APCLServer::PageCount},
        {"pdl-horizontal-resolution", &APCLServer::HorizontalResolution},
        {"pdl-color-tone", &APCLServer::ColorTone},
        {"pdl-color-brightness", &APCLServer::ColorBrightness},
        {"pdl-color-saturation", &APCLServer::ColorSaturation},
        {"pdl-ink-density", &APCLServer::InkDensity},
        {"pdl-ink-density-if-applicable", &APCLServer::InkDensityIfApplicable},
        {"pdl-color-on-page", &APCLServer::ColorOnPage},
        {"pdl-full-bleed-oversprays", &APCLServer::FullBleedOversprays},
        {"pdl-minimize-bottom-margin", &APCLServer::MinimizeBottomMargin},
        {"pdl-page-orientation", &APCLServer::PageOrientation},
    };
    for (const AEntry& entry : kCommands)
        fCommands.Register(AQVString(entry.name), entry.function);
}

// The keys must match the strings that GetPCLRasterDataFormat returns, since RasterDataFormat
// sends nothing for a name it does not find here.
void APCLServer::RegisterRasterDataFormats() {
    fRasterDataFormats.Register(AQVString("kRasterDataFormatK"), &APCLServer::RasterDataFormatK);
    fRasterDataFormats.Register(AQVString("kRasterDataFormatKCMY"), &APCLServer::RasterDataFormatKCMY);
    fRasterDataFormats.Register(AQVString("kRasterDataFormatCMY"), &APCLServer::RasterDataFormatCMY);
    fRasterDataFormats.Register(AQVString("kRasterDataFormatKCCMMY"), &APCLServer::RasterDataFormatKCCMMY);
    fRasterDataFormats.Register(AQVString("kRasterDataFormatzCMYcmGg"),
                                &APCLServer::RasterDataFormatzCMYcmGg);
    fRasterDataFormats.Register(AQVString("kRasterDataFormatKCMYcmkgGz"),
                                &APCLServer::RasterDataFormatKCMYcmkgGz);
}

ABuffer APCLServer::Template(const AQVString& commandName) {
    return GetCachedTemplate(commandName);
}

ABuffer APCLServer::PCLBornOnDate(const AQVString& commandName) {
    struct tm parts {};
    if (!GetJobSettings() || !LocalTime(GetJobSettings()->GetCurrentTime(), parts))
        return ABuffer();
    // One binary byte per field, in the order of placeholders 1 to 7. The year keeps two digits,
    // so 2031 becomes 31. tm_mon and tm_wday count from 0 and are shifted to start at 1, which
    // makes Sunday 1.
    const uint8_t bytes[7] = {
        static_cast<uint8_t>((parts.tm_year + 1900) % 100),
        static_cast<uint8_t>(parts.tm_mon + 1),
        static_cast<uint8_t>(parts.tm_mday),
        static_cast<uint8_t>(parts.tm_wday + 1),
        static_cast<uint8_t>(parts.tm_hour),
        static_cast<uint8_t>(parts.tm_min),
        static_cast<uint8_t>(parts.tm_sec),
    };
    return ExpandWithSevenBytes(commandName, bytes);
}

ABuffer APCLServer::PJLBornOnDate(const AQVString& commandName) {
    struct tm parts {};
    if (!GetJobSettings() || !LocalTime(GetJobSettings()->GetCurrentTime(), parts))
        return ABuffer();
    char text[56];
    // Fixed-width fields without separators: 5 March 2031, 14:07:09 becomes "20310305140709".
    // Unlike the PCL form, this one has the full year and no weekday.
    std::snprintf(text, sizeof text, "%4d%02d%02d%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return ExpandWithText(commandName, text);
}

ABuffer APCLServer::FlushRaster(const AQVString& /*commandName*/) {
    if (!GetPrinterInformation())
        return ABuffer();
    int64_t size = GetPrinterInformation()->GetRasterFlushBufferSize();
    // The answer is a buffer of the size the printer information gives, not a template. The test
    // comes before the cast because a negative size would turn into a huge size_t.
    return size > 0 ? ABuffer(static_cast<size_t>(size)) : ABuffer();
}

ABuffer APCLServer::FormFeedBanner(const AQVString& commandName) {
    if (!GetJobSettings() || !GetJobSettings()->IsBanner())
        return ABuffer();
    return GetCachedTemplate(commandName);
}

ABuffer APCLServer::MediaSize(const AQVString& commandName) {
    if (!GetRenderingInfo() || !GetJobSettings())
        return ABuffer();
    char code[56];
    // The sign is written even for positive codes, and zeros pad to four characters in all: 26
    // becomes "+026", 101 becomes "+101" and -1 becomes "-001".
    std::snprintf(code, sizeof code, "%+04d", static_cast<int>(GetRenderingInfo()->GetPCLMediaSize()));
    // Passed as the second argument even when empty. A template that has a second placeholder then
    // just loses it, whereas leaving the argument out would empty the whole command.
    ABuffer perfSkip;
    if (GetJobSettings()->IsBanner())
        perfSkip = GetCachedTemplate(AQVString("pdl-media-size-perf-skip"));
    return ExpandWithTwoBytes(commandName, PDLTextArgument(code), perfSkip);
}

ABuffer APCLServer::PaperWidthHeight(const AQVString& commandName) {
    // Explicit dimensions are sent only for media size code 101; with any other code the command
    // is empty.
    if (!GetRenderingInfo() || !GetJobSettings() || GetRenderingInfo()->GetPCLMediaSize() != 101)
        return ABuffer();
    DCMediaSizeRect paper = GetJobSettings()->GetPaperRectInDots(GetRenderingInfo()->GetInputResolution());
    return ExpandWithTwoBytes(commandName, BigEndian16(paper.right - paper.left),
                              BigEndian16(paper.bottom - paper.top));
}

ABuffer APCLServer::MediaType(const AQVString& commandName) {
    if (!GetRenderingInfo())
        return ABuffer();
    return ExpandWithSigned(commandName, GetRenderingInfo()->GetPCLMediaType());
}

ABuffer APCLServer::MediaTypeSubType(const AQVString& commandName) {
    if (!GetPrinterInformation() || !GetJobSettings())
        return ABuffer();
    // The id is cut to its low 16 bits, so -1 would go out as FF FF.
    int32_t mediaId = GetPrinterInformation()->GetKRXMediaId(GetJobSettings()->GetMediaTypeName());
    return ExpandWithBytes(commandName, PDLBigEndian16Argument(static_cast<uint32_t>(mediaId)));
}

ABuffer APCLServer::PrintQuality(const AQVString& commandName) {
    if (!GetPrinterInformation() || !GetRenderingInfo())
        return ABuffer();
    // The quality selects the name of another command, whose template becomes the argument of this
    // one. An empty name means there is nothing to send for this quality.
    AQVString qualityCommand =
        GetPrinterInformation()->GetPDLQualityCommand(GetRenderingInfo()->GetMappedAdjustedQuality());
    if (qualityCommand.IsEmpty())
        return ABuffer();
    return ExpandWithBytes(commandName, GetCachedTemplate(qualityCommand));
}

// Chooses the templates for a media source. A banner job takes the tray one banner template
// whatever source is named, and a name not in the table falls back to tray one.
void APCLServer::GetMediaSourceCommands(const AQVString& mediaSource, bool banner, AQVString& subCommand,
                                        AQVString& appended) {
    // Cleared first so that a value the caller passed in does not survive on the paths that append
    // nothing.
    appended = AQVString();
    if (banner) {
        subCommand = AQVString("pdl-media-source-tray-one-banner");
        return;
    }
    for (const AMediaSourceEntry& entry : kMediaSources) {
        if (mediaSource.Compare(entry.source) == kCFCompareEqualTo) {
            subCommand = AQVString(entry.subCommand);
            if (entry.appended)
                appended = AQVString(entry.appended);
            return;
        }
    }
    subCommand = AQVString("pdl-media-source-tray-one");
}

ABuffer APCLServer::MediaSource(const AQVString& commandName) {
    if (!GetJobSettings())
        return ABuffer();
    AQVString subCommand;
    AQVString appended;
    GetMediaSourceCommands(GetJobSettings()->GetMediaSourceName(), GetJobSettings()->IsBanner(), subCommand,
                           appended);
    // The chosen template goes inside the media source command and the appended one follows it as
    // a separate piece. "UpperThenLower", for instance, yields the expanded command with the
    // upper-then-lower bytes, then the auto-pick bytes.
    ABuffer bytes = ExpandWithBytes(commandName, GetCachedTemplate(subCommand));
    if (!appended.IsEmpty())
        bytes.Append(GetCachedTemplate(appended));
    return bytes;
}

ABuffer APCLServer::MediaSourcePreload(const AQVString& commandName) {
    // The roles are turned round here: the requested name supplies the argument, and
    // "pdl-media-source" is the template that wraps it.
    return ExpandWithBytes(AQVString("pdl-media-source"), GetCachedTemplate(commandName));
}

ABuffer APCLServer::ColorSpaceMode(const AQVString& commandName) {
    IJobSettingsServer* settings = GetJobSettings();
    if (!settings)
        return ABuffer();
    const char* space = "pdl-color-space-sRGB";
    // Application-managed colour takes precedence, and the profile type is then not looked at.
    // Otherwise types 1 and 2 select their own spaces and any other type keeps sRGB.
    if (settings->GetColorModeName() == Name(kDCJSColorModeApplicationManagedName)) {
        space = "pdl-color-space-ColorSync-ICM";
    } else {
        switch (settings->GetColorSyncProfileType()) {
        case 1:
            space = "pdl-color-space-AdobeRGB";
            break;
        case 2:
            space = "pdl-color-space-ColorSync-ICM";
            break;
        default:
            break;
        }
    }
    return ExpandWithBytes(commandName, GetCachedTemplate(AQVString(space)));
}

ABuffer APCLServer::InkDryTime(const AQVString& commandName) {
    if (!GetJobSettings() || !GetJobSettings()->GetDryTimeAvailability())
        return ABuffer();
    // The time travels as one binary byte, so only its low 8 bits are sent: 300 would go out as
    // 44.
    return ExpandWithByte(commandName, static_cast<int>(GetJobSettings()->GetDryTime()));
}

ABuffer APCLServer::DuplexMode(const AQVString& /*commandName*/) {
    if (!GetJobSettings() || !GetJobSettings()->IsDuplex())
        return ABuffer();
    // A simplex job gets no command at all rather than one that switches duplex off.
    return GetCachedTemplate(AQVString("pdl-duplex-mode-automatic"));
}

ABuffer APCLServer::KCMYVerticalResolution(const AQVString& /*commandName*/) {
    if (!GetRenderingInfo())
        return ABuffer();
    // Shares the "pdl-resolution" template with HorizontalResolution, but writes a whole number
    // where that one writes a real.
    return ExpandWithUnsigned(AQVString("pdl-resolution"),
                              static_cast<uint64_t>(GetRenderingInfo()->GetColorVerticalResolution()));
}

ABuffer APCLServer::MaxRasterWidth(const AQVString& commandName) {
    int64_t width = 0;
    // A nonzero "RasterWidth" set through SetParameters overrides the width of the rendering
    // information. An explicit 0 counts as not set.
    if (!GetParameters().GetInteger64(AQVString("RasterWidth"), width) || width == 0) {
        if (!GetRenderingInfo())
            return ABuffer();
        width = static_cast<int64_t>(GetRenderingInfo()->GetRasterWidth());
    }
    return ExpandWithUnsigned(commandName, static_cast<uint64_t>(width));
}

ABuffer APCLServer::RasterDataFormat(const AQVString& commandName) {
    if (!GetPrinterInformation() || !GetRenderingInfo())
        return ABuffer();
    AQVString format =
        GetPrinterInformation()->GetPCLRasterDataFormat(GetRenderingInfo()->GetPenConfigName());
    ARasterDataFormatFunction function = fRasterDataFormats.Find(format);
    if (!function)
        return ABuffer();
    // The payload is built before the command because its length is the first argument, in
    // decimal, and the payload itself the second. Four components give 26 bytes, so the length is
    // written as "26".
    ABuffer payload = (this->*function)();
    return ExpandWithLengthAndBytes(commandName, payload.GetLength(), payload);
}

ABuffer APCLServer::MediaSensorOn(const AQVString& commandName) {
    IJobSettingsServer* settings = GetJobSettings();
    // The sensor must both apply to this job and be switched on; otherwise nothing is sent.
    if (!settings || !settings->IsAutoMediaWidthSensorApplicable() || !settings->IsAutoMediaWidthSensorOn())
        return ABuffer();
    return GetCachedTemplate(commandName);
}

ABuffer APCLServer::PageCount(const AQVString& commandName) {
    // Zero is what goes out when the count is not given: for duplex jobs, without job settings, or
    // when the sides do not fit 16 bits. So 70000 sides are sent as 0 rather than wrapped to 4464.
    // The command itself is still expanded in each of these cases.
    uint32_t count = 0;
    if (IJobSettingsServer* settings = GetJobSettings()) {
        int64_t sides = settings->GetTotalSidesImaged();
        if (!settings->IsDuplex() && sides >= 0 && sides < 65536)
            count = static_cast<uint32_t>(sides);
    }
    ABuffer bytes = PDLBigEndian16Argument(count);
    return ExpandWithBytes(commandName, bytes);
}

ABuffer APCLServer::HorizontalResolution(const AQVString& /*commandName*/) {
    if (!GetRenderingInfo())
        return ABuffer();
    return ExpandWithReal(AQVString("pdl-resolution"), GetRenderingInfo()->GetInputResolution().x);
}

ABuffer APCLServer::ColorTone(const AQVString& commandName) {
    // The byte is fixed and does not depend on the tone chosen in the job settings.
    return ExpandWithByte(commandName, 4);
}

ABuffer APCLServer::ColorBrightness(const AQVString& commandName) {
    IJobSettingsServer* settings = GetJobSettings();
    if (!settings)
        return ABuffer();
    // All seven settings have to equal their defaults for the value 4. A change to any one of
    // them, even one unrelated to brightness such as the cyan adjustment, sends 0.
    bool defaults = settings->GetBrightness() == settings->GetDefaultBrightness() &&
                    settings->GetSaturation() == settings->GetDefaultSaturation() &&
                    settings->GetColorTone() == settings->GetDefaultColorTone() &&
                    settings->GetCyanAdjustment() == settings->GetDefaultCyanAdjustment() &&
                    settings->GetMagentaAdjustment() == settings->GetDefaultMagentaAdjustment() &&
                    settings->GetYellowAdjustment() == settings->GetDefaultYellowAdjustment() &&
                    settings->GetBlackAdjustment() == settings->GetDefaultBlackAdjustment();
    return ExpandWithByte(commandName, defaults ? 4 : 0);
}

ABuffer APCLServer::ColorSaturation(const AQVString& commandName) {
    return ExpandWithByte(commandName, 4);
}

ABuffer APCLServer::InkDensity(const AQVString& commandName) {
    if (!GetJobSettings())
        return ABuffer();
    // The offset moves the setting into the range of an unsigned byte: -4 is sent as 0, 0 as 4 and
    // 3 as 7.
    return ExpandWithByte(commandName, static_cast<int>(GetJobSettings()->GetInkDensity() + 4));
}

ABuffer APCLServer::InkDensityIfApplicable(const AQVString& commandName) {
    if (!GetJobSettings() || !GetJobSettings()->IsInkDensityApplicable())
        return ABuffer();
    // Delegates so that both commands encode the density alike, while the name passed on still
    // selects this command's own template.
    return InkDensity(commandName);
}

ABuffer APCLServer::ColorOnPage(const AQVString& commandName) {
    return ExpandWithByte(commandName, 1);
}

ABuffer APCLServer::FullBleedOversprays(const AQVString& commandName) {
    IJobSettingsServer* settings = GetJobSettings();
    IPrinterInformation* printer = GetPrinterInformation();
    if (!settings || !printer || !GetRenderingInfo() || !settings->SupportsFullBleed())
        return ABuffer();
    AResolution resolution = GetRenderingInfo()->GetInputResolution();
    AQVString mediaSize = settings->GetPhysicalMediaSizeName();
    DCMediaSizeRect overspray;
    // An overspray given for the application has priority; only when there is none does the
    // printer's own value, adjusted by the job's scaling, take its place.
    if (!printer->GetApplicationOverspraySize(mediaSize, overspray))
        overspray = printer->GetOversprayInfo(mediaSize, settings->GetOversprayScaling());
    // The overspray is in 1/2400 inch and is converted to dots, vertical first. BigEndian16
    // truncates, so adding 0.5 rounds to nearest: 50 units at 600 dpi are 12.5 dots and go out as
    // 13.
    return ExpandWithTwoBytes(commandName, BigEndian16(overspray.top * resolution.y / 2400 + 0.5),
                              BigEndian16(overspray.left * resolution.x / 2400 + 0.5));
}

ABuffer APCLServer::MinimizeBottomMargin(const AQVString& commandName) {
    IJobSettingsServer* settings = GetJobSettings();
    if (!settings || !settings->IsMinimizeBottomMarginApplicable())
        return ABuffer();
    // Off is stated explicitly with its own template; only a job to which the setting does not
    // apply sends nothing.
    const char* choice = settings->IsMinimizeBottomMarginOn() ? "pdl-minimize-bottom-margin-on"
                                                              : "pdl-minimize-bottom-margin-off";
    return ExpandWithBytes(commandName, GetCachedTemplate(AQVString(choice)));
}

ABuffer APCLServer::PageOrientation(const AQVString& commandName) {
    if (!GetJobSettings())
        return ABuffer();
    const auto& commands = PageOrientationCommands();
    auto found = commands.find(GetJobSettings()->GetPageOrientationName());
    // An orientation name that is not in the map is printed as portrait.
    AQVString orientation =
        found != commands.end() ? found->second : AQVString("pdl-page-orientation-portrait");
    return ExpandWithBytes(commandName, GetCachedTemplate(orientation));
}

// Builds a two-byte header, whose second byte is the component count, followed by six bytes for
// each component: horizontal resolution, vertical resolution and levels, 16 bits each. A black
// component of 600 x 600 dpi with 2 levels gives 02 58 02 58 00 02. The total is 2 + 6n bytes for
// n components.
ABuffer APCLServer::RasterDataPayload(std::initializer_list<bool> components) {
    IPDLGenerationJobInfo* info = GetRenderingInfo();
    if (!info)
        return ABuffer();
    AResolution blackResolution = info->GetOutputBlackResolution();
    AResolution colorResolution = info->GetOutputColorResolution();
    int32_t blackLevels = info->GetOutputBlackLevels();
    int32_t colorLevels = info->GetOutputColorLevels();
    ABuffer payload;
    const uint8_t header[2] = {2, static_cast<uint8_t>(components.size())};
    payload.Append(AByteRange(header, 2));
    // The flag only picks black or colour figures. The order of the list is the order in the
    // payload, so it must follow the component order of the format.
    for (bool black : components) {
        const AResolution& resolution = black ? blackResolution : colorResolution;
        payload.Append(BigEndian16(resolution.x));
        payload.Append(BigEndian16(resolution.y));
        payload.Append(PDLBigEndian16Argument(static_cast<uint32_t>(black ? blackLevels : colorLevels)));
    }
    return payload;
}

ABuffer APCLServer::RasterDataFormatK() {
    return RasterDataPayload({true});
}

ABuffer APCLServer::RasterDataFormatKCMY() {
    return RasterDataPayload({true, false, false, false});
}

ABuffer APCLServer::RasterDataFormatCMY() {
    // Without a black entry the black resolution and levels do not reach the payload, which is 20
    // bytes long.
    return RasterDataPayload({false, false, false});
}

ABuffer APCLServer::RasterDataFormatKCCMMY() {
    return RasterDataPayload({true, false, false, false, false, false});
}

ABuffer APCLServer::RasterDataFormatzCMYcmGg() {
    // The leading component uses the black figures and the seven others the colour figures, 50
    // bytes in all.
    return RasterDataPayload({true, false, false, false, false, false, false, false});
}

ABuffer APCLServer::RasterDataFormatKCMYcmkgGz() {
    // Ten components, of which the first and the seventh use the black figures, 62 bytes in all.
    return RasterDataPayload({true, false, false, false, false, false, true, false, false, false});
}
