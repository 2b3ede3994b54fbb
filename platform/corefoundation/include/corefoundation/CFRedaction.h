#pragma once
// Keeping secrets out of logs: a copy of a property-list value in which every entry whose key names a
// secret (a password, a proxy password, a passphrase, a PIN, a key), however deep the dictionaries and
// arrays nest it, is replaced by the mask "********". Every log of the setup, firmware and utility
// plug-ins writes dictionaries through it (CFRedactionCopyDescription).
//
// A key names a secret when its last word is one of "password", "passwd", "passphrase", "passcode",
// "pin", "pincode", "psk", "secret" or "key", ignoring case; words are split at anything that is not a
// letter or digit and where a lower-case letter meets an upper-case one ("proxyPassword", "Wifi
// Security Key", "STKWiFiNetworkSecurityKey", "WPS PIN"), and also when its last words are
// "identification number" (a PIN spelt out: "personalIdentificationNumber"). "Password Protection
// Status", "KeyIndex" or "Serial Number" name no secret.

#include <corefoundation/CFBase.h>
#include <corefoundation/CFString.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char kCFRedactionMask[]; // "********"

Boolean CFRedactionIsSecretKey(CFStringRef key);

// A copy of value (the caller owns it): dictionaries and arrays are copied at any depth (deeper than
// 64 levels becomes the text "<too deep>"), entries with a secret key hold the mask, every other
// value is the same object. Null for null.
CFTypeRef CFRedactionCopyValue(CFTypeRef value);
// The description of that copy (the caller owns it); "(null)" for null.
CFStringRef CFRedactionCopyDescription(CFTypeRef value);

// The walk itself, for values that carry secrets of their own kind: each value that is not a
// dictionary or an array becomes leaf(value, context) (owned by the caller; null drops it), and with
// maskSecretKeys the entries with a secret key become the mask first.
typedef CFTypeRef (*CFRedactionLeafCopier)(CFTypeRef value, void* context);
CFTypeRef CFRedactionCopyValueWithLeaves(CFTypeRef value, Boolean maskSecretKeys, CFRedactionLeafCopier leaf,
                                         void* context);

#ifdef __cplusplus
}
#endif
