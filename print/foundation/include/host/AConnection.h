#pragma once
// Everything about the device for one job: its URI, the byte stream to it, the status interpreter,
// the per-device storage and the internal error state.
#include "host/ADictionary.h"
#include "host/AIOStream.h"
#include "host/AMutex.h"
#include "host/AQVString.h"
#include "host/ASharedObject.h"
#include "host/IStatusInterpreter.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ADCCSDeviceInfoStorage;
class IJobSettingsServer;
class IPrinterInformation;

// Internal error codes kept as the connection's state.
enum EConnectionState : int32_t {
    kNoQVInternalError = 0,
    kCommunicationFailedError = 1,
    kOpenFailedError = 2,
    kCustomMediaSizeNotSupportedError = 3,
    kBadCustomMediaSizeError = 4,
    kOpeningPrinterConnectionInternalError = 5,
};

class IConnection {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    virtual bool Open(const ADictionary& parameters) = 0;
    virtual void Close() = 0;
    virtual bool IsBidiEstablished() = 0;
    virtual bool ShouldAbortJob() = 0;
    virtual AQVString GetDeviceURI() = 0;
    virtual IIOStream* GetIOStream() = 0;
    virtual IStatusInterpreter* GetStatusInterpreter() = 0;
    virtual void SetState(int32_t code) = 0;
    virtual int32_t GetState() = 0;
    virtual std::shared_ptr<ADCCSDeviceInfoStorage> GetDeviceInfoStorage() = 0;
    virtual bool Initialize(const AQVString& deviceURI, IPrinterInformation* printerInformation,
                            IJobSettingsServer* jobSettings,
                            std::shared_ptr<ADCCSDeviceInfoStorage> storage) = 0;
    virtual ~IConnection() = default;
};

class IConnectionImpl : public IConnection {
public:
    virtual IPrinterInformation* GetPrinterInformation() = 0;
    virtual IJobSettingsServer* GetJobSettings() = 0;
    // The stream gave the device up: it took nothing for the stall time-out, or it is gone. The
    // communication failure then aborts the job instead of holding it.
    virtual void SetDeviceLost() {}
    virtual bool IsDeviceLost() { return false; }
};

class AConnection : public IConnectionImpl {
public:
    // One reference for the caller; null without printer information or when Initialize fails.
    static IConnection* Create(const AQVString& deviceURI, IPrinterInformation* printerInformation,
                               IJobSettingsServer* jobSettings,
                               std::shared_ptr<ADCCSDeviceInfoStorage> storage);

    // What Initialize makes the status interpreter with; without one Initialize fails.
    static void SetStatusInterpreterCreator(AStatusInterpreterCreator creator);

    bool Open(const ADictionary& parameters) override;
    void Close() override;
    bool IsBidiEstablished() override;
    bool ShouldAbortJob() override;
    AQVString GetDeviceURI() override;
    IIOStream* GetIOStream() override;
    IStatusInterpreter* GetStatusInterpreter() override;
    void SetState(int32_t code) override;
    int32_t GetState() override;
    std::shared_ptr<ADCCSDeviceInfoStorage> GetDeviceInfoStorage() override;
    bool Initialize(const AQVString& deviceURI, IPrinterInformation* printerInformation,
                    IJobSettingsServer* jobSettings,
                    std::shared_ptr<ADCCSDeviceInfoStorage> storage) override;
    ~AConnection() override;
    IPrinterInformation* GetPrinterInformation() override;
    IJobSettingsServer* GetJobSettings() override;
    void SetDeviceLost() override { fDeviceLost = true; }
    bool IsDeviceLost() override { return fDeviceLost.load(); }

protected:
    AConnection();

private:
    AQVString fDeviceURI;
    ASharedPtr<IPrinterInformation> fPrinterInformation;
    ASharedPtr<IJobSettingsServer> fJobSettings;
    ASharedPtr<IIOStream> fIOStream;
    ASharedPtr<IStatusInterpreter> fStatusInterpreter;
    std::shared_ptr<ADCCSDeviceInfoStorage> fDeviceInfoStorage;
    int32_t fState = kNoQVInternalError;
    std::atomic<bool> fDeviceLost{false};
    // Innermost but for the log lock (the lock order is written down in AFilterJobState.h).
    AMutex fStateLock;
};
