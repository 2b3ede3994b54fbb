// Resource access for file URLs: data, properties, writing, deleting.

#include "CFURLParts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const CFStringRef kCFURLFileExists = CFSTR("kCFURLFileExists");
const CFStringRef kCFURLFileDirectoryContents = CFSTR("kCFURLFileDirectoryContents");
const CFStringRef kCFURLFileLength = CFSTR("kCFURLFileLength");
const CFStringRef kCFURLFileLastModificationTime = CFSTR("kCFURLFileLastModificationTime");
const CFStringRef kCFURLFilePOSIXMode = CFSTR("kCFURLFilePOSIXMode");
const CFStringRef kCFURLFileOwnerID = CFSTR("kCFURLFileOwnerID");
const CFStringRef kCFURLHTTPStatusCode = CFSTR("kCFURLHTTPStatusCode");
const CFStringRef kCFURLHTTPStatusLine = CFSTR("kCFURLHTTPStatusLine");

const CFStringRef kCFURLNameKey = CFSTR("NSURLNameKey");
const CFStringRef kCFURLIsDirectoryKey = CFSTR("NSURLIsDirectoryKey");
const CFStringRef kCFURLIsRegularFileKey = CFSTR("NSURLIsRegularFileKey");
const CFStringRef kCFURLIsSymbolicLinkKey = CFSTR("NSURLIsSymbolicLinkKey");
const CFStringRef kCFURLIsExecutableKey = CFSTR("NSURLIsExecutableKey");
const CFStringRef kCFURLFileSizeKey = CFSTR("NSURLFileSizeKey");
const CFStringRef kCFURLContentModificationDateKey = CFSTR("NSURLContentModificationDateKey");

namespace {

// The POSIX path of a file URL; false for other schemes.
bool PathOf(CFURLRef url, std::string& path) {
    auto* u = QVCast<QVCFURL>(url, kQVTypeURL);
    if (u == nullptr) {
        return false;
    }
    QVURLParts p = QVAbsoluteParts(u);
    if (!p.hasScheme || p.scheme != u"file") {
        return false;
    }
    std::u16string trimmed = p.path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return QVUnescapeBytes(trimmed, path) && !path.empty() && path.find('\0') == std::string::npos;
}

SInt32 ErrorFor(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
        return kCFURLResourceAccessViolationError;
    default:
        return kCFURLUnknownError;
    }
}

CFDateRef DateOf(const struct timespec& ts) {
    return CFDateCreate(nullptr, static_cast<double>(ts.tv_sec) -
                                     static_cast<double>(kCFAbsoluteTimeIntervalSince1970) +
                                     static_cast<double>(ts.tv_nsec) * 1e-9);
}

bool ReadFile(const std::string& path, std::vector<UInt8>& bytes, int& err) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        err = EISDIR;
        return false;
    }
    UInt8 buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(fd);
    return true;
}

CFArrayRef DirectoryContents(CFURLRef url, const std::string& path, int& err) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        err = errno;
        return nullptr;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFURLRef absolute = CFURLCopyAbsoluteURL(url);
    CFURLRef folder = CFURLHasDirectoryPath(absolute)
                          ? static_cast<CFURLRef>(CFRetain(absolute))
                          : CFURLCreateCopyAppendingPathComponent(nullptr, absolute, CFSTR(""), true);
    for (const std::string& name : names) {
        std::string full = path + (path.back() == '/' ? "" : "/") + name;
        struct stat st;
        bool isDir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        CFStringRef n = QVStringFromUTF8(name);
        CFURLRef child = CFURLCreateCopyAppendingPathComponent(nullptr, folder, n, isDir);
        CFRelease(n);
        if (child != nullptr) {
            CFArrayAppendValue(array, child);
            CFRelease(child);
        }
    }
    CFRelease(folder);
    CFRelease(absolute);
    return array;
}

bool Wanted(CFArrayRef desired, CFStringRef key) {
    return desired == nullptr || CFArrayContainsValue(desired, CFRangeMake(0, CFArrayGetCount(desired)), key);
}

} // namespace

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode) {
    SInt32 code = 0;
    if (resourceData != nullptr) {
        *resourceData = nullptr;
    }
    if (properties != nullptr) {
        *properties = nullptr;
    }
    std::string path;
    if (!PathOf(url, path)) {
        if (errorCode != nullptr) {
            *errorCode = url == nullptr ? kCFURLImproperArgumentsError : kCFURLUnknownSchemeError;
        }
        return false;
    }
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    int statErr = exists ? 0 : errno;
    if (resourceData != nullptr) {
        std::vector<UInt8> bytes;
        int err = 0;
        if (ReadFile(path, bytes, err)) {
            *resourceData = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
        } else {
            code = ErrorFor(err);
        }
    }
    if (properties != nullptr) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        if (Wanted(desiredProperties, kCFURLFileExists)) {
            CFDictionarySetValue(d, kCFURLFileExists, exists ? kCFBooleanTrue : kCFBooleanFalse);
        }
        auto setNumber = [&](CFStringRef key, SInt64 v) {
            CFNumberRef n = QVNumberInt(v);
            CFDictionarySetValue(d, key, n);
            CFRelease(n);
        };
        if (exists) {
            if (Wanted(desiredProperties, kCFURLFileLength)) {
                setNumber(kCFURLFileLength, static_cast<SInt64>(st.st_size));
            }
            if (Wanted(desiredProperties, kCFURLFilePOSIXMode)) {
                setNumber(kCFURLFilePOSIXMode, static_cast<SInt64>(st.st_mode));
            }
            if (Wanted(desiredProperties, kCFURLFileOwnerID)) {
                setNumber(kCFURLFileOwnerID, static_cast<SInt64>(st.st_uid));
            }
            if (Wanted(desiredProperties, kCFURLFileLastModificationTime)) {
                CFDateRef date = DateOf(st.st_mtim);
                CFDictionarySetValue(d, kCFURLFileLastModificationTime, date);
                CFRelease(date);
            }
            if (S_ISDIR(st.st_mode) && Wanted(desiredProperties, kCFURLFileDirectoryContents)) {
                int err = 0;
                CFArrayRef contents = DirectoryContents(url, path, err);
                if (contents != nullptr) {
                    CFDictionarySetValue(d, kCFURLFileDirectoryContents, contents);
                    CFRelease(contents);
                } else if (desiredProperties != nullptr) {
                    code = ErrorFor(err);
                }
            }
        } else {
            // Only kCFURLFileExists is known for a missing resource.
            CFIndex asked = desiredProperties == nullptr ? 2 : CFArrayGetCount(desiredProperties);
            if (asked > (Wanted(desiredProperties, kCFURLFileExists) ? 1 : 0) && code == 0) {
                code = ErrorFor(statErr);
            }
        }
        *properties = d;
    }
    if (errorCode != nullptr) {
        *errorCode = code;
    }
    return code == 0;
}

CFTypeRef CFURLCreatePropertyFromResource(CFAllocatorRef alloc, CFURLRef url, CFStringRef property,
                                          SInt32* errorCode) {
    const void* keys[] = {property};
    CFArrayRef desired = CFArrayCreate(nullptr, keys, 1, &kCFTypeArrayCallBacks);
    CFDictionaryRef props = nullptr;
    CFURLCreateDataAndPropertiesFromResource(alloc, url, nullptr, &props, desired, errorCode);
    CFRelease(desired);
    CFTypeRef value = QVRetain(CFDictionaryGetValue(props, property));
    CFRelease(props);
    if (value == nullptr && errorCode != nullptr && *errorCode == 0) {
        *errorCode = kCFURLPropertyKeyUnavailableError;
    }
    return value;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite,
                                              CFDictionaryRef propertiesToWrite, SInt32* errorCode) {
    std::string path;
    SInt32 code = 0;
    if (!PathOf(url, path)) {
        code = url == nullptr ? kCFURLImproperArgumentsError : kCFURLUnknownSchemeError;
    } else if (CFURLHasDirectoryPath(url)) {
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            code = ErrorFor(errno);
        }
    } else if (dataToWrite != nullptr) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            code = ErrorFor(errno);
        } else {
            const UInt8* bytes = CFDataGetBytePtr(dataToWrite);
            CFIndex left = CFDataGetLength(dataToWrite);
            while (left > 0) {
                ssize_t n = write(fd, bytes, static_cast<size_t>(left));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    code = ErrorFor(errno);
                    break;
                }
                bytes += n;
                left -= n;
            }
            if (close(fd) != 0 && code == 0) {
                code = ErrorFor(errno);
            }
        }
    }
    if (code == 0 && propertiesToWrite != nullptr) {
        CFTypeRef mode = CFDictionaryGetValue(propertiesToWrite, kCFURLFilePOSIXMode);
        SInt32 m = 0;
        if (mode != nullptr) {
            if (CFGetTypeID(mode) != CFNumberGetTypeID() ||
                !CFNumberGetValue(static_cast<CFNumberRef>(mode), kCFNumberSInt32Type, &m)) {
                code = kCFURLImproperArgumentsError;
            } else if (chmod(path.c_str(), static_cast<mode_t>(m) & 07777) != 0) {
                code = ErrorFor(errno);
            }
        }
    }
    if (errorCode != nullptr) {
        *errorCode = code;
    }
    return code == 0;
}

Boolean CFURLDestroyResource(CFURLRef url, SInt32* errorCode) {
    std::string path;
    SInt32 code = 0;
    if (!PathOf(url, path)) {
        code = url == nullptr ? kCFURLImproperArgumentsError : kCFURLUnknownSchemeError;
    } else {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            code = ErrorFor(errno);
        } else if ((S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) != 0) {
            code = ErrorFor(errno);
        }
    }
    if (errorCode != nullptr) {
        *errorCode = code;
    }
    return code == 0;
}

Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error) {
    std::string path;
    if (!PathOf(url, path)) {
        QVSetError(error, kCFErrorDomainCocoa, 262, "not a file URL");
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        QVSetError(error, kCFErrorDomainPOSIX, errno, path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

Boolean CFURLCopyResourcePropertyForKey(CFURLRef url, CFStringRef key, void* propertyValueTypeRefPtr,
                                        CFErrorRef* error) {
    auto* out = static_cast<CFTypeRef*>(propertyValueTypeRefPtr);
    if (out != nullptr) {
        *out = nullptr;
    }
    std::string path;
    if (!PathOf(url, path)) {
        QVSetError(error, kCFErrorDomainCocoa, 262, "not a file URL");
        return false;
    }
    struct stat st, lst;
    if (stat(path.c_str(), &st) != 0) {
        QVSetError(error, kCFErrorDomainPOSIX, errno, path + ": " + std::strerror(errno));
        return false;
    }
    CFTypeRef value = nullptr;
    if (CFEqual(key, kCFURLNameKey)) {
        value = CFURLCopyLastPathComponent(url);
    } else if (CFEqual(key, kCFURLIsDirectoryKey)) {
        value = S_ISDIR(st.st_mode) ? kCFBooleanTrue : kCFBooleanFalse;
    } else if (CFEqual(key, kCFURLIsRegularFileKey)) {
        value = S_ISREG(st.st_mode) ? kCFBooleanTrue : kCFBooleanFalse;
    } else if (CFEqual(key, kCFURLIsSymbolicLinkKey)) {
        value = lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) ? kCFBooleanTrue : kCFBooleanFalse;
    } else if (CFEqual(key, kCFURLIsExecutableKey)) {
        value = access(path.c_str(), X_OK) == 0 ? kCFBooleanTrue : kCFBooleanFalse;
    } else if (CFEqual(key, kCFURLFileSizeKey)) {
        value = S_ISREG(st.st_mode) ? QVNumberInt(static_cast<SInt64>(st.st_size)) : nullptr;
    } else if (CFEqual(key, kCFURLContentModificationDateKey)) {
        value = DateOf(st.st_mtim);
    } else {
        QVSetError(error, kCFErrorDomainCocoa, 256, "unknown resource property");
        return false;
    }
    if (out != nullptr) {
        *out = value;
    } else {
        CFRelease(value);
    }
    return true;
}
