// The library's constants.

#include <ovkcommon/OVKConstants.h>

// Fixed Core Foundation strings that the rest of the library compares and passes around: supply
// type keywords, colour names, notification texts and two patterns for device ID strings. Nothing
// is computed here. CFSTR strings live as long as the process, so holders such as OVKSupplyStatus
// can keep a colour as a bare pointer without retaining it.
const CFStringRef kOVKTonerSupplyType = CFSTR("toner");
const CFStringRef kOVKDrumSupplyType = CFSTR("opc");
const CFStringRef kOVKInkSupplyType = CFSTR("ink");
const CFStringRef kOVKPrintheadSypplyType = CFSTR("printhead");

const CFStringRef kOVKSupplyColorNameBlack = CFSTR("black");
const CFStringRef kOVKSupplyColorNameCyan = CFSTR("cyan");
const CFStringRef kOVKSupplyColorNameMagenta = CFSTR("magenta");
const CFStringRef kOVKSupplyColorNameYellow = CFSTR("yellow");
const CFStringRef kOVKSupplyColorNameLightCyan = CFSTR("light-cyan");
const CFStringRef kOVKSupplyColorNameLightMagenta = CFSTR("light-magenta");
const CFStringRef kOVKSupplyColorNameMatteBlack = CFSTR("matte-black");
const CFStringRef kOVKSupplyColorNamePhotoBlack = CFSTR("photo-black");
const CFStringRef kOVKSupplyColorNameLightGray = CFSTR("light-gray");
// A supply of several colours has one name with its parts joined by hyphens in a fixed order, so
// "cyan-magenta" is a known name and "magenta-cyan" is not.
const CFStringRef kOVKSupplyColorNameCyanMagenta = CFSTR("cyan-magenta");
const CFStringRef kOVKSupplyColorNameBlackYellow = CFSTR("black-yellow");
const CFStringRef kOVKSupplyColorNameMagentaYellow = CFSTR("magenta-yellow");
const CFStringRef kOVKSupplyColorNameMatteBlackCyan = CFSTR("matte-black-cyan");
const CFStringRef kOVKSupplyColorNameLightMagentaLightCyan = CFSTR("light-magenta-light-cyan");
const CFStringRef kOVKSupplyColorNamePhotoBlackLightGray = CFSTR("photo-black-light-gray");
const CFStringRef kOVKSupplyColorNameCMY = CFSTR("cyan-magenta-yellow");
const CFStringRef kOVKSupplyColorNameKCM = CFSTR("black-cyan-magenta");
const CFStringRef kOVKSupplyColorNameGGK = CFSTR("gray-light-gray-black");
const CFStringRef kOVKSupplyColorNameUndefined = CFSTR("undefined");
const CFStringRef kOVKSupplyColorNameRight = CFSTR("right");
const CFStringRef kOVKSupplyColorNameLeft = CFSTR("left");

const CFStringRef kOVKDeviceStatusDidChangeNotification = CFSTR("OVKDeviceStatusDidChangeNotification");
const CFStringRef kOVKDeviceStatusChanged = CFSTR("OVKDeviceStatusChanged");
const CFStringRef kOVKCartridgesStatusChanged = CFSTR("OVKCartridgesStatusChanged");
const CFStringRef kOVKPrintheadsStatusChanged = CFSTR("OVKPrintheadsStatusChanged");
const CFStringRef kOVKTraysStatusChanged = CFSTR("OVKTraysStatusChanged");
const CFStringRef OVKDeviceIsUnreachableNotification = CFSTR("OVKDeviceIsUnreachableNotification");
const CFStringRef kOVKDeviceDidReconnectNotification = CFSTR("OVKDeviceDidReconnectNotification");

// Group 1 is the key and group 2 its value up to the next semicolon: "MDL:X1;DES:Laser X1;" gives
// "DES" and "Laser X1". When several of the keys are present, the one standing first in the text
// wins, not the first in the pattern.
const CFStringRef kDeviceIdStringPrinterNameTemplate = CFSTR("(?:^|;)\\s*(CN|DES|DESCRIPTION):([^;]*)");
// The key must follow the start of the text or a semicolon, so "XMDL:5" does not count as "MDL".
const CFStringRef kDeviceIdStringPrinterModelTemplate = CFSTR("(?:^|;)\\s*(MDL|MODEL):([^;]*)");
