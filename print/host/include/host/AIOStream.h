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
    // Keys "bidi-needed" (boolean), "write-to-device-fd" (default 1), "dump-to-file-fd".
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

    // A device that keeps taking nothing: after this many empty writes in a row, each after a wait
    // of up to the given time for the descriptor to take bytes, the write fails.
    static constexpr uint32_t kDefaultStallRetries = 30;
    static constexpr int kDefaultStallWaitMilliseconds = 1000;
    void SetStallLimit(uint32_t retries, int waitMilliseconds);

protected:
    AIOStream() = default;

private:
    void ReportFailure();

    IConnection* fConnection = nullptr; // not retained: the connection owns the stream
    std::shared_ptr<ADCCSIOStream> fStream;
    uint32_t fStallRetries = kDefaultStallRetries;
    int fStallWaitMilliseconds = kDefaultStallWaitMilliseconds;
};
