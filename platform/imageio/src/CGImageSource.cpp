// Image sources: properties and thumbnails of a file's first image.

#include "ImageFileMetadata.h"

#include <imageio/ImageIO.h>

#include <corefoundation/CFNumber.h>
#include <corefoundation/CFRuntime.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits.h>
#include <new>
#include <string>
#include <vector>

// Answers questions about an image file by going back to the file each time. A source keeps just
// the path and the format found from the file's content at creation; no pixels or header values
// are cached, so the file has to stay readable while the source is in use. Properties come from
// the header readers behind ReadImageFileMetadata, with unstated values left out of the
// dictionary. Thumbnails take a separate path: OpenCV decodes the whole image, which is shrunk if
// needed and copied into tightly packed rows for a CGImage.
const CFStringRef kCGImagePropertyPixelWidth = CFSTR("PixelWidth");
const CFStringRef kCGImagePropertyPixelHeight = CFSTR("PixelHeight");
const CFStringRef kCGImagePropertyDPIWidth = CFSTR("DPIWidth");
const CFStringRef kCGImagePropertyDPIHeight = CFSTR("DPIHeight");
const CFStringRef kCGImagePropertyDepth = CFSTR("Depth");
const CFStringRef kCGImagePropertyColorModel = CFSTR("ColorModel");
const CFStringRef kCGImagePropertyOrientation = CFSTR("Orientation");
const CFStringRef kCGImagePropertyColorModelRGB = CFSTR("RGB");
const CFStringRef kCGImagePropertyColorModelGray = CFSTR("Gray");
const CFStringRef kCGImagePropertyColorModelCMYK = CFSTR("CMYK");
const CFStringRef kCGImageSourceCreateThumbnailFromImageAlways =
    CFSTR("kCGImageSourceCreateThumbnailFromImageAlways");
const CFStringRef kCGImageSourceCreateThumbnailFromImageIfAbsent =
    CFSTR("kCGImageSourceCreateThumbnailFromImageIfAbsent");
const CFStringRef kCGImageSourceShouldAllowFloat = CFSTR("kCGImageSourceShouldAllowFloat");
const CFStringRef kCGImageSourceThumbnailMaxPixelSize = CFSTR("kCGImageSourceThumbnailMaxPixelSize");
const CFStringRef kUTTypePNG = CFSTR("public.png");

struct QVCGImageSource : QVCFObject {
    QVCGImageSource() : QVCFObject(CGImageSourceGetTypeID()) {}
    std::u16string Describe() const override { return u"<CGImageSource>"; }
    std::string path;
    ImageFileFormat format = ImageFileFormat::Unknown;
};

CFTypeID CGImageSourceGetTypeID() {
    // The local static registers the type once, on the first call, and later calls return the same
    // id.
    static const CFTypeID id = QVCFRegisterType("CGImageSource");
    return id;
}

namespace {

QVCGImageSource* SourceOf(CGImageSourceRef source) {
    return QVCast<QVCGImageSource>(source, CGImageSourceGetTypeID());
}

// Two overloads keep resolutions as doubles and sizes as longs. An int argument would be ambiguous
// between them, which is why depth and orientation are cast to long below.
CFNumberRef NewNumber(double value) {
    return CFNumberCreate(nullptr, kCFNumberDoubleType, &value);
}

CFNumberRef NewNumber(long value) {
    return CFNumberCreate(nullptr, kCFNumberLongType, &value);
}

// Takes over the caller's reference to value: the dictionary retains its own, so the release here
// leaves the dictionary as the owner. Passing a number that is still needed elsewhere would drop a
// reference too many.
void SetOwned(CFMutableDictionaryRef d, CFStringRef key, CFNumberRef value) {
    CFDictionarySetValue(d, key, value);
    CFRelease(value);
}

} // namespace

CGImageSourceRef CGImageSourceCreateWithURL(CFURLRef url, CFDictionaryRef) {
    char path[PATH_MAX];
    if (url == nullptr ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path)) {
        return nullptr;
    }
    ImageFileFormat format = DetectImageFileFormat(path);
    // An unreadable file and an unknown format both end here, so a source that exists has a format
    // the metadata reader accepts.
    if (format == ImageFileFormat::Unknown) {
        return nullptr;
    }
    auto* source = new (std::nothrow) QVCGImageSource();
    if (source == nullptr) {
        return nullptr;
    }
    source->path = path;
    source->format = format;
    return source;
}

size_t CGImageSourceGetCount(CGImageSourceRef source) {
    return SourceOf(source) ? 1 : 0;
}

CFDictionaryRef CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef source, size_t index, CFDictionaryRef) {
    QVCGImageSource* s = SourceOf(source);
    ImageFileMetadata meta;
    if (s == nullptr || index != 0 || !ReadImageFileMetadata(s->path, s->format, meta)) {
        return nullptr;
    }
    // The standard callbacks make the dictionary retain its values, which SetOwned relies on when
    // it releases them.
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    SetOwned(d, kCGImagePropertyPixelWidth, NewNumber(meta.width));
    SetOwned(d, kCGImagePropertyPixelHeight, NewNumber(meta.height));
    // Resolution is reported for both axes or not at all.
    if (meta.dpiWidth && meta.dpiHeight) {
        SetOwned(d, kCGImagePropertyDPIWidth, NewNumber(*meta.dpiWidth));
        SetOwned(d, kCGImagePropertyDPIHeight, NewNumber(*meta.dpiHeight));
    }
    if (meta.depth > 0) {
        SetOwned(d, kCGImagePropertyDepth, NewNumber(static_cast<long>(meta.depth)));
    }
    if (!meta.colorModel.empty()) {
        // These values are constants, not new objects, so they are set without the release that
        // SetOwned does. The last branch takes any other non-empty model as CMYK, so a further
        // model name in the readers needs a case here.
        CFDictionarySetValue(d, kCGImagePropertyColorModel,
                             meta.colorModel == "RGB"    ? kCGImagePropertyColorModelRGB
                             : meta.colorModel == "Gray" ? kCGImagePropertyColorModelGray
                                                         : kCGImagePropertyColorModelCMYK);
    }
    if (meta.orientation > 0) {
        SetOwned(d, kCGImagePropertyOrientation, NewNumber(static_cast<long>(meta.orientation)));
    }
    return d;
}

CGImageRef CGImageSourceCreateThumbnailAtIndex(CGImageSourceRef source, size_t index,
                                               CFDictionaryRef options) {
    QVCGImageSource* s = SourceOf(source);
    if (s == nullptr || index != 0) {
        return nullptr;
    }
    double maxPixelSize = 0;
    bool limited = false;
    if (options != nullptr) {
        auto* n =
            static_cast<CFNumberRef>(CFDictionaryGetValue(options, kCGImageSourceThumbnailMaxPixelSize));
        if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
            CFNumberGetValue(n, kCFNumberDoubleType, &maxPixelSize);
            limited = true;
            // Written as a negation so that NaN is refused along with values below 1.
            if (!(maxPixelSize >= 1)) {
                return nullptr;
            }
        }
    }
    try {
        // Without the any-depth flag, samples come back as 8 bits, which the one byte per
        // component below depends on. Any-colour keeps grey files at one channel.
        cv::Mat image = cv::imread(s->path, cv::IMREAD_ANYCOLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (image.empty() || (image.channels() != 1 && image.channels() != 3)) {
            return nullptr;
        }
        int longest = std::max(image.cols, image.rows);
        // Without a maximum the image keeps its full size, and a smaller image is never enlarged.
        if (limited && longest > maxPixelSize) {
            // A 3000 x 2000 image with a maximum of 256.9 uses 256: k is 256 / 3000, and the
            // height 170.67 rounds to 171. For a 5000 x 1 image and 100, the height would round to
            // 0 and is raised to 1.
            double k = std::floor(maxPixelSize) / longest;
            int w = std::max(1, static_cast<int>(std::lround(image.cols * k)));
            int h = std::max(1, static_cast<int>(std::lround(image.rows * k)));
            // The longer side is set to the limit directly, so floating-point rounding in k cannot
            // shift it.
            if (image.cols >= image.rows) {
                w = static_cast<int>(std::floor(maxPixelSize));
            } else {
                h = static_cast<int>(std::floor(maxPixelSize));
            }
            cv::Mat scaled;
            cv::resize(image, scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
            image = scaled;
        }
        size_t components = static_cast<size_t>(image.channels());
        size_t bytesPerRow = static_cast<size_t>(image.cols) * components;
        std::vector<UInt8> rows(bytesPerRow * static_cast<size_t>(image.rows));
        // out is a view on the memory of rows. Its size and type match the result exactly, so
        // OpenCV writes in place; a mismatch would make it allocate a new buffer and leave rows
        // zeroed.
        cv::Mat out(image.rows, image.cols, image.type(), rows.data(), bytesPerRow);
        if (components == 3) {
            // OpenCV decodes colour as blue, green, red, while the image is handed on as red,
            // green, blue.
            cv::cvtColor(image, out, cv::COLOR_BGR2RGB);
        } else {
            image.copyTo(out);
        }
        image.release();
        // The width and height are read from out's header, not its pixels, so moving rows away in
        // the same call does not affect them.
        return QVCGImageCreateWithBytes(static_cast<size_t>(out.cols), static_cast<size_t>(out.rows),
                                        components, bytesPerRow, std::move(rows));
    } catch (const cv::Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
