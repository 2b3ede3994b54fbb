// The PDL server: template expansion and formatters, the template cache, the PCL server's commands.
#include "pdl_fakes.h"

#include "render/APCLServer.h"
#include "render/APDLServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Follows a PDL command from its template to its bytes, one layer after another: template
// expansion and argument formatters, the base server's template cache and parameters, the class
// registry, and finally the PCL server's commands. The PCL tests initialize a server once with
// fake settings and rendering info, change fields of these, and ask for the same command again, so
// the bytes must follow the current values. Commands are byte strings that may contain NULs, so
// the small helpers carry them between std::string and ABuffer by length. A separate table swaps
// the product's templates for command names, to show which sub-commands are chosen.
ABuffer Bytes(const std::string& text) {
    return ABuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The bytes of a literal, NULs included.
template <size_t N> std::string Lit(const char (&text)[N]) {
    // N counts the closing NUL of the literal, so the content is N - 1 bytes: a literal of two
    // escapes has N = 3 and gives 2. Building the string from the pointer alone would stop at the
    // first NUL.
    return std::string(text, N - 1);
}

// Takes the length from the buffer, so NUL bytes inside a command survive the comparison.
std::string Text(const ABuffer& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.GetBytes()), bytes.GetLength());
}

// Placeholders count the arguments from 1, so the first element of arguments answers to number 1.
// The label becomes part of the test's name and must be unique and made of letters and digits.
struct ATemplateCase {
    const char* label;
    std::string commandTemplate;
    std::vector<std::string> arguments;
    std::string expected;
};

class TemplateExpansion : public testing::TestWithParam<ATemplateCase> {};

TEST_P(TemplateExpansion, GivesTheBytes) {
    const ATemplateCase& c = GetParam();
    APDLArguments arguments;
    for (const std::string& argument : c.arguments)
        arguments.push_back(Bytes(argument));
    EXPECT_EQ(Text(ExpandTemplateBytes(Bytes(c.commandTemplate), arguments)), c.expected);
}

// A number without an argument, be it 2 of one, 0, empty digits or one too large, empties the
// whole result, not just its place. Malformed placeholders are copied and the scan goes on: in
// $%$%1%$ the first $% is kept and the rest expands, giving $%Z. Inserted bytes are not scanned
// again. The escape before an E stands in a literal of its own because E is a hex digit and would
// join the \x1B.
INSTANTIATE_TEST_SUITE_P(
    Table, TemplateExpansion,
    testing::Values(ATemplateCase{"NoPlaceholder",
                                  "\x1B"
                                  "E",
                                  {"x"},
                                  "\x1B"
                                  "E"},
                    ATemplateCase{"UnsignedExample", "\x1B*p$%1%$X", {"300"}, "\x1B*p300X"},
                    ATemplateCase{"Unclosed", "\x1B*p$%1X", {"300"}, "\x1B*p$%1X"},
                    ATemplateCase{"MissingArgument", "a$%2%$b", {"1"}, ""},
                    ATemplateCase{"ArgumentZero", "a$%0%$b", {"1"}, ""},
                    ATemplateCase{"EmptyDigitsReadAsZero", "a$%%$b", {"1"}, ""},
                    ATemplateCase{"HugeNumber", "a$%99999999999999999999999%$b", {"1"}, ""},
                    ATemplateCase{"MalformedCopiedLaterExpanded", "$%x1%$-$%1%$", {"7"}, "$%x1%$-7"},
                    ATemplateCase{"InsertedBytesNotRescanned", "<$%1%$>", {"$%1%$"}, "<$%1%$>"},
                    ATemplateCase{"OpenInsideMalformed", "$%$%1%$", {"Z"}, "$%Z"},
                    ATemplateCase{"SeveralInOrder", "$%2%$$%1%$$%2%$", {"a", "b"}, "bab"},
                    ATemplateCase{"LeadingZeros", "[$%01%$]", {"q"}, "[q]"},
                    ATemplateCase{
                        "BinaryKept", Lit("\x00$%1%$\x00"), {Lit("\x00\x01")}, Lit("\x00\x00\x01\x00")},
                    ATemplateCase{"EmptyArgument", "A$%1%$B", {""}, "AB"},
                    ATemplateCase{"EmptyTemplate", "", {"x"}, ""}),
    [](const testing::TestParamInfo<ATemplateCase>& info) { return std::string(info.param.label); });

// The formatters must give plain digits, since these bytes go straight into a command: no
// exponent, no trailing zeros, and a third cut after ten decimals.
TEST(PDLFormatters, PrintPlainNumbers) {
    EXPECT_EQ(Text(PDLRealArgument(600)), "600");
    EXPECT_EQ(Text(PDLRealArgument(0.1)), "0.1");
    EXPECT_EQ(Text(PDLRealArgument(1.0 / 3)), "0.3333333333");
    EXPECT_EQ(Text(PDLUnsignedArgument(18446744073709551615ull)), "18446744073709551615");
    // Written as a subtraction because 9223372036854775808 does not fit a long long, so the
    // smallest value cannot be spelled as one literal.
    EXPECT_EQ(Text(PDLSignedArgument(-9223372036854775807ll - 1)), "-9223372036854775808");
    EXPECT_EQ(Text(PDLSignedArgument(0)), "0");
    // Only the low byte is kept: 0x1FE becomes 0xFE.
    EXPECT_EQ(Text(PDLByteArgument(0x1FE)), "\xFE");
    EXPECT_EQ(Text(PDLTextArgument("abc")), "abc");
    // 300 is 1 × 256 + 44, so the high byte 0x01 comes before the low byte 0x2C.
    EXPECT_EQ(Text(PDLBigEndian16Argument(300)), "\x01\x2C");
}

// Counts reads of the product description.
class ACountingServer : public APDLServer {
public:
    ABuffer GetTemplate(const AQVString& commandName) override {
        // Counted on every call, found or not, so that the test sees each time the cache had to go
        // to the source.
        ++reads;
        return commandName == AQVString("pdl-known") ? Bytes("K$%1%$") : ABuffer();
    }
    int reads = 0;
};

// The two expansions of pdl-known share one read. The unknown name costs one more read for its two
// lookups, because an empty template is remembered as well; without that, each use of an absent
// command would search the product again.
TEST(PDLServerCache, ReadsEachTemplateOnce) {
    ASharedObject<ACountingServer> server;
    EXPECT_EQ(Text(server.ExpandWithUnsigned(AQVString("pdl-known"), 5)), "K5");
    EXPECT_EQ(Text(server.ExpandWithSigned(AQVString("pdl-known"), -5)), "K-5");
    EXPECT_EQ(server.reads, 1);
    EXPECT_EQ(server.GetCachedTemplate(AQVString("pdl-missing")).GetLength(), 0u);
    EXPECT_EQ(server.GetCachedTemplate(AQVString("pdl-missing")).GetLength(), 0u);
    EXPECT_EQ(server.reads, 2);
    EXPECT_EQ(server.GetCommandBytes(AQVString("pdl-known")).GetLength(), 0u) << "the base knows no command";
}

// SetParameters merges instead of replacing the dictionary: RasterWidth goes from 10 to 20, and
// Other, which the second call does not mention, stays.
TEST(PDLServerParameters, MergeReplacesEqualKeys) {
    ASharedObject<ACountingServer> server;
    ADictionary first;
    first.SetInteger(AQVString("RasterWidth"), int64_t{10});
    first.SetInteger(AQVString("Other"), int64_t{1});
    server.SetParameters(first);
    ADictionary second;
    second.SetInteger(AQVString("RasterWidth"), int64_t{20});
    server.SetParameters(second);
    int64_t value = 0;
    ASSERT_TRUE(server.GetParameters().GetInteger64(AQVString("RasterWidth"), value));
    EXPECT_EQ(value, 20);
    EXPECT_TRUE(server.GetParameters().ContainsKey(AQVString("Other")));
}

// A taken name is refused and the first factory stays in place. The lambda returns null, so a
// takeover would stop the class from being made.
TEST(PDLServerRegistry, FirstRegistrationWins) {
    auto other = []() -> IPDLServer* { return nullptr; };
    EXPECT_FALSE(APDLServer::Registry().Register("APCLServer", other));
    EXPECT_EQ(APDLServer::Registry().Find("APCLServer"), &APCLServer::CreateShared);
    EXPECT_EQ(APDLServer::Registry().Find("ANoSuchServer"), nullptr);
}

TEST(PDLServerRegistry, CreateNeedsARegisteredClass) {
    ASharedPtr<IPrinterInformation> printer = CreateSamplePrinterInformation();
    ASSERT_TRUE(printer);
    AFakeRenderingInfo info;
    ASharedPtr<AFakeJobSettings> settings(ASharedObject<AFakeJobSettings>::Create());
    // The sample names "AKRXPCLServer": only a registered class is made.
    IPDLServer* server = APDLServer::Create(printer.Get(), settings.Get(), &info);
    // Whether this class is registered depends on what is linked into the test program, so both
    // outcomes are accepted and checked.
    if (APDLServer::Registry().Contains("AKRXPCLServer")) {
        ASSERT_NE(server, nullptr);
        // Create hands its reference to the caller, who has to give it back.
        server->Release();
    } else {
        EXPECT_EQ(server, nullptr);
    }
    EXPECT_EQ(APDLServer::Create(nullptr, settings.Get(), &info), nullptr);
}

// The PCL server over the sample product's templates with settings the test sets.
class PCLServerTest : public testing::Test {
protected:
    void SetUp() override {
        // The expected dates below are in UTC. Setting the zone and calling tzset keeps the
        // machine's own time zone from shifting the hour; the setting lasts for the rest of the
        // process.
        setenv("TZ", "UTC", 1);
        tzset();
        printer = CreateSamplePrinterInformation();
        ASSERT_TRUE(printer);
        settings.Reset(ASharedObject<AFakeJobSettings>::Create());
        settings->physicalMediaSizeName = AQVString("Letter");
        settings->mediaTypeName = AQVString("Plain");
        settings->mediaSourceName = AQVString("Tray1");
        settings->penConfigName = AQVString("BlackAndColor");
        settings->colorModeName = AQVString("Chromaxe");
        settings->pageOrientationName = PDLName(kDCJSPageOrientationPortraitName);
        server.Reset(static_cast<APCLServer*>(APCLServer::CreateShared()));
        ASSERT_TRUE(server);
        // The tests change settings and info after this call and expect the next command to show
        // it, so Initialize must not fix their values.
        server->Initialize(printer.Get(), settings.Get(), &info);
    }

    // An empty string covers several outcomes: an unknown command, a command that does not apply
    // to the settings, and a value without a code.
    std::string Command(const char* name) { return Text(server->GetCommandBytes(AQVString(name))); }

    ASharedPtr<IPrinterInformation> printer;
    ASharedPtr<AFakeJobSettings> settings;
    AFakeRenderingInfo info;
    // Declared last and therefore destroyed first, while the info, settings and printer it was
    // initialized with still exist.
    ASharedPtr<APCLServer> server;
};

// The exact count makes an added or dropped registration show up here; the number has to change
// along with the command table.
TEST_F(PCLServerTest, RegistersFiftySevenCommands) {
    EXPECT_EQ(server->GetCommandRegistry().GetCount(), 57u);
    EXPECT_EQ(Command("pdl-no-such-command"), "");
    EXPECT_EQ(Command("pdl-reset"), "\x1B"
                                    "E");
    EXPECT_EQ(Command("pdl-media-size-perf-skip"), "") << "a template without a server function is not sent";
}

// The sign is always written and the number padded to three digits, so 2 becomes +002 and -1
// becomes -001. On a banner job a second sequence follows the size in the same command.
TEST_F(PCLServerTest, MediaSizeCodeHasSignAndThreeDigits) {
    EXPECT_EQ(Command("pdl-media-size"), "\x1B&l+002A");
    info.pclMediaSize = -1;
    EXPECT_EQ(Command("pdl-media-size"), "\x1B&l-001A");
    settings->banner = true;
    info.pclMediaSize = 26;
    EXPECT_EQ(Command("pdl-media-size"), "\x1B&l+026A\x1B&l0L");
}

// 300 is 0x012C, sent high byte first. A duplex job sends 0 instead, and so does 65536, which is
// one more than two bytes can hold.
TEST_F(PCLServerTest, PageCountIsBigEndianOnSimplexOnly) {
    settings->totalSidesImaged = 300;
    EXPECT_EQ(Command("pdl-page-count"), std::string("\x1B*o4W\x0D\x02\x01\x2C"));
    settings->duplex = true;
    EXPECT_EQ(Command("pdl-page-count"), Lit("\x1B*o4W\x0D\x02\x00\x00"));
    settings->duplex = false;
    settings->totalSidesImaged = 65536;
    EXPECT_EQ(Command("pdl-page-count"), Lit("\x1B*o4W\x0D\x02\x00\x00"));
}

// The length in the command must match the payload: 2 leading bytes and 6 for each of four planes
// make 26. A plane's bytes are horizontal resolution, vertical resolution and levels, two bytes
// each: 0x0258 is 600 for black, 0x012C is 300 for the colours. The explicit 26 is needed because
// the literal contains NULs.
TEST_F(PCLServerTest, RasterDataFormatKCMYPayload) {
    const std::string payload("\x02\x04"
                              "\x02\x58\x02\x58\x00\x02"
                              "\x01\x2C\x01\x2C\x00\x04"
                              "\x01\x2C\x01\x2C\x00\x04"
                              "\x01\x2C\x01\x2C\x00\x04",
                              26);
    EXPECT_EQ(Command("pdl-raster-data-format"), "\x1B*g26W" + payload);
    // Without black, three planes are left: 2 + 3 × 6 = 20. A pen configuration the product does
    // not know gives no command at all.
    info.penConfigName = AQVString("ColorOnly");
    EXPECT_EQ(Command("pdl-raster-data-format").substr(0, 7), "\x1B*g20W\x02");
    info.penConfigName = AQVString("NoSuchPens");
    EXPECT_EQ(Command("pdl-raster-data-format"), "");
}

// The last byte falls from 4 to 0 when an adjustment differs from its default, not when it differs
// from zero: once the default is 1 too, an adjustment of 1 counts as none.
TEST_F(PCLServerTest, ColorBrightnessDropsToZeroOnAnyAdjustment) {
    EXPECT_EQ(Command("pdl-color-brightness"), "\x1B*o3W\x06\x05\x04");
    settings->magentaAdjustment = 1;
    EXPECT_EQ(Command("pdl-color-brightness"), Lit("\x1B*o3W\x06\x05\x00"));
    settings->defaultMagentaAdjustment = 1;
    EXPECT_EQ(Command("pdl-color-brightness"), "\x1B*o3W\x06\x05\x04");
}

// The size code decides, not the paper rectangle, which is the same before and after. In the
// payload the width comes first, 5100 as 0x13EC and then 6600 as 0x19C8, although the rectangle
// lists the height ahead of the width.
TEST_F(PCLServerTest, PaperWidthHeightOnlyForCustomSizes) {
    settings->paperRect = DCMediaSizeRect{0, 0, 792, 612};
    EXPECT_EQ(Command("pdl-paper-width-height"), "");
    info.pclMediaSize = 101;
    // 612 x 792 points at 600 dpi: 5100 x 6600 dots.
    EXPECT_EQ(Command("pdl-paper-width-height"), "\x1B*o6W\x0E\x05\x13\xEC\x19\xC8");
}

// One source can need two sequences. The rear feed sends the manual feed code and then the one
// that disables automatic picking; Tray2 sends its code alone.
TEST_F(PCLServerTest, RearManualFeedAppendsAutoPickDisabled) {
    settings->mediaSourceName = AQVString("RearManualFeed");
    EXPECT_EQ(Command("pdl-media-source"), "\x1B&l2H\x1B*o0X");
    settings->mediaSourceName = AQVString("Tray2");
    EXPECT_EQ(Command("pdl-media-source"), "\x1B&l4H");
    EXPECT_EQ(Command("pdl-media-source-preload"), "\x1B&l-3H");
}

// Every template is its own name, so that the table shows which commands were used.
class ANamedTemplateServer : public APCLServer {
public:
    ABuffer GetTemplate(const AQVString& commandName) override {
        AQVString name(commandName);
        std::string text = name.GetUTF8String();
        // Only pdl-media-source takes an argument, so the chosen sub-command shows inside the
        // brackets and anything appended shows after them.
        return Bytes(text == "pdl-media-source" ? "S[$%1%$]" : "<" + text + ">");
    }
};

struct AMediaSourceCase {
    const char* source;
    bool banner;
    const char* expected;
};

class MediaSourceTable : public testing::TestWithParam<AMediaSourceCase> {};

// The printer can be null because the templates come from the override; the choice rests on the
// media source name and the banner flag.
TEST_P(MediaSourceTable, PicksSubCommandAndAppended) {
    ASharedPtr<AFakeJobSettings> settings(ASharedObject<AFakeJobSettings>::Create());
    settings->mediaSourceName = AQVString(GetParam().source);
    settings->banner = GetParam().banner;
    ASharedPtr<ANamedTemplateServer> server(ASharedObject<ANamedTemplateServer>::Create());
    AFakeRenderingInfo info;
    server->Initialize(nullptr, settings.Get(), &info);
    EXPECT_EQ(Text(server->GetCommandBytes(AQVString("pdl-media-source"))), GetParam().expected);
}

// The banner flag goes before the source: Tray2 with a banner still gives the tray one banner
// code. An empty name ends at tray one. CDTray, SpecialTray and the rear feed append the command
// that disables automatic picking, while the two combined trays and the photo tray append the one
// that turns it on.
INSTANTIATE_TEST_SUITE_P(
    Sources, MediaSourceTable,
    testing::Values(
        AMediaSourceCase{"Tray2", true, "S[<pdl-media-source-tray-one-banner>]"},
        AMediaSourceCase{"Tray1", false, "S[<pdl-media-source-tray-one>]"},
        AMediaSourceCase{"Tray2", false, "S[<pdl-media-source-tray-two>]"},
        AMediaSourceCase{"Hagaki", false, "S[<pdl-media-source-hagaki>]"},
        AMediaSourceCase{"ManualFeed", false, "S[<pdl-media-source-manual-feed>]"},
        AMediaSourceCase{"RearManualFeed", false,
                         "S[<pdl-media-source-manual-feed>]<pdl-media-source-auto-pick-disabled>"},
        AMediaSourceCase{"Autoselect", false, "S[<pdl-media-source-auto-select>]"},
        AMediaSourceCase{"UpperThenLower", false,
                         "S[<pdl-media-source-upper-then-lower>]<pdl-media-source-auto-pick>"},
        AMediaSourceCase{"LowerThenUpper", false,
                         "S[<pdl-media-source-lower-then-upper>]<pdl-media-source-auto-pick>"},
        AMediaSourceCase{"PhotoTray", false, "S[<pdl-media-source-photo-tray>]<pdl-media-source-auto-pick>"},
        AMediaSourceCase{"CDTray", false,
                         "S[<pdl-media-source-cd-tray>]<pdl-media-source-auto-pick-disabled>"},
        AMediaSourceCase{"SpecialTray", false,
                         "S[<pdl-media-source-manual-feed>]<pdl-media-source-auto-pick-disabled>"},
        AMediaSourceCase{"tray1", false, "S[<pdl-media-source-tray-one>]"},
        AMediaSourceCase{"", false, "S[<pdl-media-source-tray-one>]"}),
    [](const testing::TestParamInfo<AMediaSourceCase>& info) {
        // Tray2 occurs with and without a banner, and test names must be unique, hence the suffix.
        // The empty source gets a word of its own because a test name may not be empty.
        std::string name = std::string(info.param.source) + (info.param.banner ? "Banner" : "");
        return name.empty() ? std::string("Empty") : name;
    });

// The PCL form has one byte per part: 23 for the year after 2000 (0x17), 11, 14, then 3 for
// Tuesday counted from Sunday as 1, and 22, 13, 20 for the time. With the two leading bytes that
// makes the length of 9. The PJL form writes the same moment as 14 digits with the full year.
TEST_F(PCLServerTest, BornOnDatesFromTheJobTime) {
    settings->currentTime = 1700000000; // Tue 2023-11-14 22:13:20 UTC
    EXPECT_EQ(Command("pdl-pcl-born-on-date"), "\x1B*o9W\x0D\x0B\x17\x0B\x0E\x03\x16\x0D\x14");
    EXPECT_EQ(Command("pdl-pjl-born-on-date"), "@PJL SET TIMESTAMP=20231114221320\x0D\x0A");
}

// Each optional command is asked for before and after its setting is turned on, because an
// unsuitable one must give no bytes at all, not a command with a zero value.
TEST_F(PCLServerTest, SwitchesFollowTheSettings) {
    EXPECT_EQ(Command("pdl-flush-raster"), std::string(4096, '\0'));
    EXPECT_EQ(Command("pdl-form-feed-banner"), "");
    EXPECT_EQ(Command("pdl-duplex-mode"), "");
    settings->duplex = true;
    EXPECT_EQ(Command("pdl-duplex-mode"), "\x1B&l1S");
    EXPECT_EQ(Command("pdl-ink-dry-time"), "");
    settings->dryTimeAvailability = true;
    settings->dryTime = 7;
    EXPECT_EQ(Command("pdl-ink-dry-time"), "\x1B*o3W\x06\x07\x07");
    EXPECT_EQ(Command("pdl-media-sensor-on"), "");
    settings->autoMediaWidthSensorApplicable = true;
    settings->autoMediaWidthSensorOn = true;
    EXPECT_EQ(Command("pdl-media-sensor-on"), "\x1B*o1D");
    EXPECT_EQ(Command("pdl-minimize-bottom-margin"), "");
    settings->minimizeBottomMarginApplicable = true;
    EXPECT_EQ(Command("pdl-minimize-bottom-margin"), "\x1B*o0B");
    settings->inkDensity = 3;
    // The plain command sends density 3 as 7 whatever the applicability flag says; the variant
    // below stays empty until the flag is set.
    EXPECT_EQ(Command("pdl-ink-density"), "\x1B*o3W\x06\x08\x07");
    EXPECT_EQ(Command("pdl-ink-density-if-applicable"), "");
    settings->inkDensityApplicable = true;
    EXPECT_EQ(Command("pdl-ink-density-if-applicable"), "\x1B*o3W\x06\x08\x07");
}

// The default width of 5100 equals 612 points at 600 dpi, 612 × 600 / 72. A RasterWidth parameter
// above 0 takes its place, and since parameters are merged by key, 4800 simply overwrites the
// earlier 0.
TEST_F(PCLServerTest, ResolutionsAndWidths) {
    EXPECT_EQ(Command("pdl-horizontal-resolution"), "\x1B*t600R");
    EXPECT_EQ(Command("pdl-kcmy-vertical-resolution"), "\x1B*t300R");
    EXPECT_EQ(Command("pdl-max-raster-width"), "\x1B*r5100S");
    ADictionary parameters;
    parameters.SetInteger(AQVString("RasterWidth"), int64_t{0});
    server->SetParameters(parameters);
    EXPECT_EQ(Command("pdl-max-raster-width"), "\x1B*r5100S") << "0 means not set";
    parameters.SetInteger(AQVString("RasterWidth"), int64_t{4800});
    server->SetParameters(parameters);
    EXPECT_EQ(Command("pdl-max-raster-width"), "\x1B*r4800S");
}

// Unknown names are treated in two ways: an unknown quality sends nothing, while an unknown
// orientation falls back to code 0, the same as portrait.
TEST_F(PCLServerTest, MediaTypeQualityAndOrientation) {
    info.pclMediaType = 3;
    EXPECT_EQ(Command("pdl-media-type"), "\x1B&l3M");
    settings->mediaTypeName = AQVString("Photo");
    EXPECT_EQ(Command("pdl-media-type-sub-type"), Lit("\x1B*o4W\x0D\x03\x00\x07"));
    info.mappedAdjustedQuality = AQVString("Best");
    EXPECT_EQ(Command("pdl-print-quality"), "\x1B*o1M");
    info.mappedAdjustedQuality = AQVString("NoSuchQuality");
    EXPECT_EQ(Command("pdl-print-quality"), "");
    EXPECT_EQ(Command("pdl-page-orientation"), "\x1B&l0O");
    settings->pageOrientationName = PDLName(kDCJSPageOrientationReverseLandscapeName);
    EXPECT_EQ(Command("pdl-page-orientation"), "\x1B&l3O");
    settings->pageOrientationName = AQVString("Sideways");
    EXPECT_EQ(Command("pdl-page-orientation"), "\x1B&l0O");
}

// Under Chromaxe the profile type picks the last byte: 1 gives 1 and 2 gives 2. The
// application-managed mode is looked at first and gives 2 even though the type is back at 1.
TEST_F(PCLServerTest, ColorSpaceByModeThenProfile) {
    EXPECT_EQ(Command("pdl-color-space-mode"), Lit("\x1B*o3W\x06\x03\x00"));
    settings->colorSyncProfileType = 1;
    EXPECT_EQ(Command("pdl-color-space-mode"), "\x1B*o3W\x06\x03\x01");
    settings->colorSyncProfileType = 2;
    EXPECT_EQ(Command("pdl-color-space-mode"), "\x1B*o3W\x06\x03\x02");
    settings->colorSyncProfileType = 1;
    settings->colorModeName = PDLName(kDCJSColorModeApplicationManagedName);
    EXPECT_EQ(Command("pdl-color-space-mode"), "\x1B*o3W\x06\x03\x02");
}

// Nothing is sent until the settings support full bleed and name a full-bleed size. Both dot
// counts are two bytes with the high one first, so the expected bytes contain NULs and need Lit.
TEST_F(PCLServerTest, FullBleedOverspraysInDots) {
    EXPECT_EQ(Command("pdl-full-bleed-oversprays"), "");
    settings->supportsFullBleed = true;
    settings->physicalMediaSizeName = AQVString("Letter.Fullbleed");
    // Application overspray 60 and 36 / 2400 inch at 600 dpi: 15 and 9 dots.
    EXPECT_EQ(Command("pdl-full-bleed-oversprays"), Lit("\x1B*o6W\x0D\x0A\x00\x0F\x00\x09"));
}

} // namespace
