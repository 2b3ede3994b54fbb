// A simulated printer's setup service for the tests: answers the device setup requests from a
// scenario file (a property list) over the device setup plug-in's message format, on the address it
// is given (the tests give loopback addresses only). Every request it receives is kept, in order, in
// the "received" file (a property-list array), so that tests see requests as the printer got them.
//
//   printersim --scenario FILE --address 127.A.B.C [--port N] --received FILE
//
// It prints "listening" on standard output once it accepts connections, and serves one request per
// connection until it is stopped.
//
// Scenario keys: "Adaptors" (array of adaptor dictionaries), "RadioOn" (boolean), "Networks" (array of
// scan entries in the device's form, each with its "Key" and "CrypoAlgorithm"), "Profiles" (array),
// "VSACodes" (array), "IPConfiguration" (dictionary; "Hostname" goes to the network configuration),
// "AddressAfterPolls" (the IP configuration polls answered with a self-assigned address first),
// "NoAddressPolls" (the polls answered with no IP configuration at all, before those), "VSACodeList"
// (the diagnostic list as the device writes it: {"VSACode": one code or several}),
// "DeviceInfo" (dictionary), "ConnectionStatus" (boolean), "Silent" (boolean: never answer),
// "NoIPConfiguration" (boolean: the IP answer has no configuration), "SignalStrengthMax" (number).

#include <devicesetup/DSWire.h>
#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Dict = CFMutableDictionaryRef;

// The caller owns the result. The type callbacks make the dictionary retain its keys and values
// and release them when it goes away.
Dict NewDict() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// A null value is skipped, so an optional scenario key can be passed straight from Get and is
// simply left out of the answer. The dictionary takes its own reference and the caller keeps the
// one it had, which makes this the call for borrowed values. An existing entry under the key is
// replaced.
void Set(Dict d, CFStringRef key, const void* value) {
    if (value != nullptr) {
        CFDictionarySetValue(d, key, value);
    }
}

// Sets and releases.
void Put(Dict d, CFStringRef key, CFTypeRef value) {
    // Put suits values that were just created, such as those from Num, Str or NewDict. A borrowed
    // value from Get must go through Set instead, or its owner would lose a reference.
    Set(d, key, value);
    if (value != nullptr) {
        CFRelease(value);
    }
}

// Returns a new reference that the caller must release, normally by handing it to Put.
CFNumberRef Num(long n) {
    return CFNumberCreate(nullptr, kCFNumberLongType, &n);
}

CFStringRef Str(const std::string& s) {
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// Returns a borrowed pointer, valid while the dictionary keeps the entry. A null dictionary gives
// null, so lookups can be chained through an optional dictionary without a check in between.
const void* Get(CFDictionaryRef d, CFStringRef key) {
    return d ? CFDictionaryGetValue(d, key) : nullptr;
}

// A value of another type counts as absent, so the cast is made only after the type has been
// checked.
CFArrayRef ArrayAt(CFDictionaryRef d, CFStringRef key) {
    const void* v = Get(d, key);
    return v && CFGetTypeID(v) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(v) : nullptr;
}

CFDictionaryRef DictAt(CFDictionaryRef d, CFStringRef key) {
    const void* v = Get(d, key);
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

// Only a real property-list boolean counts. A number such as 1 under the key gives the fallback.
bool BoolAt(CFDictionaryRef d, CFStringRef key, bool fallback) {
    const void* v = Get(d, key);
    return v && CFGetTypeID(v) == CFBooleanGetTypeID() ? CFBooleanGetValue(static_cast<CFBooleanRef>(v))
                                                       : fallback;
}

// A missing or non-numeric value reads as 0. A request without a settings type therefore ends in
// the default case of Answer, and an absent poll limit means no polls are held back.
long LongAt(CFDictionaryRef d, CFStringRef key) {
    const void* v = Get(d, key);
    long n = 0;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    }
    return n;
}

// {"Wifi Command Response": {"WiFiConfig": {name: body}}}; releases body.
CFDictionaryRef Wrapped(CFStringRef name, Dict body) {
    // Each level is moved into the next with Put, so the one reference left to the caller is the
    // outermost dictionary.
    Dict config = NewDict();
    Put(config, name, body);
    Dict response = NewDict();
    Put(response, CFSTR("WiFiConfig"), config);
    Dict outer = NewDict();
    Put(outer, CFSTR("Wifi Command Response"), response);
    return outer;
}

// State that lasts across connections, so one request can affect the answers to later ones.
// Connections are served one after another on a single thread, so it needs no lock.
struct Sim {
    CFDictionaryRef scenario = nullptr;
    CFMutableArrayRef adaptors = nullptr; // their states change with the radio
    // Starts from the scenario. Request 21 can switch it on, and nothing switches it off again.
    bool radioOn = true;
    // Counts the IP configuration requests that got past the radio check. Those refused while the
    // radio is off do not advance it.
    long polls = 0;
    std::string address;
    int port = 0;
    std::string receivedPath;
    CFMutableArrayRef received = nullptr;
};

Sim gSim;

// The whole array is written out again for each request, so after the third request the file holds
// three entries in order of arrival. The array retains the request, and the caller still releases
// its own reference.
void KeepReceived(CFDictionaryRef request) {
    CFArrayAppendValue(gSim.received, request);
    CFDataRef data =
        CFPropertyListCreateData(nullptr, gSim.received, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    std::string tmp = gSim.receivedPath + ".tmp";
    {
        // The inner block closes the stream, and so flushes it, before the rename below.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
    }
    // Renaming over the old file means a test that reads it at any moment gets a complete property
    // list, either the previous one or the new one.
    std::rename(tmp.c_str(), gSim.receivedPath.c_str());
    CFRelease(data);
}

// Several networks may share a name, and all of them are returned in scenario order. The pointers
// are borrowed from the scenario. A null name matches nothing, so a request without an SSID is
// answered as if the network did not exist.
std::vector<CFDictionaryRef> NetworksNamed(const void* ssid) {
    std::vector<CFDictionaryRef> found;
    CFArrayRef all = ArrayAt(gSim.scenario, CFSTR("Networks"));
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
    // The keys are removed from a copy because the scenario's own entry still needs them: request
    // 20 compares the key and request 27 reports the algorithm. The caller releases the copy.
    Dict e = CFDictionaryCreateMutableCopy(nullptr, 0, network);
    CFDictionaryRemoveValue(e, CFSTR("Key"));
    CFDictionaryRemoveValue(e, CFSTR("CrypoAlgorithm"));
    return e;
}

// The caller keeps its reference to the entries. The returned body is a new reference, which
// Wrapped takes over.
Dict ScanBody(CFArrayRef entries, bool directed) {
    Dict body = NewDict();
    CFIndex n = CFArrayGetCount(entries);
    Put(body, CFSTR("NumberOfScanEntries"), Num(n));
    Set(body, CFSTR("ScanState"), CFSTR("ScanComplete"));
    Set(body, CFSTR("ErrorReturn"), CFSTR("OK"));
    Dict settings = NewDict();
    Put(settings, CFSTR("SignalStrengthMin"), Num(1));
    // Some devices answer a maximum of 0.
    const void* max = Get(gSim.scenario, CFSTR("SignalStrengthMax"));
    // The test is for presence, not for value, so a 0 in the scenario reaches the answer instead
    // of being replaced by 5.
    if (max != nullptr) {
        Set(settings, CFSTR("SignalStrengthMax"), max);
    } else {
        Put(settings, CFSTR("SignalStrengthMax"), Num(5));
    }
    Put(body, CFSTR("ScanSettings"), settings);
    // The list has two shapes. A directed scan with one match holds a dictionary with that entry
    // under "ScanEntry". Two access points with the same name, or any undirected scan even with
    // one result, give a plain array.
    if (directed && n == 1) {
        Dict list = NewDict();
        Set(list, CFSTR("ScanEntry"), CFArrayGetValueAtIndex(entries, 0));
        Put(body, CFSTR("ScanList"), list);
    } else {
        Set(body, CFSTR("ScanList"), entries);
    }
    return body;
}

// These requests are refused while the radio is off. Requests 21 and 28 are not among them, so a
// client can still list the adaptors and switch the radio on.
bool IsWifiRequest(long type) {
    return type == 19 || type == 20 || type == 24 || type == 25 || type == 26 || type == 27 || type == 29;
}

// The answer's entries and the error code for one request.
long Answer(CFDictionaryRef request, Dict answer) {
    // Each path that returns a nonzero code leaves the answer empty.
    long type = LongAt(request, CFSTR("Settings Type"));
    if (IsWifiRequest(type) && !gSim.radioOn) {
        return -1;
    }
    switch (type) {
    // The entries are copied directly into the answer, without the nesting that Wrapped adds. A
    // scenario without device information gives an empty answer and code 0.
    case 17: { // device info, at the top level
        CFDictionaryRef info = DictAt(gSim.scenario, CFSTR("DeviceInfo"));
        CFIndex n = info ? CFDictionaryGetCount(info) : 0;
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        if (n > 0) {
            CFDictionaryGetKeysAndValues(info, keys.data(), values.data());
        }
        for (CFIndex i = 0; i < n; ++i) {
            Set(answer, static_cast<CFStringRef>(keys[i]), values[i]);
        }
        return 0;
    }
    // Both limits count from the first poll. With "NoAddressPolls" 2 and "AddressAfterPolls" 5,
    // polls 1 and 2 carry an empty configuration, polls 3 to 5 the self-assigned address, and poll
    // 6 onwards the scenario's configuration.
    case 19: { // IP configuration: a self-assigned address until the polls are done
        ++gSim.polls;
        CFDictionaryRef configured = DictAt(gSim.scenario, CFSTR("IPConfiguration"));
        Dict ip = NewDict();
        Dict net = NewDict();
        if (gSim.polls <= LongAt(gSim.scenario, CFSTR("NoAddressPolls"))) {
            // no IP configuration yet
        } else if (gSim.polls <= LongAt(gSim.scenario, CFSTR("AddressAfterPolls")) || configured == nullptr) {
            Set(ip, CFSTR("AddressMode"), CFSTR("AutoIP"));
            Set(ip, CFSTR("IPAddress"), CFSTR("169.254.7.7"));
        } else {
            CFIndex n = CFDictionaryGetCount(configured);
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(configured, keys.data(), values.data());
            for (CFIndex i = 0; i < n; ++i) {
                // The host name is the one entry that belongs in the network configuration; the
                // rest describe the IP configuration.
                Set(CFEqual(keys[i], CFSTR("Hostname")) ? net : ip, static_cast<CFStringRef>(keys[i]),
                    values[i]);
            }
        }
        Dict body = NewDict();
        // A device that has never been on a network answers without an IP configuration.
        if (BoolAt(gSim.scenario, CFSTR("NoIPConfiguration"), false)) {
            // Neither dictionary has been put into the body on this path, so both must be released
            // here. The body goes out empty.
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
    // Only the first network with the name is checked. One without a "Key" accepts the request
    // whatever key it carries. Success changes no state, so later answers do not depend on it.
    case 20: { // association: the network must exist and take the key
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
    // The match is on the adaptor's ID, and an unknown one leaves the radio as it was. The new
    // adaptor state shows up in the next answer to request 28.
    case 21: { // radio on, for a known adaptor
        const void* id = Get(request, CFSTR("Wifi Adopter ID"));
        for (CFIndex i = 0; i < CFArrayGetCount(gSim.adaptors); ++i) {
            // The cast is valid because main fills this array with mutable copies.
            auto a = (Dict)CFArrayGetValueAtIndex(gSim.adaptors, i);
            if (id != nullptr && CFEqual(Get(a, CFSTR("AdaptorID")), id)) {
                gSim.radioOn = true;
                Set(a, CFSTR("AdaptorState"), CFSTR("ActiveLink"));
                return 0;
            }
        }
        return 3;
    }
    case 23:
        Set(answer, CFSTR("Connection Status"),
            BoolAt(gSim.scenario, CFSTR("ConnectionStatus"), false) ? kCFBooleanTrue : kCFBooleanFalse);
        return 0;
    case 24: {
        Dict body = NewDict();
        CFArrayRef codes = ArrayAt(gSim.scenario, CFSTR("VSACodes"));
        Set(body, CFSTR("VSACodeList"), codes);
        // The order matters: when the scenario has this key it replaces the plain array set above,
        // and when it does not, Set does nothing and the array stays.
        Set(body, CFSTR("VSACodeList"), Get(gSim.scenario, CFSTR("VSACodeList"))); // the device's own form
        Put(answer, CFSTR("Wifi VSA Codes"), Wrapped(CFSTR("GetVSACodesResponse"), body));
        return 0;
    }
    case 25: {
        CFMutableArrayRef entries = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayRef all = ArrayAt(gSim.scenario, CFSTR("Networks"));
        for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
            CFDictionaryRef e = EntryOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i)));
            // The array retains the entry, so the local reference is dropped at once.
            CFArrayAppendValue(entries, e);
            CFRelease(e);
        }
        Put(answer, CFSTR("Wifi Undirected Scan"),
            Wrapped(CFSTR("UndirectedScanResponse"), ScanBody(entries, false)));
        CFRelease(entries);
        return 0;
    }
    // Returns every network with the requested name, while an unknown name gives code 2 instead of
    // an empty list.
    case 26: {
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
        Put(answer, CFSTR("Wifi Directed Scan"),
            Wrapped(CFSTR("DirectedScanResponse"), ScanBody(entries, true)));
        CFRelease(entries);
        return 0;
    }
    // The first network with the name decides. If it has no algorithm, the suite is sent empty.
    case 27: {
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
    case 28: {
        Dict body = NewDict();
        CFIndex n = CFArrayGetCount(gSim.adaptors);
        Put(body, CFSTR("AdaptorListLength"), Num(n));
        Set(body, CFSTR("ErrorReturn"), CFSTR("OK"));
        Dict list = NewDict();
        // A single adaptor is sent as a dictionary, and none or several as an array. With no
        // adaptors the length is 0 and the array is empty.
        if (n == 1) {
            Set(list, CFSTR("AdaptorInfo"), CFArrayGetValueAtIndex(gSim.adaptors, 0));
        } else {
            Set(list, CFSTR("AdaptorInfo"), gSim.adaptors);
        }
        Put(body, CFSTR("AdaptorList"), list);
        Put(answer, CFSTR("Wifi Adapter List"), Wrapped(CFSTR("GetAdaptorListResponse"), body));
        return 0;
    }
    // The outer key is the same as for request 24; the response name inside tells the two answers
    // apart.
    case 29: {
        Dict body = NewDict();
        Set(body, CFSTR("ProfileList"), ArrayAt(gSim.scenario, CFSTR("Profiles")));
        Put(answer, CFSTR("Wifi VSA Codes"), Wrapped(CFSTR("GetWifiProfilesResponse"), body));
        return 0;
    }
    // Accepted with code 0 and an empty answer.
    case 47:
        return 0;
    case 50: { // discovery by address: the device answers for its own address only
        CFDictionaryRef params = DictAt(request, CFSTR("Discovery Parameters"));
        CFStringRef mine = Str(gSim.address);
        // A request without discovery parameters is treated as meant for another device.
        bool me = params && CFEqual(Get(params, CFSTR("ipAddress")), mine);
        if (!me) {
            CFRelease(mine);
            return 4;
        }
        Dict info = NewDict();
        CFDictionaryRef known = DictAt(gSim.scenario, CFSTR("DeviceInfo"));
        // The lookups accept a missing "DeviceInfo", and Set skips what is not there, so the
        // answer carries only the names the scenario gives.
        Set(info, CFSTR("Model Name"), Get(known, CFSTR("Model Name")));
        Set(info, CFSTR("Serial Number"), Get(known, CFSTR("Serial Number")));
        Set(info, CFSTR("Host Name"), Get(known, CFSTR("Host Name")));
        Set(info, CFSTR("Bonjour Service Name"), Get(known, CFSTR("Bonjour Service Name")));
        Put(info, CFSTR("Device URI"),
            Str("socket://" + gSim.address + ":" + std::to_string(gSim.port) + "/?bidi"));
        Put(info, CFSTR("Connection Type"), Num(2));
        Set(info, CFSTR("ipAddress"), mine);
        const void* one[] = {mine};
        // The array and the dictionary hold their own references to the address, which is why it
        // can be released below.
        Put(info, CFSTR("All IP Addresses"), CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks));
        Put(answer, CFSTR("Device Information"), info);
        CFRelease(mine);
        return 0;
    }
    default:
        return 5; // not a request this device knows
    }
}

// Handles one request on an accepted connection and leaves closing the socket to main. The pool is
// per connection because main's loop never ends, so objects autoreleased here would otherwise pile
// up.
void Serve(int client) {
    NSAutoreleasePool pool;
    DSWireStatus status;
    CFPropertyListRef request = DSWireReceive(client, 5000, &status);
    // Anything but a dictionary ends the connection with no reply and is not recorded.
    if (request == nullptr || CFGetTypeID(request) != CFDictionaryGetTypeID()) {
        if (request != nullptr) {
            CFRelease(request);
        }
        return;
    }
    // Recorded before the answer is worked out, so a client that has its reply can already find
    // the request in the file, and silent scenarios record theirs too.
    KeepReceived(static_cast<CFDictionaryRef>(request));
    if (BoolAt(gSim.scenario, CFSTR("Silent"), false)) {
        char b;
        // Discards what arrives until the client closes the connection or it fails. No other
        // connection is served meanwhile.
        while (recv(client, &b, 1, 0) > 0) {
        } // until the plug-in gives up
        CFRelease(request);
        return;
    }
    Dict answer = NewDict();
    long code = Answer(static_cast<CFDictionaryRef>(request), answer);
    // The reply always has both parts: on an error the code comes with an empty answer dictionary.
    Dict reply = NewDict();
    Put(reply, kDSWireErrorCode, Num(code));
    Put(reply, kDSWireAnswer, answer);
    DSWireSend(client, reply);
    CFRelease(reply);
    CFRelease(request);
}

// The caller owns the result. It is null when the data cannot be parsed, and it can be of any
// property-list type, so the caller has to check both.
CFPropertyListRef ReadPlist(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
    CFPropertyListRef p =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    std::string scenarioPath;
    gSim.port = kDSWireDefaultPort;
    // Options are read in pairs. An unknown option is skipped along with its value, and a last
    // option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--scenario") {
            scenarioPath = argv[i + 1];
        } else if (a == "--address") {
            gSim.address = argv[i + 1];
        } else if (a == "--port") {
            gSim.port = std::atoi(argv[i + 1]);
        } else if (a == "--received") {
            gSim.receivedPath = argv[i + 1];
        }
    }
    struct sockaddr_in in {};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(gSim.port));
    // The checks run left to right, so the address is parsed before its first octet is tested.
    // Converting to host order puts that octet in the top eight bits, and any value but 127 is
    // refused, which keeps the simulator on loopback.
    if (scenarioPath.empty() || gSim.receivedPath.empty() ||
        inet_pton(AF_INET, gSim.address.c_str(), &in.sin_addr) != 1 ||
        (ntohl(in.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr,
                     "usage: printersim --scenario FILE --address 127.A.B.C [--port N] --received FILE\n");
        return 2;
    }
    CFPropertyListRef scenario = ReadPlist(scenarioPath);
    if (scenario == nullptr || CFGetTypeID(scenario) != CFDictionaryGetTypeID()) {
        std::fprintf(stderr, "printersim: the scenario is not a dictionary\n");
        return 2;
    }
    gSim.scenario = static_cast<CFDictionaryRef>(scenario);
    gSim.radioOn = BoolAt(gSim.scenario, CFSTR("RadioOn"), true);
    gSim.adaptors = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayRef adaptors = ArrayAt(gSim.scenario, CFSTR("Adaptors"));
    for (CFIndex i = 0; adaptors && i < CFArrayGetCount(adaptors); ++i) {
        // Request 21 writes the adaptor state, so each adaptor is copied into a mutable dictionary
        // and the scenario stays as it was loaded.
        Dict a = CFDictionaryCreateMutableCopy(
            nullptr, 0, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(adaptors, i)));
        CFArrayAppendValue(gSim.adaptors, a);
        CFRelease(a);
    }
    gSim.received = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // A client may hang up before its reply is written. The default action of this signal would
    // then end the simulator; ignored, the write just fails.
    std::signal(SIGPIPE, SIG_IGN);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    // Set before bind, so that a new run can take the same address and port while connections of
    // an earlier run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&in), sizeof in) != 0 || listen(fd, 8) != 0) {
        std::perror("printersim: listen");
        return 1;
    }
    // Printed after listen has succeeded, so a test that has seen the line can connect at once,
    // and the connection queues until it is accepted.
    std::printf("listening\n");
    // Standard output to a pipe is buffered and the loop below never returns, so without the flush
    // the waiting test would not see the line.
    std::fflush(stdout);
    for (;;) {
        int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        Serve(client);
        ::close(client);
    }
}
