// The file utilities (under the engine bundle's name they are built for): zip archives made by Python's
// zipfile unpacked into new folders beside them and compared with their sources, archives that would
// write elsewhere refused with nothing left, and files found by extension and by name.

#include "fw_net_test_util.h"

#ifdef FW_SIDE_JOBRUNNER
#include "QVFileUtilities.h"
using Utilities = QVFileUtilities;
#else
#include "QVFUJCFileUtilities.h"
using Utilities = QVFUJCFileUtilities;
#endif

#include <sys/stat.h>

using namespace fwtest;

namespace {

// Each test starts with an empty work_ folder that is removed afterwards. The strings made by S()
// are autoreleased, so they rely on the pool the fixture holds.
class FileUtilities : public NetFixture {};

TEST_F(FileUtilities, UnpacksIntoANewFolderBesideTheArchive) {
    std::string bundle = MakeBundle(work_ + "/src", "Vela", RandomBytes(200000, 5));
    WriteFile(work_ + "/src/Vela.QvFirmware/Contents/Resources/setid", "x");
    // The mode is set after the write, which takes no mode itself. 04755 is set-user-id plus 0755,
    // so an unpacker that kept the mode whole would fail the 07000 check below.
    chmod((work_ + "/src/Vela.QvFirmware/Contents/Resources/setid").c_str(), 04755);
    std::string archive = work_ + "/cache/a.zip";
    fs::create_directories(work_ + "/cache");
    ASSERT_TRUE(Zip(archive, {"tree:" + bundle, "dir:Empty"}));

    // a.zip goes into "a", then "a1", "a2" while those exist.
    for (const char* expected : {"a", "a1", "a2"}) {
        // The archive stays the same and no pass removes its folder, so each pass makes the next
        // one's name taken: with "a" and "a1" present, the third call has to answer "a2".
        SCOPED_TRACE(expected);
        CFStringRef folder = Utilities::extractFile(S(archive));
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(Text(folder), work_ + "/cache/" + expected);
        // diff -r compares names and contents but not modes, hence the stat calls that follow.
        EXPECT_EQ(Shell("diff -r " + Quote(work_ + "/src/Vela.QvFirmware") + " " +
                        Quote(Text(folder) + "/Vela.QvFirmware") + " >/dev/null"),
                  0);
        struct stat st {};
        ASSERT_EQ(stat((Text(folder) + "/Vela.QvFirmware/Contents/Resources/compare.sh").c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR) << "the script stays runnable";
        ASSERT_EQ(stat((Text(folder) + "/Vela.QvFirmware/Contents/Resources/setid").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07000, 0u) << "no set-id bits";
        ASSERT_EQ(stat(Text(folder).c_str(), &st), 0);
        // The new folder itself is open to its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(fs::is_directory(Text(folder) + "/Empty"));
    }
    EXPECT_EQ(Utilities::extractFile(S(work_ + "/cache/none.zip")), nullptr);
    EXPECT_EQ(Utilities::extractFile(nullptr), nullptr);
}

TEST_F(FileUtilities, ArchivesThatWouldWriteElsewhereAreRefusedWhole) {
    std::string outside = work_ + "/outside";
    fs::create_directories(outside);
    // The depth matters for the relative entries. Counted from cache/deep/er/fw,
    // "../../../outside/evil" is cache/outside/evil, while counted from the archive's own folder
    // it is work_/outside/evil. Both trees are therefore checked after each case.
    fs::create_directories(work_ + "/cache/deep/er");
    WriteFile(work_ + "/garbage.zip", "PK\x03\x04 this is no archive");
    struct Case {
        const char* name;
        std::vector<std::string> entries;
    };
    // The first case puts a harmless entry before the bad one, so a refusal must also leave
    // nothing of what came earlier. "link inside" points at a file within the bundle and is still
    // refused.
    const Case cases[] = {
        {"dot-dot", {"text:Fw.QvFirmware/Contents/Info.plist=x", "text:../../../outside/evil=x"}},
        {"dot-dot inside", {"text:Fw.QvFirmware/../../../outside/evil=x"}},
        {"absolute", {"text:" + outside + "/evil=x"}},
        {"link out",
         {"link:Fw.QvFirmware/Contents/Resources=" + outside,
          "text:Fw.QvFirmware/Contents/Resources/evil=x"}},
        {"link inside", {"text:Fw.QvFirmware/a=x", "link:Fw.QvFirmware/b=a"}},
        {"twice", {"text:Fw.QvFirmware/a=x", "text:Fw.QvFirmware/a=y"}},
        {"too many", {"many:f=10001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string archive = work_ + "/cache/deep/er/fw.zip";
        fs::remove(archive);
        ASSERT_TRUE(Zip(archive, c.entries));
        EXPECT_EQ(Utilities::extractFile(S(archive)), nullptr);
        EXPECT_EQ(Tree(outside), std::vector<std::string>{});
        // Tree() lists folders with a trailing slash, so even an empty leftover "deep/er/fw/"
        // would break the comparison.
        EXPECT_EQ(Tree(work_ + "/cache"), (std::vector<std::string>{"deep/", "deep/er/", "deep/er/fw.zip"}));
        EXPECT_TRUE(Contains(log(), "**** Error **** Extraction failed. Path: " + archive));
    }
    EXPECT_EQ(Utilities::extractFile(S(work_ + "/garbage.zip")), nullptr);
    // "garbage" is the folder garbage.zip would have been unpacked into.
    EXPECT_FALSE(fs::exists(work_ + "/garbage"));
}

TEST_F(FileUtilities, FindsFilesByExtensionAndByName) {
    std::string d = work_ + "/found";
    for (const char* name :
         {"b.ful", "a.rfu", "image.ful", "image", "c.QvFirmware", "d.qvfirmware", ".ful", "x.tar.ful"}) {
        WriteFile(d + "/" + name, "x");
    }
    struct Case {
        const char* ask;
        bool byName;
        const char* answer; // "" for none
    };
    // The "ful" row expects b.ful although .ful, image.ful and x.tar.ful end the same way. Only
    // the last extension is dropped for a name: x.tar.ful answers to "x.tar", not to "x".
    const Case cases[] = {
        {"ful", false, "b.ful"},               // the first in listing order
        {"QvFirmware", false, "c.QvFirmware"}, // exact, letter case counts
        {"rfu", false, "a.rfu"},
        {"zip", false, ""},
        {"image", true, "image"}, // the name itself, before image.ful
        {"b", true, "b.ful"},     // the name without its extension
        {"x.tar", true, "x.tar.ful"},
        {"x", true, ""},
        {".ful", true, ".ful"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ask);
        // The name search gets the folder with a trailing slash and the extension search without;
        // either way the answer must hold a single slash.
        CFStringRef found = c.byName ? Utilities::pathForFileWithName(S(c.ask), S(d + "/"))
                                     : Utilities::pathForFileWithExtension(S(c.ask), S(d));
        EXPECT_EQ(found ? Text(found) : "", *c.answer ? d + "/" + c.answer : "");
    }
    // This has to follow the loop, whose "image" row needs the file. With it gone, the same
    // question falls through to image.ful.
    fs::remove(d + "/image");
    EXPECT_EQ(Text(Utilities::pathForFileWithName(S("image"), S(d))), d + "/image.ful");
    EXPECT_EQ(Utilities::pathForFileWithExtension(nullptr, S(d)), nullptr);
    EXPECT_EQ(Utilities::pathForFileWithExtension(S("ful"), nullptr), nullptr);
    EXPECT_EQ(Utilities::pathForFileWithName(S("b"), S(d + "/b.ful")), nullptr); // not a folder
    EXPECT_EQ(Utilities::pathForFileWithName(S("b"), S(work_ + "/none")), nullptr);
}

} // namespace
