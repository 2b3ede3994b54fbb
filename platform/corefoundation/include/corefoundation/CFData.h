#pragma once
// Byte buffers, immutable and mutable. Growth of a mutable buffer fills the new bytes with zeros.

#include <corefoundation/CFBase.h>

#ifdef __cplusplus
extern "C" {
#endif

CFTypeID CFDataGetTypeID(void);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
// Uses the caller's bytes without copying them; when the data is destroyed the bytes go to
// bytesDeallocator (kCFAllocatorNull: not freed, the caller keeps them alive and unchanged;
// kCFAllocatorDefault: free()).
CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator);
CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef theData);
// capacity is a hint only.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFDataRef theData);

CFIndex CFDataGetLength(CFDataRef theData);
const UInt8* CFDataGetBytePtr(CFDataRef theData); // null for an empty immutable data; stable until changed
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData);             // null for an immutable data
void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer); // the range is cut to the data
// First occurrence of dataToFind within searchRange; {kCFNotFound, 0} when none.
CFRange CFDataFind(CFDataRef theData, CFDataRef dataToFind, CFRange searchRange,
                   CFOptionFlags compareOptions);

void CFDataSetLength(CFMutableDataRef theData, CFIndex length);           // new bytes are zero
void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength); // new bytes are zero
void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length);
void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8* newBytes, CFIndex newLength);
void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range);

#ifdef __cplusplus
}
#endif
