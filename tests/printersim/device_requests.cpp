// The device's own details: its information (17), the setup's closing request (47) and discovery by
// address (50).
//
// Scenario keys: "DeviceInfo" (dictionary: "Model Name", "Serial Number", "Host Name", "Bonjour Service
// Name", "Device IP" and whatever else the device reports; without "Device IP" the device answers its
// own address).

#include "Sim.h"

#include <string>
#include <vector>

namespace printersim {
namespace {

long DeviceInformation(CFDictionaryRef, Dict answer) {
    // At the top level of the answer.
    CFDictionaryRef info = DictAt(TheSim().scenario, CFSTR("DeviceInfo"));
    CFIndex n = info ? CFDictionaryGetCount(info) : 0;
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(info, keys.data(), values.data());
    }
    for (CFIndex i = 0; i < n; ++i) {
        Set(answer, static_cast<CFStringRef>(keys[i]), values[i]);
    }
    if (Get(info, CFSTR("Device IP")) == nullptr) {
        Put(answer, CFSTR("Device IP"), Str(TheSim().address));
    }
    return 0;
}

long Acknowledge(CFDictionaryRef, Dict) {
    return 0;
}

long DiscoveryByAddress(CFDictionaryRef request, Dict answer) {
    // The device answers for its own address only.
    Sim& sim = TheSim();
    CFDictionaryRef params = DictAt(request, CFSTR("Discovery Parameters"));
    CFStringRef mine = Str(sim.address);
    bool me = params && CFEqual(Get(params, CFSTR("ipAddress")), mine);
    if (!me) {
        CFRelease(mine);
        return 4;
    }
    Dict info = NewDict();
    CFDictionaryRef known = DictAt(sim.scenario, CFSTR("DeviceInfo"));
    Set(info, CFSTR("Model Name"), Get(known, CFSTR("Model Name")));
    Set(info, CFSTR("Serial Number"), Get(known, CFSTR("Serial Number")));
    Set(info, CFSTR("Host Name"), Get(known, CFSTR("Host Name")));
    Set(info, CFSTR("Bonjour Service Name"), Get(known, CFSTR("Bonjour Service Name")));
    Put(info, CFSTR("Device URI"), Str("socket://" + sim.address + ":" + std::to_string(sim.port) + "/?bidi"));
    Put(info, CFSTR("Connection Type"), Num(2));
    Set(info, CFSTR("ipAddress"), mine);
    const void* one[] = {mine};
    Put(info, CFSTR("All IP Addresses"), CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks));
    Put(answer, CFSTR("Device Information"), info);
    CFRelease(mine);
    return 0;
}

[[maybe_unused]] const bool registered = RegisterSettingsType(17, DeviceInformation) && RegisterSettingsType(47, Acknowledge) &&
                        RegisterSettingsType(50, DiscoveryByAddress);

} // namespace
} // namespace printersim
