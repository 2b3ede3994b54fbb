#pragma once
// Byte streams over memory, for reading and writing property lists.

#include <corefoundation/CFBase.h>
#include <corefoundation/CFString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kCFStreamStatusNotOpen = 0,
    kCFStreamStatusOpening,
    kCFStreamStatusOpen,
    kCFStreamStatusReading,
    kCFStreamStatusWriting,
    kCFStreamStatusAtEnd,
    kCFStreamStatusClosed,
    kCFStreamStatusError
} CFStreamStatus;

// Property key: the bytes written so far to a stream made with allocated buffers (a CFData).
extern const CFStringRef kCFStreamPropertyDataWritten;

CFTypeID CFReadStreamGetTypeID(void);
CFTypeID CFWriteStreamGetTypeID(void);

// Reads the caller's bytes without copying them; they go to bytesDeallocator when the stream is destroyed.
CFReadStreamRef CFReadStreamCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                                  CFAllocatorRef bytesDeallocator);
Boolean CFReadStreamOpen(CFReadStreamRef stream);
void CFReadStreamClose(CFReadStreamRef stream);
CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream);
// Bytes read (0 at the end), or -1 when the stream is not open.
CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength);
Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream);

// Writes into a growing buffer; read it back with kCFStreamPropertyDataWritten.
CFWriteStreamRef CFWriteStreamCreateWithAllocatedBuffers(CFAllocatorRef alloc,
                                                         CFAllocatorRef bufferAllocator);
Boolean CFWriteStreamOpen(CFWriteStreamRef stream);
void CFWriteStreamClose(CFWriteStreamRef stream);
CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream);
// Bytes written, or -1 when the stream is not open.
CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* buffer, CFIndex bufferLength);
Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream);
CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef stream, CFStringRef propertyName); // caller owns

#ifdef __cplusplus
}
#endif
