#pragma once
// Answers, for one job, what the page path asks about resolutions, levels, formats, page geometry
// and PCL codes, from the job's settings and the product description. It is a base of the
// renderer, which hands out its faces; it has no reference count of its own.
#include "host/AQVString.h"
#include "host/AResolution.h"
#include "host/ASharedObject.h"
#include "render/IRasterConverterInfo.h"
#include "render/IRasterFormat.h"

#include <drivercore/DCMediaSizeRect.h>

#include <cstdint>

class IPrinterInformation;
class IJobSettingsServer;

// What the rasteriser child takes its resolution and input colour model from.
class IRasterFormatInfo {
public:
    // Not retained for the caller.
    virtual IRasterFormat* GetRasterFormat() = 0;
    virtual AResolution GetInputResolution() = 0;
    virtual AResolution GetRendererBlackResolution() = 0;
    virtual AResolution GetRendererColorResolution() = 0;
    virtual AResolution GetOutputBlackResolution() = 0;
    virtual AResolution GetOutputColorResolution() = 0;
    virtual int32_t GetOutputBlackLevels() = 0;
    virtual int32_t GetOutputColorLevels() = 0;
    virtual ~IRasterFormatInfo() = default;
};

// What the PDL servers and the renderers ask.
class IPDLGenerationJobInfo : public IRasterFormatInfo {
public:
    virtual int32_t GetConstantZero() = 0;
    virtual bool IsHighestQuality() = 0;
    virtual int32_t GetPCLMediaType() = 0;
    virtual int32_t GetPCLMediaSize() = 0; // 101 marks a custom size
    virtual AQVString GetMappedQuality() = 0;
    virtual AQVString GetMappedAdjustedQuality() = 0;
    virtual uint32_t GetRasterWidth() = 0;
    // In dots at the input resolution: full bleed when the job has it, else the printable area.
    virtual DCMediaSizeRect GetRasterRect() = 0;
    virtual DCMediaSizeRect GetColorRasterRect() = 0;
    virtual uint32_t GetColorVerticalResolution() = 0;
    virtual AQVString GetPenConfigName() = 0;
};

class ARenderingInfoProvider : public IPDLGenerationJobInfo, public IRasterConverterInfo {
public:
    ARenderingInfoProvider();
    ~ARenderingInfoProvider() override;
    ARenderingInfoProvider(const ARenderingInfoProvider&) = delete;
    ARenderingInfoProvider& operator=(const ARenderingInfoProvider&) = delete;

    // Holds both (retained). Also installs the raster format factory as the printer
    // information's maker of colour formats.
    void Initialize(IPrinterInformation* printerInformation, IJobSettingsServer* jobSettings);

    IRasterFormatInfo* GetRasterFormatInfo() { return this; }
    IPDLGenerationJobInfo* GetPDLGenerationJobInfo() { return this; }
    IRasterConverterInfo* GetRasterConverterInfo() { return this; }

    // Both faces.
    IRasterFormat* GetRasterFormat() override;
    AResolution GetInputResolution() override;
    AResolution GetRendererBlackResolution() override;
    AResolution GetRendererColorResolution() override;

    // IRasterFormatInfo.
    AResolution GetOutputBlackResolution() override;
    AResolution GetOutputColorResolution() override;
    int32_t GetOutputBlackLevels() override;
    int32_t GetOutputColorLevels() override;

    // IPDLGenerationJobInfo.
    int32_t GetConstantZero() override { return 0; }
    bool IsHighestQuality() override;
    int32_t GetPCLMediaType() override;
    int32_t GetPCLMediaSize() override;
    AQVString GetMappedQuality() override;
    AQVString GetMappedAdjustedQuality() override;
    uint32_t GetRasterWidth() override;
    DCMediaSizeRect GetRasterRect() override;
    DCMediaSizeRect GetColorRasterRect() override;
    uint32_t GetColorVerticalResolution() override;
    AQVString GetPenConfigName() override;

    // The provider's own, also the converter face.
    virtual IRasterFormat* GetRasterFormatForConverter() { return GetRasterFormat(); }
    bool CanSkipWhiteSpace() override;
    int32_t GetSlope() override;
    int32_t GetIntercept() override;
    DCMediaSizeRect GetExtraSkipInfo() override;
    DCMediaSizeRect GetPageRect() override;
    DCMediaSizeRect GetPaperRect() override;
    DCMediaSizeRect GetMediaTypeMargins() override;
    DCMediaSizeRect GetOversprayInfo() override;
    bool IsDuplex() override;
    bool IsTumble() override;
    int64_t GetBandHeight() override;
    int64_t GetBandHeightMultiply() override;
    int64_t GetUnpaddingMultiplierForInputBandWidth() override;
    // The job's format from the product description; one reference for the caller, or null.
    virtual IRasterFormat* CreateRasterFormat();
    virtual DCMediaSizeRect GetFullBleedRect(const AResolution& resolution);
    virtual DCMediaSizeRect GetPrintableRect(const AResolution& resolution);
    virtual DCMediaSizeRect GetPageRectInDots(const AResolution& resolution);

    // What the answers come from (not retained for the caller).
    IPrinterInformation* GetPrinterInformation() const { return fPrinterInformation.Get(); }
    IJobSettingsServer* GetJobSettings() const { return fJobSettings.Get(); }

private:
    DCMediaSizeRect GetRasterRectAt(const AResolution& resolution);

    ASharedPtr<IPrinterInformation> fPrinterInformation;
    ASharedPtr<IJobSettingsServer> fJobSettings;
    ASharedPtr<IRasterFormat> fRasterFormat;
    bool fRasterFormatMade = false;
};
