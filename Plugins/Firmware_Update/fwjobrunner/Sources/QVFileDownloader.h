#pragma once
// The file downloader of the job executor bundle.

#include "ActivityLogger.h"

#include <fwcommon/FUFileDownloader.h>

class QVFileDownloader : public TFileDownloader<QVFileDownloader, ActivityLogger> {
    QV_OBJECT_CLASS(QVFileDownloader)
};
