#pragma once
// Who the device-information cache tells about device facts: the keys it wants read when the
// device is opened, the keys it watches, and each update.
#include <corefoundation/CoreFoundation.h>

class IDeviceInfoObserver {
public:
    // A new array of key strings; the caller releases it.
    virtual CFArrayRef CopyInitialDeviceInfoKeys() = 0;
    virtual CFArrayRef CopyObservedDeviceInfoKeys() = 0;
    // Null means no information.
    virtual void DeviceInfoUpdated(CFDictionaryRef deviceInfo) = 0;
    virtual ~IDeviceInfoObserver() = default;
};
