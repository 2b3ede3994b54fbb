#pragma once
// The data-channel factory: it makes duplex data channels for service infos (the channel class comes
// from the service info's mock I/O provider, else from the plug-in manager by connection type) and
// discovers services for the channel names it is given.
//
// ADMDataChannelFactory is the public front: its init answers an ADMChannelFactoryImp in its place, and
// its own methods are abstract.

#include <devicemodel/ADMBaseDiscovery.h>
#include <devicemodel/ADMDuplexDataChannelBase.h>

class ADMDataChannelFactory : public ADMDiscoveringFactory {
    QV_OBJECT_CLASS(ADMDataChannelFactory)
public:
    static CFStringRef interfaceID(); // "DATA_CHANNEL"
    // For the class itself: releases the receiver and answers a new ADMChannelFactoryImp.
    ADMDataChannelFactory* init();

    // A new channel owned by the caller, or null.
    virtual ADMDuplexDataChannelBase* newDuplexDataChannelWithServiceInfo(NSObject* serviceInfo,
                                                                          CFStringRef channelName);
    // "Print", "QV-CONFIGURATION-UPLOAD", "QV-CONFIGURATION-DOWNLOAD", "Scan", "Echo", "Embedded Web Server".
    virtual CFArrayRef supportedChannelNames();
    virtual void setServiceNamesToDiscover(CFArrayRef names);
    virtual void scheduleDiscoveryForServiceNames(CFArrayRef names);
    virtual void scheduleDiscoveryForConnectionTypes(CFArrayRef connectionTypes, CFArrayRef names);
    virtual CFArrayRef performDiscoveryWithTimeout(CFTimeInterval seconds, CFArrayRef names);
    virtual CFArrayRef performDiscoveryForConnectionTypes(CFArrayRef connectionTypes, CFTimeInterval seconds,
                                                          CFArrayRef names);
    using ADMDiscoveringFactory::performDiscoveryForConnectionTypes;
    using ADMDiscoveringFactory::performDiscoveryWithTimeout;
    using ADMDiscoveringFactory::scheduleDiscoveryForConnectionTypes;
};

class ADMChannelFactoryImp : public ADMDataChannelFactory {
    QV_OBJECT_CLASS(ADMChannelFactoryImp)
public:
    ADMChannelFactoryImp* init() { return this; }

    ADMDuplexDataChannelBase* newDuplexDataChannelWithServiceInfo(NSObject* serviceInfo,
                                                                  CFStringRef channelName) override;
    CFArrayRef supportedChannelNames() override;
    // The names to discover (made on first use from supportedChannelNames), as an array.
    CFArrayRef channelNamesToDiscover() override;
    // Nothing when the set of names is the same; else a new engine for them.
    void resetChannelNamesToDiscover(CFArrayRef names);
    void setServiceNamesToDiscover(CFArrayRef names) override { resetChannelNamesToDiscover(names); }
    void scheduleDiscoveryForServiceNames(CFArrayRef names) override;
    void scheduleDiscoveryForConnectionTypes(CFArrayRef connectionTypes, CFArrayRef names) override;
    CFArrayRef performDiscoveryWithTimeout(CFTimeInterval seconds, CFArrayRef names) override;
    CFArrayRef performDiscoveryForConnectionTypes(CFArrayRef connectionTypes, CFTimeInterval seconds,
                                                  CFArrayRef names) override;
    using ADMDiscoveringFactory::performDiscoveryForConnectionTypes;
    using ADMDiscoveringFactory::performDiscoveryWithTimeout;
    using ADMDiscoveringFactory::scheduleDiscoveryForConnectionTypes;

    // The kept run loop and modes follow each scheduling; the engine is scheduled too.
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;

private:
    CFArrayRef channelNamesLocked();

    NSRef<CFArrayRef> channelNames_; // distinct names
    NSRef<NSRunLoop*> runLoop_;
    NSRef<CFMutableArrayRef> modes_;
};
