#pragma once
// The region analysis engine: runs object, skew or business-card detection over one bitmap, as its
// tags select, and answers the regions found.

#include "RegionAnalysisAPI.h"

namespace QVCREGIONANALYSIS {

class CVSSLAnalysis : public CRegionAnalysisAPI {
public:
    explicit CVSSLAnalysis(unsigned long value) : CRegionAnalysisAPI(value) {}
    static CVSSLAnalysis* CVSSLAnalysisFactory(unsigned long value);

    CRegionAnalysisRegionList* FindRegions(tagBITMAPINFOHEADER header, unsigned char* pixels,
                                           QVCRA_Tags& tags) override;
    bool PropertyValid(QVCRA_Tags tags) override;
    // Always 2; looks at nothing.
    int ClassifyImage(tagBITMAPINFOHEADER header, unsigned char* pixels);
};

// Clamps left and right into 0..width - 1 and top and bottom into 0..height - 1.
void clipRectBound(long width, long height, double& left, double& top, double& right, double& bottom);

// A sharpened copy of the pixels (same stride and height) in memory the caller frees with
// delete[]; null when it cannot be allocated.
unsigned char* HighBoost(const tagBITMAPINFOHEADER& header, const unsigned char* pixels);

} // namespace QVCREGIONANALYSIS
