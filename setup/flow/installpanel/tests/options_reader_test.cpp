// Option and group nodes from grouping files: enabler scripts and their exit bits, titles, dependency
// and package lists, sub-components, the registry, and the order of children.

#include <installpanel/STKCustomInstallOptionsReader.h>
#include <installpanel/STKInstallationInfo.h>

#include "install_fixture.h"

#include <csignal>

namespace {

using namespace installtest;

// A null array and an empty one both give an empty vector, so a check through this helper cannot
// tell a missing list from an empty one. Where that difference matters, compare the array itself
// with nullptr.
std::vector<std::string> Strings(CFArrayRef a) {
    std::vector<std::string> out;
    for (CFIndex i = 0, n = a != nullptr ? CFArrayGetCount(a) : 0; i < n; ++i) {
        out.push_back(Text(CFArrayGetValueAtIndex(a, i)));
    }
    return out;
}

// The names come in the order in which the dictionary hands out its keys. The tests compare them
// with an ordered list, so they also require children() to keep the order of insertion. Null
// children give an empty list.
std::vector<std::string> ChildNames(STKCustomInstallOptionsReader* node) {
    std::vector<std::string> out;
    CFDictionaryRef children = node->children();
    CFIndex n = children != nullptr ? CFDictionaryGetCount(children) : 0;
    // CFDictionaryGetKeysAndValues writes n pointers without checking for room, so the vector must
    // have its full length before the call. The values are not wanted, hence the nullptr there.
    std::vector<const void*> keys(static_cast<size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(children, keys.data(), nullptr);
    }
    for (const void* k : keys) {
        out.push_back(Text(k));
    }
    return out;
}

// Looks in the registry shared by the whole class, not in the children of one node, and gives null
// for an unknown name. The pointer is borrowed, and a later load may put another node under the
// same name, so look it up again after each load.
STKCustomInstallOptionsReader* Registered(const std::string& name) {
    NSRef<CFStringRef> key = NSRef<CFStringRef>::adopt(S(name));
    return NSObjectCast<STKCustomInstallOptionsReader>(
        CFDictionaryGetValue(STKCustomInstallOptionsReader::masterPackageGroup(), key));
}

// Gives the tests one way to load a single grouping file from the host bundle. The enabler scripts
// run during Load, so scripts, device facts and limits must be in place before it is called.
class OptionsReader : public HostFixture {
protected:
    // Loads the grouping file's options and groups into a fresh node (as the master node does).
    NSRef<STKCustomInstallOptionsReader*> Load(const std::string& file) {
        NSRef<STKCustomInstallOptionsReader*> node =
            NSRef<STKCustomInstallOptionsReader*>::adopt(STKCustomInstallOptionsReader::alloc()->init());
        NSRef<CFStringRef> path = NSRef<CFStringRef>::adopt(S(Contents("Package Groups/" + file)));
        // Options go in before groups. The child lists expected below depend on this, with the
        // option names standing ahead of the ".pg" names.
        node->setCustomInstallOptionsForFile(path);
        node->setPakcgeGroupsForFile(path);
        return node;
    }
};

// Each row's script serves an option and a group at once, which shows that both read bit 0 alike
// while the checked state differs. For example, 7 is binary 111, so its low bits equal those of 3
// and the option gets state 0; 12 is 1100, both low bits are clear, and nothing is offered.
TEST_F(OptionsReader, EnablerBitsOfExitCodesAndSignalsDecideOptionsAndGroups) {
    struct Row {
        std::string name, body;
        bool offered;
        // The value is compared just for rows that are offered. In the others the option does not
        // exist, and the 2 written there is never read.
        int checkedState; // options only
    } rows[] = {
        // Exit codes: bit 0 offers, bit 1 checks; higher bits do not count.
        {"exit0", "exit 0", false, 2},
        {"exit1", "exit 1", true, 1},
        {"exit2", "exit 2", false, 2},
        {"exit3", "exit 3", true, 0},
        {"exit7", "exit 7", true, 0},
        {"exit12", "exit 12", false, 2},
        // Signals count by their number's bits the same way.
        {"term", "kill -TERM $$", true, 0}, // 15
        {"hup", "kill -HUP $$", true, 1},   // 1
        {"int", "kill -INT $$", false, 2},  // 2
        {"kill", "kill -KILL $$", true, 1}, // 9
    };
    // The type callbacks make the dictionary retain its keys and values, so the references made in
    // the loop may go away at the end of each pass.
    CFMutableDictionaryRef options = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    CFMutableDictionaryRef groups = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    for (const Row& row : rows) {
        Script("e_" + row.name, row.body);
        // The prefixes keep the two nodes of a row apart, since options and groups end up as
        // children of the same node and in the same registry.
        NSRef<CFStringRef> option = NSRef<CFStringRef>::adopt(S("O_" + row.name));
        NSRef<CFStringRef> group = NSRef<CFStringRef>::adopt(S("G_" + row.name + ".pg"));
        NSRef<CFDictionaryRef> entry =
            NSRef<CFDictionaryRef>::adopt(D({{"EnablerScript", S("e_" + row.name)}}));
        CFDictionarySetValue(options, option, entry);
        CFDictionarySetValue(groups, group, entry);
    }
    // No script key, a script that is not there: offered, undecided.
    CFDictionarySetValue(options, CFSTR("O_none"), NSRef<CFDictionaryRef>::adopt(D({})));
    CFDictionarySetValue(options, CFSTR("O_missing"),
                         NSRef<CFDictionaryRef>::adopt(D({{"EnablerScript", S("no_such_script")}})));
    WritePlist(Contents("Package Groups/Bits.plist"),
               D({{"CustomInstallOptions", options}, {"PackageGroups", groups}}));
    SelectHostBundle();
    NSRef<STKCustomInstallOptionsReader*> node = Load("Bits.plist");

    for (const Row& row : rows) {
        STKCustomInstallOptionsReader* option =
            node->childForKey(NSRef<CFStringRef>::adopt(S("O_" + row.name)));
        STKCustomInstallOptionsReader* group =
            node->childForKey(NSRef<CFStringRef>::adopt(S("G_" + row.name + ".pg")));
        EXPECT_EQ(option != nullptr, row.offered) << row.name;
        EXPECT_EQ(group != nullptr, row.offered) << row.name;
        // A refused option must be missing from the registry as well as from the children, or a
        // lookup by name would still find it.
        EXPECT_EQ(Registered("O_" + row.name) != nullptr, row.offered) << row.name;
        // EXPECT does not end the test, so a missing node has to be skipped here or the next line
        // would use a null pointer.
        if (option != nullptr) {
            EXPECT_EQ(option->defaultCheckedState(), row.checkedState) << row.name;
            EXPECT_TRUE(option->isNodeValid());
        }
        if (group != nullptr) {
            // The script that gives an option state 0, such as "exit 3", leaves the group at 2,
            // the same value as for an option without a script.
            EXPECT_EQ(group->defaultCheckedState(), 2) << row.name << ": a group's script only offers it";
        }
    }
    for (const char* name : {"O_none", "O_missing"}) {
        STKCustomInstallOptionsReader* option = node->childForKey(NSRef<CFStringRef>::adopt(S(name)));
        ASSERT_NE(option, nullptr) << name;
        EXPECT_EQ(option->defaultCheckedState(), 2) << name;
    }
}

// The scripts write down what they received, and the test then compares that record with the facts
// it set. The refused scripts would all exit with 3, which offers an option, so a missing child
// proves that the script's answer was not used.
TEST_F(OptionsReader, EnablersRunFromTheScriptsFolderByArgumentVectorInACleanEnvironment) {
    std::string record = dir_ + "/record.txt";
    // Each argument is printed in its own pair of brackets on its own line. An argument split at a
    // space by a shell would show up as two lines. The environment follows, sorted, and exit 1
    // makes the option appear among the children.
    Script("option_enabler", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + record +
                                 "'; env | sort >> '" + record + "'; exit 1");
    // Records just the number of arguments, in a separate file so that it cannot overwrite the
    // option's record.
    Script("group_enabler", "printf '%s\\n' \"$#\" > '" + record + ".group'; exit 1");
    // A script outside the folder, reached by a name with a path or by a link.
    WriteFile(dir_ + "/outside", "#!/bin/sh\nexit 3\n", 0755);
    // The link itself lies in the scripts folder and has a plain name, so a check of the name
    // alone would let it through. Its target has to be looked at.
    symlink((dir_ + "/outside").c_str(), Contents("Scripts/linked_out").c_str());
    Script("not_executable", "exit 3");
    // Taking the execute bit away afterwards leaves the mode as the one thing that sets this
    // script apart from a usable one.
    chmod(Contents("Scripts/not_executable").c_str(), 0644);
    Script("slow", "sleep 20; exit 3");
    WritePlist(Contents("Package Groups/Run.plist"),
               D({{"CustomInstallOptions", D({{"Recorded", D({{"EnablerScript", S("option_enabler")}})},
                                              {"PathName", D({{"EnablerScript", S("../../../outside")}})},
                                              {"Linked", D({{"EnablerScript", S("linked_out")}})},
                                              {"NotExecutable", D({{"EnablerScript", S("not_executable")}})},
                                              {"Slow", D({{"EnablerScript", S("slow")}})}})},
                  {"PackageGroups", D({{"Recorded.pg", D({{"EnablerScript", S("group_enabler")}})}})}}));
    SelectHostBundle();
    STKInstallationInfo* info = STKInstallationInfo::installationInfo();
    info->setDeviceModal(NSRef<CFStringRef>::adopt(S("QV Demo 4200")));
    // The serial number holds a command substitution, a quote and a semicolon. If a shell ever
    // read it as part of a command line, it would not arrive unchanged in the record.
    info->setDeviceSerialNumber(NSRef<CFStringRef>::adopt(S("$(touch /tmp/x) \"; rm -rf ~")));
    info->setInstallationType(STKCustomInstall);
    // Placed in the test's own environment, where a child process would inherit it by default. The
    // record must not contain it.
    setenv("QV_ENABLER_TEST_LEAK", "inherited", 1);
    STKCustomInstallOptionsReader::setScriptTimeLimit(0.5);
    auto start = std::chrono::steady_clock::now();
    NSRef<STKCustomInstallOptionsReader*> node = Load("Run.plist");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Removed before the first check, so the variable does not stay behind for later tests in the
    // same process.
    unsetenv("QV_ENABLER_TEST_LEAK");

    // The four other options are absent. This differs from a script name that does not exist,
    // which leaves its option offered: a path, a link to the outside, a file that cannot be
    // executed and a script that ran out of time all withdraw the option.
    EXPECT_EQ(ChildNames(node), (std::vector<std::string>{"Recorded", "Recorded.pg"}));
    std::string run = ReadFile(record);
    // Each fact arrives as one argument, quotes and shell words included.
    std::string arguments;
    CFArrayRef expected = info->installationArguments();
    for (CFIndex i = 0; i < CFArrayGetCount(expected); ++i) {
        arguments += "[" + Text(CFArrayGetValueAtIndex(expected, i)) + "]\n";
    }
    EXPECT_NE(arguments.find("[SerialNumber:$(touch /tmp/x) \"; rm -rf ~]\n"), std::string::npos);
    // The sorted environment follows the arguments directly, so the text before "LC_ALL" is the
    // argument part only if that variable sorts first. A variable such as HOME would come earlier
    // and break this comparison too.
    EXPECT_EQ(run.substr(0, run.find("LC_ALL")), arguments);
    EXPECT_EQ(run.find("QV_ENABLER_TEST_LEAK"), std::string::npos) << run;
    EXPECT_EQ(run.find("HOME="), std::string::npos) << run;
    EXPECT_NE(run.find("QV_INSTALL_TARGET_ROOT=" + root_ + "\n"), std::string::npos) << run;
    EXPECT_EQ(ReadFile(record + ".group"), "0\n") << "a group's script gets no arguments";
    // The slow script ran twice (the option pass and its node) and was stopped both times.
    EXPECT_LT(seconds, 8.0);
}

// An option's title key is tried as it stands, then with ".TITLE" added, and the extended key is
// shown when neither has a text. K1 is found at once, K2 through "K2.TITLE", and K3 ends as
// "K3.TITLE".
TEST_F(OptionsReader, TitlesAndDescriptionsFollowTheKeysAndTheirTitleExtensions) {
    WriteFile(Contents("Resources/English.lproj/Texts.strings"),
              "\"K1\" = \"Key One\";\n"
              "\"K2.TITLE\" = \"Key Two\";\n"
              "\"Named.TITLE\" = \"Named Option\";\n"
              "\"D1\" = \"Described\";\n"
              "\"GT\" = \"Group Title\";\n"
              "\"Single.pg.DESCRIPTION\" = \"From the group\";\n"
              "\"Plain.pg.TITLE\" = \"Plain Group\";\n");
    WritePlist(Contents("Package Groups/T.plist"),
               D({{"StringsFile", S("Texts")},
                  {"CustomInstallOptions",
                   D({{"Translated", D({{"Title", S("K1")}, {"Description", S("D1")}})},
                      {"ByTitleExtension", D({{"Title", S("K2")}})},
                      {"Untranslated", D({{"Title", S("K3")}})},
                      {"Named", D({})},
                      {"Nameless", D({})},
                      {"OneGroup", D({{"Title", S("K1")}, {"PackageGroup", S("Single.pg")}})}})},
                  {"PackageGroups", D({{"Single.pg", D({{"Title", S("GT")}})},
                                       {"Keyed.pg", D({{"Title", S("NoText")}})},
                                       {"Plain.pg", D({})}})}}));
    WritePlist(Contents("Package Groups/NoTable.plist"),
               D({{"StringsFile", S("Missing")},
                  {"CustomInstallOptions", D({{"Named", D({{"Title", S("K1")}})}})}}));
    SelectHostBundle();
    NSRef<STKCustomInstallOptionsReader*> node = Load("T.plist");
    // Options and groups fall back differently. The option "Untranslated" shows its title key,
    // "K3.TITLE", whereas "Keyed.pg" ignores its unknown key "NoText" and shows its own name,
    // "Keyed.pg.TITLE". "OneGroup" has K1 as its title but shows the text of the group.
    struct Row {
        const char *name, *title, *description;
    } rows[] = {
        {"Translated", "Key One", "Described"},
        {"ByTitleExtension", "Key Two", "ByTitleExtension.DESCRIPTION"},
        {"Untranslated", "K3.TITLE", "Untranslated.DESCRIPTION"},
        {"Named", "Named Option", "Named.DESCRIPTION"},
        {"Nameless", "Nameless.TITLE", "Nameless.DESCRIPTION"},
        // One group name: the group's entry and name stand in for the option's.
        {"OneGroup", "Group Title", "From the group"},
        // Groups: a translated title key, else name.TITLE; the description is always name.DESCRIPTION.
        {"Single.pg", "Group Title", "From the group"},
        {"Keyed.pg", "Keyed.pg.TITLE", "Keyed.pg.DESCRIPTION"},
        {"Plain.pg", "Plain Group", "Plain.pg.DESCRIPTION"},
    };
    for (const Row& row : rows) {
        STKCustomInstallOptionsReader* n = node->childForKey(NSRef<CFStringRef>::adopt(S(row.name)));
        ASSERT_NE(n, nullptr) << row.name;
        EXPECT_EQ(Text(n->title()), row.title) << row.name;
        EXPECT_EQ(Text(n->packageDescription()), row.description) << row.name;
        // The name stays the node's own even for "OneGroup", whose title and description come from
        // the group.
        EXPECT_EQ(Text(n->customInstallerDataSourceName()), row.name);
    }
    STKCustomInstallOptionsReader* one = node->childForKey(CFSTR("OneGroup"));
    // The file gives the group as a plain string, not an array. It must still come out as a list
    // with one entry, and that entry counts as a dependency.
    EXPECT_EQ(Strings(one->packageGroups()), std::vector<std::string>{"Single.pg"});
    EXPECT_EQ(Strings(one->dependencyList()), std::vector<std::string>{"Single.pg"});
    // A strings table that is not there: every title is its key.
    NSRef<STKCustomInstallOptionsReader*> other = Load("NoTable.plist");
    // K1 has a text in the table of the file loaded before, so this also shows that one file's
    // table does not serve the next.
    EXPECT_EQ(Text(other->childForKey(CFSTR("Named"))->title()), "K1.TITLE");
}

// Checks how a node sorts the names in its lists, then how a copy and a merge treat them. The
// option and the group carry different keys, so that the later merge meets both filled and missing
// lists.
TEST_F(OptionsReader, DependencyAndPackageListsAndTheEntriesLists) {
    WritePlist(
        Contents("Package Groups/L.plist"),
        D({{"CustomInstallOptions", D({{"Opt", D({{"PackageGroup", A({S("X"), S("A.pg"), S("Readme.txt")})},
                                                  {"Dependencies", A({S("X"), S("Y"), S("Y")})},
                                                  {"NeedsRestart", B(true)},
                                                  {"Dock Items", A({S("/Applications/QV.app")})},
                                                  {"Login Items", A({S("QV Agent")})}})}})},
           {"PackageGroups", D({{"Group.pg", D({{"PackagesToInstall",
                                                 A({S("A.deb"), S("Other.pg"), S("B.mpkg"), S("notes.txt")})},
                                                {"Dependencies", A({S("C.pg")})},
                                                {"UserApprovalPlugin", S("approve.bundle")},
                                                {"NeedsRestart", B(true)},
                                                {"Kill Applications", A({S("QV Monitor")})},
                                                {"Uninstall Items", A({S("/Library/QV")})},
                                                {"Uninstall Empty Items", A({S("/Library/QV/Empty")})},
                                                {"Restart Items", A({S("QV Daemon")})},
                                                {"Launch Applications", A({S("QV Tool")})}})}})}}));
    SelectHostBundle();
    NSRef<STKCustomInstallOptionsReader*> node = Load("L.plist");
    STKCustomInstallOptionsReader* opt = node->childForKey(CFSTR("Opt"));
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(Strings(opt->packageGroups()), (std::vector<std::string>{"X", "A.pg", "Readme.txt"}));
    // From the group list: names with the extension "pg" or none; then each further dependency once.
    EXPECT_EQ(Strings(opt->dependencyList()), (std::vector<std::string>{"X", "A.pg", "Y"}));
    EXPECT_TRUE(opt->needsRestart());
    EXPECT_EQ(Strings(opt->dockItems()), std::vector<std::string>{"/Applications/QV.app"});
    EXPECT_EQ(Strings(opt->loginItems()), std::vector<std::string>{"QV Agent"});
    // A key that is absent from the file leaves a null list, not an empty one. The merge below
    // fills exactly this gap.
    EXPECT_EQ(opt->killApplications(), nullptr);

    STKCustomInstallOptionsReader* group = node->childForKey(CFSTR("Group.pg"));
    ASSERT_NE(group, nullptr);
    // The group's list is split by extension: "deb" and "mpkg" are packages, the rest become
    // dependencies ahead of the group's own. "notes.txt" therefore stays as a dependency here,
    // although an option drops "Readme.txt".
    EXPECT_EQ(Strings(group->packagesToInstall()), (std::vector<std::string>{"A.deb", "B.mpkg"}));
    EXPECT_EQ(Strings(group->dependencyList()), (std::vector<std::string>{"Other.pg", "notes.txt", "C.pg"}));
    EXPECT_EQ(Text(group->userApprovalPluginName()), "approve.bundle");
    EXPECT_TRUE(group->needsRestart());
    EXPECT_EQ(Strings(group->killApplications()), std::vector<std::string>{"QV Monitor"});
    EXPECT_EQ(Strings(group->uninstallItems()), std::vector<std::string>{"/Library/QV"});
    EXPECT_EQ(Strings(group->uninstallEmptyItems()), std::vector<std::string>{"/Library/QV/Empty"});
    EXPECT_EQ(Strings(group->restartItems()), std::vector<std::string>{"QV Daemon"});
    EXPECT_EQ(Strings(group->launchApplications()), std::vector<std::string>{"QV Tool"});

    // A copy of a node has every list; the merge of a group's data fills only what the node lacks.
    NSRef<STKCustomInstallOptionsReader*> copy = NSRef<STKCustomInstallOptionsReader*>::adopt(
        STKCustomInstallOptionsReader::alloc()->initWithObject(group));
    EXPECT_EQ(Strings(copy->packagesToInstall()), Strings(group->packagesToInstall()));
    EXPECT_EQ(copy->packageGroupSizeInLong(), group->packageGroupSizeInLong());
    NSRef<CFDictionaryRef> file = NSRef<CFDictionaryRef>::adopt(
        D({{"PackageGroups",
            D({{"Group.pg", D({{"Title", S("Merged")}, {"Kill Applications", A({S("Other")})}})}})}}));
    // The data comes from a dictionary in memory with the layout of a grouping file. The group's
    // name is appended to the list of groups.
    opt->setInfoFromPackageGroup(CFSTR("Group.pg"), file);
    EXPECT_EQ(Strings(opt->packageGroups()),
              (std::vector<std::string>{"X", "A.pg", "Readme.txt", "Group.pg"}));
    // The fallback "Opt.TITLE" counts as a title, so the group's "Merged" does not replace it.
    EXPECT_EQ(Text(opt->title()), "Opt.TITLE") << "the node had a title already";
    EXPECT_EQ(Strings(opt->killApplications()), std::vector<std::string>{"Other"});
    EXPECT_EQ(Strings(opt->dockItems()), std::vector<std::string>{"/Applications/QV.app"});
    // Neither side has restart items. The helper reads null and empty alike, so this check shows
    // just that the merge added no names.
    EXPECT_EQ(Strings(opt->restartItems()), std::vector<std::string>{});
}

TEST_F(OptionsReader, SubComponentsKeepTheFileOrderAndTheLaterFileWinsInTheRegistry) {
    Deb("a.deb", "qv-a", "1.0", "10");
    // The manifest counts in bytes and the package's own size in kilobytes. The two are far apart,
    // 5 MB against 10 KB, so each size checked below reveals its source.
    WritePlist(Contents("Resources/packageManifest.plist"), D({{"a.deb", N(5 * 1024 * 1024)}}));
    // Children and loaded nodes come in the order the file lists them, not in the order of their names.
    WritePlist(Contents("Package Groups/First.plist"),
               D({{"CustomInstallOptions",
                   D({{"Zeta", D({{"SubComponents", A({S("Z.pg"), S("Beta"), S("Alpha.pg"), S("Notes.txt"),
                                                       S("Elsewhere.pg")})}})},
                      {"Beta", D({})},
                      {"Alpha", D({})}})},
                  {"PackageGroups", D({{"Z.pg", D({{"PackagesToInstall", A({S("a.deb")})}})},
                                       {"Alpha.pg", D({{"Title", S("FIRST")}})}})}}));
    WritePlist(Contents("Package Groups/Second.plist"),
               D({{"PackageGroups", D({{"Alpha.pg", D({{"Title", S("SECOND")}})}})}}));
    // Neither grouping file names a strings file, so their titles are looked up in the
    // "PackageGroupings" table.
    WriteFile(Contents("Resources/English.lproj/PackageGroupings.strings"),
              "\"FIRST\" = \"First file\";\n\"SECOND\" = \"Second file\";\n");
    SelectHostBundle();
    // Has to come before the load. The package a.deb is measured for two nodes, the sub-component
    // and the registered group, and with the duplicate rule in force it would count for the first
    // of them alone.
    STKCustomInstallOptionsReader::allowDuplicatePackageSize();
    NSRef<STKCustomInstallOptionsReader*> first = Load("First.plist");
    // Sorted by name, Alpha would come first. The file's order has to survive both the reading of
    // the plist and the building of the children.
    EXPECT_EQ(ChildNames(first), (std::vector<std::string>{"Zeta", "Beta", "Alpha", "Z.pg", "Alpha.pg"}));
    STKCustomInstallOptionsReader* zeta = first->childForKey(CFSTR("Zeta"));
    // "Notes.txt" has another extension and "Elsewhere.pg" is not in this file: neither is a child.
    EXPECT_EQ(ChildNames(zeta), (std::vector<std::string>{"Z.pg", "Beta", "Alpha.pg"}));
    // A sub-component group has no manifest: its size is the package's own (10 KB); the registry's
    // node of the same group, loaded with the manifest, has the manifest's 5 MB.
    EXPECT_EQ(zeta->childForKey(CFSTR("Z.pg"))->packageGroupSizeInLong(), 10u * 1024);
    EXPECT_EQ(Registered("Z.pg")->packageGroupSizeInLong(), 5u * 1024 * 1024);

    EXPECT_EQ(Text(Registered("Alpha.pg")->title()), "First file");
    NSRef<STKCustomInstallOptionsReader*> second = Load("Second.plist");
    // Looked up anew, because the second load replaces the entry under this name.
    EXPECT_EQ(Text(Registered("Alpha.pg")->title()), "Second file");
}

// Builds the two kinds of master node from the test bundle's product folder and compares them,
// then tries product names that must be refused.
TEST_F(OptionsReader, MasterNodesLoadEveryGroupingFileOfTheProduct) {
    UseTestHostBundle();
    NSRef<STKCustomInstallOptionsReader*> master =
        NSRef<STKCustomInstallOptionsReader*>::adopt(STKCustomInstallOptionsReader::alloc()->init());
    master->buildMasterCustomInstallNodeForProduct(CFSTR("QV Demo 4200"));
    // The order shows that the files are handled one after another, each with its options and then
    // its groups: "ScanSoftware" follows "Fax.pg" because it belongs to a later file.
    EXPECT_EQ(ChildNames(master),
              (std::vector<std::string>{"PrintDrivers", "FaxOption", "SignalOption", "Driver.pg",
                                        "Utility.pg", "Fax.pg", "ScanSoftware", "HelpOption", "Scan.pg",
                                        "OCR.pg", "Extras.pg", "Help.pg"}));
    NSRef<STKCustomInstallOptionsReader*> groups =
        NSRef<STKCustomInstallOptionsReader*>::adopt(STKCustomInstallOptionsReader::alloc()->init());
    groups->buildMasterPackageGroupNodeForProduct(CFSTR("QV Demo 4200"));
    // The same seven groups in the same order as above, without the options.
    EXPECT_EQ(ChildNames(groups), (std::vector<std::string>{"Driver.pg", "Utility.pg", "Fax.pg", "Scan.pg",
                                                            "OCR.pg", "Extras.pg", "Help.pg"}));
    // A model name that would reach outside "Supported Products" loads nothing.
    for (const char* bad : {"../Supported Products/QV Demo 4200", ".hidden", ""}) {
        // A new node for each name, so that children from an earlier pass cannot hide or cause a
        // failure.
        NSRef<STKCustomInstallOptionsReader*> none =
            NSRef<STKCustomInstallOptionsReader*>::adopt(STKCustomInstallOptionsReader::alloc()->init());
        // The first name leads back to the real product folder, so its files would be found if the
        // path were followed. The name itself has to be refused.
        none->buildMasterCustomInstallNodeForProduct(NSRef<CFStringRef>::adopt(S(bad)));
        EXPECT_EQ(none->children(), nullptr) << bad;
    }
    // The answer is not simply the first name in the list: "Printing.plist" stands second and is
    // chosen, without its extension. With "Scanning.plist" alone there is no answer.
    EXPECT_EQ(Text(master->localizedFileName(
                  NSRef<CFArrayRef>::adopt(Names({"Scanning.plist", "Printing.plist"})))),
              "Printing");
    EXPECT_EQ(master->localizedFileName(NSRef<CFArrayRef>::adopt(Names({"Scanning.plist"}))), nullptr);
}

// Runs without the fixture, since no bundle is needed, and so sets up its own autorelease pool.
TEST(OptionsReaderCommand, RunSystemCommandAnswersTheWaitStatus) {
    NSAutoreleasePool pool;
    NSRef<CFArrayRef> exit3 = NSRef<CFArrayRef>::adopt(Names({"-c", "exit 3"}));
    // The exit code sits in the second byte of the wait status, so 3 comes back as 768. A signal
    // number sits in the low bits, which lets a caller tell "exit 15" from a process ended by
    // SIGTERM.
    EXPECT_EQ(STKCustomInstallOptionsReader::runSystemCommand(CFSTR("/bin/sh"), exit3), 3 << 8);
    // "$$" is the shell's own process number, so the shell itself dies by the signal and does not
    // exit with a code that reports it.
    NSRef<CFArrayRef> term = NSRef<CFArrayRef>::adopt(Names({"-c", "kill -TERM $$"}));
    EXPECT_EQ(STKCustomInstallOptionsReader::runSystemCommand(CFSTR("/bin/sh"), term), SIGTERM);
    // A program that cannot be started gives -1, which differs from both statuses above. Null
    // stands for no arguments.
    EXPECT_EQ(STKCustomInstallOptionsReader::runSystemCommand(CFSTR("/no/such/program"), nullptr), -1);
}

} // namespace
