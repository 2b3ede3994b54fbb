/*
 * Combines what the device reports with the state of the connection into one status event for the
 * job. Initialize builds a device status object for the connection's URI, and the queries answer
 * from it. GetStatusEvent weighs the device event against one built from the connection's state
 * code, and GetStatusEventEffect reduces the winner to its block and abort flags. Without a device
 * status object the value and reason queries come back empty, and events depend on the connection
 * state alone.
 */
#include "host/AStatusInterpreter.h"

#include "host/AConnection.h"
#include "host/AJobSettingsServer.h"
#include "host/APrinterInformation.h"
#include "host/DriverCoreValues.h"

#include <drivercore/ADCCSDeviceInfoStorage.h>
#include <drivercore/DCConstants.h>

namespace {

IStatusInterpreter* CreateForConnection(IConnection* connection) {
    return AStatusInterpreter::Create(connection);
}

// Collects the values the device status is built with, as they stand when Initialize runs. The
// media, quality and pen keys are added only if the connection also implements IConnectionImpl and
// has job settings; otherwise the result holds just the filter mode and the timestamp, which is
// 0.0 without a storage.
ADCValue::Dictionary DeviceStatusParameters(IConnection* connection) {
    ADCValue::Dictionary parameters;
    parameters[std::string(kDCCSIsCUPSFilterModeKey)] = ADCValue(true);
    std::shared_ptr<ADCCSDeviceInfoStorage> storage = connection->GetDeviceInfoStorage();
    parameters[std::string(kDCCSLastCanceledJobTimestampKey)] =
        ADCValue(storage ? storage->DoubleForKey("QVLastCanceledJobTimeStamp") : 0.0);
    auto* impl = dynamic_cast<IConnectionImpl*>(connection);
    IJobSettingsServer* settings = impl ? impl->GetJobSettings() : nullptr;
    if (settings) {
        parameters[std::string(kDCCSMediaSourceCodeNameKey)] =
            ADCValue(UTF8String(settings->GetMediaSourceName()));
        parameters[std::string(kDCCSIsMediaSizeBorderlessKey)] = ADCValue(settings->SupportsFullBleed());
        parameters[std::string(kDCCSPrintQualityCodeNameKey)] =
            ADCValue(UTF8String(settings->GetPrintQualityName()));
        // A job that requires the black pen overrides the configured pen name, which is then not
        // read.
        parameters[std::string(kDCCSRequiredPensConfigurationKey)] =
            settings->IsBlackPenRequired() ? ADCValue(kDCJSPenConfigBlackOnlyName)
                                           : ADCValue(UTF8String(settings->GetPenConfigName()));
    }
    return parameters;
}

} // namespace

IStatusInterpreter* AStatusInterpreter::Create(IConnection* connection) {
    if (!connection)
        return nullptr;
    ASharedObject<AStatusInterpreter>* interpreter = ASharedObject<AStatusInterpreter>::Create();
    if (interpreter && !interpreter->Initialize(connection)) {
        interpreter->Release();
        return nullptr;
    }
    return interpreter;
}

void AStatusInterpreter::InstallAsConnectionInterpreter() {
    AConnection::SetStatusInterpreterCreator(&CreateForConnection);
}

// The code is the index into the table, so the entries must keep their order: 0 gives
// "kNoQVInternalError", 1 "kCommunicationFailedError" and 6 the last name. A code below 0 or above
// 6 gives a default-constructed string.
AQVString AStatusInterpreter::GetInternalEventName(int32_t code) {
    static const char* const kNames[] = {
        "kNoQVInternalError",         "kCommunicationFailedError",
        "kOpenFailedError",           "kCustomMediaSizeNotSupportedError",
        "kBadCustomMediaSizeError",   "kOpeningPrinterConnectionInternalError",
        "kJobCancelingInternalError",
    };
    if (code < 0 || code >= static_cast<int32_t>(std::size(kNames)))
        return AQVString();
    return AQVString(kNames[code]);
}

AStatusInterpreter::~AStatusInterpreter() = default;

bool AStatusInterpreter::Initialize(IConnection* connection) {
    fConnection = connection;
    if (!connection)
        return false;
    try {
        // A throw here does not fail Initialize: fDeviceStatus stays empty and the result is still
        // true, which is why the other methods test the pointer before they use it.
        fDeviceStatus = ADCCSDeviceStatus::DeviceStatusWithURI(UTF8String(connection->GetDeviceURI()),
                                                               DeviceStatusParameters(connection));
    } catch (...) {
        fDeviceStatus.reset();
    }
    return true;
}

bool AStatusInterpreter::IsStatusSupported() {
    return fDeviceStatus && fDeviceStatus->IsStatusSupported();
}

bool AStatusInterpreter::IsStatusAvailable() {
    return fDeviceStatus && fDeviceStatus->IsStatusAvailable();
}

// The result is detached from its smart pointer, so the caller owns the reference, as
// GetStatusEventEffect does by wrapping it at once. State 0 returns the device event as it is, or
// null. For other states the severities decide: device 3 against internal 2 keeps the device
// event, 2 against 2 picks the internal one.
ARDStatusEvent* AStatusInterpreter::GetStatusEvent() {
    AMutexLocker lock(fLock);
    ARDStatusEventPtr device;
    if (fDeviceStatus)
        device.Reset(ARDStatusEvent::StatusEventWithDeviceState(fDeviceStatus->PrimaryDeviceState()));
    int32_t state = fConnection ? fConnection->GetState() : 0;
    if (state != 0) {
        ARDStatusEventPtr internal(GetInternalEvent(state));
        int32_t deviceSeverity = device ? device->GetSeverityLevel() : 0;
        int32_t internalSeverity = internal ? internal->GetSeverityLevel() : 0;
        // A tie, or no device event, goes to the internal one.
        if (!device || internalSeverity >= deviceSeverity)
            return internal.Detach();
    }
    return device.Detach();
}

AStatusEventEffect AStatusInterpreter::GetStatusEventEffect() {
    ARDStatusEventPtr event(GetStatusEvent());
    AStatusEventEffect effect;
    if (event) {
        effect.blocksJob = event->BlocksJob();
        effect.abortsJob = event->AbortsJob();
    }
    return effect;
}

std::optional<ADCValue> AStatusInterpreter::GetStatusValue(const std::string& key) {
    // This test also covers a null fDeviceStatus, so the pointer is valid in the lookup below.
    if (!IsStatusSupported())
        return std::nullopt;
    return fDeviceStatus->StatusValueForKey(key);
}

std::vector<std::string> AStatusInterpreter::GetIPPReasons(bool includingErrors) {
    std::vector<std::string> names;
    if (!fDeviceStatus)
        return names;
    for (const ADCCSIPPReason& reason : fDeviceStatus->SupportedIPPReasons()) {
        if (includingErrors || !reason.isError)
            names.push_back(reason.codeName);
    }
    return names;
}

// Pens without additional info are skipped, so an index in the result is not a pen index: with
// three pens of which the second has no info, the third pen's info is at index 1.
std::vector<ADCValue> AStatusInterpreter::GetPensAdditionalInfo() {
    std::vector<ADCValue> infos;
    std::optional<ADCValue> configuration = GetStatusValue(std::string(kDCCSInstalledPensConfigurationKey));
    const ADCValue* pens = configuration ? configuration->Find(kDCCSPensKey) : nullptr;
    if (!pens || !pens->AsArray())
        return infos;
    for (const ADCValue& pen : *pens->AsArray()) {
        if (const ADCValue* info = pen.Find(kDCCSAdditionalInfoKey))
            infos.push_back(*info);
    }
    return infos;
}

// Maps the code to its name and asks the printer information for the parameters of that name. Null
// comes back when the connection does not implement IConnectionImpl or has no printer information,
// and GetStatusEvent must cope with that.
ARDStatusEvent* AStatusInterpreter::GetInternalEvent(int32_t code) {
    auto* impl = dynamic_cast<IConnectionImpl*>(fConnection);
    IPrinterInformation* printer = impl ? impl->GetPrinterInformation() : nullptr;
    if (!printer)
        return nullptr;
    ADictionary parameters = printer->GetInternalEventParameters(GetInternalEventName(code));
    // All three conditions matter: while the device may still come back, or when the printer
    // information has no parameters for the event, the parameters are used unchanged.
    if (code == kCommunicationFailedError && impl->IsDeviceLost() && parameters.GetCount() > 0) {
        // A device the stream gave up will not come back: the failure ends the job instead of
        // holding it for ever.
        ADictionary aborting(static_cast<CFDictionaryRef>(parameters.GetCFDictionary()));
        aborting.SetValue(AQVString("job-state"), std::string(kDCCSJobStateAborted).c_str());
        aborting.SetInteger(AQVString("severity"), int32_t(kStatusSeverityError));
        return ARDStatusEvent::StatusEventWithParameters(aborting);
    }
    return ARDStatusEvent::StatusEventWithParameters(parameters);
}
