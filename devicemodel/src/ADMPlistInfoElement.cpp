// Information nodes over property-list values.

#include <devicemodel/ADMPlistInfoElement.h>

#include <foundation/NSDate.h>

#include "DMSupport.h"

#include <cctype>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <vector>

using qv::dm::UTF8;

const NSProtocol& ADMInfoValue::protocol() {
    static const NSProtocol p("ADMInfoValue", {},
                              {"stringValue", "numberValue", "dataValue", "dateValue", "value"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMInfoValue, ADMInfoValue::protocol());

const NSProtocol& ADMInfo::protocol() {
    static const NSProtocol p(
        "ADMInfo", {&ADMInfoValue::protocol()},
        {"count", "allInfos", "infoForPath:", "infoNamed:", "infoNamed:atIndex:", "infoNamed:withProperties:",
         "infoNamed:withPropertyValue:forProperty:", "name", "properties"});
    return p;
}
QV_REGISTER_PROTOCOL(ADMInfo, ADMInfo::protocol());

const NSClass& ADMPlistInfoElement::classObject() {
    static const NSClass c =
        NSClass::make<ADMPlistInfoElement, NSObject>("ADMPlistInfoElement").conformsTo(ADMInfo::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMPlistInfoElement);

// The text needs a date, a time and a numeric zone offset; 18:30:00 +0100 and 17:30:00 +0000 on
// one day are the same instant. Null text gives null.
CFDateRef DMDateFromDefaultString(CFStringRef text) {
    return text ? NSDate::dateWithStringCalendarFormat(text, CFSTR("%Y-%m-%d %H:%M:%S %z")) : nullptr;
}

CFNumberRef DMFloatNumberFromString(CFStringRef text) {
    std::string s = UTF8(text);
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    // The longest prefix that reads as a number, in the C locale.
    std::istringstream in(s.substr(i));
    // Without this the stream takes the global locale, where the decimal separator may be a comma.
    in.imbue(std::locale::classic());
    float f = 0;
    // Text without a leading number gives 0, and so does a number too large for a float, such as
    // 1e50; 12.5 GB gives 12.5. As the value is 32 bits wide, 16777217 comes back as 16777216.
    if (!(in >> f)) {
        f = 0;
    }
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberFloat32Type, &f)));
}

ADMPlistInfoElement* ADMPlistInfoElement::plistInfoWithName(CFStringRef name, id info) {
    return NSAutorelease(alloc()->initWithName(name, info));
}

// At most one flag is set, and the accessors below go by these flags before they cast info_. Null
// or a value of another type sets none, so such a node has no children and answers null for each
// kind of value.
ADMPlistInfoElement* ADMPlistInfoElement::initWithName(CFStringRef name, id info) {
    name_ = name;
    info_ = info;
    CFTypeID type = info ? CFGetTypeID(info) : 0;
    if (info == nullptr) {
    } else if (type == CFDictionaryGetTypeID()) {
        isDictionary_ = true;
    } else if (type == CFArrayGetTypeID()) {
        isArray_ = true;
    } else if (type == CFStringGetTypeID()) {
        isString_ = true;
    } else if (type == CFNumberGetTypeID() || type == CFBooleanGetTypeID()) {
        isNumber_ = true;
    } else if (type == CFDataGetTypeID()) {
        isData_ = true;
    } else if (type == CFDateGetTypeID()) {
        isDate_ = true;
    }
    return this;
}

// Allocates through the object's own class, so the children of a subclass node are of that
// subclass; the base class is the fallback when the cast gives null.
ADMPlistInfoElement* ADMPlistInfoElement::makeNode(CFStringRef name, id info) const {
    auto* node = NSObjectCast<ADMPlistInfoElement>(objcClass()->alloc());
    if (node == nullptr) {
        node = ADMPlistInfoElement::alloc();
    }
    return NSAutorelease(node->initWithName(name, info));
}

// Counts the nodes of allInfos, so dictionary entries whose key is not a string are left out:
// three entries, one with a number as key, give 2.
NSUInteger ADMPlistInfoElement::count() {
    CFArrayRef all = allInfos();
    return all ? static_cast<NSUInteger>(CFArrayGetCount(all)) : 0;
}

// The list is built on the first call and kept, so later calls return the same child nodes, while
// infoNamed makes a new node each time. The array belongs to this node, and a caller that needs it
// longer must retain it. A node that is neither dictionary nor array returns null.
CFArrayRef ADMPlistInfoElement::allInfos() {
    std::lock_guard<std::mutex> guard(lock_);
    if (infoList_ || (!isDictionary_ && !isArray_)) {
        return infoList_;
    }
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (isDictionary_) {
        auto d = static_cast<CFDictionaryRef>(info_.get());
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i) {
            if (CFGetTypeID(keys[i]) == CFStringGetTypeID()) {
                CFArrayAppendValue(list, NSId(makeNode(static_cast<CFStringRef>(keys[i]), values[i])));
            }
        }
    } else {
        auto a = static_cast<CFArrayRef>(info_.get());
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            CFArrayAppendValue(list, NSId(makeNode(nullptr, CFArrayGetValueAtIndex(a, i))));
        }
    }
    infoList_ = NSRef<CFArrayRef>::adopt(list);
    return infoList_;
}

ADMInfo* ADMPlistInfoElement::infoNamed(CFStringRef name) {
    if (!isDictionary_ || name == nullptr) {
        return nullptr;
    }
    id child = CFDictionaryGetValue(static_cast<CFDictionaryRef>(info_.get()), name);
    return child ? makeNode(name, child) : nullptr;
}

// For a dictionary only the name counts and the index is ignored; for an array it is the other way
// round. With 3 elements, index 2 is the last valid one and 3 gives null.
ADMInfo* ADMPlistInfoElement::infoNamedAtIndex(CFStringRef name, NSUInteger index) {
    if (isDictionary_) {
        return infoNamed(name);
    }
    if (!isArray_ || index == static_cast<NSUInteger>(NSNotFound)) {
        return nullptr;
    }
    auto a = static_cast<CFArrayRef>(info_.get());
    if (index >= static_cast<NSUInteger>(CFArrayGetCount(a))) {
        return nullptr;
    }
    return makeNode(nullptr, CFArrayGetValueAtIndex(a, static_cast<CFIndex>(index)));
}

// The properties are not compared, so a result says only that the name exists.
ADMInfo* ADMPlistInfoElement::infoNamedWithProperties(CFStringRef name, CFDictionaryRef) {
    return infoNamed(name);
}

ADMInfo* ADMPlistInfoElement::infoNamedWithPropertyValue(CFStringRef name, id, CFStringRef) {
    return infoNamed(name);
}

// Takes one dictionary level per step: in {a: {b: 5}} the path a/b gives an array holding the node
// for 5. A missing key or a step into anything but a dictionary gives null, so arrays cannot be
// crossed.
CFArrayRef ADMPlistInfoElement::infoForPath(CFStringRef path) {
    CFArrayRef steps = qv::dm::Split(path, CFSTR("/"));
    if (steps == nullptr) {
        return nullptr;
    }
    ADMInfo* node = this;
    for (CFIndex i = 0; node != nullptr && i < CFArrayGetCount(steps); ++i) {
        node = node->infoNamed(static_cast<CFStringRef>(CFArrayGetValueAtIndex(steps, i)));
    }
    if (node == nullptr) {
        return nullptr;
    }
    // The array needs the object pointer, which can differ from the ADMInfo pointer.
    const void* only = DMInfoObject(node);
    return static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, &only, 1, &kCFTypeArrayCallBacks)));
}

// Numbers are not turned into text here; they give null, as do containers and data.
CFStringRef ADMPlistInfoElement::stringValue() {
    if (isString_) {
        return static_cast<CFStringRef>(info_.get());
    }
    if (isDate_) {
        return NSDate::description(static_cast<CFDateRef>(info_.get()));
    }
    return nullptr;
}

CFNumberRef ADMPlistInfoElement::numberValue() {
    if (isNumber_) {
        return static_cast<CFNumberRef>(info_.get());
    }
    return isString_ ? DMFloatNumberFromString(static_cast<CFStringRef>(info_.get())) : nullptr;
}

// A dictionary is written out as an XML property list on each call, which gives null if it holds a
// value a property list cannot contain. Arrays give null.
CFDataRef ADMPlistInfoElement::dataValue() {
    if (isData_) {
        return static_cast<CFDataRef>(info_.get());
    }
    if (isDictionary_) {
        CFDataRef xml = CFPropertyListCreateData(nullptr, info_, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        return xml ? static_cast<CFDataRef>(CFAutorelease(xml)) : nullptr;
    }
    return nullptr;
}

CFDateRef ADMPlistInfoElement::dateValue() {
    if (isDate_) {
        return static_cast<CFDateRef>(info_.get());
    }
    return isString_ ? DMDateFromDefaultString(static_cast<CFStringRef>(info_.get())) : nullptr;
}

// The caller owns the returned string. The contents appear as an address only, so their values
// stay out of the text.
CFStringRef ADMPlistInfoElement::copyDescription() const {
    return CFStringCreateWithFormat(nullptr, nullptr,
                                    CFSTR("<%s: %p name = %@, properties = %@, contents = %p>"), className(),
                                    static_cast<const void*>(this), name_.get(), nullptr, info_.get());
}
