#pragma once
// Buffer helpers shared by the stream filters.

#include "AQVException.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <cstddef>
#include <cstdint>
#include <limits>

// A zero-filled mutable buffer of exactly length bytes; AQVInternalException when it cannot be had.
inline TPDFCFHolder<CFMutableDataRef> PDFMakeFilterBuffer(size_t length) {
    if (length > size_t(std::numeric_limits<CFIndex>::max()))
        throw AQVInternalException();
    auto buffer = TPDFCFHolder<CFMutableDataRef>::Adopt(CFDataCreateMutable(kCFAllocatorDefault, 0));
    if (!buffer)
        throw AQVInternalException();
    CFDataSetLength(buffer.Get(), CFIndex(length));
    if (size_t(CFDataGetLength(buffer.Get())) != length ||
        (length != 0 && CFDataGetMutableBytePtr(buffer.Get()) == nullptr))
        throw AQVInternalException();
    return buffer;
}

// Cuts a buffer made by PDFMakeFilterBuffer to the bytes a codec wrote.
inline TPDFCFHolder<CFDataRef> PDFCutFilterBuffer(TPDFCFHolder<CFMutableDataRef> buffer, size_t length) {
    CFDataSetLength(buffer.Get(), CFIndex(length));
    return TPDFCFHolder<CFDataRef>(std::move(buffer));
}

inline const uint8_t* PDFFilterBytes(CFDataRef data) {
    return CFDataGetBytePtr(data);
}

inline size_t PDFFilterLength(CFDataRef data) {
    const CFIndex length = CFDataGetLength(data);
    return length > 0 ? size_t(length) : 0;
}
