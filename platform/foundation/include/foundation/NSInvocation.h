#pragma once
// A message made into an object: a target, a selector and its object arguments, sent by invoke().
// Argument indexes follow the platform: 0 is the target, 1 the selector, the first real argument 2.

#include <foundation/NSObject.h>

#include <vector>

// How many arguments a method takes (the hidden target and selector included, as on the platform).
class NSMethodSignature : public NSObject {
    QV_OBJECT_CLASS(NSMethodSignature)
public:
    // Autoreleased; null for a null selector.
    static NSMethodSignature* signatureWithSelector(SEL sel);
    NSUInteger numberOfArguments() const { return arguments_ + 2; }

private:
    unsigned arguments_ = 0;
};

// The signature of one of the object's methods; null when it does not respond to the selector.
NSMethodSignature* NSMethodSignatureForSelector(id target, SEL sel);

class NSInvocation : public NSObject {
    QV_OBJECT_CLASS(NSInvocation)
public:
    // Autoreleased; null for a null signature.
    static NSInvocation* invocationWithMethodSignature(NSMethodSignature* signature);

    NSMethodSignature* methodSignature() const { return signature_; }
    id target() const { return target_; }
    void setTarget(id target);
    SEL selector() const { return selector_; }
    void setSelector(SEL sel) { selector_ = sel; }
    // Index 2 and up; an index outside the signature raises NSInvalidArgumentException.
    void setArgument(id value, NSInteger index);
    id getArgument(NSInteger index) const;
    // From now on the target and the object arguments are retained (also those set later).
    void retainArguments();
    bool argumentsRetained() const { return retained_; }

    // Sends the selector to the target; raises when the target does not respond to it (a CF value never
    // does). Nothing happens for a null target.
    void invoke();
    void invokeWithTarget(id target);
    // What the last invoke() answered (retained by the invocation until the next one).
    id returnValue() const { return returnValue_; }

    CFStringRef copyDescription() const override;

    ~NSInvocation() override;

private:
    void hold(id value);
    void drop(id value);

    NSRef<NSMethodSignature*> signature_;
    id target_ = nullptr;
    SEL selector_ = nullptr;
    std::vector<id> arguments_;
    bool retained_ = false;
    NSRef<id> returnValue_;
};
