// The setup plug-ins' root helper: started (through pkexec) with one verb as its argument and the
// request channel on standard input and output. It runs the verb's typed work with checked arguments;
// nothing it receives reaches a shell or names a program to run.

#include <installerhelper/HelperToolRequest.h>
#include <installerhelper/HelperVerbs.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

CFStringRef Text(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// The single string argument of a request; false when there is not exactly one, and for one holding
// a NUL (the path or queue name handed on would end there, naming another one).
bool OneArgument(CFDictionaryRef request, std::string* out) {
    CFTypeRef args = CFDictionaryGetValue(request, kHelperArgumentsKey);
    if (args == nullptr || CFGetTypeID(args) != CFArrayGetTypeID() ||
        CFArrayGetCount(static_cast<CFArrayRef>(args)) != 1) {
        return false;
    }
    std::optional<std::string> text =
        qv::cf::UTF8CString(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(args), 0));
    if (!text) {
        return false;
    }
    *out = *text;
    return true;
}

long Reply(int fd, long error, const std::string& text, bool intermediate) {
    CFMutableDictionaryRef reply = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    SInt32 e = static_cast<SInt32>(error);
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &e);
    CFDictionarySetValue(reply, kHelperErrorNumberKey, n);
    CFRelease(n);
    CFStringRef t = Text(text);
    if (t != nullptr) {
        CFDictionarySetValue(reply, kHelperResponseKey, t);
        CFRelease(t);
    }
    long result = intermediate ? HelperAsyncWriteResponse(reply, fd) : HelperWriteMessage(fd, reply);
    CFRelease(reply);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    const int channel = 0;
    if (argc != 2) {
        return 1;
    }
    const std::string verb = argv[1];
    static const char* const verbs[] = {"check", "delete-queue", "delete-path", "remove-empty-folder",
                                        "abort"};
    bool known = false;
    for (const char* v : verbs) {
        known = known || verb == v;
    }
    if (!known) {
        return 1;
    }
    // The authorization field of the format: read past, not checked (polkit authorised this run).
    UInt8 token[kHelperAuthorizationSize];
    size_t got = 0;
    while (got < sizeof token) {
        ssize_t n = read(channel, token + got, sizeof token - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return 1;
        }
        got += static_cast<size_t>(n);
    }
    CFMutableDictionaryRef request = nullptr;
    if (HelperReadMessage(channel, &request) != 0) {
        return 1;
    }
    // The verb that polkit authorised must be the one the request asks for.
    const char* asked = HelperVerbForRequest(request);
    if (asked == nullptr || verb != asked) {
        CFRelease(request);
        return 1;
    }
    const bool async = CFDictionaryContainsKey(request, kHelperAsyncIDKey);
    long error = 0;
    std::string text;
    std::string argument;
    if (verb == "check") {
        text = "ready";
    } else if (verb == "abort") {
        CFTypeRef p = CFDictionaryGetValue(request, kHelperAbortPIDKey);
        SInt32 pid = 0;
        if (p == nullptr || CFGetTypeID(p) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(p), kCFNumberSInt32Type, &pid)) {
            error = EINVAL;
        } else {
            error = HelperAbortTool(pid);
        }
        text = error ? "not stopped" : "stopped";
    } else if (!OneArgument(request, &argument)) {
        error = EINVAL;
        text = "one argument expected";
    } else {
        if (async) {
            Reply(channel, 0, verb + " " + argument, true);
        }
        if (verb == "delete-queue") {
            error = HelperDeleteQueue(argument, &text);
        } else if (verb == "delete-path") {
            error = HelperDeletePath(argument, &text);
        } else {
            error = HelperRemoveEmptyFolder(argument, &text);
        }
    }
    CFRelease(request);
    return Reply(channel, error, text, false) == 0 ? 0 : 4;
}
