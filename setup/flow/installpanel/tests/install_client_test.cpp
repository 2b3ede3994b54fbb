// The install plug-in's client of the root helper (run unprivileged, without pkexec): an asynchronous
// install whose replies reach the observer as they come (the watcher signals the run loop well before
// the 0.2 s timer would), its end with the helper's result, a second command refused while one runs,
// and a failed package's final text.

#include <installpanel/CommandToolHelper_Install.h>

#include <foundation/NSAutoreleasePool.h>

#include <qv_deb_packages_test.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Recorder : public CommandToolObserver_Install {
public:
    void setCurrentCommandString(CFStringRef text) override { lines.push_back(qv::cf::UTF8(text)); }
    void processFinished() override { ++finished; }
    std::vector<std::string> lines;
    int finished = 0;
};

CFArrayRef Args(const std::vector<std::string>& args) {
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& a : args) {
        CFStringRef s = CFStringCreateWithCString(nullptr, a.c_str(), kCFStringEncodingUTF8);
        CFArrayAppendValue(list, s);
        CFRelease(s);
    }
    return NSAutorelease(static_cast<CFArrayRef>(list));
}

TEST(InstallClient, RepliesAsTheyComeTheEndAndTheResult) {
    setenv("QV_INSTALLER_HELPER_DIRECT", "1", 1);
    NSAutoreleasePool pool;
    std::string dir = qvtest::TempDir("qv-install-client");
    std::string bundle = dir + "/Installer.app";
    qvtest::BuildDeb(dir + "/work", bundle + "/Contents/Packages", "good.deb", {"qv-good", "1.0", "4", {{"usr/share/qv-good/a", "a"}}});
    qvtest::DebSpec bad{"qv-bad", "1.0", "4", {{"usr/share/qv-bad/a", "a"}}};
    // Status 2 either way: the script's own, or, where the helper runs as root, the one dpkg reports for a
    // script it cannot run inside a scratch root without a shell.
    bad.scripts["postinst"] = "#!/bin/sh\nexit 2\n";
    qvtest::BuildDeb(dir + "/work", bundle + "/Contents/Packages", "bad.deb", bad);
    qvtest::MakeDpkgRoot(dir + "/root");

    auto client = NSRef<CommandToolHelper_Install*>::adopt(CommandToolHelper_Install::alloc());
    ASSERT_EQ(client->initilizeWithHelperTool(CFSTR("QV Installer Helper Tool"), CFSTR("QV Installer Tool")), 0);
    ASSERT_EQ(client->authenticate(), 0);
    Recorder recorder;
    client->setCommandObserver(&recorder);
    struct Case {
        const char* package;
        long result;
        std::string last;
    } cases[] = {{"good.deb", 0, "installer:The install was successful."},
                 {"bad.deb", kHelperPackageFailedErr,
                  "installer:The install failed: installed qv-bad package post-installation script subprocess returned error exit status 2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        recorder.lines.clear();
        recorder.finished = 0;
        ASSERT_EQ(client->executeCommand(kHelperCommandInstallPackage, Args({bundle, c.package, dir + "/root"}), true), 0);
        // One command at a time: another one meanwhile is refused, and the first goes on.
        EXPECT_EQ(client->executeCommand(kHelperCommandMakeFolder, Args({dir}), false), kHelperBusyErr);
        auto start = std::chrono::steady_clock::now();
        while (recorder.finished == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        }
        ASSERT_EQ(recorder.finished, 1);
        EXPECT_EQ(client->lastCommandResult(), c.result);
        ASSERT_FALSE(recorder.lines.empty());
        EXPECT_EQ(recorder.lines.front(), "installer:PHASE:Preparing for installation");
        EXPECT_EQ(recorder.lines.back(), c.last);
        EXPECT_FALSE(client->isCommandRunning());
    }
    // The end is reported once and no more timers or watchers run for it.
    for (int i = 0; i < 30; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    EXPECT_EQ(recorder.finished, 1);

    // Stopped while it runs: the helper run is ended and nothing more is reported.
    recorder.finished = 0;
    ASSERT_EQ(client->executeCommand(kHelperCommandInstallPackage, Args({bundle, "good.deb", dir + "/root"}), true), 0);
    client->terminateExecution();
    EXPECT_FALSE(client->isCommandRunning());
    for (int i = 0; i < 30; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    EXPECT_EQ(recorder.finished, 0);
    client->setCommandObserver(nullptr);
    qvtest::RemoveTree(dir);
}

} // namespace
