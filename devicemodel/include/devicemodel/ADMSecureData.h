#pragma once
// The cipher and digest service of the model database. Ciphers, chosen by number:
//   0 and 1: RC4 with the 16-byte content key (setting "kDMKey"), a stream without padding;
//   2: three-key Triple DES (encrypt-decrypt-encrypt) with the 24-byte name key (setting "kDM3DESKey"),
//      ECB with PKCS#5 padding;
//   any other: the operation fails.
// The keys are installation settings (see DMSettings: QV_DMF_SETTINGS_PATH); the code holds none and
// never logs them. Every failure answers null. Any number of threads may use the service at once.

#include <foundation/NSObject.h>

#include <cstddef>
#include <cstdint>

enum : int {
    kDMContentCipher = 0,    // RC4: the contents of the database files
    kDMContentCipherAlt = 1, // the same
    kDMNameCipher = 2,       // Triple DES: the steps of the database file names
};

class ADMSecureData : public NSObject {
    QV_OBJECT_CLASS(ADMSecureData)
public:
    ADMSecureData* init() { return this; }

    // Readies the cryptographic library once per process (also its legacy algorithms, where RC4 lives);
    // a failure answers NO and is tried again on the next call.
    static bool loadCSP();

    // Autoreleased; null for null or empty data, an unknown cipher, a missing key or a library error.
    CFDataRef encryptData(CFDataRef data, int cipher);
    CFDataRef decryptData(CFDataRef data, int cipher);
    CFDataRef processData(CFDataRef data, int cipher, bool encrypt);
    // The 16-byte MD5 digest (autoreleased), or null.
    CFDataRef MD5DataForData(CFDataRef data);
    // The digest's bytes 0-7 and 8-15, each read least significant byte first, combined by exclusive or;
    // 0 when there is no digest.
    uint64_t MD5HashForData(CFDataRef data);
};

// The memory functions of the cipher service: plain allocation; DMFree ignores null; DMRealloc and
// DMCalloc answer null, and neither allocate nor free, when a block or size is zero.
void* DMMalloc(size_t size);
void DMFree(void* block);
void* DMRealloc(void* block, size_t size);
void* DMCalloc(size_t count, size_t size);
