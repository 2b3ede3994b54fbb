#pragma once
// What a setup host is to the plug-ins it loads. Every host (the setup host's three applications, a
// test's own window) implements this one interface; the base class STKBasePlugin and the framework's
// class methods (STKUtilities, Log) talk to the host only through it and never name a host class.

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

// The host applications the plug-ins may be shown in, with the bundle identifiers the plug-ins read
// from the main bundle: the installer "com.qv.Installer", the setup assistant "com.qv.SetupAssistant",
// the firmware updater "com.qv.FirmwareUpdater".
enum class STKHostApplication { other, setupAssistant, installer, firmwareUpdater };

// The host application's bundle identifier (not owned); null for other.
CFStringRef STKHostBundleIdentifier(STKHostApplication application);

class STKBasePlugin;

class STKPluginHost {
public:
    virtual ~STKPluginHost() = default;

    // ---- the flow: what one plug-in asks of its host ----
    // The page changed: content view, inner pane titles or a button's title, enabled or hidden state.
    virtual void pluginPageDidChange(STKBasePlugin* plugin) = 0;
    // Leave the plug-in at once, forwards or backwards, or go to the step of that bundle file name.
    virtual void pluginGotoNext(STKBasePlugin* plugin) = 0;
    virtual void pluginGotoPrevious(STKBasePlugin* plugin) = 0;
    virtual void pluginLoadNamed(STKBasePlugin* plugin, CFStringRef bundleFileName) = 0;
    // The host window (sheets and alerts go on it); may be null.
    virtual id mainWindow() = 0;
    // A plug-in with a page comes before this one in the flow: leaving it backwards has somewhere to go.
    virtual bool pluginHasPrevious(STKBasePlugin* plugin) {
        (void)plugin;
        return true;
    }

    // ---- the host application ----
    virtual STKHostApplication hostApplication() const { return STKHostApplication::other; }
    virtual void setWindowCloseButtonEnabled(bool enabled) { (void)enabled; }
    // Ends the host application (after the current call returns).
    virtual void quitApplication() {}
    virtual void showWaitCursor(bool shown) { (void)shown; }
    virtual void flushMouseAndKeyEvents() {}
    // One line of the host's log, formatted and with its secrets masked (Log, STKLog.h). The default
    // writes it to standard error.
    virtual void writeLog(const char* line);

    // The host of this process, which the framework's class methods ask; a host sets itself as it
    // starts and clears itself as it goes. Null: no host (the class methods answer as for "other").
    static STKPluginHost* processHost();
    static void setProcessHost(STKPluginHost* host);
};
