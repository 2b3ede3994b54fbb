// Colours of every family converted into DeviceRGB against the renderings of pdftoppm and mutool:
// the test builds one page with a patch per colour, has both peers render it and reads their
// pixels back. Each patch names the peers that render it soundly:
// - pdftoppm evaluates tint transforms and manages ICC and CIE colours; it renders a neutral
//   CalGray under a D65 white tinted (no chromatic adaptation), so CalGray is checked against the
//   documented rule instead;
// - mutool here is built without ICC support and paints a spot colour as a blend from white to its
//   full-tint colour, so it is a peer only for device colours and tint transforms that are linear
//   from white.

#include "APDFColorSpace.h"
#include "APDFSpecialColorSpace.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using enginetest::Objects;
using enginetest::Stream;

namespace {

constexpr int kPatch = 10;    // points, and pixels at 72 dpi
constexpr int kTolerance = 4; // levels of 255 per channel

// Bits to be combined in Patch::peers. A value of 0 means that neither rendering is compared and
// the patch is checked by formula instead.
enum { kPoppler = 1, kMutool = 2 };

struct Patch {
    const char* label;
    std::string space; // the colour space object
    std::vector<double> components;
    int peers;
};

// Gives an empty string when the file is missing. The page is then still built, with empty profile
// streams, and the test skips later.
std::string Profile(const std::string& name) {
    std::ifstream in("/usr/share/color/icc/ghostscript/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes ints so that sample values above 127 can be written plainly, and keeps zero bytes, which a
// string literal would end at.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Pixels of a binary PPM (P6, maxval 255).
struct Image {
    int width = 0, height = 0;
    std::string pixels;
    // False when the header is not the expected kind or pixels are missing. At relies on this
    // check and makes none of its own.
    bool Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int maxval = 0;
        in >> magic >> width >> height >> maxval;
        // Exactly one whitespace byte separates the header from the pixels. Skipping more would
        // swallow pixels whose value happens to be that of a space or newline.
        in.get();
        if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0)
            return false;
        pixels.assign(std::istreambuf_iterator<char>(in), {});
        // The product is computed as size_t to avoid int overflow. Bytes beyond the last pixel are
        // tolerated.
        return pixels.size() >= static_cast<size_t>(width) * height * 3;
    }
    // Row 0 is the top. In a 190 pixel wide image, (25, 5) starts at byte (5 * 190 + 25) * 3 =
    // 2925. The cast through unsigned char keeps levels above 127 from turning negative.
    int At(int x, int y, int channel) const {
        return static_cast<unsigned char>(pixels[(static_cast<size_t>(y) * width + x) * 3 + channel]);
    }
};

// The page is built and rendered once for the whole suite, since starting two external programs is
// slow; the results live in static members that the test reads.
class EngineConversionPeers : public ::testing::Test {
protected:
    // Called both when the page is built and when it is checked. The position in this list decides
    // where a patch lies on the page, so both calls must return the same order.
    static std::vector<Patch> Patches() {
        const std::string d65 = "/WhitePoint [0.9505 1 1.089]";
        // Linear from white, so both peers can be used. Tint 0.6 gives 1 - 0.6 * 0.9 = 0.46, 0.7
        // and 0.88.
        const std::string type2 = "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.1 0.5 0.8] /N 1 >>";
        // Split at 0.5, with both halves stretched to 0..1. Tint 0.3 enters the first function at
        // 0.6 and gives 1, 0.4, 0; tint 0.8 enters the second at 0.6, where the exponent 2 makes
        // it 0.36 and the colour 0, 0.64, 0.36.
        const std::string type3 =
            "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
            "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [1 0 0] /N 1 >> "
            "<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 0 1] /N 2 >>] >>";
        // The second half is encoded backwards, from 1 to 0. Tint 0.7 lies halfway between 0.4 and
        // 1, so it enters at 0.5 and gives gray 0.25.
        const std::string gray3 =
            "<< /FunctionType 3 /Domain [0 1] /Bounds [0.4] /Encode [0 1 1 0] /Functions ["
            "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0.5] /N 1 >> "
            "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] /N 1 >>] >>";
        return {
            {"Separation, type 2, tint 0.6",
             "[/Separation /Spot /DeviceRGB " + type2 + "]",
             {0.6},
             kPoppler | kMutool},
            {"Separation, type 2, tint 1",
             "[/Separation /Spot /DeviceRGB " + type2 + "]",
             {1.0},
             kPoppler | kMutool},
            {"Separation, type 0, gray", "[/Separation /Ink /DeviceGray 11 0 R]", {0.25}, kPoppler | kMutool},
            {"Separation, type 0, gray, sample",
             "[/Separation /Ink /DeviceGray 11 0 R]",
             {0.5},
             kPoppler | kMutool},
            {"Separation, type 3, first", "[/Separation /Duo /DeviceRGB " + type3 + "]", {0.3}, kPoppler},
            {"Separation, type 3, second", "[/Separation /Duo /DeviceRGB " + type3 + "]", {0.8}, kPoppler},
            {"DeviceN, type 0, two inputs", "[/DeviceN [/A /B] /DeviceRGB 12 0 R]", {0.3, 0.6}, kPoppler},
            {"DeviceN, type 0, attributes",
             "[/DeviceN [/A /B] /DeviceRGB 12 0 R << >>]",
             {0.9, 0.2},
             kPoppler},
            {"DeviceN, type 2", "[/DeviceN [/X] /DeviceRGB " + type2 + "]", {0.35}, kPoppler | kMutool},
            {"DeviceN, type 3", "[/DeviceN [/Y] /DeviceGray " + gray3 + "]", {0.7}, kPoppler},
            {"CalRGB D65",
             "[/CalRGB << " + d65 +
                 " /Gamma [2.2 2.2 2.2] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 "
                 "0.0722 0.9505] >>]",
             {0.2, 0.5, 0.8},
             kPoppler},
            {"CalRGB D50",
             "[/CalRGB << /WhitePoint [0.9642 1 0.8249] /Gamma [1.8 1.8 1.8] /Matrix [0.4360 0.2225 "
             "0.0139 0.3851 0.7169 0.0971 0.1431 0.0606 0.7141] >>]",
             {0.7, 0.3, 0.4},
             kPoppler},
            {"CalGray D65", "[/CalGray << " + d65 + " /Gamma 2.2 >>]", {0.5}, 0},
            {"Lab D50",
             "[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]",
             {50, 20, -30},
             kPoppler},
            {"Lab D65", "[/Lab << " + d65 + " >>]", {70, -30, 20}, kPoppler},
            {"ICC Adobe RGB", "[/ICCBased 10 0 R]", {0.3, 0.6, 0.2}, kPoppler},
            {"ICC gray", "[/ICCBased 13 0 R]", {0.4}, kPoppler},
            {"Indexed DeviceRGB", "[/Indexed /DeviceRGB 2 <FF000000FF003366CC>]", {2}, kPoppler | kMutool},
            {"Indexed ICC, lookup stream", "[/Indexed 30 0 R 2 14 0 R]", {1}, kPoppler},
        };
    }

    static void SetUpTestSuite() {
        const std::vector<Patch> patches = Patches();
        const int width = kPatch * static_cast<int>(patches.size());
        std::string resources, content;
        for (size_t i = 0; i < patches.size(); ++i) {
            // Patch i selects its space by the resource name /Ci, which has to match the name
            // written into the content below.
            resources += "/C" + std::to_string(i) + " " + std::to_string(20 + i) + " 0 R ";
            content += "/C" + std::to_string(i) + " cs";
            // The first patch becomes "/C0 cs 0.600000 scn 0 0 10 10 re f": a filled square, with
            // the next one directly to its right.
            for (double c : patches[i].components)
                content += " " + std::to_string(c);
            content += " scn " + std::to_string(kPatch * i) + " 0 " + std::to_string(kPatch) + " " +
                       std::to_string(kPatch) + " re f\n";
        }
        // The sampled functions need interpolation. Object 11 gives 191.5 of 255 for tint 0.25,
        // midway between 255 and 128, and exactly 128 for 0.5. In object 12 the first input varies
        // fastest, so the corners are white, red, blue and black; inputs 0.3 and 0.6 blend them to
        // 0.40, 0.28, 0.70.
        std::vector<std::pair<int, std::string>> objects = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                    std::to_string(kPatch) + "] /Resources << /ColorSpace << " + resources +
                    ">> >> /Contents 4 0 R >>"},
            {4, Stream("", content)},
            {10, Stream("/N 3", Profile("a98.icc"))},
            {11, Stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8",
                        Bytes({255, 128, 0}))},
            {12, Stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
                        Bytes({255, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0}))},
            {13, Stream("/N 1", Profile("default_gray.icc"))},
            {14, Stream("", Bytes({255, 255, 255, 40, 160, 90, 0, 0, 0}))},
            {30, "[/ICCBased 10 0 R]"},
        };
        for (size_t i = 0; i < patches.size(); ++i)
            objects.emplace_back(20 + static_cast<int>(i), patches[i].space);
        // Owned by the suite and deleted in TearDownTestSuite. It must last until then, because
        // the test takes its spaces from the same objects that the peers rendered.
        fObjects = new Objects(objects);
        fDir = pdftest::MakeTempDir("conversion");
        const std::string pdf = fDir + "/patches.pdf";
        pdftest::WriteFile(pdf, fObjects->Bytes());
        std::string log;
        // With -singlefile the output is named poppler.ppm without a page number, which is the
        // name read back. The flag is set only if the program succeeded and its image could be
        // read.
        fHavePoppler = pdftest::Shell("pdftoppm -r 72 -singlefile " + pdftest::Quote(pdf) + " " +
                                          pdftest::Quote(fDir + "/poppler"),
                                      &log) == 0 &&
                       fPoppler.Read(fDir + "/poppler.ppm");
        // A failed expectation does not stop the setup, so mutool still runs and both problems are
        // reported at once. The test itself stops on the two flags.
        EXPECT_TRUE(fHavePoppler) << log;
        // The rgb colourspace is requested so that the file has three channels, as Image::Read
        // requires.
        fHaveMupdf = pdftest::Shell("mutool draw -q -r 72 -c rgb -o " + pdftest::Quote(fDir + "/mupdf.ppm") +
                                        " " + pdftest::Quote(pdf),
                                    &log) == 0 &&
                     fMupdf.Read(fDir + "/mupdf.ppm");
        EXPECT_TRUE(fHaveMupdf) << log;
    }

    static void TearDownTestSuite() {
        delete fObjects;
        fObjects = nullptr;
    }

    static Objects* fObjects;
    static std::string fDir;
    static Image fPoppler, fMupdf;
    static bool fHavePoppler, fHaveMupdf;
};

Objects* EngineConversionPeers::fObjects = nullptr;
std::string EngineConversionPeers::fDir;
Image EngineConversionPeers::fPoppler, EngineConversionPeers::fMupdf;
bool EngineConversionPeers::fHavePoppler = false, EngineConversionPeers::fHaveMupdf = false;

TEST_F(EngineConversionPeers, PatchesAgreeWithThePeersRenderings) {
    ASSERT_TRUE(fHavePoppler && fHaveMupdf);
    if (Profile("a98.icc").empty())
        GTEST_SKIP() << "ghostscript's profiles are not installed";
    const std::vector<Patch> patches = Patches();
    // A width other than 10 pixels per patch would make the sampling positions below hit the wrong
    // patch or run past the pixels.
    ASSERT_EQ(fPoppler.width, kPatch * static_cast<int>(patches.size()));
    ASSERT_EQ(fMupdf.width, fPoppler.width);
    APDFAutoType<APDFColorSpace> rgb = APDFDeviceColorSpace::CreateByName("DeviceRGB");
    for (size_t i = 0; i < patches.size(); ++i) {
        APDFAutoType<APDFColorSpace> space =
            APDFColorSpace::Create(fObjects->Value(20 + static_cast<int>(i)));
        ASSERT_TRUE(space) << patches[i].label;
        const APDFColorValue value(patches[i].components.size(), patches[i].components.data(), 1.0);
        APDFColorValue converted;
        space->Convert(value, *rgb, kCGRenderingIntentDefault, converted);
        ASSERT_EQ(converted.GetCount(), 3u) << patches[i].label;
        // The centre of the patch, away from edges where antialiasing could mix in a neighbour:
        // patch 2 is read at (25, 5).
        const int x = kPatch * static_cast<int>(i) + kPatch / 2, y = kPatch / 2;
        std::ostringstream seen;
        // Gathers the levels from all three sources, including peers that are not compared for
        // this patch, so that a failure can be judged from its message alone.
        seen << patches[i].label << ": ours";
        int ours[3];
        for (int c = 0; c < 3; ++c) {
            // Rounded to the nearest level so that it is comparable with 8-bit pixels: 0.46
            // becomes 117.
            ours[c] = static_cast<int>(std::lround(converted.GetComponents()[c] * 255));
            seen << " " << ours[c];
        }
        seen << ", pdftoppm";
        for (int c = 0; c < 3; ++c)
            seen << " " << fPoppler.At(x, y, c);
        seen << ", mutool";
        for (int c = 0; c < 3; ++c)
            seen << " " << fMupdf.At(x, y, c);
        for (int c = 0; c < 3; ++c) {
            if (patches[i].peers & kPoppler) {
                EXPECT_LE(std::abs(ours[c] - fPoppler.At(x, y, c)), kTolerance) << seen.str();
            }
            if (patches[i].peers & kMutool) {
                EXPECT_LE(std::abs(ours[c] - fMupdf.At(x, y, c)), kTolerance) << seen.str();
            }
        }
        std::printf("%s\n", seen.str().c_str());
        if (patches[i].peers == 0) {
            // CalGray: the luminance A^gamma of the white, encoded as sRGB (the D65 white adapts to
            // sRGB's own white, so the colour stays neutral).
            const double y = std::pow(patches[i].components[0], 2.2);
            const double srgb = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
            // The expected level is left unrounded while ours is a whole number, so up to half of
            // the allowed 1.0 can be rounding.
            for (int c = 0; c < 3; ++c)
                EXPECT_LE(std::abs(ours[c] - srgb * 255), 1.0) << seen.str();
        }
    }
}

} // namespace
