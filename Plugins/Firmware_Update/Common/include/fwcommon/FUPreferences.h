#pragma once
// The hosting application's preferences file, which the firmware engine shares with it: the main
// bundle's identifier with the extension "plist" in the user's "Library/Preferences" folder. It holds
// the download cache ("download cache": URL → path of the file downloaded from it) and the server
// choice ("ServerToUse"). Every change reads the file, changes one key and writes the whole file back
// (a temporary file renamed over it), under one lock of the process, so the other keys stay.

#include <corefoundation/CoreFoundation.h>

#include <string>

extern const CFStringRef kFUDownloadCacheKey; // "download cache"
extern const CFStringRef kFUServerToUseKey;   // "ServerToUse"

// The file's path; "" when the main bundle has no identifier (then nothing is read or kept).
std::string FUPreferencesPath();
// The value of the key (owned by the caller), or null.
CFPropertyListRef FUCopyPreference(CFStringRef key);
// Sets (or with null removes) the key; false when the file could not be written.
bool FUSetPreference(CFStringRef key, CFPropertyListRef value);
