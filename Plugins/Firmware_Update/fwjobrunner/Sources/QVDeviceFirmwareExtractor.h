#pragma once
// The firmware version reader of the job executor bundle.

#include "ActivityLogger.h"
#include "QVTrevixUtilities.h"

#include <fwcommon/FUTrevixAccess.h>

class QVDeviceFirmwareExtractor : public TDeviceFirmwareExtractor<QVTrevixUtilities, ActivityLogger> {
    QV_OBJECT_CLASS(QVDeviceFirmwareExtractor)
};
