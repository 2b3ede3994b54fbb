// The framework's bundle, identifier, strings, errors and user folders.

#include <capturekit/SCMFramework.h>
#include <capturekit/SCMPreset.h>

#include "SCMSupport.h"

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>

#ifndef QV_CAPTUREKIT_IDENTIFIER
#define QV_CAPTUREKIT_IDENTIFIER "com.qv.scan.capturekit"
#endif

CFBundleRef SCMFrameworkBundle() {
    // Every class of the framework lives in its one image.
    return NSBundleForClass(&SCMPreset::classObject());
}

// The bundle's own identifier wins. Without a bundle, or when its identifier is missing or empty,
// the compiled-in one is returned.
CFStringRef SCMFrameworkIdentifier() {
    if (CFBundleRef b = SCMFrameworkBundle()) {
        if (CFStringRef id = CFBundleGetIdentifier(b); id != nullptr && CFStringGetLength(id) > 0) {
            return id;
        }
    }
    return CFSTR(QV_CAPTUREKIT_IDENTIFIER);
}

// A null key gives null. With no bundle to search, a non-empty default is returned and otherwise
// the key itself, so there is still text to show.
CFStringRef SCMLocalizedString(CFStringRef key, CFStringRef defaultValue) {
    if (key == nullptr) {
        return nullptr;
    }
    CFBundleRef b = SCMFrameworkBundle();
    if (b == nullptr) {
        return defaultValue != nullptr && CFStringGetLength(defaultValue) > 0 ? defaultValue : key;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFBundleCopyLocalizedString(b, key, defaultValue, CFSTR("Localizable"))));
}

// The domain is the bundle identifier, so changing that identifier also changes what callers
// compare an error's domain with.
CFStringRef SCMErrorDomain() {
    return SCMFrameworkIdentifier();
}

// The caller owns the error and must release or adopt it; it carries no user info.
CFErrorRef SCMCreateError(CFIndex code) {
    return CFErrorCreate(nullptr, SCMErrorDomain(), code, nullptr);
}

CFStringRef SCMConfigFolder() {
    return qv::scm::AutoString(qv::scm::UserFolder("XDG_CONFIG_HOME", ".config"));
}

CFStringRef SCMStateFolder() {
    return qv::scm::AutoString(qv::scm::UserFolder("XDG_STATE_HOME", ".local/state"));
}

CFStringRef SCMDocumentsFolder() {
    return qv::scm::AutoString(qv::scm::UserFolder(nullptr, "Documents"));
}
