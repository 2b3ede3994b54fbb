#pragma once
// The plug-in's one exchange with a device's setup service, shared by its classes.

#include <corefoundation/CoreFoundation.h>

namespace dsplugin {

// Sends the request to the device it names (its "Device URI", a device dictionary's URI or address,
// or a discovery's address) and puts the answer's entries into it; null on success, else an error
// (autoreleased) with the codes of DeviceSetupDMF.cpp. The device has answerTimeoutMs to answer (0:
// the plug-in's 3 s).
CFErrorRef Exchange(CFMutableDictionaryRef request, int answerTimeoutMs = 0);
// An error of the plug-in's domain (autoreleased).
CFErrorRef MakeError(long code, const char* text);

} // namespace dsplugin
