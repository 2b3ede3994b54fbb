#pragma once
// Base types, allocators and the calls every object answers.
//
// Objects are reference counted with exact, atomic counts: CFRetain/CFRelease may be called from any
// thread, and CFGetRetainCount reports the true count (copy-on-write callers rely on it). Constants
// (the CFSTR literals, kCFBooleanTrue, kCFNull, ...) are immortal: retaining and releasing them does
// nothing and their count reads as kCFImmortalRetainCount.
//
// Ownership follows the usual naming rule: functions with Create or Copy in their name hand the caller
// one reference; Get functions do not. Bad arguments (null objects, indexes out of range) never crash:
// readers answer 0, null or false and changers do nothing.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef UInt16 UniChar;
typedef UInt32 UTF32Char;
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;

typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef unsigned long CFTypeID;
typedef const void* CFTypeRef;

enum { kCFNotFound = -1 };

// The count CFGetRetainCount reports for immortal constants.
#define kCFImmortalRetainCount ((CFIndex)0x7fffffff)

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange r = {location, length};
    return r;
}

typedef enum { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 } CFComparisonResult;
typedef CFComparisonResult (*CFComparatorFunction)(const void* val1, const void* val2, void* context);

// Opaque object types. Mutable forms are the same objects with change permitted.
typedef const struct QVCFAllocator* CFAllocatorRef;
typedef const struct QVCFString* CFStringRef;
typedef struct QVCFString* CFMutableStringRef;
typedef const struct QVCFData* CFDataRef;
typedef struct QVCFData* CFMutableDataRef;
typedef const struct QVCFArray* CFArrayRef;
typedef struct QVCFArray* CFMutableArrayRef;
typedef const struct QVCFDictionary* CFDictionaryRef;
typedef struct QVCFDictionary* CFMutableDictionaryRef;
typedef const struct QVCFNumber* CFNumberRef;
typedef const struct QVCFBoolean* CFBooleanRef;
typedef const struct QVCFNull* CFNullRef;
typedef const struct QVCFDate* CFDateRef;
typedef const struct QVCFURL* CFURLRef;
typedef struct QVCFBundle* CFBundleRef;
typedef struct QVCFError* CFErrorRef;
typedef struct QVCFReadStream* CFReadStreamRef;
typedef struct QVCFWriteStream* CFWriteStreamRef;
typedef CFTypeRef CFPropertyListRef;

// Allocators. Only the built-in ones exist: the default (null), the system default and malloc
// allocators all use malloc/free; kCFAllocatorNull allocates nothing and frees nothing (it is the
// "do not free" deallocator of the no-copy creation functions).
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFAllocatorRef kCFAllocatorSystemDefault;
extern const CFAllocatorRef kCFAllocatorMalloc;
extern const CFAllocatorRef kCFAllocatorNull;

CFAllocatorRef CFAllocatorGetDefault(void);
void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags hint);
void* CFAllocatorReallocate(CFAllocatorRef allocator, void* ptr, CFIndex newsize, CFOptionFlags hint);
void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr);

// Every object.
CFTypeRef CFRetain(CFTypeRef cf);              // returns cf; null is ignored
void CFRelease(CFTypeRef cf);                  // null is ignored; the last release destroys the object
CFIndex CFGetRetainCount(CFTypeRef cf);        // 0 for null
CFTypeID CFGetTypeID(CFTypeRef cf);            // 0 for null
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2); // false when either is null or the types differ
CFHashCode CFHash(CFTypeRef cf);               // equal objects hash equally
CFStringRef CFCopyDescription(CFTypeRef cf);   // the text "%@" prints; "(null)" for null
CFStringRef CFCopyTypeIDDescription(CFTypeID type_id); // e.g. "CFString"
CFAllocatorRef CFGetAllocator(CFTypeRef cf);
void CFShow(CFTypeRef obj); // writes the description and a newline to standard error

// The null singleton (a placeholder value in collections).
extern const CFNullRef kCFNull;
CFTypeID CFNullGetTypeID(void);

#ifdef __cplusplus
}
#endif
