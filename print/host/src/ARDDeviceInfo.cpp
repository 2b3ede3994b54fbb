/*
 * Keeps the values a device has reported in a cache in front of a storage object and passes them
 * on to one observer. UpdateDeviceInfo merges fresh values into the cache and hands them to the
 * observer, DeviceInfoForKeys looks in the cache and then in the storage, and SaveToStorage
 * converts the cache for the storage. One lock guards the cache, the observer and the update flag,
 * and it stays held while the observer is called. Without a storage, lookups see the cache alone
 * and saving does nothing.
 */
#include "host/ARDDeviceInfo.h"

#include "host/AArray.h"
#include "host/DriverCoreValues.h"

#include <drivercore/ADCCSDeviceInfoStorage.h>
#include <render/IDeviceInfoObserver.h>

#include <vector>

namespace {

// A platform value as the driver core's, for the storage; false for kinds it cannot hold.
bool MakeDCValue(CFTypeRef value, ADCValue& result) {
    if (!value)
        return false;
    CFTypeID type = CFGetTypeID(value);
    // A CFBoolean has a type ID of its own, so a true value stays a boolean and does not become
    // the integer 1.
    if (type == CFBooleanGetTypeID()) {
        result = ADCValue(static_cast<bool>(CFBooleanGetValue(static_cast<CFBooleanRef>(value))));
    } else if (type == CFNumberGetTypeID()) {
        CFNumberRef number = static_cast<CFNumberRef>(value);
        if (CFNumberIsFloatType(number)) {
            double real = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &real);
            result = ADCValue(real);
        } else {
            int64_t integer = 0;
            CFNumberGetValue(number, kCFNumberSInt64Type, &integer);
            result = ADCValue(integer);
        }
    } else if (type == CFStringGetTypeID()) {
        result = ADCValue(UTF8String(AQVString(static_cast<CFStringRef>(value))));
    } else if (type == CFDataGetTypeID()) {
        CFDataRef data = static_cast<CFDataRef>(value);
        const UInt8* bytes = CFDataGetBytePtr(data);
        result = ADCValue(ADCValue::Data(bytes, bytes + CFDataGetLength(data)));
    } else if (type == CFArrayGetTypeID()) {
        CFArrayRef array = static_cast<CFArrayRef>(value);
        ADCValue::Array items;
        // An element that cannot be converted is left out and the later ones move up: a string, a
        // date and a number give an array of two items.
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            ADCValue item;
            if (MakeDCValue(CFArrayGetValueAtIndex(array, i), item))
                items.push_back(std::move(item));
        }
        result = ADCValue(std::move(items));
    } else if (type == CFDictionaryGetTypeID()) {
        CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(value);
        CFIndex count = CFDictionaryGetCount(dictionary);
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        ADCValue::Dictionary entries;
        for (CFIndex i = 0; i < count; ++i) {
            CFTypeRef key = keys[static_cast<size_t>(i)];
            ADCValue item;
            // An entry survives only when its key is a string and its value converts; one bad
            // entry does not make the whole dictionary fail.
            if (CFGetTypeID(key) == CFStringGetTypeID() && MakeDCValue(values[static_cast<size_t>(i)], item))
                entries[UTF8String(AQVString(static_cast<CFStringRef>(key)))] = std::move(item);
        }
        result = ADCValue(std::move(entries));
    } else {
        return false;
    }
    return true;
}

} // namespace

ARDDeviceInfo::ARDDeviceInfo(std::shared_ptr<ADCCSDeviceInfoStorage> storage)
    : fStorage(std::move(storage)) {}

ARDDeviceInfo::~ARDDeviceInfo() = default;

ARDDeviceInfo* ARDDeviceInfo::DeviceInfoWithStorage(std::shared_ptr<ADCCSDeviceInfoStorage> storage) {
    return ASharedObject<ARDDeviceInfo>::Create(std::move(storage));
}

IDeviceInfoObserver* ARDDeviceInfo::GetDeviceInfoObserver() {
    AMutexLocker lock(fLock);
    return fObserver;
}

// Takes the lock that UpdateDeviceInfo holds during its callback, so once this returns no other
// thread is still inside such a call to the previous observer. That is why a renderer is detached
// here before it is released.
void ARDDeviceInfo::SetDeviceInfoObserver(IDeviceInfoObserver* observer) {
    AMutexLocker lock(fLock);
    fObserver = observer;
}

bool ARDDeviceInfo::IsDeviceInfoUpdated() {
    AMutexLocker lock(fLock);
    return fUpdated;
}

void ARDDeviceInfo::SetDeviceInfoUpdated(bool updated) {
    AMutexLocker lock(fLock);
    fUpdated = updated;
}

ADictionary ARDDeviceInfo::GetDeviceInfoCache() {
    AMutexLocker lock(fLock);
    return ADictionary(static_cast<CFDictionaryRef>(fCache.GetCFDictionary()));
}

namespace {

// Takes over the caller's reference: the keys are appended and the array is released. Null adds
// nothing.
void AppendOwnedKeys(AArray& keys, CFArrayRef owned) {
    if (!owned)
        return;
    keys.AppendArray(AArray(owned));
    CFRelease(owned);
}

} // namespace

// The observed keys are asked for each time, the initial ones only until the first update has set
// fUpdated. Without an observer the list is empty.
AArray ARDDeviceInfo::KeysToObserve() {
    AMutexLocker lock(fLock);
    AArray keys;
    if (!fObserver)
        return keys;
    AppendOwnedKeys(keys, fObserver->CopyObservedDeviceInfoKeys());
    if (!fUpdated)
        AppendOwnedKeys(keys, fObserver->CopyInitialDeviceInfoKeys());
    return keys;
}

// The result holds only the keys for which a value was found, so a caller must expect fewer
// entries than it asked for. Null keys give an empty result, and keys that are not strings are
// skipped.
ADictionary ARDDeviceInfo::DeviceInfoForKeys(CFArrayRef keys) {
    AMutexLocker lock(fLock);
    ADictionary result;
    if (!keys)
        return result;
    for (CFIndex i = 0; i < CFArrayGetCount(keys); ++i) {
        CFTypeRef key = CFArrayGetValueAtIndex(keys, i);
        if (!key || CFGetTypeID(key) != CFStringGetTypeID())
            continue;
        AQVString name(static_cast<CFStringRef>(key));
        CFTypeRef cached = nullptr;
        if (fCache.GetValue(name, &cached) && cached) {
            result.SetValue(name, cached);
            continue;
        }
        if (!fStorage)
            continue;
        std::optional<ADCValue> stored = fStorage->ObjectForDeviceStatusKey(UTF8String(name));
        if (!stored)
            continue;
        // The converted value is owned here, so it is released after the result has been given it.
        if (CFTypeRef value = CreateCFValue(*stored)) {
            result.SetValue(name, value);
            CFRelease(value);
        }
    }
    return result;
}

void ARDDeviceInfo::UpdateDeviceInfo(const ADictionary& values) {
    AMutexLocker lock(fLock);
    fUpdated = true;
    fCache.Merge(values, true);
    // The observer gets just the values of this update, not the merged cache.
    if (fObserver)
        fObserver->DeviceInfoUpdated(values.GetCFDictionary());
}

// Hands the values to the storage object only; ARasterFilter::Cleanup calls the storage's own Save
// afterwards. Keys that are not strings and values that MakeDCValue refuses are skipped.
void ARDDeviceInfo::SaveToStorage() {
    AMutexLocker lock(fLock);
    if (!fStorage)
        return;
    CFMutableDictionaryRef cache = fCache.GetCFDictionary();
    if (!cache)
        return;
    CFIndex count = CFDictionaryGetCount(cache);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(cache, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef key = keys[static_cast<size_t>(i)];
        ADCValue value;
        if (CFGetTypeID(key) == CFStringGetTypeID() && MakeDCValue(values[static_cast<size_t>(i)], value))
            fStorage->SetObjectForDeviceStatusKey(value,
                                                  UTF8String(AQVString(static_cast<CFStringRef>(key))));
    }
}
