#pragma once
// The setup flow's step list: which setup steps the host runs after the flow manager, in which order
// and with which options. The controller keeps a private copy of the host's model (every write of
// the flow manager goes there and reaches the host through the principal's model), reads the model's
// device-setup property list ("Setup Plugins", "Device Details"), asks the device setup plug-in about
// the device, and builds the list by one of three rule sets:
//
//   A  the installer when the recommended software was not chosen: a short list of built-in and
//      looked-up steps (the property list's array is not walked);
//   B  a device whose administrator password is set: a reduced walk of "Setup Plugins";
//   C  otherwise: the full walk, by the device's connection (USB, network, or the third kind 5).
//
// On Continue (the principal) it checks the features the device has disabled against the steps,
// shortens the list and warns with a sheet, sets the device clock and reads the device details.
//
// The list follows the order of the property list's array (an ordered file): no result depends on
// the order a dictionary yields its keys.

#include <foundation/NSObject.h>

class STKSetupManagerInterface;

class STKSetupManagerController : public NSObject {
    QV_OBJECT_CLASS(STKSetupManagerController)
public:
    STKSetupManagerController* init() { return this; }

    // Keeps a mutable copy of the model, reads the device-setup property list named by the model's
    // "DeviceDictionary"/"Model Name" (none when missing or unreadable) and copies its "Device
    // Details"/"DeviceSetupPluginName" into the model as "Device Setup Plugin". Always 0.
    SInt32 setupModel(CFDictionaryRef model);
    void setPluginInterfaceObject(STKSetupManagerInterface* principal) { principal_ = principal; }
    CFMutableDictionaryRef modelDictionary() const { return model_; }
    void setObject(id value, CFStringRef key);
    // The device-setup property list read by setupModel (not owned; null when there is none).
    CFDictionaryRef deviceSetupPlist() const { return plist_; }

    // The step list: built on the first call, then the same list (not owned).
    CFArrayRef getPluginsList();
    // The model's device-setup property list path (autoreleased), or null when the name cannot name a
    // file (STKDeviceSetupFileReader).
    CFStringRef getDeviceSpecificFilePathForModel(CFStringRef modelName);

    // The built-in entries and the entries of "Setup Plugins" by plug-in name (not owned; null when
    // the property list has none).
    CFDictionaryRef getWiFiPluginEntry();
    CFDictionaryRef getWebRegistrationPluginEntry();
    CFDictionaryRef getFirmwareUpdatePluginEntry();
    CFDictionaryRef getWebServicesPluginEntry();
    CFDictionaryRef getPrinterQueuePluginEntryWithUI(bool withUI);

    // Questions to the device through the device setup plug-in; NO when it cannot be asked.
    bool isDeviceSupportWirelessSetup();
    bool isAdminPasswordSet();
    bool canLoadDirectPrintOptin();
    bool canLoadCartridgeProtectionPlugin();
    // The system is Mac OS X 10.4 or later (Gestalt 'sysv' above 0x103F).
    bool shouldDisplayWidgetPanel();

    static bool canLoadPlugin() { return true; }

    // Continue's parts: YES when steps were dropped for disabled features and the warning sheet is up
    // (its end handler finishes the step); the device clock; the device details into the model.
    bool showDisabledFeaturesWarningSheet();
    void setSystemDate();
    void readDeviceDetails();
    void disabledFeaturesWarningSheetDidEnd(id alert, id returnCode, id contextInfo);

protected:
    ~STKSetupManagerController() override = default;

private:
    void populatePluginsList();
    void applyRuleSetA(CFMutableArrayRef list, long deviceConn, bool chosenPresent, bool chosenWireless);
    void applyRuleSetB(CFMutableArrayRef list, long deviceConn);
    void applyRuleSetC(CFMutableArrayRef list, long deviceConn, bool chosenPresent, bool chosenWireless);
    void walkUSB(CFMutableArrayRef list, CFDictionaryRef entry, bool wirelessAdded);
    void walkNetwork(CFMutableArrayRef list, CFDictionaryRef entry);
    void walkThirdKind(CFMutableArrayRef list, CFDictionaryRef entry);
    CFDictionaryRef entryNamed(std::initializer_list<CFStringRef> pluginNames);
    CFStringRef deviceURI();

    NSRef<CFMutableDictionaryRef> model_;
    STKSetupManagerInterface* principal_ = nullptr; // not owned
    NSRef<CFArrayRef> list_;
    NSRef<CFDictionaryRef> plist_;
    bool setupAssistant_ = false; // the main bundle is the setup assistant's
    bool installerHost_ = false;  // ... the installer's
};
