// The status monitor against an IPP device on loopback (cups' ippeveprinter), whose state the test
// changes while the monitor runs: each state shows as the lines and the alert of the plug-in's
// tables (written out here) within one polling interval; the device going away pauses the display,
// one that stays away is reported and stops the monitor, and it shows the device again once started.

#include "test_util.h"

#include <statusmonitor/OVKReachabilityChecker.h>
#include <statusmonitor/OVKUniversalAlertWindowController.h>
#include <statusmonitor/OVKUniversalMonitor.h>

#include <ovkcommon/OVKConstants.h>

#include <appkit/NSWindow.h>
#include <foundation/NSNotificationCenter.h>

#include <ippeve/IppEveDevice.h>

#include <cstdio>

using namespace smtest;

namespace {

// The host's window controller: a window for the monitor's view, and what the monitor posted.
class TestHost : public OVKWindowController {
    QV_OBJECT_CLASS(TestHost)
public:
    // Kept in order of arrival: the tests look at the last entry, count entries of one kind and
    // clear the list between phases.
    std::vector<std::string> notes;
    NSRef<OVKDevice*> device;
    OVKDevice* windowDevice() override { return device; }
    void changed(NSNotification*) { notes.push_back("changed"); }
    void unreachable(NSNotification*) { notes.push_back("unreachable"); }
};

// The selector strings tie the methods to the names used with QV_SEL in SetUp. If the two differ,
// the notifications no longer reach these methods.
const NSClass& TestHost::classObject() {
    static const NSClass c = NSClass::make<TestHost, OVKWindowController>("DeviceMonitorTestHost")
                                 .method<&TestHost::changed>("changed:")
                                 .method<&TestHost::unreachable>("unreachable:");
    return c;
}

// Each test gets its own device, host window, connection and monitor. SetUp leaves the monitor
// unstarted, so a test can look at its initial texts first, and nothing moves on unless the test
// runs the main loop through Shows or RunUntil.
class DeviceMonitor : public WindowTest {
protected:
    void SetUp() override {
        // A skip leaves the host, window and monitor null, which is why TearDown checks each of
        // them before using it.
        if (!device_.available()) {
            GTEST_SKIP() << "no IPP device (cups-ipp-utils' ippeveprinter, dbus-daemon)";
        }
        host_ = NSRef<TestHost*>::adopt(TestHost::alloc());
        host_->device =
            NSRef<OVKDevice*>::adopt(OVKDevice::alloc()->initWithName(CFSTR("QV Office"), nullptr));
        window_ = NSRef<NSWindow*>::adopt(NSWindow::alloc()->initWithContentRect(
            NSMakeRect(100, 100, 640, 300), NSTitledWindowMask, NSBackingStoreBuffered, false));
        host_->setWindow(window_);
        // Passing the host as the object limits delivery to notifications posted for this window
        // controller, so the tests also check that the monitor posts them with the right sender.
        NSNotificationCenter::defaultCenter()->addObserver(
            host_, QV_SEL("changed:"), kOVKDeviceStatusDidChangeNotification, NSId(host_.get()));
        NSNotificationCenter::defaultCenter()->addObserver(
            host_, QV_SEL("unreachable:"), OVKDeviceIsUnreachableNotification, NSId(host_.get()));
        connection_ = OVKIPPPrinterConnection::connectionWithDeviceURI(Str(device_.uri()));
        ASSERT_NE(connection_, nullptr);
        // Bounds how long a single request waits for a device that has stopped answering; the time
        // limits in the tests below rely on polls failing soon.
        connection_->setRequestTimeout(2);
        // The device's consumables: four toners and four drums, as a colour laser reports them.
        ASSERT_TRUE(device_.control({Markers(80, 80, 80, 80)}));
        // The model name "QV 4200" decides which class comes back. The cast gives null for any
        // other class, and the assertion then ends the set-up.
        monitor_ = NSObjectCast<OVKUniversalMonitorImp>(
            NSId(OVKUniversalMonitor::alloc()->initWithPrinterConnection(connection_.get())));
        ASSERT_NE(monitor_, nullptr);
        window_->contentView()->addSubview(monitor_->view());
        window_->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override {
        if (monitor_ != nullptr) {
            // The monitor is stopped before its view leaves the window and its reference is
            // dropped, so that no further poll works on a display being taken down.
            monitor_->stop();
            monitor_->view()->removeFromSuperview();
            monitor_->release();
        }
        if (host_) {
            // Done while host_ still holds the object, so that the centre is not left with an
            // observer that is gone.
            NSNotificationCenter::defaultCenter()->removeObserver(host_);
        }
        if (window_) {
            window_->orderOut(nullptr);
        }
    }
    // The lists belong together by position, so a new supply needs an entry in every one of them.
    // Only the toner levels vary; the drums stay at 80. Markers(80, 7, 80, 80) ends in
    // marker-levels=80,7,80,80,80,80,80,80, where cyan's 7 is below its low level of 10.
    static std::string Markers(int black, int cyan, int magenta, int yellow) {
        auto l = [](int v) { return std::to_string(v); };
        return "ATTR: marker-names=\"Black Toner,Cyan Toner,Magenta Toner,Yellow Toner,Black Drum,Cyan Drum,"
               "Magenta Drum,Yellow Drum\" marker-types=toner,toner,toner,toner,opc,opc,opc,opc "
               "marker-colors=#000000,#00FFFF,#FF00FF,#FFFF00,#000000,#00FFFF,#FF00FF,#FFFF00 "
               "marker-low-levels=10,10,10,10,10,10,10,10 marker-levels=" +
               l(black) + "," + l(cyan) + "," + l(magenta) + "," + l(yellow) + ",80,80,80,80";
    }
    std::string DeviceLine() { return UTF8(monitor_->deviceStateField()->stringValue()); }
    std::string SuppliesLine() { return UTF8(monitor_->suppliesStateField()->stringValue()); }
    // A missing or hidden alert window counts as no rows, so an empty list in a test means that no
    // alert is on screen.
    std::vector<std::string> AlertRows() {
        OVKUniversalAlertWindowController* w = monitor_->alertWindow();
        return w != nullptr && w->window()->isVisible() ? Lines(w->messages()) : std::vector<std::string>{};
    }
    std::string Explanation() {
        OVKUniversalAlertWindowController* w = monitor_->alertWindow();
        return w != nullptr && w->window()->isVisible() ? UTF8(w->errorsExplanationTextView()->stringValue())
                                                        : "";
    }
    // Runs the main loop until the monitor shows the lines and the alerts; the seconds it took.
    double Shows(const std::string& device, const std::string& supplies,
                 const std::vector<std::string>& alerts, double limit = 8) {
        CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
        while (DeviceLine() != device || SuppliesLine() != supplies || AlertRows() != alerts) {
            // Running out of time records a failure but does not end the test. The returned limit,
            // 8 by default, also exceeds the 2 seconds allowed for each step, so the timing check
            // fails too.
            if (CFAbsoluteTimeGetCurrent() - start > limit) {
                ADD_FAILURE() << "shows \"" << DeviceLine() << "\" / \"" << SuppliesLine()
                              << "\" instead of \"" << device << "\" / \"" << supplies << "\"";
                return limit;
            }
            // Runs the loop for at most 20 ms and returns early once a source is handled, so the
            // lines are compared again soon after each event and the measured time stays close to
            // the real one.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
        }
        return CFAbsoluteTimeGetCurrent() - start;
    }
    // Records no failure itself, so callers must check the result. The condition is tested before
    // the clock, so one that already holds succeeds whatever the limit.
    bool RunUntil(const std::function<bool()>& done, double limit) {
        CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + limit;
        while (!done()) {
            if (CFAbsoluteTimeGetCurrent() > end) {
                return false;
            }
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
        }
        return true;
    }

    // Declared first and therefore destroyed last, after the connection and the window that were
    // used with it.
    ippeve::IppEveDevice device_{"QV 4200", "QV Office"};
    NSRef<TestHost*> host_;
    NSRef<NSWindow*> window_;
    NSRef<OVKIPPPrinterConnection*> connection_;
    // An owned reference in a plain pointer: TearDown releases it, and a test must not.
    OVKUniversalMonitorImp* monitor_ = nullptr;
};

// One polling interval of the tests' database, and what a poll of the loopback device may take on
// a loaded machine.
constexpr double kInterval = 1.0, kPollTime = 1.0;

} // namespace

TEST_F(DeviceMonitor, ShowsEachStateOfTheDeviceWithinOnePollingInterval) {
    EXPECT_EQ(DeviceLine(), "Status unknown");
    EXPECT_EQ(SuppliesLine(), "Waiting for the printer");
    monitor_->start();
    Shows("Ready", "All supplies OK", {});
    EXPECT_EQ(UTF8(window_->title()), "statusmonitor_device_tests - QV Office");
    EXPECT_FALSE(host_->notes.empty());

    // One change to the device and what must be shown after it. The steps build on each other: the
    // jam is cleared in the step that takes the paper away, and the paper is put back in the step
    // that lowers the toner.
    struct Step {
        const char* what;
        std::function<bool()> change;
        const char* device;
        const char* supplies;
        std::vector<std::string> alerts;
        const char* explanation;
    };
    const std::vector<Step> steps = {
        {"printing", [&] { return device_.hold(); }, "Printing", "All supplies OK", {}, ""},
        {"idle again",
         [&] {
             device_.release();
             return true;
         },
         "Ready",
         "All supplies OK",
         {},
         ""},
        {"paper jam",
         [&] { return device_.control({"STATE: +media-jam"}); },
         "Paper jam",
         "All supplies OK",
         {"Paper jam"},
         "Paper is jammed in the printer. Open the front cover, take out the jammed paper and close it "
         "again."},
        {"out of paper",
         [&] { return device_.control({"STATE: -media-jam"}) && device_.media(0); },
         "Out of paper",
         "All supplies OK",
         {"Out of paper"},
         "Load paper into the main tray. Printing goes on once paper is loaded."},
        {"toner low",
         [&] {
             // Low toner does not stop printing, so the device line returns to Ready once paper is
             // back, and only the supplies line and the alert tell of it. 01 is the code of cyan
             // toner.
             return device_.media(250) && device_.control({Markers(80, 7, 80, 80), "STATE: +toner-low"});
         },
         "Ready",
         "Low (01) - Cyan Toner",
         {"Cyan toner is low"},
         "The cyan toner cartridge is nearly used up. Have a new one ready."},
        {"toner empty",
         [&] {
             // STATE adds toner-empty to the toner-low already set. Both supplies are listed,
             // black first, and the explanation is that of the first row.
             return device_.control({Markers(0, 7, 80, 80), "STATE: +toner-empty"});
         },
         "Ready",
         "Replace now (00) - Black Toner, Low (01) - Cyan Toner",
         {"Black toner is empty", "Cyan toner is low"},
         "Replace the black toner cartridge. The printer cannot print until it is replaced."},
        {"replaced",
         [&] {
             return device_.control({Markers(100, 100, 80, 80), "STATE: -toner-empty,toner-low"});
         },
         "Ready",
         "All supplies OK",
         {},
         ""},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(s.change()) << s.what;
        double took = Shows(s.device, s.supplies, s.alerts);
        // Shows waits up to 8 seconds but only 1 + 1 = 2 are accepted, so a late update is told
        // apart from one that never comes.
        EXPECT_LE(took, kInterval + kPollTime) << s.what;
        std::printf("shown %.2f s after the change: %s\n", took, s.what);
        EXPECT_EQ(Explanation(), s.explanation) << s.what;
        if (!s.alerts.empty()) {
            EXPECT_EQ(UTF8(monitor_->alertWindow()->window()->title()), "QV Office");
        }
    }
}

TEST_F(DeviceMonitor, ADeviceAwayBrieflyPausesTheDisplayAndOneAwayForGoodIsReported) {
    monitor_->start();
    Shows("Ready", "All supplies OK", {});
    host_->notes.clear();
    // Away for about a second, less than the time-out: paused, then shown again, never reported.
    device_.stop();
    ASSERT_TRUE(RunUntil([&] { return monitor_->isUIUpdatingStopped(); }, kInterval + 2 * kPollTime + 1));
    ASSERT_TRUE(device_.start());
    // The paper is taken out while the display is paused, so the next state differs from the one
    // last shown. A display that merely resumed with its old lines would fail.
    ASSERT_TRUE(device_.media(0));
    ASSERT_TRUE(RunUntil([&] { return !monitor_->isUIUpdatingStopped(); }, kInterval + kPollTime + 1));
    Shows("Out of paper", "All supplies OK", {"Out of paper"});
    EXPECT_TRUE(monitor_->isStarted());
    EXPECT_EQ(std::count(host_->notes.begin(), host_->notes.end(), "unreachable"), 0);

    // Away past the time-out (3 s): reported once; the monitor has stopped itself.
    device_.stop();
    CFAbsoluteTime gone = CFAbsoluteTimeGetCurrent();
    // Other notifications may come before it, so the wait is for the newest entry to be the
    // report, not just for any entry.
    ASSERT_TRUE(RunUntil([&] { return !host_->notes.empty() && host_->notes.back() == "unreachable"; }, 10));
    double after = CFAbsoluteTimeGetCurrent() - gone;
    EXPECT_GE(after, 3.0);
    // Two polls' worth of delay is allowed on top of the time-out: 3 + 2 * (1 + 1) = 7 seconds.
    EXPECT_LE(after, 3.0 + 2 * (kInterval + kPollTime));
    EXPECT_FALSE(monitor_->isStarted());
    EXPECT_FALSE(monitor_->reachabilityChecker()->isChecking());

    // Back, and started again by the host: it shows the device as it is now.
    ASSERT_TRUE(device_.start());
    // A monitor that has stopped itself needs this call to poll again; the device's return alone
    // is not enough.
    monitor_->start();
    // The device had no paper when it was stopped and has some after its restart, so Ready must
    // come from a new poll.
    Shows("Ready", "All supplies OK", {});
    EXPECT_EQ(std::count(host_->notes.begin(), host_->notes.end(), "unreachable"), 1);
}
