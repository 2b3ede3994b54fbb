// The autosave file's reader: the file a crash left, as the next start reads it. The input is the
// file's bytes, with "@ITEMS@" standing for the private folder of item files, where one small image
// lies. A file that holds no array of records is set aside with its very bytes; otherwise its
// records are read into documents (those whose image loads), and each document's record is made
// again and can be written as XML.

#include <scandesk/SCScanDocument.h>
#include <scandesk/SCScanRestore.h>

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSAutoreleasePool.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A 2x2 RGB PNG.
const char kImage[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63"
    "\xf8\xcf\xc0\x00\x44\x60\xe2\x3f\x03\x00\x1d\xf0\x03\xfd\xa0\x33\x09\x89\x00\x00\x00\x00"
    "\x49\x45\x4e\x44\xae\x42\x60\x82";

struct Home {
    Home() {
        char tmpl[] = "/tmp/qv-fuzz-autosave-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
        cache = root + "/cache/scandesk";
        items = cache + "/Items";
        mkdir((root + "/cache").c_str(), 0700);
        mkdir(cache.c_str(), 0700);
        mkdir(items.c_str(), 0700);
        std::ofstream(items + "/page.png", std::ios::binary).write(kImage, sizeof kImage - 1);
    }
    ~Home() { std::system(("rm -rf '" + root + "'").c_str()); }
    static Home& Instance() {
        static Home home;
        return home;
    }
    std::string root, cache, items;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    Home& home = Home::Instance();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (size_t at = bytes.find("@ITEMS@"); at != std::string::npos; at = bytes.find("@ITEMS@", at)) {
        bytes.replace(at, 7, home.items);
        at += home.items.size();
    }
    const std::string file = home.cache + "/ScanAttribute";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    NSAutoreleasePool pool;
    std::string aside;
    if (SCScanRestore::setAsideUnreadableFile(&aside)) {
        Check(aside == file + ".unreadable");
        std::ifstream kept(aside, std::ios::binary);
        Check(std::string(std::istreambuf_iterator<char>(kept), {}) == bytes);
        Check(access(file.c_str(), F_OK) != 0);
        unlink(aside.c_str());
        return 0;
    }
    CFArrayRef documents = SCScanRestore::scanDocumentFromCacheFiles();
    Check(documents != nullptr);
    for (CFIndex i = 0; i < CFArrayGetCount(documents); ++i) {
        auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, i));
        Check(d != nullptr);
        CFDictionaryRef record = d->copyScanDocumentXmlRepresentation();
        CFDataRef written =
            CFPropertyListCreateData(nullptr, record, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        Check(written != nullptr);
        CFRelease(written);
        CFRelease(record);
    }
    return 0;
}
