// A program that leaves a temporary network location behind when it is killed: it makes one, makes it
// current and joins a network through it ("join SSID ROUTER"), or only holds the preferences lock
// ("hold-lock"), then says "ready" and waits to be killed. "wait-lock" says "waiting", takes the lock
// (waiting for whoever holds it), says "locked" and ends.

#include <wlan/QVNetworkLocation.h>
#include <wlan/QVWiFiDevice.h>

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string mode = argc > 1 ? argv[1] : "";
    auto prefs = QVNetworkPreferences::open("STK_Network_Location");
    if (prefs && mode == "wait-lock") {
        std::printf("waiting\n");
        std::fflush(stdout);
        bool locked = prefs->lock();
        std::printf(locked ? "locked\n" : "not locked\n");
        return locked ? 0 : 1;
    }
    if (!prefs || !prefs->lock()) {
        std::fprintf(stderr, "no preferences\n");
        return 1;
    }
    if (mode == "join" && argc == 4) {
        QVNetworkLocation made;
        if (!prefs->createTemporaryLocation("Driver location", {"192.168.223.5", "255.255.255.0", argv[3]},
                                            made) ||
            !prefs->setCurrent(made.identifier)) {
            std::fprintf(stderr, "no location\n");
            return 1;
        }
        prefs->unlock();
        QVWiFiDevice device;
        std::string ssid = argv[2];
        std::vector<QVWiFiNetwork> found;
        if (device.scan(&ssid, found) != kQVWiFiOK || found.empty() ||
            device.associate(found[0], nullptr) != kQVWiFiOK) {
            std::fprintf(stderr, "no join\n");
            return 1;
        }
    } else if (mode != "hold-lock") {
        std::fprintf(stderr, "usage: wlan_location_driver join SSID ROUTER | hold-lock | wait-lock\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
