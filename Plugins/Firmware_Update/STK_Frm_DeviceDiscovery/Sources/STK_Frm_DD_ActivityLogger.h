#pragma once
// The firmware search page's writer of the firmware updater's activity log (it makes the file when it
// is missing).

#include <fwcommon/FUActivityLogger.h>

class STK_Frm_DD_ActivityLogger
    : public TFUActivityLogger<STK_Frm_DD_ActivityLogger, FULogOpening::CreateWhenAbsent> {};
