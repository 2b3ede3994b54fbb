#pragma once
// The device information functions that each engine bundle exports (the same names in both; each
// bundle's copy is built from Common/bundle/FUDeviceInfoFunctions.cpp over its own resolver): a field of a
// device information dictionary, from the dictionary or, when it is missing and fetch is set, from the device
// (the dictionary is filled in). Texts are not owned by the caller; a null dictionary gives null (0, NO).

#include <corefoundation/CoreFoundation.h>

CFStringRef GetDeviceModelName(CFMutableDictionaryRef deviceInfo, bool fetch);
CFStringRef GetDeviceVendorName(CFMutableDictionaryRef deviceInfo, bool fetch);
int GetDeviceConnectionType(CFMutableDictionaryRef deviceInfo, bool fetch);
CFStringRef GetDeviceSerialNumber(CFMutableDictionaryRef deviceInfo, bool fetch);
CFStringRef GetDeviceIP(CFMutableDictionaryRef deviceInfo, bool fetch);
CFStringRef GetDeviceCapabilityString(CFMutableDictionaryRef deviceInfo, bool fetch);
CFStringRef GetMulticastDnsServiceName(CFMutableDictionaryRef deviceInfo, bool fetch);
// Fetching always asks the device.
bool GetDeviceConnectionStatus(CFMutableDictionaryRef deviceInfo, bool fetch);
CFStringRef GetDeviceURI(CFDictionaryRef deviceInfo);
CFTypeRef GetUserDataAssociatedWithDeviceDictionary(CFDictionaryRef deviceInfo);
// Service 4013 on the dictionary; the service's result.
int UpdateDeviceInfoDictionary(CFMutableDictionaryRef deviceInfo);
