#pragma once
// XML trees that parser plug-ins build: nodes (text kind 1, character data kind 4) and elements (kind 0)
// with attributes and an element cache by identifier. An element's identifier is its name followed by
// each attribute's name and value, the attribute names in case-insensitive order, all run together.
// Trees are built, then only read; a parent file's elements may be added to a child file's tree, where
// they are shared, not copied.
//
// Shapes: a leaf has no children or one text child; an array's child elements all share one identifier
// (more than one of them); a matrix's child elements all differ. The value of an element (its ADMInfo
// value) is its text for a leaf, an array of the children's values for an array, a dictionary from each
// child's identifier to its value for a matrix, else none.

#include <devicemodel/ADMInfo.h>

#include <mutex>

class ADMXMLNodeImp : public NSObject, public virtual ADMXMLNode {
    QV_OBJECT_CLASS(ADMXMLNodeImp)
public:
    ADMXMLNodeImp* init() { return initWithName(nullptr); }
    ADMXMLNodeImp* initWithName(CFStringRef name);

    void addChild(NSObject* node);                      // null is ignored
    void removeChildAtIndex(NSUInteger index) override; // beyond the children: ignored
    virtual void removeChildren();                      // an element also loses its content

    CFArrayRef children() override;
    CFStringRef name() const override { return name_; }
    int kind() const override { return kind_; }
    void setKind(int kind) override { kind_ = kind; }
    id content() const override { return content_; }
    void setContent(id content) override { content_ = content; }
    id userInfo() const override { return userInfo_; }
    void setUserInfo(id userInfo) override { userInfo_ = userInfo; }
    bool isLeaf() override;
    NSObject* copy() override;
    // The same structure: not the receiver itself, equal names, kinds, contents, and children that are
    // copies of one another in order.
    virtual bool isACopyOf(NSObject* other);

    CFStringRef copyDescription() const override;
    CFIndex childCount() const;
    NSObject* childAtIndex(CFIndex index) const; // not owned; null beyond

protected:
    // Fills a new node of the receiver's class with a copy of the receiver.
    virtual void copyInto(ADMXMLNodeImp* copy);
    bool nodeIsACopyOf(ADMXMLNodeImp* other);

    NSRef<CFStringRef> name_;
    NSRef<id> userInfo_;
    NSRef<CFMutableArrayRef> children_;
    NSRef<id> content_;
    int kind_ = kDMXMLElementKind;
    mutable std::recursive_mutex lock_; // lazily stored values
};

class ADMXMLElementImp : public ADMXMLNodeImp, public ADMXMLElement, public ADMInfo {
    QV_OBJECT_CLASS(ADMXMLElementImp)
public:
    ADMXMLElementImp* init() { return initWithName(nullptr); }
    ADMXMLElementImp* initWithName(CFStringRef name);

    // Appends the node: a child element counts, and enters the cache under its identifier (a later one
    // of the same identifier takes the place there); a text child also becomes the content.
    void addElement(NSObject* node) override;
    void removeAllElements();
    void removeChildren() override { removeAllElements(); }

    CFArrayRef elementsNamed(CFStringRef name) override;
    ADMXMLElementImp* elementNamed(CFStringRef name) override;
    ADMXMLElementImp* elementNamedWithAttributes(CFStringRef name, CFDictionaryRef attributes) override;
    ADMXMLElementImp* elementNamedWithAttributeValue(CFStringRef name, id value,
                                                     CFStringRef attribute) override;
    static CFStringRef identifierNamed(CFStringRef name, CFDictionaryRef attributes); // autoreleased
    static CFStringRef identifierNamed(CFStringRef name, id value, CFStringRef attribute);
    CFStringRef elementIdentifier(); // computed once
    CFArrayRef elementsForXPath(CFStringRef) override { return nullptr; }
    CFDictionaryRef attributes() const override { return attributes_; }
    void setAttributes(CFDictionaryRef attributes) override;
    CFArrayRef namespaces() override { return nullptr; }
    CFStringRef stringRepresentation() override { return nullptr; }
    bool isArray();
    bool isMatrix();
    uint64_t elementsCount() const { return elementsCount_; }
    bool isACopyOf(NSObject* other) override;

    // The ADMInfo side.
    NSUInteger count() override { return static_cast<NSUInteger>(elementsCount_); }
    CFArrayRef allInfos() override;                    // the child elements, or null
    CFArrayRef infoForPath(CFStringRef path) override; // elementsForXPath: null
    ADMInfo* infoNamed(CFStringRef name) override;     // elementNamed
    ADMInfo* infoNamedAtIndex(CFStringRef name, NSUInteger index) override;
    ADMInfo* infoNamedWithProperties(CFStringRef name, CFDictionaryRef properties) override;
    ADMInfo* infoNamedWithPropertyValue(CFStringRef name, id value, CFStringRef property) override;
    CFStringRef name() const override { return name_; }
    CFDictionaryRef properties() override { return attributes_; }
    // The name and each attribute's name and value in the attribute dictionary's own order.
    CFStringRef identifier();
    CFStringRef stringValue() override; // a leaf's value
    CFNumberRef numberValue() override; // a leaf's value as a single-precision number
    CFDataRef dataValue() override;     // a leaf's value from base64, else its UTF-8 bytes
    CFDateRef dateValue() override;     // a leaf's value in the default date format
    id value() override;                // computed once, kept in userInfo

protected:
    void copyInto(ADMXMLNodeImp* copy) override;

private:
    void enterInCache(NSObject* node);

    uint64_t elementsCount_ = 0;
    NSRef<CFDictionaryRef> attributes_;
    NSRef<CFStringRef> identifier_;
    NSRef<CFMutableDictionaryRef> elementCache_;
};
