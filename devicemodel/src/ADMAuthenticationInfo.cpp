// Authentication infos and contexts, the keychain items of user names and passwords, protection spaces
// and the mock implementor lookup of the framework's factories.

#include <devicemodel/ADMAuthenticationInfo.h>
#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <security/Security.h>

#include "DMSupport.h"

#include <array>
#include <string>
#include <vector>

using qv::dm::UTF8;

namespace {

// Overwrites a working copy of a secret before its memory is given back.
void Wipe(std::string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeros as stores that
    // nobody reads. The bytes must be overwritten before clear(), which sets the size to zero and
    // leaves the loop nothing to go over.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) {
        p[i] = 0;
    }
    s.clear();
}

// The attribute borrows the string's bytes, so the string must outlive each keychain call that
// uses it; a temporary would leave a dangling pointer. The const_cast is there because the
// keychain structure has no const data pointer.
SecKeychainAttribute Attribute(SecKeychainAttrType tag, const std::string& bytes) {
    return SecKeychainAttribute{tag, static_cast<UInt32>(bytes.size()), const_cast<char*>(bytes.data())};
}

// Takes the code apart from its highest byte down, so the result does not depend on the machine's
// byte order: 0x61626364 gives 61, 62, 63, 64. Callers keep the array in a local variable because
// the attribute points into it.
std::array<unsigned char, 4> AuthenticationType() {
    FourCharCode code = kSecAuthenticationTypeHTTPBasic;
    return {static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
            static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
}

// A new string from UTF-8 bytes, or null when they are not UTF-8.
CFStringRef NewString(const void* bytes, UInt32 length) {
    return CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(length),
                                   kCFStringEncodingUTF8, false);
}

// The service info's keychain server and label: its URI, and its model name or else the URI.
bool ServerAndLabel(ADMServiceInfo* info, std::string* server, std::string* label) {
    // On false the two output strings are left as they were. Storing and looking up both go
    // through this function, which is what makes them agree on server and label.
    if (info == nullptr) {
        return false;
    }
    NSAutoreleasePool pool;
    CFStringRef uri = info->uri();
    if (uri == nullptr) {
        return false;
    }
    CFStringRef model = info->modelName();
    *server = UTF8(uri);
    *label = UTF8(model ? model : uri);
    return true;
}

// The format must take an object first and an integer second, as %@ and %d do. Only the server and
// the status reach the log, not the user name or the password.
void LogKeychain(CFStringRef format, const std::string& server, OSStatus status) {
    if (DMIsLoggingEnabled()) {
        NSAutoreleasePool pool;
        DMFLog(CFSTR("debug"), format, qv::dm::AutoString(server), static_cast<int>(status));
    }
}

// CFNumbers are compared by value in a CFType dictionary, so a fresh key finds an entry stored
// under an earlier one. It is autoreleased, so callers open a pool around it.
CFNumberRef TypeKey(int32_t type) {
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberSInt32Type, &type)));
}

} // namespace

// ---- protocols ----

const NSProtocol& IDMWEPAuthenticationInfo::protocol() {
    // Being a local static, the protocol is built on first use, so it is ready for whichever
    // registration or class object asks for it first.
    static const NSProtocol p("IDMWEPAuthenticationInfo", {}, {"WEPKeys"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMWEPAuthenticationInfo, IDMWEPAuthenticationInfo::protocol());

const NSProtocol& IDMWPAAuthenticationInfo::protocol() {
    static const NSProtocol p("IDMWPAAuthenticationInfo", {}, {"passPhrase"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMWPAAuthenticationInfo, IDMWPAAuthenticationInfo::protocol());

const NSProtocol& IDMUsernameAndPasswordAuthenticationInfo::protocol() {
    static const NSProtocol p("IDMUsernameAndPasswordAuthenticationInfo", {}, {"username", "password"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMUsernameAndPasswordAuthenticationInfo,
                     IDMUsernameAndPasswordAuthenticationInfo::protocol());

const NSProtocol& IDMAuthenticationContext::protocol() {
    static const NSProtocol p("IDMAuthenticationContext", {},
                              {"addAuthenticationInfo:", "removeAuthenticationInfoWithType:",
                               "removeAllAuthenticationInfos", "allAuthenticationInfos",
                               "authenticationInfoWithType:", "authenticationInfoWithType:searchKeychain:"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMAuthenticationContext, IDMAuthenticationContext::protocol());

const NSProtocol& IDMProtectionSpace::protocol() {
    static const NSProtocol p("IDMProtectionSpace", {}, {"authenticationType", "realm"});
    return p;
}
QV_REGISTER_PROTOCOL(IDMProtectionSpace, IDMProtectionSpace::protocol());

// ---- infos ----

const NSClass& ADMAuthenticationInfo::classObject() {
    static const NSClass c = NSClass::make<ADMAuthenticationInfo, NSObject>("ADMAuthenticationInfo");
    return c;
}
QV_REGISTER_CLASS(ADMAuthenticationInfo);

const NSClass& ADMWEPAuthenticationInfo::classObject() {
    static const NSClass c =
        NSClass::make<ADMWEPAuthenticationInfo, ADMAuthenticationInfo>("ADMWEPAuthenticationInfo")
            .conformsTo(IDMWEPAuthenticationInfo::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMWEPAuthenticationInfo);

const NSClass& ADMWPAAuthenticationInfo::classObject() {
    static const NSClass c =
        NSClass::make<ADMWPAAuthenticationInfo, ADMAuthenticationInfo>("ADMWPAAuthenticationInfo")
            .conformsTo(IDMWPAAuthenticationInfo::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMWPAAuthenticationInfo);

// conformsTo adds the protocol to what the class object tells of itself. The superclass named here
// must be the real C++ base, as the common factory methods return these objects as
// ADMAuthenticationInfo.
const NSClass& ADMUsernameAndPasswordAuthenticationInfo::classObject() {
    static const NSClass c = NSClass::make<ADMUsernameAndPasswordAuthenticationInfo, ADMAuthenticationInfo>(
                                 "ADMUsernameAndPasswordAuthenticationInfo")
                                 .conformsTo(IDMUsernameAndPasswordAuthenticationInfo::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMUsernameAndPasswordAuthenticationInfo);

// Null keys make the initialiser release the new object and answer null, so the caller gets null
// and nothing leaks. The two factory methods below work the same way.
ADMAuthenticationInfo* ADMAuthenticationInfo::authenticationInfoWithWEPKeys(CFArrayRef keys) {
    return NSAutorelease(ADMWEPAuthenticationInfo::alloc()->initWithWEPKeys(keys));
}

ADMAuthenticationInfo* ADMAuthenticationInfo::authenticationInfoWithWPAPassPhrase(CFStringRef passPhrase) {
    return NSAutorelease(ADMWPAAuthenticationInfo::alloc()->initWithPassPhrase(passPhrase));
}

ADMAuthenticationInfo* ADMAuthenticationInfo::authenticationInfoWithUsername(CFStringRef username,
                                                                             CFStringRef password,
                                                                             int32_t persistence) {
    return NSAutorelease(
        ADMUsernameAndPasswordAuthenticationInfo::alloc()->initWithUsername(username, password, persistence));
}

// The base class has no type of its own: the call raises and does not come back, which is why no
// value is returned. Subclasses that are to be put into a context must override it, since the
// context files them by this type.
int32_t ADMAuthenticationInfo::authenticationType() const {
    doesNotRecognizeSelector(QV_SEL("authenticationType"));
}

bool ADMAuthenticationInfo::storeInKeychainForServiceInfo(ADMServiceInfo*) {
    doesNotRecognizeSelector(QV_SEL("storeInKeychainForServiceInfo:"));
}

ADMAuthenticationInfo* ADMAuthenticationInfo::initFromKeychainForServiceInfo(ADMServiceInfo*) {
    doesNotRecognizeSelector(QV_SEL("initFromKeychainForServiceInfo:"));
}

// Only the class name and the address go into the text, so logging an info through this
// description does not reveal its credentials.
CFStringRef ADMAuthenticationInfo::copyDescription() const {
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("<%s: %p>"), className(),
                                    static_cast<const void*>(this));
}

// A refused initialiser releases the object and answers null, so callers must go on with the
// returned pointer and forget the one from alloc. The other initialisers in these infos follow the
// same rule.
ADMWEPAuthenticationInfo* ADMWEPAuthenticationInfo::initWithWEPKeys(CFArrayRef keys) {
    if (keys == nullptr) {
        release();
        return nullptr;
    }
    keys_ = keys;
    return this;
}

// WEP keys are not looked up in the keychain: the new object is released and the answer is null
// for any service info.
ADMAuthenticationInfo* ADMWEPAuthenticationInfo::initFromKeychainForServiceInfo(ADMServiceInfo*) {
    release();
    return nullptr;
}

ADMWPAAuthenticationInfo* ADMWPAAuthenticationInfo::initWithPassPhrase(CFStringRef passPhrase) {
    if (passPhrase == nullptr) {
        release();
        return nullptr;
    }
    passPhrase_ = passPhrase;
    return this;
}

ADMAuthenticationInfo* ADMWPAAuthenticationInfo::initFromKeychainForServiceInfo(ADMServiceInfo*) {
    release();
    return nullptr;
}

ADMUsernameAndPasswordAuthenticationInfo*
ADMUsernameAndPasswordAuthenticationInfo::initWithUsername(CFStringRef username, CFStringRef password,
                                                           int32_t persistence) {
    // Only null is refused; an empty user name or password is accepted.
    if (username == nullptr || password == nullptr) {
        release();
        return nullptr;
    }
    // Copies are taken so that a mutable string changed later by the caller does not alter the
    // info. adopt takes over the reference that the copy function returns, without a second
    // retain.
    username_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, username));
    password_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, password));
    persistence_ = persistence;
    return this;
}

bool ADMUsernameAndPasswordAuthenticationInfo::storeInKeychainForServiceInfo(ADMServiceInfo* serviceInfo) {
    std::string server, label;
    if (!ServerAndLabel(serviceInfo, &server, &label)) {
        return false;
    }
    // These strings and the type bytes have to stay alive until the keychain call returns, because
    // the attributes only point at them.
    std::string account = UTF8(username_);
    std::string secret = UTF8(password_);
    auto type = AuthenticationType();
    // The 4 inside the last attribute is the length of the type in bytes, while the 4 in the list
    // below is the number of attributes and must follow this array.
    SecKeychainAttribute attrs[] = {Attribute(kSecServerItemAttr, server),
                                    Attribute(kSecAccountItemAttr, account),
                                    Attribute(kSecLabelItemAttr, label),
                                    SecKeychainAttribute{kSecAuthenticationTypeItemAttr, 4, type.data()}};
    SecKeychainAttributeList list{4, attrs};
    // This only creates an item and does not update one: if the keychain already has the same
    // item, the call fails and the method answers false. The closing nulls choose the default
    // keychain and access and ask for no reference to the new item.
    OSStatus status = SecKeychainItemCreateFromContent(kSecInternetPasswordItemClass, &list,
                                                       static_cast<UInt32>(secret.size()), secret.data(),
                                                       nullptr, nullptr, nullptr);
    // Wiped straight after the call, before the logging and whether or not the storing succeeded.
    Wipe(secret);
    LogKeychain(status == errSecSuccess
                    ? CFSTR("Keychain: stored the credentials of '%@' (status %d)")
                    : CFSTR("Keychain: the credentials of '%@' were not stored (status %d)"),
                server, status);
    return status == errSecSuccess;
}

ADMAuthenticationInfo*
ADMUsernameAndPasswordAuthenticationInfo::initFromKeychainForServiceInfo(ADMServiceInfo* serviceInfo) {
    std::string server, label;
    if (!ServerAndLabel(serviceInfo, &server, &label)) {
        release();
        return nullptr;
    }
    auto type = AuthenticationType();
    // The account is left out because it is what the search is to find. If several accounts match
    // the server, label and type, the first item that the search yields is taken.
    SecKeychainAttribute attrs[] = {Attribute(kSecServerItemAttr, server),
                                    Attribute(kSecLabelItemAttr, label),
                                    SecKeychainAttribute{kSecAuthenticationTypeItemAttr, 4, type.data()}};
    SecKeychainAttributeList list{3, attrs};
    SecKeychainSearchRef search = nullptr;
    SecKeychainItemRef item = nullptr;
    OSStatus status =
        SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, &list, &search);
    // Each step runs only when the one before it succeeded, so the status logged below is that of
    // the first failure. The search and item pointers start as null and stay so for steps not
    // reached.
    if (status == errSecSuccess) {
        status = SecKeychainSearchCopyNext(search, &item);
    }
    CFStringRef username = nullptr;
    CFStringRef password = nullptr;
    if (status == errSecSuccess) {
        // Only the tag is filled in; the call supplies the length and the data of the account. The
        // password comes back separately through the last two arguments.
        SecKeychainAttribute want[] = {{kSecAccountItemAttr, 0, nullptr}};
        SecKeychainAttributeList wanted{1, want};
        UInt32 length = 0;
        void* data = nullptr;
        status = SecKeychainItemCopyContent(item, nullptr, &wanted, &length, &data);
        if (status == errSecSuccess) {
            // NewString copies the bytes, so both strings must be made before the free below,
            // which gives back the account and the password buffers together.
            username = NewString(want[0].data, want[0].length);
            password = NewString(data, length);
            SecKeychainItemFreeContent(&wanted, data);
        }
    }
    NSRelease(item);
    NSRelease(search);
    LogKeychain(CFSTR("Keychain: looked up the credentials of '%@' (status %d)"), server, status);
    // One test covers a failed search, a missing item and bytes that are not UTF-8. In the last
    // case the logged status is still success, and one of the strings may exist, so both are
    // released.
    if (username == nullptr || password == nullptr) {
        NSRelease(username);
        NSRelease(password);
        release();
        return nullptr;
    }
    username_ = NSRef<CFStringRef>::adopt(username);
    password_ = NSRef<CFStringRef>::adopt(password);
    // The persistence is not among the stored attributes, so a loaded info gets 0 whatever the
    // stored one had.
    persistence_ = 0;
    return this;
}

// ---- contexts ----

const NSClass& ADMAuthenticationContextImpl::classObject() {
    static const NSClass c =
        NSClass::make<ADMAuthenticationContextImpl, NSObject>("ADMAuthenticationContextImpl")
            .conformsTo(IDMAuthenticationContext::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMAuthenticationContextImpl);

ADMAuthenticationContextImpl* ADMAuthenticationContextImpl::initWithServiceInfo(NSObject* serviceInfo) {
    // The infos are keyed by authentication type, so the context has at most one of each type. The
    // CFType callbacks make the dictionary retain what it holds.
    authenticationInfos_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 3, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    serviceInfo_ = serviceInfo;
    return this;
}

void ADMAuthenticationContextImpl::addAuthenticationInfo(ADMAuthenticationInfo* info) {
    if (info == nullptr) {
        return;
    }
    // The pool is opened before the lock is taken, so at the end the lock is let go first and the
    // key is freed afterwards.
    NSAutoreleasePool pool;
    // The type is asked for before locking, so an info's own code does not run while the monitor
    // is held.
    CFNumberRef key = TypeKey(info->authenticationType());
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // An info of the same type is replaced: adding a second user name and password drops the
    // first.
    CFDictionarySetValue(authenticationInfos_, key, NSId(info));
}

void ADMAuthenticationContextImpl::removeAuthenticationInfoWithType(int32_t type) {
    NSAutoreleasePool pool;
    CFNumberRef key = TypeKey(type);
    NSRef<id> removed; // freed after the monitor is let go
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // The reference is taken before the removal, because the dictionary may hold the last one. For
    // a type without an entry it stays null and the removal does nothing.
    removed = CFDictionaryGetValue(authenticationInfos_, key);
    CFDictionaryRemoveValue(authenticationInfos_, key);
}

void ADMAuthenticationContextImpl::removeAllAuthenticationInfos() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    CFDictionaryRemoveAllValues(authenticationInfos_);
}

CFArrayRef ADMAuthenticationContextImpl::allAuthenticationInfos() {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // The count and the values are read under the same lock, so the vector has exactly the room
    // needed. An empty context gives an empty array, not null.
    CFIndex n = CFDictionaryGetCount(authenticationInfos_);
    std::vector<const void*> values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(authenticationInfos_, nullptr, values.data());
    // The array retains the infos, so it is a snapshot that stays valid when the context changes
    // later. Their order is that of the dictionary and means nothing.
    return static_cast<CFArrayRef>(
        CFAutorelease(CFArrayCreate(nullptr, values.data(), n, &kCFTypeArrayCallBacks)));
}

ADMAuthenticationInfo* ADMAuthenticationContextImpl::authenticationInfoWithType(int32_t type) {
    CFNumberRef key = CFNumberCreate(nullptr, kCFNumberSInt32Type, &type);
    NSObject* found = nullptr;
    {
        // The retain has to happen under the lock: otherwise another thread could remove the info
        // between the lookup and the retain and free it. The autorelease outside then balances it.
        std::lock_guard<std::recursive_mutex> guard(monitor());
        found = NSObjectCast<NSObject>(CFDictionaryGetValue(authenticationInfos_, key));
        if (found != nullptr) {
            found->retain();
        }
    }
    CFRelease(key);
    return found ? static_cast<ADMAuthenticationInfo*>(found->autorelease()) : nullptr;
}

ADMAuthenticationInfo* ADMAuthenticationContextImpl::authenticationInfoWithType(int32_t type,
                                                                                bool searchKeychain) {
    ADMAuthenticationInfo* found = authenticationInfoWithType(type);
    if (found != nullptr || !searchKeychain) {
        return found;
    }
    // The loaded info goes into the dictionary and is read back from there, so later calls find it
    // without the keychain. If nothing could be loaded, the second lookup answers null.
    restoreAuthenticationInfoWithType(type);
    return authenticationInfoWithType(type);
}

void ADMAuthenticationContextImpl::restoreAuthenticationInfoWithType(int32_t type) {
    // The other two kinds cannot be loaded, as their keychain initialisers answer null, so there
    // is no point in asking for them.
    if (type != kDMUsernameAndPasswordAuthenticationType) {
        return;
    }
    // Takes a reference under the lock and uses it afterwards, so the keychain search does not
    // keep other threads waiting for the monitor.
    NSRef<NSObject*> info;
    {
        std::lock_guard<std::recursive_mutex> guard(monitor());
        info = serviceInfo_;
    }
    ADMServiceInfo* serviceInfo = info ? DMServiceInfo(NSId(info.get())) : nullptr;
    if (serviceInfo == nullptr) {
        return;
    }
    ADMAuthenticationInfo* loaded =
        ADMUsernameAndPasswordAuthenticationInfo::alloc()->initFromKeychainForServiceInfo(serviceInfo);
    // The dictionary retains the info when it is added, so the reference from alloc is given up
    // here. A failed load has already released its object.
    if (loaded != nullptr) {
        addAuthenticationInfo(loaded);
        loaded->release();
    }
}

void ADMAuthenticationContextImpl::setAuthenticationContext(ADMAuthenticationContextImpl* other) {
    // Copying a context onto itself would change nothing, and null leaves the present infos in
    // place instead of clearing them.
    if (other == nullptr || other == this) {
        return;
    }
    NSAutoreleasePool pool;
    CFDictionaryRef theirs = nullptr;
    {
        // The two monitors are held one after the other, not together, so two contexts that copy
        // from each other at the same time cannot block each other for good.
        std::lock_guard<std::recursive_mutex> guard(other->monitor());
        theirs = CFDictionaryCreateCopy(nullptr, other->authenticationInfos_);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(monitor());
        // The infos are replaced, not merged: a context with WEP keys that takes over one with
        // only a user name and password loses its keys. The copy is shallow, so both contexts
        // share the info objects; the service info stays as it was.
        authenticationInfos_ =
            NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutableCopy(nullptr, 3, theirs));
    }
    CFRelease(theirs);
}

// ---- protection spaces ----

const NSClass& ADMProtectionSpaceImp::classObject() {
    static const NSClass c = NSClass::make<ADMProtectionSpaceImp, NSObject>("ADMProtectionSpaceImp")
                                 .conformsTo(IDMProtectionSpace::protocol());
    return c;
}
QV_REGISTER_CLASS(ADMProtectionSpaceImp);

ADMProtectionSpaceImp* ADMProtectionSpaceImp::initWithAuthenticationType(int32_t type) {
    type_ = type;
    return this;
}

void ADMProtectionSpaceImp::setRealm(CFStringRef realm) {
    realm_ = realm;
}

// ---- factories ----

const NSClass& ADMBaseFactory::classObject() {
    static const NSClass c = NSClass::make<ADMBaseFactory, NSObject>("ADMBaseFactory");
    return c;
}
QV_REGISTER_CLASS(ADMBaseFactory);

NSObject* ADMBaseFactory::implementerWithInterface(const NSProtocol* protocol, NSObject* serviceInfo) {
    auto* info = serviceInfo ? dynamic_cast<ADMServiceInfoImp*>(serviceInfo) : nullptr;
    if (protocol == nullptr || info == nullptr) {
        return nullptr;
    }
    const NSClass* cls = nullptr;
    {
        NSAutoreleasePool pool;
        CFStringRef uri = info->uri();
        // A device with a standard URI is left to the regular plug-ins; the lookup below serves
        // the remaining schemes.
        if (uri == nullptr || info->hasStandardURI()) {
            return nullptr;
        }
        NSRef<CFURLRef> url = NSRef<CFURLRef>::adopt(CFURLCreateWithString(nullptr, uri, nullptr));
        NSRef<CFStringRef> scheme = url ? NSRef<CFStringRef>::adopt(CFURLCopyScheme(url)) : nullptr;
        // A string that is not a URL and a URL without a scheme both end here.
        if (!scheme) {
            return nullptr;
        }
        const void* key = kDMMockScheme;
        const void* value = qv::dm::Lowercased(scheme);
        CFDictionaryRef matching = CFDictionaryCreate(
            nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        cls = ADMPlugInManager::sharedManager()->implementorForProtocol(protocol, matching);
        CFRelease(matching);
    }
    NSObject* object = cls ? cls->alloc() : nullptr;
    auto* initialization = object ? dynamic_cast<ADMInterfaceInitialization*>(object) : nullptr;
    // A class without the initialisation interface cannot be given the service info, so its object
    // is released and the answer is null.
    if (initialization == nullptr) {
        NSRelease(object);
        return nullptr;
    }
    // The result is autoreleased, so a caller that wants to keep it beyond its pool must retain
    // it.
    return NSAutorelease(initialization->initWithServiceInfo(serviceInfo));
}
