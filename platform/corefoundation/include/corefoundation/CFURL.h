#pragma once
// URLs: a URL string, possibly relative to a base URL. File URLs ("file:///path", with percent
// escapes) are made from POSIX paths; a directory URL ends with "/". Resource access covers files.

#include <corefoundation/CFArray.h>
#include <corefoundation/CFBase.h>
#include <corefoundation/CFData.h>
#include <corefoundation/CFDictionary.h>
#include <corefoundation/CFError.h>
#include <corefoundation/CFString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kCFURLPOSIXPathStyle = 0,
    kCFURLHFSPathStyle = 1, // not supported: answers null
    kCFURLWindowsPathStyle = 2
} CFURLPathStyle;

CFTypeID CFURLGetTypeID(void);

// Null when the string is not a valid URL (characters that must be escaped, a bad escape).
CFURLRef CFURLCreateWithString(CFAllocatorRef allocator, CFStringRef URLString, CFURLRef baseURL);
CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* URLBytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL);
CFURLRef CFURLCreateAbsoluteURLWithBytes(CFAllocatorRef alloc, const UInt8* relativeURLBytes, CFIndex length,
                                         CFStringEncoding encoding, CFURLRef baseURL,
                                         Boolean useCompatibilityMode);
// A file URL. A relative path is made absolute against the current directory. isDirectory adds the
// trailing "/" ("/" itself is always a directory).
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory);
CFURLRef CFURLCreateWithFileSystemPathRelativeToBase(CFAllocatorRef allocator, CFStringRef filePath,
                                                     CFURLPathStyle pathStyle, Boolean isDirectory,
                                                     CFURLRef baseURL);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory);
// The URL's path as a NUL-terminated POSIX path (UTF-8); false when it is no file URL or does not fit.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen);

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL);
CFStringRef CFURLGetString(CFURLRef anURL); // the string the URL was made from (not owned)
CFURLRef CFURLGetBaseURL(CFURLRef anURL);   // not owned; null when absolute
Boolean CFURLCanBeDecomposed(CFURLRef anURL);
// Parts; null when the URL lacks them. Copy* answer owned strings, percent escapes kept unless said.
CFStringRef CFURLCopyScheme(CFURLRef anURL);
CFStringRef CFURLCopyNetLocation(CFURLRef anURL);                     // "user:password@host:port"
CFStringRef CFURLCopyPath(CFURLRef anURL);                            // escaped, as written
CFStringRef CFURLCopyStrictPath(CFURLRef anURL, Boolean* isAbsolute); // without the leading "/"
// Unescaped path of the absolute URL; a trailing "/" is removed except for "/" itself.
CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle);
Boolean CFURLHasDirectoryPath(CFURLRef anURL);
CFStringRef CFURLCopyResourceSpecifier(CFURLRef anURL); // what follows the path
CFStringRef CFURLCopyHostName(CFURLRef anURL);          // unescaped
SInt32 CFURLGetPortNumber(CFURLRef anURL);              // -1 when none
CFStringRef CFURLCopyUserName(CFURLRef anURL);          // unescaped
CFStringRef CFURLCopyPassword(CFURLRef anURL);          // unescaped
CFStringRef CFURLCopyParameterString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCopyFragment(CFURLRef anURL, CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCopyLastPathComponent(CFURLRef url); // unescaped, without a trailing "/"; "/" for the root
CFStringRef CFURLCopyPathExtension(CFURLRef url);     // null when the last component has no "."

// New URLs with a changed path (the result is absolute when url was).
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory);
CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef allocator, CFURLRef url);
// Null when the last component is empty ("/").
CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef allocator, CFURLRef url, CFStringRef extension);
CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef allocator, CFURLRef url);

// Escaping. Adding: characters that are not allowed in a URL (controls, space, '"', '<', '>', '\\',
// '^', '`', '{', '|', '}', DEL and everything outside ASCII) are escaped, plus every character of
// legalURLCharactersToBeEscaped, minus those of charactersToLeaveUnescaped; escapes are "%XX" of the
// text's bytes in the encoding, upper-case hex. '%' itself is legal and is left alone unless listed.
CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef allocator, CFStringRef originalString,
                                                    CFStringRef charactersToLeaveUnescaped,
                                                    CFStringRef legalURLCharactersToBeEscaped,
                                                    CFStringEncoding encoding);
// Replacing: every escape is decoded (as UTF-8) except those decoding to a character of
// charactersToLeaveEscaped; a null charactersToLeaveEscaped decodes nothing. Null when an escape is
// malformed or the bytes are not valid UTF-8.
CFStringRef CFURLCreateStringByReplacingPercentEscapes(CFAllocatorRef allocator, CFStringRef originalString,
                                                       CFStringRef charactersToLeaveEscaped);
CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(CFAllocatorRef allocator,
                                                                    CFStringRef origString,
                                                                    CFStringRef charsToLeaveEscaped,
                                                                    CFStringEncoding encoding);

// Resource access for file URLs. Error codes as below (0 is success).
enum {
    kCFURLUnknownError = -10,
    kCFURLUnknownSchemeError = -11,
    kCFURLResourceNotFoundError = -12,
    kCFURLResourceAccessViolationError = -13,
    kCFURLRemoteHostUnavailableError = -14,
    kCFURLImproperArgumentsError = -15,
    kCFURLUnknownPropertyKeyError = -16,
    kCFURLPropertyKeyUnavailableError = -17,
    kCFURLTimeoutError = -18
};
typedef CFIndex CFURLError;

// Property names of the resource calls and their value types.
extern const CFStringRef kCFURLFileExists;               // CFBoolean
extern const CFStringRef kCFURLFileDirectoryContents;    // CFArray of CFURL (not "." or "..")
extern const CFStringRef kCFURLFileLength;               // CFNumber
extern const CFStringRef kCFURLFileLastModificationTime; // CFDate
extern const CFStringRef kCFURLFilePOSIXMode;            // CFNumber (SInt32)
extern const CFStringRef kCFURLFileOwnerID;              // CFNumber
extern const CFStringRef kCFURLHTTPStatusCode;           // not supported
extern const CFStringRef kCFURLHTTPStatusLine;           // not supported

// Reads the resource's bytes (when resourceData is given) and the properties named in
// desiredProperties (all of the above when null; none when an empty array) into a new dictionary.
// kCFURLFileExists is set also when the resource is missing; the other properties only when known.
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode);
CFTypeRef CFURLCreatePropertyFromResource(CFAllocatorRef alloc, CFURLRef url, CFStringRef property,
                                          SInt32* errorCode);
// Writes data (not atomically; a directory URL creates the folder instead) and then the properties
// (only kCFURLFilePOSIXMode can be written).
Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite,
                                              CFDictionaryRef propertiesToWrite, SInt32* errorCode);
// Deletes a file or an empty folder.
Boolean CFURLDestroyResource(CFURLRef url, SInt32* errorCode);

// Newer resource-property calls.
extern const CFStringRef kCFURLNameKey;                    // CFString
extern const CFStringRef kCFURLIsDirectoryKey;             // CFBoolean
extern const CFStringRef kCFURLIsRegularFileKey;           // CFBoolean
extern const CFStringRef kCFURLIsSymbolicLinkKey;          // CFBoolean
extern const CFStringRef kCFURLIsExecutableKey;            // CFBoolean
extern const CFStringRef kCFURLFileSizeKey;                // CFNumber
extern const CFStringRef kCFURLContentModificationDateKey; // CFDate
// True when the resource exists; *error (owned by the caller) tells why not.
Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error);
// False (with *error) when the resource cannot be read or the key is unknown; *propertyValueTypeRefPtr
// is owned by the caller and may be null when the property has no value.
Boolean CFURLCopyResourcePropertyForKey(CFURLRef url, CFStringRef key, void* propertyValueTypeRefPtr,
                                        CFErrorRef* error);

#ifdef __cplusplus
}
#endif
