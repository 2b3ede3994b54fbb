// The program's defaults file: a file that holds no readable dictionary is kept aside, never
// written over, and set aside at a start only when it is such a file.

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSUserDefaults.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Checks how NSUserDefaults treats a damaged defaults file, by writing raw bytes at its path and
// reading them back with Slurp. SetUp gives each test a fresh folder through XDG_CONFIG_HOME, and
// must do so before it asks for the path; TearDown deletes that folder.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UserDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/qv-defaults-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        path_ = NSUserDefaults::standardUserDefaults()->path();
        // The tests write the file with ofstream, which creates no folders, so the parent folder
        // must exist first.
        ASSERT_EQ(std::system(("mkdir -p '" + path_.substr(0, path_.rfind('/')) + "'").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
    std::string root_, path_;
};

TEST_F(UserDefaults, AChangeKeepsAnUnreadableFileAside) {
    NSAutoreleasePool pool;
    // The length keeps the zero byte: 8 characters of binary property list header plus two bytes
    // make 10, with no content to read.
    const std::string broken("bplist00\0\1", 10);
    std::ofstream(path_, std::ios::binary) << broken;
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(d->objectForKey(CFSTR("k")), nullptr) << "read as empty";
    EXPECT_TRUE(d->setIntegerForKey(5, CFSTR("k")));
    EXPECT_EQ(Slurp(path_ + ".unreadable"), broken);
    EXPECT_EQ(d->integerForKey(CFSTR("k")), 5);
}

TEST_F(UserDefaults, AStartSetsAsideOnlyAFileItCannotRead) {
    NSAutoreleasePool pool;
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    std::string aside;
    EXPECT_FALSE(d->setAsideIfUnreadable(&aside)) << "no file";
    ASSERT_TRUE(d->setIntegerForKey(1, CFSTR("k")));
    EXPECT_FALSE(d->setAsideIfUnreadable(&aside)) << "a readable file";
    EXPECT_EQ(d->integerForKey(CFSTR("k")), 1);
    // A well-formed property list, but its root is an array, so it still counts as unreadable.
    std::ofstream(path_) << "<plist><array><integer>1</integer></array></plist>";
    EXPECT_TRUE(d->setAsideIfUnreadable(&aside)) << "no dictionary";
    EXPECT_EQ(aside, path_ + ".unreadable");
    EXPECT_EQ(Slurp(aside), "<plist><array><integer>1</integer></array></plist>");
    // The file was moved, not copied, which is why the next call finds nothing to set aside.
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
    EXPECT_FALSE(d->setAsideIfUnreadable(&aside)) << "said once";
}

} // namespace
