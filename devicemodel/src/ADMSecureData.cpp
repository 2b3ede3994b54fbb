// Enciphering, deciphering and digests of the model database over OpenSSL.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMSecureData.h>

#include "DMSettings.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Runs bytes through RC4 or triple DES, picked by a cipher number, and computes MD5 digests and a
// 64-bit fold of them. A request first passes loadCSP, which fetches the algorithms into one
// process-wide Service, then ChooseCipher, which pairs an algorithm with its key setting, then the
// piecewise loop of processData. The Service fields are written under its lock. Failures come back
// as null, or as 0 from the fold, and results are autoreleased.
constexpr size_t kPiece = 1024;         // bytes handed to the cipher per step
constexpr size_t kFirstCapacity = 5000; // room the result starts with

// The library context of the service: its own, so that loading the legacy algorithms (RC4) changes
// nothing for other users of the library in the process.
struct Service {
    // Not recursive: loadCSP and ChooseCipher both take it, so neither may call the other while
    // holding it.
    std::mutex lock;
    OSSL_LIB_CTX* context = nullptr;
    EVP_CIPHER* rc4 = nullptr;
    EVP_CIPHER* tripleDES = nullptr;
    EVP_MD* md5 = nullptr;
};

Service& TheService() {
    static auto* service = new Service(); // lives for the process
    return *service;
}

struct CipherChoice {
    const EVP_CIPHER* cipher = nullptr;
    CFStringRef keySetting = nullptr;
    size_t keyLength = 0;
};

// True means that the number is known, not that the algorithm is there: rc4 may still be null, so
// the caller tests out.cipher as well.
bool ChooseCipher(int cipher, CipherChoice& out) {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    switch (cipher) {
    case kDMContentCipher:
    case kDMContentCipherAlt:
        out = {s.rc4, qv::dm::kDMContentKeySetting, 16};
        return true;
    case kDMNameCipher:
        out = {s.tripleDES, qv::dm::kDMNameKeySetting, 24};
        return true;
    default:
        return false;
    }
}

} // namespace

const NSClass& ADMSecureData::classObject() {
    static const NSClass c = NSClass::make<ADMSecureData, NSObject>("ADMSecureData");
    return c;
}
QV_REGISTER_CLASS(ADMSecureData);

bool ADMSecureData::loadCSP() {
    Service& s = TheService();
    std::lock_guard<std::mutex> guard(s.lock);
    // md5 stands for the whole set: the three fields are assigned together after the last fetch
    // has succeeded, so a failed attempt leaves nothing behind and the next call starts again.
    if (s.md5 == nullptr) {
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        OSSL_PROVIDER* standard = context ? OSSL_PROVIDER_load(context, "default") : nullptr;
        EVP_MD* md5 = standard ? EVP_MD_fetch(context, "MD5", nullptr) : nullptr;
        EVP_CIPHER* tripleDES = md5 ? EVP_CIPHER_fetch(context, "DES-EDE3-ECB", nullptr) : nullptr;
        if (tripleDES == nullptr) {
            EVP_MD_free(md5);
            OSSL_PROVIDER_unload(standard);
            OSSL_LIB_CTX_free(context);
            return false;
        }
        s.context = context;
        s.md5 = md5;
        s.tripleDES = tripleDES;
    }
    // RC4 is among the legacy algorithms, which an installation may lack: without them only the
    // content cipher fails, and loading them is tried again on the next call.
    if (s.rc4 == nullptr && OSSL_PROVIDER_load(s.context, "legacy") != nullptr) {
        s.rc4 = EVP_CIPHER_fetch(s.context, "RC4", nullptr);
    }
    return true;
}

CFDataRef ADMSecureData::encryptData(CFDataRef data, int cipher) {
    return processData(data, cipher, true);
}

CFDataRef ADMSecureData::decryptData(CFDataRef data, int cipher) {
    return processData(data, cipher, false);
}

CFDataRef ADMSecureData::processData(CFDataRef data, int cipher, bool encrypt) {
    if (data == nullptr || CFDataGetLength(data) == 0 || !loadCSP()) {
        return nullptr;
    }
    CipherChoice choice;
    if (!ChooseCipher(cipher, choice) || choice.cipher == nullptr) {
        return nullptr;
    }
    CFDataRef key = qv::dm::SettingData(choice.keySetting);
    // The cipher is initialised from a bare pointer without a length, so a shorter key would be
    // read past its end.
    if (key == nullptr || static_cast<size_t>(CFDataGetLength(key)) != choice.keyLength) {
        if (DMIsLoggingEnabled()) {
            DMFLog(CFSTR("errors"), CFSTR("SecureData: the key setting '%@' is missing or not %d bytes long"),
                   choice.keySetting, static_cast<int>(choice.keyLength));
        }
        return nullptr;
    }
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) {
        return nullptr;
    }
    const UInt8* in = CFDataGetBytePtr(data);
    const size_t total = static_cast<size_t>(CFDataGetLength(data));
    size_t capacity = kFirstCapacity;
    size_t length = 0;
    auto* out = static_cast<unsigned char*>(DMMalloc(capacity));
    // An update can write the piece plus up to a block held back from the step before, so this
    // much must be free ahead of it.
    const size_t room = kPiece + static_cast<size_t>(EVP_CIPHER_get_block_size(choice.cipher));
    bool ok = out != nullptr && EVP_CipherInit_ex2(context, choice.cipher, CFDataGetBytePtr(key), nullptr,
                                                   encrypt ? 1 : 0, nullptr) == 1;
    for (size_t done = 0; ok && done < total; done += kPiece) {
        size_t piece = total - done < kPiece ? total - done : kPiece;
        // With triple DES room is 1024 + 8 = 1032. Enciphering four pieces fills 4096 of the 5000
        // bytes, 904 are left, and the buffer grows to 2 * 5000 + 1032 = 11032.
        if (capacity - length < room) {
            auto* grown = static_cast<unsigned char*>(DMRealloc(out, 2 * capacity + room));
            // A failed realloc leaves the old block valid, so out and capacity stay as they were
            // for the wipe and the free at the end.
            if (grown == nullptr) {
                ok = false;
                break;
            }
            out = grown;
            capacity = 2 * capacity + room;
        }
        int written = 0;
        ok = EVP_CipherUpdate(context, out + length, &written, in + done, static_cast<int>(piece)) == 1;
        length += ok ? static_cast<size_t>(written) : 0;
    }
    // The final step may add one more block: triple DES pads on enciphering, so 8 bytes become 16.
    // On deciphering it fails if the padding or the total length is wrong, and the result is then
    // null.
    if (ok && capacity - length < room) {
        auto* grown = static_cast<unsigned char*>(DMRealloc(out, capacity + room));
        ok = grown != nullptr;
        if (ok) {
            out = grown;
            capacity += room;
        }
    }
    if (ok) {
        int written = 0;
        ok = EVP_CipherFinal_ex(context, out + length, &written) == 1;
        length += ok ? static_cast<size_t>(written) : 0;
    }
    EVP_CIPHER_CTX_free(context);
    CFDataRef result = nullptr;
    if (ok && length > 0) {
        result =
            static_cast<CFDataRef>(CFAutorelease(CFDataCreate(nullptr, out, static_cast<CFIndex>(length))));
    }
    if (out != nullptr) {
        OPENSSL_cleanse(out, capacity);
    }
    DMFree(out);
    return result;
}

CFDataRef ADMSecureData::MD5DataForData(CFDataRef data) {
    if (data == nullptr || !loadCSP()) {
        return nullptr;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)), digest, &length,
                   TheService().md5, nullptr) != 1 ||
        length != 16) {
        return nullptr;
    }
    return static_cast<CFDataRef>(CFAutorelease(CFDataCreate(nullptr, digest, 16)));
}

uint64_t ADMSecureData::MD5HashForData(CFDataRef data) {
    CFDataRef digest = MD5DataForData(data);
    if (digest == nullptr) {
        return 0;
    }
    const UInt8* d = CFDataGetBytePtr(digest);
    uint64_t low = 0, high = 0;
    // Both halves are read with their lowest byte first, whatever the machine's byte order. Digest
    // bytes 00 to 0f give low 0706050403020100 and high 0f0e0d0c0b0a0908, which fold to
    // 0808080808080808.
    for (int i = 7; i >= 0; --i) {
        low = (low << 8) | d[i];
        high = (high << 8) | d[8 + i];
    }
    return low ^ high;
}

void* DMMalloc(size_t size) {
    return std::malloc(size);
}

void DMFree(void* block) {
    if (block != nullptr) {
        std::free(block);
    }
}

void* DMRealloc(void* block, size_t size) {
    // Size 0 gives null without freeing the block, unlike some realloc implementations, so the
    // caller still owns it.
    return block != nullptr && size != 0 ? std::realloc(block, size) : nullptr;
}

void* DMCalloc(size_t count, size_t size) {
    return count != 0 && size != 0 ? std::calloc(count, size) : nullptr;
}
