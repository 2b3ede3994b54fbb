#pragma once
// The autosave cache: a record of every item in the window, in the list's order, written as one
// property list "ScanAttribute" in the application's private cache folder after every change and
// again on every tick of the autosave timer. The file survives only an abnormal end; a normal quit
// deletes it.
//
// Records are immutable once here (an update replaces the whole record), so a write works on a plain
// copy of the array. One writer thread writes the newest snapshot, in the order asked (a snapshot
// not yet started is replaced by a newer one); each write goes to a temporary file that is flushed to
// the disk before it replaces the old one, so the file is always one whole snapshot.
//
// Setting: QV_SCANDESK_AUTOSAVE_INTERVAL, the timer's interval in seconds (default 5; from 0.01 to
// 3600). All calls on the main thread.

#include <scandesk/SCScanDocument.h>

#include <foundation/NSRunLoop.h>

#include <corefoundation/CoreFoundation.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

extern const CFStringRef kSCCacheFileName; // "ScanAttribute"

class SCCacheManager {
public:
    // The one manager; the first call starts the timer on the current (main) run loop.
    static SCCacheManager& sharedCacheManager();

    static double autosaveInterval();

    // The records (not owned; not to be changed by the caller).
    CFArrayRef cacheArray() const { return mCacheArray; }
    // The user's cache folder + the bundle name (autoreleased); null when there is no home folder.
    CFStringRef cacheDirectoryPath() const;
    // Its "ScanAttribute" (autoreleased); null as above.
    CFStringRef cacheFilePath() const;
    void createCacheFolder();

    // Autosave enabled; off while the crash-restore question waits for its answer.
    bool restoreState() const { return mRestoreState; }
    void setRestoreState(bool enabled) { mRestoreState = enabled; }

    // Each change is written at once (while autosave is enabled).
    void addScanDetailsToArray(CFDictionaryRef record); // appended; null is ignored
    // Every record of the document's identifier is replaced.
    void replaceScanDocument(SCScanDocument* document, CFDictionaryRef record);
    // Removals return once the file no longer holds the records (while autosave is enabled), so the
    // caller may then delete the items' files.
    void removeItemFromCacheArray(CFArrayRef identifiers);
    void removeAllItemsFromCacheArray();
    // The records follow the list: those of the identifiers in their order, then any others as they
    // were. The window calls this when items are inserted between others or dragged.
    void arrangeCacheArrayInListOrder(CFArrayRef identifiers);

    // Queues a write of the records (timer ticks and explicit saves), only while autosave is enabled.
    void saveScanDocument();
    // Waits until every write asked for has been made.
    void drain();
    // Deletes the cache file once no write is pending or running (pending ones are dropped).
    void clearCache();
    // Waits for pending writes, then stops the timer.
    void stopTimer();

    // Writes the image file's TIFF form into the cache folder under the name, when the folder exists
    // (the name must be a plain file name).
    void saveImageToCache(CFStringRef imagePath, CFStringRef name);

    // Writes finished since start (tests).
    uint64_t writeCount() const;

private:
    SCCacheManager();
    void changed();
    void writerLoop();

    NSRef<CFMutableArrayRef> mCacheArray;
    NSTimer* mTimer = nullptr; // retained while it runs
    bool mRestoreState = true;

    mutable std::mutex mLock;
    std::condition_variable mWake;
    NSRef<CFArrayRef> mPending; // the next snapshot to write
    std::string mPendingPath;
    bool mWriting = false;
    bool mWriterStarted = false;
    uint64_t mWrites = 0;
};
