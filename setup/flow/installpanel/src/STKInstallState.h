#pragma once
// The class-wide state of the install options (one per process, made on first use) and the way their
// scripts are run.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>
#include <foundation/QVProgramRun.h>

#include <string>
#include <vector>

namespace stk {

// Package files: a plain package is a Debian package; a meta-package is a bundle listing packages.
inline constexpr const char* kPlainPackageExtension = "deb";
inline constexpr const char* kMetaPackageExtension = "mpkg";

struct ReaderState {
    CFMutableDictionaryRef registry = nullptr;  // name -> node; lives for the process
    CFMutableDictionaryRef sizeCache = nullptr; // package file name -> kilobytes
    NSRef<CFMutableArrayRef> duplicates;        // package file names counted so far; null: no list
    NSRef<CFArrayRef> visible;                  // the custom install list
    NSRef<CFStringRef> systemVersion, language;
    NSRef<CFBundleRef> host; // null: the main bundle
    double scriptTimeLimit = 30.0;
};

// Made on first use, with the system version text and the localisation language, both logged.
ReaderState& State();

// An enabler script or "caninstall": by argument vector, no shell, a clean environment (which names
// the target root of the packages for "caninstall") and the time limit.
QVProgramResult RunScript(const std::string& path, const std::vector<std::string>& args);

// The host's package manifest (its resource "packageManifest.plist"); the caller owns it; null
// without one.
CFDictionaryRef CopyPackageManifest();

} // namespace stk
