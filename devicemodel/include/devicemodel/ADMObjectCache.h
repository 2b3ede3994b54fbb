#pragma once
// A cache of objects by key that remembers when each was stored. An entry is valid within t seconds
// when it was stored at most t seconds ago (either way, should the clock go back); old entries stay
// until replaced or removed. Any thread may use one cache.

#include <foundation/NSObject.h>
#include <foundation/NSRunLoop.h>

#include <mutex>

class ADMObjectCache : public NSObject {
    QV_OBJECT_CLASS(ADMObjectCache)
public:
    static ADMObjectCache* objectCache(); // autoreleased, empty
    ADMObjectCache* init();

    // Replaces an earlier entry of the key; nothing for a null object or key.
    void cacheObject(id object, id key);
    // The object when its entry is valid within interval seconds (autoreleased), else null.
    id cachedObjectForKey(id key, CFTimeInterval interval);
    void removeObjectForKey(id key);
    void removeAllObjects();

    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; } // not retained, never called
    void scheduleInRunLoop(NSRunLoop*, CFStringRef) {}
    void removeFromRunLoop(NSRunLoop*, CFStringRef) {}

private:
    NSRef<CFMutableDictionaryRef> container_; // key -> [object, insertion date]
    id delegate_ = nullptr;
    mutable std::recursive_mutex lock_;
};
