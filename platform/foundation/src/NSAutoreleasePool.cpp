// Autorelease scopes, one stack per thread.

#include <foundation/NSAutoreleasePool.h>

#include <vector>

struct NSAutoreleasePool::Impl {
    std::vector<CFTypeRef> objects;
};

namespace {

using Objects = std::vector<CFTypeRef>;

void ReleaseAll(Objects& objects) {
    // Releasing may autorelease more objects into the same scope: keep going until it is empty.
    while (!objects.empty()) {
        std::vector<CFTypeRef> batch;
        batch.swap(objects);
        for (CFTypeRef obj : batch) {
            CFRelease(obj);
        }
    }
}

struct ThreadPools {
    std::vector<Objects*> stack; // the open scopes' objects, innermost last
    Objects orphans; // handed over while no scope was open  // handed over while no scope was open
    ~ThreadPools() { ReleaseAll(orphans); }
};

ThreadPools& Pools() {
    thread_local ThreadPools pools;
    return pools;
}

} // namespace

NSAutoreleasePool::NSAutoreleasePool() : impl_(new Impl()) {
    Pools().stack.push_back(&impl_->objects);
}

NSAutoreleasePool::~NSAutoreleasePool() {
    ThreadPools& pools = Pools();
    // Scopes opened inside this one and still alive end with it.
    for (auto it = pools.stack.rbegin(); it != pools.stack.rend(); ++it) {
        if (*it == &impl_->objects) {
            while (!pools.stack.empty() && pools.stack.back() != &impl_->objects) {
                ReleaseAll(*pools.stack.back());
                pools.stack.pop_back();
            }
            break;
        }
    }
    ReleaseAll(impl_->objects);
    if (!pools.stack.empty() && pools.stack.back() == &impl_->objects) {
        pools.stack.pop_back();
    }
    delete impl_;
}

CFTypeRef NSAutoreleasePool::addObject(CFTypeRef obj) {
    if (obj == nullptr) {
        return nullptr;
    }
    ThreadPools& pools = Pools();
    if (pools.stack.empty()) {
        pools.orphans.push_back(obj);
    } else {
        pools.stack.back()->push_back(obj);
    }
    return obj;
}

void NSAutoreleasePool::drain() {
    ReleaseAll(impl_->objects);
}

std::size_t NSAutoreleasePool::count() const {
    return impl_->objects.size();
}

CFTypeRef CFAutorelease(CFTypeRef obj) {
    return NSAutoreleasePool::addObject(obj);
}
