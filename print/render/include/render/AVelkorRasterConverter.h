#pragma once
// The band converter of products whose colour plane is smoothed before it is cut into bands:
// one band processor per page, with the threshold from the product's slope and intercept for the
// job's media and quality and the colour resolution.
#include "render/ARasterConverter.h"
#include "render/AVelkorBandProcessor.h"

#include <memory>

class AVelkorRasterConverter : public ARasterConverter {
public:
    // A new converter (count 1), or null.
    static IRasterConverter* Create();

    AVelkorRasterConverter() = default;
    ~AVelkorRasterConverter() override;

    void OnBeginPage() override;
    void ProcessColorBand(ARasterStrip& window, ARasterStrip& band) override;
    void OnEndPage() override;

    // The smoothing threshold, 0 when smoothing is off.
    int32_t ComputeCompressValue();

    // The page's processor; null between pages and while smoothing is off.
    AVelkorBandProcessor* GetBandProcessor() const { return fProcessor.get(); }

private:
    std::unique_ptr<AVelkorBandProcessor> fProcessor;
};
