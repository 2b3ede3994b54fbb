// A stand-in helper for the client's tests: reads the token and the request as the helper does, then
// misbehaves as QV_TEST_TOOL_MODE says (replies of any length, bad descriptor lists, exit statuses, a
// signal, progress lines, a long run). Its abort verb is the real helper's. Every run appends its verb
// to the file QV_TEST_TOOL_LOG names.

#include <installerhelper/HelperToolRequest.h>
#include <installerhelper/HelperVerbs.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Writes the length in host byte order, then the body. The two are passed separately so that a
// mode can announce a length that no body follows.
void WriteRaw(const std::string& body, uint32_t length) {
    write(1, &length, sizeof length);
    if (!body.empty()) {
        write(1, body.data(), body.size());
    }
}

// Builds a reply the caller owns; Send releases it, other callers do so themselves. A null text
// leaves the response key out altogether, which is not the same as an empty string.
CFMutableDictionaryRef Reply(long error, const char* text) {
    CFMutableDictionaryRef reply = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    SInt32 e = static_cast<SInt32>(error);
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &e);
    CFDictionarySetValue(reply, kHelperErrorNumberKey, n);
    CFRelease(n);
    if (text != nullptr) {
        CFStringRef t = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
        CFDictionarySetValue(reply, kHelperResponseKey, t);
        CFRelease(t);
    }
    return reply;
}

// Takes over the reply and releases it, so it must not be used afterwards. Intermediate replies go
// out through the async writer, the final one as a plain message.
void Send(CFMutableDictionaryRef reply, bool intermediate) {
    if (intermediate) {
        HelperAsyncWriteResponse(reply, 1);
    } else {
        HelperWriteMessage(1, reply);
    }
    CFRelease(reply);
}

// The two halves of a valid reply with an empty response string; text inserted between them lands
// inside the string element.
const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "<key>com.apple.dts.MoreIsBetter.MoreSec.ErrorNumber</key><integer>0</integer>\n"
                    "<key>Response</key><string>";
const char* kTail = "</string>\n</dict>\n</plist>\n";

} // namespace

int main(int argc, char** argv) {
    // If the client closes the channel early, a write then fails with an error instead of killing
    // this process and changing the exit status the client sees.
    signal(SIGPIPE, SIG_IGN);
    std::string verb = argc > 1 ? argv[1] : "";
    // Logged before anything is read, so a run whose token or request never arrives still counts.
    // Append mode collects the verbs of successive runs in order.
    if (const char* log = std::getenv("QV_TEST_TOOL_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", verb.c_str());
            std::fclose(f);
        }
    }
    UInt8 token[kHelperAuthorizationSize];
    size_t got = 0;
    // A read from a stream may return fewer bytes than asked for. The token has to be consumed
    // whole, because the request's message starts right after it.
    while (got < sizeof token) {
        ssize_t n = read(0, token + got, sizeof token - got);
        if (n <= 0) {
            return 1;
        }
        got += static_cast<size_t>(n);
    }
    CFMutableDictionaryRef request = nullptr;
    if (HelperReadMessage(0, &request) != 0) {
        return 1;
    }
    // Handled before the mode is looked at, so a client can still stop a run while the environment
    // asks for misbehaviour.
    if (verb == "abort") {
        SInt32 pid = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(request, kHelperAbortPIDKey)),
                         kCFNumberSInt32Type, &pid);
        // A failure to stop the process travels in the reply's error number; the exit status is 0
        // either way.
        Send(Reply(HelperAbortTool(pid), "abort"), false);
        CFRelease(request);
        return 0;
    }
    const char* m = std::getenv("QV_TEST_TOOL_MODE");
    // Unset means echo, and an unknown mode ends up there too, through the last branch.
    std::string mode = m ? m : "echo";
    if (mode == "zero") {
        WriteRaw("", 0);
    } else if (mode == "oversize") {
        // One byte over the limit with no body after it: the client has only the length to judge
        // by.
        WriteRaw("", kHelperMaxMessageSize + 1);
    } else if (mode == "max") {
        std::string body = std::string(kHead) + kTail;
        // Pads the string so that envelope and filling together come to exactly
        // kHelperMaxMessageSize, the largest length within the limit.
        body.insert(std::strlen(kHead), std::string(kHelperMaxMessageSize - body.size(), 'x'));
        WriteRaw(body, static_cast<uint32_t>(body.size()));
    } else if (mode == "array") {
        // A well-formed property list whose root is an array where a reply is a dictionary.
        std::string body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array/>\n</plist>\n";
        WriteRaw(body, static_cast<uint32_t>(body.size()));
    } else if (mode == "binary") {
        // An ordinary reply, but encoded as a binary property list instead of XML.
        CFMutableDictionaryRef reply = Reply(0, "binary");
        CFDataRef data =
            CFPropertyListCreateData(nullptr, reply, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
        WriteRaw(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data)),
                 static_cast<uint32_t>(CFDataGetLength(data)));
        CFRelease(data);
        CFRelease(reply);
    } else if (mode == "fds-not-array") {
        CFMutableDictionaryRef reply = Reply(0, "fds");
        // A number stands where the list of descriptors belongs. It is written raw, so the sending
        // code for descriptors never sees it.
        SInt32 five = 5;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &five);
        CFDictionarySetValue(reply, kHelperFDsKey, n);
        CFRelease(n);
        CFDataRef data = CFPropertyListCreateData(nullptr, reply, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        WriteRaw(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data)),
                 static_cast<uint32_t>(CFDataGetLength(data)));
        CFRelease(data);
        CFRelease(reply);
    } else if (mode == "pass-fd") {
        int p[2];
        if (pipe(p) != 0) {
            return 4;
        }
        // Six bytes fit in the pipe's buffer, so this does not block though nobody reads yet.
        // Closing the write end lets the receiver see end of file after "passed".
        write(p[1], "passed", 6);
        close(p[1]);
        CFMutableDictionaryRef reply = Reply(0, "with a descriptor");
        // The list holds the read end by its number in this process. It must stay open until Send
        // has written the reply.
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &p[0]);
        CFArrayRef list =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(&n), 1, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(reply, kHelperFDsKey, list);
        CFRelease(list);
        CFRelease(n);
        Send(reply, false);
    } else if (mode.rfind("exit", 0) == 0) {
        CFRelease(request);
        // The status follows the word directly: "exit3" ends with 3, and a bare "exit" with 0. No
        // reply is written.
        return std::atoi(mode.c_str() + 4);
    } else if (mode == "signal") {
        // SIGKILL cannot be caught or ignored, so the client gets neither a reply nor an exit
        // status.
        raise(SIGKILL);
    } else if (mode == "progress") {
        Send(Reply(0, "installer:%0.99\n"), true);
        Send(Reply(0, "installer:%1\n"), true);
        sleep(30); // the client ends it after the finished-installation line
    } else if (mode == "slow") {
        // One intermediate reply shows that the run has started; the silence after it leaves the
        // client time to abort or give up before "late".
        Send(Reply(0, "working"), true);
        sleep(30);
        Send(Reply(0, "late"), false);
    } else if (mode == "skip-errors") {
        // The error comes in an intermediate reply and the final one reports 0, the reverse of
        // final-error below. The second reply has no text at all.
        Send(Reply(5, "failed step"), true);
        Send(Reply(0, nullptr), true);
        Send(Reply(0, "step two"), true);
        Send(Reply(0, "done"), false);
    } else if (mode == "final-error") {
        Send(Reply(0, "started"), true);
        Send(Reply(2, "no such file"), false);
    } else { // echo: the verb and the request's arguments, one per line
        std::string text = verb;
        CFTypeRef args = CFDictionaryGetValue(request, kHelperArgumentsKey);
        // A request without arguments gives a null args, and the loop ends at once. "delete-path"
        // with "/a" is echoed as the verb, a newline and "/a".
        for (CFIndex i = 0; args && i < CFArrayGetCount(static_cast<CFArrayRef>(args)); ++i) {
            text += "\n" + qv::cf::UTF8(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(args), i));
        }
        // The extra reply goes only to a request that carries an async ID; otherwise the final
        // reply is the single message sent.
        bool async = CFDictionaryContainsKey(request, kHelperAsyncIDKey);
        if (async) {
            Send(Reply(0, "async"), true);
        }
        Send(Reply(0, text.c_str()), false);
    }
    CFRelease(request);
    return 0;
}
