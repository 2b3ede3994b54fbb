#pragma once
// Credentials: authentication infos (WEP keys, a WPA pass phrase, a user name and password), collected
// per service info in an authentication context; user names and passwords are kept in the keychain as
// internet-password items (server: the service info's URI, account: the user name, label: its model
// name or else the URI, authentication type: HTTP basic; the password is the item's secret).
// Credentials are never logged and never described: an info's description names its kind only.
//
// ADMBaseFactory, the base of the framework's factories, makes implementors of an interface for service
// infos of a mock scheme.

#include <foundation/NSObject.h>

#include <cstdint>

class ADMServiceInfo;

// Authentication types.
enum : int32_t {
    kDMWEPAuthenticationType = 1,
    kDMWPAAuthenticationType = 2,
    kDMUsernameAndPasswordAuthenticationType = 3,
};

class IDMWEPAuthenticationInfo {
public:
    static const NSProtocol& protocol();
    virtual ~IDMWEPAuthenticationInfo() = default;
    virtual CFArrayRef WEPKeys() const = 0;
};

class IDMWPAAuthenticationInfo {
public:
    static const NSProtocol& protocol();
    virtual ~IDMWPAAuthenticationInfo() = default;
    virtual CFStringRef passPhrase() const = 0;
};

class IDMUsernameAndPasswordAuthenticationInfo {
public:
    static const NSProtocol& protocol();
    virtual ~IDMUsernameAndPasswordAuthenticationInfo() = default;
    virtual CFStringRef username() const = 0;
    virtual CFStringRef password() const = 0;
};

class ADMAuthenticationInfo : public NSObject {
    QV_OBJECT_CLASS(ADMAuthenticationInfo)
public:
    // Autoreleased; null for a missing argument.
    static ADMAuthenticationInfo* authenticationInfoWithWEPKeys(CFArrayRef keys);
    static ADMAuthenticationInfo* authenticationInfoWithWPAPassPhrase(CFStringRef passPhrase);
    static ADMAuthenticationInfo* authenticationInfoWithUsername(CFStringRef username, CFStringRef password,
                                                                 int32_t persistence);

    // Abstract here (raises the unrecognised-selector error).
    virtual int32_t authenticationType() const;
    virtual int32_t persistence() const { return 0; }

    // Storable infos. Abstract here.
    virtual bool storeInKeychainForServiceInfo(ADMServiceInfo* serviceInfo);
    virtual ADMAuthenticationInfo* initFromKeychainForServiceInfo(ADMServiceInfo* serviceInfo);

    CFStringRef copyDescription() const override;
};

class ADMWEPAuthenticationInfo : public ADMAuthenticationInfo, public IDMWEPAuthenticationInfo {
    QV_OBJECT_CLASS(ADMWEPAuthenticationInfo)
public:
    ADMWEPAuthenticationInfo* initWithWEPKeys(CFArrayRef keys); // null for null
    CFArrayRef WEPKeys() const override { return keys_; }
    int32_t authenticationType() const override { return kDMWEPAuthenticationType; }
    bool storeInKeychainForServiceInfo(ADMServiceInfo*) override { return false; }
    ADMAuthenticationInfo* initFromKeychainForServiceInfo(ADMServiceInfo*) override;

private:
    NSRef<CFArrayRef> keys_;
};

class ADMWPAAuthenticationInfo : public ADMAuthenticationInfo, public IDMWPAAuthenticationInfo {
    QV_OBJECT_CLASS(ADMWPAAuthenticationInfo)
public:
    ADMWPAAuthenticationInfo* initWithPassPhrase(CFStringRef passPhrase); // null for null
    CFStringRef passPhrase() const override { return passPhrase_; }
    int32_t authenticationType() const override { return kDMWPAAuthenticationType; }
    bool storeInKeychainForServiceInfo(ADMServiceInfo*) override { return false; }
    ADMAuthenticationInfo* initFromKeychainForServiceInfo(ADMServiceInfo*) override;

private:
    NSRef<CFStringRef> passPhrase_;
};

class ADMUsernameAndPasswordAuthenticationInfo : public ADMAuthenticationInfo,
                                                 public IDMUsernameAndPasswordAuthenticationInfo {
    QV_OBJECT_CLASS(ADMUsernameAndPasswordAuthenticationInfo)
public:
    // Null when the user name or the password is null.
    ADMUsernameAndPasswordAuthenticationInfo* initWithUsername(CFStringRef username, CFStringRef password,
                                                               int32_t persistence);
    CFStringRef username() const override { return username_; }
    CFStringRef password() const override { return password_; }
    int32_t persistence() const override { return persistence_; }
    int32_t authenticationType() const override { return kDMUsernameAndPasswordAuthenticationType; }

    // YES when the keychain took a new item; an existing item is not replaced.
    bool storeInKeychainForServiceInfo(ADMServiceInfo* serviceInfo) override;
    // The first item of the service info (by server, label and authentication type), persistence 0; null
    // (after releasing the receiver) when there is none.
    ADMAuthenticationInfo* initFromKeychainForServiceInfo(ADMServiceInfo* serviceInfo) override;

private:
    NSRef<CFStringRef> username_;
    NSRef<CFStringRef> password_;
    int32_t persistence_ = 0;
};

class IDMAuthenticationContext {
public:
    static const NSProtocol& protocol();
    virtual ~IDMAuthenticationContext() = default;
    virtual void addAuthenticationInfo(ADMAuthenticationInfo* info) = 0;
    virtual void removeAuthenticationInfoWithType(int32_t type) = 0;
    virtual void removeAllAuthenticationInfos() = 0;
    virtual CFArrayRef allAuthenticationInfos() = 0;
    virtual ADMAuthenticationInfo* authenticationInfoWithType(int32_t type) = 0;
    virtual ADMAuthenticationInfo* authenticationInfoWithType(int32_t type, bool searchKeychain) = 0;
};

// At most one info per type, for one service info. Every access to the infos takes the context's
// monitor; the keychain is asked outside it.
class ADMAuthenticationContextImpl : public NSObject, public IDMAuthenticationContext {
    QV_OBJECT_CLASS(ADMAuthenticationContextImpl)
public:
    ADMAuthenticationContextImpl* init() { return initWithServiceInfo(nullptr); }
    ADMAuthenticationContextImpl* initWithServiceInfo(NSObject* serviceInfo);
    NSObject* serviceInfo() const { return serviceInfo_; }

    void addAuthenticationInfo(ADMAuthenticationInfo* info) override; // null is ignored
    void removeAuthenticationInfoWithType(int32_t type) override;
    void removeAllAuthenticationInfos() override;
    CFArrayRef allAuthenticationInfos() override; // autoreleased, any order
    ADMAuthenticationInfo* authenticationInfoWithType(int32_t type) override;
    ADMAuthenticationInfo* authenticationInfoWithType(int32_t type, bool searchKeychain) override;
    // Loads the service info's user name and password from the keychain into the context (type 3 only).
    void restoreAuthenticationInfoWithType(int32_t type);
    // This context's infos become the other's.
    void setAuthenticationContext(ADMAuthenticationContextImpl* other);

private:
    NSRef<CFMutableDictionaryRef> authenticationInfos_; // type (number) -> info
    NSRef<NSObject*> serviceInfo_;
};

class IDMProtectionSpace {
public:
    static const NSProtocol& protocol();
    virtual ~IDMProtectionSpace() = default;
    virtual int32_t authenticationType() const = 0;
    virtual CFStringRef realm() const = 0;
};

class ADMProtectionSpaceImp : public NSObject, public IDMProtectionSpace {
    QV_OBJECT_CLASS(ADMProtectionSpaceImp)
public:
    ADMProtectionSpaceImp* initWithAuthenticationType(int32_t type);
    int32_t authenticationType() const override { return type_; }
    CFStringRef realm() const override { return realm_; }
    void setRealm(CFStringRef realm);

private:
    int32_t type_ = 0;
    NSRef<CFStringRef> realm_;
};

class ADMBaseFactory : public NSObject {
    QV_OBJECT_CLASS(ADMBaseFactory)
public:
    // A new implementor of the interface for a service info whose URI is not standard, from the mock
    // plug-in of the URI's scheme, made with initWithServiceInfo: (autoreleased); null otherwise.
    NSObject* implementerWithInterface(const NSProtocol* protocol, NSObject* serviceInfo);
};
