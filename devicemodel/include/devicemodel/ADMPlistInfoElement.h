#pragma once
// An information node over a property-list value: a dictionary's children are its entries (named by
// their keys), an array's its members (without name). Property-list nodes have no properties, so the
// lookups by property match by name alone.

#include <devicemodel/ADMInfo.h>

#include <mutex>

class ADMPlistInfoElement : public NSObject, public ADMInfo {
    QV_OBJECT_CLASS(ADMPlistInfoElement)
public:
    static ADMPlistInfoElement* plistInfoWithName(CFStringRef name, id info); // autoreleased
    ADMPlistInfoElement* init() { return initWithName(nullptr, nullptr); }
    ADMPlistInfoElement* initWithName(CFStringRef name, id info);

    NSUInteger count() override;
    CFArrayRef allInfos() override; // built once
    CFArrayRef infoForPath(CFStringRef path) override;
    ADMInfo* infoNamed(CFStringRef name) override;
    ADMInfo* infoNamedAtIndex(CFStringRef name, NSUInteger index) override;
    ADMInfo* infoNamedWithProperties(CFStringRef name, CFDictionaryRef properties) override;
    ADMInfo* infoNamedWithPropertyValue(CFStringRef name, id value, CFStringRef property) override;
    CFStringRef name() const override { return name_; }
    CFDictionaryRef properties() override { return nullptr; }

    CFStringRef stringValue() override; // a string, or a date's description
    CFNumberRef numberValue() override; // a number, or a string read as a single-precision number
    CFDataRef dataValue() override;     // data, or a dictionary as an XML property list
    CFDateRef dateValue() override;     // a date, or a string in the default date format
    id value() override { return info_; }

    bool isDictionary() const { return isDictionary_; }
    bool isArray() const { return isArray_; }
    bool isString() const { return isString_; }
    bool isNumber() const { return isNumber_; }
    bool isData() const { return isData_; }
    bool isDate() const { return isDate_; }

    CFStringRef copyDescription() const override;

private:
    // A new node of the receiver's class (autoreleased).
    ADMPlistInfoElement* makeNode(CFStringRef name, id info) const;

    bool isDictionary_ : 1 = false;
    bool isArray_ : 1 = false;
    bool isString_ : 1 = false;
    bool isNumber_ : 1 = false;
    bool isData_ : 1 = false;
    bool isDate_ : 1 = false;
    NSRef<CFStringRef> name_;
    NSRef<CFArrayRef> infoList_;
    NSRef<id> info_;
    std::mutex lock_; // the first allInfos
};

// The platform's default date text ("%Y-%m-%d %H:%M:%S %z"), read back as a date (autoreleased), or null.
CFDateRef DMDateFromDefaultString(CFStringRef text);
// A text read as a single-precision number the way text answers floatValue: leading blanks skipped, the
// longest number at the start, 0 when there is none (autoreleased).
CFNumberRef DMFloatNumberFromString(CFStringRef text);
