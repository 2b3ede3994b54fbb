// The root helper's client: typed requests, the asynchronous poll, aborts and deletions.

#include <airjoin/CommandToolHelper_WiFi.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The timer in executeCommand finds its callback by the selector text, so the name given here and
// the one in QV_SEL must stay the same, colon included.
const NSClass& CommandToolHelper_WiFi::classObject() {
    static const NSClass c =
        NSClass::make<CommandToolHelper_WiFi, NSObject>("CommandToolHelper_WiFi")
            .method<&CommandToolHelper_WiFi::asynCommandCallback>("asynCommandCallback:");
    return c;
}
QV_REGISTER_CLASS(CommandToolHelper_WiFi);

namespace {

using qv::cf::UTF8;

CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// The process id travels as a 32-bit number. The dictionary retains it, so the local reference is
// released at once; the caller releases the request.
CFMutableDictionaryRef NewAbortRequest(pid_t pid) {
    CFMutableDictionaryRef request = NewDictionary();
    CFDictionarySetValue(request, kHelperAbortKey, CFSTR("Abort"));
    SInt32 p = pid;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &p);
    CFDictionarySetValue(request, kHelperAbortPIDKey, n);
    CFRelease(n);
    return request;
}

// Null arguments become an empty array, so the request carries the arguments key in either case.
// The caller owns the result.
CFMutableDictionaryRef NewCommandRequest(CFStringRef command, CFArrayRef arguments) {
    CFMutableDictionaryRef request = NewDictionary();
    CFDictionarySetValue(request, kHelperCommandNameKey, command);
    CFArrayRef none = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(request, kHelperArgumentsKey, arguments ? arguments : none);
    CFRelease(none);
    return request;
}

// A reply may carry open descriptors, and releasing the dictionary alone would not close them, so
// they are closed first. Null is accepted, which lets callers use this after a request that
// brought no reply.
void Done(CFMutableDictionaryRef reply) {
    if (reply != nullptr) {
        HelperCloseDescriptorArray(reply);
        CFRelease(reply);
    }
}

// "installer:%" and a number up to the newline, which is exactly 1: a finished installation.
bool IsFinishedProgress(const std::string& text) {
    static const std::string prefix = "installer:%";
    if (text.rfind(prefix, 0) != 0) {
        return false;
    }
    // For "installer:%1\n" the number is "1" and the answer is true; "installer:%0.5\n" gives 0.5
    // and false. Without a newline the count is huge and substr simply takes the rest of the text.
    std::string number = text.substr(prefix.size(), text.find('\n') - prefix.size());
    char* end = nullptr;
    double v = std::strtod(number.c_str(), &end);
    // All three tests are needed: something was parsed, nothing is left over, and the value is 1.
    // So "1.0" counts as finished, while "1 of 2" does not, because parsing stops at the space.
    return end != number.c_str() && *end == '\0' && v == 1.0;
}

// Only a "~" at the very start is replaced: with HOME as "/home/u", "~/x" becomes "/home/u/x".
// Other paths come back unchanged.
std::string ExpandHome(const std::string& path) {
    if (!path.empty() && path[0] == '~') {
        const char* home = std::getenv("HOME");
        return std::string(home ? home : "") + path.substr(1);
    }
    return path;
}

} // namespace

// Any of the three still being set means a command was not cleaned up. After a normal end all are
// cleared and nothing is sent to the helper.
CommandToolHelper_WiFi::~CommandToolHelper_WiFi() {
    if (mChildPID >= 0 || mFdPipe >= 0 || mAsynTimer) {
        terminateExecution();
    }
}

// Answers 0, the errno of a failed stat, or EPERM. With a null argument it answers 0 without
// touching the tool chosen earlier. Otherwise the old tool is forgotten before the checks, so
// after a failure sendRequest refuses with EINVAL instead of using the former one.
long CommandToolHelper_WiFi::initilizeWithHelperTool(CFStringRef tool, CFStringRef toolName) {
    mNeedCallBacks = true;
    if (tool == nullptr || toolName == nullptr) {
        return 0;
    }
    mToolName = static_cast<CFStringRef>(CFAutorelease(CFStringCreateCopy(nullptr, toolName)));
    mHelperTool = nullptr;
    std::string path = qv::cf::UTF8CString(tool).value_or(std::string());
    // A relative path would depend on the working directory, so anything not starting with "/" is
    // replaced by the installed tool's path.
    if (path.empty() || path[0] != '/') {
        path = HelperInstalledToolPath();
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return errno;
    }
    // Only a tool that nobody else could have replaced is run.
    bool owner = st.st_uid == 0 || st.st_uid == geteuid();
    // Mode 0755 passes; 0775 fails because the group may write. As stat follows links, these
    // checks apply to the file a link leads to.
    if (!S_ISREG(st.st_mode) || !owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        (st.st_mode & S_IXUSR) == 0) {
        return EPERM;
    }
    mHelperTool = static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8)));
    return 0;
}

// The synchronous way to the helper, used by everything here except an asynchronous start. The
// reply is cleared first, so callers can pass it to Done whatever the result. A result of 0 only
// says that the exchange worked; the command's own error is in the reply and is read with
// HelperErrorFromReply.
long CommandToolHelper_WiFi::sendRequest(CFDictionaryRef request, CFMutableDictionaryRef* reply) {
    *reply = nullptr;
    if (!mHelperTool || !mHasAuthorization) {
        return EINVAL;
    }
    return HelperExecuteRequest(UTF8(mHelperTool.get()).c_str(), mAuthorization, request, reply);
}

long CommandToolHelper_WiFi::authenticate() {
    // The request format's authorization field: zeros, as nothing checks it (polkit authorises each run
    // of the helper and its verb).
    std::memset(mAuthorization, 0, sizeof mAuthorization);
    // Set before the request goes out, because sendRequest refuses to send while the flag is
    // false.
    mHasAuthorization = true;
    CFMutableDictionaryRef request = NewDictionary();
    CFDictionarySetValue(request, kHelperCommandNameKey, kHelperCommandDummy);
    CFMutableDictionaryRef reply = nullptr;
    long result = sendRequest(request, &reply);
    CFRelease(request);
    // The transport's error wins; only after a working exchange is there a reply whose error can
    // be read.
    if (result == 0) {
        result = HelperErrorFromReply(reply);
    }
    Done(reply);
    return result;
}

// May be called repeatedly. The timer repeats, so it has to be invalidated as well as dropped, or
// it would go on firing.
void CommandToolHelper_WiFi::stopTimer() {
    if (mAsynTimer) {
        mAsynTimer->invalidate();
        mAsynTimer = nullptr;
    }
}

// Collects the ended helper so that no zombie stays behind. It blocks the calling thread
// meanwhile: up to 500 tries with 10 ms between them.
void CommandToolHelper_WiFi::reapAborted(pid_t pid) {
    // The helper ends on the abort; one that does not within 5 s is killed when it runs as this user.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // With WNOHANG, 0 means still running. An error other than EINTR, such as ECHILD, means
        // there is no child left to wait for.
        if (r == pid || (r < 0 && errno != EINTR)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Runs one command and refuses a second while an asynchronous one is under way. Synchronously it
// blocks, hands the output to the observer and returns the command's error. Asynchronously it
// returns once the helper has started: 0 then means only "started", the output arrives through
// asynCommandCallback and a later failure is kept in mLastResult.
long CommandToolHelper_WiFi::executeCommand(CFStringRef command, CFArrayRef arguments, bool isAsynchronous) {
    if (bIsCommandRunning) {
        return kHelperBusyErr; // the running command goes on; this one is not run
    }
    if (command == nullptr) {
        return EINVAL;
    }
    CFMutableDictionaryRef request = NewCommandRequest(command, arguments);
    long result = 0;
    if (isAsynchronous) {
        if (!mHelperTool || !mHasAuthorization) {
            result = EINVAL;
        } else {
            result = HelperAsyncExecuteRequest(UTF8(mHelperTool.get()).c_str(), mAuthorization, request,
                                               &mFdPipe, &mChildPID);
        }
        // The timer and the running flag are set only for a helper that really started; otherwise
        // the flag would block all later commands with kHelperBusyErr.
        if (result == 0) {
            mLastResult = 0;
            // Looks for replies five times a second, until terminateExecution stops it.
            mAsynTimer = NSTimer::scheduledTimerWithTimeInterval(
                0.2, NSId(this), QV_SEL("asynCommandCallback:"), nullptr, true);
            bIsCommandRunning = true;
        }
        CFRelease(request);
        return result;
    }
    CFMutableDictionaryRef reply = nullptr;
    result = sendRequest(request, &reply);
    CFRelease(request);
    if (result == 0) {
        result = HelperErrorFromReply(reply);
    }
    // The observer receives the text before it is told of the end. On failure it is told nothing;
    // the caller learns of it from the result. A response that is not a string counts as empty
    // text.
    if (result == 0) {
        CFTypeRef text = CFDictionaryGetValue(reply, kHelperResponseKey);
        setCommandString(text && CFGetTypeID(text) == CFStringGetTypeID() ? static_cast<CFStringRef>(text)
                                                                          : CFSTR(""));
        executionFinshed();
    }
    Done(reply);
    return result;
}

// One tick of the poll. It takes every reply that is already waiting, passes the texts on, and
// finishes the command when the tool has ended, the exchange fails or the text reports a complete
// installation.
void CommandToolHelper_WiFi::asynCommandCallback(NSTimer*) {
    // Without a pipe or a process there is nothing to poll, so the command is wound up instead of
    // ticking on.
    if (mFdPipe < 0 || mChildPID < 0) {
        executionFinshed();
        return;
    }
    bool done = false;
    bool ended = false; // the tool's channel is closed and the tool reaped
    for (;;) {
        CFMutableDictionaryRef reply = nullptr;
        long result = HelperAsyncGetResponse(mFdPipe, mChildPID, &reply, &ended);
        if (result != 0) {
            mLastResult = result;
            ended = true;
            break;
        }
        // No reply and no error: nothing more is waiting for now, and the next tick goes on,
        // unless the tool has ended.
        if (reply == nullptr) {
            break;
        }
        CFTypeRef text = CFDictionaryGetValue(reply, kHelperResponseKey);
        long error = HelperErrorFromReply(reply);
        // An error in a reply before the last one is not recorded, and its text is not passed on
        // either.
        if (error != 0 && ended) {
            mLastResult = error; // the final reply says the command failed
        }
        if (error == 0 && text != nullptr && CFGetTypeID(text) == CFStringGetTypeID()) {
            done = IsFinishedProgress(UTF8(static_cast<CFStringRef>(text)));
            setCommandString(static_cast<CFStringRef>(text));
        }
        Done(reply);
        if (ended || done) {
            break;
        }
    }
    // Forgotten before executionFinshed runs: terminateExecution would otherwise close a
    // descriptor number that may already belong to something else, and send an abort for a process
    // that has been reaped.
    if (ended) {
        mFdPipe = -1;
        mChildPID = -1;
    }
    // When only done is set, the pipe and process id are still in place, so terminateExecution
    // closes the pipe and aborts the helper. The text "installer:%1" thus ends the command even if
    // the tool has not closed its side.
    if (ended || done) {
        executionFinshed();
    }
}

void CommandToolHelper_WiFi::executionFinshed() {
    if (isRunningFileDeletion) {
        return;
    }
    // Comes before the observer is told, so that the running flag is already clear and the
    // observer may start the next command from processFinished.
    terminateExecution();
    if (mNeedCallBacks && mCommandObserver != nullptr) {
        mCommandObserver->processFinished();
    }
}

// The text is stored whether or not someone listens, so the latest output can be read later too.
void CommandToolHelper_WiFi::setCommandString(CFStringRef text) {
    mOutputString = text;
    if (mNeedCallBacks && mCommandObserver != nullptr) {
        mCommandObserver->setCurrentCommandString(text);
    }
}

// Stops polling first, so that no tick meets half-cleared state, then closes the pipe, asks the
// helper to abort the process and waits for it to end. With nothing running it only clears the
// flag and answers 0. The answer is the abort request's result, not the command's.
long CommandToolHelper_WiFi::terminateExecution() {
    NSRef<CommandToolHelper_WiFi*> keep(this); // the timer held the last reference maybe
    stopTimer();
    if (mFdPipe >= 0) {
        close(mFdPipe);
        mFdPipe = -1;
    }
    long result = 0;
    if (mChildPID >= 0) {
        pid_t pid = mChildPID;
        CFMutableDictionaryRef request = NewAbortRequest(pid);
        CFMutableDictionaryRef reply = nullptr;
        result = sendRequest(request, &reply);
        CFRelease(request);
        if (result == 0) {
            result = HelperErrorFromReply(reply);
        }
        Done(reply);
        // Done even when the abort request failed, since the child still has to be collected.
        reapAborted(pid);
        mChildPID = -1;
    }
    bIsCommandRunning = false;
    return result;
}

// Sends one synchronous request per path. A failure does not stop the others, and the first error
// is the one returned: results 0, 5, 7 give 5. A null list gives 0, and so does one whose entries
// are all skipped.
long CommandToolHelper_WiFi::sendForEachPath(CFStringRef command, CFArrayRef paths, bool foldersOnly) {
    long result = 0;
    for (CFIndex i = 0; paths != nullptr && i < CFArrayGetCount(paths); ++i) {
        // Neither a text nor one with a NUL inside, which would name a shorter path for the helper.
        std::optional<std::string> text = qv::cf::UTF8CString(CFArrayGetValueAtIndex(paths, i));
        if (!text) {
            continue;
        }
        std::string path = ExpandHome(*text);
        // lstat looks at the entry itself and not at a link's target, so with foldersOnly a link
        // to a folder is skipped.
        struct stat st {};
        // Nothing there is nothing to do (the helper itself refuses links).
        if (lstat(path.c_str(), &st) != 0 || (foldersOnly && !S_ISDIR(st.st_mode))) {
            continue;
        }
        // The array retains the text and the request retains the array; all three local references
        // are released after the exchange, in every pass of the loop.
        CFStringRef arg = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        CFArrayRef args =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(&arg), 1, &kCFTypeArrayCallBacks);
        CFMutableDictionaryRef request = NewCommandRequest(command, args);
        CFMutableDictionaryRef reply = nullptr;
        long r = sendRequest(request, &reply);
        if (r == 0) {
            r = HelperErrorFromReply(reply);
        }
        Done(reply);
        CFRelease(request);
        CFRelease(args);
        CFRelease(arg);
        if (result == 0) {
            result = r;
        }
    }
    return result;
}

long CommandToolHelper_WiFi::deleteInstalledFilesAndFolders(CFArrayRef paths) {
    return sendForEachPath(kHelperCommandDeletePath, paths, false);
}

long CommandToolHelper_WiFi::deleteFoldersIfEmpty(CFArrayRef folders) {
    // True for foldersOnly: plain files in the list are passed over without a request.
    return sendForEachPath(kHelperCommandRemoveEmptyFolder, folders, true);
}

long CommandToolHelper_WiFi::deleteHelperToolFiles() {
    isRunningFileDeletion = true;
    return 0;
}
