// Locks between processes through the file system.

#include <devicemodel/ADMDistributedLock.h>
#include <devicemodel/ADMLogger.h>

#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSThread.h>

#include <qv_config.h>

#include "DMSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qv::dm::AutoString;
using qv::dm::UTF8;

namespace {

// A name that stays one entry inside the lock folder.
bool IsPlainName(CFStringRef name) {
    // "scan.1" passes, while "", "..", and "a/b" do not. A NUL is refused because it would end the
    // path early once it is used as a C string.
    std::string n = UTF8(name);
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\0') == std::string::npos;
}

} // namespace

const NSClass& ADMDistributedLock::classObject() {
    static const NSClass c = NSClass::make<ADMDistributedLock, NSObject>("ADMDistributedLock");
    return c;
}
QV_REGISTER_CLASS(ADMDistributedLock);

ADMDistributedLock* ADMDistributedLock::lockWithName(CFStringRef name) {
    return NSAutorelease(alloc()->initWithName(name));
}

// On failure it releases itself and returns null, so the caller must go on with the returned
// pointer, not the one from alloc. The name "scan" becomes scan.dmf inside QV_DMF_LOCK_DIR.
ADMDistributedLock* ADMDistributedLock::initWithName(CFStringRef name) {
    if (name == nullptr) {
        release();
        return nullptr;
    }
    NSAutoreleasePool pool;
    CFStringRef path = AutoString(std::string(QV_DMF_LOCK_DIR) + "/" + UTF8(name) + ".dmf");
    // The name is checked before a lock object is made, so "../x" never leads to a file outside
    // the folder. The path is built first because the log message needs it.
    NSDistributedLock* made = IsPlainName(name) ? NSDistributedLock::alloc()->initWithPath(path) : nullptr;
    if (made == nullptr) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("errors"),
                   CFSTR("[ADMDistributedLock initWithName]: cannot create file for distributed lock with "
                         "path %@"),
                   path);
        }
        release();
        return nullptr;
    }
    lock_ = NSRef<NSDistributedLock*>::adopt(made);
    // A lock older than 30 seconds counts as abandoned, and lock() gives up after twice that time.
    // With a pause of 0.05 seconds that is at most about 1200 tries in 60 seconds.
    timeout_ = 30.0;
    pollingTimeInterval_ = 0.05;
    return this;
}

// Polls until it gets the lock, breaking one that is too old. Waiting for twice timeout_ gives an
// abandoned lock time to age: one made 10 seconds before the call is broken after about 20 more. A
// holder must therefore finish within timeout_, or a waiter takes the lock from it. A
// std::exception ends the wait with false.
bool ADMDistributedLock::lock() {
    NSAutoreleasePool pool;
    CFAbsoluteTime start = NSDate::timeIntervalSinceReferenceDate();
    try {
        do {
            // Emptied on each pass, so the dates read do not pile up over a long wait.
            NSAutoreleasePool pass;
            CFDateRef existing = lock_->lockDate();
            // A date of exactly 1970 is taken as no usable date; its huge age would otherwise
            // break the lock at once. timeIntervalSinceNow is negative for the past, so the minus
            // sign turns it into an age.
            if (existing != nullptr && NSDate::timeIntervalSince1970(existing) != 0 &&
                -NSDate::timeIntervalSinceNow(existing) > timeout_) {
                if (DMIsLoggingEnabled()) {
                    DMFLog(CFSTR("debug"), CFSTR("-[ADMDistributedLock lock]: distributed lock is broken"));
                }
                // Breaking does not grant the lock. Other waiters may be doing the same, and
                // tryLock below decides who gets it.
                lock_->breakLock();
            }
            if (lock_->tryLock()) {
                // Kept as the mark of ownership that unlock compares with the date found then.
                lockDate_ = lock_->lockDate();
                return true;
            }
            NSThread::sleepForTimeInterval(pollingTimeInterval_);
        } while (2 * timeout_ > NSDate::timeIntervalSinceReferenceDate() - start);
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("debug"), CFSTR("-[ADMDistributedLock lock]: timeout. Lock hasn't been acquired"));
        }
    } catch (const std::exception&) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("errors"),
                   CFSTR("-[ADMDistributedLock lock] : exception caught during operating on lock"));
        }
    }
    return false;
}

// True means there is nothing left for this object to release, including when it held nothing or
// had lost the lock to someone else. False comes back only after a caught exception.
bool ADMDistributedLock::unlock() {
    if (!lockDate_) {
        return true;
    }
    NSAutoreleasePool pool;
    try {
        CFDateRef current = lock_->lockDate();
        // A different date means that the lock was broken and perhaps taken again, so it is left
        // alone: unlocking now would release somebody else's lock.
        if (NSDate::isEqualToDate(current, lockDate_)) {
            lock_->unlock();
            // Cleared after the unlock, so if that throws, a later call can try again.
            lockDate_ = nullptr;
            return true;
        }
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("errors"),
                   CFSTR("-[ADMDistributedLock unlock] : the lock has already been broken by somebody "
                         "else. Using of a shared resource could be unsafe"));
        }
        return true;
    } catch (const std::exception&) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("errors"), CFSTR("-[ADMDistributedLock unlock]: exception caughtduring unlocking"));
        }
    }
    return false;
}

// ---- the file lock ----
const NSClass& ADMFileLock::classObject() {
    static const NSClass c = NSClass::make<ADMFileLock, NSObject>("ADMFileLock");
    return c;
}
QV_REGISTER_CLASS(ADMFileLock);

ADMFileLock* ADMFileLock::lockWithPath(CFStringRef path) {
    return NSAutorelease(alloc()->initWithPath(path));
}

// Refuses a path that is a directory or whose parent is not an existing directory. The lock file
// itself need not exist and is not created here.
ADMFileLock* ADMFileLock::initWithPath(CFStringRef path) {
    std::string p = UTF8(path);
    bool ok = !p.empty();
    if (ok) {
        struct stat st;
        ok = !(::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        size_t slash = p.find_last_of('/');
        // "x.lock" gives ".", "/x.lock" gives "/" and "/tmp/x.lock" gives "/tmp".
        std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
        ok = ok && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!ok) {
        release();
        return nullptr;
    }
    // Copied, so a mutable string changed later by the caller cannot move the lock.
    path_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, path));
    return this;
}

ADMFileLock::~ADMFileLock() {
    unlock();
}

bool ADMFileLock::tryLock() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // Taking a lock already held succeeds but does not nest: a single unlock releases it.
    if (fileLock_ >= 0) {
        return true;
    }
    // The existence of the file is the lock. O_CREAT with O_EXCL checks and creates in one step,
    // so just one process can succeed. Every failure to open, a missing permission included, reads
    // as not acquired. The umask trims the mode given here, 0666 to 0644 under 022, which the
    // fchmod below undoes.
    int fd = ::open(UTF8(path_).c_str(), O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    // On the descriptor, so that the mode is that of the file just made, whatever the path names now.
    ::fchmod(fd, 0666);
    fileLock_ = fd;
    return true;
}

void ADMFileLock::unlock() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // Without this return, an object that holds nothing would remove the file of another holder.
    if (fileLock_ < 0) {
        return;
    }
    ::unlink(UTF8(path_).c_str());
    ::close(fileLock_);
    fileLock_ = -1;
}

void ADMFileLock::breakLock() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // A lock of our own goes through unlock, so the descriptor is closed too; otherwise the file
    // is removed whoever made it. The nested call needs monitor() to be recursive.
    if (fileLock_ >= 0) {
        unlock();
    } else {
        ::unlink(UTF8(path_).c_str());
    }
}

bool ADMFileLock::isLocked() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // Tells whether this object holds the lock, not whether the file exists: it is false while
    // another process has it.
    return fileLock_ >= 0;
}

CFDateRef ADMFileLock::lockDate() const {
    // Read from the file on each call, so it gives the date of whoever holds the lock, and null if
    // the attributes cannot be read.
    CFDictionaryRef attributes = NSFileManager::defaultManager().attributesOfItemAtPath(path_);
    if (attributes == nullptr) {
        return nullptr;
    }
    return static_cast<CFDateRef>(CFDictionaryGetValue(attributes, NSFileCreationDate));
}
