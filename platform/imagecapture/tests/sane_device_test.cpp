// Scanners as SANE lists them: the name from the vendor and model texts (or the model file), the
// transport and address from the device name, the persistent id.

#include <imagecapture/ICScannerDevice.h>

#include <corefoundation/CFString.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Text(CFStringRef s) {
    return s != nullptr ? qv::cf::UTF8(s) : std::string("<none>");
}

// The vendor goes in front unless the model already begins with it, compared without regard to
// case: "qv" and "QV Astra 300" stay "QV Astra 300". When one text is empty, the other stands
// alone.
TEST(SANEDevice, NamedByVendorAndModel) {
    struct Case {
        const char* vendor;
        const char* model;
        const char* name;
    } cases[] = {
        {"QV", "Astra 300", "QV Astra 300"},
        {"QV", "QVSim Duplex", "QV QVSim Duplex"},
        {"QV", "QV Astra 300", "QV Astra 300"}, // the model says the vendor already
        {"qv", "QV Astra 300", "QV Astra 300"},
        {"Noname", "frontend-tester", "frontend-tester"}, // SANE's test backend knows no vendor
        {"", "Astra", "Astra"},
        {"QV", "", "QV"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ICScannerDevice::nameFromSANE(c.vendor, c.model), c.name) << c.vendor << "|" << c.model;
    }
}

TEST(SANEDevice, TransportAndAddressFromTheDeviceName) {
    // airscan's configured devices have their URL in airscan.conf; found ones name no address.
    char dir[] = "/tmp/sane-device-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so dir has to be a writable array, not a pointer
    // to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a device looks it up. The entries cover a quoted name, a bare name and one behind a
    // semicolon, which must count as absent.
    std::ofstream(std::string(dir) + "/airscan.conf") << "[options]\ndiscovery = enable\n\n[devices]\n"
                                                         "\"QV Office\" = http://192.0.2.40:8080/eSCL, eSCL\n"
                                                         "; \"QV Old\" = http://192.0.2.99/eSCL\n"
                                                         "QV Lab = https://[2001:db8::7]/eSCL\n";
    setenv("SANE_CONFIG_DIR", dir, 1);
    struct Case {
        const char* saneName;
        CFStringRef transport;
        const char* address;
    } cases[] = {
        {"qvscan:libusb:001:004", ICTransportTypeUSB, "<none>"},
        {"net:192.0.2.5:qvscan:libusb:001:004", ICTransportTypeTCPIP, "192.0.2.5"},
        {"net:[2001:db8::5]:test:0", ICTransportTypeTCPIP, "2001:db8::5"},
        {"escl:http://192.0.2.7:8080", ICTransportTypeTCPIP, "192.0.2.7"},
        {"escl:https://[2001:db8::9]:443/eSCL", ICTransportTypeTCPIP, "2001:db8::9"},
        {"airscan:e0:QV Office", ICTransportTypeTCPIP, "192.0.2.40"},
        {"airscan:e1:QV Lab", ICTransportTypeTCPIP, "2001:db8::7"},
        {"airscan:e2:QV Old", ICTransportTypeTCPIP, "<none>"},
        {"airscan:w3:QV Found On The Network", ICTransportTypeTCPIP, "<none>"},
        {"test:0", nullptr, "<none>"},
        {"qvsim:0", nullptr, "<none>"},
    };
    ICScannerModel model;
    model.modelName = "QV Listed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saneName);
        NSRef<ICScannerDevice*> d =
            NSRef<ICScannerDevice*>::adopt(ICScannerDevice::create(c.saneName, "QV", "Model 1", model));
        // Both sides go through Text, so transports compare by content and an expected nullptr
        // matches a device without one.
        EXPECT_EQ(Text(d->transportType()), Text(c.transport));
        EXPECT_EQ(Text(d->ipAddress()), c.address);
        EXPECT_EQ(Text(d->persistentIDString()), c.saneName);
        EXPECT_EQ(Text(d->name()), "QV Listed"); // the model file's name comes first
    }
    // An empty model entry has no name to offer, so the name falls back to the vendor and model
    // texts.
    NSRef<ICScannerDevice*> unnamed =
        NSRef<ICScannerDevice*>::adopt(ICScannerDevice::create("test:1", "Noname", "frontend-tester", {}));
    EXPECT_EQ(Text(unnamed->name()), "frontend-tester");
    unsetenv("SANE_CONFIG_DIR");
    // The file goes first, since rmdir removes only an empty directory.
    unlink((std::string(dir) + "/airscan.conf").c_str());
    rmdir(dir);
}

} // namespace
