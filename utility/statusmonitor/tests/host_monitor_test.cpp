// utilityhost with the status monitor plug-in against an IPP device on loopback, driven by its script
// as a person would use it: the status view with the device's picture, the alert window after a
// paper jam, the device going away and coming back. Under Xvfb (when xvfb-run is there) on a real
// X display; the pictures of each step are left in "utility-screens" of the test's build folder.

#include <ippeve/IppEveDevice.h>
#include <utilityhost/UtilityHostProcess.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using utilityhosttest::UtilityHostProcess;
using V = std::vector<std::string>;

TEST(UtilityHostStatusMonitor, ShowsTheDeviceItsAlertsAndItsComingAndGoing) {
    ippeve::IppEveDevice device("QV 4200", "QV Office");
    if (!device.available()) {
        GTEST_SKIP() << "no IPP device (cups-ipp-utils' ippeveprinter, dbus-daemon)";
    }
    bool xvfb = utilityhosttest::HaveXvfb();
    const std::string screens = std::filesystem::current_path().string() + "/utility-screens";
    std::filesystem::create_directories(screens);
    UtilityHostProcess host(
        {"--uri", device.uri(), "--reconnect-interval", "1", "--script", "-", QV_TEST_STATUSMONITOR_BUNDLE},
        xvfb);

    EXPECT_EQ(host.one("wait Printer Ready 10"), "wait Printer -> ok");
    EXPECT_EQ(host.one("wait picture device 512x512 10"), "wait picture -> ok");
    EXPECT_EQ(
        host.run("show"),
        V({"title: ZI Vizozov - QV Office", "device: (no name) | " + device.uri() + " | type 2 | QV 4200",
           "monitor: Printer Status: Ready", "monitor: Supplies: All supplies OK", "picture: device 512x512",
           "reachable: yes", "tasks: ", "task view: ", "apply: disabled", "progress: none"}));
    EXPECT_EQ(host.one("windows"), "(nothing)");
    EXPECT_EQ(host.one("screenshot " + screens + "/1-ready.png"), "screenshot written");

    // A paper jam: the status line and the alert window over the main window.
    ASSERT_TRUE(device.control({"STATE: +media-jam"}));
    EXPECT_EQ(host.one("wait Printer Paper jam 5"), "wait Printer -> ok");
    EXPECT_EQ(host.one("wait window QV Office 5"), "wait window -> ok");
    EXPECT_EQ(host.run("windows"),
              V({"window: QV Office", "table: [Paper jam]",
                 "text: Paper is jammed in the printer. Open the front cover, take out the "
                 "jammed paper and close it again."}));
    EXPECT_EQ(host.one("screenshot " + screens + "/2-jam.png"), "screenshot written");
    if (xvfb) {
        EXPECT_EQ(host.one("screen " + screens + "/3-jam-screen.png"), "screen written");
    }
    // Out of paper.
    ASSERT_TRUE(device.control({"STATE: -media-jam"}));
    ASSERT_TRUE(device.media(0));
    EXPECT_EQ(host.one("wait Printer Out of paper 5"), "wait Printer -> ok");
    EXPECT_EQ(host.run("windows"),
              V({"window: QV Office", "table: [Out of paper]",
                 "text: Load paper into the main tray. Printing goes on once paper is loaded."}));
    ASSERT_TRUE(device.media(250));
    EXPECT_EQ(host.one("wait window - 5"), "wait window -> ok");
    // Two supplies need the user: two alerts, the second one chosen by a click.
    const std::string markers = "ATTR: marker-names=\"Black Toner,Cyan Toner,Magenta Toner,Yellow Toner\" "
                                "marker-types=toner,toner,toner,toner "
                                "marker-colors=#000000,#00FFFF,#FF00FF,#FFFF00 marker-levels=";
    ASSERT_TRUE(device.control({markers + "0,7,80,80", "STATE: +toner-empty,toner-low"}));
    EXPECT_EQ(host.one("wait Supplies Replace now (00) - Black Toner, Low (01) - Cyan Toner 5"),
              "wait Supplies -> ok");
    EXPECT_EQ(host.run("windows"),
              V({"window: QV Office", "table: [Black toner is empty] | Cyan toner is low",
                 "text: Replace the black toner cartridge. The printer cannot print until it is "
                 "replaced."}));
    EXPECT_EQ(host.one("select-row 1"), "select-row 1 -> selected");
    EXPECT_EQ(host.run("windows"),
              V({"window: QV Office", "table: Black toner is empty | [Cyan toner is low]",
                 "text: The cyan toner cartridge is nearly used up. Have a new one ready."}));
    if (xvfb) {
        EXPECT_EQ(host.one("screen " + screens + "/4-toner-screen.png"), "screen written");
    }
    ASSERT_TRUE(device.control({markers + "100,100,80,80", "STATE: -toner-empty,toner-low"}));
    EXPECT_EQ(host.one("wait window - 5"), "wait window -> ok");
    EXPECT_EQ(host.one("wait Supplies All supplies OK 5"), "wait Supplies -> ok");
    host.run("notifications");

    // The device goes away: past the time-out the window says so; it comes back and is shown again.
    device.stop();
    EXPECT_EQ(host.one("wait reachable no 12"), "wait reachable -> ok");
    EXPECT_EQ(host.one("screenshot " + screens + "/5-away.png"), "screenshot written");
    V away = host.run("notifications");
    EXPECT_NE(std::find(away.begin(), away.end(), "OVKDeviceIsUnreachableNotification"), away.end());
    ASSERT_TRUE(device.start());
    EXPECT_EQ(host.one("wait reachable yes 8"), "wait reachable -> ok");
    EXPECT_EQ(host.one("wait Printer Ready 8"), "wait Printer -> ok");
    V back = host.run("notifications");
    EXPECT_NE(std::find(back.begin(), back.end(), "kOVKDeviceDidReconnectNotification"), back.end());
    EXPECT_EQ(host.one("screenshot " + screens + "/6-back.png"), "screenshot written");
}
