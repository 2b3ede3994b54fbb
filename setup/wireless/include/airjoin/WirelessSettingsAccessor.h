#pragma once
// This computer's current Wi-Fi network, read from its wireless interface: the name, the
// communication mode and the encryption in the texts the device knows, the channel, whether the
// network can be offered to the device at all, and the key of the saved connection it joined.

#include <wlan/QVWiFiInterface.h>

#include <functional>
#include <string>

class WirelessSettingsAccessor {
public:
    // Reads the interface now (through the given reader; tests give their own state).
    using Reader = std::function<bool(QVWiFiState&)>;
    explicit WirelessSettingsAccessor(Reader reader = QVWiFiReadCurrentState);

    // Reads again; answers what the last read left as the sufficient-information start.
    bool getWirelessInfo();

    const std::string& currentSSID() const { return ssid_; } // the name's bytes
    const std::string& communicationMode() const { return mode_; }
    const std::string& encryptionType() const { return encryption_; }
    int channel() const { return channel_; }
    bool isHidden() const { return state_.hidden; }
    // The saved connection of this network (its secret is this network's key); "" for none.
    const std::string& matchingConnection() const { return state_.connectionPath; }

    // Whether the network can be offered: a powered interface joined to a network that is not a
    // printer's own setup network, whose name is present and free of control characters, on a
    // channel up to 14, not ad hoc, and encrypted with none, WEP or a pre-shared WPA key.
    bool hasSuffiecientInfo();

    // The encryption text of NetworkManager's values: the access point's flags, with the saved
    // connection's "key-mgmt" telling static from dynamic WEP.
    static std::string EncryptionTypeOf(const QVWiFiState& state);
    static std::string CommunicationModeOf(uint32_t mode);
    // A whole-string match of a printer's own setup networks ("QV-Setup-hh-..." and "QV-Print-hh-...").
    static bool IsPrinterSetupNetwork(const std::string& ssid);

private:
    Reader reader_;
    QVWiFiState state_;
    std::string ssid_, mode_, encryption_;
    int channel_ = 0;
    bool sufficient_ = false;
};
