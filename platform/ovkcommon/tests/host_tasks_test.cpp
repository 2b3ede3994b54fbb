// utilityhost over setup tasks of the tests, driven by its script: the tasks that apply to the
// device in their groups' order, a task's view, Apply with the progress indicator the task asks
// for, the question about unsaved changes when the user leaves a task, and a device that answers
// again, which the active task hears of.

#include <ippeve/IppEveDevice.h>
#include <utilityhost/UtilityHostProcess.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using utilityhosttest::UtilityHostProcess;
using V = std::vector<std::string>;

namespace {

const std::string kTasks = QV_TEST_TASKS;

std::string Line(UtilityHostProcess& host, const std::string& prefix) {
    for (const std::string& l : host.run("show")) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
            return l;
        }
    }
    return "(no " + prefix + ")";
}

} // namespace

TEST(UtilityHostTasks, ShowsAppliesAndAsksAboutUnsavedChanges) {
    UtilityHostProcess host({"--script", "-", kTasks + "/HostTestTaskA.plugin",
                             kTasks + "/HostTestTaskB.plugin", kTasks + "/HostTestTaskC.plugin"},
                            false);
    // No device: the task for network devices does not apply; group 1 comes before group 9.
    EXPECT_EQ(host.run("show"),
              V({"title: ZI Vizozov", "device: (none)", "picture: none", "reachable: yes",
                 "tasks: [Task B] | Task A", "task view: active 1", "apply: disabled", "progress: none"}));
    EXPECT_EQ(host.one("task 1"), "task 1 -> shown");
    EXPECT_EQ(Line(host, "task view"), "task view: active 1 | ");
    // Typing makes it changed; Apply writes it with the progress indicator showing meanwhile.
    EXPECT_EQ(host.one("type 0 Scans"), "type 0 -> typed");
    EXPECT_EQ(Line(host, "apply"), "apply: enabled");
    EXPECT_EQ(host.one("apply"), "apply -> sent");
    EXPECT_EQ(Line(host, "progress"), "progress: Writing the settings to the device\u2026");
    host.run("sleep 0.6");
    EXPECT_EQ(Line(host, "progress"), "progress: none");
    EXPECT_EQ(Line(host, "task view"), "task view: applied: Scans | Scans");
    EXPECT_EQ(Line(host, "apply"), "apply: disabled");
    EXPECT_EQ(host.one("apply"), "apply -> not sent");

    // Leaving with unsaved changes asks first: Cancel stays, Don't Apply drops them, Apply writes them.
    host.run("type 0 Front desk");
    EXPECT_EQ(host.one("task 0"), "task 0 -> asks about changes");
    EXPECT_EQ(host.one("answer cancel"), "answer cancel -> 0");
    EXPECT_EQ(Line(host, "tasks"), "tasks: Task B | [Task A]");
    EXPECT_EQ(Line(host, "task view"), "task view: applied: Scans | Front desk");
    EXPECT_EQ(host.one("task 0"), "task 0 -> asks about changes");
    EXPECT_EQ(host.one("answer discard"), "answer discard -> -1");
    EXPECT_EQ(Line(host, "tasks"), "tasks: [Task B] | Task A");
    EXPECT_EQ(host.one("task 1"), "task 1 -> shown");
    EXPECT_EQ(Line(host, "task view"), "task view: active 2 | "); // prepared again, the input gone
    host.run("type 0 Lobby");
    EXPECT_EQ(host.one("task 0"), "task 0 -> asks about changes");
    EXPECT_EQ(host.one("answer apply"), "answer apply -> 1");
    EXPECT_EQ(Line(host, "tasks"), "tasks: [Task B] | Task A");
    EXPECT_EQ(Line(host, "progress"), "progress: Writing the settings to the device\u2026");
    EXPECT_EQ(host.one("answer apply"), "answer apply -> no sheet");
}

TEST(UtilityHostTasks, ADeviceThatAnswersAgainIsToldToTheActiveTask) {
    ippeve::IppEveDevice device("QV 4200", "QV Office");
    if (!device.available()) {
        GTEST_SKIP() << "no IPP device (cups-ipp-utils' ippeveprinter, dbus-daemon)";
    }
    const std::string uri = device.uri();
    device.stop();
    UtilityHostProcess host({"--uri", uri, "--reconnect-interval", "0.5", "--script", "-",
                             kTasks + "/HostTestTaskA.plugin", kTasks + "/HostTestTaskC.plugin"},
                            false);
    // The task for network devices applies; the device does not answer yet.
    EXPECT_EQ(Line(host, "tasks"), "tasks: [Task C] | Task A");
    EXPECT_EQ(Line(host, "reachable"), "reachable: no");
    EXPECT_EQ(Line(host, "device"), "device: (no name) | " + uri + " | type 2 | (model unknown)");
    EXPECT_EQ(host.one("task 1"), "task 1 -> shown");
    host.run("type 0 Draft");
    ASSERT_TRUE(device.start());
    EXPECT_EQ(host.one("wait reachable yes 5"), "wait reachable -> ok");
    EXPECT_EQ(host.run("notifications"), V({"kOVKDeviceDidReconnectNotification"}));
    // The task was prepared again: its input is gone.
    EXPECT_EQ(Line(host, "task view"), "task view: active 2 | ");
    EXPECT_EQ(Line(host, "device"), "device: (no name) | " + uri + " | type 2 | QV 4200");
}
