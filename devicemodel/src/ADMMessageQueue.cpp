// Messages and the message queue.

#include <devicemodel/ADMMessageQueue.h>

#include <foundation/NSAutoreleasePool.h>

// ---- messages ----
const NSClass& ADMQueueMessage::classObject() {
    static const NSClass c = NSClass::make<ADMQueueMessage, NSObject>("ADMQueueMessage")
                                 .method<&ADMQueueMessage::name>("name")
                                 .method<&ADMQueueMessage::object>("object");
    return c;
}
QV_REGISTER_CLASS(ADMQueueMessage);

ADMQueueMessage* ADMQueueMessage::queueMessageWithObject(id object) {
    return NSAutorelease(alloc()->initWithName(nullptr, object));
}

ADMQueueMessage* ADMQueueMessage::queueMessageWithName(CFStringRef name) {
    return NSAutorelease(alloc()->initWithName(name, nullptr));
}

ADMQueueMessage* ADMQueueMessage::queueMessageWithName(CFStringRef name, id object) {
    return NSAutorelease(alloc()->initWithName(name, object));
}

ADMQueueMessage* ADMQueueMessage::initWithName(CFStringRef name, id object) {
    // A message needs a name or an object. With neither, the allocated object is released here, as
    // the caller gets null and could not do it.
    if (name == nullptr && object == nullptr) {
        release();
        return nullptr;
    }
    name_ = name;
    object_ = object;
    return this;
}

// ---- the queue ----
const NSClass& ADMMessageQueue::classObject() {
    static const NSClass c = NSClass::make<ADMMessageQueue, NSObject>("ADMMessageQueue")
                                 .method<&ADMMessageQueue::addObject>("addObject:")
                                 .method<&ADMMessageQueue::invalidate>("invalidate");
    return c;
}
QV_REGISTER_CLASS(ADMMessageQueue);

ADMMessageQueue* ADMMessageQueue::messageQueueWithTarget(id target, SEL selector) {
    return NSAutorelease(alloc()->initWithTarget(target, selector));
}

// The target's method must take two arguments, the queue and the object. The signature counts four
// because receiver and selector are numbers 0 and 1. A null target or selector or a method of
// another shape releases the queue and gives null.
ADMMessageQueue* ADMMessageQueue::initWithTarget(id target, SEL selector) {
    NSAutoreleasePool pool;
    NSMethodSignature* signature =
        target && selector ? NSMethodSignatureForSelector(target, selector) : nullptr;
    if (signature == nullptr || signature->numberOfArguments() != 4) {
        release();
        return nullptr;
    }
    NSInvocation* invocation = NSInvocation::invocationWithMethodSignature(signature);
    // The target has to stay alive as long as objects can be delivered; calling invalidate before
    // it goes ends delivery.
    invocation->setTarget(target); // not retained
    invocation->setSelector(selector);
    return initWithInvocation(invocation);
}

ADMMessageQueue* ADMMessageQueue::initWithInvocation(NSInvocation* invocation) {
    if (invocation == nullptr || invocation->methodSignature()->numberOfArguments() != 4) {
        release();
        return nullptr;
    }
    invocation_ = invocation;
    // Argument 2 is the queue itself and is set once for all deliveries; deliver changes only
    // argument 3.
    invocation->setArgument(NSId(this), 2);
    runLoops_ = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    objects_ = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    return this;
}

ADMMessageQueue::~ADMMessageQueue() {
    // An existing source holds a reference to the queue, and the queue holds the source. The
    // destructor is thus reached only after an explicit invalidate or when no source was ever
    // made; dropping the last outside reference is not enough.
    invalidate();
}

const void* ADMMessageQueue::RetainQueue(const void* info) {
    return CFRetain(info);
}

void ADMMessageQueue::ReleaseQueue(const void* info) {
    CFRelease(info);
}

CFStringRef ADMMessageQueue::DescribeQueue(const void* info) {
    CFStringRef d = CFCopyDescription(info);
    // The run loop expects a string it owns, hence a created one even in the fallback.
    return d ? d : CFStringCreateCopy(nullptr, CFSTR(""));
}

void ADMMessageQueue::Perform(void* info) {
    auto* queue = NSObjectCast<ADMMessageQueue>(info);
    if (queue == nullptr) {
        return;
    }
    // The target may invalidate the queue or drop its last outside reference during delivery. This
    // reference keeps the queue, and the delivery_ lock inside it, until deliver has returned.
    NSRef<ADMMessageQueue*> keep(queue);
    queue->deliver();
}

// Call with the monitor held. The source is made when first asked for; after invalidate none is
// made any more and the result is null, which signal and scheduleInRunLoop check.
CFRunLoopSourceRef ADMMessageQueue::sourceLocked() {
    if (!source_ && isValid_) {
        CFRunLoopSourceContext context{};
        context.info = const_cast<void*>(NSId(this));
        context.retain = &RetainQueue;
        context.release = &ReleaseQueue;
        context.copyDescription = &DescribeQueue;
        context.perform = &Perform;
        source_ = NSRef<CFRunLoopSourceRef>::adopt(CFRunLoopSourceCreate(nullptr, 0, &context));
    }
    return source_;
}

CFRunLoopSourceRef ADMMessageQueue::CFSource() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return sourceLocked();
}

void ADMMessageQueue::addObject(id object) {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (!isValid_ || object == nullptr) {
        return;
    }
    CFArrayAppendValue(objects_, object);
    // Signals only when the queue goes from empty to filled. deliver runs until nothing is left,
    // so objects added behind the first need no signal of their own. On a queue without a run loop
    // the source stays marked and fires once it is scheduled. After invalidate, objects are
    // dropped silently.
    if (CFArrayGetCount(objects_) == 1) {
        signal();
    }
}

id ADMMessageQueue::popFirstObject() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (!objects_ || CFArrayGetCount(objects_) == 0) {
        return nullptr;
    }
    // Retained before removal, as the array may hold the last reference; the caller's autorelease
    // pool then keeps the object.
    id first = CFRetain(CFArrayGetValueAtIndex(objects_, 0));
    CFArrayRemoveValueAtIndex(objects_, 0);
    return CFAutorelease(first);
}

void ADMMessageQueue::removeAllObjects() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (objects_) {
        CFArrayRemoveAllValues(objects_);
    }
}

void ADMMessageQueue::signal() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    CFRunLoopSourceRef source = sourceLocked();
    if (source == nullptr) {
        return;
    }
    // Signalling only marks the source as ready. A sleeping run loop does not notice that by
    // itself, so each loop in runLoops_ is woken as well.
    CFRunLoopSourceSignal(source);
    for (CFIndex i = 0; i < CFArrayGetCount(runLoops_); ++i) {
        auto* rl = NSObjectCast<NSRunLoop>(CFArrayGetValueAtIndex(runLoops_, i));
        if (rl != nullptr) {
            CFRunLoopWakeUp(rl->getCFRunLoop());
        }
    }
}

void ADMMessageQueue::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    if (runLoop == nullptr || mode == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(monitor());
    CFRunLoopRef rl = runLoop->getCFRunLoop();
    CFRunLoopSourceRef source = sourceLocked();
    if (rl == nullptr || source == nullptr) {
        return;
    }
    CFRunLoopAddSource(rl, source, mode);
    CFRunLoopWakeUp(rl);
    // Recorded so that signal can wake the loop later. Each call adds an entry, so a loop
    // scheduled in two modes appears twice.
    CFArrayAppendValue(runLoops_, NSId(runLoop));
}

void ADMMessageQueue::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    if (runLoop == nullptr || mode == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(monitor());
    if (source_) {
        CFRunLoopRemoveSource(runLoop->getCFRunLoop(), source_, mode);
    }
    // Runs backwards so that removing an entry does not shift those still to be looked at.
    for (CFIndex i = CFArrayGetCount(runLoops_) - 1; i >= 0; --i) {
        if (CFArrayGetValueAtIndex(runLoops_, i) == NSId(runLoop)) {
            CFArrayRemoveValueAtIndex(runLoops_, i);
        }
    }
}

// Ends the queue for good and may be called repeatedly. A delivery in progress finishes its
// current object and then finds the queue empty. The null checks are needed because the destructor
// also comes here for a queue whose initialiser failed before the arrays were made.
void ADMMessageQueue::invalidate() {
    NSRef<CFRunLoopSourceRef> source; // let go of outside the monitor: it holds a reference to the queue
    NSRef<CFMutableArrayRef> dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(monitor());
        isValid_ = false;
        source = std::move(source_);
        if (source) {
            CFRunLoopSourceInvalidate(source);
        }
        if (runLoops_) {
            CFArrayRemoveAllValues(runLoops_);
        }
        if (objects_) {
            // The copy carries the waiting objects out of the locked block, so their last
            // references go after the monitor is free and their destructors do not run under it.
            dropped = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutableCopy(nullptr, 0, objects_));
            CFArrayRemoveAllValues(objects_);
        }
    }
}

bool ADMMessageQueue::isValid() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return isValid_;
}

CFArrayRef ADMMessageQueue::runLoops() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // A copy, so the caller can walk through it while other threads schedule or remove run loops.
    return static_cast<CFArrayRef>(CFAutorelease(CFArrayCreateCopy(nullptr, runLoops_)));
}

void ADMMessageQueue::deliver() {
    // One pass at a time (also when two scheduled run loops perform the source), so that objects keep
    // their order and the invocation's argument is not changed under a running delivery.
    std::lock_guard<std::recursive_mutex> once(delivery_);
    for (;;) {
        NSAutoreleasePool pool;
        // The monitor is held only inside popFirstObject and not while the target runs, so other
        // threads can add objects meanwhile. Those are delivered by this same loop. delivery_ is
        // recursive, so a target that runs the run loop itself can enter again on this thread.
        id object = popFirstObject();
        if (object == nullptr) {
            break;
        }
        invocation_->setArgument(object, 3);
        invocation_->invoke();
        invocation_->setArgument(nullptr, 3); // the object may go with this pass's pool
    }
}

CFStringRef ADMMessageQueue::copyDescription() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    NSRef<CFStringRef> inherited = NSRef<CFStringRef>::adopt(NSObject::copyDescription());
    // Describing the invocation may describe its arguments, and argument 2 is this queue. A nested
    // call on the same thread passes the recursive monitor, finds the guard set and returns the
    // inherited text alone, which ends the recursion.
    if (descriptionGuard_) {
        return inherited.release();
    }
    descriptionGuard_ = true;
    NSAutoreleasePool pool;
    CFMutableDictionaryRef values = CFDictionaryCreateMutable(nullptr, 2, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    if (invocation_) {
        CFDictionarySetValue(values, CFSTR("invocation"), NSId(invocation_.get()));
    }
    // The dictionary's value callbacks cannot take a null pointer, so kCFNull stands for a missing
    // array.
    CFDictionarySetValue(values, CFSTR("runLoops"),
                         runLoops_ ? static_cast<CFTypeRef>(runLoops_.get()) : kCFNull);
    CFStringRef d = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@: %@"), inherited.get(), values);
    CFRelease(values);
    descriptionGuard_ = false;
    return d;
}
