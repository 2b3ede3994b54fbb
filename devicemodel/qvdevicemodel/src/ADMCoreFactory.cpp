// The umbrella framework's factory.

#include <qvdevicemodel/ADMCoreFactory.h>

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
    // Declared before the parser, so it drains after the parser is released. The returned service
    // info carries alloc's reference and outlives both.
    NSAutoreleasePool pool;
    NSRef<ADMServiceURIParser*> parser =
        NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(uri));
    CFDictionaryRef parsed = parser->parse() ? parser->components() : nullptr;
    // Dictionary values are untyped, so the type is checked before the cast; otherwise the name
    // stays null.
    CFTypeRef service = parsed ? CFDictionaryGetValue(parsed, kServiceNameProp) : nullptr;
    CFStringRef serviceName =
        service && CFGetTypeID(service) == CFStringGetTypeID() ? static_cast<CFStringRef>(service) : nullptr;
    // A failed parse does not return early: the initialiser still gets the URI and decides whether
    // to refuse it.
    return ADMServiceInfoImp::alloc()->initWithURI(uri,
                                                   ADMServiceInfoImp::deviceClassForServiceName(serviceName));
}

ADMDataChannelFactory* ADMCoreFactory::newDataChannelFactory() {
    // The front answers its implementation in its place.
    return ADMDataChannelFactory::alloc()->init();
}
