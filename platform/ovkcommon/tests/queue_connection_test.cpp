// The printer connection through print queues of a private CUPS scheduler (as root; skipped
// elsewhere): a queue of an IPP device is asked on the device itself, any other queue through CUPS,
// and a device URI of another kind is reached through the queue that prints to it.

#include "ovk_test_util.h"

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKPrinterConnection.h>

#include <ippeve/IppEveDevice.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/wait.h>

using namespace ovktest;
namespace fs = std::filesystem;

namespace {

// Runs a command through the shell and returns what it wrote to standard output; standard error
// comes along only where the command itself adds 2>&1. When popen fails, status is not written, so
// a caller that checks it must start from a failing value, as Add does with -1.
std::string Output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), p) != nullptr) {
        out += buffer.data();
    }
    // pclose waits for the command and gives a wait status, not an exit code: an exit with 1 has
    // to be unpacked to 1, and death by a signal is reported as -1.
    int s = pclose(p);
    if (status != nullptr) {
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }
    return out;
}

class QueueConnection : public ::testing::Test {
protected:
    // Each GTEST_SKIP returns from here and keeps the test body from running, but TearDown still
    // runs.
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "a private CUPS scheduler needs root here";
        }
        dir_ = fs::temp_directory_path() / ("qv-ovk-cups-" + std::to_string(getpid()));
        std::string line = Output("bash " QV_TEST_PRIVATE_CUPSD " start " + dir_.string() + " 2>&1");
        fs::path sock = dir_ / "cups.sock";
        if (!fs::exists(sock)) {
            GTEST_SKIP() << "no private scheduler: " << line;
        }
        // libcups takes a path here as a local socket. It must be set before the first lpadmin,
        // which inherits it and would otherwise change the system's own scheduler.
        setenv("CUPS_SERVER", sock.c_str(), 1);
        // Set before the device is tried, so that a skip for a missing device still stops the
        // scheduler and removes its folder.
        started_ = true;
        device = std::make_unique<ippeve::IppEveDevice>("QV 4200", "QV Office");
        if (!device->available()) {
            GTEST_SKIP() << "no IPP device (cups-ipp-utils' ippeveprinter, dbus-daemon)";
        }
        Add("QV4200", device->uri());
        Add("QVUSB", "usb://QV/4200?serial=QV42-0001");
    }
    void TearDown() override {
        // The scheduler is stopped before its folder, which holds its socket, is removed.
        if (started_) {
            Output("bash " QV_TEST_PRIVATE_CUPSD " stop " + dir_.string());
            fs::remove_all(dir_);
            unsetenv("CUPS_SERVER");
        }
    }
    static void Add(const std::string& name, const std::string& uri) {
        int status = -1;
        // The quotes keep the shell from reading the "?" of the USB URI as a file pattern.
        std::string out = Output("lpadmin -p " + name + " -E -v '" + uri + "' 2>&1", &status);
        // A failed assertion leaves only Add, but as a fatal failure during SetUp it also keeps
        // the test body from running.
        ASSERT_EQ(status, 0) << out;
    }
    // Declared first and so destroyed last: autoreleased objects stay valid through the test body
    // and TearDown.
    NSAutoreleasePool pool_;
    std::unique_ptr<ippeve::IppEveDevice> device;
    fs::path dir_;
    bool started_ = false;
};

} // namespace

TEST_F(QueueConnection, AQueueOfAnIPPDeviceIsAskedOnTheDevice) {
    CFStringRef why = nullptr;
    OVKIPPPrinterConnection* c = OVKIPPPrinterConnection::connectionWithQueueName(CFSTR("QV4200"), &why);
    ASSERT_NE(c, nullptr) << UTF8(why);
    EXPECT_EQ(UTF8(c->deviceURI()), device->uri());
    EXPECT_EQ(c->connectionType(), kOVKConnectionTypeNetwork);
    EXPECT_EQ(UTF8(c->modelName()), "QV 4200");  // the device's, not the queue's
    EXPECT_EQ(UTF8(c->printerName()), "QV4200"); // the queue's name
    // The reason is raised on the device itself, so finding it in the reading shows that the
    // status was fetched from there.
    ASSERT_TRUE(device->control({"STATE: +media-jam"}));
    OVKDeviceReading r;
    ASSERT_TRUE(c->readDeviceStatus(r));
    EXPECT_NE(std::find(r.stateReasons.begin(), r.stateReasons.end(), "media-jam"), r.stateReasons.end());
    // The queue still exists in CUPS at this point; only the device is gone, and that alone must
    // make the connection offline.
    device->stop();
    EXPECT_FALSE(c->isOnline());
}

TEST_F(QueueConnection, AnotherDeviceIsAskedThroughItsQueue) {
    CFStringRef why = nullptr;
    OVKIPPPrinterConnection* c =
        OVKIPPPrinterConnection::connectionWithDeviceURI(CFSTR("usb://QV/4200?serial=QV42-0001"), &why);
    ASSERT_NE(c, nullptr) << UTF8(why);
    // Only the URI was given; the queue was found by matching it with the one SetUp added as
    // QVUSB.
    EXPECT_EQ(UTF8(c->queueName()), "QVUSB");
    EXPECT_EQ(c->connectionType(), kOVKConnectionTypeUSB);
    EXPECT_TRUE(c->isOnline());
    OVKDeviceReading r;
    ASSERT_TRUE(c->readDeviceStatus(r));
    EXPECT_EQ(r.printerState, 3); // CUPS's idle queue
    // The queue names no device ID: one is made of its model.
    std::string id = UTF8(c->deviceIDString());
    EXPECT_EQ(id, "MDL:" + UTF8(c->modelName()) + ";");
    // This name was never added: the connection is null and the reason is handed back through why.
    EXPECT_EQ(OVKIPPPrinterConnection::connectionWithQueueName(CFSTR("NoSuchQueue"), &why), nullptr);
    EXPECT_EQ(UTF8(why), "There is no print queue \"NoSuchQueue\".");
}
