#pragma once
// The network record that the whole plug-in passes around: this computer's current network (with its
// key), stored in the setup model as "Network Info" and "Current Mac Netowrk Info" and read by other
// plug-ins, and the printer's own access point. Its properties and their values are an interface:
//   ssid, password, securityMode ("None", "WEP", "WPA_PSK", "WPA_Enterprise", "WPA2_Enterprise", "WPS",
//   "DynamicWEP", "Unknown"), encryptionType (1 none, 2 WEP, 6 WPA personal, 4 and 5 WPA and WPA2
//   enterprise, 7 the rest), communicationMode ("Infrastructure", "Adhoc", "Access Point",
//   "Monitor Mode", "Unknown"), rssi (dBm), signalStrength ("%f" of the signal as a fraction 0..1),
//   frequency (MHz), isPasswordProtected, isAdHoc.
// They are also sent by selector ("ssid", "password", "setSsid:", ...), so that a plug-in that only
// knows the names reads them. The password is never part of a description or a log.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <wlan/QVWiFiDevice.h>

// The keys of a network information dictionary, through which records are made.
extern const CFStringRef kSTKNetworkInfoSSID;              // "SSID"
extern const CFStringRef kSTKNetworkInfoSecurityType;      // "SecurityType"
extern const CFStringRef kSTKNetworkInfoPassword;          // "Password"
extern const CFStringRef kSTKNetworkInfoCommunicationMode; // "CommunicationMode"
extern const CFStringRef kSTKNetworkInfoRSSI;              // "RSSI"
extern const CFStringRef kSTKNetworkInfoIsAdHoc;           // "isAdHoc"
extern const CFStringRef kSTKNetworkInfoChannelCount;      // "Channel Count"
extern const CFStringRef kSTKNetworkInfoEncryptionType;    // "EncryptionType"

class STKWirelessNetwork_WSOW : public NSObject {
    QV_OBJECT_CLASS(STKWirelessNetwork_WSOW)
public:
    STKWirelessNetwork_WSOW* init() { return this; }
    // From a network information dictionary; missing keys leave their property empty.
    STKWirelessNetwork_WSOW* initWithNetworkInfo(CFDictionaryRef info);
    // From a scanned network, with the texts of the system's security numbering.
    STKWirelessNetwork_WSOW* initWithCWNetwork(const QVWiFiNetwork& network, bool laterNumbering);

    // Atomic: each answer is autoreleased (null when empty).
    CFStringRef ssid() const;
    CFNumberRef rssi() const;
    CFNumberRef encryptionType() const;
    CFStringRef signalStrength() const;
    CFNumberRef frequency() const;
    CFStringRef password() const;
    CFStringRef securityMode() const;
    CFStringRef communicationMode() const;
    bool isPasswordProtected() const;
    bool isAdHoc() const;
    void setSsid(CFStringRef v);
    void setRssi(CFNumberRef v);
    void setEncryptionType(CFNumberRef v);
    void setSignalStrength(CFStringRef v);
    void setFrequency(CFNumberRef v);
    void setPassword(CFStringRef v);
    void setSecurityMode(CFStringRef v);
    void setCommunicationMode(CFStringRef v);
    void setIsPasswordProtected(bool v);
    void setIsAdHoc(bool v);

    // Logs the fields one a line (never the password).
    void desc() const;
    // "<STKWirelessNetwork_WSOW: ssid ..., securityMode ..., ...>", without the password.
    CFStringRef copyDescription() const override;

    // (dBm / -106 * -100) + 100 in single precision: -53 is 50, 0 is 100, -106 is 0.
    static double signalDBIAsPercentage(int dBm);
    // Channels 1 to 13: 2407 + 5 x channel MHz, 14: 2484, 36 to 64, 100 to 140 and 149 to 161 in steps
    // of 4: 5000 + 5 x channel; any other -1. Autoreleased.
    static CFNumberRef frequencyOfChannel(int channel);

    // Selector forms of the accessors (objects and booleans).
    id ssidObject() { return ssid(); }
    id passwordObject() { return password(); }
    id rssiObject() { return rssi(); }
    id encryptionTypeObject() { return encryptionType(); }
    id signalStrengthObject() { return signalStrength(); }
    id frequencyObject() { return frequency(); }
    id securityModeObject() { return securityMode(); }
    id communicationModeObject() { return communicationMode(); }
    bool isPasswordProtectedObject() { return isPasswordProtected(); }
    bool isAdHocObject() { return isAdHoc(); }
    void setSsidObject(id v);
    void setPasswordObject(id v);
    void setSecurityModeObject(id v);
    void setCommunicationModeObject(id v);
    void setSignalStrengthObject(id v);
    void setIsPasswordProtectedObject(bool v) { setIsPasswordProtected(v); }
    void setIsAdHocObject(bool v) { setIsAdHoc(v); }

private:
    NSRef<CFStringRef> ssid_, signalStrength_, password_, securityMode_, communicationMode_;
    NSRef<CFNumberRef> rssi_, encryptionType_, frequency_;
    bool isPasswordProtected_ = false;
    bool isAdHoc_ = false;
};

// The name and the key of any network record: an STKWirelessNetwork_WSOW, an object answering "ssid"
// and "password", or a network information dictionary ("SSID", "Password"). Not owned; null when
// absent.
CFStringRef STKNetworkSSIDOf(id network);
CFStringRef STKNetworkPasswordOf(id network);
