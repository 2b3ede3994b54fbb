#pragma once
// Keys of the setup plug-in framework: the model dictionary, the device dictionary, the network
// dictionary and the USB device records. Their string values are this framework's own.

#include <corefoundation/CoreFoundation.h>

extern const CFStringRef kSTKDeviceDictionary;
extern const CFStringRef kSTKDeviceURI;
extern const CFStringRef kSTKModelName;
extern const CFStringRef kSTKDeviceIP;
extern const CFStringRef kSTKConnectionType;
extern const CFStringRef kSTKServiceName;
extern const CFStringRef kSTKVendorName;
extern const CFStringRef kSTKSerialNumber;
extern const CFStringRef kSTKConnectionStatusOfDevice;
extern const CFStringRef kSTKMarketingName; // "STKMarketingName"
extern const CFStringRef kSTKWSOWNetwork;   // "STKWSOWNetwork": the printer's own access point
extern const CFStringRef kSTKWiFiNetworkSSID;
extern const CFStringRef kSTKWiFiNetworkSecurityKey;
extern const CFStringRef kSTKWiFiAdaptorId;
extern const CFStringRef kSTKWiFiNetworkInfo;
extern const CFStringRef kSTKWiFiDeviceURIBackup;
extern const CFStringRef kSTKWiFiDeviceConfigInfo;
extern const CFStringRef kSTKCustomInstallOption;
extern const CFStringRef kSTKWebServicesOptIn;
extern const CFStringRef kSTKDeviceDisabledFeatures;
extern const CFStringRef kSTKCirrelFeature; // "CirrelFeature"
extern const CFStringRef kSTKAuthorization;
extern const CFStringRef kSTKSkipWSOWSetup; // "STKSkipWSOWSetup"

// The udev attributes of a USB device that the device records are made from.
extern const char* const kSTKVendorID;                   // "idVendor"
extern const char* const kSTKProductID;                  // "idProduct"
extern const char* const kSTKUSBProductNameOfIORegistry; // "product"
extern const char* const kSTKUSBVendorNameOfIORegistry;  // "manufacturer"
extern const char* const kSTKUSBSerialNumber;            // "serial"
// The maker's USB vendor id.
constexpr long kSTKQVVendorID = QV_STK_USB_VENDOR_ID;

// Device dictionary keys of network devices, and the schemes of device URIs.
extern const CFStringRef kSTKHostName;      // "STKHostName"
extern const CFStringRef kSTKIPAddresses;   // "STKIPAddresses": every address as text
extern const CFStringRef kSTKServiceInfo;   // "STKServiceInfo"
extern const CFStringRef kSTKIsFinalDevice; // "STKIsFinalDevice": the last of a batch of finds
extern const CFStringRef kSTKUSBScheme;     // "usb"
extern const CFStringRef kSTKNetworkScheme; // "dnssd"

// The network dictionary's encryption type (the scan entry's "EncryptionType").
extern const CFStringRef kSTKWiFiNetworkEncryptionType;
