// The one editing host of the process, and the localized texts of the main bundle.

#include <scandesk/SCEditingHost.h>

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/CoreFoundation.h>

#include <atomic>

namespace {
std::atomic<SCEditingHost*> gHost{nullptr};
}

void SCSetEditingHost(SCEditingHost* host) {
    gHost.store(host);
}

SCEditingHost* SCGetEditingHost() {
    return gHost.load();
}

CFStringRef SCLocalizedString(CFStringRef key) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle == nullptr || key == nullptr) {
        return key;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFBundleCopyLocalizedString(bundle, key, CFSTR(""), nullptr)));
}
