#pragma once
// The I/O provider of one open data channel: it does the channel's transfers, synchronously on the
// caller's thread, or on its worker thread (started with the first asynchronous transfer) or a private
// thread of the subclass. Each direction has one ticket; a second transfer in a direction that is busy
// is refused (-52). The subclass implements the open, close and transfer primitives and, for
// asynchronous transfers, run(); it advances a ticket's offset and reports with notifyParentOnTicket.
//
// Provider and channel share one recursive lock (the channel's). It is released while a synchronous
// caller waits for its ticket and while the worker thread is stopped.
//
// Statuses: 0 success, -14 time-out, -12 invalid argument, -25 not open, -52 busy, -53 and -200 the
// subclass's own, -21 failure (abstract method, no worker thread, no memory).

#include <devicemodel/ADMWorkerThread.h>

#include <cstdint>
#include <sys/time.h>

class ADMDuplexDataChannelBase;

enum : int {
    kDMProviderSuccess = 0,
    kDMProviderTimeout = -14,
    kDMProviderInvalidArgument = -12,
    kDMProviderNotOpen = -25,
    kDMProviderBusy = -52,
    kDMProviderSubclassStatus53 = -53,
    kDMProviderSubclassStatus200 = -200,
    kDMProviderFailure = -21,
};

// The signal of a synchronous ticket that runs on the caller's thread or was signalled already.
IDMLock* const kDMTicketSignalled = reinterpret_cast<IDMLock*>(-1);

// One transfer in one direction; all zero when idle.
struct ADMConnectionProviderAsyncTicket {
    void* data;        // the bytes to write or the buffer to read into
    uint64_t size;     // bytes asked
    uint64_t offset;   // bytes moved so far (the subclass advances it)
    uint64_t reported; // bytes already reported to the channel
    int32_t timeout;   // microseconds; -1 no limit
    struct timeval start;
    IDMLock* signal; // null: asynchronous; kDMTicketSignalled; else what a synchronous caller waits on
    uint8_t started; // free for the subclass
    uint8_t ownsData;
    union {
        uint32_t flag; // reads: 1 fill exactly size bytes, 0 take what arrives
        int32_t status;
    } arg;
};

struct ADMConnectionProviderContext {
    struct timeval idle; // free for the subclass
    IDMLock* init;       // the worker thread's start hand-over: run() unlocks it, or clears it on failure
};

class ADMConnectionProvider : public ADMWorkerThread {
    QV_OBJECT_CLASS(ADMConnectionProvider)
public:
    // Null (after releasing the receiver) when the channel or the device is missing. The base keeps
    // neither info nor device.
    ADMConnectionProvider* initWithParent(ADMDuplexDataChannelBase* channel, void* info, void* device);

    int open();
    int close();
    virtual bool isOpen();
    // Abstract: the base raises and answers -21.
    virtual int performOpen();
    virtual int performClose();
    virtual int performRead();
    virtual int performWrite();
    virtual bool hasPrivateAsyncThread() { return false; }

    // *length: bytes asked in, bytes moved out. Microseconds, -1 for no limit.
    int readData(void* buffer, uint64_t* length, uint32_t flags, int32_t timeout);
    int writeData(const void* bytes, uint64_t* length, int32_t timeout);
    // length 0: block after block, as much as arrives. The bytes of a write are not copied.
    int readAsyncDataOfLength(uint64_t length, int32_t timeout);
    int writeAsyncData(const void* bytes, uint64_t length, int32_t timeout);

    // Called by the subclass, normally on its thread with the lock held, when a ticket progressed or ended.
    void notifyParentOnTicket(ADMConnectionProviderAsyncTicket* ticket, int status);
    void resetReadTicket();
    uint64_t maxReadPacketSize() const { return maxReadPacketSize_; }
    uint64_t maxWritePacketSize() const { return maxWritePacketSize_; }

    ADMDuplexDataChannelBase* parent() const { return parent_; }
    IDMLock* lockObject() const { return lock_; }

    ~ADMConnectionProvider() override;

protected:
    ADMConnectionProviderContext context_{};
    ADMDuplexDataChannelBase* parent_ = nullptr; // not retained
    NSRef<IDMLock*> lock_;                       // the channel's
    uint64_t maxReadPacketSize_ = 0;
    uint64_t maxWritePacketSize_ = 0;
    ADMConnectionProviderAsyncTicket readTicket_{};
    ADMConnectionProviderAsyncTicket writeTicket_{};

private:
    int transfer(ADMConnectionProviderAsyncTicket* ticket, void* data, uint64_t* length, uint32_t flag,
                 int32_t timeout, bool write);
    int startWorkerLocked();
};
