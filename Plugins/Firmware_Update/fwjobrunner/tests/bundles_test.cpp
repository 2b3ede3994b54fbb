// The two engine bundles as a page uses them: loaded by path into a process that has the runtime, Core
// and the device-services framework, their principal classes made with alloc and init; the creator finds
// the hosting application's firmware bundles (a bundle of version 3.0 is never listed) and makes the job
// for the simulated printer, and the executor runs it on the real clock.

#include "fw_net_test_util.h"

#include <fwcommon/FUEngineBundles.h>
#include <fwcommon/FUFormats.h>

#include <printersim/PrinterSimProcess.h>

#include <qv_config.h>

#include <trevix/QVTrevix.h>

using namespace fwtest;

// Delegate for the executor that keeps the status codes of the host actions and lets the other
// progress dictionaries go by, so the test can compare the exact series of codes.
class Progress : public NSObject {
    QV_OBJECT_CLASS(Progress)
public:
    void executionDidProgress(id progress) {
        auto d = static_cast<CFDictionaryRef>(progress);
        // The boolean is compared by pointer, which works because kCFBooleanTrue is a single
        // shared object; a dictionary without the key gives null and is passed over.
        if (CFDictionaryGetValue(d, kJobActionRequired) == kCFBooleanTrue) {
            statuses.push_back(Number(CFDictionaryGetValue(d, kJobStatusKey)));
        }
    }
    std::vector<long long> statuses;
};
const NSClass& Progress::classObject() {
    // The executor keeps a delegate only when it answers this selector, so the string must match
    // exactly or statuses would stay empty. The class object is built once, on the first call.
    static const NSClass c = NSClass::make<Progress, NSObject>("Progress")
                                 .method<&Progress::executionDidProgress>("executionDidProgress:");
    return c;
}

namespace {

std::string MainBundle() {
    // The link has to be resolved before going up, or the parents would be those of /proc. An
    // executable /x/T/Contents/MacOS/test gives /x/T, to which the callers add "/Contents/...".
    return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path().string();
}

// Here bundleVersion is the format of the bundle itself (CFBundleVersion), while version is that
// of the firmware it carries (FwVersion).
std::string WriteFirmware(const std::string& dir, const std::string& name, const std::string& bundleVersion,
                          const std::string& version, const std::string& image) {
    std::string b = dir + "/" + name + ".QvFirmware";
    WriteFile(b + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
              "version=\"1.0\"><dict><key>CFBundleVersion</key><string>" +
                  bundleVersion +
                  "</string><key>QV Firmware Details</key><dict><key>ModelName</key><array><string>QV Vela "
                  "7</string>"
                  "</array><key>FwVersion</key><string>" +
                  version +
                  "</string><key>Firmware "
                  "Type</key><integer>1</integer><key>FirmwareFile</key><string>image.ful</string>"
                  "<key>FwCompareCmd</key><string>compare.sh</string></dict></dict></plist>\n");
    WriteFile(b + "/Contents/Resources/image.ful", image);
    // The script answers by exit status: 1 when "$3" is the higher version, 0 when both are equal,
    // 255 otherwise. With 2.2.0 and 2.1.0 it exits 1. It needs dpkg on the machine running the
    // test.
    WriteFile(
        b + "/Contents/Resources/compare.sh",
        "#!/bin/sh\n[ \"$1\" = approve ] && exit 1\ndpkg --compare-versions \"$3\" gt \"$4\" && exit 1\n"
        "dpkg --compare-versions \"$3\" eq \"$4\" && exit 0\nexit 255\n");
    fs::permissions(b + "/Contents/Resources/compare.sh", fs::perms(0755));
    // Signing comes last, when all files of the bundle are in place; a file changed afterwards
    // would no longer match the signature.
    EXPECT_EQ(SignFolder("maker", b), 0);
    return b;
}

TEST(EngineBundles, ACreatorAndAnExecutorLoadedAsAPageLoadsThem) {
    NSAutoreleasePool pool;
    fs::create_directories(QV_ROOT_PREFIX "/Library/Logs/qv");
    // The bundles have their own copy of the signature check: the maker's identity is the installed one.
    // (The build's root, which the tests own.)
    std::string identity = QV_TEST_MAKER_SIGNING_KEY;
    std::string firmwares = MainBundle() + "/Contents/Firmwares";
    // A destructor does the cleaning because a failed ASSERT returns from the test early. The
    // error_code overloads keep a file that is already gone from throwing there.
    struct Cleanup {
        std::string identity, firmwares;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove(identity, ignored);
            fs::remove_all(firmwares, ignored);
            fs::remove(firmwares + "/../received.ful", ignored);
        }
    } cleanup{identity, firmwares};
    fs::create_directories(fs::path(identity).parent_path());
    // Overwriting lets the test run again after a run that was killed and left its key behind.
    fs::copy_file(Keys::publicKey("maker"), identity, fs::copy_options::overwrite_existing);
    // Bundles left by an earlier run would be listed too and break the count of one below.
    fs::remove_all(firmwares);
    fs::create_directories(firmwares);
    std::string image = RandomBytes(300000, 3);
    WriteFirmware(firmwares, "Vela", "2.0", "2.2.0", image);
    // Its firmware version is the highest of the two, so only the bundle version 3.0 can be the
    // reason for it to be missing from the list.
    WriteFirmware(firmwares, "Future", "3.0", "9.0.0", "future");

    NSObject* madeCreator =
        FUNewPrincipalObjectOfBundle(S(std::string(QV_TEST_FW_BUNDLES_DIR) + "/fwjobmaker.bundle"));
    NSObject* madeExecutor =
        FUNewPrincipalObjectOfBundle(S(std::string(QV_TEST_FW_BUNDLES_DIR) + "/fwjobrunner.bundle"));
    ASSERT_NE(madeCreator, nullptr);
    ASSERT_NE(madeExecutor, nullptr);
    // adopt takes over the reference the call returned, without retaining again; the object goes
    // when the test ends.
    NSRef<NSObject*> keepCreator = NSRef<NSObject*>::adopt(madeCreator);
    NSRef<NSObject*> keepExecutor = NSRef<NSObject*>::adopt(madeExecutor);
    EXPECT_STREQ(madeCreator->objcClass()->name(), "QVUpdateJobCreator");
    EXPECT_STREQ(madeExecutor->objcClass()->name(), "QVUpdateJobExecutor");
    // The engine interface is a second base beside NSObject, so the cast has to go across at run
    // time; it gives null when the loaded class does not implement it.
    auto* creator = dynamic_cast<FUUpdateJobCreating*>(madeCreator);
    auto* executor = dynamic_cast<FUUpdateJobExecuting*>(madeExecutor);
    ASSERT_NE(creator, nullptr);
    ASSERT_NE(executor, nullptr);
    EXPECT_EQ(FUNewPrincipalObjectOfBundle(S(MainBundle() + "/Contents/nothing.bundle")), nullptr);

    CFArrayRef list = creator->firmwareList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(CFArrayGetCount(list), 1);
    auto info = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, 0));
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kFwBundlePathKey)), firmwares + "/Vela.QvFirmware");

    printersimtest::PrinterSim sim(
        "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Vela 7</string>"
        "<key>Serial Number</key><string>A1B2C3</string></dict><key>Firmware</key><dict>"
        "<key>Revision</key><string>2.1.0</string><key>Patch</key><string>3</string>"
        "<key>RevisionAfterUpdate</key><string>2.2.0</string>"
        // Off for longer than a poll of the real clock.
        "<key>OffSeconds</key><real>2</real></dict></dict>",
        printersimtest::RandomLoopbackAddress(),
        {"--data-port", "9100", "--firmware-image", firmwares + "/../received.ful"});
    ASSERT_TRUE(sim.ready());
    // Creator and executor get the same lock.
    NSRef<NSLock*> lock = NSRef<NSLock*>::adopt(NSLock::alloc()->init());
    creator->setCriticalSectionLock(lock.get());
    creator->setAllowsOnlyUpgrades(true);
    CFMutableDictionaryRef device = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    // The device is described by its URI alone; model and version are not handed to the creator.
    CFDictionarySetValue(device, kTvxDeviceURI, S("socket://" + sim.address() + ":9100/?bidi"));
    CFAutorelease(device);
    CFDictionaryRef job = creator->updateJobForCandidate(device);
    ASSERT_NE(job, nullptr) << creator->getLastErrorCode();

    NSRef<Progress*> progress = NSRef<Progress*>::adopt(Progress::alloc());
    // The delegate is not retained by the executor, so this reference has to stay alive until
    // executeJob has returned.
    executor->setDelegate(progress.get());
    executor->setCriticalSectionLock(lock.get());
    // The call blocks until the job has ended, so the checks below need no waiting.
    EXPECT_TRUE(executor->executeJob(job));
    EXPECT_EQ(executor->getLastErrorCode(), 0);
    // Comparing the whole list also catches a host action that is repeated or out of order.
    EXPECT_EQ(progress->statuses, (std::vector<long long>{kFUVerificationStarts, 0}));
    EXPECT_EQ(ReadFile(firmwares + "/../received.ful"), image);
}

} // namespace
