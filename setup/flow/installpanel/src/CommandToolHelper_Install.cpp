// The install plug-in's client of the root helper: typed requests, the asynchronous poll and aborts.

#include <installpanel/CommandToolHelper_Install.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Sends commands to a separate helper process and passes their text and their end to one observer.
// A synchronous command is answered inside executeCommand. An asynchronous one leaves a child
// process and a pipe, and both a repeating timer and a watcher thread lead back to
// asynCommandCallback on the run loop's thread. The watcher reads no replies: it signals a run
// loop source, then rests until the callback has emptied the pipe and armed it again. A tool must
// be set, and authenticate or setAuthorization called, before requests are accepted.
const NSClass& CommandToolHelper_Install::classObject() {
    static const NSClass c =
        NSClass::make<CommandToolHelper_Install, NSObject>("CommandToolHelper_Install")
            .method<&CommandToolHelper_Install::asynCommandCallback>("asynCommandCallback:");
    return c;
}
QV_REGISTER_CLASS(CommandToolHelper_Install);

namespace {

using qv::cf::UTF8;

CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// The caller owns the request. The arguments key is set even without arguments, to an empty array;
// the data key is left out when there is no data.
CFMutableDictionaryRef NewCommandRequest(CFStringRef command, CFArrayRef arguments, CFDataRef data) {
    CFMutableDictionaryRef request = NewDictionary();
    CFDictionarySetValue(request, kHelperCommandNameKey, command);
    CFArrayRef none = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(request, kHelperArgumentsKey, arguments ? arguments : none);
    CFRelease(none);
    if (data != nullptr) {
        CFDictionarySetValue(request, kHelperDataKey, data);
    }
    return request;
}

// Descriptors carried by the reply are closed before the dictionary that lists them is released.
// Null is accepted because CFRelease does not take it.
void Done(CFMutableDictionaryRef reply) {
    if (reply != nullptr) {
        HelperCloseDescriptorArray(reply);
        CFRelease(reply);
    }
}

// The text belongs to the reply, so it must be used before Done. A missing entry or one of another
// type gives null.
CFStringRef ReplyText(CFDictionaryRef reply) {
    CFTypeRef text = reply != nullptr ? CFDictionaryGetValue(reply, kHelperResponseKey) : nullptr;
    return text != nullptr && CFGetTypeID(text) == CFStringGetTypeID() ? static_cast<CFStringRef>(text)
                                                                       : nullptr;
}

// "installer:%" and a number up to the newline, which is exactly 1: a finished installation.
bool IsFinishedProgress(const std::string& text) {
    static const std::string prefix = "installer:%";
    if (text.rfind(prefix, 0) != 0) {
        return false;
    }
    // Without a newline, find gives npos, and the huge length left after the subtraction makes
    // substr take the rest. "installer:%1.000000\n" gives "1.000000" and true; "installer:%0.5\n"
    // gives false.
    std::string number = text.substr(prefix.size(), text.find('\n') - prefix.size());
    char* end = nullptr;
    double v = std::strtod(number.c_str(), &end);
    return end != number.c_str() && *end == '\0' && v == 1.0;
}

} // namespace

CommandToolHelper_Install::~CommandToolHelper_Install() {
    if (mChildPID >= 0 || mFdPipe >= 0 || mAsynTimer) {
        terminateExecution();
    }
    // Destroying a std::thread that is still joinable ends the process, so the watcher is joined
    // here in any case.
    stopWatcher();
}

void CommandToolHelper_Install::performReplies(void* info) {
    static_cast<CommandToolHelper_Install*>(info)->asynCommandCallback(nullptr);
}

void CommandToolHelper_Install::startWatcher() {
    stopWatcher();
    if (pipe2(mStopPipe, O_CLOEXEC) != 0) {
        mStopPipe[0] = mStopPipe[1] = -1;
        return; // the timer alone reads the replies
    }
    CFRunLoopSourceContext context{};
    // The context has no retain callback, so the source does not keep this object alive;
    // stopWatcher must invalidate it first.
    context.info = this;
    context.perform = &CommandToolHelper_Install::performReplies;
    mRepliesSource = CFRunLoopSourceCreate(nullptr, 0, &context);
    mRunLoop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(mRunLoop, mRepliesSource, kCFRunLoopDefaultMode);
    {
        std::lock_guard<std::mutex> lock(mWatchLock);
        mArmed = true;
        // stopWatcher leaves this true, and a new thread would return at once if it were not
        // reset.
        mStopping = false;
    }
    // The thread gets copies of the descriptors, because the members are set to -1 on the other
    // thread.
    mWatcher = std::thread(&CommandToolHelper_Install::watch, this, mFdPipe, mStopPipe[0]);
}

void CommandToolHelper_Install::watch(int fd, int stop) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mWatchLock);
            // poll reports unread data again and again, so without this pause the loop would spin
            // and signal repeatedly for the same replies.
            mWatchArmed.wait(lock, [&] { return mArmed || mStopping; });
            if (mStopping) {
                return;
            }
        }
        struct pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 || (p[1].revents & (POLLIN | POLLHUP))) {
            return;
        }
        if (p[0].revents != 0) {
            {
                std::lock_guard<std::mutex> lock(mWatchLock);
                mArmed = false; // until the replies were read
            }
            // Signalling does not wake a sleeping run loop, so the wake-up must follow.
            CFRunLoopSourceSignal(mRepliesSource);
            CFRunLoopWakeUp(mRunLoop);
        }
    }
}

void CommandToolHelper_Install::stopWatcher() {
    if (mWatcher.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mWatchLock);
            mStopping = true;
        }
        // The watcher can be waiting in two places: the notify reaches it at the condition
        // variable, the byte in poll. The byte stays in the pipe, so it also works when poll is
        // entered later.
        mWatchArmed.notify_all();
        char byte = 0;
        ssize_t ignored = write(mStopPipe[1], &byte, 1);
        (void)ignored;
        // The thread uses the stop pipe and the source, so both are given up only after the join.
        mWatcher.join();
    }
    for (int& fd : mStopPipe) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    if (mRepliesSource != nullptr) {
        CFRunLoopSourceInvalidate(mRepliesSource);
        CFRelease(mRepliesSource);
        mRepliesSource = nullptr;
    }
}

// Returns 0, an errno value or EPERM. Null arguments return 0 and leave the stored tool as it was;
// a path that is empty or not absolute is replaced by the installed tool's. After a failed check
// no tool is set, so later requests answer EINVAL.
long CommandToolHelper_Install::initilizeWithHelperTool(CFStringRef tool, CFStringRef toolName) {
    mNeedCallBacks = true;
    if (tool == nullptr || toolName == nullptr) {
        return 0;
    }
    mToolName = NSAutorelease(CFStringCreateCopy(nullptr, toolName));
    mHelperTool = nullptr;
    std::string path = qv::cf::UTF8CString(tool).value_or(std::string());
    if (path.empty() || path[0] != '/') {
        path = HelperInstalledToolPath();
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return errno;
    }
    // Only a tool that nobody else could have replaced is run.
    bool owner = st.st_uid == 0 || st.st_uid == geteuid();
    // Mode 0755 passes; 0775 fails for the group's write bit and 0644 for the owner's missing
    // execute bit.
    if (!S_ISREG(st.st_mode) || !owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        (st.st_mode & S_IXUSR) == 0) {
        return EPERM;
    }
    mHelperTool = NSAutorelease(CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8));
    return 0;
}

// Null withdraws the authorization, and requests are then refused until it is set again. Otherwise
// reference must point to at least sizeof mAuthorization bytes, which are copied.
void CommandToolHelper_Install::setAuthorization(const UInt8* reference) {
    mHasAuthorization = reference != nullptr;
    if (reference != nullptr) {
        std::memcpy(mAuthorization, reference, sizeof mAuthorization);
    }
}

// The result tells only how the sending went; when it is 0, callers read the command's own error
// from the reply with HelperErrorFromReply. They own the reply and hand it to Done.
long CommandToolHelper_Install::sendRequest(CFDictionaryRef request, CFMutableDictionaryRef* reply) {
    *reply = nullptr;
    if (!mHelperTool || !mHasAuthorization) {
        return EINVAL;
    }
    return HelperExecuteRequest(UTF8(mHelperTool.get()).c_str(), mAuthorization, request, reply);
}

long CommandToolHelper_Install::authenticate() {
    // The request format's authorization field: zeros, as nothing checks it.
    std::memset(mAuthorization, 0, sizeof mAuthorization);
    // Set before the dummy command is sent, because sendRequest refuses without it.
    mHasAuthorization = true;
    CFMutableDictionaryRef request = NewDictionary();
    CFDictionarySetValue(request, kHelperCommandNameKey, kHelperCommandDummy);
    CFMutableDictionaryRef reply = nullptr;
    long result = sendRequest(request, &reply);
    CFRelease(request);
    if (result == 0) {
        result = HelperErrorFromReply(reply);
    }
    Done(reply);
    return result;
}

void CommandToolHelper_Install::stopTimer() {
    if (mAsynTimer) {
        mAsynTimer->invalidate();
        mAsynTimer = nullptr;
    }
}

void CommandToolHelper_Install::reapAborted(pid_t pid) {
    // The helper ends on the abort; one that does not within 5 s is killed when it runs as this user.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // An error other than EINTR, such as ECHILD, means there is no child left to collect.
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

// For an asynchronous command 0 means only that it has started; its outcome comes later through
// mLastResult and the observer. A synchronous one returns the outcome itself.
long CommandToolHelper_Install::executeCommand(CFStringRef command, CFArrayRef arguments, bool isAsynchronous,
                                               CFDataRef data) {
    if (bIsCommandRunning) {
        return kHelperBusyErr; // the running command goes on; this one is not run
    }
    if (command == nullptr) {
        return EINVAL;
    }
    CFMutableDictionaryRef request = NewCommandRequest(command, arguments, data);
    long result = 0;
    if (isAsynchronous) {
        if (!mHelperTool || !mHasAuthorization) {
            result = EINVAL;
        } else {
            result = HelperAsyncExecuteRequest(UTF8(mHelperTool.get()).c_str(), mAuthorization, request,
                                               &mFdPipe, &mChildPID);
        }
        if (result == 0) {
            // Cleared so that asynCommandCallback can keep the first error of this command.
            mLastResult = 0;
            mAsynTimer = NSTimer::scheduledTimerWithTimeInterval(0.2, NSId(this), QV_SEL("asynCommandCallback:"),
                                                                 nullptr, true);
            bIsCommandRunning = true;
            startWatcher();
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
    mLastResult = result;
    if (reply != nullptr) {
        CFStringRef text = ReplyText(reply);
        // The observer gets the text before the end. Without a reply neither callback comes, and
        // the caller has just the return value.
        setCommandString(text != nullptr ? text : CFSTR(""));
        executionFinshed();
    }
    Done(reply);
    return result;
}

void CommandToolHelper_Install::asynCommandCallback(NSTimer*) {
    // Ending the command drops the timer's reference and the observer may drop its own; this one
    // keeps the object alive until the return.
    NSRef<CommandToolHelper_Install*> keep(this);
    if (mFdPipe < 0 || mChildPID < 0) {
        executionFinshed();
        return;
    }
    bool done = false;
    bool ended = false; // the tool's channel is closed and the tool reaped
    // One wake-up can stand for several replies, so the loop reads until none is left, the command
    // ends or reading fails.
    for (;;) {
        CFMutableDictionaryRef reply = nullptr;
        long result = HelperAsyncGetResponse(mFdPipe, mChildPID, &reply, &ended);
        if (reply != nullptr && ended) {
            // The final reply: how the command went, and its last text (a failure's too).
            long error = HelperErrorFromReply(reply);
            if (error != 0) {
                mLastResult = error;
            }
        }
        if (result != 0) {
            // An error from the final reply is kept in preference to one from reading.
            if (mLastResult == 0) {
                mLastResult = result;
            }
            ended = true;
            Done(reply);
            break;
        }
        if (reply == nullptr) {
            break;
        }
        if (CFStringRef text = ReplyText(reply)) {
            // Progress of exactly 1 counts as the end even while the tool still runs;
            // terminateExecution then closes the channel and aborts it.
            done = IsFinishedProgress(UTF8(text));
            setCommandString(text);
        }
        Done(reply);
        if (ended || done) {
            break;
        }
    }
    if (ended) {
        // Given up before executionFinshed, or terminateExecution would close the descriptor and
        // send an abort for a child that is gone.
        mFdPipe = -1;
        mChildPID = -1;
    }
    if (ended || done) {
        executionFinshed();
    } else {
        // Look again for the next replies.
        {
            std::lock_guard<std::mutex> lock(mWatchLock);
            mArmed = true;
        }
        mWatchArmed.notify_all();
    }
}

// Cleaning up comes first because it clears bIsCommandRunning: the observer can then start its
// next command from within processFinished without getting kHelperBusyErr.
void CommandToolHelper_Install::executionFinshed() {
    terminateExecution();
    if (mNeedCallBacks && mCommandObserver != nullptr) {
        mCommandObserver->processFinished();
    }
}

void CommandToolHelper_Install::setCommandString(CFStringRef text) {
    mOutputString = text;
    if (mNeedCallBacks && mCommandObserver != nullptr) {
        mCommandObserver->setCurrentCommandString(text);
    }
}

// Serves as the normal clean-up too: with no child left it stops the timer and the watcher, closes
// the channel and returns 0. With a child it returns the abort request's result and can block for
// seconds in reapAborted.
long CommandToolHelper_Install::terminateExecution() {
    NSRef<CommandToolHelper_Install*> keep(this); // the timer held the last reference maybe
    stopTimer();
    stopWatcher(); // before the channel it watches is closed
    if (mFdPipe >= 0) {
        close(mFdPipe);
        mFdPipe = -1;
    }
    long result = 0;
    if (mChildPID >= 0) {
        pid_t pid = mChildPID;
        CFMutableDictionaryRef request = NewDictionary();
        CFDictionarySetValue(request, kHelperAbortKey, CFSTR("Abort"));
        SInt32 p = pid;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &p);
        CFDictionarySetValue(request, kHelperAbortPIDKey, n);
        CFRelease(n);
        CFMutableDictionaryRef reply = nullptr;
        result = sendRequest(request, &reply);
        CFRelease(request);
        if (result == 0) {
            result = HelperErrorFromReply(reply);
        }
        Done(reply);
        reapAborted(pid);
        mChildPID = -1;
    }
    bIsCommandRunning = false;
    return result;
}

// Goes on after a failure and returns the first error. Whether a folder is empty is left to the
// helper's command.
long CommandToolHelper_Install::deleteFoldersIfEmpty(CFArrayRef folders) {
    long result = 0;
    for (CFIndex i = 0; folders != nullptr && i < CFArrayGetCount(folders); ++i) {
        std::optional<std::string> text = qv::cf::UTF8CString(CFArrayGetValueAtIndex(folders, i));
        if (!text) {
            continue;
        }
        std::string path = *text;
        // With HOME set to "/home/u", "~/Library/X" becomes "/home/u/Library/X".
        if (!path.empty() && path[0] == '~') {
            const char* home = std::getenv("HOME");
            path = std::string(home ? home : "") + path.substr(1);
        }
        struct stat st {};
        // lstat does not follow a link in the last part of the path, so a link to a folder is
        // passed over, as a missing path is, without an error.
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        CFStringRef arg = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        CFArrayRef args = CFArrayCreate(nullptr, reinterpret_cast<const void**>(&arg), 1, &kCFTypeArrayCallBacks);
        CFMutableDictionaryRef request = NewCommandRequest(kHelperCommandRemoveEmptyFolder, args, nullptr);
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
