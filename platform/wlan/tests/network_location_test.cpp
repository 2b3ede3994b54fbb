// Temporary network locations and the IP state over dbusmock's NetworkManager (nm_wifi.py): the
// location's profile with its fixed address, a join through it, its removal, what a killed process
// leaves behind and the next start removes, and the preferences lock.

#include "nm_mock.h"
#include "nm_wifi_world.h"

#include <wlan/QVIPState.h>
#include <wlan/QVNetworkLocation.h>
#include <wlan/QVWiFiDevice.h>

#include <foundation/QVClock.h>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nmtest::CallRecorder;

// This computer on its home network (a saved profile, joined with DHCP), and a printer's open access
// point in range.
const char kWorld[] = R"({"accessPoints": [
  {"name": "home", "ssid": "Home", "flags": 1, "rsn": 392, "key": "correct horse", "dhcpAddress": "10.1.2.3"},
  {"name": "printer", "ssid": "QV-Vela7-1A2B3C", "frequency": 2412}],
  "connections": [{"name": "home", "ssid": "Home", "keyMgmt": "wpa-psk", "psk": "correct horse", "active": true}]})";

const QVIPv4Manual kFixed = {"192.168.223.5", "255.255.255.0", "127.0.0.9"};

// Each test starts on the home network with an empty record of calls, so what a test finds
// recorded comes from its own steps or from a driver process it started.
class NetworkLocation : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nmtest::Bus::start()) {
            GTEST_SKIP() << "no private bus with dbusmock's NetworkManager (dbus-daemon, python3-dbusmock)";
        }
        // The recorder connects to the system bus as it is made, so the private bus must already
        // have taken that bus's place.
        recorder_ = std::make_unique<CallRecorder>();
        ASSERT_TRUE(recorder_->listening());
        ASSERT_EQ(nmtest::LoadWorld(kWorld), "");
        // The tests compare later active profiles with this path. It must not be empty, because
        // ActiveProfile() also answers with an empty path when the device has no connection, and
        // two empty paths would compare equal.
        home_ = nmtest::ActiveProfile();
        ASSERT_FALSE(home_.isEmpty());
        recorder_->clear();
    }
    // The calls since the last clear(), without reads. The signals come in through the event loop,
    // so the list could miss the latest calls without the drain first.
    std::vector<std::string> writes() {
        recorder_->drain();
        return recorder_->methods();
    }
    std::unique_ptr<CallRecorder> recorder_;
    QString home_;
    // Waits for a join's outcome in this process run on this clock. The driver is a program of its
    // own and keeps the real time.
    QVScopedVirtualClock clock_{1000.0};
};

// Starts the driver with its arguments; its pid once it said "ready" (-1 otherwise).
pid_t StartDriver(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The driver's stdout becomes the pipe, which is how its "ready" line gets here.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        // execv takes pointers to non-const characters, hence the casts. The texts stay owned by
        // args, which lives until the new program replaces this one.
        std::vector<char*> argv = {const_cast<char*>(QV_TEST_LOCATION_DRIVER)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit ends the child at once, so it neither goes on
        // running the tests as a second copy nor writes out stdio buffers copied from the parent.
        _exit(127);
    }
    // With the parent's copy of the write end closed, a driver that ends without a word gives end
    // of file; otherwise fgets would wait forever.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[32] = {};
    // Blocks until the driver has printed a line or ended. The driver prints "ready" only after
    // its location is joined or its lock is held, so the caller needs no further wait.
    bool ready =
        f != nullptr && std::fgets(line, sizeof line, f) != nullptr && std::string(line) == "ready\n";
    if (f != nullptr) {
        std::fclose(f);
    }
    if (!ready) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// SIGKILL cannot be caught, so the driver gets no chance to clean up. Waiting for it matters too:
// until it is reaped, a dead process still holds its pid, and the owner of a location is known by
// pid and start time.
void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

TEST_F(NetworkLocation, ATemporaryLocationIsAProfileInMemoryWithTheFixedAddressThatJoinsGoThrough) {
    auto prefs = QVNetworkPreferences::open("STK_Network_Location");
    ASSERT_TRUE(prefs);
    // The lock is held over making the location and setting it current, then released before the
    // join, the same order the driver uses.
    ASSERT_TRUE(prefs->lock());
    QVNetworkLocation made;
    ASSERT_TRUE(prefs->createTemporaryLocation("2F0C5E1A-temporary", kFixed, made));
    EXPECT_TRUE(made.temporary);
    EXPECT_EQ(made.name, "2F0C5E1A-temporary");
    // The path is kept because the identifier no longer leads to it once the location is removed,
    // and the test must still ask NetworkManager for that object then.
    QString profile = QString::fromStdString(QVNetworkPreferences::profilePathOf(made.identifier));
    ASSERT_FALSE(profile.isEmpty());

    // Kept in NetworkManager's memory, never joined on its own, on the Wi-Fi device, with the address
    // 192.168.223.5/24 and the printer's fixed address as its router.
    EXPECT_TRUE(nmtest::Property(profile,
                                 QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
                                 QStringLiteral("Unsaved"))
                    .toBool());
    std::string settings = nmtest::ProfileText(profile);
    EXPECT_NE(settings.find("'autoconnect': false"), std::string::npos) << settings;
    EXPECT_NE(settings.find("'interface-name': 'wlan0'"), std::string::npos) << settings;
    // The text follows the order of keys in the reply. The closing brace is part of the match, so
    // the ipv4 setting holds these three entries and no other.
    EXPECT_NE(settings.find("'ipv4': {'address-data': [{'address': '192.168.223.5', 'prefix': 24}], "
                            "'gateway': '127.0.0.9', 'method': 'manual'}"),
              std::string::npos)
        << settings;
    EXPECT_NE(settings.find("'id': '2F0C5E1A-temporary'"), std::string::npos) << settings;

    // "Automatic" comes first and is listed although it has no profile of its own. Making a
    // location does not select it: "Automatic" is still current until setCurrent().
    std::vector<QVNetworkLocation> all = prefs->locations();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].identifier, kQVAutomaticLocation);
    EXPECT_EQ(all[1].identifier, made.identifier);
    EXPECT_EQ(prefs->current().identifier, kQVAutomaticLocation);
    // This only rewrites the profile (the first UpdateUnsaved below). The device stays on the home
    // network until associate() activates the location's profile.
    ASSERT_TRUE(prefs->setCurrent(made.identifier));
    EXPECT_EQ(prefs->current().identifier, made.identifier);
    prefs->unlock();

    // The join of the printer's access point goes through the location's profile.
    QVWiFiDevice device;
    std::string ssid = "QV-Vela7-1A2B3C";
    std::vector<QVWiFiNetwork> found;
    ASSERT_EQ(device.scan(&ssid, found), kQVWiFiOK);
    ASSERT_EQ(found.size(), 1u);
    // The access point is open, so no key is passed. While a location is current, the join puts
    // the network's name into that profile instead of adding a new one.
    ASSERT_EQ(device.associate(found[0], nullptr), kQVWiFiOK);
    EXPECT_EQ(nmtest::ActiveProfile(), profile);
    QVWiFiNetwork now;
    ASSERT_TRUE(device.currentNetwork(now));
    EXPECT_EQ(now.ssid, ssid);
    // The active connection leads to its IP configuration, which shows the address the device runs
    // with and not just the one the profile asks for.
    QString active =
        nmtest::PathProperty(nmtest::kDevicePath, nmtest::kDeviceIface, QStringLiteral("ActiveConnection"));
    QString ip4 = nmtest::PathProperty(active, nmtest::kActiveIface, QStringLiteral("Ip4Config"));
    EXPECT_EQ(nmtest::Text(nmtest::Property(ip4, QStringLiteral("org.freedesktop.NetworkManager.IP4Config"),
                                            QStringLiteral("AddressData")))
                  .toStdString(),
              "[{'address': '192.168.223.5', 'prefix': 24}]");
    QVIPState ip;
    ASSERT_TRUE(QVReadIPState(ip));
    EXPECT_TRUE(ip.ipv4);
    EXPECT_FALSE(ip.dhcp);
    EXPECT_EQ(ip.ipv4Interfaces, std::vector<std::string>{"wlan0"});

    // Back to "Automatic" and the location removed: the profile is gone, the device off the printer and
    // back on the network it had when the location was made.
    ASSERT_TRUE(prefs->lock());
    // Selecting "Automatic" again only rewrites the profile. The return to the home network comes
    // with the removal, after the Delete.
    ASSERT_TRUE(prefs->setCurrent(kQVAutomaticLocation));
    ASSERT_TRUE(prefs->removeLocation(made.identifier));
    prefs->unlock();
    // ProfileText() gives "" when GetSettings fails, which here means that the object is gone from
    // the bus.
    EXPECT_EQ(nmtest::ProfileText(profile), "");
    EXPECT_TRUE(QVNetworkPreferences::profilePathOf(made.identifier).empty());
    EXPECT_EQ(prefs->locations().size(), 1u);
    EXPECT_EQ(nmtest::ActiveProfile(), home_);
    ASSERT_TRUE(device.currentNetwork(now));
    EXPECT_EQ(now.ssid, "Home");

    // NetworkManager's calls, as dbusmock recorded them: the profile made, made current, given the
    // printer's network, joined, made not current and deleted, and the home network joined again.
    EXPECT_EQ(writes(), (std::vector<std::string>{"AddConnectionUnsaved", "UpdateUnsaved", "RequestScan",
                                                  "UpdateUnsaved", "ActivateConnection", "UpdateUnsaved",
                                                  "Delete", "ActivateConnection"}));
    // The second activation is the return home. Its last argument "/" names no access point and
    // leaves that choice to NetworkManager, while the first activation, checked below, names the
    // printer's.
    EXPECT_EQ(recorder_->line("ActivateConnection", 1), "NetworkManager ActivateConnection(" +
                                                            home_.toStdString() + ", " +
                                                            nmtest::kDevicePath.toStdString() + ", /)");
    auto at = [&](const std::string& method, int nth) { return recorder_->line(method, nth); };
    // Counting from 0, number 1 is the rewrite made by the join; number 0 came from setCurrent()
    // and number 2 from going back to "Automatic".
    EXPECT_NE(at("UpdateUnsaved", 1).find("'ssid': 'QV-Vela7-1A2B3C'"), std::string::npos)
        << at("UpdateUnsaved", 1);
    EXPECT_NE(at("ActivateConnection", 0)
                  .find(profile.toStdString() + ", " + nmtest::kDevicePath.toStdString() +
                        ", /org/freedesktop/NetworkManager/AccessPoint/printer"),
              std::string::npos)
        << at("ActivateConnection", 0);
}

TEST_F(NetworkLocation, WhatCannotBeALocationIsRefused) {
    auto prefs = QVNetworkPreferences::open("STK_Network_Location");
    ASSERT_TRUE(prefs);
    QVNetworkLocation made;
    EXPECT_FALSE(
        prefs->createTemporaryLocation("x", {"192.168.223.5", "255.0.255.0", "192.168.223.1"}, made));
    // An address of three parts is refused and not filled up to four.
    EXPECT_FALSE(
        prefs->createTemporaryLocation("x", {"192.168.223", "255.255.255.0", "192.168.223.1"}, made));
    // The router must be an address as well; a host name is not looked up.
    EXPECT_FALSE(prefs->createTemporaryLocation("x", {"192.168.223.5", "255.255.255.0", "printer"}, made));
    EXPECT_FALSE(prefs->removeLocation(kQVAutomaticLocation));
    // A well-formed identifier that belongs to no profile is refused, both here and in
    // setCurrent().
    EXPECT_FALSE(prefs->removeLocation("00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(prefs->setCurrent("00000000-0000-0000-0000-000000000000"));
    EXPECT_TRUE(prefs->setCurrent(kQVAutomaticLocation));
    // Nor the user's own profiles.
    EXPECT_FALSE(prefs->removeLocation(
        nmtest::ProfileText(home_).substr(nmtest::ProfileText(home_).find("'uuid': '") + 9, 36)));
    // The refusals come before anything is changed in NetworkManager, and selecting "Automatic"
    // when it is already current writes nothing either.
    EXPECT_TRUE(writes().empty());
    // The same address was accepted in the test above, so the refusal here comes from the missing
    // Wi-Fi device alone.
    ASSERT_EQ(nmtest::LoadWorld(R"({"noDevice": true})"), "");
    EXPECT_FALSE(prefs->createTemporaryLocation("x", kFixed, made));
}

TEST_F(NetworkLocation, TheLocationOfAKilledProcessGoesAtTheNextStartAndTheHomeNetworkComesBack) {
    pid_t driver = StartDriver({"join", "QV-Vela7-1A2B3C", "127.0.0.9"});
    ASSERT_GT(driver, 0);
    QString left = nmtest::ActiveProfile();
    ASSERT_NE(left, home_);
    // The router given on the driver's command line shows that the active profile is the driver's
    // location.
    EXPECT_NE(nmtest::ProfileText(left).find("'gateway': '127.0.0.9'"), std::string::npos);
    // While its process runs, another start leaves it alone.
    ASSERT_TRUE(QVNetworkPreferences::open("STK_Network_Location"));
    EXPECT_EQ(nmtest::ActiveProfile(), left);
    Kill(driver);
    // The recorder hears the calls of every program on the bus, so the driver's own calls are
    // dropped before the clean-up is counted.
    recorder_->clear();

    // The next start: the profile is deleted and the home network joined again.
    auto prefs = QVNetworkPreferences::open("STK_Network_Location");
    ASSERT_TRUE(prefs);
    EXPECT_EQ(nmtest::ProfileText(left), "");
    EXPECT_EQ(nmtest::ActiveProfile(), home_);
    EXPECT_EQ(prefs->locations().size(), 1u);
    // The abandoned profile goes first, then the home network is joined. Which network that was
    // must come from outside the killed process; the profile has an entry for the device's
    // connection before.
    EXPECT_EQ(writes(), (std::vector<std::string>{"Delete", "ActivateConnection"}));
    EXPECT_EQ(recorder_->line("ActivateConnection"), "NetworkManager ActivateConnection(" +
                                                         home_.toStdString() + ", " +
                                                         nmtest::kDevicePath.toStdString() + ", /)");
    // A second pass finds nothing left to remove.
    EXPECT_EQ(QVNetworkPreferences::removeAbandonedLocations(), 0);
}

TEST_F(NetworkLocation, ThePreferencesLockWaitsForItsHolderAndIsFreedByItsDeath) {
    pid_t holder = StartDriver({"hold-lock"});
    ASSERT_GT(holder, 0);
    // Another program that wants the lock waits while the holder lives.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Started by hand because StartDriver() takes one line, expects "ready" and closes the pipe,
    // while this test reads two lines with a pause between them.
    pid_t waiter = fork();
    if (waiter == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(QV_TEST_LOCATION_DRIVER, QV_TEST_LOCATION_DRIVER, "wait-lock", nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE* said = fdopen(out[0], "r");
    ASSERT_NE(said, nullptr);
    char line[32] = {};
    // The driver prints this just before it asks for the lock. Having read it, the test knows that
    // the silence that follows is not a slow program start.
    ASSERT_NE(std::fgets(line, sizeof line, said), nullptr);
    EXPECT_STREQ(line, "waiting\n");
    pollfd p{out[0], POLLIN, 0};
    // poll() waits 300 ms of real time and gives 0 when nothing came. A waiter that got the lock
    // would print and end, and poll() would then give 1.
    EXPECT_EQ(poll(&p, 1, 300), 0); // nothing more while the lock is held
    Kill(holder);
    // Blocks until the waiter speaks again, which it can do once the holder's death has freed the
    // lock.
    ASSERT_NE(std::fgets(line, sizeof line, said), nullptr);
    EXPECT_STREQ(line, "locked\n");
    std::fclose(said);
    int status = -1;
    waitpid(waiter, &status, 0);
    // The driver ends with 0 only when its lock() call succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(NetworkLocation, TheIPStateFollowsTheActiveConnectionsAndItsWatchIsTold) {
    QVIPState ip;
    // The home network is joined with DHCP, so this is the opposite of the fixed address in the
    // first test, where dhcp is false.
    ASSERT_TRUE(QVReadIPState(ip));
    EXPECT_TRUE(ip.ipv4);
    EXPECT_TRUE(ip.dhcp);
    EXPECT_FALSE(ip.ipv6);
    EXPECT_EQ(ip.ipv4Interfaces, std::vector<std::string>{"wlan0"});
    int told = 0;
    QVIPStateWatch watch([&] { ++told; });
    ASSERT_TRUE(watch.isWatching());
    QVWiFiDevice device;
    ASSERT_EQ(device.disassociate(), kQVWiFiOK);
    // drain() also runs the event loop, which lets the notice of the change reach the watch.
    recorder_->drain();
    // At least one notice, since a single disconnect may be announced in more than one step.
    EXPECT_GE(told, 1);
    // The same object is filled again, so these checks also show that the values of the earlier
    // read do not stay behind.
    ASSERT_TRUE(QVReadIPState(ip));
    EXPECT_FALSE(ip.ipv4);
    EXPECT_FALSE(ip.dhcp);
    EXPECT_TRUE(ip.ipv4Interfaces.empty());
}
