#pragma once
// The firmware bundle reader of the job creator bundle.

#include "QVFUJCActivityLogger.h"

#include <fwcommon/FUFirmwareBundleAccessor.h>

class QVFUJCFirmwareBundleAccessor
    : public TFirmwareBundleAccessor<QVFUJCFirmwareBundleAccessor, QVFUJCActivityLogger> {
    QV_OBJECT_CLASS(QVFUJCFirmwareBundleAccessor)
};
