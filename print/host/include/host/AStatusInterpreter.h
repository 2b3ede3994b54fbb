#pragma once
// Asks the driver core's device status for the device's state and values, and combines the state
// with the connection's internal error into the current status event.
#include "host/AMutex.h"
#include "host/ARDStatusEvent.h"
#include "host/IStatusInterpreter.h"

#include <drivercore/ADCCSDeviceStatus.h>

#include <memory>

class AStatusInterpreter : public IStatusInterpreter {
public:
    // One reference for the caller; null without a connection.
    static IStatusInterpreter* Create(IConnection* connection);
    // Makes every new connection use this interpreter.
    static void InstallAsConnectionInterpreter();
    // The names of the internal error codes, as the product description knows their events.
    static AQVString GetInternalEventName(int32_t code);

    AStatusEventEffect GetStatusEventEffect() override;
    bool IsStatusSupported() override;
    bool IsStatusAvailable() override;
    ARDStatusEvent* GetStatusEvent() override;
    std::optional<ADCValue> GetStatusValue(const std::string& key) override;
    std::vector<std::string> GetIPPReasons(bool includingErrors) override;
    std::vector<ADCValue> GetPensAdditionalInfo() override;
    ARDStatusEvent* GetInternalEvent(int32_t code) override;
    virtual bool Initialize(IConnection* connection);
    ~AStatusInterpreter() override;

protected:
    AStatusInterpreter() = default;

private:
    IConnection* fConnection = nullptr; // owns this interpreter
    std::shared_ptr<ADCCSDeviceStatus> fDeviceStatus;
    // Serialises the device-status queries; taken after the job-state and getter locks, before the
    // connection's state lock (the lock order is written down in AFilterJobState.h).
    AMutex fLock;
};
