// The dynamic store: network services from the interfaces' addresses, proxies through libproxy.

#include <systemconfiguration/SCDynamicStore.h>

#include <corefoundation/CFRuntime.h>
#include <corefoundation/CFString.h>

#include <proxy.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <vector>

// Answers queries about the network from a fresh reading at each call: a store object caches no
// services or proxies, so two calls can differ. The key list and multiple-value calls read the
// interfaces through IPv4Services, name each one with ServiceKey and select by exact key or by
// Matches. The proxy call goes through ProxyFor instead, once per URL scheme. Failures come back
// as null, with the reason left in a per-thread status that SCError reads. Helpers pass
// std::string among themselves, and CF objects are built only for the results.
const CFStringRef kSCDynamicStoreDomainState = CFSTR("State:");
const CFStringRef kSCCompAnyRegex = CFSTR("[^/]+");
const CFStringRef kSCEntNetIPv4 = CFSTR("IPv4");
const CFStringRef kSCPropNetIPv4Addresses = CFSTR("Addresses");
const CFStringRef kSCPropInterfaceName = CFSTR("InterfaceName");
const CFStringRef kSCPropNetProxiesHTTPEnable = CFSTR("HTTPEnable");
const CFStringRef kSCPropNetProxiesHTTPProxy = CFSTR("HTTPProxy");
const CFStringRef kSCPropNetProxiesHTTPPort = CFSTR("HTTPPort");
const CFStringRef kSCPropNetProxiesHTTPSEnable = CFSTR("HTTPSEnable");
const CFStringRef kSCPropNetProxiesHTTPSProxy = CFSTR("HTTPSProxy");
const CFStringRef kSCPropNetProxiesHTTPSPort = CFSTR("HTTPSPort");
const CFStringRef kSCPropNetProxiesFTPEnable = CFSTR("FTPEnable");
const CFStringRef kSCPropNetProxiesFTPProxy = CFSTR("FTPProxy");
const CFStringRef kSCPropNetProxiesFTPPort = CFSTR("FTPPort");

namespace {

// Per thread, so a failure on one thread does not disturb what SCError tells another. The create
// and copy calls set it back to kSCStatusOK when they succeed.
thread_local int gLastError = kSCStatusOK;

// The caller owns the result and must release it, also after adding it to a container, which keeps
// a reference of its own.
CFStringRef NewString(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()),
                                   kCFStringEncodingUTF8, false);
}

// The CF type callbacks make the dictionary retain its keys and values and compare keys by
// content, so a caller can look up with an equal string that is another object.
CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// A null string, or one that gives no UTF-8 text, becomes "".
std::string Text(CFStringRef s) {
    return s ? qv::cf::UTF8CString(s).value_or(std::string()) : std::string();
}

// The IPv4 entities now: key -> {"Addresses": [...], "InterfaceName": name}.
std::map<std::string, std::vector<std::string>> IPv4Services(bool* ok) {
    std::map<std::string, std::vector<std::string>> services;
    // Stays null when getifaddrs fails, so the loop and the freeing are skipped and an empty map
    // goes back with *ok false. An empty map with *ok true means that no interface qualified.
    struct ifaddrs* list = nullptr;
    *ok = getifaddrs(&list) == 0;
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        // ifa_addr can be null for an interface without an address, so that test must come before
        // the family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
            !(a->ifa_flags & IFF_UP)) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        services[a->ifa_name].push_back(text);
    }
    if (list) {
        freeifaddrs(list);
    }
    return services;
}

// For "eth0" this gives "State:/Network/Service/eth0/IPv4". It must keep the layout that
// SCDynamicStoreKeyCreateNetworkServiceEntity builds, or keys made there would match nothing.
std::string ServiceKey(const std::string& service) {
    return "State:/Network/Service/" + service + "/IPv4";
}

// libproxy's first proxy for the URL: host and port, or false for a direct connection.
bool ProxyFor(pxProxyFactory* factory, const char* url, std::string* host, long* port) {
    // A null-terminated array, in order of preference; it is freed below on every path, which is
    // why the loop leaves by break rather than return.
    char** proxies = px_proxy_factory_get_proxies(factory, url);
    bool found = false;
    for (int i = 0; proxies && proxies[i] && !found; ++i) {
        std::string p = proxies[i];
        size_t scheme = p.find("://");
        // A direct entry ends the search even if proxies follow it, since direct is then the
        // preferred way. An entry without a scheme ends it too.
        if (scheme == std::string::npos || p.compare(0, scheme, "direct") == 0) {
            break;
        }
        std::string rest = p.substr(scheme + 3);
        rest = rest.substr(0, rest.find('/'));
        if (size_t at = rest.rfind('@'); at != std::string::npos) {
            rest = rest.substr(at + 1); // credentials are not the proxy's address
        }
        size_t colon = rest.rfind(':');
        long number = p.compare(0, scheme, "https") == 0 ? 443 : 80;
        // A closing bracket marks an IPv6 literal, whose own colons must not be taken for the port
        // separator.
        if (colon != std::string::npos && rest.find(']') == std::string::npos) {
            number = std::strtol(rest.c_str() + colon + 1, nullptr, 10);
            rest = rest.substr(0, colon);
        } else if (size_t close = rest.find(']'); close != std::string::npos) {
            // For "[::1]:3128" the bracket is at 4, so the colon is at 5 and the number starts at
            // 6; the host is then the 3 characters from 1, "::1".
            if (close + 1 < rest.size() && rest[close + 1] == ':') {
                number = std::strtol(rest.c_str() + close + 2, nullptr, 10);
            }
            rest = rest.substr(1, close - 1);
        }
        if (!rest.empty()) {
            *host = rest;
            *port = number;
            found = true;
        }
    }
    if (proxies) {
        px_proxy_factory_free_proxies(proxies);
    }
    return found;
}

} // namespace

static CFTypeID StoreTypeID() {
    // The type is registered on first use and only once; all stores share the id.
    static const CFTypeID id = QVCFRegisterType("SCDynamicStore");
    return id;
}

class QVSCDynamicStore : public QVCFObject {
public:
    QVSCDynamicStore() : QVCFObject(StoreTypeID()) {}
    std::string name;
};

int SCError(void) {
    return gLastError;
}

// The context is not looked at: its retain is not called, so info stays wholly the caller's.
SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef, CFStringRef name, SCDynamicStoreCallBack,
                                       SCDynamicStoreContext*) {
    auto* store = new QVSCDynamicStore();
    store->name = Text(name);
    gLastError = kSCStatusOK;
    return store;
}

// Parts may be patterns as well as names: kSCDynamicStoreDomainState, kSCCompAnyRegex and
// kSCEntNetIPv4 give "State:/Network/Service/[^/]+/IPv4", which matches the key of every service
// here. A null entity leaves the key ending at the service.
CFStringRef SCDynamicStoreKeyCreateNetworkServiceEntity(CFAllocatorRef, CFStringRef domain, CFStringRef serviceID,
                                                        CFStringRef entity) {
    if (domain == nullptr || serviceID == nullptr) {
        gLastError = kSCStatusFailed;
        return nullptr;
    }
    std::string key = Text(domain) + "/Network/Service/" + Text(serviceID);
    if (entity) {
        key += "/" + Text(entity);
    }
    return NewString(key);
}

namespace {

// The whole key must match, not just a part of it. A malformed pattern matches nothing, so callers
// see an empty result and not a failure.
bool Matches(const std::string& key, const std::string& pattern) {
    try {
        return std::regex_match(key, std::regex(pattern, std::regex::extended));
    } catch (const std::regex_error&) {
        return false;
    }
}

} // namespace

CFArrayRef SCDynamicStoreCopyKeyList(SCDynamicStoreRef store, CFStringRef pattern) {
    bool ok = false;
    // With a null argument no interfaces are read and ok stays false, which leads to the failure
    // return below. The decltype only gives both branches the same type.
    auto services = store && pattern ? IPv4Services(&ok) : decltype(IPv4Services(&ok)){};
    if (!ok) {
        gLastError = kSCStatusFailed;
        return nullptr;
    }
    const std::string p = Text(pattern);
    CFMutableArrayRef keys = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& [service, addresses] : services) {
        (void)addresses;
        if (Matches(ServiceKey(service), p)) {
            CFStringRef key = NewString(ServiceKey(service));
            CFArrayAppendValue(keys, key);
            // The array holds its own reference, so the one from NewString is given up here.
            CFRelease(key);
        }
    }
    gLastError = kSCStatusOK;
    return keys;
}

CFDictionaryRef SCDynamicStoreCopyMultiple(SCDynamicStoreRef store, CFArrayRef keys, CFArrayRef patterns) {
    bool ok = false;
    auto services = store ? IPv4Services(&ok) : decltype(IPv4Services(&ok)){};
    if (!ok) {
        gLastError = kSCStatusFailed;
        return nullptr;
    }
    std::vector<std::string> wanted, regexes;
    // Either list may be null, and elements that are not strings are skipped.
    for (CFArrayRef list : {keys, patterns}) {
        for (CFIndex i = 0; list && i < CFArrayGetCount(list); ++i) {
            CFTypeRef v = CFArrayGetValueAtIndex(list, i);
            if (v && CFGetTypeID(v) == CFStringGetTypeID()) {
                (list == keys ? wanted : regexes).push_back(Text(static_cast<CFStringRef>(v)));
            }
        }
    }
    CFMutableDictionaryRef values = NewDictionary();
    for (const auto& [service, addresses] : services) {
        const std::string key = ServiceKey(service);
        bool take = false;
        // Going through the services rather than the requests means a service is added once, even
        // when a key and several patterns name it. A requested key without a service is simply
        // absent from the result.
        for (const std::string& w : wanted) {
            take = take || w == key;
        }
        for (const std::string& r : regexes) {
            take = take || Matches(key, r);
        }
        if (!take) {
            continue;
        }
        // Each value is itself a dictionary, with the address array and the interface name; every
        // object is released once its container holds it.
        CFMutableDictionaryRef entity = NewDictionary();
        CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const std::string& a : addresses) {
            CFStringRef s = NewString(a);
            CFArrayAppendValue(list, s);
            CFRelease(s);
        }
        CFDictionarySetValue(entity, kSCPropNetIPv4Addresses, list);
        CFRelease(list);
        CFStringRef name = NewString(service);
        CFDictionarySetValue(entity, kSCPropInterfaceName, name);
        CFRelease(name);
        CFStringRef k = NewString(key);
        CFDictionarySetValue(values, k, entity);
        CFRelease(k);
        CFRelease(entity);
    }
    gLastError = kSCStatusOK;
    return values;
}

CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store) {
    if (store == nullptr) {
        gLastError = kSCStatusFailed;
        return nullptr;
    }
    pxProxyFactory* factory = px_proxy_factory_new();
    if (factory == nullptr) {
        gLastError = kSCStatusFailed;
        return nullptr;
    }
    // Ties each probe URL to the three result keys its answer is stored under.
    struct Scheme {
        const char* probe;
        CFStringRef enable, proxy, port;
    };
    // Probe addresses outside every no_proxy list one would write; nothing is sent to them.
    const Scheme schemes[] = {
        {"http://www.qv-imaging.example/", kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy,
         kSCPropNetProxiesHTTPPort},
        {"https://www.qv-imaging.example/", kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy,
         kSCPropNetProxiesHTTPSPort},
        {"ftp://ftp.qv-imaging.example/", kSCPropNetProxiesFTPEnable, kSCPropNetProxiesFTPProxy,
         kSCPropNetProxiesFTPPort},
    };
    CFMutableDictionaryRef proxies = NewDictionary();
    for (const Scheme& s : schemes) {
        std::string host;
        long port = 0;
        // An int and a long, because the number types given to CFNumberCreate below say how many
        // bytes it reads through the pointer.
        int on = ProxyFor(factory, s.probe, &host, &port) ? 1 : 0;
        CFNumberRef enable = CFNumberCreate(nullptr, kCFNumberIntType, &on);
        CFDictionarySetValue(proxies, s.enable, enable);
        CFRelease(enable);
        // If only HTTP has a proxy, proxy.lan:3128, the result holds HTTPEnable 1, HTTPProxy
        // "proxy.lan" and HTTPPort 3128, but just HTTPSEnable 0 and FTPEnable 0 for the others.
        if (on) {
            CFStringRef h = NewString(host);
            CFNumberRef p = CFNumberCreate(nullptr, kCFNumberLongType, &port);
            CFDictionarySetValue(proxies, s.proxy, h);
            CFDictionarySetValue(proxies, s.port, p);
            CFRelease(h);
            CFRelease(p);
        }
    }
    px_proxy_factory_free(factory);
    gLastError = kSCStatusOK;
    return proxies;
}
