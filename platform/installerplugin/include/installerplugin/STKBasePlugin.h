#pragma once
// The base class of every setup plug-in, and what a setup host implements for it. A host loads the
// plug-ins of one guided flow one after another, shows each one's page with up to four buttons, and
// drives it through the calls below; all plug-ins of a run share the host's model dictionary.
//
// Order for one plug-in: canLoadPlugin, initWithModel, hasPluginView (each time its page is about to
// be shown), didEnterPluginView, then one button action per click until an action answers
// kPluginResultContinue or the plug-in calls gotoNextPlugin, gotoPreviousPlugin or loadPluginNamed.
// Every call comes on the host's main thread.

#include <corefoundation/CoreFoundation.h>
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

class STKBasePlugin;

// What the base class tells its host. The host answers for its window and flow.
class STKPluginHost {
public:
    virtual ~STKPluginHost() = default;
    // The page changed: content view, inner pane titles or a button's title, enabled or hidden state.
    virtual void pluginPageDidChange(STKBasePlugin* plugin) = 0;
    virtual void pluginGotoNext(STKBasePlugin* plugin) = 0;
    virtual void pluginGotoPrevious(STKBasePlugin* plugin) = 0;
    virtual void pluginLoadNamed(STKBasePlugin* plugin, CFStringRef bundleFileName) = 0;
    // The host window (alerts are sheets on it); may be null.
    virtual id mainWindow() = 0;
    // A plug-in with a page comes before this one in the flow: leaving it backwards has somewhere to go.
    virtual bool pluginHasPrevious(STKBasePlugin* plugin) {
        (void)plugin;
        return true;
    }
};

class STKBasePlugin : public NSObject {
    QV_OBJECT_CLASS(STKBasePlugin)
public:
    // The host of the plug-ins made from now on in this thread's flow (set by the host before it
    // makes a plug-in; initWithModel takes it).
    static void setCurrentHost(STKPluginHost* host);

    // ---- what the host calls ----
    // Asked before a plug-in is made; NO keeps it out of the flow.
    static bool canLoadPlugin(CFDictionaryRef model) {
        (void)model;
        return true;
    }
    // Keeps the shared model (retained) and the host; the plug-in is valid. Subclasses call it first.
    virtual STKBasePlugin* initWithModel(CFMutableDictionaryRef model);
    virtual bool hasPluginView() { return true; }
    virtual void didEnterPluginView() {}
    virtual SInt32 performButton1Action() { return kPluginResultContinue; } // Continue
    virtual SInt32 performButton2Action() { return kPluginResultContinue; } // Go Back
    virtual SInt32 performButton4Action() { return kPluginResultStay; }     // More Info
    // Setup step entries the host inserts after this plug-in, and those it takes out again; null: none.
    virtual CFArrayRef getSubPlugins() { return nullptr; }
    virtual CFArrayRef removeSubPlugins() { return nullptr; }
    // {"Title", "Description", "Default Button", "Alternate Button1"}; null: the host's own texts.
    virtual CFDictionaryRef stringsForQuitSheet() { return nullptr; }
    virtual void willShowQuitSheet() {}
    // 1 when the user cancelled the quit.
    virtual void didExitQuitSheet(long returnCode) { (void)returnCode; }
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
