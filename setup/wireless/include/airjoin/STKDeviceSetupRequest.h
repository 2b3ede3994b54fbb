#pragma once
// One request to the device setup plug-in: its bundle is opened at the given path, a fresh instance
// of its principal class made, and readDeviceSettings: or writeDeviceSettings: (by the operation's
// number) sent with the request dictionary, which receives the answer in place.

#include <installerplugin/DSConstants.h>

#include <corefoundation/CoreFoundation.h>

struct STKDeviceSetupResult {
    bool made = false; // NO: the plug-in could not be opened or instantiated; nothing was sent
    long code = 0;     // the error code: 0 success, -1 radio off, -2 and -3 unreachable
    bool succeeded() const { return made && code == 0; }
};

// A new request {"Settings Type": type, "TrevixDetails": device} (the caller owns it); without a
// device dictionary no "TrevixDetails".
CFMutableDictionaryRef STKCreateDeviceSetupRequest(DSSettingsType type, CFDictionaryRef deviceDictionary);

// Sends the request through the plug-in at pluginPath; blocks until the device answered. Secrets in
// the request (STKSecret values) reach the device as their text and stay secrets in the request. The
// request and its answer are logged without their secrets.
STKDeviceSetupResult STKPerformDeviceSetupRequest(CFStringRef pluginPath, CFMutableDictionaryRef request);

// The same on a worker thread while the calling (main) thread runs its run loop, so that the window
// stays drawn and its progress shows while the device takes its time.
STKDeviceSetupResult STKPerformDeviceSetupRequestKeepingLoop(CFStringRef pluginPath,
                                                             CFMutableDictionaryRef request);

// The error code of the last request made through STKPerformDeviceSetupRequest, by any thread (0 before
// the first): the alert of a device that cannot be talked to says whether its answer was too large.
long STKLastDeviceSetupCode();

// A fresh instance of the device setup plug-in's principal class (initialised; the caller owns it); null
// when the bundle at pluginPath cannot be loaded or has no principal class.
class NSObject;
NSObject* STKCreateDeviceSetupPluginInstance(CFStringRef pluginPath);
