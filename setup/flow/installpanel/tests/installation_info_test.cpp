// The installation facts and their two argument forms.

#include <installpanel/STKInstallationInfo.h>

#include "install_fixture.h"

#include <gtest/gtest.h>

namespace {

using installtest::S;
using installtest::Text;

// Copies the current arguments into plain strings, so a test can compare them with a vector in one
// step. The array must be non-null even when no fact is set, because CFArrayGetCount does not
// accept null.
std::vector<std::string> Arguments() {
    std::vector<std::string> out;
    CFArrayRef a = STKInstallationInfo::installationInfo()->installationArguments();
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
        out.push_back(Text(CFArrayGetValueAtIndex(a, i)));
    }
    return out;
}

TEST(STKInstallationInfo, StartsEmptyAndKeepsAValueWhenGivenNone) {
    NSAutoreleasePool pool;
    // Both checks need every fact still unset, so they come before the first setter call.
    EXPECT_TRUE(Arguments().empty());
    EXPECT_EQ(Text(STKInstallationInfo::installationInfo()->installationArgumentsAsStrings()), "");

    STKInstallationInfo::installationInfo()->setDeviceModal(NSRef<CFStringRef>::adopt(S("QV Demo 4200")));
    STKInstallationInfo::installationInfo()->setDeviceModal(nullptr);
    // Every instance shares the facts.
    EXPECT_EQ(Text(STKInstallationInfo::installationInfo()->deviceModal()), "QV Demo 4200");
    // A fact that was never set reads as null, whereas the joined argument string above is empty
    // text.
    EXPECT_EQ(STKInstallationInfo::installationInfo()->deviceIP(), nullptr);
}

// Sets all five facts itself, so a model name left by the test above cannot change the result.
TEST(STKInstallationInfo, WritesEachFactAsKeyColonValueUnchanged) {
    NSAutoreleasePool pool;
    STKInstallationInfo* info = STKInstallationInfo::installationInfo();
    // kCFNumberLongType makes CFNumberCreate read a long through this pointer, so the variable's
    // type must match.
    long usb = 1;
    NSRef<CFNumberRef> connection =
        NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberLongType, &usb));
    // Set in another order than they are written.
    info->setDeviceIP(NSRef<CFStringRef>::adopt(S("192.168.0.20")));
    // The percent signs and quotes would come out altered if the value were used as a format
    // string or escaped.
    info->setDeviceSerialNumber(NSRef<CFStringRef>::adopt(S("CN%d 100% \"x\"")));
    info->setConnectionType(connection);
    info->setDeviceModal(NSRef<CFStringRef>::adopt(S("QV Demo 4200")));
    info->setInstallationType(STKCustomInstall);
    std::vector<std::string> expected{"InstallationType:CustomInstall", "ConnectionType:1",
                                      "ModelName:QV Demo 4200", "SerialNumber:CN%d 100% \"x\"",
                                      "DeviceIP:192.168.0.20"};
    EXPECT_EQ(Arguments(), expected);
    // Each argument is wrapped in quotes and followed by a space, the last one included.
    EXPECT_EQ(Text(info->installationArgumentsAsStrings()),
              "\"InstallationType:CustomInstall\" \"ConnectionType:1\" \"ModelName:QV Demo 4200\" "
              "\"SerialNumber:CN%d 100% \"x\"\" \"DeviceIP:192.168.0.20\" ");
}

} // namespace
