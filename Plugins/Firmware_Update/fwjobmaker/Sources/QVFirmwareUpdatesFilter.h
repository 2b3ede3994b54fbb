#pragma once
// Picks, from a list of firmware info dictionaries, the firmware that should be applied to one device,
// and makes its update job: the device's information with "QV Firmware Details" := the chosen firmware.
// The candidates are the firmwares made for the device's model (and model id), compared with each other
// and with the device's versions, and approved, by their bundles' scripts.

#include <foundation/NSLock.h>
#include <foundation/NSObject.h>

#include <corefoundation/CFError.h>

class QVFirmwareUpdatesFilter : public NSObject {
    QV_OBJECT_CLASS(QVFirmwareUpdatesFilter)
public:
    QVFirmwareUpdatesFilter* initWithFirmwareUpdates(CFArrayRef firmwares);

    // The update job (autoreleased), or null with *error (owned by the caller; empty domain, the firmware
    // update result code). lock: the callers' shared lock of the device-services framework, or null.
    CFDictionaryRef updateForDeviceWithInfo(CFDictionaryRef device, bool allowDowngrade, NSLock* lock,
                                            CFErrorRef* error);

private:
    // The firmwares whose "ModelName" lists the model, in list order (autoreleased).
    CFArrayRef availableFirmwaresForDevice(CFStringRef modelName);
    // Whether the firmware may go onto the device of the job; NO with *error when the device could not be
    // asked. The model id found is stored in the job.
    bool isCompatibleUpdate(CFDictionaryRef firmware, CFMutableDictionaryRef job, CFErrorRef* error);

    NSRef<CFArrayRef> firmwares_;
};
