#pragma once
// The setup host's window over a flow of plug-ins: the current plug-in's inner pane title and
// subtitle (the content view's two STKTitleField subviews, tags 0 and 1), its content view, and the
// four buttons with their titles, enabled and hidden states (Continue on the right, then Go Back,
// button 3 and More Info on the left). Return presses Continue. Closing the window or Ctrl+Q asks for
// the quit sheet with the plug-in's texts; Cancel (or Return) keeps the flow, Quit ends it. The
// window's flow is the host the plug-ins talk to (STKPluginHost): it answers the host application it
// plays (installer, setup assistant or firmware updater), keeps the host's log, enables the close
// box, shows the wait cursor and ends the application as the plug-ins ask.
//
// The same window is driven by a script (one command a line), whose answers are lines of text:
//   show                the page: "plugin", "title", "subtitle", "content" and "buttonN" lines
//   press N             clicks button N as a person would: "press N -> <result>" ("not sent" when the
//                       button is hidden, disabled or button 3)
//   key return|escape   a key sent to the window (or to its sheet)
//   quit                the close box: "sheet: <title> | <description> | <default> | <alternate>"
//   answer cancel|quit  a click on the quit sheet's button: "answer <what> -> <return code>"
//   sheet               the sheet on the window now: "sheet: <message> | <text> | <buttons>..." or
//                       "sheet: none"
//   click TITLE         a click on the button of that title of the sheet now, or of the page when
//                       there is no sheet (a radio button or check box too): "click TITLE -> done",
//                       "no such button" or "disabled"
//   controls            the page's radio buttons and check boxes: "control: (*) TITLE" (on) or
//                       "control: ( ) TITLE" (off), with ", disabled" when it cannot be clicked
//   model KEY           the model's entry: "model KEY = <true, false, a number, a text,
//                       {key = value; ...}, (a, b) or (none)>", every secret of it masked (the
//                       whole entry when KEY names one)
//   steps               the flow's steps: "steps: a.plugin, b.plugin, ..."
//   calls               every host call since the last "calls" and its answer,
//                       "<plug-in> <call> -> <answer>"
//   wait WHAT [SECONDS] runs the main loop until WHAT is there: a step (its bundle file name),
//                       "sheet" (a sheet on the window) or "finished"; at most SECONDS (60):
//                       "wait WHAT -> reached after S s" or "timed out"
//   screenshot PATH     the window (and its sheet) as PNG files: PATH and PATH's name with "-sheet"
//   wait-for TEXT       runs the window (work of the plug-ins goes on) until the page or the sheet
//                       shows TEXT, 60 s at most: "wait-for TEXT -> seen" or "-> not seen"
// After each command, "finished" when the flow has ended either way.

#include <installerplugin/STKPluginFlow.h>

#include <foundation/NSObject.h>

#include <iosfwd>
#include <string>

class NSWindow;
class NSView;
class NSButton;
class NSTextField;
class NSAlert;

class STKSetupHostWindow : public NSObject {
    QV_OBJECT_CLASS(STKSetupHostWindow)
public:
    STKSetupHostWindow();
    // A window over a new flow of the bundles (file names of the plug-in folders, or paths), sharing the
    // model, as the host application.
    STKSetupHostWindow* initWithModel(CFMutableDictionaryRef model,
                                      const std::vector<std::string>& pluginFolders,
                                      const std::vector<std::string>& bundles,
                                      STKHostApplication application = STKHostApplication::setupAssistant);
    STKSetupHostWindow* initWithModel(CFMutableDictionaryRef model, const std::string& folder,
                                      const std::vector<std::string>& bundleFileNames) {
        return initWithModel(model, std::vector<std::string>{folder}, bundleFileNames);
    }
    // The window's title of each host application.
    static CFStringRef titleForApplication(STKHostApplication application);
    // Shows the first plug-in that has a page; NO when there is none.
    bool start();

    NSWindow* window() const { return window_; }
    STKPluginFlow& flow();
    bool finished() const;

    // One script command; its answer lines go to out. NO for an unknown command.
    bool runCommand(const std::string& line, std::ostream& out);
    // The page in the lines of "show".
    std::string describePage() const;

    // Actions of the window's controls and sheet.
    void buttonPressed(id sender);
    id windowShouldClose(id sender);
    void quitSheetDidEnd(id alert, id returnCode, id contextInfo);
    void retryQuit(id timer);

protected:
    ~STKSetupHostWindow() override;

private:
    class Flow;
    void refresh();
    void afterPluginMove();
    void showQuitSheet();
    void endIfFinished();

    Flow* flow_ = nullptr;
    NSWindow* window_ = nullptr;
    NSTextField* title_ = nullptr;
    NSTextField* subtitle_ = nullptr;
    NSView* contentArea_ = nullptr;
    NSTextField* contentText_ = nullptr; // for a plug-in whose content is text, not a view
    NSButton* buttons_[4] = {};
    NSRef<id> shownView_;
    NSAlert* sheet_ = nullptr;
    std::string lastPress_;
    long lastSheetCode_ = -2;
    size_t callsReported_ = 0;
    bool started_ = false;
};
