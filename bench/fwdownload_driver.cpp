// Downloads one URL with the firmware engine's downloader as the firmware locater does (reachability
// first, then the download polled every 0.1 s), without the download cache, and removes the file
// afterwards unless asked to keep it. For bench/firmware_download_bench.sh.
//
//     fwdownload_driver URL [--keep] [--print]
//
// --print writes the file's path and MD5 on standard output. Exit status 1 when the download failed.

#include "QVFUJCFileDownloader.h"

#include <foundation/NSAutoreleasePool.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fwdownload_driver URL [--keep] [--print]\n");
        return 2;
    }
    bool keep = false, print = false;
    for (int i = 2; i < argc; ++i) {
        keep = keep || std::strcmp(argv[i], "--keep") == 0;
        print = print || std::strcmp(argv[i], "--print") == 0;
    }
    NSAutoreleasePool pool;
    CFStringRef text = CFStringCreateWithCString(nullptr, argv[1], kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithString(nullptr, text, nullptr);
    CFRelease(text);
    NSRef<QVFUJCFileDownloader*> d =
        NSRef<QVFUJCFileDownloader*>::adopt(QVFUJCFileDownloader::alloc()->initWithUrl(url));
    if (url != nullptr) {
        CFRelease(url);
    }
    if (!d || !d->isURLHostReachable()) {
        std::fprintf(stderr, "fwdownload_driver: the host cannot be reached\n");
        return 1;
    }
    d->setUsesCache(false);
    d->startDownload();
    while (d->isDownloading()) {
        fwdownload::Poll(0.1);
    }
    if (d->lastError() != nullptr) {
        std::fprintf(stderr, "fwdownload_driver: download failed with code %ld\n",
                     static_cast<long>(CFErrorGetCode(d->lastError())));
        return 1;
    }
    std::string path = qv::cf::UTF8(d->filePath());
    if (print) {
        std::printf("%s %s\n", path.c_str(), qv::cf::UTF8(d->md5Checksum()).c_str());
    }
    if (!keep) {
        unlink(path.c_str());
    }
    return 0;
}
