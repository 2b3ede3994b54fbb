#pragma once
// A Wi-Fi key or password: kept as an object whose description is a mask, so that printing a
// request or a network dictionary that holds it shows no secret. Only the wire sees its value.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <string>

extern const char kSTKSecretMask[]; // "********", the mask of kCFRedactionMask

class STKSecret : public NSObject {
    QV_OBJECT_CLASS(STKSecret)
public:
    // Autoreleased.
    static STKSecret* secretWithString(CFStringRef value);
    STKSecret* initWithString(CFStringRef value);
    // The value itself, for the wire only (not owned by the caller).
    CFStringRef revealedString() const { return value_; }
    CFStringRef copyDescription() const override;
    bool isEqual(id other) const override;
    CFHashCode hash() const override { return 0x5ec; }

private:
    NSRef<CFStringRef> value_;
};

// Copies for logs and for the wire, over the redaction helper of the CoreFoundation layer
// (corefoundation/CFRedaction.h): entries whose keys name a secret ("Key", "Wifi Security Key",
// "Passphrase", "proxyPassword", the network dictionary's security key, ...) and every STKSecret.

// A copy of a property-list value fit for a log: dictionaries and arrays at any depth with every
// secret entry and every STKSecret replaced by the mask (the caller owns it).
CFTypeRef STKCopyLoggableValue(id value);
// The value with each STKSecret replaced by its string, for the wire (the caller owns it).
CFTypeRef STKCopyRevealedValue(id value);
// The description of the loggable copy (autoreleased).
CFStringRef STKLoggableDescription(id value);
