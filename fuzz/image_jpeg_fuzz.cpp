// JPEG bytes as a PDF image's DCT stream holds them: decoded into the exchanged 32-bit form and
// converted to 24 bits and back.

#include "AImage.h"

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/CFData.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NSAutoreleasePool pool;
    CFDataRef bytes = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
    CGColorSpaceRef rgb = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    for (CGColorSpaceRef space : {static_cast<CGColorSpaceRef>(nullptr), rgb}) {
        AImage* image = AImage::imageWithJPEGData(bytes, space);
        if (image && image->convertToAlphaInfo(kCGImageAlphaNone))
            image->convertToAlphaInfo(kCGImageAlphaNoneSkipFirst);
    }
    CGColorSpaceRelease(rgb);
    CFRelease(bytes);
    return 0;
}
