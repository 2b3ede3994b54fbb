// The installer host's "Installation Type" page over the install plug-in, as a person uses it: the
// standard list, Customize, the outline's check boxes clicked (a group and its children, an option
// that locks another), the space required following, and what Continue hands to the flow; then the
// setup host program itself showing the page. Runs offscreen; with QV_PANE_SCREENS=DIR (and
// QT_QPA_PLATFORM=xcb under Xvfb) it writes a picture of each state into DIR.
//
// The process is the installer: its main bundle is a copy of the tests' host bundle whose packages
// dpkg-deb builds at the start, and its target root a scratch dpkg database.

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKSetupHostWindow.h>

#include <appkit/AppKit.h>
#include <appkit/NSOutlineView.h>
#include <appkit/QVScreenshot.h>

#include <foundation/NSAutoreleasePool.h>

#include <qv_deb_packages_test.h>

#include <gtest/gtest.h>

#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string gDir, gHost, gRoot;

// Builds the listed packages into the host bundle's "Contents/Packages".
void BuildPackages(const std::string& work, const std::string& host, const std::string& list) {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            f.push_back(field);
        }
        std::string folder = host + "/Contents/Packages" + (f[4] == "-" ? "" : "/" + f[4]);
        qvtest::BuildDeb(work, folder, f[0],
                         {f[1], f[2], f[3] == "-" ? "" : f[3], {{"usr/share/" + f[1] + "/README", "x"}}});
    }
}

const bool gSetUp = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    gDir = qvtest::TempDir("qv-install-type");
    gHost = gDir + "/Installer.app";
    gRoot = gDir + "/target";
    qvtest::RunArgv({"/bin/cp", "-a", std::string(QV_TEST_HOST_BUNDLE), gHost});
    BuildPackages(gDir + "/work", gHost, QV_TEST_SOURCE_DATA "/installpackages.txt");
    qvtest::MakeDpkgRoot(gRoot);
    setenv("QV_INSTALL_TARGET_ROOT", gRoot.c_str(), 1);
    CFStringRef path = CFStringCreateWithCString(nullptr, gHost.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    const void* keys[] = {kCFBundleIdentifierKey};
    const void* values[] = {CFSTR("com.qv.Installer")};
    CFDictionaryRef entries = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    QVBundleSetMainBundle(url, entries);
    CFRelease(entries);
    CFRelease(url);
    CFRelease(path);
    std::atexit([] { qvtest::RemoveTree(gDir); });
    return true;
}();

std::string Text(CFTypeRef v) {
    return qv::cf::UTF8(v);
}

void Settle() {
    for (int i = 0; i < 5; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
}

template <typename T> T* Find(NSView* view, const std::function<bool(T*)>& match) {
    if (auto* v = NSObjectCast<T>(NSId(view)); v != nullptr && match(v)) {
        return v;
    }
    for (const auto& sub : view->subviews()) {
        if (T* found = Find<T>(sub, match)) {
            return found;
        }
    }
    return nullptr;
}

NSTextField* Label(NSWindow* window, const std::string& prefix) {
    return Find<NSTextField>(window->contentView(),
                             [&](NSTextField* f) { return Text(f->stringValue()).rfind(prefix, 0) == 0; });
}

void Shot(NSWindow* window, const std::string& name) {
    if (const char* dir = std::getenv("QV_PANE_SCREENS")) {
        QVWriteWindowScreenshot(window, std::string(dir) + "/" + name + ".png");
    }
}

// The outline's rows as shown: "title [x|-| ] action size", children indented.
std::vector<std::string> Rows(NSOutlineView* outline) {
    auto* tree = qobject_cast<QTreeView*>(outline->widget());
    std::vector<std::string> rows;
    for (QModelIndex i = tree->model()->index(0, 0); i.isValid(); i = tree->indexBelow(i)) {
        int state = tree->model()->data(i, Qt::CheckStateRole).toInt();
        bool enabled = tree->model()->flags(i) & Qt::ItemIsEnabled;
        std::string mark = state == Qt::Checked ? "x" : state == Qt::PartiallyChecked ? "-" : " ";
        std::string indent = i.parent().isValid() ? "  " : "";
        rows.push_back(indent + "[" + mark + (enabled ? "" : " locked") + "] " +
                       tree->model()->data(i, Qt::DisplayRole).toString().toStdString() + " | " +
                       tree->model()->data(i.sibling(i.row(), 1), Qt::DisplayRole).toString().toStdString() +
                       " | " +
                       tree->model()->data(i.sibling(i.row(), 2), Qt::DisplayRole).toString().toStdString());
    }
    return rows;
}

void ClickMark(NSOutlineView* outline, NSInteger row) {
    auto* tree = qobject_cast<QTreeView*>(outline->widget());
    NSRect f = outline->frameOfCellAtColumn(0, row);
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = QRect(static_cast<int>(f.origin.x), static_cast<int>(f.origin.y),
                        static_cast<int>(f.size.width), static_cast<int>(f.size.height));
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("x");
    QPoint at = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    Settle();
}

std::vector<std::string> Names(CFTypeRef list, const char* selector) {
    std::vector<std::string> out;
    CFArrayRef a = static_cast<CFArrayRef>(list);
    for (CFIndex i = 0; a != nullptr && i < CFArrayGetCount(a); ++i) {
        CFTypeRef v = CFArrayGetValueAtIndex(a, i);
        if (NSObject* node = NSObjectCast<NSObject>(v)) {
            out.push_back(Text(node->performSelector(sel_registerName(selector))));
        } else {
            out.push_back(Text(v));
        }
    }
    return out;
}

// The space the fixture's groups need (Installed-Size, or the manifest's sums for 10.6 and English;
// qv-common once): Driver.pg 3000 + 400, Utility.pg 1200, Fax.pg 2048, Scan.pg 2048, Extras.pg 300
// + 200, Help.pg 4 KB; OCR.pg nothing.
std::string Megabytes(double kb) {
    char text[32];
    std::snprintf(text, sizeof text, "Space Required: %.1f MB", kb / 1024.0);
    return text;
}

TEST(InstallTypePage, CheckingAndUncheckingAGroupMovesItsChildrenAndTheSpaceRequired) {
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(model, kSTKInstalledDeviceModel, CFSTR("QV Demo 4200"));
    STKSetupHostWindow* host = STKSetupHostWindow::alloc()->initWithModel(
        model, {gHost + "/Contents/Plugins"}, {"installtype.plugin"}, STKHostApplication::installer);
    ASSERT_TRUE(host->start());
    Settle();
    NSWindow* window = host->window();
    // The standard install first: the easy list and what it needs.
    ASSERT_NE(Label(window, "Standard Install on"), nullptr);
    const double standard = 3000 + 400 + 1200 + 2048 + 500;
    EXPECT_EQ(Text(Label(window, "Space Required")->stringValue()), Megabytes(standard));
    Shot(window, "1-standard");

    NSButton* customize =
        Find<NSButton>(window->contentView(), [](NSButton* b) { return Text(b->title()) == "Customize"; });
    ASSERT_NE(customize, nullptr);
    customize->performClick(nullptr);
    Settle();
    NSOutlineView* outline = Find<NSOutlineView>(window->contentView(), [](NSOutlineView*) { return true; });
    ASSERT_NE(outline, nullptr);
    ASSERT_FALSE(outline->isHidden());
    // The tree of the option rules (option_tree_test.cpp), as the page shows it. Driver.pg and
    // Utility.pg, Scan.pg are locked while the option that names them is checked; HelpOption is locked.
    const std::vector<std::string> start = {
        "[x] Printer Drivers | Install | 4.5 MB",          "  [x locked] Printer Driver | Install | 3.3 MB",
        "  [x locked] Printer Utility | Install | 1.2 MB", "[ ] Fax Software | Skip | 5.3 MB",
        "[x] Scanning Software | Install | 2.9 MB",        "  [x locked] Scan Application | Install | 2.4 MB",
        "  [x] Text Recognition | Install | 0 KB",         "[x locked] Help.pg.TITLE | Install | 4 KB",
        "[x] Device Notifications | Install | 0 KB",       "[ ] Manuals.pg.TITLE | Skip | 0 KB",
    };
    EXPECT_EQ(Rows(outline), start);
    const double custom = standard + 4;
    EXPECT_EQ(Text(Label(window, "Space Required")->stringValue()), Megabytes(custom));
    Shot(window, "2-custom");

    // Unchecking the scanning group: its children follow, the space drops by what only they need.
    ClickMark(outline, 4);
    std::vector<std::string> unchecked = start;
    unchecked[4] = "[ ] Scanning Software | Skip | 2.9 MB";
    unchecked[5] = "  [ ] Scan Application | Skip | 2.4 MB";
    unchecked[6] = "  [ ] Text Recognition | Skip | 0 KB";
    EXPECT_EQ(Rows(outline), unchecked);
    EXPECT_EQ(Text(Label(window, "Space Required")->stringValue()), Megabytes(custom - 2048 - 500));
    Shot(window, "3-scanning-unchecked");
    // And checked again: everything as it was.
    ClickMark(outline, 4);
    EXPECT_EQ(Rows(outline), start);
    EXPECT_EQ(Text(Label(window, "Space Required")->stringValue()), Megabytes(custom));

    // Fax Software needs the printer drivers: checking it locks them.
    ClickMark(outline, 3);
    std::vector<std::string> fax = start;
    fax[0] = "[x locked] Printer Drivers | Install | 4.5 MB";
    fax[3] = "[x] Fax Software | Install | 5.3 MB";
    EXPECT_EQ(Rows(outline), fax);
    EXPECT_EQ(Text(Label(window, "Space Required")->stringValue()), Megabytes(custom + 2048));
    Shot(window, "4-fax-checked");
    // A locked row's mark takes no click.
    ClickMark(outline, 0);
    EXPECT_EQ(Rows(outline), fax);
    // The row a person chooses shows its description below.
    QTest::mouseClick(qobject_cast<QTreeView*>(outline->widget())->viewport(), Qt::LeftButton, {},
                      QPoint(static_cast<int>(outline->frameOfCellAtColumn(1, 3).origin.x + 20),
                             static_cast<int>(outline->frameOfCellAtColumn(1, 3).origin.y + 5)));
    Settle();
    EXPECT_NE(Label(window, "Send faxes from any application."), nullptr);

    // Continue hands the choice to the flow.
    host->flow().press(1);
    Settle();
    CFDictionaryRef m = host->flow().model();
    EXPECT_EQ(Names(CFDictionaryGetValue(m, kSTKInstallItems), "customInstallerDataSourceName"),
              (std::vector<std::string>{"Driver.pg", "Utility.pg", "Driver.pg", "Utility.pg", "Fax.pg",
                                        "Driver.pg", "Scan.pg", "Extras.pg", "Scan.pg", "OCR.pg", "Help.pg",
                                        "Driver.pg", "Utility.pg"}));
    EXPECT_EQ(Names(CFDictionaryGetValue(m, kSTKCustomInstallItems), ""),
              (std::vector<std::string>{"PrintDrivers", "FaxOption", "ScanSoftware", "HelpOption",
                                        "SignalOption"}));
    EXPECT_EQ(CFDictionaryGetValue(m, kSTKIsRestartRequired), kCFBooleanTrue) << "Driver.pg needs a restart";
    long option = -1;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(m, kSTKCustomInstallOption)),
                     kCFNumberLongType, &option);
    EXPECT_EQ(option, 0) << "a custom install is not the recommended software";
    host->release();
    CFRelease(model);
}

TEST(InstallTypePage, TheSetupHostShowsThePageAndAnOlderVersionInstalledReadsUpgrade) {
    // qv-scan 3.9 on the target root: older than the installer's 3.10 for dpkg.
    qvtest::DpkgInstall(gRoot, qvtest::BuildDeb(gDir + "/work", gDir + "/old", "qv-scan-3.9.deb",
                                                {"qv-scan", "3.9", "1", {}}));
    std::string modelFile = gDir + "/model.plist";
    std::ofstream(modelFile)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>DeviceDictionary</key><dict><key>Model Name</key><string>QV Demo 4200</string>"
           "</dict></dict></plist>\n";
    std::string script = gDir + "/script";
    std::ofstream(script) << "show\npress 1\nmodel STKCustomInstallOption\nmodel STKInstalledDeviceModel\n";
    std::string out = gDir + "/out.txt";
    std::string command = std::string(QV_TEST_SETUPHOST) + " --as installer --host-bundle '" + gHost +
                          "' --model '" + modelFile + "' --log '" + gDir + "/host.log' --script '" + script +
                          "' installtype.plugin > '" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::string shown = text.str();
    EXPECT_NE(shown.find("plugin: installtype.plugin\ntitle: Installation Type\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Standard Install on \u201CQV Demo 4200\u201D"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Space Required: 7.0 MB"), std::string::npos) << shown;
    EXPECT_NE(shown.find("model STKCustomInstallOption = 8\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("model STKInstalledDeviceModel = QV Demo 4200\n"), std::string::npos) << shown;

    // In this process the page reads the older version: the scanning option is an upgrade.
    NSAutoreleasePool pool;
    NSApplication::sharedApplication();
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(model, kSTKInstalledDeviceModel, CFSTR("QV Demo 4200"));
    STKSetupHostWindow* host = STKSetupHostWindow::alloc()->initWithModel(
        model, {gHost + "/Contents/Plugins"}, {"installtype.plugin"}, STKHostApplication::installer);
    ASSERT_TRUE(host->start());
    Settle();
    Find<NSButton>(host->window()->contentView(), [](NSButton* b) {
        return Text(b->title()) == "Customize";
    })->performClick(nullptr);
    Settle();
    NSOutlineView* outline =
        Find<NSOutlineView>(host->window()->contentView(), [](NSOutlineView*) { return true; });
    std::vector<std::string> rows = Rows(outline);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[4], "[x] Scanning Software | Upgrade | 2.9 MB");
    EXPECT_EQ(rows[5], "  [x locked] Scan Application | Upgrade | 2.4 MB");
    EXPECT_EQ(rows[0], "[x] Printer Drivers | Install | 4.5 MB");
    Shot(host->window(), "5-upgrade");
    host->release();
    CFRelease(model);
}

} // namespace
