// Locks shared by processes through the file system.

#include <foundation/NSDate.h>
#include <foundation/NSDistributedLock.h>
#include <foundation/NSException.h>
#include <foundation/QVClock.h>

#include "FoundationSupport.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A lock between processes is a directory at an agreed path: whoever manages to create it holds
// the lock, and removing it lets go. initWithPath checks that the parent folder exists, tryLock
// makes the directory without waiting, and unlock removes it. held_ records whether this object
// made the directory, and unlock insists on it. lockDate tells others how old the entry is, and
// breakLock removes it whoever holds it.
const NSClass& NSDistributedLock::classObject() {
    static const NSClass c = NSClass::make<NSDistributedLock, NSObject>("NSDistributedLock");
    return c;
}
QV_REGISTER_CLASS(NSDistributedLock);

NSDistributedLock* NSDistributedLock::lockWithPath(CFStringRef path) {
    NSDistributedLock* lock = alloc()->initWithPath(path);
    return NSAutorelease(lock);
}

NSDistributedLock* NSDistributedLock::initWithPath(CFStringRef path) {
    std::string p = qv::foundation::UTF8(path);
    std::string parent = p.substr(0, p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/'));
    // "a/b/lock" has the parent "a/b", a bare "lock" has the current folder, and "/lock" leaves an
    // empty parent that stands for the root.
    if (p.find('/') == std::string::npos) {
        parent = ".";
    } else if (parent.empty()) {
        parent = "/";
    }
    struct stat st;
    if (p.empty() || p.back() == '/' || stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // A failed init gives up the object from alloc, so callers must use the returned pointer,
        // not the one they called it on.
        release();
        return nullptr;
    }
    path_ = p;
    return this;
}

bool NSDistributedLock::tryLock() {
    // mkdir tests and creates in one atomic step, so only one of several competing processes
    // succeeds. An existing entry of whatever kind means false, even when this same object made
    // it.
    if (::mkdir(path_.c_str(), 0755) != 0) {
        if (errno == EEXIST) {
            return false;
        }
        NSException::raise(NSGenericException, CFSTR("-[NSDistributedLock tryLock]: cannot make %s: %s"),
                           path_.c_str(), std::strerror(errno));
    }
    // The entry's date is the clock's "now", so that the age others see follows the same clock.
    double unixTime = QVClock::current().now() + kCFAbsoluteTimeIntervalSince1970;
    struct timespec times[2];
    double whole = std::floor(unixTime);
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(whole);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((unixTime - whole) * 1e9);
    ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
    held_ = true;
    return true;
}

void NSDistributedLock::unlock() {
    if (!held_) {
        NSException::raise(NSGenericException,
                           CFSTR("-[NSDistributedLock unlock]: %s is not held by this lock"), path_.c_str());
    }
    // Cleared before the removal, so if rmdir fails and raises, this object no longer counts as
    // the holder. An entry that has already gone is fine.
    held_ = false;
    if (::rmdir(path_.c_str()) != 0 && errno != ENOENT) {
        NSException::raise(NSGenericException, CFSTR("-[NSDistributedLock unlock]: cannot remove %s: %s"),
                           path_.c_str(), std::strerror(errno));
    }
}

void NSDistributedLock::breakLock() {
    held_ = false;
    if (::rmdir(path_.c_str()) == 0 || errno == ENOENT) {
        return;
    }
    // rmdir reports ENOTDIR when the entry is not a directory, and such an entry is unlinked
    // instead.
    if (errno == ENOTDIR && (::unlink(path_.c_str()) == 0 || errno == ENOENT)) {
        return;
    }
    NSException::raise(NSGenericException, CFSTR("-[NSDistributedLock breakLock]: cannot remove %s: %s"),
                       path_.c_str(), std::strerror(errno));
}

CFDateRef NSDistributedLock::lockDate() const {
    struct stat st;
    // No entry means nobody holds the lock, and the answer is null.
    if (::lstat(path_.c_str(), &st) != 0) {
        return nullptr;
    }
    double t = static_cast<double>(st.st_mtim.tv_sec) - kCFAbsoluteTimeIntervalSince1970 +
               static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
    return NSDate::dateWithTimeIntervalSinceReferenceDate(t);
}
