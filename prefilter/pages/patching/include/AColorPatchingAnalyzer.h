#pragma once
// The analyzers of the colour-patching stage: the base the stage calls for every painted object and
// at the end of each page, and black extraction, which repaints every black object that overlaps a
// coloured one (and, in turn, black objects overlapping those) with the replacement colour.

#include "AColorPatchingJobInfo.h"
#include "APDFColorPatchingHelper.h"

#include <cstddef>

class AColorPatchingAnalyzer : public IPDFSharedBase {
public:
    virtual void AnalyzeImage(APDFImageObjectColorInfo& info);
    virtual void AnalyzeShading(APDFObjectColorInfo& info);
    virtual void AnalyzePath(APDFObjectColorInfo& info);
    virtual void AnalyzeText(APDFObjectColorInfo& info);
    // The page is complete.
    virtual void Analyze();
    // False only where AnalyzePath does nothing: the stage then files a plain filled rectangle
    // without its path object.
    virtual bool ReadsPaths() const { return true; }

    IPDFBlackColorPatchingHelper* GetHelper() const { return fHelper; }

protected:
    // The stage outlives its analyzers: it is not held.
    explicit AColorPatchingAnalyzer(IPDFBlackColorPatchingHelper* helper) : fHelper(helper) {}

private:
    IPDFBlackColorPatchingHelper* fHelper;
};

class ABlackExtractionAnalyzer : public AColorPatchingAnalyzer {
public:
    // The analyzer when the job switches black extraction on, else empty.
    static APDFAutoType<AColorPatchingAnalyzer> Create(IPDFBlackColorPatchingHelper* helper,
                                                       const AColorPatchingJobInfo& jobInfo);

    // The job's black extraction flag; the accuracy is taken when it is on.
    bool Init(const ABlackExtractionJobInfo& jobInfo);
    double GetAccuracy() const { return fAccuracy; }

    // An image that is no stencil mask counts as coloured.
    void AnalyzeImage(APDFImageObjectColorInfo& info) override;
    // A shading counts as coloured.
    void AnalyzeShading(APDFObjectColorInfo& info) override;
    // Every black object whose area meets a coloured or already replaced object's area, with the
    // accuracy as tolerance, is replaced and becomes coloured itself.
    void Analyze() override;
    bool ReadsPaths() const override { return false; }

    static void MarkColored(APDFObjectColorInfo& info);

    // A black object whose bounds span more cells than this is filed in the grid only while the
    // grid's entries stay within a budget of a few per object; beyond it, it is checked against
    // every coloured object instead.
    static constexpr size_t kMaxCellsPerObject = 64;
    // Pages with at most this many pairs of a black and a coloured object compare every pair.
    static constexpr size_t kMaxPairsWithoutIndex = 64;

protected:
    explicit ABlackExtractionAnalyzer(IPDFBlackColorPatchingHelper* helper)
        : AColorPatchingAnalyzer(helper) {}

private:
    double fAccuracy = 0.0;
};
