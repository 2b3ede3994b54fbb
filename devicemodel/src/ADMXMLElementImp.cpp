// XML nodes and elements of the information trees.

#include <devicemodel/ADMPlistInfoElement.h>
#include <devicemodel/ADMXMLElementImp.h>
#include <devicemodel/DMExtensions.h>

#include "DMSupport.h"

#include <algorithm>
#include <string>
#include <vector>

using qv::dm::UTF8;

namespace {

// Holds XML as a tree of reference-counted nodes and reads an element's subtree back as a string,
// an array or a dictionary. Children sit in one ordered array; an element also keeps a dictionary
// from identifier (name plus attributes) to child and a count of its element children. addElement
// feeds all three, and lookups by attribute try the dictionary before they scan the array. The
// dictionary's size against the count shows whether children repeat or differ, from which value()
// picks an array or a dictionary, kept in userInfo_. initWithName makes the containers, so it has
// to run first after alloc.
ADMXMLNodeImp* NodeOf(id object) {
    return NSObjectCast<ADMXMLNodeImp>(object);
}

// Checks the kind as well as the class, because the kind is a settable field: an ADMXMLElementImp
// whose kind is no longer kDMXMLElementKind comes out as null.
ADMXMLElementImp* ElementOf(id object) {
    auto* e = NSObjectCast<ADMXMLElementImp>(object);
    return e != nullptr && e->kind() == kDMXMLElementKind ? e : nullptr;
}

// CFEqual must not be given null, so nulls are settled first: two nulls count as equal, one null
// against a value does not.
bool BothNilOrEqual(CFTypeRef a, CFTypeRef b) {
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && CFEqual(a, b));
}

// A value compared with an attribute: a string as it is, anything else as it prints.
CFStringRef AsText(id value) {
    if (value == nullptr) {
        return nullptr;
    }
    if (CFGetTypeID(value) == CFStringGetTypeID()) {
        return static_cast<CFStringRef>(value);
    }
    // CFCopyDescription hands over a reference; autoreleasing it makes this path match the string
    // path, so callers never release the result.
    return static_cast<CFStringRef>(CFAutorelease(CFCopyDescription(value)));
}

} // namespace

const NSProtocol& ADMXMLNode::protocol() {
    // A function-local static is built on first call, so another static initializer can use it
    // whatever the order of the files, and its address stays valid for protocols that list it as a
    // parent.
    static const NSProtocol p("ADMXMLNode", {},
                              {"children", "name", "kind", "setKind:", "content", "setContent:", "userInfo",
                               "setUserInfo:", "isLeaf", "removeChildAtIndex:", "copy"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMXMLNode, ADMXMLNode::protocol());

const NSProtocol& ADMXMLElement::protocol() {
    static const NSProtocol p(
        "ADMXMLElement", {&ADMXMLNode::protocol()},
        {"elementsNamed:", "elementNamed:", "elementNamed:withAttributes:",
         "elementNamed:withAttributeValue:forAttribute:", "elementsForXPath:", "attributes",
         "setAttributes:", "namespaces", "stringRepresentation", "addElement:"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMXMLElement, ADMXMLElement::protocol());

const NSClass& ADMXMLNodeImp::classObject() {
    static const NSClass c =
        NSClass::make<ADMXMLNodeImp, NSObject>("ADMXMLNodeImp").conformsTo(ADMXMLNode::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMXMLNodeImp);

const NSClass& ADMXMLElementImp::classObject() {
    // Both conformances matter: isACopyOf asks for ADMXMLElement before it casts, and the info
    // methods at the end serve ADMInfo.
    static const NSClass c = NSClass::make<ADMXMLElementImp, ADMXMLNodeImp>("ADMXMLElementImp")
                                 .conformsTo(ADMXMLElement::protocol())
                                 .conformsTo(ADMInfo::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMXMLElementImp);

// ---- nodes ----
ADMXMLNodeImp* ADMXMLNodeImp::initWithName(CFStringRef name) {
    // Copying the name keeps a mutable string passed by the caller from changing the node later.
    name_ = name ? NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, name)) : nullptr;
    children_ = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 10, &kCFTypeArrayCallBacks));
    return this;
}

// The array retains the node, so the caller still has to release its own reference. Nothing but
// the array changes here: on an element, addElement is the call that also records identifier,
// count and text.
void ADMXMLNodeImp::addChild(NSObject* node) {
    if (node != nullptr) {
        CFArrayAppendValue(children_, NSId(node));
    }
}

void ADMXMLNodeImp::removeChildAtIndex(NSUInteger index) {
    // The index is unsigned, so this one test also drops a negative number converted by the
    // caller; an index out of range is ignored.
    if (index < static_cast<NSUInteger>(CFArrayGetCount(children_))) {
        CFArrayRemoveValueAtIndex(children_, static_cast<CFIndex>(index));
    }
}

void ADMXMLNodeImp::removeChildren() {
    CFArrayRemoveAllValues(children_);
    // An element's content_ only mirrors a text child, so it goes with the children. For other
    // kinds content_ is the node's own data and stays.
    if (kind_ == kDMXMLElementKind) {
        content_ = nullptr;
    }
}

// An empty list is reported as null, not as an empty array. The array returned is the live one,
// still owned by the node.
CFArrayRef ADMXMLNodeImp::children() {
    return CFArrayGetCount(children_) > 0 ? children_.get() : nullptr;
}

CFIndex ADMXMLNodeImp::childCount() const {
    return CFArrayGetCount(children_);
}

NSObject* ADMXMLNodeImp::childAtIndex(CFIndex index) const {
    if (index < 0 || index >= CFArrayGetCount(children_)) {
        return nullptr;
    }
    return NSObjectCast<NSObject>(CFArrayGetValueAtIndex(children_, index));
}

bool ADMXMLNodeImp::isLeaf() {
    CFIndex n = CFArrayGetCount(children_);
    if (n == 0) {
        return true;
    }
    // A node whose single child is text still counts as a leaf, so <a>5</a> is one, while
    // <a><b/></a> is not.
    ADMXMLNodeImp* only = n == 1 ? NodeOf(CFArrayGetValueAtIndex(children_, 0)) : nullptr;
    return only != nullptr && only->kind() == kDMXMLTextKind;
}

NSObject* ADMXMLNodeImp::copy() {
    // Allocating through objcClass() gives the copy the class of the object itself, so an element
    // is copied as an element. The caller owns the result.
    auto* made = NSObjectCast<ADMXMLNodeImp>(objcClass()->alloc());
    if (made == nullptr) {
        return nullptr;
    }
    copyInto(made);
    return made;
}

void ADMXMLNodeImp::copyInto(ADMXMLNodeImp* copy) {
    // Has to come first: it replaces the child array and the name, and an element's version also
    // resets the kind, which is then overwritten below.
    copy->initWithName(name_);
    copy->userInfo_ = userInfo_;
    copy->content_ = content_;
    copy->kind_ = kind_;
    for (CFIndex i = 0; i < CFArrayGetCount(children_); ++i) {
        ADMXMLNodeImp* child = NodeOf(CFArrayGetValueAtIndex(children_, i));
        if (child == nullptr) {
            continue;
        }
        NSObject* childCopy = child->copy();
        copy->addChild(childCopy);
        // The array holds its own reference by now, so the one that copy() returned is given up.
        NSRelease(childCopy);
    }
}

// Structural comparison shared by both isACopyOf versions. A node is not a copy of itself, and
// children must match pairwise in the same order.
bool ADMXMLNodeImp::nodeIsACopyOf(ADMXMLNodeImp* other) {
    if (other == nullptr || other == this || !BothNilOrEqual(name_, other->name_) || kind_ != other->kind_ ||
        !BothNilOrEqual(content_, other->content_) || childCount() != other->childCount()) {
        return false;
    }
    for (CFIndex i = 0; i < childCount(); ++i) {
        ADMXMLNodeImp* mine = NodeOf(CFArrayGetValueAtIndex(children_, i));
        // Goes through isACopyOf rather than this method, so that child elements have their
        // attributes and values compared too.
        if (mine == nullptr || !mine->isACopyOf(other->childAtIndex(i))) {
            return false;
        }
    }
    return true;
}

bool ADMXMLNodeImp::isACopyOf(NSObject* other) {
    if (other == nullptr || !other->conformsToProtocol(&ADMXMLNode::protocol())) {
        return false;
    }
    return nodeIsACopyOf(dynamic_cast<ADMXMLNodeImp*>(other));
}

CFStringRef ADMXMLNodeImp::copyDescription() const {
    // Character data has no tag or children to print, so it returns early. On both paths the
    // caller owns the string, as with CFCopyDescription.
    if (kind_ == kDMXMLCharacterDataKind) {
        return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s %p <![CDATA[%@]]>\n"), className(),
                                        static_cast<const void*>(this), content_.get());
    }
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    CFStringAppendFormat(text, nullptr, CFSTR("%s %p <%@"), className(), static_cast<const void*>(this),
                         name_.get());
    auto* element = dynamic_cast<const ADMXMLElementImp*>(this);
    CFDictionaryRef attributes = element ? element->attributes() : nullptr;
    CFIndex n = attributes ? CFDictionaryGetCount(attributes) : 0;
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(attributes, keys.data(), values.data());
    }
    for (CFIndex i = 0; i < n; ++i) {
        CFStringAppendFormat(text, nullptr, CFSTR(" %@=%@"), keys[i], values[i]);
    }
    CFStringAppend(text, CFSTR(">"));
    if (kind_ == kDMXMLTextKind && content_) {
        CFStringAppendFormat(text, nullptr, CFSTR("%@"), content_.get());
    }
    if (CFArrayGetCount(children_) > 0) {
        CFStringAppend(text, CFSTR("\n"));
    }
    for (CFIndex i = 0; i < CFArrayGetCount(children_); ++i) {
        // Each child prints itself through the same route, which makes the output recursive.
        CFStringRef child = CFCopyDescription(CFArrayGetValueAtIndex(children_, i));
        CFStringAppend(text, child);
        CFRelease(child);
    }
    CFStringAppendFormat(text, nullptr, CFSTR("</%@>\n"), name_.get());
    return text;
}

// ---- elements ----
ADMXMLElementImp* ADMXMLElementImp::initWithName(CFStringRef name) {
    // The base version creates the child array and sets the name; the kind is set afterwards to
    // mark the node as an element.
    ADMXMLNodeImp::initWithName(name);
    kind_ = kDMXMLElementKind;
    elementsCount_ = 0;
    elementCache_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 10, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return this;
}

void ADMXMLElementImp::setAttributes(CFDictionaryRef attributes) {
    attributes_ =
        attributes ? NSRef<CFDictionaryRef>::adopt(CFDictionaryCreateCopy(nullptr, attributes)) : nullptr;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The stored identifier was built from the old attributes; clearing it makes elementIdentifier
    // build a new one on the next call.
    identifier_ = nullptr;
}

// Keeps the derived state in step with a newly added child. The key is taken at this moment, so a
// child's attributes should be set before it is added: changing them later does not move its
// entry.
void ADMXMLElementImp::enterInCache(NSObject* node) {
    ADMXMLNodeImp* n = dynamic_cast<ADMXMLNodeImp*>(node);
    if (n == nullptr) {
        return;
    }
    if (n->kind() == kDMXMLElementKind) {
        if (auto* e = dynamic_cast<ADMXMLElementImp*>(node)) {
            ++elementsCount_;
            CFStringRef ident = e->elementIdentifier();
            if (ident != nullptr) {
                // A child with the same identifier replaces the earlier entry, while the count
                // above still grows. Two plain <Item/> children leave one entry and a count of 2,
                // which is what isArray looks for.
                CFDictionarySetValue(elementCache_, ident, NSId(e));
            }
        }
    } else if (n->kind() == kDMXMLTextKind) {
        // With several text children the last one added wins.
        content_ = n->content();
    }
}

void ADMXMLElementImp::addElement(NSObject* node) {
    if (node == nullptr) {
        return;
    }
    addChild(node);
    enterInCache(node);
}

// Children, text, count and dictionary are cleared together, since isArray and isMatrix compare
// the last two.
void ADMXMLElementImp::removeAllElements() {
    CFArrayRemoveAllValues(children_);
    content_ = nullptr;
    elementsCount_ = 0;
    CFDictionaryRemoveAllValues(elementCache_);
}

// Builds the lookup key: the name, then each attribute's key and value joined without separators.
// Connection with type=USB and id=3 gives "Connectionid3typeUSB".
CFStringRef ADMXMLElementImp::identifierNamed(CFStringRef name, CFDictionaryRef attributes) {
    std::string ident = UTF8(name);
    CFIndex n = attributes ? CFDictionaryGetCount(attributes) : 0;
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(attributes, keys.data(), values.data());
    }
    std::vector<std::pair<CFStringRef, CFStringRef>> pairs;
    for (CFIndex i = 0; i < n; ++i) {
        pairs.emplace_back(AsText(keys[i]), AsText(values[i]));
    }
    // A CFDictionary has no defined order, so keys are sorted; otherwise the same attributes could
    // yield different identifiers and miss the dictionary.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return CFStringCompare(a.first, b.first, kCFCompareCaseInsensitive) == kCFCompareLessThan;
    });
    for (const auto& [key, value] : pairs) {
        ident += UTF8(key) + UTF8(value);
    }
    return qv::dm::AutoString(ident);
}

// Same layout as the general form for exactly one attribute, so the two can be looked up in the
// same dictionary.
CFStringRef ADMXMLElementImp::identifierNamed(CFStringRef name, id value, CFStringRef attribute) {
    return qv::dm::AutoString(UTF8(name) + UTF8(attribute) + UTF8(AsText(value)));
}

// Computed on first use and kept until setAttributes clears it; the lock guards that exchange.
CFStringRef ADMXMLElementImp::elementIdentifier() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!identifier_) {
        identifier_ = identifierNamed(name_, attributes_);
    }
    return identifier_;
}

// Unlike elementIdentifier, this is rebuilt on every call and follows the dictionary's own order.
// With two or more attributes the texts may differ, so it is no key for elementCache_.
CFStringRef ADMXMLElementImp::identifier() {
    std::string ident = UTF8(name_);
    CFIndex n = attributes_ ? CFDictionaryGetCount(attributes_) : 0;
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    if (n > 0) {
        CFDictionaryGetKeysAndValues(attributes_, keys.data(), values.data());
    }
    for (CFIndex i = 0; i < n; ++i) {
        ident += UTF8(AsText(keys[i])) + UTF8(AsText(values[i]));
    }
    return qv::dm::AutoString(ident);
}

CFArrayRef ADMXMLElementImp::elementsNamed(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    CFMutableArrayRef found = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(children_); ++i) {
        ADMXMLNodeImp* child = NodeOf(CFArrayGetValueAtIndex(children_, i));
        // Matches nodes of any kind by name, whereas elementNamed accepts elements only. Null is
        // returned when nothing matches.
        if (child != nullptr && child->name() != nullptr && CFEqual(child->name(), name)) {
            CFArrayAppendValue(found, NSId(child));
        }
    }
    if (CFArrayGetCount(found) == 0) {
        CFRelease(found);
        return nullptr;
    }
    return static_cast<CFArrayRef>(CFAutorelease(found));
}

ADMXMLElementImp* ADMXMLElementImp::elementNamed(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(children_); ++i) {
        ADMXMLElementImp* child = ElementOf(CFArrayGetValueAtIndex(children_, i));
        if (child != nullptr && child->name() != nullptr && CFEqual(child->name(), name)) {
            return child;
        }
    }
    return nullptr;
}

ADMXMLElementImp* ADMXMLElementImp::elementNamedWithAttributes(CFStringRef name, CFDictionaryRef attributes) {
    if (name == nullptr) {
        return nullptr;
    }
    // An exact identifier is found without a scan. Among children with equal identifiers this
    // gives the last one added, while the scan below gives the first that matches.
    if (ADMXMLElementImp* cached =
            ElementOf(CFDictionaryGetValue(elementCache_, identifierNamed(name, attributes)))) {
        return cached;
    }
    // Stands in for the attributes of children that have none. It is released after the loop,
    // which ends on a match instead of returning.
    CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    ADMXMLElementImp* found = nullptr;
    for (CFIndex i = 0; found == nullptr && i < CFArrayGetCount(children_); ++i) {
        ADMXMLElementImp* child = ElementOf(CFArrayGetValueAtIndex(children_, i));
        if (child != nullptr && child->name() != nullptr && CFEqual(child->name(), name) &&
            com_qv_dmf_containsObjectsFromDictionary(child->attributes() ? child->attributes() : empty,
                                                     attributes)) {
            found = child;
        }
    }
    CFRelease(empty);
    return found;
}

ADMXMLElementImp* ADMXMLElementImp::elementNamedWithAttributeValue(CFStringRef name, id value,
                                                                   CFStringRef attribute) {
    if (name == nullptr) {
        return nullptr;
    }
    // Hits only for a child with that single attribute: Service, name, Print gives
    // "ServicenamePrint". A child that also has id=1 is stored as "Serviceid1namePrint" and is
    // left to the scan.
    if (ADMXMLElementImp* cached =
            ElementOf(CFDictionaryGetValue(elementCache_, identifierNamed(name, value, attribute)))) {
        return cached;
    }
    CFStringRef wanted = AsText(value);
    for (CFIndex i = 0; i < CFArrayGetCount(children_); ++i) {
        ADMXMLElementImp* child = ElementOf(CFArrayGetValueAtIndex(children_, i));
        if (child == nullptr || child->name() == nullptr || !CFEqual(child->name(), name)) {
            continue;
        }
        CFStringRef theirs = attribute ? qv::dm::StringFor(child->attributes(), attribute) : nullptr;
        if (theirs != nullptr && wanted != nullptr && CFEqual(theirs, wanted)) {
            return child;
        }
    }
    return nullptr;
}

// True when at least two element children all share one identifier.
bool ADMXMLElementImp::isArray() {
    return CFDictionaryGetCount(elementCache_) == 1 && elementsCount_ > 1;
}

// True when no two element children share an identifier. A single element child lands here, with 1
// entry and a count of 1, not in isArray.
bool ADMXMLElementImp::isMatrix() {
    return !isLeaf() && static_cast<uint64_t>(CFDictionaryGetCount(elementCache_)) == elementsCount_;
}

void ADMXMLElementImp::copyInto(ADMXMLNodeImp* copy) {
    auto* e = dynamic_cast<ADMXMLElementImp*>(copy);
    // A target that is not an element has no attributes or dictionary to fill, so only the node
    // part is copied.
    if (e == nullptr) {
        ADMXMLNodeImp::copyInto(copy);
        return;
    }
    e->initWithName(name_);
    e->userInfo_ = userInfo_;
    e->content_ = content_;
    e->kind_ = kind_;
    e->attributes_ = attributes_;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        e->identifier_ = identifier_;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(children_); ++i) {
        ADMXMLNodeImp* child = NodeOf(CFArrayGetValueAtIndex(children_, i));
        if (child == nullptr) {
            continue;
        }
        NSObject* childCopy = child->copy();
        e->addChild(childCopy);
        if (childCopy != nullptr) {
            ADMXMLNodeImp* n = dynamic_cast<ADMXMLNodeImp*>(childCopy);
            if (n != nullptr && n->kind() == kDMXMLElementKind) {
                if (auto* ce = dynamic_cast<ADMXMLElementImp*>(childCopy)) {
                    // addChild leaves the dictionary alone, so the copied child is entered here
                    // under its own identifier, and the entry points into the new tree, not the
                    // old one.
                    CFDictionarySetValue(e->elementCache_, ce->elementIdentifier(), NSId(ce));
                }
            } else if (n != nullptr && n->kind() == kDMXMLTextKind) {
                e->content_ = n->content();
            }
        }
        NSRelease(childCopy);
    }
    // The loop does not count, so the total is carried over from the source.
    e->elementsCount_ = elementsCount_;
}

bool ADMXMLElementImp::isACopyOf(NSObject* other) {
    if (other == nullptr || !other->conformsToProtocol(&ADMXMLElement::protocol())) {
        return false;
    }
    auto* e = dynamic_cast<ADMXMLElementImp*>(other);
    // Calling value() may compute and store the values of both elements as a side effect of the
    // comparison.
    if (e == nullptr || e == this || !BothNilOrEqual(value(), e->value()) ||
        !BothNilOrEqual(attributes_, e->attributes_)) {
        return false;
    }
    return nodeIsACopyOf(e);
}

// ---- the ADMInfo side ----
CFArrayRef ADMXMLElementImp::allInfos() {
    CFMutableArrayRef found = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(children_); ++i) {
        if (ADMXMLElementImp* child = ElementOf(CFArrayGetValueAtIndex(children_, i))) {
            CFArrayAppendValue(found, NSId(child));
        }
    }
    if (CFArrayGetCount(found) == 0) {
        CFRelease(found);
        return nullptr;
    }
    return static_cast<CFArrayRef>(CFAutorelease(found));
}

CFArrayRef ADMXMLElementImp::infoForPath(CFStringRef path) {
    return elementsForXPath(path);
}

ADMInfo* ADMXMLElementImp::infoNamed(CFStringRef name) {
    return elementNamed(name);
}

ADMInfo* ADMXMLElementImp::infoNamedAtIndex(CFStringRef name, NSUInteger index) {
    CFArrayRef named = elementsNamed(name);
    if (named == nullptr || index >= static_cast<NSUInteger>(CFArrayGetCount(named))) {
        return nullptr;
    }
    // The index counts every child with that name, whatever its kind; if the one at that place is
    // not an element, the result is null.
    return ElementOf(CFArrayGetValueAtIndex(named, static_cast<CFIndex>(index)));
}

ADMInfo* ADMXMLElementImp::infoNamedWithProperties(CFStringRef name, CFDictionaryRef properties) {
    return elementNamedWithAttributes(name, properties);
}

ADMInfo* ADMXMLElementImp::infoNamedWithPropertyValue(CFStringRef name, id value, CFStringRef property) {
    return elementNamedWithAttributeValue(name, value, property);
}

// Turns the subtree into a CF object, recursively. Items a and b under two <Item> tags give the
// array (a, b); <A>1</A><B>2</B> gives a dictionary with A=1 and B=2.
id ADMXMLElementImp::value() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A value set from outside or computed earlier takes precedence over the children.
    if (userInfo_) {
        return userInfo_;
    }
    if (kind_ == kDMXMLTextKind && isLeaf()) {
        return content_;
    }
    CFIndex n = CFArrayGetCount(children_);
    if (n == 1) {
        ADMXMLNodeImp* only = NodeOf(CFArrayGetValueAtIndex(children_, 0));
        if (only != nullptr && only->kind() == kDMXMLTextKind) {
            userInfo_ = only->content();
            return userInfo_;
        }
    }
    if (isArray()) {
        CFMutableArrayRef values = CFArrayCreateMutable(nullptr, n, &kCFTypeArrayCallBacks);
        for (CFIndex i = 0; i < n; ++i) {
            ADMXMLElementImp* child = ElementOf(CFArrayGetValueAtIndex(children_, i));
            id v = child ? child->value() : nullptr;
            // Children without a value are left out, so the array can be shorter than the child
            // list and positions need not line up.
            if (v != nullptr) {
                CFArrayAppendValue(values, v);
            }
        }
        userInfo_ = NSRef<id>::adopt(values);
    } else if (isMatrix()) {
        CFMutableDictionaryRef values = CFDictionaryCreateMutable(nullptr, n, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
        for (CFIndex i = 0; i < n; ++i) {
            ADMXMLElementImp* child = ElementOf(CFArrayGetValueAtIndex(children_, i));
            if (child == nullptr) {
                continue;
            }
            id v = child->value();
            // Keyed by full identifier, not by bare name, so children that share a name but differ
            // in attributes stay apart. A null value cannot go into this dictionary, hence the
            // substitute.
            CFDictionarySetValue(values, child->elementIdentifier(), v ? v : CFSTR(""));
        }
        userInfo_ = NSRef<id>::adopt(values);
    }
    // Still null for an empty element or a mixture: children A, A, B give 2 identifiers for 3
    // elements, which is neither array nor matrix.
    return userInfo_;
}

CFStringRef ADMXMLElementImp::stringValue() {
    if (!isLeaf()) {
        return nullptr;
    }
    id v = value();
    // The type check is needed because userInfo_ can hold any object, even on a leaf.
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

CFNumberRef ADMXMLElementImp::numberValue() {
    CFStringRef text = stringValue();
    return text ? DMFloatNumberFromString(text) : nullptr;
}

CFDataRef ADMXMLElementImp::dataValue() {
    CFStringRef text = stringValue();
    if (text == nullptr) {
        return nullptr;
    }
    // Decoding is tried first, so text the decoder accepts never reaches the fallback, which
    // returns the text's UTF-8 bytes.
    if (CFDataRef decoded = com_qv_dmf_dataDecodedWithBase64(text)) {
        return decoded;
    }
    std::string bytes = UTF8(text);
    return qv::dm::AutoData(bytes.data(), bytes.size());
}

CFDateRef ADMXMLElementImp::dateValue() {
    return DMDateFromDefaultString(stringValue());
}
