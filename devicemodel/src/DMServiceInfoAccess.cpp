// What discovery, data channels and functional services read of a service info.

#include "DMServiceInfoAccess.h"

#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMServiceInfoImp.h>

namespace qv::dm {

// Reads and sets properties of a service info that callers hold as a plain NSObject. Each function
// first converts or casts the object to the type that has the property, and a reader answers null
// or 0 when that fails, so callers need no type check of their own.
CFStringRef ServiceInfoURI(NSObject* serviceInfo) {
    ADMServiceInfo* info = DMServiceInfo(NSId(serviceInfo));
    return info ? info->uri() : nullptr;
}

CFStringRef ServiceInfoConnectionType(NSObject* serviceInfo) {
    ADMServiceInfo* info = DMServiceInfo(NSId(serviceInfo));
    return info ? info->connectionType() : nullptr;
}

NSObject* ServiceInfoDevice(NSObject* serviceInfo) {
    auto* core = dynamic_cast<IDMCoreServiceInfo*>(serviceInfo);
    return core ? core->device() : nullptr;
}

// Both the info and its provider must pass a cast; failing either gives null.
const NSClass* ServiceInfoImplementorClass(NSObject* serviceInfo, CFStringRef protocolName) {
    auto* imp = dynamic_cast<ADMServiceInfoImp*>(serviceInfo);
    auto* provider = imp ? dynamic_cast<ADMIOProvider*>(imp->ioProvider()) : nullptr;
    return provider ? provider->implementorClassForProtocolWithName(protocolName) : nullptr;
}

long ServiceInfoState(NSObject* serviceInfo) {
    ADMServiceInfo* info = DMServiceInfo(NSId(serviceInfo));
    return info ? info->serviceState() : 0;
}

void SetServiceInfoState(NSObject* serviceInfo, long state) {
    // Any other object, null included, is left alone without notice.
    if (auto* imp = dynamic_cast<ADMServiceInfoImp*>(serviceInfo)) {
        imp->setServiceState(static_cast<int>(state));
    }
}

} // namespace qv::dm
