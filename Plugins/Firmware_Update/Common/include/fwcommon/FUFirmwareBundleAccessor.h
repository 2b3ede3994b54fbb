#pragma once
// The reader of a firmware bundle, written once for the classes that carry it under their own names:
//     class Name : public TFirmwareBundleAccessor<Name, Logger> { QV_OBJECT_CLASS(Name) ... };
// It holds the bundle and its path, a copy of its firmware info, its version, the model names and ids
// it is for, its filter id and firmware version, and the names and paths of its image, reflash command
// and compare script (a path only for a file that exists). Methods whose names begin with "copy"
// answer references the caller owns; the others answer what it holds.
//
// A file name of the bundle (image, reflash command, script, release note) that would lead out of its
// Resources folder ("/" or ".." in it) is refused: it is logged, dropped from the firmware info, and
// stands for no file (no default is put in its place).

#include <fwcommon/FUActivityLogger.h>
#include <fwcommon/FUFormats.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>
#include <foundation/NSObject.h>

#include <corefoundation/CFBundle.h>

template <class Self, class Log> class TFirmwareBundleAccessor : public NSObject {
public:
    Self* init() {
        forget();
        return static_cast<Self*>(this);
    }
    // A null bundle or a path that does not exist gives an empty accessor.
    Self* initWithBundle(CFBundleRef bundle) {
        setBundle(bundle);
        return static_cast<Self*>(this);
    }
    Self* initWithBundleAtPath(CFStringRef path) {
        setBundleAtPath(path);
        return static_cast<Self*>(this);
    }

    // Forget everything, then read the bundle when its path exists.
    void setBundle(CFBundleRef bundle) {
        forget();
        if (bundle == nullptr) {
            return;
        }
        CFURLRef url = CFBundleCopyBundleURL(bundle);
        CFStringRef path = url ? CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle) : nullptr;
        if (url != nullptr) {
            CFRelease(url);
        }
        if (path != nullptr && NSFileManager::defaultManager().fileExistsAtPath(path)) {
            bundle_ = bundle;
            path_ = NSRef<CFStringRef>::adopt(path);
            read();
        } else if (path != nullptr) {
            CFRelease(path);
        }
    }
    void setBundleAtPath(CFStringRef path) {
        forget();
        if (path == nullptr || !NSFileManager::defaultManager().fileExistsAtPath(path)) {
            return;
        }
        path_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, path));
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
        bundle_ = NSRef<CFBundleRef>::adopt(url ? CFBundleCreate(nullptr, url) : nullptr);
        if (url != nullptr) {
            CFRelease(url);
        }
        read();
    }
    // Reads the same path again.
    void reReadInfo() {
        NSRef<CFStringRef> path = path_;
        NSRef<CFBundleRef> bundle = bundle_;
        forget();
        if (path) {
            path_ = path;
            bundle_ = bundle;
            read();
        }
    }

    // The firmware info with the paths of the files that exist and the bundle's path (owned by the
    // caller), or null without info.
    CFDictionaryRef copyFwInfo() {
        NSAutoreleasePool pool;
        Log::WriteNSStringToLog("copyFwInfo called");
        if (!info_) {
            return nullptr;
        }
        CFMutableDictionaryRef out = CFDictionaryCreateMutableCopy(nullptr, 0, info_.get());
        if (reflashPath_) {
            Log::WriteNSStringToLog("FwReflashCmdPath: %@", reflashPath_.get());
            CFDictionarySetValue(out, kFwReflashCmdPathKey, reflashPath_.get());
        }
        if (comparePath_) {
            Log::WriteNSStringToLog("FwCompareCmdPath: %@", comparePath_.get());
            CFDictionarySetValue(out, kFwCompareCmdPathKey, comparePath_.get());
        }
        if (imagePath_) {
            Log::WriteNSStringToLog("FirmwareFilePath: %@", imagePath_.get());
            CFDictionarySetValue(out, kFwFilePathKey, imagePath_.get());
        }
        Log::WriteNSStringToLog("FirmwareBundlePath: %@", path_.get());
        CFDictionarySetValue(out, kFwBundlePathKey, path_.get());
        return out;
    }

    CFStringRef firmwareBundleVersion() const { return version_.get(); }
    CFBundleRef bundle() const { return bundle_.get(); }
    CFStringRef bundlePath() const { return path_.get(); }

    CFStringRef copyFwFilterID() const { return Copy(filterID_.get()); }
    CFStringRef copyFwVersion() const { return Copy(fwVersion_.get()); }
    CFArrayRef copySupportedModelNames() const { return Copy(modelNames_.get()); }
    CFArrayRef copySupportedModelIDs() const { return Copy(modelIDs_.get()); }
    CFStringRef copyFwFileName() const { return Copy(imageName_.get()); }
    CFStringRef copyFwFilePath() const { return Copy(imagePath_.get()); }
    CFStringRef copyFwReflashCommandFileName() const { return Copy(reflashName_.get()); }
    CFStringRef copyFwReflashCommandFilePath() const { return Copy(reflashPath_.get()); }
    CFStringRef copyFwCompareCommandFileName() const { return Copy(compareName_.get()); }
    CFStringRef copyFwCompareCommandFilePath() const { return Copy(comparePath_.get()); }
    CFArrayRef getSupportedModelNames() const { return modelNames_.get(); }
    CFArrayRef getSupportedModelIDs() const { return modelIDs_.get(); }

private:
    template <typename P> static P Copy(P value) { return value ? static_cast<P>(CFRetain(value)) : nullptr; }
    template <typename P> static P TypedValue(CFDictionaryRef d, CFStringRef key, CFTypeID type) {
        CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
        return v && CFGetTypeID(v) == type ? static_cast<P>(v) : nullptr;
    }

    void forget() {
        bundle_ = nullptr;
        path_ = nullptr;
        info_ = nullptr;
        version_ = nullptr;
        modelNames_ = nullptr;
        modelIDs_ = nullptr;
        filterID_ = nullptr;
        fwVersion_ = nullptr;
        imageName_ = imagePath_ = reflashName_ = reflashPath_ = compareName_ = comparePath_ = nullptr;
    }

    // "%@/Contents/Resources/%@" of the name, when that file exists.
    NSRef<CFStringRef> existingResource(CFStringRef name) const {
        NSRef<CFStringRef> path = NSRef<CFStringRef>::adopt(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/Contents/Resources/%@"), path_.get(), name));
        return NSFileManager::defaultManager().fileExistsAtPath(path) ? path : nullptr;
    }

    // The file name under key, or null; a name that is no safe file name is refused.
    CFStringRef safeName(CFMutableDictionaryRef info, CFStringRef key) {
        CFTypeRef v = CFDictionaryGetValue(info, key);
        if (v == nullptr) {
            return nullptr;
        }
        if (!FUIsSafeBundleFileName(v)) {
            Log::WriteNSStringToLog("Refused the file name [%@] of %@ in the firmware bundle %@", v, key,
                                    path_.get());
            CFDictionaryRemoveValue(info, key);
            return nullptr;
        }
        return static_cast<CFStringRef>(v);
    }

    void read() {
        NSAutoreleasePool pool;
        CFStringRef plistPath = static_cast<CFStringRef>(CFAutorelease(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/Contents/Info.plist"), path_.get())));
        CFDataRef data = NSFileManager::defaultManager().contentsAtPath(plistPath);
        CFPropertyListRef list =
            data ? CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr)
                 : nullptr;
        NSRef<CFPropertyListRef> plist = NSRef<CFPropertyListRef>::adopt(list);
        if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
            return;
        }
        auto top = static_cast<CFDictionaryRef>(plist.get());
        version_ = TypedValue<CFStringRef>(top, kCFBundleVersionKey, CFStringGetTypeID());
        CFDictionaryRef details =
            TypedValue<CFDictionaryRef>(top, kFwDetailsInfoKey, CFDictionaryGetTypeID());
        if (details == nullptr) {
            return;
        }
        CFMutableDictionaryRef info = CFDictionaryCreateMutableCopy(nullptr, 0, details);
        info_ = NSRef<CFMutableDictionaryRef>::adopt(info);
        if (CFStringRef open = TypedValue<CFStringRef>(top, kURLToOpenAfterReflash, CFStringGetTypeID())) {
            CFDictionarySetValue(info, kURLToOpenAfterReflash, open);
        }
        modelNames_ = TypedValue<CFArrayRef>(info, kModelNameKey, CFArrayGetTypeID());
        modelIDs_ = TypedValue<CFArrayRef>(info, kModelIDKey, CFArrayGetTypeID());
        filterID_ = TypedValue<CFStringRef>(info, kFwDownloadIDKey, CFStringGetTypeID());
        fwVersion_ = TypedValue<CFStringRef>(info, kFwVersionKey, CFStringGetTypeID());
        imageName_ = safeName(info, kFwFileKey);
        if (imageName_) {
            imagePath_ = existingResource(imageName_);
        }
        bool reflashNamed = CFDictionaryContainsKey(info, kFwReflashCmdKey);
        reflashName_ = safeName(info, kFwReflashCmdKey);
        if (!reflashNamed) {
            reflashName_ = kFwDefaultReflashCmdName;
        }
        if (reflashName_) {
            reflashPath_ = existingResource(reflashName_);
        }
        bool compareNamed = CFDictionaryContainsKey(info, kFwCompareCmdKey);
        compareName_ = safeName(info, kFwCompareCmdKey);
        if (!compareNamed) {
            compareName_ = kFwDefaultCompareCmdName;
        }
        if (compareName_) {
            comparePath_ = existingResource(compareName_);
        }
        safeName(info, kFwReleaseNoteKey);
    }

    NSRef<CFBundleRef> bundle_;
    NSRef<CFStringRef> path_;
    NSRef<CFMutableDictionaryRef> info_;
    NSRef<CFStringRef> version_;
    NSRef<CFArrayRef> modelNames_, modelIDs_;
    NSRef<CFStringRef> filterID_, fwVersion_;
    NSRef<CFStringRef> imageName_, imagePath_, reflashName_, reflashPath_, compareName_, comparePath_;
};
