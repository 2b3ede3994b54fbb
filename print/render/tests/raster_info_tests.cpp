/*
 * Checks what a rendering provider answers for a job's options, PPD and product description. AJob
 * builds the chain those answers rest on: a filter command line and environment, the printer
 * information from an XML folder, the job settings made from both, and finally the provider. A
 * step that fails leaves its pointer empty while the provider is still initialised, so the tests
 * confirm Ready() before they query it. Changed fixtures come from PatchedCopy, and rectangles and
 * strings are turned into text so they can be compared with literals.
 */
#include "raster_test_support.h"

#include "host/AFilterEnvironment.h"
#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"
#include "host/AProcessInfo.h"
#include "render/ARenderingInfoProvider.h"

#include <drivercore/ADCSystemInfo.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace rastertest;

namespace {

// Writes top, left, bottom, right, so a page reads as height before width. With %g a whole number
// has no fraction ("6600"), while half a dot stays visible ("3118.5").
std::string Rect(const DCMediaSizeRect& r) {
    char text[160];
    std::snprintf(text, sizeof(text), "%g %g %g %g", r.top, r.left, r.bottom, r.right);
    return text;
}

// A null UTF-8 pointer becomes an empty string, because building a std::string from null is
// undefined.
std::string Text(const AQVString& text) {
    AQVString copy(text);
    const char* bytes = copy.GetUTF8String();
    return bytes ? bytes : "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of a fixture with one piece of text replaced.
std::string PatchedCopy(const std::string& source, const std::string& folder, const std::string& name,
                        const std::string& from, const std::string& to) {
    std::string text = ReadFile(source);
    // Replaces the first match alone. Without a match the copy is written unchanged and nothing is
    // reported, so a fixture whose wording drifts shows up as a wrong answer in the test that uses
    // it.
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    std::string dir = TempDir() + "/" + folder;
    // The result is ignored, so a folder left by an earlier call is reused and its file
    // overwritten.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // caller gets the folder.
    std::ofstream(path, std::ios::binary) << text;
    return dir;
}

// The provider of one job: the sample product and a PPD, with the job options given.
struct AJob {
    AJob(const std::string& options, const std::string& ppd = DataDir() + "/ppd/qv-sample-4200.ppd",
         const std::string& xmlFolder = DataDir() + "/XMLData") {
        const std::string ppdVariable = "PPD=" + ppd;
        // The argument order of a CUPS filter: queue, job id, user, title, copies, options. The
        // optional file name is left out, so the count is 6; the closing null pointer is not part
        // of it.
        const std::vector<std::string> arguments = {"queue", "7", "user", "title", "1", options};
        // These pointers, like the one in envp, refer to strings local to the constructor and are
        // valid until it returns.
        std::vector<const char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        const char* envp[] = {ppdVariable.c_str(), nullptr};
        ASharedPtr<IProcessInfo> process(
            AProcessInfo::Create(static_cast<int>(arguments.size()), argv.data(), envp));
        environment.Reset(AFilterEnvironment::Create(process.Get()));
        AURL folder(AQVString(xmlFolder.c_str()), kCFURLPOSIXPathStyle, true);
        information.Reset(APrinterInformation::Create(AQVString("QV Sample 4200"), folder,
                                                      AQVString(ADCSystemInfo::Platform().c_str())));
        int32_t status = -1;
        if (environment && information)
            settings.Reset(AJobSettingsServer::Create(environment.Get(), information.Get(), &status));
        provider.Initialize(information.Get(), settings.Get());
    }
    bool Ready() const { return environment && information && settings; }

    // Members are destroyed in reverse order, so the provider goes before the settings and
    // information it was initialised with.
    ASharedPtr<IFilterEnvironment> environment;
    ASharedPtr<IPrinterInformation> information;
    ASharedPtr<IJobSettingsServer> settings;
    ARenderingInfoProvider provider;
};

// Widens Letter's imageable area to the whole 612 x 792 pt sheet. PatchedCopy answers the folder,
// so the file name is added to get a PPD path.
std::string FullPagePpd() {
    return PatchedCopy(DataDir() + "/ppd/qv-sample-4200.ppd", "fullpage", "sample.ppd",
                       "*ImageableArea Letter/US Letter: \"18 36 594 783\"",
                       "*ImageableArea Letter/US Letter: \"0 0 612 792\"") +
           "/sample.ppd";
}

TEST(RenderingInfoTest, PageGeometryInDots) {
    struct ACase {
        const char* name;
        std::string ppd;
        const char* options;
        const char* inDots;
        const char* printable;
        const char* fullBleed;
        const char* raster;
    } cases[] = {
        // Letter at 600 dpi: the page in dots, then 48/2400 inch of extra skip at the bottom. A page
        // as large as the paper counts as borderless, so the raster is the full-bleed rectangle.
        {"full-page Letter", FullPagePpd(), "", "0 0 6600 5100", "0 0 6612 5100", "0 0 6600 5100",
         "0 0 6600 5100"},
        {"imageable Letter", DataDir() + "/ppd/qv-sample-4200.ppd", "", "0 0 6225 4800", "0 0 6237 4800",
         "0 0 6225 4800", "0 0 6237 4800"},
        // Borderless: the overspray on both sides, and the raster takes it.
        {"borderless Letter", DataDir() + "/ppd/qv-sample-4200.ppd",
         "PageSize=Letter.Fullbleed InputSlot=Tray2", "0 0 6600 5100", "0 0 6600 5100", "0 0 6648 5124",
         "0 0 6648 5124"},
    };
    // For the imageable case the height is 783 - 36 = 747 pt, times 600/72 gives 6225 dots, and
    // the width is 576 pt or 4800 dots. The extra skip of 48/2400 inch is 12 dots at 600 dpi,
    // hence 6237. The borderless raster exceeds the 6600 x 5100 sheet by 48 rows and 24 columns.
    for (const ACase& c : cases) {
        AJob job(c.options, c.ppd);
        ASSERT_TRUE(job.Ready()) << c.name;
        ARenderingInfoProvider& p = job.provider;
        const AResolution dpi600{600, 600};
        EXPECT_EQ(Rect(p.GetPageRectInDots(dpi600)), c.inDots) << c.name;
        EXPECT_EQ(Rect(p.GetPrintableRect(dpi600)), c.printable) << c.name;
        EXPECT_EQ(Rect(p.GetFullBleedRect(dpi600)), c.fullBleed) << c.name;
        EXPECT_EQ(Rect(p.GetRasterRect()), c.raster) << c.name;
    }
}

TEST(RenderingInfoTest, AnswersOfTheDefaultJob) {
    AJob job("");
    ASSERT_TRUE(job.Ready());
    ARenderingInfoProvider& p = job.provider;
    // Plain paper, normal quality, black and colour pens.
    EXPECT_EQ(p.GetInputResolution(), (AResolution{600, 600}));
    EXPECT_EQ(p.GetRendererBlackResolution(), (AResolution{600, 600}));
    EXPECT_EQ(p.GetRendererColorResolution(), (AResolution{300, 300}));
    EXPECT_EQ(p.GetOutputColorResolution(), (AResolution{300, 300}));
    EXPECT_EQ(p.GetOutputBlackLevels(), 2);
    EXPECT_EQ(p.GetOutputColorLevels(), 4);
    EXPECT_EQ(p.GetConstantZero(), 0);
    EXPECT_FALSE(p.IsHighestQuality());
    EXPECT_EQ(p.GetPCLMediaSize(), 2);
    EXPECT_EQ(Text(p.GetMappedQuality()), "Normal");
    EXPECT_EQ(Text(p.GetPenConfigName()), "BlackAndColor");
    EXPECT_EQ(p.GetRasterWidth(), 4800u);
    // The 6237 x 4800 raster at 600 dpi, halved for the 300 dpi colour planes; the odd height
    // leaves half a row.
    EXPECT_EQ(Rect(p.GetColorRasterRect()), "0 0 3118.5 2400");
    EXPECT_EQ(p.GetColorVerticalResolution(), 300u);
    EXPECT_TRUE(p.CanSkipWhiteSpace());
    EXPECT_EQ(p.GetSlope(), 2);
    EXPECT_EQ(p.GetIntercept(), 8);
    EXPECT_EQ(Rect(p.GetExtraSkipInfo()), "48 0 0 0");
    EXPECT_EQ(p.GetBandHeight(), 64);
    EXPECT_EQ(p.GetBandHeightMultiply(), 1);
    EXPECT_EQ(p.GetUnpaddingMultiplierForInputBandWidth(), 8);
    EXPECT_FALSE(p.IsDuplex());

    // The colour format of the print mode, made by the raster format factory, once per job.
    IRasterFormat* format = p.GetRasterFormat();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(Text(format->GetName()), "RasterFormat_XRGB32_K1");
    EXPECT_EQ(format->GetColorComponents(), 4);
    EXPECT_EQ(format->GetBlackBitsPerPixel(), 1);
    // A second call must hand back the same object, which the converter info below shares too.
    EXPECT_EQ(p.GetRasterFormat(), format);
    IRasterConverterInfo* converterInfo = p.GetRasterConverterInfo();
    EXPECT_EQ(converterInfo->GetRasterFormat(), format);
    EXPECT_EQ(converterInfo->GetInputResolution(), (AResolution{600, 600}));
    EXPECT_EQ(p.GetRasterFormatInfo()->GetRendererColorResolution(), (AResolution{300, 300}));
}

// Counts how often the base class asks for a format to be made. It works because the creation step
// is virtual and is reached through GetRasterFormat().
class ACountingProvider : public ARenderingInfoProvider {
public:
    IRasterFormat* CreateRasterFormat() override {
        ++calls;
        return ARenderingInfoProvider::CreateRasterFormat();
    }
    int calls = 0;
};

TEST(RenderingInfoTest, TheRasterFormatIsMadeOncePerJob) {
    AJob job("");
    ASSERT_TRUE(job.Ready());
    // Declared after the job, so it is destroyed before the information and settings it was given.
    ACountingProvider provider;
    provider.Initialize(job.information.Get(), job.settings.Get());
    IRasterFormat* first = provider.GetRasterFormat();
    EXPECT_EQ(provider.GetRasterFormat(), first);
    EXPECT_EQ(provider.GetRasterConverterInfo()->GetRasterFormat(), first);
    EXPECT_EQ(provider.calls, 1);

    // Without a product the answers are the defaults, and no format is made twice either.
    ACountingProvider empty;
    empty.Initialize(nullptr, nullptr);
    EXPECT_EQ(empty.GetRasterFormat(), nullptr);
    EXPECT_EQ(empty.GetRasterFormat(), nullptr);
    // A null result counts as made: two calls to GetRasterFormat() lead to one creation attempt,
    // so null cannot be the sign that creation is still due.
    EXPECT_EQ(empty.calls, 1);
    EXPECT_EQ(empty.GetBandHeight(), 75);
    EXPECT_EQ(Rect(empty.GetRasterRect()), "0 0 0 0");
}

TEST(RenderingInfoTest, HighestQualityComparesTheMappedQuality) {
    // The normal print mode for plain paper maps to "Highest" in this copy of the description.
    std::string folder = PatchedCopy(
        DataDir() + "/XMLData/qv-sample-4200.xml", "highest", "qv-sample-4200.xml",
        "pen-config=\"BlackAndColor ColorOnly\" color-mode=\"Chromaxe ColorSync ApplicationManaged "
        "AdobeRGB\" mapped-quality=\"Normal\"",
        "pen-config=\"BlackAndColor ColorOnly\" color-mode=\"Chromaxe ColorSync ApplicationManaged "
        "AdobeRGB\" mapped-quality=\"Highest\"");
    // The copy keeps the original file name because the job is given a folder, not a file.
    AJob job("", DataDir() + "/ppd/qv-sample-4200.ppd", folder);
    ASSERT_TRUE(job.Ready());
    // The quality chosen by the job is still "Normal"; the mapped name alone differs, and that is
    // what turns IsHighestQuality() true.
    EXPECT_EQ(Text(job.settings->GetPrintQualityName()), "Normal");
    EXPECT_EQ(Text(job.provider.GetMappedQuality()), "Highest");
    EXPECT_TRUE(job.provider.IsHighestQuality());
}

} // namespace
