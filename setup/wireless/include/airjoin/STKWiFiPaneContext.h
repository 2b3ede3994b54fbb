#pragma once
// What the inner panes of the wireless setup need of the plug-in that shows them: the host's model,
// the data store the panes share, moves between panes by name with the go-back stack, the page's
// buttons and titles, the device, and alerts shown as sheets on the host window. The panes call it on
// the main thread only.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <functional>
#include <string>
#include <vector>

// The pane names and the directions of a move are the principal's.
#include <airjoin/STKSetupWiFiInterface.h>

// Return codes of an alert's buttons: default 1, alternate 0, other -1.
enum : long { kSTKAlertDefault = 1, kSTKAlertAlternate = 0, kSTKAlertOther = -1 };

struct STKPaneAlert {
    std::string name;  // which alert, for the pane's own bookkeeping and the tests
    std::string title; // shown texts
    std::string text;
    std::string defaultButton;   // "" for the platform's "OK"
    std::string alternateButton; // "" for none
};

class STKWiFiPaneContext {
public:
    virtual ~STKWiFiPaneContext() = default;

    // The host's model (values not owned by the caller).
    virtual id modelObjectForKey(CFStringRef key) = 0;
    virtual void setModelObject(id object, CFStringRef key) = 0;
    // The data store the panes share.
    virtual id pluginDataStoreObjectForKey(CFStringRef key) = 0;
    virtual void setPluginDataStoreObjct(id object, CFStringRef key) = 0;

    // Moves.
    virtual void setCurrentAction(int action) = 0;
    virtual void gotoPaneNamed(CFStringRef name) = 0;
    virtual void gotoNextPane() = 0;
    virtual void addGoBackPluginName(CFStringRef name) = 0;
    virtual CFStringRef goBackPaneName() = 0; // the last name; null when the stack is empty
    virtual void gotoNextPlugin() = 0;
    // The host has a page before the plug-in's, for a Go Back that leaves the plug-in backwards.
    virtual bool hasPreviousPlugin() { return true; }

    // The page.
    virtual void setIsButtonEnabled(int button, bool enabled) = 0;
    virtual void setIsButtonHidden(int button, bool hidden) = 0;
    virtual void setButtonTitle(int button, CFStringRef title) = 0;
    virtual void setInnerPaneTitle(CFStringRef title) = 0;
    virtual void setInnerPaneSubTitle(CFStringRef subTitle) = 0;

    // The device.
    virtual CFStringRef deviceSetupPluginPath() = 0; // null when there is none
    virtual bool isDeviceConnectedToUSB() = 0;
    virtual bool isConfirmMacPaneCanBeLoaded() = 0;
    virtual bool isSetupAssistantApp() = 0;

    // Shows the alert as a sheet; done gets the return code when it closes.
    virtual void presentAlert(const STKPaneAlert& alert, std::function<void(long)> done) = 0;
};

// ---- helpers the panes share ----
// A data-store or model entry read as a boolean (a missing or non-boolean entry is NO).
bool STKBoolValue(id value);
// The device dictionary of the host's model (not owned), null when missing.
CFDictionaryRef STKDeviceDictionaryOf(STKWiFiPaneContext* context);
// Text in UTF-8; "" for null (the layer's one conversion, under the panes' name).
inline std::string STKUTF8(CFStringRef text) {
    return qv::cf::UTF8(text);
}
CFStringRef STKCreateString(const std::string& utf8); // the caller owns it
