#pragma once
// Intrusive, atomic reference counting for the long-lived objects of inkrender.
//
// An interface of such an object declares, as its first two virtual operations,
//     virtual int32_t Retain() = 0;
//     virtual int32_t Release() = 0;
// and a virtual destructor. ASharedObject<T> supplies the two and the count; objects are made only
// through ASharedObject<T>::Create, which never raises and answers null on failure.
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

template <class T> class ASharedObject : public T {
public:
    template <class... Args> explicit ASharedObject(Args&&... args) : T(std::forward<Args>(args)...) {}

    int32_t Retain() override { return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    int32_t Release() override {
        int32_t count = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0)
            delete this;
        return count;
    }

    int32_t GetRetainCount() const { return fRefCount.load(std::memory_order_acquire); }

    // A new object holding one count owned by the caller, or null when it cannot be made.
    template <class... Args> static ASharedObject* Create(Args&&... args) noexcept {
        try {
            // The nothrow form gives the memory back when the constructor raises.
            return new (std::nothrow) ASharedObject(std::forward<Args>(args)...);
        } catch (...) {
            return nullptr;
        }
    }

private:
    std::atomic<int32_t> fRefCount{1};
};

// Holds one count of a shared object (or nothing).
template <class T> class ASharedPtr {
public:
    ASharedPtr() = default;
    // A fresh object from a factory is adopted (retain false); a borrowed one is retained.
    explicit ASharedPtr(T* object, bool retain = false) : fObject(object) {
        if (fObject && retain)
            fObject->Retain();
    }
    ASharedPtr(const ASharedPtr& other) : fObject(other.fObject) {
        if (fObject)
            fObject->Retain();
    }
    ASharedPtr(ASharedPtr&& other) noexcept : fObject(other.fObject) { other.fObject = nullptr; }
    ~ASharedPtr() {
        if (fObject)
            fObject->Release();
    }

    ASharedPtr& operator=(const ASharedPtr& other) {
        Reset(other.fObject, true);
        return *this;
    }
    ASharedPtr& operator=(ASharedPtr&& other) noexcept {
        if (this != &other) {
            T* old = fObject;
            fObject = other.fObject;
            other.fObject = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }

    // Retains the new object when asked, takes it, then releases the old one.
    void Reset(T* object = nullptr, bool retain = false) {
        if (object && retain)
            object->Retain();
        T* old = fObject;
        fObject = object;
        if (old)
            old->Release();
    }

    // Gives up the held count to the caller.
    T* Detach() {
        T* object = fObject;
        fObject = nullptr;
        return object;
    }

    T* Get() const { return fObject; }
    T* operator->() const { return fObject; }
    T& operator*() const { return *fObject; }
    explicit operator bool() const { return fObject != nullptr; }

private:
    T* fObject = nullptr;
};
