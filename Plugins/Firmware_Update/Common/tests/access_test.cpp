// The device-services access layer of one engine bundle (this file is built once with the job creator's
// names and once with the job executor's): the plug-in resolver from model to device list to plug-in,
// through the URI and the default device, and its cache; the lock held while plug-ins are resolved and
// never while a service runs; the version reader and the device information functions against the
// probe plug-in and the simulated printer.

#include "fw_test_util.h"

#if defined(FW_SIDE_JOBRUNNER)
#include <ActivityLogger.h>
#include <QVDeviceFirmwareExtractor.h>
#include <QVTrevixUtilities.h>
#include <fwcommon/FUDeviceInfoFunctions.h>
using Utilities = QVTrevixUtilities;
using Extractor = QVDeviceFirmwareExtractor;
using Log = ActivityLogger;
// Drives the plug-in resolver, version reader and device information functions through type
// aliases, so the same tests serve both builds. Tests describe devices as small dictionaries and
// compare the plug-ins chosen, the values returned and the messages logged. Services run by the
// probe plug-in post a notification, which the fixture's LockWatcher turns into a text line giving
// service, plug-in and lock state. The resolver's cache is shared by the whole process, so the
// fixture clears it before and after each test.
constexpr const char* kUtilitiesName = "QVTrevixUtilities";
constexpr const char* kExtractorName = "QVDeviceFirmwareExtractor";
#else
#include <QVFUJCActivityLogger.h>
#include <QVFUJCTrevixUtilities.h>
#include <QVJCDeviceFirmwareExtractor.h>
#include <fwcommon/FUDeviceInfoFunctions.h>
using Utilities = QVFUJCTrevixUtilities;
using Extractor = QVJCDeviceFirmwareExtractor;
using Log = QVFUJCActivityLogger;
// These names must match the aliased classes above; the first test compares them with the names
// the classes report.
constexpr const char* kUtilitiesName = "QVFUJCTrevixUtilities";
constexpr const char* kExtractorName = "QVJCDeviceFirmwareExtractor";
#endif

#include <fwcommon/FUFormats.h>

#include <printersim/PrinterSimProcess.h>

#include <foundation/NSLock.h>
#include <foundation/NSNotificationCenter.h>

#include <qv_config.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace fwtest;
using printersimtest::PrinterSim;

namespace {

// The result is autoreleased into the fixture's pool, so tests do not release it. The dictionary
// retains its values, which lets a test release a number or data object right after storing it.
CFMutableDictionaryRef Device(std::initializer_list<std::pair<CFStringRef, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (auto [k, v] : entries) {
        CFDictionarySetValue(d, k, v);
    }
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(d)));
}

// The file names of the candidates, checked to be full paths in the framework's plug-in folders.
std::string Names(CFArrayRef paths, CFStringRef category) {
    // Keeps "no list at all" apart from an empty list, which would give an empty string.
    if (paths == nullptr) {
        return "null";
    }
    // The category is joined on without a separator, so the plug-in folder path has to end in a
    // slash for the check below to hold.
    std::string folder = Text(QVTrevix::pluginFolderPath()) + Text(category) + "/";
    std::string out;
    for (CFIndex i = 0; i < CFArrayGetCount(paths); ++i) {
        std::string p = Text(CFArrayGetValueAtIndex(paths, i));
        EXPECT_EQ(p.substr(0, folder.size()), folder);
        // Paths ending in /A.TxPlugin and /B.TxPlugin become "A.TxPlugin,B.TxPlugin", so a
        // comparison covers the order as well as the names.
        out += (i ? "," : "") + p.substr(p.rfind('/') + 1);
    }
    return out;
}

// Each probe call: its service, the plug-in named in its parameters, and whether another thread could
// take the shared lock while the service ran.
class LockWatcher : public NSObject {
    QV_OBJECT_CLASS(LockWatcher)
public:
    void called(NSNotification* n) {
        CFDictionaryRef info = n->userInfo();
        auto params = static_cast<CFDictionaryRef>(CFDictionaryGetValue(info, CFSTR("Params")));
        bool free = false;
        if (lock != nullptr) {
            // The attempt is made from a second thread because the service may be running on the
            // very thread that holds the lock. Joining at once makes the result readable here and
            // ensures the lock is free again before the service goes on.
            std::thread([&] {
                free = lock->tryLock();
                if (free) {
                    lock->unlock();
                }
            }).join();
        }
        std::lock_guard<std::mutex> hold(mutex);
        // Gives a line such as "9003 QVTrevix_ProbeFU.TxPlugin free". Without a lock to try, the
        // line ends in "held".
        calls.push_back(std::to_string(Number(CFDictionaryGetValue(info, CFSTR("Service")))) + " " +
                        Text(CFDictionaryGetValue(params, kTvxPluginName)) + (free ? " free" : " held"));
        // Runs after the push, so a size of 1 means the first call since the list was last
        // cleared. The flag stays set once it is true.
        releasedBeforeFirstCall = releasedBeforeFirstCall || (calls.size() == 1 && released.load());
    }
    // Borrowed from the fixture, which keeps the lock alive for as long as the watcher.
    NSLock* lock = nullptr;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<bool> released{false};
    bool releasedBeforeFirstCall = false;
};

// The selector text has to be the one passed to addObserver, or the notification would not reach
// the method.
const NSClass& LockWatcher::classObject() {
    static const NSClass c =
        NSClass::make<LockWatcher, NSObject>("LockWatcher").method<&LockWatcher::called>("called:");
    return c;
}

struct Access : ::testing::Test {
    void SetUp() override {
        std::filesystem::create_directories(QV_ROOT_PREFIX "/Library/Logs/qv");
        Utilities::clearCacheData();
        lock = NSRef<NSLock*>::adopt(NSLock::alloc()->init());
        watcher = NSRef<LockWatcher*>::adopt(LockWatcher::alloc());
        watcher->lock = lock.get();
        // The null object means the notification is accepted from any sender.
        NSNotificationCenter::defaultCenter()->addObserver(watcher.get(), QV_SEL("called:"),
                                                           CFSTR("TxProbeServiceCalled"), nullptr);
    }
    void TearDown() override {
        // Unregistered before the fixture's members are destroyed, so no notification can reach a
        // dead watcher.
        NSNotificationCenter::defaultCenter()->removeObserver(watcher.get());
        Utilities::clearCacheData();
    }
    // Hands out a copy made under the mutex, so a comparison does not read the vector while a call
    // is being added.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> hold(watcher->mutex);
        return watcher->calls;
    }
    // Declared first and so destroyed last: the lock and watcher are released while the pool still
    // exists.
    NSAutoreleasePool pool;
    NSRef<NSLock*> lock;
    NSRef<LockWatcher*> watcher;
};

TEST_F(Access, TheResolverFindsPluginsByModelThenURIThenTheDefaultDevice) {
    EXPECT_STREQ(Utilities::classObject().name(), kUtilitiesName);
    EXPECT_STREQ(Extractor::classObject().name(), kExtractorName);
    // Marks the current end of the log, so that messages left by earlier tests cannot satisfy the
    // checks below.
    size_t logStart = LogSize();
    struct Case {
        const char* what;
        CFMutableDictionaryRef device;
        CFStringRef category;
        const char* plugins;
    };
    // The rows go down the order of search: model, then URI, then default device. The last two
    // show where the search stops: once a model's list is found, a missing category gives null.
    // The default device is not tried then, although the row before them shows that it has an
    // update plug-in.
    const Case cases[] = {
        {"the model's list",
         Device({{kTvxModelName, CFSTR("QV Vela 7")}, {kTvxDeviceURI, CFSTR("probe://1")}}),
         kTvxServiceDeviceManagement, "QVTrevix_DM_DMF.TxPlugin"},
        {"the default and the rollback plug-ins, in order",
         Device(
             {{kTvxModelName, CFSTR("QV Vela 7")}, {kTvxDeviceURI, CFSTR("socket://127.0.0.1:9100/?bidi")}}),
         kTvxServiceDeviceUpdate,
         "QVTrevix_FU_NUDM.TxPlugin,QVTrevix_FU_SOAP.TxPlugin,QVTrevix_FU_Dot4.TxPlugin"},
        {"a model no list names: the URI's list",
         Device({{kTvxModelName, CFSTR("QV Nobody")}, {kTvxDeviceURI, CFSTR("probe://7")}}),
         kTvxServiceDeviceUpdate, "QVTrevix_ProbeFU.TxPlugin,QVTrevix_FU_NUDM.TxPlugin"},
        {"neither: the default device",
         Device({{kTvxModelName, CFSTR("QV Nobody")}, {kTvxDeviceURI, CFSTR("weird://x")}}),
         kTvxServiceDeviceManagement, "QVTrevix_DM_DMF.TxPlugin"},
        {"nothing known: the default device", Device({}), kTvxServiceDeviceUpdate,
         "QVTrevix_FU_NUDM.TxPlugin"},
        {"a category the list does not name", Device({{kTvxModelName, CFSTR("QV Scan 2")}}),
         kTvxServiceDeviceUpdate, "null"},
        {"a list without services", Device({{kTvxModelName, CFSTR("QV Bare 1")}}),
         kTvxServiceDeviceManagement, "null"},
    };
    for (const Case& c : cases) {
        // Adds the row's description to a failure message, since the rows share one check.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            Names(Utilities::getCandidatePluginsForService(kTvxGetDeviceInformation, c.category, c.device),
                  c.category),
            c.plugins);
    }
    std::vector<std::string> logged = LogMessages(logStart);
    // These two messages belong to the last two rows: a list lacking the category, and a list with
    // no services at all.
    EXPECT_TRUE(
        Contains(logged, "QVTrevix_ServiceResolver::[Device Update Services] Service is not supported"));
    EXPECT_TRUE(Contains(logged, "QVTrevix_ServiceResolver::Services supported dictionary is nil"));
    // Where it looks: the framework of the class QVTrevix (and, once that bundle is known, the bundle
    // of the framework's identifier).
    Utilities* shared = Utilities::sharedQVTrevixUtilities();
    EXPECT_EQ(Text(shared->trevixPluginFolderPath()), Text(QVTrevix::pluginFolderPath()));
    EXPECT_EQ(shared->getPluginFolderNameForServiceCategory(kTvxServiceDeviceUpdate),
              kTvxServiceDeviceUpdate);
    std::string framework = Text(QVTrevix::frameworkPath());
    EXPECT_TRUE(Contains(logged, "Trevix Path (bundleForClass) : [" + framework + "].\n"));
    // Clearing also drops the stored framework path, so the next request must find it again. The
    // message then names the identifier lookup instead of the class lookup, while the path stays
    // the same.
    Utilities::clearCacheData();
    logStart = LogSize();
    EXPECT_EQ(Text(Utilities::sharedQVTrevixUtilities()->trevixPluginFolderPath()),
              Text(QVTrevix::pluginFolderPath()));
    EXPECT_TRUE(
        Contains(LogMessages(logStart), "Trevix Path (bundleWithIdentifier) : [" + framework + "].\n"));
}

TEST_F(Access, AnswersAreCachedPerDeviceAndCategoryUntilTheCacheIsCleared) {
    CFStringRef uri = CFSTR("socket://127.0.0.9:9100/?bidi");
    // Builds a new dictionary for each call, so a repeated answer can only come from a cache keyed
    // by URI and category, not from anything left in the dictionary.
    auto lookup = [&](CFStringRef model, CFStringRef category, CFStringRef deviceURI) {
        CFMutableDictionaryRef d = Device({{kTvxModelName, model}});
        if (deviceURI != nullptr) {
            CFDictionarySetValue(d, kTvxDeviceURI, deviceURI);
        }
        return Names(Utilities::getCandidatePluginsForService(0, category, d), category);
    };
    EXPECT_EQ(lookup(CFSTR("QV Probe 1"), kTvxServiceDeviceUpdate, uri),
              "QVTrevix_ProbeFU.TxPlugin,QVTrevix_FU_NUDM.TxPlugin");
    // The same device now says another model: the lists are not asked again.
    EXPECT_EQ(lookup(CFSTR("QV Vela 7"), kTvxServiceDeviceUpdate, uri),
              "QVTrevix_ProbeFU.TxPlugin,QVTrevix_FU_NUDM.TxPlugin");
    // Another category of the same device is looked up, and joins the device's entry.
    EXPECT_EQ(lookup(CFSTR("QV Vela 7"), kTvxServiceDeviceManagement, uri), "QVTrevix_DM_DMF.TxPlugin");
    Utilities* shared = Utilities::sharedQVTrevixUtilities();
    EXPECT_EQ(Names(shared->getCachedPluginPathsForServiceCategory(kTvxServiceDeviceUpdate, uri),
                    kTvxServiceDeviceUpdate),
              "QVTrevix_ProbeFU.TxPlugin,QVTrevix_FU_NUDM.TxPlugin");
    EXPECT_EQ(Names(shared->getCachedPluginPathsForServiceCategory(kTvxServiceDeviceManagement, uri),
                    kTvxServiceDeviceManagement),
              "QVTrevix_DM_DMF.TxPlugin");
    // Either missing half of the key gives null, even though the cache holds entries for this URI
    // at this point.
    EXPECT_EQ(shared->getCachedPluginPathsForServiceCategory(nullptr, uri), nullptr);
    EXPECT_EQ(shared->getCachedPluginPathsForServiceCategory(kTvxServiceDeviceUpdate, nullptr), nullptr);
    // Without a URI nothing is cached.
    EXPECT_EQ(lookup(CFSTR("QV Probe 1"), kTvxServiceDeviceManagement, nullptr), "QVTrevix_ProbeDM.TxPlugin");
    // Only the model differs from the call before, and the answer follows it; a cached answer
    // would have named the ProbeDM plug-in again.
    EXPECT_EQ(lookup(CFSTR("QV Vela 7"), kTvxServiceDeviceManagement, nullptr), "QVTrevix_DM_DMF.TxPlugin");
    // Cleared: the lists are asked again.
    Utilities::clearCacheData();
    // The same request gave the two probe plug-ins while the cache was filled; now the model's own
    // three are found.
    EXPECT_EQ(lookup(CFSTR("QV Vela 7"), kTvxServiceDeviceUpdate, uri),
              "QVTrevix_FU_NUDM.TxPlugin,QVTrevix_FU_SOAP.TxPlugin,QVTrevix_FU_Dot4.TxPlugin");
}

TEST_F(Access, TheLockIsHeldWhilePluginsAreResolvedAndNeverWhileAServiceRuns) {
    // The version reader: device information, then the version, each resolved under the lock.
    CFStringRef version = Extractor::copyFirmwareVersionForDeviceWithURI(CFSTR("probe://1"), lock.get());
    EXPECT_EQ(Text(version), "1.0.0");
    // Copy functions hand over ownership. The null test is needed because a failed EXPECT does not
    // end the test.
    if (version != nullptr) {
        CFRelease(version);
    }
    // Two services ran, and another thread could take the lock during each, so it had been
    // released after each resolution.
    EXPECT_EQ(calls(), (std::vector<std::string>{"4013 QVTrevix_ProbeDM.TxPlugin free",
                                                 "9003 QVTrevix_ProbeFU.TxPlugin free"}));

    // What the check sees from a caller that holds the lock around a running service.
    watcher->calls.clear();
    // A control for the watcher: it has to be able to report "held", or the "free" results above
    // would prove nothing. The service is executed directly with its plug-in already named, so the
    // resolver does not try to take the lock this thread holds.
    lock->lock();
    CFMutableDictionaryRef p = Device({{kTvxPluginName, CFSTR("QVTrevix_ProbeFU.TxPlugin")}});
    EXPECT_EQ(QVTrevix::executeService(kTvxGetFirmwareRevision, kTvxServiceDeviceUpdate, p, nullptr, nullptr),
              kTvxSuccess);
    lock->unlock();
    EXPECT_EQ(calls(), (std::vector<std::string>{"9003 QVTrevix_ProbeFU.TxPlugin held"}));

    // Resolution waits for the lock: while another thread holds it, no service starts.
    watcher->calls.clear();
    // Tells the main thread that the lock is really taken; without it the reader could win the
    // race and start its service first.
    std::atomic<bool> held{false};
    std::thread holder([&] {
        lock->lock();
        held = true;
        // Leaves time for a reader that ignored the lock to start its service while released is
        // still false, which the check below would reveal.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Set before unlocking, so a reader woken by the unlock is sure to see it as true.
        watcher->released = true;
        lock->unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    CFStringRef patch = Extractor::copyFirmwarePatchVersionForDeviceWithURI(CFSTR("probe://1"), lock.get());
    // The thread captures locals by reference, so it must end before they go out of scope.
    holder.join();
    EXPECT_EQ(Text(patch), "7");
    if (patch != nullptr) {
        CFRelease(patch);
    }
    EXPECT_TRUE(watcher->releasedBeforeFirstCall);
    EXPECT_EQ(calls(), (std::vector<std::string>{"4013 QVTrevix_ProbeDM.TxPlugin free",
                                                 "9005 QVTrevix_ProbeFU.TxPlugin free"}));

    // A null lock is allowed: nothing is locked.
    watcher->calls.clear();
    // This thread holds the lock during the call; a reader that tried to take it would not come
    // back.
    lock->lock();
    version = Extractor::copyFirmwareVersionForDeviceWithURI(CFSTR("probe://1"), nullptr);
    lock->unlock();
    EXPECT_EQ(Text(version), "1.0.0");
    if (version != nullptr) {
        CFRelease(version);
    }
}

TEST_F(Access, TheVersionReaderByDeviceInformation) {
    size_t logStart = LogSize();
    // From the device's information: no device information service first.
    CFMutableDictionaryRef info =
        Device({{kTvxDeviceURI, CFSTR("probe://1")}, {CFSTR("ProbeRevision"), CFSTR("3.3")}});
    CFStringRef version = Extractor::copyFirmwareVersionForDeviceWithInfo(info, lock.get());
    // The device's own answer is 1.0.0, as in the lock test, so 3.3 shows that the entries of the
    // given dictionary are passed on to the service.
    EXPECT_EQ(Text(version), "3.3");
    if (version != nullptr) {
        CFRelease(version);
    }
    // One call, where the reader by URI makes two: the given information replaces the 4013
    // request.
    EXPECT_EQ(calls(), (std::vector<std::string>{"9003 QVTrevix_ProbeFU.TxPlugin free"}));
    EXPECT_EQ(CFDictionaryGetValue(info, kTvxPluginName), nullptr); // the caller's dictionary is left alone
    // A device whose list names no update plug-in.
    watcher->calls.clear();
    // Its model's list lacks the update category, so the reader stops after resolution: null, an
    // empty call list and a log message with the URI.
    CFMutableDictionaryRef scanner =
        Device({{kTvxDeviceURI, CFSTR("probe://scanner")}, {kTvxModelName, CFSTR("QV Scan 2")}});
    EXPECT_EQ(Extractor::copyFirmwarePatchVersionForDeviceWithInfo(scanner, lock.get()), nullptr);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(Contains(LogMessages(logStart), "Unsupported device: probe://scanner"));
    // A failed service gives nothing.
    CFMutableDictionaryRef busy =
        Device({{kTvxDeviceURI, CFSTR("probe://1")}, {CFSTR("ProbeResult"), CFSTR("x")}});
    int nine = kTvxDeviceBusy;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &nine);
    // Replaces the text "x" set above with the number the probe is to return as its result.
    CFDictionarySetValue(busy, CFSTR("ProbeResult"), n);
    CFRelease(n);
    EXPECT_EQ(Extractor::copyFirmwareVersionForDeviceWithInfo(busy, lock.get()), nullptr);
    // A null dictionary or URI gives null as well, with no service needed.
    EXPECT_EQ(Extractor::copyFirmwareVersionForDeviceWithInfo(nullptr, lock.get()), nullptr);
    EXPECT_EQ(Extractor::copyFirmwareVersionForDeviceWithURI(nullptr, lock.get()), nullptr);
}

// The argument is placed inside the Firmware dictionary after the patch entry, so it must be
// complete key and value pairs. An empty string gives a printer that answers normally.
std::string PrinterScenario(const std::string& firmware) {
    return "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Vela 7</string>"
           "<key>Serial Number</key><string>A1B2C3</string></dict><key>Firmware</key><dict>"
           "<key>Revision</key><string>2.1.0</string><key>Patch</key><string>3</string>" +
           firmware + "</dict></dict>";
}

TEST_F(Access, VersionsAndDeviceInformationOfTheSimulatedPrinter) {
    // Both simulators use data port 9100, so each gets a loopback address of its own.
    PrinterSim sim(PrinterScenario(""), printersimtest::RandomLoopbackAddress(), {"--data-port", "9100"});
    PrinterSim offline(PrinterScenario("<key>Offline</key><true/>"), printersimtest::RandomLoopbackAddress(),
                       {"--data-port", "9100"});
    // ASSERT ends the test here, since nothing below means anything without running simulators.
    ASSERT_TRUE(sim.ready());
    ASSERT_TRUE(offline.ready());
    CFStringRef uri = S("socket://" + sim.address() + ":9100/?bidi");
    CFStringRef gone = S("socket://" + offline.address() + ":9100/?bidi");

    CFStringRef version = Extractor::copyFirmwareVersionForDeviceWithURI(uri, lock.get());
    CFStringRef patch = Extractor::copyFirmwarePatchVersionForDeviceWithURI(uri, lock.get());
    EXPECT_EQ(Text(version), "2.1.0");
    EXPECT_EQ(Text(patch), "3");
    for (CFStringRef s : {version, patch}) {
        if (s != nullptr) {
            CFRelease(s);
        }
    }
    EXPECT_EQ(Extractor::copyFirmwareVersionForDeviceWithURI(gone, lock.get()), nullptr);

    // Fields that are there are answered as they are; missing ones come from the device when fetched.
    CFMutableDictionaryRef d = Device({{kTvxDeviceURI, uri},
                                       {kTvxVendorName, CFSTR("Given Vendor")},
                                       {kTvxConnectionStatus, kCFBooleanFalse},
                                       {kTvxUserData, CFSTR("mine")}});
    // With fetching off, a missing field gives null and the device is not asked.
    EXPECT_EQ(GetDeviceModelName(d, false), nullptr);
    EXPECT_EQ(Text(GetDeviceModelName(d, true)), "QV Vela 7");
    EXPECT_EQ(Text(CFDictionaryGetValue(d, kTvxModelName)), "QV Vela 7"); // filled in
    // The field was given, so it is answered from the dictionary even with fetching allowed.
    EXPECT_EQ(Text(GetDeviceVendorName(d, true)), "Given Vendor");
    EXPECT_EQ(Text(GetDeviceSerialNumber(d, true)), "A1B2C3");
    EXPECT_EQ(Text(GetDeviceIP(d, true)), sim.address());
    EXPECT_EQ(Text(GetDeviceCapabilityString(d, true)), "PJL,PCL");
    EXPECT_EQ(GetDeviceConnectionType(d, true), kTvxConnectionNetwork);
    // The status is asked of the device whenever it is fetched.
    EXPECT_FALSE(GetDeviceConnectionStatus(d, false));
    // The dictionary was built with false, so true can only have come from the printer. The status
    // is the exception to the rule that a given field wins.
    EXPECT_TRUE(GetDeviceConnectionStatus(d, true));
    EXPECT_EQ(GetMulticastDnsServiceName(d, true), nullptr); // an address, not a DNS-SD service
    EXPECT_EQ(Text(GetDeviceURI(d)), Text(uri));
    EXPECT_EQ(Text(GetUserDataAssociatedWithDeviceDictionary(d)), "mine");

    // Holds nothing but the URI, so the serial number checked next must have been filled in by the
    // update.
    CFMutableDictionaryRef fresh = Device({{kTvxDeviceURI, uri}});
    EXPECT_EQ(UpdateDeviceInfoDictionary(fresh), kTvxSuccess);
    EXPECT_EQ(Text(CFDictionaryGetValue(fresh, kTvxSerialNumber)), "A1B2C3");

    // Off line: nothing fetched, the status is NO, and the result maps to "device off line".
    CFMutableDictionaryRef off = Device({{kTvxDeviceURI, gone}, {kTvxConnectionStatus, kCFBooleanTrue}});
    EXPECT_EQ(GetDeviceModelName(off, true), nullptr);
    EXPECT_FALSE(GetDeviceConnectionStatus(off, true));
    int result = UpdateDeviceInfoDictionary(off);
    EXPECT_EQ(result, kTvxDeviceOffline);
    // Joins the two layers: the service's own offline code has to be one that the mapping knows,
    // or it would turn into a timeout.
    EXPECT_EQ(FUResultForServiceResult(result), kFUDeviceOffline);

    // A null dictionary.
    EXPECT_EQ(GetDeviceModelName(nullptr, true), nullptr);
    // Each kind of answer has its own empty value: null for strings, 0 for the connection type and
    // false for the status.
    EXPECT_EQ(GetDeviceConnectionType(nullptr, true), 0);
    EXPECT_FALSE(GetDeviceConnectionStatus(nullptr, true));
    EXPECT_EQ(GetDeviceURI(nullptr), nullptr);
    EXPECT_EQ(GetUserDataAssociatedWithDeviceDictionary(nullptr), nullptr);
}

TEST_F(Access, ABusyPrinterMapsToDeviceBusy) {
    PrinterSim busy(PrinterScenario("<key>Busy</key><true/>"), printersimtest::RandomLoopbackAddress(),
                    {"--data-port", "9100"});
    ASSERT_TRUE(busy.ready());
    CFMutableDictionaryRef job = Device({{kTvxDeviceURI, S("socket://" + busy.address() + ":9100/?bidi")}});
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's argument. ASSERT is used because the service below needs the plug-in name that the
    // resolver stores.
    ASSERT_TRUE(
        (FUResolvePlugin<Utilities, Log>(kTvxUpdateDevice, kTvxServiceDeviceUpdate, job, lock.get())));
    // The resolver writes its choice into the dictionary it is given, unlike the version reader,
    // which leaves its caller's dictionary alone. The first candidate of the model's list is the
    // one taken.
    EXPECT_EQ(Text(CFDictionaryGetValue(job, kTvxPluginName)), "QVTrevix_FU_NUDM.TxPlugin");
    uint8_t image[64] = {};
    // CFDataCreate copies the bytes, and the job then retains the data, so the local reference can
    // be released.
    CFDataRef data = CFDataCreate(nullptr, image, sizeof image);
    CFDictionarySetValue(job, kTvxKeyUpdateDataToDownload, data);
    CFRelease(data);
    // Uses the job as resolved above; the busy state appears only now, when the printer itself is
    // asked to take the update.
    int result = QVTrevix::executeService(kTvxUpdateDevice, kTvxServiceDeviceUpdate, job, nullptr, nullptr);
    EXPECT_EQ(result, kTvxDeviceBusy);
    EXPECT_EQ(FUResultForServiceResult(result), kFUDeviceBusy);
}

} // namespace
