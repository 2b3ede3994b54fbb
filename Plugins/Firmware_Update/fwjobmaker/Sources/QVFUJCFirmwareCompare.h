#pragma once
// The job creator bundle's comparison and approval of firmware through the bundles' scripts.

#include "QVFUJCActivityLogger.h"
#include "QVFUJCFirmwareBundleAccessor.h"

#include <fwcommon/FUFirmwareCompare.h>

class QVFUJCFirmwareCompare
    : public NSObject,
      public TFirmwareCompare<QVFUJCFirmwareBundleAccessor, QVFUJCActivityLogger, kFUScriptCompare> {
    QV_OBJECT_CLASS(QVFUJCFirmwareCompare)
};

class QVFirmwareApprove
    : public NSObject,
      public TFirmwareCompare<QVFUJCFirmwareBundleAccessor, QVFUJCActivityLogger, kFUScriptApprove> {
    QV_OBJECT_CLASS(QVFirmwareApprove)
};
