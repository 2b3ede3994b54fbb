// JPEG images, copies in another colour space and images drawn into bitmap contexts. Decoded pixels
// are compared with OpenCV's own decoder of the same bytes.

#include <coregraphics/CGContext.h>
#include <coregraphics/CGImage.h>

#include <corefoundation/CFData.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// Owns one reference and releases it at the end of the scope, also when an ASSERT leaves the test
// early. Copying is deleted because two owners would release the same reference twice. The
// reference is null when an image was refused.
struct Image {
    explicit Image(CGImageRef i) : ref(i) {}
    ~Image() { CGImageRelease(ref); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    CGImageRef ref;
};

// The same ownership for a colour space, so the reference passed in must be one the caller owns,
// as from a Create function.
struct Space {
    explicit Space(CGColorSpaceRef s) : ref(s) {}
    ~Space() { CGColorSpaceRelease(ref); }
    Space(const Space&) = delete;
    Space& operator=(const Space&) = delete;
    CGColorSpaceRef ref;
};

// The caller owns the returned image, which is null when the decoder refuses the bytes. The
// provider and the data are released before returning, so the image has to hold on to whatever it
// still needs of them.
CGImageRef DecodeJPEG(const std::vector<uchar>& bytes, const CGFloat* decode = nullptr) {
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    CGImageRef image = CGImageCreateWithJPEGDataProvider(provider, decode, false, kCGRenderingIntentDefault);
    CGDataProviderRelease(provider);
    CFRelease(data);
    return image;
}

// A picture with gradients, edges and flat areas, so that the coder has real work.
cv::Mat Picture(int width, int height) {
    cv::Mat bgr(height, width, CV_8UC3);
    // Blue rises with x and green with y, while red switches between 30 and 220 in squares of 8
    // pixels. In a picture 37 wide the last column has blue 36 * 255 / 37 = 248.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bgr.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x * 255 / width), static_cast<uchar>(y * 255 / height),
                          static_cast<uchar>((x / 8 + y / 8) % 2 ? 220 : 30));
    return bgr;
}

// A list passed in replaces the default one whole, so a caller that adds an option has to give the
// quality again.
std::vector<uchar> Encode(const cv::Mat& image,
                          std::vector<int> parameters = {cv::IMWRITE_JPEG_QUALITY, 90}) {
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", image, bytes, parameters));
    return bytes;
}

TEST(CGImageJPEG, DecodesAsOpenCVDoes) {
    struct Case {
        const char* name;
        bool grey;
        bool progressive;
    } cases[] = {{"colour", false, false}, {"grey", true, false}, {"progressive colour", false, true}};
    for (const Case& c : cases) {
        // Neither 37 nor 23 is a multiple of 8, so the blocks at the right and bottom edges are
        // only partly used and have to be cropped.
        cv::Mat picture = Picture(37, 23);
        if (c.grey)
            cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
        std::vector<int> parameters = {cv::IMWRITE_JPEG_QUALITY, 90};
        if (c.progressive)
            parameters.insert(parameters.end(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
        const std::vector<uchar> bytes = Encode(picture, parameters);
        // The reference is decoded from the same bytes, not taken from the picture, because JPEG
        // coding already changes the pixels.
        const cv::Mat expected = cv::imdecode(bytes, c.grey ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
        Image image(DecodeJPEG(bytes));
        ASSERT_NE(image.ref, nullptr) << c.name;
        const size_t components = c.grey ? 1 : 3;
        EXPECT_EQ(CGImageGetWidth(image.ref), 37u);
        EXPECT_EQ(CGImageGetHeight(image.ref), 23u);
        EXPECT_EQ(CGImageGetBitsPerPixel(image.ref), 8 * components);
        EXPECT_EQ(CGImageGetAlphaInfo(image.ref), kCGImageAlphaNone);
        EXPECT_EQ(CGColorSpaceGetModel(CGImageGetColorSpace(image.ref)),
                  c.grey ? kCGColorSpaceModelMonochrome : kCGColorSpaceModelRGB);
        const UInt8* bytesOut = QVCGImageGetBytes(image.ref);
        int worst = 0;
        for (int y = 0; y < 23; ++y) {
            for (int x = 0; x < 37; ++x) {
                // Rows are stepped by the image's own bytes per row, which may be more than 37 * 3
                // = 111.
                const UInt8* pixel = bytesOut + y * CGImageGetBytesPerRow(image.ref) + x * components;
                // The index 2 - i maps red, green and blue to OpenCV's positions 2, 1 and 0.
                for (size_t i = 0; i < components; ++i) {
                    // OpenCV answers blue, green, red.
                    const int theirs =
                        c.grey ? expected.at<uchar>(y, x) : expected.at<cv::Vec3b>(y, x)[2 - i];
                    // Keeping only the largest difference gives one failure message per case
                    // instead of one per sample.
                    worst = std::max(worst, std::abs(theirs - pixel[i]));
                }
            }
        }
        // Both use libjpeg; the upsampling and colour conversion may round apart by a level.
        EXPECT_LE(worst, 1) << c.name;
    }
}

// A CMYK JPEG written by libjpeg itself, with the Adobe marker that says the samples are stored
// inverted.
std::vector<uchar> CMYKJPEG(const UInt8 cmyk[4], int width, int height) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the memory itself. The caller frees it, and
    // the pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    // Has to be set before jpeg_set_defaults, which picks the file's colour space from it. For
    // CMYK input it keeps CMYK and turns on the Adobe marker.
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    // Quality 100 brings the quantisation steps down to 1, so the flat colour survives closely
    // enough for the test's tolerance of 2.
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    // The picture is one flat colour, so a single row serves for every scanline.
    std::vector<UInt8> row(static_cast<size_t>(width) * 4);
    for (int x = 0; x < width; ++x)
        for (int i = 0; i < 4; ++i)
            row[x * 4 + i] = cmyk[i];
    // jpeg_write_scanlines advances next_scanline. All rows must be written before
    // jpeg_finish_compress, which otherwise reports an error.
    while (info.next_scanline < info.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copied out before the buffer is freed; size is the number of bytes written, not the
    // capacity.
    std::vector<uchar> bytes(out, out + size);
    free(out);
    return bytes;
}

TEST(CGImageJPEG, AdobeCMYKComesBackUninverted) {
    // Read as inverted samples these stand for 0, 64, 128 and 255, so a decoder that skips the
    // inversion misses clearly in the first and last components.
    const UInt8 stored[4] = {255, 191, 127, 0};
    Image image(DecodeJPEG(CMYKJPEG(stored, 16, 8)));
    ASSERT_NE(image.ref, nullptr);
    EXPECT_EQ(CGColorSpaceGetModel(CGImageGetColorSpace(image.ref)), kCGColorSpaceModelCMYK);
    EXPECT_EQ(CGImageGetBitsPerPixel(image.ref), 32u);
    EXPECT_EQ(CGImageGetAlphaInfo(image.ref), kCGImageAlphaNone);
    // The sixth pixel of the fourth row; in a flat picture any other would do as well.
    const UInt8* pixel = QVCGImageGetBytes(image.ref) + 3 * CGImageGetBytesPerRow(image.ref) + 5 * 4;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(pixel[i], 255 - stored[i], 2) << i;
}

TEST(CGImageJPEG, RefusesWhatItCannotDecodeWhole) {
    const std::vector<uchar> good = Encode(Picture(64, 48));
    // libjpeg by itself only warns when the data ends early and fills in the rest, so a null image
    // means that the warning counts as a failure.
    std::vector<uchar> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<uchar> notJPEG = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    // A valid header that claims 60000 x 60000 pixels (10 GB of samples) and then ends.
    std::vector<uchar> huge = good;
    // The bound keeps i + 8, the last byte written below, inside the data.
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) { // start of frame: length, precision, height, width
            // Height and width are stored high byte first: 0xEA60 is 234 * 256 + 96 = 60000.
            huge[i + 5] = 0xEA;
            huge[i + 6] = 0x60;
            huge[i + 7] = 0xEA;
            huge[i + 8] = 0x60;
            break;
        }
    }
    struct Case {
        const char* name;
        std::vector<uchar> bytes;
    } cases[] = {{"truncated", truncated}, {"no JPEG", notJPEG}, {"too large", huge}, {"one byte", {0xFF}}};
    for (const Case& c : cases) {
        Image image(DecodeJPEG(c.bytes));
        EXPECT_EQ(image.ref, nullptr) << c.name;
    }
    // This array runs each component from 1 down to 0. The bytes themselves are good, so the array
    // alone is the reason for the refusal.
    const CGFloat decode[6] = {1, 0, 1, 0, 1, 0};
    Image withDecode(DecodeJPEG(good, decode));
    EXPECT_EQ(withDecode.ref, nullptr);
    EXPECT_EQ(CGImageCreateWithJPEGDataProvider(nullptr, nullptr, false, kCGRenderingIntentDefault), nullptr);
    // The counter-check: the same bytes without the array do decode.
    Image decoded(DecodeJPEG(good));
    EXPECT_NE(decoded.ref, nullptr);
}

TEST(CGImage, CopyInAnotherSpaceKeepsThePixels) {
    Image image(DecodeJPEG(Encode(Picture(8, 8))));
    ASSERT_NE(image.ref, nullptr);
    const CGFloat white[3] = {0.9505, 1.0, 1.089}, black[3] = {0, 0, 0}, gamma[3] = {1.8, 1.8, 1.8};
    const CGFloat matrix[9] = {0.4497, 0.2446, 0.0252, 0.3163, 0.6720, 0.1412, 0.1845, 0.0833, 0.9227};
    Space calRGB(CGColorSpaceCreateCalibratedRGB(white, black, gamma, matrix));
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    Image copy(CGImageCreateCopyWithColorSpace(image.ref, calRGB.ref));
    ASSERT_NE(copy.ref, nullptr);
    // The copy refers to the very colour space object it was given, not to an equal one.
    EXPECT_EQ(CGImageGetColorSpace(copy.ref), calRGB.ref);
    // The samples stay as they were; only the space they are read in changes. The 8 is the number
    // of rows.
    EXPECT_EQ(0, std::memcmp(QVCGImageGetBytes(copy.ref), QVCGImageGetBytes(image.ref),
                             CGImageGetBytesPerRow(image.ref) * 8));
    // A grey space has one component and the image three, so the samples could not be read in it.
    Image wrongCount(CGImageCreateCopyWithColorSpace(image.ref, gray.ref));
    EXPECT_EQ(wrongCount.ref, nullptr);
    const UInt8 rgba[4] = {1, 2, 3, 4};
    // Three colour components and alpha. The copy is refused although the RGB space matches the
    // colour components.
    Image withAlpha(QVCGImageCreateWithBytes(1, 1, 4, 4, rgba));
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Image alphaCopy(CGImageCreateCopyWithColorSpace(withAlpha.ref, rgb.ref));
    EXPECT_EQ(alphaCopy.ref, nullptr);
}

// Owns the context but not the pixel memory, so the buffer has to outlive it. The tests declare
// the buffer first, which makes it go away last.
struct Context {
    Context(void* data, size_t w, size_t h, size_t bpr, CGColorSpaceRef space, CGBitmapInfo info)
        : ref(CGBitmapContextCreate(data, w, h, 8, bpr, space, info)) {}
    ~Context() { CGContextRelease(ref); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    CGContextRef ref;
};

TEST(CGContextDrawImage, CopiesStretchesConvertsAndBlends) {
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    // 2 x 2 RGB, top row red and green, bottom row blue and white.
    const UInt8 rows[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    Image image(QVCGImageCreateWithBytes(2, 2, 3, 6, rows));

    // The whole context, pixel for pixel, one skipped byte first: an exact copy in memory order.
    std::vector<UInt8> same(2 * 2 * 4, 7);
    // The buffer is filled with 7 beforehand, so the expected bytes also show that drawing leaves
    // the skipped byte alone.
    Context copy(same.data(), 2, 2, 8, rgb.ref, kCGImageAlphaNoneSkipFirst);
    ASSERT_NE(copy.ref, nullptr);
    EXPECT_EQ(CGBitmapContextGetAlphaInfo(copy.ref), kCGImageAlphaNoneSkipFirst);
    EXPECT_EQ(CGBitmapContextGetBitsPerPixel(copy.ref), 32u);
    // Bitmap memory begins with the top row, so the image's first row comes first in the buffer
    // even though y points up in the context.
    CGContextDrawImage(copy.ref, CGRectMake(0, 0, 2, 2), image.ref);
    EXPECT_EQ(same, (std::vector<UInt8>{7, 255, 0, 0, 7, 0, 255, 0, 7, 0, 0, 255, 7, 255, 255, 255}));

    // Stretched to 4 x 4: each image pixel covers a 2 x 2 block.
    std::vector<UInt8> big(4 * 4 * 4, 0);
    Context stretch(big.data(), 4, 4, 16, rgb.ref, kCGImageAlphaNoneSkipLast);
    CGContextDrawImage(stretch.ref, CGRectMake(0, 0, 4, 4), image.ref);
    // Finds component i in rows of 16 bytes: at(2, 1, 1) reads byte 16 + 8 + 1 = 25.
    auto at = [&](int x, int y, int i) { return big[y * 16 + x * 4 + i]; };
    // This pixel and the next one checked lie on either side of the border between two blocks, so
    // blending across it would pull them below 255.
    EXPECT_EQ(at(1, 1, 0), 255); // red, top left block
    EXPECT_EQ(at(2, 1, 1), 255); // green, top right block
    EXPECT_EQ(at(1, 2, 2), 255); // blue, bottom left block
    EXPECT_EQ(at(3, 3, 0) + at(3, 3, 1) + at(3, 3, 2), 3 * 255);

    // Into grey: converted, white stays white and pure blue is dark.
    std::vector<UInt8> grey(2 * 16, 0);
    // Rows are 16 bytes apart though only 2 are used, so the bottom row, blue then white, starts
    // at index 16.
    Context toGrey(grey.data(), 2, 2, 16, gray.ref, kCGImageAlphaNone);
    CGContextDrawImage(toGrey.ref, CGRectMake(0, 0, 2, 2), image.ref);
    EXPECT_EQ(grey[16 + 1], 255);
    EXPECT_LT(grey[16 + 0], 128);
    EXPECT_GT(grey[1], grey[16]); // green is lighter than blue

    // Half-transparent white over black gives the middle of the encoded range.
    const UInt8 halfWhite[4] = {255, 255, 255, 128};
    Image translucent(QVCGImageCreateWithBytes(1, 1, 4, 4, halfWhite));
    UInt8 pixel[4] = {0, 0, 0, 0};
    Context blend(pixel, 1, 1, 4, rgb.ref, kCGImageAlphaNoneSkipLast);
    CGContextDrawImage(blend.ref, CGRectMake(0, 0, 1, 1), translucent.ref);
    // Over black only the image's share is left: 255 * 128 / 255 = 128, give or take one for
    // rounding.
    EXPECT_NEAR(pixel[0], 128, 1);
    EXPECT_EQ(pixel[3], 0);

    // The stroke space is kept with the state.
    CGContextSetStrokeColorSpace(copy.ref, rgb.ref);
    // The saved state holds the RGB space. Setting grey afterwards changes only the current state,
    // and restoring brings the same RGB object back.
    CGContextSaveGState(copy.ref);
    CGContextSetStrokeColorSpace(copy.ref, gray.ref);
    EXPECT_EQ(QVCGContextGetStrokeColorSpace(copy.ref), gray.ref);
    CGContextRestoreGState(copy.ref);
    EXPECT_EQ(QVCGContextGetStrokeColorSpace(copy.ref), rgb.ref);
}

} // namespace
