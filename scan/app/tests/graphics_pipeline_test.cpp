// The renderer against ImageMagick (orientation and quarter turns of the same files) and against the
// colour formulas written out again here.

#include <scandesk/SCGraphicsPipeline.h>

#include <foundation/NSAutoreleasePool.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Small pictures go through the renderer or straight into its colour steps, and the results are
// compared exactly with files ImageMagick turned or cropped, or closely with numbers worked out
// here. The suite writes one base picture into a temporary directory that its tests share, while
// each test starts with new edit, colour and property objects. A test changes those objects, packs
// them into a request with its input image, and reads the pixels or extent of the answer.
// Replacing one of the objects has to come before the request is built, because the request takes
// the ones held at that moment.
CFNumberRef F(float v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberFloat32Type, &v)));
}

// A failing command is recorded but does not stop the test. The picture it should have made then
// loads as an empty matrix, and the size check in Same reports that too.
std::string Shell(const std::string& command) {
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return command;
}

// The URL is created here and so must be released here, but only after the initialiser has used
// it. The path's byte count is passed along, so no terminator is needed.
NSRef<SCImageProperties*> PropertiesOf(const std::string& path) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false);
    NSRef<SCImageProperties*> p =
        NSRef<SCImageProperties*>::adopt(SCImageProperties::alloc()->initWithFilePath(url));
    CFRelease(url);
    return p;
}

// Alpha is dropped so that the result has the same three-channel type as a picture read with
// IMREAD_COLOR; Same refuses matrices of different types. Tests about transparency read bgra8
// directly instead.
cv::Mat BGR(const SCImage* image) {
    cv::Mat bgr;
    cv::cvtColor(image->bgra8(), bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// Size and type are compared first because cv::norm raises an error on matrices that differ in
// either. The infinity norm is the largest difference of any sample, so 0 means equal pixels with
// no tolerance.
bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class GraphicsPipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal. The name is copied into dir before the array goes out of
        // scope.
        char templ[] = "/tmp/qv_pipeline_XXXXXX";
        dir = mkdtemp(templ);
        // A 5 x 3 picture with no symmetry: every pixel its own colour.
        std::string ppm = dir + "/base.ppm";
        FILE* f = std::fopen(ppm.c_str(), "wb");
        std::fprintf(f, "P6\n5 3\n255\n");
        // Red climbs by 17 to 238 and green falls by 13 to 73, so neither wraps within a byte, and
        // red alone already tells all 15 pixels apart. Blue does wrap: at i = 4, 284 becomes 28.
        for (int i = 0; i < 15; ++i) {
            unsigned char rgb[3] = {static_cast<unsigned char>(i * 17),
                                    static_cast<unsigned char>(255 - i * 13),
                                    static_cast<unsigned char>((i * 71) % 256)};
            std::fwrite(rgb, 1, 3, f);
        }
        // Closing flushes the buffered bytes; ImageMagick reads the file by name on the next line
        // and would otherwise find it short.
        std::fclose(f);
        Shell(std::string(QV_CONVERT) + " " + ppm + " -compress none " + dir + "/base.tif");
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + dir).c_str()); }

    void SetUp() override {
        edits = NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
        colours = NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
        properties = NSRef<SCImageProperties*>::adopt(SCImageProperties::alloc());
    }
    // Only these four fields are filled in; the others keep what SCRenderRequest starts with.
    // Tests that need page originals, a file's own properties or the saving flag set them on the
    // returned request.
    SCRenderRequest Request(SCImage* input) {
        SCRenderRequest r;
        r.inputImage = input;
        r.editing = edits;
        r.processing = colours;
        r.properties = properties;
        return r;
    }

    // Declared first and therefore destroyed last, after the references below have let go. It also
    // holds the autoreleased numbers that F makes.
    NSAutoreleasePool pool;
    NSRef<SCImageEditingAttributes*> edits;
    NSRef<SCImageProcessingAttributes*> colours;
    NSRef<SCImageProperties*> properties;
    // Static because googletest builds a new fixture object for every test, while the directory
    // has to last for the whole suite.
    static std::string dir;
};
std::string GraphicsPipelineTest::dir;

TEST_F(GraphicsPipelineTest, EightOrientationsAsImageMagickTurnsThem) {
    NSRef<SCImage*> base = NSRef<SCImage*>::adopt(SCImage::createWithContentsOfFile(dir + "/base.tif"));
    ASSERT_TRUE(base);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        std::string tagged = dir + "/o" + std::to_string(o) + ".tif";
        std::string oriented = dir + "/o" + std::to_string(o) + ".png";
        Shell("cp " + dir + "/base.tif " + tagged);
        // With -n exiftool takes the orientation as a plain number, not as a descriptive name, and
        // -overwrite_original keeps it from leaving a backup copy beside the file.
        Shell(std::string(QV_EXIFTOOL) + " -q -overwrite_original -n -Orientation=" + std::to_string(o) +
              " " + tagged);
        Shell(std::string(QV_CONVERT) + " " + tagged + " -auto-orient " + oriented);

        NSRef<SCImageProperties*> props = PropertiesOf(tagged);
        // Without the tag in the properties the renderer would have nothing to turn by, and the
        // later mismatch would point at the wrong place.
        ASSERT_EQ(CFDictionaryGetValue(props->imagePropertiesXmlRepresentation(),
                                       kSCImagePropertyOrientation) != nullptr,
                  true);
        NSRef<SCImage*> stored = NSRef<SCImage*>::adopt(SCImage::createWithContentsOfFile(tagged));
        // Loading must leave the tag alone: pixels turned while reading would be turned a second
        // time by process.
        ASSERT_TRUE(Same(BGR(stored), BGR(base))); // read as stored
        SCRenderRequest request = Request(stored);
        // The orientation reaches the renderer only through these properties; the empty ones from
        // SetUp carry none.
        request.properties = props;
        NSRef<SCImage*> out = SCGraphicsPipeline::defaultGraphicsPipeline().process(request);
        ASSERT_TRUE(out);
        // Turned and still in the positive quadrant.
        EXPECT_EQ(out->extent().origin.x, 0);
        EXPECT_EQ(out->extent().origin.y, 0);
        // Orientations 5 to 8 swap the sides, so the 5 x 3 picture is expected as 3 x 5, and Same
        // checks that along with the pixels.
        cv::Mat expected = cv::imread(oriented, cv::IMREAD_COLOR);
        EXPECT_TRUE(Same(BGR(out), expected)) << "ours\n" << BGR(out) << "\nImageMagick\n" << expected;
    }
    // Orientation 6 takes the lower left corner to (0, w).
    NSPoint p = SCGraphicsPipeline::imageTransform(6, 5, 3).apply(NSPoint{0, 0});
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 5);
}

TEST_F(GraphicsPipelineTest, QuarterTurnsAndCropsAsImageMagick) {
    NSRef<SCImage*> base = NSRef<SCImage*>::adopt(SCImage::createWithContentsOfFile(dir + "/base.tif"));
    // Counter-clockwise 90 is ImageMagick's -rotate -90.
    Shell(std::string(QV_CONVERT) + " " + dir + "/base.tif -rotate -90 " + dir + "/left.png");
    // A crop of x 1..4, y 1..3 from the lower left is ImageMagick's 3x2+1+0 from the top left.
    Shell(std::string(QV_CONVERT) + " " + dir + "/base.tif -crop 3x2+1+0 +repage " + dir + "/crop.png");
    edits->setRotationDegree(90);
    NSRef<SCImage*> left = SCGraphicsPipeline::defaultGraphicsPipeline().process(Request(base));
    EXPECT_TRUE(Same(BGR(left), cv::imread(dir + "/left.png", cv::IMREAD_COLOR)));
    // Unlike an orientation, an edit rotation is not moved back to the origin: turning about the
    // lower left corner sends (x, y) to (-y, x), so a picture 3 high covers x from -3 to 0.
    EXPECT_EQ(left->extent().origin.x, -3);

    // New attributes, or the 90 degree rotation above would be applied to the crop as well.
    edits = NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
    edits->setCropRectangle(NSMakeRect(0.5, 0.25, 3, 2)); // origins go up to whole pixels: (1, 1)
    NSRef<SCImage*> cut = SCGraphicsPipeline::defaultGraphicsPipeline().process(Request(base));
    EXPECT_TRUE(Same(BGR(cut), cv::imread(dir + "/crop.png", cv::IMREAD_COLOR)));
    // The request refers to the same attributes object as the fixture, so the rounding done while
    // rendering can be read back here.
    EXPECT_EQ(edits->cropRectangle().origin.x, 1); // kept whole once displayed
}

TEST_F(GraphicsPipelineTest, ResetRendersTheWholePageCropped) {
    cv::Mat page(40, 60, CV_8UC3, cv::Scalar(10, 20, 30));
    // OpenCV counts rows from the top, so rows 30 to 39 of 40 are y 0 to 10 from the lower left,
    // exactly the crop set below.
    page(cv::Rect(0, 30, 10, 10)).setTo(cv::Scalar(200, 100, 50)); // lower left of the page
    NSRef<SCImage*> pageImage = NSRef<SCImage*>::adopt(SCImage::createWithMat(page));
    cv::Mat transparentPage(40, 60, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    NSRef<SCImage*> transparent = NSRef<SCImage*>::adopt(SCImage::createWithMat(transparentPage));
    // A black 5 x 5 item cannot supply a 10 x 10 result in the page's colour, so the checks below
    // pass only if the page was rendered in its place.
    NSRef<SCImage*> item =
        NSRef<SCImage*>::adopt(SCImage::createWithMat(cv::Mat(5, 5, CV_8UC3, cv::Scalar(0))));
    edits->setRotationDegree(90); // before the reset: ignored
    edits->addResetCropRectangle(NSMakeRect(0, 0, 60, 40));
    edits->setCropRectangle(NSMakeRect(0, 0, 10, 10));
    SCRenderRequest request = Request(item);
    request.inputOriginalImage = pageImage;
    request.inputTransparentOriginalImage = transparent;
    NSRef<SCImage*> out = SCGraphicsPipeline::defaultGraphicsPipeline().process(request);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent().size.width, 10);
    EXPECT_EQ(out->extent().size.height, 10);
    EXPECT_EQ(BGR(out).at<cv::Vec3b>(5, 5), cv::Vec3b(200, 100, 50));
    colours->setRemoveBackGround(kCFBooleanTrue);
    // The request still refers to the changed colours object and needs no rebuilding. Alpha 0
    // shows that the transparent page has now taken the place of the opaque one.
    out = SCGraphicsPipeline::defaultGraphicsPipeline().process(request);
    EXPECT_EQ(out->bgra8().at<cv::Vec4b>(5, 5)[3], 0);
}

TEST_F(GraphicsPipelineTest, Straighten) {
    // Grey 90 can be mistaken neither for the white (255) nor for the transparent black (0) of an
    // uncovered corner.
    NSRef<SCImage*> grey =
        NSRef<SCImage*>::adopt(SCImage::createWithMat(cv::Mat(60, 80, CV_8UC3, cv::Scalar(90, 90, 90))));
    struct Case {
        float angle;
        bool scale;
        bool removeBackground;
        int cornerAlpha;  // of the top-left pixel
        int cornerColour; // its blue sample
    };
    // At 45 degrees, covering the 80 x 60 frame takes an enlargement of at least (80 + 60) x
    // 0.7071 / 60 = 1.65, which makes the first row the hardest to fill.
    const Case cases[] = {
        {-45, true, false, 255, 90}, // scaled to fit: no corner is uncovered
        {10, true, false, 255, 90},
        {10, false, false, 255, 255}, // uncovered corners white
        {10, false, true, 0, 0},      // or transparent with the background removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // Each case starts from new attributes so that no angle or flag carries over; Request is
        // called after this and picks them up.
        edits = NSRef<SCImageEditingAttributes*>::adopt(SCImageEditingAttributes::alloc());
        colours = NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
        edits->setAllowsScaling(c.scale ? kCFBooleanTrue : kCFBooleanFalse);
        edits->setStraightenAngle(F(c.angle));
        colours->setRemoveBackGround(c.removeBackground ? kCFBooleanTrue : kCFBooleanFalse);
        NSRef<SCImage*> out = SCGraphicsPipeline::defaultGraphicsPipeline().process(Request(grey));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->extent().size.width, 80); // the size before
        EXPECT_EQ(out->extent().size.height, 60);
        cv::Vec4b corner = out->bgra8().at<cv::Vec4b>(0, 0);
        EXPECT_EQ(corner[3], c.cornerAlpha);
        EXPECT_EQ(corner[0], c.cornerColour);
    }
}

TEST_F(GraphicsPipelineTest, ThumbnailSizes) {
    struct Case {
        double w, h, tw, th;
    };
    // The longer side becomes 256 and the other follows in proportion: 1000 x 500 is scaled by
    // 0.256. Small pictures are enlarged too, 100 x 50 by 2.56.
    const Case cases[] = {
        {1000, 500, 256, 128}, {500, 1000, 128, 256}, {300, 300, 256, 256}, {100, 50, 256, 128}};
    for (const Case& c : cases) {
        NSSize s = SCGraphicsPipeline::thumbnailSize(NSMakeSize(c.w, c.h));
        EXPECT_EQ(s.width, c.tw);
        EXPECT_EQ(s.height, c.th);
    }
    NSRef<SCImage*> wide =
        NSRef<SCImage*>::adopt(SCImage::createWithMat(cv::Mat(500, 1000, CV_8UC3, cv::Scalar(1, 2, 3))));
    NSRef<SCImage*> thumb = SCGraphicsPipeline::thumbnailRepresentation(wide);
    EXPECT_EQ(thumb->pixels().cols, 256);
    EXPECT_EQ(thumb->pixels().rows, 128);
    EXPECT_EQ(thumb->bgra8().at<cv::Vec4b>(60, 100), cv::Vec4b(1, 2, 3, 255));
}

TEST_F(GraphicsPipelineTest, ContrastSliderToFactor) {
    // Two straight lines meet at factor 1: above zero each slider step adds 0.03 (50 gives 2.5),
    // below zero each takes away 0.0075 (-50 gives 0.625).
    const double cases[][2] = {{50, 2.5}, {-50, 0.625}, {-100, 0.25}, {0, 1}, {100, 4}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(SCMColorAdjustFilters::getConvertedContrastValue(c[0]), c[1]) << c[0];
    }
}

cv::Mat RandomPixels() {
    cv::Mat m(17, 23, CV_32FC4);
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    cv::RNG rng(44);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    m.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) { // premultiplied: colour at most alpha
        p[0] *= p[3];
        p[1] *= p[3];
        p[2] *= p[3];
    });
    return m;
}

TEST_F(GraphicsPipelineTest, EachNeutralValueLeavesEveryPixel) {
    cv::Mat original = RandomPixels();
    // The steps change the matrix in place, so each gets its own clone. Demanding a difference of
    // exactly 0 also rules out rounding from dividing by alpha and multiplying back.
    auto unchanged = [&](auto step) {
        cv::Mat m = original.clone();
        step(m);
        return cv::norm(m, original, cv::NORM_INF) == 0;
    };
    EXPECT_TRUE(unchanged([](cv::Mat& m) { SCMColorAdjustFilters::whiteBalance(m, 5733.5, 0); }));
    EXPECT_TRUE(unchanged([](cv::Mat& m) { SCMColorAdjustFilters::exposure(m, 0); }));
    EXPECT_TRUE(unchanged([](cv::Mat& m) { SCMColorAdjustFilters::colorControls(m, 0, 1, 1); }));
    // A setting that is not neutral must change pixels; this shows that the comparison is able to
    // fail.
    EXPECT_FALSE(unchanged([](cv::Mat& m) { SCMColorAdjustFilters::colorControls(m, 0, 1, 1.5); }));

    // With every setting stored at a neutral value, the chain answers the image itself.
    NSRef<SCImage*> image =
        NSRef<SCImage*>::adopt(SCImage::createWithPixels(original.clone(), NSMakeRect(0, 0, 23, 17)));
    // Some of these are only close to neutral. Contrast 0.5 would be a factor of 1.015 on the
    // slider's line, yet it has to count as no change.
    colours->setTintValue(F(-0.5f));
    colours->setTempratureValue(F(5733.5f));
    colours->setSaturationValue(F(1));
    colours->setContrastValue(F(0.5f));
    colours->setBrightnessValue(F(0.001f));
    colours->setExposureValue(F(0.01f));
    // Pointers are compared, not pixels: the chain must hand back the very same image and not an
    // equal copy.
    EXPECT_EQ(SCMColorAdjustFilters::apply(image, colours).get(), image.get());
}

TEST_F(GraphicsPipelineTest, ColourFormulas) {
    // The float pixels are in red, green, blue, alpha order, unlike bgra8. Alpha 1 makes
    // premultiplied and straight values the same, so the formulas apply directly.
    cv::Mat one(1, 1, CV_32FC4, cv::Scalar(0.2, 0.4, 0.6, 1));
    NSRef<SCImage*> image = NSRef<SCImage*>::adopt(SCImage::createWithPixels(one, NSMakeRect(0, 0, 1, 1)));
    // colours is captured by reference, so render sees later replacements of it. The pixel is
    // returned by value, copied before the temporary image goes away.
    auto render = [&]() {
        return SCMColorAdjustFilters::apply(image, colours)->pixels().at<cv::Vec4f>(0, 0);
    };

    // Contrast 50 (factor 2.5) around the middle grey: c + 1.5 (c - 0.5).
    colours->setContrastValue(F(50));
    cv::Vec4f p = render();
    EXPECT_NEAR(p[0], 0.0, 1e-6); // 0.2 - 0.45 clamped
    EXPECT_NEAR(p[1], 0.4 + 1.5 * (0.4 - 0.5), 1e-6);
    EXPECT_NEAR(p[2], 0.6 + 1.5 * (0.6 - 0.5), 1e-6);

    // Contrast back to neutral while brightness applies: contrast 1, not the last one used.
    colours->setContrastValue(F(0));
    colours->setBrightnessValue(F(0.1f));
    p = render();
    EXPECT_NEAR(p[0], 0.3, 1e-6);
    EXPECT_NEAR(p[2], 0.7, 1e-6);

    // Exposure 1 EV doubles, before brightness: 2c + 0.1.
    colours->setExposureValue(F(1));
    p = render();
    EXPECT_NEAR(p[0], 0.5, 1e-6);
    EXPECT_NEAR(p[1], 0.9, 1e-6);
    EXPECT_NEAR(p[2], 1.0, 1e-6); // clamped

    // Saturation 0 leaves the luma 0.2126 R + 0.7152 G + 0.0722 B in every channel.
    colours = NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    colours->setSaturationValue(F(0));
    p = render();
    double luma = 0.2126 * 0.2 + 0.7152 * 0.4 + 0.0722 * 0.6;
    EXPECT_NEAR(p[0], luma, 1e-6);
    EXPECT_NEAR(p[2], luma, 1e-6);

    // A warmer declared light cools the picture: blue up, red down; tint +100 halves green.
    colours = NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    colours->setTempratureValue(F(4000));
    p = render();
    EXPECT_LT(p[0], 0.2f);
    EXPECT_GT(p[2], 0.6f);
    colours = NSRef<SCImageProcessingAttributes*>::adopt(SCImageProcessingAttributes::alloc());
    colours->setTintValue(F(100));
    p = render();
    EXPECT_NEAR(p[1], 0.2, 1e-6);
    EXPECT_NEAR(p[0], 0.2, 1e-6);
}

TEST_F(GraphicsPipelineTest, EachRenderWorksOnTheImageItIsGiven) {
    // A display render, then a save render of another (full-size) image with the same settings: each
    // answer holds its own image's pixels, white-balanced for a declared 4500 K light. Worked out by
    // hand from the black body's chromaticity fits and the sRGB matrix, the gains against the neutral
    // 5733.5 K are red 0.832357, green 1, blue 1.345133; each expected value is sample / 255 times
    // its gain, at most 1 (straight RGB, alpha 1).
    colours->setTempratureValue(F(4500));
    cv::Mat small(1, 2, CV_8UC3), large(2, 3, CV_8UC3);
    small.at<cv::Vec3b>(0, 0) = {200, 40, 10}; // blue, green, red
    small.at<cv::Vec3b>(0, 1) = {30, 120, 250};
    for (int k = 0; k < 6; ++k) {
        large.at<cv::Vec3b>(k / 3, k % 3) = cv::Vec3b(10 + 40 * k, 20 + 30 * k, 30 + 30 * k);
    }
    // For the first pixel, red is 10 / 255 x 0.832357 = 0.032641, green 40 / 255 = 0.156863, and
    // blue 200 / 255 x 1.345133 = 1.055, held at 1.
    const double shownRGB[2][3] = {{0.032641, 0.156863, 1.0}, {0.816037, 0.470588, 0.158251}};
    const double savedRGB[6][3] = {{0.097924, 0.078431, 0.052750}, {0.195849, 0.196078, 0.263752},
                                   {0.293773, 0.313725, 0.474753}, {0.391698, 0.431373, 0.685754},
                                   {0.489622, 0.549020, 0.896755}, {0.587546, 0.666667, 1.000000}};
    NSRef<SCImage*> display = NSRef<SCImage*>::adopt(SCImage::createWithMat(small));
    NSRef<SCImage*> full = NSRef<SCImage*>::adopt(SCImage::createWithMat(large));
    NSRef<SCImage*> shown = SCGraphicsPipeline::defaultGraphicsPipeline().process(Request(display));
    SCRenderRequest save = Request(full);
    save.isSaving = true;
    // Both renders finish before either is checked, so a second render that wrote into the first
    // one's pixels would be noticed.
    NSRef<SCImage*> saved = SCGraphicsPipeline::defaultGraphicsPipeline().process(save);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(saved);
    // The tables list pixels row by row, so k / cols is the row and k % cols the column. A wrong
    // size ends only this lambda, before any pixel outside the matrix is read.
    auto check = [](const SCImage* out, int rows, int cols, const double(*rgb)[3]) {
        ASSERT_EQ(out->pixels().rows, rows);
        ASSERT_EQ(out->pixels().cols, cols);
        for (int k = 0; k < rows * cols; ++k) {
            cv::Vec4f p = out->pixels().at<cv::Vec4f>(k / cols, k % cols);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(p[c], rgb[k][c], 5e-6) << "pixel " << k << " channel " << c;
            }
            EXPECT_EQ(p[3], 1.0f);
        }
    };
    check(shown, 1, 2, shownRGB);
    check(saved, 2, 3, savedRGB);
}

} // namespace
