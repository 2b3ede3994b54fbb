// This computer's network state, proxies and proxy passwords; HEAD and FTP size through libcurl.

#include <netutils/STKNetworkUtils.h>

#include <systemconfiguration/SCDynamicStore.h>

#include <security/Security.h>

#include <corefoundation/CFString.h>
#include <foundation/NSAutoreleasePool.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <cctype>
#include <mutex>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Answers questions about the network by combining three sources: SystemConfiguration's dynamic
// store for IPv4 services and proxies, the socket and resolver calls for reachability, and libcurl
// for web and FTP probes. The probes take the proxy dictionary from getProxyDictionary, turn it
// into a "host:port" string through ProxyOf and hand that to a curl handle made for the one call.
// CF strings pass through Text, where null becomes an empty string that the callers turn down.
// Results come back as plain values or autoreleased dictionaries, while an error object belongs to
// whoever asked for it.
const CFStringRef kNetworkErrorDomain = CFSTR("Network Error");

// The created error is handed over with its reference. Nothing already in *error is released here,
// so the two readers set it to null first and call this at most once on each path.
void SetError(CFErrorRef* error, int code) {
    if (error) {
        *error = CFErrorCreate(nullptr, kNetworkErrorDomain, code, nullptr);
    }
}

std::string Text(CFStringRef s) {
    return s ? qv::cf::UTF8CString(s).value_or(std::string()) : std::string();
}

// The type ID is checked before each cast because dictionary values are untyped. A CFNumber 1 and
// a CFBoolean true both give true; a 0, a missing key (null) or a string gives false.
bool NumberIsOn(CFTypeRef v) {
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        return n != 0;
    }
    return v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

// curl_global_init must run once before any handle is made, so both probes call this ahead of
// curl_easy_init; call_once covers callers on several threads.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The proxy of the dictionary for a scheme's keys, as "host:port" ("" when off).
std::string ProxyOf(CFDictionaryRef proxies, CFStringRef enable, CFStringRef host, CFStringRef port) {
    if (proxies == nullptr || !NumberIsOn(CFDictionaryGetValue(proxies, enable))) {
        return {};
    }
    CFTypeRef h = CFDictionaryGetValue(proxies, host);
    if (h == nullptr || CFGetTypeID(h) != CFStringGetTypeID()) {
        return {};
    }
    long p = 0;
    CFTypeRef n = CFDictionaryGetValue(proxies, port);
    if (n && CFGetTypeID(n) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongType, &p);
    }
    std::string name = Text(static_cast<CFStringRef>(h));
    // A colon in the host means an IPv6 literal, which needs brackets to keep its colons apart
    // from the port's: "fe80::1" with port 8080 becomes "[fe80::1]:8080". Without a positive port,
    // the name goes back alone.
    if (name.find(':') != std::string::npos) {
        name = "[" + name + "]";
    }
    return p > 0 ? name + ":" + std::to_string(p) : name;
}

// Swallows any body so that libcurl does not write it to standard output. It must return the full
// byte count, as a smaller number makes libcurl abort the transfer with a write error.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

} // namespace

bool STKNetworkUtils::isConnectedToInternet(CFErrorRef* error) {
    if (error) {
        *error = nullptr;
    }
    SCDynamicStoreRef store = SCDynamicStoreCreate(nullptr, CFSTR("NEtEntities"), nullptr, nullptr);
    if (store == nullptr) {
        SetError(error, SCError());
        return false;
    }
    // The pattern matches the IPv4 entity of any service in the store's State domain, meaning what
    // is active now and not what is merely configured.
    CFStringRef pattern = SCDynamicStoreKeyCreateNetworkServiceEntity(nullptr, kSCDynamicStoreDomainState,
                                                                      kSCCompAnyRegex, kSCEntNetIPv4);
    CFArrayRef keys = pattern ? SCDynamicStoreCopyKeyList(store, pattern) : nullptr;
    CFDictionaryRef values = keys ? SCDynamicStoreCopyMultiple(store, keys, nullptr) : nullptr;
    bool connected = values && CFDictionaryGetCount(values) > 0;
    // A null dictionary is a failed read and sets the error; an empty one is a good read with no
    // IPv4 service, giving false and no error. SCError is read before the releases below so that
    // it still belongs to the failed call.
    if (values == nullptr) {
        SetError(error, SCError());
    }
    // CFRelease must not be given null, and a failure midway leaves the later objects null, hence
    // the test on each.
    for (CFTypeRef made : {static_cast<CFTypeRef>(values), static_cast<CFTypeRef>(keys),
                           static_cast<CFTypeRef>(pattern), static_cast<CFTypeRef>(store)}) {
        if (made) {
            CFRelease(made);
        }
    }
    return connected;
}

// Succeeds as soon as one resolved address accepts a connect. When the name resolves but no
// address does, the result is false and *error stays null.
bool STKNetworkUtils::isHostReachable(CFStringRef host, CFErrorRef* error) {
    if (error) {
        *error = nullptr;
    }
    std::string name = Text(host);
    if (name.empty()) {
        SetError(error, kSCStatusFailed);
        return false;
    }
    // Reachable: the name resolves and a route leads to one of its addresses (a datagram socket
    // connected to it; nothing is sent).
    struct addrinfo hints {};
    // Naming one socket type keeps getaddrinfo from listing the same address once per type. The
    // service string puts a port into each address for connect to use.
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* found = nullptr;
    int looked = getaddrinfo(name.c_str(), "9", &hints, &found);
    if (looked != 0) {
        SetError(error, looked == EAI_NONAME ? kSCStatusNoKey : kSCStatusFailed);
        return false;
    }
    bool reachable = false;
    for (struct addrinfo* a = found; a && !reachable; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            reachable = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
            close(fd);
        }
    }
    freeaddrinfo(found);
    return reachable;
}

// Callers must not release the result, and must retain it to keep it beyond the current
// autorelease pool.
CFDictionaryRef STKNetworkUtils::getProxyDictionary() {
    SCDynamicStoreRef store = SCDynamicStoreCreate(nullptr, CFSTR("Utils"), nullptr, nullptr);
    if (store == nullptr) {
        return nullptr;
    }
    CFDictionaryRef proxies = SCDynamicStoreCopyProxies(store);
    CFRelease(store);
    if (proxies == nullptr) {
        return nullptr;
    }
    CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, proxies);
    CFRelease(proxies);
    return static_cast<CFDictionaryRef>(CFAutorelease(copy));
}

bool STKNetworkUtils::isMacHasProxySettings() {
    CFDictionaryRef proxies = getProxyDictionary();
    return proxies && NumberIsOn(CFDictionaryGetValue(proxies, kSCPropNetProxiesHTTPSEnable));
}

bool STKNetworkUtils::requiresProxyForProtocol(CFStringRef scheme) {
    std::string s = Text(scheme);
    for (char& c : s) {
        // The cast to unsigned char matters because tolower is undefined for negative values,
        // which the bytes of non-ASCII UTF-8 can be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    CFStringRef key = s == "https" ? kSCPropNetProxiesHTTPSEnable
                      : s == "http" ? kSCPropNetProxiesHTTPEnable
                      : s == "ftp"  ? kSCPropNetProxiesFTPEnable
                                    : nullptr;
    // An unknown scheme leaves key null, so the store is not even opened and the answer is false.
    // "HTTPS" is lowered to "https" and looks up the HTTPSEnable entry.
    CFDictionaryRef proxies = key ? getProxyDictionary() : nullptr;
    CFTypeRef value = proxies ? CFDictionaryGetValue(proxies, key) : nullptr;
    return value && NumberIsOn(value);
}

bool STKNetworkUtils::isHTTPResourceAvailable(CFURLRef url) {
    CFStringRef text = url ? CFURLGetString(url) : nullptr;
    std::string address = Text(text);
    bool https = address.rfind("https:", 0) == 0;
    if (address.rfind("http:", 0) != 0 && !https) {
        return false;
    }
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return false;
    }
    CFDictionaryRef proxies = getProxyDictionary();
    std::string proxy = https ? ProxyOf(proxies, kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy,
                                        kSCPropNetProxiesHTTPSPort)
                              : ProxyOf(proxies, kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy,
                                        kSCPropNetProxiesHTTPPort);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); // HEAD
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own protocol list, so a web server cannot send the request on to
    // another kind of URL such as file or ftp.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which matters in a process with several
    // threads. The limit of 60 seconds below covers the whole transfer, redirects included.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // The system's proxy when it has one, else none (not the environment's again).
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.empty() ? "" : ("http://" + proxy).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // After a timeout, a failed connection or more than 16 redirects, status stays 0 and the
    // answer is false. The status has to be read before cleanup destroys the handle.
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_easy_cleanup(curl);
    return status == 200 || status == 302;
}

bool STKNetworkUtils::isFTPResourceAvailable(CFURLRef url) {
    std::string address = Text(url ? CFURLGetString(url) : nullptr);
    if (address.rfind("ftp:", 0) != 0) {
        return false;
    }
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return false;
    }
    std::string proxy = ProxyOf(getProxyDictionary(), kSCPropNetProxiesFTPEnable, kSCPropNetProxiesFTPProxy,
                                kSCPropNetProxiesFTPPort);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); // the size only
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // An empty string turns proxies off, including those from environment variables, whereas null
    // would let libcurl look there. libcurl copies the string, so the temporary may end with this
    // statement.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.empty() ? "" : ("http://" + proxy).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    CURLcode code = curl_easy_perform(curl);
    // The size stays -1 when the transfer fails, and libcurl also reports -1 for an unknown
    // length, so both count as unavailable, as does an empty file of size 0.
    curl_off_t size = -1;
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    }
    curl_easy_cleanup(curl);
    return size > 0;
}

CFDictionaryRef STKNetworkUtils::proxyCredentialsForProxy(CFStringRef host, unsigned port, uint32_t protocol) {
    std::string server = Text(host);
    if (server.empty()) {
        return nullptr;
    }
    // The interaction setting applies to the whole process, so it is saved here and put back at
    // the end. Keep early returns out of the part between. Starting from 1 means a failed read
    // restores "allowed".
    Boolean interaction = 1;
    SecKeychainGetUserInteractionAllowed(&interaction);
    SecKeychainSetUserInteractionAllowed(1);
    SecKeychainItemRef item = nullptr;
    // The zero lengths with null pointers leave security domain, account and path out of the
    // search. Only the item reference is requested; account and password are both fetched from it
    // below.
    OSStatus status = SecKeychainFindInternetPassword(nullptr, static_cast<UInt32>(server.size()), server.c_str(), 0,
                                                      nullptr, 0, nullptr, 0, nullptr, static_cast<UInt16>(port & 0xffff),
                                                      protocol, kSecAuthenticationTypeAny, nullptr, nullptr, &item);
    CFMutableDictionaryRef credentials = nullptr;
    if (status == errSecSuccess && item) {
        SecKeychainAttribute attr{kSecAccountItemAttr, 0, nullptr};
        SecKeychainAttributeList list{1, &attr};
        UInt32 length = 0;
        void* data = nullptr;
        if (SecKeychainItemCopyContent(item, nullptr, &list, &length, &data) == errSecSuccess) {
            credentials = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
            if (attr.length > 0 && attr.data) {
                // Keychain data is counted bytes without a terminating zero, so the length must be
                // passed. The dictionary retains what it is given, which is why each string is
                // released after being added.
                CFStringRef account = CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(attr.data),
                                                              attr.length, kCFStringEncodingUTF8, false);
                if (account) {
                    CFDictionarySetValue(credentials, CFSTR("proxyUsername"), account);
                    CFRelease(account);
                }
            }
            CFStringRef password = data ? CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(data), length,
                                                                  kCFStringEncodingUTF8, false)
                                        : nullptr;
            if (password) {
                CFDictionarySetValue(credentials, CFSTR("proxyPassword"), password);
                CFRelease(password);
            }
            // Frees the attribute data and the password together, so both must already have been
            // copied into CF strings.
            SecKeychainItemFreeContent(&list, data);
        }
        CFRelease(item);
    }
    SecKeychainSetUserInteractionAllowed(interaction);
    return credentials ? static_cast<CFDictionaryRef>(CFAutorelease(credentials)) : nullptr;
}
