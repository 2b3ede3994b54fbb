// URLs: file URLs from paths, parts, path changes, resolution and resource access.

#include "cf_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CFURLRef FileURL(const char* path, bool directory) {
    CFHolder<CFStringRef> p(Str(path));
    return CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, directory);
}

std::string FSPath(CFURLRef url) {
    char buf[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buf), sizeof buf)) {
        return "<none>";
    }
    return buf;
}

TEST(CFURL, FileURLsFromPaths) {
    struct Case {
        const char* path;
        bool directory;
        const char* string;
        const char* last;
        const char* extension; // null: none
    } cases[] = {
        {"/tmp/a b/c.txt", false, "file:///tmp/a%20b/c.txt", "c.txt", "txt"},
        {"/Library/Printers/qv/", true, "file:///Library/Printers/qv/", "qv", nullptr},
        {"/Library/Printers/qv/", false, "file:///Library/Printers/qv", "qv", nullptr},
        {"/", true, "file:///", "/", nullptr},
        {"/x/caf\xC3\xA9#1?;%.tar.gz", false, "file:///x/caf%C3%A9%231%3F%3B%25.tar.gz",
         "caf\xC3\xA9#1?;%.tar.gz", "gz"},
        {"/x/.hidden", false, "file:///x/.hidden", ".hidden", nullptr},
    };
    for (const Case& c : cases) {
        CFHolder<CFURLRef> u(FileURL(c.path, c.directory));
        ASSERT_NE(u.get(), nullptr) << c.path;
        EXPECT_EQ(UTF8(CFURLGetString(u)), c.string);
        CFHolder<CFStringRef> last(CFURLCopyLastPathComponent(u));
        EXPECT_EQ(UTF8(last), c.last);
        CFHolder<CFStringRef> ext(CFURLCopyPathExtension(u));
        EXPECT_EQ(ext.get() ? UTF8(ext) : std::string("<none>"), c.extension ? c.extension : "<none>")
            << c.path;
        EXPECT_EQ(CFURLHasDirectoryPath(u), c.directory || std::string(c.path) == "/");
        // The path comes back unescaped, without a trailing slash.
        std::string expected = c.path;
        while (expected.size() > 1 && expected.back() == '/') {
            expected.pop_back();
        }
        EXPECT_EQ(FSPath(u), expected);
        CFHolder<CFStringRef> fs(CFURLCopyFileSystemPath(u, kCFURLPOSIXPathStyle));
        EXPECT_EQ(UTF8(fs), expected);
    }
}

TEST(CFURL, FileNamesThatAreNotUTF8KeepTheirBytes) {
    // Latin-1 "café scan.png": the byte E9 is no UTF-8; it stays an escape, and the file system
    // representation gives the bytes back.
    const char name[] = "/tmp/caf\xE9 scan.png";
    CFHolder<CFURLRef> u(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(name), static_cast<CFIndex>(sizeof name - 1), false));
    ASSERT_NE(u.get(), nullptr);
    EXPECT_EQ(UTF8(CFURLGetString(u)), "file:///tmp/caf%E9%20scan.png");
    EXPECT_EQ(FSPath(u), name);
    // UTF-8 names are made as from a path.
    const char utf8[] = "/tmp/caf\xC3\xA9.png";
    CFHolder<CFURLRef> v(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(utf8), static_cast<CFIndex>(sizeof utf8 - 1), false));
    EXPECT_EQ(UTF8(CFURLGetString(v)), "file:///tmp/caf%C3%A9.png");
    EXPECT_EQ(FSPath(v), utf8);
}

TEST(CFURL, RelativePathIsMadeAbsolute) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    CFHolder<CFURLRef> u(FileURL("sub/file", false));
    EXPECT_EQ(FSPath(u), std::string(cwd) + "/sub/file");
}

TEST(CFURL, PathChanges) {
    CFHolder<CFURLRef> exe(
        FileURL("/Library/Printers/qv/cups/filters/inkrender.filter/Contents/MacOS/inkrender", false));
    // Three deletions from an executable give its bundle folder.
    CFHolder<CFURLRef> a(CFURLCreateCopyDeletingLastPathComponent(nullptr, exe));
    CFHolder<CFURLRef> b(CFURLCreateCopyDeletingLastPathComponent(nullptr, a));
    CFHolder<CFURLRef> c(CFURLCreateCopyDeletingLastPathComponent(nullptr, b));
    EXPECT_EQ(UTF8(CFURLGetString(c)), "file:///Library/Printers/qv/cups/filters/inkrender.filter/");
    CFHolder<CFURLRef> root(FileURL("/", true));
    CFHolder<CFURLRef> stillRoot(CFURLCreateCopyDeletingLastPathComponent(nullptr, root));
    EXPECT_EQ(UTF8(CFURLGetString(stillRoot)), "file:///");

    CFHolder<CFURLRef> appended(
        CFURLCreateCopyAppendingPathComponent(nullptr, c, CFSTR("Contents/Info plist"), false));
    EXPECT_EQ(UTF8(CFURLGetString(appended)),
              "file:///Library/Printers/qv/cups/filters/inkrender.filter/Contents/Info%20plist");
    CFHolder<CFURLRef> dir(CFURLCreateCopyAppendingPathComponent(nullptr, exe, CFSTR("x"), true));
    EXPECT_EQ(UTF8(CFURLGetString(dir)),
              "file:///Library/Printers/qv/cups/filters/inkrender.filter/Contents/MacOS/inkrender/x/");

    CFHolder<CFURLRef> withExt(CFURLCreateCopyAppendingPathExtension(nullptr, c, CFSTR("bak")));
    EXPECT_EQ(UTF8(CFURLGetString(withExt)),
              "file:///Library/Printers/qv/cups/filters/inkrender.filter.bak/");
    EXPECT_EQ(CFURLCreateCopyAppendingPathExtension(nullptr, root, CFSTR("bak")),
              nullptr); // empty last component
    CFHolder<CFURLRef> noExt(CFURLCreateCopyDeletingPathExtension(nullptr, c));
    EXPECT_EQ(UTF8(CFURLGetString(noExt)), "file:///Library/Printers/qv/cups/filters/inkrender/");
    CFHolder<CFURLRef> hidden(FileURL("/x/.profile", false));
    CFHolder<CFURLRef> keptHidden(CFURLCreateCopyDeletingPathExtension(nullptr, hidden));
    EXPECT_EQ(UTF8(CFURLGetString(keptHidden)), "file:///x/.profile");
}

TEST(CFURL, NetworkPartsAndResolution) {
    CFHolder<CFURLRef> u(CFURLCreateWithString(
        nullptr, CFSTR("ipp://us%40er:pa%20ss@printer.local:631/printers/q?x=1#f"), nullptr));
    ASSERT_NE(u.get(), nullptr);
    CFHolder<CFStringRef> scheme(CFURLCopyScheme(u)), host(CFURLCopyHostName(u)), user(CFURLCopyUserName(u)),
        password(CFURLCopyPassword(u)), path(CFURLCopyPath(u)), net(CFURLCopyNetLocation(u)),
        query(CFURLCopyQueryString(u, nullptr)), fragment(CFURLCopyFragment(u, nullptr));
    EXPECT_EQ(UTF8(scheme), "ipp");
    EXPECT_EQ(UTF8(host), "printer.local");
    EXPECT_EQ(UTF8(user), "us@er");
    EXPECT_EQ(UTF8(password), "pa ss");
    EXPECT_EQ(CFURLGetPortNumber(u), 631);
    EXPECT_EQ(UTF8(path), "/printers/q");
    EXPECT_EQ(UTF8(net), "us%40er:pa%20ss@printer.local:631");
    EXPECT_EQ(UTF8(query), "x=1");
    EXPECT_EQ(UTF8(fragment), "f");
    EXPECT_EQ(FSPath(u), "<none>"); // not a file URL

    CFHolder<CFURLRef> noPort(CFURLCreateWithString(nullptr, CFSTR("socket://[fe80::1]/"), nullptr));
    EXPECT_EQ(CFURLGetPortNumber(noPort), -1);
    CFHolder<CFStringRef> v6(CFURLCopyHostName(noPort));
    EXPECT_EQ(UTF8(v6), "fe80::1");

    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR("file:///a b"), nullptr), nullptr);
    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR("file:///a%2"), nullptr), nullptr);

    CFHolder<CFURLRef> base(FileURL("/a/b/c/", true));
    struct Case {
        const char* relative;
        const char* absolute;
    } cases[] = {{"d", "file:///a/b/c/d"},  {"../d", "file:///a/b/d"},      {"/x", "file:///x"},
                 {"./", "file:///a/b/c/"},  {"../../../../y", "file:///y"}, {"http://h/p", "http://h/p"},
                 {"?q", "file:///a/b/c/?q"}};
    for (const Case& c : cases) {
        CFHolder<CFStringRef> rs(Str(c.relative));
        CFHolder<CFURLRef> rel(CFURLCreateWithString(nullptr, rs, base));
        ASSERT_NE(rel.get(), nullptr) << c.relative;
        CFHolder<CFURLRef> abs(CFURLCopyAbsoluteURL(rel));
        EXPECT_EQ(UTF8(CFURLGetString(abs)), c.absolute) << c.relative;
        EXPECT_TRUE(CFEqual(CFURLGetString(rel), rs));
    }
}

class CFURLResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qvcfurl.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    CFURLRef URL(const std::string& rel, bool directory = false) {
        return FileURL((dir_ + rel).c_str(), directory);
    }
    std::string dir_;
};

TEST_F(CFURLResourceTest, WriteReadPropertiesAndDestroy) {
    CFHolder<CFURLRef> file(URL("/data.bin"));
    const UInt8 bytes[] = {1, 2, 3};
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, bytes, 3));
    int mode = 0640;
    CFHolder<CFNumberRef> modeNumber(CFNumberCreate(nullptr, kCFNumberIntType, &mode));
    const void* k[] = {kCFURLFilePOSIXMode};
    const void* v[] = {modeNumber.get()};
    CFHolder<CFDictionaryRef> props(CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks));
    SInt32 error = -1;
    ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(file, data, props, &error));
    EXPECT_EQ(error, 0);

    CFHolder<CFDataRef> readBack;
    CFHolder<CFDictionaryRef> readProps;
    ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(nullptr, file, readBack.out(), readProps.out(),
                                                         nullptr, &error));
    EXPECT_TRUE(CFEqual(readBack, data));
    EXPECT_EQ(CFDictionaryGetValue(readProps, kCFURLFileExists), kCFBooleanTrue);
    SInt32 m = 0, length = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(readProps, kCFURLFilePOSIXMode)),
                     kCFNumberSInt32Type, &m);
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(readProps, kCFURLFileLength)),
                     kCFNumberSInt32Type, &length);
    EXPECT_EQ(m & 07777, 0640);
    EXPECT_EQ(length, 3);

    CFHolder<CFURLRef> folder(URL("/sub/", true));
    ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(folder, nullptr, nullptr, &error));
    CFHolder<CFURLRef> parent(URL("", true));
    CFHolder<CFArrayRef> contents(static_cast<CFArrayRef>(
        CFURLCreatePropertyFromResource(nullptr, parent, kCFURLFileDirectoryContents, &error)));
    ASSERT_EQ(CFArrayGetCount(contents), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(contents, 0), file));
    EXPECT_TRUE(CFURLHasDirectoryPath(static_cast<CFURLRef>(CFArrayGetValueAtIndex(contents, 1))));

    CFBooleanRef isDir = nullptr;
    EXPECT_TRUE(CFURLCopyResourcePropertyForKey(folder, kCFURLIsDirectoryKey, &isDir, nullptr));
    EXPECT_EQ(isDir, kCFBooleanTrue);
    EXPECT_TRUE(CFURLResourceIsReachable(file, nullptr));

    EXPECT_TRUE(CFURLDestroyResource(file, &error));
    EXPECT_TRUE(CFURLDestroyResource(folder, &error));
    EXPECT_FALSE(CFURLDestroyResource(file, &error));
    EXPECT_EQ(error, kCFURLResourceNotFoundError);
}

TEST_F(CFURLResourceTest, MissingResources) {
    CFHolder<CFURLRef> missing(URL("/nothing"));
    // Asking only whether it exists succeeds and says no.
    CFHolder<CFBooleanRef> exists(static_cast<CFBooleanRef>(
        CFURLCreatePropertyFromResource(nullptr, missing, kCFURLFileExists, nullptr)));
    EXPECT_EQ(exists.get(), kCFBooleanFalse);
    SInt32 error = 0;
    CFHolder<CFDataRef> data;
    EXPECT_FALSE(
        CFURLCreateDataAndPropertiesFromResource(nullptr, missing, data.out(), nullptr, nullptr, &error));
    EXPECT_EQ(error, kCFURLResourceNotFoundError);
    EXPECT_EQ(data.get(), nullptr);
    CFHolder<CFErrorRef> why;
    EXPECT_FALSE(CFURLResourceIsReachable(missing, why.out()));
    EXPECT_EQ(CFErrorGetCode(why), ENOENT);
    CFHolder<CFURLRef> web(CFURLCreateWithString(nullptr, CFSTR("http://example.invalid/"), nullptr));
    EXPECT_FALSE(
        CFURLCreateDataAndPropertiesFromResource(nullptr, web, data.out(), nullptr, nullptr, &error));
    EXPECT_EQ(error, kCFURLUnknownSchemeError);
}

} // namespace
