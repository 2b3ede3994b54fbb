#pragma once
// Decouples the page path from the device: commands and page-progress markers are queued here and
// written by the "CommandSending" thread in batches to the connection's stream. The queue is
// bounded in bytes, so a fast renderer waits for a slow device.
#include "host/ADictionary.h"
#include "host/AMutex.h"
#include "host/ASharedObject.h"
#include "host/AThread.h"
#include "render/APDLCommand.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <sys/types.h>
#include <vector>

class IConnection;
class IPrintProgressObserver;

class ICommandSender {
public:
    virtual int32_t Retain() = 0;
    virtual int32_t Release() = 0;
    // False for empty bytes, or when the command was dropped (purged, or no thread to take it).
    virtual bool Send(const APDLCommand& command) = 0;
    virtual bool Start() = 0;
    // Writes everything queued, then ends the thread; false when it was not started.
    virtual bool Stop() = 0;
    virtual void Purge() = 0;
    virtual void ClearPurge() = 0;
    virtual void SetKeepAlive(uint64_t seconds, const APDLCommand& command) = 0;
    virtual void Flush() = 0;
    virtual void DisableKeepAlive() = 0;
    virtual bool IsKeepAliveEnabled() = 0;
    // Markers do not count.
    virtual bool IsQueueEmpty() = 0;
    virtual void QueuePageProgress(uint64_t pageNumber, uint64_t percent) = 0;
    virtual void QueueEndPage(uint64_t pageNumber) = 0;
    // Not retained; null switches reporting off.
    virtual void SetProgressObserver(IPrintProgressObserver* observer) = 0;
    virtual uint64_t GetMaximumQueueSize() = 0;
    virtual void SetMaximumQueueSize(uint64_t bytes) = 0;
    virtual uint64_t GetQueueLimit() = 0;
    virtual void SetQueueLimit(uint64_t bytes) = 0;
    virtual uint64_t GetWriteThreshold() = 0;
    virtual void SetWriteThreshold(uint64_t bytes) = 0;
    virtual bool SetConnection(IConnection* connection) = 0;
    // The batch's commands in order, queued at once: one lock, one wake of the thread. The bytes
    // between two of its progress markers are one entry, each marker queued as QueuePageProgress
    // does. Blocks, drops and answers as Send does for a single command of all its bytes; a batch
    // of markers only answers whether they were queued.
    virtual bool SendBatch(const APDLCommandBatch& batch) = 0;
    virtual ~ICommandSender() = default;
};

// One queued item: data (kind 1) or a page-progress marker (kind 0). The data are length bytes of
// the command from offset on (a batch's entries share its bytes).
struct ACommandQueueEntry {
    enum : uint8_t { kMarker = 0, kData = 1 };
    uint8_t kind = kData;
    APDLCommand command;
    ADictionary marker;
    size_t offset = 0;
    size_t length = 0;
    const uint8_t* GetBytes() const { return command.GetBytes().GetBytes() + offset; }
};

class ACommandSender : public ICommandSender, public IThreadBody {
public:
    // One reference for the caller; null without a connection or memory.
    static ICommandSender* Create(IConnection* connection);

    static constexpr uint64_t kDefaultWriteThreshold = 4096;
    static constexpr uint64_t kDefaultQueueLimit = 0x3F00000;       // 63 MiB
    static constexpr uint64_t kDefaultMaximumQueueSize = 0x4000000; // 64 MiB
    // Batches of at least this many bytes are queued without a copy.
    static constexpr size_t kSharedBatchBytes = 64 * 1024;
    // Entries of at least this many bytes that find the thread's buffer empty are written from
    // their own bytes.
    static constexpr size_t kDirectWriteBytes = 64 * 1024;

    bool Send(const APDLCommand& command) override;
    bool Start() override;
    bool Stop() override;
    void Purge() override;
    void ClearPurge() override;
    void SetKeepAlive(uint64_t seconds, const APDLCommand& command) override;
    void Flush() override;
    void DisableKeepAlive() override;
    bool IsKeepAliveEnabled() override;
    bool IsQueueEmpty() override;
    void QueuePageProgress(uint64_t pageNumber, uint64_t percent) override;
    void QueueEndPage(uint64_t pageNumber) override;
    void SetProgressObserver(IPrintProgressObserver* observer) override;
    uint64_t GetMaximumQueueSize() override;
    void SetMaximumQueueSize(uint64_t bytes) override;
    uint64_t GetQueueLimit() override;
    void SetQueueLimit(uint64_t bytes) override;
    uint64_t GetWriteThreshold() override;
    void SetWriteThreshold(uint64_t bytes) override;
    bool SetConnection(IConnection* connection) override;
    bool SendBatch(const APDLCommandBatch& batch) override;
    ~ACommandSender() override;

    // The connection stream's write: the count written, negative on failure.
    virtual ssize_t Write(const void* bytes, size_t length);
    void Run() override;

protected:
    ACommandSender();

private:
    // The thread's own batch buffer: page-aligned, grown to the largest command, never shrunk.
    class AWriteBuffer {
    public:
        ~AWriteBuffer();
        bool Append(const uint8_t* bytes, size_t length);
        void Consume(size_t count);
        void Clear() { fLength = 0; }
        void Free();
        const uint8_t* GetBytes() const { return fBytes; }
        size_t GetLength() const { return fLength; }

    private:
        uint8_t* fBytes = nullptr;
        size_t fCapacity = 0;
        size_t fLength = 0;
    };

    bool AdjustQueuedBytes(int64_t delta);
    bool SendLocked(const APDLCommand& command);
    // Length bytes of the command from offset on, which the caller has checked lie inside it.
    bool SendLocked(const APDLCommand& command, size_t offset, size_t length);
    void QueueMarkerLocked(const ADictionary& marker);
    void ReportMarkers(std::vector<ADictionary>& markers);

    ASharedPtr<IConnection> fConnection;

    // Held while the job hears of progress, so before the reporter's and the job's locks; the
    // queue lock is innermost but for the log (the lock order is written down in AFilterJobState.h).
    AMutex fObserverLock{true};
    IPrintProgressObserver* fObserver = nullptr;
    uint64_t fLastReportedPage = 0;
    double fLastReportedProgress = 0;

    AMutex fQueueLock{true};
    bool fStopRequested = false;
    bool fPurged = false;
    uint64_t fKeepAliveInterval = 0;
    APDLCommand fKeepAliveCommand;
    uint64_t fQueuedBytes = 0;
    ACondition fWorkCondition;
    uint64_t fWriteThreshold = kDefaultWriteThreshold;
    ACondition fSpaceCondition;
    uint64_t fQueueLimit = kDefaultQueueLimit;
    uint64_t fMaximumQueueSize = kDefaultMaximumQueueSize;
    std::unique_ptr<AThread> fThread;
    // True while Run is inside its loop: waits for the thread end when it is not.
    bool fThreadRunning = false;
    std::deque<ACommandQueueEntry> fQueue;
};
