#pragma once
// The device configuration side of the framework, which the umbrella framework's configure and HTTP
// service factories hand out: what its implementor plug-ins adopt (found by protocol and
// {"DMServiceConnectionType": type}, made with alloc and initWithServiceInfo:), the value objects that
// travel between them and their callers, and the delegate interfaces that hear the answers.
//
// clang-format off
// | protocol                     | object                                  | answers                          |
// |------------------------------|-----------------------------------------|----------------------------------|
// | ADMIOManagement              | the device's I/O settings (its proxy)   | ADMIOManagementDelegate          |
// | ADMCirrelManagement          | web printing: registration, status,     | ADMCirrelManagementDelegate      |
// |                              | information page, web-services address  |                                  |
// | ADMFirmwareUpdateManagement  | the device's own update check           | synchronous                      |
// | IDMDeviceConfiguration       | the device's feature settings           | ADMDeviceConfigurationDelegate,  |
// |                              |                                         | or synchronous                   |
// | ADMHTTPAccessProvider        | HTTP requests on a named device channel | synchronous                      |
// clang-format on
//
// A scheduled object answers on the run loop and in the mode it was scheduled in, once per request, and
// only while it is scheduled there and has a delegate; the work itself runs on a thread of its own, so
// the caller's run loop keeps turning. Errors are CFErrors of kDMConfigurationErrorDomain (below).

#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSRunLoop.h>

// ---- errors ----
extern const CFStringRef kDMConfigurationErrorDomain; // "DMConfigurationErrorDomain"
enum : CFIndex {
    kDMConfigurationErrorNoAnswer = -1,          // the device could not be reached or did not answer in time
    kDMConfigurationErrorRefused = -2,           // it answered with an HTTP error (the underlying error's code)
    kDMConfigurationErrorBadAnswer = -3,         // an answer that could not be read
    kDMConfigurationErrorUntrustedDevice = -4,   // its certificate is not the one trusted for it
    kDMConfigurationErrorNotSupported = -5,      // the device has no such setting
};
// The key of an error's underlying error in its user information ("NSUnderlyingError").
extern const CFStringRef kDMUnderlyingErrorKey;
// The domain of an underlying error that carries the device's HTTP status as its code (401: the device
// refused the authorisation, 403: it refused the change).
extern const CFStringRef kDMHTTPStatusErrorDomain; // "DMHTTPStatusErrorDomain"

// ---- feature names of the device configuration ----
extern const CFStringRef kDMDirectPrintFeature;         // "DirectPrint"
extern const CFStringRef kDMDirectPrintSecurityFeature; // "DirectPrintSecurity"
extern const CFStringRef kDMSupplyAntiTheftFeature;     // "SupplyAntiTheft"
extern const CFStringRef kDMCirrelFeature;              // "Cirrel"

// ---- proxy configuration keys ----
extern const CFStringRef kDMProxyConfigurationServerNamesKey;   // "ServerNames"
extern const CFStringRef kDMProxyConfigurationPortKey;          // "Port"
extern const CFStringRef kDMProxyConfigurationUserNameKey;      // "UserName"
extern const CFStringRef kDMProxyConfigurationPasswordKey;      // "Password"
extern const CFStringRef kDMProxyConfigurationProxyTurnedOnKey; // "ProxyOn"

// ---- HTTP ----
extern const CFStringRef kDMHTTPGetMethod;  // "GET"
extern const CFStringRef kDMHTTPPutMethod;  // "PUT"
extern const CFStringRef kDMHTTPPostMethod; // "POST"
extern const CFStringRef kDMHTTPHeadMethod; // "HEAD"
// The device's own data-model channel, on which it serves its documents over HTTP, is
// kDMNUDMChannelName ("NUDM", DMConstants.h).

// The proxy configuration of a device as it reported it, with what may be set; the setters change this
// copy, which scheduleUpdateProxyConfigurationSettings sends. The password is never reported back.
class ADMProxyConfigurationSettings : public NSObject {
    QV_OBJECT_CLASS(ADMProxyConfigurationSettings)
public:
    // capabilities: {key: {"Supported": bool, "ReadOnly": bool, "RangeLength": number}}; values:
    // {key: value} as the device reported them. Both are copied.
    ADMProxyConfigurationSettings* initWithCapabilities(CFDictionaryRef capabilities, CFDictionaryRef values);

    bool isKeySupported(CFStringRef key) const;
    bool isKeyReadOnly(CFStringRef key) const;
    // Length 0: no value can be set.
    CFRange supportedRangeOfValuesForKey(CFStringRef key) const;

    void setProxyServerNames(CFArrayRef names);
    void setProxyPort(CFNumberRef port);
    void setUserName(CFStringRef name);
    void setPassword(CFStringRef password);
    void setProxyTurnedOn(bool on);
    CFArrayRef proxyServerNames() const;
    CFNumberRef proxyPort() const;
    CFStringRef userName() const;
    bool isProxyTurnedOn() const;

    // What was set since the device reported (keys above; the password too). Not owned.
    CFDictionaryRef changes() const { return changes_; }
    // The reported values and capabilities, never with a password. Not owned.
    CFDictionaryRef values() const { return values_; }
    CFDictionaryRef capabilities() const { return capabilities_; }

    CFStringRef copyDescription() const override; // without the password

private:
    CFTypeRef valueFor(CFStringRef key) const;
    void change(CFStringRef key, CFTypeRef value);
    NSRef<CFDictionaryRef> capabilities_;
    NSRef<CFMutableDictionaryRef> values_;
    NSRef<CFMutableDictionaryRef> changes_;
};

// The settings of one feature of a device (also the direct printing security feature, which can be
// switched on with a passphrase).
class ADMFeatureSettings : public NSObject {
    QV_OBJECT_CLASS(ADMFeatureSettings)
public:
    ADMFeatureSettings* initWithFeatureName(CFStringRef name, bool supported, bool enabled);
    CFStringRef featureName() const { return name_; }
    bool isSupported() const { return supported_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // On, with the passphrase the device is to ask for.
    void setEnabledWithPassphrase(CFStringRef passphrase);
    CFStringRef passphrase() const { return passphrase_; } // what is to be sent; null when none

    CFStringRef copyDescription() const override; // without the passphrase

private:
    NSRef<CFStringRef> name_;
    bool supported_ = false;
    bool enabled_ = false;
    NSRef<CFStringRef> passphrase_;
};

// The device's own update check: state 3 a check is running; 1, 4, 5, 6 and 7 an update is available;
// 2 none.
class ADMFirmwareUpdateStatus : public NSObject {
    QV_OBJECT_CLASS(ADMFirmwareUpdateStatus)
public:
    ADMFirmwareUpdateStatus* initWithState(long state, long errorCode);
    CFNumberRef state() const { return state_; }
    CFNumberRef errorCode() const { return errorCode_; }
    long stateValue() const { return stateValue_; }
    CFStringRef copyDescription() const override;

private:
    NSRef<CFNumberRef> state_, errorCode_;
    long stateValue_ = 0;
};

// One HTTP request to a device: a method and a URL relative to the device (or absolute on it).
class ADMHTTPRequest : public NSObject {
    QV_OBJECT_CLASS(ADMHTTPRequest)
public:
    ADMHTTPRequest* initWithMethod(CFStringRef method, CFStringRef url);
    CFStringRef method() const { return method_; }
    CFStringRef URL() const { return url_; }
    bool requiresSecureTransport() const { return secure_; }
    void setRequiresSecureTransport(bool secure) { secure_ = secure; }
    CFDataRef body() const { return body_; }
    void setBody(CFDataRef body, CFStringRef contentType);
    CFStringRef contentType() const { return contentType_; }

private:
    NSRef<CFStringRef> method_, url_, contentType_;
    NSRef<CFDataRef> body_;
    bool secure_ = false;
};

// A device's answer.
class ADMHTTPResponse : public NSObject {
    QV_OBJECT_CLASS(ADMHTTPResponse)
public:
    ADMHTTPResponse* initWithStatusCode(long status, CFDataRef data, CFStringRef contentType);
    long statusCode() const { return status_; }
    CFDataRef data() const { return data_; }
    CFStringRef contentType() const { return contentType_; }

private:
    long status_ = 0;
    NSRef<CFDataRef> data_;
    NSRef<CFStringRef> contentType_;
};

// ---- delegates (an NSObject that also adopts the interface; not retained) ----
class ADMIOManagementDelegate {
public:
    virtual ~ADMIOManagementDelegate() = default;
    virtual void IOManagementDidRetrieveProxyConfigurationSettings(NSObject* management,
                                                                   ADMProxyConfigurationSettings* settings,
                                                                   CFErrorRef error) = 0;
    virtual void IOManagementDidUpdateProxyConfigurationSettings(NSObject* management,
                                                                 ADMProxyConfigurationSettings* settings,
                                                                 CFErrorRef error) = 0;
};

class ADMCirrelManagementDelegate {
public:
    virtual ~ADMCirrelManagementDelegate() = default;
    virtual void CirrelManagerDidRegisterToCIRRELServer(NSObject* management, CFErrorRef error) = 0;
    // status: 1 registered, 3 registration still in progress, others as the device says.
    virtual void CirrelManagerDidRetrieveCIRRELRegistrationStatus(NSObject* management, CFNumberRef status,
                                                                 CFErrorRef error) = 0;
    virtual void CirrelManagerDidPrintCIRRELInstructionPage(NSObject* management, CFErrorRef error) = 0;
};

class ADMDeviceConfigurationDelegate {
public:
    virtual ~ADMDeviceConfigurationDelegate() = default;
    virtual void deviceConfigurationDidRetrieveFeatureSettings(NSObject* configuration, ADMFeatureSettings* settings,
                                                               CFErrorRef error) = 0;
    virtual void deviceConfigurationDidChangeFeatureSettings(NSObject* configuration, ADMFeatureSettings* settings,
                                                             CFErrorRef error) = 0;
};

// ---- what the implementors adopt ----
// Every scheduled management object.
class ADMSchedulableManagement {
public:
    virtual ~ADMSchedulableManagement() = default;
    virtual void setDelegate(NSObject* delegate) = 0; // not retained
    virtual NSObject* delegate() const = 0;
    virtual void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) = 0;
    virtual void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) = 0;
};

class ADMIOManagement : public ADMSchedulableManagement {
public:
    static const NSProtocol& protocol();
    virtual void scheduleRetrieveProxyConfigurationSettings() = 0;
    virtual void scheduleUpdateProxyConfigurationSettings(ADMProxyConfigurationSettings* settings) = 0;
};

class ADMCirrelManagement : public ADMSchedulableManagement {
public:
    static const NSProtocol& protocol();
    virtual void scheduleRegisterWithCIRRELServer() = 0;
    virtual void scheduleRetrieveCIRRELRegistrationStatus() = 0;
    virtual void schedulePrintCIRRELInstructionPage() = 0;
    // Synchronous: the device's web-services address (autoreleased) or null, with *error (owned by the
    // caller) when it could not be had.
    virtual CFURLRef deviceWebServicesURLWithError(CFErrorRef* error) = 0;
};

class ADMFirmwareUpdateManagement {
public:
    static const NSProtocol& protocol();
    virtual ~ADMFirmwareUpdateManagement() = default;
    // Synchronous; autoreleased statuses, null with *error (owned by the caller) on failure.
    virtual ADMFirmwareUpdateStatus* checkForUpdatesWithError(CFErrorRef* error) = 0;
    virtual ADMFirmwareUpdateStatus* firmwareUpdateStatusWithError(CFErrorRef* error) = 0;
};

class IDMDeviceConfiguration : public ADMSchedulableManagement {
public:
    static const NSProtocol& protocol();
    virtual void scheduleRetrieveSettingsForFeatureWithName(CFStringRef featureName) = 0;
    virtual void scheduleChangeFeatureSettings(ADMFeatureSettings* settings) = 0;
    // Synchronous: autoreleased settings, or null with *error (owned by the caller).
    virtual ADMFeatureSettings* featureSettingsForFeatureWithName(CFStringRef featureName, CFErrorRef* error) = 0;
};

// Made with initWithServiceInfo: and then given the channel and the parameters
// (kDMParameterOperationTimeoutKey: seconds, 30 when missing).
class ADMHTTPAccessProvider {
public:
    static const NSProtocol& protocol();
    virtual ~ADMHTTPAccessProvider() = default;
    virtual void setChannelName(CFStringRef channelName) = 0;
    virtual void setParameters(CFDictionaryRef parameters) = 0;
    // The device's answer (autoreleased) whatever its status, or null with *error (owned by the caller)
    // when none came.
    virtual ADMHTTPResponse* performRequest(ADMHTTPRequest* request, CFErrorRef* error) = 0;
};

// A new error of kDMConfigurationErrorDomain (owned by the caller), with an underlying error of
// kDMHTTPStatusErrorDomain when httpStatus is not 0.
CFErrorRef DMCreateConfigurationError(CFIndex code, CFStringRef description, long httpStatus);
