#pragma once
// The XML parser of the device-model framework's parser plug-in, over pugixml. It builds ADMXMLElementImp
// trees: an element per element (its attributes as a dictionary), one text node (kind 1) per run of text
// and character data between elements (white space alone is dropped); comments, processing instructions
// and the document type are left out. No external entity is ever read. Documents nested deeper than
// kDMXMLMaxDepth elements are refused.
//
// The plug-in carries the parser under the three class names the framework asks for.

#include <devicemodel/ADMXMLParserFactory.h>

constexpr int kDMXMLMaxDepth = 256;

class ADMPugiXMLParser : public NSObject, public ADMXMLParser {
    QV_OBJECT_CLASS(ADMPugiXMLParser)
public:
    ADMXMLElementImp* parseData(CFDataRef data, CFStringRef* errorDescription) override;
};

class ADMNSXMLParserImp : public ADMPugiXMLParser {
    QV_OBJECT_CLASS(ADMNSXMLParserImp)
};

class ADMLibXMLParserImp : public ADMPugiXMLParser {
    QV_OBJECT_CLASS(ADMLibXMLParserImp)
};

class ADMCFXMLParserImp : public ADMPugiXMLParser {
    QV_OBJECT_CLASS(ADMCFXMLParserImp)
};
