/*
 * Wraps an external program, found at a configured path, as a filter that gets the job's raster
 * settings as command options. Preparation runs the base filter's step first, then adds the
 * options taken from the raster format, and last lets the job settings write into the same option
 * set.
 */
#include "host/ARasterizer.h"

#include "host/AJobSettingsServer.h"
#include "render/ARenderingInfoProvider.h"

#include <qv_config.h>

ARasterizer* ARasterizer::Create(IFilterEnvironment* environment) {
    try {
        return new ARasterizer(environment, AQVString(QV_PDFTORASTER_PATH));
    } catch (...) {
        return nullptr;
    }
}

ARasterizer::~ARasterizer() {
    Unregister();
}

bool ARasterizer::Prepare(IJobSettingsServer* jobSettings, IPrinterInformation* printerInformation,
                          IRasterFormatInfo* renderingInformation) {
    AFilter::Prepare(jobSettings, printerInformation, renderingInformation);
    if (renderingInformation) {
        AResolution resolution = renderingInformation->GetInputResolution();
        // Both axes are cast to int, so 600 by 1200 gives "600x1200dpi".
        SetOption(CFSTR("Resolution"),
                  AQVString::Format(CFSTR("%dx%ddpi"), int(resolution.x), int(resolution.y)));
        if (IRasterFormat* format = renderingInformation->GetRasterFormat()) {
            AQVString colorModel;
            format->GetColorModelName(colorModel);
            SetOption(CFSTR("ColorModel"), colorModel);
        }
    }
    if (jobSettings)
        jobSettings->GetRasterizerOptions(GetOptions());
    return true;
}
