/*
 * Wraps one counted CFURL reference, which may be null, and builds path editing, file properties
 * and file operations on it. Getters on a null URL give empty values, and operations on it report
 * failure. The edits build a new CFURL from the current one and hand it to Replace, since a CFURL
 * can't be changed in place. Property reads and writes go through the CFURL resource functions,
 * while directory and file creation go through NSFileManager with the absolute POSIX path.
 * CFDataRef and CFArrayRef results of the Create methods belong to the caller, who must release
 * them.
 */
#include "host/AURL.h"

#include "host/ADictionary.h"

#include <foundation/Foundation.h>

#include <cerrno>
#include <utility>

namespace {

// Wraps an owned string from a Copy function.
AQVString Adopted(CFStringRef string) {
    // The value has to be built before the release, which may drop the last reference to the
    // string. Results of Get functions must not come through here, as they aren't owned.
    AQVString value(string);
    if (string)
        CFRelease(string);
    return value;
}

// Builds the attributes NSFileManager takes for permissions; the caller releases the dictionary.
CFDictionaryRef ModeAttributes(uint16_t mode) {
    // Widened to 32 bits because CFNumber has no unsigned 16-bit type: a mode of 0100644 is 33188,
    // past the signed 16-bit limit of 32767.
    int32_t value = mode;
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    const void* keys[] = {NSFilePosixPermissions};
    const void* values[] = {number};
    CFDictionaryRef attributes =
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    // The dictionary's value callbacks retained the number, so only the local reference goes here.
    CFRelease(number);
    return attributes;
}

} // namespace

// Pass retain as false for a URL from a Create or Copy function, whose reference is taken over,
// and true for a borrowed one. The destructor releases once in both cases.
AURL::AURL(CFURLRef url, bool retain) : fURL(url) {
    if (fURL && retain)
        CFRetain(fURL);
}

AURL::AURL(const AURL& other) : fURL(other.fURL) {
    if (fURL)
        CFRetain(fURL);
}

AURL::AURL(const AQVString& path, CFURLPathStyle style, bool isDirectory)
    : fURL(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path.GetCFString(), style, isDirectory)) {}

// A null base is allowed and makes the string stand alone. A string that can't be parsed leaves
// fURL null, which later calls treat as an empty URL.
AURL::AURL(const AQVString& string, const AURL& base)
    : fURL(CFURLCreateWithString(kCFAllocatorDefault, string.GetCFString(), base.fURL)) {}

AURL::~AURL() {
    if (fURL)
        CFRelease(fURL);
}

AURL& AURL::operator=(const AURL& other) {
    // Retaining the new URL before releasing the old one keeps self-assignment from freeing the
    // URL it is about to store.
    if (other.fURL)
        CFRetain(other.fURL);
    if (fURL)
        CFRelease(fURL);
    fURL = other.fURL;
    return *this;
}

void AURL::Swap(AURL& other) noexcept {
    std::swap(fURL, other.fURL);
}

// Takes over the caller's reference to url. Null means that an edit failed, and the current URL
// then stays as it was.
void AURL::Replace(CFURLRef url) {
    if (!url)
        return;
    if (fURL)
        CFRelease(fURL);
    fURL = url;
}

AQVString AURL::GetString() const {
    // CFURLGetString returns a borrowed string, so it skips Adopted, unlike the Copy getters
    // below.
    return fURL ? AQVString(CFURLGetString(fURL)) : AQVString();
}
// Percent escapes stay in this path; GetFileSystemPath gives the decoded form for file calls.
AQVString AURL::GetPath() const {
    return fURL ? Adopted(CFURLCopyPath(fURL)) : AQVString();
}
AQVString AURL::GetNetLocation() const {
    return fURL ? Adopted(CFURLCopyNetLocation(fURL)) : AQVString();
}
AQVString AURL::GetUserName() const {
    return fURL ? Adopted(CFURLCopyUserName(fURL)) : AQVString();
}
AQVString AURL::GetScheme() const {
    return fURL ? Adopted(CFURLCopyScheme(fURL)) : AQVString();
}
AQVString AURL::GetPassword() const {
    return fURL ? Adopted(CFURLCopyPassword(fURL)) : AQVString();
}
AQVString AURL::GetHostName() const {
    return fURL ? Adopted(CFURLCopyHostName(fURL)) : AQVString();
}
AQVString AURL::GetPathExtension() const {
    return fURL ? Adopted(CFURLCopyPathExtension(fURL)) : AQVString();
}
AQVString AURL::GetLastPathComponent() const {
    return fURL ? Adopted(CFURLCopyLastPathComponent(fURL)) : AQVString();
}
AQVString AURL::GetFileSystemPath(CFURLPathStyle style) const {
    return fURL ? Adopted(CFURLCopyFileSystemPath(fURL, style)) : AQVString();
}

int32_t AURL::GetPort() const {
    // CFURLGetPortNumber also gives -1 when the URL names no port, so callers can't tell that from
    // a null URL.
    return fURL ? CFURLGetPortNumber(fURL) : -1;
}

bool AURL::HasDirectoryPath() const {
    return fURL && CFURLHasDirectoryPath(fURL);
}

AURL AURL::GetAbsoluteURL() const {
    // The copy is already owned, hence no retain; GetBaseURL below borrows its URL and must retain
    // it.
    return fURL ? AURL(CFURLCopyAbsoluteURL(fURL), false) : AURL();
}

AURL AURL::GetBaseURL() const {
    return fURL ? AURL(CFURLGetBaseURL(fURL), true) : AURL();
}

void AURL::DeleteLastPathComponent() {
    if (fURL)
        Replace(CFURLCreateCopyDeletingLastPathComponent(kCFAllocatorDefault, fURL));
}

void AURL::DeletePathExtension() {
    if (fURL)
        Replace(CFURLCreateCopyDeletingPathExtension(kCFAllocatorDefault, fURL));
}

void AURL::AppendPathComponent(const AQVString& component, bool isDirectory) {
    if (fURL)
        Replace(CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, fURL, component.GetCFString(),
                                                      isDirectory));
}

void AURL::AppendPathExtension(const AQVString& extension) {
    // Without a last component there is no name to carry the extension, so the URL is left alone.
    if (!fURL || GetLastPathComponent().IsEmpty())
        return;
    Replace(CFURLCreateCopyAppendingPathExtension(kCFAllocatorDefault, fURL, extension.GetCFString()));
}

// Expects the URL of an executable three levels below the bundle:
// /Applications/X.app/Contents/MacOS/X loses X, MacOS and Contents in turn and ends as
// /Applications/X.app. Nothing checks that the result is a bundle.
AURL AURL::GetEnclosingBundleURL() const {
    AURL bundle(*this);
    for (int i = 0; i < 3 && bundle.fURL; ++i)
        bundle.DeleteLastPathComponent();
    return bundle;
}

bool AURL::operator==(const AURL& other) const {
    return GetAbsoluteURL().GetString().Compare(other.GetAbsoluteURL().GetString()) == kCFCompareEqualTo;
}

bool AURL::operator<(const AURL& other) const {
    return GetAbsoluteURL().GetString().Compare(other.GetAbsoluteURL().GetString()) == kCFCompareLessThan;
}

bool AURL::Exists() const {
    if (!fURL)
        return false;
    SInt32 error = 0;
    CFTypeRef exists = CFURLCreatePropertyFromResource(kCFAllocatorDefault, fURL, kCFURLFileExists, &error);
    // The property comes back as an untyped object, so its type is checked before the cast; a null
    // result counts as not existing.
    bool result = exists && CFGetTypeID(exists) == CFBooleanGetTypeID() &&
                  CFBooleanGetValue(static_cast<CFBooleanRef>(exists));
    if (exists)
        CFRelease(exists);
    return result;
}

// Leaves mode untouched when the property is missing or isn't a number, so use it only after a
// true result.
bool AURL::GetPOSIXMode(uint16_t& mode) const {
    if (!fURL)
        return false;
    SInt32 error = 0;
    CFTypeRef value = CFURLCreatePropertyFromResource(kCFAllocatorDefault, fURL, kCFURLFilePOSIXMode, &error);
    bool read = false;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID()) {
        int32_t number = 0;
        read = CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
        mode = static_cast<uint16_t>(number);
    }
    if (value)
        CFRelease(value);
    return read;
}

bool AURL::SetPOSIXMode(uint16_t mode) const {
    if (!fURL)
        return false;
    int32_t value = mode;
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    const void* keys[] = {kCFURLFilePOSIXMode};
    const void* values[] = {number};
    CFDictionaryRef properties =
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    CFRelease(number);
    SInt32 error = 0;
    // Null data means that only the properties are written and the file's contents stay as they
    // are.
    bool written = CFURLWriteDataAndPropertiesToResource(fURL, nullptr, properties, &error) && error == 0;
    CFRelease(properties);
    return written;
}

// Returns 0 for an empty file as well as for a failed read; Exists can tell a missing file apart.
uint32_t AURL::GetFileLength() const {
    if (!fURL)
        return 0;
    SInt32 error = 0;
    CFTypeRef value = CFURLCreatePropertyFromResource(kCFAllocatorDefault, fURL, kCFURLFileLength, &error);
    uint32_t length = 0;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID()) {
        int32_t number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
        length = static_cast<uint32_t>(number);
    }
    if (value)
        CFRelease(value);
    return length;
}

CFDataRef AURL::CreateData() const {
    if (!fURL)
        return nullptr;
    CFDataRef data = nullptr;
    SInt32 error = 0;
    // The empty list asks for no properties, since only the data is wanted.
    CFArrayRef none = CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks);
    bool read =
        CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, fURL, &data, nullptr, none, &error);
    CFRelease(none);
    // Data may have been handed back despite an error, so it is released here and the caller gets
    // either a full result or null.
    if (!read || error != 0) {
        if (data)
            CFRelease(data);
        return nullptr;
    }
    return data;
}

bool AURL::WriteData(CFDataRef data, const ADictionary& properties) const {
    if (!fURL)
        return false;
    SInt32 error = 0;
    // An empty dictionary is passed as null, which writes the data alone.
    CFDictionaryRef toWrite = properties.GetCount() ? properties.GetCFDictionary() : nullptr;
    return CFURLWriteDataAndPropertiesToResource(fURL, data, toWrite, &error) && error == 0;
}

CFArrayRef AURL::CreateDirectoryContents() const {
    if (!fURL)
        return nullptr;
    SInt32 error = 0;
    CFTypeRef contents =
        CFURLCreatePropertyFromResource(kCFAllocatorDefault, fURL, kCFURLFileDirectoryContents, &error);
    // On success the reference passes to the caller; an object of another type is released here,
    // as nobody else would do it.
    if (contents && CFGetTypeID(contents) != CFArrayGetTypeID()) {
        CFRelease(contents);
        return nullptr;
    }
    return static_cast<CFArrayRef>(contents);
}

bool AURL::DestroyResource() const {
    if (!fURL)
        return false;
    SInt32 error = 0;
    return CFURLDestroyResource(fURL, &error) && error == 0;
}

// Resolves against the base first, since the file calls that use this path know nothing of a base
// URL.
AQVString AURL::GetAbsolutePath() const {
    return fURL ? GetAbsoluteURL().GetFileSystemPath(kCFURLPOSIXPathStyle) : AQVString();
}

// Returns 0 on success, -1 for a null URL and otherwise an errno value. A symbolic link is
// reported itself, not its target.
int AURL::LStat(struct stat& status) const {
    if (!fURL)
        return -1;
    AQVString path = GetAbsolutePath();
    const char* bytes = path.GetUTF8String();
    if (!bytes || !*bytes)
        return ENOENT;
    return ::lstat(bytes, &status) == 0 ? 0 : errno;
}

bool AURL::IsFile() const {
    bool directory = false;
    return fURL &&
           NSFileManager::defaultManager().fileExistsAtPath(GetAbsolutePath().GetCFString(), &directory) &&
           !directory;
}

bool AURL::IsDirectory() const {
    bool directory = false;
    return fURL &&
           NSFileManager::defaultManager().fileExistsAtPath(GetAbsolutePath().GetCFString(), &directory) &&
           directory;
}

// A mode of 0 passes no attributes, which leaves the permissions to the system defaults.
bool AURL::CreateDirectory(bool intermediate, uint16_t mode) const {
    if (!fURL)
        return false;
    CFDictionaryRef attributes = mode ? ModeAttributes(mode) : nullptr;
    bool created = NSFileManager::defaultManager().createDirectoryAtPath(GetAbsolutePath().GetCFString(),
                                                                         intermediate, attributes);
    if (attributes)
        CFRelease(attributes);
    return created;
}

bool AURL::CreateFile(bool createParents, uint16_t mode, CFDataRef data) const {
    if (!fURL)
        return false;
    NSFileManager& files = NSFileManager::defaultManager();
    AURL parent(*this);
    parent.DeleteLastPathComponent();
    // Missing parents get the same mode as the file, so a mode without execute bits, such as 0644,
    // yields directories that an ordinary user can't enter.
    if (createParents && !parent.IsDirectory() && !parent.CreateDirectory(true, mode))
        return false;
    AQVString path = GetAbsolutePath();
    bool directory = false;
    // An existing directory at the path is refused, while an existing file goes on to be written.
    if (files.fileExistsAtPath(path.GetCFString(), &directory) && directory)
        return false;
    // Null data stands for a file of zero length, so an empty object is made for it and released
    // after the write.
    CFDataRef empty = data ? nullptr : CFDataCreate(kCFAllocatorDefault, nullptr, 0);
    bool written = files.createFileAtPath(path.GetCFString(), data ? data : empty, nullptr);
    if (empty)
        CFRelease(empty);
    if (!written)
        return false;
    // The mode is set once the file exists, because creation above passes no attributes.
    if (mode) {
        CFDictionaryRef attributes = ModeAttributes(mode);
        files.setAttributes(attributes, path.GetCFString());
        CFRelease(attributes);
    }
    return true;
}

AURL AURL::GetLocalCachesFolder() {
    // The path array is autoreleased, so the pool bounds its life. The returned AURL is built
    // before the pool is destroyed, while the path string is still valid.
    NSAutoreleasePool pool;
    CFArrayRef paths = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSLocalDomainMask, true);
    if (!paths || CFArrayGetCount(paths) == 0)
        return AURL();
    auto first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(paths, 0));
    return AURL(AQVString(first), kCFURLPOSIXPathStyle, true);
}
