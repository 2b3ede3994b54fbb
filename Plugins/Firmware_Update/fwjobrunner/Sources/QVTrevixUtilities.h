#pragma once
// The device-services plug-in resolver of the job executor bundle, with its per-device cache.

#include "ActivityLogger.h"

#include <fwcommon/FUTrevixAccess.h>

class QVTrevixUtilities : public TTrevixUtilities<QVTrevixUtilities, ActivityLogger> {
    QV_OBJECT_CLASS(QVTrevixUtilities)
};
