// Device URIs, names and connection types of image-capture devices: USB devices read from udev
// records that umockdev provides (written here with known strings), network and other transports;
// and the scan device record's property-list form.

#include "capturekit_test_util.h"

#include <capturekit/ICADeviceDetail.h>
#include <capturekit/ICDeviceQVExtensions.h>
#include <capturekit/SCScanDevice.h>

#include <foundation/NSAutoreleasePool.h>

#include <umockdev.h>

namespace {

using qvtest::Str;
using qvtest::UTF8;

// A device as the scanner layer would make it.
class FakeDevice : public ICDevice {
    QV_OBJECT_CLASS(FakeDevice)
public:
    // The getters hand back the fields as they are, so a test shapes a device by assigning them
    // directly; a field left alone reads as null, or 0 for the location.
    CFStringRef transportType() const override { return transport_; }
    CFStringRef name() const override { return name_; }
    UInt32 usbLocationID() const override { return location_; }
    CFStringRef bonjourServiceName() const override { return bonjourName_; }
    CFStringRef bonjourServiceType() const override { return bonjourType_; }
    CFStringRef ipAddress() const override { return ip_; }
    CFStringRef modulePath() const override { return module_; }
    CFStringRef persistentIDString() const override { return id_; }

    NSRef<CFStringRef> transport_, name_, bonjourName_, bonjourType_, ip_, module_, id_;
    UInt32 location_ = 0;
};

const NSClass& FakeDevice::classObject() {
    // The class object is built once, on first use, and each later call returns the same one.
    static const NSClass c = NSClass::make<FakeDevice, ICDevice>("FakeDevice");
    return c;
}

// Null passes through, so a null in a test table means an absent property and not an empty string.
// The result is autoreleased and needs a pool around the caller.
CFStringRef S(const char* s) {
    return s ? Str(s) : nullptr;
}

// A USB device record: sysfs path, bus, port path, vendor and the three strings (null: absent).
std::string UsbRecord(const char* sysfs, int bus, const char* devpath, const char* vendor,
                      const char* manufacturer, const char* product, const char* serial) {
    // In umockdev's record format P: is the sysfs path, E: a udev property and A: a sysfs
    // attribute, one per line.
    std::string r = std::string("P: ") + sysfs + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    // The vendor is hexadecimal text without 0x, as in sysfs, while the bus number is written in
    // decimal.
    r += "A: busnum=" + std::to_string(bus) + "\nA: devpath=" + devpath + "\nA: idVendor=" + vendor +
         "\nA: idProduct=0101\n";
    // A null string leaves the whole attribute line out, as sysfs does for a device that lacks the
    // string; an empty attribute would be a different case.
    if (manufacturer) {
        r += std::string("A: manufacturer=") + manufacturer + "\n";
    }
    if (product) {
        r += std::string("A: product=") + product + "\n";
    }
    if (serial) {
        r += std::string("A: serial=") + serial + "\n";
    }
    return r;
}

class DeviceURIs : public ::testing::Test {
protected:
    void SetUp() override {
        // The testbed must exist before records can be added to it. It is made anew for each test
        // and dropped in TearDown.
        testbed_ = umockdev_testbed_new();
        // A failed ASSERT here makes gtest skip the test body, so the URI checks do not run
        // against the machine's real USB devices.
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run it under umockdev-wrapper (umockdev_env.sh)";
        // Bus and port path together give the location that the tests look up: bus 2 with path 1.3
        // is 0x02130000, the bus in the top byte and then one hex digit for each port.
        const std::string records[] = {
            UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-1", 1, "1", "3c4f", "QV Imaging",
                      "Scan Pro 500", "SN0042"),
            UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-2", 1, "2", "3c4f", "QV Imaging",
                      "Desk Scanner", nullptr),
            UsbRecord("/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.3", 2, "1.3", "3c4f", "Qu\xC3\xBCrvane",
                      "Scanner \xC3\x9Cn\xC3\xAF 5", "X1"),
            // Another maker's device: its strings are never taken.
            UsbRecord("/devices/pci0000:00/0000:00:14.0/usb3/3-1", 3, "1", "046d", "Other", "Camera", "Z9"),
        };
        for (const std::string& r : records) {
            // GLib wants the error pointer to be null on entry, hence a fresh one for each record.
            GError* error = nullptr;
            ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, r.c_str(), &error))
                << (error ? error->message : "?") << "\n"
                << r;
        }
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, so the pointer is checked before it is
        // released.
        if (testbed_ != nullptr) {
            g_object_unref(testbed_);
        }
    }
    UMockdevTestbed* testbed_ = nullptr;
};

TEST_F(DeviceURIs, AllTransportsInOneTable) {
    NSAutoreleasePool pool;
    // Each row gives the device's properties first and then the expected answers. A null transport
    // stands for a device that reports none.
    struct Case {
        const char* what;
        CFStringRef transport;
        const char* name;
        // The location selects the udev record: 0x01200000 is bus 1, port 2, the Desk Scanner
        // without a serial. Rows that are not USB leave it 0.
        UInt32 location;
        const char* bonjourName;
        const char* bonjourType;
        const char* ip;
        const char* persistentID; // the SANE device name
        // expected
        const char* uri; // null: none
        // A network device is expected to answer "Bonjour" even without a Bonjour service;
        // Bluetooth and a missing transport both give "--".
        const char* connectionType;
        // This is the device's own name, or an empty string when it has none, whereas the model
        // name stays null in that case.
        const char* deviceName;
        const char* serial;  // null: none
        const char* display; // null: none
    } cases[] = {
        {"USB, spaces in the product", ICTransportTypeUSB, "Scan Pro 500", 0x01100000, nullptr, nullptr,
         nullptr, nullptr, "usb://QV Imaging/Scan%20Pro%20500?serial=SN0042", "USB", "Scan Pro 500", "SN0042",
         "SN0042"},
        {"USB, no serial", ICTransportTypeUSB, "Desk Scanner", 0x01200000, nullptr, nullptr, nullptr, nullptr,
         "usb://QV Imaging/Desk%20Scanner?serial=", "USB", "Desk Scanner", nullptr, "--"},
        {"USB, no serial, a SANE name", ICTransportTypeUSB, "Desk Scanner", 0x01200000, nullptr, nullptr,
         nullptr, "qvscan:libusb:001:004", "usb://QV Imaging/Desk%20Scanner?serial=", "USB", "Desk Scanner",
         nullptr, "qvscan:libusb:001:004"},
        {"USB, not ASCII, behind a hub", ICTransportTypeUSB, "Scanner \xC3\x9Cn\xC3\xAF 5", 0x02130000,
         nullptr, nullptr, nullptr, nullptr, "usb://Qu\xC3\xBCrvane/Scanner%20%C3%9Cn%C3%AF%205?serial=X1",
         "USB", "Scanner \xC3\x9Cn\xC3\xAF 5", "X1", "X1"},
        {"USB, another maker's device there", ICTransportTypeUSB, "Camera", 0x03100000, nullptr, nullptr,
         nullptr, nullptr, "usb:///?serial=", "USB", "Camera", nullptr, "--"},
        {"USB, nothing at that location", ICTransportTypeUSB, "Gone", 0x04100000, nullptr, nullptr, nullptr,
         nullptr, "usb:///?serial=", "USB", "Gone", nullptr, "--"},
        {"network, Bonjour name with spaces", ICTransportTypeTCPIP, "QV Office", 0, "QV Office Scanner",
         "_scanner._tcp.", "192.168.1.20", "escl:http://192.168.1.20:80",
         "dnssd://QV%20Office%20Scanner._scanner._tcp.local./?bidi", "Bonjour", "QV Office Scanner", nullptr,
         "192.168.1.20"},
        {"network, no Bonjour service", ICTransportTypeTCPIP, "QV Office", 0, nullptr, nullptr, nullptr,
         nullptr, nullptr, "Bonjour", "QV Office", nullptr, "--"},
        {"network, no Bonjour service, a SANE name", ICTransportTypeTCPIP, "QV Office", 0, nullptr, nullptr,
         "192.0.2.7", "escl:http://192.0.2.7:8080/eSCL", "sane://escl%3Ahttp%3A%2F%2F192.0.2.7%3A8080%2FeSCL",
         "Bonjour", "QV Office", nullptr, "192.0.2.7"},
        {"Bluetooth", ICTransportTypeBluetooth, "QV Pocket", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
         "--", "QV Pocket", nullptr, "--"},
        {"no transport", nullptr, "QV Unknown", 0, nullptr, nullptr, nullptr, nullptr, nullptr, "--",
         "QV Unknown", nullptr, "--"},
        {"no transport, a SANE name with a space", nullptr, "QV Virtual Test Scanner", 0, nullptr, nullptr,
         nullptr, "test:0 a", "sane://test%3A0%20a", "--", "QV Virtual Test Scanner", nullptr, "test:0 a"},
        {"no name at all", nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "--", "",
         nullptr, "--"},
    };
    auto text = [](CFStringRef s) { return s ? UTF8(s) : std::string("<none>"); };
    auto want = [](const char* s) { return s ? std::string(s) : std::string("<none>"); };
    for (const Case& c : cases) {
        // A new device for each row keeps the properties of one row from leaking into the next.
        NSRef<FakeDevice*> d = NSRef<FakeDevice*>::adopt(FakeDevice::alloc());
        d->transport_ = c.transport;
        d->name_ = S(c.name);
        d->location_ = c.location;
        d->bonjourName_ = S(c.bonjourName);
        d->bonjourType_ = S(c.bonjourType);
        d->ip_ = S(c.ip);
        d->id_ = S(c.persistentID);
        // In a USB URI the product is percent-encoded as UTF-8 bytes but the vendor is left as it
        // is: "Scan Pro 500" becomes Scan%20Pro%20500 after a plain "QV Imaging". A missing serial
        // leaves "serial=" with nothing behind it. A SANE name used in place of a Bonjour service
        // is encoded whole, so ":" turns into %3A and "/" into %2F.
        EXPECT_EQ(text(ICDeviceQVExtensions::uri(d)), want(c.uri)) << c.what;
        EXPECT_EQ(text(ICDeviceQVExtensions::connectionType(d)), want(c.connectionType)) << c.what;
        EXPECT_EQ(text(ICDeviceQVExtensions::deviceName(d)), want(c.deviceName)) << c.what;
        // The model name is compared with the same column that filled name_, so the name has to
        // come back unchanged, null included.
        EXPECT_EQ(text(ICDeviceQVExtensions::modelName(d)), want(c.name)) << c.what;
        // The serial column is compared for USB rows alone, since that is where the strings of the
        // udev records come in.
        if (c.transport == ICTransportTypeUSB) {
            EXPECT_EQ(text(ICDeviceQVExtensions::serialNumber(d)), want(c.serial)) << c.what;
        }
        // The expected text is the serial for USB and the IP address for a network device. A USB
        // device without a serial, or a device without a transport, falls back to the SANE name,
        // and "--" remains when there is nothing to show.
        EXPECT_EQ(text(ICDeviceQVExtensions::displayInfoForConnectionType(d)), want(c.display)) << c.what;
        // The last three answers hand on the device's own properties without change, so they are
        // compared with the input columns.
        EXPECT_EQ(text(ICDeviceQVExtensions::bonjourName(d)), want(c.bonjourName)) << c.what;
        EXPECT_EQ(text(ICDeviceQVExtensions::bonjourType(d)), want(c.bonjourType)) << c.what;
        EXPECT_EQ(text(ICDeviceQVExtensions::internetAddress(d)), want(c.ip)) << c.what;
    }
}

TEST_F(DeviceURIs, StringsOfOneDevice) {
    NSAutoreleasePool pool;
    NSRef<ICADeviceDetail*> detail = NSRef<ICADeviceDetail*>::adopt(ICADeviceDetail::alloc());
    // Before the lookup there is no vendor string, so the values checked below must come from the
    // call that follows.
    EXPECT_EQ(detail->vendorName(), nullptr);
    // The lookup needs both the vendor and the location: bus 2, port 1, then port 3 leads to the
    // third record of SetUp.
    detail->deviceDetailsforthevendor(kQVDeviceVendorID, 0x02130000);
    EXPECT_EQ(UTF8(detail->vendorName()), "Qu\xC3\xBCrvane");
    EXPECT_EQ(UTF8(detail->productName()), "Scanner \xC3\x9Cn\xC3\xAF 5");
    EXPECT_EQ(UTF8(detail->serialNumber()), "X1");
    // The constant has to agree with the idVendor text "3c4f" in the records, or the lookups would
    // match none of them.
    EXPECT_EQ(kQVDeviceVendorID, 0x3c4f);
}

TEST(ScanDevice, ModuleNames) {
    NSAutoreleasePool pool;
    // No testbed is needed here, because a module name comes from the device's modulePath and not
    // from udev.
    NSRef<FakeDevice*> d = NSRef<FakeDevice*>::adopt(FakeDevice::alloc());
    // Without a module path the name is null, not an empty string.
    EXPECT_EQ(ICDeviceQVExtensions::deviceModuleName(d), nullptr);
    d->module_ = Str("/Library/Image Capture/Devices/QV Scanner 3.app");
    // The name is the last path component with its extension and spaces kept, while the path comes
    // back whole.
    EXPECT_EQ(UTF8(ICDeviceQVExtensions::deviceModuleName(d)), "QV Scanner 3.app");
    EXPECT_EQ(UTF8(ICDeviceQVExtensions::deviceModulePath(d)),
              "/Library/Image Capture/Devices/QV Scanner 3.app");
}

TEST(ScanDevice, PropertyListForm) {
    NSAutoreleasePool pool;
    NSRef<SCScanDevice*> only = NSRef<SCScanDevice*>::adopt(SCScanDevice::alloc()->init());
    only->setUri(CFSTR("usb://QV/X?serial=1"));
    // The vendor ID merely serves as a number at hand; the state has to be set so that its absence
    // from the form below means something.
    only->setState(static_cast<CFNumberRef>(
        CFAutorelease(CFNumberCreate(nullptr, kCFNumberSInt32Type, &kQVDeviceVendorID))));
    CFMutableDictionaryRef form = only->propertyListRepresentation();
    // A count of 1 shows two rules at once: the state is not written, and properties that were not
    // set get no entry.
    EXPECT_EQ(CFDictionaryGetCount(form), 1);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(form, CFSTR("uri")), CFSTR("usb://QV/X?serial=1")));
    // The form belongs to the caller, so it is released here before the variable is used again
    // below.
    CFRelease(form);

    CFMutableDictionaryRef archive = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(archive, CFSTR("modelName"), CFSTR("QV Scan Pro"));
    CFDictionarySetValue(archive, CFSTR("uri"), CFSTR("dnssd://QV._scanner._tcp.local./?bidi"));
    CFDictionarySetValue(archive, CFSTR("connectionType"), CFSTR("Bonjour"));
    CFDictionarySetValue(archive, CFSTR("deviceName"), CFSTR("Office"));
    CFDictionarySetValue(archive, CFSTR("productNumber"), CFSTR("Q1234A"));
    CFDictionarySetValue(archive, CFSTR("serialNumber"), kCFBooleanTrue); // no string: left out
    CFDictionarySetValue(archive, CFSTR("state"), kCFBooleanTrue);        // never restored
    // The archive holds five usable strings and two values that must be dropped: a boolean where
    // the serial string belongs, and a state.
    NSRef<SCScanDevice*> d = NSRef<SCScanDevice*>::adopt(SCScanDevice::alloc()->initWithArchive(archive));
    EXPECT_EQ(UTF8(d->modelName()), "QV Scan Pro");
    EXPECT_EQ(UTF8(d->deviceName()), "Office");
    EXPECT_EQ(UTF8(d->productNumber()), "Q1234A");
    EXPECT_EQ(d->serialNumber(), nullptr);
    EXPECT_EQ(d->state(), nullptr);
    // A restored record is data alone, with no live device attached to it.
    EXPECT_EQ(d->icDeviceRep(), nullptr);
    form = d->propertyListRepresentation();
    // With the two dropped entries removed, the archive is exactly what the record should write.
    // Comparing whole dictionaries also catches an extra key, which checks on single values would
    // miss.
    CFDictionaryRemoveValue(archive, CFSTR("serialNumber"));
    CFDictionaryRemoveValue(archive, CFSTR("state"));
    EXPECT_TRUE(CFEqual(form, archive));
    CFRelease(form);
    CFRelease(archive);
}

} // namespace
