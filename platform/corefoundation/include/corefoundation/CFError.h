#pragma once
// Error objects: a domain, a code and a user-info dictionary.

#include <corefoundation/CFBase.h>
#include <corefoundation/CFDictionary.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef CFStringRef CFErrorDomain;
extern const CFErrorDomain kCFErrorDomainPOSIX;
extern const CFErrorDomain kCFErrorDomainOSStatus;
extern const CFErrorDomain kCFErrorDomainCocoa;
extern const CFStringRef kCFErrorLocalizedDescriptionKey;
extern const CFStringRef kCFErrorDescriptionKey;
extern const CFStringRef kCFErrorFilePathKey;

CFTypeID CFErrorGetTypeID(void);
// Null when domain is null. userInfo is copied (may be null).
CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo);
CFErrorDomain CFErrorGetDomain(CFErrorRef err);
CFIndex CFErrorGetCode(CFErrorRef err);
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err); // never null for a valid error
// The user info's localized description, else its description, else "<domain> error <code>".
CFStringRef CFErrorCopyDescription(CFErrorRef err);

#ifdef __cplusplus
}
#endif
