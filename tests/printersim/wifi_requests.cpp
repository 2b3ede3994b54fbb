// The Wi-Fi setup requests: adaptors and radio, scans, the crypto suite, association, the IP
// configuration polls, diagnostics and stored profiles.
//
// Scenario keys: "Adaptors" (array of adaptor dictionaries), "RadioOn" (boolean), "Networks" (array of
// scan entries in the device's form, each with its "Key" and "CrypoAlgorithm"), "Profiles" (array),
// "VSACodes" (array), "IPConfiguration" (dictionary; "Hostname" goes to the network configuration),
// "AddressAfterPolls" (the IP configuration polls answered with a self-assigned address first),
// "NoAddressPolls" (the polls answered with no IP configuration at all, before those), "VSACodeList"
// (the diagnostic list as the device writes it: {"VSACode": one code or several}),
// "ConnectionStatus" (boolean), "NoIPConfiguration" (boolean: the IP answer has no configuration),
// "SignalStrengthMax" (number).

#include "Sim.h"

#include <installerplugin/STKConstants.h>

#include <vector>

namespace printersim {
namespace {

struct WifiState {
    CFMutableArrayRef adaptors = nullptr; // their states change with the radio
    bool radioOn = true;
    long polls = 0;
};

WifiState& State() {
    static WifiState state;
    return state;
}

// Made from the scenario on first use (the scenario is read before any request arrives).
CFMutableArrayRef Adaptors() {
    WifiState& s = State();
    if (s.adaptors == nullptr) {
        CFDictionaryRef scenario = TheSim().scenario;
        s.radioOn = BoolAt(scenario, CFSTR("RadioOn"), true);
        s.adaptors = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayRef adaptors = ArrayAt(scenario, CFSTR("Adaptors"));
        for (CFIndex i = 0; adaptors && i < CFArrayGetCount(adaptors); ++i) {
            Dict a = CFDictionaryCreateMutableCopy(
                nullptr, 0, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(adaptors, i)));
            CFArrayAppendValue(s.adaptors, a);
            CFRelease(a);
        }
    }
    return s.adaptors;
}

bool RadioOn() {
    Adaptors();
    return State().radioOn;
}

// {"Wifi Command Response": {"WiFiConfig": {name: body}}}; releases body.
CFDictionaryRef Wrapped(CFStringRef name, Dict body) {
    Dict config = NewDict();
    Put(config, name, body);
    Dict response = NewDict();
    Put(response, CFSTR("WiFiConfig"), config);
    Dict outer = NewDict();
    Put(outer, CFSTR("Wifi Command Response"), response);
    return outer;
}

std::vector<CFDictionaryRef> NetworksNamed(const void* ssid) {
    std::vector<CFDictionaryRef> found;
    CFArrayRef all = ArrayAt(TheSim().scenario, CFSTR("Networks"));
    for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
        auto n = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i));
        if (ssid != nullptr && CFEqual(Get(n, CFSTR("SSID")), ssid)) {
            found.push_back(n);
        }
    }
    return found;
}

// A scan entry as the device sends it: the scenario's network without what only the device knows.
CFDictionaryRef EntryOf(CFDictionaryRef network) {
    Dict e = CFDictionaryCreateMutableCopy(nullptr, 0, network);
    CFDictionaryRemoveValue(e, CFSTR("Key"));
    CFDictionaryRemoveValue(e, CFSTR("CrypoAlgorithm"));
    return e;
}

Dict ScanBody(CFArrayRef entries, bool directed) {
    Dict body = NewDict();
    CFIndex n = CFArrayGetCount(entries);
    Put(body, CFSTR("NumberOfScanEntries"), Num(n));
    Set(body, CFSTR("ScanState"), CFSTR("ScanComplete"));
    Set(body, CFSTR("ErrorReturn"), CFSTR("OK"));
    Dict settings = NewDict();
    Put(settings, CFSTR("SignalStrengthMin"), Num(1));
    // Some devices answer a maximum of 0.
    const void* max = Get(TheSim().scenario, CFSTR("SignalStrengthMax"));
    if (max != nullptr) {
        Set(settings, CFSTR("SignalStrengthMax"), max);
    } else {
        Put(settings, CFSTR("SignalStrengthMax"), Num(5));
    }
    Put(body, CFSTR("ScanSettings"), settings);
    if (directed && n == 1) {
        Dict list = NewDict();
        Set(list, CFSTR("ScanEntry"), CFArrayGetValueAtIndex(entries, 0));
        Put(body, CFSTR("ScanList"), list);
    } else {
        Set(body, CFSTR("ScanList"), entries);
    }
    return body;
}

// The requests a switched-off radio refuses.
SettingsHandler RadioRequest(SettingsHandler handler) {
    return [handler](CFDictionaryRef request, Dict answer) -> long {
        if (!RadioOn()) {
            return -1;
        }
        return handler(request, answer);
    };
}

long IPConfiguration(CFDictionaryRef, Dict answer) {
    // A self-assigned address until the polls are done.
    CFDictionaryRef scenario = TheSim().scenario;
    long polls = ++State().polls;
    CFDictionaryRef configured = DictAt(scenario, CFSTR("IPConfiguration"));
    Dict ip = NewDict();
    Dict net = NewDict();
    if (polls <= LongAt(scenario, CFSTR("NoAddressPolls"))) {
        // no IP configuration yet
    } else if (polls <= LongAt(scenario, CFSTR("AddressAfterPolls")) || configured == nullptr) {
        Set(ip, CFSTR("AddressMode"), CFSTR("AutoIP"));
        Set(ip, CFSTR("IPAddress"), CFSTR("169.254.7.7"));
    } else {
        CFIndex n = CFDictionaryGetCount(configured);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(configured, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i) {
            Set(CFEqual(keys[i], CFSTR("Hostname")) ? net : ip, static_cast<CFStringRef>(keys[i]), values[i]);
        }
    }
    Dict body = NewDict();
    // A device that has never been on a network answers without an IP configuration.
    if (BoolAt(scenario, CFSTR("NoIPConfiguration"), false)) {
        CFRelease(ip);
        CFRelease(net);
        Put(answer, CFSTR("Wifi IP Configuration"), Wrapped(CFSTR("GetIPConfigurationResponse"), body));
        return 0;
    }
    Put(body, CFSTR("IPConfiguration"), ip);
    Put(body, CFSTR("NetworkConfiguration"), net);
    Put(answer, CFSTR("Wifi IP Configuration"), Wrapped(CFSTR("GetIPConfigurationResponse"), body));
    return 0;
}

long Associate(CFDictionaryRef request, Dict) {
    // The network must exist and take the key.
    std::vector<CFDictionaryRef> networks = NetworksNamed(Get(request, kSTKWiFiNetworkSSID));
    if (networks.empty()) {
        return 2;
    }
    const void* key = Get(networks[0], CFSTR("Key"));
    if (key != nullptr && !CFEqual(key, Get(request, CFSTR("Wifi Security Key")))) {
        return 1; // the key was refused
    }
    return 0;
}

long RadioOnRequest(CFDictionaryRef request, Dict) {
    // Radio on, for a known adaptor.
    const void* id = Get(request, CFSTR("Wifi Adopter ID"));
    CFMutableArrayRef adaptors = Adaptors();
    for (CFIndex i = 0; i < CFArrayGetCount(adaptors); ++i) {
        auto a = (Dict)CFArrayGetValueAtIndex(adaptors, i);
        if (id != nullptr && CFEqual(Get(a, CFSTR("AdaptorID")), id)) {
            State().radioOn = true;
            Set(a, CFSTR("AdaptorState"), CFSTR("ActiveLink"));
            return 0;
        }
    }
    return 3;
}

long ConnectionStatus(CFDictionaryRef, Dict answer) {
    Set(answer, CFSTR("Connection Status"),
        BoolAt(TheSim().scenario, CFSTR("ConnectionStatus"), false) ? kCFBooleanTrue : kCFBooleanFalse);
    return 0;
}

long VSACodes(CFDictionaryRef, Dict answer) {
    Dict body = NewDict();
    CFDictionaryRef scenario = TheSim().scenario;
    Set(body, CFSTR("VSACodeList"), ArrayAt(scenario, CFSTR("VSACodes")));
    Set(body, CFSTR("VSACodeList"), Get(scenario, CFSTR("VSACodeList"))); // the device's own form
    Put(answer, CFSTR("Wifi VSA Codes"), Wrapped(CFSTR("GetVSACodesResponse"), body));
    return 0;
}

long UndirectedScan(CFDictionaryRef, Dict answer) {
    CFMutableArrayRef entries = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayRef all = ArrayAt(TheSim().scenario, CFSTR("Networks"));
    for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
        CFDictionaryRef e = EntryOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i)));
        CFArrayAppendValue(entries, e);
        CFRelease(e);
    }
    Put(answer, CFSTR("Wifi Undirected Scan"),
        Wrapped(CFSTR("UndirectedScanResponse"), ScanBody(entries, false)));
    CFRelease(entries);
    return 0;
}

long DirectedScan(CFDictionaryRef request, Dict answer) {
    std::vector<CFDictionaryRef> networks = NetworksNamed(Get(request, kSTKWiFiNetworkSSID));
    if (networks.empty()) {
        return 2; // not found
    }
    CFMutableArrayRef entries = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFDictionaryRef n : networks) {
        CFDictionaryRef e = EntryOf(n);
        CFArrayAppendValue(entries, e);
        CFRelease(e);
    }
    Put(answer, CFSTR("Wifi Directed Scan"), Wrapped(CFSTR("DirectedScanResponse"), ScanBody(entries, true)));
    CFRelease(entries);
    return 0;
}

long CryptoSuite(CFDictionaryRef request, Dict answer) {
    std::vector<CFDictionaryRef> networks = NetworksNamed(Get(request, kSTKWiFiNetworkSSID));
    if (networks.empty()) {
        return 2;
    }
    Dict suite = NewDict();
    Set(suite, CFSTR("CrypoAlgorithm"), Get(networks[0], CFSTR("CrypoAlgorithm")));
    Dict body = NewDict();
    Put(body, CFSTR("CrypoSuite"), suite);
    Put(answer, CFSTR("Wifi Crypto Suite"), Wrapped(CFSTR("GetCryptoSuiteResponse"), body));
    return 0;
}

long AdaptorList(CFDictionaryRef, Dict answer) {
    CFMutableArrayRef adaptors = Adaptors();
    Dict body = NewDict();
    CFIndex n = CFArrayGetCount(adaptors);
    Put(body, CFSTR("AdaptorListLength"), Num(n));
    Set(body, CFSTR("ErrorReturn"), CFSTR("OK"));
    Dict list = NewDict();
    if (n == 1) {
        Set(list, CFSTR("AdaptorInfo"), CFArrayGetValueAtIndex(adaptors, 0));
    } else {
        Set(list, CFSTR("AdaptorInfo"), adaptors);
    }
    Put(body, CFSTR("AdaptorList"), list);
    Put(answer, CFSTR("Wifi Adapter List"), Wrapped(CFSTR("GetAdaptorListResponse"), body));
    return 0;
}

long Profiles(CFDictionaryRef, Dict answer) {
    Dict body = NewDict();
    Set(body, CFSTR("ProfileList"), ArrayAt(TheSim().scenario, CFSTR("Profiles")));
    Put(answer, CFSTR("Wifi VSA Codes"), Wrapped(CFSTR("GetWifiProfilesResponse"), body));
    return 0;
}

[[maybe_unused]] const bool registered =
    RegisterSettingsType(19, RadioRequest(IPConfiguration)) &&
    RegisterSettingsType(20, RadioRequest(Associate)) && RegisterSettingsType(21, RadioOnRequest) &&
    RegisterSettingsType(23, ConnectionStatus) && RegisterSettingsType(24, RadioRequest(VSACodes)) &&
    RegisterSettingsType(25, RadioRequest(UndirectedScan)) &&
    RegisterSettingsType(26, RadioRequest(DirectedScan)) &&
    RegisterSettingsType(27, RadioRequest(CryptoSuite)) && RegisterSettingsType(28, AdaptorList) &&
    RegisterSettingsType(29, RadioRequest(Profiles));

} // namespace
} // namespace printersim
