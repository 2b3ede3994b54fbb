#pragma once
// The framework's plain functions: protocol introspection, the system's version, the user's locale and
// colour names.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <cstdint>

// The selectors of the protocol's required instance methods, those of the protocols it adopts first
// (taken from the last adopted to the first, recursively), then its own from the last listed to the
// first; each wrapped as a pointer value (NSValueWithPointer of the SEL). Autoreleased; empty below
// system 10.5.
CFArrayRef DMGetObjCProtocolSelectors(const NSProtocol* protocol);
bool DMObjCProtocolsEqual(const NSProtocol* a, const NSProtocol* b);
// A required instance method of the protocol (or one it adopts).
bool DMObjCProtocolHasSelector(const NSProtocol* protocol, SEL selector);
CFStringRef DMGetObjCProtocolName(const NSProtocol* protocol); // "" for null and below 10.5

// The system's product version text ("10.6.8"), read once per process from the system version file
// (under the root prefix); null while it cannot be read. Not owned.
CFStringRef DMGetLocalSysVersionString();
// The version in binary-coded decimal (10.5.8 is 0x1058; parts above 9 count as 9), 0 when unknown.
// Read again on every call.
uint32_t DMGetLocalSysVersion();

// The user's first preferred language as a locale with "-" between language and region ("de-DE"), or
// null. Autoreleased.
CFStringRef DMSystemLocaleString();

// Lower case, without " ink", " cartridge", " toner" and " supply", letters only: "Light Cyan Ink"
// gives "lightcyan". Autoreleased; null for null.
CFStringRef DMCanonicalColorName(CFStringRef name);
