// The pagesmith program with the test enhancer (it inverts images) in its plug-ins folder, run as
// CUPS runs a filter. pdfimages says how the images are stored, pdftoppm how they look and qpdf
// whether the file is sound; the rules they are held to are written out here.

#include "document_support.h"
#include "image_support.h"
#include "pagesmith_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace imagetest;
using pagesmithtest::ReadFile;
using pagesmithtest::RunResult;
using pagesmithtest::WriteFile;

namespace {

const std::string kServes = "<array><string>AKCMYImager</string></array>";

std::string Str(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string RGB(int width, int height, const std::string& more = "") {
    return "/Width " + std::to_string(width) + " /Height " + std::to_string(height) +
           " /ColorSpace /DeviceRGB /BitsPerComponent 8 " + more;
}

// One image of the test file and what the job must do with it.
struct Sample {
    XObject xobject;
    int width, height;
    bool inverted;           // else unchanged
    std::string encodingIn;  // pdfimages' "enc" before
    std::string encodingOut; // and after
};

// Twelve images in a grid on page 1 (boxes of 120 x 120 points); page 2 draws Im1 again larger.
// Extra objects after the images: the soft mask and the explicit mask.
class ImageJob : public ::testing::Test {
protected:
    void SetUp() override {
        static int count = 0;
        dir = pagesmithtest::MakeTempDir("imagejob" + std::to_string(++count));
        program = MakePreFilterBundle(dir);
        plugIns = dir + "/pagesmith.filter/Contents/PlugIns";
        bundle = MakePlugIn(plugIns, "Invert.bundle", kServes, "QVInvertingEnhancer");
        log = dir + "/enhancer.log";
        loadLog = dir + "/loads.log";

        const int smask = 3 + 2 * 2 + 12, mask = smask + 1;
        const std::vector<uint8_t> rgb = Pixels(16, 12, 3, 1);
        std::vector<uint8_t> differenced = rgb; // the TIFF predictor's rows: each sample less its left one
        for (int y = 0; y < 12; ++y)
            for (int x = 15; x > 0; --x)
                for (int c = 0; c < 3; ++c)
                    differenced[(y * 16 + x) * 3 + c] -= rgb[(y * 16 + x - 1) * 3 + c];
        samples = {
            {{"Im1", RGB(20, 10), Str(Pixels(20, 10, 3, 0))}, 20, 10, true, "image", "image"},
            {{"Im2", RGB(16, 12, "/Filter /FlateDecode"), Deflate(rgb)}, 16, 12, true, "image", "image"},
            {{"Im3", RGB(16, 12, "/Filter /DCTDecode"), JPEG(Pixels(16, 12, 3, 2), 16, 12)},
             16,
             12,
             true,
             "jpeg",
             "image"},
            {{"Im4", "/Width 16 /Height 12 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
              Deflate(Pixels(16, 12, 1, 3))},
             16,
             12,
             false,
             "image",
             "image"},
            {{"Im5", "/Width 16 /Height 12 /ColorSpace /DeviceRGB /BitsPerComponent 16 /Filter /FlateDecode",
              Deflate(Pixels16(16, 12, 3))},
             16,
             12,
             false,
             "image",
             "image"},
            {{"Im6", RGB(16, 12, "/SMask " + std::to_string(smask) + " 0 R"), Str(Pixels(16, 12, 3, 4))},
             16,
             12,
             true,
             "image",
             "image"},
            {{"Im7", RGB(16, 12, "/Mask [255 255 255 255 255 255]"), Str(Pixels(16, 12, 3, 5))},
             16,
             12,
             false,
             "image",
             "image"},
            {{"Im8", RGB(16, 12, "/Mask " + std::to_string(mask) + " 0 R"), Str(Pixels(16, 12, 3, 6))},
             16,
             12,
             true,
             "image",
             "image"},
            {{"Im9", "/Width 16 /Height 12 /ImageMask true /BitsPerComponent 1", std::string(24, '\x0F')},
             16,
             12,
             false,
             "image",
             "image"},
            {{"Im10",
              RGB(16, 12, "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns 16 >>"),
              Deflate(differenced)},
             16,
             12,
             false,
             "image",
             "image"},
            {{"Im11", "/Width 16 /Height 12 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
              Str(Pixels(16, 12, 4, 7))},
             16,
             12,
             false,
             "image",
             "image"},
            {{"Im12",
              "/Width 16 /Height 12 /ColorSpace [/Indexed /DeviceRGB 1 <20406080A0C0>] /BitsPerComponent 8",
              std::string(16 * 12 / 2, '\x00') + std::string(16 * 12 / 2, '\x01')},
             16,
             12,
             false,
             "image",
             "image"},
        };
        std::vector<XObject> xobjects;
        std::vector<Drawing> grid;
        for (size_t i = 0; i < samples.size(); ++i) {
            xobjects.push_back(samples[i].xobject);
            grid.push_back({samples[i].xobject.name, 120, 120, 30 + 140.0 * (i % 4), 400 - 130.0 * (i / 4)});
        }
        const std::string smaskObject = "<< /Type /XObject /Subtype /Image /Width 16 /Height 12 /ColorSpace "
                                        "/DeviceGray /BitsPerComponent 8 "
                                        "/Length 192 >>\nstream\n" +
                                        std::string(192, '\xFF') + "\nendstream";
        const std::string maskObject =
            "<< /Type /XObject /Subtype /Image /Width 16 /Height 12 /ImageMask true "
            "/BitsPerComponent 1 /Length 24 >>\nstream\n" +
            std::string(24, '\x00') + "\nendstream";
        input = dir + "/in.pdf";
        WriteFile(input, ImagePdf(xobjects, {grid, {{"Im1", 480, 240, 60, 300}}}, &firstXObject,
                                  {smaskObject, maskObject}));
        ASSERT_EQ(firstXObject + 12, smask);
    }

    RunResult Job(const std::string& options) {
        std::map<std::string, std::string> env = {{"PPD", pagesmithtest::SamplePPD()},
                                                  {"TMPDIR", dir},
                                                  {"PATH", "/usr/bin:/bin"},
                                                  {"QV_TEST_ENHANCER_LOG", log},
                                                  {"QV_TEST_ENHANCER_LOAD_LOG", loadLog}};
        return pagesmithtest::RunProgram(program, {"queue", "7", "user", "title", "1", options, input}, env);
    }

    // The job's output is the input, and the enhancer was never asked.
    void ExpectUnchanged(const RunResult& result) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out == ReadFile(input)) << "the output is not the input";
        EXPECT_EQ(ReadFile(log), "");
    }

    // Type, size, colour, bits and "enc" of every image object of page 1, by object number
    // (pdfimages -list).
    std::map<int, std::string> Encodings(const std::string& file) {
        std::string listing;
        EXPECT_EQ(pdftest::Shell("pdfimages -list " + pdftest::Quote(file), &listing), 0) << listing;
        std::map<int, std::string> out;
        std::istringstream lines(listing);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string field; fields >> field;)
                f.push_back(field);
            // Soft and explicit masks are listed under the object of the image they mask.
            if (f.size() >= 12 && f[0] == "1" && f[2] != "smask" && f[2] != "mask" &&
                std::isdigit(static_cast<unsigned char>(f[10][0])))
                out[std::stoi(f[10])] = f[2] + " " + f[3] + "x" + f[4] + " " + f[5] + " " + f[7] + " " + f[8];
        }
        return out;
    }

    std::vector<Sample> samples;
    std::string dir, program, plugIns, bundle, log, loadLog, input;
    int firstXObject = 0;
};

TEST_F(ImageJob, EnhancesTheImagesThatQualifyAndLeavesTheRest) {
    const RunResult result = Job("QVSharpness=on");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(pagesmithtest::WithoutDump(result.err), "");
    const std::string output = dir + "/out.pdf";
    WriteFile(output, result.out);

    std::string check;
    EXPECT_EQ(pdftest::Shell("qpdf --check " + pdftest::Quote(output), &check), 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;

    // Stored as the job says: the JPEG is Flate now, everything else as it was.
    const std::map<int, std::string> before = Encodings(input), after = Encodings(output);
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const int number = firstXObject + static_cast<int>(i);
        SCOPED_TRACE(s.xobject.name);
        ASSERT_TRUE(before.count(number) && after.count(number));
        EXPECT_EQ(before.at(number).substr(before.at(number).rfind(' ') + 1), s.encodingIn)
            << before.at(number);
        EXPECT_EQ(after.at(number).substr(after.at(number).rfind(' ') + 1), s.encodingOut)
            << after.at(number);
        // Kind, size, colour and bits stay.
        EXPECT_EQ(before.at(number).substr(0, before.at(number).rfind(' ')),
                  after.at(number).substr(0, after.at(number).rfind(' ')));
    }

    // Seen as the job says: in each box the middle of every image pixel is the input's colour
    // inverted, or the input's colour.
    const std::string renders = dir + "/renders";
    mkdir(renders.c_str(), 0700);
    const std::vector<std::string> pagesIn = pdftest::RenderPages(input, renders, 72);
    const std::vector<std::string> pagesOut = pdftest::RenderPages(output, renders, 72);
    ASSERT_EQ(pagesIn.size(), 2u);
    ASSERT_EQ(pagesOut.size(), 2u);
    const Raster a = ReadPNM(pagesIn[0]), b = ReadPNM(pagesOut[0]);
    ASSERT_EQ(a.width, 612);
    ASSERT_EQ(b.height, 792);
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        SCOPED_TRACE(s.xobject.name);
        const double left = 30 + 140.0 * (i % 4), top = 792 - (400 - 130.0 * (i / 4)) - 120;
        int worst = 0;
        for (int py = 0; py < s.height; ++py)
            for (int px = 0; px < s.width; ++px) {
                const int x = static_cast<int>(left + (px + 0.5) * 120 / s.width);
                const int y = static_cast<int>(top + (py + 0.5) * 120 / s.height);
                for (int c = 0; c < 3; ++c) {
                    const int expected = s.inverted ? 255 - a.At(x, y)[c] : a.At(x, y)[c];
                    worst = std::max(worst, std::abs(expected - b.At(x, y)[c]));
                }
            }
        // Poppler and this program decode the JPEG apart by a level or two; the rest is exact.
        EXPECT_LE(worst, s.encodingIn == "jpeg" ? 3 : 0);
    }
    // Page 2 shows the same inverted Im1.
    const Raster a2 = ReadPNM(pagesIn[1]), b2 = ReadPNM(pagesOut[1]);
    const uint8_t* p = a2.At(60 + 12, 792 - 300 - 240 + 12);
    const uint8_t* q = b2.At(60 + 12, 792 - 300 - 240 + 12);
    EXPECT_EQ(q[0], 255 - p[0]);

    // One call per image, Im1 at the scale of its larger drawing (480 x 240 points on page 2: 3 dpi),
    // with the job's parameters.
    std::istringstream calls(ReadFile(log));
    std::vector<std::string> lines;
    for (std::string line; std::getline(calls, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << ReadFile(log);
    EXPECT_EQ(lines[0],
              "20x10 resolution=3,3 JobResolution={600.000000, 600.000000} OutputMode=normal "
              "QVAcuvia=off QVContrastEnhance=off QVLumaboost=off QVRedEye=off QVSLCompression=false "
              "QVSharpness=on QVSmoothing=off");
    EXPECT_EQ(lines[1].rfind("16x12 resolution=9.6,7.2 ", 0), 0u) << lines[1];
}

// Both stages in one job: the enhancer inverts the image, and black extraction repaints the black
// square over it (an image counts as colour) while the black fill beside it stays black; the file
// written with both changes is sound.
TEST_F(ImageJob, ImageEnhancementAndColourPatchingInOneJob) {
    const std::string content = "0 g 72 72 200 100 re f\n"
                                "q 120 0 0 120 300 400 cm /Im1 Do Q\n"
                                "0 g 340 440 20 20 re f\n";
    const std::string pixels = Str(Pixels(20, 10, 3, 0));
    input = dir + "/both.pdf";
    WriteFile(input, pdftest::BuildPdf({
                         {1, "<< /Type /Catalog /Pages 2 0 R >>"},
                         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                             "<< /Im1 5 0 R >> >> /Contents 4 0 R >>"},
                         {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                 "\nendstream"},
                         {5, "<< /Type /XObject /Subtype /Image " + RGB(20, 10) + " /Length " +
                                 std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream"},
                     }));
    const RunResult result = Job("QVSharpness=on QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(pagesmithtest::WithoutDump(result.err), "");
    const std::string output = dir + "/both-out.pdf";
    WriteFile(output, result.out);
    std::string check;
    EXPECT_EQ(pdftest::Shell("qpdf --check " + pdftest::Quote(output), &check), 0) << check;
    EXPECT_EQ(pdftest::Count(ReadFile(log), "\n"), 1u) << "the enhancer is asked once";

    const std::string renders = dir + "/renders";
    mkdir(renders.c_str(), 0700);
    const std::vector<std::string> in = pdftest::RenderPages(input, renders, 72);
    const std::vector<std::string> out = pdftest::RenderPages(output, renders, 72);
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    const Raster a = ReadPNM(in[0]), b = ReadPNM(out[0]);
    ASSERT_EQ(b.width, 612);
    // Pixels in page coordinates from the top left.
    auto px = [](const Raster& r, int x, int y) { return r.At(x, y); };
    // The black fill alone stays black.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(px(b, 170, 792 - 120)[c], 0);
    // The square over the image is red.
    const uint8_t* square = px(b, 350, 792 - 450);
    EXPECT_EQ(square[0], 255);
    EXPECT_EQ(square[1], 0);
    EXPECT_EQ(square[2], 0);
    EXPECT_EQ(px(a, 350, 792 - 450)[0], 0) << "black in the input";
    // The image around it is inverted: the middle of its first pixel, 6 x 12 points.
    const uint8_t *before = px(a, 303, 792 - 406), *after = px(b, 303, 792 - 406);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(after[c], 255 - before[c]);
}

TEST_F(ImageJob, WithoutEnhancementOrAPlugInForTheImagerTheOutputIsTheInput) {
    ExpectUnchanged(Job(""));
    ExpectUnchanged(Job("QVSharpness=off QVRedEye=off"));
    ExpectUnchanged(Job("QVSharpness=on QVImager=AKRXImager"));
    ASSERT_EQ(pdftest::Shell("rm -rf " + pdftest::Quote(bundle)), 0);
    ExpectUnchanged(Job("QVSharpness=on"));
    ASSERT_EQ(rmdir(plugIns.c_str()), 0);
    ExpectUnchanged(Job("QVSharpness=on"));
}

TEST_F(ImageJob, AJobThatAsksForNoEnhancementLoadsNoPlugInAndIsACopy) {
    // Every enhancement off: the plug-in for the imager is there, but nothing would use it, so no
    // stage is made and no page is walked.
    const std::string allOff =
        "QVContrastEnhance=off QVLumaboost=off QVSharpness=off QVSmoothing=off QVAcuvia=off QVRedEye=off";
    ExpectUnchanged(Job(allOff));
    EXPECT_EQ(ReadFile(loadLog), "");
    // One of them on (letter case counts: "Off" is on) loads it.
    EXPECT_EQ(Job(allOff + " QVRedEye=Off").status, 0);
    EXPECT_EQ(ReadFile(loadLog), "loaded\n");
}

TEST_F(ImageJob, APlugInOthersCouldHaveChangedIsNotLoaded) {
    ASSERT_EQ(chmod(plugIns.c_str(), 0777), 0);
    RunResult result = Job("QVSharpness=on");
    ExpectUnchanged(result);
    std::string err = pagesmithtest::WithoutDump(result.err);
    EXPECT_EQ(err.rfind("WARNING: The image enhancer plug-in " + bundle + " is not used: ", 0), 0u) << err;
    EXPECT_NE(err.find("writable by others"), std::string::npos) << err;
    EXPECT_EQ(pdftest::Count(err, "\n"), 1u) << err;
    ASSERT_EQ(chmod(plugIns.c_str(), 0755), 0);

    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(chown((bundle + "/Contents/MacOS/enhancer.so").c_str(), 65534, 65534), 0);
    result = Job("QVSharpness=on");
    ExpectUnchanged(result);
    err = pagesmithtest::WithoutDump(result.err);
    EXPECT_EQ(err.rfind("WARNING: The image enhancer plug-in " + bundle + " is not used: ", 0), 0u) << err;
    EXPECT_NE(err.find("owned by another user"), std::string::npos) << err;

    // The same for the folder that holds the plug-in.
    ASSERT_EQ(chown((bundle + "/Contents/MacOS/enhancer.so").c_str(), 0, 0), 0);
    ASSERT_EQ(chown(plugIns.c_str(), 65534, 65534), 0);
    result = Job("QVSharpness=on");
    ExpectUnchanged(result);
    err = pagesmithtest::WithoutDump(result.err);
    EXPECT_NE(err.find(plugIns + " is owned by another user"), std::string::npos) << err;
    ASSERT_EQ(chown(plugIns.c_str(), 0, 0), 0);
    EXPECT_EQ(ReadFile(log), "");
    EXPECT_EQ(Job("QVSharpness=on").status, 0);
    EXPECT_NE(ReadFile(log), "") << "the plug-in is used again once the folder is root's";
}

} // namespace
