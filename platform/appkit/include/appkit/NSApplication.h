#pragma once
// The application: one main loop on the main thread that serves Qt's events and the main run loop of
// the Foundation layer together (runs of the run loop hand their waits to Qt, so a modal run, a sheet
// or "run until a date" inside a button's action keeps timers, performs and window events alive).
// Modal runs and sheets keep the platform's return codes. Every run is a run of the run loop's
// default mode, so that timers and main-thread performs are served during modal runs too. A loop of
// Qt's own (an event loop's, a dialog's or a drag's exec()) serves the run loop in its turn.

#include <appkit/NSWindow.h>
#include <foundation/NSRunLoop.h>

typedef NSInteger NSModalResponse;
enum : NSInteger {
    NSModalResponseStop = -1000,     // stopModal
    NSModalResponseAbort = -1001,    // abortModal
    NSModalResponseContinue = -1002, // a modal session that still runs
    NSRunStoppedResponse = -1000,
    NSRunAbortedResponse = -1001,
    NSRunContinuesResponse = -1002,
};
// The answers to applicationShouldTerminate: (as a CFNumber; a CFBoolean is taken as yes or no).
enum NSApplicationTerminateReply : NSInteger {
    NSTerminateCancel = 0,
    NSTerminateNow = 1,
    NSTerminateLater = 2,
};
// How insistently the application asks for the user's attention.
enum NSRequestUserAttentionType : NSUInteger { NSCriticalRequest = 0, NSInformationalRequest = 10 };
// Sheet end codes of the platform's panels.
enum : NSInteger { NSOKButton = 1, NSCancelButton = 0 };

class NSModalSession;
class NSMenu;

class NSApplication : public NSObject {
    QV_OBJECT_CLASS(NSApplication)
public:
    // The one application (not owned); makes the Qt application on first use, on the main thread.
    static NSApplication* sharedApplication();

    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }

    // Runs the main loop until stop: or terminate:.
    void run();
    void stop(id sender);
    bool isRunning() const { return running_; }
    // Asks the delegate applicationShouldTerminate: (kCFBooleanTrue/False answer; none: yes), tells it
    // applicationWillTerminate: and leaves the main loop. With NSTerminateLater the answer comes
    // through replyToApplicationShouldTerminate.
    void terminate(id sender);
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isTerminationPending() const { return terminationPending_; }

    // The application's menus; a window shows them with setMenuBar.
    NSMenu* mainMenu() const { return mainMenu_; }
    void setMainMenu(NSMenu* menu);

    // Runs the window modally until stopModal, stopModalWithCode: or abortModal, and answers the code.
    NSModalResponse runModalForWindow(NSWindow* window);
    void stopModal();
    void stopModalWithCode(NSModalResponse code);
    void abortModal();
    NSWindow* modalWindow() const; // the innermost modal window, or null

    // The same in steps: begin, run passes (each answers NSModalResponseContinue until stopped), end.
    NSModalSession* beginModalSessionForWindow(NSWindow* window);
    NSModalResponse runModalSession(NSModalSession* session);
    void endModalSession(NSModalSession* session);

    // Shows sheet on window (not blocking). endSheet sends the delegate's didEndSelector (sheet,
    // return code as a CFNumber, contextInfo) with the sheet still on screen; the handler orders it out.
    void beginSheet(NSWindow* sheet, NSWindow* window, id modalDelegate, SEL didEndSelector,
                    void* contextInfo);
    void endSheet(NSWindow* sheet);
    void endSheet(NSWindow* sheet, NSInteger returnCode);

    // Asks the window system to draw the user's eye to the application (the urgency hint of its main
    // window, until the user activates it; a critical request does not time out) and answers the
    // request's number. Nothing is asked while a window of the application is active: the answer is 0.
    // A cancel forgets the request; the window system keeps its hint until the user comes.
    NSInteger requestUserAttention(NSRequestUserAttentionType type);
    void cancelUserAttentionRequest(NSInteger request);
    // The requests neither cancelled nor answered by the user's activating the application.
    const std::vector<NSInteger>& pendingUserAttentionRequests() const { return attentionRequests_; }

    NSWindow* keyWindow() const;
    // The window a person works in: the key window, unless that is a panel (an alert, a progress
    // panel) or a sheet, whose own window it is then; else the last window that was so.
    NSWindow* mainWindow() const;
    // Visible windows, front first.
    std::vector<NSWindow*> windows() const;

    // The machinery below is the window layer's own.
    void windowCreated(NSWindow* window);
    void windowDestroyed(NSWindow* window);
    void setMainWindow(NSWindow* window) { mainWindow_ = window; }
    void windowBecameKey(NSWindow* window);

private:
    NSApplication();
    friend struct ApplicationAccess;

    id delegate_ = nullptr; // not retained
    bool running_ = false;
    bool stopRequested_ = false;
    bool terminationPending_ = false;
    NSRef<NSMenu*> mainMenu_;
    std::vector<NSModalSession*> sessions_; // innermost last
    std::vector<NSWindow*> windows_;        // not retained
    NSWindow* mainWindow_ = nullptr;
    NSWindow* lastMain_ = nullptr; // not retained; cleared as it goes
    struct SheetInfo {
        NSWindow* sheet;
        NSRef<id> delegate;
        SEL didEnd;
        void* context;
    };
    std::vector<SheetInfo> sheets_;
    std::vector<NSInteger> attentionRequests_;
    NSInteger nextAttentionRequest_ = 1;
};

// The platform's global of the same name.
#define NSApp (NSApplication::sharedApplication())

// Sends selector (up to three object arguments) to target when it answers it; YES when sent.
bool QVSendIfAnswered(id target, SEL selector, std::initializer_list<id> arguments);
