#pragma once
// The desktop's handling of addresses: a web address opens in the person's browser. Only http and
// https addresses are opened; anything else (a file, a program, an address of another scheme) is
// refused, so that an address a device or a download names never starts a program.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

class NSWorkspace : public NSObject {
    QV_OBJECT_CLASS(NSWorkspace)
public:
    static NSWorkspace* sharedWorkspace(); // not owned
    // YES when the desktop took the address.
    bool openURL(CFURLRef url);
};
