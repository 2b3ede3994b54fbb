// Bitmap images.

#include "CGImageInternal.h"

#include <corefoundation/CFRuntime.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

QVCGImage::QVCGImage() : QVCFObject(CGImageGetTypeID()) {}

QVCGImage::~QVCGImage() {
    CGColorSpaceRelease(space);
}

namespace {

// The getters below go through this cast and answer zero, null or no alpha when it gives null.
const QVCGImage* ImageOf(CGImageRef image) {
    return QVCast<const QVCGImage>(image, CGImageGetTypeID());
}

} // namespace

CFTypeID CGImageGetTypeID() {
    // The static local makes the registration run once, even with several threads, so constructor
    // and casts agree on one id.
    static const CFTypeID id = QVCFRegisterType("CGImage");
    return id;
}

CGImageRef CGImageRetain(CGImageRef image) {
    return static_cast<CGImageRef>(image ? CFRetain(image) : nullptr);
}

void CGImageRelease(CGImageRef image) {
    if (image != nullptr) {
        CFRelease(image);
    }
}

size_t CGImageGetWidth(CGImageRef image) {
    auto* i = ImageOf(image);
    return i ? i->width : 0;
}

size_t CGImageGetHeight(CGImageRef image) {
    auto* i = ImageOf(image);
    return i ? i->height : 0;
}

// Components take one byte each, which SizesFit also assumes.
size_t CGImageGetBitsPerComponent(CGImageRef image) {
    return ImageOf(image) ? 8 : 0;
}

size_t CGImageGetBitsPerPixel(CGImageRef image) {
    auto* i = ImageOf(image);
    return i ? 8 * i->components : 0;
}

size_t CGImageGetBytesPerRow(CGImageRef image) {
    auto* i = ImageOf(image);
    return i ? i->bytesPerRow : 0;
}

// The reference stays owned by the image; a caller that needs it longer than the image must retain
// it.
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image) {
    auto* i = ImageOf(image);
    return i ? i->space : nullptr;
}

CGImageAlphaInfo CGImageGetAlphaInfo(CGImageRef image) {
    auto* i = ImageOf(image);
    return i ? i->alpha : kCGImageAlphaNone;
}

namespace {

// The order of the tests matters. The component count is known to be nonzero before it divides,
// the width is bounded before it is multiplied, and bytesPerRow is then at least 1 for the last
// division. Once this holds, bytesPerRow * height cannot overflow. Ten RGB pixels need 30 bytes,
// so a padded row of 32 fits and one of 29 does not.
bool SizesFit(size_t width, size_t height, size_t components, size_t bytesPerRow) {
    return width > 0 && height > 0 && (components == 1 || components == 3 || components == 4) &&
           width <= SIZE_MAX / components && bytesPerRow >= width * components &&
           height <= SIZE_MAX / bytesPerRow;
}

} // namespace

CGImageRef QVCGImageCreateWithBytes(size_t width, size_t height, size_t components, size_t bytesPerRow,
                                    const UInt8* bytes) {
    // The sizes must be checked before the copy, because the end of the range is computed from
    // their product.
    if (bytes == nullptr || !SizesFit(width, height, components, bytesPerRow)) {
        return nullptr;
    }
    try {
        return QVCGImageCreateWithBytes(width, height, components, bytesPerRow,
                                        std::vector<UInt8>(bytes, bytes + bytesPerRow * height));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CGImageRef QVCGImageCreateWithBytes(size_t width, size_t height, size_t components, size_t bytesPerRow,
                                    std::vector<UInt8>&& bytes) {
    if (!SizesFit(width, height, components, bytesPerRow) || bytes.size() < bytesPerRow * height) {
        return nullptr;
    }
    auto* image = new (std::nothrow) QVCGImage();
    if (image == nullptr) {
        return nullptr;
    }
    // The vector is moved only once the image exists, so a failure leaves the caller's bytes in
    // place.
    image->bytes = std::move(bytes);
    image->width = width;
    image->height = height;
    image->components = components;
    image->bytesPerRow = bytesPerRow;
    // Four components mean RGB with alpha last here, while QVCGImageCreateInSpace takes the
    // meaning from the space and never sets alpha.
    image->alpha = components == 4 ? kCGImageAlphaLast : kCGImageAlphaNone;
    image->space =
        CGColorSpaceCreateWithName(components == 1 ? kCGColorSpaceGenericGray : kCGColorSpaceGenericRGB);
    return image;
}

QVCGImage* QVCGImageCreateInSpace(size_t width, size_t height, CGColorSpaceRef space, size_t bytesPerRow,
                                  std::vector<UInt8>&& bytes) {
    // The count comes from the space, and SizesFit refuses any other than 1, 3 or 4.
    const size_t components = CGColorSpaceGetNumberOfComponents(space);
    if (!SizesFit(width, height, components, bytesPerRow) || bytes.size() < bytesPerRow * height)
        return nullptr;
    auto* image = new (std::nothrow) QVCGImage();
    if (image == nullptr)
        return nullptr;
    image->bytes = std::move(bytes);
    image->width = width;
    image->height = height;
    image->components = components;
    image->bytesPerRow = bytesPerRow;
    image->alpha = kCGImageAlphaNone;
    // The image takes its own reference, which the destructor releases; the caller still has to
    // release its own.
    image->space = CGColorSpaceRetain(space);
    return image;
}

CGImageRef CGImageCreateCopyWithColorSpace(CGImageRef image, CGColorSpaceRef space) {
    auto* i = ImageOf(image);
    // The samples are kept and only their space changes, so the new space needs the same number of
    // components. Images with alpha are refused because the new image would lose it.
    if (i == nullptr || space == nullptr || i->alpha != kCGImageAlphaNone ||
        CGColorSpaceGetNumberOfComponents(space) != i->components)
        return nullptr;
    try {
        std::vector<UInt8> copy = i->bytes;
        return QVCGImageCreateInSpace(i->width, i->height, space, i->bytesPerRow, std::move(copy));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The pointer leads into the image's own vector and is valid only while the image lives. Rows
// start bytesPerRow apart, which can be more than the pixels need.
const UInt8* QVCGImageGetBytes(CGImageRef image) {
    auto* i = ImageOf(image);
    return i ? i->bytes.data() : nullptr;
}
