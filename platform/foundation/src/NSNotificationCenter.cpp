// Synchronous notifications.

#include <foundation/NSNotificationCenter.h>

#include <algorithm>

// Delivers notifications synchronously, on the posting thread, to observers registered by name and
// object. Posting copies the matching entries under the lock and then sends the messages without
// it, so observers may add, remove or post while being called. Each registration has its own
// serial number, which ties a copied call to the entry it came from.
const NSClass& NSNotification::classObject() {
    static const NSClass c = NSClass::make<NSNotification, NSObject>("NSNotification")
                                 .method<&NSNotification::name>("name")
                                 .method<&NSNotification::object>("object")
                                 .method<&NSNotification::userInfo>("userInfo");
    return c;
}
QV_REGISTER_CLASS(NSNotification);

const NSClass& NSNotificationCenter::classObject() {
    static const NSClass c = NSClass::make<NSNotificationCenter, NSObject>("NSNotificationCenter");
    return c;
}
QV_REGISTER_CLASS(NSNotificationCenter);

NSNotification* NSNotification::notificationWithName(CFStringRef name, id object, CFDictionaryRef userInfo) {
    if (name == nullptr) {
        return nullptr;
    }
    NSNotification* n = alloc();
    // A copy, so that later changes to a mutable string passed as the name do not alter the
    // notification.
    n->name_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, name));
    n->object_ = object;
    n->userInfo_ = userInfo;
    return NSAutorelease(n);
}

CFStringRef NSNotification::copyDescription() const {
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("NSNotification %@ object %@ userInfo %@"),
                                    name_.get(), object_.get(), userInfo_.get());
}

NSNotificationCenter* NSNotificationCenter::defaultCenter() {
    static NSNotificationCenter* center = alloc(); // lives for the process
    return center;
}

void NSNotificationCenter::addObserver(NSObject* observer, SEL selector, CFStringRef name, id object) {
    if (observer == nullptr || selector == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Registering twice makes two entries with different serials, hence two calls for each
    // matching post.
    entries_.push_back(Entry{observer, selector, NSRef<CFStringRef>(name), object, nextSerial_++});
}

void NSNotificationCenter::removeObserver(NSObject* observer) {
    removeObserver(observer, nullptr, nullptr);
}

// Null name or object means no restriction on that field. A given name removes only entries
// registered with an equal name, so an entry registered for all names stays.
void NSNotificationCenter::removeObserver(NSObject* observer, CFStringRef name, id object) {
    if (observer == nullptr) {
        return;
    }
    // Declared before the guard and so destroyed after it: releasing a name does not happen with
    // lock_ held.
    std::vector<Entry> dropped; // names released outside the lock
    std::lock_guard<std::mutex> guard(lock_);
    // The stable form keeps the remaining entries in registration order, which is the order of
    // delivery.
    auto keep = std::stable_partition(entries_.begin(), entries_.end(), [&](const Entry& e) {
        bool match = e.observer == observer && (name == nullptr || (e.name && CFEqual(e.name, name))) &&
                     (object == nullptr || e.object == object);
        return !match;
    });
    std::move(keep, entries_.end(), std::back_inserter(dropped));
    entries_.erase(keep, entries_.end());
}

void NSNotificationCenter::postNotification(NSNotification* notification) {
    if (notification == nullptr) {
        return;
    }
    // Keeps the notification alive even if an observer gives up the last other reference to it.
    NSRef<NSNotification*> keep(notification);
    struct Call {
        NSRef<NSObject*> observer;
        SEL selector;
        unsigned long serial;
    };
    std::vector<Call> calls;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Entry& e : entries_) {
            // Names match by content, while objects below match by identity; a null in the entry
            // accepts anything.
            if (e.name && !CFEqual(e.name, notification->name())) {
                continue;
            }
            if (e.object != nullptr && e.object != notification->object()) {
                continue;
            }
            // Takes a reference that lasts until the calls are done. An observer that cannot be
            // retained any more is passed over.
            if (e.observer->TryRetain()) {
                calls.push_back(Call{NSRef<NSObject*>::adopt(e.observer), e.selector, e.serial});
            }
        }
    }
    for (Call& c : calls) {
        bool still;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // An earlier observer may have removed this entry since the copy was made, and a
            // removed one must not be called. Entries added meanwhile are not in the copy and miss
            // this post.
            still = std::any_of(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.serial == c.serial; });
        }
        if (still) {
            c.observer->performSelector(c.selector, NSId(notification));
        }
    }
}

void NSNotificationCenter::postNotificationName(CFStringRef name, id object, CFDictionaryRef userInfo) {
    // A null name produces a null notification, which postNotification ignores.
    postNotification(NSNotification::notificationWithName(name, object, userInfo));
}
