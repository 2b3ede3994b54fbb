#pragma once
// The service info the DNS-SD plug-in reports for one resolved (or removed) service.

#include <foundation/NSObject.h>

#include <string>
#include <vector>

namespace dmdnssd {

// Owned by the caller. host and address may be null (a removed service).
NSObject* NewDNSSDServiceInfo(const char* name, const char* type, const char* domain, const char* host,
                              const char* address, uint16_t port, const std::vector<std::string>& txt);

} // namespace dmdnssd
