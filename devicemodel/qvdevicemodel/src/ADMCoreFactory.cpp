// The umbrella framework's factory.

#include <qvdevicemodel/ADMCoreFactory.h>

#include <devicemodel/ADMModelInfoImp.h>
#include <devicemodel/ADMServiceURI.h>
#include <devicemodel/DMConstants.h>

const NSClass& ADMCoreFactory::classObject() {
    static const NSClass c = NSClass::make<ADMCoreFactory, NSObject>("ADMCoreFactory");
    return c;
}
QV_REGISTER_CLASS(ADMCoreFactory);

ADMServiceInfoImp* ADMCoreFactory::newServiceInfoWithURI(CFStringRef uri) {
    if (uri == nullptr) {
        return nullptr;
    }
    NSAutoreleasePool pool;
    NSRef<ADMServiceURIParser*> parser =
        NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(uri));
    CFDictionaryRef parsed = parser->parse() ? parser->components() : nullptr;
    CFTypeRef service = parsed ? CFDictionaryGetValue(parsed, kServiceNameProp) : nullptr;
    CFStringRef serviceName =
        service && CFGetTypeID(service) == CFStringGetTypeID() ? static_cast<CFStringRef>(service) : nullptr;
    return ADMServiceInfoImp::alloc()->initWithURI(uri,
                                                   ADMServiceInfoImp::deviceClassForServiceName(serviceName));
}

ADMDataChannelFactory* ADMCoreFactory::newDataChannelFactory() {
    // The front answers its implementation in its place.
    return ADMDataChannelFactory::alloc()->init();
}

ADMStatusFactory* ADMCoreFactory::newStatusFactory() {
    return ADMStatusFactory::alloc()->init();
}

// ---- the status interface ----
const NSProtocol& ADMDeviceStatus::protocol() {
    static const NSProtocol p("ADMDeviceStatus", {}, {"productNumber"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMDeviceStatus, ADMDeviceStatus::protocol());

namespace {

class ADMDeviceStatusImp : public NSObject, public ADMDeviceStatus {
    QV_OBJECT_CLASS(ADMDeviceStatusImp)
public:
    ADMDeviceStatusImp* initWithServiceInfo(ADMServiceInfoImp* info) {
        info_ = info;
        return this;
    }
    CFStringRef productNumber() override {
        ADMModelInfoImp* model = info_ ? info_->modelInfo() : nullptr;
        CFStringRef id = model ? model->modelId() : nullptr;
        return id != nullptr && CFStringGetLength(id) > 0 ? id : nullptr;
    }

private:
    NSRef<ADMServiceInfoImp*> info_;
};

} // namespace

const NSClass& ADMDeviceStatusImp::classObject() {
    static const NSClass c = NSClass::make<ADMDeviceStatusImp, NSObject>("ADMDeviceStatusImp")
                                 .conformsTo(ADMDeviceStatus::protocol())
                                 .method<&ADMDeviceStatusImp::productNumber>("productNumber");
    return c;
}
QV_REGISTER_CLASS(ADMDeviceStatusImp);

const NSClass& ADMStatusFactory::classObject() {
    static const NSClass c = NSClass::make<ADMStatusFactory, NSObject>("ADMStatusFactory");
    return c;
}
QV_REGISTER_CLASS(ADMStatusFactory);

NSObject* ADMStatusFactory::interfaceForProtocol(const NSProtocol* protocol, ADMServiceInfoImp* serviceInfo) {
    if (protocol == nullptr || serviceInfo == nullptr ||
        !protocol_isEqual(protocol, &ADMDeviceStatus::protocol())) {
        return nullptr;
    }
    ADMDeviceStatusImp* status = ADMDeviceStatusImp::alloc()->initWithServiceInfo(serviceInfo);
    status->autorelease();
    return status;
}
