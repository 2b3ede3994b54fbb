// The maker's vendor names.

#include "DMVendorNames.h"

#include "DMSettings.h"
#include "DMSupport.h"

#include <foundation/NSObject.h>

#include <string>

#ifndef QV_DMF_VENDOR_NAMES
#define QV_DMF_VENDOR_NAMES "qv"
#endif

namespace qv::dm {

const CFStringRef kDMVendorNamesSetting = CFSTR("DMVendorNames");

CFArrayRef MakerVendorNames() {
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 2, &kCFTypeArrayCallBacks);
    CFArrayRef setting = SettingArray(kDMVendorNamesSetting);
    // A setting that exists replaces the build's list altogether: an empty array gives no names at
    // all rather than the defaults.
    if (setting != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(setting); ++i) {
            CFTypeRef v = CFArrayGetValueAtIndex(setting, i);
            // Entries that are not texts are skipped, so one bad entry does not spoil the others.
            if (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID()) {
                CFArrayAppendValue(names, Lowercased(static_cast<CFStringRef>(v)));
            }
        }
    } else {
        // The build's list: names separated by ",".
        std::string list = QV_DMF_VENDOR_NAMES;
        size_t start = 0;
        // For "a,b" start goes 0, 2, 4 and the loop ends because 4 is past the size of 3. Empty
        // pieces are dropped, while spaces around a name stay part of it.
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) {
                end = list.size();
            }
            if (end > start) {
                CFArrayAppendValue(names, Lowercased(AutoString(list.substr(start, end - start))));
            }
            start = end + 1;
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(names));
}

bool IsMakerVendorName(CFStringRef name) {
    if (name == nullptr) {
        return false;
    }
    CFArrayRef names = MakerVendorNames();
    // The list holds lower-case names, so the name must be lowered too before the exact
    // comparison.
    return CFArrayContainsValue(names, CFRangeMake(0, CFArrayGetCount(names)), Lowercased(name));
}

} // namespace qv::dm
