// Loading a bundle's code: the module is loaded and its functions found, and code that someone else
// could have placed or changed (a folder writable by others, an item owned by another user, a link
// into such a place) is refused before the loader sees it.

#include "cf_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Shell(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0 ? "ok" : "failed: " + cmd;
}

class CFBundleLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/qvcfload.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        plugins_ = root_ + "/PlugIns";
        bundle_ = plugins_ + "/Answer.plugin";
        ASSERT_EQ(Shell("mkdir -p '" + bundle_ + "/Contents/MacOS' && cp '" QV_TEST_MODULE "' '" + bundle_ +
                        "/Contents/MacOS/Answer' && chmod -R go-w '" + root_ + "'"),
                  "ok");
        std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>CFBundleExecutable</key><string>Answer</string></dict></plist>\n";
        FILE* f = std::fopen((bundle_ + "/Contents/Info.plist").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(plist.c_str(), f);
        std::fclose(f);
    }
    void TearDown() override {
        std::system(("chmod -R u+w '" + root_ + "'; rm -rf '" + root_ + "'").c_str());
    }

    // Loads a fresh bundle object for the folder (each test has its own folder, so nothing is cached).
    bool Load(const std::string& bundle, std::string* why = nullptr) {
        CFHolder<CFStringRef> p(Str(bundle.c_str()));
        CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true));
        CFHolder<CFBundleRef> b(CFBundleCreate(nullptr, url));
        if (b.get() == nullptr) {
            return false;
        }
        CFErrorRef error = nullptr;
        bool loaded = CFBundleLoadExecutableAndReturnError(b, &error);
        if (loaded) {
            auto answer = reinterpret_cast<int (*)()>(
                CFBundleGetFunctionPointerForName(b, CFSTR("qv_test_module_answer")));
            loaded = answer != nullptr && answer() == 42;
            CFBundleUnloadExecutable(b);
        } else if (error != nullptr) {
            if (why != nullptr) {
                CFHolder<CFStringRef> d(CFErrorCopyDescription(error));
                *why = UTF8(d);
            }
            CFRelease(error);
        }
        return loaded;
    }
    bool FolderTrusted(const std::string& folder, std::string* why = nullptr) {
        CFHolder<CFStringRef> p(Str(folder.c_str()));
        CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true));
        CFStringRef reason = nullptr;
        bool trusted = QVBundleFolderIsTrustedForCode(url, &reason);
        if (reason != nullptr) {
            if (why != nullptr) {
                *why = UTF8(reason);
            }
            CFRelease(reason);
        }
        return trusted;
    }

    std::string root_, plugins_, bundle_;
};

TEST_F(CFBundleLoadTest, TrustedBundleLoads) {
    EXPECT_TRUE(FolderTrusted(plugins_));
    EXPECT_TRUE(Load(bundle_));
}

TEST_F(CFBundleLoadTest, WritableByOthersIsRefused) {
    // Each place where another user could swap the code: the plug-in folder, the bundle, a folder inside
    // it, the executable. The temporary folder above (sticky, as /tmp) does not count.
    const std::string places[] = {plugins_, bundle_, bundle_ + "/Contents/MacOS",
                                  bundle_ + "/Contents/MacOS/Answer"};
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        ASSERT_EQ(chmod(place.c_str(), 0757), 0);
        std::string why;
        EXPECT_FALSE(Load(bundle_, &why));
        EXPECT_NE(why.find(place + " is writable by others"), std::string::npos) << why;
        ASSERT_EQ(chmod(place.c_str(), 0755), 0);
        EXPECT_TRUE(Load(bundle_));
    }
    ASSERT_EQ(chmod(plugins_.c_str(), 0757), 0);
    std::string why;
    EXPECT_FALSE(FolderTrusted(plugins_, &why));
    EXPECT_NE(why.find("writable by others"), std::string::npos) << why;
}

TEST_F(CFBundleLoadTest, WritableByAGroupOtherThanRootsIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another group needs root";
    }
    for (const std::string& place : {plugins_, bundle_ + "/Contents/MacOS/Answer"}) {
        SCOPED_TRACE(place);
        ASSERT_EQ(chmod(place.c_str(), 0775), 0);
        EXPECT_TRUE(Load(bundle_)); // root's group
        ASSERT_EQ(chown(place.c_str(), 0, 65534), 0);
        std::string why;
        EXPECT_FALSE(Load(bundle_, &why));
        EXPECT_NE(why.find(place + " is writable by others"), std::string::npos) << why;
        ASSERT_EQ(chmod(place.c_str(), 0755), 0);
        EXPECT_TRUE(Load(bundle_)); // the group may own it as long as it cannot write
        ASSERT_EQ(chown(place.c_str(), 0, 0), 0);
    }
}

TEST_F(CFBundleLoadTest, AFolderAboveWritableByOthersCountsOnlyWithTheStickyBit) {
    ASSERT_EQ(chmod(root_.c_str(), 01777), 0);
    EXPECT_TRUE(Load(bundle_));
    ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
    std::string why;
    EXPECT_FALSE(Load(bundle_, &why));
    EXPECT_NE(why.find(root_ + " is writable by others"), std::string::npos) << why;
    EXPECT_FALSE(FolderTrusted(plugins_));
    ASSERT_EQ(chmod(root_.c_str(), 0700), 0);
}

TEST_F(CFBundleLoadTest, OwnedByAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    for (const std::string& place : {plugins_, bundle_ + "/Contents/MacOS/Answer"}) {
        SCOPED_TRACE(place);
        ASSERT_EQ(chown(place.c_str(), 65534, 65534), 0);
        std::string why;
        EXPECT_FALSE(Load(bundle_, &why));
        EXPECT_NE(why.find(place + " is owned by another user"), std::string::npos) << why;
        ASSERT_EQ(chown(place.c_str(), 0, 0), 0);
    }
    EXPECT_TRUE(Load(bundle_));
}

TEST_F(CFBundleLoadTest, LinkIntoAPlaceWritableByOthersIsRefused) {
    // The bundle's executable is a link to a copy in a folder anyone may write: the real place counts.
    std::string open = root_ + "/open";
    ASSERT_EQ(Shell("mkdir '" + open + "' && chmod 0777 '" + open + "' && mv '" + bundle_ +
                    "/Contents/MacOS/Answer' '" + open + "/Answer' && ln -s '" + open + "/Answer' '" +
                    bundle_ + "/Contents/MacOS/Answer'"),
              "ok");
    std::string why;
    EXPECT_FALSE(Load(bundle_, &why));
    EXPECT_NE(why.find(open + " is writable by others"), std::string::npos) << why;
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    EXPECT_TRUE(Load(bundle_));
}

TEST_F(CFBundleLoadTest, MissingFolderIsNotTrusted) {
    std::string why;
    EXPECT_FALSE(FolderTrusted(root_ + "/none", &why));
    EXPECT_NE(why.find("cannot be found"), std::string::npos) << why;
}

} // namespace
