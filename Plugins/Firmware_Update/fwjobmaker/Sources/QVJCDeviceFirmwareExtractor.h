#pragma once
// The firmware version reader of the job creator bundle.

#include "QVFUJCActivityLogger.h"
#include "QVFUJCTrevixUtilities.h"

#include <fwcommon/FUTrevixAccess.h>

class QVJCDeviceFirmwareExtractor
    : public TDeviceFirmwareExtractor<QVFUJCTrevixUtilities, QVFUJCActivityLogger> {
    QV_OBJECT_CLASS(QVJCDeviceFirmwareExtractor)
};
