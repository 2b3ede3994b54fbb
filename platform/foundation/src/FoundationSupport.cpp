// Small helpers the Foundation layer's files share.

#include "FoundationSupport.h"

#include <foundation/NSAutoreleasePool.h>

#include <vector>

namespace qv::foundation {

// Decodes bytes into CFStrings in two attempts, UTF-8 first and Latin-1 second, and AutoString
// passes the result to the autorelease scope.
CFStringRef CreateString(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    if (s == nullptr) {
        // Latin-1 gives every byte a character, so bytes rejected above still decode: a lone E9
        // becomes é.
        s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                    static_cast<CFIndex>(utf8.size()), kCFStringEncodingISOLatin1, false);
    }
    return s;
}

CFStringRef AutoString(const std::string& utf8) {
    return static_cast<CFStringRef>(CFAutorelease(CreateString(utf8)));
}

} // namespace qv::foundation
