#pragma once
// The file utilities (unpacking archives, finding files) of the job executor bundle.

#include "ActivityLogger.h"

#include <fwcommon/FUFileUtilities.h>

class QVFileUtilities : public TFileUtilities<QVFileUtilities, ActivityLogger> {
    QV_OBJECT_CLASS(QVFileUtilities)
};
