// The update job creator: which firmware it chooses for a device, over a table of signed bundles and
// devices, against the rules of the choice written out below; the bundles' scripts run with their
// argument vectors (a script that hangs is stopped at its limit); versions by their numbers against
// dpkg; devices read through the device-services framework (the probe plug-in, the simulated printer);
// and five creators asking at once on five threads with the shared lock held only where it must be.

#include "fw_net_test_util.h"

#include "QVFUJCFirmwareBundleAccessor.h"
#include "QVFUJCFirmwareCompare.h"
#include "QVFUJCTrevixUtilities.h"
#include "QVUPackageCatalog2.h"
#include "QVUpdateJobCreator.h"

#include <fwcommon/FUClock.h>
#include <fwcommon/FUFirmwareCompare.h>
#include <fwcommon/FUFormats.h>

#include <printersim/PrinterSimProcess.h>

#include <codesign/QVCodeSign.h>

#include <foundation/NSLock.h>
#include <foundation/NSNotificationCenter.h>

#include <qv_config.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace fwtest;

namespace {

// The scripts a bundle can carry. Each is called "compare.sh VERB TYPE A B [PA PB]".
enum Script {
    kByDpkg,         // compares as dpkg does (patches when the versions are equal, type 2); approves
    kExit1,          // compare: 1
    kExit0,          // compare: 0
    kExit255,        // compare: 255
    kHangs,          // compare: never ends; approves
    kRefusesApproval // compares as dpkg does; approve: 0
};

std::string ScriptText(Script s) {
    const std::string approve = "[ \"$1\" = approve ] && exit 1\n";
    const std::string dpkg =
        "a=\"$3\"; b=\"$4\"\n"
        "if [ \"$2\" = 2 ] && [ \"$3\" = \"$4\" ] && [ -n \"$6\" ]; then a=\"$5\"; b=\"$6\"; fi\n"
        "dpkg --compare-versions \"$a\" gt \"$b\" && exit 1\n"
        "dpkg --compare-versions \"$a\" eq \"$b\" && exit 0\n"
        "exit 255\n";
    switch (s) {
    case kByDpkg:
        return "#!/bin/sh\n" + approve + dpkg;
    case kExit1:
        return "#!/bin/sh\n" + approve + "exit 1\n";
    case kExit0:
        return "#!/bin/sh\n" + approve + "exit 0\n";
    case kExit255:
        return "#!/bin/sh\n" + approve + "exit 255\n";
    case kHangs:
        return "#!/bin/sh\n" + approve + "exec sleep 600\n";
    case kRefusesApproval:
        return "#!/bin/sh\n[ \"$1\" = approve ] && exit 0\n" + dpkg;
    }
    return "";
}

struct BundleSpec {
    std::string name;
    std::string details; // the entries of "QV Firmware Details" besides the files
    Script script = kByDpkg;
    bool sign = true;
    std::string bundleVersion = "2.0";
};

std::string Firmware(const std::string& version, const std::string& extra = "",
                     const std::string& model = "QV Vela 7") {
    return "<key>ModelName</key><array><string>" + model + "</string></array><key>FwVersion</key><string>" +
           version + "</string>" + extra;
}
const std::string kType1 = "<key>Firmware Type</key><integer>1</integer>";

class Creator : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(QV_ROOT_PREFIX "/Library/Logs/qv");
        dir_ = ::testing::TempDir() + "/fwcreator-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        QVCodeSignSetMakerIdentityPath(Keys::publicKey("maker"));
        // A minute of the scripts' limit passes in a tenth of a second.
        FUSetClock(&clock_);
        QVFUJCTrevixUtilities::clearCacheData();
    }
    void TearDown() override {
        FUSetClock(nullptr);
        QVCodeSignSetMakerIdentityPath("");
        QVFUJCTrevixUtilities::clearCacheData();
        fs::remove_all(dir_);
    }

    std::string make(const BundleSpec& b) {
        std::string bundle = dir_ + "/" + b.name + ".QvFirmware";
        WriteFile(bundle + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleVersion</key><string>" +
                      b.bundleVersion + "</string><key>QV Firmware Details</key><dict>" + b.details +
                      "<key>FirmwareFile</key><string>image.ful</string>"
                      "<key>FwCompareCmd</key><string>compare.sh</string></dict></dict></plist>\n");
        WriteFile(bundle + "/Contents/Resources/image.ful", "image of " + b.name);
        WriteFile(bundle + "/Contents/Resources/compare.sh", ScriptText(b.script));
        fs::permissions(bundle + "/Contents/Resources/compare.sh", fs::perms(0755));
        if (b.sign) {
            EXPECT_EQ(SignFolder("maker", bundle), 0);
        }
        return bundle;
    }
    // The firmware infos of the bundles, as the creator's list holds them (autoreleased).
    CFArrayRef list(const std::vector<BundleSpec>& bundles) {
        CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        NSRef<QVFUJCFirmwareBundleAccessor*> accessor =
            NSRef<QVFUJCFirmwareBundleAccessor*>::adopt(QVFUJCFirmwareBundleAccessor::alloc()->init());
        for (const BundleSpec& b : bundles) {
            accessor->setBundleAtPath(S(make(b)));
            CFDictionaryRef info = accessor->copyFwInfo();
            if (info != nullptr) {
                CFArrayAppendValue(out, info);
                CFRelease(info);
            }
        }
        return static_cast<CFArrayRef>(CFAutorelease(out));
    }

    NSAutoreleasePool pool_;
    std::string dir_;
    FUScaledClock clock_{600.0};
};

CFMutableDictionaryRef Device(const std::map<CFStringRef, CFTypeRef>& entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (auto [k, v] : entries) {
        CFDictionarySetValue(d, k, v);
    }
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(d)));
}

CFNumberRef Num(int v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberIntType, &v)));
}

// The chosen bundle's name, or the code.
std::string Outcome(QVUpdateJobCreator* creator, CFDictionaryRef job) {
    if (job == nullptr) {
        return std::to_string(creator->getLastErrorCode());
    }
    auto details = static_cast<CFDictionaryRef>(CFDictionaryGetValue(job, kFirmwareDetails));
    std::string path = Text(details ? CFDictionaryGetValue(details, kFwBundlePathKey) : nullptr);
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.find(".QvFirmware"));
}

TEST_F(Creator, ChoosesTheFirmwareOverATableOfBundlesAndDevices) {
    // A device on the network of model "QV Vela 7" and model id CZ001A at 2.1.0 patch 3, unless a row
    // says otherwise. The rules of the choice:
    //  - only bundles of the device's model with a "Firmware Type" are candidates; a bundle that lists
    //    model ids must list the device's (an empty list takes any); one that needs the device to be put
    //    into reflash mode by hand is for USB devices only;
    //  - type 2 compares the patch versions where the versions are equal; type 3 is compared with its
    //    version set to the device's own;
    //  - a candidate newer than the best so far (the first one always) takes its place when the device
    //    may be downgraded or it is newer than the device (else -11993), and its bundle approves it;
    //  - nothing chosen: -11992, or -11993 when a candidate was refused for not being newer;
    //  - a script runs only from a bundle signed by the maker (unsigned: nothing approved).
    struct Case {
        const char* what;
        std::vector<BundleSpec> bundles;
        std::map<CFStringRef, CFTypeRef> device; // over the default device
        bool onlyUpgrades;
        std::string expected;
    } cases[] = {
        {"newer", {{"A", Firmware("2.2.0", kType1)}}, {}, true, "A"},
        {"the same, upgrades only", {{"A", Firmware("2.1.0", kType1)}}, {}, true, "-11993"},
        {"the same, downgrades allowed", {{"A", Firmware("2.1.0", kType1)}}, {}, false, "A"},
        {"older, upgrades only", {{"A", Firmware("2.0.9", kType1)}}, {}, true, "-11993"},
        {"older, downgrades allowed", {{"A", Firmware("2.0.9", kType1)}}, {}, false, "A"},
        {"2.10 is newer than 2.9",
         {{"A", Firmware("2.10", kType1)}},
         {{kFwVersionKey, CFSTR("2.9")}},
         true,
         "A"},
        {"no firmware type", {{"A", Firmware("2.2.0")}}, {}, false, "-11992"},
        {"another model", {{"A", Firmware("2.2.0", kType1, "QV Astra 200")}}, {}, false, "-11992"},
        {"a patch, newer patch",
         {{"A",
           Firmware(
               "2.1.0",
               "<key>Firmware Type</key><integer>2</integer><key>PatchVersion</key><string>5</string>")}},
         {},
         true,
         "A"},
        {"a patch, the same patch",
         {{"A",
           Firmware(
               "2.1.0",
               "<key>Firmware Type</key><integer>2</integer><key>PatchVersion</key><string>3</string>")}},
         {},
         true,
         "-11993"},
        {"type 3 counts as the device's version, upgrades only",
         {{"A", Firmware("9.9", "<key>Firmware Type</key><integer>3</integer>")}},
         {},
         true,
         "-11993"},
        {"type 3, downgrades allowed",
         {{"A", Firmware("9.9", "<key>Firmware Type</key><integer>3</integer>")}},
         {},
         false,
         "A"},
        {"model ids: an empty list",
         {{"A", Firmware("2.2.0", kType1 + "<key>ModelID</key><array/>")}},
         {{kModelIDKey, CFSTR("ZZ999Z")}},
         true,
         "A"},
        {"model ids: listed",
         {{"A",
           Firmware("2.2.0",
                    kType1 + "<key>ModelID</key><array><string>XX</string><string>CZ001A</string></array>")}},
         {},
         true,
         "A"},
        {"model ids: not listed",
         {{"A", Firmware("2.2.0", kType1 + "<key>ModelID</key><array><string>XX</string></array>")}},
         {},
         true,
         "-11992"},
        {"reflash by hand, network device",
         {{"A", Firmware("2.2.0", kType1 + "<key>RequiresManualTransferToReflashMode</key><true/>")}},
         {},
         false,
         "-11992"},
        {"reflash by hand, USB device",
         {{"A", Firmware("2.2.0", kType1 + "<key>RequiresManualTransferToReflashMode</key><true/>")}},
         {{kTvxConnectionType, Num(kTvxConnectionUSB)}},
         false,
         "A"},
        {"the script says newer (1)", {{"A", Firmware("1.0", kType1), kExit1}}, {}, true, "A"},
        {"the script says the same (0)", {{"A", Firmware("9.0", kType1), kExit0}}, {}, true, "-11993"},
        {"the script says older (255)", {{"A", Firmware("9.0", kType1), kExit255}}, {}, true, "-11993"},
        {"older by the script, downgrades allowed",
         {{"A", Firmware("9.0", kType1), kExit255}},
         {},
         false,
         "A"},
        {"a script that hangs is stopped; the versions decide",
         {{"A", Firmware("2.2.0", kType1), kHangs}},
         {},
         true,
         "A"},
        {"approval refused", {{"A", Firmware("2.2.0", kType1), kRefusesApproval}}, {}, false, "-11992"},
        {"an unsigned bundle", {{"A", Firmware("2.2.0", kType1), kByDpkg, false}}, {}, false, "-11992"},
        {"two bundles: the newer wins",
         {{"A", Firmware("2.2.0", kType1)},
          {"B", Firmware("2.3.0", kType1)},
          {"C", Firmware("2.2.5", kType1)}},
         {},
         true,
         "B"},
        {"two bundles alike: the first wins",
         {{"A", Firmware("2.2.0", kType1)}, {"B", Firmware("2.2.0", kType1)}},
         {},
         true,
         "A"},
        {"a refused better one leaves the earlier",
         {{"A", Firmware("2.2.0", kType1)}, {"B", Firmware("2.3.0", kType1), kRefusesApproval}},
         {},
         true,
         "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::map<CFStringRef, CFTypeRef> fields = {{kTvxDeviceURI, CFSTR("socket://127.0.0.1:9/?bidi")},
                                                   {kTvxModelName, CFSTR("QV Vela 7")},
                                                   {kTvxConnectionType, Num(kTvxConnectionNetwork)},
                                                   {kFwVersionKey, CFSTR("2.1.0")},
                                                   {kPatchVersionKey, CFSTR("3")},
                                                   {kModelIDKey, CFSTR("CZ001A")}};
        for (auto [k, v] : c.device) {
            fields[k] = v;
        }
        CFDictionaryRef device = Device(fields);
        NSRef<QVUpdateJobCreator*> creator =
            NSRef<QVUpdateJobCreator*>::adopt(QVUpdateJobCreator::alloc()->init());
        creator->setAllowsOnlyUpgrades(c.onlyUpgrades);
        creator->setFirmwareList(list(c.bundles));
        auto started = std::chrono::steady_clock::now();
        CFDictionaryRef job = creator->updateJobForCandidate(device);
        EXPECT_EQ(Outcome(creator.get(), job), c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        if (job != nullptr) {
            // Everything the device had is in the job.
            for (auto [k, v] : fields) {
                EXPECT_TRUE(CFEqual(CFDictionaryGetValue(job, k), v)) << Text(k);
            }
            EXPECT_EQ(creator->getLastErrorCode(), 0);
        }
    }
}

TEST_F(Creator, ScriptsGetTheirArgumentsAndAreStoppedAtTheirLimit) {
    // A script that writes down its arguments, one a line, beside itself.
    std::string bundle = make({"Args", Firmware("2.2.0", kType1)});
    std::string seen = bundle + "/../args.txt";
    WriteFile(bundle + "/Contents/Resources/compare.sh",
              "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> '" + seen +
                  "'\necho env=$(env | sort | tr '\\n' ' ') >> '" + seen + "'\nexit 255\n");
    ASSERT_EQ(SignFolder("maker", bundle), 0);
    CFStringRef script = S(bundle + "/Contents/Resources/compare.sh");
    CFDictionaryRef a = Device({{kFwVersionKey, CFSTR("2.2.0 'quoted'; $(id)")},
                                {kPatchVersionKey, CFSTR("5")},
                                {kFwType, Num(2)},
                                {kFwCompareCmdPathKey, script}});
    CFDictionaryRef b = Device({{kFwVersionKey, CFSTR("2.1.0")}, {kPatchVersionKey, CFSTR("3")}});
    EXPECT_EQ(QVFUJCFirmwareCompare::compareFirmware(a, b), -1);
    EXPECT_EQ(QVFirmwareApprove::approveFirmware(a, b), -1);
    std::string got = ReadFile(seen);
    std::string env = "env=LC_ALL=C PATH=/usr/bin:/bin PWD=";
    EXPECT_EQ(got.substr(0, got.find("env=")), "compare\n2\n2.2.0 'quoted'; $(id)\n2.1.0\n5\n3\n");
    EXPECT_EQ(got.substr(got.find('\n', got.find("env=")) + 1, std::string::npos).substr(0, 46),
              "approve\n2\n2.2.0 'quoted'; $(id)\n2.1.0\n5\n3\nenv=");
    // Nothing of this process's environment goes with it.
    EXPECT_EQ(got.substr(got.find("env="), env.size()), env) << got;
    // Without B's patch the vector ends after A's.
    fs::remove(seen);
    CFDictionaryRef noPatch = Device({{kFwVersionKey, CFSTR("2.1.0")}});
    QVFUJCFirmwareCompare::compareFirmware(a, noPatch);
    got = ReadFile(seen);
    EXPECT_EQ(got.substr(0, got.find("env=")), "compare\n2\n2.2.0 'quoted'; $(id)\n2.1.0\n5\n");

    // A missing version: only A's is newer, only B's older, neither the same (no script runs).
    CFDictionaryRef none = Device({});
    EXPECT_EQ(QVFUJCFirmwareCompare::compareFirmware(b, none), 1);
    EXPECT_EQ(QVFUJCFirmwareCompare::compareFirmware(none, b), -1);
    EXPECT_EQ(QVFUJCFirmwareCompare::compareFirmware(none, none), 0);

    // One that never ends (and what it started) is stopped at the limit.
    std::string hang = make({"Hang", Firmware("2.2.0", kType1)});
    WriteFile(hang + "/Contents/Resources/compare.sh",
              "#!/bin/sh\nsleep 600 &\necho $! > '" + hang + "/../child'\nwait\n");
    ASSERT_EQ(SignFolder("maker", hang), 0);
    CFDictionaryRef h = Device(
        {{kFwVersionKey, CFSTR("2.10")}, {kFwCompareCmdPathKey, S(hang + "/Contents/Resources/compare.sh")}});
    CFDictionaryRef old = Device({{kFwVersionKey, CFSTR("2.9")}});
    auto started = std::chrono::steady_clock::now();
    size_t logStart = LogSize();
    EXPECT_EQ(QVFUJCFirmwareCompare::compareFirmware(h, old), 1); // by the numbers
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(Contains(LogMessages(logStart),
                         "Script stopped at its time limit: [" + hang + "/Contents/Resources/compare.sh]."));
    std::string child = ReadFile(hang + "/../child");
    ASSERT_FALSE(child.empty());
    // Gone, or a zombie that nobody waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string stat = ReadFile("/proc/" + std::to_string(std::stoi(child)) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos)
        << "the script's child is gone too: " << stat;

    // A changed script no longer runs; nor one outside a firmware bundle.
    WriteFile(bundle + "/Contents/Resources/compare.sh", "#!/bin/sh\necho ran >> '" + seen + "'\nexit 1\n");
    fs::remove(seen);
    EXPECT_EQ(QVFUJCFirmwareCompare::compareFirmware(a, b), 1); // by the numbers
    EXPECT_EQ(QVFirmwareApprove::approveFirmware(a, b), 0);
    EXPECT_FALSE(fs::exists(seen));
    WriteFile(dir_ + "/loose.sh", "#!/bin/sh\necho ran >> '" + seen + "'\nexit 1\n");
    fs::permissions(dir_ + "/loose.sh", fs::perms(0755));
    CFDictionaryRef loose =
        Device({{kFwVersionKey, CFSTR("1.0")}, {kFwCompareCmdPathKey, S(dir_ + "/loose.sh")}});
    EXPECT_EQ(QVFirmwareApprove::approveFirmware(loose, b), 0);
    EXPECT_FALSE(fs::exists(seen));
}

TEST_F(Creator, VersionsCompareByTheirNumbersAsDpkgDoes) {
    const char* pairs[][2] = {{"2.10", "2.9"},     {"2.9", "2.10"},  {"2.1", "2.1.0"}, {"2.1.0", "2.1"},
                              {"1.0.10", "1.0.9"}, {"10", "9"},      {"3", "3"},       {"02.1", "2.1"},
                              {"2.1.1", "2.1"},    {"1.2.3", "1.20"}};
    for (auto& p : pairs) {
        SCOPED_TRACE(std::string(p[0]) + " vs " + p[1]);
        std::string q = Quote(p[0]) + " " + Quote(p[1]);
        int dpkg = Shell("dpkg --compare-versions " + Quote(p[0]) + " gt " + Quote(p[1])) == 0   ? 1
                   : Shell("dpkg --compare-versions " + Quote(p[0]) + " eq " + Quote(p[1])) == 0 ? 0
                                                                                                 : -1;
        // dpkg holds "2.1" older than "2.1.0"; here a missing part counts as 0.
        if (std::string(p[0]) + ".0" == p[1] || std::string(p[1]) + ".0" == p[0]) {
            dpkg = 0;
        }
        EXPECT_EQ(FUCompareVersions(S(p[0]), S(p[1])), dpkg);
    }
    EXPECT_EQ(FUCompareVersions(nullptr, S("1")), -1);
    EXPECT_EQ(FUCompareVersions(S("1"), nullptr), 1);
}

TEST_F(Creator, DevicesAreReadThroughTheDeviceServicesFramework) {
    CFArrayRef firmwares =
        list({{"Probe", Firmware("2.2.0", kType1, "QV Probe 1")},
              {"Vela", Firmware("2.2.0", kType1)},
              {"Ids", Firmware("2.2.0", kType1 + "<key>ModelID</key><array><string>X</string></array>",
                               "QV Astra 200")}});
    NSRef<NSLock*> lock = NSRef<NSLock*>::adopt(NSLock::alloc()->init());
    NSRef<QVUpdateJobCreator*> creator =
        NSRef<QVUpdateJobCreator*>::adopt(QVUpdateJobCreator::alloc()->init());
    creator->setCriticalSectionLock(lock.get());
    creator->setAllowsOnlyUpgrades(true);
    creator->setFirmwareList(firmwares);

    // The probe device: model from its information, version 1.0.0.
    CFDictionaryRef job = creator->updateJobForCandidate(Device({{kTvxDeviceURI, CFSTR("probe://1")}}));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(Outcome(creator.get(), job), "Probe");
    EXPECT_EQ(Text(CFDictionaryGetValue(job, kTvxModelName)), "QV Probe 1");
    EXPECT_EQ(Text(CFDictionaryGetValue(job, kFwVersionKey)), "1.0.0");
    EXPECT_EQ(Text(CFDictionaryGetValue(job, kTvxSerialNumber)), "P1");

    // The simulated printer.
    printersimtest::PrinterSim sim(
        "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Vela 7</string>"
        "<key>Serial Number</key><string>A1B2C3</string></dict><key>Firmware</key><dict>"
        "<key>Revision</key><string>2.1.0</string><key>Patch</key><string>3</string></dict></dict>",
        printersimtest::RandomLoopbackAddress(), {"--data-port", "9100"});
    ASSERT_TRUE(sim.ready());
    std::string uri = "socket://" + sim.address() + ":9100/?bidi";
    job = creator->updateJobForCandidate(Device({{kTvxDeviceURI, S(uri)}}));
    EXPECT_EQ(Outcome(creator.get(), job), "Vela");
    EXPECT_EQ(Text(job ? CFDictionaryGetValue(job, kFwVersionKey) : nullptr), "2.1.0");

    // Off line: the information cannot be read (-12000); the version cannot (-11999); a model id cannot be
    // asked of a device that does not answer (-12000). The list survives.
    std::string gone = "socket://127.0.0.1:9/?bidi";
    EXPECT_EQ(creator->updateJobForCandidate(Device({{kTvxDeviceURI, S(gone)}})), nullptr);
    EXPECT_EQ(creator->getLastErrorCode(), kFUDeviceOffline);
    EXPECT_EQ(creator->updateJobForCandidate(
                  Device({{kTvxDeviceURI, S(gone)}, {kTvxModelName, CFSTR("QV Vela 7")}})),
              nullptr);
    EXPECT_EQ(creator->getLastErrorCode(), kFUVersionUnreadable);
    EXPECT_EQ(creator->updateJobForCandidate(
                  Device({{kTvxDeviceURI, S(gone)}, {kTvxModelName, CFSTR("QV Astra 200")}})),
              nullptr);
    EXPECT_EQ(creator->getLastErrorCode(), kFUDeviceOffline);
    EXPECT_EQ(creator->updateJobForCandidate(nullptr), nullptr);
    EXPECT_EQ(creator->getLastErrorCode(), kFUNoFirmwareBundle);
    EXPECT_EQ(
        Outcome(creator.get(), creator->updateJobForCandidate(Device({{kTvxDeviceURI, CFSTR("probe://1")}}))),
        "Probe");
}

TEST_F(Creator, AFailedOnlineLookupStillLeavesTheLocalBundles) {
    // The hosting application's own bundle, and a catalogue whose redirect service does not answer.
    std::string firmwares =
        fs::canonical("/proc/self/exe").parent_path().parent_path().string() + "/Firmwares";
    fs::remove_all(firmwares);
    fs::create_directories(firmwares);
    std::string home = dir_ + "/home";
    fs::create_directories(home);
    const char* was = getenv("HOME");
    std::string oldHome = was ? was : "";
    setenv("HOME", home.c_str(), 1);
    BundleSpec vela{"Vela", Firmware("2.2.0", kType1)};
    fs::rename(make(vela), firmwares + "/Vela.QvFirmware");
    for (int type = 0; type < 3; ++type) {
        QVUCatalogSetHopgateURL(type, CFSTR("http://127.0.0.1:9/hopgate"));
    }
    NSRef<QVUpdateJobCreator*> creator =
        NSRef<QVUpdateJobCreator*>::adopt(QVUpdateJobCreator::alloc()->init());
    creator->setOnlineLookupEnabled(true);
    CFDictionaryRef vela7 = Device({{kTvxDeviceURI, CFSTR("probe://1")},
                                    {kTvxModelName, CFSTR("QV Vela 7")},
                                    {kFwVersionKey, CFSTR("2.1.0")}});
    EXPECT_EQ(Outcome(creator.get(), creator->updateJobForCandidate(vela7)), "Vela");
    EXPECT_EQ(creator->getLastErrorCode(), 0);
    // Nothing for another model: the failed lookup is the reason told.
    creator->setFirmwareList(nullptr);
    CFDictionaryRef astra = Device({{kTvxDeviceURI, CFSTR("probe://1")},
                                    {kTvxModelName, CFSTR("QV Astra 200")},
                                    {kFwVersionKey, CFSTR("2.1.0")}});
    EXPECT_EQ(creator->updateJobForCandidate(astra), nullptr);
    EXPECT_EQ(creator->getLastErrorCode(), kFUDownloadFailed);
    // The list itself: the one bundle, the lookup's code kept.
    CFArrayRef list = creator->firmwareList();
    EXPECT_EQ(list ? CFArrayGetCount(list) : 0, 1);
    EXPECT_EQ(creator->getLastErrorCode(), kFUDownloadFailed);
    for (int type = 0; type < 3; ++type) {
        QVUCatalogSetHopgateURL(type, nullptr);
    }
    fs::remove_all(firmwares);
    setenv("HOME", oldHome.c_str(), 1);
}

// Each probe call: whether the calling thread held the shared lock while the service ran.
class LockScope : public NSObject {
    QV_OBJECT_CLASS(LockScope)
public:
    void called(NSNotification* n) {
        CFDictionaryRef info = n->userInfo();
        bool held = lock->isHeldByCurrentThread();
        std::lock_guard<std::mutex> hold(mutex);
        auto params = static_cast<CFDictionaryRef>(CFDictionaryGetValue(info, CFSTR("Params")));
        // The creator's refresh of a device without its model name is the one call under the lock.
        bool refresh = CFDictionaryGetValue(params, kFwVersionKey) == nullptr &&
                       CFDictionaryGetValue(params, CFSTR("Refresh")) != nullptr;
        calls.push_back(std::to_string(Number(CFDictionaryGetValue(info, CFSTR("Service")))) +
                        (refresh ? " refresh" : "") + (held ? " held" : " free"));
    }
    NSLock* lock = nullptr;
    std::mutex mutex;
    std::vector<std::string> calls;
};
const NSClass& LockScope::classObject() {
    static const NSClass c =
        NSClass::make<LockScope, NSObject>("LockScope").method<&LockScope::called>("called:");
    return c;
}

TEST_F(Creator, FiveCreatorsOnFiveThreadsShareTheLockOnlyWhereTheyMust) {
    CFArrayRef firmwares = list({{"Probe", Firmware("2.2.0", kType1, "QV Probe 1")}});
    NSRef<NSLock*> lock = NSRef<NSLock*>::adopt(NSLock::alloc()->init());
    NSRef<LockScope*> scope = NSRef<LockScope*>::adopt(LockScope::alloc());
    scope->lock = lock.get();
    NSNotificationCenter::defaultCenter()->addObserver(scope.get(), QV_SEL("called:"),
                                                       CFSTR("TxProbeServiceCalled"), nullptr);
    std::vector<NSRef<QVUpdateJobCreator*>> creators;
    for (int i = 0; i < 5; ++i) {
        creators.push_back(NSRef<QVUpdateJobCreator*>::adopt(QVUpdateJobCreator::alloc()->init()));
        creators.back()->setCriticalSectionLock(lock.get());
        creators.back()->setFirmwareList(firmwares);
    }
    std::vector<std::string> outcomes(5);
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; ++i) {
        threads.emplace_back([&, i] {
            NSAutoreleasePool pool;
            for (int round = 0; round < 3; ++round) {
                NSAutoreleasePool inner;
                CFStringRef uri = S("probe://" + std::to_string(i + 1));
                // Half of them come without the model name, so their information is read first.
                CFMutableDictionaryRef device =
                    Device({{kTvxDeviceURI, uri}, {CFSTR("Refresh"), kCFBooleanTrue}});
                if (i % 2 == 1) {
                    CFDictionarySetValue(device, kTvxModelName, CFSTR("QV Probe 1"));
                    CFDictionaryRemoveValue(device, CFSTR("Refresh"));
                }
                CFDictionaryRef job = creators[static_cast<size_t>(i)]->updateJobForCandidate(device);
                std::string got = Outcome(creators[static_cast<size_t>(i)].get(), job);
                if (job != nullptr && Text(CFDictionaryGetValue(job, kTvxDeviceURI)) != Text(uri)) {
                    got = "someone else's job";
                }
                outcomes[static_cast<size_t>(i)] += got + ";";
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    NSNotificationCenter::defaultCenter()->removeObserver(scope.get());
    for (const auto& o : outcomes) {
        EXPECT_EQ(o, "Probe;Probe;Probe;");
    }
    EXPECT_FALSE(lock->isLocked());
    std::map<std::string, int> counts;
    for (const auto& c : scope->calls) {
        ++counts[c];
    }
    // Three devices × three rounds refresh under the lock; every other call (the version reader's
    // information and version, 4013 and 9003) runs with the lock free.
    std::map<std::string, int> expected = {{"4013 refresh held", 9}, {"4013 free", 15}, {"9003 free", 15}};
    // The version reader's own 4013 of a refreshed device carries no "Refresh" (a new dictionary).
    EXPECT_EQ(counts, expected);
}

} // namespace
