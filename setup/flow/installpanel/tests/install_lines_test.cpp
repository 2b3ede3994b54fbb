// The install pane's reading of the helper's reported texts, and its remaining-items text: the
// installer lines the helper makes of dpkg's real status lines (captured from dpkg here), and the
// rules of the pane written out again.

#include <installpanel/STKCustomInstallOptionsReader.h>
#include <installpanel/STKInstallPanelController.h>

#include <installerplugin/STKConstants.h>

#include <installerhelper/HelperVerbs.h>

#include <appkit/NSApplication.h>

#include <foundation/NSAutoreleasePool.h>

#include <qv_deb_packages_test.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

namespace {

std::string Text(CFTypeRef v) {
    return qv::cf::UTF8(v);
}

CFStringRef Str(const std::string& s) {
    return NSAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8));
}

class InstallLines : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        NSApplication::sharedApplication();
        model_ = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        controller_ = static_cast<STKInstallPanelController*>(STKInstallPanelController::alloc()->initWithModel(model_));
    }
    void TearDown() override {
        controller_->release();
        CFRelease(model_);
    }
    std::string Status() { return Text(controller_->installPanel()->installStatus()); }
    NSAutoreleasePool pool_;
    CFMutableDictionaryRef model_ = nullptr;
    STKInstallPanelController* controller_ = nullptr;
};

TEST_F(InstallLines, ReportedTextsAsTheStatusLine) {
    struct Case {
        std::string reported, answer, status; // status after the text ("" = unchanged from before)
    } cases[] = {
        {"installer:PHASE:Writing files", "Writing files", "Writing files\n\n"},
        {"installer:%0.50", "", "Writing files\n\n"},                  // progress: unchanged
        {"dpkg: warning: something", "", "Writing files\n\n"},         // not an installer line
        {"  installer: The install was successful.", "The install was successful.", "The install was successful.\n\n"},
        {"installer:STATUS:Unpacking qv-a\ninstaller:%0.25", "Unpacking qv-a", "Unpacking qv-a\n\n"}, // first line only
        {"installer:PHASE:", "", "Unpacking qv-a\n\n"},                // an empty answer changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        NSAutoreleasePool pool;
        EXPECT_EQ(Text(controller_->parseOneLine(Str(c.reported))), c.answer);
        controller_->setCurrentCommandString(Str(c.reported));
        EXPECT_EQ(Status(), c.status);
    }
    // A text the plug-in's strings table has is shown translated.
    controller_->setCurrentCommandString(CFSTR("installer: The software was successfully installed"));
    EXPECT_EQ(Status(), "The software was successfully installed.\n\n");
}

TEST_F(InstallLines, DpkgsOwnStatusLinesReadAsInstallerLines) {
    // Captured from dpkg itself: a first install, a reinstall and a failing postinst.
    std::string dir = qvtest::TempDir("qv-install-lines");
    qvtest::DebSpec bad{"qv-bad", "1.0", "4", {{"usr/share/qv-bad/a", "a"}}};
    bad.scripts["postinst"] = "#!/bin/sh\nexit 1\n";
    std::string good = qvtest::BuildDeb(dir + "/work", dir, "good.deb", {"qv-good", "1.0", "4", {{"usr/share/qv-good/a", "a"}}});
    std::string broken = qvtest::BuildDeb(dir + "/work", dir, "bad.deb", bad);
    qvtest::MakeDpkgRoot(dir + "/root");
    std::string out = dir + "/status.txt";
    for (const std::string& deb : {good, good, broken}) {
        std::string cmd = "/usr/bin/dpkg --root='" + dir + "/root' --log=/dev/null --force-not-root --force-script-chrootless "
                          "--status-fd 3 --install '" + deb + "' 3>>'" + out + "' >/dev/null 2>&1";
        std::system(cmd.c_str());
    }
    std::ifstream in(out);
    std::vector<std::string> statuses;
    for (std::string line; std::getline(in, line);) {
        for (const std::string& l : HelperInstallerLinesForStatus(line)) {
            NSAutoreleasePool pool;
            controller_->setCurrentCommandString(Str(l));
            statuses.push_back(Status());
        }
    }
    qvtest::RemoveTree(dir);
    // The rule: PHASE and STATUS lines become the status line; progress lines leave it.
    const std::vector<std::string> expected = {
        // first install
        "Writing files\n\n", "Unpacking qv-good\n\n", "Unpacking qv-good\n\n", "Unpacking qv-good\n\n",
        "Configuring installation\n\n", "Setting up qv-good\n\n", "Setting up qv-good\n\n", "Setting up qv-good\n\n",
        // reinstall ("upgrade", and the states it passes back through)
        "Writing files\n\n", "Unpacking qv-good\n\n", "Unpacking qv-good\n\n", "Unpacking qv-good\n\n",
        "Unpacking qv-good\n\n", "Unpacking qv-good\n\n",
        "Configuring installation\n\n", "Setting up qv-good\n\n", "Setting up qv-good\n\n", "Setting up qv-good\n\n",
        // failing postinst
        "Writing files\n\n", "Unpacking qv-bad\n\n", "Unpacking qv-bad\n\n", "Unpacking qv-bad\n\n",
        "Configuring installation\n\n", "Setting up qv-bad\n\n", "Setting up qv-bad\n\n",
        "Error: installed qv-bad package post-installation script subprocess returned error exit status 1\n\n"};
    EXPECT_EQ(statuses, expected);
}

TEST_F(InstallLines, ItemsRemainingCountFromTheComponentAboutToStart) {
    // Three components read 3, 2 and 1: the plural twice, then the singular.
    // (The item list is the model's; three nodes are not needed for the count, only its length.)
    struct Case {
        int count, index;
        std::string text;
    } cases[] = {{3, 0, "3 items remaining"}, {3, 1, "2 items remaining"}, {3, 2, "1 item remaining"}, {1, 0, "1 item remaining"}};
    for (const Case& c : cases) {
        CFMutableArrayRef items = const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(controller_->installerItems()));
        CFArrayRemoveAllValues(items);
        for (int i = 0; i < c.count; ++i) {
            CFArrayAppendValue(items, CFSTR("x"));
        }
        controller_->setItemsRemainingForIndex(c.index);
        EXPECT_EQ(Text(controller_->installPanel()->itemsRemaining()), c.text);
    }
    CFArrayRemoveAllValues(const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(controller_->installerItems())));
}

// A group node of that name, with an approval plug-in when one is named.
STKCustomInstallOptionsReader* Group(const char* name, const char* approval) {
    CFMutableDictionaryRef entry = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (approval != nullptr) {
        CFDictionarySetValue(entry, CFSTR("UserApprovalPlugin"), Str(approval));
    }
    const void* gk[] = {Str(name)};
    const void* gv[] = {entry};
    CFDictionaryRef groups = CFDictionaryCreate(nullptr, gk, gv, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const void* fk[] = {CFSTR("PackageGroups")};
    const void* fv[] = {groups};
    CFDictionaryRef file = CFDictionaryCreate(nullptr, fk, fv, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    auto* node = STKCustomInstallOptionsReader::alloc()->init()->initWithPackageGroup(Str(name), file);
    CFRelease(file);
    CFRelease(groups);
    CFRelease(entry);
    return NSAutorelease(node);
}

TEST(InstallOrder, ApprovalComponentsFirstAndOneComponentPerName) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    NSApplication::sharedApplication();
    NSAutoreleasePool pool;
    // [A, B with approval, C, D with approval, A again]: B, D, A, C.
    CFMutableArrayRef items = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (auto [name, approval] : {std::pair{"A.pg", (const char*)nullptr}, {"B.pg", "approval.plugin"}, {"C.pg", nullptr},
                                  {"D.pg", "approval.plugin"}, {"A.pg", nullptr}}) {
        CFArrayAppendValue(items, NSId(Group(name, approval)));
    }
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(model, kSTKInstallItems, items);
    auto* controller = static_cast<STKInstallPanelController*>(STKInstallPanelController::alloc()->initWithModel(model));
    controller->willEnterPluginView();
    std::vector<std::string> order;
    for (CFIndex i = 0; i < CFArrayGetCount(controller->installerItems()); ++i) {
        order.push_back(Text(NSObjectCast<STKCustomInstallOptionsReader>(CFArrayGetValueAtIndex(controller->installerItems(), i))
                                 ->customInstallerDataSourceName()));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"B.pg", "D.pg", "A.pg", "C.pg"}));
    EXPECT_EQ(controller->installPanel()->maximumValue(), 4.0);
    EXPECT_TRUE(controller->installPanel()->isIndeterminate());
    EXPECT_EQ(controller->getSubPlugins(), nullptr); // no restart required
    controller->release();
    CFRelease(model);
    CFRelease(items);
}

} // namespace
