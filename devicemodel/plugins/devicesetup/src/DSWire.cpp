// Length-prefixed XML property lists over a socket.

#include <devicesetup/DSWire.h>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Each message travels as a four-byte big-endian length followed by that many bytes of XML
// property list. Sending builds the whole frame in memory and loops until the socket has taken it;
// receiving reads the length, checks it, then reads and parses the body. Both reads share one
// deadline, so a slow header leaves less time for the body. The socket stays the caller's and is
// not closed here.
const CFStringRef kDSWireErrorCode = CFSTR("ErrorCode");
const CFStringRef kDSWireAnswer = CFSTR("Answer");

namespace {

using Clock = std::chrono::steady_clock;

// Reads size bytes before the deadline.
DSWireStatus ReadAll(int fd, UInt8* data, size_t size, Clock::time_point deadline, bool limited) {
    while (size > 0) {
        // Without a limit the wait stays -1, which lets poll block until something happens. With
        // one, it is worked out anew on each pass, so signals and small pieces cannot stretch the
        // deadline.
        int wait = -1;
        if (limited) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return kDSWireTimedOut;
            }
            wait = static_cast<int>(left);
        }
        struct pollfd p {
            fd, POLLIN, 0
        };
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r == 0) {
            return kDSWireTimedOut;
        }
        if (r < 0) {
            return kDSWireFailed;
        }
        ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer closed the connection before all the bytes came, so a partial
        // message counts as failed.
        if (n <= 0) {
            return kDSWireFailed;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return kDSWireOK;
}

} // namespace

bool DSWireSend(int fd, CFPropertyListRef message) {
    CFDataRef data = CFPropertyListCreateData(nullptr, message, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (data == nullptr) {
        return false;
    }
    size_t size = static_cast<size_t>(CFDataGetLength(data));
    std::string bytes(4 + size, '\0');
    // Most significant byte first: a size of 300 goes out as 0, 0, 1, 44.
    bytes[0] = static_cast<char>(size >> 24);
    bytes[1] = static_cast<char>(size >> 16);
    bytes[2] = static_cast<char>(size >> 8);
    bytes[3] = static_cast<char>(size);
    bytes.replace(4, size, reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size);
    CFRelease(data);
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // With MSG_NOSIGNAL a closed peer gives an error return instead of a SIGPIPE that could
        // end the process.
        ssize_t n = send(fd, at, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

CFPropertyListRef DSWireReceive(int fd, int timeoutMs, DSWireStatus* status) {
    // A negative timeout means no limit. Zero times out at once, even if bytes are already
    // waiting.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    bool limited = timeoutMs >= 0;
    UInt8 head[4];
    DSWireStatus s = ReadAll(fd, head, 4, deadline, limited);
    CFPropertyListRef plist = nullptr;
    if (s == kDSWireOK) {
        size_t size = size_t{head[0]} << 24 | size_t{head[1]} << 16 | size_t{head[2]} << 8 | head[3];
        // The length comes from the peer, so it is checked before a buffer of that size is
        // allocated.
        if (size == 0) {
            s = kDSWireFailed;
        } else if (size > kDSWireMaxMessage) {
            s = kDSWireTooLarge;
        } else {
            std::string body(size, '\0');
            s = ReadAll(fd, reinterpret_cast<UInt8*>(body.data()), size, deadline, limited);
            if (s == kDSWireOK) {
                CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(body.data()),
                                              static_cast<CFIndex>(size));
                // Mutable containers are needed because Exchange changes the answer's dictionaries
                // in place.
                plist = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr,
                                                     nullptr);
                CFRelease(data);
                if (plist == nullptr) {
                    s = kDSWireFailed;
                }
            }
        }
    }
    if (status != nullptr) {
        *status = s;
    }
    return plist;
}
