#include "host/ABundle.h"
#include "host/ADictionary.h"
#include "host/AURL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Text(AQVString value) {
    const char* bytes = value.GetUTF8String();
    return bytes ? bytes : "<null>";
}

// A scratch folder removed at the end of each test.
class AScratch : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/host_url_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fRoot = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + fRoot + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void Write(const std::string& relative, const std::string& content) {
        std::string path = fRoot + "/" + relative;
        std::string folder = path.substr(0, path.rfind('/'));
        std::string command = "mkdir -p '" + folder + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ofstream(path) << content;
    }
    AURL At(const std::string& relative, bool directory = false) {
        return AURL(AQVString((fRoot + "/" + relative).c_str()), kCFURLPOSIXPathStyle, directory);
    }
    std::string fRoot;
};

TEST(AURL, PathComponents) {
    AURL url(AQVString("/a/b/file.txt"), kCFURLPOSIXPathStyle, false);
    EXPECT_EQ(Text(url.GetLastPathComponent()), "file.txt");
    EXPECT_EQ(Text(url.GetPathExtension()), "txt");
    EXPECT_EQ(Text(url.GetScheme()), "file");
    EXPECT_EQ(Text(url.GetFileSystemPath()), "/a/b/file.txt");
    EXPECT_EQ(url.GetPort(), -1);

    AURL changed(url);
    changed.DeletePathExtension();
    changed.AppendPathExtension(AQVString("plist"));
    EXPECT_EQ(Text(changed.GetFileSystemPath()), "/a/b/file.plist");
    EXPECT_EQ(Text(url.GetFileSystemPath()), "/a/b/file.txt") << "copies share, changes replace";
    changed.DeleteLastPathComponent();
    changed.AppendPathComponent(AQVString("sub"), true);
    EXPECT_TRUE(changed.HasDirectoryPath());
    EXPECT_EQ(Text(changed.GetFileSystemPath()), "/a/b/sub");

    AURL root(AQVString("/"), kCFURLPOSIXPathStyle, true);
    AQVString before = root.GetString();
    root.AppendPathExtension(AQVString("x"));
    EXPECT_EQ(Text(root.GetString()), Text(before)) << "an empty last component takes no extension";

    AURL executable(AQVString("/L/inkrender.filter/Contents/MacOS/inkrender"), kCFURLPOSIXPathStyle, false);
    EXPECT_EQ(Text(executable.GetEnclosingBundleURL().GetFileSystemPath()), "/L/inkrender.filter");

    AURL remote(AQVString("ipp://user:secret@host:631/printers/q"), AURL());
    EXPECT_EQ(Text(remote.GetHostName()), "host");
    EXPECT_EQ(remote.GetPort(), 631);
    EXPECT_EQ(Text(remote.GetUserName()), "user");
    EXPECT_TRUE(remote < url || url < remote);
    EXPECT_TRUE(remote == AURL(remote));

    AURL missing;
    EXPECT_TRUE(missing.GetString().IsEmpty());
    EXPECT_FALSE(missing.Exists());
    struct stat status;
    EXPECT_EQ(missing.LStat(status), -1);
    EXPECT_EQ(missing.CreateData(), nullptr);
}

TEST_F(AScratch, FilesAndFolders) {
    AURL file = At("deep/er/file.bin");
    EXPECT_FALSE(file.Exists());
    EXPECT_FALSE(file.CreateFile(false, 0, nullptr)) << "no parent folder";
    const UInt8 bytes[] = {'q', 'v'};
    CFDataRef data = CFDataCreate(nullptr, bytes, 2);
    EXPECT_TRUE(file.CreateFile(true, 0755, data));
    CFRelease(data);
    EXPECT_TRUE(file.Exists());
    EXPECT_TRUE(file.IsFile());
    EXPECT_FALSE(file.IsDirectory());
    EXPECT_EQ(file.GetFileLength(), 2u);
    uint16_t mode = 0;
    EXPECT_TRUE(file.GetPOSIXMode(mode));
    EXPECT_EQ(mode & 0777, 0755);
    EXPECT_TRUE(file.SetPOSIXMode(0600));
    EXPECT_TRUE(file.GetPOSIXMode(mode));
    EXPECT_EQ(mode & 0777, 0600);
    CFDataRef read = file.CreateData();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(CFDataGetLength(read), 2);
    CFRelease(read);
    struct stat status;
    EXPECT_EQ(file.LStat(status), 0);
    EXPECT_EQ(At("nothing").LStat(status), ENOENT);

    AURL folder = At("deep", true);
    EXPECT_TRUE(folder.IsDirectory());
    EXPECT_FALSE(folder.CreateFile(false, 0, nullptr)) << "a folder is no file";
    CFArrayRef contents = folder.CreateDirectoryContents();
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(CFArrayGetCount(contents), 1);
    CFRelease(contents);

    AURL made = At("a/b/c", true);
    EXPECT_FALSE(made.CreateDirectory(false, 0));
    EXPECT_TRUE(made.CreateDirectory(true, 0700));
    EXPECT_TRUE(made.IsDirectory());

    EXPECT_TRUE(file.DestroyResource());
    EXPECT_FALSE(file.Exists());

    AURL written = At("written.txt");
    CFDataRef text = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("abc"), 3);
    EXPECT_TRUE(written.WriteData(text, ADictionary()));
    CFRelease(text);
    EXPECT_EQ(written.GetFileLength(), 3u);
}

TEST_F(AScratch, BundleResourcesAndStrings) {
    Write("Sample.filter/Contents/Info.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
          "<key>CFBundleIdentifier</key><string>com.qv.sample</string>"
          "<key>CFBundleExecutable</key><string>sample</string>"
          "<key>CFBundleVersion</key><string>1.2.3</string>"
          "<key>Extra</key><string>here</string></dict></plist>\n");
    Write("Sample.filter/Contents/MacOS/sample", "#!/bin/sh\n");
    Write("Sample.filter/Contents/Resources/en.lproj/Localizable.strings", "\"GREETING\" = \"Hello\";\n");
    Write("Sample.filter/Contents/Resources/XMLData/product.xml", "<product/>\n");

    AURL url = At("Sample.filter", true);
    ABundle bundle(url);
    ASSERT_NE(bundle.GetCFBundle(), nullptr);
    EXPECT_EQ(Text(bundle.GetIdentifier()), "com.qv.sample");
    EXPECT_NE(bundle.GetVersionNumber(), 0u);
    CFTypeRef extra = bundle.GetValueForInfoDictionaryKey(AQVString("Extra"));
    ASSERT_NE(extra, nullptr);
    EXPECT_TRUE(CFEqual(extra, CFSTR("here")));

    EXPECT_EQ(Text(bundle.GetLocalizedString(AQVString("GREETING"))), "Hello");
    EXPECT_EQ(Text(bundle.GetLocalizedString(AQVString("MISSING_KEY"))), "MISSING_KEY");
    EXPECT_EQ(Text(AQVString(AQVString("GREETING"), bundle)), "Hello");

    AURL executable = bundle.GetExecutableURL();
    EXPECT_TRUE(executable.GetEnclosingBundleURL() == bundle.GetBundleURL());
    AURL resource = bundle.GetResourceURL(AQVString("product"), AQVString("xml"), AQVString());
    EXPECT_TRUE(resource.IsEmpty()) << "resources are looked up without a subfolder";
    AURL xmlData = bundle.GetResourcesDirectoryURL();
    xmlData.AppendPathComponent(AQVString("XMLData"), true);
    EXPECT_TRUE(xmlData.IsDirectory());

    ABundle copy(bundle);
    EXPECT_GE(bundle.GetRetainCount(), 2);
    ABundle none;
    EXPECT_TRUE(none.GetIdentifier().IsEmpty());
    EXPECT_TRUE(none.GetLocalizedString(AQVString("GREETING")).IsEmpty());
    EXPECT_EQ(none.GetValueForInfoDictionaryKey(AQVString("Extra")), nullptr);
    EXPECT_EQ(&ABundle::GetMainBundle(), &ABundle::GetMainBundle());
}

} // namespace
