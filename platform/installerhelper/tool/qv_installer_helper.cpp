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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

CFStringRef Text(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// The request's string arguments, exactly count of them; false otherwise, and for one holding a NUL
// (the path or queue name handed on would end there, naming another one).
bool Arguments(CFDictionaryRef request, size_t count, std::vector<std::string>* out) {
    CFTypeRef args = CFDictionaryGetValue(request, kHelperArgumentsKey);
    if (args == nullptr || CFGetTypeID(args) != CFArrayGetTypeID() ||
        CFArrayGetCount(static_cast<CFArrayRef>(args)) != static_cast<CFIndex>(count)) {
        return false;
    }
    out->clear();
    for (size_t i = 0; i < count; ++i) {
        std::optional<std::string> text = qv::cf::UTF8CString(
            CFArrayGetValueAtIndex(static_cast<CFArrayRef>(args), static_cast<CFIndex>(i)));
        if (!text) {
            return false;
        }
        out->push_back(*text);
    }
    return true;
}

size_t ArgumentCount(const std::string& verb) {
    if (verb == "install-package") {
        return 3;
    }
    return verb == "write-file" || verb == "run-script" ? 2 : 1;
}

// The bytes of a WriteFile request; false without them.
bool Bytes(CFDictionaryRef request, std::string* out) {
    CFTypeRef data = CFDictionaryGetValue(request, kHelperDataKey);
    if (data == nullptr || CFGetTypeID(data) != CFDataGetTypeID()) {
        return false;
    }
    CFDataRef d = static_cast<CFDataRef>(data);
    out->assign(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), static_cast<size_t>(CFDataGetLength(d)));
    return true;
}

// The finishing script may run this long.
constexpr double kScriptTimeLimit = 300.0;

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
    static const char* const verbs[] = {"check",           "delete-queue", "delete-path", "remove-empty-folder",
                                        "abort",           "install-package", "make-folder", "write-file",
                                        "run-script"};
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
    std::vector<std::string> args;
    std::string bytes;
    // Folders and files the helper makes are 0755 and 0644 whatever umask pkexec passed on.
    umask(022);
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
    } else if (!Arguments(request, ArgumentCount(verb), &args)) {
        error = EINVAL;
        text = std::to_string(ArgumentCount(verb)) + " arguments expected";
    } else if (verb == "write-file" && !Bytes(request, &bytes)) {
        error = EINVAL;
        text = "no data to write";
    } else if (verb == "install-package") {
        // Each installer line as dpkg reports its steps (when the client reads them as they come).
        error = HelperInstallPackage(
            args[0], args[1], args[2],
            [&](const std::string& line) {
                if (async) {
                    Reply(channel, 0, line, true);
                }
            },
            &text);
    } else {
        if (async) {
            Reply(channel, 0, verb + " " + args[0], true);
        }
        if (verb == "delete-queue") {
            error = HelperDeleteQueue(args[0], &text);
        } else if (verb == "delete-path") {
            error = HelperDeletePath(args[0], &text);
        } else if (verb == "remove-empty-folder") {
            error = HelperRemoveEmptyFolder(args[0], &text);
        } else if (verb == "make-folder") {
            error = HelperMakeFolder(args[0], &text);
        } else if (verb == "write-file") {
            mode_t mode = args[1] == "0755" ? 0755 : args[1] == "0644" ? 0644 : 0;
            error = HelperWriteFile(args[0], bytes, mode, &text);
        } else {
            error = HelperRunScript(args[0], args[1], kScriptTimeLimit, &text);
        }
    }
    CFRelease(request);
    return Reply(channel, error, text, false) == 0 ? 0 : 4;
}
