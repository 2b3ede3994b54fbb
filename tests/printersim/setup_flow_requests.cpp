// What the setup flow asks of the device before its steps: the device clock (31), the administrator
// password status (46), the features the device has switched off, and whether direct printing and
// cartridge protection are there and off. The device information (17) and the Wi-Fi adaptor list (28)
// it also reads are answered in device_requests.cpp and wifi_requests.cpp.
//
// Scenario keys: "PasswordProtected" (boolean, NO when missing), "DisabledFeatures" (array of feature
// names the device reports as disabled when asked about them), "Features" (dictionary of feature
// name, such as "DirectPrint" or "CartridgeProtection", to {"Supported": boolean, "Enabled": boolean};
// a feature not listed is not supported), "ClockError" (a number: the error the clock request gets).
//
// Questions (requests with a "Device Question"): "DisabledFeatures" with "Features" (the names asked
// about) answers "Disabled Features", those of them that are disabled, in the order asked;
// "FeatureState" with "Feature" answers "Supported" and "Enabled".

#include "Sim.h"

namespace printersim {
namespace {

long SetClock(CFDictionaryRef, Dict) {
    // The request keeps the computer's clock; the received file shows it.
    return LongAt(TheSim().scenario, CFSTR("ClockError"));
}

long PasswordStatus(CFDictionaryRef, Dict answer) {
    bool set = BoolAt(TheSim().scenario, CFSTR("PasswordProtected"), false);
    Set(answer, CFSTR("Password Protection Status"), set ? kCFBooleanTrue : kCFBooleanFalse);
    return 0;
}

long DisabledFeatures(CFDictionaryRef request, Dict answer) {
    CFArrayRef asked = ArrayAt(request, CFSTR("Features"));
    CFArrayRef disabled = ArrayAt(TheSim().scenario, CFSTR("DisabledFeatures"));
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; asked && i < CFArrayGetCount(asked); ++i) {
        const void* name = CFArrayGetValueAtIndex(asked, i);
        if (disabled && CFArrayContainsValue(disabled, CFRangeMake(0, CFArrayGetCount(disabled)), name) &&
            !CFArrayContainsValue(out, CFRangeMake(0, CFArrayGetCount(out)), name)) {
            CFArrayAppendValue(out, name);
        }
    }
    Put(answer, CFSTR("Disabled Features"), out);
    return 0;
}

long FeatureState(CFDictionaryRef request, Dict answer) {
    CFDictionaryRef features = DictAt(TheSim().scenario, CFSTR("Features"));
    const void* name = Get(request, CFSTR("Feature"));
    CFDictionaryRef state = name && CFGetTypeID(name) == CFStringGetTypeID()
                                ? DictAt(features, static_cast<CFStringRef>(name))
                                : nullptr;
    Set(answer, CFSTR("Supported"),
        BoolAt(state, CFSTR("Supported"), false) ? kCFBooleanTrue : kCFBooleanFalse);
    Set(answer, CFSTR("Enabled"), BoolAt(state, CFSTR("Enabled"), false) ? kCFBooleanTrue : kCFBooleanFalse);
    return 0;
}

[[maybe_unused]] const bool registered =
    RegisterSettingsType(31, SetClock) && RegisterSettingsType(46, PasswordStatus) &&
    RegisterQuestion("DisabledFeatures", DisabledFeatures) && RegisterQuestion("FeatureState", FeatureState);

} // namespace
} // namespace printersim
