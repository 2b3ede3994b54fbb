#pragma once
// Keys of the setup plug-in framework: the shared model that every plug-in of a flow reads and writes,
// the device dictionary inside it, the network dictionary and the USB device records, and the device
// feature names. The framework's own constants carry the framework's own values; the keys the plug-ins
// name as plain text have a constant here too ("...Key"), so that no plug-in spells them itself.

#include <corefoundation/CoreFoundation.h>

// ---- the device dictionary (the model's kSTKDeviceDictionary) ----
extern const CFStringRef kSTKDeviceDictionary; // "DeviceDictionary": the device being set up
extern const CFStringRef kSTKDeviceURI;        // "Device URI"
extern const CFStringRef kSTKModelName;        // "Model Name": also names the device-setup file
extern const CFStringRef kSTKMarketingName;    // "STKMarketingName"
extern const CFStringRef kSTKDeviceIP;         // "STKDeviceIP"
extern const CFStringRef kSTKConnectionType;   // "STKConnectionType": 1 USB, 2 network, 5 a third kind
extern const CFStringRef kSTKServiceName;      // "STKServiceName"
extern const CFStringRef kSTKVendorName;       // "STKVendorName"
extern const CFStringRef kSTKSerialNumber;     // "STKSerialNumber"
extern const CFStringRef kSTKConnectionStatusOfDevice; // "STKConnectionStatusOfDevice": boolean
extern const CFStringRef kSTKWSOWNetwork;              // "STKWSOWNetwork": the printer's own access point
// Device dictionary keys of network devices, and the schemes of device URIs.
extern const CFStringRef kSTKHostName;      // "STKHostName"
extern const CFStringRef kSTKIPAddresses;   // "STKIPAddresses": every address as text
extern const CFStringRef kSTKServiceInfo;   // "STKServiceInfo"
extern const CFStringRef kSTKIsFinalDevice; // "STKIsFinalDevice": the last of a batch of finds
extern const CFStringRef kSTKUSBScheme;     // "usb"
extern const CFStringRef kSTKNetworkScheme; // "dnssd"

// ---- the wireless setup's network dictionary ----
extern const CFStringRef kSTKWiFiNetworkSSID;
extern const CFStringRef kSTKWiFiNetworkSecurityKey;
extern const CFStringRef kSTKWiFiAdaptorId;
extern const CFStringRef kSTKWiFiNetworkInfo;
extern const CFStringRef kSTKWiFiDeviceURIBackup;
extern const CFStringRef kSTKWiFiDeviceConfigInfo;
// The network dictionary's encryption type (the scan entry's "EncryptionType").
extern const CFStringRef kSTKWiFiNetworkEncryptionType;

// ---- the shared model ----
extern const CFStringRef kSTKAuthorization; // the privileged tool client the first page to get rights keeps
// The installation (install options: an integer bit set; the bit of value 8 = recommended software).
extern const CFStringRef kSTKCustomInstallOption;
extern const CFStringRef kSTKInstallItems;
extern const CFStringRef kSTKCustomInstallItems;
extern const CFStringRef kSTKInstalledDeviceModel;
extern const CFStringRef kSTKIsRestartRequired;
extern const CFStringRef kSTKLaunchApplications;
extern const CFStringRef kSTKDockItems;
extern const CFStringRef kSTKRestartItems;
extern const CFStringRef kSTKPackagesToInstall; // "Packages": also the host's folder of packages
// The agreements and the flow's other choices.
extern const CFStringRef kSTKWebServicesOptIn;
extern const CFStringRef kSTKAllowAutomaticDeviceUpdates;
extern const CFStringRef kSTKWebRegistrationOptIn;
extern const CFStringRef kSTKCanCheckEligibility;
extern const CFStringRef kSTKSkipCirrelOffer;
extern const CFStringRef kSTKIsAppContinueAction;
extern const CFStringRef kSTKSkipWSOWSetup;
extern const CFStringRef kSTKPasswordProtectionStatus;
extern const CFStringRef kSTKDeviceDisabledFeatures;
extern const CFStringRef kSTKDeviceDetails;
extern const CFStringRef kSTKFUFirmwareList;

// Model keys the plug-ins name as plain text.
extern const CFStringRef kSTKSetupSelectDeviceConnectionTypeKey;  // "SetupSelectDeviceConnectionType"
extern const CFStringRef kSTKCirrelOfferSelectedKey;              // "CirrelOfferSelected"
extern const CFStringRef kSTKCirrelFlowEnabledKey;                // "CirrelFlowEnabled"
extern const CFStringRef kSTKCirrelFlowInfoKey;                   // "CirrelFlowInfo"
extern const CFStringRef kSTKIsWiFiConfigurationSuccessKey;       // "isWiFiConfigurationSuccess"
extern const CFStringRef kSTKSkipWSPluginKey;                     // "SkipWSPlugin"
extern const CFStringRef kSTKFUWebServiceEnabledKey;              // "FU:WebServiceEnabled"
extern const CFStringRef kSTKSkipWebServiceOptInKey;              // "kSTKSkipWebServiceOpt-in"
extern const CFStringRef kSTKLoadSelectDeviceDirectlyFromWSOWKey; // "loadSelectDeviceDirectlyFromWSOW"
extern const CFStringRef kSTKDeviceSetupPluginKey;                // "Device Setup Plugin"
extern const CFStringRef kSTKSubPluginsListForPluginManagerKey;   // "SubPluginsListForPluginManager"
extern const CFStringRef kSTKNetworkInfoKey;                      // "Network Info"
extern const CFStringRef kSTKCriticalSectionLockKey;              // "CriticalSectionLock"
extern const CFStringRef kSTKDeviceSearchCriteriaKey;             // "DeviceSearchCriteria"

// ---- device feature names (what a device reports as disabled) ----
extern const CFStringRef kSTKFaxDeviceFeature;                    // "FaxDeviceFeature"
extern const CFStringRef kSTKScanToEmailFeature;                  // "ScanToEmailFeature"
extern const CFStringRef kSTKScanToNetworkFolderFeature;          // "ScanToNetworkFolderFeature"
extern const CFStringRef kSTKIOManagementWirelessFeature;         // "IOManagementWirelessFeature"
extern const CFStringRef kSTKCirrelFeature;                       // "CirrelFeature"
extern const CFStringRef kSTKSIPFeature;                          // "SIPFeature"
extern const CFStringRef kSTKMassStorageFeature;                  // "MassStorageFeature"
extern const CFStringRef kSTKIOManagementNetworkingFeature;       // "IOManagementNetworkingFeature"
extern const CFStringRef kSTKScanToHostFeature;                   // "ScanToHostFeature"
extern const CFStringRef kSTKFaxUploadToHostFeature;              // "FaxUploadToHostFeature"
extern const CFStringRef kSTKTestDeviceFaxArchiveSettingsFeature; // "TestDeviceFaxArchiveSettingsFeature"
extern const CFStringRef kSTKColorFaxDeviceFeature;               // "ColorFaxDeviceFeature"
extern const CFStringRef kSTKDeviceFaxArchiveFeature;             // "DeviceFaxArchiveFeature"

// ---- USB device records ----
// The udev attributes of a USB device that the device records are made from.
extern const char* const kSTKVendorID;                   // "idVendor"
extern const char* const kSTKProductID;                  // "idProduct"
extern const char* const kSTKUSBProductNameOfIORegistry; // "product"
extern const char* const kSTKUSBVendorNameOfIORegistry;  // "manufacturer"
extern const char* const kSTKUSBSerialNumber;            // "serial"
// The maker's USB vendor id.
constexpr long kSTKQVVendorID = QV_STK_USB_VENDOR_ID;
