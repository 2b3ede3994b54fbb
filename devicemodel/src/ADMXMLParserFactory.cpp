// The factory of XML parsers from implementor plug-ins.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/ADMXMLParserFactory.h>
#include <devicemodel/DMConstants.h>
#include <devicemodel/DMUtilities.h>

// Creates XML parsers by class name from plug-ins. parserNamed asks the plug-in manager to load a
// plug-in that lists the class, looks the class up, allocates it and checks that it is an
// ADMXMLParser; the named getters and defaultParser all go through it. Null means that no usable
// parser was found.
const NSProtocol& ADMXMLParser::protocol() {
    static const NSProtocol p("ADMXMLParser", {}, {"parseData:errorDescription:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMXMLParser, ADMXMLParser::protocol());

const NSClass& ADMXMLParserFactory::classObject() {
    static const NSClass c = NSClass::make<ADMXMLParserFactory, NSObject>("ADMXMLParserFactory");
    return c;
}
QV_REGISTER_CLASS(ADMXMLParserFactory);

ADMXMLParserFactory* ADMXMLParserFactory::defaultFactory() {
    static ADMXMLParserFactory* factory = alloc(); // kept for the process
    return factory;
}

ADMXMLParser* ADMXMLParserFactory::parserNamed(CFStringRef className) {
    if (className == nullptr) {
        return nullptr;
    }
    const void* key = kDMPlugInClasses;
    const void* value = className;
    CFDictionaryRef matching = CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
    bool loaded = ADMPlugInManager::sharedManager()->loadPlugInForClass(&classObject(), matching);
    CFRelease(matching);
    // The lookup comes after loading because the plug-in is what brings the class in.
    const NSClass* cls = loaded ? NSClassFromString(className) : nullptr;
    NSObject* made = cls ? cls->alloc() : nullptr;
    ADMXMLParser* parser = made ? dynamic_cast<ADMXMLParser*>(made) : nullptr;
    if (parser == nullptr) {
        // Covers an object that was made but is not a parser, which would otherwise leak.
        NSRelease(made);
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("debug"), CFSTR("XMLParser: not found plug-in with '%@' implementation."),
                   className);
        }
        return nullptr;
    }
    // The caller gets a borrowed parser and must retain it to keep it.
    NSAutorelease(made);
    return parser;
}

ADMXMLParser* ADMXMLParserFactory::libXMLParser() {
    return parserNamed(CFSTR("ADMLibXMLParserImp"));
}

ADMXMLParser* ADMXMLParserFactory::CFXMLParser() {
    return parserNamed(CFSTR("ADMCFXMLParserImp"));
}

ADMXMLParser* ADMXMLParserFactory::NSXMLParser() {
    return parserNamed(CFSTR("ADMNSXMLParserImp"));
}

ADMXMLParser* ADMXMLParserFactory::defaultParser() {
    // 0x1060 itself already selects NSXMLParser. There is no fallback to the other parser if the
    // plug-in is missing.
    return DMGetLocalSysVersion() < 0x1060 ? libXMLParser() : NSXMLParser();
}
