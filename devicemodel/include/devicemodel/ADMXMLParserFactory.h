#pragma once
// XML parsers live in implementor plug-ins; the factory loads the plug-in that carries a parser class
// (its Info.plist lists the class under "DMPlugInClasses") from the framework's plug-ins folder and makes
// a parser of that class.

#include <devicemodel/ADMXMLElementImp.h>

#include <foundation/NSObject.h>

// What a parser class adopts beside NSObject.
class ADMXMLParser {
public:
    static const NSProtocol& protocol();
    virtual ~ADMXMLParser() = default;
    // The root element of the document (autoreleased), or null with a reason in *errorDescription (when
    // asked; autoreleased).
    virtual ADMXMLElementImp* parseData(CFDataRef data, CFStringRef* errorDescription) = 0;
};

class ADMXMLParserFactory : public NSObject {
    QV_OBJECT_CLASS(ADMXMLParserFactory)
public:
    static ADMXMLParserFactory* defaultFactory(); // one per process; not owned

    // A new parser of the class (autoreleased), or null with the "debug" line "XMLParser: not found
    // plug-in with '<class>' implementation.".
    ADMXMLParser* parserNamed(CFStringRef className);
    ADMXMLParser* libXMLParser(); // "ADMLibXMLParserImp"
    ADMXMLParser* CFXMLParser();  // "ADMCFXMLParserImp"
    ADMXMLParser* NSXMLParser();  // "ADMNSXMLParserImp"
    // libXMLParser below system 10.6, else NSXMLParser.
    ADMXMLParser* defaultParser();
};
