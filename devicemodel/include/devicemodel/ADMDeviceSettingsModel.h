#pragma once
// Device settings edited as key-value objects before they are written to a device.
//
// ADMDeviceSettingsModel is the base of the concrete settings classes. A subclass answers its keys,
// lists on its class an accessor per key (the getter under the key's name, the setter under
// "set<Key>:") and, per key, optional metadata methods named after the key: "<key>Values" (an array of
// the allowed values), "<key>CharacterSet" (an NSCharacterSet of the allowed characters) and
// "<key>Range" (an NSValue range: for text the shortest and longest length, for numbers the lowest
// value and the count of allowed values). Its validator "validate<Key>:error:" (a bool method taking
// an id* and a CFErrorRef*) normally calls one of the kind validators below, which may put a corrected
// value in place of *value.
//
// ADMDeviceSettingsProxy stands in front of a model: reads and writes pass through, writes to read-only
// keys are dropped and written keys are recorded. Messages it does not implement itself are forwarded
// to the model (performSelector and forwardInvocation here), as far as the model allows them.
//
// Neither class takes a lock: one thread at a time uses a model and its proxy.

#include <foundation/NSCharacterSet.h>
#include <foundation/NSGeometry.h>
#include <foundation/NSInvocation.h>

// The validation error's code, in the domain kDMDeviceSettingsDomain.
constexpr CFIndex kDMDeviceSettingsValidationError = -1001;

// What a client of device settings asks of them.
class IDMDeviceSettings {
public:
    static const NSProtocol& protocol();
    virtual ~IDMDeviceSettings() = default;
    virtual CFArrayRef supportedKeys() const = 0;
    virtual bool isKeySupported(CFStringRef key) const = 0;
    virtual bool isKeyReadOnly(CFStringRef key) const = 0;
    virtual id valueForKey(CFStringRef key) = 0;
    virtual void setValueForKey(id value, CFStringRef key) = 0;
    virtual bool validateValue(id* value, CFStringRef key, CFErrorRef* error) = 0;
};

class ADMDeviceSettingsModel : public NSObject {
    QV_OBJECT_CLASS(ADMDeviceSettingsModel)
public:
    // Abstract: the base raises an unrecognised-selector error.
    virtual CFArrayRef supportedKeys() const;
    virtual const NSProtocol* modelProtocol() const;
    // None in the base.
    virtual CFArrayRef readOnlyKeys() const { return nullptr; }
    bool isKeyReadOnly(CFStringRef key) const;

    // The key's metadata: null, null and the range (0, 0) when the subclass has none.
    CFArrayRef supportedValuesForKey(CFStringRef key) const;
    NSCharacterSet* supportedCharacterSetForKey(CFStringRef key) const;
    NSRange supportedRangeOfValuesForKey(CFStringRef key) const;

    // The key's validator, when the subclass has one; YES otherwise. A failure sets *error (when error is
    // given) to the validation error, autoreleased. A corrected *value is autoreleased.
    bool validateValue(id* value, CFStringRef key, CFErrorRef* error);
    bool validateEnumeratedValue(id* value, CFStringRef key, CFErrorRef* error);
    bool validateStringValue(id* value, CFStringRef key, CFErrorRef* error);
    bool validateEmailValue(id* value, CFStringRef key, CFErrorRef* error);
    bool validateDateValue(id* value, CFStringRef key, CFErrorRef* error);
    bool validateNumberValue(id* value, CFStringRef key, CFErrorRef* error);

    // Autoreleased results; null for null.
    CFStringRef truncatedStringForString(CFStringRef string, CFStringRef key) const;
    CFStringRef stringWithSupportedCharactersForString(CFStringRef string, CFStringRef key) const;
    // Now in the current calendar, the minute increased by one and the seconds (and their fraction) 0.
    static CFDateRef startOfNextMinute();
    static CFStringRef stringWithUppercasedFirstCharacterFromString(CFStringRef string);
    // The selector's name contains one of the supported keys, without regard to case.
    bool allowsSelector(SEL selector) const;

    // Key-value access through the listed accessors: null for a key without a getter; a key without a
    // setter is ignored.
    id valueForKey(CFStringRef key);
    void setValueForKey(id value, CFStringRef key);

    // The validation error (autoreleased).
    static CFErrorRef validationError();

private:
    id metadata(CFStringRef key, const char* suffix) const;
};

class ADMDeviceSettingsProxy : public NSObject, public IDMDeviceSettings {
    QV_OBJECT_CLASS(ADMDeviceSettingsProxy)
public:
    // Null (after releasing the receiver) for a null model; the model is retained.
    ADMDeviceSettingsProxy* initWithModel(ADMDeviceSettingsModel* model);

    ADMDeviceSettingsModel* model() const { return model_; }
    // The live set of the keys written through the proxy, as an array of distinct keys in the order of
    // their first write (made on first use; keys are never removed).
    CFMutableArrayRef modifiedValueKeys();

    CFArrayRef supportedKeys() const override;
    bool isKeySupported(CFStringRef key) const override;
    bool isKeyReadOnly(CFStringRef key) const override;
    // Supported keys go to the model; other keys are the proxy's own (its listed getters), null when it
    // has none.
    id valueForKey(CFStringRef key) override;
    // A read-only key is ignored; a writable one is written to the model and recorded. Other keys are
    // ignored.
    void setValueForKey(id value, CFStringRef key) override;
    // Unsupported keys fail with the validation error.
    bool validateValue(id* value, CFStringRef key, CFErrorRef* error) override;

    // The key a setter's name stands for (autoreleased), or null when the name is no setter.
    CFStringRef keyFromSetSelector(SEL selector) const;

    // The forwarding hooks: these hide NSObject's, so messages sent through the proxy reach the model.
    bool respondsToSelector(SEL sel) const;
    NSMethodSignature* methodSignatureForSelector(SEL sel) const;
    bool conformsToProtocol(const NSProtocol* protocol) const;
    // A message the proxy does not implement: swallowed when the model does not allow it or it writes a
    // read-only key (answering null), else performed on the model (a setter records its key). Raises the
    // unrecognised-selector error when the model does not respond either.
    void forwardInvocation(NSInvocation* invocation);
    // Sends the selector: to the proxy's own method, else through forwardInvocation.
    id performSelector(SEL sel);
    id performSelector(SEL sel, id arg1);
    id performSelector(SEL sel, id arg1, id arg2);

    CFStringRef copyDescription() const override;
    bool isEqual(id other) const override;
    CFHashCode hash() const override;

private:
    id send(SEL sel, std::initializer_list<id> args);
    // Values of all supported keys (autoreleased); missing values are left out.
    CFDictionaryRef values() const;

    NSRef<ADMDeviceSettingsModel*> model_;
    NSRef<CFMutableArrayRef> modifiedValueKeys_;
    void recordKey(CFStringRef key);
};
