#pragma once
// The access-point table: which Wi-Fi network names (as patterns) belong to which printer model and at
// which fixed address that printer answers on its own access point; Wi-Fi keys in the keychain; the
// models of the device setup folder and their icons.
//
// The table comes from the product files of the host's product folder ("WSOW Details" with "SSID Name",
// a "," separated list of patterns, and "Fixed IP"; the model is the file's name), in the order of the
// files' names and of the patterns in each, and then from the user defaults' "WSOW Details" (a
// dictionary of pattern to entry, in the order of the patterns' text), a later entry of a pattern
// replacing an earlier one in its place. A pattern is a regular expression that the whole name must
// match; a name is looked up in the table's order and the first pattern it matches answers.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <wirelink/STKSystemVersion.h>

#include <string>
#include <vector>

class NSImage;

extern const CFStringRef kSTKWSOWDetailsKey;       // "WSOW Details"
extern const CFStringRef kSTKWSOWSSIDNameKey;      // "SSID Name"
extern const CFStringRef kSTKWSOWFixedIPKey;       // "Fixed IP"
extern const CFStringRef kSTKWSOWModelNameKey;     // "Model Name"
extern const CFStringRef kSTKWSOWMarketingNameKey; // "Marketing Name"

// The table in its order.
struct STKSSIDTableEntry {
    NSRef<CFStringRef> pattern;
    NSRef<CFDictionaryRef> entry; // {"Marketing Name"?, "Model Name", "Fixed IP"}
};
using STKSSIDTable = std::vector<STKSSIDTableEntry>;

// The keychain item that holds a Wi-Fi network's key on a system: on 10.7 and later the service
// "com.apple.network.wlan.ssid.<SSID>" with the account "AirPort"; before, any service with the account
// the SSID.
struct STKKeychainQuery {
    std::string service; // "" for any
    std::string account;
};
STKKeychainQuery STKKeychainQueryForSSID(const std::string& ssid, const STKSystemVersion& version);

// Whether the whole string matches the regular expression (an invalid expression matches nothing).
bool STKStringMatchesFormat(CFStringRef string, CFStringRef format);

class STKWSOWUtils_WSOW {
public:
    // Every entry of the host's product folder as a full path, in the order of their names; null when
    // there is none (autoreleased).
    static CFArrayRef productFilesList();
    // The product folder of the host (the installer's "Supported Products" beside its resources, the
    // setup assistant's device setup folder); "" for another host.
    static std::string productFolder();
    // The table as a dictionary of pattern to entry (autoreleased), null when empty.
    static CFDictionaryRef availableSSIDInfo();
    // The table in its order, from those files and user defaults.
    static STKSSIDTable ssidTable(CFArrayRef productFiles, CFDictionaryRef userDetails);
    static STKSSIDTable availableSSIDTable();
    // The first pattern of the list that the SSID matches (not owned), or null.
    static CFStringRef ssidFormatForDeviceSSID(CFStringRef ssid, CFArrayRef formats);
    // The model name (null when no pattern matches) and the fixed address ("192.168.223.1" when none
    // does) of the printer whose access point has that name; autoreleased.
    static CFStringRef modelNameForSSID(CFStringRef ssid);
    static CFStringRef fixedIPForSSID(CFStringRef ssid);
    // A model of the device setup folder: "<model>.plist" is there, or a ".plist" file there has that
    // "WSOW Details" "Marketing Name".
    static bool isDeviceSupported(CFStringRef modelName);
    // The model's icon (48 by 48), the plug-in's "DefaultPrinter" without one; null for no name.
    static NSImage* getIconForDevice(CFStringRef modelName);
    // Whether the keychain holds a key for the network (without reading it).
    static bool isPasswordFoundInKeyChainforSSID(CFStringRef ssid);
    // The key (autoreleased into *password) and the keychain's status; -50 without password.
    static int readKeyChainPassword(CFStringRef* password, CFStringRef ssid);
};
