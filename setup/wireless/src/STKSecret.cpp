// Secrets that print as a mask, and masked copies of values for logs.

#include <airjoin/STKSecret.h>

#include <corefoundation/CFRedaction.h>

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
    // Copied so that a mutable string passed in cannot change the secret later; a null value
    // becomes the empty string.
    value_ = NSRef<CFStringRef>::adopt(value ? CFStringCreateCopy(nullptr, value) : CFSTR(""));
    return this;
}

// The mask has a fixed length, so a one-character and a twenty-character secret print alike and
// the description does not give the length away.
CFStringRef STKSecret::copyDescription() const {
    return CFStringCreateWithCString(nullptr, kSTKSecretMask, kCFStringEncodingUTF8);
}

// Compares the real values, not the masks. A plain string with the same text is not equal, because
// the cast gives null for it.
bool STKSecret::isEqual(id other) const {
    auto* s = NSObjectCast<STKSecret>(other);
    return s != nullptr && CFEqual(s->value_.get(), value_.get());
}

namespace {

// Both paths return a reference the caller owns, a new mask string or the retained leaf, and
// RevealedLeaf keeps the same rule.
CFTypeRef MaskedLeaf(CFTypeRef v, void*) {
    if (NSObjectCast<STKSecret>(v) != nullptr) {
        return CFStringCreateWithCString(nullptr, kSTKSecretMask, kCFStringEncodingUTF8);
    }
    return CFRetain(v);
}

CFTypeRef RevealedLeaf(CFTypeRef v, void*) {
    if (auto* s = NSObjectCast<STKSecret>(v)) {
        return CFRetain(s->revealedString());
    }
    return CFRetain(v);
}

} // namespace

CFTypeRef STKCopyLoggableValue(id value) {
    return CFRedactionCopyValueWithLeaves(value, true, MaskedLeaf, nullptr);
}

CFTypeRef STKCopyRevealedValue(id value) {
    return CFRedactionCopyValueWithLeaves(value, false, RevealedLeaf, nullptr);
}

CFStringRef STKLoggableDescription(id value) {
    CFTypeRef safe = STKCopyLoggableValue(value);
    // The text is made from the masked copy, so the description is built without the real values.
    CFStringRef d = CFCopyDescription(safe);
    if (safe != nullptr) {
        CFRelease(safe);
    }
    return static_cast<CFStringRef>(CFAutorelease(d));
}
