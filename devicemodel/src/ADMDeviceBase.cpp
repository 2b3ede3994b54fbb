// The device base and the device-ID functions.

#include <devicemodel/ADMDeviceBase.h>
#include <devicemodel/ADMModelInfoImp.h>
#include <devicemodel/ADMModelInfoManager.h>

#include "DMVendorNames.h"

#include <foundation/NSDate.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads fields out of device-ID text, a run of KEY:value fields split by semicolons. The device
// object fetches the text through newRetrievedDeviceIDWithTimeout, keeps it in deviceID_, and
// fills model, vendor, serial number and name from it on demand through lazyValue and
// DeviceIDCreateValueList. The base retrieval returns null, and with it isReachable is false and
// those values stay null. The free functions need no device: the CFString ones search for a key
// without regard to case, while the C-string ones split a private copy with strtok_r and match
// keys by exact case.
UniChar At(CFStringRef s, CFIndex i) {
    return CFStringGetCharacterAtIndex(s, i);
}

// The range from start (leading spaces skipped; tabs are not) up to the delimiter or the range's end.
CFRange DelimitSubstring(CFStringRef s, CFStringRef delimiter, CFIndex start, CFIndex length,
                         CFStringCompareFlags options) {
    while (length > 0 && At(s, start) == ' ') {
        ++start;
        --length;
    }
    CFRange found;
    // The search stays inside the given range. For "A, BC" from index 2, the blank is skipped and
    // no comma follows, which gives (3, 2).
    if (length > 0 && CFStringFindWithOptions(s, delimiter, CFRangeMake(start, length), options, &found)) {
        return CFRangeMake(start, found.location - start);
    }
    return CFRangeMake(start, length);
}

// Null input gives the same kCFNotFound location as a failed search, so callers have one case to
// test.
CFRange FindCaseless(CFStringRef s, CFStringRef key) {
    if (s == nullptr || key == nullptr) {
        return CFRangeMake(kCFNotFound, 0);
    }
    return CFStringFind(s, key, kCFCompareCaseInsensitive);
}

// Folds A to Z only, by adding 32 ('A' 65 becomes 'a' 97); accented letters must match exactly.
UniChar Lower(UniChar c) {
    return c >= 'A' && c <= 'Z' ? static_cast<UniChar>(c + 32) : c;
}

// Does no bounds check of its own: Matches first makes sure that n units exist in both ranges.
bool SameCaseless(CFStringRef a, CFIndex at, CFStringRef b, CFIndex bt, CFIndex n) {
    for (CFIndex k = 0; k < n; ++k) {
        if (Lower(At(a, at + k)) != Lower(At(b, bt + k))) {
            return false;
        }
    }
    return true;
}

// The value (the range v of values) occurs inside the candidate range c, anywhere or at its start.
bool Matches(CFStringRef values, CFRange v, CFStringRef candidates, CFRange c, bool anywhere) {
    // An empty value would match every candidate, and a value longer than the candidate could be
    // read past its end, so both stop here.
    if (v.length == 0 || v.length > c.length) {
        return false;
    }
    // The last start at which the value still fits: a candidate at 10 of length 5 and a value of
    // length 2 give 10 + 5 - 2 = 13. Without anywhere the loop runs once.
    CFIndex last = anywhere ? c.location + c.length - v.length : c.location;
    for (CFIndex i = c.location; i <= last; ++i) {
        if (SameCaseless(candidates, i, values, v.location, v.length)) {
            return true;
        }
    }
    return false;
}

// The copy comes from malloc, so its owner releases it with free; null means the allocation
// failed.
char* Duplicate(const char* s) {
    size_t n = std::strlen(s);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (out != nullptr) {
        std::memcpy(out, s, n + 1);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------------

const NSClass& ADMDeviceBase::classObject() {
    static const NSClass c =
        NSClass::make<ADMDeviceBase, NSObject>("ADMDeviceBase").conformsTo(IDMDevice::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMDeviceBase);

NSObject* ADMDeviceBase::initFromInfo(CFDictionaryRef info, IDMDeviceHandler*) {
    // A failed init gives up the object's own reference, so the caller has nothing to release
    // after a null result.
    if (info == nullptr) {
        release();
        return nullptr;
    }
    return init();
}

CFDictionaryRef ADMDeviceBase::retrieveParameters(CFArrayRef, IDMDeviceHandler*) {
    return nullptr;
}

// The result is an owned reference or null: isReachable releases it and cachedDeviceID adopts it.
CFStringRef ADMDeviceBase::newRetrievedDeviceIDWithTimeout(CFTimeInterval) {
    return nullptr;
}

bool ADMDeviceBase::isReachable() {
    // Asks for a new ID instead of the cached one. An empty but non-null ID still counts as
    // reachable.
    CFStringRef id = newRetrievedDeviceIDWithTimeout(NSDate::timeIntervalSinceNow(NSDate::distantFuture()));
    if (id == nullptr) {
        return false;
    }
    CFRelease(id);
    return true;
}

CFStringRef ADMDeviceBase::cachedDeviceID() {
    // Null and empty both count as not cached, so after a failed fetch the next call asks again.
    // The returned string stays owned by deviceID_.
    if (!deviceID_ || CFStringGetLength(deviceID_) == 0) {
        deviceID_ = NSRef<CFStringRef>::adopt(newRetrievedDeviceIDWithTimeout(5.0));
    }
    return deviceID_;
}

CFStringRef ADMDeviceBase::lazyValue(NSRef<CFStringRef>& field, CFStringRef key, CFStringRef alternativeKey) {
    // A field that holds text is kept; a null or empty one is looked up again on each call, which
    // can start another fetch through cachedDeviceID.
    if (!field || CFStringGetLength(field) == 0) {
        CFStringRef value = DeviceIDCreateValueList(cachedDeviceID(), key, alternativeKey);
        field = NSRef<CFStringRef>::adopt(value);
    }
    return field;
}

CFStringRef ADMDeviceBase::model() {
    return lazyValue(model_, CFSTR("MODEL:"), CFSTR("MDL:"));
}

CFStringRef ADMDeviceBase::vendor() {
    return lazyValue(vendor_, CFSTR("MANUFACTURER:"), CFSTR("MFG:"));
}

CFStringRef ADMDeviceBase::serialNumber() {
    return lazyValue(serialNumber_, CFSTR("SERN:"), CFSTR("SN:"));
}

CFStringRef ADMDeviceBase::name() {
    // Only a null description falls back to the model: a field that is present but empty, as in
    // "DES:;", gives an empty name.
    CFStringRef description = lazyValue(name_, CFSTR("DESCRIPTION:"), CFSTR("DES:"));
    return description ? description : model();
}

ADMModelInfoImp* ADMDeviceBase::modelInfo() {
    // A null answer is not remembered, so the lookup is repeated on the next call.
    if (!modelInfo_) {
        modelInfo_ = ADMModelInfoManager::sharedManager()->modelInfoWithModelName(model());
    }
    return modelInfo_;
}

bool ADMDeviceBase::isSupportedVendorName(CFStringRef name) {
    return qv::dm::IsMakerVendorName(name);
}

// ---------------------------------------------------------------------------------------------------

CFStringRef DeviceIDCreateValueList(CFStringRef deviceID, CFStringRef key, CFStringRef alternativeKey) {
    if (deviceID == nullptr) {
        return nullptr;
    }
    // The key wins over the alternative even when the alternative stands earlier in the text.
    CFRange found = FindCaseless(deviceID, key);
    if (found.location == kCFNotFound && alternativeKey != nullptr) {
        found = FindCaseless(deviceID, alternativeKey);
    }
    if (found.location == kCFNotFound) {
        return nullptr;
    }
    // In "MFG:Acme;MDL:X 100;" the key "MDL:" is found at 9 with length 4, so the value starts at
    // 13 and ends before the semicolon: (13, 5), "X 100". An empty field gives an empty string,
    // not null, and the caller owns the result.
    CFIndex start = found.location + found.length;
    CFRange value = DelimitSubstring(deviceID, CFSTR(";"), start, CFStringGetLength(deviceID) - start, 0);
    return CFStringCreateWithSubstring(nullptr, deviceID, value);
}

CFRange DeviceIDSupportedValue(CFStringRef candidates, CFStringRef deviceID, CFStringRef key,
                               CFStringRef alternativeKey) {
    // Both loops go on while the length is 0, so only a nonzero length ends the search.
    CFRange result = CFRangeMake(-1, 0);
    if (candidates == nullptr || deviceID == nullptr) {
        return result;
    }
    CFStringRef values = DeviceIDCreateValueList(deviceID, key, alternativeKey);
    // A value listed under the main key may match anywhere inside a candidate; one found only
    // under the alternative key must match at the candidate's start.
    bool anywhere = FindCaseless(deviceID, key).location != kCFNotFound;
    CFIndex valuesLength = values ? CFStringGetLength(values) : 0;
    CFIndex candidatesLength = CFStringGetLength(candidates);
    // Each walk steps from just past one value's end to the next, so that skipped blanks never make a
    // step land inside a value.
    for (CFIndex p = 0; p < valuesLength && result.length == 0;) {
        CFRange v = DelimitSubstring(values, CFSTR(","), p, valuesLength - p, 0);
        // The 1 steps over the comma. "A, BC" gives (0, 1) and p = 2, then (3, 2) and p = 6, which
        // is past the length of 5 and ends the walk.
        p = v.location + v.length + 1;
        for (CFIndex q = 0; q < candidatesLength && result.length == 0;) {
            CFIndex s = candidatesLength - q;
            CFRange c = DelimitSubstring(candidates, CFSTR(","), q, s, 0);
            if (Matches(values, v, candidates, c, anywhere)) {
                if (anywhere) {
                    result = CFRangeMake(q, s);
                } else {
                    result.location = c.location;
                    result.length = v.length == s ? v.length : 0;
                }
            }
            q = c.location + c.length + 1;
        }
    }
    if (values != nullptr) {
        CFRelease(values);
    }
    return result;
}

// True means that each requested field was found. The caller owns the strings written, also when
// the answer is false; a null deviceID leaves the outputs untouched.
Boolean ParseDeviceStatusCFString(CFStringRef deviceID, CFStringRef* model, CFStringRef* maker,
                                  CFStringRef* description) {
    if (deviceID == nullptr) {
        return false;
    }
    bool all = true;
    struct Want {
        CFStringRef* out;
        CFStringRef key;
        CFStringRef alternative;
    } wants[] = {{model, CFSTR("MDL:"), CFSTR("MODEL:")},
                 {maker, CFSTR("MFG:"), CFSTR("MANUFACTURER:")},
                 {description, CFSTR("DES:"), CFSTR("DESCRIPTION:")}};
    for (Want& w : wants) {
        if (w.out != nullptr) {
            *w.out = DeviceIDCreateValueList(deviceID, w.key, w.alternative);
            // The lookup runs before this test, so one missing field does not keep the later
            // outputs from being filled.
            all = all && *w.out != nullptr;
        }
    }
    return all;
}

// Returns 1 once the text has been split, even if no field matched, so the caller has to test the
// outputs for null. The strings must be released with free.
int ParseDeviceStatusString(const char* deviceID, char** model, char** maker, char** description) {
    if (deviceID == nullptr) {
        return 0;
    }
    // The field loop takes a null output as not yet filled, so old pointers have to be cleared
    // first.
    for (char** out : {model, maker, description}) {
        if (out != nullptr) {
            *out = nullptr;
        }
    }
    // strtok_r writes zeros into its input, hence the copy.
    char* copy = Duplicate(deviceID);
    if (copy == nullptr) {
        return 0;
    }
    char* save = nullptr;
    for (char* field = strtok_r(copy, ";", &save); field != nullptr; field = strtok_r(nullptr, ";", &save)) {
        char* colon = std::strchr(field, ':');
        if (colon == nullptr) {
            continue;
        }
        *colon = '\0';
        const char* key = field;
        // Only the first colon splits the field; later colons and leading blanks stay in the
        // value.
        const char* value = colon + 1;
        auto has = [key](const char* part) { return std::strstr(key, part) != nullptr; };
        char** target = nullptr;
        // The first matching field wins: "MFG:A;MANUFACTURER:B" gives the maker A, and B is
        // dropped because the output is no longer null.
        if (maker != nullptr && *maker == nullptr && (has("MFG") || has("MANUFACTURER"))) {
            target = maker;
        } else if (model != nullptr && *model == nullptr && (has("MDL") || has("MODEL"))) {
            target = model;
        } else if (description != nullptr && *description == nullptr && (has("MODEL") || has("DES"))) {
            target = description;
        }
        if (target != nullptr) {
            *target = Duplicate(value);
        }
    }
    std::free(copy);
    return 1;
}

// Answers 1 if the channel number is listed in the "BD:" field: "MFG:A; BD:1, 3;" gives 1 for
// channel 3 and 0 for channel 2.
int CheckBiDiChannelExists(const char* deviceID, uint16_t channel) {
    if (deviceID == nullptr) {
        return 0;
    }
    char* copy = Duplicate(deviceID);
    if (copy == nullptr) {
        return 0;
    }
    int answer = 0;
    char* save = nullptr;
    for (char* field = strtok_r(copy, ";", &save); field != nullptr; field = strtok_r(nullptr, ";", &save)) {
        while (*field == ' ' || *field == '\t') {
            ++field;
        }
        if (std::strncmp(field, "BD:", 3) != 0) {
            continue;
        }
        char* pieceSave = nullptr;
        for (char* piece = strtok_r(field + 3, ",", &pieceSave); piece != nullptr && answer == 0;
             piece = strtok_r(nullptr, ",", &pieceSave)) {
            while (std::isspace(static_cast<unsigned char>(*piece))) {
                ++piece;
            }
            // strtoul would accept a sign and would turn plain words into 0, which would then
            // match channel 0.
            if (!std::isdigit(static_cast<unsigned char>(*piece))) {
                continue;
            }
            // The number is compared at full width, so 65537 does not match channel 1. Parsing
            // stops at the first non-digit.
            unsigned long number = std::strtoul(piece, nullptr, 10);
            answer = number == channel ? 1 : 0;
        }
        break; // only the first "BD:" field counts
    }
    std::free(copy);
    return answer;
}
