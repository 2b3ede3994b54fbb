#pragma once
// The filter's reader of the product description: every operation runs one or two queries against
// the product's element and answers a fixed default when the node is missing. No operation raises.
//
// Lengths of custom sizes and margins are in 1/2400 inch in the description; the operations that
// take a resolution answer them in dots. Other geometry keeps the description's units.
#include "host/AArray.h"
#include "host/ABuffer.h"
#include "host/ADictionary.h"
#include "host/AQVString.h"
#include "host/AResolution.h"
#include "host/ASharedObject.h"
#include "host/AURL.h"

#include <drivercore/DCMediaSizeRect.h>

#include <corefoundation/CoreFoundation.h>

#include <cstdint>
#include <memory>
#include <optional>

class ADCXMLManager;
class ADCXMLElement;
class IRasterFormat;

// Makes a raster format from the attributes of a colour-format element (strings by attribute
// name); one reference for the caller, or null.
using ARasterFormatCreator = IRasterFormat* (*)(const ADictionary& attributes);

// Overspray levels (the job setting's enum).
enum EOversprayLevel : int32_t {
    kOversprayLevelNone = 0,
    kOversprayLevelLeast = 1,
    kOversprayLevelLess = 2,
    kOversprayLevelSlightlyLess = 3,
};

// Renderer event codes.
enum ERendererEvent : int32_t {
    kRendererEventNoEvent = 0,
    kRendererEventSoftwareCorrupted = 1,
    kRendererEventBrisaPrintingRejected = 2,
    kRendererEventUserImageAdjustmentRejected = 3,
};

class IPrinterInformation {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual AQVString GetClassName(const AQVString& baseClassName) = 0;
    virtual bool NeedsBidiCommunication() = 0;
    virtual bool SupportsIOSuspend() = 0;
    virtual bool SupportsIODuringErrors() = 0;
    virtual bool NeedsVelkorProcessing() = 0;
    virtual bool NeedsSkipKBand() = 0;
    virtual bool SupportsCustomMediaSize(const AQVString& source) = 0;
    virtual AQVString GetILProductType() = 0;
    virtual AQVString GetResourceRepositoryPath() = 0;
    virtual AQVString GetCSLMediaType(const AQVString& mediaType, const AQVString& pens) = 0;
    virtual AQVString GetQVQualityMode(const AQVString& quality) = 0;
    virtual AQVString GetCSLPensInUse(const AQVString& pens) = 0;
    // Dye name to the dye's attributes; a new dictionary owned by the caller.
    virtual CFMutableDictionaryRef GetDyes() = 0;
    // The pen configuration's dye names by ascending "order"; a new array owned by the caller.
    virtual CFMutableArrayRef GetCSLDyes(const AQVString& pens) = 0;
    virtual bool IsKFortificationOn(const AQVString& mediaType, const AQVString& name) = 0;
    virtual int64_t GetRasterFlushBufferSize() = 0;
    virtual AQVString GetRMProductType() = 0;
    virtual AQVString GetTRMMedia(const AQVString& mediaType) = 0;
    // Appends the name attributes of the children of the path, in document order.
    virtual void GetChildNames(const AQVString& xpath, AArray& names) = 0;
    virtual ABuffer GetCommandBytes(const AQVString& commandName) = 0;
    virtual int32_t GetPCLCode(const AQVString& size) = 0;
    virtual AQVString GetPCLXLName(const AQVString& size) = 0;
    virtual int32_t GetPCLMediaType(const AQVString& mediaType, const AQVString& pens) = 0;
    virtual AQVString GetPCLXLMediaTypeName(const AQVString& mediaType) = 0;
    virtual bool RequiresSendingSeparatedWhiteBands() = 0;
    virtual int32_t GetKRXMediaId(const AQVString& mediaType) = 0;
    // The quality asked for when the print mode names none.
    virtual AQVString GetMappedQuality(const AQVString& mediaType, const AQVString& quality,
                                       const AQVString& pens) = 0;
    virtual int32_t GetRMQualityMode(const AQVString& quality) = 0;
    virtual AQVString GetPDLQualityCommand(const AQVString& quality) = 0;
    virtual AQVString GetPDLKey(const AQVString& source, bool banner) = 0;
    virtual int32_t GetPCLXLCode(const AQVString& source) = 0;
    // (0, 0, length, width).
    virtual DCMediaSizeRect GetMediaSize(const AQVString& size) = 0;
    virtual AQVString GetPCLRasterDataFormat(const AQVString& pens) = 0;
    virtual bool SupportsLDLBornOnDate() = 0;
    virtual bool SupportsLDLSpeedmech() = 0;
    virtual int64_t GetLDLProductType() = 0;
    virtual int64_t GetProductVariant(const AQVString& pens) = 0;
    virtual int64_t GetBandHeight() = 0;
    virtual int64_t GetBandHeightMultiply() = 0;
    virtual int64_t GetUnpaddingMultiplierForInputBandWidth() = 0;
    // Per side, scaled for overspray levels 1 to 3.
    virtual DCMediaSizeRect GetOversprayInfo(const AQVString& size, int32_t oversprayLevel) = 0;
    // True when the media size exists; the rectangle is zero without an application overspray.
    virtual bool GetApplicationOverspraySize(const AQVString& size, DCMediaSizeRect& overspray) = 0;
    // (top, left, 0, 0).
    virtual DCMediaSizeRect GetExtraSkipInfo(const AQVString& size) = 0;
    virtual int32_t GetSlope(const AQVString& mediaType, const AQVString& quality) = 0;
    virtual int32_t GetIntercept(const AQVString& mediaType, const AQVString& quality) = 0;
    virtual bool CanSkipWhiteSpace() = 0;
    // (minimum length, minimum width, maximum length, maximum width) in dots; a missing maximum is
    // 4294967295.
    virtual DCMediaSizeRect GetCustomMediaSizeLimits(const AQVString& source,
                                                     const AResolution& resolution) = 0;
    // (top, left, bottom, right) in dots; only the size's left and right are used.
    virtual DCMediaSizeRect GetCustomMediaSizeMargins(const AQVString& source, const DCMediaSizeRect& size,
                                                      const AResolution& resolution) = 0;
    // The widest limits and smallest margins, in points, over the sources with custom sizes; both
    // stay as given when no source has them.
    virtual void GetCustomMediaSizeRange(DCMediaSizeRect& limits, DCMediaSizeRect& margins) = 0;
    // Seconds.
    virtual int64_t GetCompleteCancelingSequenceTimeout() = 0;
    // The event's attributes, with "job-state" as the device status's job state and "severity" as a
    // number (0 informational, 1 warning, 2 error).
    virtual ADictionary GetInternalEventParameters(const AQVString& eventName) = 0;
    virtual ADictionary GetRendererEventParameters(int32_t rendererEvent) = 0;
    // One reference for the caller, or null.
    virtual IRasterFormat* GetColorFormat(const AQVString& mediaType, const AQVString& colorMode,
                                          const AQVString& quality, const AQVString& pens) = 0;
    virtual AResolution GetInputResolution(const AQVString& mediaType, const AQVString& quality,
                                           const AQVString& pens) = 0;
    virtual AResolution GetRendererBlackResolution(const AQVString& mediaType, const AQVString& quality,
                                                   const AQVString& pens) = 0;
    virtual AResolution GetRendererColorResolution(const AQVString& mediaType, const AQVString& quality,
                                                   const AQVString& pens) = 0;
    virtual AResolution GetOutputColorResolution(const AQVString& mediaType, const AQVString& quality,
                                                 const AQVString& pens) = 0;
    virtual AResolution GetOutputBlackResolution(const AQVString& mediaType, const AQVString& quality,
                                                 const AQVString& pens) = 0;
    virtual int32_t GetOutputBlackLevels(const AQVString& mediaType, const AQVString& quality,
                                         const AQVString& pens) = 0;
    virtual int32_t GetOutputColorLevels(const AQVString& mediaType, const AQVString& quality,
                                         const AQVString& pens) = 0;
    virtual ~IPrinterInformation() = default;
};

class APrinterInformation : public IPrinterInformation {
public:
    // The product of that name among the descriptions of the folder, with one reference for the
    // caller; null when the folder holds no such product.
    static IPrinterInformation* Create(const AQVString& productName, const AURL& descriptionFolder,
                                       const AQVString& platform);

    // What GetColorFormat makes its raster formats with; until one is set it answers null.
    static void SetRasterFormatCreator(ARasterFormatCreator creator);

    AQVString GetClassName(const AQVString& baseClassName) override;
    bool NeedsBidiCommunication() override;
    bool SupportsIOSuspend() override;
    bool SupportsIODuringErrors() override;
    bool NeedsVelkorProcessing() override;
    bool NeedsSkipKBand() override;
    bool SupportsCustomMediaSize(const AQVString& source) override;
    AQVString GetILProductType() override;
    AQVString GetResourceRepositoryPath() override;
    AQVString GetCSLMediaType(const AQVString& mediaType, const AQVString& pens) override;
    AQVString GetQVQualityMode(const AQVString& quality) override;
    AQVString GetCSLPensInUse(const AQVString& pens) override;
    CFMutableDictionaryRef GetDyes() override;
    CFMutableArrayRef GetCSLDyes(const AQVString& pens) override;
    bool IsKFortificationOn(const AQVString& mediaType, const AQVString& name) override;
    int64_t GetRasterFlushBufferSize() override;
    AQVString GetRMProductType() override;
    AQVString GetTRMMedia(const AQVString& mediaType) override;
    void GetChildNames(const AQVString& xpath, AArray& names) override;
    ABuffer GetCommandBytes(const AQVString& commandName) override;
    int32_t GetPCLCode(const AQVString& size) override;
    AQVString GetPCLXLName(const AQVString& size) override;
    int32_t GetPCLMediaType(const AQVString& mediaType, const AQVString& pens) override;
    AQVString GetPCLXLMediaTypeName(const AQVString& mediaType) override;
    bool RequiresSendingSeparatedWhiteBands() override;
    int32_t GetKRXMediaId(const AQVString& mediaType) override;
    AQVString GetMappedQuality(const AQVString& mediaType, const AQVString& quality,
                               const AQVString& pens) override;
    int32_t GetRMQualityMode(const AQVString& quality) override;
    AQVString GetPDLQualityCommand(const AQVString& quality) override;
    AQVString GetPDLKey(const AQVString& source, bool banner) override;
    int32_t GetPCLXLCode(const AQVString& source) override;
    DCMediaSizeRect GetMediaSize(const AQVString& size) override;
    AQVString GetPCLRasterDataFormat(const AQVString& pens) override;
    bool SupportsLDLBornOnDate() override;
    bool SupportsLDLSpeedmech() override;
    int64_t GetLDLProductType() override;
    int64_t GetProductVariant(const AQVString& pens) override;
    int64_t GetBandHeight() override;
    int64_t GetBandHeightMultiply() override;
    int64_t GetUnpaddingMultiplierForInputBandWidth() override;
    DCMediaSizeRect GetOversprayInfo(const AQVString& size, int32_t oversprayLevel) override;
    bool GetApplicationOverspraySize(const AQVString& size, DCMediaSizeRect& overspray) override;
    DCMediaSizeRect GetExtraSkipInfo(const AQVString& size) override;
    int32_t GetSlope(const AQVString& mediaType, const AQVString& quality) override;
    int32_t GetIntercept(const AQVString& mediaType, const AQVString& quality) override;
    bool CanSkipWhiteSpace() override;
    DCMediaSizeRect GetCustomMediaSizeLimits(const AQVString& source, const AResolution& resolution) override;
    DCMediaSizeRect GetCustomMediaSizeMargins(const AQVString& source, const DCMediaSizeRect& size,
                                              const AResolution& resolution) override;
    void GetCustomMediaSizeRange(DCMediaSizeRect& limits, DCMediaSizeRect& margins) override;
    int64_t GetCompleteCancelingSequenceTimeout() override;
    ADictionary GetInternalEventParameters(const AQVString& eventName) override;
    ADictionary GetRendererEventParameters(int32_t rendererEvent) override;
    IRasterFormat* GetColorFormat(const AQVString& mediaType, const AQVString& colorMode,
                                  const AQVString& quality, const AQVString& pens) override;
    AResolution GetInputResolution(const AQVString& mediaType, const AQVString& quality,
                                   const AQVString& pens) override;
    AResolution GetRendererBlackResolution(const AQVString& mediaType, const AQVString& quality,
                                           const AQVString& pens) override;
    AResolution GetRendererColorResolution(const AQVString& mediaType, const AQVString& quality,
                                           const AQVString& pens) override;
    AResolution GetOutputColorResolution(const AQVString& mediaType, const AQVString& quality,
                                         const AQVString& pens) override;
    AResolution GetOutputBlackResolution(const AQVString& mediaType, const AQVString& quality,
                                         const AQVString& pens) override;
    int32_t GetOutputBlackLevels(const AQVString& mediaType, const AQVString& quality,
                                 const AQVString& pens) override;
    int32_t GetOutputColorLevels(const AQVString& mediaType, const AQVString& quality,
                                 const AQVString& pens) override;
    ~APrinterInformation() override;

protected:
    APrinterInformation(std::shared_ptr<ADCXMLManager> manager, const ADCXMLElement& product);

private:
    class AQuery;
    friend class AQuery;

    std::shared_ptr<ADCXMLManager> fManager;
    std::unique_ptr<ADCXMLElement> fProduct;
};
