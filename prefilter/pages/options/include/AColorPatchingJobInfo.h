#pragma once
// What the colour-patching stage and its analyzers need of the job: black extraction, the reduced
// black channel and the replacement colour.

#include "APDFColorValue.h"
#include "IJobOptionSource.h"

class ABlackExtractionJobInfo {
public:
    ABlackExtractionJobInfo() = default;
    virtual ~ABlackExtractionJobInfo() = default;

    // A PPD attribute "QVSmartBlackExtraction" decides alone (its value is the accuracy); without
    // one the job option switches it and "QVBlackExtractionAccuracy" gives the accuracy.
    void ReadOptions(IJobOptionSource& source);

    bool IsBlackExtractionEnabled() const { return fEnabled; }
    double GetBlackExtractionAccuracy() const { return fAccuracy; }

private:
    bool fEnabled = false;
    double fAccuracy = 0.0;
};

class AReduceKChannelJobInfo {
public:
    AReduceKChannelJobInfo() = default;
    virtual ~AReduceKChannelJobInfo() = default;

    // A PPD attribute "QVReduceKChannel" takes over from the job option; the limits are read only
    // when the channel is reduced.
    void ReadOptions(IJobOptionSource& source);

    bool IsReduceKChannelEnabled() const { return fEnabled; }
    // In points.
    double GetLineWidth() const { return fLineWidth; }
    double GetFontSize() const { return fFontSize; }

private:
    bool fEnabled = false;
    double fLineWidth = 0.02 * 72.0;
    double fFontSize = 24.0;
};

class AColorPatchingJobInfo : public ABlackExtractionJobInfo, public AReduceKChannelJobInfo {
public:
    AColorPatchingJobInfo() = default;
    ~AColorPatchingJobInfo() override = default;

    // Both bases, then "QVBlackColorReplacement" as hexadecimal RRGGBB; 0 means none.
    void ReadOptions(IJobOptionSource& source);

    // No components when the job gave no replacement colour.
    const APDFColorValue& GetReplacementColor() const { return fReplacementColor; }

private:
    APDFColorValue fReplacementColor;
};
