#pragma once
// The host side of the setup plug-in contract, without a window: the flow of plug-in bundles (by
// file name, from one plug-ins folder), each loaded through the bundle loader when first needed, its
// principal class (an STKBasePlugin) asked canLoadPlugin and made with initWithModel, then driven
// by the button presses and the quit sheet. A window host shows current()'s page; a scripted host
// presses buttons and reads the page. Every call made on a plug-in and its answer is kept in order.

#include <installerplugin/STKBasePlugin.h>

#include <string>
#include <vector>

class STKPluginFlow : public STKPluginHost {
public:
    STKPluginFlow(CFMutableDictionaryRef model, const std::string& pluginsFolder);
    ~STKPluginFlow() override;

    // The flow's bundle file names, in order; shows the first plug-in that has a page.
    bool start(const std::vector<std::string>& bundleFileNames);
    // The plug-in whose page is shown; null when the flow ran out either way.
    STKBasePlugin* current() const;
    std::string currentName() const;
    bool finished() const { return finished_; }
    CFMutableDictionaryRef model() const { return model_; }

    // A click on button 1 to 4: the action's result (kPluginResultStay for button 3 or a hidden or
    // disabled button, which are not sent); Continue and Go Back move on a result of 0.
    SInt32 press(int button);
    // The quit sheet: its texts, then the user's choice (cancelled: the flow goes on).
    CFDictionaryRef showQuitSheet(); // not owned; null: the plug-in has none
    void endQuitSheet(bool cancelled);

    // "call -> answer" for every call on a plug-in, prefixed with its bundle file name.
    const std::vector<std::string>& calls() const { return calls_; }
    // "PluginName" of every step now in the flow.
    std::vector<std::string> steps() const;

    void pluginPageDidChange(STKBasePlugin* plugin) override;
    void pluginGotoNext(STKBasePlugin* plugin) override;
    void pluginGotoPrevious(STKBasePlugin* plugin) override;
    void pluginLoadNamed(STKBasePlugin* plugin, CFStringRef bundleFileName) override;
    id mainWindow() override { return nullptr; }
    // A plug-in before it has shown its page in this run.
    bool pluginHasPrevious(STKBasePlugin* plugin) override;

private:
    struct Step {
        std::string name;
        bool needToLoad = true;
        STKBasePlugin* plugin = nullptr; // made on first use, kept
        bool refused = false;            // canLoadPlugin NO or no principal class
        bool shown = false;              // its page was shown in this run
        std::vector<std::string> subPlugins;
    };
    void log(const std::string& call, const std::string& answer);
    STKBasePlugin* pluginAt(size_t index);
    // Shows the plug-in at index or the next one with a page in the direction.
    void show(long index, int direction);
    void applyPendingMove();

    CFMutableDictionaryRef model_;
    std::string folder_;
    std::vector<Step> steps_;
    long index_ = -1;
    bool finished_ = false;
    int pendingMove_ = 0; // +1 next, -1 previous, 2 named
    std::string pendingName_;
    bool acting_ = false;
    std::vector<std::string> calls_;
};
