// A timed cache of objects.

#include <devicemodel/ADMObjectCache.h>

#include <foundation/NSDate.h>

#include <cmath>

// Keeps objects under caller-supplied keys together with the time each was stored. cacheObject
// puts an object-date pair into one dictionary, and cachedObjectForKey compares that date with the
// age limit its caller passes. An entry that is too old is reported as missing but stays in place
// until it is replaced or removed. lock_ covers the reads and changes of the entries, so calls may
// come from several threads.
const NSClass& ADMObjectCache::classObject() {
    static const NSClass c = NSClass::make<ADMObjectCache, NSObject>("ADMObjectCache");
    return c;
}
QV_REGISTER_CLASS(ADMObjectCache);

ADMObjectCache* ADMObjectCache::objectCache() {
    return NSAutorelease(alloc()->init());
}

ADMObjectCache* ADMObjectCache::init() {
    container_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 50, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return this;
}

void ADMObjectCache::cacheObject(id object, id key) {
    if (object == nullptr || key == nullptr) {
        return;
    }
    NSAutoreleasePool pool;
    const void* pair[2] = {object, NSDate::date()};
    CFArrayRef entry = CFArrayCreate(nullptr, pair, 2, &kCFTypeArrayCallBacks);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        CFDictionarySetValue(container_, key, entry);
    }
    CFRelease(entry);
}

id ADMObjectCache::cachedObjectForKey(id key, CFTimeInterval interval) {
    if (key == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto entry = static_cast<CFArrayRef>(CFDictionaryGetValue(container_, key));
    if (entry == nullptr) {
        return nullptr;
    }
    auto stored = static_cast<CFDateRef>(CFArrayGetValueAtIndex(entry, 1));
    // A past date gives a negative interval, hence the absolute value; with a limit of 5, an entry
    // 6 seconds old is refused, and so is one dated 6 seconds ahead.
    if (std::fabs(NSDate::timeIntervalSinceNow(stored)) > interval) {
        return nullptr;
    }
    id object = CFArrayGetValueAtIndex(entry, 0);
    // Retained while the lock is held, so the object outlives a removal by another thread.
    return CFAutorelease(CFRetain(object));
}

void ADMObjectCache::removeObjectForKey(id key) {
    if (key == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CFDictionaryRemoveValue(container_, key);
}

void ADMObjectCache::removeAllObjects() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CFDictionaryRemoveAllValues(container_);
}
