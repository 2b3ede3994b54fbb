/*
 * Holds bytes in a reference-counted platform data object and compares plain byte ranges. Copying
 * a buffer shares the data by taking another reference, whereas building one from platform data or
 * raw bytes copies them. Writers that must not disturb other sharers go through MakeUnique first,
 * which splits off a private copy; GetMutableBytes skips that step, so writes through it show in
 * the other sharers too. A buffer may have no data object at all, which reads as length 0 and null
 * bytes.
 */
#include "host/ABuffer.h"

#include <cstring>

bool AByteRange::Contains(const uint8_t* pointer, size_t count) const {
    if (!fBytes || !pointer)
        return false;
    // Compared as addresses so that a pointer outside the range is never offset.
    auto start = reinterpret_cast<uintptr_t>(fBytes);
    auto end = start + fLength;
    auto at = reinterpret_cast<uintptr_t>(pointer);
    // The space left is compared instead of at + count, which could wrap around. With a start of
    // 100 and a length of 10, address 108 fits a count of 2 but not 3; the end address 110 is
    // outside even for a count of 0.
    return at >= start && at < end && count <= end - at;
}

bool AByteRange::operator==(const AByteRange& other) const {
    if (fLength != other.fLength)
        return false;
    // Null ranges are settled before memcmp, which must not get null pointers: two of the same
    // length are equal, while a null range differs from a non-null one even when both lengths are
    // 0.
    if (!fBytes || !other.fBytes)
        return !fBytes && !other.fBytes;
    return std::memcmp(fBytes, other.fBytes, fLength) == 0;
}

namespace {

CFMutableDataRef NewZeroedData(size_t length) {
    CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
    if (data)
        CFDataSetLength(data, static_cast<CFIndex>(length));
    return data;
}

} // namespace

ABuffer::ABuffer(size_t length) {
    if (length)
        fData = NewZeroedData(length);
}

ABuffer::ABuffer(const uint8_t* bytes, size_t length) {
    if (length && bytes) {
        fData = CFDataCreateMutable(kCFAllocatorDefault, 0);
        if (fData)
            CFDataAppendBytes(fData, bytes, static_cast<CFIndex>(length));
    }
}

ABuffer::ABuffer(CFDataRef data) {
    if (data)
        fData = CFDataCreateMutableCopy(kCFAllocatorDefault, 0, data);
}

ABuffer::ABuffer(const ABuffer& other) : fData(other.fData) {
    if (fData)
        CFRetain(fData);
}

ABuffer::~ABuffer() {
    if (fData)
        CFRelease(fData);
}

ABuffer& ABuffer::operator=(const ABuffer& other) {
    // Retaining before releasing keeps the data alive when both buffers hold the same object,
    // self-assignment included.
    if (other.fData)
        CFRetain(other.fData);
    if (fData)
        CFRelease(fData);
    fData = other.fData;
    return *this;
}

ABuffer& ABuffer::operator=(ABuffer&& other) noexcept {
    if (this != &other) {
        if (fData)
            CFRelease(fData);
        fData = other.fData;
        other.fData = nullptr;
    }
    return *this;
}

ABuffer& ABuffer::operator=(CFDataRef data) {
    CFMutableDataRef copy = data ? CFDataCreateMutableCopy(kCFAllocatorDefault, 0, data) : nullptr;
    if (fData)
        CFRelease(fData);
    fData = copy;
    return *this;
}

size_t ABuffer::GetLength() const {
    return fData ? static_cast<size_t>(CFDataGetLength(fData)) : 0;
}

const uint8_t* ABuffer::GetBytes() const {
    return fData ? CFDataGetBytePtr(fData) : nullptr;
}

uint8_t* ABuffer::GetMutableBytes() const {
    return fData ? CFDataGetMutableBytePtr(fData) : nullptr;
}

uint8_t* ABuffer::GetUniqueBytes() {
    MakeUnique();
    return GetMutableBytes();
}

void ABuffer::MakeUnique() {
    // A retain count of 1 means this buffer is the sole holder, so its bytes can be changed in
    // place without a copy.
    if (!fData || CFGetRetainCount(fData) <= 1)
        return;
    CFMutableDataRef copy = CFDataCreateMutableCopy(kCFAllocatorDefault, 0, fData);
    if (!copy)
        return;
    CFRelease(fData);
    fData = copy;
}

CFIndex ABuffer::GetRetainCount() const {
    return fData ? CFGetRetainCount(fData) : 0;
}

// Growing moves to a new data object, so other sharers keep the old length and bytes. Shrinking
// keeps the leading bytes whatever keepContents says, and an equal length changes nothing. Length
// 0 drops the data object.
void ABuffer::SetLength(size_t length, bool keepContents) {
    if (length == 0) {
        if (fData)
            CFRelease(fData);
        fData = nullptr;
        return;
    }
    if (!fData || GetLength() < length) {
        CFMutableDataRef replacement = nullptr;
        if (keepContents && fData)
            replacement = CFDataCreateMutableCopy(kCFAllocatorDefault, 0, fData);
        else
            replacement = CFDataCreateMutable(kCFAllocatorDefault, 0);
        if (!replacement)
            return;
        if (fData)
            CFRelease(fData);
        fData = replacement;
    } else if (GetLength() > length) {
        // Cutting shared data in place would cut it for every other holder too.
        MakeUnique();
    }
    // Bytes added here are zero. Growing from 4 to 7 with keepContents leaves the old bytes at 0
    // to 3 and zeros at 4 to 6; without it the 7 bytes are all zero.
    CFDataSetLength(fData, static_cast<CFIndex>(length));
}

void ABuffer::Append(const AByteRange& range) {
    if (range.GetLength() == 0)
        return;
    size_t oldLength = GetLength();
    // The range may point into our own bytes: growing replaces the data, so the old data is kept
    // alive until the bytes are copied.
    CFMutableDataRef old =
        fData ? static_cast<CFMutableDataRef>(const_cast<void*>(CFRetain(fData))) : nullptr;
    // If growing fails the length stays as it was, and the check that follows then skips the copy,
    // which would otherwise run past the end.
    SetLength(oldLength + range.GetLength(), true);
    if (GetLength() == oldLength + range.GetLength())
        std::memmove(GetUniqueBytes() + oldLength, range.GetBytes(), range.GetLength());
    if (old)
        CFRelease(old);
}

void ABuffer::Append(const ABuffer& other) {
    // The extra reference keeps the source bytes valid even when other is this same buffer.
    ABuffer keep(other);
    Append(keep.GetRange());
}

void ABuffer::SetBytes(const uint8_t* bytes, size_t count) {
    if (!fData || !bytes)
        return;
    MakeUnique();
    size_t length = GetLength();
    // Input beyond the current length is dropped: 8 bytes offered to a buffer of 5 change just
    // those 5. memmove allows the input to overlap the buffer.
    std::memmove(GetMutableBytes(), bytes, count < length ? count : length);
}

// The caller owns the result and releases it. Being an immutable copy, it does not follow later
// writes to the buffer, and without data it is an empty object, not null.
CFDataRef ABuffer::CreateCFData() const {
    if (!fData)
        return CFDataCreate(kCFAllocatorDefault, nullptr, 0);
    return CFDataCreateCopy(kCFAllocatorDefault, fData);
}

bool ABuffer::operator==(const ABuffer& other) const {
    return GetRange() == other.GetRange();
}

// Length decides before content, so the single byte FF sorts before the two bytes 00 00. This
// gives a consistent order for sorted containers, not a dictionary order.
bool ABuffer::operator<(const ABuffer& other) const {
    size_t length = GetLength();
    if (length != other.GetLength())
        return length < other.GetLength();
    if (length == 0)
        return false;
    return std::memcmp(GetBytes(), other.GetBytes(), length) < 0;
}
