// Extensions of XML documents and elements.

#include <devicemodel/DMExtensions.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSXMLDocument.h>

namespace {

// Tries a strict parse and then a tidying one. The document comes back autoreleased; on failure
// the caller's error receives the reference held here, and with no place to put it the error is
// released.
NSXMLDocument* Parse(CFDataRef data, CFErrorRef* error) {
    CFErrorRef first = nullptr;
    NSXMLDocument* doc = NSXMLDocument::alloc()->initWithData(data, 0, &first);
    if (doc != nullptr) {
        return NSAutorelease(doc);
    }
    // Once more, repairing the markup; its error, when it gives one, replaces the first.
    CFErrorRef second = nullptr;
    doc = NSXMLDocument::alloc()->initWithData(data, NSXMLDocumentTidyXML, &second);
    // Tidying can give a document with nothing in it, so a repaired document counts only when it
    // has a root element. The strict pass has no such condition.
    if (doc != nullptr && doc->rootElement() != nullptr) {
        NSRelease(first);
        NSRelease(second);
        return NSAutorelease(doc);
    }
    NSRelease(doc);
    // One error is handed on and the other released; when neither pass gave one, the answer is
    // null.
    CFErrorRef answer = second ? second : first;
    if (second != nullptr) {
        NSRelease(first);
    }
    if (error != nullptr) {
        *error = answer;
    } else {
        NSRelease(answer);
    }
    return nullptr;
}

} // namespace

NSXMLDocument* com_qv_dmf_DocumentWithData(CFDataRef data, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    return Parse(data, error);
}

NSXMLDocument* com_qv_dmf_DocumentWithXMLString(CFStringRef text, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    if (text == nullptr) {
        // Null text still goes through both passes, so the outcome is reported the same way as for
        // other input.
        return Parse(nullptr, error);
    }
    CFDataRef data = CFStringCreateExternalRepresentation(nullptr, text, kCFStringEncodingUTF8, 0);
    NSXMLDocument* doc = Parse(data, error);
    NSRelease(data);
    return doc;
}

NSXMLElement* com_qv_dmf_elementForName(NSXMLElement* element, CFStringRef name) {
    if (element == nullptr || name == nullptr) {
        return nullptr;
    }
    CFArrayRef found = element->elementsForName(name);
    return CFArrayGetCount(found) > 0 ? NSObjectCast<NSXMLElement>(CFArrayGetValueAtIndex(found, 0))
                                      : nullptr;
}

NSXMLElement* com_qv_dmf_elementForLocalName(NSXMLElement* element, CFStringRef localName, CFStringRef URI) {
    if (element == nullptr || localName == nullptr) {
        return nullptr;
    }
    CFArrayRef found = element->elementsForLocalName(localName, URI);
    return CFArrayGetCount(found) > 0 ? NSObjectCast<NSXMLElement>(CFArrayGetValueAtIndex(found, 0))
                                      : nullptr;
}

// A null element gives null, but a null localName gives an empty array. Only direct children are
// looked at, and the namespace plays no part, unlike in the lookup that takes a URI.
CFArrayRef com_qv_dmf_elementsForLocalName(NSXMLElement* element, CFStringRef localName) {
    if (element == nullptr) {
        return nullptr;
    }
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    {
        NSAutoreleasePool pool; // for the local names; the answer is autoreleased outside it
        for (NSUInteger i = 0; i < element->childCount(); ++i) {
            NSXMLNode* child = element->childAtIndex(i);
            if (child->kind() == NSXMLElementKind && localName != nullptr &&
                CFEqual(child->localName(), localName)) {
                // The array retains the child, so it outlives the inner pool.
                CFArrayAppendValue(out, NSId(child));
            }
        }
    }
    // This has to come after the inner pool's scope; autoreleased inside it, the array would be
    // gone before the caller saw it.
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

NSXMLElement* com_qv_dmf_elementForLocalName(NSXMLElement* element, CFStringRef localName) {
    CFArrayRef found = com_qv_dmf_elementsForLocalName(element, localName);
    return found && CFArrayGetCount(found) > 0 ? NSObjectCast<NSXMLElement>(CFArrayGetValueAtIndex(found, 0))
                                               : nullptr;
}

// Changes the first direct child with this local name, or appends a new one when there is none.
// Further children of the same name keep their values.
void DMFSetStringValue(NSXMLElement* element, CFStringRef value, CFStringRef localName) {
    if (element == nullptr || value == nullptr || localName == nullptr) {
        return;
    }
    if (NSXMLElement* child = com_qv_dmf_elementForLocalName(element, localName)) {
        child->setStringValue(value);
        return;
    }
    NSXMLElement* added = NSXMLElement::alloc()->initWithName(localName, value);
    element->addChild(added);
    // The parent holds its own reference from addChild, so the one from alloc is given up here.
    added->release();
}
