// What the autosave file can hold at a crash, with the writer thread's timing pinned down. The test
// stands between the code and a few C library calls: `stat` on the main thread can wait until every
// write asked for so far is in the file (so each write the code asks for lands on its own), `fsync`
// on the writer thread can be slowed, and `rename` notes every cache file put in place. The file is
// read as text: the records' identifiers, in order.

#include "autosave_home.h"
#include <scandesk/SCCacheManager.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanRestore.h>

#include <foundation/NSAutoreleasePool.h>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const autosave_home::Home gHome("scandesk-autosave-order", "3600"); // no tick writes in between
const std::string gRoot = gHome.root;
const std::string gCache = gRoot + "/home/.cache/scandesk";
const std::string gItems = gCache + "/Items";

const std::thread::id gMainThread = std::this_thread::get_id();
std::atomic<bool> gOneWriteAtATime{false};
std::atomic<bool> gSlowFlush{false};
thread_local bool tInHook = false;
std::mutex gWrittenLock;
std::vector<std::vector<std::string>> gWritten; // the identifiers of each cache file put in place

std::vector<std::string> IdsIn(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    static const std::regex id("<key>uniqueIdentifier</key>\\s*<string>([^<]*)</string>");
    std::vector<std::string> ids;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), id); it != std::sregex_iterator(); ++it) {
        ids.push_back((*it)[1]);
    }
    return ids;
}

} // namespace

extern "C" int stat(const char* path, struct stat* st) noexcept {
    using Fn = int (*)(const char*, struct stat*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "stat"));
    if (gOneWriteAtATime.load() && !tInHook && std::this_thread::get_id() == gMainThread) {
        tInHook = true;
        SCCacheManager::sharedCacheManager().drain();
        tInHook = false;
    }
    return real(path, st);
}

extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    if (gSlowFlush.load() && std::this_thread::get_id() != gMainThread) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // a slow disk
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using Fn = int (*)(const char*, const char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    int r = real(from, to);
    std::string target = to;
    if (r == 0 && target == gCache + "/ScanAttribute") {
        std::vector<std::string> ids = IdsIn(target);
        std::lock_guard<std::mutex> g(gWrittenLock);
        gWritten.push_back(ids);
    }
    return r;
}

namespace {

using qv::cf::UTF8;

class AutosaveOrder : public ::testing::Test {
protected:
    void SetUp() override {
        factory_ = &SCScanDocumentFactory::defaultScanDocumentFactory();
        cache_ = &SCCacheManager::sharedCacheManager();
        cache_->setRestoreState(true);
    }
    void TearDown() override {
        gOneWriteAtATime = false;
        gSlowFlush = false;
        cache_->removeAllItemsFromCacheArray();
        cache_->clearCache();
    }
    // Items from image files in the private folder, each entered in the cache.
    std::vector<std::string> AddItems(int n) {
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) {
            std::string path = gItems + "/item-" + std::to_string(i) + ".png";
            EXPECT_TRUE(cv::imwrite(path, cv::Mat(10, 20 + i, CV_8UC3, cv::Scalar(10 * i, 80, 200))));
            CFStringRef p = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
            CFArrayRef paths =
                CFArrayCreate(nullptr, reinterpret_cast<const void**>(&p), 1, &kCFTypeArrayCallBacks);
            CFArrayRef made = factory_->scanDocumentsForFilePaths(paths, nullptr);
            CFRelease(paths);
            CFRelease(p);
            EXPECT_EQ(CFArrayGetCount(made), 1);
            if (CFArrayGetCount(made) == 1) {
                ids.push_back(
                    UTF8(NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(made, 0))->uniqueIdentifier()));
            }
        }
        cache_->drain();
        return ids;
    }
    static std::vector<std::string> FileIds() { return IdsIn(gCache + "/ScanAttribute"); }

    NSAutoreleasePool pool_;
    SCScanDocumentFactory* factory_ = nullptr;
    SCCacheManager* cache_ = nullptr;
};

// A restore that is killed half-way must leave the file with every record: each write it makes
// holds the whole list.
TEST_F(AutosaveOrder, EveryWriteOfARestoreHoldsTheWholeList) {
    std::vector<std::string> ids = AddItems(4);
    ASSERT_EQ(FileIds(), ids);
    // As after a crash: the process's records are gone, the file and the items' files stay.
    cache_->setRestoreState(false);
    cache_->removeAllItemsFromCacheArray();
    ASSERT_EQ(FileIds(), ids);

    {
        std::lock_guard<std::mutex> g(gWrittenLock);
        gWritten.clear();
    }
    ASSERT_TRUE(SCScanRestore::isFilePresentAtPath());
    gOneWriteAtATime = true;
    CFArrayRef restored = SCScanRestore::restoreToPreviousState();
    gOneWriteAtATime = false;
    cache_->drain();
    EXPECT_EQ(CFArrayGetCount(restored), 4);
    std::lock_guard<std::mutex> g(gWrittenLock);
    EXPECT_FALSE(gWritten.empty());
    for (size_t i = 0; i < gWritten.size(); ++i) {
        EXPECT_EQ(gWritten[i], ids) << "write " << i << " of the restore";
    }
    EXPECT_EQ(FileIds(), ids);
}

// The window deletes the items' files right after it removes their records: by then the file must
// no longer name them, even on a slow disk, or a crash brings some of them back.
TEST_F(AutosaveOrder, RemovalsAreInTheFileWhenTheCallReturns) {
    std::vector<std::string> ids = AddItems(3);
    ASSERT_EQ(FileIds(), ids);
    gSlowFlush = true;
    CFStringRef second = CFStringCreateWithCString(nullptr, ids[1].c_str(), kCFStringEncodingUTF8);
    CFArrayRef one =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(&second), 1, &kCFTypeArrayCallBacks);
    cache_->removeItemFromCacheArray(one);
    CFRelease(one);
    CFRelease(second);
    EXPECT_EQ(FileIds(), (std::vector<std::string>{ids[0], ids[2]})) << "a delete";
    cache_->removeAllItemsFromCacheArray();
    EXPECT_EQ(FileIds(), std::vector<std::string>{}) << "a clear";
    gSlowFlush = false;
}

} // namespace
