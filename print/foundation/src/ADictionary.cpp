/*
 * Wraps a mutable platform dictionary with typed setters and getters, property list reading and
 * writing, merging and iteration. Whether a source is shared or copied depends on its static type:
 * another ADictionary or a CFMutableDictionaryRef is shared by reference, a CFDictionaryRef is
 * copied. The setters funnel into one SetValue that ignores null, and the typed getters go through
 * GetValue and then check the stored type. After Detach or an assignment from null there is no
 * dictionary: writes do nothing and reads find nothing.
 */
#include "host/ADictionary.h"

#include <vector>

namespace {

CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Answers an owned dictionary, or null when the data is missing, cannot be parsed or has another
// top level. Both branches ask for mutable containers, and that is what makes the final cast to a
// mutable dictionary valid.
CFMutableDictionaryRef ReadPropertyList(CFDataRef data, ADictionary::EDataFormat format) {
    if (!data)
        return nullptr;
    CFPropertyListRef list = nullptr;
    if (format == ADictionary::kXMLFormat) {
        list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data,
                                               kCFPropertyListMutableContainersAndLeaves, nullptr);
    } else {
        // The stream reads the bytes of data in place, so data must outlive it. kCFAllocatorNull
        // keeps the stream from freeing bytes it does not own.
        CFReadStreamRef stream = CFReadStreamCreateWithBytesNoCopy(
            kCFAllocatorDefault, CFDataGetBytePtr(data), CFDataGetLength(data), kCFAllocatorNull);
        if (!stream)
            return nullptr;
        if (CFReadStreamOpen(stream)) {
            // Length 0 means read to the end of the stream.
            list = CFPropertyListCreateWithStream(
                kCFAllocatorDefault, stream, 0, kCFPropertyListMutableContainersAndLeaves, nullptr, nullptr);
            CFReadStreamClose(stream);
        }
        CFRelease(stream);
    }
    if (!list)
        return nullptr;
    // Every caller expects a dictionary; any other top level is refused.
    if (CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        CFRelease(list);
        return nullptr;
    }
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(list));
}

// Compares by content through nested dictionaries and arrays. Two nulls are equal, and null
// differs from an empty container. Types must match before values are looked at, so the number 1
// and the boolean true are different.
bool DeepEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    CFTypeID type = CFGetTypeID(a);
    if (type != CFGetTypeID(b))
        return false;
    if (type == CFStringGetTypeID() || type == CFNumberGetTypeID() || type == CFBooleanGetTypeID())
        return CFEqual(a, b);
    if (type == CFDictionaryGetTypeID()) {
        auto first = static_cast<CFDictionaryRef>(a);
        auto second = static_cast<CFDictionaryRef>(b);
        CFIndex count = CFDictionaryGetCount(first);
        // Equal counts make a one-way search enough: if each key of first is also in second,
        // neither can hold an extra one. {a, b} against {a, c} fails at b, and {a} against {a, b}
        // fails here.
        if (count != CFDictionaryGetCount(second))
            return false;
        std::vector<const void*> keys(static_cast<size_t>(count));
        std::vector<const void*> values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(first, keys.data(), values.data());
        for (CFIndex i = 0; i < count; ++i) {
            const void* other = nullptr;
            if (!CFDictionaryGetValueIfPresent(second, keys[static_cast<size_t>(i)], &other))
                return false;
            if (!DeepEqual(values[static_cast<size_t>(i)], other))
                return false;
        }
        return true;
    }
    if (type == CFArrayGetTypeID()) {
        auto first = static_cast<CFArrayRef>(a);
        auto second = static_cast<CFArrayRef>(b);
        CFIndex count = CFArrayGetCount(first);
        if (count != CFArrayGetCount(second))
            return false;
        for (CFIndex i = 0; i < count; ++i)
            if (!DeepEqual(CFArrayGetValueAtIndex(first, i), CFArrayGetValueAtIndex(second, i)))
                return false;
        return true;
    }
    // Data, dates and everything else are never equal unless they are the same object.
    return false;
}

} // namespace

// Lets the visit start from the applier; it does the same as calling Apply on the dictionary.
void ADictionary::IDictionaryApplier::ApplyTo(ADictionary& dictionary) {
    dictionary.Apply(*this);
}

ADictionary::ADictionary() : fDictionary(NewDictionary()) {}

// Shares the caller's dictionary and adds a reference, so edits made on either side are seen by
// both. Null gives a fresh empty dictionary, unlike assignment from null, which leaves none.
ADictionary::ADictionary(CFMutableDictionaryRef dictionary) {
    fDictionary = dictionary ? static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFRetain(dictionary)))
                             : NewDictionary();
}

// An immutable source cannot be edited in place, so a mutable copy is made. The copy is shallow:
// nested containers remain the same objects.
ADictionary::ADictionary(CFDictionaryRef dictionary) {
    fDictionary =
        dictionary ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, dictionary) : NewDictionary();
}

ADictionary::ADictionary(CFDataRef data, EDataFormat format) {
    fDictionary = ReadPropertyList(data, format);
    // Unreadable data ends as an empty dictionary, so a caller cannot tell a failed parse from an
    // empty property list.
    if (!fDictionary)
        fDictionary = NewDictionary();
}

ADictionary::ADictionary(const ADictionary& other) : fDictionary(other.fDictionary) {
    if (fDictionary)
        CFRetain(fDictionary);
}

ADictionary::~ADictionary() {
    if (fDictionary)
        CFRelease(fDictionary);
}

// Ends in the overload that shares, so both objects then edit the same dictionary; it is not a
// snapshot.
ADictionary& ADictionary::operator=(const ADictionary& other) {
    return *this = other.fDictionary;
}

ADictionary& ADictionary::operator=(CFMutableDictionaryRef dictionary) {
    // The new reference is taken before the old one is dropped because both may be the same
    // dictionary.
    if (dictionary)
        CFRetain(dictionary);
    if (fDictionary)
        CFRelease(fDictionary);
    fDictionary = dictionary;
    return *this;
}

ADictionary& ADictionary::operator=(CFDictionaryRef dictionary) {
    // Copied before the release, since the source may be the dictionary held here or be kept alive
    // by it.
    CFMutableDictionaryRef copy =
        dictionary ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, dictionary) : nullptr;
    if (fDictionary)
        CFRelease(fDictionary);
    fDictionary = copy;
    return *this;
}

// Hands this object's reference to the caller, who must release it. The object stays without a
// dictionary until it is assigned a new one.
CFMutableDictionaryRef ADictionary::Detach() {
    CFMutableDictionaryRef dictionary = fDictionary;
    fDictionary = nullptr;
    return dictionary;
}

CFIndex ADictionary::GetCount() const {
    return fDictionary ? CFDictionaryGetCount(fDictionary) : 0;
}

bool ADictionary::ContainsKey(const AQVString& key) const {
    return fDictionary && CFDictionaryContainsKey(fDictionary, key.GetCFString());
}

void ADictionary::RemoveValue(const AQVString& key) {
    if (fDictionary)
        CFDictionaryRemoveValue(fDictionary, key.GetCFString());
}

void ADictionary::RemoveAllValues() {
    if (fDictionary)
        CFDictionaryRemoveAllValues(fDictionary);
}

// A null value is ignored and does not remove the key, so an earlier entry stays; RemoveValue is
// the way to delete one.
void ADictionary::SetValue(CFTypeRef key, CFTypeRef value) {
    if (fDictionary && key && value)
        CFDictionarySetValue(fDictionary, key, value);
}

void ADictionary::SetValue(const AQVString& key, CFTypeRef value) {
    SetValue(key.GetCFString(), value);
}

void ADictionary::SetValue(const AQVString& key, const AQVString& value) {
    SetValue(key.GetCFString(), value.GetCFString());
}

void ADictionary::SetValue(const AQVString& key, const char* utf8Value) {
    if (utf8Value)
        SetValue(key, AQVString(utf8Value));
}

// Stores the array object itself, not a copy, so later edits through value also change the entry.
void ADictionary::SetValue(const AQVString& key, AArray& value) {
    SetValue(key.GetCFString(), value.GetMutableArray());
}

// The nested dictionary is stored by reference, so later edits to value show up inside this one.
void ADictionary::SetValue(const AQVString& key, const ADictionary& value) {
    SetValue(key.GetCFString(), value.fDictionary);
}

// The variable behind value must have exactly the width that type names, because the platform
// reads it through an untyped pointer. The SetInteger overloads and SetDouble keep the two in
// step.
void ADictionary::SetNumber(const AQVString& key, CFNumberType type, const void* value) {
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, type, value);
    if (!number)
        return;
    SetValue(key.GetCFString(), number);
    // The dictionary holds its own reference by now, so the one from CFNumberCreate is given back.
    CFRelease(number);
}

void ADictionary::SetInteger(const AQVString& key, int64_t value) {
    SetNumber(key, kCFNumberSInt64Type, &value);
}
void ADictionary::SetInteger(const AQVString& key, int32_t value) {
    SetNumber(key, kCFNumberSInt32Type, &value);
}
void ADictionary::SetInteger(const AQVString& key, int16_t value) {
    SetNumber(key, kCFNumberSInt16Type, &value);
}
void ADictionary::SetInteger(const AQVString& key, int8_t value) {
    SetNumber(key, kCFNumberSInt8Type, &value);
}
void ADictionary::SetDouble(const AQVString& key, double value) {
    SetNumber(key, kCFNumberDoubleType, &value);
}

void ADictionary::SetBoolean(const AQVString& key, bool value) {
    SetValue(key.GetCFString(), value ? kCFBooleanTrue : kCFBooleanFalse);
}

// Pass null for value to test just for presence. The result is borrowed and may go away once the
// entry is replaced or removed; on false, value is left untouched.
bool ADictionary::GetValue(const AQVString& key, CFTypeRef* value) const {
    const void* found = nullptr;
    if (!fDictionary || !CFDictionaryGetValueIfPresent(fDictionary, key.GetCFString(), &found))
        return false;
    if (value)
        *value = found;
    return true;
}

bool ADictionary::GetCFString(const AQVString& key, CFStringRef* value) const {
    CFTypeRef found = nullptr;
    bool isString = GetValue(key, &found) && found && CFGetTypeID(found) == CFStringGetTypeID();
    // Unlike GetValue, a miss or a value of another type writes null, so the caller's old pointer
    // does not survive a failed lookup.
    if (value)
        *value = isString ? static_cast<CFStringRef>(found) : nullptr;
    return isString;
}

bool ADictionary::GetString(const AQVString& key, AQVString& value) const {
    CFStringRef found = nullptr;
    if (!GetCFString(key, &found))
        return false;
    value = found;
    return true;
}

// The return value says whether the entry could be read as a boolean, and the truth itself goes
// into value. Strings, numbers and booleans are accepted; other types count as absent and leave
// value unchanged.
bool ADictionary::GetBoolean(const AQVString& key, bool& value) const {
    CFTypeRef found = nullptr;
    if (!GetValue(key, &found) || !found)
        return false;
    CFTypeID type = CFGetTypeID(found);
    if (type == CFStringGetTypeID()) {
        AQVString text(static_cast<CFStringRef>(found));
        text.Lowercase();
        // Letter case does not matter and any other text reads as false: "YES" gives true, while
        // "on" and "1" give false, with the method still answering true.
        value = text == AQVString("true") || text == AQVString("yes");
        return true;
    }
    if (type == CFNumberGetTypeID()) {
        int8_t small = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(found), kCFNumberSInt8Type, &small);
        value = small != 0;
        return true;
    }
    if (type == CFBooleanGetTypeID()) {
        value = CFBooleanGetValue(static_cast<CFBooleanRef>(found));
        return true;
    }
    return false;
}

// Hands out one of the platform's constant booleans, which the caller does not have to release.
bool ADictionary::GetBoolean(const AQVString& key, CFBooleanRef& value) const {
    bool truth = false;
    if (!GetBoolean(key, truth))
        return false;
    value = truth ? kCFBooleanTrue : kCFBooleanFalse;
    return true;
}

// The storage behind value must match type, as in SetNumber. A stored boolean or a numeric string
// is not converted, so reading true or "5" as an integer answers false and leaves value alone.
bool ADictionary::GetNumber(const AQVString& key, CFNumberType type, void* value) const {
    CFTypeRef found = nullptr;
    if (!GetValue(key, &found) || !found)
        return false;
    // Only numbers convert; any other value reads as absent.
    if (CFGetTypeID(found) != CFNumberGetTypeID())
        return false;
    // A lossy conversion still answers true.
    CFNumberGetValue(static_cast<CFNumberRef>(found), type, value);
    return true;
}

bool ADictionary::GetInteger64(const AQVString& key, int64_t& value) const {
    return GetNumber(key, kCFNumberSInt64Type, &value);
}
bool ADictionary::GetInteger32(const AQVString& key, int32_t& value) const {
    return GetNumber(key, kCFNumberSInt32Type, &value);
}
bool ADictionary::GetInteger16(const AQVString& key, int16_t& value) const {
    return GetNumber(key, kCFNumberSInt16Type, &value);
}
bool ADictionary::GetInteger8(const AQVString& key, int8_t& value) const {
    return GetNumber(key, kCFNumberSInt8Type, &value);
}
bool ADictionary::GetDouble(const AQVString& key, double& value) const {
    return GetNumber(key, kCFNumberDoubleType, &value);
}

bool ADictionary::GetArray(const AQVString& key, AArray& value) const {
    CFTypeRef found = nullptr;
    if (!GetValue(key, &found) || !found || CFGetTypeID(found) != CFArrayGetTypeID())
        return false;
    // Assigning a CFArrayRef copies the list, so edits to value do not reach the stored array.
    value = static_cast<CFArrayRef>(found);
    return true;
}

bool ADictionary::GetDictionary(const AQVString& key, ADictionary& value) const {
    CFTypeRef found = nullptr;
    if (!GetValue(key, &found) || !found || CFGetTypeID(found) != CFDictionaryGetTypeID())
        return false;
    // The cast picks the sharing overload, so value refers to the nested dictionary itself,
    // whereas GetArray gives a copy.
    value = static_cast<CFMutableDictionaryRef>(const_cast<void*>(found));
    return true;
}

// On a key held by both, replace decides who wins. Merging {b: 3, c: 4} into {a: 1, b: 2} gives
// {a: 1, b: 3, c: 4} with replace and keeps b at 2 without it. Values are shared, not copied.
void ADictionary::Merge(const ADictionary& other, bool replace) {
    if (!fDictionary || !other.fDictionary)
        return;
    CFIndex count = CFDictionaryGetCount(other.fDictionary);
    std::vector<const void*> keys(static_cast<size_t>(count));
    std::vector<const void*> values(static_cast<size_t>(count));
    // The entries are listed before the first change, so merging stays valid when both objects
    // share one dictionary, which must not be altered while it is being walked.
    CFDictionaryGetKeysAndValues(other.fDictionary, keys.data(), values.data());
    for (size_t i = 0; i < keys.size(); ++i) {
        if (replace)
            CFDictionarySetValue(fDictionary, keys[i], values[i]);
        else
            CFDictionaryAddValue(fDictionary, keys[i], values[i]);
    }
}

// The two arrays run in parallel: the value at index i belongs to the key at index i. Their order
// is unspecified. Both are emptied first, so old contents do not remain when there are no entries.
void ADictionary::GetKeysAndValues(AArray& keys, AArray& values) const {
    keys = AArray();
    values = AArray();
    CFIndex count = GetCount();
    if (count == 0)
        return;
    std::vector<const void*> keyList(static_cast<size_t>(count));
    std::vector<const void*> valueList(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(fDictionary, keyList.data(), valueList.data());
    keys.Append(keyList.data(), count);
    values.Append(valueList.data(), count);
}

// Two missing dictionaries are equal, but a missing one differs from an empty one, in contrast to
// AArray's comparison.
bool ADictionary::IsEqual(const ADictionary& other) const {
    return DeepEqual(fDictionary, other.fDictionary);
}

// Serializes in the requested format through a memory stream. The caller owns the result; null
// means there was no dictionary or writing failed, for example on a value that a property list
// cannot hold.
CFDataRef ADictionary::CreatePropertyListData(CFPropertyListFormat format) const {
    if (!fDictionary)
        return nullptr;
    CFWriteStreamRef stream =
        CFWriteStreamCreateWithAllocatedBuffers(kCFAllocatorDefault, kCFAllocatorDefault);
    if (!stream)
        return nullptr;
    CFDataRef data = nullptr;
    if (CFWriteStreamOpen(stream)) {
        if (CFPropertyListWrite(fDictionary, stream, format, 0, nullptr) > 0) {
            // The Copy call returns an owned reference, which becomes the caller's when it is data
            // and is released here when it is not. It is fetched while the stream is still open.
            CFTypeRef written = CFWriteStreamCopyProperty(stream, kCFStreamPropertyDataWritten);
            if (written && CFGetTypeID(written) == CFDataGetTypeID())
                data = static_cast<CFDataRef>(written);
            else if (written)
                CFRelease(written);
        }
        CFWriteStreamClose(stream);
    }
    CFRelease(stream);
    return data;
}

// The caller releases the returned data.
CFDataRef ADictionary::CreateXMLData() const {
    if (!fDictionary)
        return nullptr;
    return CFPropertyListCreateXMLData(kCFAllocatorDefault, fDictionary);
}

namespace {

struct ApplyContext {
    ADictionary::IDictionaryApplier* applier;
};

// Appliers take string keys, so entries with other key types are passed over silently.
void ApplyEntry(const void* key, const void* value, void* context) {
    if (!key || CFGetTypeID(key) != CFStringGetTypeID())
        return;
    static_cast<ApplyContext*>(context)->applier->Apply(AQVString(static_cast<CFStringRef>(key)), value);
}

} // namespace

void ADictionary::Apply(IDictionaryApplier& applier) {
    // Set before the check for a missing dictionary and not cleared afterwards, so the applier can
    // reach this object during the visit and must not use the pointer once the object is gone.
    applier.fDictionary = this;
    if (!fDictionary)
        return;
    // The context can live on the stack because the platform finishes calling ApplyEntry before it
    // returns. An applier must not add or remove entries during the walk; it should collect such
    // changes and make them afterwards.
    ApplyContext context{&applier};
    CFDictionaryApplyFunction(fDictionary, &ApplyEntry, &context);
}
