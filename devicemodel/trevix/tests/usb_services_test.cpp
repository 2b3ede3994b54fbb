// The device-services framework's services for USB printers, over udev records and events that
// umockdev provides (the program runs under its preload): discovery of the maker's printers as they
// come and go, what a printer tells (its USB strings and its IEEE 1284 device ID), and images sent
// through the usb backend (a recording one: each job's device URI, arguments and bytes are kept).

#include "trevix_test_util.h"

#include <umockdev.h>

#include <filesystem>

using namespace trevixtest;

namespace {

const CFStringRef kDMF = CFSTR("QVTrevix_DM_DMF.TxPlugin");
const CFStringRef kNUDM = CFSTR("QVTrevix_FU_NUDM.TxPlugin");
// The form the services report: maker, product and serial from the USB strings, with spaces
// percent-encoded.
const char kVelaURI[] = "usb://QV%20Imaging/Vela%207?serial=SN0042";
// MDL says "QV Vela 7" where the USB product string says "Vela 7", so a test can see which of the
// two sources an answer came from. CMD, FWVER and FWPATCH are what the capabilities, revision and
// patch checks expect back.
const char kVelaID[] =
    "MFG:QV Imaging;MDL:QV Vela 7;CMD:PJL,PCL;CLS:PRINTER;SN:SN0042;FWVER:2.1.0;FWPATCH:3;";

std::string UsbRecord(const std::string& sysfs, const char* vendor, const char* product, const char* serial) {
    std::string r = "P: " + sysfs + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendor +
                    "\nA: idProduct=0101\nA: manufacturer=QV Imaging\nA: product=" + product + "\n";
    // A null serial leaves the attribute out altogether, as for a printer that has none. The "P:"
    // line must stay first, because add() reads the path from it.
    if (serial) {
        r += std::string("A: serial=") + serial + "\n";
    }
    return r;
}

// The printer interface below a device, with its device ID.
std::string InterfaceRecord(const std::string& sysfs, const std::string& deviceID) {
    // The suffix completes the interface's name: a path ending in "/1-1/1-1" becomes
    // "/1-1/1-1:1.0", a child of device 1-1.
    return "P: " + sysfs +
           ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=07\nA: ieee1284_id=" +
           deviceID + "\n";
}

// Writes the plug-in's name into the caller's own dictionary. The service puts its answers there
// too, so a test keeps the dictionary to read them after the call.
int Call(int service, CFStringRef category, CFStringRef plugin, CFMutableDictionaryRef params,
         NSObject* delegate = nullptr, SEL selector = nullptr) {
    CFDictionarySetValue(params, kTvxPluginName, plugin);
    return QVTrevix::executeService(service, category, params, delegate, selector);
}

int Management(int service, CFMutableDictionaryRef params, NSObject* delegate = nullptr) {
    return Call(service, kTvxServiceDeviceManagement, kDMF, params, delegate,
                delegate ? DiscoverySelector() : nullptr);
}

int Update(int service, CFMutableDictionaryRef params, NSObject* delegate = nullptr) {
    return Call(service, kTvxServiceDeviceUpdate, kNUDM, params, delegate,
                delegate ? UpdateSelector() : nullptr);
}

class USBServices : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. Clearing the records makes the first
    // job of each test number 0 and removes an exit status that an earlier run left.
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run it under umockdev-wrapper (umockdev_env.sh)";
        std::filesystem::remove_all(QV_TEST_BACKEND_RECORDS);
    }
    // gtest calls this even when SetUp failed, hence the check for null.
    void TearDown() override {
        if (testbed_ != nullptr) {
            g_object_unref(testbed_);
        }
    }
    std::string add(const std::string& record) {
        GError* error = nullptr;
        EXPECT_TRUE(umockdev_testbed_add_from_string(testbed_, record.c_str(), &error));
        if (error) {
            g_error_free(error);
        }
        // Skips "P: " and stops at the line's end: "P: /devices/x" has its newline at 13, so ten
        // characters from 3 give "/devices/x", and the answer is "/sys/devices/x". The testbed's
        // event and removal calls take this path.
        return "/sys" + record.substr(3, record.find('\n') - 3);
    }
    // The device goes in first, since the interface lies below it.
    void addVela() {
        add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-1", "3c4f", "Vela 7", "SN0042"));
        add(InterfaceRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1", kVelaID));
    }

    // Lives as long as the fixture, so the autoreleased dictionaries, strings and data stay valid
    // through the whole test body.
    NSAutoreleasePool pool_;
    UMockdevTestbed* testbed_ = nullptr;
};

TEST_F(USBServices, DiscoveryReportsTheMakersPrintersAsTheyComeAndGo) {
    // Both devices are there before discovery starts, so no event announces them; the start itself
    // has to look for what is present.
    addVela();
    add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-3", "046d", "Camera", "Z9"));
    NSRef<Collector*> reports = NSRef<Collector*>::adopt(Collector::alloc());
    NSRef<NSObject*> lock = NSRef<NSObject*>::adopt(NSClassFromString(CFSTR("NSLock"))->alloc());
    // Only this start passes a lock; the second one below passes no parameters, so discovery is
    // tried both ways.
    CFMutableDictionaryRef start = Params({{kTvxCriticalSectionLock, NSId(lock.get())}});
    ASSERT_EQ(Management(kTvxStartUSBDiscovery, start, reports.get()), kTvxSuccess);
    // The printer present is reported, the other vendor's device never.
    ASSERT_EQ(reports->waitFor(1), 1u);
    Collector::Call first = reports->calls()[0];
    EXPECT_EQ(first.category, "Device Management Services");
    EXPECT_EQ(first.service, kTvxStartUSBDiscovery);
    // The callback comes on a thread other than the caller's, which is why the test must wait for
    // it.
    EXPECT_NE(first.thread, std::this_thread::get_id());
    EXPECT_EQ(Text(CFDictionaryGetValue(first.info, kTvxDeviceURI)), kVelaURI);
    // The two CFBoolean values are single shared objects, so comparing pointers is enough.
    EXPECT_EQ(CFDictionaryGetValue(first.info, kTvxConnectionStatus), kCFBooleanTrue);
    EXPECT_EQ(Text(CFDictionaryGetValue(first.info, kTvxModelName)), "Vela 7");
    EXPECT_EQ(Text(CFDictionaryGetValue(first.info, kTvxVendorName)), "QV Imaging");
    EXPECT_EQ(Text(CFDictionaryGetValue(first.info, kTvxSerialNumber)), "SN0042");
    EXPECT_EQ(Number(CFDictionaryGetValue(first.info, kTvxConnectionType)), kTvxConnectionUSB);

    // Plugged in later: one without a serial number; then it is unplugged and told by what it was.
    std::string astra =
        add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-2", "3c4f", "Astra 300", nullptr));
    // Discovery is already running, so this event is what tells it of the new device.
    umockdev_testbed_uevent(testbed_, astra.c_str(), "add");
    ASSERT_EQ(reports->waitFor(2), 2u);
    EXPECT_EQ(Text(CFDictionaryGetValue(reports->calls()[1].info, kTvxDeviceURI)),
              "usb://QV%20Imaging/Astra%20300?serial=");
    // The event names the device by its path, so it is sent before the device leaves the testbed.
    umockdev_testbed_uevent(testbed_, astra.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, astra.c_str());
    ASSERT_EQ(reports->waitFor(3), 3u);
    Collector::Call gone = reports->calls()[2];
    EXPECT_EQ(Text(CFDictionaryGetValue(gone.info, kTvxDeviceURI)), "usb://QV%20Imaging/Astra%20300?serial=");
    EXPECT_EQ(CFDictionaryGetValue(gone.info, kTvxConnectionStatus), kCFBooleanFalse);
    // A departure carries the start service's number just as an arrival does; only the connection
    // status tells them apart.
    EXPECT_EQ(gone.service, kTvxStartUSBDiscovery);

    // A second start tells the new delegate about every printer present again.
    NSRef<Collector*> again = NSRef<Collector*>::adopt(Collector::alloc());
    // Discovery has not been stopped in between, so this start takes over from one still running.
    ASSERT_EQ(Management(kTvxStartUSBDiscovery, Params(), again.get()), kTvxSuccess);
    ASSERT_EQ(again->waitFor(1), 1u);
    EXPECT_EQ(Text(CFDictionaryGetValue(again->calls()[0].info, kTvxDeviceURI)), kVelaURI);

    // Stopped: later arrivals reach nobody.
    ASSERT_EQ(Management(kTvxStopUSBDiscovery, Params()), kTvxSuccess);
    std::string late =
        add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-4", "3c4f", "Vela 7", "SN0099"));
    umockdev_testbed_uevent(testbed_, late.c_str(), "add");
    // Silence can only be shown by waiting: the second callback must not come, so a passing run
    // spends the whole half second here and still counts one.
    EXPECT_EQ(again->waitFor(2, 0.5), 1u);
    // Vela present, Astra added, Astra removed. A fourth call would mean that the camera, the
    // second start or the late printer had reached the first delegate.
    EXPECT_EQ(reports->calls().size(), 3u);
}

TEST_F(USBServices, APrinterTellsItsUSBStringsAndItsDeviceID) {
    addVela();
    // One without a device ID.
    add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-2", "3c4f", "Astra 300", "SN7"));
    // Maker and model are written in other letter case than the USB strings, and the printer must
    // still be found.
    CFMutableDictionaryRef all =
        Params({{kTvxDeviceURI, CFSTR("usb://qv%20imaging/VELA%207?serial=SN0042")}});
    ASSERT_EQ(Management(kTvxGetDeviceInformation, all), kTvxSuccess);
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxDeviceURI)),
              "usb://qv%20imaging/VELA%207?serial=SN0042"); // as asked
    // The USB product string, not the device ID's "QV Vela 7".
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxModelName)), "Vela 7");
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxVendorName)), "QV Imaging");
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxSerialNumber)), "SN0042");
    EXPECT_EQ(Text(CFDictionaryGetValue(all, kTvxDeviceCapabilitiesString)), "PJL,PCL");
    EXPECT_EQ(Number(CFDictionaryGetValue(all, kTvxConnectionType)), kTvxConnectionUSB);
    EXPECT_EQ(CFDictionaryGetValue(all, kTvxConnectionStatus), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetValue(all, kTvxDeviceIP), nullptr);
    auto* device = NSObjectCast<TxDevice>(CFDictionaryGetValue(all, kTvxDevice));
    // Fatal, because the next line uses the pointer.
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Text(device->deviceName()), "Vela 7");

    // A service, the key it should fill, its result code, and the text expected under that key.
    struct Case {
        int service;
        CFStringRef key;
        int result;
        const char* value;
    };
    const Case cases[] = {
        {kTvxGetModelName, kTvxModelName, kTvxSuccess, "Vela 7"},
        {kTvxGetVendorName, kTvxVendorName, kTvxSuccess, "QV Imaging"},
        {kTvxGetSerialNumber, kTvxSerialNumber, kTvxSuccess, "SN0042"},
        {kTvxGetCapabilitiesString, kTvxDeviceCapabilitiesString, kTvxSuccess, "PJL,PCL"},
        {kTvxGetDeviceIP, kTvxDeviceIP, kTvxDeviceFailure, "<none>"}, // no address on USB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        // A fresh dictionary each time, so an answer left by one service cannot pass for the next
        // one's.
        CFMutableDictionaryRef one = Params({{kTvxDeviceURI, S(kVelaURI)}});
        EXPECT_EQ(Management(c.service, one), c.result);
        EXPECT_EQ(Text(CFDictionaryGetValue(one, c.key)), c.value);
    }
    CFMutableDictionaryRef type = Params({{kTvxDeviceURI, S(kVelaURI)}});
    ASSERT_EQ(Management(kTvxGetConnectionType, type), kTvxSuccess);
    EXPECT_EQ(Number(CFDictionaryGetValue(type, kTvxConnectionType)), kTvxConnectionUSB);

    CFMutableDictionaryRef revision = Params({{kTvxDeviceURI, S(kVelaURI)}});
    // The version services belong to the update category and its own plug-in, but find the printer
    // by the same URI.
    ASSERT_EQ(Update(kTvxGetFirmwareRevision, revision), kTvxSuccess);
    EXPECT_EQ(Text(CFDictionaryGetValue(revision, kTvxKeyFirmwareRevision)), "2.1.0");
    CFMutableDictionaryRef patch = Params({{kTvxDeviceURI, S(kVelaURI)}});
    ASSERT_EQ(Update(kTvxGetFirmwarePatchVersion, patch), kTvxSuccess);
    EXPECT_EQ(Text(CFDictionaryGetValue(patch, kTvxKeyFirmwarePatchVersion)), "3");
    // Without a device ID there is no version to tell; a printer that is not there is off line.
    EXPECT_EQ(Update(kTvxGetFirmwareRevision,
                     Params({{kTvxDeviceURI, CFSTR("usb://QV%20Imaging/Astra%20300?serial=SN7")}})),
              kTvxDeviceFailure);
    // Maker and model match the attached Vela and only the serial differs, so the serial must
    // count in the match. The result is then off line, while the Astra, which is found but has no
    // version to tell, gives a failure.
    const char* absent = "usb://QV%20Imaging/Vela%207?serial=OTHER";
    EXPECT_EQ(Management(kTvxGetDeviceInformation, Params({{kTvxDeviceURI, S(absent)}})), kTvxDeviceOffline);
    EXPECT_EQ(Update(kTvxGetFirmwareRevision, Params({{kTvxDeviceURI, S(absent)}})), kTvxDeviceOffline);
}

TEST_F(USBServices, AnImageGoesThroughTheBackendWithProgressThatAddsUp) {
    addVela();
    // 3,145,745 bytes, an odd length, so no power-of-two block larger than one byte divides it and
    // the last piece is a short one.
    std::string image = RandomBytes(3 * 1024 * 1024 + 17, 3);
    NSRef<Collector*> progress = NSRef<Collector*>::adopt(Collector::alloc());
    CFMutableDictionaryRef p =
        Params({{kTvxDeviceURI, S(kVelaURI)}, {kTvxKeyUpdateDataToDownload, Data(image)}});
    ASSERT_EQ(Update(kTvxUpdateDevice, p, progress.get()), kTvxSuccess);
    // Read without waiting: the callbacks must all have been made by the time the update call
    // returns. More than one shows that progress came during the transfer and not just at its end.
    EXPECT_GT(progress->calls().size(), 1u);
    EXPECT_EQ(CheckProgress(progress->calls(), static_cast<long long>(image.size())),
              static_cast<long long>(image.size()));
    std::string records = QV_TEST_BACKEND_RECORDS;
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of random bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(ReadFile(records + "/0.job") == image) << "the backend received other bytes";
    // The backend knows the printer by its device ID's maker and model; a job of one copy, no options.
    std::string args = ReadFile(records + "/0.args");
    // The first line is the device URI. Its model is "QV Vela 7" from the device ID, so it differs
    // from the kVelaURI that the caller passed.
    EXPECT_EQ(args.substr(0, args.find('\n')), "usb://QV%20Imaging/QV%20Vela%207?serial=SN0042");
    EXPECT_NE(args.find("\n1\n"), std::string::npos);
    // CUPS passes a backend the job's title, copies and options in that order, here one to a line:
    // "firmware", "1" and an empty line.
    EXPECT_NE(args.find("\nfirmware\n1\n\n"), std::string::npos) << args;

    // A backend that asks to be tried later: busy; any other failure: a failure.
    const std::pair<const char*, int> ends[] = {
        {"6", kTvxDeviceBusy}, {"7", kTvxDeviceBusy}, {"1", kTvxDeviceFailure}};
    for (auto [status, result] : ends) {
        SCOPED_TRACE(status);
        // The temporary stream closes at the end of this statement, so the status is on disk
        // before the update starts the backend.
        std::ofstream(records + "/exit-status") << status;
        EXPECT_EQ(Update(kTvxUpdateDevice,
                         Params({{kTvxDeviceURI, S(kVelaURI)}, {kTvxKeyUpdateDataToDownload, Data("x")}})),
                  result);
    }
    // A printer that is not there: off line, and no job.
    size_t jobs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(records)) {
        // The comparison adds 1 for a job file and 0 for others, such as the argument lists and
        // the exit status.
        jobs += entry.path().extension() == ".job";
    }
    // The exit status file still says 1, so a job that did start would end in a failure and not in
    // off line.
    EXPECT_EQ(
        Update(kTvxUpdateDevice, Params({{kTvxDeviceURI, CFSTR("usb://QV%20Imaging/Vela%207?serial=GONE")},
                                         {kTvxKeyUpdateDataToDownload, Data("x")}})),
        kTvxDeviceOffline);
    size_t after = 0;
    for (const auto& entry : std::filesystem::directory_iterator(records)) {
        after += entry.path().extension() == ".job";
    }
    // Compares with the count taken just before, so the check does not depend on how many jobs ran
    // above.
    EXPECT_EQ(after, jobs);
}

} // namespace
