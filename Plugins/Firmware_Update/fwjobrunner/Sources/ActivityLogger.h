#pragma once
// The job executor bundle's writer of the firmware updater's activity log (it makes the file when it is
// missing).

#include <fwcommon/FUActivityLogger.h>

class ActivityLogger : public TFUActivityLogger<ActivityLogger, FULogOpening::CreateWhenAbsent> {};
