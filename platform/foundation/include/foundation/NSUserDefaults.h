#pragma once
// The user's defaults of the running program: one property list per program (the main bundle's
// identifier, else the executable's name) in $XDG_CONFIG_HOME/qvprint/defaults/ (~/.config when
// unset). Each change reads the file, changes one key and writes the whole file back atomically, so
// keys other writers own are kept; a file that holds no readable dictionary counts as empty and is
// kept beside it as "<file>.unreadable" when a change is written. Main thread only.

#include <foundation/NSObject.h>

#include <string>

class NSUserDefaults : public NSObject {
    QV_OBJECT_CLASS(NSUserDefaults)
public:
    static NSUserDefaults* standardUserDefaults(); // not owned

    // Values answered for keys that have none stored (not written to the file).
    void registerDefaults(CFDictionaryRef defaults);
    // The stored value, else the registered one (autoreleased or not owned; null when neither).
    CFPropertyListRef objectForKey(CFStringRef key);
    // 0 when missing or not a number.
    NSInteger integerForKey(CFStringRef key);
    double doubleForKey(CFStringRef key);
    // False when the file could not be written (the value is then not kept).
    bool setObjectForKey(CFPropertyListRef value, CFStringRef key);
    bool setIntegerForKey(NSInteger value, CFStringRef key);
    void removeObjectForKey(CFStringRef key);

    // Sets the file aside as "<file>.unreadable" when it is there but holds no readable dictionary;
    // true when it did, with *aside the file's new path (a program calls this as it starts, to say so).
    bool setAsideIfUnreadable(std::string* aside);

    // The file (for tests).
    std::string path() const;

private:
    NSRef<CFMutableDictionaryRef> registered_;
};
