/*
 * Reads the settings for black extraction, K channel reduction and black replacement from an
 * option source. The first two switches follow the PPD when it contains their attribute and the
 * job options otherwise; AColorPatchingJobInfo runs both readers and then adds the replacement
 * colour.
 */
#include "AColorPatchingJobInfo.h"

#include "AOptionsProcessorImpl.h"

#include <cstdlib>
#include <cstring>

void ABlackExtractionJobInfo::ReadOptions(IJobOptionSource& source) {
    if (source.PPDContainsAttribute("QVSmartBlackExtraction")) {
        if (std::optional<std::string> value = source.GetPPDOptionValue("QVSmartBlackExtraction")) {
            fEnabled = true;
            AOptionsProcessorImpl::ParseNumber(value, fAccuracy);
        }
        // Once the PPD has the attribute, the job options are not asked, even if its qualifiers
        // yielded no value.
        return;
    }
    AOptionsProcessorImpl::ParseBool(source.GetCUPSOptionValue("QVSmartBlackExtraction"), fEnabled);
    if (fEnabled)
        AOptionsProcessorImpl::ParseNumber(source.GetCUPSOptionValue("QVBlackExtractionAccuracy"), fAccuracy);
}

void AReduceKChannelJobInfo::ReadOptions(IJobOptionSource& source) {
    if (source.PPDContainsAttribute("QVReduceKChannel"))
        AOptionsProcessorImpl::ParseBool(source.GetPPDOptionValue("QVReduceKChannel"), fEnabled);
    else
        AOptionsProcessorImpl::ParseBool(source.GetCUPSOptionValue("QVReduceKChannel"), fEnabled);
    if (!fEnabled)
        return;
    // The default gives 72 * 0.02 = 1.44; a width from the options is scaled too, the font size is
    // not.
    fLineWidth = 72.0 * source.GetNumberOption("QVReduceKChannelLineWidth", 0.02);
    fFontSize = source.GetNumberOption("QVReduceKChannelFontSize", 24.0);
}

void AColorPatchingJobInfo::ReadOptions(IJobOptionSource& source) {
    ABlackExtractionJobInfo::ReadOptions(source);
    AReduceKChannelJobInfo::ReadOptions(source);

    const std::optional<std::string> value = source.GetOptionValue("QVBlackColorReplacement");
    // 31 characters at most, which leaves room for the terminating zero.
    if (!value || value->size() >= 32)
        return;
    char text[32] = {};
    std::memcpy(text, value->data(), value->size());
    const uint32_t rgb = static_cast<uint32_t>(std::strtoll(text, nullptr, 16));
    // Zero stands both for text that is no hexadecimal number and for black itself; neither sets a
    // replacement. "FF8000" gives 1.0, about 0.502 and 0.0.
    if (rgb == 0)
        return;
    const double components[3] = {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                                  (rgb & 0xFF) / 255.0};
    fReplacementColor.AssignDoubles(3, components, 1.0);
}
