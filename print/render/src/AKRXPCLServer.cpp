/*
 * Answers requests for printer command bytes by name, trying its own table of member functions
 * before falling back to APCLServer. Most handlers read a value from the job settings or rendering
 * info, encode it as text or raw bytes, and expand the command's template with it. Where that
 * source is absent, they return an empty buffer. RegisterCommands fills the table, so until it has
 * run every name goes to the base class.
 */
#include "render/AKRXPCLServer.h"

#include "host/AJobSettingsServer.h"
#include "render/ARenderingInfoProvider.h"

#include <drivercore/DCConstants.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

const bool kRegistered = APDLServer::Registry().Register("AKRXPCLServer", &AKRXPCLServer::CreateShared);

ABuffer RawByte(uint8_t value) {
    return ABuffer(&value, 1);
}

// Truncates toward zero, so 600.9 becomes 600. Going through int64_t lets a small negative value
// wrap; converting a negative double straight to unsigned would be undefined.
ABuffer BigEndian16(double value) {
    return PDLBigEndian16Argument(static_cast<uint32_t>(static_cast<int64_t>(value)));
}

// The view need not end in a null, so it is copied into a std::string before c_str() is taken.
bool IsName(const AQVString& value, std::string_view name) {
    return value == AQVString(std::string(name).c_str());
}

} // namespace

IPDLServer* AKRXPCLServer::CreateShared() {
    (void)kRegistered;
    return ASharedObject<AKRXPCLServer>::Create();
}

AKRXPCLServer::AKRXPCLServer() = default;

AKRXPCLServer::~AKRXPCLServer() = default;

ABuffer AKRXPCLServer::GetCommandBytes(const AQVString& commandName) {
    // A name registered here wins over the same name in the base class.
    if (ACommandFunction function = fKRXCommands.Find(commandName))
        return (this->*function)(commandName);
    return APCLServer::GetCommandBytes(commandName);
}

void AKRXPCLServer::RegisterCommands() {
    APCLServer::RegisterCommands();
    struct AEntry {
        const char* name;
        ACommandFunction function;
    };
    static constexpr AEntry kCommands[] = {
        {"pdl-born-on-date-mobile", &AKRXPCLServer::BornOnDateMobile},
        {"pdl-born-on-date-local", &AKRXPCLServer::BornOnDateLocal},
        {"pdl-born-on-date-gmt", &AKRXPCLServer::BornOnDateGMT},
        {"pdl-media-sensor-on-off", &AKRXPCLServer::MediaSensorOnOff},
        {"pdl-media-sensor-quaren-on-off", &AKRXPCLServer::MediaSensorQuarenOnOff},
        {"pdl-flip-vertical", &AKRXPCLServer::FlipVertical},
        {"pdl-color-mode", &AKRXPCLServer::ColorMode},
        {"pdl-raster-data-format-krgb", &AKRXPCLServer::RasterDataFormatKRGB},
        {"pdl-raster-data-format-rgb", &AKRXPCLServer::RasterDataFormatRGB},
        {"pdl-quiet-mode", &AKRXPCLServer::QuietMode},
        {"pdl-tarrow-configuration-command1", &AKRXPCLServer::KRXTemplate},
        {"pdl-tarrow-configuration-command2", &AKRXPCLServer::KRXTemplate},
    };
    // Both configuration commands share one handler, which tells them apart by the name it is
    // passed.
    for (const AEntry& entry : kCommands)
        fKRXCommands.Register(AQVString(entry.name), entry.function);
}

ABuffer AKRXPCLServer::BornOnDateMobile(const AQVString& commandName) {
    if (!GetJobSettings())
        return ABuffer();
    char text[32];
    // Pads to at least eight lower-case hex digits: 1700000000 becomes 6553f100.
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(GetJobSettings()->GetCurrentTime()));
    return ExpandWithText(commandName, text);
}

ABuffer AKRXPCLServer::BornOnDate(const AQVString& commandName, bool utc) {
    if (!GetJobSettings())
        return ABuffer();
    time_t time = static_cast<time_t>(GetJobSettings()->GetCurrentTime());
    struct tm parts {};
    // Both calls return null when the time cannot be expressed as a calendar date, and then no
    // command is produced.
    if (!(utc ? gmtime_r(&time, &parts) : localtime_r(&time, &parts)))
        return ABuffer();
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 14:07 (124 and 2) gives
    // 202403051407.
    std::snprintf(text, sizeof text, "%4d%02d%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min);
    return ExpandWithText(commandName, text);
}

ABuffer AKRXPCLServer::BornOnDateLocal(const AQVString& commandName) {
    return BornOnDate(commandName, false);
}

ABuffer AKRXPCLServer::BornOnDateGMT(const AQVString& commandName) {
    return BornOnDate(commandName, true);
}

// Uses two templates: the suffixed name, such as pdl-quiet-mode-on, supplies the bytes that are
// expanded into the command's own template. A feature that is not applicable yields nothing at
// all, which differs from sending its off form.
ABuffer AKRXPCLServer::Switch(const AQVString& commandName, bool applicable, bool on) {
    if (!applicable)
        return ABuffer();
    std::string name = qv::cf::UTF8(commandName.GetCFString());
    name += on ? "-on" : "-off";
    return ExpandWithBytes(commandName, GetCachedTemplate(AQVString(name.c_str())));
}

ABuffer AKRXPCLServer::MediaSensorOnOff(const AQVString& commandName) {
    IJobSettingsServer* settings = GetJobSettings();
    if (!settings)
        return ABuffer();
    return Switch(commandName, settings->IsAutoMediaWidthSensorApplicable(),
                  settings->IsAutoMediaWidthSensorOn());
}

// Shares the sensor settings, but its own name is passed on, so its on and off templates are
// looked up separately.
ABuffer AKRXPCLServer::MediaSensorQuarenOnOff(const AQVString& commandName) {
    return MediaSensorOnOff(commandName);
}

ABuffer AKRXPCLServer::QuietMode(const AQVString& commandName) {
    IJobSettingsServer* settings = GetJobSettings();
    if (!settings)
        return ABuffer();
    return Switch(commandName, settings->IsQuietModeApplicable(), settings->IsQuietModeOn());
}

ABuffer AKRXPCLServer::FlipVertical(const AQVString& commandName) {
    return ExpandWithBytes(commandName, RawByte(0));
}

ABuffer AKRXPCLServer::ColorMode(const AQVString& commandName) {
    IJobSettingsServer* settings = GetJobSettings();
    if (!settings)
        return ABuffer();
    uint8_t code = 0;
    // Managed colour keeps code 0. Otherwise black only gives 2, photocopy or fax 3, and any other
    // name, even an unknown one, 1.
    if (!settings->IsManagedColorMode()) {
        AQVString mode = settings->GetGrayscaleModeName();
        if (IsName(mode, kDCJSGrayscaleModeBlackOnlyName))
            code = 2;
        else if (IsName(mode, kDCJSGrayscaleModePhotocopyFaxName))
            code = 3;
        else
            code = 1;
    }
    return ExpandWithBytes(commandName, RawByte(code));
}

ABuffer AKRXPCLServer::RasterDataFormatKRGB(const AQVString& commandName) {
    if (!GetRenderingInfo())
        return ABuffer();
    AResolution resolution = GetRenderingInfo()->GetInputResolution();
    // The x and y pair goes in twice: 600 by 300 is passed as 600, 300, 600, 300, whereas the RGB
    // form passes it once.
    return ExpandWithFourBytes(commandName, BigEndian16(resolution.x), BigEndian16(resolution.y),
                               BigEndian16(resolution.x), BigEndian16(resolution.y));
}

ABuffer AKRXPCLServer::RasterDataFormatRGB(const AQVString& commandName) {
    if (!GetRenderingInfo())
        return ABuffer();
    AResolution resolution = GetRenderingInfo()->GetInputResolution();
    return ExpandWithTwoBytes(commandName, BigEndian16(resolution.x), BigEndian16(resolution.y));
}

// Takes no job values, so it works without settings and returns the template unexpanded.
ABuffer AKRXPCLServer::KRXTemplate(const AQVString& commandName) {
    return GetCachedTemplate(commandName);
}
