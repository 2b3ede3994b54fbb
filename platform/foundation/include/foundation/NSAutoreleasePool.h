#pragma once
// An autorelease scope: objects handed to it are released once each when the scope ends. Scopes
// nest per thread; an object goes to the innermost scope of the calling thread. Without any scope on
// the thread an object is kept until the thread ends (it is never released early).

#include <corefoundation/CFBase.h>

#include <cstddef>

class NSAutoreleasePool {
public:
    NSAutoreleasePool();  // becomes the innermost scope of this thread
    ~NSAutoreleasePool(); // drains, and also ends scopes opened inside it and still alive
    NSAutoreleasePool(const NSAutoreleasePool&) = delete;
    NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;

    // Hands one reference of obj to the innermost scope; answers obj. Null is ignored.
    static CFTypeRef addObject(CFTypeRef obj);
    // Releases what this scope holds now; the scope stays open.
    void drain();
    // Number of objects this scope holds.
    std::size_t count() const;

private:
    struct Impl;
    Impl* impl_;
};

// The same as NSAutoreleasePool::addObject.
CFTypeRef CFAutorelease(CFTypeRef obj);
