#pragma once
// File-system calls by POSIX path (CFString, UTF-8 on disk). Objects answered by methods whose names
// do not begin with "copy" are autoreleased (see NSAutoreleasePool); errors are CFErrors in the POSIX
// domain (code errno) that the caller owns.

#include <corefoundation/CFArray.h>
#include <corefoundation/CFData.h>
#include <corefoundation/CFDictionary.h>
#include <corefoundation/CFError.h>
#include <corefoundation/CFString.h>

// Attribute keys and file types.
extern const CFStringRef NSFileType; // one of the NSFileType... strings
extern const CFStringRef NSFileTypeDirectory;
extern const CFStringRef NSFileTypeRegular;
extern const CFStringRef NSFileTypeSymbolicLink;
extern const CFStringRef NSFileTypeUnknown;
extern const CFStringRef NSFileSize;             // CFNumber
extern const CFStringRef NSFilePosixPermissions; // CFNumber, permission bits
extern const CFStringRef NSFileModificationDate; // CFDate
extern const CFStringRef NSFileOwnerAccountID;   // CFNumber
extern const CFStringRef NSFileCreationDate;     // CFDate: the birth time, or the modification time where
                                                 // the file system keeps none

class NSFileManager {
public:
    static NSFileManager& defaultManager();

    // Follows symbolic links; *isDirectory tells whether the item is a folder.
    bool fileExistsAtPath(CFStringRef path, bool* isDirectory = nullptr) const;
    bool isReadableFileAtPath(CFStringRef path) const;
    bool isWritableFileAtPath(CFStringRef path) const;
    // An existing regular file (after links) that this process may execute.
    bool isExecutableFileAtPath(CFStringRef path) const;

    // attributes: only NSFilePosixPermissions is used (the mode of every folder made; default 0777
    // less the umask). An existing folder at path is success when withIntermediateDirectories is set.
    bool createDirectoryAtPath(CFStringRef path, bool withIntermediateDirectories, CFDictionaryRef attributes,
                               CFErrorRef* error = nullptr);
    // Writes contents (null: empty), replacing a file; false when path is a folder or not writable.
    // NSFilePosixPermissions in attributes sets the mode.
    bool createFileAtPath(CFStringRef path, CFDataRef contents, CFDictionaryRef attributes);
    // Removes a file, a link (not its target) or a folder with everything in it.
    bool removeItemAtPath(CFStringRef path, CFErrorRef* error = nullptr);
    bool moveItemAtPath(CFStringRef srcPath, CFStringRef dstPath, CFErrorRef* error = nullptr);

    // Attributes of the item (links are not followed): NSFileType, NSFileSize, NSFilePosixPermissions,
    // NSFileModificationDate, NSFileCreationDate, NSFileOwnerAccountID. Autoreleased; null on error.
    CFDictionaryRef attributesOfItemAtPath(CFStringRef path, CFErrorRef* error = nullptr) const;
    // Only NSFilePosixPermissions can be set.
    bool setAttributes(CFDictionaryRef attributes, CFStringRef path, CFErrorRef* error = nullptr);
    // Names in the folder, without "." and "..", sorted. Autoreleased; null on error.
    CFArrayRef contentsOfDirectoryAtPath(CFStringRef path, CFErrorRef* error = nullptr) const;
    // The file's bytes. Autoreleased; null on error.
    CFDataRef contentsAtPath(CFStringRef path) const;

private:
    NSFileManager() = default;
};

// Standard folders.
enum NSSearchPathDirectory {
    NSLibraryDirectory = 5,
    NSDocumentDirectory = 9,
    NSCachesDirectory = 13,
    NSApplicationSupportDirectory = 14,
};
enum NSSearchPathDomainMask : unsigned {
    NSUserDomainMask = 1,    // "~/Library/..." (the home folder from HOME)
    NSLocalDomainMask = 2,   // QV_ROOT_PREFIX "/Library/..."
    NSNetworkDomainMask = 4, // none
    NSSystemDomainMask = 8,  // QV_ROOT_PREFIX "/System/Library/..."
    NSAllDomainsMask = 0x0ffff,
};
// Paths of the folder in each asked domain (user, local, system order), whether or not they exist;
// "~" is expanded when expandTilde is set. An autoreleased CFArray of CFStrings (maybe empty).
CFArrayRef NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory, unsigned domainMask,
                                               bool expandTilde);

// The folder for temporary files, ending with "/": TMPDIR when it names an absolute path, else
// "/tmp/". Autoreleased.
CFStringRef NSTemporaryDirectory();
