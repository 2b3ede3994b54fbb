#pragma once
// The image object shared by the images, the JPEG decoder and the bitmap contexts.

#include <coregraphics/CGImage.h>

#include <corefoundation/CFRuntime.h>

#include <string>
#include <vector>

struct QVCGImage : QVCFObject {
    QVCGImage();
    ~QVCGImage() override;
    std::u16string Describe() const override { return u"<CGImage>"; }

    size_t width = 0;
    size_t height = 0;
    size_t components = 0; // colour components, and alpha when there is one
    size_t bytesPerRow = 0;
    CGImageAlphaInfo alpha = kCGImageAlphaNone;
    CGColorSpaceRef space = nullptr; // retained
    std::vector<UInt8> bytes;
};

// An image without alpha of the space's component count (retained) over the bytes; null when the
// sizes do not fit.
QVCGImage* QVCGImageCreateInSpace(size_t width, size_t height, CGColorSpaceRef space, size_t bytesPerRow,
                                  std::vector<UInt8>&& bytes);
