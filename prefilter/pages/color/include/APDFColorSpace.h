#pragma once
// The page engine's colour spaces: how many components a colour has, a CoreGraphics space that
// describes it, and conversions into other spaces by drawing one pixel. This file holds the base,
// the spaces with a CoreGraphics equivalent (device and CIE-based); Indexed, Separation and DeviceN
// are in APDFSpecialColorSpace.h.

#include "ACGBitmapContext.h"
#include "ACGColorSpace.h"
#include "APDFColorValue.h"
#include "APDFData.h"
#include "APDFFunction.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <cstdint>
#include <string>
#include <vector>

enum APDFColorSpaceFamily : int32_t {
    kAPDFFamilyUnknownDevice = 0, // a device space of another component count
    kAPDFFamilyCommon = 1,
    kAPDFFamilyCalGray = 2,
    kAPDFFamilyCalRGB = 3,
    kAPDFFamilyLab = 4,
    kAPDFFamilyICCBased = 5, // with a CoreGraphics space of its own
    kAPDFFamilyDeviceCMYK = 6,
    kAPDFFamilyDeviceRGB = 7,
    kAPDFFamilyDeviceGray = 8,
    kAPDFFamilyIndexed = 9,
    kAPDFFamilySeparation = 10,
    kAPDFFamilyDeviceN = 11,
};

class APDFColorSpace : public IPDFSharedBase {
public:
    ~APDFColorSpace() override;

    // Device and CIE-based spaces, then Indexed, Separation and DeviceN; empty for an empty value
    // and for anything that describes no supported space (Pattern included).
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);

    // An empty value clears the parameters and succeeds; otherwise the value is kept when it
    // answers a dictionary (a dictionary, a stream or a reference to one).
    bool Init(const APDFAutoType<APDFData>& value);
    bool HasParameter(const std::string& key) const;
    // AQVNotFoundException without parameters or without the key.
    APDFAutoType<APDFData> GetParameter(const std::string& key) const;
    // The decoded bytes of the parameter stream, read once; AQVNotFoundException when there are none.
    const TPDFCFHolder<CFDataRef>& GetStreamData();

    virtual uint64_t GetComponentCount() = 0;
    // Into the target space with the rendering intent; the result has the target's component count
    // and the input's alpha.
    virtual void Convert(const APDFColorValue& value, APDFColorSpace& target, CGColorRenderingIntent intent,
                         APDFColorValue& result) = 0;
    virtual ACGColorSpace GetCGColorSpace() = 0;
    // The 1 x 1 context colours are drawn into when they are converted into this space.
    virtual ACGBitmapContext& GetBitmapContext() = 0;
    virtual APDFColorSpaceFamily GetFamily() = 0;
    virtual bool IsRGB() = 0;
    // Empty for every family but ICCBased.
    virtual TPDFCFHolder<CFDataRef> GetICCProfileData() = 0;
    // The device space with the same number of components.
    virtual APDFAutoType<APDFColorSpace> GetDeviceColorSpace() = 0;

    // Whether the colour is exactly black once converted into the device space of the same
    // component count. AQVInternalException when there is no such space.
    bool IsBlack(const APDFColorValue& value, CGColorRenderingIntent intent);

protected:
    // Spaces made as the alternate of another are one level deeper; definitions that lead back to
    // themselves stop at kMaxNestingDepth instead of recursing without end.
    static constexpr uint32_t kMaxNestingDepth = 8;
    uint32_t GetNestingDepth() const { return fNestingDepth; }
    // Creates the alternate of a space one level deeper; empty when nothing is made or the depth
    // is used up.
    APDFAutoType<APDFColorSpace> CreateNested(const APDFAutoType<APDFData>& definition) const;
    // Reads the first count numbers of a parameter array; AQVNotFoundException when it is shorter.
    void ReadNumbers(const std::string& key, size_t count, double* numbers) const;

private:
    APDFAutoType<APDFData> fParameters;
    TPDFCFHolder<CFDataRef> fStreamData;
    APDFAutoType<APDFColorSpace> fDeviceEquivalent;
    uint32_t fNestingDepth = 0;
};

// Whether a colour of DeviceRGB, DeviceGray or DeviceCMYK is exactly (bit for bit) black there.
// AQVBadParameterException for a component count other than the space's, AQVInternalException for
// another family.
bool IsDeviceBlack(const APDFColorValue& value, APDFColorSpace& space);

// A space with a CoreGraphics equivalent; converts by drawing into the target's one-pixel context.
class APDFCommonColorSpace : public APDFColorSpace {
public:
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);

    uint64_t GetComponentCount() override;
    void Convert(const APDFColorValue& value, APDFColorSpace& target, CGColorRenderingIntent intent,
                 APDFColorValue& result) override;
    ACGColorSpace GetCGColorSpace() override;
    ACGBitmapContext& GetBitmapContext() override;
    APDFColorSpaceFamily GetFamily() override { return kAPDFFamilyCommon; }
    bool IsRGB() override;
    TPDFCFHolder<CFDataRef> GetICCProfileData() override { return {}; }
    APDFAutoType<APDFColorSpace> GetDeviceColorSpace() override;
    // Builds the CoreGraphics space from the definition; empty here.
    virtual ACGColorSpace CreateCGColorSpace() { return {}; }

protected:
    void SetCGColorSpace(const ACGColorSpace& space) { fCGColorSpace = space; }

private:
    ACGColorSpace fCGColorSpace;
    ACGBitmapContext fBitmapContext;
    alignas(16) uint8_t fPixel[16] = {0};
};

class APDFDeviceColorSpace : public APDFCommonColorSpace {
public:
    // A name value: CreateByName with its text; otherwise empty.
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);
    // "DeviceRGB", "DeviceGray", "DeviceCMYK" and their "Default" names; empty for any other.
    static APDFAutoType<APDFColorSpace> CreateByName(const std::string& name);

    // Between two spaces of the same family a plain copy, otherwise by drawing.
    void Convert(const APDFColorValue& value, APDFColorSpace& target, CGColorRenderingIntent intent,
                 APDFColorValue& result) override;
    APDFColorSpaceFamily GetFamily() override;
    APDFAutoType<APDFColorSpace> GetDeviceColorSpace() override;
};

class APDFCIEColorSpace : public APDFCommonColorSpace {
public:
    // A two-element array [/ICCBased|/CalRGB|/CalGray|/Lab parameters]; otherwise empty.
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);

    // "WhitePoint" is required, "BlackPoint" 0 0 0 when absent; three numbers each.
    void ReadWhitePoint(double point[3]) const;
    void ReadBlackPoint(double point[3]) const;
};

class APDFCalGrayColorSpace : public APDFCIEColorSpace {
public:
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);
    APDFColorSpaceFamily GetFamily() override { return kAPDFFamilyCalGray; }
    ACGColorSpace CreateCGColorSpace() override;
};

class APDFCalRGBColorSpace : public APDFCIEColorSpace {
public:
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);
    APDFColorSpaceFamily GetFamily() override { return kAPDFFamilyCalRGB; }
    ACGColorSpace CreateCGColorSpace() override;
};

class APDFLabColorSpace : public APDFCIEColorSpace {
public:
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);
    APDFColorSpaceFamily GetFamily() override { return kAPDFFamilyLab; }
    ACGColorSpace CreateCGColorSpace() override;
    // The ranges of L*, a* and b*: 0 to 100, then "Range" (-100 100 -100 100 when absent).
    std::vector<APDFInterval> GetRanges() const;
};

// An ICC profile stream. Without a profile CoreGraphics takes it works through its "Alternate";
// without an alternate the generic space of its component count stands in.
class APDFICCColorSpace : public APDFCIEColorSpace {
public:
    APDFICCColorSpace() = default;
    ~APDFICCColorSpace() override;
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);

    // "N" from the dictionary.
    uint64_t GetComponentCount() override;
    void Convert(const APDFColorValue& value, APDFColorSpace& target, CGColorRenderingIntent intent,
                 APDFColorValue& result) override;
    APDFColorSpaceFamily GetFamily() override;
    TPDFCFHolder<CFDataRef> GetICCProfileData() override;
    ACGColorSpace CreateCGColorSpace() override;

    // The "Alternate" space, made once; AQVNotFoundException when it is missing, cannot be made or
    // has another component count.
    APDFAutoType<APDFColorSpace> GetAlternate();
    // "Range" (the first 2 x N numbers), else 0 to 1 per component.
    std::vector<APDFInterval> GetRanges() const;
    bool IsGenericFallback() const { return fGenericFallback; }

private:
    uint64_t ReadN() const;

    bool fGenericFallback = false;
    APDFAutoType<APDFColorSpace> fAlternate;
};
