#pragma once
// This computer's Wi-Fi as the plug-in sees it: the network joined now, scans, and a join of a given
// network with retries for up to 30 seconds. The Wi-Fi layer (QVWiFiDevice, over NetworkManager) does
// the work; its security numbers and result codes are read through the tables below, which depend on
// the system's version (10.6.x, or 10.7 and later). On an earlier system there is no Wi-Fi layer:
// every operation answers nothing, NO or no error at once.
//
// Errors are in the domain "kWirelessErrorDomain": 1 network missing or not found, 2 failed,
// 3 time-out, 4 the Wi-Fi is off, 5 key rejected. The password is never logged.
//
// The object is not shared: each thread that joins makes its own (the join's waits run the calling
// thread's run loop).

#include <wirelink/STKSystemVersion.h>
#include <wirelink/STKWirelessNetwork_WSOW.h>

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <memory>

class QVWiFiDevice;

extern const CFStringRef kSTKWirelessErrorDomain; // "kWirelessErrorDomain"

class STKWifiNetworkInterface_WSOW : public NSObject {
    QV_OBJECT_CLASS(STKWifiNetworkInterface_WSOW)
public:
    STKWifiNetworkInterface_WSOW();
    // The running system's version.
    STKWifiNetworkInterface_WSOW* init();
    // The tables and the Wi-Fi layer of that version.
    STKWifiNetworkInterface_WSOW* initWithSystemVersion(const STKSystemVersion& version);

    // The Wi-Fi interface names from 10.6 on (null before, or with none); autoreleased.
    static CFArrayRef supportedAirportInterfaces();
    static bool supportsAirportInterface();

    bool isAirportOn();
    bool isAirportInactive();  // interface state 0 (YES without the Wi-Fi layer)
    bool isAirportConnected(); // interface state 4

    // The network joined now, as a record; null error and a record, or an error and none.
    NSRef<CFErrorRef> systemAssociatedNetworkInformation(NSRef<STKWirelessNetwork_WSOW*>& record);
    // Joins the network of the record (anything with "ssid" and "password").
    NSRef<CFErrorRef> connectToWirelessNetwork(id record);
    // The one network of that name in range.
    NSRef<CFErrorRef> getWirelessNetwork(NSRef<STKWirelessNetwork_WSOW*>& record, CFStringRef ssid);
    // Every network in range (autoreleased array of records).
    NSRef<CFErrorRef> getWirelessNetworkList(CFArrayRef* list);

    // The tables, for this object's system.
    CFStringRef getSecurityModeFromCoreWLAN(int value) const;
    int getEncryptionTypeFromCoreWLAN(int value) const;
    static CFStringRef getCommunicationModeFromCoreWLAN(int value);
    // The error of a Wi-Fi layer result (null for none).
    NSRef<CFErrorRef> mapErrorCodeFromCoreWLAN(int code);

    // The tables themselves, for either system.
    static CFStringRef securityModeText(int value, bool snowLeopard, bool lionOrAbove);
    static int encryptionTypeValue(int value, bool snowLeopard, bool lionOrAbove);
    // 0 for none.
    static int errorCodeOf(int code, bool powerOn);

    bool isOSVersionSnowLeopard() const { return mIsOSVersionSnowLeopard; }
    bool isOSVersionLionOrAbove() const { return mIsOSVersionLionOrAbove; }
    bool hasWiFiLayer() const { return mIsOSVersionSnowLeopard || mIsOSVersionLionOrAbove; }

protected:
    ~STKWifiNetworkInterface_WSOW() override;

private:
    std::unique_ptr<QVWiFiDevice> mCWLANInterface;
    bool mIsOSVersionSnowLeopard = false;
    bool mIsOSVersionLionOrAbove = false;
};
