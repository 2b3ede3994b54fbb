// Every service of the device-services framework for a network printer: the simulated printer on a
// loopback address of its own, reached at "socket://ADDRESS:PORT/?bidi" through Core's IP data channel.
// The device tells its information as it is in its scenario; busy and offline devices are told apart;
// a 20 MB image arrives byte for byte with progress that adds up; after an image the printer goes off
// and comes back with the scenario's versions (or the old ones, or not at all).

#include "trevix_test_util.h"

#include <printersim/PrinterSimProcess.h>

#include <filesystem>
#include <unistd.h>

using namespace trevixtest;
using printersimtest::PrinterSim;

namespace {

constexpr int kDataPort = 9100;
const CFStringRef kDMF = CFSTR("QVTrevix_DM_DMF.TxPlugin");
const CFStringRef kNUDM = CFSTR("QVTrevix_FU_NUDM.TxPlugin");

std::string Scenario(const std::string& firmware) {
    return "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Vela 7</string>"
           "<key>Serial Number</key><string>A1B2C3</string></dict>"
           "<key>Firmware</key><dict>" +
           firmware + "</dict></dict>";
}

const char kVersions[] = "<key>Revision</key><string>2.1.0</string><key>Patch</key><string>3</string>"
                         "<key>OffSeconds</key><real>1.0</real>";

struct Printer {
    explicit Printer(const std::string& firmware)
        : image(::testing::TempDir() + "/trevix-image-" + std::to_string(getpid()) + "-" +
                std::to_string(reinterpret_cast<uintptr_t>(this))),
          sim(Scenario(firmware), printersimtest::RandomLoopbackAddress(),
              {"--data-port", std::to_string(kDataPort), "--firmware-image", image}) {}
    ~Printer() { std::remove(image.c_str()); }
    std::string uri() const {
        return "socket://" + sim.address() + ":" + std::to_string(kDataPort) + "/?bidi";
    }

    std::string image;
    PrinterSim sim;
};

int Call(int service, CFStringRef category, CFStringRef plugin, CFMutableDictionaryRef params,
         NSObject* delegate = nullptr, SEL selector = nullptr) {
    CFDictionarySetValue(params, kTvxPluginName, plugin);
    return QVTrevix::executeService(service, category, params, delegate, selector);
}

int Management(int service, CFMutableDictionaryRef params) {
    return Call(service, kTvxServiceDeviceManagement, kDMF, params);
}

int Update(int service, CFMutableDictionaryRef params, NSObject* delegate = nullptr) {
    return Call(service, kTvxServiceDeviceUpdate, kNUDM, params, delegate,
                delegate ? UpdateSelector() : nullptr);
}

// The firmware revision once the device answers again (polling), "" when it never does in time.
std::string RevisionOnceBack(const std::string& uri, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        NSAutoreleasePool pool;
        CFMutableDictionaryRef p = Params({{kTvxDeviceURI, S(uri)}});
        if (Update(kTvxGetFirmwareRevision, p) == kTvxSuccess) {
            return Text(CFDictionaryGetValue(p, kTvxKeyFirmwareRevision));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

struct NetworkServices : ::testing::Test {
    NSAutoreleasePool pool;
};

TEST_F(NetworkServices, TheDeviceTellsWhatItIsAsThePrinterReportsIt) {
    Printer printer(kVersions);
    ASSERT_TRUE(printer.sim.ready());
    CFStringRef uri = S(printer.uri());

    CFMutableDictionaryRef all = Params({{kTvxDeviceURI, uri}});
    ASSERT_EQ(Management(kTvxGetDeviceInformation, all), kTvxSuccess);
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxDeviceURI)), printer.uri());
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxModelName)), "QV Vela 7");
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxVendorName)), "QV Imaging");
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxSerialNumber)), "A1B2C3");
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxDeviceIP)), printer.sim.address());
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxDeviceCapabilitiesString)), "PJL,PCL");
    EXPECT_EQ(Number(CFDictionaryGetValue(all, kTvxConnectionType)), kTvxConnectionNetwork);
    EXPECT_EQ(CFDictionaryGetValue(all, kTvxConnectionStatus), kCFBooleanTrue);
    auto* device = NSObjectCast<TxDevice>(CFDictionaryGetValue(all, kTvxDevice));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Text(device->deviceName()), printer.sim.address());
    EXPECT_TRUE(device->respondsToSelector(QV_SEL("deviceName")));

    // One field each, and nothing else of the device's.
    const std::pair<int, CFStringRef> fields[] = {
        {kTvxGetModelName, kTvxModelName},
        {kTvxGetVendorName, kTvxVendorName},
        {kTvxGetConnectionType, kTvxConnectionType},
        {kTvxGetSerialNumber, kTvxSerialNumber},
        {kTvxGetDeviceIP, kTvxDeviceIP},
        {kTvxGetCapabilitiesString, kTvxDeviceCapabilitiesString},
    };
    for (auto [service, key] : fields) {
        SCOPED_TRACE(service);
        CFMutableDictionaryRef one = Params({{kTvxDeviceURI, uri}});
        ASSERT_EQ(Management(service, one), kTvxSuccess);
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(one, key), CFDictionaryGetValue(all, key)));
        EXPECT_EQ(CFDictionaryGetCount(one), 3); // the URI, the plug-in's name and the field
    }

    CFMutableDictionaryRef revision = Params({{kTvxDeviceURI, uri}});
    ASSERT_EQ(Update(kTvxGetFirmwareRevision, revision), kTvxSuccess);
    EXPECT_EQ(Text(CFDictionaryGetValue(revision, kTvxKeyFirmwareRevision)), "2.1.0");
    CFMutableDictionaryRef patch = Params({{kTvxDeviceURI, uri}});
    ASSERT_EQ(Update(kTvxGetFirmwarePatchVersion, patch), kTvxSuccess);
    EXPECT_EQ(Text(CFDictionaryGetValue(patch, kTvxKeyFirmwarePatchVersion)), "3");

    // Services of the other category, and numbers nobody serves.
    EXPECT_EQ(
        Call(kTvxGetFirmwareRevision, kTvxServiceDeviceManagement, kDMF, Params({{kTvxDeviceURI, uri}})),
        kTvxServiceUnsupported);
    EXPECT_EQ(Call(kTvxGetDeviceInformation, kTvxServiceDeviceUpdate, kNUDM, Params({{kTvxDeviceURI, uri}})),
              kTvxServiceUnsupported);
    EXPECT_EQ(Management(kTvxGetDeviceInformation, Params()), kTvxInvalidParameters); // no URI
}

TEST_F(NetworkServices, ATwentyMegabyteImageArrivesWholeAndThePrinterComesBackWithItsNewVersion) {
    // Off long enough that a loaded machine still asks while it is.
    Printer printer("<key>Revision</key><string>2.1.0</string><key>OffSeconds</key><real>2.5</real>"
                    "<key>RevisionAfterUpdate</key><string>2.2.0</string>");
    ASSERT_TRUE(printer.sim.ready());
    std::string image = RandomBytes(20 * 1024 * 1024, 7);
    NSRef<Collector*> progress = NSRef<Collector*>::adopt(Collector::alloc());
    CFMutableDictionaryRef p =
        Params({{kTvxDeviceURI, S(printer.uri())}, {kTvxKeyUpdateDataToDownload, Data(image)}});
    ASSERT_EQ(Update(kTvxUpdateDevice, p, progress.get()), kTvxSuccess);
    // Off from its answer on: nothing answers on the data port.
    EXPECT_EQ(Management(kTvxGetDeviceInformation, Params({{kTvxDeviceURI, S(printer.uri())}})), kTvxDeviceOffline);
    std::vector<Collector::Call> calls = progress->calls();
    EXPECT_GT(calls.size(), 10u);
    EXPECT_EQ(CheckProgress(calls, static_cast<long long>(image.size())),
              static_cast<long long>(image.size()));
    EXPECT_TRUE(ReadFile(printer.image) == image) << "the printer received other bytes";
    CFDictionaryRef last = printer.sim.lastReceived();
    EXPECT_EQ(Text(CFDictionaryGetValue(last, CFSTR("Data Port"))), "FWUPDATE");
    EXPECT_EQ(Number(CFDictionaryGetValue(last, CFSTR("Length"))), static_cast<long long>(image.size()));

    // Off for a while: nothing answers on the data port.
    EXPECT_EQ(Management(kTvxGetDeviceInformation, Params({{kTvxDeviceURI, S(printer.uri())}})),
              kTvxDeviceOffline);
    EXPECT_EQ(RevisionOnceBack(printer.uri(), 10), "2.2.0");
}

TEST_F(NetworkServices, APrinterComesBackWithItsOldVersionOrNotAtAll) {
    struct Case {
        const char* what;
        const char* firmware;
        const char* after;
    };
    const Case cases[] = {
        {"the old version", "", "2.1.0"},
        {"never", "<key>ComesBack</key><false/>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Printer printer(std::string(kVersions) + c.firmware);
        ASSERT_TRUE(printer.sim.ready());
        CFMutableDictionaryRef p = Params(
            {{kTvxDeviceURI, S(printer.uri())}, {kTvxKeyUpdateDataToDownload, Data("firmware image")}});
        ASSERT_EQ(Update(kTvxUpdateDevice, p), kTvxSuccess);
        EXPECT_EQ(RevisionOnceBack(printer.uri(), 3), c.after);
    }
}

TEST_F(NetworkServices, BusyAndOfflinePrintersAreToldApart) {
    Printer busy(std::string(kVersions) + "<key>Busy</key><true/>");
    Printer offline(std::string(kVersions) + "<key>Offline</key><true/>");
    ASSERT_TRUE(busy.sim.ready());
    ASSERT_TRUE(offline.sim.ready());
    // Nothing at all on this address: no printer.
    std::string nobody = "socket://" + printersimtest::RandomLoopbackAddress() + ":9100/?bidi";

    CFMutableDictionaryRef send =
        Params({{kTvxDeviceURI, S(busy.uri())}, {kTvxKeyUpdateDataToDownload, Data("x")}});
    EXPECT_EQ(Update(kTvxUpdateDevice, send), kTvxDeviceBusy);
    // The busy printer was asked its status and was never sent the image.
    EXPECT_EQ(Text(CFDictionaryGetValue(busy.sim.lastReceived(), CFSTR("Data Port"))), "INFO STATUS");
    EXPECT_EQ(busy.sim.receivedCount(), 1);
    // A busy printer still tells what it is.
    EXPECT_EQ(Management(kTvxGetDeviceInformation, Params({{kTvxDeviceURI, S(busy.uri())}})), kTvxSuccess);

    for (const std::string& uri : {offline.uri(), nobody}) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(Management(kTvxGetDeviceInformation, Params({{kTvxDeviceURI, S(uri)}})), kTvxDeviceOffline);
        EXPECT_EQ(Management(kTvxGetSerialNumber, Params({{kTvxDeviceURI, S(uri)}})), kTvxDeviceOffline);
        EXPECT_EQ(Update(kTvxGetFirmwareRevision, Params({{kTvxDeviceURI, S(uri)}})), kTvxDeviceOffline);
        EXPECT_EQ(Update(kTvxUpdateDevice,
                         Params({{kTvxDeviceURI, S(uri)}, {kTvxKeyUpdateDataToDownload, Data("x")}})),
                  kTvxDeviceOffline);
    }
    EXPECT_EQ(offline.sim.receivedCount(), 0);
    // Without bytes to send there is no transfer.
    EXPECT_EQ(Update(kTvxUpdateDevice, Params({{kTvxDeviceURI, S(busy.uri())}})), kTvxInvalidParameters);
    EXPECT_EQ(Update(kTvxUpdateDevice,
                     Params({{kTvxDeviceURI, S(busy.uri())}, {kTvxKeyUpdateDataToDownload, Data("")}})),
              kTvxInvalidParameters);
}

} // namespace
