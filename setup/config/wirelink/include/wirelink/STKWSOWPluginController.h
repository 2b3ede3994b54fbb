#pragma once
// wirelink's principal: one step of the host's guided setup that moves a new printer onto this
// computer's Wi-Fi network through the printer's own access point. Its page shows the inner panes of
// the UI handler; its results reach the host in the merged model (model()), and after it the host runs
// the setup flow manager ("flowmanager.plugin").
//
// A model whose kSTKSkipWSOWSetup is YES makes the plug-in show nothing and leave at once; so does
// "loadSelectDeviceDirectlyFromWSOW" YES (a configure pane of an earlier run). At its start the
// temporary network locations that an ended process left behind are removed (a host killed during
// the setup gets this computer's network back at its next start).

#include <installerplugin/STKBasePlugin.h>

class STKWSOWUIHandler;
class NSView;

class STKWSOWPluginController : public STKBasePlugin {
    QV_OBJECT_CLASS(STKWSOWPluginController)
public:
    // Public, so that the host can make the principal class by name.
    STKWSOWPluginController();
    ~STKWSOWPluginController() override;

    // The host's calls.
    static bool canLoadPlugin(CFDictionaryRef model) {
        (void)model;
        return true;
    }
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override;
    bool hasPluginView() override;
    SInt32 performButton1Action() override;
    SInt32 performButton2Action() override;
    SInt32 performButton4Action() override;
    CFArrayRef getSubPlugins() override;    // autoreleased
    CFArrayRef removeSubPlugins() override; // autoreleased
    // NO while the configure sequence runs: asked when the host quits, it makes the sequence stop at its
    // next step (bringing this computer's network back), and the host asks again until YES.
    bool canTerminatePluginNow() override;
    // The host's model with the UI handler's copy laid over it (autoreleased); null without a model.
    CFDictionaryRef model() const override;

    void setControls();
    void awakeFromNib();
    // The end of a more-info sheet: orders it out and releases the context.
    void moreInfoSheetDidEnd(id sheet, id returnCode, id contextInfo);

    STKWSOWUIHandler* uiHandler() const { return m_ibWSOWUIHandler; }
    NSView* pluginView() const { return mPluginView; }
    // The nib's connections.
    void setPluginView(NSView* view);
    void setUIHandler(STKWSOWUIHandler* handler);

    // The plug-in's localized text of the key (table "Localizable"), the key itself without one;
    // autoreleased.
    static CFStringRef localizedString(CFStringRef key);

private:
    bool skipping() const;
    NSView* mPluginView = nullptr;                 // retained
    STKWSOWUIHandler* m_ibWSOWUIHandler = nullptr; // retained
    int m_CurrentTabCount = 0;
};

// The nib "STK_Setup_WSOW": builds the plug-in's views, the UI handler and its panes with the
// controller as their owner, then wakes them; NO when it cannot be built.
bool STKLoadWSOWNib(CFStringRef nibName, STKWSOWPluginController* owner);
