#pragma once
// Every answer about the job's settings: built once per job from the PPD and the job options
// through the driver core's settings model, checked against the product's custom-size limits, then
// served typed. The raster stream's per-page duplex and tumble are kept beside the settings.
//
// Rectangles are in points (1/72 inch), y down, unless the operation says dots.
#include "host/ADictionary.h"
#include "host/AFilterEnvironment.h"
#include "host/APrinterInformation.h"
#include "host/AQVString.h"
#include "host/AResolution.h"
#include "host/ASharedObject.h"
#include "host/IPageSettings.h"

#include <drivercore/ADCCUPSOptions.h>
#include <drivercore/DCMediaSizeRect.h>

#include <cstdint>
#include <memory>
#include <string_view>

class ADCJSJobSettings;
class ADCJSSetting;
class ADCPPDFile;

// The status of the job's media size after the job checks.
enum EJobSettingsStatus : int32_t {
    kJobSettingsUsable = 0,
    kJobSettingsNoCustomMediaSizeSource = 3, // a custom size from a source that has none
    kJobSettingsBadMediaSize = 4,            // an invalid size, or one outside the source's limits
};

class IJobSettingsServer {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    // Rewrites the options the rasteriser is started with to the settings as they now stand.
    virtual void GetRasterizerOptions(ADCCUPSOptions& options) = 0;
    virtual void SetPageSettings(IPageSettings* pageSettings) = 0;
    virtual void ClearPageSettings() = 0;
    // Setting name to value name; false at the first unknown setting or value (earlier ones stay
    // applied) or when the constraints cannot be resolved.
    virtual bool ApplySettingValues(const ADictionary& values) = 0;
    virtual AQVString GetPhysicalMediaSizeName() = 0;
    virtual DCMediaSizeRect GetPaperRect() = 0;
    // All four coordinates times the horizontal resolution / 72.
    virtual DCMediaSizeRect GetPaperRectInDots(const AResolution& resolution) = 0;
    virtual DCMediaSizeRect GetPageRect() = 0;
    virtual DCMediaSizeRect GetPageSizeInDots(const AResolution& resolution) = 0;
    // Limits (minimum length, minimum width, maximum length, maximum width) and margins in points;
    // the answer is in dots.
    virtual DCMediaSizeRect GetPrintableArea(const AResolution& resolution, const DCMediaSizeRect& limits,
                                             const DCMediaSizeRect& margins) = 0;
    virtual bool IsCustomMediaSize() = 0;
    virtual bool IsBanner() = 0;
    virtual bool SupportsFullBleed() = 0;
    virtual AQVString GetMediaTypeName() = 0;
    virtual DCMediaSizeRect GetMediaTypeMargins() = 0;
    virtual bool IsCustomMediaType() = 0;
    virtual AQVString GetMediaID() = 0;
    virtual bool IsBlackPenRequired() = 0;
    virtual AQVString GetMediaSourceName() = 0;
    // 0 sRGB, 1 Adobe RGB, 2 generic.
    virtual int32_t GetColorSyncProfileType() = 0;
    virtual AQVString GetPageOrientationName() = 0;
    virtual AQVString GetPenConfigName() = 0;
    virtual AQVString GetPrintQualityName() = 0;
    virtual AQVString GetAdjustedPrintQualityName() = 0;
    virtual AQVString GetColorModeName() = 0;
    virtual bool IsGrayscaleColorMode() = 0;
    virtual bool IsManagedColorMode() = 0;
    virtual AQVString GetAMCColorModeTypeName() = 0;
    virtual AQVString GetGrayscaleModeName() = 0;
    // A page can switch duplex off, not on.
    virtual bool IsDuplex() = 0;
    virtual bool IsTumble() = 0;
    virtual AQVString GetBindingModeName() = 0;
    virtual int64_t GetBrightness() = 0;
    virtual int64_t GetSaturation() = 0;
    virtual int64_t GetColorTone() = 0;
    virtual int64_t GetCyanAdjustment() = 0;
    virtual int64_t GetMagentaAdjustment() = 0;
    virtual int64_t GetYellowAdjustment() = 0;
    virtual int64_t GetBlackAdjustment() = 0;
    virtual int64_t GetDefaultBrightness() = 0;
    virtual int64_t GetDefaultSaturation() = 0;
    virtual int64_t GetDefaultColorTone() = 0;
    virtual int64_t GetDefaultCyanAdjustment() = 0;
    virtual int64_t GetDefaultMagentaAdjustment() = 0;
    virtual int64_t GetDefaultYellowAdjustment() = 0;
    virtual int64_t GetDefaultBlackAdjustment() = 0;
    virtual int64_t GetInkDensity() = 0;
    virtual bool IsInkDensityApplicable() = 0;
    virtual int64_t GetDryTime() = 0;
    virtual bool GetDryTimeAvailability() = 0;
    virtual AQVString GetLumaboostName() = 0;
    virtual AQVString GetContrastEnhanceName() = 0;
    virtual AQVString GetAcuviaName() = 0;
    virtual AQVString GetRedEyeName() = 0;
    virtual AQVString GetSmoothingName() = 0;
    virtual AQVString GetSharpnessName() = 0;
    virtual AQVString GetEdgeControlName() = 0;
    virtual bool IsResolutionEnhancement() = 0;
    virtual bool IsEconoMode() = 0;
    virtual bool IsLossless() = 0;
    virtual AQVString GetCompressionName() = 0;
    virtual int64_t GetTotalSidesImaged() = 0;
    virtual AQVString GetDocumentName() = 0;
    virtual bool IsPrintToDisk() = 0;
    virtual bool IsDumpRawImage() = 0;
    virtual bool IsDontSendPCL() = 0;
    virtual bool IsAutoMediaWidthSensorApplicable() = 0;
    virtual bool IsAutoMediaWidthSensorOn() = 0;
    virtual bool IsQuietModeApplicable() = 0;
    virtual bool IsQuietModeOn() = 0;
    virtual bool IsAutoDuplexerInstalled() = 0;
    virtual bool IsLowerTrayInstalled() = 0;
    virtual bool IsManualBorderless() = 0;
    // The overspray level of the printer information (EOversprayLevel).
    virtual int32_t GetOversprayScaling() = 0;
    virtual bool IsBrisaModeActive() = 0;
    virtual bool IsMinimizeBottomMarginApplicable() = 0;
    virtual bool IsMinimizeBottomMarginOn() = 0;
    // Seconds since the epoch; "QV_CURRENT_TIME" in the environment fixes it.
    virtual int64_t GetCurrentTime() = 0;
    virtual ~IJobSettingsServer() = default;
    // Builds and checks the settings; the status (EJobSettingsStatus) goes to status when given.
    virtual bool Initialize(IFilterEnvironment* environment, IPrinterInformation* printerInformation,
                            int32_t* status) = 0;
};

class AJobSettingsServer : public IJobSettingsServer {
public:
    // One reference for the caller, or null when an input is missing or the settings cannot be made.
    static IJobSettingsServer* Create(IFilterEnvironment* environment,
                                      IPrinterInformation* printerInformation, int32_t* status);

    void GetRasterizerOptions(ADCCUPSOptions& options) override;
    void SetPageSettings(IPageSettings* pageSettings) override;
    void ClearPageSettings() override;
    bool ApplySettingValues(const ADictionary& values) override;
    AQVString GetPhysicalMediaSizeName() override;
    DCMediaSizeRect GetPaperRect() override;
    DCMediaSizeRect GetPaperRectInDots(const AResolution& resolution) override;
    DCMediaSizeRect GetPageRect() override;
    DCMediaSizeRect GetPageSizeInDots(const AResolution& resolution) override;
    DCMediaSizeRect GetPrintableArea(const AResolution& resolution, const DCMediaSizeRect& limits,
                                     const DCMediaSizeRect& margins) override;
    bool IsCustomMediaSize() override;
    bool IsBanner() override;
    bool SupportsFullBleed() override;
    AQVString GetMediaTypeName() override;
    DCMediaSizeRect GetMediaTypeMargins() override;
    bool IsCustomMediaType() override;
    AQVString GetMediaID() override;
    bool IsBlackPenRequired() override;
    AQVString GetMediaSourceName() override;
    int32_t GetColorSyncProfileType() override;
    AQVString GetPageOrientationName() override;
    AQVString GetPenConfigName() override;
    AQVString GetPrintQualityName() override;
    AQVString GetAdjustedPrintQualityName() override;
    AQVString GetColorModeName() override;
    bool IsGrayscaleColorMode() override;
    bool IsManagedColorMode() override;
    AQVString GetAMCColorModeTypeName() override;
    AQVString GetGrayscaleModeName() override;
    bool IsDuplex() override;
    bool IsTumble() override;
    AQVString GetBindingModeName() override;
    int64_t GetBrightness() override;
    int64_t GetSaturation() override;
    int64_t GetColorTone() override;
    int64_t GetCyanAdjustment() override;
    int64_t GetMagentaAdjustment() override;
    int64_t GetYellowAdjustment() override;
    int64_t GetBlackAdjustment() override;
    int64_t GetDefaultBrightness() override;
    int64_t GetDefaultSaturation() override;
    int64_t GetDefaultColorTone() override;
    int64_t GetDefaultCyanAdjustment() override;
    int64_t GetDefaultMagentaAdjustment() override;
    int64_t GetDefaultYellowAdjustment() override;
    int64_t GetDefaultBlackAdjustment() override;
    int64_t GetInkDensity() override;
    bool IsInkDensityApplicable() override;
    int64_t GetDryTime() override;
    bool GetDryTimeAvailability() override;
    AQVString GetLumaboostName() override;
    AQVString GetContrastEnhanceName() override;
    AQVString GetAcuviaName() override;
    AQVString GetRedEyeName() override;
    AQVString GetSmoothingName() override;
    AQVString GetSharpnessName() override;
    AQVString GetEdgeControlName() override;
    bool IsResolutionEnhancement() override;
    bool IsEconoMode() override;
    bool IsLossless() override;
    AQVString GetCompressionName() override;
    int64_t GetTotalSidesImaged() override;
    AQVString GetDocumentName() override;
    bool IsPrintToDisk() override;
    bool IsDumpRawImage() override;
    bool IsDontSendPCL() override;
    bool IsAutoMediaWidthSensorApplicable() override;
    bool IsAutoMediaWidthSensorOn() override;
    bool IsQuietModeApplicable() override;
    bool IsQuietModeOn() override;
    bool IsAutoDuplexerInstalled() override;
    bool IsLowerTrayInstalled() override;
    bool IsManualBorderless() override;
    int32_t GetOversprayScaling() override;
    bool IsBrisaModeActive() override;
    bool IsMinimizeBottomMarginApplicable() override;
    bool IsMinimizeBottomMarginOn() override;
    int64_t GetCurrentTime() override;
    ~AJobSettingsServer() override;
    bool Initialize(IFilterEnvironment* environment, IPrinterInformation* printerInformation,
                    int32_t* status) override;

    IFilterEnvironment* GetEnvironment() const { return fEnvironment.Get(); }
    const std::shared_ptr<ADCJSJobSettings>& GetJobSettings() const { return fJobSettings; }
    // A copy that shares the dictionary; hold the settings' lock (GetJobSettings()->Mutex()) to change it.
    ADictionary GetPageSettings() const { return fPageSettings; }
    ADCJSSetting* SettingWithName(std::string_view name) const;

protected:
    AJobSettingsServer() = default;

private:
    bool RunJobChecks(IPrinterInformation* printerInformation, int32_t& status);
    bool CheckCustomMediaSize(IPrinterInformation* printerInformation, int32_t& status);
    bool FixCustomPaperRect(IPrinterInformation* printerInformation);
    bool ResolveConstraints();

    AQVString Name(std::string_view setting, std::string_view fallback) const;
    bool Flag(std::string_view setting) const;
    bool Applicable(std::string_view setting) const;
    int64_t Integer(std::string_view setting) const;
    int64_t DefaultInteger(std::string_view setting) const;

    ASharedPtr<IFilterEnvironment> fEnvironment;
    std::shared_ptr<ADCJSJobSettings> fJobSettings;
    ADictionary fPageSettings;
    std::shared_ptr<ADCPPDFile> fPPDFile;
};
