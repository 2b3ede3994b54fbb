#pragma once
// The device information functions of the job executor bundle (the same names in both engine bundles): a
// field of a device information dictionary, from the dictionary or, when it is missing and fetch is
// set, from the device (the dictionary is filled in). Texts are not owned by the caller; a null
// dictionary gives null (0, NO).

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
