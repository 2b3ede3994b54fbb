// Pixels as premultiplied float RGBA; geometry through OpenCV's warps with the plane's lower-left
// origin turned into OpenCV's top-left rows.

#include <scandesk/SCImage.h>

#include <capturekit/ImageAnalysisHelper.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <tiffio.h>

#include <algorithm>
#include <cmath>

// Turns decoded samples, files, CGImages or a flat colour into one pixel format and derives new
// images from it. The loaders bring their samples to OpenCV's blue-first channel order and hand
// them to createWithMat, which makes red-first floats, premultiplies them and finishes in
// createWithPixels. Transforming, cropping and compositing leave their source images untouched and
// build a new image with its own extent. Rows run downwards while the extent's y runs upwards, so
// each of these three steps has to flip between the two. Input that cannot be used gives a null
// image, and bgra8 undoes the premultiplying to give 8-bit output.
const NSClass& SCImage::classObject() {
    static const NSClass c = NSClass::make<SCImage, NSObject>("SCImage");
    return c;
}

// Counterclockwise for positive angles in a plane whose y points up. The matrix acts as x' = a x +
// c y + tx and y' = b x + d y + ty.
SCAffineTransform SCAffineTransform::rotationDegrees(double degrees) {
    double r = degrees * M_PI / 180.0;
    double cs = std::cos(r), sn = std::sin(r);
    return {cs, sn, -sn, cs, 0, 0};
}

// The matrix product this x o: the result applies o first and then this transform, so swapping the
// two gives a different result. For example, a rotation concatenated with a move rotates the moved
// point, which is why o.tx and o.ty go through a, b, c and d.
SCAffineTransform SCAffineTransform::concat(const SCAffineTransform& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b,        a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
}

// Every constructor path ends here. The pixels must already be premultiplied RGBA; only the
// element type is checked, and the extent is taken as given, so the caller must make it fit the
// columns and rows. Moving a cv::Mat hands over the buffer without copying, so the caller must not
// write to shared data afterwards.
SCImage* SCImage::createWithPixels(cv::Mat pixels, NSRect extent) {
    if (pixels.empty() || pixels.type() != CV_32FC4) {
        return nullptr;
    }
    SCImage* image = SCImage::alloc();
    image->mPixels = std::move(pixels);
    image->mExtent = extent;
    return image;
}

// Expects grey, BGR or BGRA samples with straight alpha. Any other channel count, such as grey
// with alpha, gives null.
SCImage* SCImage::createWithMat(const cv::Mat& samples) {
    if (samples.empty()) {
        return nullptr;
    }
    // An image too large for the memory there is makes no image: OpenCV's failure stays here.
    try {
        // Brings full scale to 1.0: 65535 in 16 bits and 255 in 8 bits both become 1. Other depths
        // keep their values, so float samples are expected to be in 0 to 1 already.
        double scale = samples.depth() == CV_16U  ? 1.0 / 65535.0
                       : samples.depth() == CV_8U ? 1.0 / 255.0
                                                  : 1.0;
        cv::Mat rgba;
        switch (samples.channels()) {
        case 1:
            cv::cvtColor(samples, rgba, cv::COLOR_GRAY2RGBA);
            break;
        case 3:
            cv::cvtColor(samples, rgba, cv::COLOR_BGR2RGBA);
            break;
        case 4:
            cv::cvtColor(samples, rgba, cv::COLOR_BGRA2RGBA);
            break;
        default:
            return nullptr;
        }
        cv::Mat pixels;
        // Conversion to float comes after cvtColor because cvtColor fills a missing alpha with the
        // depth's own maximum, such as 255, which this scale then turns into 1. That is also why
        // only four-channel input needs premultiplying.
        rgba.convertTo(pixels, CV_32FC4, scale);
        if (samples.channels() == 4) {
            // Premultiply: colour times alpha.
            pixels.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) {
                // For example, straight (1, 0.5, 0) with alpha 0.5 becomes (0.5, 0.25, 0).
                p[0] *= p[3];
                p[1] *= p[3];
                p[2] *= p[3];
            });
        }
        return createWithPixels(std::move(pixels), NSMakeRect(0, 0, samples.cols, samples.rows));
    } catch (const cv::Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

SCImage* SCImage::createWithCGImage(CGImageRef image) {
    const UInt8* bytes = QVCGImageGetBytes(image);
    size_t w = CGImageGetWidth(image), h = CGImageGetHeight(image);
    size_t components = w > 0 ? CGImageGetBitsPerPixel(image) / 8 : 0;
    if (bytes == nullptr || w == 0 || h == 0 || components == 0) {
        return nullptr;
    }
    // A view of the image's own bytes, with its row stride, not a copy. It is valid only while the
    // image lives; createWithMat converts into buffers of its own, so the result does not depend
    // on it.
    cv::Mat rows(static_cast<int>(h), static_cast<int>(w), CV_8UC(static_cast<int>(components)),
                 const_cast<UInt8*>(bytes), CGImageGetBytesPerRow(image));
    cv::Mat samples;
    switch (components) {
    case 1:
        samples = rows;
        break;
    case 3:
        cv::cvtColor(rows, samples, cv::COLOR_RGB2BGR);
        break;
    case 4:
        // Only alpha-last data counts as RGBA. Every other four-byte layout takes the ink branch.
        if (CGImageGetAlphaInfo(image) == kCGImageAlphaLast) {
            cv::cvtColor(rows, samples, cv::COLOR_RGBA2BGRA);
        } else {
            // CMYK: each colour is (1 - ink) (1 - black).
            samples.create(rows.size(), CV_8UC3);
            for (int y = 0; y < rows.rows; ++y) {
                const cv::Vec4b* in = rows.ptr<cv::Vec4b>(y);
                cv::Vec3b* out = samples.ptr<cv::Vec3b>(y);
                for (int x = 0; x < rows.cols; ++x) {
                    // Ink bytes run from 0 for none to 255 for full. Yellow ink lowers blue,
                    // magenta green and cyan red, hence the reversed indexes. With magenta 100 and
                    // black 55, k is 200 and green is 155 * 200 / 255 = 121, rounded down.
                    int k = 255 - in[x][3];
                    out[x] = cv::Vec3b(static_cast<uchar>((255 - in[x][2]) * k / 255),
                                       static_cast<uchar>((255 - in[x][1]) * k / 255),
                                       static_cast<uchar>((255 - in[x][0]) * k / 255));
                }
            }
        }
        break;
    default:
        return nullptr;
    }
    return createWithMat(samples);
}

namespace {

int TIFFQuiet(TIFF*, void*, const char*, const char*, va_list) {
    // A non-zero answer tells libtiff the message has been dealt with, so its global handlers are
    // not called as well.
    return 1;
}

// TIFF rows as stored: OpenCV's reader turns some files by their orientation tag, which is the
// renderer's to apply. Grey, RGB and RGBA of 8 or 16 bits in one plane; anything else is left to
// OpenCV (empty answer).
cv::Mat ReadStoredTIFF(const std::string& path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return {};
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, TIFFQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TIFFQuiet, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    // The open call has taken what it needs from the options, so they are freed before the null
    // check and both outcomes are covered.
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) {
        return {};
    }
    uint32_t width = 0, height = 0;
    uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    // This tag has no default in libtiff. If it is absent the value stays 0, which matches neither
    // grey nor RGB, and the file is left to OpenCV.
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    bool grey = photometric == PHOTOMETRIC_MINISBLACK && spp == 1;
    bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
    cv::Mat rows;
    if ((grey || rgb) && (bps == 8 || bps == 16) && planar == PLANARCONFIG_CONTIG && width > 0 &&
        height > 0 && width <= 1u << 16 && height <= 1u << 16) {
        rows.create(int(height), int(width), CV_MAKETYPE(bps == 8 ? CV_8U : CV_16U, spp));
        // Scanlines are decoded straight into the matrix rows, so libtiff's line length must equal
        // the row length exactly. A line of 100 RGB pixels at 16 bits has to be 600 bytes.
        if (static_cast<size_t>(TIFFScanlineSize(tiff)) != rows.step[0]) {
            rows.release();
        }
        for (uint32_t r = 0; !rows.empty() && r < height; ++r) {
            if (TIFFReadScanline(tiff, rows.ptr(int(r)), r, 0) < 0) {
                // One failed line discards the whole image. Releasing the matrix also ends the
                // loop and makes the answer empty. Tiled files end up here too, since libtiff
                // refuses to read them by scanline.
                rows.release();
            }
        }
    }
    TIFFClose(tiff);
    if (!rows.empty() && rgb) {
        // libtiff delivers red first, while createWithMat expects blue first.
        cv::cvtColor(rows, rows, spp == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_RGBA2BGRA);
    }
    return rows;
}

} // namespace

bool SCImage::isWithinPixelBudget(const std::string& path) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), false);
    // A path that cannot be made into a URL counts as within the budget. Loading does not ask this
    // question itself, so a caller that wants the limit must check before
    // createWithContentsOfFile.
    bool within = url == nullptr || ImageAnalysisHelper::isWithinPixelBudget(url);
    if (url != nullptr) {
        CFRelease(url);
    }
    return within;
}

SCImage* SCImage::createWithContentsOfFile(const std::string& path) {
    try {
        cv::Mat stored = ReadStoredTIFF(path);
        if (!stored.empty()) {
            return createWithMat(stored);
        }
        // Reached when the TIFF reader gave nothing, which includes files that are not TIFF. The
        // flags keep the bit depth and alpha channel and leave the orientation unapplied, as the
        // first reader does. An unreadable file gives an empty matrix, which createWithMat turns
        // into null.
        cv::Mat samples = cv::imread(path, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
        return createWithMat(samples);
    } catch (const cv::Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Takes a straight colour and premultiplies it. The buffer size is the extent rounded to whole
// pixels, so a side below half a pixel gives null.
SCImage* SCImage::createWithColor(cv::Vec4f rgba, NSRect extent) {
    int w = static_cast<int>(std::lround(extent.size.width));
    int h = static_cast<int>(std::lround(extent.size.height));
    if (w <= 0 || h <= 0) {
        return nullptr;
    }
    cv::Vec4f p(rgba[0] * rgba[3], rgba[1] * rgba[3], rgba[2] * rgba[3], rgba[3]);
    return createWithPixels(cv::Mat(h, w, CV_32FC4, cv::Scalar(p[0], p[1], p[2], p[3])), extent);
}

// Works on a clone because the division happens in place and the stored pixels must stay
// premultiplied.
cv::Mat SCImage::bgra8() const {
    cv::Mat straight = mPixels.clone();
    straight.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) {
        // Fully transparent pixels have no colour to recover, and dividing by their alpha would
        // give infinities or NaN.
        if (p[3] > 0) {
            p[0] /= p[3];
            p[1] /= p[3];
            p[2] /= p[3];
        }
    });
    cv::Mat rgba8, out;
    straight.convertTo(rgba8, CV_8UC4, 255.0); // rounds and saturates
    cv::cvtColor(rgba8, out, cv::COLOR_RGBA2BGRA);
    return out;
}

namespace {

// True for flips, quarter turns and shifts by whole pixels, where each output centre falls on a
// source centre. The comparisons are exact, so coefficients that carry rounding noise choose
// linear interpolation.
bool IsWholePixelMove(const SCAffineTransform& t) {
    auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
    bool axes =
        (t.b == 0 && t.c == 0 && t.a != 0 && t.d != 0) || (t.a == 0 && t.d == 0 && t.b != 0 && t.c != 0);
    return axes && unit(t.a) && unit(t.b) && unit(t.c) && unit(t.d) && t.tx == std::floor(t.tx) &&
           t.ty == std::floor(t.ty);
}

} // namespace

SCImage* SCImage::createTransformed(const SCAffineTransform& t) const {
    const NSRect& e = mExtent;
    NSPoint corners[4] = {t.apply({e.origin.x, e.origin.y}), t.apply({e.origin.x + e.size.width, e.origin.y}),
                          t.apply({e.origin.x, e.origin.y + e.size.height}),
                          t.apply({e.origin.x + e.size.width, e.origin.y + e.size.height})};
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const NSPoint& p : corners) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Whole pixels; a hair of rounding noise does not add a row.
    const double eps = 1e-6;
    // With minX at -1e-10 the floor is 0 rather than -1, and with maxX at 100 + 1e-10 the ceiling
    // below stays 100.
    double ox = std::floor(minX + eps), oy = std::floor(minY + eps);
    int w = static_cast<int>(std::ceil(maxX - eps) - ox);
    int h = static_cast<int>(std::ceil(maxY - eps) - oy);
    if (w <= 0 || h <= 0) {
        return nullptr;
    }
    double det = t.a * t.d - t.b * t.c;
    // A transform that flattens the plane onto a line has no inverse, yet its bounding box can
    // still have an area, as when a, b, c and d are all 1.
    if (det == 0) {
        return nullptr;
    }
    // Output pixel (col, row) has its centre at (ox + col + 0.5, oy + h - row - 0.5); the inverse
    // transform takes it to the source plane, whose point (X, Y) is source pixel
    // (X - sx - 0.5, sy + sh - Y - 0.5).
    double ia = t.d / det, ib = -t.b / det, ic = -t.c / det, id = t.a / det;
    double itx = -(ia * t.tx + ic * t.ty), ity = -(ib * t.tx + id * t.ty);
    double sx = e.origin.x, sy = e.origin.y, sh = e.size.height;
    // X = ia (ox + col + .5) + ic (oy + h - row - .5) + itx ; Y likewise.
    double X0 = ia * (ox + 0.5) + ic * (oy + h - 0.5) + itx;
    double Y0 = ib * (ox + 0.5) + id * (oy + h - 0.5) + ity;
    // Exact quarter turn of a 100 x 50 image at the origin (a = 0, b = 1, c = -1, d = 0): the
    // output is 50 x 100 with ox = -50, X0 = 99.5 and Y0 = 49.5. The matrix becomes (0, -1, 99; 1,
    // 0, 0), so output pixel (0, 0) reads source column 99 of row 0, the top right corner.
    cv::Matx23d m(ia, -ic, X0 - sx - 0.5, -ib, id, sy + sh - Y0 - 0.5);
    cv::Mat out;
    int interpolation = IsWholePixelMove(t) ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    // WARP_INVERSE_MAP says the matrix already leads from output to source; without it OpenCV
    // would invert it again. Outside the source, transparent black is blended in, which fits
    // premultiplied pixels.
    cv::warpAffine(mPixels, out, m, cv::Size(w, h), interpolation | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0, 0));
    return createWithPixels(std::move(out), NSMakeRect(ox, oy, w, h));
}

SCImage* SCImage::createCropped(NSRect rect) const {
    const NSRect& e = mExtent;
    double x0 = std::max(rect.origin.x, e.origin.x);
    double y0 = std::max(rect.origin.y, e.origin.y);
    double x1 = std::min(rect.origin.x + rect.size.width, e.origin.x + e.size.width);
    double y1 = std::min(rect.origin.y + rect.size.height, e.origin.y + e.size.height);
    long c0 = std::lround(x0 - e.origin.x), c1 = std::lround(x1 - e.origin.x);
    // The top edge of the rectangle gives the first row. For a 100 x 50 image at the origin, a
    // crop with y from 5 to 15 takes rows 35 up to 45.
    long r0 = std::lround(e.origin.y + e.size.height - y1), r1 = std::lround(e.origin.y + e.size.height - y0);
    c0 = std::max(0L, c0);
    r0 = std::max(0L, r0);
    c1 = std::min<long>(mPixels.cols, c1);
    r1 = std::min<long>(mPixels.rows, r1);
    // No overlap with the image, or less than a pixel after rounding.
    if (c1 <= c0 || r1 <= r0) {
        return nullptr;
    }
    // The clone gives the result its own buffer; a plain submatrix would share this image's pixels
    // and keep all of them in memory. The new extent is computed from the rounded columns and
    // rows, so it can differ slightly from the rectangle asked for.
    cv::Mat part = mPixels(cv::Range(int(r0), int(r1)), cv::Range(int(c0), int(c1))).clone();
    return createWithPixels(std::move(part), NSMakeRect(e.origin.x + c0, e.origin.y + e.size.height - r1,
                                                        double(c1 - c0), double(r1 - r0)));
}

// Puts this image over the background on a canvas that covers both extents; what neither covers
// stays transparent. Without a background the result is a plain copy.
SCImage* SCImage::createOver(const SCImage* background) const {
    if (background == nullptr) {
        return createWithPixels(mPixels.clone(), mExtent);
    }
    const NSRect& a = mExtent;
    const NSRect& b = background->mExtent;
    double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    int w = int(std::lround(x1 - x0)), h = int(std::lround(y1 - y0));
    cv::Mat out(h, w, CV_32FC4, cv::Scalar(0, 0, 0, 0));
    // Finds where an image's top left pixel lies on the canvas. With the canvas top y1 at 50, an
    // image 20 high standing on y = 0 starts at row 30.
    auto place = [&](const SCImage* image) -> cv::Rect {
        const NSRect& e = image->mExtent;
        return cv::Rect(int(std::lround(e.origin.x - x0)),
                        int(std::lround(y1 - (e.origin.y + e.size.height))), image->mPixels.cols,
                        image->mPixels.rows);
    };
    // The background must be on the canvas before the blend, which reads it as the destination. A
    // plain copy is enough since nothing lies beneath it.
    background->mPixels.copyTo(out(place(background)));
    // Source over, premultiplied: out = source + destination x (1 - source alpha).
    cv::Mat region = out(place(this));
    for (int r = 0; r < region.rows; ++r) {
        const cv::Vec4f* s = mPixels.ptr<cv::Vec4f>(r);
        cv::Vec4f* d = region.ptr<cv::Vec4f>(r);
        for (int c = 0; c < region.cols; ++c) {
            float k = 1.0f - s[c][3];
            // Half-transparent red (0.5, 0, 0, 0.5) over opaque white gives (1, 0.5, 0.5, 1);
            // alpha follows the same formula as the colours. The region is a view of the canvas,
            // so the writes land in the result.
            d[c] = s[c] + d[c] * k;
        }
    }
    return createWithPixels(std::move(out), NSMakeRect(x0, y0, w, h));
}
