#pragma once
// The dynamic store of this computer's network state, read-only: the network services with their
// IPv4 entities (one service per network interface other than loopback that has an IPv4 address; its
// service id is the interface name) and the system's proxies. Proxies come from libproxy, which reads
// the desktop's proxy settings and the environment (http_proxy, https_proxy, ftp_proxy, no_proxy), for
// a probe address of each scheme.
//
// Stores are CF objects: CFRelease frees them.

#include <corefoundation/CoreFoundation.h>

typedef class QVSCDynamicStore* SCDynamicStoreRef;
typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef store, CFArrayRef changedKeys, void* info);
typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} SCDynamicStoreContext;

extern const CFStringRef kSCDynamicStoreDomainState; // "State:"
extern const CFStringRef kSCCompAnyRegex;            // "[^/]+"
extern const CFStringRef kSCEntNetIPv4;              // "IPv4"
extern const CFStringRef kSCPropNetIPv4Addresses;    // "Addresses"
extern const CFStringRef kSCPropInterfaceName;       // "InterfaceName"

// Proxy dictionary keys.
extern const CFStringRef kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy, kSCPropNetProxiesHTTPPort;
extern const CFStringRef kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy, kSCPropNetProxiesHTTPSPort;
extern const CFStringRef kSCPropNetProxiesFTPEnable, kSCPropNetProxiesFTPProxy, kSCPropNetProxiesFTPPort;

enum : int { kSCStatusOK = 0, kSCStatusFailed = 1001, kSCStatusNoKey = 1004 };

// The status of the last call of this thread that failed (kSCStatusOK after none).
int SCError(void);

// Owned by the caller; the callout is never called (the store is not watched).
SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef allocator, CFStringRef name, SCDynamicStoreCallBack callout,
                                       SCDynamicStoreContext* context);
// "<domain>/Network/Service/<service>/<entity>" (owned by the caller).
CFStringRef SCDynamicStoreKeyCreateNetworkServiceEntity(CFAllocatorRef allocator, CFStringRef domain,
                                                        CFStringRef serviceID, CFStringRef entity);
// The keys matching the regular expression (owned by the caller, possibly empty); null on failure.
CFArrayRef SCDynamicStoreCopyKeyList(SCDynamicStoreRef store, CFStringRef pattern);
// The values of the keys and of the keys matching the patterns (owned by the caller); null on failure.
CFDictionaryRef SCDynamicStoreCopyMultiple(SCDynamicStoreRef store, CFArrayRef keys, CFArrayRef patterns);
// The proxy dictionary (owned by the caller): for each of HTTP, HTTPS and FTP, "<P>Enable" (1 or 0) and,
// when on, "<P>Proxy" (host) and "<P>Port" (number).
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);
