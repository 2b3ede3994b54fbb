#pragma once
// Notifications, posted synchronously: postNotification calls every matching observer on the posting
// thread before it returns. Observers are not retained; one that is being freed is no longer called.

#include <foundation/NSObject.h>

#include <mutex>
#include <vector>

class NSNotification : public NSObject {
    QV_OBJECT_CLASS(NSNotification)
public:
    // Autoreleased; name required.
    static NSNotification* notificationWithName(CFStringRef name, id object,
                                                CFDictionaryRef userInfo = nullptr);
    CFStringRef name() const { return name_; }
    id object() const { return object_; }
    CFDictionaryRef userInfo() const { return userInfo_; }
    CFStringRef copyDescription() const override;

private:
    NSRef<CFStringRef> name_;
    NSRef<id> object_;
    NSRef<CFDictionaryRef> userInfo_;
};

class NSNotificationCenter : public NSObject {
    QV_OBJECT_CLASS(NSNotificationCenter)
public:
    static NSNotificationCenter* defaultCenter(); // not owned

    // The observer gets selector(notification) for notifications of that name (null: any name) from
    // that object (null: any sender, compared by identity).
    void addObserver(NSObject* observer, SEL selector, CFStringRef name, id object);
    void removeObserver(NSObject* observer);
    void removeObserver(NSObject* observer, CFStringRef name, id object);

    void postNotification(NSNotification* notification);
    void postNotificationName(CFStringRef name, id object, CFDictionaryRef userInfo = nullptr);

private:
    struct Entry {
        NSObject* observer; // not retained
        SEL selector;
        NSRef<CFStringRef> name;
        id object; // not retained, compared by identity
        unsigned long serial;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;
    unsigned long nextSerial_ = 1;
};
