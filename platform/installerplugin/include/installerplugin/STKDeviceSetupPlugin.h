#pragma once
// The device setup plug-in that setup plug-ins send their device requests through (the bundle at
// STKUtilities::deviceSetupDMFPluginPath): its principal class, and fresh instances of it. A request
// is one instance: readDeviceSettings: or writeDeviceSettings: with a mutable request dictionary
// (the numbers and keys are in DSConstants.h), answered into the same dictionary; null is success.

#include <foundation/NSObject.h>

// The principal class, its code loaded (once; the bundle stays for the process); null when the bundle
// cannot be loaded or names none.
const NSClass* STKDeviceSetupPluginClass();
// A new instance of it (owned by the caller), made with init, or with initWithDeviceURL: when a
// device URI is given; null without the class.
NSObject* STKNewDeviceSetupPlugin(const NSClass* cls, CFStringRef deviceURI = nullptr);
// Sends readDeviceSettings: (or writeDeviceSettings:) with the request to a fresh instance: YES when
// it was sent and answered no error. The request and its answer go to the host's log, masked.
bool STKSendDeviceSetupRequest(CFMutableDictionaryRef request, bool write);
