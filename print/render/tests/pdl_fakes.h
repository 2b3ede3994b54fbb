/*
 * Gives tests of the print path their inputs without a real print job: a path builder for test
 * data, a loader that creates printer information from an XML folder, and two in-memory
 * implementations of interfaces the renderer reads. A test creates a fake, assigns its fields and
 * passes it on through the interface. Getters backed by a field read it at the time of the call,
 * so an assignment between two calls shows up in the second. The two fakes share no state, so a
 * fact that both report, such as the pen configuration name, has to be set in each.
 */
#pragma once
// Stand-ins for the job settings and the rendering parameters, with every answer a public field,
// and the sample product's printer information.
#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"
#include "host/ASharedObject.h"
#include "host/AURL.h"
#include "render/ARenderingInfoProvider.h"

#include <drivercore/ADCSystemInfo.h>
#include <drivercore/DCConstants.h>

#include <cstdlib>
#include <string>

inline std::string PDLTestDataPath(const std::string& relative) {
    // getenv returns null when the variable is not set, and building a std::string from null is
    // undefined, hence the test on the next line.
    const char* root = std::getenv("QV_TEST_DATA");
    // The fallback is a relative path, so without QV_TEST_DATA the tests must run from the
    // directory that holds tests/data. For example, "XMLData" then becomes "tests/data/XMLData".
    return std::string(root ? root : "tests/data") + "/" + relative;
}

inline AQVString PDLName(std::string_view name) {
    // A string_view need not end in a zero byte, so the characters go through a std::string to get
    // a terminated c_str(). That temporary lives until the end of this return statement.
    return AQVString(std::string(name).c_str());
}

// The sample product "QV Sample 4200" from tests/data/XMLData, or a folder holding a variant of it.
inline ASharedPtr<IPrinterInformation>
CreateSamplePrinterInformation(const std::string& folder = std::string()) {
    // A folder given by the caller is used as it stands and is not placed under the test data
    // root; a test with a variant has to pass the full path, for instance one built with
    // PDLTestDataPath.
    std::string path = folder.empty() ? PDLTestDataPath("XMLData") : folder;
    AURL url(AQVString(path.c_str()), kCFURLPOSIXPathStyle, true);
    // The product name is fixed, so a variant folder must still describe "QV Sample 4200". The
    // platform name comes from the running system, not from the test. The result of Create is
    // passed on without a check here.
    return ASharedPtr<IPrinterInformation>(APrinterInformation::Create(
        AQVString("QV Sample 4200"), url, AQVString(ADCSystemInfo::Platform().c_str())));
}

// Getters and fields stand in pairs, which works because member function bodies are compiled as if
// the whole class were already declared. Fields start as zero, false or a default-constructed
// value and are independent of each other: nothing is derived, clamped or cross-checked, so a test
// must set every field that its scenario needs to agree.
class AFakeJobSettings : public IJobSettingsServer {
public:
    // Leaves the options untouched, so the caller goes on with whatever it put in them before the
    // call.
    void GetRasterizerOptions(ADCCUPSOptions&) override {}
    // The pointer is not kept, so page settings change no answer of this fake and
    // ClearPageSettings has nothing to undo.
    void SetPageSettings(IPageSettings*) override {}
    void ClearPageSettings() override {}
    // Ignores the dictionary and reports false; settings reach this fake through its fields
    // instead.
    bool ApplySettingValues(const ADictionary&) override { return false; }
    AQVString GetPhysicalMediaSizeName() override { return physicalMediaSizeName; }
    AQVString physicalMediaSizeName = AQVString();
    DCMediaSizeRect GetPaperRect() override { return paperRect; }
    DCMediaSizeRect paperRect = DCMediaSizeRect{};
    DCMediaSizeRect GetPaperRectInDots(const AResolution& r) override {
        return DCMediaSizeRectScale(paperRect, r.x / 72, r.x / 72);
    }
    DCMediaSizeRect GetPageRect() override { return pageRect; }
    DCMediaSizeRect pageRect = DCMediaSizeRect{};
    // Returns a value-initialized rectangle whatever the resolution, and setting pageRect does not
    // change it.
    DCMediaSizeRect GetPageSizeInDots(const AResolution&) override { return DCMediaSizeRect{}; }
    // Like GetPageSizeInDots, the answer is constant and ignores all three arguments.
    DCMediaSizeRect GetPrintableArea(const AResolution&, const DCMediaSizeRect&,
                                     const DCMediaSizeRect&) override {
        return DCMediaSizeRect{};
    }
    bool IsCustomMediaSize() override { return customMediaSize; }
    bool customMediaSize = false;
    bool IsBanner() override { return banner; }
    bool banner = false;
    bool SupportsFullBleed() override { return supportsFullBleed; }
    bool supportsFullBleed = false;
    AQVString GetMediaTypeName() override { return mediaTypeName; }
    AQVString mediaTypeName = AQVString();
    DCMediaSizeRect GetMediaTypeMargins() override { return mediaTypeMargins; }
    DCMediaSizeRect mediaTypeMargins = DCMediaSizeRect{};
    bool IsCustomMediaType() override { return customMediaType; }
    bool customMediaType = false;
    AQVString GetMediaID() override { return mediaID; }
    AQVString mediaID = AQVString();
    bool IsBlackPenRequired() override { return blackPenRequired; }
    bool blackPenRequired = false;
    AQVString GetMediaSourceName() override { return mediaSourceName; }
    AQVString mediaSourceName = AQVString();
    int32_t GetColorSyncProfileType() override { return colorSyncProfileType; }
    int32_t colorSyncProfileType = 0;
    AQVString GetPageOrientationName() override { return pageOrientationName; }
    AQVString pageOrientationName = AQVString();
    AQVString GetPenConfigName() override { return penConfigName; }
    AQVString penConfigName = AQVString();
    AQVString GetPrintQualityName() override { return printQualityName; }
    AQVString printQualityName = AQVString();
    // Not derived from printQualityName: a test that changes the quality has to set both names if
    // they should match.
    AQVString GetAdjustedPrintQualityName() override { return adjustedPrintQualityName; }
    AQVString adjustedPrintQualityName = AQVString();
    AQVString GetColorModeName() override { return colorModeName; }
    AQVString colorModeName = AQVString();
    // Separate from colorModeName, so choosing a mode by name does not switch this flag.
    bool IsGrayscaleColorMode() override { return grayscaleColorMode; }
    bool grayscaleColorMode = false;
    bool IsManagedColorMode() override { return managedColorMode; }
    bool managedColorMode = false;
    AQVString GetAMCColorModeTypeName() override { return aMCColorModeTypeName; }
    AQVString aMCColorModeTypeName = AQVString();
    AQVString GetGrayscaleModeName() override { return grayscaleModeName; }
    AQVString grayscaleModeName = AQVString();
    bool IsDuplex() override { return duplex; }
    bool duplex = false;
    // Reported even when duplex is false; the fake does not tie the two together.
    bool IsTumble() override { return tumble; }
    bool tumble = false;
    AQVString GetBindingModeName() override { return bindingModeName; }
    AQVString bindingModeName = AQVString();
    int64_t GetBrightness() override { return brightness; }
    int64_t brightness = 0;
    int64_t GetSaturation() override { return saturation; }
    int64_t saturation = 0;
    int64_t GetColorTone() override { return colorTone; }
    int64_t colorTone = 0;
    int64_t GetCyanAdjustment() override { return cyanAdjustment; }
    int64_t cyanAdjustment = 0;
    int64_t GetMagentaAdjustment() override { return magentaAdjustment; }
    int64_t magentaAdjustment = 0;
    int64_t GetYellowAdjustment() override { return yellowAdjustment; }
    int64_t yellowAdjustment = 0;
    int64_t GetBlackAdjustment() override { return blackAdjustment; }
    int64_t blackAdjustment = 0;
    // The defaults are fields of their own and do not follow the current values. Both start at 0,
    // so setting brightness to 10 alone gives a difference of 10 from the default.
    int64_t GetDefaultBrightness() override { return defaultBrightness; }
    int64_t defaultBrightness = 0;
    int64_t GetDefaultSaturation() override { return defaultSaturation; }
    int64_t defaultSaturation = 0;
    int64_t GetDefaultColorTone() override { return defaultColorTone; }
    int64_t defaultColorTone = 0;
    int64_t GetDefaultCyanAdjustment() override { return defaultCyanAdjustment; }
    int64_t defaultCyanAdjustment = 0;
    int64_t GetDefaultMagentaAdjustment() override { return defaultMagentaAdjustment; }
    int64_t defaultMagentaAdjustment = 0;
    int64_t GetDefaultYellowAdjustment() override { return defaultYellowAdjustment; }
    int64_t defaultYellowAdjustment = 0;
    int64_t GetDefaultBlackAdjustment() override { return defaultBlackAdjustment; }
    int64_t defaultBlackAdjustment = 0;
    int64_t GetInkDensity() override { return inkDensity; }
    int64_t inkDensity = 0;
    // Does not gate GetInkDensity, which returns its field even while this is false. Dry time and
    // its availability flag behave the same way.
    bool IsInkDensityApplicable() override { return inkDensityApplicable; }
    bool inkDensityApplicable = false;
    int64_t GetDryTime() override { return dryTime; }
    int64_t dryTime = 0;
    bool GetDryTimeAvailability() override { return dryTimeAvailability; }
    bool dryTimeAvailability = false;
    AQVString GetLumaboostName() override { return lumaboostName; }
    AQVString lumaboostName = AQVString();
    AQVString GetContrastEnhanceName() override { return contrastEnhanceName; }
    AQVString contrastEnhanceName = AQVString();
    AQVString GetAcuviaName() override { return acuviaName; }
    AQVString acuviaName = AQVString();
    AQVString GetRedEyeName() override { return redEyeName; }
    AQVString redEyeName = AQVString();
    AQVString GetSmoothingName() override { return smoothingName; }
    AQVString smoothingName = AQVString();
    AQVString GetSharpnessName() override { return sharpnessName; }
    AQVString sharpnessName = AQVString();
    AQVString GetEdgeControlName() override { return edgeControlName; }
    AQVString edgeControlName = AQVString();
    bool IsResolutionEnhancement() override { return resolutionEnhancement; }
    bool resolutionEnhancement = false;
    bool IsEconoMode() override { return econoMode; }
    bool econoMode = false;
    bool IsLossless() override { return lossless; }
    bool lossless = false;
    AQVString GetCompressionName() override { return compressionName; }
    AQVString compressionName = AQVString();
    // The fake counts nothing itself; the number stays as the test left it.
    int64_t GetTotalSidesImaged() override { return totalSidesImaged; }
    int64_t totalSidesImaged = 0;
    AQVString GetDocumentName() override { return documentName; }
    AQVString documentName = AQVString();
    bool IsPrintToDisk() override { return printToDisk; }
    bool printToDisk = false;
    bool IsDumpRawImage() override { return dumpRawImage; }
    bool dumpRawImage = false;
    bool IsDontSendPCL() override { return dontSendPCL; }
    bool dontSendPCL = false;
    bool IsAutoMediaWidthSensorApplicable() override { return autoMediaWidthSensorApplicable; }
    bool autoMediaWidthSensorApplicable = false;
    bool IsAutoMediaWidthSensorOn() override { return autoMediaWidthSensorOn; }
    bool autoMediaWidthSensorOn = false;
    bool IsQuietModeApplicable() override { return quietModeApplicable; }
    bool quietModeApplicable = false;
    bool IsQuietModeOn() override { return quietModeOn; }
    bool quietModeOn = false;
    bool IsAutoDuplexerInstalled() override { return autoDuplexerInstalled; }
    bool autoDuplexerInstalled = false;
    bool IsLowerTrayInstalled() override { return lowerTrayInstalled; }
    bool lowerTrayInstalled = false;
    bool IsManualBorderless() override { return manualBorderless; }
    bool manualBorderless = false;
    int32_t GetOversprayScaling() override { return oversprayScaling; }
    int32_t oversprayScaling = 0;
    bool IsBrisaModeActive() override { return brisaModeActive; }
    bool brisaModeActive = false;
    bool IsMinimizeBottomMarginApplicable() override { return minimizeBottomMarginApplicable; }
    bool minimizeBottomMarginApplicable = false;
    bool IsMinimizeBottomMarginOn() override { return minimizeBottomMarginOn; }
    bool minimizeBottomMarginOn = false;
    // Returns a stored number instead of reading a clock, so output that contains the time is the
    // same on each run. Time advances when the test assigns a new value.
    int64_t GetCurrentTime() override { return currentTime; }
    int64_t currentTime = 0;
    // Succeeds without looking at its arguments. The int32_t behind the last pointer is not
    // written, so a caller that reads it sees its own earlier value.
    bool Initialize(IFilterEnvironment*, IPrinterInformation*, int32_t*) override { return true; }
};

// Unlike the settings fake, this one starts with a coherent set of values: black at 600, color at
// 300, with raster sizes to match. The fields are still independent, so changing a resolution does
// not recompute the width or the rectangles.
class AFakeRenderingInfo : public IPDLGenerationJobInfo {
public:
    IRasterFormat* GetRasterFormat() override { return rasterFormat; }
    AResolution GetInputResolution() override { return inputResolution; }
    AResolution GetRendererBlackResolution() override { return rendererBlackResolution; }
    AResolution GetRendererColorResolution() override { return rendererColorResolution; }
    AResolution GetOutputBlackResolution() override { return outputBlackResolution; }
    AResolution GetOutputColorResolution() override { return outputColorResolution; }
    int32_t GetOutputBlackLevels() override { return outputBlackLevels; }
    int32_t GetOutputColorLevels() override { return outputColorLevels; }
    // This answer and the next are constants with no field behind them; a test that needs other
    // values has to override the methods in a subclass.
    int32_t GetConstantZero() override { return 0; }
    bool IsHighestQuality() override { return false; }
    int32_t GetPCLMediaType() override { return pclMediaType; }
    int32_t GetPCLMediaSize() override { return pclMediaSize; }
    AQVString GetMappedQuality() override { return mappedQuality; }
    AQVString GetMappedAdjustedQuality() override { return mappedAdjustedQuality; }
    uint32_t GetRasterWidth() override { return rasterWidth; }
    DCMediaSizeRect GetRasterRect() override { return rasterRect; }
    DCMediaSizeRect GetColorRasterRect() override { return colorRasterRect; }
    uint32_t GetColorVerticalResolution() override { return colorVerticalResolution; }
    AQVString GetPenConfigName() override { return penConfigName; }

    // A plain pointer that the fake does not delete. It is null until the test sets it, and the
    // object must outlive the calls that use it.
    IRasterFormat* rasterFormat = nullptr;
    AResolution inputResolution{600, 600};
    AResolution rendererBlackResolution{600, 600};
    AResolution rendererColorResolution{300, 300};
    // Equal to the renderer resolutions above, so by default there is no scaling step between
    // rendering and output.
    AResolution outputBlackResolution{600, 600};
    AResolution outputColorResolution{300, 300};
    // Two levels fit in one bit per dot, while the four color levels below need two.
    int32_t outputBlackLevels = 2;
    int32_t outputColorLevels = 4;
    int32_t pclMediaType = 0;
    int32_t pclMediaSize = 2;
    AQVString mappedQuality{"Normal"};
    AQVString mappedAdjustedQuality{"Normal"};
    // 5100 dots at 600 per inch are 8.5 inches. The same number appears in rasterRect, and the two
    // should be changed together.
    uint32_t rasterWidth = 5100;
    DCMediaSizeRect rasterRect{0, 0, 6612, 5100};
    // Half of rasterRect in both directions, as 300 is half of 600: 6612 / 2 = 3306 and 5100 / 2 =
    // 2550.
    DCMediaSizeRect colorRasterRect{0, 0, 3306, 2550};
    // Kept apart from outputColorResolution, so a test with another color resolution has to update
    // both.
    uint32_t colorVerticalResolution = 300;
    AQVString penConfigName{"BlackAndColor"};
};
