#pragma once
// A value binding between a text field and a property of another object (the platform's value
// binding with continuous updates): every change a person types goes to the object at once (text the
// code puts into the field does not), through
// its "set<Key>:" method, and every change the object announces for the key (key-value observing)
// is shown in the field, read through its "<key>" method. The object need not know the field.

#include <appkit/NSControls.h>

class QVValueBinding : public NSObject, public NSKeyValueObserver {
    QV_OBJECT_CLASS(QVValueBinding)
public:
    // Owned by the caller, who keeps it while the binding lasts; the field shows the object's value
    // at once. The object is retained, the field is not.
    static QVValueBinding* bind(NSTextField* field, NSObject* object, CFStringRef key);
    NSTextField* field() const { return field_; }
    NSObject* object() const { return object_; }
    CFStringRef key() const { return key_; }
    void unbind();

    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

protected:
    ~QVValueBinding() override;

private:
    void showValue();
    NSTextField* field_ = nullptr;
    NSRef<NSObject*> object_;
    NSRef<CFStringRef> key_;
    SEL getter_ = nullptr;
    SEL setter_ = nullptr;
    bool updating_ = false;
};
