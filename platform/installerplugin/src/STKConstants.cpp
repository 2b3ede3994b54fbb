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
const CFStringRef kSTKWiFiNetworkSSID = CFSTR("STKWiFiNetworkSSID");
const CFStringRef kSTKWiFiNetworkSecurityKey = CFSTR("STKWiFiNetworkSecurityKey");
const CFStringRef kSTKWiFiAdaptorId = CFSTR("STKWiFiAdaptorId");
const CFStringRef kSTKWiFiNetworkInfo = CFSTR("STKWiFiNetworkInfo");

const char* const kSTKVendorID = "idVendor";
const char* const kSTKProductID = "idProduct";
const char* const kSTKUSBProductNameOfIORegistry = "product";
const char* const kSTKUSBVendorNameOfIORegistry = "manufacturer";
const char* const kSTKUSBSerialNumber = "serial";
