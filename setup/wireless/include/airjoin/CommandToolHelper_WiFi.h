#pragma once
// The client through which the setup plug-ins have the root helper do privileged work: each command is
// a typed request (a command name of the helper and its arguments) sent to a fresh run of the helper,
// synchronously, or asynchronously with its replies collected by a 0.2 s timer on the caller's run
// loop. One command runs at a time: a second one while another runs is refused as busy, never run.
// All calls belong to the thread that owns the client.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>
#include <foundation/NSRunLoop.h>
#include <installerhelper/HelperToolRequest.h>

#include <sys/types.h>

// What a command's observer is told: each reply text, and the end of the command.
class HelperToolController {
public:
    virtual ~HelperToolController() = default;
    virtual void setCurrentCommandString(CFStringRef text) = 0;
    virtual void processFinished() = 0;
};

class CommandToolHelper_WiFi : public NSObject {
    QV_OBJECT_CLASS(CommandToolHelper_WiFi)
public:
    ~CommandToolHelper_WiFi() override;

    // Sets the callbacks on. The tool is the helper's path (a name that is no absolute path means the
    // installed helper); the copy name is kept as the tool's name. 0, or with either argument null 0 and
    // nothing else; ENOENT for a missing tool, EPERM for one that others than root (or this user) own
    // or may change.
    long initilizeWithHelperTool(CFStringRef tool, CFStringRef toolName);
    // A "Dummy" request (its verb "check" is polkit's question; the authorization field the request
    // carries is framing, not a credential): 0 when the helper was allowed to run,
    // otherwise the transport, exit (5362 denied, 5363 cancelled, 5364 failed) or reply result.
    long authenticate();
    // A command name of the helper ("DeleteQueue", "DeletePath", "RemoveEmptyFolder") with its
    // arguments. Synchronous: the transport or reply result; 0 after the reply text went to
    // setCommandString and the end was reported. Asynchronous: 0 once started. kHelperBusyErr while
    // another command runs.
    long executeCommand(CFStringRef command, CFArrayRef arguments, bool isAsynchronous);
    // Stops the poll, closes the channel and, while the tool is known, asks the helper to stop it (the
    // result of that request) and waits for it.
    long terminateExecution();
    // One "DeletePath" request per path that exists (a leading "~" is the home folder); the first
    // failure's result, 0 when all went well or none was sent.
    long deleteInstalledFilesAndFolders(CFArrayRef paths);
    // One "RemoveEmptyFolder" request per existing folder; the first failure's result.
    long deleteFoldersIfEmpty(CFArrayRef folders);
    // No copy of the helper is ever made, so there is nothing to delete; the end of later commands is
    // no longer reported. Always 0.
    long deleteHelperToolFiles();

    void asynCommandCallback(NSTimer* timer);
    void executionFinshed();
    void setCommandString(CFStringRef text);
    CFStringRef commandResponse() const { return mOutputString.get(); }
    void setNeedsCallBacks(bool needs) { mNeedCallBacks = needs; }

    const UInt8* authorizationReference() const { return mHasAuthorization ? mAuthorization : nullptr; }
    CFStringRef toolName() const { return mToolName.get(); }
    void setToolName(CFStringRef name) { mToolName = name; }
    CFStringRef helperTool() const { return mHelperTool.get(); }
    void setHelperTool(CFStringRef path) { mHelperTool = path; }
    void setCommandObserver(HelperToolController* observer) { mCommandObserver = observer; }

    bool isCommandRunning() const { return bIsCommandRunning; }
    // The end result of the last asynchronous command (0 success), for the observer's processFinished.
    long lastCommandResult() const { return mLastResult; }
    pid_t runningToolProcess() const { return mChildPID; }

private:
    long sendRequest(CFDictionaryRef request, CFMutableDictionaryRef* reply);
    // Sends command once per path in paths that exists (with foldersOnly, per folder); the first
    // failure is the result, and the rest are still sent.
    long sendForEachPath(CFStringRef command, CFArrayRef paths, bool foldersOnly);
    void stopTimer();
    void reapAborted(pid_t pid);

    UInt8 mAuthorization[kHelperAuthorizationSize] = {};
    bool mHasAuthorization = false;
    int mFdPipe = -1;
    pid_t mChildPID = -1;
    NSRef<NSTimer*> mAsynTimer;
    NSRef<CFStringRef> mHelperTool;
    HelperToolController* mCommandObserver = nullptr; // not retained
    bool bIsCommandRunning = false;
    NSRef<CFStringRef> mToolName;
    bool isRunningFileDeletion = false;
    bool mNeedCallBacks = false;
    NSRef<CFStringRef> mOutputString;
    long mLastResult = 0;
};
