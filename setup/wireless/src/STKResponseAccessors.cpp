// Readers of the Wi-Fi answers.

#include <airjoin/STKResponseAccessors.h>

#include <algorithm>

namespace {

// A checked cast: null when the value is missing or has another type. The result is borrowed, not
// retained.
template <typename T> T As(const void* v, CFTypeID type) {
    return v != nullptr && CFGetTypeID(v) == type ? static_cast<T>(v) : nullptr;
}

CFDictionaryRef Dict(const void* v) {
    return As<CFDictionaryRef>(v, CFDictionaryGetTypeID());
}

// A null dictionary gives null, so calls can be nested along a path of keys.
CFDictionaryRef DictAt(CFDictionaryRef d, CFStringRef key) {
    return d ? Dict(CFDictionaryGetValue(d, key)) : nullptr;
}

// A missing value or one that is not a string equals no word.
bool EqualsIgnoringCase(const void* v, CFStringRef word) {
    auto s = As<CFStringRef>(v, CFStringGetTypeID());
    return s != nullptr && CFStringCompare(s, word, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

// Returns a new array the caller owns, or null when the entry is not a dictionary.
CFArrayRef OneElementList(const void* entry) {
    CFDictionaryRef d = Dict(entry);
    if (d == nullptr) {
        return nullptr;
    }
    const void* values[] = {d};
    return CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
}

// Retains the array so that a makeList result is owned in either case, whether built or found;
// entryCount adopts it and would otherwise release a reference it never had.
CFArrayRef RetainedArray(const void* v) {
    auto a = As<CFArrayRef>(v, CFArrayGetTypeID());
    return a ? static_cast<CFArrayRef>(CFRetain(a)) : nullptr;
}

} // namespace

// Each classObject builds its class record on the first call; a function static is initialised
// once even when several threads arrive together.
const NSClass& STKResponseAccessorBase::classObject() {
    static const NSClass c = NSClass::make<STKResponseAccessorBase, NSObject>("STKResponseAccessorBase");
    return c;
}
const NSClass& STKScanResponseAccessor::classObject() {
    static const NSClass c =
        NSClass::make<STKScanResponseAccessor, STKResponseAccessorBase>("STKScanResponseAccessor");
    return c;
}
const NSClass& DirectedScanResponseAccessor::classObject() {
    static const NSClass c =
        NSClass::make<DirectedScanResponseAccessor, STKScanResponseAccessor>("DirectedScanResponseAccessor");
    return c;
}
const NSClass& UndirectedScanResponseAccessor::classObject() {
    static const NSClass c = NSClass::make<UndirectedScanResponseAccessor, STKScanResponseAccessor>(
        "UndirectedScanResponseAccessor");
    return c;
}
const NSClass& GetAdaptorListResponseAccessor::classObject() {
    static const NSClass c = NSClass::make<GetAdaptorListResponseAccessor, STKResponseAccessorBase>(
        "GetAdaptorListResponseAccessor");
    return c;
}

// Takes its own copy of the dictionary, so entries the caller later sets or removes do not show
// here. The cached response, list and count belong to the old answer and are reset with it; a
// count_ of -1 means not yet counted.
void STKResponseAccessorBase::setData(CFDictionaryRef answer) {
    data_ = answer ? NSRef<CFDictionaryRef>::adopt(CFDictionaryCreateCopy(nullptr, answer)) : nullptr;
    cache_ = nullptr;
    list_ = nullptr;
    unwrappedDone_ = false;
    count_ = -1;
}

CFDictionaryRef STKResponseAccessorBase::unwrapped() {
    if (!unwrappedDone_) {
        // Set before the lookup, so a response that is not there is also remembered and not
        // searched for again.
        unwrappedDone_ = true;
        CFDictionaryRef outer = DictAt(data_, CFSTR("Wifi Command Response"));
        // The outer wrapper is optional: without it, WiFiConfig is looked up in the answer itself.
        if (outer == nullptr) {
            outer = data_;
        }
        cache_ = DictAt(DictAt(outer, CFSTR("WiFiConfig")), responseName());
    }
    return cache_;
}

// Only an ErrorReturn of "OK", in any case, counts as success. A missing response or a missing
// ErrorReturn is an error.
bool STKResponseAccessorBase::didEncounterError() {
    CFDictionaryRef r = unwrapped();
    return !(r && EqualsIgnoringCase(CFDictionaryGetValue(r, CFSTR("ErrorReturn")), CFSTR("OK")));
}

// Counts on the first call and builds list_ along the way. Without a response the result is -1, so
// a loop up to it does not run; a missing count reads as 0.
CFIndex STKResponseAccessorBase::entryCount() {
    CFDictionaryRef r = unwrapped();
    if (count_ == -1 && r != nullptr) {
        const void* v = CFDictionaryGetValue(r, countKey());
        long n = 0;
        // The count may come as a number or as text, so "3" and 3 both give 3.
        if (auto num = As<CFNumberRef>(v, CFNumberGetTypeID())) {
            CFNumberGetValue(num, kCFNumberLongType, &n);
        } else if (auto s = As<CFStringRef>(v, CFStringGetTypeID())) {
            n = CFStringGetIntValue(s);
        }
        count_ = n;
        // makeList gets the count as the device sent it, because two of the subclasses choose
        // between one dictionary and an array by it. Limiting it has to wait until the list
        // exists.
        list_ = NSRef<CFArrayRef>::adopt(makeList(r, count_));
        // The device's count, but never more than the entries it sent: callers count up to it.
        if (count_ > 0) {
            // A count of 5 with 3 entries sent becomes 3; with no usable list it becomes 0.
            count_ = list_ ? std::min<CFIndex>(count_, CFArrayGetCount(list_)) : 0;
        }
    }
    return count_;
}

CFArrayRef STKResponseAccessorBase::entryList() {
    // Called for its side effect: it fills list_ on first use.
    entryCount();
    return list_;
}

// The index is tested against the list, which can be longer than entryCount when the device sent a
// smaller count. Null is returned for an index out of range and for an entry that is not a
// dictionary.
CFDictionaryRef STKResponseAccessorBase::entryAtIndex(CFIndex index) {
    CFArrayRef list = entryList();
    if (list == nullptr || index < 0 || index >= CFArrayGetCount(list)) {
        return nullptr;
    }
    return Dict(CFArrayGetValueAtIndex(list, index));
}

// Null when the entry is missing, lacks the key or holds something other than a string there;
// numberOf does the same for numbers.
CFStringRef STKResponseAccessorBase::stringOf(CFIndex index, CFStringRef key) {
    CFDictionaryRef e = entryAtIndex(index);
    return e ? As<CFStringRef>(CFDictionaryGetValue(e, key), CFStringGetTypeID()) : nullptr;
}

CFNumberRef STKResponseAccessorBase::numberOf(CFIndex index, CFStringRef key) {
    CFDictionaryRef e = entryAtIndex(index);
    return e ? As<CFNumberRef>(CFDictionaryGetValue(e, key), CFNumberGetTypeID()) : nullptr;
}

// Without a response the scan reads as not complete.
bool STKScanResponseAccessor::didScanningComplete() {
    CFDictionaryRef r = unwrapped();
    return r && EqualsIgnoringCase(CFDictionaryGetValue(r, CFSTR("ScanState")), CFSTR("ScanComplete"));
}

CFNumberRef STKScanResponseAccessor::signalStrengthMinimumValue() {
    CFDictionaryRef s = DictAt(unwrapped(), CFSTR("ScanSettings"));
    return s ? As<CFNumberRef>(CFDictionaryGetValue(s, CFSTR("SignalStrengthMin")), CFNumberGetTypeID())
             : nullptr;
}

CFNumberRef STKScanResponseAccessor::signalStrengthMaximumValue() {
    CFDictionaryRef s = DictAt(unwrapped(), CFSTR("ScanSettings"));
    return s ? As<CFNumberRef>(CFDictionaryGetValue(s, CFSTR("SignalStrengthMax")), CFNumberGetTypeID())
             : nullptr;
}

// IsNetworkSupported decides whenever it is present; the encryption type is asked only when it is
// missing.
bool STKScanResponseAccessor::isSupportedNetworkAtIndex(CFIndex i) {
    CFDictionaryRef e = entryAtIndex(i);
    if (e == nullptr) {
        return false;
    }
    const void* flag = CFDictionaryGetValue(e, CFSTR("IsNetworkSupported"));
    if (flag != nullptr) {
        if (CFGetTypeID(flag) == CFBooleanGetTypeID()) {
            return CFBooleanGetValue(static_cast<CFBooleanRef>(flag));
        }
        if (CFGetTypeID(flag) == CFNumberGetTypeID()) {
            long n = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(flag), kCFNumberLongType, &n);
            return n != 0;
        }
        // Text counts as supported when it is "true" or "yes" in any case, or starts with a number
        // other than 0: "1" passes, while "false" parses as 0 and does not.
        if (CFGetTypeID(flag) == CFStringGetTypeID()) {
            return EqualsIgnoringCase(flag, CFSTR("true")) || EqualsIgnoringCase(flag, CFSTR("yes")) ||
                   CFStringGetIntValue(static_cast<CFStringRef>(flag)) != 0;
        }
        return false;
    }
    CFStringRef type = encryptionTypeOfNetworkAtIndex(i);
    return type &&
           (CFEqual(type, CFSTR("None")) || CFEqual(type, CFSTR("WEP")) || CFEqual(type, CFSTR("WPA_PSK")));
}

// Returns this, so it can be chained to alloc; the caller owns the object.
DirectedScanResponseAccessor*
DirectedScanResponseAccessor::initWithDirectedScanResponse(CFDictionaryRef answer) {
    setData(answer);
    return this;
}

CFArrayRef DirectedScanResponseAccessor::makeList(CFDictionaryRef response, CFIndex count) {
    const void* list = CFDictionaryGetValue(response, CFSTR("ScanList"));
    // With a count of 1, ScanList has to be a dictionary holding ScanEntry; with more, it has to
    // be an array. Another shape gives null, which entryCount turns into 0.
    if (count == 1) {
        CFDictionaryRef d = Dict(list);
        return d ? OneElementList(CFDictionaryGetValue(d, CFSTR("ScanEntry"))) : nullptr;
    }
    return count > 1 ? RetainedArray(list) : nullptr;
}

UndirectedScanResponseAccessor*
UndirectedScanResponseAccessor::initWithUndirectedScanResponse(CFDictionaryRef answer) {
    setData(answer);
    return this;
}

CFArrayRef UndirectedScanResponseAccessor::makeList(CFDictionaryRef response, CFIndex) {
    // A single entry sent as one dictionary ("ScanEntry" or the entry itself) reads as a list of one.
    const void* list = CFDictionaryGetValue(response, CFSTR("ScanList"));
    // The shape of ScanList decides here, not the count. A list sent with a count of 0 is
    // therefore still built and can be read by index, although entryCount stays 0.
    if (CFDictionaryRef d = Dict(list)) {
        const void* entry = CFDictionaryGetValue(d, CFSTR("ScanEntry"));
        return OneElementList(entry ? entry : d);
    }
    return RetainedArray(list);
}

GetAdaptorListResponseAccessor*
GetAdaptorListResponseAccessor::initWithAdaptorListResponse(CFDictionaryRef answer) {
    setData(answer);
    return this;
}

CFArrayRef GetAdaptorListResponseAccessor::makeList(CFDictionaryRef response, CFIndex count) {
    CFDictionaryRef adaptors = DictAt(response, CFSTR("AdaptorList"));
    if (adaptors == nullptr) {
        return nullptr;
    }
    const void* info = CFDictionaryGetValue(adaptors, CFSTR("AdaptorInfo"));
    // AdaptorInfo is one dictionary when the count is 1 and an array when it is higher; a count of
    // 0 gives no list.
    if (count == 1) {
        return OneElementList(info);
    }
    return count > 1 ? RetainedArray(info) : nullptr;
}

// Finds the first Wi-Fi adaptor, or the last one when last is true, and -1 when there is none. For
// the types Ethernet, WifiEmbedded, WifiAccessory it returns 1 with last false and 2 with last
// true.
CFIndex GetAdaptorListResponseAccessor::indexOfWifiAdaptor(bool last) {
    CFIndex found = -1;
    CFArrayRef list = entryList();
    for (CFIndex i = 0; list && i < CFArrayGetCount(list); ++i) {
        CFStringRef type = typeOfAdaptorAtIndex(i);
        if (EqualsIgnoringCase(type, CFSTR("WifiEmbedded")) ||
            EqualsIgnoringCase(type, CFSTR("WifiAccessory"))) {
            found = i;
            if (!last) {
                break;
            }
        }
    }
    return found;
}

// Gives the string "TRUE" only when the suite names AES, in any case, and "FALSE" otherwise, also
// for a null answer. Both are constant strings, so the caller does not release them.
CFStringRef STKEncryptedParametersFromCryptoSuite(CFDictionaryRef answer) {
    CFDictionaryRef r = DictAt(answer, CFSTR("Wifi Command Response"));
    if (r == nullptr) {
        r = answer;
    }
    CFDictionaryRef config = DictAt(r, CFSTR("WiFiConfig"));
    // WiFiConfig is optional here too: without it, the suite response is looked up one level
    // higher.
    CFDictionaryRef suite =
        DictAt(DictAt(config ? config : r, CFSTR("GetCryptoSuiteResponse")), CFSTR("CrypoSuite"));
    bool aes =
        suite && EqualsIgnoringCase(CFDictionaryGetValue(suite, CFSTR("CrypoAlgorithm")), CFSTR("AES"));
    return aes ? CFSTR("TRUE") : CFSTR("FALSE");
}
