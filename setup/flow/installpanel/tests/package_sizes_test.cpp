// The packages behind the nodes: manifest sums, sizes from the packages with the cache, the duplicate
// rule and "caninstall", meta-packages, receipts on the target root, the walks over the registry and
// the action words.

#include <installpanel/STKCustomInstallOptionsReader.h>

#include "install_fixture.h"

#include <qv_config.h>

#include <unistd.h>

namespace {

using namespace installtest;

constexpr uint64_t KB = 1024;

std::vector<std::string> Strings(CFArrayRef a) {
    std::vector<std::string> out;
    for (CFIndex i = 0, n = a != nullptr ? CFArrayGetCount(a) : 0; i < n; ++i) {
        out.push_back(Text(CFArrayGetValueAtIndex(a, i)));
    }
    return out;
}

class PackageSizes : public HostFixture {
protected:
    NSRef<STKCustomInstallOptionsReader*> NewNode() {
        return NSRef<STKCustomInstallOptionsReader*>::adopt(STKCustomInstallOptionsReader::alloc()->init());
    }
    uint64_t GroupBytes(STKCustomInstallOptionsReader* node, std::initializer_list<const char*> packages) {
        NSRef<CFArrayRef> names = NSRef<CFArrayRef>::adopt(Names(packages));
        return node->getPackagesAndMetaPackagesSize(names);
    }
    // Loads a grouping file's options and groups into the registry.
    NSRef<STKCustomInstallOptionsReader*> Load(const std::string& file) {
        NSRef<STKCustomInstallOptionsReader*> node = NewNode();
        NSRef<CFStringRef> path = NSRef<CFStringRef>::adopt(S(Contents("Package Groups/" + file)));
        node->setCustomInstallOptionsForFile(path);
        node->setPakcgeGroupsForFile(path);
        return node;
    }
};

TEST_F(PackageSizes, ManifestEntriesSumByTheSystemVersionAndTheLanguage) {
    UseTestHostBundle();
    NSRef<CFDictionaryRef> manifest =
        NSRef<CFDictionaryRef>::adopt(CopyPlist(Contents("Resources/packageManifest.plist")));
    ASSERT_TRUE(manifest);
    NSRef<CFDictionaryRef> simple =
        NSRef<CFDictionaryRef>::adopt(D({{"p.deb", D({{"COMMON", N(2048)}, {"10.6", N(1024)}})}}));
    // The entry of qv-help.deb: COMMON 2048; "10.6" 1024; English {COMMON 1024, "10.6" 512};
    // German {COMMON 3072, "10.5" 99999}; "10.7" {COMMON 8192, German 4096}.
    struct Row {
        const char *os, *language, *package;
        CFDictionaryRef manifest;
        uint64_t kilobytes;
    } rows[] = {
        {"10.6", "English", "qv-help.deb", manifest, (2048 + 1024 + 1024 + 512) / KB}, // 4608 bytes: 4
        {"10.6", "German", "qv-help.deb", manifest, (2048 + 1024 + 3072) / KB},        // 6
        {"10.7", "German", "qv-help.deb", manifest, (2048 + 8192 + 4096 + 3072) / KB}, // 17
        {"10.8", "English", "qv-help.deb", manifest, (2048 + 1024) / KB},              // 3
        {nullptr, nullptr, "qv-help.deb", manifest, 2048 / KB},                        // 2
        {"10.6", "English", "qv-utility.deb", manifest, 0},                            // 1023 bytes
        {"10.6", "English", "qv-fax.deb", manifest, 2048},
        {"10.6", "English", "qv-broken.deb", manifest, 0}, // a text: logged, not counted
        {"10.6", "English", "qv-scan.deb", manifest, 0},   // no entry
        {"10.6", "English", "p.deb", simple, 3},
        {"10.5", "English", "p.deb", simple, 2},
        {"10.6", "English", "qv-help.deb", nullptr, 0}, // no manifest
    };
    for (const Row& row : rows) {
        STKCustomInstallOptionsReader::setSystemVersionText(
            row.os ? NSRef<CFStringRef>::adopt(S(row.os)).get() : nullptr);
        STKCustomInstallOptionsReader::setLocalizationLanguage(
            row.language ? NSRef<CFStringRef>::adopt(S(row.language)).get() : nullptr);
        NSRef<STKCustomInstallOptionsReader*> node = NewNode();
        node->setPakcageManifestInformation(row.manifest);
        EXPECT_EQ(node->packageSizeFromManifestFileForPackage(NSRef<CFStringRef>::adopt(S(row.package))),
                  row.kilobytes)
            << (row.os ? row.os : "-") << " " << (row.language ? row.language : "-") << " " << row.package;
    }
    // 1023 bytes make 0 kilobytes, so the package's own Installed-Size (1200) counts; a manifest
    // entry that is not 0 wins over it (qv-fax.deb: 2 MB, its own 512 KB).
    STKCustomInstallOptionsReader::allowDuplicatePackageSize();
    NSRef<STKCustomInstallOptionsReader*> node = NewNode();
    node->setPakcageManifestInformation(manifest);
    EXPECT_EQ(GroupBytes(node, {"qv-utility.deb"}), 1200 * KB);
    EXPECT_EQ(GroupBytes(node, {"qv-fax.deb"}), 2048 * KB);
    // No manifest: the packages' own sizes; a package without Installed-Size counts 0.
    NSRef<STKCustomInstallOptionsReader*> bare = NewNode();
    EXPECT_EQ(GroupBytes(bare, {"qv-fax.deb", "qv-ocr.deb", "missing.deb"}), 512 * KB);
    long long bytes = 0;
    CFNumberGetValue(bare->getPackagesSize(NSRef<CFArrayRef>::adopt(Names({"qv-fax.deb"}))),
                     kCFNumberLongLongType, &bytes);
    EXPECT_EQ(bytes, static_cast<long long>(512 * KB));
}

TEST_F(PackageSizes, DuplicatesCountOnceWhileAListIsKeptAndCanInstallZeroIsNotCounted) {
    Deb("a.deb", "qv-a", "1.0", "100");
    Deb("b.deb", "qv-b", "1.0", "200");
    std::string shared = Deb("shared.deb", "qv-shared", "1.10", "50");
    SelectHostBundle();
    // The list that the class starts with: the shared package counts in the first group only.
    NSRef<STKCustomInstallOptionsReader*> node = NewNode();
    EXPECT_EQ(GroupBytes(node, {"a.deb", "shared.deb"}), 150 * KB);
    EXPECT_EQ(GroupBytes(node, {"b.deb", "shared.deb"}), 200 * KB);
    STKCustomInstallOptionsReader::allowDuplicatePackageSize();
    EXPECT_EQ(GroupBytes(node, {"b.deb", "shared.deb"}), 250 * KB);
    EXPECT_EQ(GroupBytes(node, {"b.deb", "shared.deb"}), 250 * KB);

    // "caninstall" answers 0 for a package installed at the same version: it needs no space and is
    // not entered in the duplicate list, so it counts again once it is gone.
    STKCustomInstallOptionsReader::doNotAllowDuplicatePackageSize();
    Install(shared);
    EXPECT_EQ(GroupBytes(node, {"a.deb", "shared.deb"}), 100 * KB);
    qvtest::DpkgRemove(root_, "qv-shared");
    EXPECT_EQ(GroupBytes(node, {"b.deb", "shared.deb"}), 250 * KB);

    // An older version installed (1.9 is older than 1.10 for dpkg, not for a text comparison): the
    // package still needs installing and counts.
    STKCustomInstallOptionsReader::allowDuplicatePackageSize();
    Install(
        qvtest::BuildDeb(dir_ + "/work", dir_ + "/old", "shared-1.9.deb", {"qv-shared", "1.9", "40", {}}));
    EXPECT_EQ(GroupBytes(node, {"shared.deb"}), 50 * KB);
    Install(
        qvtest::BuildDeb(dir_ + "/work", dir_ + "/new", "shared-1.11.deb", {"qv-shared", "1.11", "40", {}}));
    EXPECT_EQ(GroupBytes(node, {"shared.deb"}), 0u) << "a newer version is installed";
}

TEST_F(PackageSizes, MetaPackagesListTheirSubPackagesAndCountThem) {
    UseTestHostBundle();
    NSRef<STKCustomInstallOptionsReader*> node = NewNode();
    std::string extras = Contents("Packages/QV Extras.mpkg");
    // The component folder "./Contents/Packages" trimmed, then each listed location.
    EXPECT_EQ(Strings(node->packageListFromMetaPackage(NSRef<CFStringRef>::adopt(S(extras)))),
              (std::vector<std::string>{extras + "/Contents/Packages/qv-fonts.deb",
                                        extras + "/Contents/Packages/qv-icons.deb"}));
    // Without a component folder: the names in its own Contents/Packages, in name order; a nested
    // meta-package is flattened.
    std::string outer = Contents("Packages/Outer.mpkg");
    WritePlist(outer + "/Contents/Info.plist", D({{"CFBundleIdentifier", S("com.qv.pkg.outer")}}));
    Deb("z.deb", "qv-z", "1.0", "7", "Packages/Outer.mpkg/Contents/Packages");
    Deb("a.deb", "qv-inner-a", "1.0", "5",
        "Packages/Outer.mpkg/Contents/Packages/Inner.mpkg/Contents/Packages");
    WritePlist(outer + "/Contents/Packages/Inner.mpkg/Contents/Info.plist",
               D({{"CFBundleName", S("Inner")}}));
    EXPECT_EQ(Strings(node->packageListFromMetaPackage(NSRef<CFStringRef>::adopt(S(outer)))),
              (std::vector<std::string>{outer + "/Contents/Packages/Inner.mpkg",
                                        outer + "/Contents/Packages/z.deb"}));
    node->createSubpackagesListForPackage(NSRef<CFStringRef>::adopt(S(outer)));
    EXPECT_EQ(Strings(node->subPackagesList()),
              (std::vector<std::string>{outer + "/Contents/Packages/Inner.mpkg/Contents/Packages/a.deb",
                                        outer + "/Contents/Packages/z.deb"}));
    // A folder without Info.plist, and a file, are no bundles.
    qvtest::MakeDirs(Contents("Packages/Empty.mpkg/Contents/Packages"));
    EXPECT_TRUE(Strings(node->packageListFromMetaPackage(
                            NSRef<CFStringRef>::adopt(S(Contents("Packages/Empty.mpkg")))))
                    .empty());
    EXPECT_TRUE(Strings(node->packageListFromMetaPackage(
                            NSRef<CFStringRef>::adopt(S(Contents("Packages/qv-fax.deb")))))
                    .empty());
    // A meta-package that lists itself ends at a bounded depth.
    std::string loop = Contents("Packages/Loop.mpkg");
    WritePlist(loop + "/Contents/Info.plist",
               D({{"IFPkgFlagComponentDirectory", S("./")},
                  {"IFPkgFlagPackageList", A({D({{"IFPkgFlagPackageLocation", S("../Loop.mpkg")}})})}}));

    STKCustomInstallOptionsReader::allowDuplicatePackageSize();
    EXPECT_EQ(GroupBytes(node, {"QV Extras.mpkg"}), (300 + 200) * KB);
    EXPECT_EQ(GroupBytes(node, {"Outer.mpkg", "qv-fax.deb"}), (5 + 7 + 512) * KB);
    EXPECT_EQ(GroupBytes(node, {"Loop.mpkg"}), 0u);
}

TEST_F(PackageSizes, ReceiptsAreWhatDpkgRecordsOnTheTargetRoot) {
    UseTestHostBundle();
    NSRef<STKCustomInstallOptionsReader*> node = NewNode();
    auto receipt = [&](const char* name) {
        return node->doesReceiptPresentForPackage(NSRef<CFStringRef>::adopt(S(name)));
    };
    EXPECT_FALSE(receipt("qv-fonts.deb"));
    EXPECT_FALSE(receipt("QV Extras.mpkg"));
    // By the package's own name: the file installed under another file name counts.
    Install(qvtest::BuildDeb(dir_ + "/work", dir_ + "/other", "renamed.deb", {"qv-fax", "0.9", "1", {}}));
    EXPECT_TRUE(receipt("qv-fax.deb"));
    EXPECT_FALSE(receipt("qv-help.deb"));
    Install(Contents("Packages/QV Extras.mpkg/Contents/Packages/qv-icons.deb"));
    EXPECT_TRUE(receipt("QV Extras.mpkg")) << "a sub-package has a receipt";
    for (const char* other : {"notes.txt", "../Packages/qv-fax.deb", "missing.deb", "Driver.pg"}) {
        EXPECT_FALSE(receipt(other)) << other;
    }
}

TEST_F(PackageSizes, WalksOverTheRegistryCountSizesAndAnswerUpgradesAndRestarts) {
    Deb("one.deb", "qv-one", "1.0", "1");
    Deb("two.deb", "qv-two", "1.0", "2");
    Deb("four.deb", "qv-four", "1.0", "4");
    WritePlist(Contents("Package Groups/W.plist"),
               D({{"CustomInstallOptions",
                   D({{"Top", D({{"PackageGroup", A({S("One.pg"), S("Nested"), S("Visible")})}})},
                      {"Nested", D({{"PackageGroup", A({S("Two.pg"), S("Top")})}})},
                      {"Visible", D({{"PackageGroup", A({S("Four.pg")})}})},
                      {"Twice", D({{"PackageGroup", A({S("One.pg"), S("Two.pg")})}})},
                      {"Loop1", D({{"PackageGroup", A({S("One.pg"), S("Loop2")})}})},
                      {"Loop2", D({{"PackageGroup", A({S("Loop1"), S("Two.pg")})}})}})},
                  {"PackageGroups", D({{"One.pg", D({{"PackagesToInstall", A({S("one.deb")})}})},
                                       {"Two.pg", D({{"PackagesToInstall", A({S("two.deb"), S("One.pg")})},
                                                     {"NeedsRestart", B(true)}})},
                                       {"Four.pg", D({{"PackagesToInstall", A({S("four.deb")})}})}})}}));
    SelectHostBundle();
    STKCustomInstallOptionsReader::allowDuplicatePackageSize();
    // An older qv-four is installed: Four.pg is an upgrade, and its package still counts.
    Install(qvtest::BuildDeb(dir_ + "/work", dir_ + "/old", "four-0.9.deb", {"qv-four", "0.9", "3", {}}));
    NSRef<STKCustomInstallOptionsReader*> files = Load("W.plist");
    STKCustomInstallOptionsReader::trackInstallItems(NSRef<CFArrayRef>::adopt(Names({"Top", "Visible"})));
    auto size = [&](const char* name) {
        return files->getPackageGroupSize(NSRef<CFStringRef>::adopt(S(name)), nullptr) / KB;
    };
    // Top: One.pg (1) and Nested, whose Two.pg (2) brings its dependency One.pg (1) again; Visible,
    // and Nested's Top, are in the custom list themselves and are not counted here.
    EXPECT_EQ(size("Top"), 1u + 2u + 1u);
    EXPECT_EQ(size("Visible"), 4u);
    EXPECT_EQ(size("Twice"), 1u + 2u + 1u) << "a group reached along two routes counts twice";
    // Loop1 -> Loop2 -> Loop1 again: the name on the route counts 0.
    EXPECT_EQ(size("Loop1"), 1u + 2u + 1u);
    EXPECT_EQ(size("Four.pg"), 4u);
    EXPECT_EQ(size("Unknown"), 0u);
    EXPECT_EQ(files->getPackageGroupSize(nullptr, nullptr), 0u);

    auto upgrade = [&](const char* name) {
        return files->packageAction(NSRef<CFStringRef>::adopt(S(name)), nullptr);
    };
    EXPECT_TRUE(upgrade("Visible")) << "qv-four is installed";
    EXPECT_FALSE(upgrade("Loop1"));
    EXPECT_TRUE(upgrade("Top")) << "the upgrade test takes the visible names too";
    EXPECT_FALSE(upgrade("Twice"));
    auto restart = [&](const char* name) {
        return files->doeCustomNodeRequireRestart(NSRef<CFStringRef>::adopt(S(name)));
    };
    EXPECT_TRUE(restart("Twice"));
    EXPECT_TRUE(restart("Top"));
    EXPECT_FALSE(restart("Visible"));
    EXPECT_FALSE(files->doeCustomNodeRequireRestart(nullptr));
    EXPECT_TRUE(files->isStringWithNameVisibleCustomInstall(CFSTR("Visible")));
    EXPECT_FALSE(files->isStringWithNameVisibleCustomInstall(CFSTR("Nested")));
}

TEST_F(PackageSizes, ActionWordsFollowTheCheckStateTheRecordAndTheReceipts) {
    std::string installed = Deb("fresh.deb", "qv-fresh", "2.0", "1");
    Deb("other.deb", "qv-other", "1.0", "1");
    WritePlist(Contents("Package Groups/A.plist"),
               D({{"CustomInstallOptions", D({{"Recorded", D({{"PackageGroup", S("Other.pg")}})},
                                              {"Fresh", D({{"PackageGroup", S("Fresh.pg")}})},
                                              {"New", D({{"PackageGroup", S("Other.pg")}})}})},
                  {"PackageGroups", D({{"Fresh.pg", D({{"PackagesToInstall", A({S("fresh.deb")})}})},
                                       {"Other.pg", D({{"PackagesToInstall", A({S("other.deb")})}})}})}}));
    SelectHostBundle();
    Install(installed);
    NSRef<STKCustomInstallOptionsReader*> files = Load("A.plist");
    // The model's uninstaller record lists "Recorded" as installed.
    std::string model = "QV Action Test " + std::to_string(getpid());
    std::string record =
        QV_ROOT_PREFIX "/Library/Application Support/Quorvane/Uninstaller/" + model + ".plist";
    WritePlist(record, D({{"Custom Uninstall", D({{"CustomInstall", A({S("Recorded")})}})},
                          {"Supported Packages", A({})}}));
    NSRef<CFStringRef> device = NSRef<CFStringRef>::adopt(S(model));
    auto word = [&](int state, const char* name, CFStringRef model) {
        CFStringRef w = files->packageAction(state, NSRef<CFStringRef>::adopt(S(name)), model);
        return w != nullptr ? Text(w) : std::string("(none)");
    };
    EXPECT_EQ(word(1, "Recorded", device), "Upgrade");
    EXPECT_EQ(word(1, "Fresh", device), "Upgrade") << "dpkg has qv-fresh installed";
    EXPECT_EQ(word(1, "New", device), "Install");
    EXPECT_EQ(word(0, "Recorded", device), "Skip");
    EXPECT_EQ(word(-1, "Recorded", device), "(none)");
    EXPECT_EQ(word(2, "New", device), "(none)");
    EXPECT_EQ(word(1, "Recorded", nullptr), "Install");
    EXPECT_TRUE(files->isCustomInstallAlreadyInstalled(CFSTR("Recorded"), device));
    EXPECT_FALSE(files->isCustomInstallAlreadyInstalled(CFSTR("New"), device));
    // A model name never reaches another folder.
    EXPECT_FALSE(files->isCustomInstallAlreadyInstalled(
        CFSTR("Recorded"), NSRef<CFStringRef>::adopt(S("../Uninstaller/" + model))));
    EXPECT_EQ(STKCustomInstallOptionsReader::uninstallFilePathForDevice(CFSTR("../x.plist")), nullptr);
    EXPECT_EQ(Text(STKCustomInstallOptionsReader::uninstallFilePathForDevice(
                  NSRef<CFStringRef>::adopt(S(model + ".plist")))),
              record);
    unlink(record.c_str());
}

} // namespace
