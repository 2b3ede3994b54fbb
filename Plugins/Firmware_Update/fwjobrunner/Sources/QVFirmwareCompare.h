#pragma once
// The job executor bundle's comparison of firmware through the bundles' scripts.

#include "ActivityLogger.h"
#include "FirmwareBundleAccessor.h"

#include <fwcommon/FUFirmwareCompare.h>

class QVFirmwareCompare : public NSObject,
                          public TFirmwareCompare<FirmwareBundleAccessor, ActivityLogger, kFUScriptCompare> {
    QV_OBJECT_CLASS(QVFirmwareCompare)
};
