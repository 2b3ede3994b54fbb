/*
 * Runs printer description queries and compares each answer, rendered as text, with an expected
 * string. One table of named lambdas serves two tests: a single-threaded pass over a full sample
 * and a product with nothing but a name, and a threaded pass over the sample alone. The first
 * fixture builds those two descriptions once and shares them between its tests. The second writes
 * its own description before each test and checks that arguments containing query or pattern
 * syntax are matched as plain text. The colour format test also installs a creator through a
 * static function and clears it again when done.
 */
#include "host/APrinterInformation.h"

#include "PrinterTestData.h"

#include "host/ABundle.h"

#include <drivercore/ADCSystemInfo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Info = IPrinterInformation;

// Works on a copy because the argument is const, and moves the characters into a std::string
// before that copy is destroyed. A null result from GetUTF8String becomes an empty string, since
// building a std::string from a null pointer is undefined. Null and empty text therefore look the
// same in the expected columns.
std::string Text(const AQVString& text) {
    AQVString copy(text);
    const char* bytes = copy.GetUTF8String();
    return bytes ? bytes : "";
}

// Prints the sides in the order top, left, bottom, right, which is how to read each four-number
// expectation below. The %g format keeps six significant digits, so a limit near 4294967295
// appears as 4.29497e+09, and expected strings must use that rounded form.
std::string Rect(const DCMediaSizeRect& r) {
    char text[160];
    snprintf(text, sizeof text, "%g %g %g %g", r.top, r.left, r.bottom, r.right);
    return text;
}

// Prints x before y, so an expectation such as 600x300 also catches swapped axes, which a square
// one such as 300x300 cannot.
std::string Res(const AResolution& r) {
    char text[80];
    snprintf(text, sizeof text, "%gx%g", r.x, r.y);
    return text;
}

std::string Bool(bool value) {
    return value ? "true" : "false";
}

std::string Hex(const ABuffer& buffer) {
    std::string text;
    // Two hex digits and the terminator need three of these four characters.
    char byte[4];
    for (size_t i = 0; i < buffer.GetLength(); ++i) {
        snprintf(byte, sizeof byte, "%02X", buffer.GetBytes()[i]);
        text += byte;
    }
    return text;
}

// Joins the elements with commas and gives an empty string for a null array as well as an empty
// one. Each element must be a CFString, because the cast does not check its type.
std::string Strings(CFArrayRef array) {
    std::string text;
    // The null test has to come first, because CFArrayGetCount must not be called with a null
    // array.
    for (CFIndex i = 0; array && i < CFArrayGetCount(array); ++i) {
        if (i)
            text += ",";
        text += Text(AQVString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i))));
    }
    return text;
}

// Flattens an event to count|state|severity|message. The count covers every entry, so
// "5|blocked|2|..." means that two entries exist beyond the three printed. The results of the
// getters are ignored: a missing key shows up through the starting values, and an event without
// entries prints as "0||-1|".
std::string Event(const ADictionary& event) {
    AQVString state, message;
    int64_t severity = -1;
    event.GetString(AQVString("job-state"), state);
    event.GetString(AQVString("message"), message);
    event.GetInteger64(AQVString("severity"), severity);
    return std::to_string(event.GetCount()) + "|" + Text(state) + "|" + std::to_string(severity) + "|" +
           Text(message);
}

AQVString S(const char* text) {
    return AQVString(text);
}

// Holds two descriptions that are built once and shared by every test of this fixture, so a test
// must not replace or release them.
class PrinterInformationTest : public testing::Test {
protected:
    // Runs once before the first test of the fixture. The file has to be written before the second
    // description is created from its folder.
    static void SetUpTestSuite() {
        sSample = CreatePrinterInformation(TestDataPath("XMLData"), kSampleProduct);
        sFolder = std::make_unique<AScratchFolder>("printerinfo");
        // The printer element has a name and nothing else, so each query on it has to fall back to
        // its default. That name, not the file name, is what the next call asks for.
        sFolder->Write("empty.xml", "<product-descriptions><printer name=\"Empty\"/></product-descriptions>");
        sEmpty = CreatePrinterInformation(sFolder->Path(), "Empty");
    }
    // Lets go of the descriptions before the folder that one of them was created from, and leaves
    // nothing for static destruction at program exit.
    static void TearDownTestSuite() {
        sSample.Reset();
        sEmpty.Reset();
        sFolder.reset();
    }

    static ASharedPtr<Info> sSample;
    static ASharedPtr<Info> sEmpty;
    static std::unique_ptr<AScratchFolder> sFolder;
};

ASharedPtr<Info> PrinterInformationTest::sSample;
ASharedPtr<Info> PrinterInformationTest::sEmpty;
std::unique_ptr<AScratchFolder> PrinterInformationTest::sFolder;

// One row of the query table: a label for failure messages, the call with its result turned into
// text, and the answers expected from the full and the empty description. The pointers refer to
// string literals, so they stay valid for the whole run.
struct QueryCase {
    const char* name;
    // The threaded test calls these same objects concurrently, so a query must capture no shared
    // state and must keep its results in local variables.
    std::function<std::string(Info&)> query;
    const char* sample;
    const char* empty;
};

// Every query slot: the sample description's answer, then the empty product's default.
const std::vector<QueryCase>& QueryCases() {
    // A local static is initialised exactly once even when several threads arrive together, which
    // matters if the threaded test is the first to ask for the table.
    static const std::vector<QueryCase> cases = {
        {"GetClassName", [](Info& i) { return Text(i.GetClassName(S("ARenderer"))); }, "AKRXRenderer", ""},
        {"NeedsBidiCommunication", [](Info& i) { return Bool(i.NeedsBidiCommunication()); }, "false",
         "false"},
        {"SupportsIOSuspend", [](Info& i) { return Bool(i.SupportsIOSuspend()); }, "true", "true"},
        {"SupportsIODuringErrors", [](Info& i) { return Bool(i.SupportsIODuringErrors()); }, "false",
         "false"},
        {"NeedsVelkorProcessing", [](Info& i) { return Bool(i.NeedsVelkorProcessing()); }, "true", "true"},
        {"NeedsSkipKBand", [](Info& i) { return Bool(i.NeedsSkipKBand()); }, "true", "false"},
        {"SupportsCustomMediaSize Tray1", [](Info& i) { return Bool(i.SupportsCustomMediaSize(S("Tray1"))); },
         "true", "false"},
        {"SupportsCustomMediaSize ManualFeed",
         [](Info& i) { return Bool(i.SupportsCustomMediaSize(S("ManualFeed"))); }, "false", "false"},
        {"GetILProductType", [](Info& i) { return Text(i.GetILProductType()); }, "qv4200", ""},
        {"GetCSLMediaType override",
         [](Info& i) { return Text(i.GetCSLMediaType(S("Plain"), S("BlackOnly"))); }, "plain-k", ""},
        {"GetCSLMediaType other pens",
         [](Info& i) { return Text(i.GetCSLMediaType(S("Plain"), S("BlackAndColor"))); }, "plain", ""},
        {"GetQVQualityMode", [](Info& i) { return Text(i.GetQVQualityMode(S("Best"))); }, "QVBest", ""},
        {"GetCSLPensInUse pick list wins",
         [](Info& i) { return Text(i.GetCSLPensInUse(S("BlackAndColor"))); }, "KCMY", ""},
        {"GetCSLPensInUse fallback list", [](Info& i) { return Text(i.GetCSLPensInUse(S("ColorOnly"))); },
         "CMY", ""},
        {"GetCSLDyes by order",
         [](Info& i) {
             // The caller receives a reference and must release it, after the text has been built.
             // The result must be non-null even for the empty product: Strings accepts null, but
             // CFRelease does not.
             CFMutableArrayRef dyes = i.GetCSLDyes(S("BlackAndColor"));
             std::string text = Strings(dyes);
             CFRelease(dyes);
             return text;
         },
         "black,cyan,magenta,yellow", ""},
        {"GetCSLDyes fallback list",
         [](Info& i) {
             CFMutableArrayRef dyes = i.GetCSLDyes(S("ColorOnly"));
             std::string text = Strings(dyes);
             CFRelease(dyes);
             return text;
         },
         "cyan,magenta,yellow", ""},
        {"IsKFortificationOn Plain Draft",
         [](Info& i) { return Bool(i.IsKFortificationOn(S("Plain"), S("Draft"))); }, "true", "false"},
        {"IsKFortificationOn Plain Normal",
         [](Info& i) { return Bool(i.IsKFortificationOn(S("Plain"), S("Normal"))); }, "false", "false"},
        {"GetRasterFlushBufferSize", [](Info& i) { return std::to_string(i.GetRasterFlushBufferSize()); },
         "4096", "0"},
        {"GetRMProductType", [](Info& i) { return Text(i.GetRMProductType()); }, "kRMProductSample4200", ""},
        {"GetTRMMedia", [](Info& i) { return Text(i.GetTRMMedia(S("Photo"))); }, "kTRMPhotoGlossy", ""},
        {"GetChildNames",
         [](Info& i) {
             // Here the caller supplies the array to fill. GetCFArray is only read while names is
             // alive, so unlike the dyes above nothing is released.
             AArray names;
             i.GetChildNames(S("product/class-registry"), names);
             return Strings(names.GetCFArray());
         },
         "ARenderer,APDLServer", ""},
        {"GetCommandBytes", [](Info& i) { return Hex(i.GetCommandBytes(S("pdl-media-size"))); },
         "1B266C2425312524412425322524", ""},
        {"GetPCLCode", [](Info& i) { return std::to_string(i.GetPCLCode(S("A4"))); }, "26", "0"},
        {"GetPCLXLName", [](Info& i) { return Text(i.GetPCLXLName(S("Letter"))); }, "LETTER", ""},
        {"GetPCLMediaType override",
         [](Info& i) { return std::to_string(i.GetPCLMediaType(S("Photo"), S("BlackOnly"))); }, "0", "0"},
        {"GetPCLMediaType other pens",
         [](Info& i) { return std::to_string(i.GetPCLMediaType(S("Photo"), S("BlackAndColor"))); }, "2", "0"},
        {"GetPCLXLMediaTypeName", [](Info& i) { return Text(i.GetPCLXLMediaTypeName(S("Photo"))); }, "Glossy",
         ""},
        {"RequiresSendingSeparatedWhiteBands",
         [](Info& i) { return Bool(i.RequiresSendingSeparatedWhiteBands()); }, "true", "false"},
        {"GetKRXMediaId", [](Info& i) { return std::to_string(i.GetKRXMediaId(S("Photo"))); }, "7", "0"},
        {"GetMappedQuality last mode wins",
         [](Info& i) { return Text(i.GetMappedQuality(S("Plain"), S("Draft"), S("BlackAndColor"))); },
         "Draft", "Draft"},
        {"GetMappedQuality empty in the mode",
         [](Info& i) { return Text(i.GetMappedQuality(S("Photo"), S("Best"), S("BlackAndColor"))); }, "Best",
         "Best"},
        {"GetRMQualityMode", [](Info& i) { return std::to_string(i.GetRMQualityMode(S("Normal"))); }, "2",
         "0"},
        {"GetPDLQualityCommand", [](Info& i) { return Text(i.GetPDLQualityCommand(S("Draft"))); },
         "pdl-print-quality-draft", ""},
        {"GetPDLKey", [](Info& i) { return Text(i.GetPDLKey(S("Tray2"), false)); }, "4", ""},
        {"GetPDLKey banner", [](Info& i) { return Text(i.GetPDLKey(S("Tray2"), true)); }, "4B", ""},
        {"GetPCLXLCode", [](Info& i) { return std::to_string(i.GetPCLXLCode(S("ManualFeed"))); }, "3", "0"},
        {"GetMediaSize", [](Info& i) { return Rect(i.GetMediaSize(S("Letter"))); }, "0 0 26400 20400",
         "0 0 0 0"},
        {"GetPCLRasterDataFormat", [](Info& i) { return Text(i.GetPCLRasterDataFormat(S("BlackOnly"))); },
         "kRasterDataFormatK", ""},
        {"SupportsLDLBornOnDate", [](Info& i) { return Bool(i.SupportsLDLBornOnDate()); }, "true", "true"},
        {"SupportsLDLSpeedmech", [](Info& i) { return Bool(i.SupportsLDLSpeedmech()); }, "false", "false"},
        {"GetLDLProductType", [](Info& i) { return std::to_string(i.GetLDLProductType()); }, "42", "-1"},
        {"GetProductVariant", [](Info& i) { return std::to_string(i.GetProductVariant(S("BlackOnly"))); },
         "1", "-1"},
        {"GetProductVariant contains, last wins",
         [](Info& i) { return std::to_string(i.GetProductVariant(S("Color"))); }, "2", "-1"},
        {"GetBandHeight", [](Info& i) { return std::to_string(i.GetBandHeight()); }, "64", "75"},
        {"GetBandHeightMultiply", [](Info& i) { return std::to_string(i.GetBandHeightMultiply()); }, "1",
         "1"},
        {"GetUnpaddingMultiplierForInputBandWidth",
         [](Info& i) { return std::to_string(i.GetUnpaddingMultiplierForInputBandWidth()); }, "8", "1"},
        {"GetOversprayInfo", [](Info& i) { return Rect(i.GetOversprayInfo(S("Letter.Fullbleed"), 0)); },
         "96 48 96 48", "0 0 0 0"},
        {"GetApplicationOverspraySize",
         [](Info& i) {
             // Starts from ones so that the zeros expected from the empty product prove that the
             // call writes the rectangle even when it returns false.
             DCMediaSizeRect r{1, 1, 1, 1};
             bool found = i.GetApplicationOverspraySize(S("Letter.Fullbleed"), r);
             return Bool(found) + " " + Rect(r);
         },
         "true 60 36 60 36", "false 0 0 0 0"},
        {"GetApplicationOverspraySize without one",
         [](Info& i) {
             // True does not mean that the size has overspray: plain Letter in the sample answers
             // true with four zeros, while the empty product answers false with the same zeros.
             DCMediaSizeRect r{1, 1, 1, 1};
             bool found = i.GetApplicationOverspraySize(S("Letter"), r);
             return Bool(found) + " " + Rect(r);
         },
         "true 0 0 0 0", "false 0 0 0 0"},
        {"GetExtraSkipInfo", [](Info& i) { return Rect(i.GetExtraSkipInfo(S("Letter"))); }, "48 0 0 0",
         "0 0 0 0"},
        {"GetSlope", [](Info& i) { return std::to_string(i.GetSlope(S("Plain"), S("Draft"))); }, "3", "0"},
        {"GetIntercept", [](Info& i) { return std::to_string(i.GetIntercept(S("Photo"), S("Best"))); }, "4",
         "0"},
        {"CanSkipWhiteSpace", [](Info& i) { return Bool(i.CanSkipWhiteSpace()); }, "true", "true"},
        {"GetCustomMediaSizeLimits 600x300",
         [](Info& i) {
             // Left and right follow the x resolution, top and bottom the y resolution. The
             // numbers are those of the GetCustomMediaSizeRange row scaled by resolution over 72:
             // left 216 * 600 / 72 = 1800 and top 360 * 300 / 72 = 1500.
             return Rect(i.GetCustomMediaSizeLimits(S("Tray1"), {600, 300}));
         },
         "1500 1800 4200 5100", "0 0 4.29497e+09 4.29497e+09"},
        {"GetCustomMediaSizeLimits without custom sizes",
         [](Info& i) {
             // A tray without custom sizes gets lower limits of 0 and very large upper limits, the
             // same answer as a product that describes no trays at all.
             return Rect(i.GetCustomMediaSizeLimits(S("ManualFeed"), {600, 300}));
         },
         "0 0 4.29497e+09 4.29497e+09", "0 0 4.29497e+09 4.29497e+09"},
        {"GetCustomMediaSizeMargins narrow",
         [](Info& i) {
             return Rect(i.GetCustomMediaSizeMargins(S("Tray1"), {0, 0, 700, 500}, {72, 72}));
         },
         "9 9 9 9", "0 0 0 0"},
        {"GetCustomMediaSizeMargins wider than the swath",
         [](Info& i) {
             // Once the paper is wider than the swath, the left and right margins grow equally,
             // here from 9 to 53, while top and bottom keep their 9. The printable width is then
             // the paper width less 106.
             return Rect(i.GetCustomMediaSizeMargins(S("Tray1"), {0, 0, 900, 700}, {72, 72}));
         },
         "9 53 9 53", "0 0 0 0"},
        {"GetCustomMediaSizeMargins in dots",
         [](Info& i) {
             // The resolution differs by axis, so equal numbers are not equal lengths: top 30 at
             // 300 matches left 60 at 600, while bottom 60 at 300 is twice as long.
             return Rect(i.GetCustomMediaSizeMargins(S("Tray2"), {0, 0, 0, 1000}, {600, 300}));
         },
         "30 60 60 60", "0 0 0 0"},
        {"GetCustomMediaSizeRange",
         [](Info& i) {
             // The empty product must leave both rectangles untouched, unlike
             // GetApplicationOverspraySize, which clears its output. Different starting values for
             // the two show which rectangle was wrongly written.
             DCMediaSizeRect limits{-1, -1, -1, -1}, margins{-2, -2, -2, -2};
             i.GetCustomMediaSizeRange(limits, margins);
             return Rect(limits) + " / " + Rect(margins);
         },
         "360 216 1008 612 / 7.2 9 9 9", "-1 -1 -1 -1 / -2 -2 -2 -2"},
        {"GetCompleteCancelingSequenceTimeout",
         [](Info& i) { return std::to_string(i.GetCompleteCancelingSequenceTimeout()); }, "15", "10"},
        {"GetInternalEventParameters",
         [](Info& i) { return Event(i.GetInternalEventParameters(S("kCommunicationFailedError"))); },
         "5|blocked|2|The printer is not responding.", "0||-1|"},
        {"GetRendererEventParameters",
         [](Info& i) {
             return Event(i.GetRendererEventParameters(kRendererEventUserImageAdjustmentRejected));
         },
         "4|processing|1|Color adjustments are not available for this job.", "0||-1|"},
        {"GetRendererEventParameters unknown code",
         [](Info& i) { return Event(i.GetRendererEventParameters(7)); }, "0||-1|", "0||-1|"},
        {"GetInputResolution",
         [](Info& i) { return Res(i.GetInputResolution(S("Plain"), S("Draft"), S("BlackAndColor"))); },
         "600x300", "0x0"},
        {"GetRendererBlackResolution",
         [](Info& i) {
             return Res(i.GetRendererBlackResolution(S("Plain"), S("Draft"), S("BlackAndColor")));
         },
         "600x300", "0x0"},
        {"GetRendererColorResolution",
         [](Info& i) {
             return Res(i.GetRendererColorResolution(S("Plain"), S("Normal"), S("BlackAndColor")));
         },
         "300x300", "0x0"},
        {"GetOutputColorResolution",
         [](Info& i) { return Res(i.GetOutputColorResolution(S("Plain"), S("Best"), S("BlackAndColor"))); },
         "600x600", "0x0"},
        {"GetOutputBlackResolution",
         [](Info& i) { return Res(i.GetOutputBlackResolution(S("Plain"), S("Draft"), S("BlackAndColor"))); },
         "600x300", "0x0"},
        {"GetOutputBlackResolution coarser than colour",
         [](Info& i) {
             // Black has to keep its own coarser resolution here; an answer taken from the finer
             // colour resolution would fail.
             return Res(i.GetOutputBlackResolution(S("Brochure"), S("Best"), S("BlackAndColor")));
         },
         "300x300", "0x0"},
        {"GetOutputBlackLevels of the grey mode",
         [](Info& i) {
             return std::to_string(i.GetOutputBlackLevels(S("Plain"), S("Draft"), S("BlackOnly")));
         },
         "256", "0"},
        {"GetOutputBlackLevels",
         [](Info& i) {
             // ColorOnly pens are listed as CMY above, without black, so 0 black levels is the
             // expected answer from the sample too.
             return std::to_string(i.GetOutputBlackLevels(S("Photo"), S("Best"), S("ColorOnly")));
         },
         "0", "0"},
        {"GetOutputColorLevels",
         [](Info& i) {
             return std::to_string(i.GetOutputColorLevels(S("Plain"), S("Draft"), S("BlackAndColor")));
         },
         "2", "0"},
    };
    return cases;
}

TEST_F(PrinterInformationTest, EveryQueryFromTheSampleAndItsDefault) {
    // Fatal checks, because the loop dereferences both pointers.
    ASSERT_TRUE(sSample);
    ASSERT_TRUE(sEmpty);
    for (const QueryCase& c : QueryCases()) {
        // Adds the row's name to any failure inside this pass. The checks below are non-fatal, so
        // one wrong answer does not hide those in later rows.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.query(*sSample), c.sample);
        EXPECT_EQ(c.query(*sEmpty), c.empty);
    }
}

// A failed lookup is reported by an empty pointer, whether the folder exists without that product
// or the folder itself is missing.
TEST_F(PrinterInformationTest, UnknownProductOrFolderGivesNone) {
    EXPECT_FALSE(CreatePrinterInformation(TestDataPath("XMLData"), "No Such Product"));
    EXPECT_FALSE(CreatePrinterInformation(sFolder->Path() + "/missing", "Empty"));
    // The product name is only compared: a path in it finds nothing.
    EXPECT_FALSE(CreatePrinterInformation(TestDataPath("XMLData"), "../XMLData/qv-sample-4200"));
}

// Each level scales the four sides of the base overspray, 96 48 96 48, with its own multipliers.
// Level 2 halves them to 48 24 48 24 and level 3 takes three quarters, 72 36 72 36. Level 1 takes
// a quarter of the top, 96 to 24, and half of the left and right, 48 to 24. Levels 0, 4 and -1 all
// give the base values.
TEST_F(PrinterInformationTest, OversprayScalingByLevel) {
    struct Case {
        int32_t level;
        const char* expected;
    };
    // "least" has a bottom multiplier of 0, which leaves that side unchanged.
    const Case cases[] = {{0, "96 48 96 48"}, {1, "24 24 96 24"}, {2, "48 24 48 24"},
                          {3, "72 36 72 36"}, {4, "96 48 96 48"}, {-1, "96 48 96 48"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(Rect(sSample->GetOversprayInfo(S("Letter.Fullbleed"), c.level)), c.expected);
    }
}

TEST_F(PrinterInformationTest, DyesMapNamesToTheirAttributes) {
    CFMutableDictionaryRef dyes = sSample->GetDyes();
    ASSERT_NE(dyes, nullptr);
    // This wrapper is still read after the release on the next line, so it has to keep the
    // contents alive by itself; the CFRelease only gives up the reference that GetDyes returned.
    ADictionary all(dyes);
    CFRelease(dyes);
    EXPECT_EQ(all.GetCount(), 4);
    ADictionary cyan;
    ASSERT_TRUE(all.GetDictionary(S("cyan"), cyan));
    AQVString color;
    EXPECT_TRUE(cyan.GetString(S("color"), color));
    EXPECT_EQ(Text(color), "00AEEF");

    CFMutableDictionaryRef none = sEmpty->GetDyes();
    // A product without dyes gives an empty dictionary rather than null, and the caller still has
    // to release it. The check is fatal because CFDictionaryGetCount and CFRelease must not
    // receive null.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(none), 0);
    CFRelease(none);
}

TEST_F(PrinterInformationTest, ResourceRepositoryIsInTheMainBundlesResources) {
    std::string path = Text(sSample->GetResourceRepositoryPath());
    AURL resources = ABundle::GetMainBundle().GetResourcesDirectoryURL();
    // Whether the main bundle has a resources folder depends on how the test program is packaged,
    // so both outcomes are accepted: no folder means an empty path, otherwise the path must lie
    // below that folder.
    if (resources.IsEmpty()) {
        EXPECT_EQ(path, "");
    } else {
        // The count passed to substr is cut to the string's length, so a path that is too short
        // fails the comparison instead of throwing.
        EXPECT_EQ(path.substr(0, Text(resources.GetFileSystemPath()).size()),
                  Text(resources.GetFileSystemPath()));
        EXPECT_NE(path.find("Resources4200"), std::string::npos) << path;
    }
    // Without a repository in the description the path is empty, whether or not the bundle has
    // resources.
    EXPECT_EQ(Text(sEmpty->GetResourceRepositoryPath()), "");
}

// A stand-in for the raster format factory: records what it was given.
ADictionary gLastFormatAttributes;
// Counts the creator's calls, and its address doubles as the recognisable non-null format that the
// creator returns.
int gFormatsMade = 0;
IRasterFormat* RecordingCreator(const ADictionary& attributes) {
    // Stores the dictionary itself, because the test reads it after GetColorFormat has returned,
    // when the referenced argument may be gone.
    gLastFormatAttributes = attributes;
    ++gFormatsMade;
    // Never dereferenced: the test only checks that the creator's answer is passed on.
    return reinterpret_cast<IRasterFormat*>(&gFormatsMade);
}

TEST_F(PrinterInformationTest, ColorFormatComesFromTheCreator) {
    // With no creator set the answer is null, even for a combination that yields the "Gray" format
    // in the first case below.
    APrinterInformation::SetRasterFormatCreator(nullptr);
    EXPECT_EQ(sSample->GetColorFormat(S("Plain"), S("Grayscale"), S("Normal"), S("BlackOnly")), nullptr);

    APrinterInformation::SetRasterFormatCreator(RecordingCreator);
    struct Case {
        const char* mediaType;
        const char* colorMode;
        const char* quality;
        const char* pens;
        const char* id; // nullptr: no format
    };
    const Case cases[] = {
        {"Plain", "Grayscale", "Normal", "BlackOnly", "Gray"},
        {"Photo", "Grayscale", "Normal", "BlackAndColor", "RGBW"},
        {"Photo", "Chromaxe", "Best", "ColorOnly", "RGB24"},
        {"Photo", "Chromaxe", "Draft", "ColorOnly", nullptr},
        {"Plain", "NoSuchMode", "Normal", "BlackOnly", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.mediaType << " " << c.colorMode << " " << c.quality << " " << c.pens);
        // Reset for each case so that a count of 0 proves the creator was not called for this
        // combination, not merely that null came back.
        gFormatsMade = 0;
        IRasterFormat* format =
            sSample->GetColorFormat(S(c.mediaType), S(c.colorMode), S(c.quality), S(c.pens));
        if (!c.id) {
            EXPECT_EQ(format, nullptr);
            EXPECT_EQ(gFormatsMade, 0);
            continue;
        }
        EXPECT_EQ(format, reinterpret_cast<IRasterFormat*>(&gFormatsMade));
        AQVString id;
        EXPECT_TRUE(gLastFormatAttributes.GetString(S("id"), id));
        EXPECT_EQ(Text(id), c.id);
        EXPECT_TRUE(gLastFormatAttributes.ContainsKey(S("ColorBitsPerPixel")));
    }
    // The creator is still installed here, so the null comes from the description having no
    // formats.
    EXPECT_EQ(sEmpty->GetColorFormat(S("Plain"), S("Grayscale"), S("Normal"), S("BlackOnly")), nullptr);
    // The creator outlives this test, so it is cleared for those that follow. The checks above are
    // all non-fatal, which means a failed one still reaches this line.
    APrinterInformation::SetRasterFormatCreator(nullptr);
}

// Print modes, qualities and command names made to be hit by a value that acts as query text.
constexpr const char* kTrapDescription = R"xml(<product-descriptions><printer name="Traps">
  <capabilities>
    <print-qualities>
      <print-quality name="Normal" QVQualityMode="normal"/>
      <print-quality name="x' or '1'='1" QVQualityMode="quoted name"/>
      <print-quality name="Last" QVQualityMode="last"/>
    </print-qualities>
    <media-type-pick>
      <media-type name="Plain"><media-type-info csl-media-type="plain" pcl-media-type="1"/></media-type>
    </media-type-pick>
  </capabilities>
  <job>
    <rendering band-height="0">
      <group><command name="pdl-a">A</command><command name="pdl-b">B</command></group>
    </rendering>
    <print-modes>
      <print-mode quality="Normal" media-type="Plain" mapped-quality="normal-mode"/>
      <print-mode quality="N.rmal" media-type="Plain" mapped-quality="dotted-mode"/>
      <print-mode quality="Normal2 Draft" media-type="Plain" mapped-quality="draft-mode"/>
      <print-mode quality="(a|b)" media-type="Plain" mapped-quality="group-mode"/>
    </print-modes>
  </job>
</printer></product-descriptions>)xml";

// Writes and loads the trap description anew for each test. The folder is declared before the
// description, so the description is destroyed first.
class PrinterInformationTrapTest : public testing::Test {
protected:
    void SetUp() override {
        fFolder = std::make_unique<AScratchFolder>("printerinfo-traps");
        fFolder->Write("traps.xml", kTrapDescription);
        fInfo = CreatePrinterInformation(fFolder->Path(), "Traps");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use fInfo
        // without checking it again.
        ASSERT_TRUE(fInfo);
    }
    std::unique_ptr<AScratchFolder> fFolder;
    ASharedPtr<Info> fInfo;
};

// Each odd value would select some node if it were pasted into a quoted query. For instance,
// Normal' or @name='Last between single quotes would read as two conditions and match two
// qualities. Taken as a name it matches none, so the answer is empty.
TEST_F(PrinterInformationTrapTest, ValuesCannotChangeWhichNodeAnswers) {
    struct Case {
        const char* quality;
        const char* qvQualityMode;
    };
    const Case cases[] = {
        {"Normal", "normal"},
        {"x' or '1'='1", "quoted name"}, // found only as the literal name it is
        {"y' or '1'='1", ""},
        {"Normal' or @name='Last", ""},
        {"Normal\" or @name=\"Last", ""},
        {"Normal']|//print-quality[@name='Last", ""},
        {"Normal]", ""},
        {"*", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_EQ(Text(fInfo->GetQVQualityMode(S(c.quality))), c.qvQualityMode);
    }
    // The command pdl-a exists, so bytes here would mean that only the part before the quote had
    // counted.
    EXPECT_EQ(Hex(fInfo->GetCommandBytes(S("pdl-a' or '1'='1"))), "");
    EXPECT_EQ(fInfo->GetPCLMediaType(S("Plain' or '1'='1"), S("")), 0);
    // Here the odd text is in the pens argument. It matches no override, so the media type's
    // general value, 1, is still the answer.
    EXPECT_EQ(fInfo->GetPCLMediaType(S("Plain"), S("x'] | //*[@value='1")), 1);
}

// A mode's quality attribute is a list of words separated by spaces, so "Draft" finds the mode
// marked "Normal2 Draft". The asked value must equal a whole word: as a pattern N.* would match
// Normal, but as text it matches nothing and comes back unchanged. Likewise "(a|b)" finds the mode
// spelled that way, while "a" does not.
TEST_F(PrinterInformationTrapTest, PrintModeWordsAreTextNotPatterns) {
    struct Case {
        const char* quality;
        const char* mapped; // the asked quality comes back when no mode matches
    };
    const Case cases[] = {
        {"Normal", "normal-mode"}, // not "Normal2": whole words only
        {"Draft", "draft-mode"},
        {"N.rmal", "dotted-mode"},
        {"N.*", "N.*"},
        {".*", ".*"},
        {"Normal|Draft", "Normal|Draft"},
        {"(a|b)", "group-mode"},
        {"a", "a"},
        {"(", "("},
        {"[[:alpha:]]*", "[[:alpha:]]*"},
        {"Norm", "Norm"},
        {"Normal') or ('1'='1", "Normal') or ('1'='1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_EQ(Text(fInfo->GetMappedQuality(S("Plain"), S(c.quality), S(""))), c.mapped);
    }
}

// The trap description sets band-height to 0, and that 0 must come back. The default of 75, seen
// for the empty product in the query table, applies only when the attribute is absent.
TEST_F(PrinterInformationTrapTest, AttributeOfZeroIsNotTheDefault) {
    EXPECT_EQ(fInfo->GetBandHeight(), 0);
}

} // namespace

namespace {

// Eight threads each run the whole table 50 times on the one shared sample object, so a query that
// keeps unguarded state between calls can show up as a wrong answer.
TEST_F(PrinterInformationTest, QueriesFromManyThreadsAgree) {
    std::vector<std::thread> threads;
    // Wrong answers are only counted in the threads and checked once at the end. The counter is
    // atomic because all the threads may increment it at the same time.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        // Captures by reference, which is valid because every thread is joined before the counter
        // goes out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                for (const QueryCase& c : QueryCases()) {
                    if (c.query(*sSample) != c.sample)
                        ++mismatches;
                }
            }
        });
    }
    // Joining must come before the count is read, so that it is final, and before the vector is
    // destroyed, because destroying a joinable std::thread terminates the program.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}

} // namespace
