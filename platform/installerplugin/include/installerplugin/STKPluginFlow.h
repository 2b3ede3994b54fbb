#pragma once
// The host side of the setup plug-in contract, without a window: the flow of plug-in bundles, each
// loaded through the bundle loader when first needed, its principal class (an STKBasePlugin) asked
// its canLoadPlugin class methods and made with initWithModel, then driven by the button presses and
// the quit sheet (the order of calls is told in STKBasePlugin.h). A window host shows current()'s
// page; a scripted host presses buttons and reads the page. Every call made on a plug-in and its
// answer is kept in order.
//
// Plug-ins are found by bundle file name in the host's plug-in folders, in order; a step that names
// a path instead ("../x.plugin", "/tmp/x.plugin", ".hidden.plugin"), or one found in no folder, is
// left out with a line in the host's log. The bundles the flow starts with may be given by path.

#include <installerplugin/STKBasePlugin.h>

#include <cstdio>
#include <string>
#include <vector>

class STKPluginFlow : public STKPluginHost {
public:
    STKPluginFlow(CFMutableDictionaryRef model, const std::vector<std::string>& pluginFolders,
                  STKHostApplication application = STKHostApplication::setupAssistant);
    STKPluginFlow(CFMutableDictionaryRef model, const std::string& pluginsFolder)
        : STKPluginFlow(model, std::vector<std::string>{pluginsFolder}) {}
    ~STKPluginFlow() override;

    // The flow's bundles, in order: file names of the plug-in folders, or paths; shows the first
    // plug-in that has a page (passing those without one forwards).
    bool start(const std::vector<std::string>& bundles);
    // The plug-in whose page is shown (or that was passed without a page and keeps the flow, its
    // action having answered kPluginResultStay); null when the flow ran out either way.
    STKBasePlugin* current() const;
    std::string currentName() const;
    bool finished() const { return finished_; }
    CFMutableDictionaryRef model() const { return model_; }

    // A click on button 1 to 4: the action's result (kPluginResultStay for button 3 or a hidden or
    // disabled button, which are not sent); Continue and Go Back move on a result of 0.
    SInt32 press(int button);
    // The quit sheet: its texts (not owned; null when the plug-in has none), then the user's choice
    // (cancelled: the flow goes on). needsSheet is NO when the plug-in wants no sheet: the flow then
    // ends as after a quit.
    CFDictionaryRef showQuitSheet(bool* needsSheet = nullptr);
    void endQuitSheet(bool cancelled);
    // A quit waits until the plug-in can end (canTerminatePluginNow); the host asks again with this.
    bool quitPending() const { return quitPending_; }
    void retryQuit();

    // "call -> answer" for every call on a plug-in, prefixed with its bundle file name.
    const std::vector<std::string>& calls() const { return calls_; }
    // "PluginName" of every step now in the flow.
    std::vector<std::string> steps() const;

    // The host's log: lines go to this file (appended; created when missing); without one, to
    // standard error.
    bool setLogFile(const std::string& path);

    void pluginPageDidChange(STKBasePlugin* plugin) override;
    void pluginGotoNext(STKBasePlugin* plugin) override;
    void pluginGotoPrevious(STKBasePlugin* plugin) override;
    void pluginLoadNamed(STKBasePlugin* plugin, CFStringRef bundleFileName) override;
    id mainWindow() override { return nullptr; }
    STKHostApplication hostApplication() const override { return application_; }
    void quitApplication() override;
    void writeLog(const char* line) override;
    // A plug-in before it has shown its page in this run.
    bool pluginHasPrevious(STKBasePlugin* plugin) override;

private:
    struct Step {
        long id = 0;
        std::string name; // bundle file name
        std::string path; // the bundle, once found
        long owner = 0;   // the step whose getSubPlugins put it in; 0 for the flow's own
        bool needToLoad = true;
        bool hasUI = true;
        STKBasePlugin* plugin = nullptr; // made on first use, kept
        bool refused = false;            // not found, canLoadPlugin NO or no principal class
        bool shown = false;              // its page was shown in this run
    };
    void log(const std::string& call, const std::string& answer);
    void hostLog(const std::string& line);
    STKBasePlugin* pluginAt(size_t index);
    std::string find(const std::string& name);
    // Shows the plug-in at index or the next one with a page in the direction.
    void show(long index, int direction);
    void applyPendingMove();
    // Leaving the plug-in at index forwards: its model, then its sub-plug-ins.
    void leaveForwards(size_t index);
    void removeSubSteps(size_t index);
    bool terminateNow();

    CFMutableDictionaryRef model_;
    std::vector<std::string> folders_;
    STKHostApplication application_;
    std::vector<Step> steps_;
    long nextId_ = 1;
    long index_ = -1;
    bool finished_ = false;
    bool waiting_ = false; // a plug-in without a page keeps the flow
    int pendingMove_ = 0;  // +1 next, -1 previous, 2 named
    std::string pendingName_;
    bool acting_ = false;
    bool quitPending_ = false;
    std::vector<std::string> calls_;
    FILE* log_ = nullptr;
};
