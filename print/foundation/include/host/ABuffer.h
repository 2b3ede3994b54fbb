/*
 * Two non-owning views carry a pointer and a length, and ABuffer holds the reference that keeps
 * its bytes alive. Both views set their members through Set when constructed, so an empty one has
 * a null pointer. The mutable view converts to the read-only one and borrows its Contains and
 * equality. ABuffer hands out its content as a read-only view through GetRange, which takes no
 * reference.
 */
#pragma once
// Byte views (AByteRange, AMutableByteRange) and the shared, copy-on-write byte buffer ABuffer.
#include <corefoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

class AByteRange {
public:
    AByteRange() = default;
    AByteRange(const uint8_t* bytes, size_t length) { Set(bytes, length); }
    AByteRange(const AByteRange& other) { Set(other.fBytes, other.fLength); }
    AByteRange& operator=(const AByteRange& other) = default;

    // A zero length drops the pointer, so Set(p, 0) leaves null and 0 whatever p was. A null
    // pointer with a nonzero length is stored as given.
    void Set(const uint8_t* bytes, size_t length) {
        fBytes = length ? bytes : nullptr;
        fLength = length;
    }
    const uint8_t* GetBytes() const { return fBytes; }
    size_t GetLength() const { return fLength; }
    // One past the last byte: with 4 bytes at p this is p + 4, which must not be read.
    const uint8_t* GetEnd() const { return fBytes + fLength; }
    // The offset is not checked against fLength; the caller keeps it within the range.
    const uint8_t* GetBytesAt(size_t offset) const { return fBytes + offset; }
    // True when [pointer, pointer + count) lies inside the range.
    bool Contains(const uint8_t* pointer, size_t count) const;
    bool operator==(const AByteRange& other) const;
    bool operator!=(const AByteRange& other) const { return !(*this == other); }

private:
    const uint8_t* fBytes = nullptr;
    size_t fLength = 0;
};

class AMutableByteRange {
public:
    AMutableByteRange() = default;
    AMutableByteRange(uint8_t* bytes, size_t length) { Set(bytes, length); }
    AMutableByteRange(const AMutableByteRange& other) { Set(other.fBytes, other.fLength); }
    AMutableByteRange& operator=(const AMutableByteRange& other) = default;

    void Set(uint8_t* bytes, size_t length) {
        fBytes = length ? bytes : nullptr;
        fLength = length;
    }
    uint8_t* GetBytes() const { return fBytes; }
    size_t GetLength() const { return fLength; }
    uint8_t* GetEnd() const { return fBytes + fLength; }
    uint8_t* GetBytesAt(size_t offset) const { return fBytes + offset; }
    // Implicit, so a mutable range can be passed where a read-only one is expected, such as
    // Append; there is no conversion back.
    operator AByteRange() const { return AByteRange(fBytes, fLength); }
    bool Contains(const uint8_t* pointer, size_t count) const {
        return AByteRange(fBytes, fLength).Contains(pointer, count);
    }
    bool operator==(const AMutableByteRange& other) const {
        return AByteRange(fBytes, fLength) == AByteRange(other.fBytes, other.fLength);
    }

private:
    uint8_t* fBytes = nullptr;
    size_t fLength = 0;
};

// Owns bytes in a platform data object shared between copies until one of them writes through
// GetUniqueBytes, SetBytes or a growing SetLength.
class ABuffer {
public:
    ABuffer() = default;
    explicit ABuffer(size_t length);
    ABuffer(const uint8_t* bytes, size_t length);
    explicit ABuffer(CFDataRef data);
    ABuffer(const ABuffer& other);
    // Takes over the reference without changing its count; clearing the source leaves that
    // reference with one owner.
    ABuffer(ABuffer&& other) noexcept : fData(other.fData) { other.fData = nullptr; }
    ~ABuffer();

    ABuffer& operator=(const ABuffer& other);
    ABuffer& operator=(ABuffer&& other) noexcept;
    ABuffer& operator=(CFDataRef data);

    size_t GetLength() const;
    const uint8_t* GetBytes() const;
    // The present bytes without copying: for a buffer with one writer.
    uint8_t* GetMutableBytes() const;
    // Not const, unlike GetMutableBytes, because separating from other copies can replace fData;
    // fetch earlier pointers and ranges again afterwards.
    uint8_t* GetUniqueBytes();
    void MakeUnique();
    CFIndex GetRetainCount() const;
    void SetLength(size_t length, bool keepContents);
    void Append(const AByteRange& range);
    void Append(const ABuffer& other);
    void SetBytes(const uint8_t* bytes, size_t count);
    CFDataRef CreateCFData() const;
    // The range is valid only while the buffer keeps this storage, so don't hold it across a
    // change of length or content.
    AByteRange GetRange() const { return AByteRange(GetBytes(), GetLength()); }

    bool operator==(const ABuffer& other) const;
    bool operator!=(const ABuffer& other) const { return !(*this == other); }
    bool operator<(const ABuffer& other) const;

private:
    // Null after default construction and after being moved from.
    CFMutableDataRef fData = nullptr;
};
