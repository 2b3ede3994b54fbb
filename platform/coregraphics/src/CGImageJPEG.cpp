// JPEG images through libjpeg.

#include "CGColorSpaceInternal.h"
#include "CGImageInternal.h"

#include <corefoundation/CFData.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

#include <jpeglib.h>

namespace {

// Progressive files can make the decoder run over the same data again and again.
constexpr int kMaxScans = 500;

// libjpeg hands the callbacks only a pointer to base. It has to stay the first member, so that
// casting this pointer gives the whole structure.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int warnings = 0;
};

// libjpeg expects its error handler not to return, so this jumps back to the setjmp in Decode,
// which frees the decoder and reports failure.
[[noreturn]] void FailDecoding(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// The decoder writes nothing to standard error (a filter's log); a warning means damaged data.
void NoteMessage(j_common_ptr info, int level) {
    // libjpeg passes -1 for a warning and zero or more for trace messages, which are not counted.
    if (level < 0)
        reinterpret_cast<ErrorManager*>(info->err)->warnings++;
}

void NoOutput(j_common_ptr) {}

// libjpeg calls this repeatedly while it works, so scan 501 ends the decoding through the error
// path. The cast is valid only for a decompressor, hence the first test.
void LimitScans(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans)
        FailDecoding(info);
}

// The caller owns this, so the vector is outside the frame that a long jump abandons.
struct Decoded {
    size_t width = 0;
    size_t height = 0;
    size_t components = 0;
    bool invertedInk = false;
    std::vector<UInt8> bytes;
};

// Nothing with a destructor lives in this frame: the decoder leaves it by a long jump.
bool Decode(const UInt8* data, size_t length, Decoded* out) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    // The handlers are set after jpeg_std_error, which fills in the defaults and would overwrite
    // them.
    errors.base.error_exit = FailDecoding;
    errors.base.emit_message = NoteMessage;
    errors.base.output_message = NoOutput;
    jpeg_progress_mgr progress;
    progress.progress_monitor = LimitScans;
    // The jump target must be ready before jpeg_create_decompress, which can already report an
    // error.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // Creating the decoder clears the structure and sets up its memory manager, so the progress
    // hook and memory limit can only be set after it.
    info.progress = &progress;
    info.mem->max_memory_to_use = static_cast<long>(kQVCGMaxJPEGSampleBytes);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // libjpeg turns YCbCr into RGB and YCCK into CMYK but has no step from CMYK to RGB, so files
    // with four inks stay CMYK.
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        info.out_color_space = JCS_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        break;
    default:
        jpeg_destroy_decompress(&info);
        return false;
    }
    const size_t components = info.out_color_space == JCS_GRAYSCALE ? 1
                              : info.out_color_space == JCS_RGB     ? 3
                                                                    : 4;
    const size_t width = info.image_width, height = info.image_height;
    // Dividing the limit instead of multiplying the sizes avoids overflow, and the zero tests come
    // first because height is a divisor.
    if (width == 0 || height == 0 || width > kQVCGMaxJPEGSampleBytes / components / height) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const size_t rowBytes = width * components;
    try {
        out->bytes.assign(rowBytes * height, 0);
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    // The buffer was sized from the header, so other output dimensions would make the rows below
    // miss their places or run past its end.
    if (static_cast<size_t>(info.output_components) != components || info.output_width != width ||
        info.output_height != height) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        // Each row goes straight to its place: for a width of 2 in RGB, row 3 starts at byte 18.
        JSAMPROW row = out->bytes.data() + rowBytes * info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
    }
    const bool complete = info.output_scanline == info.output_height;
    // Finishing before all the rows are read is an error in libjpeg, so an incomplete image goes
    // straight to the destroy call.
    if (complete)
        jpeg_finish_decompress(&info);
    out->width = width;
    out->height = height;
    out->components = components;
    // Files with four components and an Adobe marker conventionally store their inks inverted; the
    // caller turns them round.
    out->invertedInk = components == 4 && info.saw_Adobe_marker;
    // The count is read after finishing, since that step can still add warnings.
    const bool damaged = errors.warnings > 0;
    jpeg_destroy_decompress(&info);
    return complete && !damaged;
}

} // namespace

CGImageRef CGImageCreateWithJPEGDataProvider(CGDataProviderRef source, const CGFloat* decode, bool,
                                             CGColorRenderingIntent) {
    // A decode array is not applied but makes the call fail; the last two parameters are ignored.
    if (!source || !source->data || decode)
        return nullptr;
    const CFIndex length = CFDataGetLength(source->data);
    const UInt8* bytes = CFDataGetBytePtr(source->data);
    if (!bytes || length <= 0)
        return nullptr;
    Decoded decoded;
    if (!Decode(bytes, static_cast<size_t>(length), &decoded))
        return nullptr;
    if (decoded.invertedInk)
        for (UInt8& value : decoded.bytes)
            value = static_cast<UInt8>(255 - value);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(decoded.components == 1   ? kCGColorSpaceGenericGray
                                                       : decoded.components == 3 ? kCGColorSpaceGenericRGB
                                                                                 : kCGColorSpaceGenericCMYK);
    QVCGImage* image = QVCGImageCreateInSpace(decoded.width, decoded.height, space,
                                              decoded.width * decoded.components, std::move(decoded.bytes));
    // The image retained the space itself, so this reference is dropped whether or not the image
    // was made.
    CGColorSpaceRelease(space);
    return image;
}
