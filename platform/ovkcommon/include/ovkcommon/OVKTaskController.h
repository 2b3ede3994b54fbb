#pragma once
// The base of a setup task of the utility application. The host shows the applicable tasks of the
// selected device, asks each for its group and view, tells it when it becomes active and stops being
// so, asks whether it has unsaved changes and applies them. The task reaches the device and the
// host's progress indicator through the window controller the host gives it. A task is the principal
// class of its plug-in bundle and is made by that name (alloc, then init): its class needs a public
// destructor, or no object of it can be made by name.

#include <ovkcommon/OVKWindowController.h>

class OVKTaskController : public NSObject {
    QV_OBJECT_CLASS(OVKTaskController)
public:
    OVKTaskController* init() { return this; }

    virtual NSInteger taskGroup() { return 0; }
    virtual NSView* taskView() { return nullptr; }
    virtual NSView* firstKeyView() { return nullptr; }
    virtual NSView* lastKeyView() { return nullptr; }
    virtual bool isApplicable() { return true; }
    virtual void taskDidBecameActive() {}
    virtual void taskWillResignActive() {}
    virtual bool isChanged() { return false; }
    virtual void apply(id sender) { (void)sender; }

    // The selected device's printer connection (not owned), null when none is selected.
    NSObject* printerConnection();
    void startIndeterminateProgressWithTitle(CFStringRef title);
    void stopIndeterminateProgress();

    // The host's window controller (not retained), given before the first call.
    OVKWindowController* windowController() const { return windowController_; }
    void setWindowController(OVKWindowController* controller) { windowController_ = controller; }

protected:
    ~OVKTaskController() override = default;

private:
    OVKWindowController* windowController_ = nullptr;
};
