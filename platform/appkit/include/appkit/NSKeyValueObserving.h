#pragma once
// Key-value observing: an object announces that one of its properties changed, and every observer
// registered for that key of that object is told, in the order of registration, with the old and the
// new value as it asked for them. Observers are not retained; each removes itself before it goes away.

#include <foundation/NSObject.h>

extern const CFStringRef NSKeyValueChangeKindKey; // "kind": 1, a new value was set
extern const CFStringRef NSKeyValueChangeNewKey;  // "new"
extern const CFStringRef NSKeyValueChangeOldKey;  // "old"
extern const CFStringRef NSKeyValueChangeNotificationIsPriorKey;

typedef NSUInteger NSKeyValueObservingOptions;
enum : NSUInteger {
    NSKeyValueObservingOptionNew = 0x01,
    NSKeyValueObservingOptionOld = 0x02,
    NSKeyValueObservingOptionInitial = 0x04, // told once at registration, with the current value
    NSKeyValueObservingOptionPrior = 0x08,   // told also before the change
};
enum : NSUInteger { NSKeyValueChangeSetting = 1 };

// What an observer implements. The change dictionary holds "kind" and, as asked, "old" and "new" (a
// missing value is kCFNull).
class NSKeyValueObserver {
public:
    virtual void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                        void* context) = 0;

protected:
    ~NSKeyValueObserver() = default;
};

// An object whose properties can be observed answers their current values by key.
class NSKeyValueCoding {
public:
    // The value of the property (not owned; null when it has none or the key is unknown).
    virtual id valueForKey(CFStringRef key) = 0;

protected:
    ~NSKeyValueCoding() = default;
};

// Registration on an object (any NSObject that also is NSKeyValueCoding; keys are plain keys).
void NSAddObserver(NSObject* object, NSKeyValueObserver* observer, CFStringRef key,
                   NSKeyValueObservingOptions options, void* context);
// Removes the registrations of the observer for that key (and context, when given).
void NSRemoveObserver(NSObject* object, NSKeyValueObserver* observer, CFStringRef key);
void NSRemoveObserver(NSObject* object, NSKeyValueObserver* observer, CFStringRef key, void* context);
// Forgets every registration on the object (called when it goes away) or of the observer.
void NSRemoveAllObservationsOf(NSObject* object);
void NSRemoveAllObservationsBy(NSKeyValueObserver* observer);

// Called by a setter around the change: the old value is taken at will..., the new one at did....
// Nested pairs for one key are allowed; only the outermost pair notifies.
void NSWillChangeValueForKey(NSObject* object, CFStringRef key);
void NSDidChangeValueForKey(NSObject* object, CFStringRef key);

// Whether any observer watches the key (tests, and setters that skip the work).
bool NSHasObservers(NSObject* object, CFStringRef key);
