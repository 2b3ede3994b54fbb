/*
 * Describes a window of bytes by a pointer and a length, without copying them or keeping them
 * alive. Reading moves the front of the window forward, and Take splits a piece off it.
 */
#include "APDFDataProxy.h"

#include "AQVException.h"

#include <functional>

APDFDataProxy::APDFDataProxy(const uint8_t* bytes, uint64_t length) : fBytes(bytes), fLength(length) {}

// The data is not retained, so the caller must keep it as long as the window is used.
APDFDataProxy::APDFDataProxy(CFDataRef data) {
    if (!data)
        return;
    const CFIndex length = CFDataGetLength(data);
    SetRange(CFDataGetBytePtr(data), length > 0 ? static_cast<uint64_t>(length) : 0);
}

void APDFDataProxy::SetRange(const uint8_t* bytes, uint64_t length) {
    fBytes = bytes;
    fLength = length;
}

// Stops at the end: skipping 5 of 3 bytes returns 3.
uint64_t APDFDataProxy::Skip(uint64_t count) {
    const uint64_t length = GetLength();
    if (length == 0)
        return 0;
    const uint64_t skipped = count < length ? count : length;
    fBytes += skipped;
    fLength = length - skipped;
    return skipped;
}

// All or nothing, unlike Skip: if 4 bytes are asked of 3, the source stays unmoved.
APDFDataProxy APDFDataProxy::Take(APDFDataProxy& source, uint64_t count) {
    if (count == 0 || count > source.GetLength())
        return APDFDataProxy();
    APDFDataProxy taken(source.GetBytes(), count);
    source.Skip(count);
    return taken;
}

APDFDataProxy APDFDataProxy::TakeExactly(APDFDataProxy& source, uint64_t count) {
    APDFDataProxy taken = Take(source, count);
    if (taken.GetLength() != count)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return taken;
}

// Orders by first byte only, so windows with the same start count as equivalent whatever their
// lengths.
bool APDFDataProxy::operator<(const APDFDataProxy& other) const {
    return std::less<const uint8_t*>()(fBytes, other.fBytes);
}

bool APDFDataProxy::Contains(const APDFDataProxy& other) const {
    // Compared as addresses; the end of a window is its first byte plus its length.
    const auto begin = reinterpret_cast<uintptr_t>(fBytes);
    const auto end = begin + GetLength();
    const auto otherBegin = reinterpret_cast<uintptr_t>(other.fBytes);
    const auto otherEnd = otherBegin + other.GetLength();
    // Both ends are inclusive: an empty window right at the end is contained too.
    return begin <= otherBegin && end >= otherEnd;
}
