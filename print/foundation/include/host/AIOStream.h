#pragma once
// The byte stream to the device, over the driver core's stream. The connection owns it.
#include "host/ADictionary.h"
#include "host/ASharedObject.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

class ADCCSIOStream;
class IConnection;

class IIOStream {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    // Keys "bidi-needed" (boolean), "write-to-device-fd" (default 1), "dump-to-file-fd",
    // "device-stall-timeout" (seconds a device may take nothing before the stream gives it up).
    virtual bool Open(const ADictionary& parameters) = 0;
    virtual void Close() = 0;
    virtual bool IsOpened() = 0;
    virtual void Flush() = 0;
    // All the bytes, or -1 on failure (the connection's state then becomes 1).
    virtual ssize_t Write(const void* bytes, size_t length) = 0;
    virtual ssize_t Read(void* buffer, size_t length) = 0;
    virtual bool IsBiDiCommunicationEstablished() = 0;
    virtual bool Initialize(IConnection* connection) = 0;
    virtual ~IIOStream() = default;
};

class AIOStream : public IIOStream {
public:
    // One reference for the caller, or null.
    static IIOStream* Create(IConnection* connection);

    bool Open(const ADictionary& parameters) override;
    void Close() override;
    bool IsOpened() override;
    void Flush() override;
    ssize_t Write(const void* bytes, size_t length) override;
    ssize_t Read(void* buffer, size_t length) override;
    bool IsBiDiCommunicationEstablished() override;
    bool Initialize(IConnection* connection) override;
    ~AIOStream() override;

    // A device that takes nothing, or fails a write in a way that may pass, is waited for up to the
    // stall time-out (the clock stops while the device status says the device itself holds the
    // job); then the stream gives the device up: the write fails, the connection's state becomes 1
    // and the device is marked lost. A device that is gone for good is given up at once.
    static constexpr uint32_t kDefaultStallSeconds = 300;
    void SetStallTimeout(uint64_t milliseconds) { fStallMilliseconds = milliseconds; }

protected:
    AIOStream() = default;

private:
    void ReportFailure();
    void GiveUpDevice(int error);
    bool DeviceHoldsTheJob();

    IConnection* fConnection = nullptr; // not retained: the connection owns the stream
    std::shared_ptr<ADCCSIOStream> fStream;
    uint64_t fStallMilliseconds = uint64_t(kDefaultStallSeconds) * 1000;
};
