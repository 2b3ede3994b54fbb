#pragma once
// The keychain: items of a class (internet and generic passwords) with attributes and secret data, created,
// searched by attributes and read back. The store behind it is the desktop's Secret Service (libsecret,
// over the user's session bus; gnome-keyring keeps the items enciphered), or for tests a store in the
// process's memory. Secrets are never written anywhere by this layer, and the copies it hands out are
// wiped when they are freed.
//
// Items, searches and keychains are objects: CFRelease frees them.

#include <corefoundation/CoreFoundation.h>

#include <cstdint>

typedef int32_t OSStatus;
typedef uint32_t FourCharCode;
typedef FourCharCode SecItemClass;
typedef FourCharCode SecKeychainAttrType;
typedef FourCharCode SecAuthenticationType;

enum : OSStatus {
    errSecSuccess = 0,
    errSecUnimplemented = -4,
    errSecParam = -50,
    errSecAllocate = -108,
    errSecNotAvailable = -25291, // no store can be reached
    errSecAuthFailed = -25293,   // access to the item was refused
    errSecDuplicateItem = -25299,
    errSecItemNotFound = -25300,
    errSecInteractionNotAllowed = -25308, // the store is locked and cannot ask
    errSecDecode = -26275,
};

constexpr FourCharCode QVFourCharCode(const char (&s)[5]) {
    return (static_cast<FourCharCode>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<FourCharCode>(static_cast<unsigned char>(s[3]));
}

// Item classes: an internet password is unique by server, account and authentication type; a
// generic password by service and account.
constexpr SecItemClass kSecInternetPasswordItemClass = QVFourCharCode("inet");
constexpr SecItemClass kSecGenericPasswordItemClass = QVFourCharCode("genp");

// Attribute tags. The data of a text attribute is its UTF-8 bytes; of the authentication type, the
// four-character code in big-endian order.
constexpr SecKeychainAttrType kSecServerItemAttr = QVFourCharCode("srvr");
constexpr SecKeychainAttrType kSecAccountItemAttr = QVFourCharCode("acct");
constexpr SecKeychainAttrType kSecLabelItemAttr = QVFourCharCode("labl");
constexpr SecKeychainAttrType kSecAuthenticationTypeItemAttr = QVFourCharCode("atyp");
constexpr SecKeychainAttrType kSecServiceItemAttr = QVFourCharCode("svce");
// Of an internet password also: its port (a UInt32 in the machine's order) and its protocol (a
// four-character code, big-endian).
constexpr SecKeychainAttrType kSecPortItemAttr = QVFourCharCode("port");
constexpr SecKeychainAttrType kSecProtocolItemAttr = QVFourCharCode("ptcl");

// Protocol types of internet passwords (those of proxies among them).
typedef FourCharCode SecProtocolType;
constexpr SecProtocolType kSecProtocolTypeAny = 0;
constexpr SecProtocolType kSecProtocolTypeHTTP = QVFourCharCode("http");
constexpr SecProtocolType kSecProtocolTypeHTTPS = QVFourCharCode("htps");
constexpr SecProtocolType kSecProtocolTypeHTTPProxy = QVFourCharCode("htpx");
constexpr SecProtocolType kSecProtocolTypeHTTPSProxy = QVFourCharCode("htsx");
constexpr SecProtocolType kSecProtocolTypeFTPProxy = QVFourCharCode("ftpx");

// Authentication types.
constexpr SecAuthenticationType kSecAuthenticationTypeHTTPBasic = QVFourCharCode("http");
constexpr SecAuthenticationType kSecAuthenticationTypeDefault = QVFourCharCode("dflt");
constexpr SecAuthenticationType kSecAuthenticationTypeAny = 0;

struct SecKeychainAttribute {
    SecKeychainAttrType tag;
    UInt32 length;
    void* data;
};

struct SecKeychainAttributeList {
    UInt32 count;
    SecKeychainAttribute* attr;
};

typedef struct QVSecKeychain* SecKeychainRef; // null: the default keychain
typedef struct QVSecKeychainItem* SecKeychainItemRef;
typedef struct QVSecKeychainSearch* SecKeychainSearchRef;
typedef struct QVSecAccess* SecAccessRef; // null: the default access

// Adds an item with the attributes and the secret data. errSecDuplicateItem when an item of the class
// with the same server, account and authentication type exists (it is not replaced). *itemRef (when
// asked) is a new item the caller releases.
OSStatus SecKeychainItemCreateFromContent(SecItemClass itemClass, SecKeychainAttributeList* attrList,
                                          UInt32 length, const void* data, SecKeychainRef keychainRef,
                                          SecAccessRef initialAccess, SecKeychainItemRef* itemRef);
// A search for the items of the class whose attributes equal every attribute of the list (all items
// of the class for a null or empty list). keychainOrArray: null for the default keychain.
OSStatus SecKeychainSearchCreateFromAttributes(CFTypeRef keychainOrArray, SecItemClass itemClass,
                                               const SecKeychainAttributeList* attrList,
                                               SecKeychainSearchRef* searchRef);
// The next item found (a new item the caller releases), or errSecItemNotFound.
OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef searchRef, SecKeychainItemRef* itemRef);
// The item's class, the attributes whose tags attrList names (their data is allocated here and
// freed with SecKeychainItemFreeContent; a missing attribute gets length 0 and no data) and its
// secret data (when length and outData are given).
OSStatus SecKeychainItemCopyContent(SecKeychainItemRef itemRef, SecItemClass* itemClass,
                                    SecKeychainAttributeList* attrList, UInt32* length, void** outData);
// Wipes and frees what SecKeychainItemCopyContent handed out.
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data);
// Removes the item from its store.
OSStatus SecKeychainItemDelete(SecKeychainItemRef itemRef);

// The first generic password of the account and service (a null or empty service: any service);
// errSecItemNotFound when there is none. Its secret (when passwordData is given) is freed with
// SecKeychainItemFreeContent(null, data); *itemRef (when asked) is a new item the caller releases.
OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength,
                                        const char* serviceName, UInt32 accountNameLength,
                                        const char* accountName, UInt32* passwordLength, void** passwordData,
                                        SecKeychainItemRef* itemRef);
// Adds a generic password (its label is the service); errSecDuplicateItem when the service and account
// have one.
OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength,
                                       const char* serviceName, UInt32 accountNameLength,
                                       const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef);

// The first internet password whose attributes match those given: a null or empty server, account,
// path or security domain matches any (no item has a path or security domain here), port 0 any port,
// kSecProtocolTypeAny any protocol, kSecAuthenticationTypeAny any type. errSecItemNotFound when
// there is none. The secret (when passwordData is given) is freed with
// SecKeychainItemFreeContent(null, data); *itemRef (when asked) is a new item the caller releases.
OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength,
                                         const char* serverName, UInt32 securityDomainLength,
                                         const char* securityDomain, UInt32 accountNameLength,
                                         const char* accountName, UInt32 pathLength, const char* path,
                                         UInt16 port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType, UInt32* passwordLength,
                                         void** passwordData, SecKeychainItemRef* itemRef);
// Adds an internet password with those attributes (the label is the server); errSecDuplicateItem when
// one of that server, account and authentication type, port and protocol is there.
OSStatus SecKeychainAddInternetPassword(SecKeychainRef keychain, UInt32 serverNameLength, const char* serverName,
                                        UInt32 securityDomainLength, const char* securityDomain,
                                        UInt32 accountNameLength, const char* accountName, UInt32 pathLength,
                                        const char* path, UInt16 port, SecProtocolType protocol,
                                        SecAuthenticationType authenticationType, UInt32 passwordLength,
                                        const void* passwordData, SecKeychainItemRef* itemRef);
// Whether the keychain may show its prompts (this process's setting; YES at start). The store here
// never prompts; the setting is kept for the callers that save and restore it.
OSStatus SecKeychainGetUserInteractionAllowed(Boolean* state);
OSStatus SecKeychainSetUserInteractionAllowed(Boolean state);

// ---- the store behind the keychain ----
enum QVSecKeychainStore : int {
    kQVSecKeychainSecretService = 0, // the desktop's Secret Service (the default)
    kQVSecKeychainMemory = 1,        // the process's memory, for tests
};
// Chooses the store of the process; answers the one in use before.
QVSecKeychainStore QVSecKeychainUseStore(QVSecKeychainStore store);
QVSecKeychainStore QVSecKeychainCurrentStore();
// Empties the memory store (wiping its secrets).
void QVSecKeychainResetMemoryStore();
