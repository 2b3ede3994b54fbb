#pragma once
// The service info the DNS-SD plug-in reports for one resolved (or removed) service.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <string>
#include <vector>

namespace dmdnssd {

// The connection parameter that holds a service's TXT record: a dictionary of texts.
extern const CFStringRef kDNSSDTXTRecordParam;

// Owned by the caller. host and address may be null (a removed service). The TXT entry "ty" gives the
// model name.
NSObject* NewDNSSDServiceInfo(const char* name, const char* type, const char* domain, const char* host,
                              const char* address, uint16_t port, const std::vector<std::string>& txt);

} // namespace dmdnssd
