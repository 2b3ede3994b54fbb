#pragma once
// The install plug-in's client of the root helper: each command is a typed request (a command name of
// the helper and its arguments, and for "WriteFile" the bytes) sent to a fresh run of the helper,
// synchronously, or asynchronously with its replies collected on the caller's run loop by a 0.2 s
// timer and, as soon as a reply arrives, by a source that a watching thread signals (so that a
// finished package is followed at once, not at the next tick). One command runs at a time: a second one while another runs is refused as busy, never run, so
// work that may overlap a running installation uses a second client. All calls belong to the thread
// that owns the client.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>
#include <foundation/NSRunLoop.h>
#include <installerhelper/HelperToolRequest.h>

#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>

// What a command's observer is told: each reply text, and the end of the command.
class CommandToolObserver_Install {
public:
    virtual ~CommandToolObserver_Install() = default;
    virtual void setCurrentCommandString(CFStringRef text) = 0;
    virtual void processFinished() = 0;
};

class CommandToolHelper_Install : public NSObject {
    QV_OBJECT_CLASS(CommandToolHelper_Install)
public:
    ~CommandToolHelper_Install() override;

    // Sets the callbacks on. The tool is the helper's path (a name that is no absolute path means the
    // installed helper); the copy name is kept as the tool's name. 0, also with either argument null;
    // ENOENT for a missing tool, EPERM for one that others than root (or this user) own or may change.
    long initilizeWithHelperTool(CFStringRef tool, CFStringRef toolName);
    // A "Dummy" request (polkit's question for the verb "check"): 0 when the helper was allowed to run,
    // otherwise the transport, exit (5362 denied, 5363 cancelled, 5364 failed) or reply result.
    long authenticate();
    // A command name of the helper with its arguments (and, for "WriteFile", data). Synchronous: the
    // transport or reply result, after the reply text went to the observer and the end was reported.
    // Asynchronous: 0 once started; every reply text goes to the observer, the final one too when the
    // command failed, then the end (lastCommandResult() tells how it went). kHelperBusyErr while another
    // command runs.
    long executeCommand(CFStringRef command, CFArrayRef arguments, bool isAsynchronous,
                        CFDataRef data = nullptr);
    // Stops the poll, closes the channel and, while the tool is known, asks the helper to stop it.
    long terminateExecution();
    // One "RemoveEmptyFolder" request per existing folder (a leading "~" is the home folder); the first
    // failure's result.
    long deleteFoldersIfEmpty(CFArrayRef folders);

    void asynCommandCallback(NSTimer* timer);
    void setNeedsCallBacks(bool needs) { mNeedCallBacks = needs; }
    bool needsCallBacks() const { return mNeedCallBacks; }

    const UInt8* authorizationReference() const { return mHasAuthorization ? mAuthorization : nullptr; }
    // Shares another client's authorization (copied; nothing in it is a secret: polkit authorises each
    // run of the helper and its verb).
    void setAuthorization(const UInt8* reference);
    CFStringRef toolName() const { return mToolName.get(); }
    void setToolName(CFStringRef name) { mToolName = name; }
    CFStringRef helperTool() const { return mHelperTool.get(); }
    void setHelperTool(CFStringRef path) { mHelperTool = path; }
    void setCommandObserver(CommandToolObserver_Install* observer) { mCommandObserver = observer; }

    bool isCommandRunning() const { return bIsCommandRunning; }
    long lastCommandResult() const { return mLastResult; }
    CFStringRef commandResponse() const { return mOutputString.get(); }

private:
    long sendRequest(CFDictionaryRef request, CFMutableDictionaryRef* reply);
    void executionFinshed();
    void setCommandString(CFStringRef text);
    void stopTimer();
    void reapAborted(pid_t pid);
    void startWatcher();
    void stopWatcher();
    void watch(int fd, int stop);
    static void performReplies(void* info);

    UInt8 mAuthorization[kHelperAuthorizationSize] = {};
    bool mHasAuthorization = false;
    int mFdPipe = -1;
    pid_t mChildPID = -1;
    NSRef<NSTimer*> mAsynTimer;
    NSRef<CFStringRef> mHelperTool;
    CommandToolObserver_Install* mCommandObserver = nullptr; // not retained
    bool bIsCommandRunning = false;
    NSRef<CFStringRef> mToolName;
    bool mNeedCallBacks = false;
    NSRef<CFStringRef> mOutputString;
    long mLastResult = 0;

    // The reply watcher: a thread that waits for the channel to become readable, signals the source and
    // waits until the replies were read before it looks again.
    std::thread mWatcher;
    int mStopPipe[2] = {-1, -1};
    CFRunLoopSourceRef mRepliesSource = nullptr;
    CFRunLoopRef mRunLoop = nullptr;
    std::mutex mWatchLock;
    std::condition_variable mWatchArmed;
    bool mArmed = true;
    bool mStopping = false;
};
