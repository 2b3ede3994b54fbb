#pragma once
// Ports inside one process: a message sent to a port is handed to the port's delegate on the thread
// of a run loop in which the port is scheduled (the first of them to run). A scheduled port counts as a
// source of its run loop modes, also while no message is pending (so such a mode is never "finished").
// NSMachPort is the name the platform gives the kind of port used here; no kernel port is involved.

#include <foundation/NSObject.h>
#include <foundation/NSRunLoop.h>

#include <deque>
#include <memory>

class NSPortMessage;

extern const CFStringRef NSInvalidSendPortException;
extern const CFStringRef NSInvalidReceivePortException;

class NSPortDelegate {
public:
    // On the thread of a run loop in which the port is scheduled.
    virtual void handlePortMessage(NSPortMessage* message) = 0;

protected:
    ~NSPortDelegate() = default;
};

class NSPort : public NSObject {
    QV_OBJECT_CLASS(NSPort)
public:
    // Messages that wait for delivery at most; a sender waits for room until its date.
    static constexpr size_t kCapacity = 256;

    static NSPort* port(); // autoreleased, valid

    void setDelegate(NSPortDelegate* delegate); // not retained
    NSPortDelegate* delegate() const;
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    // Drops pending messages; the port delivers and accepts nothing from now on.
    void invalidate();
    bool isValid() const;

    // Queues a message; false when there was no room before the date. Raises NSInvalidSendPortException
    // when the port is invalid.
    bool sendBeforeDate(CFDateRef limitDate, CFArrayRef components, NSPort* receivePort, NSUInteger msgid);

    NSPort();
    ~NSPort() override;

private:
    static void Perform(void* info);
    void deliver();

    mutable std::mutex lock_;
    std::condition_variable room_;
    std::deque<NSRef<NSPortMessage*>> pending_;
    NSPortDelegate* delegate_ = nullptr;
    bool valid_ = true;
    NSRef<CFRunLoopSourceRef> source_;
    std::shared_ptr<struct QVPortLink> link_;
};

// The port the platform's in-process message ports are made of.
class NSMachPort : public NSPort {
    QV_OBJECT_CLASS(NSMachPort)
public:
    static NSMachPort* port(); // autoreleased, valid
};

class NSPortMessage : public NSObject {
    QV_OBJECT_CLASS(NSPortMessage)
public:
    // components: an array of CFData (and ports); retained.
    NSPortMessage* initWithSendPort(NSPort* sendPort, NSPort* receivePort, CFArrayRef components);
    CFArrayRef components() const { return components_; }
    NSPort* sendPort() const { return sendPort_; }
    NSPort* receivePort() const { return receivePort_; }
    NSUInteger msgid() const { return msgid_; }
    void setMsgid(NSUInteger msgid) { msgid_ = msgid; }
    // See NSPort::sendBeforeDate.
    bool sendBeforeDate(CFDateRef limitDate);

private:
    friend class NSPort;
    NSRef<NSPort*> sendPort_;
    NSRef<NSPort*> receivePort_;
    NSRef<CFArrayRef> components_;
    NSUInteger msgid_ = 0;
};
