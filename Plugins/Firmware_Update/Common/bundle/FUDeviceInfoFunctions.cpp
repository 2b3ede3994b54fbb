// The device information functions of an engine bundle, over its own plug-in resolver and log writer:
// one source, built into each bundle, whose "FUBundleNames.h" names its classes.

#include "FUBundleNames.h"

#include <fwcommon/FUDeviceInfoFunctions.h>
#include <fwcommon/FUTrevixAccess.h>

namespace {
using Functions = TDeviceInfoFunctions<FUBundleTrevixUtilities, FUBundleActivityLogger>;
}

// Each exported function passes its arguments straight to the same-named static member of one
// template instantiation and returns the result unchanged, so lookup, fetching and logging all
// happen in the template. The alias binds that template to this bundle's resolver and logger. No
// state is kept here between calls.
CFStringRef GetDeviceModelName(CFMutableDictionaryRef deviceInfo, bool fetch) {
    return Functions::GetDeviceModelName(deviceInfo, fetch);
}
CFStringRef GetDeviceVendorName(CFMutableDictionaryRef deviceInfo, bool fetch) {
    return Functions::GetDeviceVendorName(deviceInfo, fetch);
}
// A null dictionary also gives 0, so 0 alone does not show that a device was examined.
int GetDeviceConnectionType(CFMutableDictionaryRef deviceInfo, bool fetch) {
    return Functions::GetDeviceConnectionType(deviceInfo, fetch);
}
CFStringRef GetDeviceSerialNumber(CFMutableDictionaryRef deviceInfo, bool fetch) {
    return Functions::GetDeviceSerialNumber(deviceInfo, fetch);
}
CFStringRef GetDeviceIP(CFMutableDictionaryRef deviceInfo, bool fetch) {
    return Functions::GetDeviceIP(deviceInfo, fetch);
}
CFStringRef GetDeviceCapabilityString(CFMutableDictionaryRef deviceInfo, bool fetch) {
    return Functions::GetDeviceCapabilityString(deviceInfo, fetch);
}
CFStringRef GetMulticastDnsServiceName(CFMutableDictionaryRef deviceInfo, bool fetch) {
    return Functions::GetMulticastDnsServiceName(deviceInfo, fetch);
}
// With fetch set, a status already in the dictionary does not spare the device query, so repeated
// calls repeat that cost.
bool GetDeviceConnectionStatus(CFMutableDictionaryRef deviceInfo, bool fetch) {
    return Functions::GetDeviceConnectionStatus(deviceInfo, fetch);
}
CFStringRef GetDeviceURI(CFDictionaryRef deviceInfo) {
    return Functions::GetDeviceURI(deviceInfo);
}
// The result is untyped: check it for null, then its CFGetTypeID, before casting.
CFTypeRef GetUserDataAssociatedWithDeviceDictionary(CFDictionaryRef deviceInfo) {
    return Functions::GetUserDataAssociatedWithDeviceDictionary(deviceInfo);
}
int UpdateDeviceInfoDictionary(CFMutableDictionaryRef deviceInfo) {
    return Functions::UpdateDeviceInfoDictionary(deviceInfo);
}
