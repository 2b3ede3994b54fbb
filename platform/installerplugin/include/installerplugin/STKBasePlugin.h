#pragma once
// The base class of every setup plug-in, and what a setup host implements for it. A host loads the
// plug-ins of one guided flow one after another, shows each one's page with up to four buttons, and
// drives it through the calls below; all plug-ins of a run share the host's model dictionary.
//
// Order for one plug-in: canLoadPlugin, initWithModel, hasPluginView (each time its page is about to
// be shown), willEnterPluginView, didEnterPluginView, then one button action per click until an action
// answers kPluginResultContinue or the plug-in calls gotoNextPlugin, gotoPreviousPlugin or loadPluginNamed.
// Every call comes on the host's main thread. A step whose plug-in has no page (hasPluginView NO, or
// "hasUI" NO in its setup step entry) is passed forwards with performPluginAction instead.
//
// Sub-plug-ins: when the host leaves a plug-in forwards it takes the plug-in's model (which a plug-in
// that keeps a copy of its own answers) into the shared model and inserts the entries of
// getSubPlugins after it; when it comes back to the plug-in's page it takes them out again
// (removeSubPlugins) and asks anew on the next way forwards.
//
// Quitting: the host asks needToShowQuitSheet; YES shows the sheet with stringsForQuitSheet (after
// willShowQuitSheet) and tells didExitQuitSheet: its return code (1: the default button, which keeps
// the flow). To end, the host waits until canTerminatePluginNow answers YES.

#include <installerplugin/STKPluginHost.h>

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSClassMethods.h>
#include <foundation/NSObject.h>

// Results of the button actions.
constexpr SInt32 kPluginResultContinue = 0;          // done in the button's direction
constexpr SInt32 kPluginResultStay = -4000;          // stay on this plug-in's page
constexpr SInt32 kPluginResultStayInnerPane = -3998; // stay; the plug-in changed its inner pane itself

// Setup step entry keys: "Title", "PluginName" (a bundle file name), "hasUI", "needToLoad".
extern const CFStringRef kSTKSetupStepTitle, kSTKSetupStepPluginName, kSTKSetupStepHasUI,
    kSTKSetupStepNeedToLoad;
// A new entry (the caller owns it).
CFDictionaryRef STKCreateSetupStepEntry(CFStringRef title, CFStringRef pluginName, bool hasUI,
                                        bool needToLoad);

// Quit sheet keys: "Title", "Description", "Default Button", "Alternate Button1".
extern const CFStringRef kSTKQuitSheetTitle, kSTKQuitSheetDescription, kSTKQuitSheetDefaultButton,
    kSTKQuitSheetAlternateButton;

// The class methods of a plug-in's principal class, which the host asks before it makes the plug-in:
// "canLoadPlugin:" (with the model; the base answers YES) and, for a class that lists it,
// "canLoadPlugin" (without an argument); NO from either leaves the plug-in out. A principal class
// lists its own with QV_REGISTER_CLASS_METHOD (foundation/NSClassMethods.h) beside QV_REGISTER_CLASS.

class STKBasePlugin : public NSObject {
    QV_OBJECT_CLASS(STKBasePlugin)
public:
    // The host of the plug-ins made from now on in this thread's flow (set by the host before it
    // makes a plug-in; initWithModel takes it).
    static void setCurrentHost(STKPluginHost* host);

    // ---- what the host calls ----
    // Asked before a plug-in is made (the class method "canLoadPlugin:"); NO keeps it out of the flow.
    static bool canLoadPlugin(CFDictionaryRef model) {
        (void)model;
        return true;
    }
    // Keeps the shared model (retained) and the host; the plug-in is valid. Subclasses call it first.
    virtual STKBasePlugin* initWithModel(CFMutableDictionaryRef model);
    virtual bool hasPluginView() { return true; }
    // The page is about to appear, and has appeared; a subclass calls the base versions from its own.
    virtual void willEnterPluginView() {}
    virtual void didEnterPluginView() {}
    virtual SInt32 performButton1Action() { return kPluginResultContinue; } // Continue
    virtual SInt32 performButton2Action() { return kPluginResultContinue; } // Go Back
    virtual SInt32 performButton4Action() { return kPluginResultStay; }     // More Info
    // The action of a plug-in passed without a page.
    virtual SInt32 performPluginAction() { return kPluginResultContinue; }
    // Setup step entries the host inserts after this plug-in, and those it takes out again; null: none.
    virtual CFArrayRef getSubPlugins() { return nullptr; }
    virtual CFArrayRef removeSubPlugins() { return nullptr; }
    virtual bool needToShowQuitSheet() { return true; }
    // {"Title", "Description", "Default Button", "Alternate Button1"}; null: the host's own texts.
    virtual CFDictionaryRef stringsForQuitSheet() { return nullptr; }
    virtual void willShowQuitSheet() {}
    // The sheet's return code: 1 when the user chose the default button (kept the flow), 0 to quit.
    virtual void didExitQuitSheet(long returnCode) { (void)returnCode; }
    // May the host end the plug-in now (no work of it running)?
    virtual bool canTerminatePluginNow() { return true; }
    virtual void faxPaneUpdated(id object) { (void)object; }

    // ---- what the plug-in calls ----
    id modelObjectForKey(CFStringRef key) const;     // not owned
    void setModelObject(id object, CFStringRef key); // null removes the entry
    // The shared model; a plug-in that gathers changes of its own answers a copy with them added.
    virtual CFDictionaryRef model() const { return model_; }

    void setContentView(id view);
    void updateContentView(id view);
    id contentView() const { return contentView_; }
    void setInnerPaneTitle(CFStringRef title);
    void setInnerPaneSubTitle(CFStringRef subTitle);
    CFStringRef innerPaneTitle() const { return title_; }
    CFStringRef innerPaneSubTitle() const { return subTitle_; }
    void setIsPluginValid(bool valid) { valid_ = valid; }
    bool isPluginValid() const { return valid_; }
    id mainWindow() const;

    // Buttons 1 to 4 (1 Continue, 2 Go Back, 3, 4 More Info).
    void setButtonTitle(int button, CFStringRef title);
    void setIsButtonEnabled(int button, bool enabled);
    void setIsButtonHidden(int button, bool hidden);
    CFStringRef buttonTitle(int button) const;
    bool isButtonEnabled(int button) const;
    bool isButtonHidden(int button) const;
    CFStringRef button1Title() const { return buttonTitle(1); }
    bool isButton1Enabled() const { return isButtonEnabled(1); }
    bool isButton2Enabled() const { return isButtonEnabled(2); }
    bool isButton3Enabled() const { return isButtonEnabled(3); }
    bool isButton4Enabled() const { return isButtonEnabled(4); }
    void setButton1Title(CFStringRef t) { setButtonTitle(1, t); }
    void setButton2Title(CFStringRef t) { setButtonTitle(2, t); }
    void setButton3Title(CFStringRef t) { setButtonTitle(3, t); }
    void setButton4Title(CFStringRef t) { setButtonTitle(4, t); }
    void setIsButton1Enabled(bool b) { setIsButtonEnabled(1, b); }
    void setIsButton2Enabled(bool b) { setIsButtonEnabled(2, b); }
    void setIsButton3Enabled(bool b) { setIsButtonEnabled(3, b); }
    void setIsButton4Enabled(bool b) { setIsButtonEnabled(4, b); }
    void setIsButton1Hidden(bool b) { setIsButtonHidden(1, b); }
    void setIsButton2Hidden(bool b) { setIsButtonHidden(2, b); }
    void setIsButton3Hidden(bool b) { setIsButtonHidden(3, b); }
    void setIsButton4Hidden(bool b) { setIsButtonHidden(4, b); }

    // The host has a page before this plug-in's (YES without a host): a first page's own Go Back, which
    // would leave the plug-in backwards, has nowhere to go.
    bool hasPreviousPlugin();

    // Leave the page at once, without a button result.
    void gotoNextPlugin();
    void gotoPreviousPlugin();
    void loadPluginNamed(CFStringRef bundleFileName);
    // The host window's close box, and the end of the host application.
    void setWindoCloseButtonEnabled(bool enabled);
    void quitApplication();

protected:
    STKBasePlugin() = default;
    ~STKBasePlugin() override;

private:
    struct Button {
        NSRef<CFStringRef> title;
        bool enabled = true;
        bool hidden = false;
    };
    void changed();

    CFMutableDictionaryRef model_ = nullptr; // retained
    STKPluginHost* host_ = nullptr;
    NSRef<id> contentView_;
    NSRef<CFStringRef> title_, subTitle_;
    Button buttons_[4];
    bool valid_ = false;
};
