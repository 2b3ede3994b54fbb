// The root helper's request reader: a message as a client writes it (a 4-byte length in the
// machine's byte order, then the bytes), read from a memory file as the helper reads its channel. A
// request it takes is a dictionary; its verb and arguments are asked for, and the first argument goes
// through each verb's checks that touch no file (device URI, percent decoding, the matching queue).
// A taken request written again reads back equal.

#include <installerhelper/HelperToolRequest.h>
#include <installerhelper/HelperVerbs.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

int MemoryFile(const uint8_t* data, size_t size) {
    int fd = memfd_create("request", MFD_CLOEXEC);
    Check(fd >= 0);
    size_t at = 0;
    while (at < size) {
        ssize_t n = write(fd, data + at, size - at);
        Check(n > 0);
        at += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (kHelperMaxMessageSize + 64)) {
        return 0;
    }
    int fd = MemoryFile(data, size);
    CFMutableDictionaryRef request = nullptr;
    long result = HelperReadMessage(fd, &request);
    close(fd);
    Check((result == 0) == (request != nullptr));
    if (request == nullptr) {
        return 0;
    }
    Check(CFGetTypeID(request) == CFDictionaryGetTypeID());
    const char* verb = HelperVerbForRequest(request);
    HelperErrorFromReply(request);
    std::vector<std::string> arguments;
    if (HelperRequestArguments(request, HelperArgumentCount(verb != nullptr ? verb : ""), &arguments)) {
        for (const std::string& a : arguments) {
            Check(a.find('\0') == std::string::npos);
        }
        const std::string& argument = arguments.front();
        HelperIsDeviceURI(argument);
        std::string decoded;
        HelperPercentDecode(argument, &decoded);
        std::vector<HelperQueue> queues = {{"first", argument}, {"second", decoded}, {"third", "usb://QV/x"}};
        HelperLastMatchingQueue(queues, argument);
    }
    // No descriptors to pass along (a memory file carries none): the message alone goes back.
    CFDictionaryRemoveValue(request, kHelperFDsKey);
    int out = memfd_create("reply", MFD_CLOEXEC);
    Check(out >= 0);
    if (HelperWriteMessage(out, request) == 0) {
        lseek(out, 0, SEEK_SET);
        CFMutableDictionaryRef again = nullptr;
        Check(HelperReadMessage(out, &again) == 0 && again != nullptr && CFEqual(again, request));
        CFRelease(again);
    }
    close(out);
    CFRelease(request);
    return 0;
}
