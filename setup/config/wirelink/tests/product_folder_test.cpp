// The access-point table of the installer, from the product files of its host bundle ("Supported
// Products" beside its resources; the tests' host bundle, made this program's main bundle before
// anything asks for it), and of the setup assistant (the device setup folder); another host has none.

#include <wirelink/STKWSOWUtils_WSOW.h>

#include <installerplugin/STKPluginHost.h>
#include <installerplugin/STKUtilities.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The lambda runs while the program's static data is set up, before the first test starts. Both
// objects come from Create calls and are released once the bundle is set. The result is kept so
// that the test can stop at once if the bundle could not be used.
[[maybe_unused]] const bool kHostBundle = [] {
    CFStringRef path = CFStringCreateWithCString(nullptr, QV_TEST_HOST_BUNDLE, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    bool made = QVBundleSetMainBundle(url, nullptr);
    CFRelease(url);
    CFRelease(path);
    return made;
}();

// Null and non-string values become "(none)", so a lookup that finds nothing shows up as a failed
// comparison rather than a crash. The text must fit in 1023 bytes plus the terminator, which
// leaves room for the long bundle paths.
std::string UTF8(CFTypeRef s) {
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID()) {
        return "(none)";
    }
    char buf[1024];
    CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// A host that is the application named, without a window.
class Host : public STKPluginHost {
public:
    // Constructing a host registers it for the whole process, and destroying it sets the process
    // host to null, not to an earlier host. Two hosts must therefore not overlap.
    explicit Host(STKHostApplication application) : application_(application) { setProcessHost(this); }
    ~Host() override { setProcessHost(nullptr); }
    void pluginPageDidChange(STKBasePlugin*) override {}
    void pluginGotoNext(STKBasePlugin*) override {}
    void pluginGotoPrevious(STKBasePlugin*) override {}
    void pluginLoadNamed(STKBasePlugin*, CFStringRef) override {}
    id mainWindow() override { return nullptr; }
    STKHostApplication hostApplication() const override { return application_; }
    void writeLog(const char*) override {}

private:
    STKHostApplication application_;
};

} // namespace

TEST(ProductFolder, TheInstallersProductFilesNameTheirModelsAccessPoints) {
    ASSERT_TRUE(kHostBundle);
    NSAutoreleasePool pool;
    Host installer(STKHostApplication::installer);
    ASSERT_TRUE(STKUtilities::isInstallerApp());
    EXPECT_EQ(STKWSOWUtils_WSOW::productFolder(),
              std::string(QV_TEST_HOST_BUNDLE) + "/Contents/Supported Products");
    CFArrayRef files = STKWSOWUtils_WSOW::productFilesList();
    ASSERT_NE(files, nullptr);
    // The count is asserted, not just expected, because index 0 is read next.
    ASSERT_EQ(CFArrayGetCount(files), 1);
    EXPECT_EQ(UTF8(CFArrayGetValueAtIndex(files, 0)),
              std::string(QV_TEST_HOST_BUNDLE) + "/Contents/Supported Products/QV Demo 4200.plist");
    // The ending 0A1B2C is six characters of 0-9A-F, as the pattern QV-Demo4200-[0-9A-F]{6} below
    // asks for.
    EXPECT_EQ(UTF8(STKWSOWUtils_WSOW::modelNameForSSID(CFSTR("QV-Demo4200-0A1B2C"))), "QV Demo 4200");
    EXPECT_EQ(UTF8(STKWSOWUtils_WSOW::fixedIPForSSID(CFSTR("QV-Demo4200-0A1B2C"))), "192.168.223.1");
    CFDictionaryRef table = STKWSOWUtils_WSOW::availableSSIDInfo();
    ASSERT_NE(table, nullptr);
    auto entry = static_cast<CFDictionaryRef>(CFDictionaryGetValue(table, CFSTR("QV-Demo4200-[0-9A-F]{6}")));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(entry, CFSTR("Marketing Name"))), "QV Demo 4200 Wireless");
}

TEST(ProductFolder, TheSetupAssistantReadsTheDeviceSetupFolderAndOtherHostsNone) {
    NSAutoreleasePool pool;
    {
        // The inner scope ends the assistant's registration before the updater registers.
        Host assistant(STKHostApplication::setupAssistant);
        EXPECT_EQ(STKWSOWUtils_WSOW::productFolder(), STKDeviceSetupFileReader::deviceSetupFolder());
    }
    Host updater(STKHostApplication::firmwareUpdater);
    // Without a product folder the path is an empty string, while the list and the table are null
    // rather than empty collections.
    EXPECT_EQ(STKWSOWUtils_WSOW::productFolder(), "");
    EXPECT_EQ(STKWSOWUtils_WSOW::productFilesList(), nullptr);
    EXPECT_EQ(STKWSOWUtils_WSOW::availableSSIDInfo(), nullptr);
}
