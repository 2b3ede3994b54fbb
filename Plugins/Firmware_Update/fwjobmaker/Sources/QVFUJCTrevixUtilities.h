#pragma once
// The device-services plug-in resolver of the job creator bundle, with its per-device cache.

#include "QVFUJCActivityLogger.h"

#include <fwcommon/FUTrevixAccess.h>

class QVFUJCTrevixUtilities : public TTrevixUtilities<QVFUJCTrevixUtilities, QVFUJCActivityLogger> {
    QV_OBJECT_CLASS(QVFUJCTrevixUtilities)
};
