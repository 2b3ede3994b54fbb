// Small helpers the framework's files share.

#include "DMSupport.h"

#include <foundation/NSAutoreleasePool.h>

#include <qv_config.h>

#include <openssl/evp.h>

#include <vector>

namespace qv::dm {

std::string UTF8(CFStringRef s) {
    if (s == nullptr) {
        return std::string();
    }
    CFIndex length = CFStringGetLength(s);
    CFIndex size = 0;
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, nullptr, 0, &size);
    std::string out(static_cast<size_t>(size), '\0');
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
                     reinterpret_cast<UInt8*>(out.data()), size, &size);
    out.resize(static_cast<size_t>(size));
    return out;
}

std::u16string Characters(CFStringRef s) {
    if (s == nullptr) {
        return std::u16string();
    }
    CFIndex n = CFStringGetLength(s);
    std::u16string out(static_cast<size_t>(n), u'\0');
    CFStringGetCharacters(s, CFRangeMake(0, n), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

CFStringRef AutoString(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    return s ? static_cast<CFStringRef>(CFAutorelease(s)) : nullptr;
}

CFStringRef AutoString(const std::u16string& chars) {
    CFStringRef s = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(chars.data()),
                                                 static_cast<CFIndex>(chars.size()));
    return static_cast<CFStringRef>(CFAutorelease(s));
}

CFDataRef AutoData(const void* bytes, size_t n) {
    CFDataRef d = CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(n));
    return static_cast<CFDataRef>(CFAutorelease(d));
}

bool MD5(const void* bytes, size_t n, unsigned char digest[16]) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 && EVP_DigestUpdate(ctx, bytes, n) == 1 &&
              EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == 16;
    EVP_MD_CTX_free(ctx);
    return ok;
}

std::string RootPath(const std::string& fixedPath) {
    return std::string(QV_ROOT_PREFIX) + fixedPath;
}

} // namespace qv::dm
