// The update job executor against the simulated printer, on a clock that runs 600 times faster (the
// 21-minute deadline passes in about two seconds): jobs that end well, devices that never go off, never
// come back, come back with the old version or are busy, a firmware that ends with the transfer, a
// restart by hand, downgrades, reflash mode without a reflash device, images downloaded, reused and
// changed since; each with its result, its code and the notices it sent, against a table.

#include "fw_net_test_util.h"

#include "FirmwareBundleAccessor.h"
#include "QVTrevixUtilities.h"
#include "QVUpdateJobExecutor.h"

#include <fwcommon/FUClock.h>
#include <fwcommon/FUFormats.h>

#include <httpserver/HttpServerProcess.h>
#include <printersim/PrinterSimProcess.h>

#include <codesign/QVCodeSign.h>

#include <qv_config.h>

#include <map>

using namespace fwtest;

// The notices of one job, each as a short word ("retrieve", "transfer %", "host -11991", ...).
class Notices : public NSObject {
    QV_OBJECT_CLASS(Notices)
public:
    // Host actions are told apart first and return at once; the remaining notices are recognised
    // by their title, then get their progress and cancel button added where these matter.
    void executionDidProgress(id progress) {
        auto d = static_cast<CFDictionaryRef>(progress);
        if (CFDictionaryGetValue(d, kJobActionRequired) == kCFBooleanTrue) {
            std::string s = "host " + std::to_string(Number(CFDictionaryGetValue(d, kJobStatusKey)));
            // The details are marked by their presence alone, so an expected plain "host 0" also
            // says that no device details came along.
            if (CFDictionaryGetValue(d, kDeviceInfoKey) != nullptr) {
                s += " details";
            }
            all.push_back(s);
            return;
        }
        std::string title = Text(CFDictionaryGetValue(d, kJobTitleKey));
        long long progressValue = Number(CFDictionaryGetValue(d, kJobProgressKey));
        CFTypeRef cancel = CFDictionaryGetValue(d, kJobShowCancelButtonKey);
        // The keys are the localised English texts, so a changed translation turns up as "? ..."
        // in the comparison and fails the test.
        static const std::map<std::string, std::string> kWords = {
            {"Retrieving the firmware...", "retrieve"},
            {"Downloading the firmware...", "download"},
            {"The firmware was sent to the device.", "transfer done"},
            {"The device is updating its firmware...", "flashing"},
            {"Verifying the firmware of the device...", "verify"}};
        auto word = kWords.find(title);
        std::string s;
        if (word != kWords.end()) {
            s = word->second;
        } else if (title.rfind("Sent ", 0) == 0) {
            // The percentage is left out of the word and kept aside; otherwise each step of the
            // transfer would be a different notice and the runs could not be collapsed.
            s = "transfer %";
            percents.push_back(progressValue);
            titles.push_back(title);
        } else if (title.rfind("Downloaded ", 0) == 0) {
            // A progress of -1 marks the end of the download; both kinds share the title that
            // starts with "Downloaded ".
            s = progressValue == -1 ? "download done" : "download %";
            titles.push_back(title);
        } else {
            s = "? " + title;
        }
        // A progress of -1 means there is no number to show. A "verify" with 40 would become
        // "verify 40" and so differ from the expected plain word.
        if (word != kWords.end() && s != "transfer done" && progressValue != -1) {
            s += " " + std::to_string(progressValue);
        }
        // The end of the transfer must report 100. Another value is written out, so 99 gives
        // "transfer done 99" and fails the comparison.
        if (s == "transfer done" && progressValue != 100) {
            s += " " + std::to_string(progressValue);
        }
        // A missing key, a shown button and a hidden one are three different answers: the bare
        // word, " cancel" and " no cancel".
        if (cancel != nullptr) {
            s += cancel == kCFBooleanTrue ? " cancel" : " no cancel";
        }
        all.push_back(s);
    }
    // Runs of the same notice once.
    std::vector<std::string> collapsed() const {
        std::vector<std::string> out;
        for (const auto& s : all) {
            // Only neighbours are merged: a, a, b, a becomes a, b, a, so a notice that comes back
            // later still shows.
            if (out.empty() || out.back() != s) {
                out.push_back(s);
            }
        }
        return out;
    }
    size_t count(const std::string& s) const {
        // Counts in the full list, since collapsed() would hide the repeats.
        return static_cast<size_t>(std::count(all.begin(), all.end(), s));
    }
    // titles holds the texts of the "Sent " and "Downloaded " notices, percents the numbers of the
    // "Sent " ones alone.
    std::vector<std::string> all, titles;
    std::vector<long long> percents;
};
const NSClass& Notices::classObject() {
    // Registered under the selector the executor looks for when it is given a delegate; without it
    // the delegate would not be kept and no notice would arrive.
    static const NSClass c =
        NSClass::make<Notices, NSObject>("Notices").method<&Notices::executionDidProgress>(
            "executionDidProgress:");
    return c;
}

namespace {

// Comparing one joined string makes a failed check print both series as readable lines.
std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) {
        out += (out.empty() ? "" : ", ") + s;
    }
    return out;
}

// For type 2 with equal versions the comparison moves to the patches, provided "$6" is not empty.
// With 2.1.0 on both sides and patches 5 and 3 the script exits 1, as for a higher version;
// without that step it would report them as equal with 0.
const std::string kCompare =
    "#!/bin/sh\n[ \"$1\" = approve ] && exit 1\n"
    "a=\"$3\"; b=\"$4\"\n"
    "if [ \"$2\" = 2 ] && [ \"$3\" = \"$4\" ] && [ -n \"$6\" ]; then a=\"$5\"; b=\"$6\"; fi\n"
    "dpkg --compare-versions \"$a\" gt \"$b\" && exit 1\n"
    "dpkg --compare-versions \"$a\" eq \"$b\" && exit 0\n"
    "exit 255\n";

// Fixture that puts the executor on the fast clock and the tests' own maker key, and builds the
// signed bundles and job dictionaries the tests vary.
class Executor : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        fs::create_directories(QV_ROOT_PREFIX "/Library/Logs/qv");
        // Has to be set before a bundle is checked, since bundle() signs with this "maker" key.
        QVCodeSignSetMakerIdentityPath(Keys::publicKey("maker"));
        // The clock is set for the whole process but belongs to this fixture, so TearDown has to
        // take it back before the member is destroyed.
        FUSetClock(&clock_);
        // Cleared before and after, so that what was cached about one test's printer does not
        // reach the next.
        QVTrevixUtilities::clearCacheData();
        // The size is 2097275 bytes. The odd 123 bytes keep it from being a multiple of an even
        // block size, so a cut or padded last piece would show when the received file is compared.
        image_ = RandomBytes(2 * 1024 * 1024 + 123, 7);
    }
    void TearDown() override {
        FUSetClock(nullptr);
        QVCodeSignSetMakerIdentityPath("");
        QVTrevixUtilities::clearCacheData();
        NetFixture::TearDown();
    }

    // A signed bundle of firmware 2.2.0 for the Vela 7 with the image inside (or, without it, a
    // download's file information), the entries given added to its firmware info.
    std::string bundle(const std::string& name, const std::string& extra, const std::string* image,
                       const std::string& fileInfo = "") {
        // The bundle's path follows from the name, so two bundles that exist at the same time in
        // one test need different names.
        std::string b = work_ + "/" + name + ".QvFirmware";
        std::string details = "<key>ModelName</key><array><string>QV Vela 7</string></array>"
                              "<key>FwCompareCmd</key><string>compare.sh</string>"
                              "<key>FwReflashCmd</key><string>enter.udw</string>";
        // The defaults step back when extra brings its own value; otherwise the dictionary would
        // hold the same key twice.
        if (extra.find("<key>FwVersion</key>") == std::string::npos) {
            details += "<key>FwVersion</key><string>2.2.0</string>";
        }
        if (extra.find("<key>Firmware Type</key>") == std::string::npos) {
            details += "<key>Firmware Type</key><integer>1</integer>";
        }
        // A null image leaves out both the file and its key, which is the download case. An empty
        // string is different: the key is there and the file has no bytes.
        if (image != nullptr) {
            details += "<key>FirmwareFile</key><string>image.ful</string>";
            WriteFile(b + "/Contents/Resources/image.ful", *image);
        }
        WriteFile(b + "/Contents/Info.plist", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                              "version=\"1.0\"><dict><key>CFBundleVersion</key>"
                                              "<string>2.0</string><key>QV Firmware Details</key><dict>" +
                                                  details + extra + "</dict></dict></plist>\n");
        WriteFile(b + "/Contents/Resources/compare.sh", kCompare);
        fs::permissions(b + "/Contents/Resources/compare.sh", fs::perms(0755));
        WriteFile(b + "/Contents/Resources/enter.udw", "\x1b%-12345X@PJL ENTER LANGUAGE=REFLASH\r\n");
        // The image, the script and the reflash command must be written before this, as a later
        // change to them breaks the signature.
        EXPECT_EQ(SignFolder("maker", b), 0);
        // Written after signing, because the executor itself adds the image's path and digest to
        // this file during a download, and the bundle still has to be accepted on the next run.
        if (!fileInfo.empty()) {
            WriteFile(b + "/Contents/Resources/firmwarefileinfo.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + fileInfo +
                          "</dict></plist>\n");
        }
        return b;
    }

    // The job: the device (its URI, version 2.1.0 patch 3) and the bundle's firmware info.
    CFMutableDictionaryRef job(const std::string& bundlePath, const std::string& uri,
                               std::map<CFStringRef, CFTypeRef> more = {}) {
        // The firmware info is read back through the accessor rather than put together by hand, so
        // the job holds what the bundle really says.
        NSRef<FirmwareBundleAccessor*> accessor =
            NSRef<FirmwareBundleAccessor*>::adopt(FirmwareBundleAccessor::alloc()->init());
        accessor->setBundleAtPath(S(bundlePath));
        NSRef<CFDictionaryRef> info = NSRef<CFDictionaryRef>::adopt(accessor->copyFwInfo());
        CFMutableDictionaryRef j = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(j, kTvxDeviceURI, S(uri));
        CFDictionarySetValue(j, kTvxModelName, CFSTR("QV Vela 7"));
        CFDictionarySetValue(j, kFwVersionKey, CFSTR("2.1.0"));
        CFDictionarySetValue(j, kPatchVersionKey, CFSTR("3"));
        // Without firmware info the key is left out, as a null value cannot be stored in the
        // dictionary.
        if (info) {
            CFDictionarySetValue(j, kFirmwareDetails, info.get());
        }
        // Applied last, so an entry given by the test replaces the default of the same key.
        for (auto [k, v] : more) {
            CFDictionarySetValue(j, k, v);
        }
        // The caller gets an autoreleased dictionary and must not release it; it is mutable so
        // that a test can take keys out again.
        return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(j)));
    }

    // What is left of a job once its executor is gone; the notices are held by reference, so they
    // stay readable.
    struct Run {
        bool result;
        int32_t code;
        NSRef<Notices*> notices;
    };
    Run execute(CFDictionaryRef j) {
        NSRef<Notices*> notices = NSRef<Notices*>::adopt(Notices::alloc());
        // A new executor for each job keeps the last error and the other state of one run out of
        // the next.
        NSRef<QVUpdateJobExecutor*> executor =
            NSRef<QVUpdateJobExecutor*>::adopt(QVUpdateJobExecutor::alloc()->init());
        executor->setDelegate(notices.get());
        executor->setCriticalSectionLock(lock_.get());
        bool result = executor->executeJob(j);
        // The job must give the lock back however it ends, also when it fails; a lock still held
        // would block the next run.
        EXPECT_FALSE(lock_->isLocked());
        return {result, executor->getLastErrorCode(), notices};
    }

    // The text given lands inside the printer's "Firmware" dictionary. With nothing added, the
    // printer still reports 2.1.0 after an update, which is the mismatch case.
    static std::string Scenario(const std::string& firmware) {
        return "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Vela 7</string>"
               "<key>Serial Number</key><string>A1B2C3</string></dict><key>Firmware</key><dict>"
               "<key>Revision</key><string>2.1.0</string><key>Patch</key><string>3</string>" +
               firmware + "</dict></dict>";
    }
    // The lengths of the images the printer was sent.
    static std::vector<long long> Updates(printersimtest::PrinterSim& sim) {
        std::vector<long long> out;
        // The list may be null, in which case the loop does not run and the result is empty.
        CFArrayRef received = sim.received();
        for (CFIndex i = 0; received && i < CFArrayGetCount(received); ++i) {
            auto r = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(received, i));
            // The printer records other traffic too, so entries not marked FWUPDATE are left out.
            if (Text(CFDictionaryGetValue(r, CFSTR("Data Port"))) == "FWUPDATE") {
                out.push_back(Number(CFDictionaryGetValue(r, CFSTR("Length"))));
            }
        }
        return out;
    }

    // The 21 minutes are 1260 seconds, which divided by 600 pass in 2.1. The printer is a process
    // of its own and keeps real time, so its OffSeconds are not shortened.
    FUScaledClock clock_{600.0};
    NSRef<NSLock*> lock_ = NSRef<NSLock*>::adopt(NSLock::alloc()->init());
    std::string image_;
};

// The notices shared by the jobs that get their image across; the table adds what follows with
// Then().
const std::vector<std::string> kTransfer = {"retrieve", "transfer %", "transfer done"};
// The first list is taken by value, so appending to it leaves kTransfer as it is.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Executor, JobsAgainstTheSimulatedPrinter) {
    // Each row changes the printer, the firmware or both and names the whole outcome. The host
    // codes are written as numbers, so a change to a constant shows up here.
    struct Case {
        const char* what;
        std::string printer;  // entries of the printer's "Firmware"
        std::string firmware; // entries of the firmware info
        bool result;
        int32_t code;
        std::vector<std::string> notices; // runs of one notice shown once
    } cases[] = {
        {"the device goes off and comes back with the new version",
         "<key>RevisionAfterUpdate</key><string>2.2.0</string>", "", true, 0,
         Then(kTransfer, {"flashing", "host -11991", "verify", "host 0"})},
        {"the device never goes off", "<key>GoesOff</key><false/>", "", false, kFUTimedOut,
         Then(kTransfer, {"flashing", "host -11996"})},
        {"the device never comes back", "<key>ComesBack</key><false/>", "", false, kFUTimedOut,
         Then(kTransfer, {"flashing", "host -11996"})},
        {"the device comes back with the old version", "", "", false, kFUVersionMismatch,
         Then(kTransfer, {"flashing", "host -11991", "verify", "host -11997"})},
        {"2.2 is 2.2.0", "<key>RevisionAfterUpdate</key><string>2.2</string>", "", true, 0,
         Then(kTransfer, {"flashing", "host -11991", "verify", "host 0"})},
        {"a busy device", "<key>Busy</key><true/>", "", false, kFUDeviceBusy, {"retrieve", "host -11987"}},
        {"a firmware that ends with the transfer", "", "<key>Firmware Type</key><integer>3</integer>", true,
         0, Then(kTransfer, {"host 0"})},
        {"a patch", "<key>PatchAfterUpdate</key><string>5</string>",
         "<key>Firmware Type</key><integer>2</integer><key>FwVersion</key><string>2.1.0</string>"
         "<key>PatchVersion</key><string>5</string>",
         true, 0, Then(kTransfer, {"flashing", "host -11991", "verify", "host 0"})},
        {"a restart by hand",
         "<key>RevisionAfterUpdate</key><string>2.2.0</string><key>OffSeconds</key><real>0.3</real>",
         "<key>RequiresManualRestartAfterReflash</key><true/>", true, 0,
         Then(kTransfer, {"flashing", "host -11990", "host -11991", "verify", "host 0"})},
        {"an older firmware",
         "",
         "<key>FwVersion</key><string>2.0.0</string>",
         false,
         kFUDowngradeRefused,
         {"host -11989"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new printer on its own address for each row: one that stayed off or already took the
        // update must not influence the next.
        printersimtest::PrinterSim sim(Scenario(c.printer), printersimtest::RandomLoopbackAddress(),
                                       {"--data-port", "9100", "--firmware-image", work_ + "/received.ful"});
        ASSERT_TRUE(sim.ready());
        std::string b = bundle("Vela", c.firmware, &image_);
        auto started = std::chrono::steady_clock::now();
        Run run = execute(job(b, "socket://" + sim.address() + ":9100/?bidi"));
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(Joined(run.notices->collapsed()), Joined(c.notices));
        // Fails when a wait runs on the real clock instead of the fast one, as the timeouts would
        // then take 21 minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        // In these two rows the job ends before any image data is sent, so there is nothing to
        // compare.
        if (c.code != kFUDowngradeRefused && c.code != kFUDeviceBusy) {
            EXPECT_EQ(ReadFile(work_ + "/received.ful"), image_) << "the image as it is in the bundle";
            // Progress below 100 and growing, in the units of its size.
            ASSERT_FALSE(run.notices->percents.empty());
            // Strictly growing: a percentage reported twice fails as well.
            for (size_t i = 1; i < run.notices->percents.size(); ++i) {
                EXPECT_LT(run.notices->percents[i - 1], run.notices->percents[i]);
            }
            // 100 is kept for the "transfer done" notice.
            EXPECT_LT(run.notices->percents.back(), 100);
            // 2097275 divided by 1048576 is 2.0001, shown as 2.00; with units of a million bytes
            // it would read 2.10. The amount already sent stands before " MB of".
            EXPECT_NE(run.notices->titles.back().find(" MB of 2.00 MB"), std::string::npos)
                << run.notices->titles.back();
        } else {
            EXPECT_FALSE(fs::exists(work_ + "/received.ful"));
        }
        if (std::string(c.what) == "a restart by hand") {
            // Asked again on every round of the wait (0.5 s each), until the device answered.
            EXPECT_GT(run.notices->count("host -11990"), 10u);
        }
        // Without this the next row could pass on the file of this one, and the check that no file
        // exists would fail.
        fs::remove(work_ + "/received.ful");
        // The next row writes a bundle of the same name, and leftovers would end up in its
        // signature.
        fs::remove_all(b);
    }
}

TEST_F(Executor, DowngradesAndJobsThatCannotRun) {
    // The printer reports 2.0.0 after the update, so the downgrade that is allowed also passes the
    // final version check.
    printersimtest::PrinterSim sim(Scenario("<key>RevisionAfterUpdate</key><string>2.0.0</string>"),
                                   printersimtest::RandomLoopbackAddress(), {"--data-port", "9100"});
    ASSERT_TRUE(sim.ready());
    std::string uri = "socket://" + sim.address() + ":9100/?bidi";
    std::string older = bundle("Older", "<key>FwVersion</key><string>2.0.0</string>", &image_);
    // "Allow Downgrading Firmware": NO refuses the older image as no key does; YES lets it go on.
    Run no = execute(job(older, uri, {{kAllowFirmwareDegarding, kCFBooleanFalse}}));
    EXPECT_FALSE(no.result);
    EXPECT_EQ(no.code, kFUDowngradeRefused);
    // The single notice shows that the refusal comes before the image is even read: there is no
    // "retrieve".
    EXPECT_EQ(Joined(no.notices->all), "host -11989");
    Run yes = execute(job(older, uri, {{kAllowFirmwareDegarding, kCFBooleanTrue}}));
    EXPECT_TRUE(yes.result);
    EXPECT_EQ(yes.code, 0);
    // One transfer after two jobs: the refused one sent nothing to the printer.
    EXPECT_EQ(Updates(sim), std::vector<long long>{static_cast<long long>(image_.size())});

    // Nothing to run: no job, an empty one, no device URI, no firmware, an empty image.
    std::string empty = "";
    std::string hollow = bundle("Hollow", "", &empty);
    // Made from a complete job with one key taken out, so the missing entry is the only reason to
    // fail. Its firmware is older than the device's, yet the result is an empty job and not a
    // refused downgrade, so the URI is checked first.
    CFMutableDictionaryRef noURI = job(older, uri);
    CFDictionaryRemoveValue(noURI, kTvxDeviceURI);
    CFMutableDictionaryRef noFirmware = job(older, uri);
    CFDictionaryRemoveValue(noFirmware, kFirmwareDetails);
    CFDictionaryRef nothing = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    CFAutorelease(nothing);
    // The casts give all entries one type, which the braced list needs to be used in a range loop.
    for (CFDictionaryRef j :
         {static_cast<CFDictionaryRef>(nullptr), nothing, static_cast<CFDictionaryRef>(noURI),
          static_cast<CFDictionaryRef>(noFirmware), static_cast<CFDictionaryRef>(job(hollow, uri))}) {
        Run r = execute(j);
        EXPECT_FALSE(r.result);
        EXPECT_EQ(r.code, kFUEmptyJob);
        // Only the last notice is compared, so a job may report a step before it finds there is
        // nothing to send.
        EXPECT_EQ(r.notices->all.back(), "host -11995");
    }
    // An image in a bundle whose signature no longer holds is not sent.
    std::string changed = bundle("Changed", "", &image_);
    // Changed after bundle() had signed it, so the contents no longer match the signature.
    WriteFile(changed + "/Contents/Resources/image.ful", image_ + "more");
    Run r = execute(job(changed, uri));
    EXPECT_EQ(r.code, kFUChecksumMismatch);
    // Still the one transfer of the allowed downgrade: neither the empty jobs nor the changed
    // bundle sent anything.
    EXPECT_EQ(Updates(sim).size(), 1u);
}

TEST_F(Executor, ReflashModeWithoutAReflashDevice) {
    printersimtest::PrinterSim sim(Scenario("<key>GoesOff</key><false/>"),
                                   printersimtest::RandomLoopbackAddress(), {"--data-port", "9100"});
    ASSERT_TRUE(sim.ready());
    // This key makes the executor send the reflash command first and then look for a device in
    // reflash mode; the simulated printer does not turn up as one, so the search runs into the
    // deadline.
    std::string b = bundle("Reflash", "<key>RequiresManualTransferToReflashMode</key><true/>", &image_);
    auto started = std::chrono::steady_clock::now();
    Run run = execute(job(b, "socket://" + sim.address() + ":9100/?bidi"));
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.code, kFUTimedOut);
    // The reflash command went through the update service (with its callbacks); the image never did.
    std::string command = ReadFile(b + "/Contents/Resources/enter.udw");
    // The command is 38 bytes long: 1 for the escape, 8 for "%-12345X", 27 for the PJL text and 2
    // for the line end. An image sent as well would add a second entry.
    EXPECT_EQ(Updates(sim), std::vector<long long>{static_cast<long long>(command.size())});
    // The command's transfer ends with "transfer done" but reports no percentages, and "retrieve"
    // before it shows that the image is read before the device is asked to change mode.
    EXPECT_EQ(Joined(run.notices->collapsed()), "retrieve, transfer done, host -11996");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(Contains(log(), "Waiting for device to go to reflash mode."));
    EXPECT_TRUE(Contains(log(), "Operation timed out... :("));
    // This line would be logged at the start of the image's own transfer, so its absence confirms
    // that the job stopped while waiting.
    EXPECT_FALSE(Contains(log(), "Now the big one...\nStarting Fw dump...\n"));
}

TEST_F(Executor, DownloadedImagesAreCheckedAndReused) {
    std::string served = work_ + "/served";
    fs::create_directories(served);
    WriteFile(work_ + "/image.ful", image_);
    ASSERT_TRUE(Zip(served + "/image.zip", {"file:image.ful=" + work_ + "/image.ful"}));
    // Checksum and size are those of the archive as it is downloaded, not of the image inside it.
    std::string md5 = MD5Sum(served + "/image.zip");
    long long size = static_cast<long long>(fs::file_size(served + "/image.zip"));
    // Held by pointer so that the server can be stopped in the middle of the test.
    auto server = std::make_unique<httpservertest::HttpServer>(std::vector<httpservertest::Route>{}, served);
    ASSERT_TRUE(server->ready());
    auto fileInfo = [&](const std::string& url, const std::string& sum, long long bytes) {
        return "<key>FirmwareFileUrl</key><string>" + url + "</string><key>FirmwareFileSize</key><integer>" +
               std::to_string(bytes) + "</integer><key>FirmwareFileMD5Checksum</key><string>" + sum +
               "</string>";
    };
    printersimtest::PrinterSim sim(Scenario("<key>RevisionAfterUpdate</key><string>2.2.0</string>"),
                                   printersimtest::RandomLoopbackAddress(),
                                   {"--data-port", "9100", "--firmware-image", work_ + "/received.ful"});
    ASSERT_TRUE(sim.ready());
    std::string uri = "socket://" + sim.address() + ":9100/?bidi";

    // Downloaded, checked, unpacked; the image's path and digest go into the file information.
    std::string b = bundle("Net", "", nullptr, fileInfo(server->url("/image.zip"), md5, size));
    Run first = execute(job(b, uri));
    EXPECT_TRUE(first.result);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(ReadFile(work_ + "/received.ful"), image_);
    // The cancel button is offered when the download starts and withdrawn when it ends, before the
    // image is retrieved and sent.
    EXPECT_EQ(Joined(first.notices->collapsed()), "download cancel, download %, download done no cancel, "
                                                  "retrieve, transfer %, transfer done, flashing, "
                                                  "host -11991, verify, host 0");
    EXPECT_NE(first.notices->titles.front().find("Downloaded "), std::string::npos);
    EXPECT_EQ(server->count("/image.zip"), 1u);
    // Python's plistlib reads both the XML and the binary form, so the check does not depend on
    // how the executor writes the file. The path is printed on the first line, the digest on the
    // second.
    std::string stored = Output("python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); "
                                "print(d[\"FirmwareFilePath\"]); print(d[\"FirmwareFileSHA256\"])' " +
                                Quote(b + "/Contents/Resources/firmwarefileinfo.plist"));
    std::string path = stored.substr(0, stored.find('\n'));
    EXPECT_EQ(ReadFile(path), image_);
    // A SHA-256 is 32 bytes, so 64 hex digits; the rest of the sha256sum line is the file name and
    // is cut off. This digest is of the unpacked image, unlike the MD5 of the archive.
    EXPECT_EQ(stored.substr(stored.find('\n') + 1, 64),
              Output("sha256sum " + Quote(work_ + "/image.ful")).substr(0, 64));

    // Reused on the next run, with the server gone.
    server.reset();
    // Removed so that the comparison below cannot succeed with the file of the first run.
    fs::remove(work_ + "/received.ful");
    Run second = execute(job(b, uri));
    EXPECT_TRUE(second.result);
    // No download notice appears: the stored path and digest were enough.
    EXPECT_EQ(Joined(second.notices->collapsed()),
              "retrieve, transfer %, transfer done, flashing, host -11991, verify, host 0");
    EXPECT_EQ(ReadFile(work_ + "/received.ful"), image_);

    // Changed since it was checked: not sent.
    WriteFile(path, image_.substr(0, image_.size() - 1) + "!");
    fs::remove(work_ + "/received.ful");
    // Two jobs have sent their image by now, so the count is compared with the one before and not
    // with zero.
    size_t before = Updates(sim).size();
    Run changed = execute(job(b, uri));
    EXPECT_FALSE(changed.result);
    EXPECT_EQ(changed.code, kFUChecksumMismatch);
    EXPECT_EQ(Joined(changed.notices->collapsed()), "retrieve, host -11986");
    EXPECT_EQ(Updates(sim).size(), before);

    // A fresh download with another checksum, and file information without a checksum.
    httpservertest::HttpServer again({}, served);
    ASSERT_TRUE(again.ready());
    std::string wrong =
        bundle("Wrong", "", nullptr, fileInfo(again.url("/image.zip"), std::string(32, '0'), size));
    Run bad = execute(job(wrong, uri));
    EXPECT_EQ(bad.code, kFUChecksumMismatch);
    // The archive was fetched once, so the mismatch was found in the downloaded data and did not
    // lead to another try.
    EXPECT_EQ(again.count("/image.zip"), 1u);
    std::string incomplete =
        bundle("Incomplete", "", nullptr,
               "<key>FirmwareFileUrl</key><string>" + again.url("/image.zip") + "</string>");
    Run none = execute(job(incomplete, uri));
    EXPECT_EQ(none.code, kFUDownloadInfoIncomplete);
    // Compared uncollapsed: the job ends without a "download" notice, so the file information is
    // checked before the download is announced.
    EXPECT_EQ(Joined(none.notices->all), "host -11994");
    // The server is running but has no such file; a missing archive gives the same code as a
    // server that cannot be reached.
    std::string missing = bundle("Missing", "", nullptr, fileInfo(again.url("/nothing.zip"), md5, size));
    Run absent = execute(job(missing, uri));
    EXPECT_EQ(absent.code, kFUServerUnreachable);
}

} // namespace
