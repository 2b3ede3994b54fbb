// The file downloader of the job creator bundle.

#include "QVFUJCFileDownloader.h"

const NSClass& QVFUJCFileDownloader::classObject() {
    static const NSClass c = NSClass::make<QVFUJCFileDownloader, NSObject>("QVFUJCFileDownloader");
    return c;
}
QV_REGISTER_CLASS(QVFUJCFileDownloader);
