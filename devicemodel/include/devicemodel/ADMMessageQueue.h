#pragma once
// Objects handed from any thread to a target on the threads of the run loops the queue is scheduled in.
// Delivery is one object at a time, first in first out, through the target's two-argument method
// (queue, object), for example messageQueue:hasObject:. The target is not retained. The queue's run-loop
// source holds a reference to the queue until invalidate: every owner invalidates its queue before
// letting go of it.

#include <foundation/NSInvocation.h>
#include <foundation/NSRunLoop.h>

#include <mutex>
#include <vector>

// A named message with an object (at least one of the two).
class ADMQueueMessage : public NSObject {
    QV_OBJECT_CLASS(ADMQueueMessage)
public:
    static ADMQueueMessage* queueMessageWithObject(id object); // autoreleased
    static ADMQueueMessage* queueMessageWithName(CFStringRef name);
    static ADMQueueMessage* queueMessageWithName(CFStringRef name, id object);
    ADMQueueMessage* init() { return initWithName(nullptr, nullptr); } // hence null
    ADMQueueMessage* initWithName(CFStringRef name) { return initWithName(name, nullptr); }
    ADMQueueMessage* initWithObject(id object) { return initWithName(nullptr, object); }
    ADMQueueMessage* initWithName(CFStringRef name, id object); // null when both are null

    CFStringRef name() const { return name_; }
    id object() const { return object_; }

private:
    NSRef<CFStringRef> name_;
    NSRef<id> object_;
};

class ADMMessageQueue : public NSObject {
    QV_OBJECT_CLASS(ADMMessageQueue)
public:
    static ADMMessageQueue* messageQueueWithTarget(id target, SEL selector); // autoreleased, or null
    // Null unless both are given.
    ADMMessageQueue* initWithTarget(id target, SEL selector);
    // The delivery invocation (its first argument becomes the queue); null for null.
    ADMMessageQueue* initWithInvocation(NSInvocation* invocation);

    // Ignored for null and after invalidate. The step from empty to one object signals the source.
    void addObject(id object);
    id popFirstObject(); // autoreleased; null when empty
    void removeAllObjects();

    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode); // every entry of that run loop
    // Drops the pending objects and the source; nothing is delivered or accepted from now on.
    void invalidate();
    bool isValid() const;
    void signal();
    CFRunLoopSourceRef CFSource(); // made on first use
    NSInvocation* invocation() const { return invocation_; }
    CFArrayRef runLoops() const; // autoreleased copy, one entry per scheduling

    CFStringRef copyDescription() const override;

    ~ADMMessageQueue() override;

private:
    static void Perform(void* info);
    static const void* RetainQueue(const void* info);
    static void ReleaseQueue(const void* info);
    static CFStringRef DescribeQueue(const void* info);
    void deliver();
    CFRunLoopSourceRef sourceLocked(); // monitor held

    NSRef<NSInvocation*> invocation_;
    NSRef<CFRunLoopSourceRef> source_;
    NSRef<CFMutableArrayRef> runLoops_;
    mutable bool descriptionGuard_ = false;
    NSRef<CFMutableArrayRef> objects_;
    bool isValid_ = true;
    std::recursive_mutex delivery_; // one delivery pass at a time, whichever run loop performs it
};
