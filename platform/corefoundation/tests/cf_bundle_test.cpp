// Bundles: a tiny bundle made by the test, its Info.plist, resources and localized strings, and the
// main bundle found from the running executable.

#include "cf_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

void WritePlist(const std::string& path, CFPropertyListRef plist, CFPropertyListFormat format) {
    CFHolder<CFDataRef> data(CFPropertyListCreateData(nullptr, plist, format, 0, nullptr));
    ASSERT_NE(data.get(), nullptr);
    WriteFile(path, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                static_cast<size_t>(CFDataGetLength(data))));
}

CFDictionaryRef Dict(std::initializer_list<std::pair<const char*, const char*>> entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (auto& e : entries) {
        CFHolder<CFStringRef> k(Str(e.first)), v(Str(e.second));
        CFDictionarySetValue(d, k, v);
    }
    return d;
}

std::string PathOf(CFURLRef url) {
    char buf[PATH_MAX];
    if (url == nullptr ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf)) {
        return "<none>";
    }
    return buf;
}

class CFBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qvcfbundle.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        bundle_ = root_ + "/Sample.filter";
        std::string contents = bundle_ + "/Contents";
        for (const std::string& d : {bundle_, contents, contents + "/MacOS", contents + "/Resources",
                                     contents + "/Resources/XMLData", contents + "/Resources/en.lproj",
                                     contents + "/Resources/de.lproj"}) {
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        }
        CFHolder<CFDictionaryRef> info(Dict({{"CFBundleIdentifier", "com.qv.test.sample"},
                                             {"CFBundleExecutable", "sample"},
                                             {"CFBundleVersion", "1.2.3b4"},
                                             {"CFBundleDevelopmentRegion", "en"}}));
        WritePlist(contents + "/Info.plist", info, kCFPropertyListXMLFormat_v1_0);
        WriteFile(contents + "/MacOS/sample", "#!/bin/sh\n");
        chmod((contents + "/MacOS/sample").c_str(), 0755);
        WriteFile(contents + "/MacOS/helper", "#!/bin/sh\n");
        WriteFile(contents + "/Resources/XMLData/product.xml", "<product/>");
        WriteFile(contents + "/Resources/XMLData/other.xml", "<product/>");
        WriteFile(contents + "/Resources/en.lproj/only-english.txt", "en");
        // The old text format for English, a property list for German.
        WriteFile(contents + "/Resources/en.lproj/Localizable.strings",
                  "/* English */\n\"HELLO\" = \"Hello\";\n\"ONLY_EN\" = \"English only\";\n");
        CFHolder<CFDictionaryRef> german(Dict({{"HELLO", "Hallo"}}));
        WritePlist(contents + "/Resources/de.lproj/Localizable.strings", german,
                   kCFPropertyListBinaryFormat_v1_0);
        CFHolder<CFDictionaryRef> other(Dict({{"KEY", "from other table"}}));
        WritePlist(contents + "/Resources/en.lproj/Other.strings", other, kCFPropertyListXMLFormat_v1_0);
        WriteFile(contents + "/Resources/en.lproj/Empty.strings", "");
        unsetenv("APPLE_LANGUAGE");
        setenv("LANG", "C", 1);
    }
    void TearDown() override {
        unsetenv("APPLE_LANGUAGE");
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    CFBundleRef Create() {
        CFHolder<CFStringRef> p(Str(bundle_.c_str()));
        CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true));
        return CFBundleCreate(nullptr, url);
    }
    std::string Localized(CFBundleRef b, const char* key, const char* value = nullptr,
                          const char* table = nullptr) {
        CFHolder<CFStringRef> k(Str(key));
        CFHolder<CFStringRef> v(value ? Str(value) : nullptr);
        CFHolder<CFStringRef> t(table ? Str(table) : nullptr);
        CFHolder<CFStringRef> s(CFBundleCopyLocalizedString(b, k, v, t));
        return UTF8(s);
    }
    std::string root_, bundle_;
};

TEST_F(CFBundleTest, InfoAndLocations) {
    CFHolder<CFBundleRef> b(Create());
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(UTF8(CFBundleGetIdentifier(b)), "com.qv.test.sample");
    EXPECT_EQ(
        UTF8(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(b, CFSTR("CFBundleVersion")))),
        "1.2.3b4");
    EXPECT_EQ(CFBundleGetVersionNumber(b), 0x01236004u);
    CFHolder<CFURLRef> bundleURL(CFBundleCopyBundleURL(b)), exe(CFBundleCopyExecutableURL(b)),
        res(CFBundleCopyResourcesDirectoryURL(b)), plugins(CFBundleCopyBuiltInPlugInsURL(b)),
        helper(CFBundleCopyAuxiliaryExecutableURL(b, CFSTR("helper"))),
        none(CFBundleCopyAuxiliaryExecutableURL(b, CFSTR("absent")));
    EXPECT_EQ(PathOf(bundleURL), bundle_);
    EXPECT_EQ(PathOf(exe), bundle_ + "/Contents/MacOS/sample");
    EXPECT_EQ(PathOf(res), bundle_ + "/Contents/Resources");
    EXPECT_EQ(PathOf(plugins), bundle_ + "/Contents/PlugIns");
    EXPECT_EQ(PathOf(helper), bundle_ + "/Contents/MacOS/helper");
    EXPECT_EQ(none.get(), nullptr);

    // The same folder answers the same bundle while it lives; the identifier finds it.
    CFHolder<CFBundleRef> again(Create());
    EXPECT_EQ(again.get(), b.get());
    EXPECT_EQ(CFGetRetainCount(b), 2);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.qv.test.sample")), b.get());
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.qv.absent")), nullptr);

    CFHolder<CFStringRef> missingPath(Str((root_ + "/Missing.bundle").c_str()));
    CFHolder<CFURLRef> missing(
        CFURLCreateWithFileSystemPath(nullptr, missingPath, kCFURLPOSIXPathStyle, true));
    EXPECT_EQ(CFBundleCreate(nullptr, missing), nullptr);
}

TEST_F(CFBundleTest, Resources) {
    CFHolder<CFBundleRef> b(Create());
    CFHolder<CFURLRef> xml(CFBundleCopyResourceURL(b, CFSTR("product"), CFSTR("xml"), CFSTR("XMLData")));
    EXPECT_EQ(PathOf(xml), bundle_ + "/Contents/Resources/XMLData/product.xml");
    CFHolder<CFURLRef> folder(CFBundleCopyResourceURL(b, CFSTR("XMLData"), nullptr, nullptr));
    EXPECT_TRUE(CFURLHasDirectoryPath(folder));
    CFHolder<CFURLRef> localized(CFBundleCopyResourceURL(b, CFSTR("only-english"), CFSTR(".txt"), nullptr));
    EXPECT_EQ(PathOf(localized), bundle_ + "/Contents/Resources/en.lproj/only-english.txt");
    CFHolder<CFURLRef> forGerman(
        CFBundleCopyResourceURLForLocalization(b, CFSTR("only-english"), CFSTR("txt"), nullptr, CFSTR("de")));
    EXPECT_EQ(forGerman.get(), nullptr);
    CFHolder<CFURLRef> missing(CFBundleCopyResourceURL(b, CFSTR("product"), CFSTR("xml"), nullptr));
    EXPECT_EQ(missing.get(), nullptr);
    CFHolder<CFArrayRef> all(CFBundleCopyResourceURLsOfType(b, CFSTR("xml"), CFSTR("XMLData")));
    EXPECT_EQ(CFArrayGetCount(all), 2);
    CFHolder<CFArrayRef> languages(CFBundleCopyBundleLocalizations(b));
    ASSERT_EQ(CFArrayGetCount(languages), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(languages, 0), CFSTR("de")));
}

TEST_F(CFBundleTest, LocalizedStrings) {
    CFHolder<CFBundleRef> b(Create());
    EXPECT_EQ(Localized(b, "HELLO"), "Hello");     // text format, the development region
    EXPECT_EQ(Localized(b, "MISSING"), "MISSING"); // a missing key answers the key
    EXPECT_EQ(Localized(b, "MISSING", "fallback"), "fallback");
    EXPECT_EQ(Localized(b, "MISSING", ""), "MISSING");
    EXPECT_EQ(Localized(b, "KEY", nullptr, "Other"), "from other table");
    EXPECT_EQ(Localized(b, "KEY", nullptr, "Empty"), "KEY");
    EXPECT_EQ(Localized(b, "KEY", nullptr, "NoSuchTable"), "KEY");
    setenv("APPLE_LANGUAGE", "de", 1);
    EXPECT_EQ(Localized(b, "HELLO"), "Hallo");          // a binary property list
    EXPECT_EQ(Localized(b, "ONLY_EN"), "English only"); // falls back to the next language
    setenv("APPLE_LANGUAGE", "de_CH.UTF-8", 1);
    EXPECT_EQ(Localized(b, "HELLO"), "Hallo");
    EXPECT_EQ(Localized(nullptr, "HELLO"), "HELLO");
}

TEST(CFBundlePreferredLocalizations, FollowTheEnvironmentThenEnglishThenTheFirst) {
    const void* values[] = {CFSTR("German"), CFSTR("English"), CFSTR("fr")};
    CFHolder<CFArrayRef> offered(CFArrayCreate(nullptr, values, 3, &kCFTypeArrayCallBacks));
    struct Row {
        const char* language; // APPLE_LANGUAGE
        const char* first;
    } rows[] = {{"de_DE.UTF-8", "German"}, {"fr_CA", "fr"}, {"ja", "English"}, {"C", "English"}};
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    for (const Row& row : rows) {
        setenv("APPLE_LANGUAGE", row.language, 1);
        CFHolder<CFArrayRef> preferred(CFBundleCopyPreferredLocalizationsFromArray(offered));
        ASSERT_GT(CFArrayGetCount(preferred), 0) << row.language;
        CFHolder<CFStringRef> first(Str(row.first));
        EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(preferred, 0), first)) << row.language;
    }
    setenv("APPLE_LANGUAGE", "ja", 1);
    const void* only[] = {CFSTR("es")};
    CFHolder<CFArrayRef> spanish(CFArrayCreate(nullptr, only, 1, &kCFTypeArrayCallBacks));
    CFHolder<CFArrayRef> fallback(CFBundleCopyPreferredLocalizationsFromArray(spanish));
    ASSERT_EQ(CFArrayGetCount(fallback), 1);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(fallback, 0), CFSTR("es")));
    CFHolder<CFArrayRef> none(CFBundleCopyPreferredLocalizationsFromArray(nullptr));
    EXPECT_EQ(CFArrayGetCount(none), 0);
    unsetenv("APPLE_LANGUAGE");
}

TEST(CFBundleMain, PlainProgramFolderIsTheMainBundle) {
    if (std::getenv("QV_EXPECT_MAIN_BUNDLE") != nullptr) {
        GTEST_SKIP() << "runs inside the bundle check below";
    }
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string self = exe;
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    CFHolder<CFURLRef> exeURL(CFBundleCopyExecutableURL(main)), bundleURL(CFBundleCopyBundleURL(main));
    EXPECT_EQ(PathOf(exeURL), self);
    EXPECT_EQ(PathOf(bundleURL), self.substr(0, self.rfind('/')));
    EXPECT_EQ(CFBundleGetMainBundle(), main);
    EXPECT_NE(CFBundleGetFunctionPointerForName(main, CFSTR("malloc")), nullptr);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(main, CFSTR("no_such_function_anywhere")), nullptr);
}

TEST(CFBundleMain, ExecutableInsideABundle) {
    if (const char* expected = std::getenv("QV_EXPECT_MAIN_BUNDLE")) {
        // Second half: this copy of the program runs from <bundle>/Contents/MacOS.
        CFBundleRef main = CFBundleGetMainBundle();
        CFHolder<CFURLRef> url(CFBundleCopyBundleURL(main));
        EXPECT_EQ(PathOf(url), expected);
        EXPECT_EQ(UTF8(CFBundleGetIdentifier(main)), "com.qv.test.main");
        CFHolder<CFURLRef> exe(CFBundleCopyExecutableURL(main));
        EXPECT_EQ(PathOf(exe), std::string(expected) + "/Contents/MacOS/runner");
        return;
    }
    char templ[] = "/tmp/qvcfmain.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string root = templ, bundle = root + "/Runner.app";
    ASSERT_EQ(std::system(("mkdir -p '" + bundle + "/Contents/MacOS' && cp /proc/" +
                           std::to_string(getpid()) + "/exe '" + bundle + "/Contents/MacOS/runner'")
                              .c_str()),
              0);
    CFHolder<CFDictionaryRef> info(
        Dict({{"CFBundleIdentifier", "com.qv.test.main"}, {"CFBundleExecutable", "runner"}}));
    WritePlist(bundle + "/Contents/Info.plist", info, kCFPropertyListXMLFormat_v1_0);
    std::string cmd =
        "QV_EXPECT_MAIN_BUNDLE='" + bundle + "' '" + bundle +
        "/Contents/MacOS/runner' --gtest_filter=CFBundleMain.ExecutableInsideABundle > /dev/null";
    int status = std::system(cmd.c_str());
    std::system(("rm -rf '" + root + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CFBundleMain, AHostNamesTheBundleItPlays) {
    if (const char* bundle = std::getenv("QV_PLAY_BUNDLE")) {
        // Second half, in a process of its own: the main bundle is made once per process.
        std::string root = std::string(bundle).substr(0, std::string(bundle).rfind('/'));
        CFHolder<CFStringRef> path(Str(bundle));
        CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true));
        CFHolder<CFDictionaryRef> entries(Dict({{"CFBundleIdentifier", "com.qv.Installer"}}));
        CFHolder<CFStringRef> none(Str((root + "/none").c_str()));
        CFHolder<CFURLRef> noFolder(CFURLCreateWithFileSystemPath(nullptr, none, kCFURLPOSIXPathStyle, true));
        EXPECT_FALSE(QVBundleSetMainBundle(noFolder, entries));
        EXPECT_TRUE(QVBundleSetMainBundle(url, entries));
        CFBundleRef main = CFBundleGetMainBundle();
        CFHolder<CFURLRef> got(CFBundleCopyBundleURL(main));
        CFHolder<CFURLRef> settings(
            CFBundleCopyResourceURL(main, CFSTR("Settings"), CFSTR("plist"), nullptr));
        EXPECT_EQ(PathOf(got), bundle);
        EXPECT_EQ(UTF8(CFBundleGetIdentifier(main)), "com.qv.Installer");
        EXPECT_EQ(
            UTF8(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(main, CFSTR("CFBundleName")))),
            "Host");
        EXPECT_NE(settings.get(), nullptr);
        EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.qv.Installer")), main);
        EXPECT_FALSE(QVBundleSetMainBundle(url, nullptr)); // too late now
        return;
    }
    char templ[] = "/tmp/qvcfhost.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string root = templ, bundle = root + "/Host.app";
    CFHolder<CFDictionaryRef> info(
        Dict({{"CFBundleName", "Host"}, {"CFBundleIdentifier", "com.qv.fixture"}}));
    ASSERT_EQ(std::system(("mkdir -p '" + bundle + "/Contents/Resources'").c_str()), 0);
    WritePlist(bundle + "/Contents/Info.plist", info, kCFPropertyListXMLFormat_v1_0);
    WriteFile(bundle + "/Contents/Resources/Settings.plist", "<plist><dict/></plist>");
    std::string cmd = "QV_PLAY_BUNDLE='" + bundle + "' /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=CFBundleMain.AHostNamesTheBundleItPlays > /dev/null";
    int status = std::system(cmd.c_str());
    std::system(("rm -rf '" + root + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
