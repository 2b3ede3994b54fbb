#pragma once
// Locks between processes through the file system.
//
// ADMDistributedLock: a named lock whose entry is "/tmp/<name>.dmf" (under the root prefix); an entry
// older than the time-out (30 s) is broken and taken, and lock gives up after twice the time-out. Names
// that would lead out of the lock folder ("/" inside, "." or "..") are refused. One object is not shared
// between threads.
//
// ADMFileLock: a lock that is an exclusively created empty file at a given path, readable and writable
// by everyone (0666, whatever the process's file-creation mask).

#include <foundation/NSDistributedLock.h>
#include <foundation/NSObject.h>

class ADMDistributedLock : public NSObject {
    QV_OBJECT_CLASS(ADMDistributedLock)
public:
    static ADMDistributedLock* lockWithName(CFStringRef name); // autoreleased, or null
    // Null when the name is missing or refused, or the entry's folder is not there.
    ADMDistributedLock* initWithName(CFStringRef name);

    void setLockTimeout(CFTimeInterval seconds) { timeout_ = seconds; }
    void setLockPollingTimeInterval(CFTimeInterval seconds) { pollingTimeInterval_ = seconds; }
    CFTimeInterval lockTimeout() const { return timeout_; }
    CFTimeInterval lockPollingTimeInterval() const { return pollingTimeInterval_; }

    // YES when the lock was taken; NO after twice the time-out or when the file system fails.
    bool lock();
    // YES also when the lock is not held, or was broken and taken by somebody else meanwhile (whose entry
    // stays); NO only when the file system fails.
    bool unlock();
    CFDateRef lockDate() const { return lockDate_; } // of the entry this object took; null when not held

private:
    NSRef<NSDistributedLock*> lock_;
    NSRef<CFDateRef> lockDate_;
    CFTimeInterval timeout_ = 30.0;
    CFTimeInterval pollingTimeInterval_ = 0.05;
};

class ADMFileLock : public NSObject {
    QV_OBJECT_CLASS(ADMFileLock)
public:
    static ADMFileLock* lockWithPath(CFStringRef path); // autoreleased, or null
    // Null for an empty path, a path that is a folder, or a path whose folder does not exist.
    ADMFileLock* initWithPath(CFStringRef path);
    ADMFileLock* init() { return initWithPath(nullptr); } // hence null

    bool tryLock();             // YES when held (also when this object held it already)
    void unlock();              // removes the file when held
    void breakLock();           // unlocks, or removes the file whoever made it
    CFDateRef lockDate() const; // the file's creation date (autoreleased), or null
    bool isLocked() const;

    ~ADMFileLock() override;

private:
    NSRef<CFStringRef> path_;
    int fileLock_ = -1; // the open lock file while held
};
