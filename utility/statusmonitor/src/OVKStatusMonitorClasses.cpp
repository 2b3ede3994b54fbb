// The classes and actions the monitor's configuration may name.

#include <statusmonitor/OVKGravaneMonitor.h>
#include <statusmonitor/OVKMonitorUpdateOperation.h>
#include <statusmonitor/OVKPollingMonitor.h>
#include <statusmonitor/OVKStatusMonitorClasses.h>
#include <statusmonitor/OVKUniversalMonitor.h>

#include <foundation/NSBundle.h>

// Turns class and action names from the configuration into objects and calls by comparing them
// with fixed lists, so a new monitor, implementor or action has to be added here before a
// configuration can name it. Unknown and null names give null or false, which callers use to fall
// back or give up. Monitors come back allocated but not initialised.
OVKMonitor* OVKAllocMonitorNamed(CFStringRef className) {
    if (className == nullptr) {
        return nullptr;
    }
    if (CFEqual(className, CFSTR("OVKUniversalMonitorImp"))) {
        return OVKUniversalMonitorImp::alloc();
    }
    if (CFEqual(className, CFSTR("OVKGravaneMonitor"))) {
        return OVKGravaneMonitor::alloc();
    }
    return nullptr;
}

// Unlike OVKAllocMonitorNamed, this returns an initialised object, and the caller owns it.
NSObject* OVKNewMonitorImplementorNamed(CFStringRef className, OVKMonitorHostProtocol* host,
                                        NSObject* connection, OVKInfo* config) {
    if (className != nullptr && CFEqual(className, CFSTR("OVKPollingMonitor"))) {
        return OVKPollingMonitor::alloc()->initWithMonitorHost(host, connection, config);
    }
    return nullptr;
}

// False means that nothing was done.
bool OVKPerformMonitorAction(CFStringRef action, OVKMonitorUpdateOperation* operation) {
    if (action == nullptr || operation == nullptr) {
        return false;
    }
    if (CFEqual(action, CFSTR("setCartridgesStateToUnknown"))) {
        operation->setCartridgesStateToUnknown();
        return true;
    }
    return false;
}

CFBundleRef OVKStatusMonitorBundle() {
    return NSBundleForClass(&OVKUniversalMonitorImp::classObject());
}

CFStringRef OVKStatusMonitorLocalized(CFStringRef key) {
    return OVKMonitor::localizedStringInBundle(OVKStatusMonitorBundle(), key);
}
