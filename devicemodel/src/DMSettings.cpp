// The framework's installation settings.

#include "DMSettings.h"

#include <foundation/NSObject.h>

#include <qv_config.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qv::dm {

// Looks up installation settings in a property list file and keeps the parsed dictionary between
// calls. The typed readers all go through Setting, which compares the file's status with the
// remembered one under a lock and parses again only after a change. Each reader then checks the
// value's type, so a wrong type counts as missing.
const CFStringRef kDMContentKeySetting = CFSTR("kDMKey");
const CFStringRef kDMNameKeySetting = CFSTR("kDM3DESKey");
const CFStringRef kDMMockPlugInsSetting = CFSTR("DMMockPlugInsEnabled");

namespace {

// seen means something only while read is true; settings may be null even then, when the file held
// no dictionary. Every access needs lock.
struct Cache {
    std::mutex lock;
    bool read = false;
    struct stat seen {};
    NSRef<CFDictionaryRef> settings;
};

// Device and inode reveal a replaced file, size and time an edited one.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The value under key, retained and autoreleased, from the file as it is now.
CFTypeRef Setting(CFStringRef key) {
    // Never deleted, so it stays usable while the process shuts down.
    static auto* cache = new Cache();
    std::lock_guard<std::mutex> guard(cache->lock);
    struct stat st {};
    bool exists = ::stat(QV_DMF_SETTINGS_PATH, &st) == 0;
    if (!exists) {
        cache->settings = nullptr;
        // Forgets the old status, so a file that comes back is read even if its status looks the
        // same.
        cache->read = false;
    } else if (!cache->read || !SameFile(st, cache->seen)) {
        // Set before parsing, so a malformed file is not parsed again until it changes.
        cache->read = true;
        cache->seen = st;
        cache->settings = nullptr;
        std::ifstream in(QV_DMF_SETTINGS_PATH, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                      static_cast<CFIndex>(bytes.size()));
        CFPropertyListRef plist =
            CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
        CFRelease(data);
        if (plist != nullptr && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
            cache->settings = NSRef<CFDictionaryRef>::adopt(static_cast<CFDictionaryRef>(plist));
        } else if (plist != nullptr) {
            CFRelease(plist);
        }
    }
    CFTypeRef value = cache->settings ? CFDictionaryGetValue(cache->settings, key) : nullptr;
    // Retained while the lock is held, because another thread may replace the dictionary right
    // afterwards.
    return value ? CFAutorelease(CFRetain(value)) : nullptr;
}

} // namespace

CFDataRef SettingData(CFStringRef key) {
    CFTypeRef v = Setting(key);
    return v != nullptr && CFGetTypeID(v) == CFDataGetTypeID() ? static_cast<CFDataRef>(v) : nullptr;
}

bool SettingIsOn(CFStringRef key) {
    CFTypeRef v = Setting(key);
    // The number 1 does not count as on.
    return v != nullptr && CFGetTypeID(v) == CFBooleanGetTypeID() &&
           CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

CFArrayRef SettingArray(CFStringRef key) {
    CFTypeRef v = Setting(key);
    return v != nullptr && CFGetTypeID(v) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(v) : nullptr;
}

} // namespace qv::dm
