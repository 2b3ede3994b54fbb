// The device's own details: its information (17), the setup's closing request (47), and the
// discoveries of it on a network (35, by its address or its model; 50, by its address), which it
// answers for its own address and for those of the networks it was set up on.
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

// The address a discovery asks for, when the printer has it ("" otherwise): its own, or one of the
// networks it was set up on.
std::string AddressAsked(CFDictionaryRef params) {
    Sim& sim = TheSim();
    std::string asked = StringAt(params, CFSTR("ipAddress"));
    if (asked.empty()) {
        return "";
    }
    if (asked == sim.address) {
        return asked;
    }
    for (const std::string& a : sim.networkAddresses) {
        if (a == asked) {
            return asked;
        }
    }
    return "";
}

// What a discovery answers: the device at the address it was found at.
long DeviceFoundAt(const std::string& address, Dict answer) {
    Sim& sim = TheSim();
    Dict info = NewDict();
    CFDictionaryRef known = DictAt(sim.scenario, CFSTR("DeviceInfo"));
    Set(info, CFSTR("Model Name"), Get(known, CFSTR("Model Name")));
    Set(info, CFSTR("Serial Number"), Get(known, CFSTR("Serial Number")));
    Set(info, CFSTR("Host Name"), Get(known, CFSTR("Host Name")));
    Set(info, CFSTR("Bonjour Service Name"), Get(known, CFSTR("Bonjour Service Name")));
    std::string uri = "socket://" + address + ":" + std::to_string(sim.port) + "/?bidi";
    Put(info, CFSTR("Device URI"), Str(uri));
    Put(info, CFSTR("DMF ServiceInfo"), Str(uri));
    Put(info, CFSTR("Connection Type"), Num(2));
    CFStringRef mine = Str(address);
    Set(info, CFSTR("ipAddress"), mine);
    const void* one[] = {mine};
    Put(info, CFSTR("All IP Addresses"), CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks));
    CFRelease(mine);
    Put(answer, CFSTR("Device Information"), info);
    return 0;
}

long DiscoveryByAddress(CFDictionaryRef request, Dict answer) {
    // The device answers for its own addresses only.
    std::string address = AddressAsked(DictAt(request, CFSTR("Discovery Parameters")));
    return address.empty() ? 4 : DeviceFoundAt(address, answer);
}

long BonjourDiscovery(CFDictionaryRef request, Dict answer) {
    // A network discovery (connection type 2) of the device's address, or of its model on the
    // network the request reached it over; none over USB.
    CFDictionaryRef params = DictAt(request, CFSTR("Discovery Parameters"));
    if (LongAt(params, CFSTR("Connection Type")) != 2) {
        return 4;
    }
    std::string address = AddressAsked(params);
    if (address.empty() && Get(params, CFSTR("ipAddress")) == nullptr) {
        CFDictionaryRef known = DictAt(TheSim().scenario, CFSTR("DeviceInfo"));
        const void* model = Get(known, CFSTR("Model Name"));
        const void* marketing = Get(known, CFSTR("Marketing Name"));
        const void* asked = Get(params, CFSTR("Model Name"));
        const void* askedMarketing = Get(params, CFSTR("Marketing Name"));
        if ((asked && model && CFEqual(asked, model)) ||
            (askedMarketing && marketing && CFEqual(askedMarketing, marketing))) {
            address = TheSim().address;
        }
    }
    return address.empty() ? 4 : DeviceFoundAt(address, answer);
}

[[maybe_unused]] const bool registered =
    RegisterSettingsType(17, DeviceInformation) && RegisterSettingsType(47, Acknowledge) &&
    RegisterSettingsType(35, BonjourDiscovery) && RegisterSettingsType(50, DiscoveryByAddress);

} // namespace
} // namespace printersim
