// The user's defaults as one property list per program.

#include <foundation/NSUserDefaults.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

#include <corefoundation/CFBundle.h>
#include <corefoundation/CFPropertyList.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Keeps settings in an XML property list, one file per program, named after the bundle identifier
// or else the executable. Reads and writes both go through Load, which parses the file afresh, so
// nothing from it is cached between calls. Writes change the loaded dictionary and hand the whole
// of it to Store, which swaps in a new file. Registered defaults live in memory only and answer
// for keys the file lacks.
std::string Domain() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    std::string id = bundle != nullptr ? qv::cf::UTF8(CFBundleGetIdentifier(bundle)) : std::string();
    if (!id.empty()) {
        return id;
    }
    char exe[PATH_MAX];
    // readlink adds no terminating NUL, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string p = exe;
        // "/usr/bin/tool" gives "tool". Without a slash rfind returns npos, and npos + 1 wraps to
        // 0, which keeps the whole text.
        return p.substr(p.rfind('/') + 1);
    }
    return "qvprint";
}

// A relative XDG_CONFIG_HOME is ignored. With HOME set to /home/u the result is
// /home/u/.config/qvprint/defaults.
std::string Folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "/tmp") + "/.config";
    }
    return base + "/qvprint/defaults";
}

// Creates each level in turn: "/a/b" makes "/a" and then "/a/b". Starting at 1 skips the empty
// name before the leading slash. Results are ignored because a level often exists already; a real
// failure shows up when Store creates its temporary file.
void MakeFolders(const std::string& folder) {
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            mkdir(folder.substr(0, i).c_str(), 0700);
        }
    }
}

// The stored dictionary, or a new empty one (owned by the caller); *unreadable tells a file that is
// there but holds no readable dictionary.
CFMutableDictionaryRef Load(const std::string& path, bool* unreadable = nullptr) {
    if (unreadable != nullptr) {
        *unreadable = false;
    }
    CFMutableDictionaryRef dict = nullptr;
    NSAutoreleasePool pool; // the file's bytes are autoreleased; the plist is not
    CFStringRef name = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFDataRef data = NSFileManager::defaultManager().contentsAtPath(name);
    if (name != nullptr) {
        CFRelease(name);
    }
    if (data != nullptr) {
        CFPropertyListRef plist =
            CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr);
        if (plist != nullptr && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
            // The mutable-containers option makes the parsed dictionary mutable, which is what
            // permits this cast.
            dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(plist));
        } else {
            if (plist != nullptr) {
                CFRelease(plist);
            }
            if (unreadable != nullptr) {
                *unreadable = true;
            }
        }
    }
    if (dict == nullptr) {
        dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
    }
    return dict;
}

// Writes to a temporary file and renames it over the old one, so a reader finds either the old
// contents or the new, and a failure leaves the old file in place.
bool Store(const std::string& path, CFDictionaryRef dict) {
    CFDataRef data = CFPropertyListCreateData(nullptr, dict, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (data == nullptr) {
        return false;
    }
    MakeFolders(path.substr(0, path.rfind('/')));
    // The temporary file sits in the same folder because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    bool ok = fd >= 0;
    if (ok) {
        const UInt8* p = CFDataGetBytePtr(data);
        CFIndex left = CFDataGetLength(data);
        while (ok && left > 0) {
            ssize_t w = write(fd, p, static_cast<size_t>(left));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            // write may accept only part of the data, so the loop moves on by what was taken. A
            // result of 0 counts as failure, since it would otherwise loop forever.
            ok = w > 0;
            p += w > 0 ? w : 0;
            left -= w > 0 ? w : 0;
        }
        // The call stands before "&& ok" so that it runs even after a failed write; for close this
        // prevents a leaked descriptor. Syncing before the rename keeps the new name from pointing
        // at data that has not reached the disk.
        ok = fsync(fd) == 0 && ok;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) {
            unlink(temp.c_str());
        }
    }
    CFRelease(data);
    return ok;
}

} // namespace

const NSClass& NSUserDefaults::classObject() {
    static const NSClass c = NSClass::make<NSUserDefaults, NSObject>("NSUserDefaults");
    return c;
}

NSUserDefaults* NSUserDefaults::standardUserDefaults() {
    static NSUserDefaults* defaults = NSUserDefaults::alloc();
    return defaults;
}

std::string NSUserDefaults::path() const {
    return Folder() + "/" + Domain() + ".plist";
}

// Adds to what was registered earlier; a key registered again takes the newer value.
void NSUserDefaults::registerDefaults(CFDictionaryRef defaults) {
    if (!registered_) {
        registered_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    }
    CFIndex n = CFDictionaryGetCount(defaults);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(defaults, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        CFDictionarySetValue(registered_, keys[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
    }
}

// A value in the file wins over a registered one. Null means that neither has the key.
CFPropertyListRef NSUserDefaults::objectForKey(CFStringRef key) {
    CFMutableDictionaryRef dict = Load(path());
    CFTypeRef value = CFDictionaryGetValue(dict, key);
    if (value != nullptr) {
        // The value belongs to dict, which is released below, so it needs a reference of its own
        // that lasts until the caller's pool drains. A registered value is held by registered_
        // instead.
        CFRetain(value);
        CFAutorelease(value);
    } else if (registered_) {
        value = CFDictionaryGetValue(registered_, key);
    }
    CFRelease(dict);
    return value;
}

// A missing key and a value that is not a number both give 0.
NSInteger NSUserDefaults::integerForKey(CFStringRef key) {
    CFTypeRef v = objectForKey(key);
    long n = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    }
    return n;
}

double NSUserDefaults::doubleForKey(CFStringRef key) {
    CFTypeRef v = objectForKey(key);
    double d = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
    }
    return d;
}

// Moves a damaged file out of the way and reports its new name. Returns false when the file is
// absent or readable, or when the rename fails; *aside is then left as it was. An earlier
// ".unreadable" file is replaced.
bool NSUserDefaults::setAsideIfUnreadable(std::string* aside) {
    std::string p = path();
    bool unreadable = false;
    CFRelease(Load(p, &unreadable));
    const std::string moved = p + ".unreadable";
    if (!unreadable || rename(p.c_str(), moved.c_str()) != 0) {
        return false;
    }
    if (aside != nullptr) {
        *aside = moved;
    }
    return true;
}

// Each call reads the file, changes one entry and writes the whole file back. A null value removes
// the key, after which a registered default shows through again.
bool NSUserDefaults::setObjectForKey(CFPropertyListRef value, CFStringRef key) {
    std::string p = path();
    bool unreadable = false;
    CFMutableDictionaryRef dict = Load(p, &unreadable);
    if (unreadable) {
        // What could not be read is kept beside the file rather than written over.
        rename(p.c_str(), (p + ".unreadable").c_str());
    }
    if (value != nullptr) {
        CFDictionarySetValue(dict, key, value);
    } else {
        CFDictionaryRemoveValue(dict, key);
    }
    bool ok = Store(p, dict);
    CFRelease(dict);
    return ok;
}

bool NSUserDefaults::setIntegerForKey(NSInteger value, CFStringRef key) {
    long v = value;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &v);
    bool ok = setObjectForKey(n, key);
    CFRelease(n);
    return ok;
}

void NSUserDefaults::removeObjectForKey(CFStringRef key) {
    setObjectForKey(nullptr, key);
}
