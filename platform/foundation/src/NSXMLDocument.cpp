// XML trees read by libxml2 and written back as text.

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSXMLDocument.h>

#include "FoundationSupport.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

// Parses XML with libxml2, copies the result into a tree of NSXMLNode objects and writes such
// trees back as text. initWithData runs the parser, XMLBuilder makes the copy, and the libxml2
// tree is freed before the call returns. Parents own their children and attributes through NSRef,
// while parent_ is a plain pointer back, so code that takes a node out of a tree has to clear it.
// appendXML and appendText walk the tree by kind_ to produce markup or plain text.
const CFStringRef NSXMLParserErrorDomain = CFSTR("NSXMLParserErrorDomain");

namespace {

// Copies the UTF-16 units; null gives an empty text, so callers can pass a name or value that was
// never set.
std::u16string Chars(CFStringRef s) {
    if (s == nullptr) {
        return std::u16string();
    }
    CFIndex n = CFStringGetLength(s);
    std::u16string out(static_cast<size_t>(n), u'\0');
    CFStringGetCharacters(s, CFRangeMake(0, n), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

// Both overloads return a reference the caller must adopt, autorelease or release. Null becomes
// the empty string, which is how the missing prefix of a default namespace is stored.
CFStringRef MakeString(const xmlChar* utf8) {
    return qv::foundation::CreateString(utf8 ? reinterpret_cast<const char*>(utf8) : "");
}

CFStringRef MakeString(const std::u16string& chars) {
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(chars.data()),
                                        static_cast<CFIndex>(chars.size()));
}

// Tests for the four characters XML counts as white space. Null and empty text pass as well.
bool AllWhitespace(const xmlChar* text) {
    for (const xmlChar* p = text; p && *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
            return false;
        }
    }
    return true;
}

// Quotes are replaced only in attribute values, which are written between double quotes. So a<"b"
// becomes a&lt;"b" as text and a&lt;&quot;b&quot; as an attribute.
void Escape(std::u16string& out, const std::u16string& text, bool attribute) {
    for (char16_t c : text) {
        switch (c) {
        case '&':
            out += u"&amp;";
            break;
        case '<':
            out += u"&lt;";
            break;
        case '>':
            out += u"&gt;";
            break;
        case '"':
            if (attribute) {
                out += u"&quot;";
                break;
            }
            out += c;
            break;
        default:
            out += c;
            break;
        }
    }
}

// Fills *error with an object the caller must release. Without a libxml2 error the fallback text
// and code 1 are used.
void SetError(CFErrorRef* error, const xmlError* e, const char* fallback) {
    if (error == nullptr) {
        return;
    }
    std::string text = e && e->message ? std::string(e->message) : std::string(fallback);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (e != nullptr && e->line > 0) {
        text = "line " + std::to_string(e->line) + ": " + text;
    }
    CFStringRef description = qv::foundation::CreateString(text);
    const void* key = kCFErrorLocalizedDescriptionKey;
    const void* value = description;
    CFDictionaryRef info = CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    *error = CFErrorCreate(nullptr, NSXMLParserErrorDomain, e ? e->code : 1, info);
    // The error holds info, and info holds the description, so the local references can go.
    CFRelease(info);
    CFRelease(description);
}

} // namespace

// Turns libxml2's tree into ours.
struct XMLBuilder {
    // When false, text nodes made up of white space alone are dropped, such as the line breaks and
    // indentation between tags.
    bool preserveWhitespace;

    // Converts a sibling list in document order and, together with make, descends through the
    // whole tree. A null from make is a node left out on purpose. adopt takes over the reference
    // that alloc gave.
    void addChildren(NSXMLNode* parent, xmlNodePtr first) {
        for (xmlNodePtr n = first; n != nullptr; n = n->next) {
            NSXMLNode* child = make(n);
            if (child != nullptr) {
                child->parent_ = parent;
                parent->children_.push_back(NSRef<NSXMLNode*>::adopt(child));
            }
        }
    }

    // Returns a new node owned by the caller, with parent_ still unset for addChildren to fill in,
    // or null for a node to leave out.
    NSXMLNode* make(xmlNodePtr n) {
        switch (n->type) {
        case XML_ELEMENT_NODE: {
            NSXMLElement* e = NSXMLElement::alloc();
            e->kind_ = NSXMLElementKind;
            std::string name = reinterpret_cast<const char*>(n->name);
            // libxml2 keeps prefix and local name apart; here they are joined, so prefix "svg" and
            // name "rect" become "svg:rect". localName() and prefix() split them again.
            if (n->ns != nullptr && n->ns->prefix != nullptr) {
                name = std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":" + name;
            }
            e->name_ = NSRef<CFStringRef>::adopt(qv::foundation::CreateString(name));
            if (n->ns != nullptr && n->ns->href != nullptr) {
                e->uri_ = NSRef<CFStringRef>::adopt(MakeString(n->ns->href));
            }
            // nsDef lists only the declarations written on this element, not those inherited from
            // ancestors, so writing the tree back does not repeat them on each level.
            for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) {
                e->namespaces_.emplace_back(NSRef<CFStringRef>::adopt(MakeString(ns->prefix)),
                                            NSRef<CFStringRef>::adopt(MakeString(ns->href)));
            }
            for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
                NSXMLNode* attr = NSXMLNode::alloc();
                attr->kind_ = NSXMLAttributeKind;
                std::string an = reinterpret_cast<const char*>(a->name);
                if (a->ns != nullptr && a->ns->prefix != nullptr) {
                    an = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" + an;
                    attr->uri_ = NSRef<CFStringRef>::adopt(MakeString(a->ns->href));
                }
                attr->name_ = NSRef<CFStringRef>::adopt(qv::foundation::CreateString(an));
                // An attribute's value is a list of nodes; this joins them into one text, with the
                // 1 asking for entities to be replaced. The result is allocated, hence the
                // xmlFree, and may be null for an empty value, which MakeString turns into "".
                xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
                attr->value_ = NSRef<CFStringRef>::adopt(MakeString(v));
                xmlFree(v);
                attr->parent_ = e;
                e->attributes_.push_back(NSRef<NSXMLNode*>::adopt(attr));
            }
            addChildren(e, n->children);
            return e;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            // White space inside a CDATA section was written on purpose, so it is kept. The
            // section becomes an ordinary text node and is later written back escaped, not as
            // CDATA.
            if (!preserveWhitespace && n->type == XML_TEXT_NODE && AllWhitespace(n->content)) {
                return nullptr;
            }
            return text(n->content);
        case XML_COMMENT_NODE: {
            NSXMLNode* c = NSXMLNode::alloc();
            c->kind_ = NSXMLCommentKind;
            c->value_ = NSRef<CFStringRef>::adopt(MakeString(n->content));
            return c;
        }
        case XML_PI_NODE: {
            NSXMLNode* pi = NSXMLNode::alloc();
            pi->kind_ = NSXMLProcessingInstructionKind;
            pi->name_ = NSRef<CFStringRef>::adopt(MakeString(n->name));
            pi->value_ = NSRef<CFStringRef>::adopt(MakeString(n->content));
            return pi;
        }
        // Other node types, such as a document type declaration, do not enter the tree and so are
        // missing from the text written back.
        default:
            return nullptr;
        }
    }

    static NSXMLNode* text(const xmlChar* content) {
        NSXMLNode* t = NSXMLNode::alloc();
        t->kind_ = NSXMLTextKind;
        t->value_ = NSRef<CFStringRef>::adopt(MakeString(content));
        return t;
    }
};

// ---- nodes ----
const NSClass& NSXMLNode::classObject() {
    static const NSClass c = NSClass::make<NSXMLNode, NSObject>("NSXMLNode")
                                 .method<&NSXMLNode::stringValue>("stringValue")
                                 .method<&NSXMLNode::name>("name");
    return c;
}
QV_REGISTER_CLASS(NSXMLNode);

NSXMLNode::~NSXMLNode() {
    // Children that others still hold no longer have a parent.
    for (auto& c : children_) {
        // A child may already have been given to another parent, whose pointer must then stay.
        if (c->parent_ == this) {
            c->parent_ = nullptr;
        }
    }
}

// The returned node is autoreleased, so it lasts only until the pool drains unless a tree or the
// caller holds it. Null text is stored as an empty string.
NSXMLNode* NSXMLNode::textWithStringValue(CFStringRef text) {
    NSXMLNode* t = alloc();
    t->kind_ = NSXMLTextKind;
    t->value_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, text ? text : CFSTR("")));
    return NSAutorelease(t);
}

NSXMLNode* NSXMLNode::attributeWithName(CFStringRef name, CFStringRef value) {
    NSXMLNode* a = alloc();
    a->kind_ = NSXMLAttributeKind;
    a->name_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, name ? name : CFSTR("")));
    a->value_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, value ? value : CFSTR("")));
    return NSAutorelease(a);
}

// "svg:rect" gives "rect", and a name without a colon comes back whole. A node without a name
// gives null.
CFStringRef NSXMLNode::localName() const {
    if (!name_) {
        return nullptr;
    }
    std::u16string n = Chars(name_);
    size_t colon = n.find(u':');
    return static_cast<CFStringRef>(
        CFAutorelease(MakeString(colon == std::u16string::npos ? n : n.substr(colon + 1))));
}

// "svg:rect" gives "svg". A name without a colon and a missing name both give an empty string, not
// null.
CFStringRef NSXMLNode::prefix() const {
    std::u16string n = Chars(name_);
    size_t colon = n.find(u':');
    return static_cast<CFStringRef>(
        CFAutorelease(MakeString(colon == std::u16string::npos ? std::u16string() : n.substr(0, colon))));
}

// Collects text in document order and passes over comments and processing instructions:
// <a>x<b>y</b><!--z--></a> gives "xy".
void NSXMLNode::appendText(std::u16string& out) const {
    if (kind_ == NSXMLTextKind) {
        out += Chars(value_);
        return;
    }
    if (kind_ == NSXMLElementKind || kind_ == NSXMLDocumentKind) {
        for (const auto& c : children_) {
            c->appendText(out);
        }
    }
}

// Elements and documents have no text of their own, so theirs is gathered from below; other kinds
// return value_.
CFStringRef NSXMLNode::stringValue() const {
    std::u16string out;
    if (kind_ == NSXMLElementKind || kind_ == NSXMLDocumentKind) {
        appendText(out);
    } else {
        out = Chars(value_);
    }
    return static_cast<CFStringRef>(CFAutorelease(MakeString(out)));
}

void NSXMLNode::setStringValue(CFStringRef text) {
    value_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, text ? text : CFSTR("")));
}

NSXMLNode* NSXMLNode::childAtIndex(NSUInteger index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
}

// Returns null, not an empty array, when there are no children, whereas attributes() returns an
// empty array. The array is a snapshot, so changing the tree later does not alter it.
CFArrayRef NSXMLNode::children() const {
    if (children_.empty()) {
        return nullptr;
    }
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& c : children_) {
        CFArrayAppendValue(out, NSId(c.get()));
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

// Writes this node and everything below it onto out, adding no line breaks or indentation. Names,
// comments and instructions go out as stored; only text, attribute values and namespace URIs are
// escaped.
void NSXMLNode::appendXML(std::u16string& out) const {
    switch (kind_) {
    case NSXMLDocumentKind:
        out += u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        for (const auto& c : children_) {
            c->appendXML(out);
        }
        break;
    case NSXMLElementKind: {
        // The cast relies on NSXMLElementKind being given to NSXMLElement objects only. XMLBuilder
        // and initWithName keep to that, and new code that sets kind_ must too.
        auto* e = static_cast<const NSXMLElement*>(this);
        out += u"<" + Chars(name_);
        for (const auto& [prefix, uri] : e->namespaces_) {
            // An empty prefix stands for the default namespace and is written as xmlns="..."; a
            // prefix "svg" gives xmlns:svg="...".
            out += CFStringGetLength(prefix) > 0 ? u" xmlns:" + Chars(prefix) : std::u16string(u" xmlns");
            out += u"=\"";
            Escape(out, Chars(uri), true);
            out += u"\"";
        }
        for (const auto& a : e->attributes_) {
            out += u" " + Chars(a->name_) + u"=\"";
            Escape(out, Chars(a->value_), true);
            out += u"\"";
        }
        // An element without children takes the short form, so <a></a> is read and written back as
        // <a/>.
        if (children_.empty()) {
            out += u"/>";
            break;
        }
        out += u">";
        for (const auto& c : children_) {
            c->appendXML(out);
        }
        out += u"</" + Chars(name_) + u">";
        break;
    }
    case NSXMLTextKind:
        Escape(out, Chars(value_), false);
        break;
    case NSXMLCommentKind:
        out += u"<!--" + Chars(value_) + u"-->";
        break;
    case NSXMLProcessingInstructionKind:
        out += u"<?" + Chars(name_) + u" " + Chars(value_) + u"?>";
        break;
    case NSXMLAttributeKind:
        out += Chars(name_) + u"=\"";
        Escape(out, Chars(value_), true);
        out += u"\"";
        break;
    default:
        break;
    }
}

CFStringRef NSXMLNode::XMLString() const {
    std::u16string out;
    appendXML(out);
    return static_cast<CFStringRef>(CFAutorelease(MakeString(out)));
}

// The same text as XMLString(), but the caller owns the result instead of the autorelease pool.
CFStringRef NSXMLNode::copyDescription() const {
    std::u16string out;
    appendXML(out);
    return MakeString(out);
}

// ---- elements ----
const NSClass& NSXMLElement::classObject() {
    static const NSClass c = NSClass::make<NSXMLElement, NSXMLNode>("NSXMLElement");
    return c;
}
QV_REGISTER_CLASS(NSXMLElement);

NSXMLElement::~NSXMLElement() {
    // As with children, an attribute that someone still holds must not keep pointing at a
    // destroyed element.
    for (auto& a : attributes_) {
        if (a->parent_ == this) {
            a->parent_ = nullptr;
        }
    }
}

NSXMLElement* NSXMLElement::initWithName(CFStringRef name) {
    kind_ = NSXMLElementKind;
    name_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, name ? name : CFSTR("")));
    return this;
}

// A null or empty stringValue leaves the element without children, so it is written as <name/>.
NSXMLElement* NSXMLElement::initWithName(CFStringRef name, CFStringRef stringValue) {
    initWithName(name);
    setStringValue(stringValue);
    return this;
}

// Looks at direct children only and compares the full name, prefix included: "rect" does not find
// <svg:rect>. A null name gives an empty array.
CFArrayRef NSXMLElement::elementsForName(CFStringRef name) const {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& c : children_) {
        if (c->kind_ == NSXMLElementKind && name != nullptr && CFEqual(c->name_, name)) {
            CFArrayAppendValue(out, NSId(c.get()));
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

// Finds direct children whatever prefix they use, so <svg:rect> and <s:rect> both match "rect" if
// their namespace URI is the one asked for.
CFArrayRef NSXMLElement::elementsForLocalName(CFStringRef localName, CFStringRef URI) const {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    {
        NSAutoreleasePool pool; // for the local names; the answer is autoreleased outside it
        for (const auto& c : children_) {
            if (c->kind_ != NSXMLElementKind || localName == nullptr || !CFEqual(c->localName(), localName)) {
                continue;
            }
            // A null URI matches only elements in no namespace; it does not mean any namespace.
            bool sameURI =
                (URI == nullptr && !c->uri_) || (URI != nullptr && c->uri_ && CFEqual(c->uri_, URI));
            if (sameURI) {
                CFArrayAppendValue(out, NSId(c.get()));
            }
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

// Moves the node if it already has a parent, so it does not end up in two lists. Adding a child
// its own parent already holds moves it to the end.
void NSXMLElement::addChild(NSXMLNode* child) {
    if (child == nullptr || child == this) {
        return;
    }
    // The old parent may hold the last reference, so the erase below could destroy the child
    // before it is added here.
    NSRef<NSXMLNode*> keep(child);
    if (child->parent_ != nullptr) {
        auto& siblings = child->parent_->children_;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (it->get() == child) {
                siblings.erase(it);
                break;
            }
        }
    }
    child->parent_ = this;
    children_.push_back(keep);
}

void NSXMLElement::removeChildAtIndex(NSUInteger index) {
    if (index < children_.size()) {
        // Cleared before the erase, because the erase may destroy the child. An index past the end
        // is ignored.
        children_[index]->parent_ = nullptr;
        children_.erase(children_.begin() + static_cast<long>(index));
    }
}

// Replaces all children, elements included, with a single text node; null or empty text just
// removes them. Each old child loses its parent_ first, since others may still hold it.
void NSXMLElement::setStringValue(CFStringRef text) {
    for (auto& c : children_) {
        c->parent_ = nullptr;
    }
    children_.clear();
    if (text != nullptr && CFStringGetLength(text) > 0) {
        NSXMLNode* t = NSXMLNode::alloc();
        t->kind_ = NSXMLTextKind;
        t->value_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, text));
        t->parent_ = this;
        children_.push_back(NSRef<NSXMLNode*>::adopt(t));
    }
}

CFArrayRef NSXMLElement::attributes() const {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& a : attributes_) {
        CFArrayAppendValue(out, NSId(a.get()));
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

// Compares the full name with its prefix and returns null if there is no such attribute. The node
// stays owned by the element.
NSXMLNode* NSXMLElement::attributeForName(CFStringRef name) const {
    for (const auto& a : attributes_) {
        if (name != nullptr && CFEqual(a->name_, name)) {
            return a;
        }
    }
    return nullptr;
}

// Keeps names unique within the element: an attribute with a name already present takes the old
// one's place in the order, and a new name goes to the end. Nodes of another kind are ignored.
void NSXMLElement::addAttribute(NSXMLNode* attribute) {
    if (attribute == nullptr || attribute->kind_ != NSXMLAttributeKind) {
        return;
    }
    for (auto& a : attributes_) {
        if (CFEqual(a->name_, attribute->name_)) {
            // The old attribute is detached before the assignment, which may free it. Setting the
            // new parent_ afterwards also gives the right result when the same node is added
            // again.
            a->parent_ = nullptr;
            a = attribute;
            attribute->parent_ = this;
            return;
        }
    }
    attribute->parent_ = this;
    attributes_.emplace_back(attribute);
}

// ---- documents ----
const NSClass& NSXMLDocument::classObject() {
    static const NSClass c = NSClass::make<NSXMLDocument, NSXMLNode>("NSXMLDocument");
    return c;
}
QV_REGISTER_CLASS(NSXMLDocument);

// On failure this object releases itself and returns null, so the caller must go on with the
// returned pointer, not the one it called. *error is null after a success and otherwise holds an
// error the caller must release.
NSXMLDocument* NSXMLDocument::initWithData(CFDataRef data, NSUInteger options, CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    kind_ = NSXMLDocumentKind;
    if (data == nullptr || CFDataGetLength(data) == 0) {
        SetError(error, nullptr, "no XML data");
        release();
        return nullptr;
    }
    bool tidy = (options & NSXMLDocumentTidyXML) != 0;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) {
        SetError(error, nullptr, "the XML parser cannot be made");
        release();
        return nullptr;
    }
    // NONET keeps the parser from fetching anything over the network, and the other two stop it
    // from printing to stderr, since the error is read from the context instead.
    int parseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (tidy) {
        // Lets the parser return what it could make of malformed input.
        parseOptions |= XML_PARSE_RECOVER;
    }
    xmlDocPtr doc =
        xmlCtxtReadMemory(context, reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                          static_cast<int>(CFDataGetLength(data)), nullptr, nullptr, parseOptions);
    // A document returned by the parser may still be malformed, so wellFormed is checked as well,
    // except with the tidy option, which accepts repaired input. A root element is required in
    // both cases.
    bool ok = doc != nullptr && xmlDocGetRootElement(doc) != nullptr && (tidy || context->wellFormed);
    if (!ok) {
        // The error belongs to the context, so its text is copied by SetError before the context
        // is freed.
        const xmlError* e = xmlCtxtGetLastError(context);
        SetError(error, e, "not an XML document");
        if (doc != nullptr) {
            xmlFreeDoc(doc);
        }
        xmlFreeParserCtxt(context);
        release();
        return nullptr;
    }
    XMLBuilder builder{(options & NSXMLNodePreserveWhitespace) != 0};
    // Only the children are copied, because this object itself stands for the document node.
    builder.addChildren(this, doc->children);
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(context);
    return this;
}

NSXMLDocument* NSXMLDocument::initWithXMLString(CFStringRef text, NSUInteger options, CFErrorRef* error) {
    std::string bytes = qv::foundation::UTF8(text);
    // The temporary data is released when this pool ends. By then the tree has been built from
    // copies and no longer needs the bytes.
    NSAutoreleasePool pool;
    CFDataRef data = static_cast<CFDataRef>(CFAutorelease(CFDataCreate(
        nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()))));
    return initWithData(data, options, error);
}

// A null root gives an empty document, for which rootElement() returns null.
NSXMLDocument* NSXMLDocument::initWithRootElement(NSXMLElement* root) {
    kind_ = NSXMLDocumentKind;
    if (root != nullptr) {
        root->parent_ = this;
        children_.emplace_back(root);
    }
    return this;
}

// Comments and processing instructions may stand before the root, so the first child of element
// kind is looked for.
NSXMLElement* NSXMLDocument::rootElement() const {
    for (const auto& c : children_) {
        if (c->kind() == NSXMLElementKind) {
            return static_cast<NSXMLElement*>(c.get());
        }
    }
    return nullptr;
}

// The bytes are UTF-8 to match the encoding named in the declaration that appendXML writes; the
// two must change together.
CFDataRef NSXMLDocument::XMLData() const {
    std::string text = qv::foundation::UTF8(XMLString());
    return static_cast<CFDataRef>(CFAutorelease(CFDataCreate(
        nullptr, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()))));
}
