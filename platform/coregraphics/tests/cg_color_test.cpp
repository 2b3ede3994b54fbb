/*
 * Checks color space conversions and bitmap contexts against values worked out by hand or from the
 * sRGB formulas. The color tests create spaces, send components through Convert and compare the
 * result within a tolerance by ExpectNear. The context tests fill small buffers owned by the test
 * and read the bytes or floats back. Space and Context release their references at the end of the
 * scope, so an early return from a failed assertion does not leak them. The profile test needs
 * files from the system and is skipped without them.
 */
#include <coregraphics/CoreGraphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The sRGB encoding of a linear value, as the sRGB standard gives it.
double EncodeSRGB(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
// The inverse of EncodeSRGB. A value of 0.5 takes the power branch and gives about 0.214, the
// luminance behind the expected greys below.
double DecodeSRGB(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Takes over the reference from a create call without retaining it. Copying is deleted because two
// owners would release the same reference twice.
struct Space {
    explicit Space(CGColorSpaceRef space) : ref(space) {}
    ~Space() { CGColorSpaceRelease(ref); }
    Space(const Space&) = delete;
    Space& operator=(const Space&) = delete;
    CGColorSpaceRef ref;
};

std::vector<double> Convert(CGColorSpaceRef from, std::vector<double> in, CGColorSpaceRef to,
                            CGColorRenderingIntent intent = kCGRenderingIntentDefault) {
    // The output is sized by the destination space and starts at -1, which is no RGB, grey or CMYK
    // value, so a component left unwritten shows up in the comparison.
    std::vector<double> out(CGColorSpaceGetNumberOfComponents(to), -1.0);
    EXPECT_TRUE(QVCGColorSpaceConvert(from, in.data(), to, intent, out.data()));
    return out;
}

void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    // This keeps the loop inside both vectors. A failed assertion leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// A file that cannot be opened gives an empty string, which the profile test uses to decide
// whether to skip.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// CFDataCreate copies the bytes, so a temporary string may be passed. Each intermediate reference
// is dropped once the next object is made, and the caller owns only the returned space, or gets
// null when the profile is refused.
CGColorSpaceRef ICCFromBytes(const std::string& bytes, size_t n, const CGFloat* range = nullptr) {
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), bytes.size());
    CGDataProviderRef provider = CGDataProviderCreateWithCFData(data);
    CFRelease(data);
    CGColorSpaceRef space = CGColorSpaceCreateICCBased(n, range, provider, nullptr);
    CGDataProviderRelease(provider);
    return space;
}

const char* const kGhostscriptProfiles = "/usr/share/color/icc/ghostscript/";

TEST(CGColorSpace, GenericSpacesAreSharedAndDescribeThemselves) {
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space rgb2(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    Space cmyk(CGColorSpaceCreateWithName(kCGColorSpaceGenericCMYK));
    // Both calls give the same object, yet each returned a reference of its own, so both wrappers
    // have to release it.
    EXPECT_EQ(rgb.ref, rgb2.ref);
    EXPECT_EQ(CGColorSpaceGetNumberOfComponents(rgb.ref), 3u);
    EXPECT_EQ(CGColorSpaceGetNumberOfComponents(gray.ref), 1u);
    EXPECT_EQ(CGColorSpaceGetNumberOfComponents(cmyk.ref), 4u);
    EXPECT_EQ(CGColorSpaceGetModel(rgb.ref), kCGColorSpaceModelRGB);
    EXPECT_EQ(CGColorSpaceGetModel(gray.ref), kCGColorSpaceModelMonochrome);
    EXPECT_EQ(CGColorSpaceGetModel(cmyk.ref), kCGColorSpaceModelCMYK);
    // An unknown name gives null, so there is no reference to release and no wrapper is needed.
    EXPECT_EQ(CGColorSpaceCreateWithName(CFSTR("kCGColorSpaceSomethingElse")), nullptr);
    EXPECT_EQ(CGColorSpaceGetNumberOfComponents(nullptr), 0u);
}

TEST(CGColorSpace, GenericConversionsFollowTheirDocumentedRules) {
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    Space cmyk(CGColorSpaceCreateWithName(kCGColorSpaceGenericCMYK));
    // sRGB mid grey has the luminance of its decoded value; generic grey encodes it with gamma 2.2.
    ExpectNear(Convert(rgb.ref, {0.5, 0.5, 0.5}, gray.ref), {std::pow(DecodeSRGB(0.5), 1 / 2.2)}, 2e-3);
    // White and black pin the two ends of the curve, where the gamma changes nothing.
    ExpectNear(Convert(rgb.ref, {1, 1, 1}, gray.ref), {1.0}, 1e-4);
    ExpectNear(Convert(rgb.ref, {0, 0, 0}, gray.ref), {0.0}, 1e-6);
    // CMYK is the complement: red = (1 - c)(1 - k); back with full black generation.
    ExpectNear(Convert(cmyk.ref, {0.2, 0.4, 0.6, 0.1}, rgb.ref), {0.72, 0.54, 0.36}, 1e-4);
    // Black takes as much as it can: k = 1 - 0.72 = 0.28, then c = 0, m = (0.72 - 0.54) / 0.72 =
    // 0.25 and y = (0.72 - 0.36) / 0.72 = 0.5. These are not the inks of the line above, though
    // both sets stand for the same RGB color.
    ExpectNear(Convert(rgb.ref, {0.72, 0.54, 0.36}, cmyk.ref), {0.0, 0.25, 0.5, 0.28}, 1e-4);
    ExpectNear(Convert(cmyk.ref, {0, 0, 0, 0}, rgb.ref), {1, 1, 1}, 1e-4);
    // With k = 1 the factor (1 - k) is zero, so the result is black without any other ink.
    ExpectNear(Convert(cmyk.ref, {0, 0, 0, 1}, gray.ref), {0}, 1e-6);
    // Values outside 0..1 are clamped first.
    ExpectNear(Convert(rgb.ref, {2.0, -1.0, 0.5}, rgb.ref), {1.0, 0.0, 0.5}, 1e-4);
}

TEST(CGColorSpace, CalibratedSpacesFromWhitePointGammaAndMatrix) {
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    const CGFloat d65[3] = {0.9505, 1.0, 1.089}, d50[3] = {0.9642, 1.0, 0.8249}, black[3] = {0, 0, 0};
    // The sRGB primaries as XYZ columns with linear gamma: the result is the sRGB encoding.
    const CGFloat matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};
    // A gamma of 1 leaves the inputs linear, so only the sRGB encoding separates them from the
    // expected values.
    const CGFloat linear[3] = {1, 1, 1};
    Space calRGB(CGColorSpaceCreateCalibratedRGB(d65, black, linear, matrix));
    ASSERT_NE(calRGB.ref, nullptr);
    EXPECT_EQ(CGColorSpaceGetModel(calRGB.ref), kCGColorSpaceModelRGB);
    ExpectNear(Convert(calRGB.ref, {0.5, 0.2, 0.8}, rgb.ref),
               {EncodeSRGB(0.5), EncodeSRGB(0.2), EncodeSRGB(0.8)}, 3e-3);
    // Gamma applies before the matrix.
    const CGFloat gamma[3] = {2.0, 2.0, 2.0};
    // The gamma of 2 turns 0.5 into 0.25, and the encoding makes that about 0.537.
    Space calRGB2(CGColorSpaceCreateCalibratedRGB(d65, black, gamma, matrix));
    ExpectNear(Convert(calRGB2.ref, {0.5, 0.5, 0.5}, rgb.ref),
               {EncodeSRGB(0.25), EncodeSRGB(0.25), EncodeSRGB(0.25)}, 3e-3);
    // CalGray with the generic grey's own gamma converts to the same value.
    Space calGray(CGColorSpaceCreateCalibratedGray(d50, black, 2.2));
    // Decoding and encoding use the same exponent and cancel out, so 0.3 should come back. The
    // white point is D50 here, which must not tint or darken the grey.
    ExpectNear(Convert(calGray.ref, {0.3}, gray.ref), {0.3}, 1e-3);
    Space calGrayLinear(CGColorSpaceCreateCalibratedGray(d65, black, 1.0));
    // Equal amounts of the D65 white must give three equal RGB components.
    ExpectNear(Convert(calGrayLinear.ref, {0.2}, rgb.ref),
               {EncodeSRGB(0.2), EncodeSRGB(0.2), EncodeSRGB(0.2)}, 3e-3);
    // Invalid definitions make no space.
    const CGFloat badWhite[3] = {0.9, 0, 1.0};
    // The white point has Y = 0 where the valid ones have 1. The lines after it try a gamma of
    // zero and a negative gamma in just one of three channels.
    EXPECT_EQ(CGColorSpaceCreateCalibratedGray(badWhite, black, 1.0), nullptr);
    EXPECT_EQ(CGColorSpaceCreateCalibratedGray(d65, black, 0.0), nullptr);
    const CGFloat badGamma[3] = {1, -1, 1};
    EXPECT_EQ(CGColorSpaceCreateCalibratedRGB(d65, black, badGamma, matrix), nullptr);
}

TEST(CGColorSpace, LabRelativeToItsWhitePoint) {
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    const CGFloat d50[3] = {0.9642, 1.0, 0.8249}, d65[3] = {0.9505, 1.0, 1.089}, black[3] = {0, 0, 0};
    // The order is minimum and maximum of a*, then minimum and maximum of b*. L* has no entry.
    const CGFloat range[4] = {-100, 100, -100, 100};
    // The same range goes with two white points, so the checks below can tell whether a color is
    // read relative to its own white. For L* 50 the luminance is (66 / 116)^3, about 0.184, and
    // the grey about 0.463.
    Space lab(CGColorSpaceCreateLab(d50, black, range));
    Space lab65(CGColorSpaceCreateLab(d65, black, range));
    ASSERT_NE(lab.ref, nullptr);
    EXPECT_EQ(CGColorSpaceGetModel(lab.ref), kCGColorSpaceModelLab);
    // L* 50 is the luminance ((50 + 16) / 116)^3.
    ExpectNear(Convert(lab.ref, {50, 0, 0}, gray.ref), {std::pow(std::pow(66.0 / 116, 3), 1 / 2.2)}, 2e-3);
    // The white of any white point is white.
    ExpectNear(Convert(lab65.ref, {100, 0, 0}, rgb.ref), {1, 1, 1}, 2e-3);
    // a* and b* are clamped to the range.
    ExpectNear(Convert(lab.ref, {50, 300, 0}, rgb.ref), Convert(lab.ref, {50, 100, 0}, rgb.ref), 1e-6);
    // Into Lab and back out.
    const std::vector<double> labValue = Convert(rgb.ref, {0.2, 0.5, 0.7}, lab65.ref);
    // The Lab values come from a conversion and are not written out, so this checks only that the
    // two directions undo each other.
    ExpectNear(Convert(lab65.ref, labValue, rgb.ref), {0.2, 0.5, 0.7}, 2e-3);
}

TEST(CGColorSpace, ICCProfilesFromTheirBytes) {
    const std::string srgb = ReadFile(std::string(kGhostscriptProfiles) + "srgb.icc");
    const std::string cmyk = ReadFile(std::string(kGhostscriptProfiles) + "default_cmyk.icc");
    // The profiles belong to an installed package, so their absence skips the test and does not
    // fail it.
    if (srgb.empty() || cmyk.empty())
        GTEST_SKIP() << "ghostscript's profiles are not installed";
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space icc(ICCFromBytes(srgb, 3));
    ASSERT_NE(icc.ref, nullptr);
    EXPECT_EQ(CGColorSpaceGetModel(icc.ref), kCGColorSpaceModelRGB);
    // The values come back almost unchanged, which shows that the generic RGB space behaves like
    // sRGB.
    ExpectNear(Convert(icc.ref, {0.1, 0.6, 0.9}, rgb.ref), {0.1, 0.6, 0.9}, 3e-3);
    // A range narrows the values first.
    const CGFloat range[6] = {0, 0.5, 0, 1, 0, 1};
    // The range holds a minimum and maximum for each component. Only the first is narrowed, to
    // 0..0.5, so 0.9 becomes 0.5 while 0.6 and 0.9 pass unchanged.
    Space narrowed(ICCFromBytes(srgb, 3, range));
    ExpectNear(Convert(narrowed.ref, {0.9, 0.6, 0.9}, rgb.ref), {0.5, 0.6, 0.9}, 3e-3);
    Space press(ICCFromBytes(cmyk, 4));
    ASSERT_NE(press.ref, nullptr);
    EXPECT_EQ(CGColorSpaceGetModel(press.ref), kCGColorSpaceModelCMYK);
    // Paper white stays near white, full ink is dark.
    const std::vector<double> paper = Convert(press.ref, {0, 0, 0, 0}, rgb.ref);
    // The exact colors depend on the installed profile, so the loop only sets bounds: above 0.9
    // for paper and below 0.2 for ink.
    const std::vector<double> ink = Convert(press.ref, {1, 1, 1, 1}, rgb.ref);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(paper[i], 0.9);
        EXPECT_LT(ink[i], 0.2);
    }
    // Wrong component counts and bytes that are no profile make no space.
    EXPECT_EQ(ICCFromBytes(srgb, 1), nullptr);
    // An sRGB profile describes three components, so claiming one or four contradicts it.
    EXPECT_EQ(ICCFromBytes(srgb, 4), nullptr);
    EXPECT_EQ(ICCFromBytes(std::string(200, 'x'), 3), nullptr);
    // An ICC header takes 128 bytes, so 100 bytes cut it short. The 200 bytes of the case before
    // are long enough for a header but do not hold a valid one.
    EXPECT_EQ(ICCFromBytes(srgb.substr(0, 100), 3), nullptr);
    EXPECT_EQ(CGColorSpaceCreateICCBased(3, nullptr, nullptr, nullptr), nullptr);
}

TEST(CGColorSpace, TheCacheChangesNoResult) {
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space cmyk(CGColorSpaceCreateWithName(kCGColorSpaceGenericCMYK));
    const std::vector<double> cached = Convert(rgb.ref, {0.3, 0.6, 0.1}, cmyk.ref);
    // The call returns the previous setting: true here, since the cache starts enabled, and false
    // below. The second call also turns the cache on again for the tests that follow.
    EXPECT_TRUE(QVCGSetTransformCacheEnabled(false));
    const std::vector<double> uncached = Convert(rgb.ref, {0.3, 0.6, 0.1}, cmyk.ref);
    EXPECT_FALSE(QVCGSetTransformCacheEnabled(true));
    // The comparison is exact, without a tolerance, because the cache must not change even the
    // last bit.
    EXPECT_EQ(cached, uncached);
}

// Owns one context for the length of a scope, as Space does for a color space. The reference is
// null when the combination is refused, so tests check it before drawing.
struct Context {
    Context(void* data, size_t w, size_t h, size_t bpc, size_t bpr, CGColorSpaceRef space, CGBitmapInfo info)
        : ref(CGBitmapContextCreate(data, w, h, bpc, bpr, space, info)) {}
    ~Context() { CGContextRelease(ref); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    CGContextRef ref;
};

TEST(CGBitmapContext, PixelLayouts) {
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    // The components come in the order of the fill space, red, green and blue, followed by alpha.
    const CGFloat orange[4] = {1.0, 0.5, 0.0, 1.0};
    struct Case {
        CGBitmapInfo info;
        size_t bpc;
        std::vector<uint8_t> bytes; // the first four bytes for 8 bits
    } cases[] = {
        {kCGImageAlphaNoneSkipLast, 8, {255, 128, 0, 0}},
        {kCGImageAlphaNoneSkipFirst, 8, {0, 255, 128, 0}},
        {kCGImageAlphaNoneSkipLast | kCGBitmapByteOrder32Little, 8, {0, 0, 128, 255}},
        {kCGImageAlphaNoneSkipLast | kCGBitmapByteOrder32Big, 8, {255, 128, 0, 0}},
    };
    // Half intensity is 0.5 * 255 = 127.5 and is stored as 128. The skipped byte keeps the 0 it
    // started with. Little-endian order reverses the four bytes of the pixel, so red, green, blue,
    // skipped becomes skipped, blue, green, red: {0, 0, 128, 255}.
    for (const Case& c : cases) {
        uint8_t pixel[16] = {0};
        Context context(pixel, 1, 1, c.bpc, 16, rgb.ref, c.info);
        ASSERT_NE(context.ref, nullptr) << c.info;
        CGContextSetFillColorSpace(context.ref, rgb.ref);
        CGContextSetFillColor(context.ref, orange);
        // The rectangle runs from -1 to 1 on both axes and so covers the only pixel, 0..1,
        // completely. Partial coverage would blend the color and change the bytes.
        CGContextFillRect(context.ref, CGRectMake(-1, -1, 2, 2));
        EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), c.bytes) << c.info;
    }
    // Float components, 32-bit little-endian order, skip last.
    float floats[4] = {-1, -1, -1, -1};
    // Four floats take 16 bytes, which is just the row length given. They start at -1, so a slot
    // that was never written differs from one set to zero.
    Context floatContext(floats, 1, 1, 32, 16, rgb.ref, 0x2105);
    ASSERT_NE(floatContext.ref, nullptr);
    CGContextSetFillColorSpace(floatContext.ref, rgb.ref);
    CGContextSetFillColor(floatContext.ref, orange);
    CGContextFillRect(floatContext.ref, CGRectMake(-1, -1, 3, 3));
    EXPECT_NEAR(floats[0], 1.0, 1e-4);
    EXPECT_NEAR(floats[1], 0.5, 1e-4);
    EXPECT_NEAR(floats[2], 0.0, 1e-4);
    EXPECT_EQ(floats[3], -1.0f); // the skipped slot is left alone
    // Clearing sets all bits to zero.
    CGContextClearRect(floatContext.ref, CGRectMake(-1, -1, 3, 3));
    // Unlike the fill, clearing also writes the skipped slot, which changes from -1 to 0.
    EXPECT_EQ(floats[0], 0.0f);
    EXPECT_EQ(floats[3], 0.0f);
    // Gray, 8 bits: the generic grey of sRGB orange.
    uint8_t grayPixel[16] = {0};
    Context grayContext(grayPixel, 1, 1, 8, 16, gray.ref, kCGImageAlphaNone);
    CGContextSetFillColorSpace(grayContext.ref, rgb.ref);
    CGContextSetFillColor(grayContext.ref, orange);
    CGContextFillRect(grayContext.ref, CGRectMake(-1, -1, 2, 2));
    // Blue is zero and drops out of the luminance: 0.2126 + 0.7152 * 0.214 is about 0.366. The 2.2
    // gamma makes that about 0.633, or 161 of 255.
    const double y = 0.2126 * 1.0 + 0.7152 * DecodeSRGB(0.5);
    EXPECT_NEAR(grayPixel[0], std::round(std::pow(y, 1 / 2.2) * 255), 2);
}

TEST(CGBitmapContext, UnsupportedCombinationsMakeNoContext) {
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space cmyk(CGColorSpaceCreateWithName(kCGColorSpaceGenericCMYK));
    uint8_t pixel[64] = {0};
    // Each call below changes something the context does not accept, and the buffer is large
    // enough that its size is not the reason. This one asks for RGB without a fourth, skipped
    // byte.
    EXPECT_EQ(CGBitmapContextCreate(pixel, 1, 1, 8, 16, rgb.ref, kCGImageAlphaNone), nullptr);
    EXPECT_EQ(CGBitmapContextCreate(pixel, 1, 1, 16, 16, rgb.ref, kCGImageAlphaNoneSkipLast), nullptr);
    // Components of 32 bits are refused with this layout, though PixelLayouts gets a context for
    // them with the float one.
    EXPECT_EQ(CGBitmapContextCreate(pixel, 1, 1, 32, 16, rgb.ref, kCGImageAlphaNoneSkipLast), nullptr);
    // Four pixels of 4 bytes need a row of 16 bytes, and only 8 are given.
    EXPECT_EQ(CGBitmapContextCreate(pixel, 4, 1, 8, 8, rgb.ref, kCGImageAlphaNoneSkipLast), nullptr);
    // CMYK already fills the four bytes, which leaves none to skip.
    EXPECT_EQ(CGBitmapContextCreate(pixel, 1, 1, 8, 16, cmyk.ref, kCGImageAlphaNoneSkipLast), nullptr);
    EXPECT_EQ(CGBitmapContextCreate(pixel, 1, 1, 8, 16, nullptr, kCGImageAlphaNone), nullptr);
    // The layout here is accepted with proper sizes, as the last case shows, so the zero width
    // alone is refused. The next call does the same with a row length at the very top of size_t.
    EXPECT_EQ(CGBitmapContextCreate(pixel, 0, 1, 8, 16, cmyk.ref, kCGImageAlphaNone), nullptr);
    EXPECT_EQ(CGBitmapContextCreate(pixel, 1, 1, 8, size_t(-1), cmyk.ref, kCGImageAlphaNone), nullptr);
    // With null data and a row length of 0 the context provides its own memory and works out the
    // row: 2 pixels * 4 inks = 8 bytes.
    Context own(nullptr, 2, 2, 8, 0, cmyk.ref, kCGImageAlphaNone);
    ASSERT_NE(own.ref, nullptr);
    EXPECT_EQ(CGBitmapContextGetBytesPerRow(own.ref), 8u);
}

TEST(CGBitmapContext, StateRectanglesAndAlpha) {
    Space rgb(CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB));
    Space gray(CGColorSpaceCreateWithName(kCGColorSpaceGenericGray));
    Space cmyk(CGColorSpaceCreateWithName(kCGColorSpaceGenericCMYK));
    // Two rows of two 4-byte pixels: the top row starts at bytes 0 and 4, the bottom row at 8 and
    // 12.
    uint8_t pixels[2 * 8] = {0};
    Context context(pixels, 2, 2, 8, 8, rgb.ref, kCGImageAlphaNoneSkipLast);
    ASSERT_NE(context.ref, nullptr);
    // The origin is the bottom left: the unit square at (0, 0) is the first pixel of the last row.
    CGContextSetFillColorSpace(context.ref, rgb.ref);
    const CGFloat white[4] = {1, 1, 1, 1};
    CGContextSetFillColor(context.ref, white);
    CGContextFillRect(context.ref, CGRectMake(0, 0, 1, 1));
    EXPECT_EQ(pixels[8], 255);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[4], 0);
    EXPECT_EQ(pixels[12], 0);
    // The state saved with CMYK comes back with its black; the fill space set after it is gone.
    CGContextSetFillColorSpace(context.ref, cmyk.ref);
    // Choosing the CMYK space replaced the white with that space's initial black, and it is this
    // pair of space and color that is saved.
    CGContextSaveGState(context.ref);
    CGContextSetFillColorSpace(context.ref, gray.ref);
    // One grey component and alpha. If the restore failed, the next fill would use this white and
    // leave 255 in the bytes checked below.
    const CGFloat light[2] = {1.0, 1.0};
    CGContextSetFillColor(context.ref, light);
    CGContextRestoreGState(context.ref);
    CGContextRestoreGState(context.ref); // nothing left to restore: no effect
    CGContextFillRect(context.ref, CGRectMake(0, 0, 2, 2));
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 3), std::vector<uint8_t>({0, 0, 0}));
    // Half-transparent white over black blends to half the value.
    CGContextClearRect(context.ref, CGRectMake(0, 0, 2, 2));
    // The restored fill space is CMYK, which takes four inks and alpha. RGB has to be set again
    // before a color of four values is passed.
    CGContextSetFillColorSpace(context.ref, rgb.ref);
    const CGFloat halfWhite[4] = {1, 1, 1, 0.5};
    CGContextSetFillColor(context.ref, halfWhite);
    CGContextFillRect(context.ref, CGRectMake(0, 0, 2, 2));
    // The cleared pixel is 0, so the blend is 0.5 * 255 = 127.5, and the tolerance of 1 accepts
    // rounding either way.
    EXPECT_NEAR(pixels[0], 128, 1);
}

} // namespace
