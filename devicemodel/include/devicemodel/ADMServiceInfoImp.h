#pragma once
// Service infos: one function (print, scan, ...) of one device on one connection. The state is a small
// dictionary, the description ("URI", "deviceClass", "serviceName", "deviceName", "modelName", "vendorName",
// "connectionType", "params"), that compares by its URI and service name, is written as data and read
// back, and is filled in by resolution against the device.
//
// Protocols are C++ interfaces that ADMServiceInfoImp adopts beside NSObject; other parts of the
// framework and its plug-ins pass service infos as NSObject pointers and reach the interfaces with
// DMServiceInfo. Objects answered are autoreleased unless said otherwise.

#include <foundation/NSObject.h>
#include <foundation/NSPort.h>
#include <foundation/NSRunLoop.h>

#include <mutex>

class ADMModelInfoImp;
class IDMDevice;
class IDMDeviceHandler;

// Service states.
enum : int {
    kDMServiceStateUnknown = 0,     // new object
    kDMServiceStateAvailable = 1,   // found by discovery, or resolved to a device of the maker
    kDMServiceStateUnavailable = 2, // removed by discovery, resolution failed or found another maker's device
};

// What a device looks like on one connection.
class ADMDeviceInfo {
public:
    static const NSProtocol& protocol();
    virtual ~ADMDeviceInfo() = default;
    virtual CFStringRef deviceName() = 0;
    virtual CFStringRef deviceClass() = 0;
    virtual CFArrayRef supportedDeviceClasses() = 0;
    virtual CFStringRef modelName() = 0;
    virtual CFStringRef vendorName() = 0;
    virtual CFStringRef connectionType() = 0;
    virtual CFDictionaryRef connectionParams() = 0;
    virtual ADMModelInfoImp* modelInfo() = 0;
    // The same device, possibly over another connection or for another service.
    virtual bool isEqualToDeviceInfo(ADMDeviceInfo* other) = 0;
    virtual bool isReachable() = 0;
    // A new object of the same class, owned by the caller.
    virtual NSObject* copy() = 0;
};

class ADMServiceInfo : public virtual ADMDeviceInfo {
public:
    static const NSProtocol& protocol();
    virtual CFStringRef uri() = 0;
    virtual CFStringRef universalURIWithScheme(CFStringRef scheme) = 0;
    virtual CFStringRef serviceName() = 0;
    virtual bool isEqualToServiceInfo(ADMServiceInfo* other) = 0;
    virtual CFDataRef dataRepresentation() = 0;
    virtual int serviceState() = 0;
    // The delegate answers any of serviceInfoWillResolve:, serviceInfoDidResolve: and
    // serviceInfo:didNotResolve: (service info, error dictionary); it is not retained.
    virtual NSObject* delegate() = 0;
    virtual void setDelegate(NSObject* delegate) = 0;
    virtual void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) = 0;
    virtual void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) = 0;
    // With the parameters that discovery resolves for the connection type.
    virtual void resolveWithTimeout(CFTimeInterval seconds) = 0;
    virtual void resolveServiceWithParameters(CFArrayRef parameters, CFTimeInterval seconds) = 0;
    virtual void stop() = 0;
};

// What the framework's own parts use besides.
class IDMCoreServiceInfo {
public:
    static const NSProtocol& protocol();
    virtual ~IDMCoreServiceInfo() = default;
    virtual void setResolvedSpec(CFDictionaryRef spec) = 0;
    virtual NSObject* device() = 0; // an IDMDevice object, or null
    virtual void setDevice(NSObject* device) = 0;
};

// The service-info side of an object (null for anything else).
inline ADMServiceInfo* DMServiceInfo(id object) {
    return NSObjectCast<ADMServiceInfo>(object);
}

class ADMServiceInfoImp : public NSObject, public ADMServiceInfo, public IDMCoreServiceInfo {
    QV_OBJECT_CLASS(ADMServiceInfoImp)
public:
    static ADMServiceInfoImp* serviceInfoWithURI(CFStringRef uri, CFStringRef deviceClass);
    static ADMServiceInfoImp* serviceInfoWithData(CFDataRef data);
    // "Scan" and "QV-Scorvel" give the scanner class; any other name, and none, the printer class.
    static CFStringRef deviceClassForServiceName(CFStringRef serviceName);

    ADMServiceInfoImp* init();
    ADMServiceInfoImp* initWithURI(CFStringRef uri, CFStringRef deviceClass) {
        return initWithURI(uri, deviceClass, nullptr);
    }
    // Null for a missing URI or class, and for a URI that does not parse unless an I/O provider (given,
    // or the mock plug-in of the URI's scheme) serves it. ioProvider: an ADMIOProvider object.
    ADMServiceInfoImp* initWithURI(CFStringRef uri, CFStringRef deviceClass, NSObject* ioProvider);
    // A copy of the entries; without "deviceClass" the class comes from the "serviceName".
    ADMServiceInfoImp* initWithSpec(CFDictionaryRef spec);
    // Null for null data; data that does not read back leaves an empty description.
    ADMServiceInfoImp* initWithData(CFDataRef data);

    // ---- ADMDeviceInfo ----
    CFStringRef deviceName() override;
    CFStringRef deviceClass() override;
    CFArrayRef supportedDeviceClasses() override;
    CFStringRef modelName() override;
    CFStringRef vendorName() override;
    CFStringRef connectionType() override;
    CFDictionaryRef connectionParams() override;
    ADMModelInfoImp* modelInfo() override;
    bool isEqualToDeviceInfo(ADMDeviceInfo* other) override;
    bool isReachable() override;
    NSObject* copy() override;

    // ---- ADMServiceInfo ----
    CFStringRef uri() override;
    CFStringRef universalURIWithScheme(CFStringRef scheme) override;
    CFStringRef serviceName() override;
    bool isEqualToServiceInfo(ADMServiceInfo* other) override;
    CFDataRef dataRepresentation() override;
    int serviceState() override;
    NSObject* delegate() override;
    void setDelegate(NSObject* delegate) override;
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) override;
    void resolveWithTimeout(CFTimeInterval seconds) override;
    void resolveServiceWithParameters(CFArrayRef parameters, CFTimeInterval seconds) override;
    void stop() override;

    // ---- IDMCoreServiceInfo ----
    void setResolvedSpec(CFDictionaryRef spec) override;
    NSObject* device() override;
    void setDevice(NSObject* device) override;

    // ---- setters (each ignores null) ----
    void setDeviceName(CFStringRef name);
    void setModelName(CFStringRef name); // also drops the model info, even for null
    void setVendorName(CFStringRef name);
    // Merged into the present parameters, the given ones winning.
    void setConnectionParams(CFDictionaryRef params);
    void setModelInfo(ADMModelInfoImp* modelInfo);
    void setServiceState(int state); // 0 to 7

    // ---- data form ----
    // The description as a binary property list of the description's own keys and value types.
    void serializeToData(CFMutableDataRef data);
    // Replaces the description with what the data holds (only the description's keys and value types are read
    // back), then applies what its URI gives. NO when the data holds no description.
    bool deserializeFromData(CFDataRef data);

    // ---- devices ----
    // A new IDMDevice object (autoreleased) for the description, through the I/O provider, else the plug-in
    // of the description's connection type; null when there is no class.
    NSObject* locateDeviceWithHandler(IDMDeviceHandler* handler);
    NSObject* locateDeviceWithHandler(IDMDeviceHandler* handler, CFDictionaryRef deviceSpec);
    bool hasStandardURI();
    NSObject* ioProvider() const;
    // A copy of the description (autoreleased).
    CFDictionaryRef spec();

    // The resolver's end (on the scheduled run loop).
    void serviceResolverDidFinish(NSObject* resolver);

    bool isEqual(id other) const override;
    CFHashCode hash() const override;
    CFStringRef copyDescription() const override;

    ADMServiceInfoImp();
    ~ADMServiceInfoImp() override;

private:
    void stopLocked();
    void applySpecLocked(CFDictionaryRef spec);
    CFStringRef specString(CFStringRef key) const; // lock held
    void setSpecString(CFStringRef key, CFStringRef value);

    NSRef<ADMModelInfoImp*> modelInfo_;
    NSObject* delegate_ = nullptr; // not retained
    struct {
        unsigned isWillResolveSelector : 1;
        unsigned isDidResolveSelector : 1;
        unsigned isNotResolveSelector : 1;
        unsigned state : 3;
    } flags_{};
    NSRunLoop* runLoop_ = nullptr; // not retained
    NSRef<CFMutableArrayRef> runLoopModes_;
    NSRef<NSPort*> stubPort_;
    NSRef<CFMutableDictionaryRef> container_;
    mutable std::recursive_mutex lock_;
    std::recursive_mutex deviceLock_;
    NSRef<NSObject*> ioProvider_;
    NSRef<NSObject*> resolver_;
    NSRef<NSObject*> device_;
};
