// The preferences file: locked read-modify-write, written through a temporary file and a rename.

#include <capturekit/SCMFramework.h>
#include <capturekit/SCMPreferenceStore.h>

#include "SCMSupport.h"

#include <foundation/NSAutoreleasePool.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using qv::scm::CreatePOSIXError;
using qv::scm::UTF8;

namespace {

// Threads of one process take this before the lock file: the file lock alone does not order them.
std::mutex& ProcessLock() {
    // Made on first use, which C++ keeps to one thread. update and setAsideIfUnreadable share it,
    // so neither can run inside the other.
    static std::mutex lock;
    return lock;
}

// Put together anew on each call. The lock file, the temporary file and the set-aside file all get
// their names by adding to this path.
std::string FilePath() {
    return UTF8(SCMConfigFolder()) + "/" + UTF8(SCMFrameworkIdentifier()) + ".plist";
}

std::string Folder(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// Makes each level in turn: for /a/b first /a, then /a/b, when find returns npos and substr takes
// the whole string. The search starts at pos + 1 and so steps over the leading slash. A level that
// exists is no error. Returns 0 or the errno.
int MakeFolders(const std::string& folder) {
    std::string sofar;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        sofar = folder.substr(0, pos);
        if (sofar.empty()) {
            continue;
        }
        if (mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

bool ReadAll(const std::string& path, std::vector<UInt8>& out, int& err) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // Emptied only once the file is open; a failed open leaves out as it was.
    out.clear();
    UInt8 buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal cut the read short before any data came; it is simply tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            err = errno;
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return true;
}

// missing: no file; dictionary: read; unreadable: bytes that are no dictionary; failed: no read.
enum class ReadResult { missing, dictionary, unreadable, failed };

// The file's dictionary as a mutable deep copy, or null.
CFMutableDictionaryRef Parse(const std::string& path, ReadResult& result, int& err) {
    std::vector<UInt8> bytes;
    err = 0;
    if (!ReadAll(path, bytes, err)) {
        // Only ENOENT means that there is no file yet. Any other error is kept apart, because
        // update must not write over a file it could not read.
        result = err == ENOENT ? ReadResult::missing : ReadResult::failed;
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
    // A valid property list with another root, such as an array, counts as unreadable too.
    if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        if (plist != nullptr) {
            CFRelease(plist);
        }
        result = ReadResult::unreadable;
        return nullptr;
    }
    result = ReadResult::dictionary;
    // The cast is sound because the list was read with mutable containers. The caller owns the
    // result.
    return const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(plist));
}

CFMutableDictionaryRef EmptyDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// write may take only part of the bytes, so the loop moves on by what was taken until nothing is
// left. Returns 0 or the errno.
int WriteAll(int fd, const UInt8* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0) {
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Writes the dictionary to a temporary file beside path and renames it over path; 0 or an errno.
int WriteAtomically(const std::string& path, CFDictionaryRef prefs) {
    CFErrorRef plistError = nullptr;
    CFDataRef data = CFPropertyListCreateData(nullptr, prefs, kCFPropertyListXMLFormat_v1_0, 0, &plistError);
    if (data == nullptr) {
        if (plistError != nullptr) {
            CFRelease(plistError);
        }
        return EINVAL; // a value that no property list can hold
    }
    // Beside the target because rename works only within one file system; mkstemp fills in the six
    // X characters.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        int e = errno;
        CFRelease(data);
        return e;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    int e = WriteAll(fd, CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)));
    CFRelease(data);
    if (e == 0) {
        // mkstemp makes the file private; a preferences file has the user's usual mode.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        // The data must be on disk before the rename; otherwise a crash could leave the new name
        // on an incomplete file.
        if (fsync(fd) != 0) {
            e = errno;
        }
    }
    // Closing can report a late write error, which must stop the rename; an earlier error is kept.
    if (close(fd) != 0 && e == 0) {
        e = errno;
    }
    if (e == 0 && rename(temp.c_str(), path.c_str()) != 0) {
        e = errno;
    }
    if (e != 0) {
        // After any failure the temporary file goes and the file at path stays as it was.
        unlink(temp.c_str());
    }
    return e;
}

// The lock file, held from construction to destruction.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        // The lock has a file of its own because path is replaced by each write: a lock on the old
        // file would not hold back a process that opens the new one. O_CLOEXEC keeps the lock from
        // living on in a program started meanwhile.
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        // Waits until the other holder lets go. After a failure fd_ is -1, so the destructor
        // closes nothing; callers must check error() before they rely on the lock.
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            close(fd_); // releases the lock
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// The change sees an empty file; when it asks for a write, that fails with err.
bool WithoutFile(const std::function<bool(CFMutableDictionaryRef)>& change, int err, const std::string& path,
                 CFErrorRef* error) {
    CFMutableDictionaryRef empty = EmptyDictionary();
    bool write = change(empty);
    CFRelease(empty);
    // A change that wants no write has succeeded even without a file.
    if (!write) {
        return true;
    }
    if (error != nullptr) {
        *error = CreatePOSIXError(err, path);
    }
    return false;
}

} // namespace

CFStringRef SCMPreferenceStore::path() {
    return qv::scm::AutoString(FilePath());
}

// True for whatever lies at the path, readable as preferences or not.
bool SCMPreferenceStore::exists() {
    struct stat st;
    return stat(FilePath().c_str(), &st) == 0;
}

// Takes no lock: writers replace the file by a rename, so a reader gets the old or the new one
// whole. Missing, unreadable and failed all give an empty dictionary, which the caller must
// release.
CFMutableDictionaryRef SCMPreferenceStore::copyContents() {
    ReadResult result;
    int err = 0;
    CFMutableDictionaryRef prefs = Parse(FilePath(), result, err);
    return prefs != nullptr ? prefs : EmptyDictionary();
}

bool SCMPreferenceStore::setAsideIfUnreadable(std::string* aside) {
    const std::string path = FilePath();
    NSAutoreleasePool pool;
    std::lock_guard<std::mutex> processGuard(ProcessLock());
    struct stat st;
    // Checked before the lock, so that no lock file is made when there is nothing to set aside.
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    FileLock fileLock(path + ".lock");
    if (fileLock.error() != 0) {
        return false;
    }
    ReadResult result;
    int readError = 0;
    CFMutableDictionaryRef prefs = Parse(path, result, readError);
    if (prefs != nullptr) {
        CFRelease(prefs);
    }
    if (result != ReadResult::unreadable) {
        return false;
    }
    const std::string moved = path + ".unreadable";
    // Done under both locks, so a file that another process has just written is not moved by
    // mistake. An earlier .unreadable file is replaced.
    if (rename(path.c_str(), moved.c_str()) != 0) {
        return false;
    }
    if (aside != nullptr) {
        *aside = moved;
    }
    return true;
}

// change gets the current contents and returns whether to write them. It runs with the process
// lock held, so it must not call update or setAsideIfUnreadable: the mutex is not recursive and
// the thread would wait for itself. The dictionary is released afterwards, so change must not keep
// it without a retain.
bool SCMPreferenceStore::update(const std::function<bool(CFMutableDictionaryRef prefs)>& change,
                                CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    const std::string path = FilePath();
    NSAutoreleasePool pool;
    std::lock_guard<std::mutex> processGuard(ProcessLock());

    // The folder has to exist first, as the lock file is created in it.
    int e = MakeFolders(Folder(path));
    if (e != 0) {
        return WithoutFile(change, e, path, error);
    }
    FileLock fileLock(path + ".lock");
    if (fileLock.error() != 0) {
        return WithoutFile(change, fileLock.error(), path, error);
    }

    ReadResult result;
    int readError = 0;
    CFMutableDictionaryRef prefs = Parse(path, result, readError);
    if (result == ReadResult::failed) {
        // A file that is there but cannot be read is never written over.
        return WithoutFile(change, readError, path, error);
    }
    if (prefs == nullptr) {
        prefs = EmptyDictionary();
    }
    bool write = change(prefs);
    // Without a write the disk stays untouched, and an unreadable file stays in place.
    if (!write) {
        CFRelease(prefs);
        return true;
    }
    if (result == ReadResult::unreadable) {
        // Keep what could not be read rather than writing over it.
        std::string aside = path + ".unreadable";
        rename(path.c_str(), aside.c_str());
    }
    e = WriteAtomically(path, prefs);
    CFRelease(prefs);
    if (e != 0) {
        if (error != nullptr) {
            *error = CreatePOSIXError(e, path);
        }
        return false;
    }
    return true;
}
