#pragma once
// The job's cache of device information values over the per-device storage; tells its observer
// (the renderer) when values change.
#include "host/ADictionary.h"
#include "host/AMutex.h"
#include "host/ASharedObject.h"

#include <corefoundation/CoreFoundation.h>

#include <memory>

class ADCCSDeviceInfoStorage;
class IDeviceInfoObserver;

class ARDDeviceInfo {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual ~ARDDeviceInfo();

    // One reference for the caller, or null.
    static ARDDeviceInfo* DeviceInfoWithStorage(std::shared_ptr<ADCCSDeviceInfoStorage> storage);

    IDeviceInfoObserver* GetDeviceInfoObserver();
    // Not retained.
    void SetDeviceInfoObserver(IDeviceInfoObserver* observer);
    bool IsDeviceInfoUpdated();
    void SetDeviceInfoUpdated(bool updated);
    ADictionary GetDeviceInfoCache();
    std::shared_ptr<ADCCSDeviceInfoStorage> GetDeviceInfoStorage() const { return fStorage; }

    // The observer's watched keys, and its initial keys until the first update; empty without any.
    AArray KeysToObserve();
    // Cached or stored values of the keys; a null dictionary when none has a value.
    ADictionary DeviceInfoForKeys(CFArrayRef keys);
    void UpdateDeviceInfo(const ADictionary& values);
    void SaveToStorage();

protected:
    explicit ARDDeviceInfo(std::shared_ptr<ADCCSDeviceInfoStorage> storage);

private:
    AMutex fLock{true};
    IDeviceInfoObserver* fObserver = nullptr;
    bool fUpdated = false;
    ADictionary fCache;
    std::shared_ptr<ADCCSDeviceInfoStorage> fStorage;
};
