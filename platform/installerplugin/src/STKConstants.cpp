/*
 * Gives storage to string constants shared across the program: CFString objects for the most part,
 * and one group of plain C strings. The header has to come first, because a const at namespace
 * scope has internal linkage in C++ unless an earlier declaration makes it extern, and other
 * source files could then not link to it. The CFSTR objects live as long as the process, so users
 * need neither retain nor release them.
 */
#include <installerplugin/STKConstants.h>

const CFStringRef kSTKDeviceDictionary = CFSTR("STKDeviceDictionary");
const CFStringRef kSTKDeviceURI = CFSTR("STKDeviceURI");
const CFStringRef kSTKModelName = CFSTR("STKModelName");
const CFStringRef kSTKDeviceIP = CFSTR("STKDeviceIP");
const CFStringRef kSTKConnectionType = CFSTR("STKConnectionType");
const CFStringRef kSTKServiceName = CFSTR("STKServiceName");
const CFStringRef kSTKVendorName = CFSTR("STKVendorName");
const CFStringRef kSTKSerialNumber = CFSTR("STKSerialNumber");
const CFStringRef kSTKConnectionStatusOfDevice = CFSTR("STKConnectionStatusOfDevice");
const CFStringRef kSTKMarketingName = CFSTR("STKMarketingName");
const CFStringRef kSTKWSOWNetwork = CFSTR("STKWSOWNetwork");
const CFStringRef kSTKWiFiNetworkSSID = CFSTR("STKWiFiNetworkSSID");
const CFStringRef kSTKWiFiNetworkSecurityKey = CFSTR("STKWiFiNetworkSecurityKey");
const CFStringRef kSTKWiFiAdaptorId = CFSTR("STKWiFiAdaptorId");
const CFStringRef kSTKWiFiNetworkInfo = CFSTR("STKWiFiNetworkInfo");
const CFStringRef kSTKWiFiDeviceURIBackup = CFSTR("STKWiFiDeviceURIBackup");
const CFStringRef kSTKWiFiDeviceConfigInfo = CFSTR("STKWiFiDeviceConfigInfo");
const CFStringRef kSTKCustomInstallOption = CFSTR("STKCustomInstallOption");
const CFStringRef kSTKWebServicesOptIn = CFSTR("STKWebServicesOptIn");
const CFStringRef kSTKDeviceDisabledFeatures = CFSTR("STKDeviceDisabledFeatures");
// The text lacks the STK prefix of its neighbours, so it cannot be derived from the constant's
// name.
const CFStringRef kSTKCirrelFeature = CFSTR("CirrelFeature");
const CFStringRef kSTKAuthorization = CFSTR("STKAuthorization");
const CFStringRef kSTKSkipWSOWSetup = CFSTR("STKSkipWSOWSetup");

// C strings, unlike the rest: they spell the attribute names of a USB device in Linux sysfs and
// must not be passed where a CFString is expected.
const char* const kSTKVendorID = "idVendor";
const char* const kSTKProductID = "idProduct";
const char* const kSTKUSBProductNameOfIORegistry = "product";
const char* const kSTKUSBVendorNameOfIORegistry = "manufacturer";
const char* const kSTKUSBSerialNumber = "serial";

const CFStringRef kSTKHostName = CFSTR("STKHostName");
const CFStringRef kSTKIPAddresses = CFSTR("STKIPAddresses");
const CFStringRef kSTKServiceInfo = CFSTR("STKServiceInfo");
const CFStringRef kSTKIsFinalDevice = CFSTR("STKIsFinalDevice");
// Bare scheme names, without the colon and slashes that follow them in a URI.
const CFStringRef kSTKUSBScheme = CFSTR("usb");
const CFStringRef kSTKNetworkScheme = CFSTR("dnssd");

const CFStringRef kSTKWiFiNetworkEncryptionType = CFSTR("EncryptionType");
