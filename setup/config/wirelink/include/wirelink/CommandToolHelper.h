#pragma once
// wirelink's client of the root helper (the privileged tool): it finds the helper and obtains the
// rights with the helper's "Dummy" request (its verb "check", allowed by polkit). The plug-in runs no
// command through it; the rights and the client are kept in the setup model for the pages after it.
// All calls belong to the thread that owns the client.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>
#include <installerhelper/HelperToolClient.h>

// What a command's observer is told (each reply text, and the end of the command).
class CommandToolHelperObserver {
public:
    virtual void setCurrentCommandString(CFStringRef text) = 0;
    virtual void processFinished() = 0;

protected:
    ~CommandToolHelperObserver() = default;
};

class CommandToolHelper : public NSObject, public HelperToolClient {
    QV_OBJECT_CLASS(CommandToolHelper)
public:
    // No authorization, no command running, callbacks off.
    CommandToolHelper* init() { return this; }

    // Sets the callbacks on. The tool is the helper's path (a name that is no absolute path means the
    // installed helper); the name is kept as the tool's name. 0 (also with either argument null, which
    // changes nothing else); ENOENT for a missing tool, EPERM for one that others than root (or this
    // user) own or may change.
    long initilizeWithHelperTool(CFStringRef tool, CFStringRef toolName);
    // A fresh authorization and a "Dummy" request: 0 when the helper was allowed to run, otherwise the
    // transport, exit (5362 denied, 5363 cancelled, 5364 failed) or reply result.
    long authenticate();
    // No command of this client is ever running: nothing to stop. 0.
    long terminateExecution();
    // No copy of the helper is ever made: nothing to delete. 0.
    long deleteHelperToolFiles();

    const UInt8* authorizationReference() const override {
        return mHasAuthorization ? mAuthorization : nullptr;
    }
    // Takes another client's token (copied; null: none).
    void setAuthorization(const UInt8* token);
    CFStringRef toolName() const override { return mToolName.get(); }
    void setToolName(CFStringRef name) { mToolName = name; }
    CFStringRef helperTool() const override { return mHelperTool.get(); }
    void setHelperTool(CFStringRef path) { mHelperTool = path; }
    void setCommandObserver(CommandToolHelperObserver* observer) { mCommandObserver = observer; }
    CommandToolHelperObserver* commandObserver() const { return mCommandObserver; }
    void setNeedsCallBacks(bool needs) { mNeedCallBacks = needs; }
    bool needsCallBacks() const { return mNeedCallBacks; }

private:
    UInt8 mAuthorization[kHelperAuthorizationSize] = {};
    bool mHasAuthorization = false;
    NSRef<CFStringRef> mHelperTool;
    NSRef<CFStringRef> mToolName;
    CommandToolHelperObserver* mCommandObserver = nullptr; // not retained
    bool mNeedCallBacks = false;
};
