// Byte buffers.

#include "CFInternal.h"

#include <algorithm>
#include <cstring>

// Implements byte buffers that either own a vector or point at memory supplied by the caller, with
// the C functions that create, read and edit them. The no-copy constructor keeps the caller's
// pointer, while the others fill bytesOwned. Readers use length() and bytes(), so they need not
// know which storage is in use. Editors go through MutableData and then change bytesOwned
// directly, which works because mutable objects are created here without external memory. An edit
// that grows the vector may move it, so byte pointers must be fetched again afterwards.
CFTypeID CFDataGetTypeID(void) {
    return kQVTypeData;
}

QVCFData::~QVCFData() {
    // Owned bytes are freed by the vector itself; just the adopted external buffer needs handing
    // back to its deallocator.
    if (external != nullptr) {
        CFAllocatorDeallocate(deallocator, const_cast<UInt8*>(external));
    }
}

bool QVCFData::Equal(const QVCFObject* other) const {
    // The cast is unchecked, so the caller must already know that other is a QVCFData.
    auto* o = static_cast<const QVCFData*>(other);
    return length() == o->length() &&
           (length() == 0 || std::memcmp(bytes(), o->bytes(), static_cast<size_t>(length())) == 0);
}

CFHashCode QVCFData::Hash() const {
    // Length and the first bytes: cheap for large buffers, consistent with Equal.
    UInt64 h = 1469598103934665603ULL ^ static_cast<UInt64>(length());
    const UInt8* b = bytes();
    // Two 100-byte buffers that differ only from byte 80 onwards get the same hash, so Equal has
    // to tell them apart.
    for (CFIndex i = 0, n = std::min<CFIndex>(length(), 80); i < n; ++i) {
        h = (h ^ b[i]) * 1099511628211ULL;
    }
    return static_cast<CFHashCode>(h);
}

std::u16string QVCFData::Describe() const {
    std::u16string s = u"<";
    const UInt8* b = bytes();
    for (CFIndex i = 0; i < length(); ++i) {
        // A space goes before each group of four bytes except the first: 01 02 03 04 05 gives
        // <01020304 05>.
        if (i > 0 && i % 4 == 0) {
            s.push_back(u' ');
        }
        s.push_back(static_cast<char16_t>(QVHexDigit(b[i] >> 4, false)));
        s.push_back(static_cast<char16_t>(QVHexDigit(b[i] & 15, false)));
    }
    s.push_back(u'>');
    return s;
}

// Gate for the editing functions: an immutable object yields null, and they then do nothing.
static QVCFData* MutableData(CFMutableDataRef d) {
    auto* data = QVCast<QVCFData>(d, kQVTypeData);
    return data != nullptr && data->isMutable ? data : nullptr;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    auto* d = new QVCFData();
    d->bytesOwned.assign(bytes, bytes + length);
    return d;
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator) {
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    auto* d = new QVCFData();
    // Null bytes get this far only with length 0. The object then stays an empty owned buffer, and
    // the destructor has nothing to deallocate.
    if (bytes != nullptr) {
        d->external = bytes;
        d->externalLength = length;
        d->deallocator = bytesDeallocator;
    }
    return d;
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    auto* src = QVCast<QVCFData>(theData, kQVTypeData);
    if (src == nullptr) {
        return nullptr;
    }
    // Immutable owned bytes cannot change, so another reference serves as the copy. Mutable or
    // external bytes are duplicated, so the result does not depend on later edits or on the
    // lifetime of the wrapped buffer.
    if (!src->isMutable && src->external == nullptr) {
        return static_cast<CFDataRef>(CFRetain(src));
    }
    return CFDataCreate(nullptr, src->bytes(), src->length());
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    auto* d = new QVCFData();
    d->isMutable = true;
    // Capacity is a hint, not a limit: values of 1 << 20 and above reserve nothing, and the buffer
    // can still grow past it.
    if (capacity > 0 && capacity < (1 << 20)) {
        d->bytesOwned.reserve(static_cast<size_t>(capacity));
    }
    return d;
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef theData) {
    auto* src = QVCast<QVCFData>(theData, kQVTypeData);
    // A null source gives an empty mutable buffer, but a non-null object that is not data is
    // refused.
    if (src == nullptr && theData != nullptr) {
        return nullptr;
    }
    auto* d = new QVCFData();
    d->isMutable = true;
    if (src != nullptr) {
        d->bytesOwned.assign(src->bytes(), src->bytes() + src->length());
    }
    return d;
}

CFIndex CFDataGetLength(CFDataRef theData) {
    auto* d = QVCast<QVCFData>(theData, kQVTypeData);
    return d ? d->length() : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    auto* d = QVCast<QVCFData>(theData, kQVTypeData);
    // Empty immutable data reports null, so a null result does not by itself mean a bad argument.
    if (d == nullptr || (d->length() == 0 && !d->isMutable)) {
        return nullptr;
    }
    return d->bytes();
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    auto* d = MutableData(theData);
    return d ? d->bytesOwned.data() : nullptr;
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    auto* d = QVCast<QVCFData>(theData, kQVTypeData);
    if (d == nullptr || buffer == nullptr || range.location < 0 || range.length <= 0 ||
        range.location >= d->length()) {
        return;
    }
    // Clamps to the bytes available: range {8, 5} on 10 bytes copies 2. The caller is not told of
    // the shortfall.
    CFIndex n = std::min(range.length, d->length() - range.location);
    std::memcpy(buffer, d->bytes() + range.location, static_cast<size_t>(n));
}

CFRange CFDataFind(CFDataRef theData, CFDataRef dataToFind, CFRange searchRange, CFOptionFlags) {
    auto* d = QVCast<QVCFData>(theData, kQVTypeData);
    auto* f = QVCast<QVCFData>(dataToFind, kQVTypeData);
    CFRange none = CFRangeMake(kCFNotFound, 0);
    if (d == nullptr || f == nullptr || f->length() == 0 || searchRange.location < 0 ||
        searchRange.length < 0 || searchRange.location > d->length()) {
        return none;
    }
    // The whole match must lie before end; one that starts inside the range but runs past it is
    // not found.
    CFIndex end = std::min(d->length(), searchRange.location + searchRange.length);
    const UInt8* b = d->bytes();
    auto it = std::search(b + searchRange.location, b + end, f->bytes(), f->bytes() + f->length());
    if (it == b + end) {
        return none;
    }
    // The location counts from the start of the data, not of searchRange: finding "ab" in "abcab"
    // with range {1, 4} returns {3, 2}.
    return CFRangeMake(it - b, f->length());
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    auto* d = MutableData(theData);
    if (d == nullptr || length < 0) {
        return;
    }
    // Shrinking cuts bytes off the end; growing fills the new ones with zero.
    d->bytesOwned.resize(static_cast<size_t>(length), 0);
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength) {
    auto* d = MutableData(theData);
    if (d == nullptr || extraLength <= 0) {
        return;
    }
    d->bytesOwned.resize(d->bytesOwned.size() + static_cast<size_t>(extraLength), 0);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    auto* d = MutableData(theData);
    if (d == nullptr || bytes == nullptr || length <= 0) {
        return;
    }
    // The bytes may lie inside this data: copy them before growing.
    std::vector<UInt8> add(bytes, bytes + length);
    d->bytesOwned.insert(d->bytesOwned.end(), add.begin(), add.end());
}

void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8* newBytes, CFIndex newLength) {
    auto* d = MutableData(theData);
    if (d == nullptr || range.location < 0 || range.length < 0 || newLength < 0 ||
        range.location > d->length() || (newBytes == nullptr && newLength > 0)) {
        return;
    }
    // A range past the end is cut short: on 1 2 3 4 5, replacing {3, 10} with 9 removes two bytes
    // and leaves 1 2 3 9. A location equal to the length appends.
    range.length = std::min(range.length, d->length() - range.location);
    // newBytes may point into this same buffer, so it is copied before the erase shifts the
    // contents.
    std::vector<UInt8> add(newBytes, newBytes + newLength);
    auto first = d->bytesOwned.begin() + range.location;
    d->bytesOwned.erase(first, first + range.length);
    // The position is computed afresh because erase invalidates first.
    d->bytesOwned.insert(d->bytesOwned.begin() + range.location, add.begin(), add.end());
}

void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range) {
    // Null newBytes is accepted because newLength is 0, so this is a pure removal with the same
    // range clamping.
    CFDataReplaceBytes(theData, range, nullptr, 0);
}
