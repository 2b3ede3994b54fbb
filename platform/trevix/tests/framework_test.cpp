// The device-services framework over its tests' copy: where it looks for plug-ins, which calls it
// refuses before any plug-in runs, which plug-in serves a call without a name, callbacks with their
// three arguments, calls from several threads, and the reader of the device-services lists.

#include <trevix/QVTrevix.h>
#include <trevix/TxCFReader.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSNotificationCenter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Text(CFTypeRef s) {
    return s != nullptr && CFGetTypeID(s) == CFStringGetTypeID() ? qv::cf::UTF8(s) : "<none>";
}

// The result stays -1 when the value is missing or is no number. None of the counts and service
// numbers expected here is negative, so -1 marks an absent entry.
long Number(CFTypeRef n) {
    long v = -1;
    if (n != nullptr && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &v);
    }
    return v;
}

// The string is autoreleased, so the calling thread needs a pool in place and the result must not
// be used after that pool drains.
CFStringRef S(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// The dictionary is both input and output: the probe writes its answers into the one it is handed,
// so a test reads results from the same object. It retains its keys and values, and is itself
// autoreleased, so it lives as long as the caller's pool.
CFMutableDictionaryRef Params(std::initializer_list<std::pair<CFStringRef, CFTypeRef>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (auto [k, v] : entries) {
        CFDictionarySetValue(d, k, v);
    }
    // CFAutorelease hands back a pointer to const, hence the cast that restores the mutable type.
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(d)));
}

CFNumberRef N(int n) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberIntType, &n)));
}

// Which probe was asked what (from its notification).
class ProbeWatcher : public NSObject {
    QV_OBJECT_CLASS(ProbeWatcher)
public:
    // Runs on the thread that posts, inside the probe's executeService, so calls from several
    // threads arrive here together and the append needs the lock. An entry reads like "Device
    // Update Services 9003".
    void called(NSNotification* n) {
        std::lock_guard<std::mutex> hold(lock);
        CFDictionaryRef info = n->userInfo();
        calls.push_back(Text(CFDictionaryGetValue(info, CFSTR("Category"))) + " " +
                        std::to_string(Number(CFDictionaryGetValue(info, CFSTR("Service")))));
    }
    std::mutex lock;
    std::vector<std::string> calls;
};

// The selector registered here must stay the same as the one SetUp gives to the notification
// centre.
const NSClass& ProbeWatcher::classObject() {
    static const NSClass c =
        NSClass::make<ProbeWatcher, NSObject>("ProbeWatcher").method<&ProbeWatcher::called>("called:");
    return c;
}

// Collects callbacks of either kind.
class Collector : public NSObject {
    QV_OBJECT_CLASS(Collector)
public:
    void report(CFStringRef category, CFNumberRef service, CFDictionaryRef info) {
        reports.push_back(Text(category) + " " + std::to_string(Number(service)) + " " +
                          Text(CFDictionaryGetValue(info, kTvxDeviceURI)) + " " +
                          std::to_string(Number(CFDictionaryGetValue(info, kTvxBytesWritten))) + "/" +
                          std::to_string(Number(CFDictionaryGetValue(info, kTvxFirmwareDataLength))));
    }
    // Exists to be named by a selector with the wrong number of arguments; the counter shows
    // whether it was invoked anyway.
    void two(id, id) { ++twoArgumentCalls; }
    std::vector<std::string> reports;
    int twoArgumentCalls = 0;
};

// Both three-argument selectors lead to the same method, while "callback:with:" is a selector the
// class does answer but with two arguments.
const NSClass& Collector::classObject() {
    static const NSClass c =
        NSClass::make<Collector, NSObject>("Collector")
            .method<&Collector::report>("discoveryCallbackWithCategory:service:deviceInfo:")
            .method<&Collector::report>("deviceUpdateCallbackWithCategory:service:statusInfo:")
            .method<&Collector::two>("callback:with:");
    return c;
}

// Members are destroyed in reverse order, so the watcher goes before the pool declared above it.
// The pool covers SetUp, the test body and TearDown on the main thread.
struct Framework : ::testing::Test {
    void SetUp() override {
        watcher = NSRef<ProbeWatcher*>::adopt(ProbeWatcher::alloc());
        // The null object means posts from any sender are taken; the probe posts with a null
        // sender.
        NSNotificationCenter::defaultCenter()->addObserver(watcher.get(), QV_SEL("called:"),
                                                           CFSTR("TxProbeServiceCalled"), nullptr);
    }
    // Runs before the fixture's members are destroyed, so the observer is unregistered while the
    // watcher still exists.
    void TearDown() override { NSNotificationCenter::defaultCenter()->removeObserver(watcher.get()); }
    NSAutoreleasePool pool;
    NSRef<ProbeWatcher*> watcher;
};

// The expected paths are built from the reported framework path, so the test does not depend on
// where the build put the bundle. Note that the plug-in folder ends in a slash and the lists'
// folder does not.
TEST_F(Framework, ItsPluginsAreInItsOwnBundleByCategory) {
    std::string framework = Text(QVTrevix::frameworkPath());
    EXPECT_EQ(framework.substr(framework.rfind('/') + 1), "QVTrevixTest.framework");
    EXPECT_EQ(Text(QVTrevix::pluginFolderPath()), framework + "/Versions/C/Resources/Plugins/");
    EXPECT_EQ(Text(TxCFReaderFolderPath()), framework + "/Versions/C/Resources/DeviceServices");
    EXPECT_EQ(Text(kTvxServiceDeviceManagement), "Device Management Services");
    EXPECT_EQ(Text(kTvxServiceDeviceUpdate), "Device Update Services");
}

TEST_F(Framework, CallsAreRefusedOrServedByTheNamedOrTheDevicesPlugin) {
    CFStringRef probe = CFSTR("QVTrevix_ProbeFU.TxPlugin");
    struct Case {
        const char* what;
        CFStringRef category;
        CFMutableDictionaryRef params;
        int result;
        const char* probeCall; // the probe call seen, "" for none
    };
    const Case cases[] = {
        {"an unknown category", CFSTR("Other Services"), Params({{kTvxPluginName, probe}}),
         kTvxInvalidParameters, ""},
        {"no category", nullptr, Params({{kTvxPluginName, probe}}), kTvxInvalidParameters, ""},
        {"a name that climbs out of the folder", kTvxServiceDeviceUpdate,
         Params({{kTvxPluginName, CFSTR("../Device Update Services/QVTrevix_ProbeFU.TxPlugin")}}),
         kTvxInvalidParameters, ""},
        {"a name with a folder", kTvxServiceDeviceUpdate,
         Params({{kTvxPluginName, CFSTR("x/QVTrevix_ProbeFU.TxPlugin")}}), kTvxInvalidParameters, ""},
        {"a name without the extension", kTvxServiceDeviceUpdate,
         Params({{kTvxPluginName, CFSTR("QVTrevix_ProbeFU")}}), kTvxInvalidParameters, ""},
        {"a name that is no text", kTvxServiceDeviceUpdate, Params({{kTvxPluginName, N(1)}}),
         kTvxInvalidParameters, ""},
        {"a plug-in that is not there", kTvxServiceDeviceUpdate,
         Params({{kTvxPluginName, CFSTR("QVTrevix_Missing.TxPlugin")}}), kTvxPluginUnavailable, ""},
        {"a plug-in of another category", kTvxServiceDeviceManagement, Params({{kTvxPluginName, probe}}),
         kTvxPluginUnavailable, ""},
        {"the named plug-in", kTvxServiceDeviceUpdate, Params({{kTvxPluginName, probe}}), kTvxSuccess,
         "Device Update Services 9003"},
        {"the plug-in's own result", kTvxServiceDeviceUpdate,
         Params({{kTvxPluginName, probe}, {CFSTR("ProbeResult"), N(kTvxDeviceBusy)}}), kTvxDeviceBusy,
         "Device Update Services 9003"},
        {"the model's default plug-in", kTvxServiceDeviceUpdate,
         Params({{kTvxModelName, CFSTR("QV Probe 1")}}), kTvxSuccess, "Device Update Services 9003"},
        {"the URI's default plug-in", kTvxServiceDeviceUpdate,
         Params({{kTvxModelName, CFSTR("QV Nobody")}, {kTvxDeviceURI, CFSTR("probe://2")}}), kTvxSuccess,
         "Device Update Services 9003"},
        {"a model whose list names no plug-in", kTvxServiceDeviceUpdate,
         Params({{kTvxModelName, CFSTR("QV Bare 1")}}), kTvxPluginUnavailable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a refused case would still see the call recorded for an earlier one.
        watcher->calls.clear();
        EXPECT_EQ(QVTrevix::executeService(kTvxGetFirmwareRevision, c.category, c.params, nullptr, nullptr),
                  c.result);
        EXPECT_EQ(watcher->calls.empty() ? "" : watcher->calls.front(), c.probeCall);
        if (*c.probeCall != '\0') {
            // No case passes "ProbeRevision", so the probe answers its default. It fills this in
            // before it reads "ProbeResult", so the check holds for the busy case too.
            EXPECT_EQ(Text(CFDictionaryGetValue(c.params, kTvxKeyFirmwareRevision)), "1.0.0");
        }
    }
}

TEST_F(Framework, CallbacksCarryTheCategoryTheServiceAndTheDictionary) {
    NSRef<Collector*> collector = NSRef<Collector*>::adopt(Collector::alloc());
    CFMutableDictionaryRef discovery = Params({{kTvxPluginName, CFSTR("QVTrevix_ProbeDM.TxPlugin")}});
    EXPECT_EQ(QVTrevix::executeService(kTvxStartUSBDiscovery, kTvxServiceDeviceManagement, discovery,
                                       collector.get(),
                                       QV_SEL("discoveryCallbackWithCategory:service:deviceInfo:")),
              kTvxSuccess);
    // With 1000 bytes the probe reports length / 2 = 500 and then 1000.
    uint8_t bytes[1000] = {};
    CFDataRef image = static_cast<CFDataRef>(CFAutorelease(CFDataCreate(nullptr, bytes, sizeof bytes)));
    CFMutableDictionaryRef update = Params({{kTvxPluginName, CFSTR("QVTrevix_ProbeFU.TxPlugin")},
                                            {kTvxDeviceURI, CFSTR("probe://1")},
                                            {kTvxKeyUpdateDataToDownload, image}});
    EXPECT_EQ(QVTrevix::executeService(kTvxUpdateDevice, kTvxServiceDeviceUpdate, update, collector.get(),
                                       QV_SEL("deviceUpdateCallbackWithCategory:service:statusInfo:")),
              kTvxSuccess);
    EXPECT_EQ(collector->reports, (std::vector<std::string>{"Device Management Services 4009 probe://1 -1/-1",
                                                            "Device Update Services 9000 <none> 500/1000",
                                                            "Device Update Services 9000 <none> 1000/1000"}));

    // Nothing reaches a delegate that does not answer the selector, or one that takes other arguments.
    collector->reports.clear();
    // The update itself still succeeds: an undeliverable callback does not change the result of
    // the service.
    EXPECT_EQ(QVTrevix::executeService(kTvxUpdateDevice, kTvxServiceDeviceUpdate, update, collector.get(),
                                       QV_SEL("noSuchCallback:service:statusInfo:")),
              kTvxSuccess);
    EXPECT_EQ(QVTrevix::executeService(kTvxUpdateDevice, kTvxServiceDeviceUpdate, update, collector.get(),
                                       QV_SEL("callback:with:")),
              kTvxSuccess);
    EXPECT_TRUE(collector->reports.empty());
    // Empty reports alone would not reveal that the two-argument method had been called with three
    // arguments.
    EXPECT_EQ(collector->twoArgumentCalls, 0);
}

TEST_F(Framework, OnePluginServesCallsFromSeveralThreadsAtOnce) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the counter
        // is shared by reference and is atomic.
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 50; ++i) {
                // Autorelease pools belong to a thread, so the fixture's pool does not serve here.
                // One per round also frees that round's objects at once.
                NSAutoreleasePool pool;
                // Each call has its own text, such as "2.17" for thread 2 in round 17, so an
                // answer that landed in another call's dictionary would be noticed.
                std::string revision = std::to_string(t) + "." + std::to_string(i);
                CFMutableDictionaryRef p = Params({{kTvxPluginName, CFSTR("QVTrevix_ProbeFU.TxPlugin")},
                                                   {CFSTR("ProbeRevision"), S(revision)}});
                if (QVTrevix::executeService(kTvxGetFirmwareRevision, kTvxServiceDeviceUpdate, p, nullptr,
                                             nullptr) == kTvxSuccess &&
                    Text(CFDictionaryGetValue(p, kTvxKeyFirmwareRevision)) == revision) {
                    ++good;
                }
            }
        });
    }
    // The threads use the local counter and the fixture's watcher, so they must end before either
    // is read or destroyed.
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads times 50 rounds make 200 calls, and the watcher must have recorded each of them
    // once.
    EXPECT_EQ(good.load(), 200);
    std::lock_guard<std::mutex> hold(watcher->lock);
    EXPECT_EQ(watcher->calls.size(), 200u);
}

TEST(DeviceServicesLists, AReaderForAModelOrAURI) {
    NSAutoreleasePool pool;
    // Reduces a reader to the file name of its list. A null reader gives "none", which has no
    // slash: rfind returns npos, and npos + 1 wraps to 0, so the whole word is kept.
    auto file = [](TxCFReader* reader) {
        std::string p = reader ? Text(reader->path()) : "none";
        return p.substr(p.rfind('/') + 1);
    };
    // A model is found with or without its "QV " prefix, but letter case matters: "qv vela 7"
    // finds nothing.
    const std::pair<const char*, const char*> models[] = {
        {"QV Vela 7", "NetworkPrinters.plist"},
        {"Vela 7", "NetworkPrinters.plist"},
        {"QV Probe 1", "ProbeDevices.plist"},
        {"DefaultTxDevice", "DefaultTxDevice.plist"},
        {"qv vela 7", "none"},
        {"QV Nobody", "none"},
        {"", "none"},
    };
    for (auto [model, expected] : models) {
        EXPECT_EQ(file(GetTxCFReaderForDevice(S(model))), expected) << model;
    }
    EXPECT_EQ(file(GetTxCFReaderForDevice(nullptr)), "none");
    // Escapes in a usb URI are decoded before the lookup, so "Vela%207" is matched as "Vela 7". A
    // usb URI with an unknown model finds nothing. Schemes match in either case.
    const std::pair<const char*, const char*> uris[] = {
        {"usb://QV%20Imaging/Vela%207?serial=SN1", "NetworkPrinters.plist"}, // the model of a usb URI
        {"usb://QV/QV%20Probe%201", "ProbeDevices.plist"},
        {"usb://QV/Unknown%20Model?serial=SN1", "none"},
        {"socket://127.0.0.1:9100/?bidi", "NetworkPrinters.plist"}, // else its scheme
        {"SOCKET://127.0.0.1/?bidi", "NetworkPrinters.plist"},
        {"dnssd://QV%20Vela%207._pdl-datastream._tcp.local./?bidi", "NetworkPrinters.plist"},
        {"probe://anything", "ProbeDevices.plist"},
        {"ipp://127.0.0.1/", "none"},
        {"not a URI", "none"},
    };
    for (auto [uri, expected] : uris) {
        EXPECT_EQ(file(GetTxCFReaderForDeviceWithURI(S(uri))), expected) << uri;
    }
    TxCFReader* reader = GetTxCFReaderForDevice(CFSTR("QV Vela 7"));
    // Stops the test here on a null reader, which the next lines would dereference.
    ASSERT_NE(reader, nullptr);
    CFDictionaryRef update = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(reader->getServicesSupportedDictionary(), kTvxServiceDeviceUpdate));
    EXPECT_EQ(Text(CFDictionaryGetValue(update, kTxDefaultPluginKey)), "QVTrevix_FU_NUDM.TxPlugin");
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFDictionaryGetValue(update, kTxRollbackPluginsKey))),
              2);
    // This model does have a reader, but its list holds no services dictionary, so callers must
    // expect null here. A service call for it without a plug-in name ends in
    // kTvxPluginUnavailable.
    EXPECT_EQ(GetTxCFReaderForDevice(CFSTR("QV Bare 1"))->getServicesSupportedDictionary(), nullptr);
}

} // namespace
