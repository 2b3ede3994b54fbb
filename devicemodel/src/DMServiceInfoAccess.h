#pragma once
// What discovery, data channels and functional services read of a service info, in one place.

#include <foundation/NSObject.h>

namespace qv::dm {

// Not owned; null when the service info has none (or is null).
CFStringRef ServiceInfoURI(NSObject* serviceInfo);
CFStringRef ServiceInfoConnectionType(NSObject* serviceInfo);
// The located device (found on demand), or null.
NSObject* ServiceInfoDevice(NSObject* serviceInfo);
// The mock I/O provider's implementor class for the protocol name, or null without a provider.
const NSClass* ServiceInfoImplementorClass(NSObject* serviceInfo, CFStringRef protocolName);
// 0 undetermined, 1 found, 2 removed.
long ServiceInfoState(NSObject* serviceInfo);
void SetServiceInfoState(NSObject* serviceInfo, long state);

} // namespace qv::dm
