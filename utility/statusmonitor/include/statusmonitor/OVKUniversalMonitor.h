#pragma once
// The status monitor of the utility application: the plug-in's principal class OVKUniversalMonitor
// chooses the monitor of the device (by the configuration's "MonitorClassName", else the large-format
// monitor for its models, else OVKUniversalMonitorImp), which shows the device's state and supplies
// lines with a picture of the device, keeps an alert window when the configuration asks for one, and
// watches whether the device stays reachable.

#include <statusmonitor/OVKMonitorProtocols.h>

#include <ovkcommon/OVKMonitor.h>
#include <ovkcommon/OVKViews.h>

class OVKReachabilityChecker;
class OVKUniversalAlertWindowController;

class OVKUniversalMonitor : public OVKMonitor {
    QV_OBJECT_CLASS(OVKUniversalMonitor)
public:
    // Releases the receiver and answers a new monitor of the chosen class (owned by the caller), or
    // null when the configuration names a class that is not one of the monitors.
    OVKMonitor* initWithPrinterConnection(NSObject* connection) override;
    // The class name the connection's configuration (which may be null) and model choose.
    static CFStringRef monitorClassNameForConnection(OVKInfo* config, CFStringRef modelName);
};

class OVKUniversalMonitorImp : public OVKMonitor, public OVKMonitorHostProtocol {
    QV_OBJECT_CLASS(OVKUniversalMonitorImp)
public:
    OVKUniversalMonitorImp();
    OVKMonitor* initWithPrinterConnection(NSObject* connection) override;

    NSView* view() override; // made on first use
    void start() override;
    void stop() override;
    bool isStarted() override { return state_ == 1; }

    // OVKMonitorHostProtocol
    void setDeviceState(CFStringRef text) override;
    void setSuppliesState(CFStringRef text) override;
    void updateWindowTitle() override;
    OVKUniversalAlertWindowController* alertWindowController() override;
    void postDeviceStatusDidChangeNotificationWithUserInfo(CFDictionaryRef userInfo) override;

    // The reachability checker's delegate calls.
    void notifyAboutDeviceIsNotReachable();
    void notifyAboutPauseUpdatingUI();
    void notifyAboutContinueUpdatingUI();
    // The device picture's callback.
    void retrieveIconDidFinish(CFStringRef model, NSImage* icon);

    // What the view shows (tests and the host's script).
    NSTextField* deviceStateField() const { return deviceStateField_; }
    NSTextField* suppliesStateField() const { return suppliesStateField_; }
    NSTextField* deviceStateCaption() const { return deviceStateCaption_; }
    NSTextField* suppliesStateCaption() const { return suppliesStateCaption_; }
    NSImageView* deviceImageView() const { return deviceImageView_; }
    bool isShowingGenericPicture() const { return genericPicture_; }
    bool isUIUpdatingStopped() const { return isUIUpdatingStopped_; }
    NSObject* monitorImplementor() const { return monitorImplementor_; }
    OVKReachabilityChecker* reachabilityChecker() const { return reachabilityChecker_; }
    OVKUniversalAlertWindowController* alertWindow() const { return alertWindowController_; } // paused or not

protected:
    ~OVKUniversalMonitorImp() override;
    void createView();

private:
    NSRef<OVKGradientView*> view_;
    NSImageView* deviceImageView_ = nullptr; // the view's
    NSTextField* deviceStateCaption_ = nullptr;
    NSTextField* suppliesStateCaption_ = nullptr;
    NSTextField* deviceStateField_ = nullptr;
    NSTextField* suppliesStateField_ = nullptr;
    NSRef<NSObject*> monitorImplementor_;
    NSRef<OVKUniversalAlertWindowController*> alertWindowController_;
    NSRef<OVKReachabilityChecker*> reachabilityChecker_;
    bool isUIUpdatingStopped_ = false;
    int state_ = 0;
    bool genericPicture_ = false;
    bool iconRequested_ = false;
};

// Builds the monitor views' common layout (the gradient view, the picture, two captions and two
// fields) for the monitor as owner; the captions' texts are given.
struct OVKMonitorViewParts {
    OVKGradientView* view;
    NSImageView* image;
    NSTextField* captions[2];
    NSTextField* fields[2];
};
OVKMonitorViewParts OVKLoadMonitorView(CFStringRef firstCaption, CFStringRef secondCaption);
// The device picture for the model: the one fetched before, else the generic one (and a request for
// the device's own to the target). Answers whether the generic picture is shown.
bool OVKShowDevicePicture(NSImageView* view, CFStringRef model, NSObject* target);
