#pragma once
// The job creator bundle's writer of the firmware updater's activity log (it makes the file when it is
// missing).

#include <fwcommon/FUActivityLogger.h>

class QVFUJCActivityLogger : public TFUActivityLogger<QVFUJCActivityLogger, FULogOpening::CreateWhenAbsent> {
};
