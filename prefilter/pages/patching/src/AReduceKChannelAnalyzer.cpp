/*
 * Picks out black path and text colours that are large enough to be replaced. Create hands out an
 * analyzer only when the job enables the reduction, and Init reads both size limits at that point.
 * AnalyzePath and AnalyzeText then mark the fill and the stroke separately on the colour info, and
 * the info goes to the helper only if something was marked.
 */
#include "AReduceKChannelAnalyzer.h"

#include <cmath>

APDFAutoType<AColorPatchingAnalyzer> AReduceKChannelAnalyzer::Create(IPDFBlackColorPatchingHelper* helper,
                                                                     const AColorPatchingJobInfo& jobInfo) {
    APDFAutoType<AReduceKChannelAnalyzer> analyzer = APDFAutoType<AReduceKChannelAnalyzer>::Create(helper);
    if (!analyzer || !analyzer->Init(jobInfo))
        return {};
    return analyzer;
}

bool AReduceKChannelAnalyzer::Init(const AReduceKChannelJobInfo& jobInfo) {
    if (jobInfo.IsReduceKChannelEnabled()) {
        fLineWidth = jobInfo.GetLineWidth();
        fFontSize = jobInfo.GetFontSize();
    }
    return jobInfo.IsReduceKChannelEnabled();
}

// Takes the geometric mean of the transformed sides. Under a plain scaling by 3 and 12, a width of
// 2 becomes 6 by 24, and the result is 12. The absolute value keeps a mirrored matrix from giving
// a negative root.
double AReduceKChannelAnalyzer::MeasureSize(const APDFMatrix& matrix, double u, double v) {
    const CGSize size = matrix.TransformSize(u, v);
    return std::sqrt(std::fabs(size.width * size.height));
}

bool AReduceKChannelAnalyzer::IsWideStroke(APDFGraphicObject& object) {
    if (!object.HasStrokeColor())
        return false;
    // Text objects carry the stroke width in units of their rendering matrix already.
    const double width = object.GetLineWidth();
    return MeasureSize(object.GetMatrix(), width, width) > fLineWidth;
}

void AReduceKChannelAnalyzer::RegisterReplaced(const APDFObjectColorInfo& info) {
    if ((info.IsFillReplaced() || info.IsStrokeReplaced()) && GetHelper())
        GetHelper()->RegisterColorInfo(info);
}

void AReduceKChannelAnalyzer::AnalyzePath(APDFObjectColorInfo& info) {
    const APDFAutoType<APDFGraphicObject>& object = info.GetObject();
    if (!object)
        return;
    // A black path fill is replaced at any size; only strokes have to pass a limit.
    if (info.IsFillBlack())
        info.ReplaceFill();
    if (info.IsStrokeBlack() && IsWideStroke(*object))
        info.ReplaceStroke();
    RegisterReplaced(info);
}

void AReduceKChannelAnalyzer::AnalyzeText(APDFObjectColorInfo& info) {
    const APDFAutoType<APDFGraphicObject>& object = info.GetObject();
    if (!object)
        return;
    // Measuring a unit square yields the size that the matrix alone gives the text. Text exactly
    // at the limit keeps its black.
    if (info.IsFillBlack() && MeasureSize(object->GetMatrix(), 1.0, 1.0) > fFontSize)
        info.ReplaceFill();
    if (info.IsStrokeBlack() && IsWideStroke(*object))
        info.ReplaceStroke();
    RegisterReplaced(info);
}
