#pragma once
// Values kept per print queue and device from one job to the next, as a property list.
//
// The file is "<folder>/<SHA-256 of queue and device>.plist"; the device is its URI without user
// name and password, so that neither is ever written, and a changed password keeps the values.

#include "drivercore/ADCValue.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class ADCCUPSEnvironment;

class ADCCSDeviceInfoStorage {
public:
    // Storage in the build's folder (QV_DEVICE_INFO_STORAGE_DIR); null without a queue or a device.
    static std::shared_ptr<ADCCSDeviceInfoStorage>
    StorageWithCUPSEnvironment(const ADCCUPSEnvironment& environment);
    static std::shared_ptr<ADCCSDeviceInfoStorage>
    StorageWithCUPSEnvironment(const ADCCUPSEnvironment& environment, const std::string& folder);

    // The file name for a queue and device (hex digest and ".plist").
    static std::string FileNameForQueue(std::string_view queue, std::string_view deviceURI);
    // The URI with any user information removed.
    static std::string URIWithoutCredentials(std::string_view uri);

    std::optional<ADCValue> ObjectForDeviceStatusKey(std::string_view key) const;
    void SetObjectForDeviceStatusKey(const ADCValue& value, std::string_view key);
    std::optional<std::string> StringForKey(std::string_view key) const;
    void SetStringForKey(std::string_view value, std::string_view key);
    // 0 when the key has no number.
    double DoubleForKey(std::string_view key) const;
    void SetDoubleForKey(double value, std::string_view key);

    // Writes the values (atomically: a new file renamed over the old one); false with a message
    // when the folder or the file cannot be written.
    bool Save(std::string* error = nullptr);

    const std::string& Path() const { return fPath; }

private:
    ADCCSDeviceInfoStorage(std::string folder, std::string path)
        : fFolder(std::move(folder)), fPath(std::move(path)) {}
    void Load();

    std::string fFolder;
    std::string fPath;
    ADCValue::Dictionary fStatus;
    ADCValue::Dictionary fValues;
    mutable std::mutex fMutex;
};
