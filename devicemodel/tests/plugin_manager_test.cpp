// The plug-in manager over the test plug-ins in the framework's PlugIns folder and a mock plug-in in the
// caches folder: matching, folder order and the cache, system-version limits, the mock test mode (off
// unless the setting switches it on), mock implementors registered by code, and folders whose owner or
// mode would let someone else place code.

#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/ADMXMLParserFactory.h>
#include <devicemodel/DMConstants.h>

#include <qv_config.h>

#include "dm_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using dmtest::S;
using dmtest::Text;

namespace {

// SetUp() deletes and rebuilds this folder, so it must stay below the test root prefix. A test
// further down checks that the manager uses the same path.
const std::string kMockFolder = std::string(QV_ROOT_PREFIX) + "/Library/Caches/DMF/MockPlugIns";

// The result is autoreleased and lives until the fixture's pool is drained at the end of the test.
CFDictionaryRef Matching(CFStringRef key, CFTypeRef value) {
    const void* k = key;
    const void* v = value;
    return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, &k, &v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
}

// The root of the XML has to be a dictionary, because the cast does not check it. The result is
// immutable and autoreleased.
CFDictionaryRef Plist(const std::string& xml) {
    CFPropertyListRef p = CFPropertyListCreateWithData(nullptr, dmtest::D(xml), 0, nullptr, nullptr);
    return static_cast<CFDictionaryRef>(CFAutorelease(p));
}

// A missing class becomes a readable text, so a failed lookup shows up as a comparison failure and
// not as a null dereference.
std::string ClassName(const NSClass* cls) {
    return cls ? cls->name() : "(none)";
}

// Switches the mock plug-in test mode in the installation settings, keeping the other settings.
void SetMockPlugIns(bool on) {
    std::string path = QV_DMF_SETTINGS_PATH;
    CFPropertyListRef old = CFPropertyListCreateWithData(nullptr, dmtest::D(dmtest::ReadFile(path)),
                                                         kCFPropertyListImmutable, nullptr, nullptr);
    // Settings that cannot be parsed, or whose root is not a dictionary, are replaced by an empty
    // dictionary, so the switch can still be stored.
    CFMutableDictionaryRef settings =
        old && CFGetTypeID(old) == CFDictionaryGetTypeID()
            ? CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(old))
            : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(settings, CFSTR("DMMockPlugInsEnabled"), on ? kCFBooleanTrue : kCFBooleanFalse);
    CFDataRef xml = CFPropertyListCreateData(nullptr, settings, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    ::mkdir((std::string(QV_ROOT_PREFIX) + "/Library").c_str(), 0755);
    ::mkdir((std::string(QV_ROOT_PREFIX) + "/Library/Preferences").c_str(), 0755);
    // The new text goes to a neighbour in the same folder, because a rename replaces its target in
    // one step only within one file system.
    dmtest::WriteFile(path + ".new", dmtest::Bytes(xml));
    std::rename((path + ".new").c_str(), path.c_str()); // readers see the old file or the new one
    CFRelease(xml);
    CFRelease(settings);
    if (old != nullptr) {
        CFRelease(old);
    }
}

class PlugInManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = ADMPlugInManager::sharedManager();
        // The folder is built afresh for each test, since tests rename the plug-in and change file
        // modes in it.
        std::system(("rm -rf '" + kMockFolder + "' && mkdir -p '" + kMockFolder +
                     "' && cp -r '" QV_TEST_MOCK_PLUGINS "/TestMock.plugin' '" + kMockFolder + "/'")
                        .c_str());
        // The manager is shared and outlives a test, so both the stored setting and the
        // implementors registered by code are put back to a known start.
        SetMockPlugIns(false);
        manager_->unregisterMockImplementorsForScheme(S("qvmock")); // when the tests share one process
    }
    void TearDown() override {
        // The setting lives in a file that outlasts the process, so it is switched off again here
        // even when a test returned early.
        SetMockPlugIns(false);
        std::system(("rm -rf '" + kMockFolder + "'").c_str());
    }
    const NSClass* Lookup(const NSProtocol& protocol, CFStringRef key, CFTypeRef value) {
        return manager_->implementorForProtocol(&protocol, Matching(key, value));
    }

    // It lasts as long as the fixture, so dictionaries from Matching() and Plist() can be used
    // anywhere in a test without being released.
    NSAutoreleasePool pool_;
    // The shared instance, not owned by the fixture and so not released.
    ADMPlugInManager* manager_ = nullptr;
};

TEST_F(PlugInManagerTest, OneManager) {
    EXPECT_EQ(ADMPlugInManager::sharedManager(), manager_);
    ADMPlugInManager* again = ADMPlugInManager::alloc()->init();
    EXPECT_EQ(again, manager_);
    // Balances the alloc and init above. Since init handed back the shared manager, it must have
    // given the caller a reference for this.
    again->release();
    EXPECT_EQ(manager_->implementorForProtocol(nullptr, Matching(kDMServiceConnectionType, S("IP"))),
              nullptr);
    // Both a null protocol and a null dictionary give no class instead of failing.
    EXPECT_EQ(manager_->implementorForProtocol(&IDMDevice::protocol(), nullptr), nullptr);
}

TEST_F(PlugInManagerTest, RegularPlugInsByConnectionType) {
    // Both test discovery plug-ins serve "IP"; the first in the folder wins. The first one's types are an
    // array holding "USB" and "IP".
    EXPECT_EQ(ClassName(Lookup(IDMServiceDiscovery::protocol(), kDMServiceConnectionType, S("IP"))),
              "TestDiscoveryA");
    // The same question again: an answer kept from the first lookup has to be the same class.
    EXPECT_EQ(ClassName(Lookup(IDMServiceDiscovery::protocol(), kDMServiceConnectionType, S("IP"))),
              "TestDiscoveryA");
    EXPECT_EQ(ClassName(Lookup(IDMServiceDiscovery::protocol(), kDMServiceConnectionType, S("USB"))),
              "TestDiscoveryA");
    EXPECT_EQ(ClassName(Lookup(IDMDevice::protocol(), kDMServiceConnectionType, S("IP"))), "TestDeviceA");
    // No plug-in for the type, and a plug-in whose class is not in its code.
    EXPECT_EQ(Lookup(IDMServiceDiscovery::protocol(), kDMServiceConnectionType, S("Rendezvous")), nullptr);
    EXPECT_EQ(Lookup(IDMDevice::protocol(), kDMServiceConnectionType, S("Bluetooth")), nullptr);
    // The classes found are the loaded ones, known by name.
    EXPECT_EQ(NSClassFromString(S("TestDiscoveryA")),
              Lookup(IDMServiceDiscovery::protocol(), kDMServiceConnectionType, S("IP")));
    const NSClass* made = Lookup(IDMDevice::protocol(), kDMServiceConnectionType, S("IP"));
    // The object is only allocated and never initialised; that is enough to look at its type.
    NSObject* device = made->alloc();
    // The property list merely names the class for the protocol; this proves that the class really
    // implements the interface.
    EXPECT_NE(dynamic_cast<IDMDevice*>(device), nullptr);
    device->release();
}

TEST_F(PlugInManagerTest, CandidateBundlesInFolderOrder) {
    // Unlike a lookup, which settles on one class, this returns each candidate bundle in the order
    // in which a lookup would prefer them.
    CFArrayRef bundles =
        manager_->pluginsFromBaseDir(manager_->plugInsPath(), Matching(kDMServiceConnectionType, S("IP")));
    ASSERT_NE(bundles, nullptr);
    std::vector<std::string> ids;
    for (CFIndex i = 0; i < CFArrayGetCount(bundles); ++i) {
        ids.push_back(Text(CFBundleGetIdentifier(
            static_cast<CFBundleRef>(const_cast<void*>(CFArrayGetValueAtIndex(bundles, i))))));
    }
    // Both plug-ins serve IP, and A stands before B; this order is what makes TestDiscoveryA win
    // the lookups of the previous test.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"com.qv.dmf.test.TestDiscoveryA", "com.qv.dmf.test.TestDiscoveryB"}));
    // No match gives null and not an empty array, and so does a folder that does not exist.
    EXPECT_EQ(
        manager_->pluginsFromBaseDir(manager_->plugInsPath(), Matching(kDMServiceConnectionType, S("Fax"))),
        nullptr);
    EXPECT_EQ(manager_->pluginsFromBaseDir(S(QV_TEST_FRAMEWORK_DIR "/Contents/NoSuchFolder"),
                                           Matching(kDMServiceConnectionType, S("IP"))),
              nullptr);
    // The XML parser plug-in, by the classes it carries; the framework's own class names its folder.
    EXPECT_TRUE(manager_->loadPlugInForClass(&ADMXMLParserFactory::classObject(),
                                             Matching(kDMPlugInClasses, S("ADMLibXMLParserImp"))));
    // The folder is the same as in the call before and only the wanted class differs, so the
    // refusal comes from the matching.
    EXPECT_FALSE(manager_->loadPlugInForClass(&ADMXMLParserFactory::classObject(),
                                              Matching(kDMPlugInClasses, S("ADMNoSuchParser"))));
    EXPECT_TRUE(manager_->loadPlugInMatching(Matching(kDMServiceConnectionType, S("USB"))));
}

TEST_F(PlugInManagerTest, SystemVersionLimits) {
    // On the build's system version (10.6.8) only the plug-in whose limits admit it serves.
    EXPECT_EQ(ClassName(Lookup(IDMDevice::protocol(), kDMServiceConnectionType, S("QVIP"))),
              "TestCurrentDevice");
    // Each row puts its keys into a plug-in's properties and asks about one version. The lower
    // limit is inclusive and the upper one exclusive. Parts compare as numbers: 10.10 is above
    // 10.9, although it sorts before it as text. A missing part counts as zero, so 10.6.0 is not
    // below 10.6. Without keys there is no limit.
    struct Case {
        const char* keys;
        const char* version;
        bool allowed;
    } cases[] = {
        {"<key>DMSystemVersionEqualOrAbove</key><string>10.6</string>", "10.5.8", false},
        {"<key>DMSystemVersionEqualOrAbove</key><string>10.6</string>", "10.6.0", true},
        {"<key>DMSystemVersionBelow</key><string>10.6</string>", "10.5.8", true},
        {"<key>DMSystemVersionBelow</key><string>10.6</string>", "10.6", false},
        {"<key>DMSystemVersionBelow</key><string>10.6</string>", "10.6.0", false},
        {"<key>DMSystemVersionEqualOrAbove</key><string>10.9</string>", "10.10", true},
        {"<key>DMSystemVersionBelow</key><string>10.10</string>", "10.9.5", true},
        {"<key>LSMinimumSystemVersion</key><string>10.5</string>", "10.4.11", false},
        {"<key>LSMinimumSystemVersion</key><string>10.5</string>", "10.5", true},
        // The framework's own lower limit takes the place of the general one.
        {"<key>DMSystemVersionEqualOrAbove</key><string>10.4</string><key>LSMinimumSystemVersion</"
         "key><string>10.7</string>",
         "10.5", true},
        {"", "10.5", true},
    };
    for (const Case& c : cases) {
        CFDictionaryRef info =
            Plist(std::string("<plist version=\"1.0\"><dict>") + c.keys + "</dict></plist>");
        ASSERT_NE(info, nullptr);
        // With DMSystemVersionEqualOrAbove 10.4 and LSMinimumSystemVersion 10.7, version 10.5
        // passes: only the first of the two lower limits is applied.
        EXPECT_EQ(ADMPlugInManager::allowedBySystemVersion(info, S(c.version)), c.allowed)
            << c.keys << " on " << c.version;
    }
}

TEST_F(PlugInManagerTest, MockPlugInsAreOffUnlessTheSettingSwitchesThemOn) {
    CFDictionaryRef mock = Matching(kDMMockScheme, S("qvmock"));
    EXPECT_EQ(manager_->mockImplementorForProtocol(&ADMIOProvider::protocol(), mock), nullptr);
    EXPECT_EQ(manager_->implementorForProtocol(&ADMInterface::protocol(), mock), nullptr);
    EXPECT_FALSE(manager_->loadPlugInMatching(mock));
    // This has to come before the setting is switched on, because the lookups after that load the
    // plug-in's code and the class is then known by name.
    EXPECT_EQ(NSClassFromString(S("TestMockProvider")), nullptr); // its code was never loaded
    EXPECT_EQ(Text(manager_->mockPlugInsPath()), kMockFolder);

    SetMockPlugIns(true);
    // The same manager answered null to this request a moment ago, so a refusal must not be
    // remembered once the setting changes.
    EXPECT_EQ(ClassName(manager_->implementorForProtocol(&ADMIOProvider::protocol(), mock)),
              "TestMockProvider");
    // One mock plug-in serves several protocols; the scheme picks the plug-in and the protocol
    // picks the class inside it.
    EXPECT_EQ(ClassName(manager_->implementorForProtocol(&ADMInterface::protocol(), mock)), "TestMockConfig");
    // A named class that is neither a provider nor an interface that answers initWithServiceInfo: is skipped.
    EXPECT_EQ(manager_->implementorForProtocol(&ADMInterfaceInitialization::protocol(), mock), nullptr);
    // A regular plug-in that names a scheme does not serve mock requests.
    EXPECT_EQ(
        manager_->implementorForProtocol(&ADMIOProvider::protocol(), Matching(kDMMockScheme, S("qvsim"))),
        nullptr);
    EXPECT_TRUE(manager_->loadPlugInMatching(mock));
}

TEST_F(PlugInManagerTest, AMockFolderOthersMayWriteIsNotUsed) {
    // A bundle of its own path, so that no earlier test of the same process has loaded it.
    ASSERT_EQ(
        std::rename((kMockFolder + "/TestMock.plugin").c_str(), (kMockFolder + "/OpenMock.plugin").c_str()),
        0);
    // Switched on first, so that the refusals below can come only from the file modes.
    SetMockPlugIns(true);
    // An explicit chmod is used because the mode given when a folder is created is reduced by the
    // umask.
    ASSERT_EQ(::chmod(kMockFolder.c_str(), 0777), 0);
    CFDictionaryRef mock = Matching(kDMMockScheme, S("qvmock"));
    EXPECT_EQ(manager_->implementorForProtocol(&ADMIOProvider::protocol(), mock), nullptr);
    EXPECT_FALSE(manager_->loadPlugInMatching(mock));
    // The folder is put right again, so the next refusal depends on the mode of the code file
    // alone.
    ASSERT_EQ(::chmod(kMockFolder.c_str(), 0755), 0);
    std::string bundleCode = kMockFolder + "/OpenMock.plugin/Contents/MacOS/TestMock";
    ASSERT_EQ(::chmod(bundleCode.c_str(), 0777), 0); // the code itself
    EXPECT_EQ(manager_->implementorForProtocol(&ADMIOProvider::protocol(), mock), nullptr);
    ASSERT_EQ(::chmod(bundleCode.c_str(), 0755), 0);
    // The same request succeeds once both modes are back, which shows that the modes caused the
    // refusals and that these were not remembered.
    EXPECT_EQ(ClassName(manager_->implementorForProtocol(&ADMIOProvider::protocol(), mock)),
              "TestMockProvider");
}

TEST_F(PlugInManagerTest, MockImplementorsRegisteredByCode) {
    SetMockPlugIns(true);
    // Registering supplies only class names, so the classes themselves must be loaded before a
    // lookup can find them.
    ASSERT_TRUE(manager_->loadPlugInMatching(Matching(kDMMockScheme, S("qvmock")))); // brings the classes
    SetMockPlugIns(false); // registered implementors serve in any mode
    // Builds properties in the form a mock plug-in carries. The factory also names TestMockBad for
    // ADMIOProvider, yet the lookups below return the class under DMMockIOProvider, so that key
    // decides for providers.
    auto info = [](const char* scheme, const char* provider) {
        return Plist(
            std::string("<plist version=\"1.0\"><dict><key>DMMockScheme</key><string>") + scheme +
            "</string><key>DMMockIOProvider</key><string>" + provider +
            "</string><key>DMMockFactories</key><dict><key>F</key><dict><key>ADMInterface</key>"
            "<string>TestMockConfig</string><key>ADMIOProvider</key><string>TestMockBad</string></dict>"
            "</dict></dict></plist>");
    };
    manager_->registerMockImplementors(info("abcd", "TestMockProvider"));
    manager_->registerMockImplementors(info("abcde", "TestMockProvider"));
    manager_->registerMockImplementors(info("xyz", "TestMockConfig")); // no provider: nothing
    // One scheme begins with the other; each has to be found under its own full name.
    for (const char* scheme : {"abcd", "abcde"}) {
        CFDictionaryRef m = Matching(kDMMockScheme, S(scheme));
        EXPECT_EQ(ClassName(manager_->implementorForProtocol(&ADMIOProvider::protocol(), m)),
                  "TestMockProvider");
        EXPECT_EQ(ClassName(manager_->implementorForProtocol(&ADMInterface::protocol(), m)),
                  "TestMockConfig");
    }
    EXPECT_EQ(manager_->implementorForProtocol(&ADMInterface::protocol(), Matching(kDMMockScheme, S("xyz"))),
              nullptr);
    // Unregistering a scheme also drops the schemes that begin with it.
    manager_->unregisterMockImplementorsForScheme(S("ABCD"));
    for (const char* scheme : {"abcd", "abcde"}) {
        EXPECT_EQ(
            manager_->implementorForProtocol(&ADMIOProvider::protocol(), Matching(kDMMockScheme, S(scheme))),
            nullptr)
            << scheme;
    }
    // An empty and a null scheme only have to be accepted; nothing is checked after these calls.
    manager_->unregisterMockImplementorsForScheme(S(""));
    manager_->unregisterMockImplementorsForScheme(nullptr);
}

TEST_F(PlugInManagerTest, ImplementorNamesFromAPlugInsProperties) {
    CFDictionaryRef info = Plist(
        "<plist version=\"1.0\"><dict><key>DMPlugInProtocol2ImplementorMap</key><dict><key>IDMDevice</key>"
        "<string>Dev</string></dict><key>DMMockIOProvider</key><string>Prov</string><key>DMMockFactories</"
        "key>"
        "<dict><key>B</key><dict><key>ADMInterface</key><string>FromB</string></dict><key>A</key><dict>"
        "<key>ADMInterface</key><string>FromA</string></dict></dict></dict></plist>");
    EXPECT_EQ(Text(manager_->implementorNameForProtocolRegular(&IDMDevice::protocol(), info)), "Dev");
    // The properties do name a class for ADMInterface, but only among the mock factories, and the
    // regular lookup reads only the protocol map.
    EXPECT_EQ(manager_->implementorNameForProtocolRegular(&ADMInterface::protocol(), info), nullptr);
    EXPECT_EQ(Text(manager_->implementorNameForProtocolMock(&ADMIOProvider::protocol(), info)), "Prov");
    // Factory B is written first, yet A answers. A dictionary keeps no order, so the factories are
    // taken in the order of their names, which makes the result repeatable.
    EXPECT_EQ(Text(manager_->implementorNameForProtocolMock(&ADMInterface::protocol(), info)), "FromA");
    // The reverse of the regular case: the protocol map is not used for mock requests.
    EXPECT_EQ(manager_->implementorNameForProtocolMock(&IDMDevice::protocol(), info), nullptr);
    // The presence of the scheme key alone decides; no plug-in for the scheme x has to exist.
    EXPECT_TRUE(manager_->isMockPlugInRequested(Matching(kDMMockScheme, S("x"))));
    EXPECT_FALSE(manager_->isMockPlugInRequested(Matching(kDMServiceConnectionType, S("x"))));
}

} // namespace
