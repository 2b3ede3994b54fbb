/*
 * Keeps bitmaps as rows of samples with their layout, colour space and resolution, and moves them
 * between packed 24-bit RGB and the 32-bit form whose first byte is unused. Raw samples enter
 * through initWithBitmapData, which checks them with validateData; JPEG data is drawn into a
 * bitmap context first and its rows then take the same way in. convertToAlphaInfo picks a
 * repacker, runs it row by row into a new image and takes over that image's data. Sample data is
 * shared by reference count, not copied, and rows that were never supplied are allocated by the
 * first call of data().
 */
#include "AImage.h"

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/CFString.h>

#include <bit>
#include <cstring>
#include <limits>

namespace {

// An eighth of the 64-bit range, so that adding 7 to an accepted bit count in RowBytes cannot
// overflow.
constexpr int64_t kMaxRowBytes = std::numeric_limits<int64_t>::max() / 8;

// Bytes of width pixels of bitsPerPixel, rounded up; -1 when that does not fit.
int64_t RowBytes(int64_t width, int64_t bitsPerPixel) {
    // Dividing the limit instead of multiplying the width keeps the test itself from overflowing.
    if (width <= 0 || bitsPerPixel < 0 || (bitsPerPixel > 0 && width > kMaxRowBytes / bitsPerPixel))
        return -1;
    // Ten pixels of 24 bits are 240 bits, so 30 bytes; three pixels of 1 bit are rounded up to one
    // byte.
    return (width * bitsPerPixel + 7) / 8;
}

// Goes through memcpy because rows of 3-byte pixels put words at addresses that need not be
// multiples of four, where a direct uint32_t access would be undefined.
uint32_t Load32(const UInt8* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void Store32(UInt8* p, uint32_t value) {
    std::memcpy(p, &value, sizeof value);
}

} // namespace

// ---- the protocols

IImage::~IImage() = default;

// The function-local static is built on the first call, so registrations that run during static
// initialisation can use it whatever order the source files are initialised in. The last two
// literals join into one selector.
const NSProtocol& IImage::protocol() {
    static const NSProtocol p("IImage", {},
                              {"data", "width", "height", "bitsPerComponent", "bitsPerPixel", "bytesPerRow",
                               "colorSpace", "alphaInfo", "setResolution:", "resolution",
                               "initWithBitmapData:width:height:bitsPerComponent:bitsPerPixel:bytesPerRow:"
                               "colorSpace:alphaInfo:"});
    return p;
}
QV_REGISTER_PROTOCOL(IImage, IImage::protocol());

// The dynamic_cast crosses from the NSObject base to the IImage base. An object that answers the
// same selectors but does not derive from IImage gives null, so callers must test the result.
IImage* IImage::FromId(id object) {
    NSObject* o = NSObjectCast<NSObject>(object);
    return o ? dynamic_cast<IImage*>(o) : nullptr;
}

const NSProtocol& IImageEnhancer::protocol() {
    static const NSProtocol p("IImageEnhancer", {}, {"enhancedImageForImage:parameters:"});
    return p;
}
QV_REGISTER_PROTOCOL(IImageEnhancer, IImageEnhancer::protocol());

// Must stay spelled like the selector in the protocol above, since EnhanceImage both looks for and
// sends this one.
SEL IImageEnhancer::EnhanceSelector() {
    return QV_SEL("enhancedImageForImage:parameters:");
}

// ---- the repackers

void AImageRepack24To32(const UInt8* source, UInt8* destination, size_t pixels) {
    // Counts finished pixels for both loops: the word loop takes blocks of 16 and the byte loop
    // takes the rest, so 35 pixels are 32 by words and 3 by bytes. The shifts hold for
    // little-endian words alone; on other machines the byte loop does everything.
    size_t done = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels are three source words and four destination words.
        for (; pixels - done >= 16; done += 16, source += 48, destination += 64) {
            for (int quad = 0; quad < 4; ++quad) {
                const uint32_t w0 = Load32(source + 12 * quad), w1 = Load32(source + 12 * quad + 4),
                               w2 = Load32(source + 12 * quad + 8);
                UInt8* d = destination + 16 * quad;
                // With source bytes b0 to b11, this stores 0, b0, b1, b2: the shift drops b3,
                // which the next word fetches again from the top of w0. The following stores give
                // 0, b3, b4, b5, then 0, b6, b7, b8, then 0, b9, b10, b11.
                Store32(d, w0 << 8);
                Store32(d + 4, ((w0 >> 16) & 0xFF00u) | (w1 << 16));
                Store32(d + 8, ((w1 >> 8) & 0xFFFF00u) | (w2 << 24));
                Store32(d + 12, w2 & 0xFFFFFF00u);
            }
        }
    }
    for (; done < pixels; ++done, source += 3, destination += 4) {
        // The unused byte destination[0] is not written here, while the word loop sets it to zero.
        // Rows allocated by data() are zero-filled, so both loops leave the same bytes there.
        destination[1] = source[0];
        destination[2] = source[1];
        destination[3] = source[2];
    }
}

void AImageRepack32To24(const UInt8* source, UInt8* destination, size_t pixels) {
    // Mirrors the other repacker: 64 source bytes become 48, and the unused first byte of each
    // pixel is dropped whatever it holds.
    size_t done = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; pixels - done >= 16; done += 16, source += 64, destination += 48) {
            for (int quad = 0; quad < 4; ++quad) {
                const UInt8* s = source + 16 * quad;
                const uint32_t s0 = Load32(s), s1 = Load32(s + 4), s2 = Load32(s + 8), s3 = Load32(s + 12);
                UInt8* d = destination + 12 * quad;
                // Three bytes of the first pixel and the first colour byte of the second fill one
                // word; the next store takes the second pixel's other two bytes and two of the
                // third, and the last store the remaining four.
                Store32(d, (s0 >> 8) | ((s1 & 0xFF00u) << 16));
                Store32(d + 4, (s1 >> 16) | ((s2 & 0xFFFF00u) << 8));
                Store32(d + 8, (s2 >> 24) | (s3 & 0xFFFFFF00u));
            }
        }
    }
    for (; done < pixels; ++done, source += 4, destination += 3) {
        destination[0] = source[1];
        destination[1] = source[2];
        destination[2] = source[3];
    }
}

// ---- AImage

const NSClass& AImage::classObject() {
    static const NSClass c = NSClass::make<AImage, NSObject>("AImage").conformsTo(IImage::protocol());
    return c;
}
QV_REGISTER_CLASS(AImage);

AImage::~AImage() {
    // CFRelease must not be given null, whereas CGColorSpaceRelease accepts it.
    if (fData)
        CFRelease(fData);
    CGColorSpaceRelease(fColorSpace);
}

// Rounds a row up to a multiple of 16 bytes and then steps past zero and powers of two: 100
// becomes 112, 30 becomes 32 and then 48, and 0 ends at 48. A negative size, or one too near the
// 64-bit limit for these steps, gives -1.
int64_t AImage::alignedBytesPerRow(int64_t bytesPerRow) {
    if (bytesPerRow < 0 || bytesPerRow > std::numeric_limits<int64_t>::max() - 64)
        return -1;
    int64_t aligned = (bytesPerRow + 15) / 16 * 16;
    while (aligned == 0 || std::has_single_bit(static_cast<uint64_t>(aligned)))
        aligned += 16;
    return aligned;
}

// Checks a layout without touching the samples. Null data is allowed, as the rows may be allocated
// later, and a bytesPerRow of 0 means the caller leaves the row size open, which skips the row
// checks below.
bool AImage::validateData(CFDataRef data, int64_t width, int64_t height, int64_t bitsPerComponent,
                          int64_t bitsPerPixel, int64_t bytesPerRow, CGColorSpaceRef colorSpace,
                          CGImageAlphaInfo alphaInfo) {
    if (!colorSpace || width <= 0 || height <= 0 || bitsPerComponent < 0 || bitsPerPixel < 0)
        return false;
    // An alpha or skipped byte counts as one more component: RGB with 8-bit components needs 24
    // bits without it and 32 with it.
    const int64_t components = static_cast<int64_t>(CGColorSpaceGetNumberOfComponents(colorSpace)) +
                               (alphaInfo != kCGImageAlphaNone ? 1 : 0);
    int64_t componentBits = 0;
    if (__builtin_mul_overflow(components, bitsPerComponent, &componentBits) || componentBits > bitsPerPixel)
        return false;
    const int64_t length = data ? CFDataGetLength(data) : 0;
    if (data && length % height != 0)
        return false;
    if (bytesPerRow != 0) {
        const int64_t least = RowBytes(width, bitsPerPixel);
        if (least < 0 || bytesPerRow < least)
            return false;
        // Comparing with the quotient first means height * bytesPerRow is computed just when it
        // cannot exceed the data's length, so the product cannot overflow.
        if (data && (bytesPerRow > length / height || length != height * bytesPerRow))
            return false;
    }
    return true;
}

// Consumes the receiver on failure: it releases itself and returns null, so a caller must go on
// with the returned pointer and not the one it sent the message to. The data is retained and not
// copied.
AImage* AImage::initWithBitmapData(CFDataRef data, int64_t width, int64_t height, int64_t bitsPerComponent,
                                   int64_t bitsPerPixel, int64_t bytesPerRow, CGColorSpaceRef colorSpace,
                                   CGImageAlphaInfo alphaInfo) {
    if (!validateData(data, width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, colorSpace,
                      alphaInfo)) {
        release();
        return nullptr;
    }
    // An open row size comes from the data when there is some, so 1500 bytes in 50 rows make 30
    // bytes a row. Without data it is the aligned size, 48 bytes for ten 24-bit pixels.
    if (bytesPerRow == 0)
        bytesPerRow =
            data ? CFDataGetLength(data) / height : alignedBytesPerRow(RowBytes(width, bitsPerPixel));
    // Rows taken from the data's length must still hold their pixels, or the repackers would read
    // past them.
    if (bytesPerRow < RowBytes(width, bitsPerPixel) || bytesPerRow <= 0 ||
        bytesPerRow > std::numeric_limits<int64_t>::max() / height) {
        release();
        return nullptr;
    }
    // The new data is retained before the old is released, since both may be the same object and
    // releasing first could free it. The colour space below follows the same order.
    if (data)
        CFRetain(data);
    if (fData)
        CFRelease(fData);
    fData = data;
    fWidth = width;
    fHeight = height;
    fBitsPerComponent = bitsPerComponent;
    fBitsPerPixel = bitsPerPixel;
    fBytesPerRow = bytesPerRow;
    CGColorSpaceRetain(colorSpace);
    CGColorSpaceRelease(fColorSpace);
    fColorSpace = colorSpace;
    fAlphaInfo = alphaInfo;
    // Each initialisation sets 72 by 72, so a caller that knows the real resolution must set it
    // afterwards, as GetImage and convertedImageUsingAlgorithm do.
    fResolution = CGSizeMake(72, 72);
    return this;
}

AImage* AImage::imageWithBitmapData(CFDataRef data, int64_t width, int64_t height, int64_t bitsPerComponent,
                                    int64_t bitsPerPixel, int64_t bytesPerRow, CGColorSpaceRef colorSpace,
                                    CGImageAlphaInfo alphaInfo) {
    AImage* image = alloc()->initWithBitmapData(data, width, height, bitsPerComponent, bitsPerPixel,
                                                bytesPerRow, colorSpace, alphaInfo);
    return NSAutorelease(image);
}

// Allocates the rows on first use when the image was made without data; CFDataSetLength fills them
// with zeros. The result belongs to the image, and it is null when the size does not fit or the
// allocation fails.
CFDataRef AImage::data() {
    if (!fData && fBytesPerRow > 0 && fHeight > 0 &&
        fBytesPerRow <= std::numeric_limits<CFIndex>::max() / fHeight) {
        CFMutableDataRef rows = CFDataCreateMutable(nullptr, 0);
        if (rows) {
            CFDataSetLength(rows, fBytesPerRow * fHeight);
            fData = rows;
        }
    }
    return fData;
}

CFStringRef AImage::copyDescription() const {
    CFStringRef base = NSObject::copyDescription();
    CFStringRef text = CFStringCreateWithFormat(
        nullptr, nullptr,
        CFSTR("%@ Size={%d, %d} BitsPerComponent=%d BitsPerPixel=%d BytesPerRow=%d AlphaInfo=%d "
              "Resolution={%g, %g}"),
        base, static_cast<int>(fWidth), static_cast<int>(fHeight), static_cast<int>(fBitsPerComponent),
        static_cast<int>(fBitsPerPixel), static_cast<int>(fBytesPerRow), static_cast<int>(fAlphaInfo),
        fResolution.width, fResolution.height);
    CFRelease(base);
    return text;
}

// Draws the image into fillingData and returns a context the caller must release. The context
// writes straight into those bytes, so the data must neither be resized nor freed while the
// context is alive.
CGContextRef AImage::newBitmapContextWithImage(CGImageRef image, CFMutableDataRef fillingData) {
    CGColorSpaceRef space = CGImageGetColorSpace(image);
    if (!image || !space || !fillingData)
        return nullptr;
    const size_t components = CGColorSpaceGetNumberOfComponents(space);
    const bool rgb = components == 3;
    // Bitmap contexts have no packed 24-bit RGB format, so RGB takes four bytes a pixel with the
    // first skipped. A 16-pixel RGB row is 64 bytes, which alignedBytesPerRow turns into 80.
    const int64_t bytesPerPixel = rgb ? 4 : static_cast<int64_t>(components);
    const int64_t width = static_cast<int64_t>(CGImageGetWidth(image));
    const int64_t height = static_cast<int64_t>(CGImageGetHeight(image));
    const int64_t rowBytes = RowBytes(width, 8 * bytesPerPixel);
    const int64_t bytesPerRow = rowBytes < 0 ? -1 : alignedBytesPerRow(rowBytes);
    if (bytesPerRow <= 0 || height <= 0 || bytesPerRow > std::numeric_limits<CFIndex>::max() / height)
        return nullptr;
    CFDataSetLength(fillingData, bytesPerRow * height);
    UInt8* bytes = CFDataGetMutableBytePtr(fillingData);
    if (!bytes)
        return nullptr;
    CGContextRef context = CGBitmapContextCreate(
        bytes, static_cast<size_t>(width), static_cast<size_t>(height), 8, static_cast<size_t>(bytesPerRow),
        space, rgb ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaNone);
    if (!context)
        return nullptr;
    CGContextSetFillColorSpace(context, space);
    CGContextSetStrokeColorSpace(context, space);
    const CGRect all = CGRectMake(0, 0, static_cast<double>(width), static_cast<double>(height));
    // Drawing composites over what is already there, so translucent parts of the image need
    // cleared pixels beneath them.
    CGContextClearRect(context, all);
    CGContextDrawImage(context, all, image);
    return context;
}

AImage* AImage::imageWithCGImage(CGImageRef image) {
    if (!image)
        return nullptr;
    CFMutableDataRef rows = CFDataCreateMutable(nullptr, 0);
    if (!rows)
        return nullptr;
    CGContextRef context = newBitmapContextWithImage(image, rows);
    AImage* answer = nullptr;
    if (context) {
        // The layout is read back from the context, so it matches what was really drawn. The
        // colour space is borrowed from the context, so the new image must retain it before the
        // context is released.
        answer =
            imageWithBitmapData(rows, static_cast<int64_t>(CGBitmapContextGetWidth(context)),
                                static_cast<int64_t>(CGBitmapContextGetHeight(context)),
                                static_cast<int64_t>(CGBitmapContextGetBitsPerComponent(context)),
                                static_cast<int64_t>(CGBitmapContextGetBitsPerPixel(context)),
                                static_cast<int64_t>(CGBitmapContextGetBytesPerRow(context)),
                                CGBitmapContextGetColorSpace(context), CGBitmapContextGetAlphaInfo(context));
        CGContextRelease(context);
    }
    // Drops the creating reference; a successfully made image holds its own, so the drawn rows
    // live on with it.
    CFRelease(rows);
    return answer;
}

// The caller owns the result. Null or empty data, or data no image can be made from, gives null.
CGImageRef AImage::newCGImageWithJPEGData(CFDataRef data, CGColorSpaceRef colorSpace) {
    if (!data || CFDataGetLength(data) == 0)
        return nullptr;
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    if (!provider)
        return nullptr;
    CGImageRef image = CGImageCreateWithJPEGDataProvider(provider, nullptr, false, kCGRenderingIntentDefault);
    CGDataProviderRelease(provider);
    if (image && colorSpace) {
        // Relabels the samples with the given space without converting them. The copy fails when
        // the component counts differ, for instance a grey JPEG with an RGB space, and the image
        // then keeps its own space.
        CGImageRef copy = CGImageCreateCopyWithColorSpace(image, colorSpace);
        if (copy) {
            CGImageRelease(image);
            image = copy;
        }
    }
    return image;
}

AImage* AImage::imageWithJPEGData(CFDataRef data) {
    return imageWithJPEGData(data, nullptr);
}

AImage* AImage::imageWithJPEGData(CFDataRef data, CGColorSpaceRef colorSpace) {
    AImage* answer = nullptr;
    {
        NSAutoreleasePool pool;
        CGImageRef image = newCGImageWithJPEGData(data, colorSpace);
        if (image) {
            // The extra reference carries the answer past the end of the inner pool, which frees
            // the temporaries of decoding; the autorelease below hands it to the caller's pool.
            answer = NSRetain(imageWithCGImage(image));
            CGImageRelease(image);
        }
    }
    return NSAutorelease(answer);
}

AImage* AImage::convertedImageUsingAlgorithm(Repacker algorithm, int64_t desiredBitsPerPixel,
                                             int64_t desiredBytesPerRow, CGImageAlphaInfo desiredAlphaInfo) {
    // Made without data, so image->data() allocates mutable rows of its own. That is what makes
    // the const_cast below valid; it must not be applied to data that came from elsewhere.
    AImage* image = imageWithBitmapData(nullptr, fWidth, fHeight, fBitsPerComponent, desiredBitsPerPixel,
                                        desiredBytesPerRow, fColorSpace, desiredAlphaInfo);
    CFDataRef source = data();
    if (!image || !source || CFDataGetLength(source) < fBytesPerRow * fHeight)
        return nullptr;
    CFMutableDataRef target = const_cast<CFMutableDataRef>(image->data());
    UInt8* to = target ? CFDataGetMutableBytePtr(target) : nullptr;
    const UInt8* from = CFDataGetBytePtr(source);
    if (!to || !from)
        return nullptr;
    image->setResolution(fResolution);
    // Goes row by row because source and target rows differ in length and padding: ten pixels go
    // from 30 bytes to 48, of which 40 are written.
    for (int64_t row = 0; row < fHeight; ++row)
        algorithm(from + row * fBytesPerRow, to + row * image->fBytesPerRow, static_cast<size_t>(fWidth));
    return image;
}

AImage* AImage::imageWithAlphaInfo(CGImageAlphaInfo alphaInfo) {
    if (fBitsPerPixel != 24 && fBitsPerPixel != 32)
        return nullptr;
    // An image already in the wanted form is returned itself, so the result may be the receiver
    // and not a copy.
    if (alphaInfo == fAlphaInfo)
        return this;
    // The repackers move bytes of 8-bit components: 24 bits without alpha to 32 with the first byte
    // unused, and back.
    if (fBitsPerComponent != 8)
        return nullptr;
    if (alphaInfo == kCGImageAlphaNoneSkipFirst && fBitsPerPixel == 24)
        return convertedImageUsingAlgorithm(AImageRepack24To32, 32, 0, kCGImageAlphaNoneSkipFirst);
    // The source must have its unused byte first, since the repacker drops byte 0 of each pixel;
    // other 32-bit layouts would lose a colour. The target rows are exactly width * 3 bytes
    // without padding, the packed form ModifyImage checks for before writing back.
    if (alphaInfo == kCGImageAlphaNone && fBitsPerPixel == 32 && fAlphaInfo == kCGImageAlphaNoneSkipFirst)
        return convertedImageUsingAlgorithm(AImageRepack32To24, 24, fWidth * 3, kCGImageAlphaNone);
    return nullptr;
}

bool AImage::convertToAlphaInfo(CGImageAlphaInfo alphaInfo) {
    // The converted image lives in this pool, so its data must be taken over, and thereby
    // retained, before the pool ends. On failure the image is unchanged.
    NSAutoreleasePool pool;
    AImage* converted = imageWithAlphaInfo(alphaInfo);
    if (!converted)
        return false;
    assignDataAndPropertiesFromImage(converted);
    return true;
}

// Takes the other image's properties and shares its data. Nothing is validated here, so a foreign
// image must be checked first, as EnhanceImage does; null empties this image.
void AImage::assignDataAndPropertiesFromImage(IImage* other) {
    if (other == static_cast<IImage*>(this))
        return;
    CFDataRef data = other ? other->data() : nullptr;
    if (data != fData) {
        if (data)
            CFRetain(data);
        if (fData)
            CFRelease(fData);
        fData = data;
    }
    fWidth = other ? other->width() : 0;
    fHeight = other ? other->height() : 0;
    fBitsPerComponent = other ? other->bitsPerComponent() : 0;
    fBitsPerPixel = other ? other->bitsPerPixel() : 0;
    fBytesPerRow = other ? other->bytesPerRow() : 0;
    CGColorSpaceRef space = other ? other->colorSpace() : nullptr;
    if (space != fColorSpace) {
        CGColorSpaceRetain(space);
        CGColorSpaceRelease(fColorSpace);
        fColorSpace = space;
    }
    fAlphaInfo = other ? other->alphaInfo() : kCGImageAlphaNone;
    fResolution = other ? other->resolution() : CGSizeZero;
}
