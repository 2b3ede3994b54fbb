// Image destinations: one image written as PNG.

#include "ImageFileMetadata.h"

#include <imageio/ImageIO.h>

#include <corefoundation/CFNumber.h>
#include <corefoundation/CFRuntime.h>

#include <limits.h>
#include <new>
#include <optional>
#include <string>

// Collects one image and its properties and writes them as a PNG file on request. Creating a
// destination only checks the arguments and stores the path; adding an image retains it and its
// properties; the file is first touched in finalize, which hands the pixels and resolution to
// WritePNGFile. The object owns both retained references and gives them up in its destructor.
struct QVCGImageDestination : QVCFObject {
    QVCGImageDestination() : QVCFObject(CGImageDestinationGetTypeID()) {}
    ~QVCGImageDestination() override {
        CGImageRelease(image);
        if (properties != nullptr) {
            CFRelease(properties);
        }
    }
    std::u16string Describe() const override { return u"<CGImageDestination>"; }
    std::string path;
    CGImageRef image = nullptr;
    CFDictionaryRef properties = nullptr;
};

CFTypeID CGImageDestinationGetTypeID() {
    static const CFTypeID id = QVCFRegisterType("CGImageDestination");
    return id;
}

namespace {

QVCGImageDestination* DestinationOf(CGImageDestinationRef destination) {
    return QVCast<QVCGImageDestination>(destination, CGImageDestinationGetTypeID());
}

// Gives no value for a null dictionary, a missing key or a value that is not a CFNumber, so the
// PNG then goes without that resolution instead of getting a zero. The type is checked before the
// number is read because a dictionary may hold any object.
std::optional<double> NumberFor(CFDictionaryRef d, CFStringRef key) {
    if (d == nullptr) {
        return std::nullopt;
    }
    auto* n = static_cast<CFNumberRef>(CFDictionaryGetValue(d, key));
    double value = 0;
    if (n == nullptr || CFGetTypeID(n) != CFNumberGetTypeID()) {
        return std::nullopt;
    }
    CFNumberGetValue(n, kCFNumberDoubleType, &value);
    return value;
}

} // namespace

CGImageDestinationRef CGImageDestinationCreateWithURL(CFURLRef url, CFStringRef type, size_t count,
                                                      CFDictionaryRef) {
    char path[PATH_MAX];
    if (url == nullptr || type == nullptr || !CFEqual(type, kUTTypePNG) || count != 1 ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path)) {
        return nullptr;
    }
    auto* destination = new (std::nothrow) QVCGImageDestination();
    if (destination != nullptr) {
        destination->path = path;
    }
    return destination;
}

void CGImageDestinationAddImage(CGImageDestinationRef destination, CGImageRef image,
                                CFDictionaryRef properties) {
    QVCGImageDestination* d = DestinationOf(destination);
    // The first image wins: a later call returns before it can replace the image or its
    // properties, so neither reference is overwritten and leaked.
    if (d == nullptr || image == nullptr || d->image != nullptr) {
        return;
    }
    // Retained, so the caller may release its own references before finalize runs.
    d->image = CGImageRetain(image);
    if (properties != nullptr) {
        d->properties = static_cast<CFDictionaryRef>(CFRetain(properties));
    }
}

bool CGImageDestinationFinalize(CGImageDestinationRef destination) {
    QVCGImageDestination* d = DestinationOf(destination);
    if (d == nullptr || d->image == nullptr) {
        return false;
    }
    // Components come from whole bytes per pixel: 32 bits give 4, written as RGB with alpha. The
    // row stride is passed separately from the width, so rows may carry padding.
    return WritePNGFile(d->path, QVCGImageGetBytes(d->image), static_cast<long>(CGImageGetWidth(d->image)),
                        static_cast<long>(CGImageGetHeight(d->image)),
                        static_cast<int>(CGImageGetBitsPerPixel(d->image) / 8),
                        static_cast<long>(CGImageGetBytesPerRow(d->image)),
                        NumberFor(d->properties, kCGImagePropertyDPIWidth),
                        NumberFor(d->properties, kCGImagePropertyDPIHeight));
}
