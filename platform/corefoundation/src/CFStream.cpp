// Memory streams.

#include "CFInternal.h"

#include <algorithm>
#include <cstring>

const CFStringRef kCFStreamPropertyDataWritten = CFSTR("kCFStreamPropertyDataWritten");

struct QVCFReadStream : QVCFObject {
    QVCFReadStream() : QVCFObject(kQVTypeReadStream) {}
    ~QVCFReadStream() override {
        if (bytes != nullptr) {
            CFAllocatorDeallocate(deallocator, const_cast<UInt8*>(bytes));
        }
    }
    const UInt8* bytes = nullptr;
    CFIndex length = 0;
    CFIndex position = 0;
    CFAllocatorRef deallocator = nullptr;
    CFStreamStatus status = kCFStreamStatusNotOpen;
};

struct QVCFWriteStream : QVCFObject {
    QVCFWriteStream() : QVCFObject(kQVTypeWriteStream) {}
    std::vector<UInt8> bytes;
    CFStreamStatus status = kCFStreamStatusNotOpen;
};

CFTypeID CFReadStreamGetTypeID(void) {
    return kQVTypeReadStream;
}
CFTypeID CFWriteStreamGetTypeID(void) {
    return kQVTypeWriteStream;
}

CFReadStreamRef CFReadStreamCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                                  CFAllocatorRef bytesDeallocator) {
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    auto* s = new QVCFReadStream();
    s->bytes = bytes;
    s->length = length;
    s->deallocator = bytesDeallocator;
    return s;
}

static QVCFReadStream* ReadStream(CFReadStreamRef s) {
    return QVCast<QVCFReadStream>(s, kQVTypeReadStream);
}
static QVCFWriteStream* WriteStream(CFWriteStreamRef s) {
    return QVCast<QVCFWriteStream>(s, kQVTypeWriteStream);
}

Boolean CFReadStreamOpen(CFReadStreamRef stream) {
    auto* s = ReadStream(stream);
    if (s == nullptr || s->status != kCFStreamStatusNotOpen) {
        return false;
    }
    s->status = s->length == 0 ? kCFStreamStatusAtEnd : kCFStreamStatusOpen;
    return true;
}

void CFReadStreamClose(CFReadStreamRef stream) {
    if (auto* s = ReadStream(stream)) {
        s->status = kCFStreamStatusClosed;
    }
}

CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream) {
    auto* s = ReadStream(stream);
    return s ? s->status : kCFStreamStatusError;
}

CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength) {
    auto* s = ReadStream(stream);
    if (s == nullptr || (s->status != kCFStreamStatusOpen && s->status != kCFStreamStatusAtEnd) ||
        bufferLength < 0 || (buffer == nullptr && bufferLength > 0)) {
        return -1;
    }
    CFIndex n = std::min(bufferLength, s->length - s->position);
    if (n > 0) {
        std::memcpy(buffer, s->bytes + s->position, static_cast<size_t>(n));
        s->position += n;
    }
    if (s->position >= s->length) {
        s->status = kCFStreamStatusAtEnd;
    }
    return n;
}

Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream) {
    auto* s = ReadStream(stream);
    return s != nullptr && s->status == kCFStreamStatusOpen && s->position < s->length;
}

CFWriteStreamRef CFWriteStreamCreateWithAllocatedBuffers(CFAllocatorRef, CFAllocatorRef) {
    return new QVCFWriteStream();
}

Boolean CFWriteStreamOpen(CFWriteStreamRef stream) {
    auto* s = WriteStream(stream);
    if (s == nullptr || s->status != kCFStreamStatusNotOpen) {
        return false;
    }
    s->status = kCFStreamStatusOpen;
    return true;
}

void CFWriteStreamClose(CFWriteStreamRef stream) {
    if (auto* s = WriteStream(stream)) {
        s->status = kCFStreamStatusClosed;
    }
}

CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream) {
    auto* s = WriteStream(stream);
    return s ? s->status : kCFStreamStatusError;
}

CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* buffer, CFIndex bufferLength) {
    auto* s = WriteStream(stream);
    if (s == nullptr || s->status != kCFStreamStatusOpen || bufferLength < 0 ||
        (buffer == nullptr && bufferLength > 0)) {
        return -1;
    }
    s->bytes.insert(s->bytes.end(), buffer, buffer + bufferLength);
    return bufferLength;
}

Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream) {
    auto* s = WriteStream(stream);
    return s != nullptr && s->status == kCFStreamStatusOpen;
}

CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef stream, CFStringRef propertyName) {
    auto* s = WriteStream(stream);
    if (s == nullptr || !CFEqual(propertyName, kCFStreamPropertyDataWritten)) {
        return nullptr;
    }
    return CFDataCreate(nullptr, s->bytes.data(), static_cast<CFIndex>(s->bytes.size()));
}
