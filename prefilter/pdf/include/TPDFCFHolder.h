#pragma once
// Holder of one reference to a CoreFoundation object (CFDataRef, CFMutableDataRef, ...); empty
// allowed. Copies retain, moves hand the reference over, destruction releases.

#include <corefoundation/CFBase.h>

#include <cstddef>
#include <type_traits>
#include <utility>

template <class T> class TPDFCFHolder {
public:
    TPDFCFHolder() = default;
    TPDFCFHolder(std::nullptr_t) {}

    // Takes over a reference the caller owns (the result of a Create or Copy function).
    static TPDFCFHolder Adopt(T object) {
        TPDFCFHolder holder;
        holder.fObject = object;
        return holder;
    }
    // Adds a reference of its own.
    static TPDFCFHolder Retain(T object) {
        if (object)
            CFRetain(object);
        return Adopt(object);
    }

    TPDFCFHolder(const TPDFCFHolder& other) : fObject(other.fObject) {
        if (fObject)
            CFRetain(fObject);
    }
    TPDFCFHolder(TPDFCFHolder&& other) noexcept : fObject(std::exchange(other.fObject, nullptr)) {}
    // A mutable object held as its immutable face, e.g. CFMutableDataRef as CFDataRef.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<U, T>>>
    TPDFCFHolder(TPDFCFHolder<U>&& other) noexcept : fObject(other.Detach()) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<U, T>>>
    TPDFCFHolder(const TPDFCFHolder<U>& other) : fObject(other.Get()) {
        if (fObject)
            CFRetain(fObject);
    }
    ~TPDFCFHolder() {
        if (fObject)
            CFRelease(fObject);
    }

    TPDFCFHolder& operator=(TPDFCFHolder other) noexcept {
        std::swap(fObject, other.fObject);
        return *this;
    }

    T Get() const { return fObject; }
    // Hands the reference to the caller; the holder is empty afterwards.
    T Detach() { return std::exchange(fObject, nullptr); }
    bool IsEmpty() const { return fObject == nullptr; }
    explicit operator bool() const { return fObject != nullptr; }

private:
    T fObject = nullptr;
};
