// The image-enhancement stage in process: AImage's sizes, conversions and repackers against their
// documented rules and OpenCV's decoder, which images qualify, what the modifier does with what an
// enhancer answers, the stage's choice of drawing, and the plug-in search over bundles made from the
// test enhancer's shared object.

#include "ACommandLineJobInfo.h"
#include "AImage.h"
#include "AOptionsProcessorImpl.h"
#include "APDFContentComposer.h"
#include "APDFImageProcessorHelper.h"
#include "APDFStreamWriter.h"
#include "APDFXObject.h"
#include "ASelvaraImageModifier.h"
#include "content_support.h"
#include "image_support.h"
#include "pagesmith_support.h"

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/CFData.h>
#include <corefoundation/CFString.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace imagetest;

namespace {

// Owns one reference to a colour space, which suits the Create functions whose result the caller
// has to release. Copying is deleted because two owners would release the same reference twice. A
// null space is allowed, since CGColorSpaceRelease ignores null.
struct Space {
    explicit Space(CGColorSpaceRef s) : ref(s) {}
    ~Space() { CGColorSpaceRelease(ref); }
    Space(const Space&) = delete;
    Space& operator=(const Space&) = delete;
    CGColorSpaceRef ref;
};

// Owns a CFData made from a byte vector. CFDataCreate copies the bytes, so a temporary vector can
// be passed, as the tests do with Pixels and the JPEG string.
struct Data {
    explicit Data(const std::vector<uint8_t>& bytes)
        : ref(CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()))) {}
    ~Data() { CFRelease(ref); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    CFDataRef ref;
};

std::vector<uint8_t> BytesOf(CFDataRef data) {
    return std::vector<uint8_t>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
}

// One generic RGB space shared by the tests, made on the first call and kept until the program
// ends, so images and cases can hold its ref without owning it.
Space& RGB() {
    static Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    return rgb;
}

// The pairs pin the rule: round up to a multiple of 16, then add 16 as long as the result is zero
// or a power of two. So 100 gives 112, 64 gives 80, and 1 goes 16, 32, 48. That also makes 48 the
// smallest answer, reached even from 0.
TEST(AImage, AlignedBytesPerRow) {
    const std::pair<int64_t, int64_t> cases[] = {{100, 112}, {64, 80}, {1024, 1040}, {0, 48},    {1, 48},
                                                 {17, 48},   {48, 48}, {65, 80},     {128, 144}, {129, 144}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(AImage::alignedBytesPerRow(in), out) << in;
}

TEST(AImage, Validation) {
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    // Twelve bytes divide into 3 rows of 4 but not into 5 rows, which is what the two length cases
    // use. With a given row length the product has to match: 3 rows of 3 bytes are 9 and fail, 3
    // rows of 4 are 12 and pass.
    Data twelve(std::vector<uint8_t>(12));
    // A zero bytes-per-row leaves the row length open, to be derived later; a given one must hold
    // the pixels, so 4 pixels of 24 bits need 12 bytes and 11 is refused. Alpha 6 is
    // kCGImageAlphaNoneSkipFirst, which needs room for a byte besides the three colours: 32 bits
    // pass, 24 do not. In the last case width times 24 exceeds 64 bits and must be refused rather
    // than wrap round.
    struct Case {
        const char* what;
        CFDataRef data;
        int64_t width, height, bpc, bpp, bpr;
        CGColorSpaceRef space;
        CGImageAlphaInfo alpha;
        bool valid;
    } cases[] = {
        {"rgb 24", nullptr, 4, 3, 8, 24, 0, RGB().ref, 0, true},
        {"no space", nullptr, 4, 3, 8, 24, 0, nullptr, 0, false},
        {"no width", nullptr, 0, 3, 8, 24, 0, RGB().ref, 0, false},
        {"no height", nullptr, 4, 0, 8, 24, 0, RGB().ref, 0, false},
        {"alpha needs a fourth component", nullptr, 4, 3, 8, 24, 0, RGB().ref, 6, false},
        {"32 with the first byte unused", nullptr, 4, 3, 8, 32, 0, RGB().ref, 6, true},
        {"pixels too narrow for the components", nullptr, 4, 3, 8, 16, 0, gray.ref, 0, true},
        {"rgb in 16 bits per pixel", nullptr, 4, 3, 8, 16, 0, RGB().ref, 0, false},
        {"length a multiple of the height", twelve.ref, 2, 3, 8, 8, 0, gray.ref, 0, true},
        {"length no multiple of the height", twelve.ref, 2, 5, 8, 8, 0, gray.ref, 0, false},
        {"row shorter than its pixels", nullptr, 4, 3, 8, 24, 11, RGB().ref, 0, false},
        {"row long enough", nullptr, 4, 3, 8, 24, 12, RGB().ref, 0, true},
        {"rows that are not the data", twelve.ref, 1, 3, 8, 24, 3, RGB().ref, 0, false},
        {"rows that are the data", twelve.ref, 1, 3, 8, 24, 4, RGB().ref, 0, true},
        {"overflowing row", nullptr, INT64_MAX / 2, 1, 8, 24, 1, RGB().ref, 0, false},
    };
    // Only validity is asked here, so the table can hold sizes for which no buffer could be
    // allocated.
    for (const Case& c : cases)
        EXPECT_EQ(AImage::validateData(c.data, c.width, c.height, c.bpc, c.bpp, c.bpr, c.space, c.alpha),
                  c.valid)
            << c.what;
}

TEST(AImage, InitialiserKeepsOrChoosesTheRows) {
    NSAutoreleasePool pool;
    // 24 bytes over the 4 rows used below give 6 bytes per row: exactly 2 pixels of 24 bits, but
    // short of the 9 bytes that 3 pixels need.
    Data six(std::vector<uint8_t>(6 * 4, 1));
    struct Case {
        const char* what;
        CFDataRef data;
        int64_t width, bpr;
        int64_t expected; // -1: no image
    } cases[] = {
        {"given", nullptr, 5, 100, 100},
        {"aligned without data", nullptr, 5, 0, 48}, // 15 bytes: 16 and 32 are powers of two
        {"aligned", nullptr, 6, 0, 48},              // 18 bytes
        {"from the data's length", six.ref, 2, 0, 6},
        {"data rows too short for the pixels", six.ref, 3, 0, -1},
    };
    // The row length comes from the first source that applies: the one given, else the data's
    // length divided by the height, else the aligned length of the pixels. Data therefore wins
    // over alignment, and its rows are never padded to 48.
    for (const Case& c : cases) {
        AImage* image = AImage::imageWithBitmapData(c.data, c.width, 4, 8, 24, c.bpr, RGB().ref, 0);
        if (c.expected < 0) {
            EXPECT_EQ(image, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(image, nullptr) << c.what;
        EXPECT_EQ(image->bytesPerRow(), c.expected) << c.what;
        // Images start at 72 dots per inch until setResolution is called.
        EXPECT_EQ(image->resolution().width, 72);
    }
    // Rows made on first use are zero-filled, bytes per row times height.
    AImage* empty = AImage::imageWithBitmapData(nullptr, 5, 4, 8, 24, 0, RGB().ref, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(BytesOf(empty->data()), std::vector<uint8_t>(48 * 4, 0));
    // Asking twice must give the same object: the zero-filled rows are made once and kept, not
    // made anew for each call.
    EXPECT_EQ(empty->data(), empty->data());
    EXPECT_TRUE(empty->conformsToProtocol(&IImage::protocol()));
    // FromId turns a plain object reference into the interface and answers null for an object that
    // is no image, here a CFBoolean, so callers can use it as a type test.
    EXPECT_EQ(IImage::FromId(NSId(empty)), static_cast<IImage*>(empty));
    EXPECT_EQ(IImage::FromId(kCFBooleanTrue), nullptr);
}

TEST(AImage, RepackersFollowTheirRule) {
    // The lengths run from 0 to 40 pixels one by one, so that a loop working in blocks would also
    // meet its leftovers, and an empty row is covered.
    for (size_t n = 0; n <= 40; ++n) {
        std::vector<uint8_t> rgb(n * 3);
        // 37 is odd, so the pattern repeats only after 256 bytes. The longest row has 120, so no
        // two of its bytes are equal and a shifted or swapped byte shows up.
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<uint8_t>(i * 37 + 11);
        // Both targets are longer than the row by one pixel, which leaves room to look just behind
        // the last one. The 0xEE filling of the narrow target also differs from the zeros of the
        // wide one.
        std::vector<uint8_t> wide(n * 4 + 4, 0), back(n * 3 + 3, 0xEE);
        AImageRepack24To32(rgb.data(), wide.data(), n);
        for (size_t p = 0; p < n; ++p) {
            EXPECT_EQ(wide[p * 4], 0) << n << " " << p;
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(wide[p * 4 + 1 + i], rgb[p * 3 + i]) << n << " " << p;
        }
        EXPECT_EQ(wide[n * 4], 0) << "nothing written past the row";
        // Byte 0 of the wide pixels is dropped whatever it holds.
        for (size_t p = 0; p < n; ++p)
            wide[p * 4] = 0x77;
        AImageRepack32To24(wide.data(), back.data(), n);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + static_cast<long>(n * 3)), rgb) << n;
        EXPECT_EQ(back[n * 3], 0xEE) << "nothing written past the row";
    }
}

TEST(AImage, ConvertsBetween24And32BitsAndBack) {
    NSAutoreleasePool pool;
    const std::vector<uint8_t> pixels = Pixels(21, 5, 3, 1);
    // The rows are packed: 21 pixels of 3 bytes make the 63 bytes given below, without padding.
    Data data(pixels);
    AImage* image = AImage::imageWithBitmapData(data.ref, 21, 5, 8, 24, 63, RGB().ref, 0);
    ASSERT_NE(image, nullptr);
    image->setResolution(CGSizeMake(150, 300));
    // Asking for the layout the image already has returns the image itself, not a copy. The two
    // layouts that follow, with the extra byte last, are not offered and give null.
    EXPECT_EQ(image->imageWithAlphaInfo(kCGImageAlphaNone), image);
    EXPECT_EQ(image->imageWithAlphaInfo(kCGImageAlphaNoneSkipLast), nullptr);
    EXPECT_EQ(image->imageWithAlphaInfo(kCGImageAlphaLast), nullptr);

    // convertToAlphaInfo changes the image in place, unlike imageWithAlphaInfo, which answers an
    // image. The resolution has to survive the exchange of the data.
    ASSERT_TRUE(image->convertToAlphaInfo(kCGImageAlphaNoneSkipFirst));
    EXPECT_EQ(image->bitsPerPixel(), 32);
    EXPECT_EQ(image->alphaInfo(), kCGImageAlphaNoneSkipFirst);
    EXPECT_EQ(image->bytesPerRow(), 96); // 84 rounded up to 16
    EXPECT_EQ(image->resolution().width, 150);
    EXPECT_EQ(image->resolution().height, 300);
    const std::vector<uint8_t> wide = BytesOf(image->data());
    ASSERT_EQ(wide.size(), 96u * 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 21; ++x)
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(wide[y * 96 + x * 4 + 1 + i], pixels[(y * 21 + x) * 3 + i]);

    // The way back yields packed rows of 63 bytes, not the aligned 80 that 63 would round to. That
    // is why the data can be compared with the original in one piece.
    ASSERT_TRUE(image->convertToAlphaInfo(kCGImageAlphaNone));
    EXPECT_EQ(image->bitsPerPixel(), 24);
    EXPECT_EQ(image->bytesPerRow(), 63);
    EXPECT_EQ(BytesOf(image->data()), pixels);

    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    Data grayData(Pixels(4, 4, 1, 0));
    AImage* grey = AImage::imageWithBitmapData(grayData.ref, 4, 4, 8, 8, 4, gray.ref, 0);
    ASSERT_NE(grey, nullptr);
    // A grey image has no three colours to repack, so the conversion is refused, and the image
    // must be left as it was.
    EXPECT_FALSE(grey->convertToAlphaInfo(kCGImageAlphaNoneSkipFirst));
    EXPECT_EQ(grey->bitsPerPixel(), 8);
}

TEST(AImage, JPEGDataBecomesThePixelsOpenCVDecodes) {
    NSAutoreleasePool pool;
    const std::vector<uint8_t> rgb = Pixels(19, 7, 3, 2);
    const std::string jpeg = JPEG(rgb, 19, 7);
    Data data(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    AImage* image = AImage::imageWithJPEGData(data.ref);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 19);
    EXPECT_EQ(image->height(), 7);
    EXPECT_EQ(image->bitsPerComponent(), 8);
    EXPECT_EQ(image->bitsPerPixel(), 32);
    EXPECT_EQ(image->alphaInfo(), kCGImageAlphaNoneSkipFirst);
    EXPECT_EQ(image->bytesPerRow(), 80); // 76 rounded up to 80
    // OpenCV decodes to blue, green, red, while the image holds an unused byte followed by red,
    // green, blue. The comparison therefore adds 1 to the index on one side and uses 2 - i on the
    // other.
    const cv::Mat expected = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    const std::vector<uint8_t> bytes = BytesOf(image->data());
    int worst = 0;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 19; ++x) {
            EXPECT_EQ(bytes[y * 80 + x * 4], 0);
            for (int i = 0; i < 3; ++i)
                worst = std::max(
                    worst, std::abs(bytes[y * 80 + x * 4 + 1 + i] - expected.at<cv::Vec3b>(y, x)[2 - i]));
        }
    // Two JPEG decoders may round differently, so a sample may be off by one step but no more.
    EXPECT_LE(worst, 1);

    // In a colour space of its own when the counts agree; the JPEG's own otherwise.
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    const CGFloat white[3] = {0.9505, 1.0, 1.089}, black[3] = {0, 0, 0}, gamma[3] = {2.2, 2.2, 2.2};
    const CGFloat matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};
    Space calRGB(CGColorSpaceCreateCalibratedRGB(white, black, gamma, matrix));
    // The calibrated space has three components like the JPEG, so that very object is used. Grey
    // has one, and the request is dropped in favour of an RGB space instead of failing.
    EXPECT_EQ(AImage::imageWithJPEGData(data.ref, calRGB.ref)->colorSpace(), calRGB.ref);
    EXPECT_EQ(CGColorSpaceGetModel(AImage::imageWithJPEGData(data.ref, gray.ref)->colorSpace()),
              kCGColorSpaceModelRGB);
    // Bytes that do not start like a JPEG give null, as does missing data in the next check.
    Data garbage(std::vector<uint8_t>(100, 7));
    EXPECT_EQ(AImage::imageWithJPEGData(garbage.ref), nullptr);
    EXPECT_EQ(AImage::newCGImageWithJPEGData(nullptr, nullptr), nullptr);
}

TEST(AImage, DescriptionAndTakingOverAnother) {
    NSAutoreleasePool pool;
    AImage* image = AImage::imageWithBitmapData(nullptr, 3, 2, 8, 32, 0, RGB().ref, 6);
    ASSERT_NE(image, nullptr);
    image->setResolution(CGSizeMake(300, 150.5));
    CFStringRef text = image->description();
    const std::string description = qv::cf::UTF8(text);
    // rfind with position 0 can match only at the start, so this tests a prefix. The address after
    // it varies from run to run and is left out of the comparison.
    EXPECT_EQ(description.rfind("<AImage: 0x", 0), 0u) << description;
    EXPECT_NE(description.find("> Size={3, 2} BitsPerComponent=8 BitsPerPixel=32 BytesPerRow=48 AlphaInfo=6 "
                               "Resolution={300, 150.5}"),
              std::string::npos)
        << description;

    AImage* other = AImage::imageWithBitmapData(nullptr, 5, 5, 8, 24, 15, RGB().ref, 0);
    other->assignDataAndPropertiesFromImage(image);
    EXPECT_EQ(other->width(), 3);
    EXPECT_EQ(other->bytesPerRow(), 48);
    EXPECT_EQ(other->alphaInfo(), kCGImageAlphaNoneSkipFirst);
    // The data is shared, not copied. The source was created without data, so its rows have to
    // exist by the time they are taken over; otherwise each image would make a buffer of its own
    // and the pointers would differ.
    EXPECT_EQ(other->data(), image->data());
    EXPECT_EQ(other->resolution().height, 150.5);
    // Taking over from itself must change nothing; dropping the old data before reading the source
    // would lose it. Taking over from null, next, empties the image instead.
    other->assignDataAndPropertiesFromImage(other);
    EXPECT_EQ(other->width(), 3);
    other->assignDataAndPropertiesFromImage(nullptr);
    EXPECT_EQ(other->width(), 0);
    EXPECT_EQ(other->colorSpace(), nullptr);
    EXPECT_EQ(other->resolution().width, 0);
}

// ---- the modifier with enhancers of the test program

// What the enhancers of this file answer, switched by the test.
enum class Answer { Invert, Nothing, TwentyFourBits, ShortData, Raise };
// Shared by the test enhancer and the tests, because the modifier stands between them. A test that
// changes it has to set it back to Invert, which the JPEG test relies on.
Answer gAnswer = Answer::Invert;
int gCalls = 0;
// The resolution of the image last handed to the enhancer, which shows what the modifier worked
// out from the drawing's matrix.
CGSize gResolution = CGSizeZero;

// An image that claims rows its data does not hold.
class LyingImage : public NSObject, public IImage {
    QV_OBJECT_CLASS(LyingImage)

public:
    // Copies size and row length from the given image but holds just 4 bytes. For the 5 x 3 image
    // of the test, 3 rows of at least 20 bytes are claimed, so a reader that trusted the claim
    // would run past the end. The format is the expected one, which leaves the data's length as
    // the only thing wrong. The result is autoreleased.
    static LyingImage* Make(IImage& like) {
        LyingImage* image = alloc();
        image->fWidth = like.width();
        image->fHeight = like.height();
        image->fBytesPerRow = like.bytesPerRow();
        image->fSpace = like.colorSpace();
        image->fData = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\0\0\0\0"), 4);
        return NSAutorelease(image);
    }
    CFDataRef data() override { return fData; }
    int64_t width() const override { return fWidth; }
    int64_t height() const override { return fHeight; }
    int64_t bitsPerComponent() const override { return 8; }
    int64_t bitsPerPixel() const override { return 32; }
    int64_t bytesPerRow() const override { return fBytesPerRow; }
    CGColorSpaceRef colorSpace() const override { return fSpace; }
    CGImageAlphaInfo alphaInfo() const override { return kCGImageAlphaNoneSkipFirst; }
    void setResolution(CGSize) override {}
    CGSize resolution() const override { return CGSizeMake(72, 72); }
    // Demanded by the interface; the arguments are ignored, since Make fills the fields directly.
    IImage* initWithBitmapData(CFDataRef, int64_t, int64_t, int64_t, int64_t, int64_t, CGColorSpaceRef,
                               CGImageAlphaInfo) override {
        return this;
    }

protected:
    // Only the data is owned. The colour space is borrowed from the image that was copied and is
    // neither retained nor released. The null check covers an object that was allocated without
    // going through Make.
    ~LyingImage() override {
        if (fData)
            CFRelease(fData);
    }

private:
    int64_t fWidth = 0, fHeight = 0, fBytesPerRow = 0;
    CGColorSpaceRef fSpace = nullptr;
    CFDataRef fData = nullptr;
};

const NSClass& LyingImage::classObject() {
    static const NSClass c = NSClass::make<LyingImage, NSObject>("LyingImage").conformsTo(IImage::protocol());
    return c;
}

class TestEnhancer : public NSObject {
    QV_OBJECT_CLASS(TestEnhancer)

public:
    // Notes the call and the resolution first, so both are recorded even when the answer is null
    // or an exception. The parameters are not looked at.
    NSObject* enhancedImageForImage(id object, CFDictionaryRef) {
        ++gCalls;
        IImage* image = IImage::FromId(object);
        gResolution = image->resolution();
        std::vector<uint8_t> bytes = BytesOf(image->data());
        // Inverts the three colour bytes and leaves byte 0 of each pixel, which carries no colour.
        // Counting by 4 over the whole buffer works as long as a row is a multiple of 4 bytes
        // long; padding gets inverted too, which does no harm as it is no part of the picture.
        for (size_t i = 0; i < bytes.size(); ++i)
            if (i % 4 != 0)
                bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
        switch (gAnswer) {
        case Answer::Nothing:
            return nullptr;
        case Answer::Raise:
            throw std::runtime_error("enhancer failed");
        // A valid image of the right size, but in 24 bits instead of the 32 it was given. It shows
        // that the modifier checks the format of an answer and not merely its presence.
        case Answer::TwentyFourBits: {
            Data data(std::vector<uint8_t>(static_cast<size_t>(image->width() * image->height() * 3)));
            return AImage::imageWithBitmapData(data.ref, image->width(), image->height(), 8, 24, 0,
                                               image->colorSpace(), 0);
        }
        case Answer::ShortData:
            return LyingImage::Make(*image);
        case Answer::Invert:
            break;
        }
        Data data(bytes);
        AImage* answer = AImage::imageWithBitmapData(data.ref, image->width(), image->height(), 8, 32,
                                                     image->bytesPerRow(), image->colorSpace(), 6);
        return answer;
    }
};

// The class does not derive from a C++ enhancer interface: it registers its method under the
// selector's text and declares the protocol. The text must stay exactly as it is for the method to
// be found.
const NSClass& TestEnhancer::classObject() {
    static const NSClass c =
        NSClass::make<TestEnhancer, NSObject>("TestEnhancer")
            .method<&TestEnhancer::enhancedImageForImage>("enhancedImageForImage:parameters:")
            .conformsTo(IImageEnhancer::protocol());
    return c;
}

// The job information of an option string, with the sample PPD.
std::unique_ptr<ACommandLineJobInfo> JobInfo(const std::string& options) {
    auto info = std::make_unique<ACommandLineJobInfo>();
    const std::string ppd = pagesmithtest::SamplePPD();
    // The processor has to be in place before ReadOptions, which takes the values from it.
    info->SetOptionsProcessor(std::make_unique<AOptionsProcessorImpl>(options.c_str(), ppd.c_str()));
    info->ReadOptions();
    return info;
}

// alloc hands over one reference, which is given up once the modifier is built, so the modifier's
// own reference keeps the enhancer alive. The job information is passed by address and must
// outlive the modifier.
std::unique_ptr<ASelvaraImageModifier> Modifier(const ACUPSImagerJobInfo& info) {
    NSObject* enhancer = TestEnhancer::classObject().alloc();
    auto modifier = std::make_unique<ASelvaraImageModifier>(enhancer, &info);
    enhancer->release();
    return modifier;
}

// A file whose object 5 is an image with the given entries and stream, drawn by object 4.
struct ImageFile {
    // The matrix set on the object repeats the cm operator of the page content by hand, so the two
    // must be changed together. EXPECT is used because the ASSERT macros return from the function,
    // which a constructor does not allow.
    ImageFile(const std::string& entries, const std::string& bytes,
              const std::vector<std::pair<int, std::string>>& extra = {})
        : file(contenttest::PageFile("q 100 0 0 50 10 20 cm /Im Do Q", "<< /XObject << /Im 5 0 R >> >>",
                                     Objects(entries, bytes, extra))) {
        image = APDFAutoType<APDFImage>::Create();
        EXPECT_TRUE(image->Init(file.Object(5)));
        object = APDFAutoType<APDFImageObject>::Create();
        object->SetImage(image);
        object->SetMatrix(APDFMatrix(100, 0, 0, 50, 10, 20));
    }
    // Puts the image in as object 5, before the extra objects. The length is counted from the
    // bytes, so binary streams with zeros in them work.
    static std::vector<std::pair<int, std::string>> Objects(const std::string& entries,
                                                            const std::string& bytes,
                                                            std::vector<std::pair<int, std::string>> extra) {
        extra.insert(extra.begin(),
                     {5, "<< /Type /XObject /Subtype /Image " + entries + " /Length " +
                             std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream"});
        return extra;
    }
    // Declared first so that it is built before the image that reads from it and destroyed after
    // the image and the object.
    contenttest::TestFile file;
    APDFAutoType<APDFImage> image;
    APDFAutoType<APDFImageObject> object;
};

std::string RGBEntries(int width, int height, const std::string& more = "") {
    return "/Width " + std::to_string(width) + " /Height " + std::to_string(height) +
           " /ColorSpace /DeviceRGB /BitsPerComponent 8 " + more;
}

std::string Str(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(ImageModifier, WhichImagesQualify) {
    const std::string rgb = Str(Pixels(2, 2, 3, 0));
    // One bit per pixel, each row filled up to a whole byte: 2 x 2 pixels take 2 bytes. The zeros
    // are added as a counted string, because a literal would end at the first one.
    const std::string mask =
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ImageMask true /Length 2 >>\n"
        "stream\n" +
        std::string(2, '\0') + "\nendstream";
    const std::string soft = "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8 /Length 4 >>\nstream\n\xff\xff\xff\xff\nendstream";
    // The same 12 bytes serve as the stream in each case, whatever the entries claim, so the
    // outcome depends on the dictionary and the options alone. Images with a soft or explicit mask
    // qualify unless an option excludes them. A colour-key mask works the other way round: it
    // picks pixels by their sample values, here 0 to 10, and changed samples could move in or out
    // of that range.
    struct Case {
        const char* what;
        std::string entries;
        std::string options;
        bool qualifies;
    } cases[] = {
        {"8-bit RGB", RGBEntries(2, 2), "", true},
        {"grey", "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "", false},
        {"CMYK", "/Width 2 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8", "", false},
        {"16-bit RGB", "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 16", "", false},
        {"calibrated RGB",
         "/Width 2 /Height 2 /ColorSpace [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] "
         "/BitsPerComponent 8",
         "", true},
        {"Lab",
         "/Width 2 /Height 2 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 8", "",
         false},
        {"indexed",
         "/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /BitsPerComponent 8", "",
         false},
        {"image mask", "/Width 2 /Height 2 /ImageMask true /BitsPerComponent 8 /ColorSpace /DeviceRGB", "",
         false},
        {"soft mask, default", RGBEntries(2, 2, "/SMask 7 0 R"), "", true},
        {"soft mask, ignored", RGBEntries(2, 2, "/SMask 7 0 R"), "QVSLIgnoreImageWithSoftMask=true", false},
        {"explicit mask, default", RGBEntries(2, 2, "/Mask 6 0 R"), "", true},
        {"explicit mask, ignored", RGBEntries(2, 2, "/Mask 6 0 R"), "QVSLIgnoreImageWithExplicitMask=true",
         false},
        {"colour-key mask, default", RGBEntries(2, 2, "/Mask [0 10 0 10 0 10]"), "", false},
        {"colour-key mask, not ignored", RGBEntries(2, 2, "/Mask [0 10 0 10 0 10]"),
         "QVSLIgnoreImageWithColorMask=false", true},
        {"bits per component no number", "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent /Eight",
         "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto info = JobInfo("QVSharpness=on " + c.options);
        ImageFile file(c.entries, rgb, {{6, mask}, {7, soft}});
        auto modifier = Modifier(*info);
        EXPECT_EQ(modifier->CanModifyImage(file.object), c.qualifies);
        // With sharpening on, skipping is the exact opposite of being able to modify. With it off,
        // below, even a qualifying image is skipped.
        EXPECT_EQ(modifier->ShouldSkipImage(file.object), !c.qualifies);
    }
    // Without an enhancement asked for, every image is skipped.
    const auto off = JobInfo("");
    ImageFile file(RGBEntries(2, 2), rgb);
    EXPECT_TRUE(Modifier(*off)->ShouldSkipImage(file.object));
    EXPECT_TRUE(ASelvaraImageModifier(nullptr, off.get()).ShouldSkipImage(file.object));
}

TEST(ImageModifier, WritesBackWhatTheEnhancerAnswersOnlyWhenItIsWhole) {
    const std::vector<uint8_t> pixels = Pixels(5, 3, 3, 4);
    std::vector<uint8_t> inverted = pixels;
    for (uint8_t& v : inverted)
        v = static_cast<uint8_t>(255 - v);
    // The failing cases break off at different stages: the enhancer gives nothing usable, or the
    // samples cannot be obtained. The cut stream has 40 bytes where 5 x 3 pixels of 3 bytes need
    // 45. The predictor case is refused although its filter is one that is otherwise handled.
    struct Case {
        const char* what;
        Answer answer;
        std::string entries;
        std::string bytes;
        bool modified;
    } cases[] = {
        {"inverted", Answer::Invert, RGBEntries(5, 3), Str(pixels), true},
        {"Flate, inverted", Answer::Invert, RGBEntries(5, 3, "/Filter /FlateDecode"), Deflate(pixels), true},
        {"no answer", Answer::Nothing, RGBEntries(5, 3), Str(pixels), false},
        {"answer of 24 bits", Answer::TwentyFourBits, RGBEntries(5, 3), Str(pixels), false},
        {"answer whose data is short", Answer::ShortData, RGBEntries(5, 3), Str(pixels), false},
        {"enhancer raises", Answer::Raise, RGBEntries(5, 3), Str(pixels), false},
        {"samples short of the size", Answer::Invert, RGBEntries(5, 3), Str(pixels).substr(0, 40), false},
        {"predictor", Answer::Invert,
         RGBEntries(5, 3,
                    "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 "
                    "/Columns 5 >>"),
         Deflate(pixels), false},
        {"broken Flate", Answer::Invert, RGBEntries(5, 3, "/Filter /FlateDecode"), "not flate at all", false},
        {"unknown filter", Answer::Invert, RGBEntries(5, 3, "/Filter /LZWDecode"), Str(pixels), false},
    };
    const auto info = JobInfo("QVSharpness=on");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gAnswer = c.answer;
        ImageFile file(c.entries, c.bytes);
        auto modifier = Modifier(*info);
        // The raw stream is taken before the attempt, so a refusal can be shown to leave it byte
        // for byte as it was. After a success the decoded samples are compared instead, since the
        // modifier may choose another encoding.
        const std::string before = Str(BytesOf(file.image->CopyRawData().Get()));
        EXPECT_EQ(modifier->ModifyImage(file.object), c.modified);
        if (c.modified) {
            // The answer arrives with an unused byte per pixel, and equality with the 45 packed
            // bytes shows that this byte and any row padding are removed again.
            EXPECT_EQ(BytesOf(file.image->GetDecodedData().Get()), inverted);
        } else {
            EXPECT_EQ(Str(BytesOf(file.image->CopyRawData().Get())), before);
        }
    }
    gAnswer = Answer::Invert;
}

TEST(ImageModifier, JPEGBecomesFlateOfTheInvertedPixels) {
    const std::vector<uint8_t> pixels = Pixels(12, 9, 3, 5);
    const std::string jpeg = JPEG(pixels, 12, 9);
    const auto info = JobInfo("QVSharpness=on");
    ImageFile file(RGBEntries(12, 9, "/Filter /DCTDecode"), jpeg);
    // The counter goes on across tests, so it is reset before the one call that is checked.
    gCalls = 0;
    ASSERT_TRUE(Modifier(*info)->ModifyImage(file.object));
    EXPECT_EQ(gCalls, 1);
    // The drawing is 100 x 50 points: 12 pixels over 100/72 inch, 9 over 50/72.
    EXPECT_NEAR(gResolution.width, 12 / (100.0 / 72), 1e-9);
    // The two directions are worked out separately: about 8.64 dots per inch across and 12.96
    // down, because the drawing does not keep the picture's proportions.
    EXPECT_NEAR(gResolution.height, 9 / (50.0 / 72), 1e-9);
    EXPECT_FALSE(file.image->IsDCTEncoded());
    const cv::Mat decoded = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    const std::vector<uint8_t> samples = BytesOf(file.image->GetDecodedData().Get());
    ASSERT_EQ(samples.size(), 12u * 9 * 3);
    int worst = 0;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::abs(samples[(y * 12 + x) * 3 + i] -
                                                 (255 - decoded.at<cv::Vec3b>(y, x)[2 - i])));
    EXPECT_LE(worst, 1);
    // The dictionary says what the stream now is.
    EXPECT_EQ(APDFData::RequireName(file.image->GetValue("Filter"))->GetString(), "FlateDecode");
}

// ---- the stage

// Records the images the stage hands on and their resolution; modifies nothing.
class RecordingModifier : public IPDFImageModifier {
public:
    // Answers false so that the stage takes the image as unchanged. The matrix's horizontal offset
    // is kept because it tells which of several drawings was chosen.
    bool ModifyImage(const APDFAutoType<APDFImageObject>& image) override {
        seen.push_back({image->GetResolution(), image->GetMatrix().GetTransform().tx});
        return false;
    }
    bool ShouldSkipImage(const APDFAutoType<APDFImageObject>& image) override {
        return image->GetImage()->GetWidth() == 3; // the 3-pixel-wide image is never wanted
    }
    struct Seen {
        CGSize resolution;
        double x;
    };
    std::vector<Seen> seen;
};

TEST(ImageStage, EachImageOnceAtItsLargestScale) {
    // Im1 (20 x 10 pixels): 2x on page 1 (twice, the second further right), 1x on page 2, 4x on page 3.
    // Im2 (8 x 8): the same scale on pages 1 and 2, so the first drawing is kept. Im3 is skipped.
    const std::vector<XObject> xobjects = {
        {"Im1", RGBEntries(20, 10), Str(Pixels(20, 10, 3, 1))},
        {"Im2", RGBEntries(8, 8), Str(Pixels(8, 8, 3, 2))},
        {"Im3", RGBEntries(3, 3), Str(Pixels(3, 3, 3, 3))},
    };
    // A drawing gives the name, the width and height in points, and the position. Im3 is drawn at
    // 30 times its size, the largest scale of all, so its absence later is due to the skipping and
    // not to the choice.
    const std::vector<std::vector<Drawing>> pages = {
        {{"Im1", 40, 20, 10, 10}, {"Im1", 40, 20, 300, 10}, {"Im2", 50, 50, 100, 400}, {"Im3", 90, 90, 0, 0}},
        {{"Im1", 20, 10, 10, 10}, {"Im2", 50, 50, 200, 400}},
        {{"Im1", 80, 40, 5, 5}},
    };
    contenttest::TestFile file(ImagePdf(xobjects, pages));
    APDFAutoType<APDFImageProcessorHelper> stage = APDFAutoType<APDFImageProcessorHelper>::Create();
    auto recording = std::make_unique<RecordingModifier>();
    // The stage takes over the modifier, so a plain pointer is kept to read the records. It is
    // valid only while the stage holds the modifier.
    RecordingModifier* modifier = recording.get();
    stage->SetModifier(std::move(recording));
    {
        // The block ends the processor before the document is written. Collecting the drawings and
        // modifying the images are separate steps: here the stage only settles which drawing
        // counts for each image.
        APDFGraphicsProcessor processor;
        ASSERT_TRUE(processor.AddHelper(stage));
        processor.Process(APDFAutoType<APDFDocument>(&file.Document()));
    }
    EXPECT_TRUE(stage->GetImages().empty()) << "forgotten once handed on";
    EXPECT_TRUE(modifier->seen.empty()) << "nothing runs before the document is written";
    APDFMemoryWriter writer;
    APDFContentComposer composer(&writer, false, true);
    // Writing is what sets off the modifications, so the records are filled only after this call.
    composer.WriteData(APDFAutoType<APDFDocument>(&file.Document()));
    // ASSERT, because the elements are indexed right after it. Four drawings of Im1 and two of Im2
    // come down to one record each.
    ASSERT_EQ(modifier->seen.size(), 2u);
    // In object-number order: Im1 at four times its size on page 3, then Im2's first drawing.
    EXPECT_NEAR(modifier->seen[0].resolution.width, 20 / (80.0 / 72), 1e-9);
    EXPECT_NEAR(modifier->seen[0].resolution.height, 10 / (40.0 / 72), 1e-9);
    // 100 is the position on page 1, 200 the one on page 2: a later drawing replaces the one kept
    // only if its scale is larger, not if it is equal.
    EXPECT_EQ(modifier->seen[1].x, 100);
    // Nothing changed: the images were written again as they were, and the file is sound.
    const std::string written = pagesmithtest::MakeTempDir("stage") + "/written.pdf";
    pagesmithtest::WriteFile(written, std::string(writer.GetBytes().begin(), writer.GetBytes().end()));
    std::string check;
    EXPECT_EQ(pdftest::Shell("qpdf --check " + pdftest::Quote(written), &check), 0) << check;

    // A modificator without stage or image asks for nothing.
    APDFAutoType<APDFImageModificator> lone = APDFAutoType<APDFImageModificator>::Create();
    EXPECT_FALSE(lone->Modify(nullptr));
}

// ---- the plug-in search

class PlugInSearch : public ::testing::Test {
protected:
    // The counter gives each test a folder name of its own, so bundles of one test are not found
    // by another.
    void SetUp() override {
        static int count = 0;
        folder = pagesmithtest::MakeTempDir("plugins" + std::to_string(++count));
        info = JobInfo("QVSharpness=on");
    }
    // Runs the search with stderr captured, as warnings are its only sign of why a bundle was
    // passed over. The capture has to be ended on each path, so it is read even if the caller does
    // not want the text.
    std::unique_ptr<IPDFImageModifier> Search(std::string* err = nullptr) {
        CFStringRef path = CFStringCreateWithCString(nullptr, folder.c_str(), kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
        testing::internal::CaptureStderr();
        auto modifier = ASelvaraImageModifier::CreateForJob(*info, url);
        const std::string captured = testing::internal::GetCapturedStderr();
        if (err)
            *err = captured;
        CFRelease(url);
        CFRelease(path);
        return modifier;
    }
    // Gives an empty string for no modifier, one of another class or one without an enhancer, so
    // the result can be compared without a null check.
    static const char* ClassOf(const std::unique_ptr<IPDFImageModifier>& modifier) {
        auto* selvara = dynamic_cast<ASelvaraImageModifier*>(modifier.get());
        return selvara && selvara->GetEnhancer() ? selvara->GetEnhancer()->className() : "";
    }
    std::string folder;
    std::unique_ptr<ACommandLineJobInfo> info;
};

// The imager the tests search for comes second, so the whole list has to be looked through and not
// just its first entry.
const std::string kServes = "<array><string>Other</string><string>AKCMYImager</string></array>";

// The letters in front of the names set the order of the search. The first five entries each fail
// for one reason: a string instead of a list, another imager, a class that does not conform, a
// class that does not exist, and a file that is no bundle.
TEST_F(PlugInSearch, TheFirstBundleThatServesTheImagerWithAnEnhancerClass) {
    const std::string notCode = "#!/bin/sh\n";
    MakePlugIn(folder, "a-string.bundle", "<string>AKCMYImager</string>", "QVInvertingEnhancer");
    MakePlugIn(folder, "b-other-imager.bundle", "<array><string>AKRXImager</string></array>",
               "QVInvertingEnhancer");
    MakePlugIn(folder, "c-not-conforming.bundle", kServes, "QVNotAnEnhancer");
    MakePlugIn(folder, "d-no-such-class.bundle", kServes, "QVNoSuchClass");
    pagesmithtest::WriteFile(folder + "/e-plain-file", "not a bundle");
    MakePlugIn(folder, "f-inverting.bundle", kServes, "QVInvertingEnhancer");
    // Its code is a shell script, which cannot be loaded and would cause a warning. The empty
    // error text below thus proves that the search ended at the bundle before it, and that the
    // earlier entries were passed over silently.
    MakePlugIn(folder, "g-broken.bundle", kServes, "QVInvertingEnhancer", &notCode);
    std::string err;
    auto modifier = Search(&err);
    ASSERT_TRUE(modifier);
    EXPECT_STREQ(ClassOf(modifier), "QVInvertingEnhancer");
    EXPECT_EQ(err, "") << "the bundle after the one taken is not looked at";
    EXPECT_EQ(dynamic_cast<ASelvaraImageModifier*>(modifier.get())->GetJobInfo(), info.get());
}

TEST_F(PlugInSearch, NoneForOtherImagersStringsOrCodeThatDoesNotLoad) {
    const std::string notCode = "#!/bin/sh\n";
    MakePlugIn(folder, "a-string.bundle", "<string>AKCMYImager</string>", "QVInvertingEnhancer");
    MakePlugIn(folder, "b-broken.bundle", kServes, "QVInvertingEnhancer", &notCode);
    std::string err;
    EXPECT_FALSE(Search(&err));
    // The bundle whose code cannot be loaded is named, with the loader's reason.
    EXPECT_EQ(err.rfind("WARNING: The image enhancer plug-in " + folder + "/b-broken.bundle", 0), 0u) << err;
    // One line for two bundles: the one with a string instead of a list is skipped without a word,
    // and only the failed load is reported.
    EXPECT_EQ(pdftest::Count(err, "\n"), 1u) << err;

    // The bundle added here would serve the default imager, so finding none shows that the
    // option's imager name is the one compared. A folder that does not exist, further down,
    // likewise gives no modifier.
    info = JobInfo("QVSharpness=on QVImager=Nobody");
    MakePlugIn(folder, "c-inverting.bundle", kServes, "QVInvertingEnhancer");
    EXPECT_FALSE(Search());
    folder += "/missing";
    info = JobInfo("QVSharpness=on");
    EXPECT_FALSE(Search());
}

TEST_F(PlugInSearch, CodeOthersCouldHaveChangedIsNotLoaded) {
    MakePlugIn(folder, "inverting.bundle", kServes, "QVInvertingEnhancer");
    // The folder alone is opened up, the bundle stays as it was: whoever can write to the folder
    // could exchange what is in it. Setting the mode back makes the same bundle acceptable again,
    // which ties the refusal to the mode.
    chmod(folder.c_str(), 0777);
    std::string err;
    EXPECT_FALSE(Search(&err));
    EXPECT_EQ(
        err.rfind("WARNING: The image enhancer plug-in " + folder + "/inverting.bundle is not used: ", 0),
        0u)
        << err;
    EXPECT_NE(err.find("writable by others"), std::string::npos) << err;
    chmod(folder.c_str(), 0755);
    EXPECT_TRUE(Search());

    // chown to another user needs root. The skip leaves the test here, after the checks above have
    // already run.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    // The leading 0 puts this bundle before inverting.bundle, so it is met first. Only the shared
    // object changes hands, which shows that the owner of the code file itself is checked. The
    // refusal must not end the search.
    const std::string other = MakePlugIn(folder, "0-other-owner.bundle", kServes, "QVInvertingEnhancer");
    ASSERT_EQ(chown((other + "/Contents/MacOS/enhancer.so").c_str(), 65534, 65534), 0);
    auto modifier = Search(&err);
    EXPECT_TRUE(modifier) << "the next bundle is taken";
    EXPECT_EQ(err.rfind("WARNING: The image enhancer plug-in " + other + " is not used: ", 0), 0u) << err;
    EXPECT_NE(err.find("owned by another user"), std::string::npos) << err;
}

} // namespace
