// The file downloader of the job executor bundle.

#include "QVFileDownloader.h"

const NSClass& QVFileDownloader::classObject() {
    static const NSClass c = NSClass::make<QVFileDownloader, NSObject>("QVFileDownloader");
    return c;
}
QV_REGISTER_CLASS(QVFileDownloader);
