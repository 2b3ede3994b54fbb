#pragma once
// The utility host's main window: the selected device's status view from the monitor plug-in, the
// list of its applicable setup tasks with the selected task's view, Apply, and the progress indicator
// the tasks ask for.
//
// Plug-ins are bundles whose "NSPrincipalClass" is an OVKMonitor (the monitor: the first such bundle
// gives the status view) or an OVKTaskController (a task, listed under its bundle's "CFBundleName").
// The monitor is made with the device's printer connection and started. When it reports the device
// unreachable, or the device does not answer at the start, the window says so and asks the device
// every few seconds; once it answers, kOVKDeviceDidReconnectNotification is posted and the monitor
// starts again. Leaving a task with unsaved changes asks whether to apply them.
//
// The window is driven by a script too (one command a line; the answers are lines of text):
//   show                  the window: "title", "device", "monitor" lines (each row of the status view,
//                         its caption and text), "picture" (none, generic, or device WxH), "reachable",
//                         "tasks" (every task, the selected one in brackets), "task view" (the texts of
//                         its fields, a secure field's as "********"), "apply", "progress"
//   windows               every other visible window: "window: <title>", then its "outline" rows
//                         and "browser column" lines, its "table" rows (the selected in brackets)
//                         and its "text" fields
//   select-row N          clicks row N of the first outline, else table, of the other window
//   click TITLE           clicks the enabled button of that title in any shown window or sheet (or
//                         that choice of a radio matrix)
//   browse C R            clicks row R of column C of the other window's column browser
//   wait WHAT TEXT [S]    runs until "monitor" row WHAT (a caption's first word, e.g. "Printer") reads
//                         TEXT, or WHAT is "window" and a window titled TEXT is shown ("-" none), or
//                         WHAT is "reachable" and TEXT is yes or no, or WHAT is "picture"; S seconds at
//                         most (default 10): "wait WHAT -> ok" or "wait WHAT -> timed out (<now>)"
//   sleep S               runs the main loop for S seconds
//   task N                selects task N (0 first) as a click on its row
//   type N TEXT           types TEXT into the task view's editable field N (0 first) as a person does,
//                         in place of what it held
//   apply                 clicks Apply: "apply -> sent" or "apply -> not sent"
//   answer apply|discard|cancel   a click on the sheet that asks about unsaved changes
//   notifications         every notification the window got since the last "notifications"
//   monitor start|stop    starts or stops the monitor
//   screenshot PATH       the main window as a PNG file; "screenshot-windows DIR" every visible window;
//                         "screen PATH" the whole screen
// Each answer ends with a line ".". Closing the main window or Ctrl+Q ends the host.

#include <ovkcommon/OVKMonitor.h>
#include <ovkcommon/OVKTaskController.h>
#include <ovkcommon/OVKWindowController.h>

#include <appkit/NSAlert.h>
#include <appkit/NSArrayController.h>
#include <appkit/NSButton.h>
#include <appkit/NSControls.h>

#include <iosfwd>
#include <string>
#include <vector>

class NSTimer;
class NSNotification;

class OVKUtilityHostWindow : public OVKWindowController {
    QV_OBJECT_CLASS(OVKUtilityHostWindow)
public:
    OVKUtilityHostWindow();
    // A window for the device (its connection may be null: no device selected) with the plug-in
    // bundles. *why tells of a bundle that could not be used (autoreleased).
    OVKUtilityHostWindow* initWithDevice(NSObject* connection, OVKDevice* device,
                                         const std::vector<std::string>& pluginPaths, std::string* why);
    // Seconds between the questions to a device that does not answer (default 5).
    void setReconnectInterval(double seconds) { reconnectInterval_ = seconds; }
    void showWindowAndStart();

    OVKDevice* windowDevice() override { return device_; }
    NSObject* printerConnection() override { return connection_; }
    void startIndeterminateProgressWithTitle(CFStringRef title) override;
    void stopIndeterminateProgress() override;

    OVKMonitor* monitor() const { return monitor_; }
    const std::vector<NSRef<OVKTaskController*>>& tasks() const { return shownTasks_; }
    bool isReachable() const { return reachable_; }

    // One script command; its answer lines go to out. NO for an unknown command.
    bool runCommand(const std::string& line, std::ostream& out);
    // Chooses the shown task of that title as a person does; NO when there is none.
    bool showTaskNamed(CFStringRef title);
    std::string describe();
    std::string describeOtherWindows();

    // Actions and notifications.
    void applyPressed(id sender);
    void taskChosen(id sender);
    void changesSheetDidEnd(id alert, id returnCode, id context);
    void deviceBecameUnreachable(NSNotification* note);
    void deviceStatusDidChange(NSNotification* note);
    void deviceDidReconnect(NSNotification* note);
    void reconnectTimerFired(NSTimer* timer);
    void refreshTimerFired(NSTimer* timer);
    void windowWillClose(id notification);

protected:
    ~OVKUtilityHostWindow() override;

private:
    struct Task {
        NSRef<OVKTaskController*> controller;
        NSRef<CFStringRef> title;
    };
    void buildWindow();
    void makeMonitor();
    void showTask(NSInteger index);
    void refresh();
    void setReachable(bool reachable);
    void startReconnecting();

    NSRef<NSObject*> connection_;
    NSRef<OVKDevice*> device_;
    NSRef<id> monitorClassOwner_;
    const NSClass* monitorClass_ = nullptr;
    NSRef<OVKMonitor*> monitor_;
    bool monitorHadModel_ = false;
    std::vector<Task> tasks_;
    std::vector<NSRef<OVKTaskController*>> shownTasks_;
    std::vector<NSRef<CFStringRef>> shownTitles_;
    NSInteger current_ = -1;
    NSInteger pendingTask_ = -1;
    NSRef<NSWindow*> window_;
    NSView* monitorArea_ = nullptr;
    NSTextField* noDevice_ = nullptr;
    NSTextField* reachability_ = nullptr;
    NSTableView* taskTable_ = nullptr;
    NSRef<NSArrayController*> taskRows_;
    NSView* taskArea_ = nullptr;
    NSRef<NSView*> shownTaskView_;
    NSButton* apply_ = nullptr;
    NSProgressIndicator* progress_ = nullptr;
    NSTextField* progressTitle_ = nullptr;
    NSAlert* sheet_ = nullptr;
    long lastSheetCode_ = -2;
    std::string lastApply_;
    bool reachable_ = true;
    double reconnectInterval_ = 5;
    NSRef<NSTimer*> reconnectTimer_;
    NSRef<NSTimer*> refreshTimer_;
    std::vector<std::string> notifications_;
    size_t notificationsReported_ = 0;
    bool choosing_ = false;
};
