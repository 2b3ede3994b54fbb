// The hosting application's preferences file.

#include <fwcommon/FUPreferences.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Reads and changes single values in the property list named after the main bundle's identifier in
// the user's Preferences folder. Both public functions first work out the path and give up if
// there is none, then take one shared lock and load the whole file. A change rewrites the file in
// full through a temporary file, so the other keys are carried over.
const CFStringRef kFUDownloadCacheKey = CFSTR("download cache");
const CFStringRef kFUServerToUseKey = CFSTR("ServerToUse");

namespace {

// Held over the whole load, change and rename; otherwise two threads setting different keys could
// each start from the same old file and lose one change. It does not reach other processes.
std::mutex gLock;

// Expects the caller to hold gLock. Returns an owned dictionary, or null if the file cannot be
// opened or parsed or its root is of another type.
CFDictionaryRef CopyFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return nullptr;
    }
    std::stringstream s;
    s << f.rdbuf();
    std::string bytes = s.str();
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef p = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    if (p != nullptr && CFGetTypeID(p) != CFDictionaryGetTypeID()) {
        CFRelease(p);
        p = nullptr;
    }
    return static_cast<CFDictionaryRef>(p);
}

} // namespace

std::string FUPreferencesPath() {
    NSAutoreleasePool pool;
    CFStringRef identifier = CFBundleGetIdentifier(CFBundleGetMainBundle());
    std::optional<std::string> id = qv::cf::UTF8CString(identifier);
    // The identifier becomes a file name, so one that is empty or could lead to another folder
    // gives an empty path, which callers treat as failure.
    if (!id || id->empty() || id->find('/') != std::string::npos || *id == "." || *id == "..") {
        return "";
    }
    CFArrayRef libraries = NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, true);
    if (libraries == nullptr || CFArrayGetCount(libraries) == 0) {
        return "";
    }
    return qv::cf::UTF8(CFArrayGetValueAtIndex(libraries, 0)) + "/Preferences/" + *id + ".plist";
}

CFPropertyListRef FUCopyPreference(CFStringRef key) {
    std::string path = FUPreferencesPath();
    if (path.empty() || key == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(gLock);
    CFDictionaryRef all = CopyFile(path);
    if (all == nullptr) {
        return nullptr;
    }
    CFPropertyListRef value = CFDictionaryGetValue(all, key);
    if (value != nullptr) {
        // The value belongs to the dictionary released next, so it needs a reference of its own
        // for the caller.
        CFRetain(value);
    }
    CFRelease(all);
    return value;
}

// A null value removes the key.
bool FUSetPreference(CFStringRef key, CFPropertyListRef value) {
    std::string path = FUPreferencesPath();
    if (path.empty() || key == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> hold(gLock);
    std::string folder = path.substr(0, path.find_last_of('/'));
    std::string library = folder.substr(0, folder.find_last_of('/'));
    // mkdir makes one level at a time, so the parent comes first: /h/Library, then
    // /h/Library/Preferences. A folder that exists already is accepted.
    for (const std::string& f : {library, folder}) {
        if (mkdir(f.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    CFDictionaryRef old = CopyFile(path);
    CFMutableDictionaryRef all = old != nullptr
                                     ? CFDictionaryCreateMutableCopy(nullptr, 0, old)
                                     : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
    if (old != nullptr) {
        CFRelease(old);
    }
    if (value != nullptr) {
        CFDictionarySetValue(all, key, value);
    } else {
        CFDictionaryRemoveValue(all, key);
    }
    CFDataRef data = CFPropertyListCreateData(nullptr, all, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    CFRelease(all);
    // A value that a property list cannot hold ends here, with the file on disk unchanged.
    if (data == nullptr) {
        return false;
    }
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    bool ok = fd >= 0;
    const UInt8* bytes = CFDataGetBytePtr(data);
    size_t left = static_cast<size_t>(CFDataGetLength(data));
    while (ok && left > 0) {
        ssize_t n = ::write(fd, bytes, left);
        ok = n > 0;
        if (ok) {
            bytes += n;
            left -= static_cast<size_t>(n);
        }
    }
    CFRelease(data);
    if (fd >= 0) {
        ok = fchmod(fd, 0600) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        // Only a completely written and closed file replaces the old one; after any failure the
        // temporary file is removed.
        ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) {
            ::unlink(tmp.c_str());
        }
    }
    return ok;
}
