// XML text into the framework's element trees, through pugixml.

#include <dmxmlparser/ADMPugiXMLParser.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

// Parses a buffer with pugixml and copies the result into a tree of ADMXMLElementImp objects.
// parseData makes the root element, then Build walks the nodes below it, using NewElement for
// elements and AddText for text. Failures come back as a null tree with an autoreleased
// description set through SetError. The other three classes only add names and inherit the
// parsing.
CFStringRef NewString(const char* utf8) {
    return CFStringCreateWithCString(nullptr, utf8 ? utf8 : "", kCFStringEncodingUTF8);
}

void SetError(CFStringRef* errorDescription, const std::string& text) {
    if (errorDescription != nullptr) {
        // Bytes that are not valid UTF-8 yield no string; the constant then takes its place, so a
        // caller who asked for a description still gets one.
        CFStringRef s = NewString(text.c_str());
        *errorDescription = s ? static_cast<CFStringRef>(CFAutorelease(s)) : CFSTR("XML parse error");
    }
}

bool IsBlank(const char* text) {
    for (; *text != 0; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') {
            return false;
        }
    }
    return true;
}

ADMXMLElementImp* NewElement(const pugi::xml_node& node) {
    CFStringRef name = NewString(node.name());
    ADMXMLElementImp* element = ADMXMLElementImp::alloc()->initWithName(name);
    NSRelease(name);
    // setAttributes is called only when there are attributes; an element without them gets no
    // empty dictionary from here.
    if (node.first_attribute()) {
        CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (const pugi::xml_attribute& a : node.attributes()) {
            CFStringRef key = NewString(a.name()), value = NewString(a.value());
            // The dictionary's callbacks retain what is stored and cannot take null, so a pair
            // that did not convert is left out. If a name occurs twice, the later value replaces
            // the earlier one.
            if (key != nullptr && value != nullptr) {
                CFDictionarySetValue(attributes, key, value);
            }
            NSRelease(key);
            NSRelease(value);
        }
        element->setAttributes(attributes);
        CFRelease(attributes);
    }
    return element;
}

void AddText(ADMXMLElementImp* element, const std::string& text) {
    // Only text that is blank throughout is dropped; spaces around other text are kept as they
    // stand.
    if (text.empty() || IsBlank(text.c_str())) {
        return;
    }
    ADMXMLNodeImp* node = ADMXMLNodeImp::alloc()->init();
    node->setKind(kDMXMLTextKind);
    CFStringRef content = NewString(text.c_str());
    node->setContent(content);
    NSRelease(content);
    element->addElement(node);
    node->release();
}

// Builds the children of the root into top, walking the document with explicit stacks (no recursion):
// per open element, the next child to visit, the element and the text gathered since its last child.
bool Build(const pugi::xml_node& root, ADMXMLElementImp* top, std::string& error) {
    std::vector<pugi::xml_node> next{root.first_child()};
    std::vector<ADMXMLElementImp*> elements{top};
    std::vector<std::string> texts(1);
    while (!next.empty()) {
        size_t depth = next.size() - 1;
        // The siblings at this level are used up: text after the last child is added, then all
        // three stacks shrink together, since they share one index.
        if (!next[depth]) {
            AddText(elements[depth], texts[depth]);
            next.pop_back();
            elements.pop_back();
            texts.pop_back();
            continue;
        }
        pugi::xml_node child = next[depth];
        // The cursor moves on before the child is entered, so the walk resumes at the next sibling
        // once the child's level is popped.
        next[depth] = child.next_sibling();
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
            // Text is only gathered here, so pieces with just a comment between them join: "one"
            // and "two" become a single node "onetwo".
            texts[depth] += child.value();
            break;
        case pugi::node_element: {
            // The stack holds one entry per open element, the root included. With 255 open, a
            // child at level 256 is still accepted; with 256 open, the next one is refused.
            if (next.size() >= static_cast<size_t>(kDMXMLMaxDepth)) {
                error = "XML elements nested deeper than " + std::to_string(kDMXMLMaxDepth);
                return false;
            }
            // Waiting text goes in ahead of the new child to keep document order: x, an element b,
            // then y give the children x, b, y.
            AddText(elements[depth], texts[depth]);
            texts[depth].clear();
            ADMXMLElementImp* element = NewElement(child);
            elements[depth]->addElement(element);
            // The stack keeps a plain pointer without a reference of its own, so the element must
            // be added to its parent before this release.
            element->release();
            next.push_back(child.first_child());
            elements.push_back(element);
            texts.emplace_back();
            break;
        }
        default:
            break; // comments, processing instructions, the document type
        }
    }
    return true;
}

} // namespace

const NSClass& ADMPugiXMLParser::classObject() {
    // Built once, on the first call, and shared from then on.
    static const NSClass c =
        NSClass::make<ADMPugiXMLParser, NSObject>("ADMPugiXMLParser").conformsTo(ADMXMLParser::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMPugiXMLParser);

const NSClass& ADMNSXMLParserImp::classObject() {
    // The second type names the superclass and must match the C++ base.
    static const NSClass c = NSClass::make<ADMNSXMLParserImp, ADMPugiXMLParser>("ADMNSXMLParserImp");
    return c;
}
QV_REGISTER_CLASS(ADMNSXMLParserImp);

const NSClass& ADMLibXMLParserImp::classObject() {
    static const NSClass c = NSClass::make<ADMLibXMLParserImp, ADMPugiXMLParser>("ADMLibXMLParserImp");
    return c;
}
QV_REGISTER_CLASS(ADMLibXMLParserImp);

const NSClass& ADMCFXMLParserImp::classObject() {
    static const NSClass c = NSClass::make<ADMCFXMLParserImp, ADMPugiXMLParser>("ADMCFXMLParserImp");
    return c;
}
QV_REGISTER_CLASS(ADMCFXMLParserImp);

ADMXMLElementImp* ADMPugiXMLParser::parseData(CFDataRef data, CFStringRef* errorDescription) {
    // The null test comes first because CFDataGetLength needs a real object.
    if (data == nullptr || CFDataGetLength(data) == 0) {
        SetError(errorDescription, "no XML data");
        return nullptr;
    }
    // The nodes belong to this document, so it must live until Build is done. Names and text are
    // copied into new strings, and the finished tree does not depend on it.
    pugi::xml_document document;
    // Default parsing keeps entities of the document itself and never reads anything outside it.
    pugi::xml_parse_result result =
        document.load_buffer(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)),
                             pugi::parse_default | pugi::parse_cdata, pugi::encoding_auto);
    if (!result) {
        SetError(errorDescription, std::string("XML parse error: ") + result.description() + " at byte " +
                                       std::to_string(result.offset));
        return nullptr;
    }
    pugi::xml_node rootNode = document.document_element();
    if (!rootNode) {
        SetError(errorDescription, "XML document without a root element");
        return nullptr;
    }
    // The root is made here, with its attributes, because Build only creates what lies below it.
    ADMXMLElementImp* root = NewElement(rootNode);
    std::string error;
    if (!Build(rootNode, root, error)) {
        // On failure the root may already hold part of the tree; it is given up whole rather than
        // returned incomplete.
        root->release();
        SetError(errorDescription, error);
        return nullptr;
    }
    // The result is autoreleased, so a caller who keeps it longer must retain it.
    return NSAutorelease(root);
}
