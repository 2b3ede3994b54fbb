#pragma once
// The system's PDF rasteriser child: its options get the job's resolution and colour model, then
// the driver core's rewrite for the PPD.
#include "host/AFilter.h"

class ARasterizer : public AFilter {
public:
    // Null on any failure.
    static ARasterizer* Create(IFilterEnvironment* environment);

    ARasterizer(IFilterEnvironment* environment, const AQVString& path) : AFilter(environment, path) {}
    ~ARasterizer() override;

    bool Prepare(IJobSettingsServer* jobSettings, IPrinterInformation* printerInformation,
                 IRasterFormatInfo* renderingInformation) override;
};
