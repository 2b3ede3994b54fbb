#pragma once
// This computer's Wi-Fi interface as NetworkManager reports it: the network it is joined to now, in
// NetworkManager's own values (the callers decide what they mean), the secret of the saved connection
// it joined (asked of NetworkManager, which asks the user's secret agent and checks the caller's
// rights), and polkit's answer to showing that secret.

#include <cstdint>
#include <string>

// NetworkManager's access point flags and modes.
enum : uint32_t {
    kQVWiFiAPFlagPrivacy = 0x1,
    kQVWiFiSecPairWEP40 = 0x1,
    kQVWiFiSecPairWEP104 = 0x2,
    kQVWiFiSecKeyMgmtPSK = 0x100,
    kQVWiFiSecKeyMgmt8021X = 0x200,
    kQVWiFiSecKeyMgmtSAE = 0x400,
    kQVWiFiSecKeyMgmtOWE = 0x800,
};
enum : uint32_t { kQVWiFiModeUnknown = 0, kQVWiFiModeAdhoc = 1, kQVWiFiModeInfra = 2, kQVWiFiModeAP = 3 };

struct QVWiFiState {
    bool hasInterface = false; // a Wi-Fi device is managed
    bool radioOn = false;      // wireless enabled in software and hardware
    bool associated = false;   // joined to an access point now
    std::string ssid;          // the name's bytes (from the saved connection for a hidden network)
    bool hidden = false;       // the access point does not broadcast its name
    uint32_t apFlags = 0, wpaFlags = 0, rsnFlags = 0;
    uint32_t mode = kQVWiFiModeUnknown;
    uint32_t frequencyMHz = 0;
    // The saved connection the interface joined, when its name is the network's: its object path and
    // its "802-11-wireless-security" "key-mgmt" ("" for none).
    std::string connectionPath;
    std::string keyManagement;
};

// The current state of the first Wi-Fi device; false when NetworkManager cannot be asked.
bool QVWiFiReadCurrentState(QVWiFiState& state);
// The secret of that saved connection (the pre-shared key, or the WEP key the connection sends);
// false when NetworkManager gives none (no rights, the user refused, no secret stored).
bool QVWiFiCopyConnectionSecret(const std::string& connectionPath, std::string& secret);
// Asks polkit, letting it ask the user, whether this process may show a stored network secret.
bool QVWiFiAuthorizeSecretDisplay();
// The 802.11 channel of a frequency; 0 for one outside the 2.4, 5 and 6 GHz bands.
int QVWiFiChannelOfFrequency(uint32_t frequencyMHz);
