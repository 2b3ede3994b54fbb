// Image properties of files that ImageMagick made (and exiftool tagged), with the sizes worked out
// by hand: width x height x channels x bits / 8 / 2^20 megabytes.

#include <scandesk/SCImageProperties.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string Str(CFTypeRef s) {
    return s == nullptr ? "(none)" : qv::cf::UTF8(s);
}

// -1 marks a missing number; no expected value here is negative. Core Foundation converts from
// whatever type the number was stored as, so integers and floats can be compared alike.
double Num(CFTypeRef n) {
    double d = -1;
    if (n != nullptr) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberDoubleType, &d);
    }
    return d;
}

class ImagePropertiesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char templ[] = "/tmp/qv_improps_XXXXXX";
        dir = mkdtemp(templ);
        const std::string convert = QV_CONVERT;
        // name, ImageMagick arguments
        const char* files[][2] = {
            {"letter.png", "-size 2550x3300 xc:#3366cc -depth 8 -density 300 -units PixelsPerInch PNG24:"},
            {"fine.tif",
             "-size 40x40 xc:#3366cc -depth 16 -density 1200 -units PixelsPerInch -type TrueColor "},
            {"nodpi.png", "-size 12x10 xc:#3366cc -depth 8 -strip PNG24:"},
            {"mono.tif", "-size 16x8 pattern:checkerboard -monochrome -depth 1 "},
            {"gray16.tif", "-size 16x8 gradient: -colorspace Gray -depth 16 "},
            {"cmyk.jpg", "-size 16x8 xc:#3366cc -colorspace CMYK -depth 8 "},
            {"turned.jpg", "-size 16x8 xc:#3366cc -depth 8 -density 150 -units PixelsPerInch "},
        };
        for (auto& f : files) {
            // Arguments and path are joined without a space, so that PNG24: stays attached to its
            // file name. Entries without such a prefix therefore have to end in a space
            // themselves.
            std::string command = convert + " " + f[1] + dir + "/" + f[0];
            // The output prefix (PNG24:) sits right before the path.
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        // Only the tag is written; the stored pixels stay 16 x 8.
        std::string tag =
            std::string(QV_EXIFTOOL) + " -q -overwrite_original -n -Orientation=6 " + dir + "/turned.jpg";
        ASSERT_EQ(std::system(tag.c_str()), 0) << tag;
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + dir).c_str()); }

    // Making the URL does not need the file to exist, so a missing name still yields an object,
    // which the test of unreadable files relies on.
    static NSRef<SCImageProperties*> Read(const std::string& name) {
        std::string path = dir + "/" + name;
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false);
        NSRef<SCImageProperties*> p =
            NSRef<SCImageProperties*>::adopt(SCImageProperties::alloc()->initWithFilePath(url));
        CFRelease(url);
        return p;
    }
    // The result is borrowed from the dictionary and must not be released; a key that is not there
    // gives null.
    CFTypeRef Get(SCImageProperties* p, CFStringRef key) {
        return CFDictionaryGetValue(p->imagePropertiesXmlRepresentation(), key);
    }

    NSAutoreleasePool pool;
    static std::string dir;
};
std::string ImagePropertiesTest::dir;

TEST_F(ImagePropertiesTest, FilesAsTheirMakerDescribesThem) {
    struct Case {
        const char* file;
        const char* resolution;
        const char* mode;
        int code;
        const char* size;
        const char* dimension;
        double orientation;
    };
    // Files given no density are expected at 72 PPI. The mode follows channels and depth together:
    // three channels are standard at 8 bits and optimum at 16. The tiny files round to 0.00 MB,
    // such as 16 x 8 x 3 = 384 bytes.
    const Case cases[] = {
        // 2550 x 3300 x 3 x 8 / 8 / 2^20 = 24.075
        {"letter.png", "300 PPI", "STANDARD_COLOR", 0, "24.08 MB", "2550 x 3300", 1},
        // 40 x 40 x 3 x 16 / 8 / 2^20 = 0.009
        {"fine.tif", "1200 PPI", "OPTIMUM_COLOR", 1, "0.01 MB", "40 x 40", 1},
        {"nodpi.png", "72 PPI", "STANDARD_COLOR", 0, "0.00 MB", "12 x 10", 1},
        {"mono.tif", "72 PPI", "BLACK_AND_WHITE", 3, "0.00 MB", "16 x 8", 1},
        {"gray16.tif", "72 PPI", "OPTIMUM_GRAY", 4, "0.00 MB", "16 x 8", 1},
        // No name for CMYK: the code stays at its start, 3 channels.
        {"cmyk.jpg", "72 PPI", "(none)", 0, "0.00 MB", "16 x 8", 1},
        {"turned.jpg", "150 PPI", "STANDARD_COLOR", 0, "0.00 MB", "16 x 8", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        NSRef<SCImageProperties*> p = Read(c.file);
        EXPECT_EQ(Str(p->resolution()), c.resolution);
        EXPECT_EQ(Str(p->mode()), c.mode);
        EXPECT_EQ(p->scanMode(), c.code);
        EXPECT_EQ(Str(p->estimatedSize()), c.size);
        // The dimension is that of the stored pixels: turned.jpg stays 16 x 8 although orientation
        // 6 shows it as 8 x 16.
        EXPECT_EQ(Str(p->dimension()), c.dimension);
        EXPECT_EQ(Num(p->orientation()), c.orientation);
        // A file without a description answers an empty text, not null, which Str would show as
        // (none).
        EXPECT_EQ(Str(p->userDescription()), "");
    }
    NSRef<SCImageProperties*> letter = Read("letter.png");
    EXPECT_EQ(Num(Get(letter, kSCImagePropertyPixelWidth)), 2550);
    EXPECT_EQ(Num(letter->depth()), 8);
    // The temporary object lives until the end of the whole expression, so the number it answers
    // is still valid when Num reads it.
    EXPECT_EQ(Num(Read("gray16.tif")->depth()), 16);
}

TEST_F(ImagePropertiesTest, DisplayedCropOfAFineScan) {
    NSRef<SCImageProperties*> p = Read("fine.tif");
    EXPECT_EQ(p->resizeHFactor(), 0); // none until the display image is measured
    // The size passed in is that of the crop on the display image, not of the scan. The call both
    // answers a dictionary and updates the object, so the two are checked in turn; the
    // dictionary's size has no unit, the object's has MB.
    CFDictionaryRef result = p->updatedCropSize(NSMakeSize(1000, 1000), CFSTR("tif"));
    // 1200 / 300 = 4: 4000 x 4000 x 3 x 16 / 8 / 2^20 = 91.553
    EXPECT_EQ(Str(CFDictionaryGetValue(result, CFSTR("dimension"))), "4000 x 4000");
    EXPECT_EQ(Str(CFDictionaryGetValue(result, CFSTR("size"))), "91.55");
    EXPECT_EQ(Str(p->dimension()), "4000 x 4000");
    EXPECT_EQ(Str(p->estimatedSize()), "91.55 MB");
    EXPECT_EQ(p->resizeHFactor(), 4);
    EXPECT_EQ(p->resizeWFactor(), 4);
    // A 300-dpi item's display image is its own size.
    NSRef<SCImageProperties*> letter = Read("letter.png");
    // Fractions go to the nearest whole pixel: 1200.4 down to 1200 and 800.6 up to 801.
    letter->updatedCropSize(NSMakeSize(1200.4, 800.6), nullptr);
    EXPECT_EQ(Str(letter->dimension()), "1200 x 801");
    // Where no enlargement is needed the factor stays 0; it does not become 1.
    EXPECT_EQ(letter->resizeHFactor(), 0);
}

TEST_F(ImagePropertiesTest, SizesAndTheirUnits) {
    NSRef<SCImageProperties*> p = Read("letter.png");
    // 10200 x 14040 x 3 x 16 / 8 / 2^20 = 819.44 at 16 bits
    NSRef<SCImageProperties*> fine = Read("fine.tif");
    char buf[32];
    // computeSize uses the depth and channels of the object it is called on, so the 16-bit file
    // counts two bytes a sample here and the 8-bit one below counts one. Printing to two decimals
    // keeps the comparison free of floating-point noise.
    snprintf(buf, sizeof buf, "%.2f", fine->computeSize(10200, 14040));
    EXPECT_STREQ(buf, "819.44");
    // 20000 x 20000 x 3 / 2^20 = 1144.41 MB = 1.12 GB
    snprintf(buf, sizeof buf, "%.2f", p->computeSize(20000, 20000));
    EXPECT_STREQ(buf, "1144.41");
    CFStringRef text = CFStringCreateWithCString(nullptr, buf, kCFStringEncodingUTF8);
    // The text handed in is a plain number of megabytes; the setter picks the unit: 1144.41 / 1024
    // = 1.12 GB.
    p->setEstimatedSize(text);
    CFRelease(text);
    EXPECT_EQ(Str(p->estimatedSize()), "1.12 GB");
    // Exactly 1024 is still shown in megabytes; gigabytes begin above it.
    p->setEstimatedSize(CFSTR("1024.00"));
    EXPECT_EQ(Str(p->estimatedSize()), "1024.00 MB");
}

TEST_F(ImagePropertiesTest, UnreadableFilesAndSetters) {
    NSRef<SCImageProperties*> none = Read("missing.png");
    EXPECT_EQ(CFDictionaryGetCount(none->imagePropertiesXmlRepresentation()), 0);
    // The dictionary is empty, so orientation 1 and depth 8 are what the getters fall back on.
    EXPECT_EQ(Num(none->orientation()), 1);
    EXPECT_EQ(Num(none->depth()), 8);
    // Null is treated differently by the two setters: the title is left without an entry, while
    // the description is stored as an empty text.
    none->setTitle(nullptr);
    none->setDescription(nullptr);
    EXPECT_EQ(Get(none, kSCImagePropertyTitle), nullptr);
    EXPECT_EQ(Str(Get(none, kSCImagePropertyDescription)), "");
    none->setDescription(CFSTR("Beach, 1987"));
    none->setTitle(CFSTR("3"));
    // This object never sees a file, so both texts can only have come through the dictionary.
    NSRef<SCImageProperties*> restored = NSRef<SCImageProperties*>::adopt(SCImageProperties::alloc());
    restored->setImagePropertiesXmlRepresentation(none->imagePropertiesXmlRepresentation());
    EXPECT_EQ(Str(restored->userDescription()), "Beach, 1987");
    EXPECT_EQ(Str(restored->title()), "3");
}

} // namespace
