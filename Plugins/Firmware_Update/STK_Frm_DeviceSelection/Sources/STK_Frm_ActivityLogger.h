#pragma once
// The device selection page's writer of the firmware updater's activity log: it logs only while the
// file exists.

#include <fwcommon/FUActivityLogger.h>

class STK_Frm_ActivityLogger : public TFUActivityLogger<STK_Frm_ActivityLogger, FULogOpening::ExistingOnly> {
};
