// Key-value observing: one registry for the process, notices sent with no lock held.

#include <appkit/NSKeyValueObserving.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Records who observes which key of which object, and sends change notices around a pair of will
// and did calls. The outermost will saves the old value and the did that closes it reads the new
// one and tells the observers. One mutex guards both the registrations and the saved values. It is
// released before getters or observers run, because they may call back into these functions and
// the mutex is not recursive.
const CFStringRef NSKeyValueChangeKindKey = CFSTR("kind");
const CFStringRef NSKeyValueChangeNewKey = CFSTR("new");
const CFStringRef NSKeyValueChangeOldKey = CFSTR("old");
const CFStringRef NSKeyValueChangeNotificationIsPriorKey = CFSTR("notificationIsPrior");

namespace {

// The observer is a plain pointer and is not kept alive by its registration, so it has to be
// removed before it is destroyed. The serial identifies one registration even when the same
// observer, key and context are added twice.
struct Registration {
    NSKeyValueObserver* observer;
    NSRef<CFStringRef> key;
    NSKeyValueObservingOptions options;
    void* context;
    unsigned long serial;
};

// State of a change in progress: depth counts the will calls not yet closed by a did, and oldValue
// holds what the outermost will read.
struct Pending {
    int depth = 0;
    NSRef<id> oldValue;
};

// Both maps are keyed by the object's address without owning the object. NSRemoveAllObservationsOf
// has to run when an object dies, or a new object at the same address would inherit its entries.
struct Registry {
    std::mutex lock;
    std::map<NSObject*, std::vector<Registration>> byObject;
    std::map<std::pair<NSObject*, std::u16string>, Pending> pending;
    unsigned long nextSerial = 1;
};

Registry& TheRegistry() {
    // A heap object that is not deleted stays usable for destructors that run during process exit
    // and still remove their observations.
    static Registry* registry = new Registry(); // lives for the process
    return *registry;
}

std::u16string KeyText(CFStringRef key) {
    CFIndex n = CFStringGetLength(key);
    std::u16string text(static_cast<size_t>(n), u'\0');
    CFStringGetCharacters(key, CFRangeMake(0, n), reinterpret_cast<UniChar*>(text.data()));
    return text;
}

id CurrentValue(NSObject* object, CFStringRef key) {
    // Objects that do not implement NSKeyValueCoding can still be observed, but their values read
    // as null.
    auto* coding = dynamic_cast<NSKeyValueCoding*>(object);
    return coding != nullptr ? coding->valueForKey(key) : nullptr;
}

NSRef<CFDictionaryRef> MakeChange(NSKeyValueObservingOptions options, id oldValue, id newValue, bool prior) {
    CFMutableDictionaryRef change = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    long kind = NSKeyValueChangeSetting;
    CFNumberRef kindNumber = CFNumberCreate(nullptr, kCFNumberLongType, &kind);
    CFDictionarySetValue(change, NSKeyValueChangeKindKey, kindNumber);
    CFRelease(kindNumber);
    if (options & NSKeyValueObservingOptionOld) {
        // A null value is stored as kCFNull, because these dictionary callbacks retain their
        // values and cannot take a null pointer.
        CFDictionarySetValue(change, NSKeyValueChangeOldKey, oldValue ? oldValue : kCFNull);
    }
    // The new value is not known yet in a prior notice, so it is left out even when the observer
    // asked for it.
    if ((options & NSKeyValueObservingOptionNew) && !prior) {
        CFDictionarySetValue(change, NSKeyValueChangeNewKey, newValue ? newValue : kCFNull);
    }
    if (prior) {
        CFDictionarySetValue(change, NSKeyValueChangeNotificationIsPriorKey, kCFBooleanTrue);
    }
    return NSRef<CFDictionaryRef>::adopt(change);
}

// Copies the matching registrations so that the caller can walk them without the lock while
// observers add or remove registrations.
std::vector<Registration> Snapshot(NSObject* object, CFStringRef key) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<Registration> found;
    auto it = r.byObject.find(object);
    if (it != r.byObject.end()) {
        for (const Registration& reg : it->second) {
            if (CFEqual(reg.key, key)) {
                found.push_back(reg);
            }
        }
    }
    return found;
}

// An observer removed by an earlier observer's notice is not told any more.
bool StillRegistered(NSObject* object, unsigned long serial) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.byObject.find(object);
    if (it == r.byObject.end()) {
        return false;
    }
    return std::any_of(it->second.begin(), it->second.end(),
                       [serial](const Registration& reg) { return reg.serial == serial; });
}

// Checks the registration again just before sending, since the caller's snapshot may be out of
// date by now. Each observer gets its own dictionary, shaped by its own options.
void Tell(NSObject* object, const Registration& reg, id oldValue, id newValue, bool prior) {
    if (!StillRegistered(object, reg.serial)) {
        return;
    }
    NSRef<CFDictionaryRef> change = MakeChange(reg.options, oldValue, newValue, prior);
    reg.observer->observeValueForKeyPath(reg.key, NSId(object), change, reg.context);
}

} // namespace

void NSAddObserver(NSObject* object, NSKeyValueObserver* observer, CFStringRef key,
                   NSKeyValueObservingOptions options, void* context) {
    if (object == nullptr || observer == nullptr || key == nullptr) {
        return;
    }
    // The key is copied so that a mutable string changed later by the caller cannot alter the
    // registration.
    Registration reg{observer, NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, key)), options, context,
                     0};
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        reg.serial = r.nextSerial++;
        r.byObject[object].push_back(reg);
    }
    // The initial notice goes out after the lock is released and after the registration is stored,
    // so the observer may already remove itself from inside it. The old option is masked out
    // because nothing has changed yet.
    if (options & NSKeyValueObservingOptionInitial) {
        NSRef<CFDictionaryRef> change =
            MakeChange(options & ~NSKeyValueObservingOptionOld, nullptr, CurrentValue(object, key), false);
        observer->observeValueForKeyPath(reg.key, NSId(object), change, context);
    }
}

namespace {
void RemoveWhere(NSObject* object, NSKeyValueObserver* observer, CFStringRef key, bool anyContext,
                 void* context) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.byObject.find(object);
    if (it == r.byObject.end()) {
        return;
    }
    auto& regs = it->second;
    regs.erase(std::remove_if(regs.begin(), regs.end(),
                              [&](const Registration& reg) {
                                  return reg.observer == observer && CFEqual(reg.key, key) &&
                                         (anyContext || reg.context == context);
                              }),
               regs.end());
    // Dropping the empty list keeps the map down to objects that are really observed.
    if (regs.empty()) {
        r.byObject.erase(it);
    }
}
} // namespace

// Without a context, every registration of this observer for the key goes, whatever context it was
// added with.
void NSRemoveObserver(NSObject* object, NSKeyValueObserver* observer, CFStringRef key) {
    if (object != nullptr && key != nullptr) {
        RemoveWhere(object, observer, key, true, nullptr);
    }
}

// Removes only registrations with this exact context pointer; a null context here matches null,
// not everything.
void NSRemoveObserver(NSObject* object, NSKeyValueObserver* observer, CFStringRef key, void* context) {
    if (object != nullptr && key != nullptr) {
        RemoveWhere(object, observer, key, false, context);
    }
}

// Clears the saved changes as well as the registrations, so that a will still open on this object
// leaves nothing behind under its address.
void NSRemoveAllObservationsOf(NSObject* object) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.byObject.erase(object);
    for (auto it = r.pending.begin(); it != r.pending.end();) {
        it = it->first.first == object ? r.pending.erase(it) : std::next(it);
    }
}

void NSRemoveAllObservationsBy(NSKeyValueObserver* observer) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.byObject.begin(); it != r.byObject.end();) {
        auto& regs = it->second;
        regs.erase(std::remove_if(regs.begin(), regs.end(),
                                  [observer](const Registration& reg) { return reg.observer == observer; }),
                   regs.end());
        it = regs.empty() ? r.byObject.erase(it) : std::next(it);
    }
}

bool NSHasObservers(NSObject* object, CFStringRef key) {
    return !Snapshot(object, key).empty();
}

void NSWillChangeValueForKey(NSObject* object, CFStringRef key) {
    if (object == nullptr || key == nullptr) {
        return;
    }
    std::vector<Registration> regs = Snapshot(object, key);
    bool outermost;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        // The entry is made even when nobody observes the key, so that the depth stays right if an
        // observer is added before the did. Such an observer is told of the change, with kCFNull
        // as the old value if it asked for one.
        Pending& p = r.pending[{object, KeyText(key)}];
        outermost = p.depth++ == 0;
    }
    // Inner calls only count. For will, will, did, did the depth goes 1, 2, 1, 0, so the old value
    // is read at the first call and the notice goes out at the last.
    if (!outermost || regs.empty()) {
        return;
    }
    // Read without the lock, since the getter is the object's own code; the result is then stored
    // under the lock in a second step.
    id oldValue = CurrentValue(object, key);
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.pending[{object, KeyText(key)}].oldValue = oldValue;
    }
    for (const Registration& reg : regs) {
        if (reg.options & NSKeyValueObservingOptionPrior) {
            Tell(object, reg, oldValue, nullptr, true);
        }
    }
}

void NSDidChangeValueForKey(NSObject* object, CFStringRef key) {
    if (object == nullptr || key == nullptr) {
        return;
    }
    NSRef<id> oldValue;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.pending.find({object, KeyText(key)});
        if (it == r.pending.end()) {
            return; // a did without its will
        }
        if (--it->second.depth > 0) {
            return;
        }
        oldValue = it->second.oldValue;
        // The entry goes before anyone is told, so an observer that changes the same key from its
        // notice starts a new outermost change with its own old value.
        r.pending.erase(it);
    }
    std::vector<Registration> regs = Snapshot(object, key);
    if (regs.empty()) {
        return;
    }
    // Held by a reference for the whole loop, because an observer may change the object and
    // release the value it returned.
    NSRef<id> newValue(CurrentValue(object, key));
    for (const Registration& reg : regs) {
        Tell(object, reg, oldValue, newValue, false);
    }
}
