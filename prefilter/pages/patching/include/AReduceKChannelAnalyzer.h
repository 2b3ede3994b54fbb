#pragma once
// The reduced black channel: pure black stays for fine detail only. Black fills, text above the
// font size limit and strokes wider than the line width limit are repainted with the replacement
// colour; the decision is taken as each object is complete.

#include "AColorPatchingAnalyzer.h"

class AReduceKChannelAnalyzer : public AColorPatchingAnalyzer {
public:
    // The analyzer when the job reduces the black channel, else empty.
    static APDFAutoType<AColorPatchingAnalyzer> Create(IPDFBlackColorPatchingHelper* helper,
                                                       const AColorPatchingJobInfo& jobInfo);

    // The job's flag; both limits are taken when it is on.
    bool Init(const AReduceKChannelJobInfo& jobInfo);
    // In points.
    double GetLineWidth() const { return fLineWidth; }
    double GetFontSize() const { return fFontSize; }

    void AnalyzePath(APDFObjectColorInfo& info) override;
    void AnalyzeText(APDFObjectColorInfo& info) override;
    // The object strokes, and its line width measured through its matrix exceeds the limit.
    virtual bool IsWideStroke(APDFGraphicObject& object);

    // sqrt(|x y|) of (u, v) through the matrix without its translation.
    static double MeasureSize(const APDFMatrix& matrix, double u, double v);

protected:
    explicit AReduceKChannelAnalyzer(IPDFBlackColorPatchingHelper* helper) : AColorPatchingAnalyzer(helper) {}

private:
    // Registers an info whose fill or stroke is now replaced.
    void RegisterReplaced(const APDFObjectColorInfo& info);

    double fLineWidth = 0.0;
    double fFontSize = 0.0;
};
