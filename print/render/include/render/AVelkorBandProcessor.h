#pragma once
// Smooths the colour window of each band of a page and recomputes its blank-row flags.
#include "render/ARasterStrip.h"
#include "render/AVelkorSmoother.h"

#include <cstdint>
#include <vector>

class AVelkorBandProcessor {
public:
    // colorPadded: four bytes per colour pixel, else three.
    AVelkorBandProcessor(uint32_t width, bool colorPadded, int32_t threshold);
    virtual ~AVelkorBandProcessor() = default;
    AVelkorBandProcessor(const AVelkorBandProcessor&) = delete;
    AVelkorBandProcessor& operator=(const AVelkorBandProcessor&) = delete;

    // Groups of four rows whose flags all say blank are left alone; a window whose pixels do not
    // have the processor's size, or that is narrower than its width, is left alone as well.
    virtual void Process(ARasterStrip& window);

    bool IsColorPadded() const { return fColorPadded; }
    const AVelkorSmoother& GetSmoother() const { return fSmoother; }

private:
    bool IsWhiteRow(const uint8_t* row) const;

    bool fColorPadded;
    AVelkorSmoother fSmoother;
    std::vector<uint64_t> fSmoothedGroups; // first rows of the groups handed to the smoother
};
