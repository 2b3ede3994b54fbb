// USB arrivals and removals of the maker's devices, over udev records and events that umockdev
// provides (the program runs under its preload): devices present at the start, plugged in and
// unplugged later, another vendor's device, a device without a serial number, and a second start.

#include <airjoin/USBDeviceListHandler.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

#include <gtest/gtest.h>

#include <umockdev.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct Report {
    std::string uri, model, vendor, serial;
    long idVendor = -1, idProduct = -1, connectionType = -1;
    bool arrived = false;
};

std::string Text(CFDictionaryRef d, CFStringRef key) {
    const void* v = CFDictionaryGetValue(d, key);
    return v == nullptr || CFGetTypeID(v) != CFStringGetTypeID() ? "<none>" : qv::cf::UTF8(v);
}

long Long(CFDictionaryRef d, CFStringRef key) {
    const void* v = CFDictionaryGetValue(d, key);
    long n = -1;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    }
    return n;
}

void Collect(void* caller, CFDictionaryRef device) {
    Report r;
    r.uri = Text(device, kSTKDeviceURI);
    r.model = Text(device, kSTKModelName);
    r.vendor = Text(device, kSTKVendorName);
    r.serial = Text(device, kSTKSerialNumber);
    r.idVendor = Long(device, CFSTR("idVendor"));
    r.idProduct = Long(device, CFSTR("idProduct"));
    r.connectionType = Long(device, kSTKConnectionType);
    EXPECT_EQ(Text(device, kSTKServiceName), r.model);
    r.arrived = CFDictionaryGetValue(device, kSTKConnectionStatusOfDevice) == kCFBooleanTrue;
    static_cast<std::vector<Report>*>(caller)->push_back(r);
}

std::string UsbRecord(const char* sysfs, const char* vendor, const char* product, const char* serial) {
    std::string r = std::string("P: ") + sysfs +
                    "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendor +
                    "\nA: idProduct=0101\nA: manufacturer=QV Imaging\nA: product=" + product + "\n";
    if (serial) {
        r += std::string("A: serial=") + serial + "\n";
    }
    return r;
}

class USBNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        handler_ = USBDeviceListHandler::alloc();
        handler_->setUSBDiscoveryCallback(&reports_, &Collect);
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run it under umockdev-wrapper (umockdev_env.sh)";
    }
    void TearDown() override {
        handler_->stopUSBDiscovery();
        handler_->release();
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
        return "/sys" + record.substr(3, record.find('\n') - 3);
    }
    // Runs the run loop until n reports came (or the time passed), then a little longer for any extra.
    void runUntil(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (reports_.size() < n && std::chrono::steady_clock::now() < deadline) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false);
    }

    NSAutoreleasePool pool_;
    UMockdevTestbed* testbed_ = nullptr;
    USBDeviceListHandler* handler_ = nullptr;
    std::vector<Report> reports_;
};

TEST_F(USBNotifications, ArrivalAndRemovalOfTheMakersDevicesOnly) {
    add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-1", "3c4f", "Vela 7", "SN0042"));
    add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-3", "046d", "Camera", "Z9"));
    ASSERT_EQ(handler_->startUSBDiscovery(), 0);
    // The device already present is reported at once, the other vendor's never.
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].arrived);
    EXPECT_EQ(reports_[0].uri, "usb://QV%20Imaging/Vela%207?serial=SN0042");
    EXPECT_EQ(reports_[0].model, "Vela 7");
    EXPECT_EQ(reports_[0].vendor, "QV Imaging");
    EXPECT_EQ(reports_[0].serial, "SN0042");
    EXPECT_EQ(reports_[0].idVendor, 0x3c4f);
    EXPECT_EQ(reports_[0].idProduct, 0x0101);
    EXPECT_EQ(reports_[0].connectionType, 1);

    // Plugged in later: one without a serial number, and another vendor's (the testbed announces a
    // device it adds; the second announcement is folded into the first).
    std::string second =
        add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-2", "3c4f", "Astra 300", nullptr));
    umockdev_testbed_uevent(testbed_, second.c_str(), "add");
    std::string other = add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-4", "046d", "Mouse", "M1"));
    umockdev_testbed_uevent(testbed_, other.c_str(), "add");
    runUntil(2);
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_TRUE(reports_[1].arrived);
    EXPECT_EQ(reports_[1].uri, "usb://QV%20Imaging/Astra%20300?serial=");
    EXPECT_EQ(reports_[1].serial, "<none>");

    // Unplugged: the maker's device is reported as gone with what it was; the other vendor's is not.
    umockdev_testbed_uevent(testbed_, other.c_str(), "remove");
    umockdev_testbed_uevent(testbed_, second.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, second.c_str());
    runUntil(3);
    ASSERT_EQ(reports_.size(), 3u);
    EXPECT_FALSE(reports_[2].arrived);
    EXPECT_EQ(reports_[2].uri, "usb://QV%20Imaging/Astra%20300?serial=");
    EXPECT_EQ(reports_[2].model, "Astra 300");

    // After the stop nothing more comes.
    handler_->stopUSBDiscovery();
    std::string third = add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb1/1-5", "3c4f", "Vela 9", "S9"));
    umockdev_testbed_uevent(testbed_, third.c_str(), "add");
    runUntil(4, std::chrono::milliseconds(300));
    EXPECT_EQ(reports_.size(), 3u);
}

TEST_F(USBNotifications, StartingTwiceLeavesOneRegistration) {
    ASSERT_EQ(handler_->startUSBDiscovery(), 0);
    ASSERT_EQ(handler_->startUSBDiscovery(), 0);
    EXPECT_TRUE(reports_.empty());
    std::string dev = add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb2/2-1", "3c4f", "Vela 7", "A1"));
    umockdev_testbed_uevent(testbed_, dev.c_str(), "add");
    runUntil(1);
    ASSERT_EQ(reports_.size(), 1u); // one report per event
    umockdev_testbed_uevent(testbed_, dev.c_str(), "remove");
    runUntil(2);
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_FALSE(reports_[1].arrived);
}

// A callback that stops discovery while a report is delivered ends it cleanly.
TEST_F(USBNotifications, StoppingFromTheCallback) {
    struct Context {
        USBDeviceListHandler* handler;
        int reports = 0;
    } context{handler_};
    handler_->setUSBDiscoveryCallback(&context, [](void* caller, CFDictionaryRef) {
        auto* c = static_cast<Context*>(caller);
        ++c->reports;
        c->handler->stopUSBDiscovery();
    });
    add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb3/3-1", "3c4f", "Vela 7", "B1"));
    add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb3/3-2", "3c4f", "Vela 7", "B2"));
    ASSERT_EQ(handler_->startUSBDiscovery(), 0);
    EXPECT_EQ(context.reports, 1);
    ASSERT_EQ(handler_->startUSBDiscovery(), 0);
    EXPECT_EQ(context.reports, 2);
    std::string dev = add(UsbRecord("/devices/pci0000:00/0000:00:14.0/usb3/3-3", "3c4f", "Vela 7", "B3"));
    umockdev_testbed_uevent(testbed_, dev.c_str(), "add");
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false);
    EXPECT_EQ(context.reports, 2);
}

TEST(USBDeviceURIs, Escaping) {
    NSAutoreleasePool pool;
    EXPECT_EQ(qv::cf::UTF8(STKUSBDeviceURI(CFSTR("Qu\u00fcrvane"), CFSTR("A/B?c"), CFSTR("1 2"))),
              "usb://Qu%C3%BCrvane/A%2FB%3Fc?serial=1%202");
    EXPECT_EQ(STKUSBDeviceURI(nullptr, CFSTR("x"), nullptr), nullptr);
}

} // namespace
