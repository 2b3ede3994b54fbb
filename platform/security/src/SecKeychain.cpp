// The keychain calls, their objects and the memory store.

#include "SecStore.h"

#include <corefoundation/CFRuntime.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <array>
#include <mutex>
#include <new>

namespace qv::sec {

// The writes go through a volatile pointer because the compiler could otherwise drop them as
// useless when the memory is freed right afterwards.
void Wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        v[i] = 0;
    }
}

// A null pointer with n of 0 is an empty range and gives an empty secret.
SecretBytes::SecretBytes(const void* data, size_t n)
    : bytes_(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + n) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    // Without this test, assigning an object to itself would wipe the source before it was copied.
    if (this != &other) {
        // The old bytes are wiped first, since assign may move to a new buffer and release the old
        // one with the secret still in it.
        wipe();
        bytes_.assign(other.data(), other.data() + other.size());
    }
    return *this;
}

void SecretBytes::wipe() {
    if (!bytes_.empty()) {
        // This has to come before clear, which sets the size to 0 and would leave nothing to wipe.
        Wipe(bytes_.data(), bytes_.size());
    }
    bytes_.clear();
    bytes_.shrink_to_fit();
}

// Builds the query that add and remove in the memory store use to recognise the same item. The
// label and the secret are not part of it, so an item that differs only in those counts as a
// duplicate.
Query IdentityOf(const Record& record) {
    Query q;
    auto take = [&](SecKeychainAttrType tag) {
        auto it = record.attributes.find(tag);
        // A missing attribute is recorded as an empty string instead of being left out, so it
        // matches only items where it is missing or empty too, not items with any value.
        q[tag] = it != record.attributes.end() ? it->second : std::string();
    };
    if (record.itemClass == kSecGenericPasswordItemClass) {
        take(kSecServiceItemAttr);
        take(kSecAccountItemAttr);
    } else {
        take(kSecServerItemAttr);
        take(kSecAccountItemAttr);
        take(kSecAuthenticationTypeItemAttr);
        // Only items that have them (proxies' passwords) are told apart by port and protocol: the
        // others are found as they were stored.
        for (SecKeychainAttrType tag : {kSecPortItemAttr, kSecProtocolItemAttr}) {
            auto it = record.attributes.find(tag);
            if (it != record.attributes.end() && !it->second.empty()) {
                q[tag] = it->second;
            }
        }
    }
    return q;
}

namespace {

// The test goes one way: attributes the query does not name are ignored, so an empty query matches
// every record. A wanted empty value and a missing attribute count as equal.
bool Includes(const Record& r, const Query& q) {
    for (const auto& [tag, value] : q) {
        auto it = r.attributes.find(tag);
        std::string present = it != r.attributes.end() ? it->second : std::string();
        if (present != value) {
            return false;
        }
    }
    return true;
}

// Keeps records in the order they were added, which is also the order find reports them in. Each
// operation takes the lock itself, so they must not call one another while holding it.
class Memory final : public Store {
public:
    // The duplicate check and the insertion happen under one lock. Otherwise two threads adding
    // the same identity could both pass the check.
    OSStatus add(const Record& record) override {
        std::lock_guard<std::mutex> guard(lock_);
        Query identity = IdentityOf(record);
        for (const Record& r : records_) {
            if (r.itemClass == record.itemClass && Includes(r, identity)) {
                return errSecDuplicateItem;
            }
        }
        records_.push_back(record);
        return errSecSuccess;
    }
    // Matches are appended to out without clearing it, and finding none is still a success;
    // SecKeychainSearchCopyNext is what turns an empty result into errSecItemNotFound. The records
    // are copied, secrets included, so later changes to the store do not affect them.
    OSStatus find(SecItemClass itemClass, const Query& query, std::vector<Record>* out) override {
        std::lock_guard<std::mutex> guard(lock_);
        for (const Record& r : records_) {
            if (r.itemClass == itemClass && Includes(r, query)) {
                out->push_back(r);
            }
        }
        return errSecSuccess;
    }
    // The record passed in is normally a copy held by an item, so the stored one is found by class
    // and identity and not by address. Only the first match is removed.
    OSStatus remove(const Record& record) override {
        std::lock_guard<std::mutex> guard(lock_);
        Query identity = IdentityOf(record);
        for (auto it = records_.begin(); it != records_.end(); ++it) {
            if (it->itemClass == record.itemClass && Includes(*it, identity)) {
                records_.erase(it);
                // Returning at once matters, as erase has made the iterator invalid.
                return errSecSuccess;
            }
        }
        return errSecItemNotFound;
    }
    void reset() {
        std::lock_guard<std::mutex> guard(lock_);
        records_.clear(); // each secret wipes itself
    }

private:
    std::mutex lock_;
    std::deque<Record> records_;
};

// Allocated once and never destroyed, so it can still be used while static objects are being torn
// down at exit.
Memory& TheMemory() {
    static auto* memory = new Memory();
    return *memory;
}

// Affects new items and searches only. Existing objects remember the store they came from, so
// switching does not redirect them.
std::atomic<QVSecKeychainStore> gStore{kQVSecKeychainSecretService};

Store& StoreOf(QVSecKeychainStore kind) {
    // The cast gives both branches the common type Store&. Any value other than the memory store
    // selects the Secret Service.
    return kind == kQVSecKeychainMemory ? static_cast<Store&>(TheMemory()) : SecretServiceStore();
}

// The static local is initialised once even when threads race here, so the type is registered a
// single time.
CFTypeID ItemType() {
    static const CFTypeID t = QVCFRegisterType("SecKeychainItem");
    return t;
}

CFTypeID SearchType() {
    static const CFTypeID t = QVCFRegisterType("SecKeychainSearch");
    return t;
}

// What SecKeychainItemCopyContent handed out, by address, so that freeing can wipe it.
struct Handed {
    std::mutex lock;
    // Whoever frees a buffer passes just its address, so the length to wipe has to be remembered.
    // An entry lives from HandOut until TakeBack.
    std::map<void*, size_t> sizes;
};

Handed& HandedOut() {
    static auto* h = new Handed();
    return *h;
}

void* HandOut(const void* bytes, size_t n) {
    // At least one byte is requested because malloc(0) may answer null, which the callers take for
    // a failed allocation. An empty value therefore comes back as a non-null pointer with length
    // 0.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        return nullptr;
    }
    if (n > 0) {
        std::memcpy(p, bytes, n);
    }
    Handed& h = HandedOut();
    std::lock_guard<std::mutex> guard(h.lock);
    h.sizes[p] = n;
    return p;
}

// Looks the address up, forgets it, then wipes and frees it. Null is ignored, and so is an address
// with no entry, such as one already given back.
void TakeBack(void* p) {
    if (p == nullptr) {
        return;
    }
    size_t n = 0;
    {
        Handed& h = HandedOut();
        std::lock_guard<std::mutex> guard(h.lock);
        auto it = h.sizes.find(p);
        if (it == h.sizes.end()) {
            return; // not ours: never freed here
        }
        n = it->second;
        // The entry goes before the memory is freed. In the other order another thread could be
        // handed the same address and have its new entry erased here.
        h.sizes.erase(it);
    }
    Wipe(p, n);
    std::free(p);
}

} // namespace

Store& MemoryStore() {
    return TheMemory();
}

void ResetMemoryStore() {
    TheMemory().reset();
}

} // namespace qv::sec

using qv::sec::Record;

// An item is a snapshot: it holds a copy of the record with its secret, and the store it belongs
// to. Reading it does not go back to the store, and it stays readable after the stored item is
// removed.
struct QVSecKeychainItem : QVCFObject {
    QVSecKeychainItem() : QVCFObject(qv::sec::ItemType()) {}
    Record record;
    QVSecKeychainStore store = kQVSecKeychainMemory;
};

// The matches are collected when the search is created and used up from the front by
// SecKeychainSearchCopyNext, so items added later do not appear in it.
struct QVSecKeychainSearch : QVCFObject {
    QVSecKeychainSearch() : QVCFObject(qv::sec::SearchType()) {}
    std::deque<Record> found;
    QVSecKeychainStore store = kQVSecKeychainMemory;
};

// The exchange sets the new store and fetches the old one in one atomic step, so the answer can be
// used to restore the setting.
QVSecKeychainStore QVSecKeychainUseStore(QVSecKeychainStore store) {
    return qv::sec::gStore.exchange(store);
}

QVSecKeychainStore QVSecKeychainCurrentStore() {
    return qv::sec::gStore.load();
}

void QVSecKeychainResetMemoryStore() {
    qv::sec::ResetMemoryStore();
}

// Copies the caller's attributes and secret into a Record, adds it to the current store and, if
// asked, wraps the same record in a new item. The copies mean the caller's buffers need to last
// only for the call.
OSStatus SecKeychainItemCreateFromContent(SecItemClass itemClass, SecKeychainAttributeList* attrList,
                                          UInt32 length, const void* data, SecKeychainRef, SecAccessRef,
                                          SecKeychainItemRef* itemRef) {
    // Cleared before any check, so the caller finds null after a failure, a duplicate included.
    if (itemRef != nullptr) {
        *itemRef = nullptr;
    }
    if ((itemClass != kSecInternetPasswordItemClass && itemClass != kSecGenericPasswordItemClass) ||
        (length > 0 && data == nullptr) ||
        (attrList != nullptr && attrList->count > 0 && attrList->attr == nullptr)) {
        return errSecParam;
    }
    Record record;
    record.itemClass = itemClass;
    for (UInt32 i = 0; attrList != nullptr && i < attrList->count; ++i) {
        const SecKeychainAttribute& a = attrList->attr[i];
        if (a.length > 0 && a.data == nullptr) {
            return errSecParam;
        }
        // The length is explicit, so values may contain zero bytes, as a port number does. When a
        // tag is listed twice, the last one wins.
        record.attributes[a.tag] = std::string(static_cast<const char*>(a.data), a.length);
    }
    record.secret = qv::sec::SecretBytes(data, length);
    // Read once, so that the item remembers the store it was really added to even if another
    // thread switches stores in between.
    QVSecKeychainStore kind = QVSecKeychainCurrentStore();
    OSStatus status = qv::sec::StoreOf(kind).add(record);
    if (status == errSecSuccess && itemRef != nullptr) {
        auto* item = new (std::nothrow) QVSecKeychainItem();
        if (item == nullptr) {
            return errSecAllocate;
        }
        item->record = record;
        item->store = kind;
        *itemRef = item;
    }
    return status;
}

// Runs the whole query now and keeps the results in the search object. No match is not an error
// here: the caller still gets a search, which must be released, and learns of it from the first
// SecKeychainSearchCopyNext.
OSStatus SecKeychainSearchCreateFromAttributes(CFTypeRef, SecItemClass itemClass,
                                               const SecKeychainAttributeList* attrList,
                                               SecKeychainSearchRef* searchRef) {
    if (searchRef == nullptr) {
        return errSecParam;
    }
    *searchRef = nullptr;
    qv::sec::Query query;
    for (UInt32 i = 0; attrList != nullptr && i < attrList->count; ++i) {
        const SecKeychainAttribute& a = attrList->attr[i];
        if (a.length > 0 && a.data == nullptr) {
            return errSecParam;
        }
        query[a.tag] = std::string(static_cast<const char*>(a.data), a.length);
    }
    QVSecKeychainStore kind = QVSecKeychainCurrentStore();
    std::vector<Record> found;
    OSStatus status = qv::sec::StoreOf(kind).find(itemClass, query, &found);
    if (status != errSecSuccess) {
        return status;
    }
    auto* search = new (std::nothrow) QVSecKeychainSearch();
    if (search == nullptr) {
        return errSecAllocate;
    }
    search->found.assign(found.begin(), found.end());
    search->store = kind;
    *searchRef = search;
    return errSecSuccess;
}

OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef searchRef, SecKeychainItemRef* itemRef) {
    // The cast's null result covers an unusable reference, which is answered with errSecParam.
    auto* search = QVCast<QVSecKeychainSearch>(searchRef, qv::sec::SearchType());
    if (search == nullptr || itemRef == nullptr) {
        return errSecParam;
    }
    *itemRef = nullptr;
    if (search->found.empty()) {
        return errSecItemNotFound;
    }
    // The new item is allocated before the result is taken off the queue, so after a failed
    // allocation the next call can still deliver it.
    auto* item = new (std::nothrow) QVSecKeychainItem();
    if (item == nullptr) {
        return errSecAllocate;
    }
    item->record = search->found.front();
    // Taken from the search and not from the current setting, so that deleting the item goes to
    // the store it was found in.
    item->store = search->store;
    search->found.pop_front();
    *itemRef = item;
    return errSecSuccess;
}

OSStatus SecKeychainItemCopyContent(SecKeychainItemRef itemRef, SecItemClass* itemClass,
                                    SecKeychainAttributeList* attrList, UInt32* length, void** outData) {
    auto* item = QVCast<QVSecKeychainItem>(itemRef, qv::sec::ItemType());
    if (item == nullptr || (attrList != nullptr && attrList->count > 0 && attrList->attr == nullptr)) {
        return errSecParam;
    }
    if (itemClass != nullptr) {
        *itemClass = item->record.itemClass;
    }
    for (UInt32 i = 0; attrList != nullptr && i < attrList->count; ++i) {
        SecKeychainAttribute& a = attrList->attr[i];
        auto it = item->record.attributes.find(a.tag);
        // Reset before the lookup, so a missing attribute ends with length 0 and null, which
        // SecKeychainItemFreeContent can take like any other entry.
        a.length = 0;
        a.data = nullptr;
        if (it != item->record.attributes.end()) {
            a.data = qv::sec::HandOut(it->second.data(), it->second.size());
            if (a.data == nullptr) {
                // Attributes copied by earlier rounds stay in the list, so the caller still has to
                // free the list after this error.
                return errSecAllocate;
            }
            a.length = static_cast<UInt32>(it->second.size());
        }
    }
    // The length is optional here, while the find functions insist on one whenever they are asked
    // for the secret.
    if (outData != nullptr) {
        *outData = qv::sec::HandOut(item->record.secret.data(), item->record.secret.size());
        if (*outData == nullptr) {
            return errSecAllocate;
        }
        if (length != nullptr) {
            *length = static_cast<UInt32>(item->record.secret.size());
        }
    }
    return errSecSuccess;
}

// Either argument may be null. The list's entries are cleared as they are freed, so freeing the
// same list again does nothing. The list and its array belong to the caller and are not freed.
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data) {
    for (UInt32 i = 0; attrList != nullptr && attrList->attr != nullptr && i < attrList->count; ++i) {
        qv::sec::TakeBack(attrList->attr[i].data);
        attrList->attr[i].data = nullptr;
        attrList->attr[i].length = 0;
    }
    qv::sec::TakeBack(data);
    return errSecSuccess;
}

OSStatus SecKeychainItemDelete(SecKeychainItemRef itemRef) {
    auto* item = QVCast<QVSecKeychainItem>(itemRef, qv::sec::ItemType());
    if (item == nullptr) {
        return errSecParam;
    }
    // Uses the store noted in the item, whatever store is current now. The item object itself
    // lives on and still has to be released with CFRelease.
    return qv::sec::StoreOf(item->store).remove(item->record);
}

// Builds a query, takes the first match of a temporary search, and copies out its secret if asked.
// The outputs are nulled first, so they are null after an error in the arguments or a search
// without a match.
OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength,
                                        const char* serviceName, UInt32 accountNameLength,
                                        const char* accountName, UInt32* passwordLength, void** passwordData,
                                        SecKeychainItemRef* itemRef) {
    if (passwordData != nullptr) {
        *passwordData = nullptr;
    }
    if (itemRef != nullptr) {
        *itemRef = nullptr;
    }
    if ((serviceNameLength > 0 && serviceName == nullptr) ||
        (accountNameLength > 0 && accountName == nullptr) ||
        (passwordData != nullptr && passwordLength == nullptr)) {
        return errSecParam;
    }
    SecKeychainAttribute attrs[2];
    UInt32 n = 0;
    // Leaving the service out of the query means any service. Given only an account, the list has
    // n = 1; with both, n = 2.
    if (serviceNameLength > 0) {
        attrs[n++] = {kSecServiceItemAttr, serviceNameLength, const_cast<char*>(serviceName)};
    }
    // The account is always in the query, so an empty one does not mean any account: it matches
    // only passwords whose account is empty or missing.
    attrs[n++] = {kSecAccountItemAttr, accountNameLength, const_cast<char*>(accountName)};
    SecKeychainAttributeList list{n, attrs};
    SecKeychainSearchRef search = nullptr;
    OSStatus status =
        SecKeychainSearchCreateFromAttributes(keychainOrArray, kSecGenericPasswordItemClass, &list, &search);
    if (status != errSecSuccess) {
        return status;
    }
    SecKeychainItemRef item = nullptr;
    status = SecKeychainSearchCopyNext(search, &item);
    // The search can go at once, because the item holds its own copy of the record.
    CFRelease(search);
    if (status != errSecSuccess) {
        return status;
    }
    if (passwordData != nullptr) {
        status = SecKeychainItemCopyContent(item, nullptr, nullptr, passwordLength, passwordData);
    }
    // Ownership passes to the caller only if everything worked and an item was asked for. In the
    // other cases the item is released here, or it would leak.
    if (status == errSecSuccess && itemRef != nullptr) {
        *itemRef = item;
    } else {
        CFRelease(item);
    }
    return status;
}

OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength,
                                       const char* serviceName, UInt32 accountNameLength,
                                       const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef) {
    if ((serviceNameLength > 0 && serviceName == nullptr) ||
        (accountNameLength > 0 && accountName == nullptr)) {
        return errSecParam;
    }
    // The service is used twice, as the identifying service and as the label. The casts drop const
    // only to fit the void* member; the data is just read.
    SecKeychainAttribute attrs[] = {{kSecServiceItemAttr, serviceNameLength, const_cast<char*>(serviceName)},
                                    {kSecAccountItemAttr, accountNameLength, const_cast<char*>(accountName)},
                                    {kSecLabelItemAttr, serviceNameLength, const_cast<char*>(serviceName)}};
    SecKeychainAttributeList list{3, attrs};
    return SecKeychainItemCreateFromContent(kSecGenericPasswordItemClass, &list, passwordLength, passwordData,
                                            keychain, nullptr, itemRef);
}

namespace {

// Read and written by the two functions at the end only; the other keychain calls here do not
// consult it.
std::atomic<bool> gUserInteractionAllowed{true};

// A four-character code as attribute data (big-endian).
std::array<char, 4> CodeData(FourCharCode code) {
    // Shifting gives the same bytes on any machine: the code for "http", 0x68747470, becomes the
    // characters h, t, t, p in that order.
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

} // namespace

// The security domain and path are accepted but have no part in the search, so they are unnamed.
// Each other criterion is added to the query only when it is set, and the first match is used as
// in SecKeychainFindGenericPassword.
OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength,
                                         const char* serverName, UInt32, const char*, UInt32 accountNameLength,
                                         const char* accountName, UInt32, const char*, UInt16 port,
                                         SecProtocolType protocol, SecAuthenticationType authenticationType,
                                         UInt32* passwordLength, void** passwordData, SecKeychainItemRef* itemRef) {
    if (passwordData != nullptr) {
        *passwordData = nullptr;
    }
    if (itemRef != nullptr) {
        *itemRef = nullptr;
    }
    if ((serverNameLength > 0 && serverName == nullptr) || (accountNameLength > 0 && accountName == nullptr) ||
        (passwordData != nullptr && passwordLength == nullptr)) {
        return errSecParam;
    }
    // Room for the most criteria there can be: server, account, port, protocol and authentication
    // type.
    SecKeychainAttribute attrs[5];
    UInt32 n = 0;
    if (serverNameLength > 0) {
        attrs[n++] = {kSecServerItemAttr, serverNameLength, const_cast<char*>(serverName)};
    }
    if (accountNameLength > 0) {
        attrs[n++] = {kSecAccountItemAttr, accountNameLength, const_cast<char*>(accountName)};
    }
    // Widened to the four bytes that the add function stores, as the values are compared byte by
    // byte: 8080 is 90 1F 00 00 on a little-endian machine. It is declared outside the condition
    // because the attribute keeps its address until the search has run.
    UInt32 port32 = port;
    if (port != 0) {
        attrs[n++] = {kSecPortItemAttr, sizeof port32, &port32};
    }
    std::array<char, 4> protocolData = CodeData(protocol);
    if (protocol != kSecProtocolTypeAny) {
        attrs[n++] = {kSecProtocolItemAttr, 4, protocolData.data()};
    }
    std::array<char, 4> typeData = CodeData(authenticationType);
    // The default type is treated like any: neither narrows the search, so both also find a
    // password stored with the HTTP Basic type.
    if (authenticationType != kSecAuthenticationTypeAny && authenticationType != kSecAuthenticationTypeDefault) {
        attrs[n++] = {kSecAuthenticationTypeItemAttr, 4, typeData.data()};
    }
    SecKeychainAttributeList list{n, attrs};
    SecKeychainSearchRef search = nullptr;
    OSStatus status =
        SecKeychainSearchCreateFromAttributes(keychainOrArray, kSecInternetPasswordItemClass, &list, &search);
    if (status != errSecSuccess) {
        return status;
    }
    SecKeychainItemRef item = nullptr;
    status = SecKeychainSearchCopyNext(search, &item);
    CFRelease(search);
    if (status != errSecSuccess) {
        return status;
    }
    if (passwordData != nullptr) {
        status = SecKeychainItemCopyContent(item, nullptr, nullptr, passwordLength, passwordData);
    }
    if (status == errSecSuccess && itemRef != nullptr) {
        *itemRef = item;
    } else {
        // Reached when copying the secret failed, and also on success when the caller did not ask
        // for the item.
        CFRelease(item);
    }
    return status;
}

// Port and protocol are stored even when they are 0. Four zero bytes are not an empty value, so
// IdentityOf includes them: the same server and account with ports 80 and 8080 make two items,
// while a second add with the same values is a duplicate.
OSStatus SecKeychainAddInternetPassword(SecKeychainRef keychain, UInt32 serverNameLength, const char* serverName,
                                        UInt32, const char*, UInt32 accountNameLength, const char* accountName,
                                        UInt32, const char*, UInt16 port, SecProtocolType protocol,
                                        SecAuthenticationType authenticationType, UInt32 passwordLength,
                                        const void* passwordData, SecKeychainItemRef* itemRef) {
    if ((serverNameLength > 0 && serverName == nullptr) || (accountNameLength > 0 && accountName == nullptr)) {
        return errSecParam;
    }
    UInt32 port32 = port;
    std::array<char, 4> protocolData = CodeData(protocol);
    std::array<char, 4> typeData = CodeData(authenticationType);
    // The attributes point at the locals above and at the caller's strings. That is enough,
    // because SecKeychainItemCreateFromContent copies the bytes before it returns.
    SecKeychainAttribute attrs[] = {{kSecServerItemAttr, serverNameLength, const_cast<char*>(serverName)},
                                    {kSecAccountItemAttr, accountNameLength, const_cast<char*>(accountName)},
                                    {kSecLabelItemAttr, serverNameLength, const_cast<char*>(serverName)},
                                    {kSecPortItemAttr, sizeof port32, &port32},
                                    {kSecProtocolItemAttr, 4, protocolData.data()},
                                    {kSecAuthenticationTypeItemAttr, 4, typeData.data()}};
    SecKeychainAttributeList list{6, attrs};
    return SecKeychainItemCreateFromContent(kSecInternetPasswordItemClass, &list, passwordLength, passwordData,
                                            keychain, nullptr, itemRef);
}

OSStatus SecKeychainGetUserInteractionAllowed(Boolean* state) {
    if (state == nullptr) {
        return errSecParam;
    }
    *state = gUserInteractionAllowed ? 1 : 0;
    return errSecSuccess;
}

OSStatus SecKeychainSetUserInteractionAllowed(Boolean state) {
    // Any non-zero value counts as allowed, so after setting 5 the getter answers 1.
    gUserInteractionAllowed = state != 0;
    return errSecSuccess;
}
