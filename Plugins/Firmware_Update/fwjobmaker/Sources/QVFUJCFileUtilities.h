#pragma once
// The file utilities (unpacking archives, finding files) of the job creator bundle.

#include "QVFUJCActivityLogger.h"

#include <fwcommon/FUFileUtilities.h>

class QVFUJCFileUtilities : public TFileUtilities<QVFUJCFileUtilities, QVFUJCActivityLogger> {
    QV_OBJECT_CLASS(QVFUJCFileUtilities)
};
