// The reader of the property lists that name the plug-ins serving each family of devices.

#include <trevix/QVTrevix.h>
#include <trevix/TxCFReader.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

// Finds the property list that serves a device and reads the default plug-in's name from it.
// TxDefaultPluginForDevice tries the device's model, then its URI, then the default device; these
// lookups end in FindReader, which scans the folder's files for one whose array holds the value. A
// hit comes back as an autoreleased TxCFReader holding the file's contents. Nothing read from the
// files is cached between calls, so each lookup costs a scan of the folder up to the first match.
const CFStringRef kTxDefaultDevice = CFSTR("DefaultTxDevice");
const CFStringRef kTxDefaultPluginKey = CFSTR("DefaultPlugin");
const CFStringRef kTxRollbackPluginsKey = CFSTR("RollbackPlugins");

namespace {

const CFStringRef kModelsKey = CFSTR("TxModels");
const CFStringRef kSchemesKey = CFSTR("TxURISchemes");
const CFStringRef kServicesKey = CFSTR("ServicesSupported");

// Values from property lists and callers' dictionaries may be of any CF type, so they pass through
// here before a cast to CFStringRef.
bool IsString(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID();
}

// A missing key or a value that is not an array counts as not holding the value, and elements that
// are not strings are passed over, so a malformed file just fails to match.
bool ArrayHolds(CFTypeRef array, CFStringRef value, bool ignoringCase) {
    if (array == nullptr || CFGetTypeID(array) != CFArrayGetTypeID() || value == nullptr) {
        return false;
    }
    auto a = static_cast<CFArrayRef>(array);
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
        CFTypeRef v = CFArrayGetValueAtIndex(a, i);
        if (IsString(v) &&
            CFStringCompare(static_cast<CFStringRef>(v), value,
                            ignoringCase ? kCFCompareCaseInsensitive : 0) == kCFCompareEqualTo) {
            return true;
        }
    }
    return false;
}

// The first file (by name) whose array under key holds the value.
TxCFReader* FindReader(CFStringRef key, CFStringRef value, bool ignoringCase) {
    // SchemeOf may hand over null for a URI without a scheme; that ends here as no match.
    if (value == nullptr) {
        return nullptr;
    }
    NSFileManager& files = NSFileManager::defaultManager();
    CFStringRef folder = TxCFReaderFolderPath();
    CFArrayRef names = files.contentsOfDirectoryAtPath(folder);
    // A folder that cannot be listed gives null names and a count of 0, so the loop is skipped and
    // the answer is null.
    for (CFIndex i = 0, n = names ? CFArrayGetCount(names) : 0; i < n; ++i) {
        auto name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, i));
        if (!CFStringHasSuffix(name, CFSTR(".plist"))) {
            continue;
        }
        CFStringRef path = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/%@"), folder, name);
        CFDataRef data = files.contentsAtPath(path);
        // A file that cannot be read or parsed leaves contents null and is passed over; the search
        // goes on with the next one.
        CFPropertyListRef contents =
            data ? CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr)
                 : nullptr;
        TxCFReader* found = nullptr;
        if (contents != nullptr && CFGetTypeID(contents) == CFDictionaryGetTypeID() &&
            ArrayHolds(CFDictionaryGetValue(static_cast<CFDictionaryRef>(contents), key), value,
                       ignoringCase)) {
            // The reader takes its own hold on the contents and the path, which is why both can be
            // released below before it is returned.
            found = TxCFReader::readerWithContents(static_cast<CFDictionaryRef>(contents), path);
        }
        if (contents != nullptr) {
            CFRelease(contents);
        }
        CFRelease(path);
        // The first match ends the search, so when two files list the same model the one that
        // comes earlier in the listing serves it.
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

// "scheme" of "scheme://...", or null (autoreleased).
CFStringRef SchemeOf(CFStringRef uri) {
    CFRange at = CFStringFind(uri, CFSTR("://"), 0);
    if (at.location == kCFNotFound || at.location == 0) {
        return nullptr;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithSubstring(nullptr, uri, CFRangeMake(0, at.location))));
}

// The model of "usb://VENDOR/MODEL?...", decoded (autoreleased), or null.
CFStringRef USBModelOf(CFStringRef uri) {
    CFStringRef scheme = SchemeOf(uri);
    if (scheme == nullptr ||
        CFStringCompare(scheme, CFSTR("usb"), kCFCompareCaseInsensitive) != kCFCompareEqualTo) {
        return nullptr;
    }
    CFIndex length = CFStringGetLength(uri);
    CFIndex start = CFStringGetLength(scheme) + 3;
    CFIndex slash = kCFNotFound, end = length;
    for (CFIndex i = start; i < length; ++i) {
        UniChar c = CFStringGetCharacterAtIndex(uri, i);
        // Just the first slash separates vendor from model; a later one stays part of the model. A
        // "?" ends the scan, so slashes in the query are not looked at.
        if (c == '/' && slash == kCFNotFound) {
            slash = i;
        } else if (c == '?') {
            end = i;
            break;
        }
    }
    if (slash == kCFNotFound || end <= slash + 1) {
        return nullptr;
    }
    CFStringRef escaped = CFStringCreateWithSubstring(nullptr, uri, CFRangeMake(slash + 1, end - slash - 1));
    CFStringRef model = CFURLCreateStringByReplacingPercentEscapes(nullptr, escaped, CFSTR(""));
    CFRelease(escaped);
    // Percent escapes that cannot be decoded give a null model, and the caller then goes by
    // scheme.
    return model ? static_cast<CFStringRef>(CFAutorelease(model)) : nullptr;
}

} // namespace

const NSClass& TxCFReader::classObject() {
    static const NSClass c = NSClass::make<TxCFReader, NSObject>("TxCFReader");
    return c;
}
QV_REGISTER_CLASS(TxCFReader);

TxCFReader* TxCFReader::readerWithContents(CFDictionaryRef contents, CFStringRef path) {
    TxCFReader* reader = alloc();
    reader->contents_ = contents;
    reader->path_ = path;
    // The reader lives until the caller's autorelease pool drains; what its getters return lives
    // no longer unless retained.
    return NSAutorelease(reader);
}

CFDictionaryRef TxCFReader::getServicesSupportedDictionary() const {
    CFTypeRef services = contents_ ? CFDictionaryGetValue(contents_.get(), kServicesKey) : nullptr;
    // A value of another type is treated like a missing one, so callers can use the result as a
    // dictionary without a check of their own.
    return services && CFGetTypeID(services) == CFDictionaryGetTypeID()
               ? static_cast<CFDictionaryRef>(services)
               : nullptr;
}

CFStringRef TxCFReaderFolderPath() {
    // Built once and without a slash at the end, since FindReader puts one between folder and
    // name.
    static CFStringRef path = CFStringCreateWithFormat(
        nullptr, nullptr, CFSTR("%@/Versions/C/Resources/DeviceServices"), QVTrevix::frameworkPath());
    return path;
}

TxCFReader* GetTxCFReaderForDevice(CFStringRef modelName) {
    // Models must match exactly, letter case included. An empty name is refused before the folder
    // is read.
    return IsString(modelName) && CFStringGetLength(modelName) > 0 ? FindReader(kModelsKey, modelName, false)
                                                                   : nullptr;
}

TxCFReader* GetTxCFReaderForDeviceWithURI(CFStringRef deviceURI) {
    if (!IsString(deviceURI)) {
        return nullptr;
    }
    // A usb URI whose model no file names is not given up: it falls through to the search by
    // scheme, where a file listing "usb" can still serve it.
    if (CFStringRef model = USBModelOf(deviceURI)) {
        if (TxCFReader* reader = GetTxCFReaderForDevice(model)) {
            return reader;
        }
    }
    return FindReader(kSchemesKey, SchemeOf(deviceURI), true);
}

CFStringRef TxDefaultPluginForDevice(CFDictionaryRef deviceInfo, CFStringRef category) {
    CFTypeRef model = deviceInfo ? CFDictionaryGetValue(deviceInfo, kTvxModelName) : nullptr;
    CFTypeRef uri = deviceInfo ? CFDictionaryGetValue(deviceInfo, kTvxDeviceURI) : nullptr;
    TxCFReader* reader = IsString(model) ? GetTxCFReaderForDevice(static_cast<CFStringRef>(model)) : nullptr;
    // Reached with no model at all and also with a model that no file lists, so the URI is a
    // second chance in both cases.
    if (reader == nullptr && IsString(uri)) {
        reader = GetTxCFReaderForDeviceWithURI(static_cast<CFStringRef>(uri));
    }
    if (reader == nullptr) {
        // The default is found like a model: by a file that lists "DefaultTxDevice" among its
        // models.
        reader = GetTxCFReaderForDevice(kTxDefaultDevice);
    }
    // The first reader found is final. If its file lacks the category or the default plug-in, the
    // answer is null; the default device's file is not asked in its place.
    CFDictionaryRef services = reader ? reader->getServicesSupportedDictionary() : nullptr;
    CFTypeRef entry = services && category ? CFDictionaryGetValue(services, category) : nullptr;
    CFTypeRef name = entry && CFGetTypeID(entry) == CFDictionaryGetTypeID()
                         ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(entry), kTxDefaultPluginKey)
                         : nullptr;
    // The string belongs to the reader's contents, so it lasts as long as the autoreleased reader
    // does. A caller that needs it beyond its pool must retain or copy it.
    return IsString(name) ? static_cast<CFStringRef>(name) : nullptr;
}
