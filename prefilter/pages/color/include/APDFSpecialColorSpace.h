#pragma once
// Colour spaces without a CoreGraphics equivalent of their own: Indexed picks its colours from a
// lookup table in a base space, Separation and DeviceN turn tints into colours of an alternate
// space through a tint transform. Everything else is done in the alternate.

#include "APDFColorSpace.h"
#include "APDFFunction.h"

#include <cstdint>
#include <vector>

class APDFSpecialColorSpace : public APDFColorSpace {
public:
    // Indexed first, then Separation or DeviceN; empty when neither makes a space.
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);

    // Keeps the alternate's definition (fails when it is empty), then APDFColorSpace::Init with the
    // own definition.
    bool Init(const APDFAutoType<APDFData>& alternate, const APDFAutoType<APDFData>& own);
    // Made on first use; AQVInternalException when nothing can be made.
    APDFAutoType<APDFColorSpace> GetAlternate();

    void Convert(const APDFColorValue& value, APDFColorSpace& target, CGColorRenderingIntent intent,
                 APDFColorValue& result) override;
    // AQVNotFoundException: no CoreGraphics space and no conversion context of their own.
    ACGColorSpace GetCGColorSpace() override;
    ACGBitmapContext& GetBitmapContext() override;
    bool IsRGB() override { return false; }
    TPDFCFHolder<CFDataRef> GetICCProfileData() override { return {}; }
    APDFAutoType<APDFColorSpace> GetDeviceColorSpace() override;
    // Components of this space into components of the alternate.
    virtual void MapToAlternate(const std::vector<double>& input, std::vector<double>& output) = 0;

private:
    APDFAutoType<APDFData> fAlternateDefinition;
    APDFAutoType<APDFColorSpace> fAlternate;
};

class APDFIndexedColorSpace : public APDFSpecialColorSpace {
public:
    // [/Indexed base highest lookup] with the highest index from 1 to 255.
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);
    bool Init(const APDFAutoType<APDFArrayData>& array);

    uint64_t GetComponentCount() override { return 1; }
    APDFColorSpaceFamily GetFamily() override { return kAPDFFamilyIndexed; }
    void MapToAlternate(const std::vector<double>& input, std::vector<double>& output) override;

    // One entry per index, in base components; AQVBadParameterException when the lookup bytes are
    // missing or too short.
    const std::vector<std::vector<double>>& GetLookupTable();
    // AQVBadParameterException when the index is not below the entry count.
    const std::vector<double>& GetEntry(uint64_t index);
    uint64_t GetEntryCount() const { return fEntryCount; }

private:
    APDFAutoType<APDFData> fLookupString;
    std::vector<std::vector<double>> fLookupTable;
    uint64_t fEntryCount = 0;
};

// Separation (one colorant name) and DeviceN (an array of names).
class APDFTransformColorSpace : public APDFSpecialColorSpace {
public:
    // [/Separation|/DeviceN names alternate tintTransform (attributes)].
    static APDFAutoType<APDFColorSpace> Create(const APDFAutoType<APDFData>& value);
    bool Init(const APDFAutoType<APDFData>& names, const APDFAutoType<APDFData>& tintTransform,
              const APDFAutoType<APDFData>& alternate);

    uint64_t GetComponentCount() override;
    APDFColorSpaceFamily GetFamily() override;
    void MapToAlternate(const std::vector<double>& input, std::vector<double>& output) override;

    bool IsSeparation() const;
    // Made on first use; AQVInternalException when it cannot be made.
    APDFAutoType<APDFFunction> GetTintTransform();

private:
    APDFAutoType<APDFData> fNames;
    uint64_t fComponentCount = 0;
    APDFAutoType<APDFData> fTintTransformDefinition;
    APDFAutoType<APDFFunction> fTintTransform;
};
