#pragma once
// The model keys and error codes of the setup over the printer's own access point.

#include <installerplugin/STKConstants.h>

#include <corefoundation/CoreFoundation.h>

// Literal model keys.
extern const CFStringRef kSTKNetworkInfoKey; // "Network Info": the network the printer is given
extern const CFStringRef
    kSTKWSOWCurrentMacNetworkInfoKey;                    // "Current Mac Netowrk Info": the network to restore
extern const CFStringRef kSTKWSOWConfigurationFailedKey; // "Configuration Failed"
extern const CFStringRef kSTKLoadSelectDeviceDirectlyFromWSOWKey; // "loadSelectDeviceDirectlyFromWSOW"

// Errors of the setup, in "WSOW Error Domain".
extern const CFStringRef kSTKWSOWErrorDomain;
enum : long {
    kSTKWSOWErrorNoMacSettings = 1,
    kSTKWSOWErrorNoKeychainItem = 200014,  // no readable keychain item
    kSTKWSOWErrorKeychainRefused = 200015, // access refused, or no key in the item
};

// The maker's page on wireless printing (the site is a setting of the build).
extern const char kSTKWSOWWirelessPrintingPage[]; // QV_HELP_SITE "/go/wirelessprinting"
