#pragma once
// The connection's reader of the device state: the device's status values and one current status
// event that combines the device state with the connection's internal error state.
#include "host/AQVString.h"

#include <drivercore/ADCValue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ARDStatusEvent;
class IConnection;

// What the current status event says about the job.
struct AStatusEventEffect {
    bool blocksJob = false;
    bool abortsJob = false;
};

class IStatusInterpreter {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual AStatusEventEffect GetStatusEventEffect() = 0;
    virtual ~IStatusInterpreter() = default;

    // Without a device status every answer is "nothing known".
    virtual bool IsStatusSupported() { return false; }
    virtual bool IsStatusAvailable() { return false; }
    // A new reference, or null.
    virtual ARDStatusEvent* GetStatusEvent() { return nullptr; }
    virtual std::optional<ADCValue> GetStatusValue(const std::string& /*key*/) { return std::nullopt; }
    virtual AQVString GetStatusText() { return AQVString(); }
    virtual std::vector<std::string> GetIPPReasons(bool /*includingErrors*/) { return {}; }
    virtual std::vector<ADCValue> GetPensAdditionalInfo() { return {}; }
    // A new reference, or null.
    virtual ARDStatusEvent* GetInternalEvent(int32_t /*code*/) { return nullptr; }
};

// Makes the interpreter of a connection; one reference for the caller, or null.
using AStatusInterpreterCreator = IStatusInterpreter* (*)(IConnection* connection);
