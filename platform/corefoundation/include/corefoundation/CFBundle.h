#pragma once
// Bundles: a folder "Name.ext/Contents/{Info.plist, MacOS/<executable>, Resources/, PlugIns/,
// Frameworks/, SharedSupport/}". A folder without "Contents" is a flat bundle: Info.plist, the
// executable and the resources are in the folder itself.
//
// The main bundle is found from the running executable (/proc/self/exe): when it is
// "<bundle>/Contents/MacOS/<exe>" the main bundle is <bundle>; otherwise it is the executable's folder
// (a flat bundle whose executable is the program), unless the program named another one first
// (QVBundleSetMainBundle).
//
// Localized resources live in "<language>.lproj" folders of the resources folder. Languages are tried
// in this order: those of the environment ("APPLE_LANGUAGE", then "LANG" such as "de_DE.UTF-8" giving
// "de_DE" and "de"), the bundle's development region, "en", "English", "Base". Resources outside any
// ".lproj" folder are found first. Strings tables ("<table>.strings", default table "Localizable") may
// be in the old text format ("key" = "value";, UTF-8 or UTF-16 with a byte-order mark) or a property list.

#include <corefoundation/CFArray.h>
#include <corefoundation/CFBase.h>
#include <corefoundation/CFDictionary.h>
#include <corefoundation/CFString.h>
#include <corefoundation/CFURL.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const CFStringRef kCFBundleInfoDictionaryVersionKey;
extern const CFStringRef kCFBundleExecutableKey;
extern const CFStringRef kCFBundleIdentifierKey;
extern const CFStringRef kCFBundleVersionKey;
extern const CFStringRef kCFBundleDevelopmentRegionKey;
extern const CFStringRef kCFBundleNameKey;
extern const CFStringRef kCFBundleLocalizationsKey;

CFTypeID CFBundleGetTypeID(void);

// Not owned by the caller; null when the executable cannot be found.
CFBundleRef CFBundleGetMainBundle(void);
// For a program that plays an application (a setup host): the main bundle becomes the bundle at
// bundleURL (null: the executable's, as above) with infoEntries laid over its Info.plist (its
// identifier, say). Only before the main bundle is first asked for; false after that or for a URL
// that is no folder.
Boolean QVBundleSetMainBundle(CFURLRef bundleURL, CFDictionaryRef infoEntries);
// A bundle made earlier (CFBundleCreate or the main bundle) and still alive, by identifier; not owned.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
// Null when bundleURL is no existing folder. The same URL answers the same bundle object while it lives.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
// Bundles in a folder (entries that are folders), new references in a new array.
CFArrayRef CFBundleCreateBundlesFromDirectory(CFAllocatorRef allocator, CFURLRef directoryURL,
                                              CFStringRef bundleType);

// The Info.plist dictionary (empty when the bundle has none); not owned.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFDictionaryRef CFBundleGetLocalInfoDictionary(CFBundleRef bundle); // the localized InfoPlist.strings table
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle,
                                               CFStringRef key); // localized first; not owned
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);           // not owned; null when Info.plist lacks it
CFStringRef CFBundleGetDevelopmentRegion(CFBundleRef bundle);    // not owned; null when none
// CFBundleVersion "major.minor.bug" (with optional d/a/b/fc stage and build) packed as
// major << 24 | minor << 20 | bug << 16 | stage << 8 | build; 0 when missing or malformed.
UInt32 CFBundleGetVersionNumber(CFBundleRef bundle);

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle); // null when Info.plist names no existing executable
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle);
CFURLRef CFBundleCopyPrivateFrameworksURL(CFBundleRef bundle);
CFURLRef CFBundleCopySharedSupportURL(CFBundleRef bundle);
// A file of that name beside the executable; null when missing.
CFURLRef CFBundleCopyAuxiliaryExecutableURL(CFBundleRef bundle, CFStringRef executableName);

// The resource "<name>.<type>" (type may be null or empty when name holds the whole file name, and may
// start with "."), in subDirName of the resources folder (null for the top), first outside, then inside
// the localization folders; null when missing.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);
// Every resource of the type in the subfolder (a null type answers every file).
CFArrayRef CFBundleCopyResourceURLsOfType(CFBundleRef bundle, CFStringRef resourceType,
                                          CFStringRef subDirName);
// As CFBundleCopyResourceURL, but only in "<localizationName>.lproj" (and outside any localization).
CFURLRef CFBundleCopyResourceURLForLocalization(CFBundleRef bundle, CFStringRef resourceName,
                                                CFStringRef resourceType, CFStringRef subDirName,
                                                CFStringRef localizationName);
// Localizations present (".lproj" folder names without the extension), sorted.
CFArrayRef CFBundleCopyBundleLocalizations(CFBundleRef bundle);
// Of the localizations in locArray, those the user prefers, most preferred first: the languages of the
// environment (as above), then "en" and "English"; when none of them is there, the first of the array.
// Empty for an empty or null array.
CFArrayRef CFBundleCopyPreferredLocalizationsFromArray(CFArrayRef locArray);

// The entry for key in the strings table tableName (null or empty: "Localizable"); when the table
// lacks the key: value when it is not null and not empty, else the key. Null only for a null key.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName);

// Code loading through the dynamic loader (the executable must be a shared object). Code is loaded only
// from where no one but root and this process's user could have put or changed it: the executable and
// every folder above it (links resolved) are owned by root or the process's user; the executable and its
// folders up to the one that holds the bundle are not writable by others, and a folder higher up only
// when it has the sticky bit (as /tmp). Anything else is refused with an error that names the reason.
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef* error);
void CFBundleUnloadExecutable(CFBundleRef bundle);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName); // loads first
void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName);

// The same rule for a folder that is to hold bundles (the folder itself counts as the one that holds
// them). On false, *why (when asked, owned by the caller) says which item broke the rule.
Boolean QVBundleFolderIsTrustedForCode(CFURLRef folderURL, CFStringRef* why);

#ifdef __cplusplus
}
#endif
