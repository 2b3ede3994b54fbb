// The firmware locater in a program that runs as a hosting application (its bundle's
// "Contents/Firmwares" holds two fixture bundles) against the tests' catalogue and file servers: the
// bundles of a catalogue run found, downloaded, unpacked, verified and given their image's file
// information (read back by Python's plistlib); a second run served from the download cache; every
// kind of bad download refused with nothing left outside the download folder; the server choice,
// cancelling, and an unreadable catalogue.

#include "catalog_servers.h"
#include "fw_net_test_util.h"

#include "QVFirmwareLocater.h"

#include <fwcommon/FUCancelOperation.h>
#include <fwcommon/FUFileDownloader.h>
#include <fwcommon/FUFormats.h>
#include <fwcommon/FUPreferences.h>

#include <codesign/QVCodeSign.h>

#include <climits>
#include <functional>

using namespace fwtest;

// A delegate that asks to cancel from its n-th question on.
class CancelAfter : public NSObject {
    QV_OBJECT_CLASS(CancelAfter)
public:
    // The count goes up before it is compared, so the question being asked is included: with
    // cancelFrom = 5 the first four answers are no, and the fifth and later ones are yes.
    bool shouldCancelOperation() { return ++asked >= cancelFrom; }
    int asked = 0;
    // With this default no realistic number of questions leads to a cancel, so a test has to lower
    // it before handing the delegate to a locater.
    int cancelFrom = INT_MAX;
};
const NSClass& CancelAfter::classObject() {
    static const NSClass c = NSClass::make<CancelAfter, NSObject>("CancelAfter")
                                 .method<&CancelAfter::shouldCancelOperation>("shouldCancelOperation")
                                 .conformsTo(STKFUCancelOperation);
    return c;
}

namespace {

// A null answer reads as an empty list, so a whole-list comparison fails cleanly instead of
// crashing. The price is that null and an empty array look alike here; tests that care about null
// compare the raw answer with nullptr.
std::vector<std::string> Paths(CFArrayRef answer) {
    std::vector<std::string> all;
    for (CFIndex i = 0, n = answer != nullptr ? CFArrayGetCount(answer) : 0; i < n; ++i) {
        all.push_back(Text(CFArrayGetValueAtIndex(answer, i)));
    }
    return all;
}

// The main bundle as the program's own path tells it.
std::string MainBundle() {
    // The three steps up drop the program's name, its folder and "Contents", so
    // /x/T.app/Contents/Bin/test gives /x/T.app. The result is right only while the test program
    // sits two folders below the bundle.
    return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path().string();
}

std::vector<std::string> AppBundles() {
    std::string f = MainBundle() + "/Contents/Firmwares/";
    // The lists are compared whole, so this order, Astra before Vela, is part of what the tests
    // demand of the locater.
    return {f + "Astra-patch-5.QvFirmware", f + "Vela-2.2.0.QvFirmware"};
}

// The first list is taken by value and extended, so the caller's own stays as it was. The
// application's bundles go first because the locater has to return them ahead of those from the
// catalogue.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool LogHas(const std::vector<std::string>& messages, const std::string& prefix) {
    for (const auto& m : messages) {
        // Starting rfind at position 0 allows a match at the very beginning only, which makes it a
        // prefix test. It serves log lines whose tail, such as a path, differs from run to run.
        if (m.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

class Locater : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        // The setter takes no object, so the identity is not tied to this fixture; that is why
        // TearDown sets it again before the base class cleans up. Bundles signed with "maker"
        // match this key, those signed with "other" do not.
        QVCodeSignSetMakerIdentityPath(Keys::publicKey("maker"));
        files_ = work_ + "/files";
        fs::create_directories(files_);
        image_ = RandomBytes(300000, 9);
        WriteFile(work_ + "/image/vela_2.2.0.rfu", image_);
        // A fatal failure in SetUp keeps the test body from running, so no test starts without the
        // image archive that Package measures and sums.
        ASSERT_TRUE(Zip(files_ + "/vela_2.2.0.zip", {"tree:" + work_ + "/image"}));
    }
    void TearDown() override {
        QVCodeSignSetMakerIdentityPath("");
        NetFixture::TearDown();
    }

    // A bundle NAME signed with the key, changed afterwards, zipped with more entries into NAME.zip.
    std::string BundleZip(const std::string& name, const std::string& key = "maker",
                          const std::function<void(const std::string&)>& change = {},
                          const std::vector<std::string>& more = {}) {
        // Each archive name gets a source folder of its own, so several can be built in one test.
        // The bundle inside is Vela.QvFirmware whatever the archive is called; only the folder it
        // is unpacked into follows the archive's name.
        std::string source = work_ + "/bundles/" + name;
        std::string bundle = MakeBundle(source, "Vela", RandomBytes(100000, 3));
        // Signing has to come before the change below: a file altered or added afterwards no
        // longer fits the signature, which is what the tampering cases rely on. An empty key
        // leaves the bundle unsigned.
        if (!key.empty()) {
            EXPECT_EQ(SignFolder(key, bundle), 0);
        }
        if (change) {
            change(bundle);
        }
        // The bundle goes in first and the extra entries follow in the order given. The "link out"
        // case needs this, as its link must come before the file that is written through it.
        std::vector<std::string> entries = {"tree:" + bundle};
        entries.insert(entries.end(), more.begin(), more.end());
        // This is EXPECT and not ASSERT because GoogleTest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(Zip(files_ + "/" + name + ".zip", entries));
        return bundle;
    }
    // A firmware package of the bundle archive and the image archive.
    CatalogPackage Package(const std::string& contentID, const std::string& archive,
                           const std::string& checksum, CatalogServers& servers) {
        // The bundle archive has order 0 and the image archive order 1. The caller supplies the
        // first checksum, so it can be a wrong one, while the image's size and checksum are taken
        // from the real file because they end up in firmwarefileinfo.plist.
        return {
            .id = "7",
            .contentID = contentID,
            .title = "Vela 7 firmware 2.2.0",
            .files = {{.location = servers.files().url("/" + archive), .order = "0", .checksum = checksum},
                      {.location = servers.files().url("/vela_2.2.0.zip"),
                       .size = std::to_string(fs::file_size(files_ + "/vela_2.2.0.zip")),
                       .order = "1",
                       .checksum = MD5Sum(files_ + "/vela_2.2.0.zip")}}};
    }
    NSRef<QVFirmwareLocater*> NewLocater(bool online = true) {
        // Each call makes a new locater, so whatever a second run reuses cannot come from the
        // fields of the first object.
        auto l = NSRef<QVFirmwareLocater*>::adopt(QVFirmwareLocater::alloc()->init());
        l->setOnlineLookupEnabled(online);
        return l;
    }

    // files_ is the folder handed to CatalogServers, so an archive written there as Vela.zip can
    // be fetched as /Vela.zip.
    std::string files_, image_;
};

TEST_F(Locater, WithoutOnlineLookupOnlyTheApplicationsBundles) {
    CatalogServers servers(files_);
    ASSERT_TRUE(servers.ready());
    auto locater = NewLocater(false);
    EXPECT_EQ(Paths(locater->availableFirmwareBundles()), AppBundles());
    EXPECT_EQ(locater->lastError(), 0);
    EXPECT_EQ(servers.hopgate().count() + servers.catalog().count() + servers.files().count(), 0u);
    EXPECT_TRUE(Contains(log(), "Adding : [Vela-2.2.0.QvFirmware] at path : [" + AppBundles()[1] + "]"));
    // Compared directly, since Paths would hide the difference between null and an empty array.
    EXPECT_EQ(locater->availableFirmwareBundlesInVolume(), nullptr);
    EXPECT_EQ(locater->firmwareLookUpURLs(), nullptr);
}

TEST_F(Locater, ACatalogueRunFindsTheBundleAndASecondRunTakesItFromTheCache) {
    CatalogServers servers(files_);
    ASSERT_TRUE(servers.ready());
    // The path of the signed source is kept so that the unpacked copy can be compared with it file
    // by file further down.
    std::string signedBundle = BundleZip("Vela");
    BundleZip("Astra");
    CatalogPackage firmware = Package("C-VELA", "Vela.zip", MD5Sum(files_ + "/Vela.zip"), servers);
    // This package lists a single file, a bundle archive with no image beside it, and must yield
    // no bundle even though its checksum is right.
    CatalogPackage single = {.id = "8",
                             .contentID = "C-ONE",
                             .files = {{.location = servers.files().url("/Astra.zip"),
                                        .checksum = MD5Sum(files_ + "/Astra.zip")}}};
    CatalogPackage unchecked = Package("C-ASTRA", "Astra.zip", MD5Sum(files_ + "/Astra.zip"), servers);
    unchecked.files[1].checksum = std::nullopt; // the image's entry is dropped: one file is left
    servers.serve({firmware, single, unchecked});

    auto locater = NewLocater();
    std::string unpacked = downloads() + "/Vela/Vela.QvFirmware";
    // Three packages are served and one bundle is expected. The other two are dropped before any
    // download, as the file server's single request shows below.
    EXPECT_EQ(Paths(locater->availableFirmwareBundles()), Plus(AppBundles(), {unpacked}));
    EXPECT_EQ(locater->lastError(), 0);

    // The requests as the servers logged them: the redirect service, the catalogue's three, one file.
    EXPECT_EQ(servers.hopgate().count("/embed/rules_engine_3"), 1u);
    std::vector<std::string> asked;
    for (const auto& r : servers.catalog().requests()) {
        asked.push_back(r.path());
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"/landing", kIDsPath, kCatalogPath, kContentPath}));
    // Index 3 is the content request, fourth in the list above. It names all three content IDs, so
    // the packages with one usable file are sorted out only after their contents have been read.
    EXPECT_EQ(servers.catalog().requests()[3].query(), "LanguageId=9&ContentIds=C-VELA,C-ONE,C-ASTRA");
    // Fatal on purpose, because the next line reads the first request.
    ASSERT_EQ(servers.files().count(), 1u);
    EXPECT_EQ(servers.files().requests()[0].target, "/Vela.zip");

    // The bundle as it was signed, with the image's file information added, which is all it may add.
    EXPECT_EQ(Shell("diff -r -x firmwarefileinfo.plist " + Quote(signedBundle) + " " + Quote(unpacked)), 0);
    // The plist is written after signing and so is missing from the manifest. It has to be named
    // as a permitted addition, or the check would end like the "added script" case.
    EXPECT_TRUE(QVCodeSignVerifyFolder(unpacked, Keys::publicKey("maker"),
                                       {"Contents/Resources/firmwarefileinfo.plist"})
                    .valid());
    // The newline escapes are resolved by C++, so Python receives a real three-line script. Its
    // print puts spaces between the values and a newline at the end, which the expected text has
    // to repeat.
    std::string info =
        Output("python3 -c " +
               Quote("import plistlib,sys\nd=plistlib.load(open(sys.argv[1],'rb'))\n"
                     "print(d['FirmwareFileUrl'], d['FirmwareFileSize'], d['FirmwareFileMD5Checksum'])") +
               " " + Quote(unpacked + "/Contents/Resources/firmwarefileinfo.plist"));
    // The three values belong to the image archive, the package's second file, and not to the
    // bundle archive that was downloaded.
    EXPECT_EQ(info, servers.files().url("/vela_2.2.0.zip") + " " +
                        std::to_string(fs::file_size(files_ + "/vela_2.2.0.zip")) + " " +
                        MD5Sum(files_ + "/vela_2.2.0.zip") + "\n");
    auto messages = log();
    for (const std::string& line : std::vector<std::string>{
             "Using Production Server...", "Package 7", "Checksum verified.",
             "Downloaded to path: " + downloads() + "/Vela.zip", "Code signature verified: " + unpacked,
             "Written firmwarefileinfo to path: " + unpacked +
                 "/Contents/Resources/firmwarefileinfo.plist"}) {
        EXPECT_TRUE(Contains(messages, line)) << line;
    }

    // Again with the file server gone: the archive comes from the download cache.
    servers.files().stop();
    // The first run logged the same "Downloaded to path" line, so only messages after this mark
    // can show that the second run took the archive too.
    size_t from = LogSize();
    auto again = NewLocater();
    // The folder Vela from the first run still exists, so the second run unpacks into Vela1.
    EXPECT_EQ(Paths(again->availableFirmwareBundles()),
              Plus(AppBundles(), {downloads() + "/Vela1/Vela.QvFirmware"}));
    EXPECT_EQ(again->lastError(), 0);
    // Two requests over both runs: the catalogue is asked afresh each time, and only the archive
    // is served from the cache.
    EXPECT_EQ(servers.catalog().count(kContentPath), 2u);
    EXPECT_TRUE(Contains(LogMessages(from), "Downloaded to path: " + downloads() + "/Vela.zip"));
    EXPECT_TRUE(fs::exists(downloads() + "/Vela1/Vela.QvFirmware/Contents/Resources/firmwarefileinfo.plist"));
}

TEST_F(Locater, BadDownloadsAreRefusedAndLeaveNothingBehind) {
    CatalogServers servers(files_);
    ASSERT_TRUE(servers.ready());
    std::string outside = work_ + "/outside";
    fs::create_directories(outside);
    auto changeFile = [](const char* name) {
        // The inner lambda copies the pointer, which stays valid after changeFile returns because
        // each name passed is a string literal.
        return [name](const std::string& b) { WriteFile(b + "/Contents/Resources/" + name, "changed\n"); };
    };
    struct Case {
        const char* name;
        std::string key;
        std::function<void(const std::string&)> change;
        std::vector<std::string> more;
        std::string checksum; // "" for the archive's own, "UPPER" for it in capitals
        std::string line;     // what the log tells (a prefix)
        bool found;
    };
    // Position matters: each case is named Fw plus its index, and the accepted one is ninth, hence
    // the "Fw8/" in the check of the home folder. A case inserted before it means changing that
    // name too.
    std::vector<Case> cases = {
        {"tampered image",
         "maker",
         changeFile("vela_2.2.0.ful"),
         {},
         "",
         "Code signature verification failed (6, a file was changed): ",
         false},
        {"tampered compare script",
         "maker",
         changeFile("compare.sh"),
         {},
         "",
         "Code signature verification failed (6, a file was changed): ",
         false},
        {"added script",
         "maker",
         changeFile("approve.sh"),
         {},
         "",
         "Code signature verification failed (5, a file is not in the manifest): ",
         false},
        {"another key",
         "other",
         {},
         {},
         "",
         "Code signature verification failed (3, the signature is not the maker's): ",
         false},
        {"unsigned", "", {}, {}, "", "Code signature verification failed (2, not signed): ", false},
        {"dot-dot",
         "maker",
         {},
         {"text:../../../../escape=x"},
         "",
         "**** Error **** Extraction failed. Path: ",
         false},
        {"link out",
         "maker",
         {},
         {"link:Vela.QvFirmware/Contents/Resources/out=" + outside,
          "text:Vela.QvFirmware/Contents/Resources/out/evil=x"},
         "",
         "**** Error **** Extraction failed. Path: ",
         false},
        {"wrong MD5",
         "maker",
         {},
         {},
         "0123456789abcdef0123456789abcdef",
         "Download failure. Checksum verification failed",
         false},
        {"upper-case MD5", "maker", {}, {}, "UPPER", "Checksum verified.", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate archive name for each case keeps the cached file of one from answering for
        // the next, and keeps the request counts apart.
        std::string name = "Fw" + std::to_string(n++);
        BundleZip(name, c.key, c.change, c.more);
        std::string md5 = MD5Sum(files_ + "/" + name + ".zip");
        // An empty field and "UPPER" both start from the archive's real MD5; other text goes into
        // the catalogue as it stands.
        std::string checksum = c.checksum.empty() || c.checksum == "UPPER" ? md5 : c.checksum;
        if (c.checksum == "UPPER") {
            std::transform(checksum.begin(), checksum.end(), checksum.begin(), ::toupper);
        }
        servers.serve({Package("C-" + name, name + ".zip", checksum, servers)});
        // Marked before the run, so a line that an earlier case logged, such as the shared code 6
        // message, cannot satisfy this one.
        size_t from = LogSize();
        auto locater = NewLocater();
        std::vector<std::string> net =
            c.found ? std::vector<std::string>{downloads() + "/" + name + "/Vela.QvFirmware"}
                    : std::vector<std::string>{};
        EXPECT_EQ(Paths(locater->availableFirmwareBundles()), Plus(AppBundles(), net));
        EXPECT_EQ(locater->lastError(), 0);
        EXPECT_TRUE(LogHas(LogMessages(from), c.line)) << c.line;
        // A wrong checksum is fetched once more without the cache, then given up.
        EXPECT_EQ(servers.files().count("/" + name + ".zip"), c.checksum.size() == 32 ? 2u : 1u);
    }
    // Nothing outside the download folder and the preferences; in the download folder only the archives
    // and the one bundle that was accepted.
    EXPECT_EQ(Tree(outside), std::vector<std::string>{});
    std::string id = identifier();
    for (const std::string& entry : Tree(home_)) {
        std::string in = "Library/Caches/" + id + "/Downloads/";
        // Folders appear with a trailing slash, so an archive directly in the download folder is
        // an entry with no slash after the prefix, while a leftover such as Fw0/ has one and
        // fails. The length test comes before the subtraction of 4, which would wrap round on a
        // shorter name.
        bool expected = entry == "Library/" || entry == "Library/Caches/" ||
                        entry == "Library/Caches/" + id + "/" || entry == in ||
                        entry == "Library/Preferences/" || entry == "Library/Preferences/" + id + ".plist" ||
                        (entry.rfind(in, 0) == 0 && entry.find('/', in.size()) == std::string::npos &&
                         entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".zip") == 0) ||
                        entry.rfind(in + "Fw8/", 0) == 0;
        EXPECT_TRUE(expected) << entry;
    }
}

TEST_F(Locater, ACachedArchiveWithAWrongChecksumIsFetchedAgain) {
    CatalogServers servers(files_);
    ASSERT_TRUE(servers.ready());
    BundleZip("Vela");
    servers.serve({Package("C-VELA", "Vela.zip", MD5Sum(files_ + "/Vela.zip"), servers)});
    // Two application bundles and one from the catalogue make three. This run fills the cache, and
    // the test is pointless without it, so a failure ends it here.
    ASSERT_EQ(Paths(NewLocater()->availableFirmwareBundles()).size(), 3u);
    WriteFile(downloads() + "/Vela.zip", "damaged in the cache");
    size_t from = LogSize();
    // Here the new folder is Vela-1, whereas an intact archive from the cache is unpacked into
    // Vela1.
    EXPECT_EQ(Paths(NewLocater()->availableFirmwareBundles()),
              Plus(AppBundles(), {downloads() + "/Vela-1/Vela.QvFirmware"}));
    // One request from the first run and one for the replacement; reading the damaged copy costs
    // none.
    EXPECT_EQ(servers.files().count("/Vela.zip"), 2u);
    auto messages = LogMessages(from);
    EXPECT_TRUE(Contains(messages, "Download failure. Checksum verification failed"));
    EXPECT_TRUE(Contains(messages, "Downloaded file's checksum: " + MD5Sum(downloads() + "/Vela.zip")));
}

TEST_F(Locater, TheServerChoiceOfThePreferences) {
    CatalogServers servers(files_);
    ASSERT_TRUE(servers.ready());
    // With an empty catalogue the bundles found are the same for each choice, leaving the redirect
    // path and the log line to tell the choices apart.
    servers.serve({});
    struct Case {
        const char* choice;
        const char* path;
        const char* line;
    };
    // Upper and lower case do not matter, but the whole word does: "stage" is not taken for
    // staging and falls back to production, just as no choice does.
    const Case cases[] = {
        {"StAgInG", "/embed/rules_engine_3_staging", "Using Staging Server..."},
        {"TESTING", "/embed/rules_engine_3_test", "Using Testing Server..."},
        {"stage", "/embed/rules_engine_3", "Using Production Server..."},
        {nullptr, "/embed/rules_engine_3", "Using Production Server..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice ? c.choice : "none");
        ASSERT_TRUE(FUSetPreference(kFUServerToUseKey, c.choice ? S(c.choice) : nullptr));
        // Counted as a difference because two cases share the production path: the last one starts
        // at 1 and must reach 2.
        size_t before = servers.hopgate().count(c.path), from = LogSize();
        EXPECT_EQ(Paths(NewLocater()->availableFirmwareBundles()), AppBundles());
        EXPECT_EQ(servers.hopgate().count(c.path), before + 1);
        EXPECT_TRUE(Contains(LogMessages(from), c.line));
    }
}

TEST_F(Locater, AnUnreadableCatalogueOrACancelTellsItsCode) {
    CatalogServers servers(files_);
    ASSERT_TRUE(servers.ready());
    servers.serve({}, {Route{.path = kIDsPath, .status = 500}});
    auto broken = NewLocater();
    // A failed catalogue does not cost the application's own bundles; the failure shows only in
    // lastError.
    EXPECT_EQ(Paths(broken->availableFirmwareBundles()), AppBundles());
    EXPECT_EQ(broken->lastError(), kFUDownloadFailed);

    // Cancelled while the archive downloads: nothing from the catalogue and no file stays.
    BundleZip("Vela");
    // The bundle holds 100000 random bytes, which hardly shrink in a zip, so at this rate the
    // transfer takes about two seconds and the delegate is asked while it is still running.
    servers.files().setRoutes(
        {Route{.path = "/Vela.zip", .file = files_ + "/Vela.zip", .bytesPerSecond = 50000}});
    servers.serve({Package("C-VELA", "Vela.zip", MD5Sum(files_ + "/Vela.zip"), servers)});
    auto locater = NewLocater();
    auto delegate = NSRef<CancelAfter*>::adopt(CancelAfter::alloc());
    // The number depends on how many questions the locater asks before the transfer; a question
    // added or removed there moves the moment of the cancel.
    delegate->cancelFrom = 5; // the package, its file, then polls
    locater->setDelegate(NSId(delegate.get()));
    EXPECT_EQ(Paths(locater->availableFirmwareBundles()), AppBundles());
    EXPECT_EQ(locater->lastError(), kFUCancelled);
    EXPECT_EQ(locater->availableFirmwareBundlesInNet(), nullptr);
    // Exactly one request shows that the download had begun before the cancel and was not tried
    // again after it.
    EXPECT_EQ(servers.files().count("/Vela.zip"), 1u);
    // Waits at most 50 times 0.05 seconds, about 2.5 in all, and stops as soon as the folder is
    // empty; the check after the loop decides the result.
    for (int i = 0; i < 50 && !Tree(downloads()).empty(); ++i) {
        fwdownload::Poll(0.05); // the transfer removes its file as it ends
    }
    EXPECT_EQ(Tree(downloads()), std::vector<std::string>{});
}

TEST_F(Locater, AnUnreachableHostDropsOnlyItsPackage) {
    if (std::getenv("QV_PRIVATE_NETWORK_NAMESPACE") == nullptr) {
        GTEST_SKIP() << "runs through unshare --net (the namespace test of CTest)";
    }
    CatalogServers servers(files_);
    ASSERT_TRUE(servers.ready());
    BundleZip("Vela");
    CatalogPackage away = Package("C-AWAY", "Vela.zip", MD5Sum(files_ + "/Vela.zip"), servers);
    // The top-level name .invalid is reserved and never resolves, so this host cannot be reached.
    away.files[0].location = "http://firmware.qv-imaging.invalid/Vela.zip";
    // The unreachable package comes first and both carry the same archive and checksum, so finding
    // the bundle shows that the run went on to the second package.
    servers.serve({away, Package("C-HERE", "Vela.zip", MD5Sum(files_ + "/Vela.zip"), servers)});
    auto locater = NewLocater();
    EXPECT_EQ(Paths(locater->availableFirmwareBundles()),
              Plus(AppBundles(), {downloads() + "/Vela/Vela.QvFirmware"}));
    EXPECT_TRUE(Contains(log(), "Host unreachable: http://firmware.qv-imaging.invalid/Vela.zip"));
}

} // namespace
