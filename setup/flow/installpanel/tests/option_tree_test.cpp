// The option tree over the test host bundle's real packages and a scratch target root: its nodes,
// check states, counters, sizes and action words against the rules written out below, clicks and
// their propagation, what is installed, and what changes once dpkg has installed a package.

#include <installpanel/STKCustomInstallDataSource.h>
#include <installpanel/STKInstallationInfo.h>

#include "install_fixture.h"

#include <functional>

namespace {

using namespace installtest;

constexpr uint64_t KB = 1024;

std::vector<std::string> Strings(CFArrayRef a) {
    std::vector<std::string> out;
    for (CFIndex i = 0, n = a != nullptr ? CFArrayGetCount(a) : 0; i < n; ++i) {
        CFTypeRef v = CFArrayGetValueAtIndex(a, i);
        if (auto* node = NSObjectCast<STKCustomInstallOptionsReader>(v)) {
            out.push_back(Text(node->customInstallerDataSourceName()));
        } else {
            out.push_back(Text(v));
        }
    }
    return out;
}

// One row of the outline as the host shows it.
struct Row {
    std::string path, name, title;
    int state;
    unsigned retain, disable;
    uint64_t kilobytes;
    std::string action;
    bool operator==(const Row& o) const {
        return path == o.path && name == o.name && title == o.title && state == o.state &&
               retain == o.retain && disable == o.disable && kilobytes == o.kilobytes && action == o.action;
    }
};
std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{" << r.path << " " << r.name << " \"" << r.title << "\" state " << r.state << " retain "
               << r.retain << " disable " << r.disable << " " << r.kilobytes << " KB " << r.action << "}";
}

const char* const kModel = "QV Demo 4200";

std::vector<Row> Outline(STKCustomInstallDataSource* root) {
    std::vector<Row> rows;
    NSRef<CFStringRef> model = NSRef<CFStringRef>::adopt(S(kModel));
    std::function<void(STKCustomInstallDataSource*, const std::string&)> walk =
        [&](STKCustomInstallDataSource* node, const std::string& prefix) {
            for (CFIndex i = 0; i < node->numberOfCustomInstallItems(); ++i) {
                auto* c = dynamic_cast<STKCustomInstallDataSource*>(node->customInstallItemAtIndex(i));
                std::string path = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
                CFStringRef action =
                    c->packageAction(c->currentStatus(), c->customInstallerDataSourceName(), model);
                rows.push_back({path, Text(c->customInstallerDataSourceName()), Text(c->title()),
                                c->currentStatus(), c->getRetainCount(), c->disableCount(),
                                c->getPackageGroupSize(c->customInstallerDataSourceName(), nullptr) / KB,
                                action != nullptr ? Text(action) : "-"});
                walk(c, path);
            }
        };
    walk(root, "");
    return rows;
}

class OptionTree : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        UseTestHostBundle();
        STKCustomInstallOptionsReader::setSystemVersionText(CFSTR("10.6"));
        STKCustomInstallOptionsReader::setLocalizationLanguage(CFSTR("English"));
        // As the installer host does: every group's size is whole, shared packages included.
        STKCustomInstallOptionsReader::allowDuplicatePackageSize();
    }
    STKCustomInstallDataSource* Build() {
        return STKCustomInstallDataSource::customInstallRootNodeForProduct(
            NSRef<CFStringRef>::adopt(S(kModel)));
    }
    STKCustomInstallDataSource* Node(STKCustomInstallDataSource* root, const char* name) {
        return root->customInstallItemForKey(NSRef<CFStringRef>::adopt(S(name)));
    }
};

// The rules, applied by hand to the test host bundle (tests/data/hostbundle, packages of
// tests/data/installpackages.txt; system 10.6, English):
// - top level, in "CustomInstall" order: Hidden0 (enabler exit 0) and Undefined have no node, so
//   the index runs on; children in "SubComponents" order (Notes.txt has another extension);
// - checked at start: PrintDrivers (enabler 3), ScanSoftware (no enabler, in DefaultCheckedItems),
//   SignalOption (killed by signal 15: bits 0 and 1); FaxOption stays unchecked (enabler 1 wins over
//   DefaultCheckedItems); HelpOption is in DisabledItems: checked and locked, and its lock goes up to
//   the root; Manuals has no enabler and is not listed;
// - an option's "PackageGroup" names are its dependencies: checking PrintDrivers checks and locks
//   its groups once more (retain 2, disable 1), ScanSoftware likewise Scan.pg, not OCR.pg;
// - sizes: Driver.pg 3000 + 400 (qv-common); Utility.pg 1200 (its manifest entry, 1023 bytes, is 0);
//   Fax.pg 2048 from the manifest plus its dependency Driver.pg; Scan.pg 2048 + 400; OCR.pg has no
//   Installed-Size; Extras.pg is the meta-package's 300 + 200; Help.pg 4 from the manifest
//   (2048 + 1024 + 1024 + 512 bytes); options add their groups, SignalOption has none;
// - titles by the strings tables (Printing, PackageGroupings; the product's "DemoStrings" is missing
//   and Help.pg has no text: their keys show);
// - action words: checked "Install", unchecked "Skip" (nothing is installed on the target root).
const std::vector<Row> kAtStart = {
    {"0", "PrintDrivers", "Printer Drivers", 1, 1, 0, 3400 + 1200, "Install"},
    {"0.0", "Driver.pg", "Printer Driver", 1, 2, 1, 3400, "Install"},
    {"0.1", "Utility.pg", "Printer Utility", 1, 2, 1, 1200, "Install"},
    {"1", "FaxOption", "Fax Software", 0, 0, 0, 2048 + 3400, "Skip"},
    {"2", "ScanSoftware", "Scanning Software", 1, 1, 0, 2448 + 500, "Install"},
    {"2.0", "Scan.pg", "Scan Application", 1, 2, 1, 2448, "Install"},
    {"2.1", "OCR.pg", "Text Recognition", 1, 1, 0, 0, "Install"},
    {"3", "HelpOption", "Help.pg.TITLE", 1, 1, 1, 4, "Install"},
    {"4", "SignalOption", "Device Notifications", 1, 1, 0, 0, "Install"},
    {"5", "Manuals", "Manuals.pg.TITLE", 0, 0, 0, 0, "Skip"},
};

TEST_F(OptionTree, NodesStatesSizesAndActionWordsFollowTheRules) {
    STKInstallationInfo::installationInfo()->setDeviceModal(NSRef<CFStringRef>::adopt(S(kModel)));
    STKCustomInstallDataSource* root = Build();
    EXPECT_EQ(Outline(root), kAtStart);
    EXPECT_EQ(root->currentStatus(), -1);
    EXPECT_EQ(root->getRetainCount(), 1u);
    EXPECT_EQ(root->disableCount(), 1u) << "HelpOption's lock";
    EXPECT_EQ(Text(Node(root, "PrintDrivers")->packageDescription()), "Drivers and the printer utility.");
    EXPECT_EQ(Text(Node(root, "FaxOption")->packageDescription()), "Send faxes from any application.");
    EXPECT_TRUE(root->doeCustomNodeRequireRestart(CFSTR("PrintDrivers"))) << "Driver.pg needs a restart";
    EXPECT_FALSE(root->doeCustomNodeRequireRestart(CFSTR("ScanSoftware")));
    EXPECT_EQ(Node(root, "Hidden0"), nullptr);
    EXPECT_EQ(Node(root, "Undefined"), nullptr);

    // What is installed: each checked option's groups, then its checked children's, repeats included.
    EXPECT_EQ(Strings(root->selectedPackagesList()),
              (std::vector<std::string>{"Driver.pg", "Utility.pg", "Driver.pg", "Utility.pg", "Scan.pg",
                                        "Extras.pg", "Scan.pg", "OCR.pg", "Help.pg"}));
    EXPECT_EQ(Strings(root->getSelectedPackagesList()),
              (std::vector<std::string>{"Driver.pg", "Utility.pg", "Fax.pg", "Driver.pg", "Scan.pg",
                                        "Extras.pg", "Help.pg", "Manuals.pg"}));
    EXPECT_EQ(Strings(root->alwaysInstallNodeTreeForDevice(NSRef<CFStringRef>::adopt(S(kModel)))),
              (std::vector<std::string>{"Driver.pg", "Utility.pg"}));
    // The groups to install carry what the installer needs of them.
    auto* driver = NSObjectCast<STKCustomInstallOptionsReader>(
        CFDictionaryGetValue(STKCustomInstallOptionsReader::masterPackageGroup(), CFSTR("Driver.pg")));
    EXPECT_EQ(Strings(driver->packagesToInstall()),
              (std::vector<std::string>{"qv-driver.deb", "qv-common.deb"}));
    EXPECT_EQ(Strings(driver->killApplications()), std::vector<std::string>{"QV Print Monitor"});

    CFArrayRef arguments = STKInstallationInfo::installationInfo()->installationArguments();
    EXPECT_EQ(Strings(arguments),
              (std::vector<std::string>{"InstallationType:CustomInstall", "ModelName:QV Demo 4200"}));

    // The easy list: each named node itself, then its children.
    STKCustomInstallDataSource* easy =
        STKCustomInstallDataSource::easyInstallRootNodeForProduct(NSRef<CFStringRef>::adopt(S(kModel)));
    EXPECT_EQ(Strings(easy->customInstallItems()),
              (std::vector<std::string>{"PrintDrivers", "Driver.pg", "Utility.pg", "ScanSoftware", "Scan.pg",
                                        "OCR.pg"}));
    EXPECT_EQ(Text(STKInstallationInfo::installationInfo()->installationType()), "EasyInstall");
    EXPECT_EQ(STKCustomInstallDataSource::customInstallRootNodeForProduct(nullptr), root);
}

TEST_F(OptionTree, ClicksPropagateToChildrenParentsAndDependenciesAndBackAgain) {
    STKCustomInstallDataSource* root = Build();
    // Checking FaxOption checks and locks PrintDrivers, which it depends on, and PrintDrivers' children.
    Node(root, "FaxOption")->updateItemWithStatus(true);
    std::vector<Row> fax = kAtStart;
    fax[0].retain = 2, fax[0].disable = 1;
    fax[1].retain = 3, fax[1].disable = 2;
    fax[2].retain = 3, fax[2].disable = 2;
    fax[3].state = 1, fax[3].retain = 1, fax[3].action = "Install";
    EXPECT_EQ(Outline(root), fax);
    Node(root, "FaxOption")->updateItemWithStatus(false);
    EXPECT_EQ(Outline(root), kAtStart);

    // Unchecking a group of children: its children follow, the locked one by its lock too.
    Node(root, "ScanSoftware")->updateItemWithStatus(false);
    std::vector<Row> noScan = kAtStart;
    for (size_t i : {4u, 5u, 6u}) {
        noScan[i].state = 0, noScan[i].retain = 0, noScan[i].disable = 0, noScan[i].action = "Skip";
    }
    EXPECT_EQ(Outline(root), noScan);
    EXPECT_EQ(Strings(root->selectedPackagesList()),
              (std::vector<std::string>{"Driver.pg", "Utility.pg", "Driver.pg", "Utility.pg", "Help.pg"}));
    // Checked again, the counters are those of the start, however often it is clicked.
    for (int round = 0; round < 3; ++round) {
        Node(root, "ScanSoftware")->updateItemWithStatus(true);
        EXPECT_EQ(Outline(root), kAtStart) << "round " << round;
        Node(root, "ScanSoftware")->updateItemWithStatus(false);
        EXPECT_EQ(Outline(root), noScan) << "round " << round;
    }

    // One child of two unchecked: the group is mixed, has no action word, and installs its own groups
    // and its checked child.
    Node(root, "ScanSoftware")->updateItemWithStatus(true);
    Node(root, "OCR.pg")->updateItemWithStatus(false);
    std::vector<Row> mixed = kAtStart;
    mixed[4].state = -1, mixed[4].action = "-";
    mixed[6].state = 0, mixed[6].retain = 0, mixed[6].action = "Skip";
    EXPECT_EQ(Outline(root), mixed);
    EXPECT_EQ(Strings(root->selectedPackagesList()),
              (std::vector<std::string>{"Driver.pg", "Utility.pg", "Driver.pg", "Utility.pg", "Scan.pg",
                                        "Extras.pg", "Scan.pg", "Help.pg"}));
    // A click on the mixed group checks it whole.
    Node(root, "ScanSoftware")->updateItemWithStatus(true);
    std::vector<Row> whole = kAtStart;
    whole[4].retain = 2, whole[5].retain = 3;
    EXPECT_EQ(Outline(root), whole);
}

TEST_F(OptionTree, AnOlderVersionInstalledMakesAnUpgradeAndTheSameVersionNeedsNoSpace) {
    STKCustomInstallDataSource* root = Build();
    EXPECT_EQ(Outline(root), kAtStart);
    // qv-scan 3.9 is older than the bundle's 3.10 as dpkg orders versions (as text it would be newer).
    Install(
        qvtest::BuildDeb(dir_ + "/work", dir_ + "/old", "qv-scan-3.9.deb", {"qv-scan", "3.9", "1900", {}}));
    root = Build();
    std::vector<Row> upgrade = kAtStart;
    // Scan.pg has a receipt now: its group, and ScanSoftware through it, read "Upgrade"; the package
    // still needs installing ("caninstall" answers 1), so the sizes stay.
    upgrade[4].action = "Upgrade";
    upgrade[5].action = "Upgrade";
    EXPECT_EQ(Outline(root), upgrade);
    // The same version installed: "caninstall" answers 0, so qv-scan needs no space any more.
    Install(Contents("Packages/qv-scan.deb"));
    root = Build();
    std::vector<Row> same = upgrade;
    same[4].kilobytes -= 2048;
    same[5].kilobytes -= 2048;
    EXPECT_EQ(Outline(root), same);
    // Unchecked, an upgrade is skipped like anything else.
    Node(root, "ScanSoftware")->updateItemWithStatus(false);
    EXPECT_EQ(Outline(root)[4].action, "Skip");
}

// ---- small products of their own for the edge cases ----

class SmallTree : public HostFixture {
protected:
    STKCustomInstallDataSource* Build(CFDictionaryRef product, CFDictionaryRef groupingFile) {
        WritePlist(Contents("Package Groups/Small.plist"), groupingFile);
        CFMutableDictionaryRef p = CFDictionaryCreateMutableCopy(nullptr, 0, product);
        CFRelease(product);
        CFDictionarySetValue(p, CFSTR("PackageGroupingFiles"),
                             NSRef<CFArrayRef>::adopt(Names({"Small.plist"})));
        WritePlist(Contents("Supported Products/Small.plist"), p);
        SelectHostBundle();
        STKCustomInstallOptionsReader::allowDuplicatePackageSize();
        return STKCustomInstallDataSource::customInstallRootNodeForProduct(CFSTR("Small"));
    }
    STKCustomInstallDataSource* Node(STKCustomInstallDataSource* root, const char* name) {
        return root->customInstallItemForKey(NSRef<CFStringRef>::adopt(S(name)));
    }
    std::string Counts(STKCustomInstallDataSource* node) {
        return std::to_string(node->currentStatus()) + "/" + std::to_string(node->getRetainCount()) + "/" +
               std::to_string(node->disableCount());
    }
};

TEST_F(SmallTree, StartUpChecksTheEnablerDecidesAndUndefinedNamesTakeNoIndex) {
    Script("three", "exit 3");
    Script("one", "exit 1");
    STKCustomInstallDataSource* root =
        Build(D({{"CustomInstall", Names({"Missing", "ByScript", "Refused", "Listed", "Plain"})},
                 {"DefaultCheckedItems", Names({"Refused", "Listed"})}}),
              D({{"CustomInstallOptions", D({{"ByScript", D({{"EnablerScript", S("three")}})},
                                             {"Refused", D({{"EnablerScript", S("one")}})},
                                             {"Listed", D({})},
                                             {"Plain", D({})}})}}));
    EXPECT_EQ(Strings(root->customInstallItems()),
              (std::vector<std::string>{"ByScript", "Refused", "Listed", "Plain"}));
    CFArrayRef path =
        static_cast<CFArrayRef>(CFDictionaryGetValue(root->indexMappingInfo(), CFSTR("ByScript")));
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(CFArrayGetCount(path), 1);
    long index = -1;
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(path, 0)), kCFNumberLongType, &index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Node(root, "ByScript"), root->customInstallItemAtIndex(0)) << "the first defined name has [0]";
    EXPECT_EQ(Counts(Node(root, "ByScript")), "1/1/0");
    EXPECT_EQ(Counts(Node(root, "Refused")), "0/0/0");
    EXPECT_EQ(Counts(Node(root, "Listed")), "1/1/0");
    EXPECT_EQ(Counts(Node(root, "Plain")), "0/0/0");
    EXPECT_EQ(root->customInstallItemAtIndex(4), nullptr);
    EXPECT_EQ(root->customInstallItemAtIndex(-1), nullptr);
}

TEST_F(SmallTree, ParentsFollowTheirChildrenAndLocksReachChildrenAndParent) {
    STKCustomInstallDataSource* root =
        Build(D({{"CustomInstall", Names({"Three", "Locked"})}, {"DisabledItems", Names({"Locked"})}}),
              D({{"CustomInstallOptions", D({{"Three", D({{"SubComponents", Names({"A", "B", "C"})}})},
                                             {"Locked", D({{"SubComponents", Names({"L1", "L2"})}})},
                                             {"A", D({})},
                                             {"B", D({})},
                                             {"C", D({})},
                                             {"L1", D({})},
                                             {"L2", D({})}})}}));
    STKCustomInstallDataSource* three = Node(root, "Three");
    // The parent's state comes from its children, whatever its own counter says.
    EXPECT_EQ(Counts(three), "0/0/0");
    Node(root, "B")->updateItemWithStatus(true);
    EXPECT_EQ(Counts(three), "-1/1/0");
    Node(root, "A")->updateItemWithStatus(true);
    Node(root, "C")->updateItemWithStatus(true);
    EXPECT_EQ(Counts(three), "1/1/0");
    Node(root, "B")->updateItemWithStatus(false);
    Node(root, "A")->updateItemWithStatus(false);
    Node(root, "C")->updateItemWithStatus(false);
    EXPECT_EQ(Counts(three), "0/0/0") << "the last child unchecked takes the parent's count down";
    // Checking the parent checks every child once; unchecking it takes them back.
    three->updateItemWithStatus(true);
    EXPECT_EQ(Counts(Node(root, "A")) + " " + Counts(Node(root, "B")) + " " + Counts(Node(root, "C")),
              "1/1/0 1/1/0 1/1/0");
    three->updateItemWithStatus(false);
    EXPECT_EQ(Counts(Node(root, "A")) + " " + Counts(Node(root, "B")) + " " + Counts(Node(root, "C")),
              "0/0/0 0/0/0 0/0/0");
    // A locked node: checked, its children checked and locked, and its parent (the root) locked.
    EXPECT_EQ(Counts(Node(root, "Locked")), "1/1/1");
    EXPECT_EQ(Counts(Node(root, "L1")), "1/1/1");
    EXPECT_EQ(Counts(Node(root, "L2")), "1/1/1");
    EXPECT_EQ(root->disableCount(), 1u);
}

TEST_F(SmallTree, DependenciesAreCheckedAndLockedWhileTheirOptionIsChecked) {
    Deb("a.deb", "qv-a", "1.0", "10");
    Deb("b.deb", "qv-b", "1.0", "20");
    STKCustomInstallDataSource* root = Build(
        D({{"CustomInstall", Names({"Needs", "Needed", "Locked", "FromLocked", "Grouped"})},
           {"DisabledItems", Names({"Locked"})}}),
        D({{"CustomInstallOptions", D({{"Needs", D({{"Dependencies", Names({"Needed", "NotInTheTree"})}})},
                                       {"Needed", D({})},
                                       {"Locked", D({{"Dependencies", Names({"FromLocked"})}})},
                                       {"FromLocked", D({})},
                                       {"Grouped", D({{"PackageGroup", S("A.pg")}})}})},
           {"PackageGroups",
            D({{"A.pg", D({{"PackagesToInstall", Names({"a.deb"})}, {"Dependencies", Names({"B.pg"})}})},
               {"B.pg", D({{"PackagesToInstall", Names({"b.deb"})}})}})}}));
    EXPECT_EQ(Counts(Node(root, "Needed")), "0/0/0");
    Node(root, "Needs")->updateItemWithStatus(true);
    EXPECT_EQ(Counts(Node(root, "Needed")), "1/1/1");
    Node(root, "Needs")->updateItemWithStatus(false);
    EXPECT_EQ(Counts(Node(root, "Needed")), "0/0/0");
    // The dependency of a locked option is checked and locked from the start.
    EXPECT_EQ(Counts(Node(root, "Locked")), "1/1/1");
    EXPECT_EQ(Counts(Node(root, "FromLocked")), "1/1/1");
    // A checked option whose group depends on another group installs both, in that order.
    Node(root, "Grouped")->updateItemWithStatus(true);
    EXPECT_EQ(Strings(root->selectedPackagesList()), (std::vector<std::string>{"A.pg", "B.pg"}));
    EXPECT_EQ(root->getPackageGroupSize(CFSTR("Grouped"), nullptr), (10 + 20) * KB);
}

TEST_F(SmallTree, AnUnreadableProductLeavesAnEmptyRootWithItsInstallationType) {
    SelectHostBundle();
    STKCustomInstallDataSource* root =
        STKCustomInstallDataSource::customInstallRootNodeForProduct(CFSTR("Nothing"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->numberOfCustomInstallItems(), 0);
    EXPECT_EQ(Text(STKInstallationInfo::installationInfo()->installationType()), "CustomInstall");
    EXPECT_EQ(root->alwaysInstallNodeTreeForDevice(CFSTR("Nothing")), nullptr);
}

} // namespace
