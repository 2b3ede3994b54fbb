#pragma once
// What the setup plug-ins know about this computer's network: whether it is on a network, whether a
// host can be reached, its proxies (the system's proxy dictionary: "HTTPEnable", "HTTPProxy",
// "HTTPPort", the same for "HTTPS" and "FTP"), whether a web or FTP resource is there, and proxy
// passwords from the keychain. Nothing here raises: a failing call answers NO or null, and the two
// connectivity readers describe it with an error of the domain "Network Error".

#include <corefoundation/CoreFoundation.h>

#include <cstdint>

// The keychain's protocol types of proxies (SecProtocolType).
constexpr uint32_t kSTKProtocolTypeHTTPProxy = 0x68747078;  // "htpx"
constexpr uint32_t kSTKProtocolTypeHTTPSProxy = 0x68747378; // "htsx"
constexpr uint32_t kSTKProtocolTypeFTPProxy = 0x66747078;   // "ftpx"

class STKNetworkUtils {
public:
    // YES when at least one network service of this computer has an IPv4 address. *error (owned by
    // the caller) when asked and the state could not be read.
    static bool isConnectedToInternet(CFErrorRef* error);
    static bool isHostReachable(CFStringRef host, CFErrorRef* error);
    // "HTTPSEnable" of the system proxy dictionary.
    static bool isMacHasProxySettings();
    // The system proxy dictionary (autoreleased), or null.
    static CFDictionaryRef getProxyDictionary();
    // A HEAD request (redirects followed, through the system's proxy) answering 200 or 302.
    static bool isHTTPResourceAvailable(CFURLRef url);
    // An FTP resource whose size is above 0.
    static bool isFTPResourceAvailable(CFURLRef url);
    // Whether the proxy of the scheme ("https", "http", "ftp"; any letter case) is on.
    static bool requiresProxyForProtocol(CFStringRef scheme);
    // {"proxyUsername", "proxyPassword"} of the keychain's item for the proxy (autoreleased), or null.
    static CFDictionaryRef proxyCredentialsForProxy(CFStringRef host, unsigned port, uint32_t protocol);
};
