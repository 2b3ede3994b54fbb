// What discovery, data channels and functional services read of a service info.

#include "DMServiceInfoAccess.h"

#include <devicemodel/ADMImplementorProtocols.h>

namespace qv::dm {

namespace {

id Ask(NSObject* serviceInfo, SEL sel) {
    return serviceInfo != nullptr && serviceInfo->respondsToSelector(sel) ? serviceInfo->performSelector(sel)
                                                                          : nullptr;
}

CFStringRef AskString(NSObject* serviceInfo, SEL sel) {
    id v = Ask(serviceInfo, sel);
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

} // namespace

CFStringRef ServiceInfoURI(NSObject* serviceInfo) {
    return AskString(serviceInfo, QV_SEL("uri"));
}

CFStringRef ServiceInfoConnectionType(NSObject* serviceInfo) {
    return AskString(serviceInfo, QV_SEL("connectionType"));
}

NSObject* ServiceInfoDevice(NSObject* serviceInfo) {
    return NSObjectCast<NSObject>(Ask(serviceInfo, QV_SEL("device")));
}

const NSClass* ServiceInfoImplementorClass(NSObject* serviceInfo, CFStringRef protocolName) {
    auto* provider =
        dynamic_cast<ADMIOProvider*>(NSObjectCast<NSObject>(Ask(serviceInfo, QV_SEL("ioProvider"))));
    return provider ? provider->implementorClassForProtocolWithName(protocolName) : nullptr;
}

long ServiceInfoState(NSObject* serviceInfo) {
    id v = Ask(serviceInfo, QV_SEL("serviceState"));
    long state = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &state);
    }
    return state;
}

void SetServiceInfoState(NSObject* serviceInfo, long state) {
    if (serviceInfo != nullptr && serviceInfo->respondsToSelector(QV_SEL("setServiceState:"))) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &state);
        serviceInfo->performSelector(QV_SEL("setServiceState:"), n);
        CFRelease(n);
    }
}

} // namespace qv::dm
