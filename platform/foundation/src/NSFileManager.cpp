// File-manager calls and the standard folders.

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

#include <corefoundation/CoreFoundation.h>
#include <qv_config.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Wraps the POSIX file calls in Core Foundation types and works out the standard folders. Paths
// come in through PathOf, which yields an empty string for an unusable one, so methods test for
// empty before any system call. Names and paths go out through StringOf. Methods with an error
// argument report failures through SetError, and the others just return false or null. Objects
// returned by the methods are autoreleased, but an error handed out is the caller's to release.
const CFStringRef NSFileType = CFSTR("NSFileType");
const CFStringRef NSFileTypeDirectory = CFSTR("NSFileTypeDirectory");
const CFStringRef NSFileTypeRegular = CFSTR("NSFileTypeRegular");
const CFStringRef NSFileTypeSymbolicLink = CFSTR("NSFileTypeSymbolicLink");
const CFStringRef NSFileTypeUnknown = CFSTR("NSFileTypeUnknown");
const CFStringRef NSFileSize = CFSTR("NSFileSize");
const CFStringRef NSFilePosixPermissions = CFSTR("NSFilePosixPermissions");
const CFStringRef NSFileModificationDate = CFSTR("NSFileModificationDate");
const CFStringRef NSFileOwnerAccountID = CFSTR("NSFileOwnerAccountID");
const CFStringRef NSFileCreationDate = CFSTR("NSFileCreationDate");

namespace {

// The path's bytes; empty (never a valid path) for a null or non-string path and for one holding a NUL.
std::string PathOf(CFStringRef s) {
    return qv::cf::UTF8CString(s).value_or(std::string());
}

CFStringRef StringOf(const std::string& s) {
    // File names are plain bytes and need not be UTF-8. Latin-1 has a character for each byte
    // value, so it serves as the fallback: a lone E9 byte becomes "é". The caller owns the result.
    CFStringRef r = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                            static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
    if (r == nullptr) {
        r = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                    static_cast<CFIndex>(s.size()), kCFStringEncodingISOLatin1, false);
    }
    return r;
}

// Fills in a POSIX-domain error whose description reads "path: message". Nothing is done when the
// caller passed no place for it. err comes in as a value, so later library calls here can't
// disturb it.
void SetError(CFErrorRef* error, int err, const std::string& path) {
    if (error == nullptr) {
        return;
    }
    std::string text = path + ": " + std::strerror(err);
    CFStringRef description = StringOf(text);
    CFStringRef file = StringOf(path);
    const void* keys[] = {kCFErrorDescriptionKey, kCFErrorFilePathKey};
    const void* values[] = {description, file};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    *error = CFErrorCreate(nullptr, kCFErrorDomainPOSIX, err, info);
    // The dictionary retains its values and the error keeps the dictionary, so the references made
    // here are given up.
    CFRelease(info);
    CFRelease(file);
    CFRelease(description);
}

// NSFilePosixPermissions of an attribute dictionary, or -1.
int ModeOf(CFDictionaryRef attributes) {
    if (attributes == nullptr) {
        return -1;
    }
    CFTypeRef v = CFDictionaryGetValue(attributes, NSFilePosixPermissions);
    SInt32 mode = 0;
    if (v == nullptr || CFGetTypeID(v) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &mode)) {
        return -1;
    }
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    // The result can't be negative, so -1 is free to mean that no mode was given.
    return mode & 07777;
}

// Called by nftw for each entry. A result other than 0 stops the walk and becomes nftw's own
// result, so returning errno carries the reason out to removeItemAtPath. FTW_DP marks a directory
// whose contents have been visited already.
int RemoveEntry(const char* path, const struct stat*, int flag, struct FTW*) {
    int rc = (flag == FTW_DP) ? rmdir(path) : unlink(path);
    return rc == 0 ? 0 : errno;
}

} // namespace

NSFileManager& NSFileManager::defaultManager() {
    static NSFileManager manager;
    return manager;
}

bool NSFileManager::fileExistsAtPath(CFStringRef path, bool* isDirectory) const {
    std::string p = PathOf(path);
    struct stat st;
    // stat follows symbolic links, so a link to nothing counts as missing. st is filled only on
    // success, and the test of exists below keeps it from being read otherwise.
    bool exists = !p.empty() && stat(p.c_str(), &st) == 0;
    if (isDirectory != nullptr) {
        *isDirectory = exists && S_ISDIR(st.st_mode);
    }
    return exists;
}

bool NSFileManager::isReadableFileAtPath(CFStringRef path) const {
    std::string p = PathOf(path);
    return !p.empty() && access(p.c_str(), R_OK) == 0;
}

bool NSFileManager::isWritableFileAtPath(CFStringRef path) const {
    std::string p = PathOf(path);
    return !p.empty() && access(p.c_str(), W_OK) == 0;
}

bool NSFileManager::isExecutableFileAtPath(CFStringRef path) const {
    std::string p = PathOf(path);
    struct stat st;
    // For a directory the execute bit means permission to search it, so only regular files are let
    // through.
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

bool NSFileManager::createDirectoryAtPath(CFStringRef path, bool withIntermediateDirectories,
                                          CFDictionaryRef attributes, CFErrorRef* error) {
    std::string p = PathOf(path);
    if (p.empty()) {
        SetError(error, EINVAL, p);
        return false;
    }
    int mode = ModeOf(attributes);
    // Without a mode in the attributes, 0777 is passed and the umask cuts it down.
    mode_t m = mode >= 0 ? static_cast<mode_t>(mode) : 0777;
    auto makeOne = [&](const std::string& dir, bool existingIsFine) {
        if (mkdir(dir.c_str(), m) == 0) {
            if (mode >= 0) {
                chmod(dir.c_str(), m); // exactly the mode asked for, whatever the umask
            }
            return true;
        }
        // Saved at once, because the stat below may overwrite errno.
        int err = errno;
        struct stat st;
        // Running into a directory that is already there is fine only when building a whole path.
        // Its permissions are left alone, since chmod is reached only after a successful mkdir.
        if (err == EEXIST && existingIsFine && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return true;
        }
        SetError(error, err, dir);
        return false;
    };
    if (!withIntermediateDirectories) {
        return makeOne(p, false);
    }
    // Makes the prefixes from the shortest to the longest, as mkdir needs the parent first:
    // "a/b/c" gives "a", "a/b", "a/b/c". Starting at 1 skips the root slash, and a prefix ending
    // in a slash, as in "/usr//x", is passed over. If one step fails, directories made before it
    // remain.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            if (!part.empty() && part.back() != '/' && !makeOne(part, true)) {
                return false;
            }
        }
    }
    return true;
}

bool NSFileManager::createFileAtPath(CFStringRef path, CFDataRef contents, CFDictionaryRef attributes) {
    std::string p = PathOf(path);
    if (p.empty()) {
        return false;
    }
    int mode = ModeOf(attributes);
    // An existing file is emptied and written anew. The mode given to open affects only a new file
    // and is cut by the umask, which is why fchmod follows below.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode >= 0 ? mode : 0666);
    if (fd < 0) {
        return false;
    }
    const UInt8* bytes = contents ? CFDataGetBytePtr(contents) : nullptr;
    CFIndex left = contents ? CFDataGetLength(contents) : 0;
    bool ok = true;
    // Null contents leave nothing to write and give an empty file. Partial writes continue where
    // they stopped.
    while (left > 0) {
        ssize_t n = write(fd, bytes, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes += n;
        left -= n;
    }
    if (ok && mode >= 0) {
        fchmod(fd, static_cast<mode_t>(mode));
    }
    // close stands first so that the descriptor is closed even after a failed write. Its own
    // result counts too, since some file systems report write errors only then.
    return close(fd) == 0 && ok;
}

bool NSFileManager::removeItemAtPath(CFStringRef path, CFErrorRef* error) {
    std::string p = PathOf(path);
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is removed and its target is left alone.
    if (p.empty() || lstat(p.c_str(), &st) != 0) {
        SetError(error, p.empty() ? EINVAL : errno, p);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(p.c_str()) != 0) {
            SetError(error, errno, p);
            return false;
        }
        return true;
    }
    // FTW_DEPTH visits the contents before their directory, which rmdir needs to find empty.
    // FTW_PHYS doesn't follow links, so nothing outside the tree is reached through them. 16
    // limits the directories nftw keeps open at once.
    int rc = nftw(p.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (rc != 0) {
        // A positive result is the errno from RemoveEntry; -1 is a failure of nftw itself, with
        // the reason in errno.
        SetError(error, rc > 0 ? rc : errno, p);
        return false;
    }
    return true;
}

bool NSFileManager::moveItemAtPath(CFStringRef srcPath, CFStringRef dstPath, CFErrorRef* error) {
    std::string from = PathOf(srcPath), to = PathOf(dstPath);
    struct stat st;
    if (from.empty() || to.empty()) {
        SetError(error, EINVAL, from);
        return false;
    }
    // lstat also finds a symbolic link that points nowhere, which stat would report as missing.
    if (lstat(to.c_str(), &st) == 0) {
        SetError(error, EEXIST, to); // never replaces what is there
        return false;
    }
    // rename works only within one file system. No copy is tried, so a move to another one fails
    // with EXDEV.
    if (rename(from.c_str(), to.c_str()) != 0) {
        SetError(error, errno, from);
        return false;
    }
    return true;
}

CFDictionaryRef NSFileManager::attributesOfItemAtPath(CFStringRef path, CFErrorRef* error) const {
    std::string p = PathOf(path);
    struct stat st;
    // Describes a symbolic link itself rather than its target, which is how NSFileTypeSymbolicLink
    // can come out below. Devices, sockets and pipes are reported as unknown.
    if (p.empty() || lstat(p.c_str(), &st) != 0) {
        SetError(error, p.empty() ? EINVAL : errno, p);
        return nullptr;
    }
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef type = S_ISDIR(st.st_mode)   ? NSFileTypeDirectory
                       : S_ISREG(st.st_mode) ? NSFileTypeRegular
                       : S_ISLNK(st.st_mode) ? NSFileTypeSymbolicLink
                                             : NSFileTypeUnknown;
    CFDictionarySetValue(d, NSFileType, type);
    auto setNumber = [&](CFStringRef key, SInt64 v) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
        // The dictionary takes its own reference, so the number is released here.
        CFDictionarySetValue(d, key, n);
        CFRelease(n);
    };
    setNumber(NSFileSize, static_cast<SInt64>(st.st_size));
    // The same mask as in ModeOf, so this value can be passed back through setAttributes.
    setNumber(NSFilePosixPermissions, static_cast<SInt64>(st.st_mode & 07777));
    setNumber(NSFileOwnerAccountID, static_cast<SInt64>(st.st_uid));
    CFDateRef date =
        CFDateCreate(nullptr, static_cast<double>(st.st_mtim.tv_sec) - kCFAbsoluteTimeIntervalSince1970 +
                                  static_cast<double>(st.st_mtim.tv_nsec) * 1e-9);
    CFDictionarySetValue(d, NSFileModificationDate, date);
    CFRelease(date);
    // The birth time where the file system keeps one, else the modification time.
    struct statx sx;
    // Kept in seconds since 1970 whichever source supplies it; the shift to 2001 happens once,
    // when the date is created.
    double born = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
    // statx can succeed without knowing the birth time, so stx_mask has to confirm that the field
    // was filled. AT_SYMLINK_NOFOLLOW keeps it on the same entry that lstat described.
    if (statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) != 0) {
        born = static_cast<double>(sx.stx_btime.tv_sec) + static_cast<double>(sx.stx_btime.tv_nsec) * 1e-9;
    }
    CFDateRef created = CFDateCreate(nullptr, born - kCFAbsoluteTimeIntervalSince1970);
    CFDictionarySetValue(d, NSFileCreationDate, created);
    CFRelease(created);
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

bool NSFileManager::setAttributes(CFDictionaryRef attributes, CFStringRef path, CFErrorRef* error) {
    std::string p = PathOf(path);
    if (p.empty()) {
        SetError(error, EINVAL, p);
        return false;
    }
    int mode = ModeOf(attributes);
    // Only the permissions are applied. Without a usable mode the file isn't touched and the
    // result is true. chmod follows symbolic links, unlike the lstat in attributesOfItemAtPath.
    if (mode >= 0 && chmod(p.c_str(), static_cast<mode_t>(mode)) != 0) {
        SetError(error, errno, p);
        return false;
    }
    return true;
}

CFArrayRef NSFileManager::contentsOfDirectoryAtPath(CFStringRef path, CFErrorRef* error) const {
    std::string p = PathOf(path);
    DIR* dir = p.empty() ? nullptr : opendir(p.c_str());
    if (dir == nullptr) {
        SetError(error, p.empty() ? EINVAL : errno, p);
        return nullptr;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        // Leaves out just the folder itself and its parent; other names that begin with a dot are
        // listed.
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(dir);
    // readdir promises no order, so sorting makes the result repeatable. Bytes are compared, which
    // puts "B" before "a".
    std::sort(names.begin(), names.end());
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& name : names) {
        CFStringRef s = StringOf(name);
        CFArrayAppendValue(array, s);
        CFRelease(s);
    }
    return static_cast<CFArrayRef>(CFAutorelease(array));
}

CFDataRef NSFileManager::contentsAtPath(CFStringRef path) const {
    std::string p = PathOf(path);
    int fd = p.empty() ? -1 : open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    // A directory can be opened for reading, so it has to be turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    UInt8 buf[65536];
    // Reads until the end instead of trusting st_size, which is 0 for many files under /proc and
    // may change meanwhile. An empty file gives empty data, whereas null means failure.
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // An error in the middle discards what was read, so a caller never gets a part as if
            // it were the whole.
            close(fd);
            CFRelease(data);
            return nullptr;
        }
        if (n == 0) {
            break;
        }
        CFDataAppendBytes(data, buf, n);
    }
    close(fd);
    return static_cast<CFDataRef>(CFAutorelease(data));
}

// Lists the candidate folders in the order user, local, system, without checking that they exist.
// A directory value not handled below leaves sub null and gives an empty array.
CFArrayRef NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory, unsigned domainMask,
                                               bool expandTilde) {
    const char* sub = nullptr;
    switch (directory) {
    case NSLibraryDirectory:
        sub = "Library";
        break;
    case NSDocumentDirectory:
        sub = "Documents";
        break;
    case NSCachesDirectory:
        sub = "Library/Caches";
        break;
    case NSApplicationSupportDirectory:
        sub = "Library/Application Support";
        break;
    }
    CFMutableArrayRef paths = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    auto add = [&](const std::string& p) {
        CFStringRef s = StringOf(p);
        CFArrayAppendValue(paths, s);
        CFRelease(s);
    };
    if (sub != nullptr) {
        if (domainMask & NSUserDomainMask) {
            std::string home;
            if (expandTilde) {
                const char* h = std::getenv("HOME");
                // An unset or empty HOME falls back to the home folder in the user database.
                if (h == nullptr || *h == '\0') {
                    struct passwd* pw = getpwuid(getuid());
                    h = pw ? pw->pw_dir : nullptr;
                }
                home = h ? h : "";
            }
            // If no home folder is known, the user entry is left out; otherwise an empty home
            // would turn it into "/Library".
            if (!expandTilde || !home.empty()) {
                add((expandTilde ? home : std::string("~")) + "/" + sub);
            }
        }
        // Documents belong to a user, so that folder has no local or system counterpart.
        if ((domainMask & NSLocalDomainMask) && directory != NSDocumentDirectory) {
            add(std::string(QV_ROOT_PREFIX) + "/" + sub);
        }
        if ((domainMask & NSSystemDomainMask) && directory != NSDocumentDirectory) {
            add(std::string(QV_ROOT_PREFIX) + "/System/" + sub);
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(paths));
}

CFStringRef NSTemporaryDirectory() {
    const char* t = std::getenv("TMPDIR");
    // TMPDIR counts only if it is an absolute path. The result always ends in a slash, so a file
    // name can be appended directly: "/var/tmp" becomes "/var/tmp/".
    std::string dir = (t != nullptr && *t == '/') ? t : "/tmp";
    if (dir.back() != '/') {
        dir += '/';
    }
    return static_cast<CFStringRef>(CFAutorelease(StringOf(dir)));
}
