#pragma once
// Class methods: static member functions that code which knows a class only by name sends it (a
// plug-in's principal class asked before one is made, a class that answers a shared object). A class
// lists them next to its definition; they are found for the class and its subclasses, the nearest
// listing winning, and are sent with the same argument and answer conversions as methods.
//
//   QV_REGISTER_CLASS_METHOD(STKBasePlugin, canLoadPlugin, "canLoadPlugin:");
//   cls->... QVPerformClassSelector(cls, QV_SEL("canLoadPlugin:"), model)

#include <foundation/NSObject.h>

// A class method: the arguments only (as many as the selector has).
typedef id (*NSClassMethodImp)(const id* args);

namespace qv::objc {

template <auto F> struct FunctionThunk;

template <typename R, typename... A, R (*F)(A...)> struct FunctionThunk<F> {
    static constexpr unsigned kArity = sizeof...(A);
    static id Call(const id* args) { return Run(args, std::index_sequence_for<A...>{}); }
    template <std::size_t... I> static id Run(const id* args, std::index_sequence<I...>) {
        (void)args;
        if constexpr (std::is_void_v<R>) {
            F(ArgumentFrom<A>(args[I])...);
            return nullptr;
        } else {
            return ResultTo<R>(F(ArgumentFrom<A>(args[I])...));
        }
    }
};

} // namespace qv::objc

// Lists imp under the selector for cls (the selector's argument count must be arity); answers true.
bool QVAddClassMethod(const NSClass& cls, const char* selector, NSClassMethodImp imp, unsigned arity);
template <auto F> bool QVAddClassMethod(const NSClass& cls, const char* selector) {
    return QVAddClassMethod(cls, selector, &qv::objc::FunctionThunk<F>::Call,
                            qv::objc::FunctionThunk<F>::kArity);
}
#define QV_REGISTER_CLASS_METHOD(Cls, function, selector)                                                    \
    [[maybe_unused]] static const bool qvClassMethod_##Cls##_##function =                                    \
        QVAddClassMethod<&Cls::function>(Cls::classObject(), selector)

// The class method of cls or of its nearest superclass that lists one; null when there is none.
NSClassMethodImp QVClassMethodForSelector(const NSClass* cls, SEL sel);
inline bool QVClassRespondsToSelector(const NSClass* cls, SEL sel) {
    return QVClassMethodForSelector(cls, sel) != nullptr;
}
// Sends a class method with up to two arguments; raises NSInvalidArgumentException when the class
// has none of that selector. The answer is not retained for the caller.
id QVPerformClassSelector(const NSClass* cls, SEL sel);
id QVPerformClassSelector(const NSClass* cls, SEL sel, id arg1);
id QVPerformClassSelector(const NSClass* cls, SEL sel, id arg1, id arg2);
