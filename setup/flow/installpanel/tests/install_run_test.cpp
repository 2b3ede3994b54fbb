// The install run as the installer shows it: the "Installation Type" page's standard install of the
// product "QV Install Demo" handed to the install pane, which installs real Debian packages through
// the root helper (run unprivileged) into a scratch root with its own dpkg database. Three components:
// fonts behind the approval plug-in (refused), the driver (already installed at the same version, with
// the uninstaller) and a scan driver whose package fails in its postinst. Then a second run over the
// first: the record merged, and the quit sheet pausing the run between components. Runs offscreen;
// with QV_PANE_SCREENS=DIR (and QT_QPA_PLATFORM=xcb under Xvfb) it keeps pictures in DIR.

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKSetupHostWindow.h>

#include <appkit/AppKit.h>
#include <appkit/QVScreenshot.h>

#include <foundation/NSAutoreleasePool.h>

#include <qv_config.h>
#include <qv_deb_packages_test.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string gDir, gHost, gRoot;
const std::string kRecord = std::string(QV_ROOT_PREFIX) + "/Library/Application Support/Quorvane/Uninstaller/QV Install Demo.plist";
const std::string kLog = std::string(QV_ROOT_PREFIX) + "/tmp/QVInstaller.log";

const bool gSetUp = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QV_INSTALLER_HELPER_DIRECT", "1", 1);
    gDir = qvtest::TempDir("qv-install-run");
    gHost = gDir + "/Installer.app";
    gRoot = gDir + "/target";
    qvtest::RunArgv({"/bin/cp", "-a", std::string(QV_TEST_HOST_BUNDLE), gHost});
    // The demo product, its grouping file and its strings join this copy of the host bundle.
    const std::string demo = QV_TEST_SOURCE_DATA "/installdemo/";
    qvtest::RunArgv({"/bin/cp", demo + "QV Install Demo.plist", gHost + "/Contents/Supported Products/"});
    qvtest::RunArgv({"/bin/cp", demo + "InstallDemo.plist", gHost + "/Contents/Package Groups/"});
    qvtest::RunArgv({"/bin/cp", demo + "InstallDemo.strings", gHost + "/Contents/Resources/English.lproj/"});
    const std::string packages = gHost + "/Contents/Packages";
    const std::string work = gDir + "/work";
    auto file = [](const char* name) { return std::map<std::string, std::string>{{std::string("usr/share/") + name + "/README", name}}; };
    qvtest::BuildDeb(work, packages, "qv-demo-driver_1.0_all.deb", {"qv-demo-driver", "1.0", "120", file("qv-demo-driver")});
    // The uninstaller carries its uninstall script and a check that lets it be kept.
    qvtest::DebSpec uninstaller{"qv-uninstaller", "1.0", "8", file("qv-uninstaller")};
    uninstaller.scripts["uninstaller.command"] = "#!/bin/sh\necho removing the demo software\n";
    uninstaller.scripts["InstallationCheck"] = "#!/bin/sh\nexit 0\n";
    qvtest::BuildDeb(work, packages, "QV Uninstaller.deb", uninstaller);
    qvtest::DebSpec broken{"qv-demo-broken", "1.0", "40", file("qv-demo-broken")};
    broken.scripts["postinst"] = "#!/bin/sh\necho 'the scanner module is missing' >&2\nexit 1\n";
    qvtest::BuildDeb(work, packages, "qv-demo-broken_1.0_all.deb", broken);
    qvtest::BuildDeb(work, packages, "qv-demo-after_1.0_all.deb", {"qv-demo-after", "1.0", "4", file("qv-demo-after")});
    qvtest::BuildDeb(work, packages, "qv-demo-fonts_1.0_all.deb", {"qv-demo-fonts", "1.0", "900", file("qv-demo-fonts")});
    qvtest::MakeDpkgRoot(gRoot);
    // The driver is there already, at the version the installer carries.
    qvtest::DpkgInstall(gRoot, packages + "/qv-demo-driver_1.0_all.deb");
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

std::string Describe(CFTypeRef v) {
    if (v == nullptr) {
        return "(none)";
    }
    CFStringRef d = CFCopyDescription(v);
    std::string text = Text(d);
    CFRelease(d);
    return text;
}

template <typename T> void Walk(NSView* view, const std::function<void(T*)>& each) {
    if (auto* v = NSObjectCast<T>(NSId(view))) {
        each(v);
    }
    for (const auto& sub : view->subviews()) {
        Walk<T>(sub, each);
    }
}

std::vector<std::string> Texts(NSWindow* window) {
    std::vector<std::string> out;
    Walk<NSTextField>(window->contentView(), [&](NSTextField* f) { out.push_back(Text(f->stringValue())); });
    return out;
}

NSProgressIndicator* Bar(NSWindow* window) {
    NSProgressIndicator* bar = nullptr;
    Walk<NSProgressIndicator>(window->contentView(), [&](NSProgressIndicator* b) { bar = b; });
    return bar;
}

void Shot(NSWindow* window, const std::string& name) {
    if (const char* dir = std::getenv("QV_PANE_SCREENS")) {
        QVWriteWindowScreenshot(window, std::string(dir) + "/" + name + ".png");
    }
}

std::string Command(STKSetupHostWindow* host, const std::string& line) {
    std::ostringstream out;
    host->runCommand(line, out);
    return out.str();
}

// What dpkg's database on the target root records: "package version status" lines.
std::set<std::string> Database() {
    std::string out = gDir + "/query.txt";
    std::string cmd = "/usr/bin/dpkg-query --admindir='" + gRoot + "/var/lib/dpkg' -W -f='${Package} ${Version} ${db:Status-Abbrev}\\n' > '" + out + "'";
    std::system(cmd.c_str());
    std::ifstream in(out);
    std::set<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        while (!l.empty() && l.back() == ' ') {
            l.pop_back();
        }
        lines.insert(l);
    }
    return lines;
}

CFDictionaryRef ReadRecord() {
    std::ifstream in(kRecord, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    return static_cast<CFDictionaryRef>(plist);
}

std::vector<std::string> ComponentNames(CFDictionaryRef record) {
    std::vector<std::string> names;
    CFArrayRef list = static_cast<CFArrayRef>(CFDictionaryGetValue(record, CFSTR("Supported Packages")));
    for (CFIndex i = 0; list != nullptr && i < CFArrayGetCount(list); ++i) {
        names.push_back(Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i)), CFSTR("Component Name"))));
    }
    return names;
}

// Runs the main loop until done() or the time is up; every text shown on the way is collected.
bool RunUntil(STKSetupHostWindow* host, const std::function<bool()>& done, std::vector<std::string>* shown,
              std::vector<double>* bar = nullptr, double seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (!host->finished() && host->flow().currentName() == "installpanel.plugin") {
            for (const std::string& t : Texts(host->window())) {
                if (!t.empty() && (shown->empty() || std::find(shown->begin(), shown->end(), t) == shown->end())) {
                    shown->push_back(t);
                }
            }
            if (bar != nullptr && Bar(host->window()) != nullptr) {
                double v = Bar(host->window())->doubleValue();
                if (bar->empty() || bar->back() != v) {
                    bar->push_back(v);
                }
            }
        }
        if (done()) {
            return true;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return done();
}

// The pane has handed on to the restart note (or the flow ended).
bool PaneLeft(STKSetupHostWindow* host) {
    return host->finished() || host->flow().currentName() == "rebootnote.plugin";
}

bool Contains(const std::vector<std::string>& shown, const std::string& text) {
    for (const std::string& s : shown) {
        if (s.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class InstallRun : public ::testing::Test {
protected:
    void SetUp() override {
        NSApplication::sharedApplication();
        model_ = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(model_, kSTKInstalledDeviceModel, CFSTR("QV Install Demo"));
        host_ = STKSetupHostWindow::alloc()->initWithModel(model_, {gHost + "/Contents/Plugins"},
                                                           {"installtype.plugin", "installpanel.plugin"},
                                                           STKHostApplication::installer);
        ASSERT_TRUE(host_->start());
    }
    void TearDown() override {
        host_->release();
        CFRelease(model_);
    }
    // The standard install of the type page, then the run up to the approval sheet.
    void ContinueToApproval(const std::string& shot) {
        EXPECT_NE(Command(host_, "press 1").find("press 1 -> "), std::string::npos);
        ASSERT_TRUE(RunUntil(host_, [&] { return Command(host_, "sheet").find("Do you agree") != std::string::npos; }, &shown_))
            << Command(host_, "show");
        Shot(host_->window(), shot);
    }
    CFMutableDictionaryRef model_ = nullptr;
    STKSetupHostWindow* host_ = nullptr;
    std::vector<std::string> shown_;
};

TEST_F(InstallRun, RefusedFailedAndReinstalledComponentsThenAMergedSecondRun) {
    std::remove(kRecord.c_str());
    std::remove((std::string(QV_ROOT_PREFIX) + "/Library/Application Support/Quorvane/Uninstaller/UninstallerCommands/qv-uninstaller").c_str());
    qvtest::MakeDirs(std::string(QV_ROOT_PREFIX) + "/tmp");
    std::ofstream(kLog, std::ios::trunc).close();

    // Components with an approval plug-in first: the fonts, then the driver and the scan driver.
    ContinueToApproval("run1-approval");
    // Before the first component the record exists, with the product's options and no component yet.
    CFDictionaryRef early = ReadRecord();
    ASSERT_NE(early, nullptr);
    EXPECT_TRUE(ComponentNames(early).empty());
    CFDictionaryRef custom = static_cast<CFDictionaryRef>(CFDictionaryGetValue(early, CFSTR("Custom Uninstall")));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(CFDictionaryGetValue(custom, CFSTR("PackageGroupingFiles")), nullptr);
    EXPECT_NE(CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFDictionaryGetValue(custom, CFSTR("PackageGroups"))), CFSTR("DemoBroken.pg")), nullptr);
    EXPECT_NE(CFDictionaryGetValue(early, CFSTR("Uninstaller Scripts")), nullptr);
    CFRelease(early);
    struct stat st {};
    ASSERT_EQ(stat(kRecord.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u); // never world-writable
    ASSERT_EQ(stat((std::string(QV_ROOT_PREFIX) + "/Library/Application Support/Quorvane/Uninstaller").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(Contains(shown_, "Installing: Demo Fonts"));
    EXPECT_TRUE(Contains(shown_, "3 items remaining"));
    // The dummy file of the run's language is there while it runs.
    EXPECT_EQ(stat((std::string(QV_ROOT_PREFIX) + "/Applications/Quorvane/English").c_str(), &st), 0);

    std::vector<double> bar;
    EXPECT_NE(Command(host_, "click Disagree"), "");
    ASSERT_TRUE(RunUntil(host_, [&] { return PaneLeft(host_); }, &shown_, &bar, 120)) << Command(host_, "show");

    // What the pane showed on the way, in order of first appearance (the status line shows the last
    // text of each poll of the helper's replies; every line is tested in the helper's tests).
    const std::vector<std::string> expected = {"Installing: Demo Printer Driver", "2 items remaining",
                                               "The install was successful.", "Installing: Demo Scan Driver",
                                               "1 item remaining"};
    size_t at = 0;
    for (const std::string& e : expected) {
        auto it = std::find_if(shown_.begin() + static_cast<long>(at), shown_.end(),
                               [&](const std::string& s) { return s.find(e) != std::string::npos; });
        EXPECT_NE(it, shown_.end()) << "not shown after the earlier texts: " << e;
        if (it != shown_.end()) {
            at = static_cast<size_t>(it - shown_.begin());
        }
    }
    EXPECT_FALSE(Contains(shown_, "qv-demo-after")); // the failed component stops at its failed package
    EXPECT_FALSE(Contains(shown_, "Unpacking qv-demo-fonts"));
    // The bar went 0, 1 and 2 (full at the end, as the log's result line follows).
    EXPECT_NE(std::find(bar.begin(), bar.end(), 1.0), bar.end());
    EXPECT_NE(std::find(bar.begin(), bar.end(), 2.0), bar.end());

    // dpkg's database: the driver and the uninstaller installed, the broken package half-configured,
    // the refused fonts and the package after the failure never there.
    EXPECT_EQ(Database(), (std::set<std::string>{"qv-demo-driver 1.0 ii", "qv-uninstaller 1.0 ii", "qv-demo-broken 1.0 iF"}));

    // The record: the driver component only, with its packages and their identifiers.
    CFDictionaryRef record = ReadRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(ComponentNames(record), (std::vector<std::string>{"DemoDriver.pg"}));
    CFDictionaryRef entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(
        static_cast<CFArrayRef>(CFDictionaryGetValue(record, CFSTR("Supported Packages"))), 0));
    EXPECT_EQ(Describe(CFDictionaryGetValue(entry, CFSTR("Packages List"))).find("QV Uninstaller.deb") != std::string::npos, true);
    CFDictionaryRef ids = static_cast<CFDictionaryRef>(CFDictionaryGetValue(entry, CFSTR("Package Identifier List")));
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(Text(CFDictionaryGetValue(ids, CFSTR("qv-demo-driver_1.0_all.deb"))), "qv-demo-driver");
    EXPECT_EQ(Text(CFDictionaryGetValue(ids, CFSTR("QV Uninstaller.deb"))), "qv-uninstaller");
    EXPECT_EQ(Text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFDictionaryGetValue(entry, CFSTR("Relative Paths List"))),
                                        CFSTR("QV Uninstaller.deb"))), "/");
    CFRelease(record);

    // The uninstaller's script kept under its package name (a thread of its own, with a second client).
    const std::string kept = std::string(QV_ROOT_PREFIX) +
                             "/Library/Application Support/Quorvane/Uninstaller/UninstallerCommands/qv-uninstaller";
    std::vector<std::string> ignored;
    EXPECT_TRUE(RunUntil(host_, [&] { return stat(kept.c_str(), &st) == 0; }, &ignored, nullptr, 20));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::ifstream keptScript(kept);
    std::stringstream keptText;
    keptText << keptScript.rdbuf();
    EXPECT_EQ(keptText.str(), "#!/bin/sh\necho removing the demo software\n");

    // The model's lists: those of the finished component.
    auto list = [&](CFStringRef key) { return Describe(CFDictionaryGetValue(host_->flow().model(), key)); };
    EXPECT_NE(list(kSTKLaunchApplications).find("/usr/bin/qv-demo-utility"), std::string::npos);
    EXPECT_NE(list(kSTKDockItems).find("qv-demo-utility.desktop"), std::string::npos);
    // The driver needs a restart: its restart items, and the restart note as the pane's sub-step.
    EXPECT_NE(list(kSTKRestartItems).find("qv-demo-spooler"), std::string::npos);
    EXPECT_NE(Command(host_, "steps").find("installpanel.plugin, rebootnote.plugin"), std::string::npos)
        << Command(host_, "steps");
    // The dummy file and its folder are gone again.
    EXPECT_NE(stat((std::string(QV_ROOT_PREFIX) + "/Applications/Quorvane").c_str(), &st), 0);
    // The log: the start, each package's time, the finish and the total.
    std::ifstream in(kLog);
    std::stringstream logText;
    logText << in.rdbuf();
    for (const char* line : {"Start installing at ", "Installing qv-demo-driver_1.0_all.deb took ", "Installing qv-demo-broken_1.0_all.deb failed",
                             "Finished installing at ", "Total Installation time = ",
                             "The software could not be installed completely. Not installed: Demo Scan Driver"}) {
        EXPECT_NE(logText.str().find(line), std::string::npos) << line << "\n" << logText.str();
    }
}

TEST_F(InstallRun, SecondRunMergesTheRecordAndTheQuitSheetPausesBetweenComponents) {
    // (Runs after the first test: the record is there.)
    CFDictionaryRef before = ReadRecord();
    ASSERT_NE(before, nullptr) << "the first run keeps the record";
    CFRelease(before);
    ContinueToApproval("run2-approval");
    // The fonts are accepted this time; Ctrl+Q while their package installs shows the host's quit
    // sheet with the pane's texts, and the run waits after the component.
    EXPECT_NE(Command(host_, "click Agree"), "");
    std::string quit = Command(host_, "quit");
    EXPECT_NE(quit.find("The software is being installed."), std::string::npos) << quit;
    RunUntil(host_, [&] { return Contains(shown_, "The install was successful."); }, &shown_, nullptr, 60);
    RunUntil(host_, [] { return false; }, &shown_, nullptr, 1.5);
    Shot(host_->window(), "run2-paused");
    EXPECT_FALSE(Contains(shown_, "Installing: Demo Printer Driver")) << "the next component waited";
    EXPECT_EQ(Database().count("qv-demo-fonts 1.0 ii"), 1u);
    Command(host_, "answer cancel");
    ASSERT_TRUE(RunUntil(host_, [&] { return PaneLeft(host_); }, &shown_, nullptr, 120));
    Shot(host_->window(), "run2-final");

    // The record: the fonts entry added, the driver's replaced at the end (the broken one failed again).
    CFDictionaryRef record = ReadRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(ComponentNames(record), (std::vector<std::string>{"DemoFonts.pg", "DemoDriver.pg"}));
    CFRelease(record);
}

} // namespace
