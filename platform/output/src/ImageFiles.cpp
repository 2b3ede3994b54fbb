// Decoding through OpenCV (which keeps 16-bit samples and never applies an EXIF orientation), the
// file's stated depth through the ImageIO layer, and writing through libpng, libjpeg, libtiff and
// cairo's PDF surface.

#include "ImageFiles.h"

#include <corefoundation/CFNumber.h>
#include <imageio/ImageIO.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>
#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

namespace qv::output {

namespace {

// Bits per sample as the file itself states them, read from the properties of its first image.
// ReadImage needs this because OpenCV widens 1-bit samples to 8 and so hides that a file was
// bilevel. The answer is 0 when the file cannot be opened as an image source or states no depth,
// and the caller then takes the image as 8-bit.
int StatedDepth(const std::string& path) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false);
    int depth = 0;
    if (CGImageSourceRef source = url ? CGImageSourceCreateWithURL(url, nullptr) : nullptr) {
        if (CFDictionaryRef props = CGImageSourceCopyPropertiesAtIndex(source, 0, nullptr)) {
            // Borrowed from props, so it is not released here and must be read before props goes.
            auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(props, kCGImagePropertyDepth));
            if (n != nullptr) {
                CFNumberGetValue(n, kCFNumberIntType, &depth);
            }
            CFRelease(props);
        }
        CFRelease(source);
    }
    if (url != nullptr) {
        CFRelease(url);
    }
    return depth;
}

// Tells a JPEG by its leading bytes, not by the path's extension; a file of three bytes or fewer
// is never one.
bool IsJPEG(const std::vector<uint8_t>& bytes) {
    return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// A big-endian TIFF header with one IFD holding the orientation tag: the EXIF block of PNG and JPEG.
std::vector<uint8_t> ExifOrientation(int orientation) {
    // 26 bytes: the header, whose offset 8 points just past itself, then a count of one entry,
    // then tag 0x0112 of type 3 (a 16-bit number) with count 1. The value fills the first two
    // bytes of its four-byte field, so two zeros pad it, and the last four zeros say that no
    // further IFD follows. The orientation must fit one byte.
    return {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
            0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<uint8_t>(orientation),
            0,    0,    0, 0,  0, 0};
}

// A new file of a short name of its own in the target's folder: a target name near the 255-byte limit
// still has room, and no file that is there is written over.
struct ScratchFile {
    // Creates the empty file at once, which reserves the name; the writers then reopen it by path.
    // A constructor has no result to return, so callers must test created before they use path.
    explicit ScratchFile(const std::string& target) : target(target) {
        size_t slash = target.rfind('/');
        // "out/a.png" gives "out", "/a.png" gives "/", and a bare "a.png" gives ".". Staying in
        // the target's folder keeps both names on one file system, which rename needs.
        std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
        // Made as a new file would be (0666 less the umask), not mkstemp's 0600: the saved file keeps
        // the scratch file's mode.
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "/.scan-%08x", static_cast<unsigned>(random()));
            std::string candidate = folder + name;
            // O_EXCL makes the call fail with EEXIST when the name is taken, instead of opening
            // what is there.
            int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                close(fd);
                path = candidate;
                return;
            }
            // Only a name clash is worth another try; a missing folder or a refused permission
            // would fail the same way each time.
            if (errno != EEXIST) {
                break;
            }
        }
        // Still the errno of the last open, since nothing runs between that call and this line.
        // The writers turn it into their message.
        error = errno;
        created = false;
    }
    // Each early return of a writer relies on this to remove the partial file. After commit the
    // path no longer belongs to this object, so done holds the unlink back.
    ~ScratchFile() {
        if (!done && created) {
            unlink(path.c_str());
        }
    }
    // Call it only once the file is completely written and closed. The rename replaces an existing
    // target in one step, so a reader sees either the old file or the whole new one; if it fails,
    // the target stays as it was and the destructor removes the scratch file.
    bool commit(std::string* why) {
        if (std::rename(path.c_str(), target.c_str()) != 0) {
            *why = target + ": " + std::strerror(errno);
            return false;
        }
        done = true;
        return true;
    }
    std::string target;
    std::string path;
    // Set by a successful commit alone.
    bool done = false;
    // Starts true and is cleared only when the constructor found no usable name.
    bool created = true;
    int error = 0;
};

// 8-bit samples without alpha (alpha composited over white): what JPEG and the PDF page take.
std::vector<uint8_t> Flatten8(const Image& im, int* channelsOut) {
    // Grey, with or without alpha, becomes one channel; three or four channels become three.
    int colour = im.channels >= 3 ? 3 : 1;
    *channelsOut = colour;
    std::vector<uint8_t> out(static_cast<size_t>(im.width) * im.height * colour);
    size_t n = static_cast<size_t>(im.width) * im.height;
    for (size_t i = 0; i < n; ++i) {
        double a = 1.0;
        // One sample of pixel i scaled to 0..1, so that both depths share the arithmetic below.
        // The 16-bit samples lie in a byte vector in host order and are copied out with memcpy to
        // avoid a misaligned or wrongly typed read.
        auto sample = [&](int c) -> double {
            size_t k = i * im.channels + c;
            if (im.depth == 16) {
                uint16_t v;
                std::memcpy(&v, &im.samples[k * 2], 2);
                return v / 65535.0;
            }
            return im.samples[k] / 255.0;
        };
        if (im.hasAlpha()) {
            a = sample(im.channels - 1);
        }
        for (int c = 0; c < colour; ++c) {
            // White is 1.0, so the uncovered share of the pixel adds 1 - a. Black with an 8-bit
            // alpha of 128 gives 1 - 128/255, which is stored as 127; without alpha a is 1 and the
            // sample passes unchanged.
            double v = sample(c) * a + (1.0 - a);
            out[i * colour + c] = static_cast<uint8_t>(std::lround(v * 255.0));
        }
    }
    return out;
}

} // namespace

// On success fills image with tightly packed rows in RGB order, one byte per sample even for
// bilevel images. On failure sets why and leaves the caller's image untouched, because the result
// is built in a local and moved out last.
bool ReadImage(const std::string& path, Image* image, std::string* why) {
    cv::Mat m;
    try {
        m = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        // A decoder that throws is treated like one that returns nothing: both end at the empty
        // check below.
        m = cv::Mat();
    }
    if (m.empty() || m.dims != 2 || (m.depth() != CV_8U && m.depth() != CV_16U)) {
        *why = path + ": the image cannot be decoded";
        return false;
    }
    Image im;
    im.width = m.cols;
    im.height = m.rows;
    im.channels = m.channels();
    if (im.channels == 3) {
        // OpenCV hands colour over as blue, green, red, while the writers expect red first.
        cv::cvtColor(m, m, cv::COLOR_BGR2RGB);
    } else if (im.channels == 4) {
        cv::cvtColor(m, m, cv::COLOR_BGRA2RGBA);
    } else if (im.channels != 1 && im.channels != 2) {
        *why = path + ": the image's channels are not supported";
        return false;
    }
    // Only a grey file is bilevel: a palette of two colours (stated as 1 bit) decodes to colour.
    im.depth = m.depth() == CV_16U ? 16 : (StatedDepth(path) == 1 && im.channels == 1 ? 1 : 8);
    // The size comes from rowBytes, so width, channels and depth have to be set before this.
    im.samples.resize(im.rowBytes() * im.height);
    // Copied row by row because a cv::Mat may hold padding between its rows, which the packed
    // samples must not.
    for (int y = 0; y < im.height; ++y) {
        std::memcpy(im.samples.data() + im.rowBytes() * y, m.ptr(y), im.rowBytes());
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The original bytes are kept next to the decoded samples so that WritePDF can embed them
    // without a second lossy compression.
    if (IsJPEG(bytes) && (im.channels == 1 || im.channels == 3) && im.depth == 8) {
        im.jpeg = std::move(bytes);
    }
    *image = std::move(im);
    return true;
}

// Writes the samples without loss and without turning them: the orientation is only recorded in
// the eXIf chunk. The target appears under its name only after everything, the close included, has
// succeeded.
bool WritePNG(const std::string& path, const Image& im, const WriteOptions& o, std::string* why) {
    ScratchFile scratch(path);
    if (!scratch.created) {
        *why = path + ": " + std::strerror(scratch.error);
        return false;
    }
    FILE* f = std::fopen(scratch.path.c_str(), "wb");
    if (f == nullptr) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    bool bilevel = im.depth == 1 && im.channels == 1;
    // Made before the jump point: libpng's error jump skips the destructors of what comes after it.
    std::vector<uint8_t> exif = ExifOrientation(o.orientation);
    // Bilevel rows are packed eight pixels to a byte and rounded up: a width of 10 needs (10 + 7)
    // / 8 = 2 bytes.
    std::vector<uint8_t> row(bilevel ? (static_cast<size_t>(im.width) + 7) / 8 : im.rowBytes());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Cleared so that an older, unrelated errno is not reported as the reason for a failure below.
    errno = 0;
    // Reached twice: once directly, when setjmp gives 0 and writing goes on, and again with a
    // nonzero value if a later libpng call fails. The null tests come first because png_jmpbuf
    // needs a valid png.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        // Taken before the cleanup calls, which may change errno.
        int error = errno; // a failed write leaves its reason (a full disk...)
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        *why = path + ": the image could not be written" +
               (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string());
        return false;
    }
    png_init_io(png, f);
    // Indexed by the channel count, 1 to 4; entry 0 is just a filler.
    static const int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, static_cast<png_uint_32>(im.width), static_cast<png_uint_32>(im.height),
                 bilevel ? 1 : im.depth, kTypes[im.channels], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG states resolution in dots per metre and an inch is 0.0254 m: 300 dpi becomes 11811.
    auto ppm = static_cast<png_uint_32>(std::lround(o.dpi / 0.0254));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
    png_write_info(png, info);
    for (int y = 0; y < im.height; ++y) {
        const uint8_t* src = im.samples.data() + im.rowBytes() * y;
        if (bilevel) {
            // The loop below only sets bits, so those of the previous row have to be cleared
            // first.
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < im.width; ++x) {
                if (src[x] >= 128) {
                    // The leftmost pixel takes the highest bit: x = 9 sets 0x40 in byte 1. A set
                    // bit is white.
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
        } else if (im.depth == 16) {
            for (size_t i = 0; i + 1 < row.size(); i += 2) {
                uint16_t v;
                std::memcpy(&v, src + i, 2);
                // PNG wants the high byte first. Shifting the value gives that on any host: 0x1234
                // is stored as 0x12, 0x34.
                row[i] = static_cast<uint8_t>(v >> 8);
                row[i + 1] = static_cast<uint8_t>(v & 0xff);
            }
        } else {
            std::memcpy(row.data(), src, row.size());
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only here, so a failed close counts as a failed write and
    // must come before the commit.
    if (std::fclose(f) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    return scratch.commit(why);
}

namespace {
// The manager has to stay the first member: libjpeg knows only its address, and JpegErrorExit
// casts that address back to the whole struct to find the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};
// libjpeg requires that this handler does not return, so it jumps back to the setjmp in WriteJPEG,
// which cleans up and reports.
void JpegErrorExit(j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}
} // namespace

// Writes 8-bit grey or RGB, whatever the source's depth, with alpha laid over white. As in
// WritePNG the pixels are not turned; the orientation goes into an EXIF block.
bool WriteJPEG(const std::string& path, const Image& im, const WriteOptions& o, std::string* why) {
    int channels = 0;
    std::vector<uint8_t> flat = Flatten8(im, &channels);
    ScratchFile scratch(path);
    if (!scratch.created) {
        *why = path + ": " + std::strerror(scratch.error);
        return false;
    }
    FILE* f = std::fopen(scratch.path.c_str(), "wb");
    if (f == nullptr) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    // Made before the jump point: the error jump skips the destructors of what comes after it.
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> tiff = ExifOrientation(o.orientation);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.manager);
    // libjpeg's own handler ends the process; a failed write (a full disk) fails this file only.
    err.manager.error_exit = JpegErrorExit;
    errno = 0;
    // Set before jpeg_create_compress, since that call can already report an error through the
    // handler.
    if (setjmp(err.jump)) {
        int error = errno;
        jpeg_destroy_compress(&c);
        std::fclose(f);
        *why = path + ": the image could not be written" +
               (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string());
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(im.width);
    c.image_height = static_cast<JDIMENSION>(im.height);
    c.input_components = channels;
    c.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Reads in_color_space, so that must be set by now. It also resets quality and density, which
    // is why both are set after it.
    jpeg_set_defaults(&c);
    // Values outside the range are pulled to its ends: 0 becomes 1 and 150 becomes 100.
    jpeg_set_quality(&c, std::clamp(o.jpegQuality, 1, 100), TRUE);
    c.write_JFIF_header = TRUE;
    c.density_unit = 1; // dots per inch
    // The JFIF density is a whole number, so 299.7 dpi is stored as 300.
    c.X_density = static_cast<UINT16>(std::lround(o.dpi));
    c.Y_density = c.X_density;
    jpeg_start_compress(&c, TRUE);
    // A marker can be written only after jpeg_start_compress and before the first scanline.
    jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    size_t stride = static_cast<size_t>(im.width) * channels;
    // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = flat.data() + stride * c.next_scanline;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    if (std::fclose(f) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    return scratch.commit(why);
}

// Keeps depth and alpha as they are, and records resolution and orientation as tags. Bilevel
// images go out as one bit per pixel with Group 4 fax compression, the others with lossless
// deflate.
bool WriteTIFF(const std::string& path, const Image& im, const WriteOptions& o, std::string* why) {
    ScratchFile scratch(path);
    if (!scratch.created) {
        *why = path + ": " + std::strerror(scratch.error);
        return false;
    }
    // These handlers are shared by the whole process: from here on libtiff prints nothing to
    // stderr for its other users either.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    errno = 0;
    TIFF* t = TIFFOpen(scratch.path.c_str(), "w");
    if (t == nullptr) {
        *why = path + ": the file cannot be created";
        return false;
    }
    bool bilevel = im.depth == 1 && im.channels == 1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(im.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(im.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(im.channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bilevel ? 1 : im.depth));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, im.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (im.hasAlpha()) {
        // Unassociated means that the colours are not multiplied by alpha, so the samples can be
        // written as they are held.
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(o.dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(o.dpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(o.orientation));
    // The default is worked out from the size of a row, so width, channels and bit depth must be
    // set before it.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (bilevel) {
        // Min-is-black with 0 for black, as the samples are held.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    }
    std::vector<uint8_t> row(bilevel ? (static_cast<size_t>(im.width) + 7) / 8 : im.rowBytes());
    bool ok = true;
    for (int y = 0; y < im.height && ok; ++y) {
        const uint8_t* src = im.samples.data() + im.rowBytes() * y;
        if (bilevel) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < im.width; ++x) {
                if (src[x] >= 128) {
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
        } else {
            // 16-bit samples need no byte swap here, unlike in WritePNG: libtiff creates the file
            // in the host's byte order and says so in its header.
            std::memcpy(row.data(), src, row.size());
        }
        ok = TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // The last strip and the directory are written here: a failure then fails the file too.
    ok = ok && TIFFFlush(t) == 1;
    // Read before TIFFClose, which may change errno and gives no result of its own to test.
    int error = errno;
    TIFFClose(t);
    if (!ok) {
        *why = path + ": the image could not be written" +
               (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string());
        return false;
    }
    return scratch.commit(why);
}

namespace {

// The image turned upright: (a, b, c, d) maps the image's unit square onto the page's, as EXIF says.
struct Turn {
    // A point (x, y) goes to (xx*x + xy*y + x0, yx*x + yy*y + y0), with y running downwards as in
    // cairo.
    double xx, yx, xy, yy, x0, y0; // cairo_matrix_t order
    // True for the quarter turns and diagonal flips, where the page's width comes from the image's
    // height.
    bool swapsSides;
};

// For 6 the result is x' = 1 - y, y' = x: the stored top left corner (0, 0) lands at the top right
// (1, 0), a quarter turn clockwise. Values outside 2 to 8 leave the image as stored.
Turn TurnFor(int orientation) {
    switch (orientation) {
    case 2:
        return {-1, 0, 0, 1, 1, 0, false};
    case 3:
        return {-1, 0, 0, -1, 1, 1, false};
    case 4:
        return {1, 0, 0, -1, 0, 1, false};
    case 5:
        return {0, 1, 1, 0, 0, 0, true};
    case 6:
        return {0, 1, -1, 0, 1, 0, true};
    case 7:
        return {0, -1, -1, 0, 1, 1, true};
    case 8:
        return {0, -1, 1, 0, 0, 1, true};
    default:
        return {1, 0, 0, 1, 0, 0, false};
    }
}

// Cairo calls this for each piece of the PDF. A short write puts the surface into an error state
// that stays, so WritePDF can find it later by asking for the status.
cairo_status_t AppendToFile(void* closure, const unsigned char* data, unsigned int length) {
    FILE* f = static_cast<FILE*>(closure);
    return std::fwrite(data, 1, length, f) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// Converts the samples to cairo's 32-bit pixels. The caller owns the surface and must check its
// status, because a failed creation comes back as a surface in an error state, not as null.
cairo_surface_t* PageSurface(const Image& im) {
    bool alpha = im.hasAlpha();
    cairo_surface_t* s =
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, im.width, im.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        return s;
    }
    // Cairo asks for a flush before its pixels are touched directly and for mark_dirty afterwards,
    // so that it does not go on using older contents.
    cairo_surface_flush(s);
    unsigned char* base = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    auto sample = [&](size_t k) -> unsigned {
        if (im.depth == 16) {
            uint16_t v;
            std::memcpy(&v, &im.samples[k * 2], 2);
            // 65535 / 255 is 257, so this divides with rounding: 65535 gives 255 and 32768 gives
            // 128.
            return (v + 128u) / 257u;
        }
        return im.samples[k];
    };
    for (int y = 0; y < im.height; ++y) {
        // Rows are found through cairo's stride, which may be larger than four bytes times the
        // width.
        auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(stride) * y);
        for (int x = 0; x < im.width; ++x) {
            size_t k = (static_cast<size_t>(y) * im.width + x) * im.channels;
            unsigned r, g, b, a = 255;
            if (im.channels >= 3) {
                r = sample(k), g = sample(k + 1), b = sample(k + 2);
            } else {
                r = g = b = sample(k);
            }
            if (alpha) {
                a = sample(k + im.channels - 1);
                r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255; // premultiplied
            }
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

} // namespace

// Makes one page per entry, in order, each sized from its own image and resolution. Here the
// orientation is applied to the drawing, not recorded as a tag. Each page's image pointer must be
// valid for the whole call.
bool WritePDF(const std::string& path, const std::vector<PDFPage>& pages, std::string* why) {
    if (pages.empty()) {
        *why = path + ": no pages";
        return false;
    }
    ScratchFile scratch(path);
    if (!scratch.created) {
        *why = path + ": " + std::strerror(scratch.error);
        return false;
    }
    FILE* f = std::fopen(scratch.path.c_str(), "wb");
    if (f == nullptr) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    errno = 0;
    // The size given here is only a start; each page sets its own before anything is drawn on it.
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(AppendToFile, f, 612, 792);
    cairo_t* cr = cairo_create(pdf);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    for (const PDFPage& page : pages) {
        if (!ok) {
            break;
        }
        const Image& im = *page.image;
        double dpi = page.options.dpi > 0 ? page.options.dpi : 72.0;
        // PDF units are 1/72 inch: 3300 x 2550 pixels at 300 dpi make 792 x 612 points, and
        // orientation 6 swaps them into a 612 x 792 page.
        double w = im.width * 72.0 / dpi;
        double h = im.height * 72.0 / dpi;
        Turn turn = TurnFor(page.options.orientation);
        double pageW = turn.swapsSides ? h : w;
        double pageH = turn.swapsSides ? w : h;
        cairo_pdf_surface_set_size(pdf, pageW, pageH);
        cairo_surface_t* img = PageSurface(im);
        if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(img);
            ok = false;
            // Leaves the loop instead of returning, so that the cairo objects and the file are
            // still released below.
            break;
        }
        if (!im.jpeg.empty()) {
            // The surface keeps the bytes; the PDF carries them as the page's image unchanged.
            auto* copy = new std::vector<uint8_t>(im.jpeg);
            cairo_surface_set_mime_data(
                img, CAIRO_MIME_TYPE_JPEG, copy->data(), copy->size(),
                [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); }, copy);
        }
        cairo_save(cr);
        // Page space: the image's unit square turned upright, then scaled to the page.
        cairo_scale(cr, pageW, pageH);
        cairo_matrix_t m;
        cairo_matrix_init(&m, turn.xx, turn.yx, turn.xy, turn.yy, turn.x0, turn.y0);
        cairo_transform(cr, &m);
        // The last scale added is the first applied to a point: pixels shrink to the unit square,
        // are turned within it, then grow to the page. Another order would turn the image off the
        // page.
        cairo_scale(cr, 1.0 / im.width, 1.0 / im.height);
        cairo_set_source_surface(cr, img, 0, 0);
        // Keeps the scan's pixels hard-edged instead of smoothing them when the page is scaled.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(img);
        cairo_show_page(cr);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the document through AppendToFile, so it has to come before
    // both the status check and the fclose.
    cairo_surface_finish(pdf);
    ok = ok && cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pdf);
    bool closed = std::fclose(f) == 0;
    int writeError = errno; // what a failed write or the close left (a full disk...)
    if (!closed || !ok) {
        *why = path + ": the PDF could not be written" +
               (writeError != 0 ? std::string(" (") + std::strerror(writeError) + ")" : std::string());
        return false;
    }
    return scratch.commit(why);
}

} // namespace qv::output
