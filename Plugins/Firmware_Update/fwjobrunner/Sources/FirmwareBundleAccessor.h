#pragma once
// The firmware bundle reader of the job executor bundle.

#include "ActivityLogger.h"

#include <fwcommon/FUFirmwareBundleAccessor.h>

class FirmwareBundleAccessor : public TFirmwareBundleAccessor<FirmwareBundleAccessor, ActivityLogger> {
    QV_OBJECT_CLASS(FirmwareBundleAccessor)
};
