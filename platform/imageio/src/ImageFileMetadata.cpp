// File headers through libpng, libjpeg and libtiff; PNG writing through libpng.

#include "ImageFileMetadata.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace {

// Finds out a file's format, reads its size, resolution, depth, colour model and orientation, and
// writes PNG files. DetectImageFileFormat looks at the leading bytes; ReadImageFileMetadata takes
// that format and picks the reader. PNG and JPEG share one opened FILE and the EXIF parser, while
// TIFF and the remaining formats open the path themselves. Errors in libpng and libjpeg return by
// longjmp to a setjmp in the function that owns the library's structs, which frees them and
// reports false.
constexpr double kMetresPerInch = 0.0254;
constexpr unsigned kOrientationTag = 0x0112;

// ---- PNG ----

void PNGError(png_structp png, png_const_charp) {
    // libpng requires that an error handler does not return. The jump lands in ReadPNG or
    // WritePNGStream, whichever made this png struct, and the message is dropped.
    longjmp(png_jmpbuf(png), 1);
}

// Empty on purpose: without a handler, libpng would print warnings to standard error.
void PNGWarning(png_structp, png_const_charp) {}

bool ReadPNG(FILE* file, ImageFileMetadata& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGError, PNGWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    bool ok = false;
    // The first pass gives 0. A later libpng error comes back here with 1, skips the block and
    // reaches the destroy call with ok still false.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        // Reads the chunks ahead of the pixel data; no rows are decoded.
        png_read_info(png, info);
        out.width = static_cast<long>(png_get_image_width(png, info));
        out.height = static_cast<long>(png_get_image_height(png, info));
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        // Without the metre unit, pHYs states only the pixel's aspect ratio. With it, 11811 pixels
        // per metre times 0.0254 is 299.9994, rounded to 300.
        if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
            out.dpiWidth = std::round(x * kMetresPerInch);
            out.dpiHeight = std::round(y * kMetresPerInch);
        }
        int colourType = png_get_color_type(png, info);
        out.depth = png_get_bit_depth(png, info);
        // Palette images carry the colour bit too, so they count as RGB; an alpha channel makes no
        // difference.
        out.colorModel = (colourType & PNG_COLOR_MASK_COLOR) != 0 ? "RGB" : "Gray";
        png_uint_32 exifSize = 0;
        png_bytep exif = nullptr;
        // The PNG chunk starts directly with the TIFF-style header, so unlike in JPEG no prefix is
        // skipped.
        if (png_get_eXIf_1(png, info, &exifSize, &exif) != 0 && exif != nullptr) {
            out.orientation = ExifOrientation(exif, exifSize);
        }
        ok = out.width > 0 && out.height > 0;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

// ---- JPEG ----

struct JPEGError {
    // Has to stay the first member: JPEGErrorExit gets only a pointer to the manager and casts it
    // back to the whole struct to find the jump buffer.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void JPEGErrorExit(j_common_ptr info) {
    longjmp(reinterpret_cast<JPEGError*>(info->err)->jump, 1);
}

void JPEGOutputMessage(j_common_ptr) {}

bool ReadJPEG(FILE* file, ImageFileMetadata& out) {
    jpeg_decompress_struct info;
    JPEGError error;
    info.err = jpeg_std_error(&error.manager);
    // jpeg_std_error fills in the whole manager, so the replacements must follow it. The default
    // error_exit would end the process.
    error.manager.error_exit = JPEGErrorExit;
    error.manager.output_message = JPEGOutputMessage;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // libjpeg drops APP1 markers unless told before the header is read to keep them; 0xFFFF is
    // enough for a marker of any length.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    out.depth = info.data_precision;
    out.colorModel = info.num_components == 1   ? "Gray"
                     : info.num_components == 3 ? "RGB"
                     : info.num_components == 4 ? "CMYK"
                                                : "";
    // The saved markers belong to info and must be read before it is destroyed. APP1 also carries
    // other data such as XMP, so the search goes on until a marker starts with the Exif prefix.
    // EXIF offsets count from after those 6 bytes, hence the shifted pointer and length.
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            out.orientation = ExifOrientation(m->data + 6, m->data_length - 6);
            break;
        }
    }
    out.width = static_cast<long>(info.image_width);
    out.height = static_cast<long>(info.image_height);
    // Unit 0 gives only an aspect ratio, so no resolution is set. Unit 2 is per centimetre: 118
    // becomes 299.72 dpi.
    if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0) {
        if (info.density_unit == 1) {
            out.dpiWidth = info.X_density;
            out.dpiHeight = info.Y_density;
        } else if (info.density_unit == 2) {
            out.dpiWidth = info.X_density * 2.54;
            out.dpiHeight = info.Y_density * 2.54;
        }
    }
    jpeg_destroy_decompress(&info);
    return out.width > 0 && out.height > 0;
}

// ---- TIFF ----

int TIFFQuiet(TIFF*, void*, const char*, const char*, va_list) {
    // A nonzero result tells libtiff that the message is dealt with, so it does not go on to the
    // global handler that prints it.
    return 1;
}

bool ReadTIFF(const std::string& path, ImageFileMetadata& out) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, TIFFQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TIFFQuiet, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    // The options are needed only during the open call, so freeing them here covers success and
    // failure alike.
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) {
        return false;
    }
    // TIFFGetField is variadic and writes through untyped pointers, so each variable must have the
    // exact type libtiff uses for its tag: 32 bits for the size, float for resolution, 16 bits for
    // the others.
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    out.width = static_cast<long>(width);
    out.height = static_cast<long>(height);
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    bool hasX = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1;
    bool hasY = TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1;
    // The defaulted calls supply the TIFF defaults for absent tags: inches for the unit here and 1
    // bit per sample below.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    uint16_t bits = 1, photometric = 0, orientation = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    out.depth = bits;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1) {
        // Palette and YCbCr files hold colour that decodes to RGB, so they are reported as such.
        // Other kinds leave the model empty, and the key is then omitted.
        switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            out.colorModel = "Gray";
            break;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_PALETTE:
        case PHOTOMETRIC_YCBCR:
            out.colorModel = "RGB";
            break;
        case PHOTOMETRIC_SEPARATED:
            out.colorModel = "CMYK";
            break;
        default:
            break;
        }
    }
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) == 1 && orientation >= 1 && orientation <= 8) {
        out.orientation = orientation;
    }
    TIFFClose(tiff);
    if (hasX && hasY && x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y)) {
        // 118.11 per centimetre gives about 300 dpi. A file with no absolute unit gets factor 0
        // and so no resolution.
        double toInch = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
        if (toInch > 0) {
            out.dpiWidth = x * toInch;
            out.dpiHeight = y * toInch;
        }
    }
    return out.width > 0 && out.height > 0;
}

// Formats without a header reader of ours: the size comes from decoding.
bool ReadOther(const std::string& path, ImageFileMetadata& out) {
    cv::Mat image;
    try {
        image = cv::imread(path, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception&) {
        return false;
    }
    // Only the size is filled in; depth, colour model, resolution and orientation stay at their
    // defaults.
    out.width = image.cols;
    out.height = image.rows;
    return !image.empty();
}

} // namespace

// Walks the first directory of a TIFF-style block: byte order mark, directory offset at byte 4,
// then a 2-byte count and entries of 12 bytes. Returns 1 to 8, or 0 when the block is malformed,
// the tag is absent or its value is out of range.
int ExifOrientation(const unsigned char* data, size_t size) {
    if (data == nullptr || size < 8) {
        return 0;
    }
    bool little;
    if (std::memcmp(data, "II*\0", 4) == 0) {
        little = true;
    } else if (std::memcmp(data, "MM\0*", 4) == 0) {
        little = false;
    } else {
        return 0;
    }
    // Neither reader checks bounds, so each use must first make sure that the bytes lie within
    // size.
    auto u16 = [&](size_t at) -> unsigned {
        return little ? data[at] | (data[at + 1] << 8) : (data[at] << 8) | data[at + 1];
    };
    auto u32 = [&](size_t at) -> size_t {
        return little ? size_t(data[at]) | (size_t(data[at + 1]) << 8) | (size_t(data[at + 2]) << 16) |
                            (size_t(data[at + 3]) << 24)
                      : (size_t(data[at]) << 24) | (size_t(data[at + 1]) << 16) |
                            (size_t(data[at + 2]) << 8) | size_t(data[at + 3]);
    };
    size_t ifd = u32(4);
    // Comparing ifd with size first keeps the unsigned subtraction from wrapping, and subtracting
    // avoids a sum that could overflow.
    if (ifd > size || size - ifd < 2) {
        return 0;
    }
    unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        // With the directory at 8, the second entry starts at 8 + 2 + 12 = 22 and needs 34 bytes
        // of data. The count comes from the file and may promise more entries than there are, so
        // each one is checked.
        size_t entry = ifd + 2 + size_t(i) * 12;
        if (entry > size || size - entry < 12) {
            return 0;
        }
        if (u16(entry) == kOrientationTag && u16(entry + 2) == 3 /* SHORT */) {
            // A SHORT sits in the first two bytes of the 4-byte value field in either byte order.
            unsigned value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 0;
        }
    }
    return 0;
}

// Goes by content, so a wrong file extension does no harm. The count of bytes read guards each
// comparison for short files, and OpenCV is asked last, only for a file that is not empty.
ImageFileFormat DetectImageFileFormat(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return ImageFileFormat::Unknown;
    }
    unsigned char head[8] = {};
    size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (n >= 8 && png_sig_cmp(head, 0, 8) == 0) {
        return ImageFileFormat::PNG;
    }
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return ImageFileFormat::JPEG;
    }
    if (n >= 4 && ((std::memcmp(head, "II*\0", 4) == 0) || (std::memcmp(head, "MM\0*", 4) == 0))) {
        return ImageFileFormat::TIFF;
    }
    try {
        if (n > 0 && cv::haveImageReader(path)) {
            return ImageFileFormat::Other;
        }
    } catch (const cv::Exception&) {
    }
    return ImageFileFormat::Unknown;
}

bool ReadImageFileMetadata(const std::string& path, ImageFileFormat format, ImageFileMetadata& out) {
    // Clears values from an earlier read, since the readers set only what the file states.
    out = ImageFileMetadata();
    if (format == ImageFileFormat::TIFF) {
        return ReadTIFF(path, out);
    }
    if (format == ImageFileFormat::Other) {
        return ReadOther(path, out);
    }
    if (format != ImageFileFormat::PNG && format != ImageFileFormat::JPEG) {
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // Library errors jump no further than the reader that set the jump point, so both readers
    // return normally and the file is closed on failure as well.
    bool ok = format == ImageFileFormat::PNG ? ReadPNG(file, out) : ReadJPEG(file, out);
    std::fclose(file);
    return ok;
}

namespace {

// The rows of one PNG write; kept out of the function that calls setjmp.
struct PNGWrite {
    const unsigned char* rows;
    long height;
    long bytesPerRow;
};

bool WritePNGStream(FILE* file, const PNGWrite& w, png_uint_32 width, int colourType, png_uint_32 ppmX,
                    png_uint_32 ppmY) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGError, PNGWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        // A scratch copy for the next reader: speed matters more than size, so the rows are stored
        // as they are.
        png_set_compression_level(png, 0);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_IHDR(png, info, width, static_cast<png_uint_32>(w.height), 8, colourType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Both axes are needed; a zero from PixelsPerMetre on either one leaves the chunk out.
        if (ppmX > 0 && ppmY > 0) {
            png_set_pHYs(png, info, ppmX, ppmY, PNG_RESOLUTION_METER);
        }
        png_write_info(png, info);
        for (long y = 0; y < w.height; ++y) {
            // Stepping by bytesPerRow skips any padding; libpng itself takes just the bytes that
            // the width and colour type call for.
            png_write_row(png, const_cast<png_bytep>(w.rows + y * w.bytesPerRow));
        }
        png_write_end(png, info);
        // Reached only after the end chunk is written, so an error in any row leaves ok false.
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

// Returns 0 for "no resolution". 300 dpi gives 11811.02, stored as 11811, which ReadPNG rounds
// back to 300. The negated comparison refuses NaN, and the upper limit keeps the result near 39
// million, well within 32 bits.
png_uint_32 PixelsPerMetre(std::optional<double> dpi) {
    if (!dpi || !(*dpi > 0) || *dpi > 1e6) {
        return 0;
    }
    return static_cast<png_uint_32>(std::lround(*dpi / kMetresPerInch));
}

} // namespace

bool WritePNGFile(const std::string& path, const unsigned char* rows, long width, long height, int components,
                  long bytesPerRow, std::optional<double> dpiWidth, std::optional<double> dpiHeight) {
    // Two components, or any other count, have no colour type here and are refused. This and the
    // size checks come before fopen, which would empty an existing file.
    int colourType = components == 1   ? PNG_COLOR_TYPE_GRAY
                     : components == 3 ? PNG_COLOR_TYPE_RGB
                     : components == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                       : -1;
    if (rows == nullptr || colourType < 0 || width <= 0 || height <= 0 || width > PNG_UINT_31_MAX ||
        height > PNG_UINT_31_MAX) {
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // A resolution given for one axis serves for both; when neither is given, both stay unset.
    if (!dpiWidth) {
        dpiWidth = dpiHeight;
    }
    if (!dpiHeight) {
        dpiHeight = dpiWidth;
    }
    PNGWrite w{rows, height, bytesPerRow};
    bool ok = WritePNGStream(file, w, static_cast<png_uint_32>(width), colourType, PixelsPerMetre(dpiWidth),
                             PixelsPerMetre(dpiHeight));
    // Closing flushes the buffered data, so a full disk may show up only here. It also has to come
    // before the unlink of a failed file.
    if (std::fclose(file) != 0) {
        ok = false;
    }
    if (!ok) {
        unlink(path.c_str());
    }
    return ok;
}
