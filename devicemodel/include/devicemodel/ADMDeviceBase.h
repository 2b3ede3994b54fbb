#pragma once
// The base of the device classes that implementor plug-ins provide, and the functions that read IEEE 1284
// device-ID strings ("MFG:...;MDL:...;CMD:...;SN:...;": fields of a key, a colon and a value, separated
// by ";"). Keys are found without regard to case and anywhere in the text (DES: is also found inside
// MODES:); a value runs from after its key, leading blanks skipped, to the next ";" or the end.

#include <devicemodel/ADMImplementorProtocols.h>

#include <foundation/NSObject.h>

#include <cstdint>

class ADMModelInfoImp;

// Derives name, maker, model and serial number from the device ID that a subclass retrieves. Fields fill
// on first use and are not refreshed; a value the device ID lacks is looked for again on the next call.
class ADMDeviceBase : public NSObject, public IDMDevice {
    QV_OBJECT_CLASS(ADMDeviceBase)
public:
    ADMDeviceBase* init() { return this; }
    // The object after init; null for null info. The handler is not kept.
    NSObject* initFromInfo(CFDictionaryRef info, IDMDeviceHandler* handler) override;
    // Null here; subclasses answer the named connection parameters.
    CFDictionaryRef retrieveParameters(CFArrayRef parameterNames, IDMDeviceHandler* handler) override;
    // Null here; subclasses ask the device (the caller owns the string).
    CFStringRef newRetrievedDeviceIDWithTimeout(CFTimeInterval seconds) override;
    // Asks for a device ID with no time limit of its own; YES when one came back (not cached).
    bool isReachable() override;

    // The device ID, retrieved with a 5-second limit while none is kept. Not owned.
    CFStringRef cachedDeviceID();
    ADMModelInfoImp* modelInfo();
    CFStringRef name();         // DESCRIPTION: or DES:, else the model
    CFStringRef vendor();       // MANUFACTURER: or MFG:
    CFStringRef model();        // MODEL: or MDL:
    CFStringRef serialNumber(); // SERN: or SN:

    // One of the maker's vendor names, without regard to case; NO for null.
    static bool isSupportedVendorName(CFStringRef name);

    ~ADMDeviceBase() override = default;

private:
    CFStringRef lazyValue(NSRef<CFStringRef>& field, CFStringRef key, CFStringRef alternativeKey);

    NSRef<ADMModelInfoImp*> modelInfo_;
    NSRef<CFStringRef> deviceID_;
    NSRef<CFStringRef> name_;
    NSRef<CFStringRef> vendor_;
    NSRef<CFStringRef> model_;
    NSRef<CFStringRef> serialNumber_;
};

extern "C" {

// The value under key (else alternativeKey), a new string owned by the caller (possibly empty); NULL
// when neither key is found or the device ID is NULL.
CFStringRef DeviceIDCreateValueList(CFStringRef deviceID, CFStringRef key, CFStringRef alternativeKey);
// Where the device's values (a ","-list under key or alternativeKey) meet the caller's ","-list of
// candidates; {-1, 0} when nothing matched.
CFRange DeviceIDSupportedValue(CFStringRef candidates, CFStringRef deviceID, CFStringRef key,
                               CFStringRef alternativeKey);
// Each requested (non-NULL) out-parameter gets a new string or NULL: model (MDL:, MODEL:), maker (MFG:,
// MANUFACTURER:), description (DES:, DESCRIPTION:). True when every requested value was found.
Boolean ParseDeviceStatusCFString(CFStringRef deviceID, CFStringRef* model, CFStringRef* maker,
                                  CFStringRef* description);
// The same over C strings, field by field; results are malloc'ed copies the caller frees. 1, or 0 for a
// NULL device ID or no memory.
int ParseDeviceStatusString(const char* deviceID, char** model, char** maker, char** description);
// 1 when the first field that begins with "BD:" lists the channel number.
int CheckBiDiChannelExists(const char* deviceID, uint16_t channel);
}
