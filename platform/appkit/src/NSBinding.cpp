// Value bindings of text fields.

#include <appkit/NSBinding.h>

#include <string>

// Keeps the text of a field and a string value of an object equal in both directions through
// key-value observing. bind() derives the getter and setter selectors from the key, observes both
// sides and shows the object's value at once. From then on observeValueForKeyPath() carries typed
// text to the object and the object's changes to the field. Both directions share updating_, which
// keeps a change made here from being sent back.
const NSClass& QVValueBinding::classObject() {
    static const NSClass c = NSClass::make<QVValueBinding, NSObject>("QVValueBinding");
    return c;
}
QV_REGISTER_CLASS(QVValueBinding);

QVValueBinding* QVValueBinding::bind(NSTextField* field, NSObject* object, CFStringRef key) {
    if (field == nullptr || object == nullptr || key == nullptr || CFStringGetLength(key) == 0) {
        return nullptr;
    }
    auto* b = QVValueBinding::alloc();
    b->field_ = field;
    b->object_ = object;
    b->key_ = key;
    std::string k = qv::cf::UTF8(key);
    b->getter_ = sel_registerName(k.c_str());
    // The key "title" gives the getter "title" and the setter "setTitle:". k[0] can be read
    // because an empty key was refused above.
    std::string setter = "set" +
                         std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])))) +
                         k.substr(1) + ":";
    b->setter_ = sel_registerName(setter.c_str());
    NSAddObserver(field, b, CFSTR("stringValue"), NSKeyValueObservingOptionNew, nullptr);
    NSAddObserver(object, b, key, NSKeyValueObservingOptionNew, nullptr);
    b->showValue();
    return b;
}

QVValueBinding::~QVValueBinding() {
    unbind();
}

void QVValueBinding::unbind() {
    if (field_ != nullptr) {
        NSRemoveObserver(field_, this, CFSTR("stringValue"));
        field_ = nullptr;
    }
    if (object_) {
        NSRemoveObserver(object_, this, key_);
        object_ = nullptr;
    }
}

void QVValueBinding::showValue() {
    if (field_ == nullptr || !object_ || !object_->respondsToSelector(getter_)) {
        return;
    }
    id value = object_->performSelector(getter_);
    // Setting the text can notify this same observer, which ignores it while the flag is up. A
    // null or non-string value shows as empty text.
    updating_ = true;
    field_->setStringValue(value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()
                               ? static_cast<CFStringRef>(value)
                               : CFSTR(""));
    updating_ = false;
}

void QVValueBinding::observeValueForKeyPath(CFStringRef, id object, CFDictionaryRef, void*) {
    if (updating_) {
        return;
    }
    // The setter may release the binding, so a reference is held until the flag has been cleared.
    NSRef<QVValueBinding*> keep(this);
    if (field_ != nullptr && object == NSId(field_)) {
        // What the person typed goes to the object (a text the code sets does not).
        if (field_->isEditing() && object_ && object_->respondsToSelector(setter_)) {
            updating_ = true;
            object_->performSelector(setter_, field_->stringValue());
            updating_ = false;
        }
    } else if (object_ && object == NSId(object_.get())) {
        showValue();
    }
}
