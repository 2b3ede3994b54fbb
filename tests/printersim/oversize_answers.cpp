// Answers larger than a message may be (the device setup plug-in reads at most 4 MiB): the request of a
// listed settings type gets a well-formed answer whose scan list is padded past the limit.
//
// Scenario keys: "OversizeAnswers" (array of settings type numbers).

#include "Sim.h"

#include <devicesetup/DSWire.h>

#include <string>
#include <sys/socket.h>

namespace printersim {
namespace {

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false; // the plug-in stopped reading: it refused the length
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Oversize(int connection, CFDictionaryRef request) {
    long type = LongAt(request, CFSTR("Settings Type"));
    bool listed = false;
    {
        std::lock_guard<std::recursive_mutex> hold(TheSim().lock);
        CFArrayRef types = ArrayAt(TheSim().scenario, CFSTR("OversizeAnswers"));
        for (CFIndex i = 0; types && i < CFArrayGetCount(types); ++i) {
            long t = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(types, i)), kCFNumberLongType,
                             &t);
            listed = listed || t == type;
        }
    }
    if (!listed) {
        return false;
    }
    // An answer property list one entry of padding past the limit.
    std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>ErrorCode</key><integer>0</integer><key>Answer</key><dict><key>Padding</key><string>";
    std::string tail = "</string></dict></dict></plist>\n";
    std::string body = head + std::string(kDSWireMaxMessage + 1 - head.size() - tail.size() + 1, 'x') + tail;
    size_t size = body.size();
    char length[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                      static_cast<char>(size >> 8), static_cast<char>(size)};
    if (SendAll(connection, length, 4)) {
        SendAll(connection, body.data(), body.size());
    }
    return true;
}

[[maybe_unused]] const bool registered = RegisterReplyOverride(Oversize);

} // namespace
} // namespace printersim
