#pragma once
// XML trees: documents, elements, attributes, text, comments and processing instructions, read from
// data by libxml2 (no network, no external entities) and written back as text.
//
// Text made only of white space between elements is left out unless NSXMLNodePreserveWhitespace is
// asked for. With NSXMLDocumentTidyXML a malformed document is repaired as far as the parser can; a
// repair that gives a root element counts as success.

#include <foundation/NSObject.h>

#include <vector>

enum NSXMLNodeKind {
    NSXMLInvalidKind = 0,
    NSXMLDocumentKind,
    NSXMLElementKind,
    NSXMLAttributeKind,
    NSXMLNamespaceKind,
    NSXMLProcessingInstructionKind,
    NSXMLCommentKind,
    NSXMLTextKind,
};

enum : NSUInteger {
    NSXMLNodePreserveWhitespace = 1 << 25,
    NSXMLDocumentTidyXML = 1 << 10,
};

// The domain of parse errors.
extern const CFStringRef NSXMLParserErrorDomain;

class NSXMLElement;
class NSXMLDocument;

class NSXMLNode : public NSObject {
    QV_OBJECT_CLASS(NSXMLNode)
public:
    // Autoreleased.
    static NSXMLNode* textWithStringValue(CFStringRef text);
    static NSXMLNode* attributeWithName(CFStringRef name, CFStringRef value);

    NSXMLNodeKind kind() const { return kind_; }
    CFStringRef name() const { return name_; } // qualified ("p:item"); null for text
    CFStringRef localName() const;             // the part after the prefix (autoreleased)
    CFStringRef prefix() const;                // "" when none (autoreleased)
    CFStringRef URI() const { return uri_; }   // the namespace's; null when none
    // Text of the node: for an element or document, the text of all its descendants in order.
    CFStringRef stringValue() const; // autoreleased
    virtual void setStringValue(CFStringRef text);
    NSXMLNode* parent() const { return parent_; } // not retained
    NSUInteger childCount() const { return children_.size(); }
    NSXMLNode* childAtIndex(NSUInteger index) const; // null past the end
    CFArrayRef children() const;                     // autoreleased; null for a node without children
    CFStringRef XMLString() const;                   // autoreleased

    CFStringRef copyDescription() const override;

    ~NSXMLNode() override;

protected:
    friend class NSXMLElement;
    friend class NSXMLDocument;
    friend struct XMLBuilder;
    void appendXML(std::u16string& out) const;
    void appendText(std::u16string& out) const;

    NSXMLNodeKind kind_ = NSXMLInvalidKind;
    NSRef<CFStringRef> name_;
    NSRef<CFStringRef> uri_;
    NSRef<CFStringRef> value_; // text, comments, attributes, processing instructions
    NSXMLNode* parent_ = nullptr;
    std::vector<NSRef<NSXMLNode*>> children_;
};

class NSXMLElement : public NSXMLNode {
    QV_OBJECT_CLASS(NSXMLElement)
public:
    NSXMLElement* initWithName(CFStringRef name);
    NSXMLElement* initWithName(CFStringRef name, CFStringRef stringValue);

    // Child elements by qualified name, or by local name and namespace URI; in document order.
    CFArrayRef elementsForName(CFStringRef name) const;                            // autoreleased
    CFArrayRef elementsForLocalName(CFStringRef localName, CFStringRef URI) const; // autoreleased
    void addChild(NSXMLNode* child); // as the last child (taken from its former parent)
    void removeChildAtIndex(NSUInteger index);
    // Replaces the children by one text node (none for an empty text).
    void setStringValue(CFStringRef text) override;

    CFArrayRef attributes() const; // autoreleased
    NSXMLNode* attributeForName(CFStringRef name) const;
    void addAttribute(NSXMLNode* attribute); // replaces one of the same name

    ~NSXMLElement() override;

private:
    friend class NSXMLNode;
    friend struct XMLBuilder;
    std::vector<NSRef<NSXMLNode*>> attributes_;
    std::vector<std::pair<NSRef<CFStringRef>, NSRef<CFStringRef>>> namespaces_; // prefix, URI declared here
};

class NSXMLDocument : public NSXMLNode {
    QV_OBJECT_CLASS(NSXMLDocument)
public:
    // Null, and *error (owned by the caller) when asked, for text that is no XML document.
    NSXMLDocument* initWithData(CFDataRef data, NSUInteger options, CFErrorRef* error);
    NSXMLDocument* initWithXMLString(CFStringRef text, NSUInteger options, CFErrorRef* error);
    NSXMLDocument* initWithRootElement(NSXMLElement* root);
    NSXMLElement* rootElement() const;
    CFDataRef XMLData() const; // autoreleased, UTF-8
};
