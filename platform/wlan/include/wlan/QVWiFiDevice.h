#pragma once
// A Wi-Fi interface of this computer as a program drives it: its power and state, the network it is
// joined to, scans (of all networks or of one name), leaving the network and joining one with a key.
// NetworkManager does the work over the system bus; a key goes to it in the settings of the D-Bus
// call and nowhere else. Results are the codes below (0 when the call did what was asked).
//
// A join uses the network location made current (QVNetworkLocation.h) when that is a temporary one:
// the network is joined through the location's connection profile, with the location's addresses.
// Otherwise the saved profile of that network's name is used, or NetworkManager makes one.
//
// The calls block the calling thread (any thread) until NetworkManager has answered; the waits for
// a scan and for a join's outcome read the Foundation layer's clock.

#include <cstdint>
#include <string>
#include <vector>

// Results of the calls.
enum : int {
    kQVWiFiOK = 0,
    kQVWiFiNetworkNotFound = -3900, // a name missing or not among the networks in range
    kQVWiFiFailed = -3902,          // NetworkManager refused or failed for another reason
    kQVWiFiTimedOut = -3905,        // no outcome within the time a join may take
    kQVWiFiKeyRefused = -3912,      // the network did not accept the key
    kQVWiFiKeyInvalid = -3924,      // the key has no form the network's security can take
    kQVWiFiPowerOff = -3930,        // the radio is off
};

// The security of a network, as its access point announces it (and, for the network joined now, as
// its saved profile says).
enum class QVWiFiSecurity {
    none,
    wep,
    wpaPersonal,
    wpa2Personal,
    dynamicWEP,
    wpaEnterprise,
    wpa2Enterprise,
    wps,
    other, // what the values below cannot name (WPA3-only, opportunistic encryption)
};

// The platform's number for a security: the numbering of systems before 10.7 (none 0, WEP 1, WPA and
// WPA2 personal 2 and 3, WPA and WPA2 enterprise 4 and 5, WPS 6, dynamic WEP 7), or with
// laterNumbering that of 10.7 and later (dynamic WEP 4, WPA and WPA2 enterprise 5 and 6, WPS 7);
// 8 for other.
int QVWiFiSecurityModeValue(QVWiFiSecurity security, bool laterNumbering);

// Operating modes of an interface or a network.
enum : int {
    kQVWiFiOpModeStation = 0,
    kQVWiFiOpModeIBSS = 1,
    kQVWiFiOpModeHostAP = 2,
    kQVWiFiOpModeMonitor = 3,
    kQVWiFiOpModeOther = 4,
};

// States of an interface.
enum : int {
    kQVWiFiStateInactive = 0,
    kQVWiFiStateScanning = 1,
    kQVWiFiStateAuthenticating = 2,
    kQVWiFiStateAssociating = 3,
    kQVWiFiStateRunning = 4,
};

// The signal of an access point in dBm, from NetworkManager's strength in percent (the inverse of its
// own rule: -40 dBm and above are 100 %, -100 dBm and below 0 %).
int QVWiFiSignalDBmOfStrength(int percent);

struct QVWiFiNetwork {
    std::string ssid; // the name's bytes
    std::string bssid;
    QVWiFiSecurity security = QVWiFiSecurity::none;
    int rssi = 0;    // dBm
    int channel = 0; // 0 when the frequency is outside the bands
    uint32_t frequencyMHz = 0;
    int opMode = kQVWiFiOpModeOther;
    bool ibss = false;           // an ad hoc (independent) network
    std::string accessPointPath; // NetworkManager's object of the access point
};

class QVWiFiDevice {
public:
    // The interface names of the Wi-Fi devices; empty when there is none or NetworkManager cannot be
    // asked.
    static std::vector<std::string> interfaceNames();

    // The Wi-Fi device of that interface name (the first for an empty name); isValid() is false when
    // there is none.
    explicit QVWiFiDevice(const std::string& interfaceName = std::string());
    bool isValid() const { return !path_.empty(); }
    const std::string& interfaceName() const { return name_; }

    bool powerOn() const;
    int interfaceState() const;
    // The network joined now (associated and authenticated); false when there is none.
    bool currentNetwork(QVWiFiNetwork& out) const;

    // The networks in range after a fresh scan, all of them or those of the name; one entry per access
    // point. kQVWiFiPowerOff with the radio off.
    int scan(const std::string* ssid, std::vector<QVWiFiNetwork>& out);
    // Leaves the network joined now (nothing to leave is no error).
    int disassociate();
    // Joins the network of a scan with the key (none for an open network) and waits until the
    // interface is joined or the join failed.
    int associate(const QVWiFiNetwork& network, const std::string* key);

private:
    std::string path_, name_;
};
