// Image sources and destinations: sizes and resolutions as other writers stated them, thumbnails as
// OpenCV scales them, PNG files as OpenCV reads them back, and pixels as stored whatever the EXIF
// orientation.

#include "ImageFileMetadata.h"

#include <imageio/ImageIO.h>

#include <corefoundation/CoreFoundation.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the ImageIO layer against files made independently of it: a test produces an image with
// ghostscript, OpenCV or hand-laid bytes, reads it through Properties or Thumbnail, and compares
// the answer with known numbers or with OpenCV's own pixels. The fixture gives each test a fresh
// directory, in which every file it makes lives and which goes away with it. Its helpers follow
// the Core Foundation ownership rule: what URL, Properties and Thumbnail return belongs to the
// calling test, which must release it. The EXIF orientation reader is called directly on byte
// arrays, with no file or fixture.
class ImageIOTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ can take
    // the path only after the call. An empty TMPDIR counts as unset and falls back to /tmp.
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/qvimageio.XXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    // The quotes keep a directory path with spaces in one argument for the shell.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // A page of 1 x 0.5 inch drawn by ghostscript at the given resolution.
    std::string Ghostscript(const std::string& device, const std::string& resolution,
                            const std::string& name) {
        std::string ps = dir_ + "/page.ps";
        // The stream is a temporary, closed and flushed at the end of this statement; ghostscript
        // would otherwise risk reading an incomplete page.
        std::ofstream(ps) << "%!PS\n<< /PageSize [72 36] >> setpagedevice\n"
                             "0.5 setgray 10 10 moveto 40 0 rlineto 0 10 rlineto fill showpage\n";
        std::string out = dir_ + "/" + name;
        std::string cmd = std::string(QV_GS) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + device + " -r" +
                          resolution + " -sOutputFile='" + out + "' '" + ps + "'";
        // A method that returns a value can't use ASSERT_EQ, so a failed run is recorded and the
        // path is returned anyway; the caller's own check for null properties then stops the test.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }

    // The caller owns the URL. The final false says that the path is not a directory.
    static CFURLRef URL(const std::string& path) {
        CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
        CFRelease(s);
        return u;
    }

    // Answers -1 for a key that is absent, a value no size or resolution in these tests can have,
    // so a missing key fails the comparison instead of passing as 0.
    static double Number(CFDictionaryRef d, CFStringRef key) {
        auto* n = static_cast<CFNumberRef>(CFDictionaryGetValue(d, key));
        double v = -1;
        if (n != nullptr) {
            CFNumberGetValue(n, kCFNumberDoubleType, &v);
        }
        return v;
    }

    // Null means either that no source could be made or that the source gave no properties for
    // image 0; a test that must tell the two apart has to call CGImageSourceCreateWithURL itself.
    static CFDictionaryRef Properties(const std::string& path) {
        CFURLRef u = URL(path);
        CGImageSourceRef s = CGImageSourceCreateWithURL(u, nullptr);
        CFRelease(u);
        if (s == nullptr) {
            return nullptr;
        }
        CFDictionaryRef p = CGImageSourceCopyPropertiesAtIndex(s, 0, nullptr);
        CFRelease(s);
        return p;
    }

    // Asks for a thumbnail made from the image itself, even if the file carries a ready-made one,
    // so that the result can be compared with scaled pixels. Null when there is no source or no
    // thumbnail; otherwise the caller owns the image.
    static CGImageRef Thumbnail(const std::string& path, double maxPixelSize) {
        CFURLRef u = URL(path);
        CGImageSourceRef s = CGImageSourceCreateWithURL(u, nullptr);
        CFRelease(u);
        if (s == nullptr) {
            return nullptr;
        }
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &maxPixelSize);
        const void* keys[] = {kCGImageSourceCreateThumbnailFromImageAlways,
                              kCGImageSourceThumbnailMaxPixelSize};
        const void* values[] = {kCFBooleanTrue, n};
        // The type callbacks make the dictionary retain its keys and values, so the number stays
        // valid for the options while the local reference is still released separately below.
        CFDictionaryRef options = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks);
        CGImageRef t = CGImageSourceCreateThumbnailAtIndex(s, 0, options);
        CFRelease(options);
        CFRelease(n);
        CFRelease(s);
        return t;
    }

    // The image's pixels as OpenCV holds them (blue, green, red).
    static cv::Mat AsBGR(CGImageRef image) {
        int components = static_cast<int>(CGImageGetBitsPerPixel(image) / 8);
        // The matrix only borrows the image's bytes, and takes the row stride from the image
        // because rows may be longer than width times components. The constructor wants a
        // non-const pointer, though nothing here writes through it.
        cv::Mat view(static_cast<int>(CGImageGetHeight(image)), static_cast<int>(CGImageGetWidth(image)),
                     CV_8UC(components), const_cast<UInt8*>(QVCGImageGetBytes(image)),
                     CGImageGetBytesPerRow(image));
        cv::Mat out;
        if (components == 3) {
            cv::cvtColor(view, out, cv::COLOR_RGB2BGR);
        } else {
            // A deep copy, as the view would dangle once the caller releases the image. The colour
            // conversion above needs none, since it allocates its own output.
            out = view.clone();
        }
        return out;
    }

    std::string dir_;
};

TEST_F(ImageIOTest, SizeAndResolutionAsTheWriterStatedThem) {
    // The devices cover colour, grey and bilevel output in three formats. The page is 1 x 0.5
    // inch, so 600x300 dpi gives 600 x 150 pixels; unequal resolutions reveal swapped axes.
    struct Case {
        const char* device;
        const char* file;
    } cases[] = {{"png16m", "p.png"},
                 {"pnggray", "g.png"},
                 {"jpeg", "j.jpg"},
                 {"tiff24nc", "t.tif"},
                 {"tiffg4", "f.tif"}};
    for (const Case& c : cases) {
        std::string path = Ghostscript(c.device, "600x300", c.file);
        CFDictionaryRef p = Properties(path);
        ASSERT_NE(p, nullptr) << c.device;
        EXPECT_EQ(Number(p, kCGImagePropertyPixelWidth), 600) << c.device;
        EXPECT_EQ(Number(p, kCGImagePropertyPixelHeight), 150) << c.device;
        EXPECT_EQ(Number(p, kCGImagePropertyDPIWidth), 600) << c.device;
        EXPECT_EQ(Number(p, kCGImagePropertyDPIHeight), 300) << c.device;
        CFRelease(p);
    }
}

TEST_F(ImageIOTest, FilesThatStateNoResolutionHaveNoDPIKeys) {
    cv::Mat image(30, 40, CV_8UC3, cv::Scalar(10, 20, 30));
    for (const char* name : {"o.png", "o.jpg", "o.bmp"}) {
        std::string path = dir_ + "/" + name;
        ASSERT_TRUE(cv::imwrite(path, image));
        CFDictionaryRef p = Properties(path);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(Number(p, kCGImagePropertyPixelWidth), 40) << name;
        EXPECT_EQ(Number(p, kCGImagePropertyPixelHeight), 30) << name;
        // The key itself must be absent: a 0 or an assumed default would look to a reader like
        // something the file had stated.
        EXPECT_FALSE(CFDictionaryContainsKey(p, kCGImagePropertyDPIWidth)) << name;
        EXPECT_FALSE(CFDictionaryContainsKey(p, kCGImagePropertyDPIHeight)) << name;
        CFRelease(p);
    }
}

TEST_F(ImageIOTest, UnreadableFilesGiveNoSourceOrNoProperties) {
    std::string text = dir_ + "/text.png";
    std::ofstream(text) << "not an image at all";
    std::string cut = dir_ + "/cut.png";
    {
        cv::Mat image(30, 40, CV_8UC3, cv::Scalar::all(1));
        std::vector<uchar> bytes;
        cv::imencode(".png", image, bytes);
        // Twenty bytes hold the 8-byte signature, the first chunk's length and type (4 + 4) and
        // the width (4), so the file is recognisable as PNG but ends before its height.
        std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 20);
    }
    CFURLRef missing = URL(dir_ + "/missing.png");
    EXPECT_EQ(CGImageSourceCreateWithURL(missing, nullptr), nullptr);
    CFRelease(missing);
    CFURLRef plain = URL(text);
    EXPECT_EQ(CGImageSourceCreateWithURL(plain, nullptr), nullptr);
    CFRelease(plain);
    EXPECT_EQ(Properties(cut), nullptr); // the signature is right, the header is not there
    EXPECT_EQ(CGImageSourceCreateWithURL(nullptr, nullptr), nullptr);
    // A well-formed URL that is not a file URL gives no source.
    CFURLRef web = CFURLCreateWithString(nullptr, CFSTR("http://127.0.0.1/x.png"), nullptr);
    EXPECT_EQ(CGImageSourceCreateWithURL(web, nullptr), nullptr);
    CFRelease(web);
}

TEST_F(ImageIOTest, ThumbnailsAreOpenCVAreaScalingToTheLongestSide) {
    cv::Mat image(300, 500, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    std::string path = dir_ + "/wide.png";
    ASSERT_TRUE(cv::imwrite(path, image));

    CGImageRef t = Thumbnail(path, 250);
    ASSERT_NE(t, nullptr);
    // The longest side, 500, becomes 250 and the other follows in proportion: 300 * 250 / 500 =
    // 150.
    EXPECT_EQ(CGImageGetWidth(t), 250u);
    EXPECT_EQ(CGImageGetHeight(t), 150u);
    cv::Mat expected;
    cv::resize(image, expected, cv::Size(250, 150), 0, 0, cv::INTER_AREA);
    // A maximum difference of 0 requires identical pixels, so the scaling has to match INTER_AREA
    // exactly, not just closely.
    EXPECT_EQ(cv::norm(AsBGR(t), expected, cv::NORM_INF), 0);
    CGImageRelease(t);

    t = Thumbnail(path, 199.7); // the other side rounds: 300 * 199 / 500 = 119.4
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(CGImageGetWidth(t), 199u);
    EXPECT_EQ(CGImageGetHeight(t), 119u);
    CGImageRelease(t);

    t = Thumbnail(path, 4000); // never larger than the image
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(CGImageGetWidth(t), 500u);
    EXPECT_EQ(cv::norm(AsBGR(t), image, cv::NORM_INF), 0);
    CGImageRelease(t);

    // The limit drops its fraction, as 199.7 gave 199 above; 0.5 leaves no pixel at all, hence no
    // image.
    EXPECT_EQ(Thumbnail(path, 0.5), nullptr);
}

TEST_F(ImageIOTest, GreyFilesGiveGreyThumbnails) {
    cv::Mat image(20, 10, CV_8UC1, cv::Scalar(77));
    std::string path = dir_ + "/grey.png";
    ASSERT_TRUE(cv::imwrite(path, image));
    CGImageRef t = Thumbnail(path, 10);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(CGImageGetBitsPerPixel(t), 8u);
    // The height is the longest side here: 20 becomes 10, and the width 10 * 10 / 20 = 5.
    EXPECT_EQ(CGImageGetWidth(t), 5u);
    EXPECT_EQ(CGImageGetHeight(t), 10u);
    EXPECT_EQ(QVCGImageGetBytes(t)[0], 77);
    CGImageRelease(t);
}

// A JPEG whose EXIF block says "turn 90 degrees clockwise to show": pixels stay as stored.
TEST_F(ImageIOTest, ExifOrientationIsNotApplied) {
    cv::Mat image(40, 100, CV_8UC3, cv::Scalar(200, 200, 200));
    cv::rectangle(image, cv::Rect(0, 0, 20, 10), cv::Scalar(0, 0, 0), cv::FILLED);
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", image, jpeg));
    // APP1 "Exif": big-endian TIFF header, one IFD entry Orientation (0x0112) SHORT 1 = 6.
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,    'M',  'M',
                                  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                                  0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The block goes right after the two-byte start-of-image marker. Its length field, 0x22 = 34,
    // counts itself but not the FF E1 marker, which makes the 36 bytes of the array.
    jpeg.insert(jpeg.begin() + 2, std::begin(exif), std::end(exif));
    std::string path = dir_ + "/turned.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    // Guards the test itself: if OpenCV ignored the block, unturned pixels below would prove
    // nothing.
    ASSERT_EQ(cv::imread(path).cols, 40) << "the EXIF block must be one that OpenCV applies by default";

    CFDictionaryRef p = Properties(path);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Number(p, kCGImagePropertyPixelWidth), 100);
    EXPECT_EQ(Number(p, kCGImagePropertyPixelHeight), 40);
    CFRelease(p);
    CGImageRef t = Thumbnail(path, 100);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(CGImageGetWidth(t), 100u);
    EXPECT_EQ(CGImageGetHeight(t), 40u);
    // A threshold, because JPEG is lossy and black need not come back as 0. Turned clockwise, the
    // dark corner would be at the top right and this pixel would be near 200.
    EXPECT_LT(QVCGImageGetBytes(t)[0], 50); // the dark corner is still top-left
    CGImageRelease(t);
}

// The pHYs chunk of a PNG file, read from the bytes as the format lays it out.
bool ReadPHYs(const std::string& path, unsigned& x, unsigned& y, int& unit) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each high byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    auto be32 = [&](size_t at) {
        return (unsigned(b[at]) << 24) | (unsigned(b[at + 1]) << 16) | (unsigned(b[at + 2]) << 8) | b[at + 3];
    };
    // Starts behind the 8-byte PNG signature.
    for (size_t at = 8; at + 12 <= b.size();) {
        unsigned length = be32(at);
        if (std::string(b.begin() + at + 4, b.begin() + at + 8) == "pHYs" && length == 9) {
            x = be32(at + 8);
            y = be32(at + 12);
            unit = b[at + 16];
            return true;
        }
        // A chunk is length, type, data and checksum, 4 + 4 + length + 4 bytes; a pHYs chunk of 9
        // data bytes thus takes 21.
        at += 12 + length;
    }
    return false;
}

TEST_F(ImageIOTest, DestinationWritesPNGWithItsResolution) {
    cv::Mat image(33, 47, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    std::string path = dir_ + "/in.png";
    ASSERT_TRUE(cv::imwrite(path, image));
    // A limit above 47 leaves the size alone, so the written file can be compared with the
    // original pixel by pixel.
    CGImageRef t = Thumbnail(path, 1000);
    ASSERT_NE(t, nullptr);

    std::string outPath = dir_ + "/out.png";
    CFURLRef out = URL(outPath);
    CGImageDestinationRef d = CGImageDestinationCreateWithURL(out, CFSTR("public.png"), 1, nullptr);
    ASSERT_NE(d, nullptr);
    double dpi = 300;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &dpi);
    const void* keys[] = {kCGImagePropertyDPIWidth, kCGImagePropertyDPIHeight};
    const void* values[] = {n, n};
    CFDictionaryRef props = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    CGImageDestinationAddImage(d, t, props);
    EXPECT_TRUE(CGImageDestinationFinalize(d));
    CFRelease(props);
    CFRelease(n);
    CFRelease(d);
    CGImageRelease(t);

    EXPECT_EQ(cv::norm(cv::imread(outPath), image, cv::NORM_INF), 0);
    unsigned x = 0, y = 0;
    int unit = -1;
    ASSERT_TRUE(ReadPHYs(outPath, x, y, unit));
    EXPECT_EQ(x, 11811u); // 300 / 0.0254, rounded
    EXPECT_EQ(y, 11811u);
    EXPECT_EQ(unit, 1); // metre
    CFDictionaryRef p = Properties(outPath);
    ASSERT_NE(p, nullptr);
    // 11811 pixels per metre are 299.9994 dpi, so expecting exactly 300 requires the reader to
    // round.
    EXPECT_EQ(Number(p, kCGImagePropertyDPIWidth), 300);
    CFRelease(p);

    // Other types, counts and places are refused; a destination with no image writes nothing.
    EXPECT_EQ(CGImageDestinationCreateWithURL(out, CFSTR("public.jpeg"), 1, nullptr), nullptr);
    EXPECT_EQ(CGImageDestinationCreateWithURL(out, kUTTypePNG, 2, nullptr), nullptr);
    CFURLRef unwritable = URL(dir_ + "/no/such/folder/x.png");
    d = CGImageDestinationCreateWithURL(unwritable, kUTTypePNG, 1, nullptr);
    // A destination is expected even where no file can be created; the failure shows only on
    // finalizing.
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(CGImageDestinationFinalize(d));
    CFRelease(d);
    CFRelease(unwritable);
    CFRelease(out);
}

} // namespace

// The EXIF orientation reader on hand-made blocks: both byte orders, and blocks cut short anywhere.

TEST(ExifOrientation, BothByteOrdersAndShortBlocks) {
    // II: IFD at 8, one entry: tag 0x0112, SHORT, count 1, value 6.
    const unsigned char little[] = {'I',  'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12,
                                    0x01, 3,   0,  1, 0, 0, 0, 6, 0, 0, 0};
    const unsigned char big[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0};
    EXPECT_EQ(ExifOrientation(little, sizeof little), 6);
    EXPECT_EQ(ExifOrientation(big, sizeof big), 8);
    // The value occupies bytes 18 and 19 of the 22. Each length up to 19 cuts into something
    // needed; lengths 20 and 21 lose only padding and are left out.
    for (size_t n = 0; n < sizeof little - 2; ++n) {
        EXPECT_EQ(ExifOrientation(little, n), 0) << n;
    }
    unsigned char outOfRange[sizeof little];
    std::copy(std::begin(little), std::end(little), outOfRange);
    // Byte 18 is the low byte of the value; 9 is the first number past the valid 1 to 8.
    outOfRange[18] = 9;
    EXPECT_EQ(ExifOrientation(outOfRange, sizeof outOfRange), 0);
    unsigned char farIfd[sizeof little];
    std::copy(std::begin(little), std::end(little), farIfd);
    farIfd[4] = 0xF0; // IFD beyond the block
    EXPECT_EQ(ExifOrientation(farIfd, sizeof farIfd), 0);
}
