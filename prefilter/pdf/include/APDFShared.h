#pragma once
// Reference counting shared by every object of the pre-filter: the root interface, the counted
// wrapper that is actually instantiated, and the holder that owns one reference.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

class IPDFSharedBase {
public:
    // Adds one reference; answers the new count.
    virtual int64_t Retain() = 0;
    // Drops one reference; answers the new count. At 0 the object is destroyed first.
    virtual int64_t Release() = 0;
    // Only one reference is held (the asker's own): what a Retain answering 2 tells, without
    // changing the count.
    virtual bool HasOneReference() {
        const bool one = Retain() == 2;
        Release();
        return one;
    }
    virtual ~IPDFSharedBase() = default;

protected:
    IPDFSharedBase() = default;
    IPDFSharedBase(const IPDFSharedBase&) = default;
    IPDFSharedBase& operator=(const IPDFSharedBase&) = default;
};

// T followed by a plain count: the pre-filter is single-threaded, so no atomics.
// A new object starts with one reference, owned by whoever made it.
template <class T> class ASharedObject final : public T {
public:
    template <class... Args> explicit ASharedObject(Args&&... args) : T(std::forward<Args>(args)...) {}

    int64_t Retain() override { return ++fCount; }
    int64_t Release() override {
        const int64_t count = --fCount;
        if (count == 0)
            delete this;
        return count;
    }
    bool HasOneReference() override { return fCount == 1; }

private:
    int64_t fCount = 1;
};

// Holder of one reference to a T derived from IPDFSharedBase; null allowed (the empty holder).
// It keeps the object's IPDFSharedBase face beside the typed pointer, so holders of a class that is
// only declared can still be copied, returned and destroyed.
template <class T> class APDFAutoType {
public:
    APDFAutoType() = default;
    APDFAutoType(std::nullptr_t) {}
    // Retains: the holder owns a reference of its own.
    explicit APDFAutoType(T* object) : fObject(object), fShared(object) {
        if (fShared)
            fShared->Retain();
    }
    APDFAutoType(const APDFAutoType& other) : fObject(other.fObject), fShared(other.fShared) {
        if (fShared)
            fShared->Retain();
    }
    APDFAutoType(APDFAutoType&& other) noexcept : fObject(other.fObject), fShared(other.fShared) {
        other.fObject = nullptr;
        other.fShared = nullptr;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    APDFAutoType(const APDFAutoType<U>& other) : fObject(other.Get()), fShared(other.GetShared()) {
        if (fShared)
            fShared->Retain();
    }
    ~APDFAutoType() {
        if (fShared)
            fShared->Release();
    }

    // The new object is retained before the old one is released.
    APDFAutoType& operator=(const APDFAutoType& other) {
        Assign(other.fObject, other.fShared);
        return *this;
    }
    APDFAutoType& operator=(APDFAutoType&& other) noexcept {
        if (this != &other) {
            IPDFSharedBase* old = fShared;
            fObject = other.fObject;
            fShared = other.fShared;
            other.fObject = nullptr;
            other.fShared = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }
    APDFAutoType& operator=(std::nullptr_t) {
        Assign(nullptr, nullptr);
        return *this;
    }

    // Makes a new counted T with the non-throwing allocation; empty when that fails.
    template <class... Args> static APDFAutoType Create(Args&&... args) {
        auto* object = new (std::nothrow) ASharedObject<T>(std::forward<Args>(args)...);
        if (!object)
            return APDFAutoType();
        APDFAutoType holder(static_cast<T*>(object));
        object->Release(); // the creator's own reference; the holder keeps the object alive
        return holder;
    }

    T* Get() const { return fObject; }
    IPDFSharedBase* GetShared() const { return fShared; }
    T* operator->() const { return fObject; }
    T& operator*() const { return *fObject; }
    bool IsEmpty() const { return fObject == nullptr; }
    explicit operator bool() const { return fObject != nullptr; }

    template <class U> bool operator==(const APDFAutoType<U>& other) const {
        return fShared == other.GetShared();
    }
    bool operator==(std::nullptr_t) const { return fObject == nullptr; }

private:
    void Assign(T* object, IPDFSharedBase* shared) {
        if (shared)
            shared->Retain();
        IPDFSharedBase* old = fShared;
        fObject = object;
        fShared = shared;
        if (old)
            old->Release();
    }

    T* fObject = nullptr;
    IPDFSharedBase* fShared = nullptr;
};
