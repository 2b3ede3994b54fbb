#pragma once
// The read-only trees through which model information is read: named nodes with properties (XML
// attributes), children (their infos) and values. Two node kinds implement the tree protocol ADMInfo:
// ADMPlistInfoElement over property-list values and ADMXMLElementImp over XML element trees.
//
// Protocols are C++ interfaces that a node class adopts beside NSObject (its first base); the arrays of
// nodes that lookups answer hold the node objects, and DMInfo turns such an element back into its ADMInfo
// side. Objects answered are not owned by the caller (autoreleased, or kept by the node that answers them).

#include <foundation/NSObject.h>

// The value side of a node.
class ADMInfoValue {
public:
    static const NSProtocol& protocol();
    virtual ~ADMInfoValue() = default;
    virtual CFStringRef stringValue() = 0;
    virtual CFNumberRef numberValue() = 0;
    virtual CFDataRef dataValue() = 0;
    virtual CFDateRef dateValue() = 0;
    virtual id value() = 0;
};

// A node of an information tree.
class ADMInfo : public ADMInfoValue {
public:
    static const NSProtocol& protocol();
    virtual NSUInteger count() = 0;
    // The child nodes (node objects), or null.
    virtual CFArrayRef allInfos() = 0;
    // A one-element array with the node that the "/"-separated steps reach, or null.
    virtual CFArrayRef infoForPath(CFStringRef path) = 0;
    virtual ADMInfo* infoNamed(CFStringRef name) = 0;
    virtual ADMInfo* infoNamedAtIndex(CFStringRef name, NSUInteger index) = 0;
    virtual ADMInfo* infoNamedWithProperties(CFStringRef name, CFDictionaryRef properties) = 0;
    virtual ADMInfo* infoNamedWithPropertyValue(CFStringRef name, id value, CFStringRef property) = 0;
    virtual CFStringRef name() const = 0;
    virtual CFDictionaryRef properties() = 0;
};

// The node behind an element of allInfos (or any object that is a node); null for anything else.
inline ADMInfo* DMInfo(id object) {
    return NSObjectCast<ADMInfo>(object);
}
// The object of a node (what arrays of nodes hold).
inline id DMInfoObject(ADMInfo* info) {
    return info ? NSId(dynamic_cast<NSObject*>(info)) : nullptr;
}

// Kinds of XML nodes.
enum : int {
    kDMXMLElementKind = 0,
    kDMXMLTextKind = 1,
    kDMXMLCharacterDataKind = 4,
};

// A node of an XML tree: an element, a text or a character-data section.
class ADMXMLNode {
public:
    static const NSProtocol& protocol();
    virtual ~ADMXMLNode() = default;
    virtual CFArrayRef children() = 0; // null when there are none
    virtual CFStringRef name() const = 0;
    virtual int kind() const = 0;
    virtual void setKind(int kind) = 0;
    virtual id content() const = 0;
    virtual void setContent(id content) = 0;
    virtual id userInfo() const = 0;
    virtual void setUserInfo(id userInfo) = 0;
    virtual bool isLeaf() = 0;
    virtual void removeChildAtIndex(NSUInteger index) = 0;
    // A deep copy of the node's class, owned by the caller.
    virtual NSObject* copy() = 0;
};

class ADMXMLElementImp;

// An XML element with attributes and child elements.
class ADMXMLElement : public virtual ADMXMLNode {
public:
    static const NSProtocol& protocol();
    virtual CFArrayRef elementsNamed(CFStringRef name) = 0;
    virtual ADMXMLElementImp* elementNamed(CFStringRef name) = 0;
    virtual ADMXMLElementImp* elementNamedWithAttributes(CFStringRef name, CFDictionaryRef attributes) = 0;
    virtual ADMXMLElementImp* elementNamedWithAttributeValue(CFStringRef name, id value,
                                                             CFStringRef attribute) = 0;
    virtual CFArrayRef elementsForXPath(CFStringRef xpath) = 0;
    virtual CFDictionaryRef attributes() const = 0;
    virtual void setAttributes(CFDictionaryRef attributes) = 0;
    virtual CFArrayRef namespaces() = 0;
    virtual CFStringRef stringRepresentation() = 0;
    virtual void addElement(NSObject* node) = 0;
};
