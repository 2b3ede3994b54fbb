#pragma once
// The base class of the wireless setup's panes, and what a pane gives the principal that shows it.
//
// A pane is made by its class name with initWithDevice(deviceURI, principal); each pane class
// overrides that call and passes its nib name to the base initialiser. The principal then asks it:
//   pluginView()          its view (the nib is loaded once); null: the pane shows nothing now, and
//                         the principal moves on in the direction of the move (or the pane moved by
//                         itself to a named pane or set a direction before it answered);
//   hasUI()               NO: the pane never has a view (the search for a pane to show stops on it);
//   innerPaneSubTitle()   the subtitle shown with its view (its title it sets itself, with
//                         setInnerPaneTitle, when it is entered);
//   didEnterPluginView()  its view is on screen;
//   performButtonNAction  YES: the pane is done in that direction; NO: it stays, or moved by itself.
// What panes share lives in the principal's data store (pluginDataStoreObjectForKey and
// setPluginDataStoreObjct), under the keys of STKSetupWiFiInterface.h. A pane that moves on forwards
// pushes its own pane name with addGoBackPluginName, so that Go Back returns to it.
//
// Everything here runs on the host's main thread.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

class STKSetupWiFiInterface;

class STKWiFiHandler : public NSObject {
    QV_OBJECT_CLASS(STKWiFiHandler)
public:
    // Overridden by every pane, which calls the three-argument form with its nib name. The base class
    // releases itself and answers null.
    virtual STKWiFiHandler* initWithDevice(CFStringRef deviceURI, STKSetupWiFiInterface* panelController);
    // Null (after releasing itself) when isValidController answers NO or without a principal.
    // Otherwise keeps the nib name (when given) and a copy of the device URI, keeps the principal
    // (not retained: the principal owns its panes, which it lets go of before it goes), makes an
    // instance of the device setup plug-in's principal class, copies the principal's device model and
    // hides button 3.
    STKWiFiHandler* initWithDevice(CFStringRef deviceURI, STKSetupWiFiInterface* panelController,
                                   CFStringRef nibName);
    // YES when the device setup plug-in is present at its path.
    static bool isValidController(STKSetupWiFiInterface* panelController);

    // ---- what the principal asks of a pane ----
    // Loads the nib once (loadNib) and answers the pane's view; null when it has none.
    virtual id pluginView();
    virtual bool hasUI() { return true; }
    virtual void didEnterPluginView() {}
    virtual bool performButton1Action() { return true; } // Continue
    virtual bool performButton2Action() { return true; } // Go Back
    virtual bool performButton3Action() { return true; }
    virtual bool performButton4Action() { return true; } // More Info
    // Answered by the Mac settings pane: whether this computer's network can be offered.
    virtual bool confirmMacPaneCanBeLoaded() { return false; }

    // ---- the pane's own state ----
    CFStringRef innerPaneSubTitle() const { return subTitle_; }
    void setInnerPaneSubTitle(CFStringRef subTitle) { subTitle_ = subTitle; }
    CFStringRef deviceURI() const { return deviceURI_; }
    void setDeviceURI(CFStringRef uri); // null is ignored
    CFStringRef panelNibName() const { return nibName_; }
    void setPanelNib(CFStringRef nibName); // null is ignored
    CFStringRef deviceModel() const { return deviceModel_; }
    STKSetupWiFiInterface* panelController() const { return panelController_; }
    // The device setup plug-in's principal made for this pane (null when it has none).
    id pluginObject() const { return pluginObject_; }
    static bool canLoadPlugin() { return true; }
    // Sent by the principal as it goes: from then on the pane passes nothing on.
    void panelControllerWillGo() { panelController_ = nullptr; }

    // An error in "kSTKEDeviceErrorDomain", code -1: the description is the string for title
    // ("GENERIC_ERROR_TITLE" when null), the recovery suggestion the string for key, both from that
    // strings table of the pane's bundle. The caller owns it.
    CFErrorRef errorForKey(CFStringRef key, CFStringRef title, CFStringRef table);
    // Shows the error as a warning sheet on the host window (at once, without waiting).
    void displayError(CFErrorRef error);
    // The string for key in the table (null: "Localizable") of the plug-in's bundle, the bundle this
    // code was loaded from (a program that links the panes is their bundle, so it carries the
    // plug-in's Resources); the key itself when the table lacks it. Autoreleased.
    static CFStringRef localizedString(CFStringRef key, CFStringRef table = nullptr);

    // ---- passed on to the principal and the host (nothing, null, NO or 0 without a principal) ----
    // Buttons 1 to 4 (1 Continue, 2 Go Back, 3, 4 More Info); a null title of button 3 is ignored.
    void setIsButtonEnabled(int button, bool b);
    void setIsButtonHidden(int button, bool b);
    void setButtonTitle(int button, CFStringRef title);
    void setIsButton1Enabled(bool b) { setIsButtonEnabled(1, b); }
    void setIsButton2Enabled(bool b) { setIsButtonEnabled(2, b); }
    void setIsButton3Enabled(bool b) { setIsButtonEnabled(3, b); }
    void setIsButton4Enabled(bool b) { setIsButtonEnabled(4, b); }
    void setIsButton1Hidden(bool b) { setIsButtonHidden(1, b); }
    void setIsButton2Hidden(bool b) { setIsButtonHidden(2, b); }
    void setIsButton3Hidden(bool b) { setIsButtonHidden(3, b); }
    void setIsButton4Hidden(bool b) { setIsButtonHidden(4, b); }
    void setButton1Title(CFStringRef title) { setButtonTitle(1, title); }
    void setButton2Title(CFStringRef title) { setButtonTitle(2, title); }
    void setButton3Title(CFStringRef title) { setButtonTitle(3, title); }
    void setButton4Title(CFStringRef title) { setButtonTitle(4, title); }
    void setInnerPaneTitle(CFStringRef title); // null is ignored
    void setContentView(id view);
    void setIsPluginValid(bool valid);
    bool isPluginValid() const;
    id mainWindow() const;
    id modelObjectForKey(CFStringRef key) const;     // not owned; null key: null
    void setModelObject(id object, CFStringRef key); // null object or key is ignored
    CFDictionaryRef model() const;
    void gotoNextPlugin();
    void gotoPreviousPlugin();
    bool hasPreviousPlugin(); // the host has a page before the plug-in's (YES without a principal)
    void loadPluginNamed(CFStringRef bundleFileName);

    void gotoNextPane();
    void gotoPaneNamed(CFStringRef paneName);
    void gotoPreviousPane();
    void setCurrentAction(int action);
    void addGoBackPluginName(CFStringRef paneName);
    void removeLastGoBackPluginName();
    NSUInteger indexOfPluginName(CFStringRef paneName) const; // NSNotFound when absent
    void removePluginNameAtIndex(NSUInteger index);
    CFStringRef goBackPaneName() const;
    void setPluginDataStoreObjct(id object, CFStringRef key);
    id pluginDataStoreObjectForKey(CFStringRef key) const; // not owned
    CFMutableDictionaryRef pluginDataStoreObject() const;
    bool isConfirmMacPaneCanBeLoaded() const;
    void setObjectToOriginalModelforKey(id object, CFStringRef key);
    CFStringRef getDeviceIP() const;
    bool isDeviceConnectedToUSB() const;
    CFStringRef deviceSetupPluginPath() const; // autoreleased
    CFStringRef getAdapterID() const;

protected:
    STKWiFiHandler() = default;
    ~STKWiFiHandler() override;
    // The pane's nib: builds its view and outlets with the pane as their owner and answers the view
    // (null: the nib has none). Called at most once, by pluginView.
    virtual id loadNib(CFStringRef nibName) {
        (void)nibName;
        return nullptr;
    }

private:
    NSRef<CFStringRef> deviceURI_, subTitle_, nibName_, deviceModel_;
    NSRef<id> view_;
    NSRef<id> pluginObject_;
    STKSetupWiFiInterface* panelController_ = nullptr; // not retained
    bool nibLoaded_ = false;
};
