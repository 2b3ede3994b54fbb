// Firmware bundles read by both engine bundles' readers (a table over fixture bundles: with and without
// firmware details, reflash command, image and compare script, bundle versions 1.0, 2.0 and 3.0, and
// names that would lead out of the bundle), reading again after a change, the file information of a
// download (written, then read by python's plistlib) and the mapping of device-services results.

#include "fw_test_util.h"

#include <FirmwareBundleAccessor.h>
#include <QVFUJCFirmwareBundleAccessor.h>

#include <fwcommon/FUFormats.h>

#include <qv_config.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

using namespace fwtest;

namespace {

// Root folder of the fixture bundles, set at build time. The fixtures are shared by the tests here
// and only read; a test that changes a bundle works on its own copy.
const std::string kData = QV_TEST_FW_BUNDLES;

// What a reader answers, as text.
struct Answers {
    std::string version, models, ids, filter, fwVersion, image, imagePath, reflash, reflashPath, compare,
        comparePath;
    // Tells a null dictionary from one that merely adds few paths. Without it, a reader answering
    // null and one answering an empty dictionary would look much the same.
    bool info = false;
    std::string infoPaths; // the paths copyFwInfo adds, "key=path;" in a fixed order
    std::string urlToOpen, releaseNote;
};

std::string Owned(CFTypeRef v) { // an owned reference, released
    std::string t = CFGetTypeID(v ? v : CFSTR("")) == CFArrayGetTypeID() ? List(v) : Text(v);
    if (v != nullptr) {
        CFRelease(v);
    }
    return t;
}

// A template, so that the same calls run against both reader classes and their answers can be held
// against one expected row. The copy... results are owned and go through Owned, which releases
// them; firmwareBundleVersion hands out a borrowed reference and goes through Text, since
// releasing it would take a reference the reader still counts on.
template <class Accessor> Answers Read(Accessor* a) {
    Answers r;
    r.version = Text(a->firmwareBundleVersion());
    r.models = Owned(a->copySupportedModelNames());
    r.ids = Owned(a->copySupportedModelIDs());
    r.filter = Owned(a->copyFwFilterID());
    r.fwVersion = Owned(a->copyFwVersion());
    r.image = Owned(a->copyFwFileName());
    r.imagePath = Owned(a->copyFwFilePath());
    r.reflash = Owned(a->copyFwReflashCommandFileName());
    r.reflashPath = Owned(a->copyFwReflashCommandFilePath());
    r.compare = Owned(a->copyFwCompareCommandFileName());
    r.comparePath = Owned(a->copyFwCompareCommandFilePath());
    CFDictionaryRef info = a->copyFwInfo();
    r.info = info != nullptr;
    if (info != nullptr) {
        // A CFDictionary has no order of its own, so the keys are asked for in this fixed one, and
        // the expected strings in Table() must follow it: reflash command, compare script, image,
        // bundle. A key that is absent adds nothing, so a path that should not be there shows up
        // as a difference.
        for (CFStringRef key :
             {kFwReflashCmdPathKey, kFwCompareCmdPathKey, kFwFilePathKey, kFwBundlePathKey}) {
            if (CFTypeRef v = CFDictionaryGetValue(info, key)) {
                r.infoPaths += Text(key) + "=" + Text(v) + ";";
            }
        }
        // Values got from the dictionary are borrowed, hence Text and not Owned; the single
        // release of info below ends their lifetime, so they are turned into text first.
        r.urlToOpen = Text(CFDictionaryGetValue(info, kURLToOpenAfterReflash));
        r.releaseNote = Text(CFDictionaryGetValue(info, kFwReleaseNoteKey));
        CFRelease(info);
    }
    return r;
}

// One row of the table: the bundle's folder name under kData, also used as the trace label, and
// what both readers must answer for it.
struct Expected {
    const char* bundle;
    Answers answers;
};

// The answers for each fixture, written out from the bundles' files (B: the bundle's path, R: its
// Resources folder).
std::vector<Expected> Table() {
    auto B = [](const char* name) { return kData + "/" + name; };
    // Gives, for example, kData/Vela-2.2.0.QvFirmware/Contents/Resources/enter.udw for that bundle
    // and "enter.udw".
    auto R = [&](const char* name, const char* file) { return B(name) + "/Contents/Resources/" + file; };
    std::vector<Expected> t;
    {
        Answers a;
        a.version = "2.0";
        a.models = "[QV Vela 7,Vela 7]";
        a.ids = "[CZ001A]";
        a.filter = "vela-full";
        a.fwVersion = "2.2.0";
        a.image = "vela_2.2.0.ful";
        a.imagePath = R("Vela-2.2.0.QvFirmware", "vela_2.2.0.ful");
        a.reflash = "enter.udw";
        a.reflashPath = R("Vela-2.2.0.QvFirmware", "enter.udw");
        a.compare = "compare.sh";
        a.comparePath = R("Vela-2.2.0.QvFirmware", "compare.sh");
        a.info = true;
        // Built from the path answers above, so the paths inside the info dictionary are required
        // to be the same as those the single copy methods give.
        a.infoPaths = "FwReflashCmdPath=" + a.reflashPath + ";FwCompareCmdPath=" + a.comparePath +
                      ";FirmwareFilePath=" + a.imagePath +
                      ";FirmwareBundlePath=" + B("Vela-2.2.0.QvFirmware") + ";";
        a.urlToOpen = "http://<deviceIP>/welcome";
        a.releaseNote = "notes.rtf";
        t.push_back({"Vela-2.2.0.QvFirmware", a});
    }
    {
        // Version 1.0 without names for its reflash command and script: the default files are taken.
        Answers a;
        a.version = "1.0";
        a.models = "[QV Astra 300]";
        // No list at all, as against the "[]" of the Catalogue fixture, whose list is there but
        // empty. The readers must keep the two apart.
        a.ids = "<none>";
        a.filter = "astra-patch";
        a.fwVersion = "1.4.0";
        a.image = "astra.rfu";
        a.imagePath = R("Astra-patch-5.QvFirmware", "astra.rfu");
        a.reflash = "reflash.udw";
        a.reflashPath = R("Astra-patch-5.QvFirmware", "reflash.udw");
        a.compare = "defaultFwCompare";
        a.comparePath = R("Astra-patch-5.QvFirmware", "defaultFwCompare");
        a.info = true;
        a.infoPaths = "FwReflashCmdPath=" + a.reflashPath + ";FwCompareCmdPath=" + a.comparePath +
                      ";FirmwareFilePath=" + a.imagePath +
                      ";FirmwareBundlePath=" + B("Astra-patch-5.QvFirmware") + ";";
        a.urlToOpen = a.releaseNote = "<none>";
        t.push_back({"Astra-patch-5.QvFirmware", a});
    }
    {
        // From the catalogue: its image is still to be downloaded, no reflash command, no script.
        Answers a;
        a.version = "2.0";
        a.models = "[QV Vela 7]";
        a.ids = "[]";
        a.filter = "<none>";
        a.fwVersion = "2.3.0";
        a.image = "vela_2.3.0.ful";
        // No path is given for a file that is not in the bundle, although the names below still
        // fall back to the defaults. Code that needs the file must therefore go by the path, not
        // by the name.
        a.imagePath = a.reflashPath = a.comparePath = "<none>";
        a.reflash = "reflash.udw";
        a.compare = "defaultFwCompare";
        a.info = true;
        // With no files found, the bundle's own path is the only one added to the info dictionary.
        a.infoPaths = "FirmwareBundlePath=" + B("Catalogue.QvFirmware") + ";";
        a.urlToOpen = a.releaseNote = "<none>";
        t.push_back({"Catalogue.QvFirmware", a});
    }
    {
        // No firmware details: no info, whatever files it has.
        Answers a;
        a.version = "1.0";
        a.models = a.ids = a.filter = a.fwVersion = a.image = a.imagePath = a.reflash = a.reflashPath =
            a.compare = a.comparePath = "<none>";
        t.push_back({"NoDetails.QvFirmware", a});
    }
    {
        // A version the engine does not read is still read here; the job creator passes it over.
        Answers a;
        a.version = "3.0";
        a.models = "[QV Vela 7]";
        a.ids = a.filter = a.image = a.imagePath = a.reflashPath = a.comparePath = "<none>";
        a.fwVersion = "9.0.0";
        // The default names are answered here too, again without paths, so an unknown bundle
        // version does not change how the details are read.
        a.reflash = "reflash.udw";
        a.compare = "defaultFwCompare";
        a.info = true;
        a.infoPaths = "FirmwareBundlePath=" + B("Future.QvFirmware") + ";";
        a.urlToOpen = a.releaseNote = "<none>";
        t.push_back({"Future.QvFirmware", a});
    }
    {
        // Names that would lead out of Resources stand for no file, and no default takes their place
        // (the bundle holds reflash.udw and defaultFwCompare, and the image it points at exists).
        Answers a;
        a.version = "2.0";
        a.models = "[QV Vela 7]";
        a.ids = a.filter = "<none>";
        a.fwVersion = "6.6.6";
        a.image = a.imagePath = a.reflash = a.reflashPath = a.compare = a.comparePath = "<none>";
        a.info = true;
        a.infoPaths = "FirmwareBundlePath=" + B("Escaping.QvFirmware") + ";";
        a.urlToOpen = a.releaseNote = "<none>";
        t.push_back({"Escaping.QvFirmware", a});
    }
    {
        // A path that does not exist: an empty reader.
        Answers a;
        a.version = a.models = a.ids = a.filter = a.fwVersion = a.image = a.imagePath = a.reflash =
            a.reflashPath = a.compare = a.comparePath = "<none>";
        t.push_back({"Missing.QvFirmware", a});
    }
    return t;
}

// Uses EXPECT and not ASSERT, so one run reports each field that differs; the caller's
// SCOPED_TRACE adds which bundle it was.
void ExpectSame(const Answers& got, const Answers& want) {
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.models, want.models);
    EXPECT_EQ(got.ids, want.ids);
    EXPECT_EQ(got.filter, want.filter);
    EXPECT_EQ(got.fwVersion, want.fwVersion);
    EXPECT_EQ(got.image, want.image);
    EXPECT_EQ(got.imagePath, want.imagePath);
    EXPECT_EQ(got.reflash, want.reflash);
    EXPECT_EQ(got.reflashPath, want.reflashPath);
    EXPECT_EQ(got.compare, want.compare);
    EXPECT_EQ(got.comparePath, want.comparePath);
    EXPECT_EQ(got.info, want.info);
    EXPECT_EQ(got.infoPaths, want.infoPaths);
    EXPECT_EQ(got.urlToOpen, want.urlToOpen);
    EXPECT_EQ(got.releaseNote, want.releaseNote);
}

struct BundleReaders : ::testing::Test {
    // Creates the log folder under the tests' root prefix; an existing folder is no error.
    void SetUp() override { std::filesystem::create_directories(QV_ROOT_PREFIX "/Library/Logs/qv"); }
    // As a member of the fixture it lives from before SetUp until after the test body, so
    // autoreleased objects stay valid throughout a test.
    NSAutoreleasePool pool;
};

TEST_F(BundleReaders, EachFixtureBundleReadsAsItsFilesSay) {
    // Marks the end of the log before reading starts, so the checks at the end of the test see
    // only the messages written after this point.
    size_t logStart = LogSize();
    for (const Expected& e : Table()) {
        SCOPED_TRACE(e.bundle);
        std::string path = kData + "/" + e.bundle;
        // The job creator's reader, by path.
        NSRef<QVFUJCFirmwareBundleAccessor*> byPath = NSRef<QVFUJCFirmwareBundleAccessor*>::adopt(
            QVFUJCFirmwareBundleAccessor::alloc()->initWithBundleAtPath(S(path)));
        ExpectSame(Read(byPath.get()), e.answers);
        // The job executor's reader, from a bundle object.
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, S(path), kCFURLPOSIXPathStyle, true);
        // Null for the Missing fixture, whose folder does not exist. The reader is then started
        // with a null bundle and must give the same empty answers as the one started by path.
        CFBundleRef bundle = CFBundleCreate(nullptr, url);
        CFRelease(url);
        NSRef<FirmwareBundleAccessor*> byBundle =
            NSRef<FirmwareBundleAccessor*>::adopt(FirmwareBundleAccessor::alloc()->initWithBundle(bundle));
        ExpectSame(Read(byBundle.get()), e.answers);
        // CFRelease must not be called with null. The test's own reference is kept until the
        // reader has been read.
        if (bundle != nullptr) {
            CFRelease(bundle);
        }
        // The held arrays are answered as they are held.
        if (byPath->getSupportedModelNames() != nullptr) {
            // Reached only for bundles that have a model list. The copy is compared by content
            // with CFEqual, so it may be the same array or another one, but it is owned here and
            // must be released.
            CFArrayRef copy = byPath->copySupportedModelNames();
            EXPECT_TRUE(CFEqual(copy, byPath->getSupportedModelNames()));
            CFRelease(copy);
        }
    }
    // The two classes bear their own names.
    EXPECT_STREQ(QVFUJCFirmwareBundleAccessor::classObject().name(), "QVFUJCFirmwareBundleAccessor");
    EXPECT_STREQ(FirmwareBundleAccessor::classObject().name(), "FirmwareBundleAccessor");
    EXPECT_EQ(QVFUJCFirmwareBundleAccessor::classObject().superclass(), &NSObject::classObject());

    // What they logged: each path copyFwInfo added, and each name refused.
    std::vector<std::string> logged = LogMessages(logStart);
    EXPECT_TRUE(Contains(logged, "copyFwInfo called"));
    EXPECT_TRUE(Contains(logged, "FwReflashCmdPath: " + kData +
                                     "/Vela-2.2.0.QvFirmware/Contents/Resources/enter.udw"));
    // From Escaping.QvFirmware/Contents/Resources, the three "../" climb to Contents, to the
    // bundle and to the fixture folder, and the rest leads to the real image of the Vela bundle. A
    // reader that only looked whether the file exists would accept it.
    EXPECT_TRUE(Contains(
        logged, "Refused the file name [../../../Vela-2.2.0.QvFirmware/Contents/Resources/vela_2.2.0.ful] "
                "of FirmwareFile in the firmware bundle " +
                    kData + "/Escaping.QvFirmware"));
    EXPECT_TRUE(Contains(
        logged, "Refused the file name [/etc/passwd] of FirmwareReleaseNote in the firmware bundle " + kData +
                    "/Escaping.QvFirmware"));
}

TEST_F(BundleReaders, AnEmptyReaderAndReadingAgainAfterAChange) {
    NSRef<QVFUJCFirmwareBundleAccessor*> empty =
        NSRef<QVFUJCFirmwareBundleAccessor*>::adopt(QVFUJCFirmwareBundleAccessor::alloc()->init());
    EXPECT_EQ(empty->copyFwInfo(), nullptr);
    EXPECT_EQ(empty->firmwareBundleVersion(), nullptr);
    NSRef<QVFUJCFirmwareBundleAccessor*> none = NSRef<QVFUJCFirmwareBundleAccessor*>::adopt(
        QVFUJCFirmwareBundleAccessor::alloc()->initWithBundle(nullptr));
    EXPECT_EQ(none->copyFwInfo(), nullptr);

    // The process id keeps test runs going on at the same time apart; remove_all clears what an
    // earlier run with the same id may have left.
    std::string dir = ::testing::TempDir() + "/fw-reread-" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string copy = dir + "/Astra.QvFirmware";
    // The copy is needed because the test deletes and rewrites files. Without the recursive option
    // the contents of the subfolders would not be copied.
    std::filesystem::copy(kData + "/Astra-patch-5.QvFirmware", copy,
                          std::filesystem::copy_options::recursive);
    NSRef<QVFUJCFirmwareBundleAccessor*> a = NSRef<QVFUJCFirmwareBundleAccessor*>::adopt(
        QVFUJCFirmwareBundleAccessor::alloc()->initWithBundleAtPath(S(copy)));
    EXPECT_EQ(Read(a.get()).reflashPath, copy + "/Contents/Resources/reflash.udw");
    // The reflash command goes, the version changes: read again, the reader says so.
    std::filesystem::remove(copy + "/Contents/Resources/reflash.udw");
    std::string plist = ReadFile(copy + "/Contents/Info.plist");
    // The 20 is the length of "<string>1.0</string>": 8 + 3 + 9. If the text is not found, find
    // gives npos and replace throws, so a changed fixture stops the test here.
    plist.replace(plist.find("<string>1.0</string>"), 20, "<string>2.0</string>");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reader looks at the file again.
    std::ofstream(copy + "/Contents/Info.plist", std::ios::trunc) << plist;
    EXPECT_EQ(Read(a.get()).version, "1.0"); // not read yet
    a->reReadInfo();
    Answers again = Read(a.get());
    EXPECT_EQ(again.version, "2.0");
    EXPECT_EQ(again.reflashPath, "<none>");
    // The key itself must be gone from the info dictionary, not just its file: a path kept from
    // the first reading would point at a deleted file.
    EXPECT_EQ(again.infoPaths.find("FwReflashCmdPath"), std::string::npos);
    // Pointed elsewhere: nothing of the first bundle is left.
    a->setBundleAtPath(S(kData + "/NoDetails.QvFirmware"));
    // A value left over from the first bundle would show as "astra.rfu" here.
    EXPECT_EQ(Read(a.get()).image, "<none>");
    EXPECT_EQ(a->copyFwInfo(), nullptr);
    std::filesystem::remove_all(dir);
}

TEST(FirmwareFormats, ServiceResultsBecomeFirmwareUpdateResults) {
    // 9000 busy, -998 off line, everything else a failed device-services call.
    const std::pair<int, int32_t> cases[] = {{0, 0},       {9000, -11987}, {-998, -12000}, {-1, -11996},
                                             {-5, -11996}, {1, -11996},    {8999, -11996}, {-997, -11996}};
    // The neighbours 8999 and -997 show that 9000 and -998 are matched exactly and not as ranges,
    // and 1 shows that a positive result is not taken for success: all three give -11996.
    for (auto [service, result] : cases) {
        EXPECT_EQ(FUResultForServiceResult(service), result) << service;
    }
    EXPECT_TRUE(FUIsSupportedBundleVersion(CFSTR("1.0")));
    EXPECT_TRUE(FUIsSupportedBundleVersion(CFSTR("2.0")));
    // The version is matched as an exact string, not as a number or a prefix: "2" and "2.0.0" are
    // refused, and so is a leading space.
    for (CFStringRef v : {CFSTR("3.0"), CFSTR("2"), CFSTR("2.0.0"), CFSTR(" 1.0"), CFSTR("")}) {
        EXPECT_FALSE(FUIsSupportedBundleVersion(v)) << Text(v);
    }
    EXPECT_FALSE(FUIsSupportedBundleVersion(nullptr));
    // Besides separators, ".." is refused even inside a name: "a..b" would stay in its folder but
    // is still turned down. Values of another type, such as a boolean from a property list, and
    // null are refused as well, so callers can pass what a dictionary lookup gave them.
    const std::pair<CFTypeRef, bool> names[] = {
        {CFSTR("image.ful"), true},    {CFSTR("a..b"), false}, {CFSTR(".."), false},    {CFSTR("a/b"), false},
        {CFSTR("/etc/passwd"), false}, {CFSTR(""), false},     {kCFBooleanTrue, false}, {nullptr, false},
    };
    for (auto [name, safe] : names) {
        EXPECT_EQ(FUIsSafeBundleFileName(name), safe) << (name ? Text(name) : "null");
    }
}

TEST(FirmwareFormats, TheFileInformationOfADownloadIsWrittenWholeAndReadsBack) {
    NSAutoreleasePool pool;
    std::string bundle = ::testing::TempDir() + "/fw-fileinfo-" + std::to_string(getpid()) + ".QvFirmware";
    std::filesystem::remove_all(bundle);
    std::filesystem::create_directories(bundle + "/Contents/Resources");
    // The size is beyond what 32 bits hold (at most 4294967295), so a size cut short while writing
    // or reading would show up in both checks below.
    CFDictionaryRef info = FUCreateFileInfo(CFSTR("http://downloads.example/image.zip"), 123456789012ULL,
                                            CFSTR("0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(FUIsFileInfoComplete(info));
    ASSERT_TRUE(FUWriteFileInfo(S(bundle), info));
    CFRelease(info);
    std::string file = bundle + "/Contents/Resources/firmwarefileinfo.plist";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Read by a peer.
    std::string command =
        "python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); "
        "print(d[\"FirmwareFileUrl\"], d[\"FirmwareFileSize\"], d[\"FirmwareFileMD5Checksum\"], "
        "len(d))' " +
        file;
    // Python prints the three values and then the number of keys, so the trailing 3 in the
    // expected line also proves that nothing else was written to the file.
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_STREQ(line,
                 "http://downloads.example/image.zip 123456789012 0123456789abcdef0123456789abcdef 3\n");
    CFDictionaryRef back = FUCopyFileInfo(S(bundle));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Number(CFDictionaryGetValue(back, kFwFileSizeKey)), 123456789012LL);
    CFRelease(back);
    // Nothing is left beside it.
    size_t files = 0;
    // Counts the entries of the folder: the one expected is firmwarefileinfo.plist itself, so a
    // temporary file left by the writing would make it two.
    for (const auto& e : std::filesystem::directory_iterator(bundle + "/Contents/Resources")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // A bundle folder that cannot take the file: nothing is written, and it says so.
    CFDictionaryRef small = FUCreateFileInfo(CFSTR("http://x/y"), 1, CFSTR("ab"));
    // The folder does not exist, and writing must fail instead of creating it.
    EXPECT_FALSE(FUWriteFileInfo(S(bundle + "/Missing"), small));
    CFRelease(small);
    std::filesystem::remove_all(bundle);

    // The fixture catalogue bundle's file information; what makes one incomplete.
    CFDictionaryRef catalogue = FUCopyFileInfo(S(kData + "/Catalogue.QvFirmware"));
    ASSERT_NE(catalogue, nullptr);
    EXPECT_TRUE(FUIsFileInfoComplete(catalogue));
    CFRelease(catalogue);
    // A bundle that carries no such file information gives null, not an empty dictionary.
    EXPECT_EQ(FUCopyFileInfo(S(kData + "/Vela-2.2.0.QvFirmware")), nullptr);
    struct Case {
        const char* what;
        CFStringRef url;
        uint64_t size;
        CFStringRef md5;
    };
    // Each row spoils a single field and leaves the others filled in, so a failure points at the
    // rule named in what.
    const Case incomplete[] = {{"no URL", nullptr, 10, CFSTR("ab")},
                               {"a URL that is no absolute URL", CFSTR("image.zip"), 10, CFSTR("ab")},
                               {"size 0", CFSTR("http://x/y"), 0, CFSTR("ab")},
                               {"no checksum", CFSTR("http://x/y"), 10, nullptr},
                               {"an empty checksum", CFSTR("http://x/y"), 10, CFSTR("")}};
    for (const Case& c : incomplete) {
        // Creating accepts null and useless values and must still give a dictionary, as CFRelease
        // below cannot take null; judging the content is left to FUIsFileInfoComplete.
        CFDictionaryRef d = FUCreateFileInfo(c.url, c.size, c.md5);
        EXPECT_FALSE(FUIsFileInfoComplete(d)) << c.what;
        CFRelease(d);
    }
    // Null counts as incomplete, so the result of FUCopyFileInfo can be passed on without a check
    // of its own.
    EXPECT_FALSE(FUIsFileInfoComplete(nullptr));
}

TEST(FirmwareFormats, ProgressStepsAndHostActions) {
    NSAutoreleasePool pool;
    CFDictionaryRef step = FUCreateStepProgress(CFSTR("Downloading"), -1, 1);
    // The two CFBoolean values are single shared objects, so comparing pointers is enough.
    EXPECT_EQ(CFDictionaryGetValue(step, CFSTR("Job Requires Host Action")), kCFBooleanFalse);
    EXPECT_EQ(Text(CFDictionaryGetValue(step, CFSTR("Job Title"))), "Downloading");
    EXPECT_EQ(Number(CFDictionaryGetValue(step, CFSTR("Job Progress"))), -1);
    EXPECT_EQ(CFDictionaryGetValue(step, CFSTR("Job Show Cancel")), kCFBooleanTrue);
    // The four keys are those checked above, which rules out that a progress step carries a status
    // or device details.
    EXPECT_EQ(CFDictionaryGetCount(step), 4);
    CFRelease(step);
    step = FUCreateStepProgress(CFSTR("Transferring"), 42);
    // Without the third argument the key is left out altogether and not set to false.
    EXPECT_EQ(CFDictionaryGetValue(step, CFSTR("Job Show Cancel")), nullptr);
    CFRelease(step);
    CFDictionaryRef details = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    CFDictionaryRef end = FUCreateHostAction(kFUVersionMismatch, details);
    EXPECT_EQ(CFDictionaryGetValue(end, CFSTR("Job Requires Host Action")), kCFBooleanTrue);
    EXPECT_EQ(Number(CFDictionaryGetValue(end, CFSTR("Job Status Info"))), -11997);
    // Compares pointers: the dictionary must hold the very object it was given, not a copy.
    EXPECT_EQ(CFDictionaryGetValue(end, CFSTR("Device Details")), details);
    CFRelease(end);
    CFRelease(details);
}

} // namespace
