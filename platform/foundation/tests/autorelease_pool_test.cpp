// Autorelease scopes release what they were given, innermost scope first.

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

CFMutableDataRef NewObject() {
    return CFDataCreateMutable(nullptr, 0);
}

TEST(NSAutoreleasePool, ReleasesOnceAtScopeEnd) {
    CFMutableDataRef obj = NewObject();
    CFRetain(obj); // the test's own reference
    {
        NSAutoreleasePool pool;
        EXPECT_EQ(NSAutoreleasePool::addObject(obj), obj);
        EXPECT_EQ(CFGetRetainCount(obj), 2);
        EXPECT_EQ(pool.count(), 1u);
    }
    EXPECT_EQ(CFGetRetainCount(obj), 1);
    CFRelease(obj);
}

TEST(NSAutoreleasePool, NestedScopesPerThread) {
    CFMutableDataRef outerObj = NewObject(), innerObj = NewObject();
    CFRetain(outerObj);
    CFRetain(innerObj);
    {
        NSAutoreleasePool outer;
        CFAutorelease(outerObj);
        {
            NSAutoreleasePool inner;
            CFAutorelease(innerObj);
            EXPECT_EQ(outer.count(), 1u);
            EXPECT_EQ(inner.count(), 1u);
        }
        EXPECT_EQ(CFGetRetainCount(innerObj), 1); // the inner scope ended
        EXPECT_EQ(CFGetRetainCount(outerObj), 2); // the outer still holds its object
        // Another thread has its own stack: its object does not land in this scope.
        std::thread([] {
            NSAutoreleasePool own;
            CFAutorelease(CFDataCreateMutable(nullptr, 0));
            EXPECT_EQ(own.count(), 1u);
        }).join();
        EXPECT_EQ(outer.count(), 1u);
        outer.drain();
        EXPECT_EQ(CFGetRetainCount(outerObj), 1);
        EXPECT_EQ(outer.count(), 0u);
    }
    CFRelease(outerObj);
    CFRelease(innerObj);
}

TEST(NSAutoreleasePool, OuterScopeEndsInnerOnesLeftOpen) {
    CFMutableDataRef obj = NewObject();
    CFRetain(obj);
    auto* outer = new NSAutoreleasePool();
    auto* inner = new NSAutoreleasePool();
    CFAutorelease(obj);
    delete outer; // ends the inner scope too
    EXPECT_EQ(CFGetRetainCount(obj), 1);
    delete inner; // nothing left to release
    EXPECT_EQ(CFGetRetainCount(obj), 1);
    CFRelease(obj);
}

TEST(NSAutoreleasePool, WithoutScopeKeptUntilThreadEnd) {
    CFMutableDataRef obj = NewObject();
    CFRetain(obj);
    std::thread([obj] {
        CFAutorelease(obj);
        EXPECT_EQ(CFGetRetainCount(obj), 2); // not released early
    }).join();
    EXPECT_EQ(CFGetRetainCount(obj), 1);
    CFRelease(obj);
}

} // namespace
