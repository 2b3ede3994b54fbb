/*
 * Checks how AJobSettingsServer combines a job's options, the sample PPD and a printer description
 * into the settings a print job runs with. The fixture loads the description once, and its Make
 * method builds a server from an option string by way of a filter environment, also passing on the
 * status of the custom size check. The tests cover paper geometry in points and dots, page
 * overrides, the clock, every getter in a shared table, and values applied later. The last ones
 * follow conflicts between settings and the options handed on to the rasterizer.
 */
#include "host/AJobSettingsServer.h"

#include "PrinterTestData.h"

#include <drivercore/ADCJSJobSettings.h>
#include <drivercore/DCConstants.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

// The unnamed namespace keeps this helper apart from others of the same name in the test program.
// As null becomes "", an expected "" does not show whether the server gave an empty string or
// none.
std::string Text(const AQVString& text) {
    AQVString copy(text);
    const char* bytes = copy.GetUTF8String();
    return bytes ? bytes : "";
}

// Prints top, left, bottom, right, the order of all rectangle strings below. %g keeps six
// significant digits and drops trailing zeros, so 842 points at 300 dpi, 3508.333..., becomes
// "3508.33" and tiny floating-point errors do not break a comparison.
std::string Rect(const DCMediaSizeRect& r) {
    char text[160];
    snprintf(text, sizeof text, "%g %g %g %g", r.top, r.left, r.bottom, r.right);
    return text;
}

// The variables are taken by value because the PPD entry is added to them. Passing false for
// withPPD leaves that entry out, which the creation test needs.
ASharedPtr<IFilterEnvironment> MakeEnvironment(const std::string& options,
                                               std::vector<std::string> variables = {}, bool withPPD = true) {
    if (withPPD)
        variables.push_back("PPD=" + TestDataPath(kSamplePPD));
    // The options are the sixth argument, and the title given here is what GetDocumentName is
    // later expected to return.
    const std::vector<std::string> arguments = {"queue", "7", "alice", "Quarterly report", "1", options};
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    // Both arrays end in a null pointer that is not part of the argument count.
    argv.push_back(nullptr);
    std::vector<const char*> envp;
    for (const std::string& entry : variables)
        envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    ASharedPtr<IProcessInfo> processInfo(
        AProcessInfo::Create(static_cast<int>(arguments.size()), argv.data(), envp.data()));
    return ASharedPtr<IFilterEnvironment>(AFilterEnvironment::Create(processInfo.Get()));
}

// Shares one printer description among the tests, while each test makes its own servers. A test
// must therefore leave the description as it found it.
class JobSettingsTest : public testing::Test {
protected:
    // Google Test runs this once before the first test of the suite, so the XML data is read a
    // single time.
    static void SetUpTestSuite() {
        sInformation = CreatePrinterInformation(TestDataPath("XMLData"), kSampleProduct);
    }
    // Releases the description after the last test, when the servers held in test variables are
    // gone, and not during static destruction at program exit.
    static void TearDownTestSuite() { sInformation.Reset(); }

    // The server for the job options, or none; the status of its job checks goes to status.
    static ASharedPtr<IJobSettingsServer> Make(const std::string& options, int32_t* status = nullptr,
                                               std::vector<std::string> variables = {}) {
        auto environment = MakeEnvironment(options, std::move(variables));
        // Takes the status when the caller does not ask for it. It starts at -1, which is none of
        // the codes the tests expect.
        int32_t ignored = -1;
        return ASharedPtr<IJobSettingsServer>(
            AJobSettingsServer::Create(environment.Get(), sInformation.Get(), status ? status : &ignored));
    }
    // Reaches methods the tests need on the class itself, such as SettingWithName. The cast is
    // unchecked and holds because the servers passed in come from AJobSettingsServer::Create.
    static AJobSettingsServer& Concrete(const ASharedPtr<IJobSettingsServer>& server) {
        return static_cast<AJobSettingsServer&>(*server);
    }

    static ASharedPtr<IPrinterInformation> sInformation;
};

// The static member needs this one definition outside the class. It stays empty until
// SetUpTestSuite fills it.
ASharedPtr<IPrinterInformation> JobSettingsTest::sInformation;

TEST_F(JobSettingsTest, CreationNeedsEnvironmentPrinterInformationAndPPD) {
    auto environment = MakeEnvironment("");
    int32_t status = -1;
    // Environment, printer information and PPD are each left out in turn while the other two are
    // present, so each null result has a single cause.
    EXPECT_EQ(AJobSettingsServer::Create(nullptr, sInformation.Get(), &status), nullptr);
    EXPECT_EQ(AJobSettingsServer::Create(environment.Get(), nullptr, &status), nullptr);
    auto withoutPPD = MakeEnvironment("", {}, false);
    EXPECT_EQ(AJobSettingsServer::Create(withoutPPD.Get(), sInformation.Get(), &status), nullptr);
    // The status pointer is optional: null is accepted and the server is still made.
    ASharedPtr<IJobSettingsServer> server(
        AJobSettingsServer::Create(environment.Get(), sInformation.Get(), nullptr));
    EXPECT_TRUE(server);
}

TEST_F(JobSettingsTest, PaperAndPageInDots) {
    struct Case {
        const char* options;
        AResolution resolution;
        const char* paper;
        // Dots are points times dpi divided by 72. Letter at 600x300 gives 792 * 300 / 72 = 3300
        // down and 612 * 600 / 72 = 5100 across.
        const char* paperInDots;
        // The page is the printable part, moved so that it starts at 0 0. Letter's page is 747 by
        // 576 points, so at 600x300 it measures 747 * 300 / 72 = 3112.5 by 576 * 600 / 72 = 4800
        // dots. At 72 dpi dots equal points.
        const char* pageSizeInDots;
    };
    // Vertical coordinates scale with the vertical resolution, horizontal ones with the horizontal.
    const Case cases[] = {
        {"", {600, 300}, "0 0 792 612", "0 0 3300 5100", "0 0 3112.5 4800"},
        {"", {300, 300}, "0 0 792 612", "0 0 3300 2550", "0 0 3112.5 2400"},
        {"PageSize=A4", {600, 300}, "0 0 842 595", "0 0 3508.33 4958.33", "0 0 3320.83 4800"},
        {"PageSize=A4", {300, 600}, "0 0 842 595", "0 0 7016.67 2479.17", "0 0 6641.67 2400"},
        {"media=A4", {72, 72}, "0 0 842 595", "0 0 842 595", "0 0 797 576"},
    };
    for (const Case& c : cases) {
        // The text is put together with testing::Message so that a failure names both the options
        // and the resolution; several rows share the same options.
        SCOPED_TRACE(testing::Message() << c.options << " at " << c.resolution.x << "x" << c.resolution.y);
        auto server = Make(c.options);
        ASSERT_TRUE(server);
        EXPECT_EQ(Rect(server->GetPaperRect()), c.paper);
        EXPECT_EQ(Rect(server->GetPaperRectInDots(c.resolution)), c.paperInDots);
        EXPECT_EQ(Rect(server->GetPageSizeInDots(c.resolution)), c.pageSizeInDots);
    }
}

TEST_F(JobSettingsTest, CustomSizeStatus) {
    struct Case {
        const char* options;
        // 0 means the size can be used, 3 that the chosen source takes no custom sizes, and 4 that
        // the size is outside the source's limits or cannot be read.
        int32_t status;
        const char* physicalSize; // after the checks
    };
    // Tray1 takes 216 to 612 points wide and 360 to 1008 long, Tray2 288 to 612 and 432 to 841.68;
    // ManualFeed takes no custom sizes. One point either way is tolerated.
    const Case cases[] = {
        {"PageSize=A4", 0, "A4"},
        {"PageSize=Custom.400x600", 0, "Custom"},
        {"PageSize=Custom.613x700", 0, "Custom"},
        {"PageSize=Custom.613.5x700", 4, "Letter"},
        {"PageSize=Custom.215x700", 0, "Custom"},
        {"PageSize=Custom.214.5x700", 4, "Letter"},
        {"PageSize=Custom.300x359", 0, "Custom"},
        {"PageSize=Custom.300x358.5", 4, "Letter"},
        {"PageSize=Custom.300x1009", 0, "Custom"},
        {"PageSize=Custom.300x1009.5", 4, "Letter"},
        {"InputSlot=Tray2 PageSize=Custom.250x500", 4, "Letter"},
        {"InputSlot=Tray2 PageSize=Custom.300x500", 0, "Custom"},
        {"InputSlot=ManualFeed PageSize=Custom.300x400", 3, "Letter"},
        {"PageSize=Custom.abc", 4, "Letter"},
        {"PageSize=Custom.5x7in", 0, "Custom"},
    };
    // The rows go to both sides of each Tray1 limit. With 612 points as the greatest width, 613 is
    // within the one-point tolerance and 613.5 is not. Units are converted before the check: 5x7in
    // is 360 by 504 points, which fits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int32_t status = -1;
        auto server = Make(c.options, &status);
        // A refused size does not prevent creation. The server exists with Letter as its size, and
        // the caller learns of the refusal through the status alone.
        ASSERT_TRUE(server);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Text(server->GetPhysicalMediaSizeName()), c.physicalSize);
        // The later checks run only for a usable size.
        EXPECT_EQ(Text(server->GetDocumentName()), c.status == 0 ? "Quarterly report" : "");
        // A job that passes has automatic source choice turned off with a weight of at least 1000,
        // so that lighter settings give way to it. A refused job keeps the setting on and at a
        // lower weight.
        ADCJSSetting* automatic = Concrete(server).SettingWithName(kDCJSIsAutomaticMediaSourceAllowedName);
        ASSERT_NE(automatic, nullptr);
        EXPECT_EQ(automatic->CurrentValue()->BooleanValue(), c.status != 0);
        EXPECT_EQ(automatic->Weight() >= 1000, c.status == 0);
    }
}

// The page of a custom size starts at 0 0, so the paper's top left corner lies at minus the
// margins.
TEST_F(JobSettingsTest, CustomSizeOriginMovesToThePrintableArea) {
    struct Case {
        const char* options;
        // For 400x600 in Tray1 the paper runs from -9 to 600 - 9 = 591 down and from -9 to 400 - 9
        // = 391 across.
        const char* paper;
        // The page is the paper less both margins in each direction: 600 - 18 = 582 by 400 - 18 =
        // 382. In Tray2, 300x500 loses 7.2 + 14.4 in length and 7.2 + 7.2 in width, which leaves
        // 478.4 by 285.6. At 612 wide the side margins grow to 10.8 each, which leaves 590.4.
        const char* page;
    };
    // Tray1's margins are 9 points; Tray2's 7.2, 7.2, 14.4, 7.2, and sizes wider than the 576-point
    // swath get the excess as side margins.
    const Case cases[] = {
        {"PageSize=Custom.400x600", "-9 -9 591 391", "0 0 582 382"},
        {"InputSlot=Tray2 PageSize=Custom.300x500", "-7.2 -7.2 492.8 292.8", "0 0 478.4 285.6"},
        {"InputSlot=Tray2 PageSize=Custom.612x800", "-7.2 -10.8 792.8 601.2", "0 0 778.4 590.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int32_t status = -1;
        auto server = Make(c.options, &status);
        ASSERT_TRUE(server);
        // The rectangles below are meaningful only for an accepted size; a refused one would give
        // those of Letter.
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(server->IsCustomMediaSize());
        EXPECT_FALSE(server->SupportsFullBleed());
        EXPECT_EQ(Rect(server->GetPaperRect()), c.paper);
        EXPECT_EQ(Rect(server->GetPageRect()), c.page);
        // Both the media size and the selected media size must carry the moved rectangle, or code
        // that reads the setting directly would see another origin than GetPaperRect gives.
        for (std::string_view name : {kDCJSMediaSizeName, kDCJSSelectedMediaSizeName}) {
            const auto& value = Concrete(server).SettingWithName(name)->CurrentValue();
            // Stops before the value is dereferenced if the setting has none.
            ASSERT_TRUE(value);
            EXPECT_EQ(Rect(value->PaperRect()), c.paper) << name;
        }
    }
}

TEST_F(JobSettingsTest, PrintableAreaClampsToTheLimits) {
    int32_t status = -1;
    auto server = Make("PageSize=Custom.400x600", &status);
    ASSERT_EQ(status, 0);
    // Paper (-9, -9, 591, 391): 600 x 400 points; page origin 0.
    const DCMediaSizeRect margins{9, 9, 9, 9};
    struct Case {
        // Here the rectangle holds limits, not positions: least height, least width, greatest
        // height, greatest width.
        DCMediaSizeRect limits;
        AResolution resolution;
        // The paper is first brought within the limits, then the margins come off, then the result
        // is scaled. A limit of 500 by 300 gives 500 - 18 = 482 by 300 - 18 = 282, and a minimum
        // of 700 by 450 gives 682 by 432. Without clamping, 582 by 382 points at 600x300 give 582
        // * 300 / 72 = 2425 by 382 * 600 / 72 = 3183.33 dots.
        const char* area;
    };
    const Case cases[] = {
        {{0, 0, 10000, 10000}, {72, 72}, "0 0 582 382"},
        {{0, 0, 10000, 10000}, {600, 300}, "0 0 2425 3183.33"},
        {{0, 0, 500, 300}, {72, 72}, "0 0 482 282"},
        {{700, 450, 10000, 10000}, {72, 72}, "0 0 682 432"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Rect(c.limits));
        EXPECT_EQ(Rect(server->GetPrintableArea(c.resolution, c.limits, margins)), c.area);
    }

    // A standard size whose page starts at its margins: each margin is taken away once.
    auto letter = Make("PageSize=Letter", &status);
    ASSERT_EQ(status, 0);
    // Confirms the starting point: unlike a custom size, Letter's page begins at 9 18 and not at 0
    // 0.
    ASSERT_EQ(Rect(letter->GetPageRect()), "9 18 756 594");
    // Top 9 and bottom 36 leave 792 - 45 = 747 points, and 18 on either side leaves 612 - 36 =
    // 576. Taking the page origin off as well would make the area too small. In dots the area
    // equals GetPageSizeInDots for Letter.
    const DCMediaSizeRect letterMargins{9, 18, 36, 18};
    EXPECT_EQ(Rect(letter->GetPrintableArea({72, 72}, {0, 0, 10000, 10000}, letterMargins)), "0 0 747 576");
    EXPECT_EQ(Rect(letter->GetPrintableArea({600, 300}, {0, 0, 10000, 10000}, letterMargins)),
              "0 0 3112.5 4800");
}

// A page whose two answers are fixed at construction, standing in for the per-page settings a
// caller would give the server.
class APageSettings : public IPageSettings {
public:
    APageSettings(bool duplex, bool tumble) : fDuplex(duplex), fTumble(tumble) {}
    bool IsDuplex() override { return fDuplex; }
    bool IsTumble() override { return fTumble; }

private:
    bool fDuplex;
    bool fTumble;
};

TEST_F(JobSettingsTest, PageDuplexAndTumble) {
    struct Case {
        const char* options;
        // With page settings present, duplex needs a yes from both job and page, while tumble
        // comes from the page alone. For Duplex=None and page value 3 the answers are therefore
        // not duplex, yet tumble.
        int page; // -1 no page settings, else duplex bit 1, tumble bit 2
        bool duplex;
        bool tumble;
    };
    const Case cases[] = {
        {"Duplex=None", -1, false, false},
        {"Duplex=DuplexNoTumble", -1, true, false},
        {"Duplex=DuplexTumble", -1, true, true},
        {"sides=two-sided-short-edge", -1, true, true},
        // A page can switch duplex off, not on; its tumble answer always wins.
        {"Duplex=None", 1 | 2, false, true},
        {"Duplex=DuplexNoTumble", 0, false, false},
        {"Duplex=DuplexNoTumble", 1, true, false},
        {"Duplex=DuplexNoTumble", 1 | 2, true, true},
        {"Duplex=DuplexTumble", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " page " << c.page);
        auto server = Make(c.options);
        ASSERT_TRUE(server);
        // For -1 both bit tests come out true, but that object is not used, because the next step
        // hands over page settings only for values of 0 and up.
        APageSettings page((c.page & 1) != 0, (c.page & 2) != 0);
        if (c.page >= 0)
            server->SetPageSettings(&page);
        EXPECT_EQ(server->IsDuplex(), c.duplex);
        EXPECT_EQ(server->IsTumble(), c.tumble);
        // The page object is declared after the server and so is destroyed before it. Clearing
        // here removes it from the server's list while it still exists.
        server->ClearPageSettings();
        EXPECT_EQ(Concrete(server).GetPageSettings().GetCount(), 0);
    }
}

TEST_F(JobSettingsTest, CurrentTimeFromTheEnvironment) {
    struct Case {
        // The number is read from the front of the text: leading blanks are skipped, text after
        // the digits is ignored, a minus sign counts, and text without digits gives 0.
        const char* value;
        // Must be 64 bits wide, since the last value, 4102444800, does not fit in a signed 32-bit
        // integer.
        int64_t seconds;
    };
    const Case cases[] = {
        {"1700000000", 1700000000}, {"  42 seconds", 42}, {"-5", -5}, {"abc", 0}, {"4102444800", 4102444800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto server = Make("", nullptr, {std::string("QV_CURRENT_TIME=") + c.value});
        ASSERT_TRUE(server);
        EXPECT_EQ(server->GetCurrentTime(), c.seconds);
    }
    // An empty variable counts as unset, just as when only some other variable is present; both
    // make the server use the system clock.
    for (const char* unset : {"QV_CURRENT_TIME=", "OTHER=1"}) {
        auto server = Make("", nullptr, {unset});
        // The clock is read before and after the call and the answer must lie between the two, so
        // a second that ticks over during the test does no harm.
        const int64_t before = static_cast<int64_t>(std::time(nullptr));
        const int64_t now = server->GetCurrentTime();
        EXPECT_GE(now, before) << unset;
        EXPECT_LE(now, static_cast<int64_t>(std::time(nullptr))) << unset;
    }
}

// Pairs a getter's name with a function that returns its answer as text, so getters with different
// result types can share one table and be compared with plain strings.
struct Getter {
    const char* name;
    std::function<std::string(IJobSettingsServer&)> get;
};

std::string B(bool value) {
    return value ? "true" : "false";
}
// The wide parameter lets the integer answers of the table pass through without loss.
std::string I(int64_t value) {
    return std::to_string(value);
}

// The single list of getters that the tests below look up or walk through. A new entry also needs
// one in the expected answers of the default job, since that test compares the two sizes.
const std::vector<Getter>& Getters() {
    using S = IJobSettingsServer;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls cost nothing.
    static const std::vector<Getter> getters = {
        {"GetPhysicalMediaSizeName", [](S& s) { return Text(s.GetPhysicalMediaSizeName()); }},
        {"IsCustomMediaSize", [](S& s) { return B(s.IsCustomMediaSize()); }},
        {"IsBanner", [](S& s) { return B(s.IsBanner()); }},
        {"SupportsFullBleed", [](S& s) { return B(s.SupportsFullBleed()); }},
        {"GetMediaTypeName", [](S& s) { return Text(s.GetMediaTypeName()); }},
        {"GetMediaTypeMargins", [](S& s) { return Rect(s.GetMediaTypeMargins()); }},
        {"IsCustomMediaType", [](S& s) { return B(s.IsCustomMediaType()); }},
        {"GetMediaID", [](S& s) { return Text(s.GetMediaID()); }},
        {"IsBlackPenRequired", [](S& s) { return B(s.IsBlackPenRequired()); }},
        {"GetMediaSourceName", [](S& s) { return Text(s.GetMediaSourceName()); }},
        {"GetColorSyncProfileType", [](S& s) { return I(s.GetColorSyncProfileType()); }},
        {"GetPageOrientationName", [](S& s) { return Text(s.GetPageOrientationName()); }},
        {"GetPenConfigName", [](S& s) { return Text(s.GetPenConfigName()); }},
        {"GetPrintQualityName", [](S& s) { return Text(s.GetPrintQualityName()); }},
        {"GetAdjustedPrintQualityName", [](S& s) { return Text(s.GetAdjustedPrintQualityName()); }},
        {"GetColorModeName", [](S& s) { return Text(s.GetColorModeName()); }},
        {"IsGrayscaleColorMode", [](S& s) { return B(s.IsGrayscaleColorMode()); }},
        {"IsManagedColorMode", [](S& s) { return B(s.IsManagedColorMode()); }},
        {"GetAMCColorModeTypeName", [](S& s) { return Text(s.GetAMCColorModeTypeName()); }},
        {"GetGrayscaleModeName", [](S& s) { return Text(s.GetGrayscaleModeName()); }},
        {"GetBindingModeName", [](S& s) { return Text(s.GetBindingModeName()); }},
        {"GetBrightness", [](S& s) { return I(s.GetBrightness()); }},
        {"GetSaturation", [](S& s) { return I(s.GetSaturation()); }},
        {"GetColorTone", [](S& s) { return I(s.GetColorTone()); }},
        {"GetCyanAdjustment", [](S& s) { return I(s.GetCyanAdjustment()); }},
        {"GetMagentaAdjustment", [](S& s) { return I(s.GetMagentaAdjustment()); }},
        {"GetYellowAdjustment", [](S& s) { return I(s.GetYellowAdjustment()); }},
        {"GetBlackAdjustment", [](S& s) { return I(s.GetBlackAdjustment()); }},
        {"GetDefaultBrightness", [](S& s) { return I(s.GetDefaultBrightness()); }},
        {"GetDefaultSaturation", [](S& s) { return I(s.GetDefaultSaturation()); }},
        {"GetDefaultColorTone", [](S& s) { return I(s.GetDefaultColorTone()); }},
        {"GetDefaultCyanAdjustment", [](S& s) { return I(s.GetDefaultCyanAdjustment()); }},
        {"GetDefaultMagentaAdjustment", [](S& s) { return I(s.GetDefaultMagentaAdjustment()); }},
        {"GetDefaultYellowAdjustment", [](S& s) { return I(s.GetDefaultYellowAdjustment()); }},
        {"GetDefaultBlackAdjustment", [](S& s) { return I(s.GetDefaultBlackAdjustment()); }},
        {"GetInkDensity", [](S& s) { return I(s.GetInkDensity()); }},
        {"IsInkDensityApplicable", [](S& s) { return B(s.IsInkDensityApplicable()); }},
        {"GetDryTime", [](S& s) { return I(s.GetDryTime()); }},
        {"GetDryTimeAvailability", [](S& s) { return B(s.GetDryTimeAvailability()); }},
        {"GetLumaboostName", [](S& s) { return Text(s.GetLumaboostName()); }},
        {"GetContrastEnhanceName", [](S& s) { return Text(s.GetContrastEnhanceName()); }},
        {"GetAcuviaName", [](S& s) { return Text(s.GetAcuviaName()); }},
        {"GetRedEyeName", [](S& s) { return Text(s.GetRedEyeName()); }},
        {"GetSmoothingName", [](S& s) { return Text(s.GetSmoothingName()); }},
        {"GetSharpnessName", [](S& s) { return Text(s.GetSharpnessName()); }},
        {"GetEdgeControlName", [](S& s) { return Text(s.GetEdgeControlName()); }},
        {"IsResolutionEnhancement", [](S& s) { return B(s.IsResolutionEnhancement()); }},
        {"IsEconoMode", [](S& s) { return B(s.IsEconoMode()); }},
        {"IsLossless", [](S& s) { return B(s.IsLossless()); }},
        {"GetCompressionName", [](S& s) { return Text(s.GetCompressionName()); }},
        {"GetTotalSidesImaged", [](S& s) { return I(s.GetTotalSidesImaged()); }},
        {"GetDocumentName", [](S& s) { return Text(s.GetDocumentName()); }},
        {"IsPrintToDisk", [](S& s) { return B(s.IsPrintToDisk()); }},
        {"IsDumpRawImage", [](S& s) { return B(s.IsDumpRawImage()); }},
        {"IsDontSendPCL", [](S& s) { return B(s.IsDontSendPCL()); }},
        {"IsAutoMediaWidthSensorApplicable", [](S& s) { return B(s.IsAutoMediaWidthSensorApplicable()); }},
        {"IsAutoMediaWidthSensorOn", [](S& s) { return B(s.IsAutoMediaWidthSensorOn()); }},
        {"IsQuietModeApplicable", [](S& s) { return B(s.IsQuietModeApplicable()); }},
        {"IsQuietModeOn", [](S& s) { return B(s.IsQuietModeOn()); }},
        {"IsAutoDuplexerInstalled", [](S& s) { return B(s.IsAutoDuplexerInstalled()); }},
        {"IsLowerTrayInstalled", [](S& s) { return B(s.IsLowerTrayInstalled()); }},
        {"IsManualBorderless", [](S& s) { return B(s.IsManualBorderless()); }},
        {"GetOversprayScaling", [](S& s) { return I(s.GetOversprayScaling()); }},
        {"IsBrisaModeActive", [](S& s) { return B(s.IsBrisaModeActive()); }},
        {"IsMinimizeBottomMarginApplicable", [](S& s) { return B(s.IsMinimizeBottomMarginApplicable()); }},
        {"IsMinimizeBottomMarginOn", [](S& s) { return B(s.IsMinimizeBottomMarginOn()); }},
    };
    return getters;
}

// Searches the table in order and calls the matching getter on the given server.
std::string Answer(IJobSettingsServer& server, const std::string& name) {
    for (const Getter& getter : Getters())
        if (name == getter.name)
            return getter.get(server);
    // A misspelt name is recorded as a failure without ending the test. ADD_FAILURE is used
    // because the fatal assertions cannot appear in a function that returns a value.
    ADD_FAILURE() << "no getter " << name;
    return {};
}

TEST_F(JobSettingsTest, EveryAnswerOfTheDefaultJob) {
    // These are the answers for an empty option string, so they come from the defaults of the
    // sample PPD, the printer description and the server. A change to the sample data may need a
    // change here.
    const std::map<std::string, std::string> expected = {
        {"GetPhysicalMediaSizeName", "Letter"},
        {"IsCustomMediaSize", "false"},
        {"IsBanner", "false"},
        {"SupportsFullBleed", "false"},
        {"GetMediaTypeName", "Plain"},
        {"GetMediaTypeMargins", "0 0 0 0"},
        {"IsCustomMediaType", "false"},
        {"GetMediaID", "Plain"},
        {"IsBlackPenRequired", "false"},
        {"GetMediaSourceName", "Tray1"},
        {"GetColorSyncProfileType", "0"},
        {"GetPageOrientationName", "Portrait"},
        {"GetPenConfigName", "BlackAndColor"},
        {"GetPrintQualityName", "Normal"},
        {"GetAdjustedPrintQualityName", "Normal"},
        {"GetColorModeName", "Chromaxe"},
        {"IsGrayscaleColorMode", "false"},
        {"IsManagedColorMode", "true"},
        {"GetAMCColorModeTypeName", "Unknown"},
        {"GetGrayscaleModeName", "HighQuality"},
        {"GetBindingModeName", "Booklet"},
        {"GetBrightness", "0"},
        {"GetSaturation", "0"},
        {"GetColorTone", "0"},
        {"GetCyanAdjustment", "0"},
        {"GetMagentaAdjustment", "0"},
        {"GetYellowAdjustment", "0"},
        {"GetBlackAdjustment", "0"},
        {"GetDefaultBrightness", "0"},
        {"GetDefaultSaturation", "0"},
        {"GetDefaultColorTone", "0"},
        {"GetDefaultCyanAdjustment", "0"},
        {"GetDefaultMagentaAdjustment", "0"},
        {"GetDefaultYellowAdjustment", "0"},
        {"GetDefaultBlackAdjustment", "0"},
        {"GetInkDensity", "0"},
        {"IsInkDensityApplicable", "false"},
        {"GetDryTime", "0"},
        {"GetDryTimeAvailability", "false"},
        {"GetLumaboostName", "Off"},
        {"GetContrastEnhanceName", "Off"},
        {"GetAcuviaName", "AcuviaOff"},
        {"GetRedEyeName", "RedEyeOff"},
        {"GetSmoothingName", "Off"},
        {"GetSharpnessName", "Off"},
        {"GetEdgeControlName", "Off"},
        {"IsResolutionEnhancement", "false"},
        {"IsEconoMode", "false"},
        {"IsLossless", "false"},
        {"GetCompressionName", "Automatic"},
        {"GetTotalSidesImaged", "0"},
        {"GetDocumentName", "Quarterly report"},
        {"IsPrintToDisk", "false"},
        {"IsDumpRawImage", "false"},
        {"IsDontSendPCL", "false"},
        {"IsAutoMediaWidthSensorApplicable", "false"},
        {"IsAutoMediaWidthSensorOn", "false"},
        {"IsQuietModeApplicable", "false"},
        {"IsQuietModeOn", "false"},
        {"IsAutoDuplexerInstalled", "true"},
        {"IsLowerTrayInstalled", "false"},
        {"IsManualBorderless", "false"},
        {"GetOversprayScaling", "0"},
        {"IsBrisaModeActive", "false"},
        {"IsMinimizeBottomMarginApplicable", "false"},
        {"IsMinimizeBottomMarginOn", "false"},
    };
    auto server = Make("");
    ASSERT_TRUE(server);
    // The loop below would notice a getter without an expected answer, but not an expected answer
    // without a getter. Comparing the sizes first covers that side too.
    ASSERT_EQ(expected.size(), Getters().size());
    for (const Getter& getter : Getters()) {
        SCOPED_TRACE(getter.name);
        // at throws for a missing name, so a gap in the expected answers cannot pass unnoticed.
        EXPECT_EQ(getter.get(*server), expected.at(getter.name));
    }
}

TEST_F(JobSettingsTest, JobOptionsReachTheAnswers) {
    struct Case {
        // Option names and values need not match the setting's own: orientation-requested=4
        // becomes Landscape, cupsPrintQuality=High becomes Best, and yes counts as true. When both
        // are given, AMCColorModeType=GenericRGB decides the profile type over ColorSyncProfile,
        // giving 2 where AdobeRGB alone gives 1.
        const char* options;
        // Several getters are checked for one option where it should change one answer and not
        // another: Brightness=5 changes the current brightness, while the default stays 0.
        const char* getter;
        const char* answer;
    };
    const Case cases[] = {
        {"orientation-requested=4", "GetPageOrientationName", "Landscape"},
        {"cupsPrintQuality=High", "GetPrintQualityName", "Best"},
        {"cupsPrintQuality=High", "GetAdjustedPrintQualityName", "Best"},
        {"ColorModel=Gray", "IsGrayscaleColorMode", "true"},
        {"ColorModel=Gray", "IsManagedColorMode", "false"},
        {"MediaType=Brochure", "GetMediaTypeName", "Brochure"},
        {"InputSlot=Tray2", "GetMediaSourceName", "Tray2"},
        {"PageSize=Letter.Fullbleed InputSlot=Tray2", "SupportsFullBleed", "true"},
        {"Brightness=5", "GetBrightness", "5"},
        {"Brightness=5", "GetDefaultBrightness", "0"},
        {"PrintToDisk=true", "IsPrintToDisk", "true"},
        {"DumpRawImage=yes", "IsDumpRawImage", "true"},
        {"OversprayScaling=Less", "GetOversprayScaling", "2"},
        {"PenConfig=BlackOnly", "GetPenConfigName", "BlackOnly"},
        {"ColorSyncProfile=AdobeRGB1998", "GetColorSyncProfileType", "1"},
        {"ColorSyncProfile=AdobeRGB", "GetColorSyncProfileType", "1"},
        {"ColorSyncProfile=AdobeRGB AMCColorModeType=GenericRGB", "GetColorSyncProfileType", "2"},
        {"EdgeControl=Maximum", "GetEdgeControlName", "Maximum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " " << c.getter);
        // Each row gets a fresh server, so no option carries over into the next row.
        auto server = Make(c.options);
        ASSERT_TRUE(server);
        EXPECT_EQ(Answer(*server, c.getter), c.answer);
    }
}

TEST_F(JobSettingsTest, UndeclaredOptionValuesLeaveTheDefaults) {
    // None of these is a choice the printer offers: some add brackets, quotes, wildcards or a path
    // to a real name, others are sizes or numbers that make no sense. A value must match a
    // declared choice as a whole, so Photo followed by extra characters does not select Photo.
    const char* hostile[] = {
        "MediaType=Photo']",  "MediaType=Pho*",      "InputSlot=../../etc/passwd",  "PageSize=Letter\\ A4",
        "ColorModel=Gray]",   "PenConfig=(.*)",      "cupsPrintQuality=High|Draft", "PageSize=Custom.1e9x1e9",
        "PageSize=Custom.x5", "Brightness=5; rm -f", "orientation-requested=9",
    };
    // A server without options supplies the expected answers, so the test keeps working when the
    // sample's defaults change.
    auto reference = Make("");
    for (const char* options : hostile) {
        SCOPED_TRACE(options);
        int32_t status = -1;
        auto server = Make(options, &status);
        // A bad option value does not stop the server from being made.
        ASSERT_TRUE(server);
        for (const char* getter :
             {"GetMediaTypeName", "GetMediaSourceName", "GetColorModeName", "GetPenConfigName",
              "GetPrintQualityName", "GetBrightness", "GetPageOrientationName"})
            EXPECT_EQ(Answer(*server, getter), Answer(*reference, getter)) << getter;
    }
}

// Builds the kind of dictionary ApplySettingValues takes, with both keys and values as strings.
// The order of the pairs in the call is not promised to be the order in which the dictionary
// returns them.
ADictionary Values(std::initializer_list<std::pair<const char*, const char*>> entries) {
    ADictionary values;
    for (const auto& [key, value] : entries)
        values.SetValue(AQVString(key), AQVString(value));
    return values;
}

TEST_F(JobSettingsTest, ApplyingSettingValues) {
    auto server = Make("Duplex=DuplexNoTumble");
    ASSERT_TRUE(server);
    // The keys are setting names, such as PrintQuality, and not the job option names, such as
    // cupsPrintQuality.
    EXPECT_TRUE(server->ApplySettingValues(Values({{"PrintQuality", "Best"}, {"PenConfig", "BlackOnly"}})));
    EXPECT_EQ(Text(server->GetPrintQualityName()), "Best");
    EXPECT_EQ(Text(server->GetPenConfigName()), "BlackOnly");
    // Applied values carry a weight of at least 1000, which lets them win over lighter settings in
    // the conflicts further down.
    EXPECT_GE(Concrete(server).SettingWithName(kDCJSPrintQualityName)->Weight(), 1000);

    // An unknown value and an unknown setting both return false, and the pen configuration applied
    // before stays in force.
    EXPECT_FALSE(server->ApplySettingValues(Values({{"PenConfig", "NoSuchPens"}})));
    EXPECT_FALSE(server->ApplySettingValues(Values({{"NoSuchSetting", "True"}})));
    EXPECT_EQ(Text(server->GetPenConfigName()), "BlackOnly");

    // Keys before the unknown value stay applied.
    ADictionary mixed = Values({{"PrintQuality", "Draft"}, {"PenConfig", "NoSuchPens"}});
    // The dictionary decides which key is handled first, so the test asks it for the order instead
    // of assuming one.
    AArray keys, names;
    mixed.GetKeysAndValues(keys, names);
    const bool qualityFirst =
        AQVString(static_cast<CFStringRef>(keys.GetValueAt(0))) == AQVString("PrintQuality");
    EXPECT_FALSE(server->ApplySettingValues(mixed));
    // If the quality came first, it was applied before the unknown pen value ended the work, and
    // reads Draft. Otherwise the work ended before reaching it, and the Best from the first call
    // remains.
    EXPECT_EQ(Text(server->GetPrintQualityName()), qualityFirst ? "Draft" : "Best");

    // Photo paper excludes two-sided printing: the lighter duplex setting gives way.
    EXPECT_TRUE(server->IsDuplex());
    EXPECT_TRUE(server->ApplySettingValues(Values({{"MediaType", "Photo"}})));
    EXPECT_EQ(Text(server->GetMediaTypeName()), "Photo");
    EXPECT_FALSE(server->IsDuplex());
    // Both locked: the conflict stays and is reported.
    EXPECT_FALSE(server->ApplySettingValues(Values({{"Duplex", "True"}})));
}

TEST_F(JobSettingsTest, ConflictingJobOptionsAreResolved) {
    auto server = Make("MediaType=Photo Duplex=DuplexNoTumble");
    ASSERT_TRUE(server);
    // Both values come from job options, and creation must settle the conflict. The test does not
    // fix which of them yields, only that photo paper and duplex do not remain together.
    EXPECT_FALSE(Text(server->GetMediaTypeName()) == "Photo" && server->IsDuplex());
}

TEST_F(JobSettingsTest, RasterizerOptionsFollowTheSettings) {
    // The options name the paper twice, as media and PageRegion, and two-sided printing as sides,
    // so that the test can see what becomes of these alternative names.
    auto environment =
        MakeEnvironment("media=A4 PageRegion=A4 sides=one-sided ColorModel=Gray Resolution=300x300dpi");
    int32_t status = -1;
    // Made directly and not through Make, because the test still needs the environment afterwards.
    ASharedPtr<IJobSettingsServer> server(
        AJobSettingsServer::Create(environment.Get(), sInformation.Get(), &status));
    ASSERT_TRUE(server);
    // Moves the settings away from the job's options: the job asked for A4, and the server now
    // holds Letter on Brochure paper.
    ASSERT_TRUE(server->ApplySettingValues(Values({{"MediaSize", "Letter"}, {"MediaType", "Brochure"}})));
    // GetRasterizerOptions changes the object it is given, so it gets a copy and the environment's
    // options stay as the job sent them.
    ADCCUPSOptions options = environment->GetCUPSOptions().Copy();
    server->GetRasterizerOptions(options);
    const auto& result = options.DictionaryRepresentation();
    // The alternative names must go, because a remaining media=A4 would contradict the
    // PageSize=Letter written from the current settings.
    EXPECT_EQ(result.count("media"), 0u);
    EXPECT_EQ(result.count("PageRegion"), 0u);
    EXPECT_EQ(result.count("sides"), 0u);
    // Neither PageSize nor MediaType was among the job's options; both are added from the applied
    // settings. Gray and the resolution keep the values the job gave.
    EXPECT_EQ(result.at("PageSize"), "Letter");
    EXPECT_EQ(result.at("MediaType"), "Brochure");
    EXPECT_EQ(result.at("ColorModel"), "Gray");
    EXPECT_EQ(result.at("Resolution"), "300x300dpi");
    // The environment's own options are not changed.
    EXPECT_EQ(environment->GetCUPSOptions().DictionaryRepresentation().at("media"), "A4");
}

} // namespace
