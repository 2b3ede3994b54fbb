#pragma once
// One status of the device or of the filter, as CUPS is to hear it: a message, the IPP reasons
// with their severity suffixes, a job state and a severity.
#include "host/ADictionary.h"
#include "host/ASharedObject.h"

#include <drivercore/ADCCSDeviceStatus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum EStatusSeverity : int32_t {
    kStatusSeverityReport = 0,
    kStatusSeverityWarning = 1,
    kStatusSeverityError = 2,
};

class ARDStatusEvent {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual ~ARDStatusEvent() = default;

    // One reference for the caller, or null.
    static ARDStatusEvent* Create(std::optional<std::string> message,
                                  std::optional<std::string> localizedMessage,
                                  std::vector<std::string> IPPReasons, std::optional<std::string> jobState,
                                  int32_t severityLevel);
    // From a product-description parameter dictionary; null when the parameters are not valid.
    static ARDStatusEvent* StatusEventWithParameters(const ADictionary& parameters);
    // From the driver core's device state; null without one.
    static ARDStatusEvent* StatusEventWithDeviceState(const std::optional<ADCCSDeviceState>& state);
    static bool ParametersAreValid(const ADictionary& parameters);
    static std::string IPPReasonSuffix(const std::optional<std::string>& jobState, int32_t severityLevel);
    // The code name with its suffix, and an "other" twin for a vendor code name.
    static std::vector<std::string> IPPReasonsWithCodeName(const std::string& codeName,
                                                           const std::optional<std::string>& jobState,
                                                           int32_t severityLevel);

    const std::optional<std::string>& GetMessage() const { return fMessage; }
    const std::vector<std::string>& GetIPPReasons() const { return fIPPReasons; }
    const std::optional<std::string>& GetJobState() const { return fJobState; }
    int32_t GetSeverityLevel() const { return fSeverityLevel; }
    void SetLocalizedMessage(std::optional<std::string> text);
    // The localised message, or the message itself when there is no translation.
    std::string GetLocalizedDescription() const;

    bool AbortsJob() const;
    bool BlocksJob() const;
    bool IsJobState(std::string_view state) const { return fJobState && *fJobState == state; }
    bool IsEqual(const ARDStatusEvent* other) const;

protected:
    ARDStatusEvent(std::optional<std::string> message, std::optional<std::string> localizedMessage,
                   std::vector<std::string> IPPReasons, std::optional<std::string> jobState,
                   int32_t severityLevel);

private:
    std::optional<std::string> fMessage;
    std::optional<std::string> fLocalizedMessage;
    std::vector<std::string> fIPPReasons;
    std::optional<std::string> fJobState;
    int32_t fSeverityLevel;
};

using ARDStatusEventPtr = ASharedPtr<ARDStatusEvent>;
