#pragma once
// The status of a device as its driver reads it.
//
// This build reads no device: DeviceStatusWithURI answers "not supported". Tests install a factory
// (SetFactory) that hands out their own status objects, such as ADCCSScriptedDeviceStatus.

#include "drivercore/ADCValue.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ADCCSDeviceState {
    int severityLevel = 0;                    // 0 report, 1 warning, 2 error
    std::optional<std::string> printJobState; // one of the kDCCSJobState... names
    std::vector<std::string> IPPReasonCodeNames;
    std::optional<std::string> printerStateMessage;

    bool operator==(const ADCCSDeviceState&) const = default;
};

struct ADCCSIPPReason {
    std::string codeName;
    bool isError = false;
};

class ADCCSDeviceStatus {
public:
    using Factory = std::function<std::shared_ptr<ADCCSDeviceStatus>(
        std::string_view uri, const ADCValue::Dictionary& parameters, std::string* error)>;

    virtual ~ADCCSDeviceStatus() = default;

    // A status for the device; null with a message when there is none.
    static std::shared_ptr<ADCCSDeviceStatus> DeviceStatusWithURI(std::string_view uri,
                                                                  const ADCValue::Dictionary& parameters,
                                                                  std::string* error = nullptr);
    // Replaces the factory (an empty one restores the built-in answer); returns the previous one.
    static Factory SetFactory(Factory factory);

    virtual bool IsStatusSupported() const = 0;
    virtual bool IsStatusAvailable() const = 0;
    virtual std::optional<ADCCSDeviceState> PrimaryDeviceState() = 0;
    virtual std::optional<ADCValue> StatusValueForKey(std::string_view key, std::string* error = nullptr) = 0;
    virtual std::vector<ADCCSIPPReason> SupportedIPPReasons() const = 0;
};

// A status that answers what a test scripted. Thread-safe: the status thread and the main thread
// ask it at the same time.
class ADCCSScriptedDeviceStatus : public ADCCSDeviceStatus {
public:
    ADCCSScriptedDeviceStatus(bool supported = true, bool available = true);

    // States answered in turn; the last one is repeated once the script runs out.
    void QueueDeviceState(const ADCCSDeviceState& state);
    void SetStatusValue(std::string_view key, const ADCValue& value);
    void SetSupportedIPPReasons(std::vector<ADCCSIPPReason> reasons);
    // How many times PrimaryDeviceState was asked.
    int StateRequests() const;

    bool IsStatusSupported() const override { return fSupported; }
    bool IsStatusAvailable() const override { return fAvailable; }
    std::optional<ADCCSDeviceState> PrimaryDeviceState() override;
    std::optional<ADCValue> StatusValueForKey(std::string_view key, std::string* error = nullptr) override;
    std::vector<ADCCSIPPReason> SupportedIPPReasons() const override;

private:
    const bool fSupported;
    const bool fAvailable;
    mutable std::mutex fMutex;
    std::deque<ADCCSDeviceState> fStates;
    std::optional<ADCCSDeviceState> fLast;
    ADCValue::Dictionary fValues;
    std::vector<ADCCSIPPReason> fReasons;
    int fRequests = 0;
};
