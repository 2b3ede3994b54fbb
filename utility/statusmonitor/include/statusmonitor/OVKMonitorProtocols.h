#pragma once
// What the universal monitor and its implementor ask of each other.

#include <foundation/NSObject.h>

class OVKUniversalAlertWindowController;

// The implementor that keeps the monitor's view current.
class OVKMonitorProtocol {
public:
    static const NSProtocol& protocol();
    virtual ~OVKMonitorProtocol() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isStarted() = 0;
};

// The monitor, as its implementor uses it.
class OVKMonitorHostProtocol {
public:
    static const NSProtocol& protocol();
    virtual ~OVKMonitorHostProtocol() = default;
    virtual void setDeviceState(CFStringRef text) = 0;
    virtual void setSuppliesState(CFStringRef text) = 0;
    virtual void updateWindowTitle() = 0;
    // Null when the monitor has no alert window, or while its display is paused.
    virtual OVKUniversalAlertWindowController* alertWindowController() = 0;
    virtual void postDeviceStatusDidChangeNotificationWithUserInfo(CFDictionaryRef userInfo) = 0;
};
