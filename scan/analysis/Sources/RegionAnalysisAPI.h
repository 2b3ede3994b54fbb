#pragma once
// The region analysis engine's interface: regions, tags, the bitmap header, the object classes and
// the plug-in manager. The one engine is CVSSLAnalysis (CVSSLAnalysis.h).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace QVCREGIONANALYSIS {

struct QVCPoint {
    double x;
    double y;
};

// A found region in pixels: right and bottom are the last column and row inside the box; the
// outline's last point repeats its first.
struct QVCRegion {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    std::vector<QVCPoint> points;
    double angle = 0; // degrees
    // Rotated rectangles: the corners before they were truncated to whole pixels, closed like points;
    // what a scaled copy of the region is made from. Empty where there are none.
    std::vector<QVCPoint> exactPoints;
};

// Output kinds (bits of the first byte).
enum : uint8_t { kQVCRAOutputRotatedRect = 1, kQVCRAOutputPolygon = 2 };
// Algorithms (bits of the second byte).
enum : uint8_t {
    kQVCRAAlgorithmNone = 1, // never allowed
    kQVCRAAlgorithmPhotos = 2,
    kQVCRAAlgorithmSkew = 4,
    kQVCRAAlgorithmBusinessCards = 8,
    kQVCRAAlgorithmObjects = 16,
};

struct QVCRA_Tags {
    uint8_t outputKind;
    uint8_t algorithm;
};

// The BITMAPINFOHEADER fields in their order, the 32-bit ones held as long. Height is positive with
// the rows top first; the row stride is image size / height.
struct tagBITMAPINFOHEADER {
    long biSize;
    long biWidth;
    long biHeight;
    int16_t biPlanes;
    int16_t biBitCount;
    long biCompression;
    long biSizeImage;
    long biXPelsPerMeter;
    long biYPelsPerMeter;
    long biClrUsed;
    long biClrImportant;
};

class CRegionAnalysisObject {
public:
    explicit CRegionAnalysisObject(unsigned long value) : m_value(value) {}
    virtual ~CRegionAnalysisObject() = default;
    CRegionAnalysisObject(const CRegionAnalysisObject&) = delete;
    CRegionAnalysisObject& operator=(const CRegionAnalysisObject&) = delete;

    // Deletes the object; null is ignored.
    static void ObjectDestructor(CRegionAnalysisObject* object);

    unsigned long Value() const { return m_value; }

private:
    unsigned long m_value;
};

class CRegionAnalysisRegionList : public std::vector<QVCRegion>, public CRegionAnalysisObject {
public:
    explicit CRegionAnalysisRegionList(unsigned long value) : CRegionAnalysisObject(value) {}
    static CRegionAnalysisRegionList* RegionListFactory(unsigned long value);
};

class CRegionAnalysisAPI : public CRegionAnalysisObject {
public:
    explicit CRegionAnalysisAPI(unsigned long value) : CRegionAnalysisObject(value) {}

    // A new list the caller owns; errors are std::logic_error with the engine's messages.
    virtual CRegionAnalysisRegionList* FindRegions(tagBITMAPINFOHEADER header, unsigned char* pixels,
                                                   QVCRA_Tags& tags) = 0;
    virtual bool PropertyValid(QVCRA_Tags tags) = 0;

    // The first call widens the allowed tags from (1, 2) to (3, 30); later calls change nothing.
    static void ConfigureUsage();

    // Class-wide configuration: the same values on every first call, so threads that configure at
    // the same time agree.
    static std::atomic<bool> m_configured;
    static const std::wstring m_analysisEngineName;
    static std::atomic<QVCRA_Tags> m_Tags; // allowed output kinds, allowed algorithms
};

// Engine lookup; every lookup answers a new CVSSLAnalysis.
class QVCRegionAnalysisPluginManager {
public:
    QVCRegionAnalysisPluginManager() = default;
    virtual ~QVCRegionAnalysisPluginManager() = default;
    virtual void FindAndLoadAllPlugins(const std::wstring& folder);
    virtual CRegionAnalysisAPI* GetAnalysisEngine(const std::wstring& name);
    virtual CRegionAnalysisAPI* GetAnalysisEngine(QVCRA_Tags& tags);
    virtual void DestroyObject(CRegionAnalysisObject* object);
};

} // namespace QVCREGIONANALYSIS
