#pragma once
// Property lists (dictionaries, arrays, strings, data, dates, numbers, booleans) read and written as
// XML or binary. The old text ("OpenStep") format is read, not written. Integers are signed 64-bit;
// XML dates keep whole seconds, binary dates their exact value. Strings holding U+0000 or a lone
// surrogate cannot be written (an error, never a cut text), nor in XML strings with the other
// characters XML 1.0 cannot hold (control characters other than tab, line feed and carriage return).
//
// Reading takes bytes from anywhere: it never aborts, nests at most 512 arrays and dictionaries,
// makes a bounded number of values, and answers a value only when every part of it is held exactly.
// Otherwise it answers null with an error: a NUL or a lone surrogate in a string or key, an integer
// outside the signed 64-bit range, a date that is not a number (or in XML not a date of the years 1
// to 9999), an entity other than XML's own, a length beyond the end. A key given twice in one
// dictionary takes its last value, as every reader of these files does.

#include <corefoundation/CFBase.h>
#include <corefoundation/CFData.h>
#include <corefoundation/CFError.h>
#include <corefoundation/CFStream.h>
#include <corefoundation/CFString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200
} CFPropertyListFormat;

// Mutability of what is read.
enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2 // also strings and data are mutable
};
typedef CFOptionFlags CFPropertyListMutabilityOptions;

// Error codes (domain kCFErrorDomainCocoa).
enum {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
    kCFPropertyListWriteStreamError = 3851,
};

// True when plist is made only of property-list types (string keys in dictionaries) and the format
// can hold it.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

// Reading: the format is detected (binary, XML or the text format); *format tells which. On failure
// null is answered and *error (when asked) holds a CFError the caller owns.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error);
// Reads only an XML property list: a binary or text one is refused before it is parsed.
CFPropertyListRef QVPropertyListCreateWithXMLData(CFDataRef data, CFOptionFlags options, CFErrorRef* error);
// Reads the stream to its end (streamLength 0) or streamLength bytes.
CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef allocator, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags options,
                                                 CFPropertyListFormat* format, CFErrorRef* error);
// Older forms: errorString receives a description the caller owns.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption, CFStringRef* errorString);
CFPropertyListRef CFPropertyListCreateFromStream(CFAllocatorRef allocator, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags mutabilityOption,
                                                 CFPropertyListFormat* format, CFStringRef* errorString);

// Writing XML or binary. options must be 0.
CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options, CFErrorRef* error);
// Answers the bytes written, 0 on failure.
CFIndex CFPropertyListWrite(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                            CFPropertyListFormat format, CFOptionFlags options, CFErrorRef* error);
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList);
CFIndex CFPropertyListWriteToStream(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                    CFPropertyListFormat format, CFStringRef* errorString);

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption);

#ifdef __cplusplus
}
#endif
