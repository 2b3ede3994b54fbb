// The KRX PCL server's commands and the resource-manager server's underware block.
#include "fake_resourcemgr.h"
#include "pdl_fakes.h"

#include "host/AFilterEnvironment.h"
#include "host/AProcessInfo.h"
#include "render/AKRXPCLServer.h"
#include "render/ARMPCLServer.h"
#include "render/IRendererEventObserver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Takes the length from the buffer, since command data may hold zero bytes that would end a C
// string.
std::string Text(const ABuffer& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.GetBytes()), bytes.GetLength());
}

// Keeps zero bytes inside a literal. For "\x1B*o3W\x06\x0C\x00" N is 9, so the result has 8 bytes;
// the plain conversion from a C string would stop at the zero and give 7.
template <size_t N> std::string Lit(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Sets up one server over the sample printer and fake job settings. The tests change the settings
// after Initialize and expect the next command to show it, so the server has to look them up at
// each request rather than keep values from the start.
class KRXServerTest : public testing::Test {
protected:
    void SetUp() override {
        // The zone belongs to the whole process and one test below changes it, so it is set again
        // before each test; tzset makes the C library take the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        printer = CreateSamplePrinterInformation();
        ASSERT_TRUE(printer);
        settings.Reset(ASharedObject<AFakeJobSettings>::Create());
        settings->mediaTypeName = AQVString("Plain");
        settings->penConfigName = AQVString("BlackAndColor");
        // CreateShared has the general signature that the class registry stores, so its result is
        // cast down to reach the KRX members.
        server.Reset(static_cast<AKRXPCLServer*>(AKRXPCLServer::CreateShared()));
        ASSERT_TRUE(server);
        server->Initialize(printer.Get(), settings.Get(), &info);
    }

    std::string Command(const char* name) { return Text(server->GetCommandBytes(AQVString(name))); }

    ASharedPtr<IPrinterInformation> printer;
    ASharedPtr<AFakeJobSettings> settings;
    AFakeRenderingInfo info;
    // Declared last so that it is released before the printer, settings and rendering info whose
    // pointers Initialize gave it.
    ASharedPtr<AKRXPCLServer> server;
};

TEST_F(KRXServerTest, RegistersItsOwnCommandsBesideThePCLOnes) {
    // The two registries are counted apart: a command added to one of them changes that number
    // alone.
    EXPECT_EQ(server->GetKRXCommandRegistry().GetCount(), 12u);
    EXPECT_EQ(server->GetCommandRegistry().GetCount(), 57u);
    EXPECT_EQ(Command("pdl-media-sensor-on"), "") << "PCL commands still answer";
    // For this command the server passes on the printer description's own bytes.
    EXPECT_EQ(Command("pdl-reset"), Text(printer->GetCommandBytes(AQVString("pdl-reset"))));
    EXPECT_EQ(Command("pdl-no-such-command"), "");
}

TEST_F(KRXServerTest, ClassIsRegisteredByName) {
    // Compares function pointers, so the name must lead to this very factory and not to one that
    // makes a similar server.
    EXPECT_EQ(APDLServer::Registry().Find("AKRXPCLServer"), &AKRXPCLServer::CreateShared);
    EXPECT_EQ(APDLServer::Registry().Find("ARMPCLServer"), &ARMPCLServer::CreateShared);
    // The sample product names "AKRXPCLServer".
    IPDLServer* made = APDLServer::Create(printer.Get(), settings.Get(), &info);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<AKRXPCLServer*>(made), nullptr);
    // Create hands back a raw pointer with a reference that the caller must release.
    made->Release();
}

// A job time in seconds since 1970 and the three texts expected for it: the seconds in lower-case
// hexadecimal, then local and GMT time as year, month, day, hour and minute.
struct ABornOnCase {
    int64_t time;
    const char* mobile;
    const char* local;
    const char* gmt;
};

// Adds a parameter to the plain fixture, so these cases share its SetUp with the tests that take
// none.
class BornOnDates : public KRXServerTest, public testing::WithParamInterface<ABornOnCase> {};

TEST_P(BornOnDates, PrintTheJobTime) {
    settings->currentTime = GetParam().time;
    EXPECT_EQ(Command("pdl-born-on-date-mobile"),
              std::string("@PJL SET BORNONDATE=") + GetParam().mobile + "\r\n");
    EXPECT_EQ(Command("pdl-born-on-date-local"),
              std::string("@PJL SET LOCALTIME=") + GetParam().local + "\r\n");
    EXPECT_EQ(Command("pdl-born-on-date-gmt"), std::string("@PJL SET GMTTIME=") + GetParam().gmt + "\r\n");
}

// The hexadecimal form is padded to eight digits but not cut to them: 0x100000000 gives nine. It
// is one second after 0xFFFFFFFF and falls in the same minute, 06:28, so both dates agree. The
// hexadecimal text also names the test, so it must differ between cases.
INSTANTIATE_TEST_SUITE_P(
    KRX, BornOnDates,
    testing::Values(ABornOnCase{0, "00000000", "197001010000", "197001010000"},
                    ABornOnCase{1700000000, "6553f100", "202311142213", "202311142213"},
                    ABornOnCase{0xFFFFFFFF, "ffffffff", "210602070628", "210602070628"},
                    ABornOnCase{0x100000000, "100000000", "210602070628", "210602070628"}),
    [](const testing::TestParamInfo<ABornOnCase>& p) { return std::string(p.param.mobile); });

TEST_F(KRXServerTest, LocalDateFollowsTheZoneAndGMTDoesNot) {
    // POSIX zone strings count westwards, so JST-9 lies nine hours ahead of GMT.
    setenv("TZ", "JST-9", 1);
    tzset();
    settings->currentTime = 1700000000;
    // 22:13 GMT plus nine hours is 07:13 on the next day, so the date changes along with the hour.
    EXPECT_EQ(Command("pdl-born-on-date-local"), "@PJL SET LOCALTIME=202311150713\r\n");
    EXPECT_EQ(Command("pdl-born-on-date-gmt"), "@PJL SET GMTTIME=202311142213\r\n");
}

TEST_F(KRXServerTest, BornOnDatesFromTheJobEnvironment) {
    // The real job settings read the fixed time from QV_CURRENT_TIME.
    std::vector<std::string> variables = {"QV_CURRENT_TIME=1700000000", std::string("PPD=") + QV_TEST_PPD};
    const std::vector<std::string> arguments = {"queue", "7", "alice", "title", "1", ""};
    // These hold pointers into the strings of the two vectors above, which must not change from
    // here on.
    std::vector<const char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    // The closing null is not counted in the argument count, which comes from the string vector
    // and is 6.
    argv.push_back(nullptr);
    for (const std::string& entry : variables)
        envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    ASharedPtr<IProcessInfo> process(
        AProcessInfo::Create(static_cast<int>(arguments.size()), argv.data(), envp.data()));
    ASharedPtr<IFilterEnvironment> environment(AFilterEnvironment::Create(process.Get()));
    int32_t status = -1;
    ASharedPtr<IJobSettingsServer> job(AJobSettingsServer::Create(environment.Get(), printer.Get(), &status));
    ASSERT_TRUE(job);
    // A second server beside the fixture's, with the same printer but the real job settings in
    // place of the fake ones.
    ASharedPtr<AKRXPCLServer> real(static_cast<AKRXPCLServer*>(AKRXPCLServer::CreateShared()));
    real->Initialize(printer.Get(), job.Get(), &info);
    // The same time through the fake settings gives the same text in the BornOnDates cases.
    EXPECT_EQ(Text(real->GetCommandBytes(AQVString("pdl-born-on-date-mobile"))),
              "@PJL SET BORNONDATE=6553f100\r\n");
    EXPECT_EQ(Text(real->GetCommandBytes(AQVString("pdl-born-on-date-gmt"))),
              "@PJL SET GMTTIME=202311142213\r\n");
}

// Tells two states apart: a feature that is not applicable sends nothing, while one that is
// applicable but off sends an explicit 0.
TEST_F(KRXServerTest, QuietModeAndMediaSensorsNeedApplicability) {
    EXPECT_EQ(Command("pdl-quiet-mode"), "");
    EXPECT_EQ(Command("pdl-media-sensor-on-off"), "");
    EXPECT_EQ(Command("pdl-media-sensor-quaren-on-off"), "");
    settings->quietModeApplicable = true;
    // This one setting opens both sensor commands, which differ in their second data byte, 0C or
    // 0D.
    settings->autoMediaWidthSensorApplicable = true;
    EXPECT_EQ(Command("pdl-quiet-mode"), "\x1B*o0Q");
    EXPECT_EQ(Command("pdl-media-sensor-on-off"), Lit("\x1B*o3W\x06\x0C\x00"));
    EXPECT_EQ(Command("pdl-media-sensor-quaren-on-off"), Lit("\x1B*o3W\x06\x0D\x00"));
    settings->quietModeOn = true;
    settings->autoMediaWidthSensorOn = true;
    EXPECT_EQ(Command("pdl-quiet-mode"), "\x1B*o1Q");
    // No zero byte here, so the plain literal compares whole and Lit is not needed.
    EXPECT_EQ(Command("pdl-media-sensor-on-off"), "\x1B*o3W\x06\x0C\x01");
    EXPECT_EQ(Command("pdl-media-sensor-quaren-on-off"), "\x1B*o3W\x06\x0D\x01");
}

TEST_F(KRXServerTest, FlipAndConfigurationCommands) {
    EXPECT_EQ(Command("pdl-flip-vertical"), Lit("\x1B*o3W\x06\x0A\x00"));
    EXPECT_EQ(Command("pdl-tarrow-configuration-command1"), "@PJL SET TARROW=1\r\n");
    EXPECT_EQ(Command("pdl-tarrow-configuration-command2"), "@PJL SET TARROW=2\r\n");
}

// The code is the last data byte of the colour mode command.
struct AColorModeCase {
    bool managed;
    const char* grayscaleMode;
    char code;
};

class ColorModes : public KRXServerTest, public testing::WithParamInterface<AColorModeCase> {};

TEST_P(ColorModes, SendTheModeCode) {
    settings->managedColorMode = GetParam().managed;
    settings->grayscaleModeName = AQVString(GetParam().grayscaleMode);
    // Built as a string of one character so that code 0 still adds a byte.
    EXPECT_EQ(Command("pdl-color-mode"), Lit("\x1B*o3W\x06\x0B") + std::string(1, GetParam().code));
}

// Managed colour gives 0 whatever the grayscale mode is, as the first case shows with BlackOnly.
// An empty or unknown mode name gives 1, the same as HighQuality.
INSTANTIATE_TEST_SUITE_P(KRX, ColorModes,
                         testing::Values(AColorModeCase{true, "BlackOnly", 0},
                                         AColorModeCase{false, "HighQuality", 1},
                                         AColorModeCase{false, "BlackOnly", 2},
                                         AColorModeCase{false, "PhotocopyFax", 3},
                                         AColorModeCase{false, "", 1}, AColorModeCase{false, "Sepia", 1}),
                         [](const testing::TestParamInfo<AColorModeCase>& p) {
                             // The prefix keeps the two BlackOnly cases apart and gives the case
                             // with an empty mode name a valid test name.
                             return std::string(p.param.managed ? "Managed" : "Gray") + p.param.grayscaleMode;
                         });

TEST_F(KRXServerTest, RasterDataFormatsCarryTheInputResolution) {
    // Different values across and down show a swapped pair: 1200 is 04 B0 and 600 is 02 58, high
    // byte first.
    info.inputResolution = AResolution{1200, 600};
    // The ten data bytes are two of header and then the resolution pair twice, once for black and
    // once for colour. The RGB form below has one pair and so six bytes.
    EXPECT_EQ(Command("pdl-raster-data-format-krgb"),
              Lit("\x1B*g10W\x05\x02\x04\xB0\x02\x58\x04\xB0\x02\x58"));
    EXPECT_EQ(Command("pdl-raster-data-format-rgb"), Lit("\x1B*g6W\x06\x01\x04\xB0\x02\x58"));
}

// A printer reads as many data bytes as a command declares: every command of the sample product
// that declares a count ("ESC * o 3 W" and the like, its data last) carries exactly that many.
TEST_F(KRXServerTest, EveryCountedCommandOfTheSampleCarriesTheBytesItDeclares) {
    // A command whose setting is off may answer with nothing, which would leave its count
    // unchecked.
    settings->banner = settings->duplex = settings->supportsFullBleed = settings->dryTimeAvailability = true;
    info.pclMediaSize = 101;
    AArray names;
    printer->GetChildNames(AQVString("job/rendering/group"), names);
    // Guards the loop below: with an empty list of names it would check nothing.
    ASSERT_GT(names.GetCount(), 50);
    size_t counted = 0;
    for (CFIndex i = 0; i < names.GetCount(); ++i) {
        AQVString name(static_cast<CFStringRef>(names.GetValueAt(i)));
        const std::string bytes = Text(server->GetCommandBytes(name));
        for (size_t at = bytes.find('\x1B'); at != std::string::npos; at = bytes.find('\x1B', at + 1)) {
            // ESC, a parameter and a group character of a command whose W carries data, a number, W.
            size_t p = at + 3;
            if (p >= bytes.size())
                continue;
            // For ESC * o 3 W 06 0A 00 the group is "*o", p is 3 and the W stands at 4; 3 bytes
            // are declared and 8 - 4 - 1 = 3 follow.
            const std::string group = bytes.substr(at + 1, 2);
            if (group != "*o" && group != "*g" && group != "*b" && group != "*v" && group != "*c" &&
                group != "(s" && group != ")s")
                continue;
            size_t digits = p;
            // The cast is needed because isdigit is undefined for negative values, which data
            // bytes above 7F would give where char is signed.
            while (digits < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[digits])))
                ++digits;
            // Leaves out commands that end in another letter, such as ESC * o 1 U, where the
            // number is a value and not a count.
            if (digits == p || digits >= bytes.size() || bytes[digits] != 'W')
                continue;
            const size_t declared = std::stoul(bytes.substr(p, digits - p));
            EXPECT_EQ(declared, bytes.size() - digits - 1) << name.GetUTF8String();
            ++counted;
            // What follows the W is data, so the search stops here; an escape byte within the data
            // must not be read as another command.
            break;
        }
    }
    // Without this floor the test would pass even if the scan recognised no command.
    EXPECT_GE(counted, 15u) << "the counted commands were found";
}

// The resource manager server over the fake library.
class RecordingObserver : public IRendererEventObserver {
public:
    void OnRendererEvent(int32_t code) override { codes.push_back(code); }
    std::vector<int32_t> codes;
};

// Runs the server over a fake library that the test also opens itself. Both loads name the same
// path and dlopen gives one shared instance for it, so packets set through the test's handle reach
// the server and the log shows the server's calls.
class RMServerTest : public testing::Test {
protected:
    void SetUp() override {
        printer = CreateSamplePrinterInformation();
        ASSERT_TRUE(printer);
        settings.Reset(ASharedObject<AFakeJobSettings>::Create());
        settings->mediaTypeName = AQVString("Photo");
        settings->penConfigName = AQVString("BlackAndColor");
        info.mappedQuality = AQVString("Best");
        server.Reset(static_cast<ARMPCLServer*>(ARMPCLServer::CreateShared()));
        ASSERT_TRUE(server);
        server->Initialize(printer.Get(), settings.Get(), &info);
        server->SetRendererEventObserver(&observer);

        handle = dlopen(QV_FAKE_RESOURCEMGR_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        setPacket =
            reinterpret_cast<QVFakeResourceMgrSetPacketFunction>(dlsym(handle, "QVFakeResourceMgrSetPacket"));
        configuration = reinterpret_cast<QVFakeResourceMgrGetConfigurationFunction>(
            dlsym(handle, "QVFakeResourceMgrGetConfiguration"));
        callLog = reinterpret_cast<QVFakeResourceMgrGetCallLogFunction>(
            dlsym(handle, "QVFakeResourceMgrGetCallLog"));
        liveCount = reinterpret_cast<QVFakeResourceMgrGetLiveCountFunction>(
            dlsym(handle, "QVFakeResourceMgrGetLiveCount"));
        auto reset =
            reinterpret_cast<QVFakeResourceMgrResetFunction>(dlsym(handle, "QVFakeResourceMgrReset"));
        // All the functions must be found before the first call through any of them, since dlsym
        // gives null for a missing name.
        ASSERT_TRUE(setPacket && configuration && callLog && liveCount && reset);
        // Done before the server can reach the library, so the log and packets start out empty
        // even if the shared object stayed loaded since an earlier test.
        reset();
        library = std::make_unique<AResourceMgrLibrary>(QV_FAKE_RESOURCEMGR_PATH);
        ASSERT_TRUE(library->IsLoaded()) << library->GetLoadError();
        server->SetResourceMgrLibrary(library.get());
    }
    void TearDown() override {
        // The server was given this object as a plain pointer, so no block may be requested after
        // this point.
        library.reset();
        // TearDown also runs after a failed SetUp, when the library may not have been opened; the
        // handle is then still null.
        if (handle)
            dlclose(handle);
    }

    std::string Underware() { return Text(server->GetCommandBytes(AQVString("pdl-sliders-underware"))); }

    ASharedPtr<IPrinterInformation> printer;
    ASharedPtr<AFakeJobSettings> settings;
    AFakeRenderingInfo info;
    ASharedPtr<ARMPCLServer> server;
    RecordingObserver observer;
    void* handle = nullptr;
    std::unique_ptr<AResourceMgrLibrary> library;
    QVFakeResourceMgrSetPacketFunction setPacket = nullptr;
    QVFakeResourceMgrGetConfigurationFunction configuration = nullptr;
    QVFakeResourceMgrGetCallLogFunction callLog = nullptr;
    QVFakeResourceMgrGetLiveCountFunction liveCount = nullptr;
};

TEST_F(RMServerTest, LibraryReceivesTheExactRecord) {
    // The slider values all differ and two are negative, so a swapped pair or a lost sign shows in
    // the record.
    settings->colorSyncProfileType = 2;
    settings->colorTone = 1;
    settings->brightness = -2;
    settings->saturation = 3;
    settings->blackAdjustment = 4;
    settings->cyanAdjustment = -5;
    settings->magentaAdjustment = 6;
    settings->yellowAdjustment = 7;
    settings->inkDensity = 0x01020304;
    // Requested for its side effect: building the block passes the configuration to the library,
    // which keeps it for the check below.
    Underware();
    // Larger than the record, so the returned 40 is the record's own size and not the limit of the
    // buffer.
    uint8_t record[64] = {};
    ASSERT_EQ(configuration(record, sizeof record), 40u);
    // Product kRMProductSample4200 2, pens BlackAndColor 3, media kTRMPhotoGlossy 3, quality Best 3.
    const std::vector<uint8_t> expected = {40, 0, 0, 0, 0, 0, 0, 0, 2, 0,    0, 0, 3,    0, 0, 0, 3, 0, 0, 0,
                                           3,  0, 0, 0, 3, 0, 0, 0, 1, 0xFE, 3, 4, 0xFB, 6, 7, 0, 4, 3, 2, 1};
    // The record begins with its own length, 40, low byte first. Brightness -2 is the byte FE and
    // cyan -5 is FB, while the ink density 0x01020304 ends the record as 4, 3, 2, 1.
    EXPECT_EQ(std::vector<uint8_t>(record, record + 40), expected);
}

TEST_F(RMServerTest, UnknownNamesGiveTheStatedNumbers) {
    settings->penConfigName = AQVString("NoSuchPens");
    settings->mediaTypeName = AQVString("NoSuchMedia");
    settings->colorSyncProfileType = 1;
    // Builds the record without calling the library, so the numbers can be checked by field name.
    AResourceMgrConfiguration c = server->MakeConfiguration();
    EXPECT_EQ(c.pens, 0u);
    EXPECT_EQ(c.media, 28u);
    EXPECT_EQ(c.colorProfile, 4u);
    EXPECT_EQ(ARMPCLServer::GetProductNumber(AQVString("kRMProductNone")), 0u);
    EXPECT_EQ(ARMPCLServer::GetPensNumber(PDLName(kDCJSPenConfigColorCCMMYName)), 6u);
    EXPECT_EQ(ARMPCLServer::GetPensNumber(PDLName(kDCJSPenConfigColorBlueGrayName)), 26u);
    // A profile type without a number of its own gives 1.
    settings->colorSyncProfileType = 7;
    EXPECT_EQ(server->MakeConfiguration().colorProfile, 1u);
}

TEST_F(RMServerTest, OnlySlidersGiveOneFramedBlock) {
    // The first argument picks the pass: 0 for resources, 1 for sliders, 2 for media signatures.
    // The last is the result the fake returns.
    setPacket(1, "\x01\x02\x03", 3, 0);
    // The data stands between the underware begin and end commands, after a command that declares
    // its 3 bytes and ends in S for sliders.
    EXPECT_EQ(Underware(), "\x1B*o1U\x1B*u3S\x01\x02\x03\x1B*o0U");
    // The other two passes are still asked for, but with no packet set the server does not go on
    // to fetch a size or data for them.
    EXPECT_STREQ(callLog(), "Create Configure DownloadResources DownloadSliders GetSliderPacketSize "
                            "GetSliderPacket DownloadMediaSignatures Delete");
    // Zero means that what Create made was deleted again.
    EXPECT_EQ(liveCount(), 0);
    EXPECT_TRUE(observer.codes.empty());
}

TEST_F(RMServerTest, AllPassesInOrderAndAFailedOneIsSkipped) {
    setPacket(0, "RES", 3, 0);
    setPacket(1, "SL", 2, 0);
    setPacket(2, "MEDIA", 5, 0);
    // Passes go in the order resources, sliders, media signatures, each in a frame of its own and
    // with its own letter: R, S or G.
    EXPECT_EQ(Underware(), "\x1B*o1U\x1B*u3RRES\x1B*o0U"
                           "\x1B*o1U\x1B*u2SSL\x1B*o0U"
                           "\x1B*o1U\x1B*u5GMEDIA\x1B*o0U");
    // The packet is still there but the call fails. The whole frame must then be missing, not just
    // its data, and the later pass must still run.
    setPacket(1, "SL", 2, -3);
    EXPECT_EQ(Underware(), "\x1B*o1U\x1B*u3RRES\x1B*o0U"
                           "\x1B*o1U\x1B*u5GMEDIA\x1B*o0U");
    // Covers the request with the failed pass too: an error must not keep the library's object
    // alive.
    EXPECT_EQ(liveCount(), 0);
}

TEST_F(RMServerTest, WithoutTheLibraryTheBlockIsEmptyAndEventThreeIsReportedPerRequest) {
    AResourceMgrLibrary missing("/nonexistent/QVResourceMgr");
    server->SetResourceMgrLibrary(&missing);
    EXPECT_EQ(Underware(), "");
    EXPECT_EQ(observer.codes, std::vector<int32_t>{3});
    EXPECT_EQ(Underware(), "");
    // The report comes once per request and is not held back after the first.
    EXPECT_EQ(observer.codes, (std::vector<int32_t>{3, 3}));
    // Having no observer is allowed; the block is empty just the same.
    server->SetRendererEventObserver(nullptr);
    EXPECT_EQ(Underware(), "");
    // The fixture's own library is still loaded, and the empty log shows that the server did not
    // fall back to it.
    EXPECT_STREQ(callLog(), "");
}

TEST_F(RMServerTest, EventCodesAndInheritedCommands) {
    std::set<int32_t> codes;
    server->GetRendererEventCodes(codes);
    // The server announces the same code, 3, that it reports when the library cannot be loaded.
    EXPECT_EQ(codes, std::set<int32_t>{3});
    // These are the same bytes that frame each pass in the blocks above.
    EXPECT_EQ(Text(server->GetCommandBytes(AQVString("pdl-underware-begin"))), "\x1B*o1U");
    EXPECT_EQ(Text(server->GetCommandBytes(AQVString("pdl-underware-end"))), "\x1B*o0U");
    // The flip command gives the same bytes here as from the KRX server.
    EXPECT_EQ(Text(server->GetCommandBytes(AQVString("pdl-flip-vertical"))), Lit("\x1B*o3W\x06\x0A\x00"));
}

} // namespace
