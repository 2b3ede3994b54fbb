// Messages made into objects.

#include <foundation/NSException.h>
#include <foundation/NSInvocation.h>

#include "FoundationSupport.h"

// Stores a message send as an object that can be changed, run later and run again. A signature
// made from a selector fixes how many argument slots an invocation has; the caller then fills in
// target and arguments, and invoking looks the method up in the target's class and keeps its
// result. Target and arguments are plain pointers until retainArguments is called, and from then
// on the invocation owns a reference to each. The hold and drop helpers carry that switch, so the
// setters work the same in both states.
const NSClass& NSMethodSignature::classObject() {
    static const NSClass c = NSClass::make<NSMethodSignature, NSObject>("NSMethodSignature");
    return c;
}
QV_REGISTER_CLASS(NSMethodSignature);

NSMethodSignature* NSMethodSignature::signatureWithSelector(SEL sel) {
    if (sel == nullptr) {
        return nullptr;
    }
    NSMethodSignature* s = alloc();
    s->arguments_ = sel_getArgumentCount(sel);
    return NSAutorelease(s);
}

// Answers null, rather than a signature that could not be invoked, when the target is not an
// NSObject or does not respond to the selector.
NSMethodSignature* NSMethodSignatureForSelector(id target, SEL sel) {
    NSObject* object = NSObjectCast<NSObject>(target);
    if (object == nullptr || !object->respondsToSelector(sel)) {
        return nullptr;
    }
    return NSMethodSignature::signatureWithSelector(sel);
}

const NSClass& NSInvocation::classObject() {
    static const NSClass c = NSClass::make<NSInvocation, NSObject>("NSInvocation")
                                 .method<&NSInvocation::invoke>("invoke")
                                 .method<&NSInvocation::target>("target");
    return c;
}
QV_REGISTER_CLASS(NSInvocation);

NSInvocation* NSInvocation::invocationWithMethodSignature(NSMethodSignature* signature) {
    if (signature == nullptr) {
        return nullptr;
    }
    NSInvocation* inv = alloc();
    inv->signature_ = signature;
    // Indexes 0 and 1 stand for target and selector, which have fields of their own, so only the
    // remaining arguments get slots, all null at first.
    inv->arguments_.assign(signature->numberOfArguments() - 2, nullptr);
    return NSAutorelease(inv);
}

NSInvocation::~NSInvocation() {
    if (retained_) {
        drop(target_);
        for (id a : arguments_) {
            drop(a);
        }
    }
}

// Does nothing until retained_ is set, so references are counted only once the invocation owns
// them.
void NSInvocation::hold(id value) {
    if (retained_ && value != nullptr) {
        CFRetain(value);
    }
}

void NSInvocation::drop(id value) {
    if (retained_ && value != nullptr) {
        CFRelease(value);
    }
}

void NSInvocation::setTarget(id target) {
    // The new target is held before the old one is dropped; in the other order, setting the same
    // object again could free it.
    hold(target);
    drop(target_);
    target_ = target;
}

void NSInvocation::setArgument(id value, NSInteger index) {
    if (index < 2 || static_cast<size_t>(index - 2) >= arguments_.size()) {
        NSException::raise(NSInvalidArgumentException,
                           CFSTR("-[NSInvocation setArgument:atIndex:]: index (%ld) out of bounds"), index);
    }
    hold(value);
    drop(arguments_[static_cast<size_t>(index - 2)]);
    // Callers count from 2: index 2 is slot 0, index 3 is slot 1.
    arguments_[static_cast<size_t>(index - 2)] = value;
}

id NSInvocation::getArgument(NSInteger index) const {
    if (index == 0) {
        return target_;
    }
    if (index == 1) {
        return selector_;
    }
    if (index < 2 || static_cast<size_t>(index - 2) >= arguments_.size()) {
        NSException::raise(NSInvalidArgumentException,
                           CFSTR("-[NSInvocation getArgument:atIndex:]: index (%ld) out of bounds"), index);
    }
    return arguments_[static_cast<size_t>(index - 2)];
}

void NSInvocation::retainArguments() {
    // A second call must not retain again, because the destructor releases each object just once.
    if (retained_) {
        return;
    }
    // The flag has to be set first, since hold ignores its argument while it is false.
    retained_ = true;
    hold(target_);
    for (id a : arguments_) {
        hold(a);
    }
}

void NSInvocation::invoke() {
    invokeWithTarget(target_);
}

void NSInvocation::invokeWithTarget(id target) {
    if (target == nullptr) {
        return;
    }
    NSObject* object = NSObjectCast<NSObject>(target);
    if (object == nullptr) {
        NSException::raise(NSInvalidArgumentException, CFSTR("%@ does not respond to %s"), target,
                           sel_getName(selector_));
    }
    NSMethodImp imp = object->objcClass()->methodForSelector(selector_);
    // The selector's colon count must match the slots, because the method receives a bare array
    // with no length. A selector with two colons and one slot is refused here.
    if (imp == nullptr || sel_getArgumentCount(selector_) != arguments_.size()) {
        object->doesNotRecognizeSelector(selector_);
    }
    // The target stays alive while its method runs, even when the method lets go of the invocation.
    NSRef<NSObject*> keep(object);
    returnValue_ = imp(object, arguments_.data());
}

CFStringRef NSInvocation::copyDescription() const {
    NSRef<CFMutableStringRef> d = NSRef<CFMutableStringRef>::adopt(CFStringCreateMutable(nullptr, 0));
    // Objects it does not retain may be gone: those are named by address only.
    if (retained_) {
        CFStringAppendFormat(d, nullptr, CFSTR("<NSInvocation: %p> target %@ selector %s"),
                             static_cast<const void*>(this), target_, sel_getName(selector_));
    } else {
        CFStringAppendFormat(d, nullptr, CFSTR("<NSInvocation: %p> target %p selector %s"),
                             static_cast<const void*>(this), target_, sel_getName(selector_));
    }
    for (size_t i = 0; i < arguments_.size(); ++i) {
        if (retained_) {
            CFStringAppendFormat(d, nullptr, CFSTR(" argument %zu %@"), i + 2, arguments_[i]);
        } else {
            CFStringAppendFormat(d, nullptr, CFSTR(" argument %zu %p"), i + 2, arguments_[i]);
        }
    }
    // Ownership passes to the caller, who must release the string.
    return d.release();
}
