#pragma once
// The wireless setup plug-in's principal: one page of the host's flow that shows seven panes on it,
// one at a time, moving between them by index and by name with a stack of pane names for Go Back,
// with a data store the panes share. It answers the host's calls with the panes' answers.

#include <airjoin/STKWiFiHandler.h>

#include <installerplugin/STKBasePlugin.h>

// The panes, in their fixed order.
enum STKWiFiPaneIndex : SInt32 {
    kSTKPaneLoadWiFi = 0,
    kSTKPaneConfirmDeviceSettings = 1,
    kSTKPaneConfirmMacSettings = 2,
    kSTKPaneSelectNetwork = 3,
    kSTKPaneSecuritySettings = 4,
    kSTKPaneDeviceConfiguration = 5,
    kSTKPaneWiFiAdjust = 6,
    kSTKPaneCount = 7,
};
// "Pane_LoadWiFi", "Pane_ConfirmDeviceSettings", "Pane_ConfirmMacSettings", "Pane_SelectNetwork",
// "Pane_SecuritySettings", "Pane_DeviceConfiguration", "Pane_WiFiAdjust".
extern const CFStringRef kSTKWiFiPaneNames[kSTKPaneCount];
// The pane classes, by name: STKSetupLoadWiFiInterface, STKDeviceWirelessSettingsInterface,
// STKWirelessSettingsInterface, ChooseWiFiNwPluginInterface, NetworkSecuritySettingPluginInterface,
// NetworkIPSettingPluginController, STKWiFiAdjustInterface.
extern const char* const kSTKWiFiPaneClassNames[kSTKPaneCount];
// Their nibs ("LoadWiFi", "ConfirmDeviceSettings", "ConfirmSettings", "NetworkChooser",
// "NetworkAssociator", "WiFiNetworkConfigurator"; the last pane has none).
extern const CFStringRef kSTKWiFiPaneNibNames[kSTKPaneCount];

// Directions of the move in progress (setCurrentAction).
enum : int { kSTKWiFiActionNone = 0, kSTKWiFiActionForward = 1, kSTKWiFiActionBackward = 2 };

// Model keys of the host's flow.
extern const CFStringRef kSTKModelSetupWiFiAdjustOldDict;          // "SetupWiFiAdjustOldDict"
extern const CFStringRef kSTKModelSetupSelectDeviceConnectionType; // "SetupSelectDeviceConnectionType"
extern const CFStringRef kSTKModelSetupFlowIsThruWSOW;             // "setupFlowIsThruWSOW"
extern const CFStringRef kSTKModelNetworkInfo;                     // "Network Info"
extern const CFStringRef kSTKModelIsWiFiConfigurationSuccess;      // "isWiFiConfigurationSuccess"

// Data store keys (besides kSTKWiFiNetworkInfo, kSTKDeviceURI and kSTKWiFiDeviceConfigInfo).
extern const CFStringRef kSTKDataStoreWSOWSetupFlow;              // "WSOW_SetupFlow"
extern const CFStringRef kSTKDataStoreConfirmWifiSettingsStatus;  // "STKConfirmWifiSettingsStatus"
extern const CFStringRef kSTKDataStoreIsDeviceSettingsPaneLoaded; // "IsDeviceSettingsPaneLoaded"
extern const CFStringRef kSTKDataStoreMDNLFlow;                   // "DataStore_MDNLFlow"
extern const CFStringRef kSTKDataStoreAdaptorList;                // "DataStore_AdaptorList"
extern const CFStringRef kSTKDataStoreIPConfiguration;            // "DataStore_IPConfiguration"
extern const CFStringRef kSTKDataStoreNetworkConfiguration;       // "DataStore_NetworkConfiguration"
extern const CFStringRef kSTKDataStoreIsDeviceConnectedToNetwork; // "IsDeviceConnectedToNetwork"
extern const CFStringRef kSTKDataStoreIsAutoIPDetected;           // "IsAutoIPDetected"
extern const CFStringRef kSTKDataStoreIsDeviceSettingPaneUsed;    // "IsDeviceSettingPaneUsed"

// Keys of the network dictionary made from the network handed over by the setup over the printer's
// own access point.
extern const CFStringRef kSTKNetworkSSID;               // "SSID"
extern const CFStringRef kSTKNetworkKey;                // "Key"
extern const CFStringRef kSTKNetworkCommunicationMode;  // "CommunicationMode"
extern const CFStringRef kSTKNetworkSignalStrength;     // "SignalStrength"
extern const CFStringRef kSTKNetworkEncryptionType;     // "EncryptionType"
extern const CFStringRef kSTKNetworkEncryptedParameter; // "EncryptedParameter"
extern const CFStringRef kSTKNetworkAdaptorID;          // "AdaptorID"

class STKSetupWiFiInterface : public STKBasePlugin {
    QV_OBJECT_CLASS(STKSetupWiFiInterface)
public:
    // ---- host calls ----
    // Null (released) when no pane can be made; shows the first pane.
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override;
    bool hasPluginView() override { return performGoBackAction(); }
    // NO after putting back the device dictionary saved in "SetupWiFiAdjustOldDict" (the host passes
    // over the plug-in); YES otherwise.
    bool performGoBackAction();
    SInt32 performButton1Action() override;
    SInt32 performButton2Action() override;
    SInt32 performButton4Action() override;
    CFDictionaryRef stringsForQuitSheet() override; // autoreleased
    void faxPaneUpdated(id object) override { (void)object; }

    // ---- navigation, for the panes ----
    void updatePluginView();
    void gotoNextPane();
    void gotoPreviousPane();
    void gotoPaneNamed(CFStringRef paneName);
    SInt32 currentSettingIndexForPane(CFStringRef paneName) const; // 0 to 6, -1 when unknown
    void setCurrentAction(int action);                             // 1 to 4; anything else is 0
    int currentAction() const { return currentAction_; }
    SInt32 currentSettingIndex() const { return index_; }
    // The pane at the index; null outside the list.
    STKWiFiHandler* paneAtIndex(SInt32 index) const;
    CFIndex paneCount() const;

    // ---- the go-back stack (last = most recent) ----
    void addGoBackPluginName(CFStringRef paneName); // null is ignored
    void removeLastGoBackPluginName();
    NSUInteger indexOfPluginName(CFStringRef paneName) const; // NSNotFound when absent
    void removePluginNameAtIndex(NSUInteger index);
    CFStringRef goBackPaneName() const; // null when empty
    CFArrayRef goBackPaneNames() const { return goBack_; }

    // ---- the data store the panes share ----
    void setPluginDataStoreObjct(id object, CFStringRef key); // null object removes the entry
    id pluginDataStoreObjectForKey(CFStringRef key) const;    // not owned
    CFMutableDictionaryRef pluginDataStoreObject() const { return dataStore_; }
    // Into the host's model dictionary itself; a null object is ignored.
    void setObjectToOriginalModelforKey(id object, CFStringRef key);

    // ---- the device ----
    CFStringRef dmfDeviceSetupPluginPath(); // a new string each time, autoreleased
    id adapterList();                       // the device's "Wifi Adapter List" answer; autoreleased
    CFStringRef adapterID();                // the last Wi-Fi adaptor's id; null when none; autoreleased
    CFStringRef deviceIP() const;
    CFStringRef deviceSerialNumber(); // asked once, then cached
    CFStringRef deviceModel() const { return deviceModel_; }
    void setDeviceModel(CFStringRef model); // null is ignored
    CFStringRef deviceURI() const { return deviceURI_; }
    CFDictionaryRef deviceSettings() const { return deviceSettings_; }
    bool isDeviceConnectedViaUSB();
    bool isConfirmMacPaneCanBeLoaded() const;
    // The network dictionary made from a handed-over network object (answering ssid, password,
    // communicationMode, signalStrength, securityMode); the caller owns it.
    CFMutableDictionaryRef createNetworkInformationFrom(id network);

    // The model as this plug-in received it (not a copy).
    CFMutableDictionaryRef originalModel() const { return originalModel_; }

    // Public, so that the host can make the principal class by name.
    STKSetupWiFiInterface() = default;
    ~STKSetupWiFiInterface() override;

private:
    void populateWiFiHandlers();

    CFMutableDictionaryRef modelInfo_ = nullptr;     // a copy of the model, owned
    CFMutableDictionaryRef originalModel_ = nullptr; // not owned
    CFMutableArrayRef panes_ = nullptr;
    SInt32 index_ = 0;
    int currentAction_ = kSTKWiFiActionNone;
    CFMutableDictionaryRef deviceSettings_ = nullptr;
    NSRef<CFStringRef> deviceURI_, deviceModel_, serialNumber_, pluginPath_;
    CFMutableDictionaryRef dataStore_ = nullptr;
    CFMutableArrayRef goBack_ = nullptr;
};
