#pragma once
// The object runtime: reference-counted objects that know their class, classes found by name, methods
// found by selector, protocols, and holders that keep a reference.
//
// Objects derive from NSObject, which is a CoreFoundation object of type NSObjectGetTypeID(): they
// go into CFArrays and CFDictionaries, CFRetain/CFRelease/CFEqual/CFHash/CFCopyDescription work on them,
// and "%@" prints their description. NSObject must be the first base class of every object class, so
// that a pointer to the object and a pointer to its NSObject part are the same address (the one CF
// calls see).
//
// Life cycle, as on the platform: `alloc()` answers a new object with one reference owned by the caller;
// an `init...` method answers the initialised object (also owned by the caller), or null after releasing
// the receiver, or another object in its place. The last release destroys the object (its destructor is
// the platform's dealloc). Class methods that make objects answer them autoreleased.
//
// Dynamic messages: a class lists the methods that may be sent by selector (delegate calls, timer and
// thread targets, notification observers, invocations). `respondsToSelector` answers YES for those, the
// methods of the superclasses included; sending an unknown selector raises NSInvalidArgumentException.

#include <corefoundation/CFRuntime.h>
#include <corefoundation/CoreFoundation.h>
#include <foundation/NSAutoreleasePool.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class NSObject;
class NSClass;
class NSProtocol;

typedef CFTypeRef id; // any object: a CF value or an NSObject
typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef bool BOOL;
constexpr NSInteger NSNotFound = 0x7fffffffffffffffL;

// ---- selectors ----
typedef const struct QVSelector* SEL;
// The one selector of that name (interned; lives for the process).
SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);
// The number of arguments: the number of ":" in the name.
unsigned sel_getArgumentCount(SEL sel);
SEL NSSelectorFromString(CFStringRef name); // null for null
CFStringRef NSStringFromSelector(SEL sel);  // autoreleased; null for null
// A selector written in the code, looked up once per place of use.
#define QV_SEL(text)                                                                                         \
    ([]() -> SEL {                                                                                           \
        static const SEL qvSelector = sel_registerName("" text "");                                          \
        return qvSelector;                                                                                   \
    }())

// ---- protocols ----
// A named list of instance methods, required and optional, adopting other protocols.
class NSProtocol {
public:
    NSProtocol(const char* name, std::vector<const NSProtocol*> adopted, std::vector<const char*> required,
               std::vector<const char*> optional = {});
    NSProtocol(const NSProtocol&) = delete;
    NSProtocol& operator=(const NSProtocol&) = delete;

    const char* name() const { return name_.c_str(); }
    // In the order they were listed.
    const std::vector<const NSProtocol*>& adoptedProtocols() const { return adopted_; }
    const std::vector<SEL>& requiredInstanceMethods() const { return required_; }
    const std::vector<SEL>& optionalInstanceMethods() const { return optional_; }
    // This protocol or one it adopts, at any depth.
    bool conformsToProtocol(const NSProtocol* other) const;
    // A required instance method of this protocol itself.
    bool hasRequiredInstanceMethod(SEL sel) const;

private:
    std::string name_;
    std::vector<const NSProtocol*> adopted_;
    std::vector<SEL> required_;
    std::vector<SEL> optional_;
};
// Registered protocols by name; null when unknown.
const NSProtocol* NSProtocolFromString(CFStringRef name);
const NSProtocol* objc_getProtocol(const char* name);
CFStringRef NSStringFromProtocol(const NSProtocol* protocol); // autoreleased
// The same protocol object, or two protocols of the same name.
bool protocol_isEqual(const NSProtocol* a, const NSProtocol* b);
// Makes the protocol findable by name; answers true.
bool QVRegisterProtocol(const NSProtocol& protocol);
#define QV_REGISTER_PROTOCOL(uniqueName, protocolExpr)                                                       \
    [[maybe_unused]] static const bool qvProtocolRegistered_##uniqueName = QVRegisterProtocol(protocolExpr)

// ---- classes ----
// A method sent by selector: the receiver and the arguments (as many as the selector has).
typedef id (*NSMethodImp)(NSObject* self, const id* args);

class NSClass {
public:
    // Describes class C (a subclass of Super). Chain method() and conformsTo() to list what it offers.
    template <typename C, typename Super> static NSClass make(const char* name);

    NSClass(NSClass&&) = default;
    NSClass(const NSClass&) = delete;
    NSClass& operator=(const NSClass&) = delete;

    // Lists member function M under the selector; the selector's argument count must match M's.
    template <auto M> NSClass&& method(const char* selector) &&;
    NSClass&& conformsTo(const NSProtocol& protocol) &&;

    const char* name() const { return name_.c_str(); }
    const NSClass* superclass() const { return superclass_; }
    // A new instance with one reference; null for a class whose objects cannot be made by name.
    NSObject* alloc() const { return allocator_ ? allocator_() : nullptr; }
    // The method for the selector, this class's or an inherited one; null when there is none.
    NSMethodImp methodForSelector(SEL sel) const;
    bool instancesRespondToSelector(SEL sel) const { return methodForSelector(sel) != nullptr; }
    // Listed by this class or a superclass, directly or through protocols they adopt.
    bool conformsToProtocol(const NSProtocol* protocol) const;
    bool isSubclassOfClass(const NSClass* other) const; // also true for the class itself

private:
    struct Method {
        SEL selector;
        NSMethodImp imp;
    };
    NSClass(const char* name, const NSClass* superclass, NSObject* (*allocator)());
    void addMethod(const char* selector, NSMethodImp imp, unsigned arity);

    std::string name_;
    const NSClass* superclass_;
    NSObject* (*allocator_)();
    std::vector<Method> methods_;
    std::vector<const NSProtocol*> protocols_;
};
// Registered classes by name; null when unknown.
const NSClass* NSClassFromString(CFStringRef name);
const NSClass* objc_getClass(const char* name);
CFStringRef NSStringFromClass(const NSClass* cls); // autoreleased
// Makes the class findable by name (a later class of the same name wins); answers true.
bool QVRegisterClass(const NSClass& cls);
#define QV_REGISTER_CLASS(Cls)                                                                               \
    [[maybe_unused]] static const bool qvClassRegistered_##Cls = QVRegisterClass(Cls::classObject())

// The members every object class declares: its class object and alloc().
#define QV_OBJECT_CLASS(Cls)                                                                                 \
public:                                                                                                      \
    static const NSClass& classObject();                                                                     \
    const NSClass* objcClass() const override {                                                              \
        return &classObject();                                                                               \
    }                                                                                                        \
    template <typename QVSelf = Cls> static QVSelf* alloc() {                                                \
        return new QVSelf();                                                                                 \
    }

// ---- objects ----
// The CoreFoundation type of every NSObject (CFCopyTypeIDDescription answers "NSObject").
CFTypeID NSObjectGetTypeID();

class NSObject : public QVCFObject {
public:
    static const NSClass& classObject();
    virtual const NSClass* objcClass() const { return &classObject(); }
    template <typename QVSelf = NSObject> static QVSelf* alloc() { return new QVSelf(); }
    NSObject* init() { return this; }

    NSObject();

    // Reference counting (the same counts CFRetain and CFRelease change).
    NSObject* retain() {
        CFRetain(this);
        return this;
    }
    void release() { CFRelease(this); }
    NSObject* autorelease();
    CFIndex retainCount() const { return CFGetRetainCount(this); }

    // Identity by default.
    virtual bool isEqual(id other) const { return other == static_cast<const void*>(this); }
    virtual CFHashCode hash() const { return reinterpret_cast<CFHashCode>(this) >> 4; }
    // "<ClassName: 0x...>" by default; the caller owns the string.
    virtual CFStringRef copyDescription() const;
    CFStringRef description() const; // autoreleased

    const char* className() const { return objcClass()->name(); }
    bool isKindOfClass(const NSClass* cls) const { return objcClass()->isSubclassOfClass(cls); }
    bool isMemberOfClass(const NSClass* cls) const { return objcClass() == cls; }
    bool respondsToSelector(SEL sel) const { return objcClass()->instancesRespondToSelector(sel); }
    bool conformsToProtocol(const NSProtocol* protocol) const {
        return objcClass()->conformsToProtocol(protocol);
    }
    // Sends the selector with up to two arguments; raises NSInvalidArgumentException when the object
    // does not respond to it. The answer is not retained for the caller.
    id performSelector(SEL sel);
    id performSelector(SEL sel, id arg1);
    id performSelector(SEL sel, id arg1, id arg2);
    // Raises NSInvalidArgumentException ("-[Class selector]: unrecognized selector sent to instance").
    [[noreturn]] void doesNotRecognizeSelector(SEL sel) const;

    // The object's own monitor (what @synchronized(self) takes): recursive.
    std::recursive_mutex& monitor() const { return monitor_; }

protected:
    ~NSObject() override;

private:
    bool Equal(const QVCFObject* other) const final;
    CFHashCode Hash() const final { return hash(); }
    std::u16string Describe() const final;

    mutable std::recursive_mutex monitor_;
};

// The object behind an id when it is an NSObject of class T (or a subclass); null otherwise.
template <typename T> T* NSObjectCast(id value) {
    if (value == nullptr || CFGetTypeID(value) != NSObjectGetTypeID()) {
        return nullptr;
    }
    auto* object = static_cast<NSObject*>(static_cast<QVCFObject*>(const_cast<void*>(value)));
    if constexpr (std::is_same_v<T, NSObject>) {
        return object;
    } else {
        return dynamic_cast<T*>(object);
    }
}
// The id of an object (the address of its NSObject part).
inline id NSId(const NSObject* object) {
    return static_cast<const QVCFObject*>(object);
}

// Typed reference counting; null is ignored.
template <typename P> inline P NSRetain(P p) {
    if (p != nullptr) {
        CFRetain(p);
    }
    return p;
}
template <typename P> inline void NSRelease(P p) {
    if (p != nullptr) {
        CFRelease(p);
    }
}
// Hands one reference to the innermost autorelease scope of the thread; answers p.
template <typename P> inline P NSAutorelease(P p);

// A holder of one reference to an object (a CF reference type or a pointer to an NSObject class).
// Constructing or assigning from a plain pointer takes a new reference; adopt() takes over one the
// caller already owns (what Create, Copy, alloc/init and new give).
template <typename P> class NSRef {
public:
    NSRef() = default;
    NSRef(std::nullptr_t) {}
    NSRef(P p) : p_(NSRetain(p)) {}
    NSRef(const NSRef& other) : p_(NSRetain(other.p_)) {}
    NSRef(NSRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~NSRef() { NSRelease(p_); }
    NSRef& operator=(const NSRef& other) {
        reset(NSRetain(other.p_));
        return *this;
    }
    NSRef& operator=(NSRef&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.p_, nullptr));
        }
        return *this;
    }
    NSRef& operator=(P p) {
        reset(NSRetain(p));
        return *this;
    }
    NSRef& operator=(std::nullptr_t) {
        reset(nullptr);
        return *this;
    }
    static NSRef adopt(P p) {
        NSRef r;
        r.p_ = p;
        return r;
    }

    P get() const { return p_; }
    operator P() const { return p_; }
    P operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives up the reference to the caller.
    P release() { return std::exchange(p_, nullptr); }

private:
    void reset(P p) {
        P old = std::exchange(p_, p);
        NSRelease(old);
    }
    P p_ = nullptr;
};

// ---- the machinery behind NSClass::method ----
namespace qv::objc {

template <typename> inline constexpr bool kAlwaysFalse = false;

template <typename T, typename = void> struct IsComplete : std::false_type {};
template <typename T> struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

// A pointer to an NSObject class (CF reference types point to incomplete structs and are not).
template <typename U> constexpr bool IsObjectPointer() {
    if constexpr (std::is_pointer_v<U>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (IsComplete<Pointee>::value) {
            return std::is_base_of_v<NSObject, Pointee>;
        }
    }
    return false;
}

template <typename T> T ArgumentFrom(id value) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, id>) {
        return value;
    } else if constexpr (std::is_same_v<U, bool>) {
        return value != nullptr && CFEqual(value, kCFBooleanTrue);
    } else if constexpr (std::is_same_v<U, SEL>) {
        return static_cast<SEL>(value);
    } else if constexpr (IsObjectPointer<U>()) {
        return NSObjectCast<std::remove_cv_t<std::remove_pointer_t<U>>>(value);
    } else if constexpr (std::is_pointer_v<U>) {
        return static_cast<U>(const_cast<void*>(value));
    } else {
        static_assert(kAlwaysFalse<U>, "methods sent by selector take objects, selectors or bool");
    }
}

template <typename R> id ResultTo(R result) {
    if constexpr (std::is_same_v<R, bool>) {
        return result ? static_cast<id>(kCFBooleanTrue) : static_cast<id>(kCFBooleanFalse);
    } else if constexpr (IsObjectPointer<R>()) {
        return NSId(result);
    } else if constexpr (std::is_pointer_v<R>) {
        return static_cast<id>(result);
    } else {
        static_assert(kAlwaysFalse<R>, "methods sent by selector answer nothing, objects or bool");
    }
}

template <auto M> struct MethodThunk;

template <typename C, typename R, typename... A, R (C::*M)(A...)> struct MethodThunk<M> {
    static constexpr unsigned kArity = sizeof...(A);
    static id Call(NSObject* self, const id* args) {
        return Run(self, args, std::index_sequence_for<A...>{});
    }
    template <std::size_t... I> static id Run(NSObject* self, const id* args, std::index_sequence<I...>) {
        (void)args;
        C* object = static_cast<C*>(self);
        if constexpr (std::is_void_v<R>) {
            (object->*M)(ArgumentFrom<A>(args[I])...);
            return nullptr;
        } else {
            return ResultTo<R>((object->*M)(ArgumentFrom<A>(args[I])...));
        }
    }
};

template <typename C, typename R, typename... A, R (C::*M)(A...) const> struct MethodThunk<M> {
    static constexpr unsigned kArity = sizeof...(A);
    static id Call(NSObject* self, const id* args) {
        return Run(self, args, std::index_sequence_for<A...>{});
    }
    template <std::size_t... I> static id Run(NSObject* self, const id* args, std::index_sequence<I...>) {
        (void)args;
        const C* object = static_cast<const C*>(self);
        if constexpr (std::is_void_v<R>) {
            (object->*M)(ArgumentFrom<A>(args[I])...);
            return nullptr;
        } else {
            return ResultTo<R>((object->*M)(ArgumentFrom<A>(args[I])...));
        }
    }
};

template <typename C> NSObject* AllocThunk() {
    if constexpr (std::is_abstract_v<C> || !std::is_default_constructible_v<C>) {
        return nullptr;
    } else {
        return new C();
    }
}

} // namespace qv::objc

template <typename C, typename Super> NSClass NSClass::make(const char* name) {
    static_assert(std::is_base_of_v<Super, C>, "a class derives from its superclass");
    if constexpr (std::is_same_v<C, Super>) {
        return NSClass(name, nullptr, &qv::objc::AllocThunk<C>); // the root class
    } else {
        return NSClass(name, &Super::classObject(), &qv::objc::AllocThunk<C>);
    }
}

template <auto M> NSClass&& NSClass::method(const char* selector) && {
    addMethod(selector, &qv::objc::MethodThunk<M>::Call, qv::objc::MethodThunk<M>::kArity);
    return std::move(*this);
}

template <typename P> inline P NSAutorelease(P p) {
    if (p != nullptr) {
        CFAutorelease(p);
    }
    return p;
}
