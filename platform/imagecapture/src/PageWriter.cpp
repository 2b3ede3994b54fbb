// Page files. Both formats carry a minimal EXIF block whose only entry is the orientation.

#include "PageWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>

namespace qv::ic {

namespace {

// A big-endian TIFF header with one IFD holding the orientation tag.
std::vector<unsigned char> ExifOrientation(int orientation) {
    return {'M',  'M',  0, 42, 0, 0, 0, 8, // header, IFD at 8
            0,    1,                       // one entry
            0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0, // SHORT
            0,    0,    0, 0};                                                               // no next IFD
}

bool Valid(const PageImage& p, std::string* why) {
    size_t need = static_cast<size_t>(p.lines) * static_cast<size_t>(p.bytesPerLine);
    // The writers step through data by bytesPerLine without looking at its size again, so a short
    // buffer has to stop here: 100 lines of 300 bytes need 30000 bytes.
    if (p.width <= 0 || p.lines <= 0 || p.data == nullptr || p.data->size() < need) {
        *why = "the page is incomplete";
        return false;
    }
    return true;
}

// A new scratch file beside path, readable by this user only (mode 0600, never an existing file or a
// link); its name in *tmp.
FILE* OpenScratch(const std::string& path, std::string* tmp, std::string* why) {
    // The scratch file sits in the directory of path because Publish uses link, which cannot cross
    // file systems. mkostemp fills in the X's in place, so name holds the real name afterwards.
    std::string name = path + ".XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        *why = path + ": " + std::strerror(errno);
        // fdopen can fail after the file was made, and then descriptor and file have no other
        // owner. The message is built before these calls because they may change errno.
        if (fd >= 0) {
            close(fd);
            unlink(name.c_str());
        }
        return nullptr;
    }
    *tmp = name;
    return f;
}

// The complete scratch file becomes path, which must not exist yet: no file is ever replaced.
bool Publish(FILE* f, const std::string& tmp, const std::string& path, std::string* why) {
    // The contents must reach the disk before the final name appears, so that a crash cannot leave
    // a half-written page under path.
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first in the condition so that f is closed even when the flush failed. Callers
    // must not touch f after Publish.
    ok = std::fclose(f) == 0 && ok;
    // link fails when path exists, where rename would silently replace it. This also settles a
    // race with another program that took the name after it was chosen.
    ok = ok && link(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        *why = path + ": " + std::strerror(errno);
    }
    // After a successful link the data lives on under path and only the second name goes; after a
    // failure this discards the page.
    unlink(tmp.c_str());
    return ok;
}

} // namespace

bool WritePNG(const std::string& path, const PageImage& p, std::string* why) {
    if (!Valid(p, why)) {
        return false;
    }
    std::string tmp;
    FILE* f = OpenScratch(path, &tmp, why);
    if (f == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports later errors by jumping back to this setjmp, so this block also cleans up
    // after a failure in the calls below. The tests run left to right, so png is not null when its
    // jump buffer is used.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        unlink(tmp.c_str());
        *why = path + ": the image could not be written";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.lines), p.depth,
                 p.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG counts pixels per metre and an inch is 0.0254 m: 300 dpi gives 11811.02, stored as
    // 11811. Adding 0.5 rounds to the nearest whole number.
    png_uint_32 ppm = static_cast<png_uint_32>(p.resolution / 0.0254 + 0.5);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    std::vector<unsigned char> exif = ExifOrientation(p.orientation);
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
    png_write_info(png, info);
    // Rows are changed in this copy because the page's data is const and stays the caller's.
    std::vector<unsigned char> row(static_cast<size_t>(p.bytesPerLine));
    for (int y = 0; y < p.lines; ++y) {
        const unsigned char* src =
            p.data->data() + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerLine);
        std::memcpy(row.data(), src, row.size());
        if (p.depth == 1) {
            for (unsigned char& b : row) {
                b = static_cast<unsigned char>(~b); // SANE: 1 is black; PNG: 0 is black
            }
        } else if (p.depth == 16) {
            // PNG wants the high byte first. Going through the value of v works for either host
            // order: 0x1234 becomes 0x12, 0x34.
            for (size_t i = 0; i + 1 < row.size(); i += 2) {
                unsigned short v;
                std::memcpy(&v, &row[i], 2);
                row[i] = static_cast<unsigned char>(v >> 8);
                row[i + 1] = static_cast<unsigned char>(v & 0xff);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr); // the chunks of info went before the image
    png_destroy_write_struct(&png, &info);
    return Publish(f, tmp, path, why);
}

bool WriteJPEG(const std::string& path, const PageImage& p, std::string* why) {
    if (!Valid(p, why) || p.depth != 8) {
        // Valid writes why only when it fails, so an empty why means the depth was refused. This
        // relies on the caller passing in an empty string.
        if (why->empty()) {
            *why = "JPEG pages are 8 bits deep";
        }
        return false;
    }
    std::string tmp;
    FILE* f = OpenScratch(path, &tmp, why);
    if (f == nullptr) {
        return false;
    }
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(p.width);
    c.image_height = static_cast<JDIMENSION>(p.lines);
    c.input_components = p.channels;
    c.in_color_space = p.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    // The density comes after jpeg_set_defaults, which would otherwise reset it.
    c.density_unit = 1; // dots per inch
    c.X_density = static_cast<UINT16>(p.resolution);
    c.Y_density = static_cast<UINT16>(p.resolution);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> app1 = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<unsigned char> tiff = ExifOrientation(p.orientation);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    while (c.next_scanline < c.image_height) {
        // libjpeg takes non-const rows but only reads them. next_scanline is advanced by
        // jpeg_write_scanlines, which is what ends this loop.
        JSAMPROW row = const_cast<JSAMPROW>(p.data->data() + static_cast<size_t>(c.next_scanline) *
                                                                 static_cast<size_t>(p.bytesPerLine));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return Publish(f, tmp, path, why);
}

} // namespace qv::ic
