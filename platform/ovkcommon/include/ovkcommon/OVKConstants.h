#pragma once
// The utility application library's constants: connection types, supply types and colours, the
// status notifications with their keys, and the device ID patterns.

#include <corefoundation/CoreFoundation.h>

// What a printer connection runs over.
enum : int {
    kOVKConnectionTypeUSB = 1,
    kOVKConnectionTypeNetwork = 2,
    kOVKConnectionTypeBluetooth = 3,
};

// Supply types (a supply's `type`). Any other type of consumable keeps the device's own keyword.
extern const CFStringRef kOVKTonerSupplyType;
extern const CFStringRef kOVKDrumSupplyType;
extern const CFStringRef kOVKInkSupplyType;
extern const CFStringRef kOVKPrintheadSypplyType;

// Supply colours (a supply's `color`).
extern const CFStringRef kOVKSupplyColorNameBlack;
extern const CFStringRef kOVKSupplyColorNameCyan;
extern const CFStringRef kOVKSupplyColorNameMagenta;
extern const CFStringRef kOVKSupplyColorNameYellow;
extern const CFStringRef kOVKSupplyColorNameLightCyan;
extern const CFStringRef kOVKSupplyColorNameLightMagenta;
extern const CFStringRef kOVKSupplyColorNameMatteBlack;
extern const CFStringRef kOVKSupplyColorNamePhotoBlack;
extern const CFStringRef kOVKSupplyColorNameLightGray;
extern const CFStringRef kOVKSupplyColorNameCyanMagenta;
extern const CFStringRef kOVKSupplyColorNameBlackYellow;
extern const CFStringRef kOVKSupplyColorNameMagentaYellow;
extern const CFStringRef kOVKSupplyColorNameMatteBlackCyan;
extern const CFStringRef kOVKSupplyColorNameLightMagentaLightCyan;
extern const CFStringRef kOVKSupplyColorNamePhotoBlackLightGray;
extern const CFStringRef kOVKSupplyColorNameCMY;
extern const CFStringRef kOVKSupplyColorNameKCM;
extern const CFStringRef kOVKSupplyColorNameGGK;
extern const CFStringRef kOVKSupplyColorNameUndefined;
extern const CFStringRef kOVKSupplyColorNameRight;
extern const CFStringRef kOVKSupplyColorNameLeft;

// Posted by a monitor when what it shows changed; the user info holds the four booleans below.
extern const CFStringRef kOVKDeviceStatusDidChangeNotification;
extern const CFStringRef kOVKDeviceStatusChanged;
extern const CFStringRef kOVKCartridgesStatusChanged;
extern const CFStringRef kOVKPrintheadsStatusChanged;
extern const CFStringRef kOVKTraysStatusChanged;
// Posted by a monitor when the device stayed away too long (the monitor has stopped itself).
extern const CFStringRef OVKDeviceIsUnreachableNotification;
// Posted by the host when the selected device answers again; object: the host's window controller.
extern const CFStringRef kOVKDeviceDidReconnectNotification;

// Patterns for OVKRegularExpression over an IEEE 1284 device ID: the third element of a match is
// the printer's name (its "CN" or "DES" key) or its model ("MDL" or "MODEL").
extern const CFStringRef kDeviceIdStringPrinterNameTemplate;
extern const CFStringRef kDeviceIdStringPrinterModelTemplate;
