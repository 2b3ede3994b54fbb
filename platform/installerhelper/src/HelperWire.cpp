// The helper's message framing and the passing of descriptors after a reply.

#include <installerhelper/HelperToolRequest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Carries property list dictionaries between the helper and its caller, and translates between
// requests, verbs, exit statuses and error numbers. A message is a four-byte length, that many
// bytes of XML property list, and then one socket message for each entry of its FDs array.
// HelperWriteMessage and HelperReadMessage must agree on this order, since nothing in the stream
// marks where a part begins. After a failed read or write the position in the stream is unknown.
// HelperAsyncWriteResponse builds on the writer and also gives up the reply's descriptors.
const CFStringRef kHelperCommandNameKey = CFSTR("CommandName");
const CFStringRef kHelperArgumentsKey = CFSTR("Arguments");
const CFStringRef kHelperAbortKey = CFSTR("Abort");
const CFStringRef kHelperAbortPIDKey = CFSTR("Tool AbortPID");
const CFStringRef kHelperResponseKey = CFSTR("Response");
const CFStringRef kHelperErrorNumberKey = CFSTR("com.apple.dts.MoreIsBetter.MoreSec.ErrorNumber");
const CFStringRef kHelperFDsKey = CFSTR("com.apple.dts.MoreIsBetter.MoreSec.FDs");
const CFStringRef kHelperAsyncIDKey = CFSTR("com.apple.dts.MoreIsBetter.MoreSec.AsyncID");
const CFStringRef kHelperDataKey = CFSTR("Data");

const CFStringRef kHelperCommandDummy = CFSTR("Dummy");
const CFStringRef kHelperCommandDeleteQueue = CFSTR("DeleteQueue");
const CFStringRef kHelperCommandDeletePath = CFSTR("DeletePath");
const CFStringRef kHelperCommandRemoveEmptyFolder = CFSTR("RemoveEmptyFolder");
const CFStringRef kHelperCommandInstallPackage = CFSTR("InstallPackage");
const CFStringRef kHelperCommandMakeFolder = CFSTR("MakeFolder");
const CFStringRef kHelperCommandWriteFile = CFSTR("WriteFile");
const CFStringRef kHelperCommandRunScript = CFSTR("RunScript");

// An Abort entry decides alone: with the value "Abort" it yields "abort", with another value null,
// even if a valid command name is present. The result is a string literal, so callers must not
// free it; null means no verb fits.
const char* HelperVerbForRequest(CFDictionaryRef request) {
    if (request == nullptr) {
        return nullptr;
    }
    CFTypeRef abort = CFDictionaryGetValue(request, kHelperAbortKey);
    if (abort != nullptr) {
        return CFEqual(abort, CFSTR("Abort")) ? "abort" : nullptr;
    }
    CFTypeRef name = CFDictionaryGetValue(request, kHelperCommandNameKey);
    if (name == nullptr || CFGetTypeID(name) != CFStringGetTypeID()) {
        return nullptr;
    }
    struct Entry {
        CFStringRef name;
        const char* verb;
    };
    static const Entry table[] = {{kHelperCommandDummy, "check"},
                                  {kHelperCommandDeleteQueue, "delete-queue"},
                                  {kHelperCommandDeletePath, "delete-path"},
                                  {kHelperCommandRemoveEmptyFolder, "remove-empty-folder"},
                                  {kHelperCommandInstallPackage, "install-package"},
                                  {kHelperCommandMakeFolder, "make-folder"},
                                  {kHelperCommandWriteFile, "write-file"},
                                  {kHelperCommandRunScript, "run-script"}};
    for (const Entry& e : table) {
        if (CFEqual(name, e.name)) {
            return e.verb;
        }
    }
    return nullptr;
}

// Statuses 1 to 4 are shifted into the error range, so exit 3 becomes 5363. Death by a signal and
// statuses without a case of their own end in the general failure at the bottom.
long HelperResultForWaitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        int code = WEXITSTATUS(waitStatus);
        if (code == 0) {
            return 0;
        }
        if (code >= 1 && code <= 4) {
            return 5360 + code;
        }
        if (code == 126) {
            return kHelperCancelledErr;
        }
        if (code == 127) {
            return kHelperDeniedErr;
        }
    }
    return kHelperToolFailedErr;
}

int HelperExitStatusForError(long error) {
    // Takes off the offset added in HelperResultForWaitStatus. An error outside the range cannot
    // be carried by an exit status this way and becomes 4, the highest status that function
    // shifts.
    if (error >= kHelperToolStatus1 && error <= kHelperToolFailedErr) {
        return static_cast<int>(error - 5360);
    }
    return 4;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReadLimit = std::chrono::seconds(120); // a tool that stops mid-message

// Waits until a read will not block, or returns an errno value. The deadline is a point on the
// steady clock, so retries after a signal don't extend the wait and changes to the system time
// don't affect it.
long WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The cast cuts off fractions, so less than a millisecond left counts as expired. It also
        // keeps a negative number from reaching poll, which would wait without limit.
        if (left <= 0) {
            return ETIMEDOUT;
        }
        struct pollfd p {
            fd, POLLIN, 0
        };
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return errno;
        }
        if (r == 0) {
            return ETIMEDOUT;
        }
        if (p.revents & POLLNVAL) {
            return EBADF;
        }
        // A hang-up or socket error also counts as readable: the read that follows then gives the
        // actual end or error.
        return 0;
    }
}

// Reads size bytes; *got tells how many arrived before an end or error.
long ReadAll(int fd, UInt8* data, size_t size, size_t* got) {
    // One deadline covers the whole call, so a sender that trickles single bytes cannot stretch
    // it. The length, the body and each descriptor get a limit of their own.
    auto deadline = Clock::now() + kReadLimit;
    *got = 0;
    while (*got < size) {
        if (long w = WaitReadable(fd, deadline); w != 0) {
            return w;
        }
        ssize_t n = read(fd, data + *got, size - *got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        // The end of the stream before all bytes came is an error here, because callers ask for
        // exactly the bytes a message must have.
        if (n == 0) {
            return EPIPE;
        }
        *got += static_cast<size_t>(n);
    }
    return 0;
}

long WriteAll(int fd, const UInt8* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the
        // process. send works on sockets only, so other descriptors, such as pipes, go through
        // write.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = write(fd, data, size);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EPIPE;
        }
        // A call may take only part of the data, so the loop goes on with the rest.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

long SendDescriptor(int socket, int fd) {
    // On a stream socket a descriptor has to travel with ordinary data, so one dummy byte goes
    // along. ReceiveDescriptor reads exactly that byte, which keeps the two sides in step.
    char byte = 0;
    struct iovec io {
        &byte, 1
    };
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    // The receiver gets its own duplicate of the descriptor; the sender's stays open and is still
    // the sender's to close.
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    for (;;) {
        if (sendmsg(socket, &msg, MSG_NOSIGNAL) == 1) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

// One passed descriptor, or -1 with *error set.
int ReceiveDescriptor(int socket, long* error) {
    if (long w = WaitReadable(socket, Clock::now() + kReadLimit); w != 0) {
        *error = w;
        return -1;
    }
    char byte = 0;
    struct iovec io {
        &byte, 1
    };
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // The close-on-exec flag is set as the descriptor arrives, so no other thread can start a
        // program that inherits it in between.
        n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // At the end of the stream n is 0 and c stays null, which the check below reports as EBADF.
    struct cmsghdr* c = n == 1 ? CMSG_FIRSTHDR(&msg) : nullptr;
    if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
        c->cmsg_len != CMSG_LEN(sizeof(int))) {
        *error = n < 0 ? errno : EBADF;
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return fd;
}

// The FDs array's integers; false when it is not an array of numbers.
bool DescriptorList(CFTypeRef value, std::vector<int>* out) {
    if (CFGetTypeID(value) != CFArrayGetTypeID()) {
        return false;
    }
    CFArrayRef array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        CFTypeRef n = CFArrayGetValueAtIndex(array, i);
        int v = -1;
        if (CFGetTypeID(n) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberIntType, &v)) {
            return false;
        }
        // When a later entry turns out not to be a number, earlier ones are already in the vector;
        // the callers ignore it on false.
        out->push_back(v);
    }
    return true;
}

} // namespace

long HelperWriteMessage(int fd, CFDictionaryRef message) {
    std::vector<int> fds;
    CFTypeRef list = message ? CFDictionaryGetValue(message, kHelperFDsKey) : nullptr;
    // The FDs array and the size are checked before the first byte is written, so a message
    // refused for either leaves the stream untouched.
    if (list != nullptr && !DescriptorList(list, &fds)) {
        return EINVAL;
    }
    CFDataRef data =
        message ? CFPropertyListCreateData(nullptr, message, kCFPropertyListXMLFormat_v1_0, 0, nullptr)
                : nullptr;
    if (data == nullptr) {
        return EINVAL;
    }
    CFIndex size = CFDataGetLength(data);
    long result = size > static_cast<CFIndex>(kHelperMaxMessageSize) ? kHelperMemFullErr : 0;
    if (result == 0) {
        // The length goes out in the machine's own byte order, which suits two processes on one
        // machine. A list of 300 bytes is sent as 4 bytes and then 300.
        uint32_t length = static_cast<uint32_t>(size);
        result = WriteAll(fd, reinterpret_cast<const UInt8*>(&length), sizeof length);
    }
    if (result == 0) {
        result = WriteAll(fd, CFDataGetBytePtr(data), static_cast<size_t>(size));
    }
    CFRelease(data);
    // The descriptors follow the body in array order, one message each, as the reader collects
    // them. They stay open here; closing them is left to the caller.
    for (size_t i = 0; result == 0 && i < fds.size(); ++i) {
        result = SendDescriptor(fd, fds[i]);
    }
    return result;
}

// On success the caller owns the dictionary and the descriptors its FDs array lists. On failure
// *message stays null, and descriptors already taken have been closed.
long HelperReadMessage(int fd, CFMutableDictionaryRef* message) {
    *message = nullptr;
    uint32_t length = 0;
    size_t got = 0;
    long result = ReadAll(fd, reinterpret_cast<UInt8*>(&length), sizeof length, &got);
    if (result != 0) {
        return result == EPIPE && got > 0 ? EPIPE : result;
    }
    if (length == 0) {
        return kHelperParamErr;
    }
    // This has to come before the buffer is allocated, since the length is whatever the sender
    // wrote.
    if (length > kHelperMaxMessageSize) {
        return kHelperMemFullErr;
    }
    std::vector<UInt8> body(length);
    if ((result = ReadAll(fd, body.data(), length, &got)) != 0) {
        return result;
    }
    // The data object borrows the vector's bytes, and kCFAllocatorNull keeps its release from
    // freeing them. The vector must therefore outlive it.
    CFDataRef data = CFDataCreateWithBytesNoCopy(nullptr, body.data(), length, kCFAllocatorNull);
    CFPropertyListFormat format = kCFPropertyListBinaryFormat_v1_0;
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, &format, nullptr);
    CFRelease(data);
    // Only the XML form is accepted, so a well-formed binary property list is refused as well.
    if (plist == nullptr || format != kCFPropertyListXMLFormat_v1_0 ||
        CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        if (plist != nullptr) {
            CFRelease(plist);
        }
        return kHelperParamErr;
    }
    CFMutableDictionaryRef dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(plist));
    CFTypeRef list = CFDictionaryGetValue(dict, kHelperFDsKey);
    if (list != nullptr) {
        std::vector<int> named;
        if (!DescriptorList(list, &named)) {
            CFRelease(dict);
            return kHelperBadFDsErr;
        }
        std::vector<int> taken;
        // The numbers in the message are the sender's and mean nothing in this process; only their
        // count is used, to know how many descriptors to fetch.
        for (size_t i = 0; i < named.size(); ++i) {
            int received = ReceiveDescriptor(fd, &result);
            if (received < 0) {
                for (int t : taken) {
                    close(t);
                }
                CFRelease(dict);
                return result;
            }
            taken.push_back(received);
        }
        // The array is rebuilt with the numbers valid here: a sent [7, 9] may become [5, 6]. This
        // needs the dictionary to be mutable, hence the mutable containers asked for when parsing.
        CFMutableArrayRef mine = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (int t : taken) {
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &t);
            CFArrayAppendValue(mine, n);
            CFRelease(n);
        }
        CFDictionarySetValue(dict, kHelperFDsKey, mine);
        CFRelease(mine);
    }
    *message = dict;
    return 0;
}

// The numbers stay in the dictionary after closing, so call this once per reply; a second call
// could close unrelated descriptors that have since been given the same numbers.
void HelperCloseDescriptorArray(CFDictionaryRef reply) {
    std::vector<int> fds;
    CFTypeRef list = reply ? CFDictionaryGetValue(reply, kHelperFDsKey) : nullptr;
    if (list != nullptr && DescriptorList(list, &fds)) {
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
}

long HelperErrorFromReply(CFDictionaryRef reply) {
    CFTypeRef n = reply ? CFDictionaryGetValue(reply, kHelperErrorNumberKey) : nullptr;
    SInt32 v = 0;
    // A missing or non-numeric entry gives kHelperParamErr, so a malformed reply is not taken for
    // success.
    if (n == nullptr || CFGetTypeID(n) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt32Type, &v)) {
        return kHelperParamErr;
    }
    return v;
}

long HelperAsyncWriteResponse(CFDictionaryRef reply, int socket) {
    // The extra entries go into a copy, which leaves the caller's reply as it was. An error number
    // already present is kept, while a missing one becomes 0.
    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, reply);
    if (!CFDictionaryContainsKey(copy, kHelperErrorNumberKey)) {
        SInt32 zero = 0;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero);
        CFDictionarySetValue(copy, kHelperErrorNumberKey, n);
        CFRelease(n);
    }
    SInt32 one = 1;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    CFDictionarySetValue(copy, kHelperAsyncIDKey, n);
    CFRelease(n);
    long result = HelperWriteMessage(socket, copy);
    CFRelease(copy);
    // The descriptors are closed whether or not the write worked, so the caller must not use or
    // close them after this call.
    HelperCloseDescriptorArray(reply);
    return result;
}
