#pragma once
// The records a keychain store keeps and the two stores.

#include <security/Security.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace qv::sec {

// Bytes that are wiped before their memory is given back.
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const void* data, size_t n);
    SecretBytes(const SecretBytes& other) : SecretBytes(other.data(), other.size()) {}
    SecretBytes& operator=(const SecretBytes& other);
    ~SecretBytes() { wipe(); }

    const unsigned char* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    void wipe();

private:
    std::vector<unsigned char> bytes_;
};

// Overwrites n bytes so that the compiler cannot drop the writes.
void Wipe(void* p, size_t n);

struct Record {
    SecItemClass itemClass = 0;
    std::map<SecKeychainAttrType, std::string> attributes; // tag -> bytes
    SecretBytes secret;
};

using Query = std::map<SecKeychainAttrType, std::string>;

// Each store answers a status of Security.h.
class Store {
public:
    virtual ~Store() = default;
    virtual OSStatus add(const Record& record) = 0;
    // Every record of the class whose attributes include the query's.
    virtual OSStatus find(SecItemClass itemClass, const Query& query, std::vector<Record>* out) = 0;
    virtual OSStatus remove(const Record& record) = 0;
};

Store& MemoryStore();
Store& SecretServiceStore();
void ResetMemoryStore();

// The attributes that make an item unique: server, account and authentication type.
Query IdentityOf(const Record& record);

} // namespace qv::sec
