// File-manager calls and the standard folders.

#include "foundation_test_util.h"

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSFileManager.h>

#include <qv_config.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Exercises the file manager on real files and checks which folders the caches search returns. The
// fixture gives each of its tests a new temporary folder and removes it with its contents
// afterwards. Tests name items through Path(), whose strings live in the fixture's pool, and pass
// permissions as dictionaries from ModeAttributes(). Within a test the steps build on the files
// left by earlier ones, so their order matters. The search-path test touches no files and does
// without the fixture.
class NSFileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        // A fatal failure here keeps the test body from running; with an empty folder name,
        // Path("/a") would mean /a at the root of the disk.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        CFStringRef d = NewString(dir_);
        NSFileManager::defaultManager().removeItemAtPath(d);
        CFRelease(d);
    }
    // The argument must start with a slash, as it is joined to the folder name unchanged. The
    // result is autoreleased, so callers don't release it.
    CFStringRef Path(const std::string& rel) {
        return static_cast<CFStringRef>(CFAutorelease(NewString(dir_ + rel)));
    }

    // Lives as long as the fixture object, so strings from Path() stay valid for the whole test
    // body.
    NSAutoreleasePool pool_;
    std::string dir_;
    NSFileManager& fm_ = NSFileManager::defaultManager();
};

// Wraps the permission bits, given in octal as for chmod, in a one-entry dictionary. It is
// autoreleased, so the caller needs a pool in place.
CFDictionaryRef ModeAttributes(int mode) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &mode);
    const void* k[] = {NSFilePosixPermissions};
    const void* v[] = {n};
    CFDictionaryRef d = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    // The dictionary's value callbacks retained the number, so this drops only the local
    // reference.
    CFRelease(n);
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

TEST_F(NSFileManagerTest, DirectoriesFilesAndAttributes) {
    EXPECT_FALSE(fm_.createDirectoryAtPath(Path("/a/b/c"), false, nullptr)); // no parents
    EXPECT_TRUE(fm_.createDirectoryAtPath(Path("/a/b/c"), true, ModeAttributes(0750)));
    EXPECT_TRUE(fm_.createDirectoryAtPath(Path("/a/b/c"), true, nullptr)); // already there
    CFErrorRef error = nullptr;
    // With the flag for parents off, a folder that already exists is an error; with it on, the
    // call above accepted the same folder.
    EXPECT_FALSE(fm_.createDirectoryAtPath(Path("/a/b/c"), false, nullptr, &error));
    EXPECT_EQ(CFErrorGetCode(error), EEXIST);
    // The error comes back owned by the caller.
    CFRelease(error);
    bool isDir = false;
    EXPECT_TRUE(fm_.fileExistsAtPath(Path("/a/b/c"), &isDir));
    EXPECT_TRUE(isDir);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/a/b").c_str(), &st), 0);
    // Looks at the middle folder, which shows that the mode also reaches parents made on the way.
    // The mask drops the file-type bits from st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    const UInt8 bytes[] = {'h', 'i'};
    CFDataRef data = static_cast<CFDataRef>(CFAutorelease(CFDataCreate(nullptr, bytes, 2)));
    EXPECT_TRUE(fm_.createFileAtPath(Path("/a/tool"), data, ModeAttributes(0755)));
    EXPECT_FALSE(fm_.createFileAtPath(Path("/a/b"), data, nullptr)); // a folder
    EXPECT_TRUE(fm_.isExecutableFileAtPath(Path("/a/tool")));
    // The folder has execute bits from 0750, but those allow searching it and don't make it an
    // executable file.
    EXPECT_FALSE(fm_.isExecutableFileAtPath(Path("/a/b")));
    EXPECT_TRUE(CFEqual(fm_.contentsAtPath(Path("/a/tool")), data));
    CFDictionaryRef attrs = fm_.attributesOfItemAtPath(Path("/a/tool"));
    ASSERT_NE(attrs, nullptr);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(attrs, NSFileType), NSFileTypeRegular));
    int mode = 0, size = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(attrs, NSFilePosixPermissions)),
                     kCFNumberIntType, &mode);
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(attrs, NSFileSize)), kCFNumberIntType,
                     &size);
    EXPECT_EQ(mode, 0755);
    EXPECT_EQ(size, 2);
    EXPECT_TRUE(fm_.setAttributes(ModeAttributes(0600), Path("/a/tool")));
    EXPECT_FALSE(fm_.isExecutableFileAtPath(Path("/a/tool")));

    CFArrayRef names = fm_.contentsOfDirectoryAtPath(Path("/a"));
    ASSERT_EQ(CFArrayGetCount(names), 2);
    // Expects "b" ahead of "tool", so the listing must come in a fixed order; reading a directory
    // directly promises none.
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(names, 0), CFSTR("b")));

    EXPECT_TRUE(fm_.moveItemAtPath(Path("/a/tool"), Path("/moved")));
    EXPECT_FALSE(fm_.moveItemAtPath(Path("/a/b"), Path("/moved"))); // never replaces
    EXPECT_TRUE(fm_.removeItemAtPath(Path("/a")));
    EXPECT_FALSE(fm_.fileExistsAtPath(Path("/a")));
    EXPECT_FALSE(fm_.removeItemAtPath(Path("/a")));
    EXPECT_EQ(fm_.attributesOfItemAtPath(Path("/a")), nullptr);
}

TEST_F(NSFileManagerTest, RemovingALinkKeepsItsTarget) {
    ASSERT_TRUE(fm_.createDirectoryAtPath(Path("/keep"), false, nullptr));
    ASSERT_TRUE(fm_.createFileAtPath(Path("/keep/file"), nullptr, nullptr));
    ASSERT_TRUE(fm_.createDirectoryAtPath(Path("/tree"), false, nullptr));
    // The link sits inside the tree to be removed. A removal that followed it would delete
    // /keep/file, which the last check looks for.
    ASSERT_EQ(symlink((dir_ + "/keep").c_str(), (dir_ + "/tree/link").c_str()), 0);
    EXPECT_TRUE(fm_.removeItemAtPath(Path("/tree")));
    EXPECT_TRUE(fm_.fileExistsAtPath(Path("/keep/file")));
}

TEST(NSSearchPath, CachesFolders) {
    NSAutoreleasePool pool;
    CFArrayRef local = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSLocalDomainMask, true);
    ASSERT_EQ(CFArrayGetCount(local), 1);
    CFStringRef expected =
        static_cast<CFStringRef>(CFAutorelease(NewString(QV_ROOT_PREFIX "/Library/Caches")));
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(local, 0), expected));
    CFArrayRef user = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, false);
    ASSERT_EQ(CFArrayGetCount(user), 1);
    // With the last argument false the tilde stays in the path, so the result does not depend on
    // the home folder.
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(user, 0), CFSTR("~/Library/Caches")));
    CFArrayRef all = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSAllDomainsMask, true);
    // One call can cover several domains: three folders here, against one for each of the single
    // domains above.
    EXPECT_EQ(CFArrayGetCount(all), 3);
}

} // namespace
