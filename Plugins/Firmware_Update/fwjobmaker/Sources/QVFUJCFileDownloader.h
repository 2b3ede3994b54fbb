#pragma once
// The file downloader of the job creator bundle.

#include "QVFUJCActivityLogger.h"

#include <fwcommon/FUFileDownloader.h>

class QVFUJCFileDownloader : public TFileDownloader<QVFUJCFileDownloader, QVFUJCActivityLogger> {
    QV_OBJECT_CLASS(QVFUJCFileDownloader)
};
