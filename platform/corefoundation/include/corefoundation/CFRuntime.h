#pragma once
// The object layout every type shares, for the layers that add types of their own (Foundation's
// values, images and image sources). Such a type is a C++ class derived from QVCFObject whose id comes
// from QVCFRegisterType: its objects are retained, released, compared, hashed and described like every
// other object, live in arrays and dictionaries, and are refused by property lists. C++ only.

#include <corefoundation/CFBase.h>

#include <atomic>
#include <string>

struct QVCFObject {
    explicit QVCFObject(CFTypeID t, bool immortalObject = false) : type(t), immortal(immortalObject) {}
    virtual ~QVCFObject() = default;
    QVCFObject(const QVCFObject&) = delete;
    QVCFObject& operator=(const QVCFObject&) = delete;

    // Called only with an object of the same type.
    virtual bool Equal(const QVCFObject* other) const { return this == other; }
    virtual CFHashCode Hash() const { return reinterpret_cast<CFHashCode>(this) >> 4; }
    // The text "%@" prints.
    virtual std::u16string Describe() const;

    // One more reference, unless the last one is already gone (the object is being destroyed): the
    // way a table that does not own its objects hands one out safely.
    bool TryRetain() {
        if (immortal) {
            return true;
        }
        CFIndex n = refCount.load(std::memory_order_relaxed);
        while (n > 0) {
            if (refCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
                return true;
            }
        }
        return false;
    }

    std::atomic<CFIndex> refCount{1};
    const CFTypeID type;
    const bool immortal;
};

// Casts that check the type; null when obj is null or of another type.
template <typename T> inline T* QVCast(CFTypeRef obj, CFTypeID type) {
    auto* o = static_cast<QVCFObject*>(const_cast<void*>(obj));
    if (o == nullptr || o->type != type) {
        return nullptr;
    }
    return static_cast<T*>(o);
}

// A new type id, different from every built-in and every earlier registered one; className is what
// CFCopyTypeIDDescription answers for it. Safe from any thread; call it once per type (for example
// from a function-local static).
CFTypeID QVCFRegisterType(const char* className);
