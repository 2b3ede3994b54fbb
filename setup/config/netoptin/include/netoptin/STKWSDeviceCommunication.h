#pragma once
// The device side of the web services opt-in: the facade that the page asks, the device class that
// does the work through the umbrella framework's configure factory, and the callback delegate that hears
// the management objects and reports to the caller by performing its result selector with null
// (success) or an error.

#include <devicemodel/ADMConfigurationProtocols.h>

#include <installerplugin/DSConstants.h>

#include <foundation/NSObject.h>

#include <atomic>
#include <mutex>

class ADMServiceInfoImp;

// Settings types of this plug-in's device requests (the DSSettingsType family).
enum : int {
    kDSSettingsTypeFrontPanelUpdate = 37,
    kDSSettingsTypeProxySettings = 38,
    kDSSettingsTypeEnableWebServices = 39,
    kDSSettingsTypeWebServicesStatus = 40,
};

// Error domains of the device work: a time-out or a missing management object (code -1), and the
// product update check's result.
extern const CFStringRef kSTKEErrorDomain;             // "kSTKEErrorDomain"
extern const CFStringRef kSTKCheckProductUpdateDomain; // "CheckProductUpdateDomain"

// Limits and modes.
constexpr CFTimeInterval kSTKWSOperationLimit = 120.0;
constexpr CFTimeInterval kSTKWSRunLoopStep = 0.5;
constexpr CFTimeInterval kSTKWSStatusReadLimit = 10.0;
constexpr CFTimeInterval kSTKWSProductUpdatePoll = 2.0;
constexpr CFTimeInterval kSTKWSFirstCallbackPause = 1.0;
// The limit of each wait for a management object's answer: kSTKWSOperationLimit, which tests shorten.
CFTimeInterval STKWSOperationLimit();
void STKWSSetOperationLimit(CFTimeInterval seconds);
extern const CFStringRef kSTKCirrelRegisterRunLoopMode;     // "CirrelRegisterRunLoopMode"
extern const CFStringRef kSTKInstructionPageRunLoopMode;    // "aMODE"
extern const CFStringRef kSTKProxyConfigurationRunLoopMode; // "ProxyConfigurationRunLoopMode"

class STKCirrelDelegate : public NSObject,
                          public ADMIOManagementDelegate,
                          public ADMCirrelManagementDelegate {
    QV_OBJECT_CLASS(STKCirrelDelegate)
public:
    // Properties (atomic; objects retained).
    CFErrorRef lastError() const;
    void setLastError(CFErrorRef error);
    CFDictionaryRef proxyInfo() const;
    void setProxyInfo(CFDictionaryRef info);
    NSObject* delegate() const;
    void setDelegate(NSObject* delegate);
    SEL selector() const;
    void setSelector(SEL selector);
    std::atomic<bool> isCIRRELCallBackReceived{false};
    std::atomic<bool> isIOManagementCallBackReceived{false};
    std::atomic<bool> isCIRRELRegistered{false};
    std::atomic<bool> needToClearProxySettings{false};
    std::atomic<bool> deviceUsesProxyAuthentication{false};

    // The management objects' callbacks.
    void IOManagementDidRetrieveProxyConfigurationSettings(NSObject* management,
                                                           ADMProxyConfigurationSettings* settings,
                                                           CFErrorRef error) override;
    void IOManagementDidUpdateProxyConfigurationSettings(NSObject* management,
                                                         ADMProxyConfigurationSettings* settings,
                                                         CFErrorRef error) override;
    void CirrelManagerDidRegisterToCIRRELServer(NSObject* management, CFErrorRef error) override;
    void CirrelManagerDidRetrieveCIRRELRegistrationStatus(NSObject* management, CFNumberRef status,
                                                          CFErrorRef error) override;
    void CirrelManagerDidPrintCIRRELInstructionPage(NSObject* management, CFErrorRef error) override;

    // Performs the caller's selector with the error (null: success), on the main thread.
    void reportToCaller(CFErrorRef error);

    ~STKCirrelDelegate() override;

private:
    // Ends the operation of a management object: flag, removal from this run loop's default mode,
    // delegate cleared, the caller told.
    void finish(NSObject* management, CFErrorRef error, bool cirrel);
    mutable std::mutex lock_;
    NSRef<CFErrorRef> lastError_;
    NSRef<CFDictionaryRef> proxyInfo_;
    NSRef<NSObject*> delegate_;
    SEL selector_ = nullptr;
};

class STKWSDeviceCommunication : public NSObject {
    QV_OBJECT_CLASS(STKWSDeviceCommunication)
public:
    static void setLastDMFError(CFErrorRef error);
    static CFErrorRef lastDMFError(); // not owned

    // Null (after releasing the receiver) for a null dictionary.
    STKWSDeviceCommunication* initWithDeviceInfo(CFDictionaryRef device);

    int writeDeviceProxySettings(CFMutableDictionaryRef request);
    int enableWebServices(CFMutableDictionaryRef request);
    int checkProductUpdate(CFMutableDictionaryRef request);
    int readCIRRELWebServicesRegisterStatus(CFMutableDictionaryRef request);
    int printCIRRELInstructionPage(CFMutableDictionaryRef request);
    int readCIRRELFrontPanelStatus(CFMutableDictionaryRef request);
    bool isDeviceReachable();

    // Worker-thread bodies.
    void scheduleRegisterWithCIRRELServer(CFMutableDictionaryRef request);
    void scheduleCheckProductUpdate(CFMutableDictionaryRef request);

    ADMServiceInfoImp* serviceInfo() const { return m_ServiceInfo; }
    NSObject* deviceConfiguration() const { return m_DeviceConfiguration; }

    ~STKWSDeviceCommunication() override;

private:
    STKCirrelDelegate* cirrelDelegate(); // made on first use
    bool hasCaller(CFDictionaryRef request) const;
    void takeCaller(CFDictionaryRef request);
    void failToCaller(CFErrorRef error);

    NSRef<ADMServiceInfoImp*> m_ServiceInfo;
    NSRef<NSObject*> m_DeviceConfiguration;
    NSRef<STKCirrelDelegate*> m_CirrelDelegate;
};

class STKWSDeviceCommunicationInterface : public NSObject {
    QV_OBJECT_CLASS(STKWSDeviceCommunicationInterface)
public:
    STKWSDeviceCommunicationInterface* initWithDeviceInfo(CFDictionaryRef device);

    void setProxySettings(CFDictionaryRef settings, CFStringRef uri, NSObject* delegate, SEL selector);
    void clearProxySettings(CFDictionaryRef settings, CFStringRef uri, NSObject* delegate, SEL selector);
    void enableWebServices(CFDictionaryRef settings, CFStringRef uri, NSObject* delegate, SEL selector);
    void checkProductUpdate(CFDictionaryRef settings, CFStringRef uri, NSObject* delegate, SEL selector);
    void checkInternetStatus(CFDictionaryRef settings, CFStringRef uri, NSObject* delegate, SEL selector);
    bool canDoPrinterUpdateFromFrontPanel(CFStringRef uri);
    bool isQVWebServicesEnabled(CFStringRef uri);
    bool printWSInfoSheet(CFStringRef uri);
    bool isDeviceReachable();
    bool isDeviceUseProxyAuthentication() const { return cacheIsDeviceUseProxyAuthenticationInfo; }

    STKWSDeviceCommunication* devicePluginObject() const { return m_DevicePluginObject; }

    ~STKWSDeviceCommunicationInterface() override;

private:
    void proxyRequest(CFDictionaryRef settings, CFStringRef uri, NSObject* delegate, SEL selector,
                      bool clear);
    bool noDevice(CFStringRef uri, NSObject* delegate, SEL selector);

    NSRef<STKWSDeviceCommunication*> m_DevicePluginObject;
    bool cacheIsDeviceUseProxyAuthenticationInfo = true;
};

// A new error of the Cocoa domain with code -1 (owned by the caller): no device to ask.
CFErrorRef STKCreateNoDeviceError();
