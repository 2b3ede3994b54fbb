// The setup over the printer's own access point: reached at its fixed address (34), the printer is
// given the network to join (33), joins it when the name and the key are those of the network it can
// see, and from then on has the address it got there (its discoveries answer for it).
//
// Scenario keys: "HomeNetwork" ({"SSID": the network the printer can join, "Key": its key; no key: any
// key is taken}), "HomeConfiguration" (what the printer reports of its address there besides the
// address itself: "addressMode", "subnetMask", "defaultGateway", "Host Name"), "HomeServiceURI" (the
// service URI it reports for its print service there; else "socket://ADDRESS:PORT/?bidi"),
// "PasswordProtected" (boolean: an administrator password protects the printer's settings, and the
// write is refused with 200018). The printer's address on that network is the option --home-address.
//
// Errors of the write: 200018 protected, 2 a network the printer cannot see, 1 the key was refused,
// 3 no network given.

#include "Sim.h"

#include <string>
#include <vector>

namespace printersim {
namespace {

constexpr long kAdministratorProtected = 200018;

long ResolveAtFixedAddress(CFDictionaryRef request, Dict answer) {
    // The device as it is known at the address it was reached at.
    CFDictionaryRef asked = DictAt(request, CFSTR("Device Information"));
    Dict info = NewDict();
    CFDictionaryRef known = DictAt(TheSim().scenario, CFSTR("DeviceInfo"));
    CFIndex n = known ? CFDictionaryGetCount(known) : 0;
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(known, keys.data(), values.data());
    }
    for (CFIndex i = 0; i < n; ++i) {
        Set(info, static_cast<CFStringRef>(keys[i]), values[i]);
    }
    Set(info, CFSTR("Device URI"), Get(request, CFSTR("Device URI")));
    Set(info, CFSTR("Device IP"), Get(asked, CFSTR("Device IP")));
    Put(info, CFSTR("Connection Type"), Num(2));
    Put(answer, CFSTR("Device Information"), info);
    return 0;
}

long WriteNetwork(CFDictionaryRef request, Dict answer) {
    CFDictionaryRef scenario = TheSim().scenario;
    if (BoolAt(scenario, CFSTR("PasswordProtected"), false)) {
        return kAdministratorProtected;
    }
    CFDictionaryRef given = DictAt(request, CFSTR("WSOW Network Info"));
    if (given == nullptr) {
        return 3;
    }
    CFDictionaryRef home = DictAt(scenario, CFSTR("HomeNetwork"));
    if (home == nullptr || StringAt(given, CFSTR("SSID")) != StringAt(home, CFSTR("SSID"))) {
        return 2;
    }
    if (Get(home, CFSTR("Key")) != nullptr &&
        StringAt(given, CFSTR("Password")) != StringAt(home, CFSTR("Key"))) {
        return 1;
    }
    Sim& sim = TheSim();
    std::string address = OptionValue("home-address");
    if (address.empty()) {
        address = sim.address;
    }
    Dict configuration = NewDict();
    CFDictionaryRef reported = DictAt(scenario, CFSTR("HomeConfiguration"));
    CFIndex n = reported ? CFDictionaryGetCount(reported) : 0;
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(reported, keys.data(), values.data());
    }
    for (CFIndex i = 0; i < n; ++i) {
        Set(configuration, static_cast<CFStringRef>(keys[i]), values[i]);
    }
    Put(configuration, CFSTR("ipAddress"), Str(address));
    std::string service = StringAt(scenario, CFSTR("HomeServiceURI"));
    if (service.empty()) {
        service = "socket://" + address + ":" + std::to_string(sim.port) + "/?bidi";
    }
    Put(configuration, CFSTR("DMF ServiceInfo"), Str(service));
    Put(answer, CFSTR("configurationInfo"), configuration);
    if (address != sim.address) {
        sim.networkAddresses.push_back(address);
    }
    return 0;
}

[[maybe_unused]] const bool registered =
    RegisterSettingsType(34, ResolveAtFixedAddress) && RegisterSettingsType(33, WriteNetwork);

} // namespace
} // namespace printersim
