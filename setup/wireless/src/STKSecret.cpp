// Secrets that print as a mask, and masked copies of values for logs.

#include <airjoin/STKSecret.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>

const char kSTKSecretMask[] = "********";

const NSClass& STKSecret::classObject() {
    static const NSClass c = NSClass::make<STKSecret, NSObject>("STKSecret");
    return c;
}

STKSecret* STKSecret::secretWithString(CFStringRef value) {
    STKSecret* s = alloc()->initWithString(value);
    return s ? static_cast<STKSecret*>(s->autorelease()) : nullptr;
}

STKSecret* STKSecret::initWithString(CFStringRef value) {
    value_ = NSRef<CFStringRef>::adopt(value ? CFStringCreateCopy(nullptr, value) : CFSTR(""));
    return this;
}

CFStringRef STKSecret::copyDescription() const {
    return CFStringCreateWithCString(nullptr, kSTKSecretMask, kCFStringEncodingUTF8);
}

bool STKSecret::isEqual(id other) const {
    auto* s = NSObjectCast<STKSecret>(other);
    return s != nullptr && CFEqual(s->value_.get(), value_.get());
}

bool STKIsSecretKey(CFStringRef key) {
    if (key == nullptr || CFGetTypeID(key) != CFStringGetTypeID()) {
        return false;
    }
    static const CFStringRef kKeys[] = {CFSTR("Key"),      CFSTR("Wifi Security Key"), CFSTR("password"),
                                        CFSTR("Password"), CFSTR("proxyPassword"),     CFSTR("Passphrase")};
    for (CFStringRef k : kKeys) {
        if (CFEqual(k, key)) {
            return true;
        }
    }
    return CFEqual(key, kSTKWiFiNetworkSecurityKey);
}

namespace {

// Walks a value, copying containers; leaf gives the copy of a non-container value.
template <typename Leaf> CFTypeRef CopyWalking(id value, Leaf leaf, bool maskKeys, int depth) {
    if (value == nullptr) {
        return nullptr;
    }
    if (depth > 64) {
        return CFStringCreateWithCString(nullptr, "<too deep>", kCFStringEncodingUTF8);
    }
    if (CFGetTypeID(value) == CFDictionaryGetTypeID()) {
        auto dict = static_cast<CFDictionaryRef>(value);
        CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        CFMutableDictionaryRef out = CFDictionaryCreateMutable(nullptr, n, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
        for (CFIndex i = 0; i < n; ++i) {
            CFTypeRef v;
            if (maskKeys && STKIsSecretKey(static_cast<CFStringRef>(keys[i]))) {
                v = CFStringCreateWithCString(nullptr, kSTKSecretMask, kCFStringEncodingUTF8);
            } else {
                v = CopyWalking(values[i], leaf, maskKeys, depth + 1);
            }
            if (v != nullptr) {
                CFDictionarySetValue(out, keys[i], v);
                CFRelease(v);
            }
        }
        return out;
    }
    if (CFGetTypeID(value) == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            CFTypeRef v = CopyWalking(CFArrayGetValueAtIndex(array, i), leaf, maskKeys, depth + 1);
            if (v != nullptr) {
                CFArrayAppendValue(out, v);
                CFRelease(v);
            }
        }
        return out;
    }
    return leaf(value);
}

} // namespace

CFTypeRef STKCopyLoggableValue(id value) {
    return CopyWalking(
        value,
        [](id v) -> CFTypeRef {
            if (NSObjectCast<STKSecret>(v) != nullptr) {
                return CFStringCreateWithCString(nullptr, kSTKSecretMask, kCFStringEncodingUTF8);
            }
            return CFRetain(v);
        },
        true, 0);
}

CFTypeRef STKCopyRevealedValue(id value) {
    return CopyWalking(
        value,
        [](id v) -> CFTypeRef {
            if (auto* s = NSObjectCast<STKSecret>(v)) {
                return CFRetain(s->revealedString());
            }
            return CFRetain(v);
        },
        false, 0);
}

CFStringRef STKLoggableDescription(id value) {
    CFTypeRef safe = STKCopyLoggableValue(value);
    CFStringRef d = CFCopyDescription(safe);
    if (safe != nullptr) {
        CFRelease(safe);
    }
    return static_cast<CFStringRef>(CFAutorelease(d));
}
