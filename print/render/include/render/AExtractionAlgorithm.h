#pragma once
// The algorithms that turn the rows of a source strip into one plane of the printer's raster, and
// their process-wide factory keyed by plane, source layout and target data format.
#include "host/ASharedObject.h"
#include "render/APlaneGeometry.h"
#include "render/ARasterStrip.h"
#include "render/IRasterFormat.h"

#include <map>
#include <tuple>

class IExtractionAlgorithm {
public:
    // windows and geometries are pairs indexed by EPlane; answers the source strip's height.
    virtual uint64_t Extract(const ARasterStrip& source, ARasterStrip* windows,
                             const APlaneGeometry* geometries, int flag) = 0;
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual ~IExtractionAlgorithm() = default;
};

class AExtractionAlgorithm : public IExtractionAlgorithm {
public:
    uint64_t Extract(const ARasterStrip&, ARasterStrip*, const APlaneGeometry*, int) override { return 0; }
};

#define QV_DECLARE_EXTRACTION(Name)                                                                          \
    class Name : public AExtractionAlgorithm {                                                               \
    public:                                                                                                  \
        uint64_t Extract(const ARasterStrip& source, ARasterStrip* windows,                                  \
                         const APlaneGeometry* geometries, int flag) override;                               \
    }

QV_DECLARE_EXTRACTION(AK1FromRGBW32ExtractionAlgorithm);
QV_DECLARE_EXTRACTION(ARGB24FromRGB24ExtractionAlgorithm);
QV_DECLARE_EXTRACTION(ARGB24FromRGBW32ExtractionAlgorithm);
QV_DECLARE_EXTRACTION(ARGB32FromRGB24ExtractionAlgorithm);
QV_DECLARE_EXTRACTION(ARGB32FromRGBW32ExtractionAlgorithm);
QV_DECLARE_EXTRACTION(ARGB48FromRGB48ExtractionAlgorithm);
// Both planes of an RGB24_K1 target in one pass over the RGBW source, as ARGB24FromRGBW32 and then
// AK1FromRGBW32 make them.
QV_DECLARE_EXTRACTION(ARGB24K1FromRGBW32ExtractionAlgorithm);

#undef QV_DECLARE_EXTRACTION

// 8-bit black planes come in two senses: ink amounts, whose white byte is 0 (K8), and light, whose
// white byte is 255 (the alternate K8 plane). Each grey algorithm is made for the white byte of its
// target, so that paper stays paper whichever sense the source and the target have.
class AK8ExtractionAlgorithm : public AExtractionAlgorithm {
public:
    explicit AK8ExtractionAlgorithm(uint8_t targetWhite) : fTargetWhite(targetWhite) {}

protected:
    uint8_t fTargetWhite;
};

#define QV_DECLARE_K8_EXTRACTION(Name)                                                                       \
    class Name : public AK8ExtractionAlgorithm {                                                             \
    public:                                                                                                  \
        using AK8ExtractionAlgorithm::AK8ExtractionAlgorithm;                                                \
        uint64_t Extract(const ARasterStrip& source, ARasterStrip* windows,                                  \
                         const APlaneGeometry* geometries, int flag) override;                               \
    }

// From RGB (255 white): the R byte as light.
QV_DECLARE_K8_EXTRACTION(AK8FromRGB24ExtractionAlgorithm);
// From 8-bit ink amounts (CUPS_CSPACE_K, 0 white).
QV_DECLARE_K8_EXTRACTION(AK8FromW8ExtractionAlgorithm);
// From 8-bit light (CUPS_CSPACE_W and CUPS_CSPACE_SW, 255 white).
QV_DECLARE_K8_EXTRACTION(AK8FromSW8ExtractionAlgorithm);

#undef QV_DECLARE_K8_EXTRACTION

// The factory's plane for an algorithm that makes both planes at once.
constexpr int kBothPlanes = 2;

class AExtractionAlgorithmFactory {
public:
    using Creator = IExtractionAlgorithm* (*)();
    using Key = std::tuple<int, uint32_t, int>; // plane, source layout, target data format

    static AExtractionAlgorithmFactory& Instance();

    // A new algorithm (count 1, the caller releases it) or null when none is registered.
    IExtractionAlgorithm* Find(const IRasterFormat* sourceFormat, const IRasterFormat* targetFormat,
                               int plane) const;
    void Register(const Key& key, Creator creator) { fCreators[key] = creator; }

    AExtractionAlgorithmFactory(const AExtractionAlgorithmFactory&) = delete;
    AExtractionAlgorithmFactory& operator=(const AExtractionAlgorithmFactory&) = delete;

private:
    AExtractionAlgorithmFactory();

    std::map<Key, Creator> fCreators;
};
