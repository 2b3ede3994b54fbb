#pragma once
// A duplex data channel: a two-way byte stream to one named channel of a device ("Print", "Scan"...)
// over the connection of a service info. The subclass (an implementor plug-in) makes and opens its I/O
// provider in createAndOpenProviderWithTimeout. Synchronous calls report failures through an error
// dictionary; asynchronous ones through the delegate, on the run loop the channel is scheduled in.
//
// Error dictionaries: {"DMErrorCode": channel code, "State": 1 read / 2 write, and after a transfer
// that reached the provider "ProcessedDataLength": bytes moved}. Channel codes: 0 success, 1 time-out,
// 2 invalid argument, 3 not opened, 4 busy, 5 and 7 the provider's own, 6 failure.
//
// Delegate methods (all optional), sent by selector: "shouldCancelRead:" and "shouldCancelWrite:"
// (asked on the provider's thread, answering bool), "dataChannel:didReadDataBlock:",
// "dataChannel:didWriteDataBlockOfLength:" (a CFNumber), "dataChannelDidFinishReadData:",
// "dataChannelDidFinishWriteData:", "dataChannel:didFailWithError:".

#include <devicemodel/ADMConnectionProvider.h>
#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMMessageQueue.h>

#include <atomic>

enum : CFIndex {
    kDMChannelSuccess = 0,
    kDMChannelTimeout = 1,
    kDMChannelInvalidArgument = 2,
    kDMChannelNotOpened = 3,
    kDMChannelBusy = 4,
    kDMChannelProvider53 = 5,
    kDMChannelFailure = 6,
    kDMChannelProvider200 = 7,
};

class ADMDuplexDataChannelBase : public NSObject, public ADMDuplexDataChannel {
    QV_OBJECT_CLASS(ADMDuplexDataChannelBase)
public:
    // Null (after releasing the receiver) when either is missing.
    NSObject* initWithServiceInfo(NSObject* serviceInfo, CFStringRef channelName) override;

    bool open();
    void close();
    bool isOpened();
    CFStringRef name() const { return name_; }
    CFStringRef channelName() const { return name_; }
    NSObject* serviceInfo() const { return serviceInfo_; }
    NSObject* delegate();
    void setDelegate(NSObject* delegate); // not retained

    // Synchronous transfers; seconds (1800 or more: no limit). *error, when given, is autoreleased.
    // Exactly length bytes; what was read is appended to data whatever the outcome.
    bool readData(CFMutableDataRef data, CFIndex length, CFTimeInterval timeout, CFDictionaryRef* error);
    // At most length bytes; a time-out after some bytes is a success.
    bool readDataUpToLength(CFMutableDataRef data, CFIndex length, CFTimeInterval timeout,
                            CFDictionaryRef* error);
    // The bytes read, 0 on failure.
    CFIndex readDataToBuffer(void* buffer, CFIndex length, CFTimeInterval timeout, CFDictionaryRef* error);
    bool writeData(CFDataRef data, CFTimeInterval timeout, CFDictionaryRef* error);

    // Asynchronous transfers; the results reach the delegate. Block after block until the time-out for
    // scheduleReadDataWithTimeout, up to length bytes for scheduleReadDataOfLength.
    bool scheduleReadDataWithTimeout(CFTimeInterval timeout);
    bool scheduleReadDataOfLength(CFIndex length, CFTimeInterval timeout);
    bool scheduleWriteData(CFDataRef data, CFTimeInterval timeout);

    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode);
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode);

    // Abstract: the subclass makes, sets and opens its provider and answers its status.
    virtual int createAndOpenProviderWithTimeout(CFTimeInterval timeout);
    ADMConnectionProvider* provider();
    void setProvider(ADMConnectionProvider* provider);
    IDMLock* lockObject() const { return lock_; }
    ADMMessageQueue* messageQueue() const { return messageQueue_; }
    uint64_t maxReadPacketSize();
    uint64_t maxWritePacketSize();
    bool shouldClose() const { return shouldClose_.load(); }
    // Asked by the provider subclass: the delegate's answer, else whether the channel is closing.
    bool shouldCancelRead();
    bool shouldCancelWrite();

    // Provider callbacks; they become queued delegate calls.
    void readDataOfSize(const void* bytes, uint64_t size);
    void readDataFinished(int status);
    void writeDataOfSize(uint64_t size);
    void writeDataFinished(int status);

    // A provider status as a channel code (autoreleased number).
    static CFNumberRef translateError(int status);
    static CFIndex channelCodeForStatus(int status);
    // Microseconds for seconds: -1 for 1800 and more (or not a number); false for a negative time.
    static bool microsecondsForTimeout(CFTimeInterval seconds, int32_t* microseconds);

    // Delivery of a queued delegate call: {selector data, argument?}.
    void messageQueueQueuedObject(ADMMessageQueue* queue, CFArrayRef call);

    ~ADMDuplexDataChannelBase() override;

private:
    void queueCall(SEL selector, id argument);
    void failAtOnce(CFIndex code, int state);
    bool scheduleRead(uint64_t length, CFTimeInterval timeout);
    bool syncRead(void* buffer, CFIndex length, CFTimeInterval timeout, uint32_t flag,
                  bool timeoutAfterBytesIsSuccess, CFIndex* moved, CFDictionaryRef* error);
    // syncRead into a buffer of length, the bytes read appended to data.
    bool readIntoData(CFMutableDataRef data, CFIndex length, CFTimeInterval timeout, uint32_t flag,
                      bool timeoutAfterBytesIsSuccess, CFDictionaryRef* error);

    enum : unsigned {
        kShouldCancelRead = 1u << 0,
        kShouldCancelWrite = 1u << 1,
        kDidReadDataBlock = 1u << 2,
        kDidWriteDataBlock = 1u << 3,
        kDidFinishRead = 1u << 4,
        kDidFinishWrite = 1u << 5,
        kDidFail = 1u << 6,
    };

    NSRef<ADMConnectionProvider*> provider_;
    NSRef<NSObject*> serviceInfo_;
    NSRef<CFStringRef> name_;
    NSRef<IDMLock*> lock_;
    NSRef<CFDataRef> writeData_;
    std::atomic<unsigned> flags_{0};
    std::atomic<bool> shouldClose_{false};
    std::recursive_mutex delegateLock_;
    NSObject* delegate_ = nullptr;
    NSRef<ADMMessageQueue*> messageQueue_;
};
