// Ports inside one process, delivered through a version 0 source in each run loop mode they are in.

#include <foundation/NSDate.h>
#include <foundation/NSException.h>
#include <foundation/NSPort.h>
#include <foundation/QVClock.h>

#include "RunLoopInternal.h"

#include <memory>

// Passes messages to the delegate of a port in the same process, on the thread whose run loop
// performs the port's source. A send puts the message into a bounded queue, signals the source and
// wakes the run loops that hold it; their pass calls Perform, which reaches the port through the
// shared link and empties the queue into the delegate. One lock guards the queue, the delegate and
// the valid flag, and a condition variable lets senders wait for room. Invalidating drops what is
// queued and makes waiting senders raise.
const CFStringRef NSInvalidSendPortException = CFSTR("NSInvalidSendPortException");
const CFStringRef NSInvalidReceivePortException = CFSTR("NSInvalidReceivePortException");

// What the port's source knows of the port: the source may outlive the port, so it reaches the port
// through this link, which the port clears when it goes away.
struct QVPortLink {
    std::mutex lock;
    NSPort* port = nullptr;
};

namespace {

using PortLink = QVPortLink;

// The source needs its own heap copy of the shared_ptr, because the info it is given points to a
// local variable of the NSPort constructor.
const void* RetainLink(const void* info) {
    return new std::shared_ptr<PortLink>(*static_cast<const std::shared_ptr<PortLink>*>(info));
}

void ReleaseLink(const void* info) {
    delete static_cast<const std::shared_ptr<PortLink>*>(info);
}

std::shared_ptr<PortLink>& LinkOf(void* info) {
    return *static_cast<std::shared_ptr<PortLink>*>(info);
}

} // namespace

const NSClass& NSPort::classObject() {
    static const NSClass c = NSClass::make<NSPort, NSObject>("NSPort");
    return c;
}
QV_REGISTER_CLASS(NSPort);

const NSClass& NSMachPort::classObject() {
    static const NSClass c = NSClass::make<NSMachPort, NSPort>("NSMachPort");
    return c;
}
QV_REGISTER_CLASS(NSMachPort);

const NSClass& NSPortMessage::classObject() {
    static const NSClass c = NSClass::make<NSPortMessage, NSObject>("NSPortMessage");
    return c;
}
QV_REGISTER_CLASS(NSPortMessage);

NSPort::NSPort() {
    auto link = std::make_shared<PortLink>();
    link->port = this;
    CFRunLoopSourceContext context{};
    context.info = &link;
    context.retain = &RetainLink;
    context.release = &ReleaseLink;
    context.perform = &NSPort::Perform;
    source_ = NSRef<CFRunLoopSourceRef>::adopt(CFRunLoopSourceCreate(nullptr, 0, &context));
    // Reads the context back to share the link that the source holds; info there is the copy made
    // by RetainLink, not the address of the local.
    CFRunLoopSourceContext made{};
    CFRunLoopSourceGetContext(source_, &made);
    link_ = LinkOf(made.info);
}

NSPort::~NSPort() {
    {
        // Clearing comes before the invalidation, so a Perform already under way on another thread
        // finds null or fails in TryRetain and returns.
        std::lock_guard<std::mutex> guard(link_->lock);
        link_->port = nullptr;
    }
    CFRunLoopSourceInvalidate(source_);
}

void NSPort::Perform(void* info) {
    std::shared_ptr<PortLink> link = LinkOf(info);
    // Declared outside the locked block and after the link: if this is the last reference, ~NSPort
    // can take the link's lock, and the link still exists.
    NSRef<NSPort*> port;
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->port == nullptr || !link->port->TryRetain()) {
            return;
        }
        port = NSRef<NSPort*>::adopt(link->port);
    }
    port->deliver();
}

void NSPort::deliver() {
    for (;;) {
        NSRef<NSPortMessage*> message;
        NSPortDelegate* delegate;
        {
            // The lock covers only the taking of one message, so the delegate may send to,
            // invalidate or reschedule this port from its handler.
            std::lock_guard<std::mutex> guard(lock_);
            if (!valid_ || pending_.empty()) {
                return;
            }
            message = std::move(pending_.front());
            pending_.pop_front();
            delegate = delegate_;
        }
        // A place in the queue is free now, so senders blocked in sendBeforeDate test again.
        // Without a delegate the message is simply dropped.
        room_.notify_all();
        if (delegate != nullptr) {
            delegate->handlePortMessage(message);
        }
    }
}

NSPort* NSPort::port() {
    return NSAutorelease(alloc());
}

void NSPort::setDelegate(NSPortDelegate* delegate) {
    std::lock_guard<std::mutex> guard(lock_);
    delegate_ = delegate;
}

NSPortDelegate* NSPort::delegate() const {
    std::lock_guard<std::mutex> guard(lock_);
    return delegate_;
}

void NSPort::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    if (runLoop != nullptr && mode != nullptr && isValid()) {
        CFRunLoopAddSource(runLoop, source_, mode);
        // Messages that came before the port was scheduled here are delivered too.
        bool pending;
        {
            std::lock_guard<std::mutex> guard(lock_);
            pending = !pending_.empty();
        }
        if (pending) {
            // The signal must come first, since a run loop woken before it could look at its
            // sources and go back to sleep.
            CFRunLoopSourceSignal(source_);
            CFRunLoopWakeUp(runLoop);
        }
    }
}

void NSPort::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    CFRunLoopRemoveSource(runLoop, source_, mode);
}

void NSPort::invalidate() {
    // Declared before the guard, so the dropped messages are released after the lock has been
    // given up.
    std::deque<NSRef<NSPortMessage*>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!valid_) {
            return;
        }
        valid_ = false;
        dropped.swap(pending_);
    }
    // Blocked senders wake, see that the port is no longer valid and raise.
    room_.notify_all();
    CFRunLoopSourceInvalidate(source_);
}

bool NSPort::isValid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return valid_;
}

bool NSPort::sendBeforeDate(CFDateRef limitDate, CFArrayRef components, NSPort* receivePort,
                            NSUInteger msgid) {
    NSPortMessage* message = NSPortMessage::alloc()->initWithSendPort(this, receivePort, components);
    NSRef<NSPortMessage*> held = NSRef<NSPortMessage*>::adopt(message);
    message->setMsgid(msgid);
    {
        std::unique_lock<std::mutex> lock(lock_);
        // Without a limit date the deadline is now, so a full queue makes the send fail instead of
        // wait.
        CFAbsoluteTime deadline = limitDate ? CFDateGetAbsoluteTime(limitDate) : QVClock::current().now();
        bool room = QVClock::current().waitUntil(lock, room_, deadline,
                                                 [this] { return !valid_ || pending_.size() < kCapacity; });
        // Tested before the room, because the wait also ends when the port becomes invalid. The
        // lock is given up before raising.
        if (!valid_) {
            lock.unlock();
            NSException::raise(NSInvalidSendPortException, CFSTR("the port %p is not valid"),
                               static_cast<const void*>(this));
        }
        if (!room) {
            return false;
        }
        pending_.push_back(std::move(held));
    }
    CFRunLoopSourceSignal(source_);
    QVRunLoopSourceWakeRunLoops(source_);
    return true;
}

NSMachPort* NSMachPort::port() {
    return NSAutorelease(alloc());
}

NSPortMessage* NSPortMessage::initWithSendPort(NSPort* sendPort, NSPort* receivePort, CFArrayRef components) {
    sendPort_ = sendPort;
    receivePort_ = receivePort;
    components_ = components;
    return this;
}

bool NSPortMessage::sendBeforeDate(CFDateRef limitDate) {
    if (!sendPort_) {
        NSException::raise(NSInvalidSendPortException, CFSTR("a port message without a send port"));
    }
    // The port builds a new message from these fields, so this object is not the one queued.
    return sendPort_->sendBeforeDate(limitDate, components_, receivePort_, msgid_);
}
