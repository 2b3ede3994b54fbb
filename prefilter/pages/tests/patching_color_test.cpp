// The replacement colour: the job's colour, the output colour space, and the blue probe against the
// rasteriser's rule written out again, a level worked by hand and pdftoppm's rendering of what the
// content carries.

#include "APDFColorStateTracker.h"
#include "APDFReplacementColor.h"
#include "AQVException.h"
#include "engine_support.h"
#include "patching_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace patchtest;

std::string Profile(const char* name) {
    std::string path;
    pdftest::Shell(std::string("ls /usr/share/ghostscript/*/iccprofiles/") + name + " | head -1", &path);
    path = path.substr(0, path.find('\n'));
    return path.find(name) == std::string::npos ? "" : path;
}

std::vector<std::pair<int, std::string>> OutputIntent(const std::string& profilePath, int components) {
    const std::string profile = pdftest::ReadFile(profilePath);
    return {{100, "<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (test) /DestOutputProfile "
                  "101 0 R >>"},
            {101, "<< /N " + std::to_string(components) + " /Length " + std::to_string(profile.size()) +
                      " >>\nstream\n" + profile + "\nendstream"}};
}

// pdftoraster's bytes, as poppler makes them: the component in 16.16 fixed point (truncated), then
// ((c << 8) - c + 0x8000) >> 16.
int PopplerByte(double value) {
    if (value <= 0)
        return 0;
    if (value >= 1)
        return 255;
    const long fixed = long(value * 65536.0);
    return int(((fixed << 8) - fixed + 0x8000) >> 16);
}

// The blue as the replacement text carries it.
double Written(double blue) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", blue);
    return std::atof(text);
}

} // namespace

TEST(ReplacementColor, TheJobsColourBypassesTheProbe) {
    const std::string cmyk = Profile("default_cmyk.icc");
    if (cmyk.empty())
        GTEST_SKIP() << "no CMYK profile on this machine";
    // A four-component output space has no blue to probe: only a named colour repaints there.
    const std::string pdf =
        PagesPdf({{"0 g\n0 0 10 10 re f"}}, OutputIntent(cmyk, 4), " /OutputIntents [100 0 R]");
    StageRun named = RunStage(pdf, "QVReduceKChannel=true QVBlackColorReplacement=FF0000");
    EXPECT_EQ(named.stage->WriteFillColor(), " 1.000000 0.000000 0.000000 rg ");
    EXPECT_EQ(named.stage->WriteStrokeColor(), " 1.000000 0.000000 0.000000 RG ");
    EXPECT_EQ(QpdfStream(named.written, ContentObject(0)),
              "0 g 1.000000 0.000000 0.000000 rg \n0 0 10 10 re f /DeviceGray cs 0 scn ");

    StageRun probed = RunStage(pdf, "QVReduceKChannel=true");
    EXPECT_EQ(probed.written, pdf) << "no stream is rewritten";
    EXPECT_EQ(probed.stage->pagesGivenUp, 1);
    EXPECT_THROW(probed.stage->GetReplacementColor(), AQVBadParameterException)
        << "asked again, it raises again";
}

TEST(ReplacementColor, AColourOfZeroNamesNone) {
    for (const char* option : {"000000", "0", "zz"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(JobInfo(std::string("QVBlackColorReplacement=") + option).GetReplacementColor().GetCount(),
                  0u);
    }
    const APDFColorValue blue = JobInfo("QVBlackColorReplacement=0000ff").GetReplacementColor();
    ASSERT_EQ(blue.GetCount(), 3u);
    EXPECT_EQ(blue.GetComponents()[2], 1.0);
}

TEST(ReplacementColor, TheOutputColourSpace) {
    StageRun plain = RunStage(PagesPdf({{"0 g 0 0 9 9 re f"}}), "QVReduceKChannel=true");
    // Asked outside the walk there is no document: DeviceRGB, made once.
    EXPECT_EQ(plain.stage->GetOutputColorSpace()->GetFamily(), kAPDFFamilyDeviceRGB);
    EXPECT_EQ(plain.stage->GetOutputColorSpace().Get(), plain.stage->GetOutputColorSpace().Get());

    const std::string gray = Profile("default_gray.icc");
    if (gray.empty())
        GTEST_SKIP() << "no gray profile on this machine";
    StageRun intent =
        RunStage(PagesPdf({{"0 g 0 0 9 9 re f"}}, OutputIntent(gray, 1), " /OutputIntents [100 0 R]"),
                 "QVReduceKChannel=true");
    APDFAutoType<APDFColorSpace> space = intent.stage->GetOutputColorSpace();
    EXPECT_EQ(space->GetComponentCount(), 1u);
    EXPECT_EQ(space->GetFamily(), kAPDFFamilyICCBased);
}

TEST(BlueProbe, InDeviceRGBTheAnswerIsTheFirstLevelTheRasteriserShows) {
    APDFAutoType<APDFColorSpace> rgb = APDFDeviceColorSpace::CreateByName("DeviceRGB");
    const double blue = FindSmallestVisibleBlue(*rgb);
    EXPECT_EQ(Written(blue), blue) << "given to the millionth the content carries";
    EXPECT_GE(PopplerByte(blue), 1);
    EXPECT_EQ(PopplerByte(blue - 1e-6), 0);

    // pdftoppm draws the two levels as written into a content stream.
    char content[128];
    std::snprintf(content, sizeof content, "0 0 %f rg 0 0 100 200 re f 0 0 %f rg 100 0 100 200 re f", blue,
                  blue - 1e-6);
    const std::string path = pdftest::MakeTempDir("probe") + "/levels.pdf";
    pdftest::WriteFile(path, PagesPdf({{content}}));
    const Picture picture = Render(path, 1, 36);
    ASSERT_TRUE(picture.Ok());
    const uint8_t* visible = picture.At(picture.width / 4, picture.height / 2);
    const uint8_t* lower = picture.At(3 * picture.width / 4, picture.height / 2);
    EXPECT_EQ(visible[0], 0);
    EXPECT_EQ(visible[1], 0);
    EXPECT_GE(visible[2], 1) << "the answer " << blue << " renders visible";
    EXPECT_EQ(lower[0] + lower[1] + lower[2], 0) << "the next lower level renders black";
}

// Worked by hand for DeviceRGB: a level v comes out of the rasteriser as
// (255 x floor(65536 v) + 32768) >> 16, at least 1 from floor(65536 v) = 129 on (128.5 rounded up),
// that is from v = 129 / 65536 = 0.0019683...; to the millionth the content carries, 0.001969
// (65536 x 0.001968 = 128.97 still gives 0).
TEST(BlueProbe, AStageWithoutAColourWritesTheProbedBlue) {
    StageRun run = RunStage(PagesPdf({{"0 g\n0 0 10 10 re f"}}), "QVReduceKChannel=true");
    EXPECT_EQ(QpdfStream(run.written, ContentObject(0)),
              "0 g 0.000000 0.000000 0.001969 rg \n0 0 10 10 re f /DeviceGray cs 0 scn ");
    EXPECT_EQ(run.stage->GetColorStateTracker()->GetProbeValue(), 0.001969);
    EXPECT_EQ(run.stage->GetReplacementColor().GetComponents()[2], 0.001969);

    // pdftoppm shows the repainted square as blue, not black.
    const std::string path = pdftest::MakeTempDir("probe-stage") + "/written.pdf";
    pdftest::WriteFile(path, run.written);
    const Picture picture = Render(path, 1, 72);
    ASSERT_TRUE(picture.Ok());
    const uint8_t* square = picture.At(5, picture.height - 5);
    EXPECT_EQ(square[0], 0);
    EXPECT_EQ(square[1], 0);
    EXPECT_GE(square[2], 1);
}

TEST(BlueProbe, InAGrayOutputSpace) {
    const std::string gray = Profile("default_gray.icc");
    if (gray.empty())
        GTEST_SKIP() << "no gray profile on this machine";
    enginetest::Objects objects({{1, "[/ICCBased 101 0 R]"}, OutputIntent(gray, 1)[1]});
    APDFAutoType<APDFColorSpace> space = APDFColorSpace::Create(objects.Value(1));
    ASSERT_TRUE(space);
    const double blue = FindSmallestVisibleBlue(*space);
    APDFAutoType<APDFColorSpace> rgb = APDFDeviceColorSpace::CreateByName("DeviceRGB");
    auto shown = [&](double level) {
        const double components[3] = {0, 0, level};
        APDFColorValue converted;
        rgb->Convert(APDFColorValue(3, components, 1.0), *space, kCGRenderingIntentDefault, converted);
        return PopplerByte(converted.GetComponents()[0]);
    };
    EXPECT_GT(blue, 0.0);
    EXPECT_LT(blue, 0.1) << "a dark blue";
    EXPECT_GE(shown(blue), 1);
    EXPECT_EQ(shown(blue - 1e-6), 0);
}

TEST(BlueProbe, ASpaceWithoutAnyVisibleBlueStillEnds) {
    // A calibrated RGB whose blue has no colour at all: every blue is black there.
    enginetest::Objects objects({{1, "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Matrix [0.4124 0.2126 0.0193 "
                                     "0.3576 0.7152 0.1192 0 0 0] >>]"}});
    APDFAutoType<APDFColorSpace> space = APDFColorSpace::Create(objects.Value(1));
    ASSERT_TRUE(space);
    EXPECT_EQ(FindSmallestVisibleBlue(*space), 1.0);
}

TEST(BlueProbe, OnlyGrayAndRGBSpacesAreProbed) {
    enginetest::Objects objects({{1, "[/Lab << /WhitePoint [0.9505 1 1.089] >>]"}});
    APDFAutoType<APDFColorSpace> lab = APDFColorSpace::Create(objects.Value(1));
    ASSERT_TRUE(lab);
    EXPECT_THROW(FindSmallestVisibleBlue(*lab), AQVBadParameterException);
    EXPECT_THROW(FindSmallestVisibleBlue(*APDFDeviceColorSpace::CreateByName("DeviceCMYK")),
                 AQVBadParameterException);
    EXPECT_GT(FindSmallestVisibleBlue(*APDFDeviceColorSpace::CreateByName("DeviceGray")), 0.0);
}
