// The autosave records and their one writer thread.

#include "SCItemRoot.h"

#include <scandesk/SCCacheManager.h>

#include <foundation/NSAutoreleasePool.h>

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Keeps the scan records in an array and saves them as an XML property list in the cache folder.
// Each change to the array, and each tick of a repeating timer, leads to saveScanDocument, which
// hands a snapshot to a detached writer thread. mLock guards that hand-over (mPending,
// mPendingPath, mWriting, mWrites), and mWake signals both new work and finished work. The array
// itself is not locked, so its callers must share one thread, the one whose run loop has the
// timer. drain blocks until the writer has nothing left to do.
const CFStringRef kSCCacheFileName = CFSTR("ScanAttribute");

namespace {

CFStringRef Autoreleased(const std::string& s) {
    // The string belongs to the autorelease pool: callers must not release it, and must retain or
    // copy it to keep it longer.
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

using qv::cf::UTF8;

// write may take fewer bytes than asked, so the loop goes on from where it stopped: of 10000 bytes
// with 4096 taken, the next call offers 5904 from offset 4096. A size of 0 succeeds without a
// call.
bool WriteAll(int fd, const UInt8* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        // A signal came in before any byte was written, so the same range is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file by the bytes: a temporary file beside it, flushed, then renamed over it, and the
// folder flushed, so that after a crash the file is either the old one or the new one, whole.
bool ReplaceFile(const std::string& path, const UInt8* bytes, size_t size) {
    std::string folder = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    // The rename is atomic only within one file system, hence the same folder. "/a/ScanAttribute"
    // gives "/a/.ScanAttribute." and six characters that mkostemp fills in place, so temp then
    // holds the real name. The path must contain a slash.
    std::string temp = folder + "/." + name + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, bytes, size) && fsync(fd) == 0;
    // close stands first so that the descriptor is closed even after a failed write, and its own
    // error counts as a failure too.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    // The new file is already in place here, so a folder that cannot be opened or flushed does not
    // change the result.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void TimerTick(CFRunLoopTimerRef, void*) {
    SCCacheManager::sharedCacheManager().saveScanDocument();
}

// Returns a borrowed pointer into the record, or null if the record is no dictionary or has no
// string identifier. Such records match nothing, so replacing and removing by identifier pass over
// them.
CFStringRef IdentifierOf(CFTypeRef record) {
    if (record == nullptr || CFGetTypeID(record) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(record), kSCRecordUniqueIdentifier);
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

bool Contains(CFArrayRef identifiers, CFStringRef identifier) {
    return identifier != nullptr && identifiers != nullptr &&
           CFArrayContainsValue(identifiers, CFRangeMake(0, CFArrayGetCount(identifiers)), identifier);
}

} // namespace

SCCacheManager& SCCacheManager::sharedCacheManager() {
    static SCCacheManager* manager = new SCCacheManager(); // lives for the process, as its writer does
    return *manager;
}

double SCCacheManager::autosaveInterval() {
    const char* v = std::getenv("QV_SCANDESK_AUTOSAVE_INTERVAL");
    if (v != nullptr && *v != '\0') {
        char* end = nullptr;
        double seconds = std::strtod(v, &end);
        // The whole text must be a number in range: "2.5" gives 2.5 seconds, while "2s", "0" and
        // "nan" fall through to the default of 5.
        if (end != nullptr && *end == '\0' && seconds >= 0.01 && seconds <= 3600) {
            return seconds;
        }
    }
    return 5.0;
}

SCCacheManager::SCCacheManager()
    : mCacheArray(NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks))) {
    double interval = autosaveInterval();
    mTimer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + interval, interval, 0, 0, TimerTick,
                                  nullptr);
    // The timer lands on the run loop of whichever thread first asks for the shared manager, and
    // its ticks read the array there.
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), mTimer, kCFRunLoopDefaultMode);
}

CFStringRef SCCacheManager::cacheDirectoryPath() const {
    std::string path = SCItemRoot::cacheDirectoryPath();
    return path.empty() ? nullptr : Autoreleased(path);
}

CFStringRef SCCacheManager::cacheFilePath() const {
    std::string path = SCItemRoot::cacheDirectoryPath();
    return path.empty() ? nullptr : Autoreleased(path + "/" + UTF8(kSCCacheFileName));
}

void SCCacheManager::createCacheFolder() {
    SCItemRoot::prepare();
}

void SCCacheManager::changed() {
    saveScanDocument();
}

void SCCacheManager::addScanDetailsToArray(CFDictionaryRef record) {
    if (record == nullptr) {
        return;
    }
    // The array retains the record without copying it, and the writer thread later reads the same
    // object, so the caller must not alter it afterwards.
    CFArrayAppendValue(mCacheArray, record);
    changed();
}

void SCCacheManager::replaceScanDocument(SCScanDocument* document, CFDictionaryRef record) {
    if (document == nullptr || record == nullptr) {
        return;
    }
    bool any = false;
    // The scan goes on after a match, so records sharing the identifier are all replaced. Without
    // a match nothing is added and nothing is written.
    for (CFIndex i = 0; i < CFArrayGetCount(mCacheArray); ++i) {
        CFStringRef id = IdentifierOf(CFArrayGetValueAtIndex(mCacheArray, i));
        if (id != nullptr && document->uniqueIdentifier() != nullptr &&
            CFEqual(id, document->uniqueIdentifier())) {
            CFArraySetValueAtIndex(mCacheArray, i, record);
            any = true;
        }
    }
    if (any) {
        changed();
    }
}

void SCCacheManager::removeItemFromCacheArray(CFArrayRef identifiers) {
    bool any = false;
    // Going backwards keeps the indices still to be visited valid after a removal.
    for (CFIndex i = CFArrayGetCount(mCacheArray) - 1; i >= 0; --i) {
        if (Contains(identifiers, IdentifierOf(CFArrayGetValueAtIndex(mCacheArray, i)))) {
            CFArrayRemoveValueAtIndex(mCacheArray, i);
            any = true;
        }
    }
    // Written at once, and waited for: the caller deletes the items' files next, and a crash before
    // the file drops their records would bring some of them back.
    if (any) {
        changed();
        drain();
    }
}

void SCCacheManager::removeAllItemsFromCacheArray() {
    if (CFArrayGetCount(mCacheArray) > 0) {
        CFArrayRemoveAllValues(mCacheArray);
        changed();
        drain();
    }
}

// Listed records come first in the order of the identifiers, the rest follow in their old order:
// records A, B, C with identifiers C, A become C, A, B. A null list changes nothing.
void SCCacheManager::arrangeCacheArrayInListOrder(CFArrayRef identifiers) {
    CFIndex n = CFArrayGetCount(mCacheArray);
    std::vector<CFTypeRef> records(static_cast<size_t>(n));
    CFArrayGetValues(mCacheArray, CFRangeMake(0, n), records.data());
    std::vector<CFTypeRef> ordered;
    std::vector<bool> taken(records.size(), false);
    for (CFIndex k = 0; identifiers != nullptr && k < CFArrayGetCount(identifiers); ++k) {
        CFTypeRef id = CFArrayGetValueAtIndex(identifiers, k);
        for (size_t i = 0; i < records.size(); ++i) {
            CFStringRef rid = IdentifierOf(records[i]);
            // The taken flag keeps a record from being added twice when an identifier is listed
            // twice.
            if (!taken[i] && rid != nullptr && CFEqual(rid, id)) {
                ordered.push_back(records[i]);
                taken[i] = true;
            }
        }
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (!taken[i]) {
            ordered.push_back(records[i]);
        }
    }
    // This compares pointers, which is enough because both lists hold the same objects; an
    // unchanged order costs no write.
    if (ordered == records) {
        return;
    }
    CFMutableArrayRef next = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFTypeRef r : ordered) {
        CFArrayAppendValue(next, r);
    }
    // The vectors hold unretained pointers that the old array keeps alive, so it may go only after
    // the new array has retained each record.
    mCacheArray = NSRef<CFMutableArrayRef>::adopt(next);
    changed();
}

void SCCacheManager::saveScanDocument() {
    // With the flag off changes stay in memory only; the first save after it is turned on carries
    // the whole array.
    if (!mRestoreState) {
        return;
    }
    CFStringRef path = cacheFilePath();
    if (path == nullptr) {
        return;
    }
    // Records never change once in the array, so a plain copy is a snapshot.
    NSRef<CFArrayRef> snapshot = NSRef<CFArrayRef>::adopt(CFArrayCreateCopy(nullptr, mCacheArray));
    std::lock_guard<std::mutex> g(mLock);
    // A snapshot the writer has not yet taken is simply replaced, so three changes during one
    // write cost only one more write.
    mPending = snapshot;
    mPendingPath = UTF8(path);
    if (!mWriterStarted) {
        // Set under the lock, so one writer at most is ever started. The thread may hold this
        // because the manager is never destroyed.
        mWriterStarted = true;
        std::thread([this] { writerLoop(); }).detach();
    }
    mWake.notify_all();
}

void SCCacheManager::writerLoop() {
    std::unique_lock<std::mutex> g(mLock);
    for (;;) {
        mWake.wait(g, [this] { return mPending.get() != nullptr; });
        NSRef<CFArrayRef> snapshot = std::move(mPending);
        std::string path = mPendingPath;
        // Set under the same lock that empties mPending, so drain cannot see a moment in which the
        // work seems finished.
        mWriting = true;
        g.unlock();
        {
            // A plain thread has no pool of its own. The disk work runs unlocked, so
            // saveScanDocument need not wait for it.
            NSAutoreleasePool pool;
            SCItemRoot::prepare();
            CFDataRef data =
                CFPropertyListCreateData(nullptr, snapshot.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr);
            // Records that cannot be serialized give null, and the file on disk then stays as it
            // was.
            if (data != nullptr) {
                ReplaceFile(path, CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)));
                CFRelease(data);
            }
            snapshot = nullptr;
        }
        g.lock();
        mWriting = false;
        // Counts passes of the writer, whatever the outcome of the write.
        ++mWrites;
        mWake.notify_all();
    }
}

// The caller must not hold mLock. The wait ends when the last attempt has ended.
void SCCacheManager::drain() {
    std::unique_lock<std::mutex> g(mLock);
    mWake.wait(g, [this] { return mPending.get() == nullptr && !mWriting; });
}

void SCCacheManager::clearCache() {
    CFStringRef path = cacheFilePath();
    std::unique_lock<std::mutex> g(mLock);
    // A write that lands after the deletion would leave a file that asks for a restore next time.
    mPending = nullptr;
    mWake.wait(g, [this] { return !mWriting; });
    if (path != nullptr) {
        std::string p = UTF8(path);
        struct stat st;
        // The lock is still held, so no new save can be queued until the file is gone. lstat does
        // not follow links, and only a regular file is deleted.
        if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(p.c_str()) == 0) {
            std::string folder = p.substr(0, p.rfind('/'));
            int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                fsync(dir);
                close(dir);
            }
        }
    }
}

void SCCacheManager::stopTimer() {
    drain();
    // A second call finds null here and does no more than drain.
    if (mTimer != nullptr) {
        CFRunLoopTimerInvalidate(mTimer);
        CFRelease(mTimer);
        mTimer = nullptr;
    }
}

void SCCacheManager::saveImageToCache(CFStringRef imagePath, CFStringRef name) {
    std::string folder = SCItemRoot::cacheDirectoryPath();
    std::string file = UTF8(name);
    struct stat st;
    // The name must be a plain file name, so that the image lands directly in the cache folder,
    // and that folder must already exist.
    if (folder.empty() || file.empty() || file.find('/') != std::string::npos || file == "." ||
        file == ".." || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return;
    }
    // IMREAD_UNCHANGED keeps the bit depth and an alpha channel. The output is TIFF whatever
    // extension the name has.
    cv::Mat image = cv::imread(UTF8(imagePath), cv::IMREAD_UNCHANGED);
    std::vector<uchar> bytes;
    if (image.empty() || !cv::imencode(".tiff", image, bytes)) {
        return;
    }
    ReplaceFile(folder + "/" + file, bytes.data(), bytes.size());
}

uint64_t SCCacheManager::writeCount() const {
    std::lock_guard<std::mutex> g(mLock);
    return mWrites;
}
