#pragma once
// Discovery: the engine that starts one discovery session per connection type and channel name (found
// through the plug-in manager), collects their reports, applies a filter and calls its delegate on the
// client's run loop; and the discovering factory that owns an engine and turns its callbacks into calls
// of its own delegate and into notifications.
//
// A scheduled discovery runs until stop and reports through the delegate; a timed discovery blocks the
// calling thread (which runs its run loop in kDMDiscoveryPerformMode meanwhile) until no new service has
// come for the given time, and answers the services found.
//
// Delegate methods (all optional, sent by selector, the engine or factory first): "discoveryWillStart:",
// "discoveryDidStop:", "discovery:didFindService:", "discovery:didRemoveService:",
// "discovery:didNotDiscover:" (an error dictionary), "discoveryFilterDidChange:". A filter is an object
// answering "isAcceptedService:" (bool).
//
// Locks: factory lock, then the engine's lock, then its condition lock; the service lock is never held
// while another is taken.

#include <devicemodel/ADMAuthenticationInfo.h>
#include <devicemodel/ADMMessageQueue.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

// The discovery calls that the engine and the factories offer.
class ADMDiscovery {
public:
    virtual ~ADMDiscovery() = default;
    virtual void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) = 0;
    virtual void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) = 0;
    virtual NSObject* filter() = 0;
    virtual void setFilter(NSObject* filter) = 0;
    virtual CFDictionaryRef parameters() = 0;
    virtual void setParameters(CFDictionaryRef parameters) = 0;
    virtual CFDictionaryRef connectionsParametersToResolve() = 0; // autoreleased copy
    virtual void setConnectionsParametersToResolve(CFDictionaryRef map) = 0;
    virtual void setParametersToResolve(CFArrayRef parameters, CFStringRef connectionType) = 0;
    virtual void scheduleDiscovery() = 0;
    virtual void scheduleDiscoveryForConnectionTypes(CFArrayRef connectionTypes) = 0;
    // The service infos found (autoreleased), or null when a discovery runs already.
    virtual CFArrayRef performDiscoveryWithTimeout(CFTimeInterval seconds) = 0;
    virtual CFArrayRef performDiscoveryForConnectionTypes(CFArrayRef connectionTypes,
                                                          CFTimeInterval seconds) = 0;
    virtual void stop() = 0;
    virtual void invalidate() = 0;
    virtual bool isStarted() = 0;
    virtual CFArrayRef availableConnectionTypes() = 0;
};

class ADMBaseDiscovery : public NSObject, public ADMDiscovery {
    QV_OBJECT_CLASS(ADMBaseDiscovery)
public:
    // Null (after releasing the receiver) for null. Duplicate names are kept once.
    ADMBaseDiscovery* initWithChannelNames(CFArrayRef channelNames);

    // "USB", "Rendezvous", "IP", "Bluetooth".
    static CFArrayRef availableConnectionTypesToDiscover();
    // Connection type → the parameter names to resolve (no entry for USB).
    static CFDictionaryRef connectionTypeToParametersMap();
    // "EWS" → "Embedded Web Server"; "HDT", "VRL", "PRINT", "VSTATUS" → "Print"; any other answers itself.
    static CFStringRef channelNameForProtocol(CFStringRef protocol);

    void setRunLoop(NSRunLoop* runLoop, CFArrayRef modes);
    NSRunLoop* runLoop();
    CFArrayRef runLoopModes(); // autoreleased copy
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;
    NSObject* delegate();
    void setDelegate(NSObject* delegate); // not retained
    NSObject* filter() override;
    void setFilter(NSObject* filter) override;
    CFDictionaryRef parameters() override;
    void setParameters(CFDictionaryRef parameters) override;
    CFDictionaryRef connectionsParametersToResolve() override;
    void setConnectionsParametersToResolve(CFDictionaryRef map) override;
    void setParametersToResolve(CFArrayRef parameters, CFStringRef connectionType) override;
    void scheduleDiscovery() override;
    void scheduleDiscoveryForConnectionTypes(CFArrayRef connectionTypes) override;
    CFArrayRef performDiscoveryWithTimeout(CFTimeInterval seconds) override;
    CFArrayRef performDiscoveryForConnectionTypes(CFArrayRef connectionTypes,
                                                  CFTimeInterval seconds) override;
    void stop() override;
    void invalidate() override;
    bool isStarted() override { return isStarted_.load(); }
    CFArrayRef availableConnectionTypes() override { return availableConnectionTypesToDiscover(); }
    CFArrayRef channelNames() const { return channelNames_; }

    // From the sessions, on any thread.
    void serviceDiscoveryDidFindService(NSObject* session, NSObject* service);
    void serviceDiscoveryDidDisappearService(NSObject* session, NSObject* service);
    void addService(NSObject* service);
    void removeService(NSObject* service);
    void notifyDelegateWithSelector(SEL selector, id object);
    // The start thread's body: {"connectionTypes": array, "connectionParameters": dictionary,
    // "parameters": the sessions' dictionary (when set)}.
    void performDiscovery(CFDictionaryRef arguments);
    void messageQueueHasObject(ADMMessageQueue* queue, id object);

    CFStringRef copyDescription() const override;
    ~ADMBaseDiscovery() override;

private:
    // Under the engine's lock: null once started, else the refusal to report.
    CFDictionaryRef scheduleLocked(CFArrayRef connectionTypes);
    // Under the engine's lock: YES when a running discovery was stopped.
    bool stopLocked();
    void setCondition(int64_t value);
    void waitForCondition(int64_t value);
    bool accepts(NSObject* service);

    std::atomic<bool> isStarted_{false};
    NSRef<ADMMessageQueue*> messageQueue_;
    NSRef<CFMutableArrayRef> runLoopModes_;
    NSRef<NSRunLoop*> runLoop_;
    NSObject* delegate_ = nullptr;
    NSRef<NSObject*> filter_;
    NSRef<CFArrayRef> channelNames_;
    NSRef<CFDictionaryRef> discoverySessions_;
    NSRef<CFMutableArrayRef> services_; // distinct service infos of a timed discovery
    NSRef<CFDateRef> lastServiceComeDate_;
    NSRef<CFMutableDictionaryRef> connectionParameters_;
    std::recursive_mutex lock_;
    // The delegate, the filter and the bound run loop, read by the reporting threads: a leaf lock, so a
    // report never waits for the engine's lock, which stop holds while it stops the sessions.
    std::mutex fieldsLock_;
    std::mutex serviceLock_;
    std::mutex conditionLock_;
    std::condition_variable conditionChanged_;
    int64_t condition_ = 0;
    NSRef<CFDictionaryRef> parameters_;
};

// The key of a service info in the user information of the found and removed notifications.
extern const CFStringRef kDMServiceInfoKey;

class ADMDiscoveringFactory : public ADMBaseFactory, public ADMDiscovery {
    QV_OBJECT_CLASS(ADMDiscoveringFactory)
public:
    // The engine, made on first use for channelNamesToDiscover with discoveryParameters.
    ADMBaseDiscovery* discoveryModel();
    // Null here; subclasses may answer the engine's parameters.
    virtual CFDictionaryRef discoveryParameters() { return nullptr; }
    // Abstract: subclasses answer the channel names.
    virtual CFArrayRef channelNamesToDiscover();
    // A new engine for a non-empty list, carrying over filter, run loop and modes, connection parameters
    // and parameters; none for an empty one.
    void resetChannelNamesToDiscover(CFArrayRef channelNames);
    static CFStringRef channelNameForProtocol(CFStringRef protocol) {
        return ADMBaseDiscovery::channelNameForProtocol(protocol);
    }
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    NSObject* delegate();
    void setDelegate(NSObject* delegate); // not retained

    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;
    NSObject* filter() override;
    void setFilter(NSObject* filter) override;
    CFDictionaryRef parameters() override;
    void setParameters(CFDictionaryRef parameters) override;
    CFDictionaryRef connectionsParametersToResolve() override;
    void setConnectionsParametersToResolve(CFDictionaryRef map) override;
    void setParametersToResolve(CFArrayRef parameters, CFStringRef connectionType) override;
    void scheduleDiscovery() override;
    void scheduleDiscoveryForConnectionTypes(CFArrayRef connectionTypes) override;
    CFArrayRef performDiscoveryWithTimeout(CFTimeInterval seconds) override;
    CFArrayRef performDiscoveryForConnectionTypes(CFArrayRef connectionTypes,
                                                  CFTimeInterval seconds) override;
    void stop() override;
    void invalidate() override;
    bool isStarted() override;
    CFArrayRef availableConnectionTypes() override;

    // The engine's callbacks.
    void discoveryWillStart(NSObject* engine);
    void discoveryDidStop(NSObject* engine);
    void discoveryDidFindService(NSObject* engine, NSObject* service);
    void discoveryDidRemoveService(NSObject* engine, NSObject* service);
    void discoveryDidNotDiscover(NSObject* engine, CFDictionaryRef error);
    void discoveryFilterDidChange(NSObject* engine);

    ~ADMDiscoveringFactory() override;

private:
    void forward(unsigned flag, SEL selector, id object, CFStringRef notification, CFDictionaryRef userInfo);

    NSRef<ADMBaseDiscovery*> discoveryModel_;
    NSObject* delegate_ = nullptr;
    std::recursive_mutex lock_;
    unsigned flags_ = 0;
};
