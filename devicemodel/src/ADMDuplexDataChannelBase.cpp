// The duplex data channel base: open and close, synchronous and asynchronous transfers through its
// provider, and delegate calls delivered on the scheduled run loop.

#include <devicemodel/ADMDuplexDataChannelBase.h>
#include <devicemodel/ADMLogger.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSDate.h>

#include "DMServiceInfoAccess.h"

#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

// Uses 64 bits so that codes and byte counts go through one helper. The number is autoreleased, so
// callers need a pool.
CFNumberRef AutoNumber(SInt64 v) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v)));
}

// {"DMErrorCode": code, "State": state[, "ProcessedDataLength": moved]}, autoreleased.
CFDictionaryRef ChannelError(CFIndex code, int state, SInt64 moved = -1) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, kDMErrorCode, AutoNumber(code));
    CFDictionarySetValue(d, kDMDataChannelState, AutoNumber(state));
    // The default of -1 leaves the length out, while 0 is stored: a transfer that was tried and
    // moved nothing differs from one that never started.
    if (moved >= 0) {
        CFDictionarySetValue(d, kDMDataChannelProcessedDataLength, AutoNumber(moved));
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

// Callers may pass null if they do not want the error. The dictionary is autoreleased, so one who
// keeps it must retain it.
void SetError(CFDictionaryRef* out, CFDictionaryRef error) {
    if (out != nullptr) {
        *out = error;
    }
}

// The order matters: setDelegate uses the index as the bit number, so the last entry, at index 6,
// sets bit 1 << 6 = 64. kShouldCancelRead, kShouldCancelWrite and kDidFail must stay in step with
// it.
const char* kDelegateSelectors[] = {
    "shouldCancelRead:",
    "shouldCancelWrite:",
    "dataChannel:didReadDataBlock:",
    "dataChannel:didWriteDataBlockOfLength:",
    "dataChannelDidFinishReadData:",
    "dataChannelDidFinishWriteData:",
    "dataChannel:didFailWithError:",
};

// Stored in error dictionaries to tell which direction failed, since reads and writes report
// through the same delegate method.
constexpr int kReadState = 1;
constexpr int kWriteState = 2;

} // namespace

const NSClass& ADMDuplexDataChannelBase::classObject() {
    // messageQueue:queuedObject: has to be registered here because the message queue is given that
    // selector, not a function, to deliver to.
    static const NSClass c =
        NSClass::make<ADMDuplexDataChannelBase, NSObject>("ADMDuplexDataChannelBase")
            .method<&ADMDuplexDataChannelBase::initWithServiceInfo>("initWithServiceInfo:channelName:")
            .method<&ADMDuplexDataChannelBase::open>("open")
            .method<&ADMDuplexDataChannelBase::close>("close")
            .method<&ADMDuplexDataChannelBase::isOpened>("isOpened")
            .method<&ADMDuplexDataChannelBase::messageQueueQueuedObject>("messageQueue:queuedObject:")
            .conformsTo(ADMDuplexDataChannel::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMDuplexDataChannelBase);

NSObject* ADMDuplexDataChannelBase::initWithServiceInfo(NSObject* serviceInfo, CFStringRef channelName) {
    if (serviceInfo == nullptr || channelName == nullptr) {
        release();
        return nullptr;
    }
    serviceInfo_ = serviceInfo;
    name_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, channelName));
    // Recursive because open() holds it while createAndOpenProviderWithTimeout runs, and an
    // override that calls setProvider there takes it again on the same thread.
    lock_ = NSRef<IDMLock*>::adopt(ADMPOSIXMutex::newRecursiveMutex());
    // Provider callbacks do not call the delegate themselves. They pack the call with queueCall,
    // and this queue hands it to messageQueueQueuedObject, which sends it on.
    messageQueue_ = NSRef<ADMMessageQueue*>::adopt(
        ADMMessageQueue::alloc()->initWithTarget(NSId(this), QV_SEL("messageQueue:queuedObject:")));
    if (!lock_ || !messageQueue_) {
        release();
        return nullptr;
    }
    return this;
}

ADMDuplexDataChannelBase::~ADMDuplexDataChannelBase() {
    // The provider is closed before the queue is invalidated, so a callback made during the close
    // still finds a working queue. Both tests are needed because a failed init also ends up here.
    if (provider_ && provider_->isOpen()) {
        provider_->close();
    }
    if (messageQueue_) {
        messageQueue_->invalidate();
    }
}

NSObject* ADMDuplexDataChannelBase::delegate() {
    std::lock_guard<std::recursive_mutex> guard(delegateLock_);
    return delegate_;
}

// Stores the delegate and works out one bit for each method it implements; null clears them all.
// The flags are atomic because the cancel checks read them without delegateLock_.
void ADMDuplexDataChannelBase::setDelegate(NSObject* delegate) {
    std::lock_guard<std::recursive_mutex> guard(delegateLock_);
    delegate_ = delegate;
    unsigned flags = 0;
    for (unsigned i = 0; delegate != nullptr && i < sizeof kDelegateSelectors / sizeof *kDelegateSelectors;
         ++i) {
        if (delegate->respondsToSelector(sel_registerName(kDelegateSelectors[i]))) {
            flags |= 1u << i;
        }
    }
    flags_.store(flags);
}

// Waits while open() is running, since open() holds lock_ throughout. The lock covers just the
// read of the pointer, so transfers wrap the result in an NSRef to keep the provider alive during
// the call.
ADMConnectionProvider* ADMDuplexDataChannelBase::provider() {
    lock_->lock();
    ADMConnectionProvider* p = provider_;
    lock_->unlock();
    return p;
}

void ADMDuplexDataChannelBase::setProvider(ADMConnectionProvider* provider) {
    lock_->lock();
    // The provider replaced here is not told to close; that is up to the caller.
    provider_ = provider;
    lock_->unlock();
}

uint64_t ADMDuplexDataChannelBase::maxReadPacketSize() {
    ADMConnectionProvider* p = provider();
    // Zero means that there is no provider, so check for it before using the result as a block
    // size.
    return p ? p->maxReadPacketSize() : 0;
}

uint64_t ADMDuplexDataChannelBase::maxWritePacketSize() {
    ADMConnectionProvider* p = provider();
    return p ? p->maxWritePacketSize() : 0;
}

// To be overridden: the subclass makes and opens a provider, stores it with setProvider and
// returns a provider status. open() calls it with lock_ held, and just when no provider is set.
int ADMDuplexDataChannelBase::createAndOpenProviderWithTimeout(CFTimeInterval) {
    doesNotRecognizeSelector(QV_SEL("createAndOpenProviderWithTimeout:"));
}

bool ADMDuplexDataChannelBase::microsecondsForTimeout(CFTimeInterval seconds, int32_t* microseconds) {
    // NaN is not below zero, so it passes this test and is caught by the next one.
    if (seconds < 0) {
        return false;
    }
    // From 1800 seconds on the result is -1 instead of a count. The limit also keeps the product
    // inside 32 bits: 1799.5 gives 1,799,500,000, below the maximum of 2,147,483,647. NaN must not
    // reach the cast, whose result would be undefined.
    if (std::isnan(seconds) || seconds >= 1800) {
        *microseconds = -1;
    } else {
        *microseconds = static_cast<int32_t>(seconds * 1000000.0);
    }
    return true;
}

CFIndex ADMDuplexDataChannelBase::channelCodeForStatus(int status) {
    switch (status) {
    case kDMProviderSuccess:
        return kDMChannelSuccess;
    case kDMProviderTimeout:
        return kDMChannelTimeout;
    case kDMProviderInvalidArgument:
        return kDMChannelInvalidArgument;
    case kDMProviderNotOpen:
        return kDMChannelNotOpened;
    case kDMProviderBusy:
        return kDMChannelBusy;
    case kDMProviderSubclassStatus53:
        return kDMChannelProvider53;
    case kDMProviderSubclassStatus200:
        return kDMChannelProvider200;
    // Statuses without a case of their own, kDMProviderFailure among them, become the general
    // channel failure.
    default:
        return kDMChannelFailure;
    }
}

CFNumberRef ADMDuplexDataChannelBase::translateError(int status) {
    return AutoNumber(channelCodeForStatus(status));
}

// ---- open and close ----

bool ADMDuplexDataChannelBase::open() {
    NSAutoreleasePool pool;
    CFStringRef uri = qv::dm::ServiceInfoURI(serviceInfo_);
    if (DMIsLoggingEnabled()) {
        DMFLog(CFSTR("debug"), CFSTR("Started opening channel for device with uri - %@"), uri);
    }
    // Checked before any state is touched, so a failed attempt without a device leaves the flag
    // and the queue as they were.
    if (qv::dm::ServiceInfoDevice(serviceInfo_) == nullptr) {
        return false;
    }
    // Held for the whole opening. A close() from another thread sets shouldClose_ first and then
    // waits here, which is how the check after the opening can notice it.
    lock_->lock();
    shouldClose_.store(false);
    // Drops delegate calls left from an earlier session, so they do not show up in the new one.
    messageQueue_->removeAllObjects();
    int status;
    try {
        // A provider that is already set is opened again; otherwise the subclass makes one, with
        // the distance to the far future as its timeout.
        status =
            provider_
                ? provider_->open()
                : createAndOpenProviderWithTimeout(NSDate::timeIntervalSinceNow(NSDate::distantFuture()));
    } catch (const std::exception&) {
        // Turned into a status so that the unlock below is still reached.
        status = kDMProviderFailure;
    }
    bool opened = status == kDMProviderSuccess;
    // A failed opening needs no closing, even if close() was called meanwhile. Only a successful
    // one with shouldClose_ set goes on to the close below.
    if (!opened || !shouldClose_.load()) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("debug"), CFSTR("Finished opening channel for device with uri - %@, result - %s"),
                   uri, opened ? "success" : "failure");
        }
        lock_->unlock();
        return opened;
    }
    // Released before close(), which calls the provider without the lock. The lock is recursive,
    // so holding it here would keep it locked through that call.
    lock_->unlock();
    if (DMIsLoggingEnabled()) {
        DMFLog(CFSTR("debug"), CFSTR("Channel was closed during open"));
    }
    close();
    return false;
}

void ADMDuplexDataChannelBase::close() {
    NSAutoreleasePool pool;
    CFStringRef uri = qv::dm::ServiceInfoURI(serviceInfo_);
    if (DMIsLoggingEnabled()) {
        DMFLog(CFSTR("debug"), CFSTR("Started closing channel for device with uri - %@"), uri);
    }
    // Set before the lock is taken, so that an open() in progress can see it and so that
    // isOpened() turns false at once. A running transfer that asks shouldCancelRead or
    // shouldCancelWrite sees it too, unless the delegate answers for itself.
    shouldClose_.store(true);
    lock_->lock();
    // A reference is taken and the lock dropped before closing, because writeDataFinished needs
    // the same lock and may come from the provider's thread while it closes.
    NSRef<ADMConnectionProvider*> p = provider_;
    lock_->unlock();
    if (p) {
        p->close();
    }
    if (DMIsLoggingEnabled()) {
        DMFLog(CFSTR("debug"), CFSTR("Finished closing channel for device with uri - %@"), uri);
    }
}

bool ADMDuplexDataChannelBase::isOpened() {
    // Tested first so that, once a close has been asked for, the answer comes without waiting for
    // lock_. The flag stays set until the next open().
    if (shouldClose_.load()) {
        return false;
    }
    lock_->lock();
    bool opened = provider_ && provider_->isOpen();
    lock_->unlock();
    return opened;
}

// ---- synchronous transfers ----

bool ADMDuplexDataChannelBase::syncRead(void* buffer, CFIndex length, CFTimeInterval timeout, uint32_t flag,
                                        bool timeoutAfterBytesIsSuccess, CFIndex* moved,
                                        CFDictionaryRef* error) {
    *moved = 0;
    // The moved count was zeroed above because readIntoData appends that many bytes whatever the
    // result.
    int32_t us = 0;
    if (buffer == nullptr || length <= 0 || !microsecondsForTimeout(timeout, &us)) {
        SetError(error, ChannelError(kDMChannelInvalidArgument, kReadState));
        return false;
    }
    if (!isOpened()) {
        SetError(error, ChannelError(kDMChannelNotOpened, kReadState));
        return false;
    }
    // Held over the read, which may block while another thread replaces the provider. The null
    // test is needed because the provider can change after isOpened() has answered.
    NSRef<ADMConnectionProvider*> p(provider());
    if (!p) {
        SetError(error, ChannelError(kDMChannelNotOpened, kReadState));
        return false;
    }
    // Goes in as the size wanted and comes back as the number of bytes moved.
    uint64_t n = static_cast<uint64_t>(length);
    int status = p->readData(buffer, &n, flag, us);
    *moved = static_cast<CFIndex>(n);
    // If 40 of 100 bytes arrive before the timeout, a lenient call succeeds with 40. A strict one
    // fails, and its error carries 40 as the processed length. A timeout with no bytes fails in
    // both cases.
    if (status == kDMProviderSuccess ||
        (timeoutAfterBytesIsSuccess && status == kDMProviderTimeout && n > 0)) {
        return true;
    }
    SetError(error, ChannelError(channelCodeForStatus(status), kReadState, static_cast<SInt64>(n)));
    return false;
}

bool ADMDuplexDataChannelBase::readIntoData(CFMutableDataRef data, CFIndex length, CFTimeInterval timeout,
                                            uint32_t flag, bool timeoutAfterBytesIsSuccess,
                                            CFDictionaryRef* error) {
    // Checked before the allocation, because a negative length cast to size_t would become huge.
    if (data == nullptr || length <= 0) {
        SetError(error, ChannelError(kDMChannelInvalidArgument, kReadState));
        return false;
    }
    void* buffer = std::malloc(static_cast<size_t>(length));
    if (buffer == nullptr) {
        SetError(error, ChannelError(kDMChannelFailure, kReadState));
        return false;
    }
    CFIndex moved = 0;
    bool ok = syncRead(buffer, length, timeout, flag, timeoutAfterBytesIsSuccess, &moved, error);
    // Done on failure as well, so bytes that arrived before an error are not lost. Reading into a
    // separate buffer means that data grows just by what came in.
    CFDataAppendBytes(data, static_cast<const UInt8*>(buffer), moved);
    std::free(buffer);
    return ok;
}

bool ADMDuplexDataChannelBase::readData(CFMutableDataRef data, CFIndex length, CFTimeInterval timeout,
                                        CFDictionaryRef* error) {
    // Strict: a timeout fails even after some bytes, though these have been appended to data.
    return readIntoData(data, length, timeout, 1, false, error);
}

bool ADMDuplexDataChannelBase::readDataUpToLength(CFMutableDataRef data, CFIndex length,
                                                  CFTimeInterval timeout, CFDictionaryRef* error) {
    // Lenient: a timeout after at least one byte counts as success, so the caller must look at how
    // much data has grown.
    return readIntoData(data, length, timeout, 0, true, error);
}

CFIndex ADMDuplexDataChannelBase::readDataToBuffer(void* buffer, CFIndex length, CFTimeInterval timeout,
                                                   CFDictionaryRef* error) {
    CFIndex moved = 0;
    // A failure returns 0 even if bytes reached the buffer; their number is then in the error's
    // processed length.
    return syncRead(buffer, length, timeout, 0, true, &moved, error) ? moved : 0;
}

bool ADMDuplexDataChannelBase::writeData(CFDataRef data, CFTimeInterval timeout, CFDictionaryRef* error) {
    int32_t us = 0;
    // Empty data is refused as an invalid argument, not treated as a write that is already done.
    if (data == nullptr || CFDataGetLength(data) == 0 || !microsecondsForTimeout(timeout, &us)) {
        SetError(error, ChannelError(kDMChannelInvalidArgument, kWriteState));
        return false;
    }
    NSRef<ADMConnectionProvider*> p(provider());
    if (!isOpened() || !p) {
        SetError(error, ChannelError(kDMChannelNotOpened, kWriteState));
        return false;
    }
    uint64_t n = static_cast<uint64_t>(CFDataGetLength(data));
    int status = p->writeData(CFDataGetBytePtr(data), &n, us);
    // There is no partial success for writes: if 40 of 100 bytes went out before a timeout, the
    // result is false and the error gives 40 as the processed length.
    if (status != kDMProviderSuccess) {
        SetError(error, ChannelError(channelCodeForStatus(status), kWriteState, static_cast<SInt64>(n)));
        return false;
    }
    return true;
}

// ---- asynchronous transfers ----

void ADMDuplexDataChannelBase::failAtOnce(CFIndex code, int state) {
    // Calls the delegate directly on the caller's thread, not through the queue, so
    // didFailWithError: arrives before the schedule call has returned false.
    NSAutoreleasePool pool;
    NSObject* target = delegate();
    if (target != nullptr && (flags_.load() & kDidFail) != 0) {
        target->performSelector(QV_SEL("dataChannel:didFailWithError:"), NSId(this),
                                ChannelError(code, state));
    }
}

// True means that the provider accepted the read. Data and the end of the read come later through
// readDataOfSize and readDataFinished; a refusal is reported at once.
bool ADMDuplexDataChannelBase::scheduleRead(uint64_t length, CFTimeInterval timeout) {
    int32_t us = 0;
    if (!microsecondsForTimeout(timeout, &us)) {
        failAtOnce(kDMChannelInvalidArgument, kReadState);
        return false;
    }
    NSRef<ADMConnectionProvider*> p(provider());
    if (!isOpened() || !p) {
        failAtOnce(kDMChannelNotOpened, kReadState);
        return false;
    }
    int status = p->readAsyncDataOfLength(length, us);
    if (status != kDMProviderSuccess) {
        failAtOnce(channelCodeForStatus(status), kReadState);
        return false;
    }
    return true;
}

bool ADMDuplexDataChannelBase::scheduleReadDataWithTimeout(CFTimeInterval timeout) {
    // Zero stands for no length given, which is why scheduleReadDataOfLength rejects zero from its
    // callers.
    return scheduleRead(0, timeout);
}

bool ADMDuplexDataChannelBase::scheduleReadDataOfLength(CFIndex length, CFTimeInterval timeout) {
    if (length <= 0) {
        failAtOnce(kDMChannelInvalidArgument, kReadState);
        return false;
    }
    return scheduleRead(static_cast<uint64_t>(length), timeout);
}

bool ADMDuplexDataChannelBase::scheduleWriteData(CFDataRef data, CFTimeInterval timeout) {
    int32_t us = 0;
    if (data == nullptr || CFDataGetLength(data) == 0 || !microsecondsForTimeout(timeout, &us)) {
        failAtOnce(kDMChannelInvalidArgument, kWriteState);
        return false;
    }
    if (!isOpened()) {
        failAtOnce(kDMChannelNotOpened, kWriteState);
        return false;
    }
    // Held over the start of the write, so a writeDataFinished from another thread cannot take
    // writeData_ before the provider's answer has been dealt with.
    lock_->lock();
    int status = kDMProviderNotOpen;
    if (provider_) {
        // Kept so that it can be put back. If the provider refuses because an earlier write is
        // still running, that write still needs its bytes.
        NSRef<CFDataRef> previous = writeData_;
        writeData_ = data; // kept until the write finishes
        status = provider_->writeAsyncData(CFDataGetBytePtr(data),
                                           static_cast<uint64_t>(CFDataGetLength(data)), us);
        if (status != kDMProviderSuccess) {
            writeData_ = previous;
        }
    }
    lock_->unlock();
    // Reported after the unlock, so the delegate is not called under the lock taken here.
    if (status != kDMProviderSuccess) {
        failAtOnce(channelCodeForStatus(status), kWriteState);
        return false;
    }
    return true;
}

// ---- provider callbacks and delivery ----

void ADMDuplexDataChannelBase::queueCall(SEL selector, id argument) {
    // The array uses CF callbacks and holds CF objects only, so the selector travels as the raw
    // bytes of its pointer, which have meaning just within this process. A null argument is left
    // out, giving an array of one item. The array retains its items, so the local references can
    // go.
    CFDataRef sel = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&selector), sizeof selector);
    const void* items[2] = {sel, argument};
    CFArrayRef call = CFArrayCreate(nullptr, items, argument ? 2 : 1, &kCFTypeArrayCallBacks);
    messageQueue_->addObject(call);
    CFRelease(call);
    CFRelease(sel);
}

void ADMDuplexDataChannelBase::readDataOfSize(const void* bytes, uint64_t size) {
    // CFDataCreate copies the bytes, so the provider may reuse its buffer as soon as this returns.
    CFDataRef block = CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(size));
    queueCall(QV_SEL("dataChannel:didReadDataBlock:"), block);
    CFRelease(block);
}

void ADMDuplexDataChannelBase::readDataFinished(int status) {
    // The end of a read goes through the same queue as its blocks. The error has no processed
    // length, since the blocks have already told the delegate what arrived.
    if (status == kDMProviderSuccess) {
        queueCall(QV_SEL("dataChannelDidFinishReadData:"), nullptr);
    } else {
        queueCall(QV_SEL("dataChannel:didFailWithError:"),
                  ChannelError(channelCodeForStatus(status), kReadState));
    }
}

void ADMDuplexDataChannelBase::writeDataOfSize(uint64_t size) {
    queueCall(QV_SEL("dataChannel:didWriteDataBlockOfLength:"), AutoNumber(static_cast<SInt64>(size)));
}

void ADMDuplexDataChannelBase::writeDataFinished(int status) {
    if (status == kDMProviderSuccess) {
        queueCall(QV_SEL("dataChannelDidFinishWriteData:"), nullptr);
    } else {
        queueCall(QV_SEL("dataChannel:didFailWithError:"),
                  ChannelError(channelCodeForStatus(status), kWriteState));
    }
    // Done after failures as well as successes, since either way the provider has reported the end
    // of the write.
    lock_->lock();
    NSRef<CFDataRef> done = std::move(writeData_);
    lock_->unlock();
    if (done) {
        // Autoreleased rather than released at once, so the bytes last until the pool drains, in
        // case the provider still touches them after this callback.
        CFAutorelease(done.release());
    }
}

void ADMDuplexDataChannelBase::messageQueueQueuedObject(ADMMessageQueue*, CFArrayRef call) {
    // Something that does not have the shape queueCall builds is dropped without a report.
    if (call == nullptr || CFGetTypeID(call) != CFArrayGetTypeID() || CFArrayGetCount(call) < 1) {
        return;
    }
    auto selData = static_cast<CFDataRef>(CFArrayGetValueAtIndex(call, 0));
    if (CFDataGetLength(selData) != sizeof(SEL)) {
        return;
    }
    SEL sel = nullptr;
    CFDataGetBytes(selData, CFRangeMake(0, sizeof sel), reinterpret_cast<UInt8*>(&sel));
    // The delegate is called without the delegate lock, which the provider's thread takes under the
    // channel's lock: a delegate that starts the next transfer from its callback would deadlock else.
    NSObject* target = delegate();
    // The delegate is looked up on delivery, not on queueing, so one set in between gets the call.
    // Its methods are tested here because queueCall queues without looking at flags_.
    if (target == nullptr || !target->respondsToSelector(sel)) {
        return;
    }
    // dataChannel:didReadDataBlock: takes two arguments and gets the queued one;
    // dataChannelDidFinishReadData: takes just the channel.
    if (sel_getArgumentCount(sel) >= 2) {
        target->performSelector(sel, NSId(this),
                                CFArrayGetCount(call) > 1 ? CFArrayGetValueAtIndex(call, 1) : nullptr);
    } else {
        target->performSelector(sel, NSId(this));
    }
}

// A delegate that implements shouldCancelRead: decides alone, and shouldClose_ is then not looked
// at. Without one, the read is cancelled once close() has been called.
bool ADMDuplexDataChannelBase::shouldCancelRead() {
    NSObject* target = delegate();
    if (target != nullptr && (flags_.load() & kShouldCancelRead) != 0) {
        NSAutoreleasePool pool;
        try {
            id answer = target->performSelector(QV_SEL("shouldCancelRead:"), NSId(this));
            // Only a true boolean cancels. A null answer means carry on, as does an exception,
            // which is caught so that it does not run into the provider's code. Null is tested
            // first because CFEqual does not accept it.
            return answer != nullptr && CFEqual(answer, kCFBooleanTrue);
        } catch (...) {
            return false;
        }
    }
    return shouldClose_.load();
}

// Follows the same rules as shouldCancelRead but has its own flag, so a delegate may answer for
// one direction and leave the other to shouldClose_.
bool ADMDuplexDataChannelBase::shouldCancelWrite() {
    NSObject* target = delegate();
    if (target != nullptr && (flags_.load() & kShouldCancelWrite) != 0) {
        NSAutoreleasePool pool;
        try {
            id answer = target->performSelector(QV_SEL("shouldCancelWrite:"), NSId(this));
            return answer != nullptr && CFEqual(answer, kCFBooleanTrue);
        } catch (...) {
            return false;
        }
    }
    return shouldClose_.load();
}

void ADMDuplexDataChannelBase::scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    // Queued delegate calls are delivered on the run loops added here. Failures reported by
    // failAtOnce and the cancel questions do not depend on it, as they call the delegate directly.
    messageQueue_->scheduleInRunLoop(runLoop, mode);
}

void ADMDuplexDataChannelBase::removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) {
    messageQueue_->removeFromRunLoop(runLoop, mode);
}
