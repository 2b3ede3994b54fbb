// The protocols of the implementor plug-ins.

#include <devicemodel/ADMImplementorProtocols.h>

// Describes, as protocol objects, the selectors that plug-in classes are expected to answer. Each
// accessor builds its object on the first call and returns the same one afterwards, and a
// registration follows each accessor. Class descriptions pass these objects to conformsTo, as the
// operation and service classes do. The selectors are plain strings, so a spelling changed here
// must be changed in the method tables of the classes too; the compiler does not check it.
const NSProtocol& ADMInterface::protocol() {
    static const NSProtocol p("ADMInterface", {}, {});
    return p;
}
QV_REGISTER_PROTOCOL(ADMInterface, ADMInterface::protocol());

// Holds the one initializer that both operations and functional services declare, so either kind
// can be created from a service info in the same way.
const NSProtocol& ADMInterfaceInitialization::protocol() {
    static const NSProtocol p("ADMInterfaceInitialization", {}, {"initWithServiceInfo:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMInterfaceInitialization, ADMInterfaceInitialization::protocol());

const NSProtocol& ADMIOProvider::protocol() {
    static const NSProtocol p("ADMIOProvider", {}, {"implementorClassForProtocolWithName:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMIOProvider, ADMIOProvider::protocol());

const NSProtocol& IDMServiceDiscovery::protocol() {
    // The colons are part of each selector, one for each argument: the initializer takes three,
    // and stop takes none.
    static const NSProtocol p("IDMServiceDiscovery", {},
                              {"initWithServiceName:connectionType:parameters:", "setParametersToResolve:",
                               "setDelegate:", "startServiceDiscovery:", "stop"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMServiceDiscovery, IDMServiceDiscovery::protocol());

const NSProtocol& ADMDuplexDataChannel::protocol() {
    static const NSProtocol p("ADMDuplexDataChannel", {}, {"initWithServiceInfo:channelName:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMDuplexDataChannel, ADMDuplexDataChannel::protocol());

const NSProtocol& IDMDeviceHandler::protocol() {
    static const NSProtocol p("IDMDeviceHandler", {}, {"isCanceledForDevice:"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMDeviceHandler, IDMDeviceHandler::protocol());

const NSProtocol& IDMDevice::protocol() {
    static const NSProtocol p("IDMDevice", {},
                              {"initFromInfo:withHandler:", "retrieveParameters:withHandler:",
                               "newRetrievedDeviceIDWithTimeout:", "isReachable"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMDevice, IDMDevice::protocol());

const NSProtocol& IDMDeviceSetup::protocol() {
    static const NSProtocol p("IDMDeviceSetup", {}, {"readDeviceSettings:", "writeDeviceSettings:"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMDeviceSetup, IDMDeviceSetup::protocol());
