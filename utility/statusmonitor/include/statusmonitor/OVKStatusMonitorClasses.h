#pragma once
// The monitor's classes that the configuration may name, and the device-state actions it may ask
// for: fixed tables of this plug-in, never names looked up at large.

#include <foundation/NSObject.h>

class OVKMonitor;
class OVKInfo;
class OVKMonitorHostProtocol;
class OVKMonitorUpdateOperation;

// "MonitorClassName": a new, uninitialised monitor of the named class (owned by the caller); null
// for a name that is not one of OVKUniversalMonitorImp and OVKGravaneMonitor.
OVKMonitor* OVKAllocMonitorNamed(CFStringRef className);
// "MonitorImplementor": a new implementor (an OVKMonitorProtocol object, owned by the caller) of the
// named class, initialised with the host, the connection and the configuration; null for a name
// that is not OVKPollingMonitor, or when it does not initialise.
NSObject* OVKNewMonitorImplementorNamed(CFStringRef className, OVKMonitorHostProtocol* host,
                                        NSObject* connection, OVKInfo* config);
// A device state's "action": performs it on the operation; NO for a name that is not one of the
// operation's actions (only "setCartridgesStateToUnknown").
bool OVKPerformMonitorAction(CFStringRef action, OVKMonitorUpdateOperation* operation);

// The plug-in's bundle and its "Localizable" strings (the key itself when the table lacks it, the
// empty text for no key; autoreleased).
CFBundleRef OVKStatusMonitorBundle();
CFStringRef OVKStatusMonitorLocalized(CFStringRef key);
