/*
 * Turns the driver core's ADCValue trees into Core Foundation objects and converts text between
 * AQVString and UTF-8. CreateCFValue and CreateCFDictionary call each other, so nested arrays and
 * dictionaries are converted to their full depth. Both hand back a reference that the caller must
 * release, whereas MakeADictionary wraps the result and drops that reference itself.
 */
#include "host/DriverCoreValues.h"

#include <cstdint>

std::string UTF8String(const AQVString& text) {
    return qv::cf::UTF8(text.GetCFString());
}

AQVString MakeQVString(std::string_view utf8) {
    CFStringRef string =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    // CFStringCreateWithBytes refuses bytes that are not valid UTF-8; such text ends as an empty
    // AQVString.
    if (!string)
        return AQVString();
    AQVString result(string);
    CFRelease(string);
    return result;
}

CFTypeRef CreateCFValue(const ADCValue& value) {
    // The boolean constants are retained so that the caller can release this result like a newly
    // created one.
    if (value.IsBool())
        return CFRetain(value.BoolValue() ? kCFBooleanTrue : kCFBooleanFalse);
    if (value.IsInteger()) {
        int64_t number = value.IntegerValue();
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &number);
    }
    if (value.IsReal()) {
        double number = value.DoubleValue();
        return CFNumberCreate(nullptr, kCFNumberDoubleType, &number);
    }
    if (const std::string* text = value.AsString()) {
        AQVString string = MakeQVString(*text);
        return string.GetCFString() ? CFRetain(string.GetCFString()) : nullptr;
    }
    if (const ADCValue::Data* data = value.AsData())
        return CFDataCreate(nullptr, data->data(), static_cast<CFIndex>(data->size()));
    if (const ADCValue::Array* array = value.AsArray()) {
        CFMutableArrayRef result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const ADCValue& item : *array) {
            // An element that cannot be converted is left out, so the array may come out shorter:
            // three items with one failing give two.
            if (CFTypeRef element = CreateCFValue(item)) {
                CFArrayAppendValue(result, element);
                CFRelease(element);
            }
        }
        return result;
    }
    if (const ADCValue::Dictionary* dictionary = value.AsDictionary())
        return CreateCFDictionary(*dictionary);
    return nullptr;
}

CFMutableDictionaryRef CreateCFDictionary(const ADCValue::Dictionary& dictionary) {
    CFMutableDictionaryRef result = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    for (const auto& [key, item] : dictionary) {
        AQVString name = MakeQVString(key);
        CFTypeRef element = CreateCFValue(item);
        // The entry needs both a key and a value, but the element is released either way.
        if (name.GetCFString() && element)
            CFDictionarySetValue(result, name.GetCFString(), element);
        if (element)
            CFRelease(element);
    }
    return result;
}

ADictionary MakeADictionary(const ADCValue::Dictionary& dictionary) {
    CFMutableDictionaryRef cf = CreateCFDictionary(dictionary);
    ADictionary result(cf);
    CFRelease(cf);
    return result;
}
