#pragma once
// The host's side of the utility application's windows: the window controller of the main window,
// which the monitors and the tasks reach through their views, and the device it shows.

#include <appkit/NSWindow.h>

// The device a host window shows.
class OVKDevice : public NSObject {
    QV_OBJECT_CLASS(OVKDevice)
public:
    OVKDevice* initWithName(CFStringRef name, CFStringRef uri);
    CFStringRef name() const { return name_; } // not owned; null when the host knows none
    CFStringRef uri() const { return uri_; }   // not owned

private:
    NSRef<CFStringRef> name_, uri_;
};

class OVKWindowController : public NSWindowController {
    QV_OBJECT_CLASS(OVKWindowController)
public:
    // The device the window shows (not owned), null when none is selected.
    virtual OVKDevice* windowDevice() { return nullptr; }
    // The selected device's printer connection (an OVKPrinterConnectionProtocol object; not owned),
    // null when none is selected.
    virtual NSObject* printerConnection() { return nullptr; }
    // A progress indicator on the window, with a title, until it is stopped.
    virtual void startIndeterminateProgressWithTitle(CFStringRef title) { (void)title; }
    virtual void stopIndeterminateProgress() {}

protected:
    ~OVKWindowController() override = default;
};

// The window controller of the view's window (not owned), null when it has none of this kind.
OVKWindowController* OVKWindowControllerOfView(NSView* view);
// Sets the window's title when it differs from the one it has.
void updateWindowWithTitleIfNeeded(NSWindow* window, CFStringRef title);
// The application's name: the localised "CFBundleName" of the main bundle, else its executable's name
// (autoreleased).
CFStringRef OVKApplicationName();
