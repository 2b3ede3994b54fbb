/*
 * Reads loosely typed Core Foundation values and makes strings, turning null or wrongly typed
 * input into a plain false, null or empty result.
 */
#include <airjoin/STKWiFiPaneContext.h>

#include <installerplugin/STKConstants.h>

bool STKBoolValue(id value) {
    if (value == nullptr) {
        return false;
    }
    if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    }
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, &n);
        return n != 0;
    }
    return false;
}

// Null stands for no context, no entry or an entry of another type. The caller does not own the
// result.
CFDictionaryRef STKDeviceDictionaryOf(STKWiFiPaneContext* context) {
    id d = context ? context->modelObjectForKey(kSTKDeviceDictionary) : nullptr;
    return d && CFGetTypeID(d) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(d) : nullptr;
}

CFStringRef STKCreateString(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    // Bytes that are not valid UTF-8 give an empty string, so callers can release the result
    // without a test.
    return s ? s : CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
}
