// Device settings: the model base with its kind validators, and the proxy in front of a model.

#include <devicemodel/ADMDeviceSettingsModel.h>
#include <devicemodel/DMConstants.h>
#include <devicemodel/DMUtilities.h>

#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSValue.h>

#include "DMSupport.h"

#include <cstdint>
#include <ctime>
#include <string>

using qv::dm::AutoString;
using qv::dm::Characters;
using qv::dm::UTF8;

namespace {

// Gives access to device settings by key, with a proxy that guards a model and notes which keys
// were changed. The model builds selector names from a key, such as "copies", "setCopies:" or
// "validateCopies:error:", and calls those it responds to. The proxy checks keys against the
// model's supported and read-only lists, passes the call on and adds changed keys to
// modifiedValueKeys_. Selectors the proxy does not have itself go through send and
// forwardInvocation to the model. The proxy uses model_ without a null check, so initWithModel has
// to succeed before other calls.
bool IsString(id value) {
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
}

// Lets a validator set the error and return false in one statement; the error pointer may be null.
// The error is autoreleased, so a caller that keeps it must retain it.
bool Fail(CFErrorRef* error) {
    if (error != nullptr) {
        *error = ADMDeviceSettingsModel::validationError();
    }
    return false;
}

// A null array or value counts as not contained. Arrays made with kCFTypeArrayCallBacks compare
// with CFEqual, so keys match by content, not by pointer.
bool ArrayContains(CFArrayRef array, id value) {
    return array != nullptr && value != nullptr &&
           CFArrayContainsValue(array, CFRangeMake(0, CFArrayGetCount(array)), value);
}

// A bool answer of a method sent by selector.
bool IsYes(id answer) {
    // A null answer counts as no.
    return answer != nullptr && CFEqual(answer, kCFBooleanTrue);
}

// The key "copies" becomes "setCopies:"; the colon marks the one argument.
CFStringRef SetterName(CFStringRef key) {
    return AutoString("set" +
                      UTF8(ADMDeviceSettingsModel::stringWithUppercasedFirstCharacterFromString(key)) + ":");
}

} // namespace

// ---- the protocol ----

const NSProtocol& IDMDeviceSettings::protocol() {
    static const NSProtocol p("IDMDeviceSettings", {},
                              {"supportedKeys", "isKeySupported:", "isKeyReadOnly:", "valueForKey:",
                               "setValue:forKey:", "validateValue:forKey:error:"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMDeviceSettings, IDMDeviceSettings::protocol());

// ---- the model ----

const NSClass& ADMDeviceSettingsModel::classObject() {
    static const NSClass c = NSClass::make<ADMDeviceSettingsModel, NSObject>("ADMDeviceSettingsModel")
                                 .method<&ADMDeviceSettingsModel::supportedKeys>("supportedKeys")
                                 .method<&ADMDeviceSettingsModel::readOnlyKeys>("readOnlyKeys")
                                 .method<&ADMDeviceSettingsModel::isKeyReadOnly>("isKeyReadOnly:")
                                 .method<&ADMDeviceSettingsModel::allowsSelector>("allowsSelector:");
    return c;
}
QV_REGISTER_CLASS(ADMDeviceSettingsModel);

// The base has no keys: this raises instead of returning, so a concrete model has to supply its
// own list.
CFArrayRef ADMDeviceSettingsModel::supportedKeys() const {
    doesNotRecognizeSelector(QV_SEL("supportedKeys"));
}

// Raises like supportedKeys. The proxy's conformsToProtocol calls it, so a model behind a proxy
// needs its own version.
const NSProtocol* ADMDeviceSettingsModel::modelProtocol() const {
    doesNotRecognizeSelector(QV_SEL("modelProtocol"));
}

// With a null readOnlyKeys no key is read-only.
bool ADMDeviceSettingsModel::isKeyReadOnly(CFStringRef key) const {
    return ArrayContains(readOnlyKeys(), key);
}

CFErrorRef ADMDeviceSettingsModel::validationError() {
    return const_cast<CFErrorRef>(static_cast<const QVCFError*>(CFAutorelease(
        CFErrorCreate(nullptr, kDMDeviceSettingsDomain, kDMDeviceSettingsValidationError, nullptr))));
}

id ADMDeviceSettingsModel::metadata(CFStringRef key, const char* suffix) const {
    if (key == nullptr) {
        return nullptr;
    }
    // The suffix turns a key into the name of an optional method: "copies" with "Range" asks for
    // "copiesRange". A model that lacks the method has no such limit, and the answer is null.
    SEL sel = sel_registerName((UTF8(key) + suffix).c_str());
    if (!NSObject::respondsToSelector(sel)) {
        return nullptr;
    }
    return const_cast<ADMDeviceSettingsModel*>(this)->NSObject::performSelector(sel);
}

CFArrayRef ADMDeviceSettingsModel::supportedValuesForKey(CFStringRef key) const {
    id v = metadata(key, "Values");
    // The type is checked because a method found by name can return an object of another kind.
    // Null means no list, which validateEnumeratedValue takes as no restriction.
    return v != nullptr && CFGetTypeID(v) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(v) : nullptr;
}

NSCharacterSet* ADMDeviceSettingsModel::supportedCharacterSetForKey(CFStringRef key) const {
    return NSObjectCast<NSCharacterSet>(metadata(key, "CharacterSet"));
}

NSRange ADMDeviceSettingsModel::supportedRangeOfValuesForKey(CFStringRef key) const {
    // {0, 0} stands for no limits in both users of the range, but they read other ranges
    // differently: for strings the length is the longest size, for numbers it is the count of
    // allowed values.
    NSRange range{0, 0};
    NSValueGetRange(metadata(key, "Range"), &range);
    return range;
}

// Changes only the first UTF-16 unit and keeps the rest as it is: "colorMode" becomes "ColorMode".
// An empty string stays empty.
CFStringRef ADMDeviceSettingsModel::stringWithUppercasedFirstCharacterFromString(CFStringRef string) {
    if (string == nullptr) {
        return nullptr;
    }
    std::u16string chars = Characters(string);
    if (!chars.empty()) {
        CFMutableStringRef first = CFStringCreateMutable(nullptr, 0);
        CFStringAppendCharacters(first, reinterpret_cast<const UniChar*>(chars.data()), 1);
        CFStringUppercase(first, nullptr);
        std::u16string upper = Characters(first);
        CFRelease(first);
        // Replaced as a string, not as one unit, because uppercasing can lengthen the text: "ß"
        // becomes "SS".
        chars.replace(0, 1, upper);
    }
    return AutoString(chars);
}

// Finds the validator by name: "copies" leads to "validateCopies:error:". A null key or a key
// without a validator is accepted, so a model has to define one for each key it wants checked.
bool ADMDeviceSettingsModel::validateValue(id* value, CFStringRef key, CFErrorRef* error) {
    if (key == nullptr) {
        return true;
    }
    std::string name = "validate" + UTF8(stringWithUppercasedFirstCharacterFromString(key)) + ":error:";
    SEL sel = sel_registerName(name.c_str());
    if (!NSObject::respondsToSelector(sel)) {
        return true;
    }
    // The two pointers themselves travel in the object argument slots, which lets the validator
    // replace *value and set *error.
    return IsYes(NSObject::performSelector(sel, static_cast<id>(value), static_cast<id>(error)));
}

// Accepts or rejects without changing the value. Any string passes if the key has no list of
// values.
bool ADMDeviceSettingsModel::validateEnumeratedValue(id* value, CFStringRef key, CFErrorRef* error) {
    if (value == nullptr || !IsString(*value)) {
        return Fail(error);
    }
    CFArrayRef allowed = supportedValuesForKey(key);
    if (allowed == nullptr || ArrayContains(allowed, *value)) {
        return true;
    }
    return Fail(error);
}

CFStringRef ADMDeviceSettingsModel::stringWithSupportedCharactersForString(CFStringRef string,
                                                                           CFStringRef key) const {
    if (string == nullptr) {
        return nullptr;
    }
    NSCharacterSet* set = supportedCharacterSetForKey(key);
    // Without a character set the same string object comes back unchanged.
    if (set == nullptr) {
        return string;
    }
    std::u16string kept;
    for (char16_t c : Characters(string)) {
        // Characters outside the set are dropped, not rejected: with a set of digits "12a3"
        // becomes "123". The result can be empty, which validateStringValue rejects.
        if (set->characterIsMember(static_cast<UniChar>(c))) {
            kept.push_back(c);
        }
    }
    return AutoString(kept);
}

// The range's location is the shortest length (null below it); a length above 1 is the longest.
CFStringRef ADMDeviceSettingsModel::truncatedStringForString(CFStringRef string, CFStringRef key) const {
    if (string == nullptr) {
        return nullptr;
    }
    // With the range {2, 5}, "a" gives null, "abc" stays as it is and "abcdef" is cut to "abcde".
    NSRange range = supportedRangeOfValuesForKey(key);
    auto length = static_cast<unsigned long>(CFStringGetLength(string));
    if (length < range.location) {
        return nullptr;
    }
    if (range.length > 1 && length > range.length) {
        return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithSubstring(
            nullptr, string, CFRangeMake(0, static_cast<CFIndex>(range.length)))));
    }
    return string;
}

bool ADMDeviceSettingsModel::validateStringValue(id* value, CFStringRef key, CFErrorRef* error) {
    if (value == nullptr || !IsString(*value)) {
        return Fail(error);
    }
    // Filtering has to come before truncation, or dropped characters would use up the allowed
    // length. With digits only and the range {0, 3}, "1a234" becomes "1234" and then "123"; the
    // other order would leave "12".
    CFStringRef s = stringWithSupportedCharactersForString(static_cast<CFStringRef>(*value), key);
    s = truncatedStringForString(s, key);
    // Null means too short after filtering. On failure *value keeps the caller's string.
    if (s == nullptr || CFStringGetLength(s) == 0) {
        return Fail(error);
    }
    *value = s;
    return true;
}

// Needs exactly one "@" with text on both sides: "a@b" passes, "a@" and "a@b@c" fail. The string
// check comes first and may already have replaced *value when the later test fails.
bool ADMDeviceSettingsModel::validateEmailValue(id* value, CFStringRef key, CFErrorRef* error) {
    if (!validateStringValue(value, key, error)) {
        return false;
    }
    CFArrayRef parts = qv::dm::Split(static_cast<CFStringRef>(*value), CFSTR("@"));
    if (parts == nullptr || CFArrayGetCount(parts) != 2) {
        return Fail(error);
    }
    for (CFIndex i = 0; i < 2; ++i) {
        if (CFStringGetLength(static_cast<CFStringRef>(CFArrayGetValueAtIndex(parts, i))) == 0) {
            return Fail(error);
        }
    }
    return true;
}

CFDateRef ADMDeviceSettingsModel::startOfNextMinute() {
    CFTimeInterval now = NSDate::timeIntervalSince1970(NSDate::date());
    auto seconds = static_cast<time_t>(now);
    if (static_cast<double>(seconds) > now) {
        --seconds; // toward the past for dates before 1970
    }
    struct tm local {};
    localtime_r(&seconds, &local);
    // mktime normalizes the fields, so 10:59:30 becomes minute 60 and then 11:00:00. A time
    // exactly on the minute also moves on by one.
    local.tm_sec = 0;
    local.tm_min += 1;
    // -1 makes mktime work out daylight saving for the new time instead of reusing the flag of the
    // old one.
    local.tm_isdst = -1;
    time_t next = mktime(&local);
    return NSDate::dateWithTimeIntervalSince1970(static_cast<double>(next));
}

bool ADMDeviceSettingsModel::validateDateValue(id* value, CFStringRef, CFErrorRef* error) {
    if (value == nullptr || *value == nullptr || CFGetTypeID(*value) != CFDateGetTypeID()) {
        return Fail(error);
    }
    CFDateRef next = startOfNextMinute();
    // Dates before the next full minute are moved up to it, not rejected. At 10:15:20 the date
    // 10:15:40 becomes 10:16:00, while 10:16:00 and later stay.
    if (CFDateGetAbsoluteTime(next) > CFDateGetAbsoluteTime(static_cast<CFDateRef>(*value))) {
        *value = next;
    }
    return true;
}

// Fails only for a missing value or one that is not a number; a number out of range is moved to
// the nearest limit. With the range {1, 99}, 0 becomes 1 and 150 becomes 1 + 99 - 1 = 99. A number
// already in range keeps its original object.
bool ADMDeviceSettingsModel::validateNumberValue(id* value, CFStringRef key, CFErrorRef* error) {
    if (value == nullptr || *value == nullptr || CFGetTypeID(*value) != CFNumberGetTypeID()) {
        return Fail(error);
    }
    SInt64 read = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(*value), kCFNumberSInt64Type, &read);
    auto number = static_cast<uint32_t>(read); // as an unsigned 32-bit value: -1 is 4294967295
    NSRange range = supportedRangeOfValuesForKey(key);
    if (range.location == 0 && range.length == 0) {
        return true;
    }
    uint64_t replaced = number;
    bool changed = false;
    if (number < range.location) {
        replaced = static_cast<uint32_t>(range.location);
        changed = true;
    }
    // The sum is the first number above the range. It is formed in 64 bits so that it cannot wrap
    // for limits near the 32-bit maximum.
    if (static_cast<uint64_t>(number) >= static_cast<uint64_t>(range.location) + range.length) {
        replaced = static_cast<uint32_t>(range.location + range.length - 1);
        changed = true;
    }
    if (changed) {
        SInt64 out = static_cast<SInt64>(replaced);
        *value = CFAutorelease(CFNumberCreate(nullptr, kCFNumberSInt64Type, &out));
    }
    return true;
}

// The gate forwardInvocation uses before it lets a selector reach the model: the name must contain
// a supported key. Case is ignored because a setter capitalizes the key, so "copies" also admits
// "setCopies:".
bool ADMDeviceSettingsModel::allowsSelector(SEL selector) const {
    if (selector == nullptr) {
        return false;
    }
    CFStringRef name = NSStringFromSelector(selector);
    CFArrayRef keys = supportedKeys();
    for (CFIndex i = 0, n = keys ? CFArrayGetCount(keys) : 0; i < n; ++i) {
        if (qv::dm::ContainsCaseless(name, static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i)))) {
            return true;
        }
    }
    return false;
}

id ADMDeviceSettingsModel::valueForKey(CFStringRef key) {
    if (key == nullptr) {
        return nullptr;
    }
    SEL getter = sel_registerName(UTF8(key).c_str());
    // The key itself is the getter's name. Requiring zero arguments keeps a key such as
    // "setCopies:" from calling a setter without its value.
    if (sel_getArgumentCount(getter) != 0 || !NSObject::respondsToSelector(getter)) {
        return nullptr;
    }
    return NSObject::performSelector(getter);
}

void ADMDeviceSettingsModel::setValueForKey(id value, CFStringRef key) {
    // An empty key would otherwise build the selector "set:".
    if (key == nullptr || CFStringGetLength(key) == 0) {
        return;
    }
    SEL setter = NSSelectorFromString(SetterName(key));
    // A key without a matching setter is ignored silently. No validation happens here, so callers
    // run validateValue first if they need it.
    if (sel_getArgumentCount(setter) == 1 && NSObject::respondsToSelector(setter)) {
        NSObject::performSelector(setter, value);
    }
}

// ---- the proxy ----

const NSClass& ADMDeviceSettingsProxy::classObject() {
    static const NSClass c =
        NSClass::make<ADMDeviceSettingsProxy, NSObject>("ADMDeviceSettingsProxy")
            .method<&ADMDeviceSettingsProxy::model>("model")
            .method<&ADMDeviceSettingsProxy::modifiedValueKeys>("modifiedValueKeys")
            .method<&ADMDeviceSettingsProxy::supportedKeys>("supportedKeys")
            .method<&ADMDeviceSettingsProxy::isKeySupported>("isKeySupported:")
            .method<&ADMDeviceSettingsProxy::isKeyReadOnly>("isKeyReadOnly:")
            .method<&ADMDeviceSettingsProxy::valueForKey>("valueForKey:")
            .method<&ADMDeviceSettingsProxy::setValueForKey>("setValue:forKey:")
            .method<&ADMDeviceSettingsProxy::validateValue>("validateValue:forKey:error:")
            .method<&ADMDeviceSettingsProxy::keyFromSetSelector>("keyFromSetSelector:")
            .conformsTo(IDMDeviceSettings::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMDeviceSettingsProxy);

// A null model releases the new object and returns null, which keeps model_ set in any proxy that
// is handed out.
ADMDeviceSettingsProxy* ADMDeviceSettingsProxy::initWithModel(ADMDeviceSettingsModel* model) {
    if (model == nullptr) {
        release();
        return nullptr;
    }
    model_ = model;
    return this;
}

CFMutableArrayRef ADMDeviceSettingsProxy::modifiedValueKeys() {
    // Created on first use. Callers get the live array, not a copy, so changes they make to it
    // alter the proxy's record.
    if (!modifiedValueKeys_) {
        modifiedValueKeys_ =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    }
    return modifiedValueKeys_;
}

// Each key is listed once, in the order of its first change. The key must not be null; both
// callers check this beforehand.
void ADMDeviceSettingsProxy::recordKey(CFStringRef key) {
    CFMutableArrayRef keys = modifiedValueKeys();
    if (!ArrayContains(keys, key)) {
        CFArrayAppendValue(keys, key);
    }
}

CFArrayRef ADMDeviceSettingsProxy::supportedKeys() const {
    return model_->supportedKeys();
}

// Null is never a supported key, since ArrayContains rejects it.
bool ADMDeviceSettingsProxy::isKeySupported(CFStringRef key) const {
    return ArrayContains(supportedKeys(), key);
}

bool ADMDeviceSettingsProxy::isKeyReadOnly(CFStringRef key) const {
    return model_->isKeyReadOnly(key);
}

id ADMDeviceSettingsProxy::valueForKey(CFStringRef key) {
    // Supported keys go to the model first. Other keys can still name a getter of the proxy
    // itself, such as "modifiedValueKeys".
    if (isKeySupported(key)) {
        return model_->valueForKey(key);
    }
    if (key == nullptr) {
        return nullptr;
    }
    SEL getter = sel_registerName(UTF8(key).c_str());
    if (sel_getArgumentCount(getter) == 0 && NSObject::respondsToSelector(getter)) {
        return NSObject::performSelector(getter);
    }
    return nullptr; // an undefined key
}

void ADMDeviceSettingsProxy::setValueForKey(id value, CFStringRef key) {
    if (!isKeySupported(key)) {
        return; // the proxy has no settable keys of its own
    }
    // Writes to read-only keys are dropped without an error and are not recorded.
    if (isKeyReadOnly(key)) {
        return;
    }
    model_->setValueForKey(value, key);
    // Recorded after each accepted call, even if the new value equals the old one.
    recordKey(key);
}

// Stricter than the model, which accepts a key it has no validator for: here an unsupported key
// fails with the validation error.
bool ADMDeviceSettingsProxy::validateValue(id* value, CFStringRef key, CFErrorRef* error) {
    if (isKeySupported(key)) {
        return model_->validateValue(value, key, error);
    }
    return Fail(error);
}

CFStringRef ADMDeviceSettingsProxy::keyFromSetSelector(SEL selector) const {
    if (selector == nullptr) {
        return nullptr;
    }
    std::string name = sel_getName(selector);
    // "set:" has four characters and no key, so the shortest accepted name is one like "setX:".
    if (name.size() < 5 || name.compare(0, 3, "set") != 0 || name.back() != ':') {
        return nullptr;
    }
    // Cuts off "set" and the final colon: "setCopies:" has 10 characters, and 6 from index 3 are
    // "Copies".
    std::u16string rest = Characters(AutoString(name.substr(3, name.size() - 4)));
    CFMutableStringRef first = CFStringCreateMutable(nullptr, 0);
    CFStringAppendCharacters(first, reinterpret_cast<const UniChar*>(rest.data()), 1);
    CFStringLowercase(first, nullptr);
    std::u16string candidate = Characters(first) + rest.substr(1);
    CFRelease(first);
    CFStringRef key = AutoString(candidate);
    // The lowercase form is tried first. For a key such as "URL" it is "uRL", which is not
    // supported, so the capitalized form is returned, without another check of the list.
    if (isKeySupported(key)) {
        return key;
    }
    return ADMDeviceSettingsModel::stringWithUppercasedFirstCharacterFromString(key);
}

// Also says yes for the model's selectors, so callers can treat the proxy as if it were the model.
// A yes does not mean the call gets through: forwardInvocation can still swallow it.
bool ADMDeviceSettingsProxy::respondsToSelector(SEL sel) const {
    return model_->NSObject::respondsToSelector(sel) || NSObject::respondsToSelector(sel);
}

NSMethodSignature* ADMDeviceSettingsProxy::methodSignatureForSelector(SEL sel) const {
    // The proxy's own method comes first, in line with send. Null means that neither object has
    // the method, and send then raises.
    NSMethodSignature* own = NSMethodSignatureForSelector(NSId(this), sel);
    return own ? own : NSMethodSignatureForSelector(NSId(model_.get()), sel);
}

bool ADMDeviceSettingsProxy::conformsToProtocol(const NSProtocol* protocol) const {
    // The proxy claims the model's protocol as its own, since it forwards those methods.
    return DMObjCProtocolsEqual(protocol, model_->modelProtocol()) || NSObject::conformsToProtocol(protocol);
}

// Decides the fate of a selector the proxy lacks. One unknown to the model raises; one that names
// no supported key, or sets a read-only key, is aimed at a null target and never reaches the
// model; the others run on the model.
void ADMDeviceSettingsProxy::forwardInvocation(NSInvocation* invocation) {
    if (invocation == nullptr) {
        return;
    }
    SEL sel = invocation->selector();
    if (!model_->NSObject::respondsToSelector(sel)) {
        doesNotRecognizeSelector(sel);
    }
    if (!model_->allowsSelector(sel)) {
        invocation->invokeWithTarget(nullptr); // swallowed
        return;
    }
    CFStringRef key = keyFromSetSelector(sel);
    // Only setters yield a key, so getters pass through without being recorded.
    if (key != nullptr) {
        if (isKeyReadOnly(key)) {
            invocation->invokeWithTarget(nullptr);
            return;
        }
        recordKey(key);
    }
    invocation->invokeWithTarget(NSId(model_.get()));
}

id ADMDeviceSettingsProxy::send(SEL sel, std::initializer_list<id> args) {
    // The base version is asked on purpose: the proxy's own respondsToSelector also answers yes
    // for the model's methods, which would then be performed on the wrong object.
    if (NSObject::respondsToSelector(sel)) {
        const id* a = args.begin();
        switch (args.size()) {
        case 0:
            // The NSObject:: prefix is needed, because the proxy's performSelector calls send and
            // would recurse without end.
            return NSObject::performSelector(sel);
        case 1:
            return NSObject::performSelector(sel, a[0]);
        // Covers two arguments, the most that the performSelector overloads pass.
        default:
            return NSObject::performSelector(sel, a[0], a[1]);
        }
    }
    NSMethodSignature* signature = methodSignatureForSelector(sel);
    if (signature == nullptr) {
        doesNotRecognizeSelector(sel);
    }
    NSInvocation* invocation = NSInvocation::invocationWithMethodSignature(signature);
    invocation->setSelector(sel);
    invocation->setTarget(NSId(this));
    // Arguments 0 and 1 of an invocation are the target and the selector, so the caller's own
    // start at 2.
    NSInteger index = 2;
    for (id arg : args) {
        invocation->setArgument(arg, index++);
    }
    forwardInvocation(invocation);
    return invocation->returnValue();
}

// The overloads route through send, so a selector performed on the proxy can reach the model under
// the same checks as a forwarded call.
id ADMDeviceSettingsProxy::performSelector(SEL sel) {
    return send(sel, {});
}

id ADMDeviceSettingsProxy::performSelector(SEL sel, id arg1) {
    return send(sel, {arg1});
}

id ADMDeviceSettingsProxy::performSelector(SEL sel, id arg1, id arg2) {
    return send(sel, {arg1, arg2});
}

CFDictionaryRef ADMDeviceSettingsProxy::values() const {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFArrayRef keys = supportedKeys();
    for (CFIndex i = 0, n = keys ? CFArrayGetCount(keys) : 0; i < n; ++i) {
        auto key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i));
        id value = model_->valueForKey(key);
        // A dictionary with the CFType callbacks cannot hold null, so keys without a value are
        // left out.
        if (value != nullptr) {
            CFDictionarySetValue(d, key, value);
        }
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

CFStringRef ADMDeviceSettingsProxy::copyDescription() const {
    // The pool frees the autoreleased dictionary from values() on return. The text comes from a
    // create call and is not in the pool, so it outlives it and belongs to the caller.
    NSAutoreleasePool pool;
    CFStringRef inherited = NSObject::copyDescription();
    CFStringRef text = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ %@"), inherited, values());
    CFRelease(inherited);
    return text;
}

// Two proxies are equal if they have the same class and equal values for each key this one
// supports. The record of modified keys plays no part.
bool ADMDeviceSettingsProxy::isEqual(id other) const {
    auto* proxy = NSObjectCast<ADMDeviceSettingsProxy>(other);
    if (proxy == nullptr || proxy->objcClass() != objcClass()) {
        return false;
    }
    if (proxy == this) {
        return true;
    }
    NSAutoreleasePool pool;
    CFArrayRef keys = supportedKeys();
    for (CFIndex i = 0, n = keys ? CFArrayGetCount(keys) : 0; i < n; ++i) {
        auto key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i));
        id mine = model_->valueForKey(key);
        id theirs = proxy->model_->valueForKey(key);
        // The pointer test covers two nulls; one null means different, and it must be caught
        // before CFEqual, which does not accept null.
        if (mine != theirs && (mine == nullptr || theirs == nullptr || !CFEqual(mine, theirs))) {
            return false;
        }
    }
    return true;
}

// Adds up the hashes of the values that isEqual compares, with 0 for null, so the order of the
// keys does not matter. The result changes with the settings, so a proxy must not be changed while
// it is a key in a hashed collection.
CFHashCode ADMDeviceSettingsProxy::hash() const {
    NSAutoreleasePool pool;
    CFHashCode sum = 0;
    CFArrayRef keys = supportedKeys();
    for (CFIndex i = 0, n = keys ? CFArrayGetCount(keys) : 0; i < n; ++i) {
        id value = model_->valueForKey(static_cast<CFStringRef>(CFArrayGetValueAtIndex(keys, i)));
        sum += value ? CFHash(value) : 0;
    }
    return sum;
}
