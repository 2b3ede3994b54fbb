/*
 * Checks which files OpenDumpFile agrees to open, and with which permissions, by running it on
 * real folders under QV_ROOT_PREFIX. The fixture gives the test process a folder of its own; Open
 * passes only names, while the checks look at the full path where the file must appear. Tests that
 * plant a file, link or FIFO do so between SetUp, which wipes that path, and Open.
 */
#include "host/DumpFile.h"

#include <qv_config.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class DumpFileTest : public testing::Test {
protected:
    void SetUp() override {
        // The pid keeps test processes that run side by side apart. Tests within one process share
        // the name, hence the wipe before each.
        fFolderName = "qvtestdump-" + std::to_string(::getpid());
        fFolder = fs::path(QV_ROOT_PREFIX "/Library/Caches") / fFolderName;
        fs::remove_all(fFolder);
    }
    void TearDown() override { fs::remove_all(fFolder); }

    int Open(const std::string& file) {
        return OpenDumpFile(AQVString(fFolderName.c_str()), AQVString(file.c_str()));
    }
    static mode_t ModeOf(const fs::path& path) {
        struct stat status {};
        // lstat reports a link itself, not its target. EXPECT is used because ASSERT cannot return
        // from a non-void function; on failure the zeroed status yields mode 0.
        EXPECT_EQ(::lstat(path.c_str(), &status), 0);
        return status.st_mode & 07777;
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A missing file also reads as "", so an empty result alone does not prove that the file
        // exists.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string fFolderName;
    fs::path fFolder;
};

TEST_F(DumpFileTest, CreatesFolderAndFileWithTheirPermissions) {
    int descriptor = Open("page1.raw");
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "abc", 3), 3);
    ::close(descriptor);
    EXPECT_EQ(ModeOf(fFolder), 0755u);
    EXPECT_EQ(ModeOf(fFolder / "page1.raw"), 0644u);
    EXPECT_EQ(Read(fFolder / "page1.raw"), "abc");
}

TEST_F(DumpFileTest, ReopeningEmptiesTheFileAndResetsPermissions) {
    // Both modes are set to differ from the expected ones, so the checks below pass only if
    // opening changes them.
    fs::create_directories(fFolder);
    ::chmod(fFolder.c_str(), 0700);
    std::ofstream(fFolder / "qvdebug.pcl") << "old bytes";
    ::chmod((fFolder / "qvdebug.pcl").c_str(), 0600);
    int descriptor = Open("qvdebug.pcl");
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);
    EXPECT_EQ(Read(fFolder / "qvdebug.pcl"), "");
    EXPECT_EQ(ModeOf(fFolder), 0755u);
    EXPECT_EQ(ModeOf(fFolder / "qvdebug.pcl"), 0644u);
}

TEST_F(DumpFileTest, PlainFileInPlaceOfTheFolderIsLeftAlone) {
    fs::create_directories(fFolder.parent_path());
    std::ofstream(fFolder) << "not a folder";
    ::chmod(fFolder.c_str(), 0600);
    // Text and mode are both compared afterwards, so a refusal that comes after truncating or
    // chmod still fails.
    EXPECT_EQ(Open("page1.raw"), -1);
    EXPECT_EQ(Read(fFolder), "not a folder");
    EXPECT_EQ(ModeOf(fFolder), 0600u);
}

TEST_F(DumpFileTest, SymbolicLinksAreNotFollowed) {
    // Lies beside the dump folder, where TearDown does not reach, so the test removes it itself.
    const fs::path elsewhere = fFolder.string() + "-target";
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "victim") << "keep me";
    ::chmod((elsewhere / "victim").c_str(), 0600);

    // The dump folder itself is a link.
    fs::create_directory_symlink(elsewhere, fFolder);
    // The name exists behind the link, so following the link would find a plain file to open.
    EXPECT_EQ(Open("victim"), -1);
    // Removes the link, not its target, so that a real folder can take its place.
    fs::remove(fFolder);

    // The dump file is a link.
    fs::create_directories(fFolder);
    fs::create_symlink(elsewhere / "victim", fFolder / "qvdebug.pcl");
    EXPECT_EQ(Open("qvdebug.pcl"), -1);

    EXPECT_EQ(Read(elsewhere / "victim"), "keep me");
    EXPECT_EQ(ModeOf(elsewhere / "victim"), 0600u);
    fs::remove_all(elsewhere);
}

TEST_F(DumpFileTest, OnlyPlainFilesAreReused) {
    fs::create_directories(fFolder / "sub");
    ASSERT_EQ(::mkfifo((fFolder / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(Open("sub"), -1);
    // Nothing reads this FIFO, so a blocking write-only open would hang here instead of failing.
    EXPECT_EQ(Open("fifo"), -1);
}

TEST_F(DumpFileTest, NamesThatLeaveTheFolderAreRefused) {
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Open(name), -1);
        EXPECT_EQ(OpenDumpFile(AQVString(name), AQVString("file")), -1);
    }
    // Seen from the test's folder, "../escape" would land here.
    EXPECT_FALSE(fs::exists(fFolder.parent_path() / "escape"));
}

// Uses fixed folders rather than the fixture's, so it deletes only the raw file it named itself.
TEST(DumpFile, FixedDumpNames) {
    const fs::path caches = QV_ROOT_PREFIX "/Library/Caches";
    int descriptor = OpenPCLDumpFile();
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);
    EXPECT_TRUE(fs::is_regular_file(caches / "qvpcldump" / "qvdebug.pcl"));
    descriptor = OpenRawDumpFile(AQVString("qvtest-page.raw"));
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);
    EXPECT_TRUE(fs::is_regular_file(caches / "qvrawdump" / "qvtest-page.raw"));
    fs::remove(caches / "qvrawdump" / "qvtest-page.raw");
}

} // namespace
