#pragma once
// Windows, panels and sheets over top-level Qt widgets, and the controllers of windows and views.
// A window's frame is in screen coordinates with the origin at the bottom-left of the primary screen.
// Return and Escape press the window's default button and the button whose key equivalent is Escape.
// The delegate, when it answers them, is asked windowShouldClose: (sender) and told windowWillClose:
// (the notification) when the close box or close() closes the window, windowDidBecomeKey: and
// windowDidResignKey: as the window becomes active and stops being so, and windowDidMove: when it
// moved (by a person or by code).

#include <appkit/NSEvent.h>
#include <appkit/NSView.h>

class NSButton;
class NSMenu;
class NSUndoManager;
class NSWindowController;
class QImage;
class QMenuBar;

typedef NSUInteger NSWindowStyleMask;
enum : NSUInteger {
    NSBorderlessWindowMask = 0,
    NSTitledWindowMask = 1,
    NSClosableWindowMask = 2,
    NSMiniaturizableWindowMask = 4,
    NSResizableWindowMask = 8,
    NSHUDWindowMask = 1 << 13,
};
enum NSBackingStoreType : NSUInteger { NSBackingStoreBuffered = 2 };

extern const CFStringRef NSWindowWillCloseNotification;
extern const CFStringRef NSWindowDidBecomeKeyNotification;
extern const CFStringRef NSWindowDidResignKeyNotification;
extern const CFStringRef NSWindowDidMoveNotification;

// The modifier keys held now.
NSUInteger QVCurrentModifierFlags();

class NSWindow : public NSObject, public NSKeyValueCoding {
    QV_OBJECT_CLASS(NSWindow)
public:
    NSWindow();
    NSWindow* initWithContentRect(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing,
                                  bool defer);

    NSView* contentView() const { return contentView_; }
    void setContentView(NSView* view);
    CFStringRef title() const { return title_; }
    void setTitle(CFStringRef title);
    NSRect frame() const;
    void setFrame(NSRect frame, bool display);
    void setContentSize(NSSize size);
    void center();
    // A window with an autosave name takes the frame last saved under it (when there is one) and
    // saves its frame whenever it moves or changes size.
    void setFrameAutosaveName(CFStringRef name);
    void saveFrameUsingAutosaveName();
    CFStringRef frameAutosaveName() const { return autosaveName_; }
    NSRect convertRectToScreen(NSRect rect) const;

    void makeKeyAndOrderFront(id sender);
    void orderFront(id sender);
    void orderOut(id sender);
    void close();                 // asks nobody; tells the delegate windowWillClose:
    void performClose(id sender); // as the close box: asks windowShouldClose: first
    bool isVisible() const;
    bool isKeyWindow() const;
    void makeKeyWindow();

    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }
    // The controller that holds the window (not retained), null when none.
    NSWindowController* windowController() const { return windowController_; }
    NSButton* defaultButton() const { return defaultButton_; }
    void setDefaultButton(NSButton* button);
    bool isDocumentEdited() const { return edited_; }
    void setDocumentEdited(bool edited);
    NSWindowStyleMask styleMask() const { return style_; }
    void setStyleMask(NSWindowStyleMask style);
    bool isMiniaturized() const;
    void miniaturize(id sender);
    void deminiaturize(id sender);

    // The window's undo manager, made on first use.
    NSUndoManager* undoManager();

    // Windows that move with this one and stay above it.
    void addChildWindow(NSWindow* child);
    void removeChildWindow(NSWindow* child);
    std::vector<NSWindow*> childWindows() const;
    NSWindow* parentWindow() const { return parentWindow_; }

    // The menu bar along the window's top edge shows the menu's items (their submenus); the content
    // view lies below it. Null removes it.
    void setMenuBar(NSMenu* menu);
    NSMenu* menuBar() const { return menuBar_; }
    double menuBarHeight() const;
    // The bottom border drawn below the content (a bar of that height); stored for the layout.
    void setContentBorderThicknessForEdge(double thickness, int edge) {
        (void)edge;
        bottomBorder_ = thickness;
    }
    double bottomContentBorderThickness() const { return bottomBorder_; }
    void setShowsToolbarButton(bool shows) { (void)shows; }

    // Files dropped on the window (and on views of it that take no drops themselves) are sent to
    // the target as action with a CFArray of their paths.
    void setFileDropTarget(id target, SEL action);
    // The machinery below is the window layer's own: the paths of a drop.
    bool filesDropped(CFArrayRef paths);

    // The modifier keys changed while the window was key (the platform's flagsChanged:); a window of
    // a kind of its own overrides it.
    virtual void flagsChanged(NSEvent* event) { (void)event; }

    // Sheets: the sheet shown on this window, and the window a sheet hangs on.
    NSWindow* attachedSheet() const { return attachedSheet_; }
    NSWindow* sheetParent() const { return sheetParent_; }
    bool isSheet() const { return sheetParent_ != nullptr; }

    // A picture of the window as it is drawn now.
    QImage grabImage() const;

    QWidget* widget() const;
    id valueForKey(CFStringRef key) override;

    // A key pressed without modifiers in the window, before its buttons' key equivalents: YES when
    // the window handled it (a window of a kind of its own overrides it).
    virtual bool performKeyEquivalent(int qtKey) {
        (void)qtKey;
        return false;
    }

    // The machinery below is the window layer's own.
    void activationChanged(bool key);
    void attachAsSheet(NSWindow* parent);
    void detachSheet();
    void returnFromSheet(); // after the sheet's end: a top-level window again, out of its parent
    void didMove();
    void setWindowController(NSWindowController* controller) { windowController_ = controller; }
    void setModal(bool modal);
    bool handleKey(int qtKey); // Return and Escape; YES when a button took it
    bool closeBoxPressed();    // the close box: YES when the window closes

protected:
    ~NSWindow() override;
    void* guard_ = nullptr;

private:
    NSRef<NSView*> contentView_;
    NSRef<CFStringRef> title_;
    NSRef<CFStringRef> autosaveName_;
    id delegate_ = nullptr;                          // not retained
    NSWindowController* windowController_ = nullptr; // not retained: it clears this as it goes
    NSButton* defaultButton_ = nullptr;              // not retained: it lives in the window's views
    NSWindow* attachedSheet_ = nullptr;
    NSWindow* sheetParent_ = nullptr;
    NSWindowStyleMask style_ = NSTitledWindowMask;
    bool edited_ = false;
    NSRef<NSUndoManager*> undoManager_;
    std::vector<NSWindow*> childWindows_; // not retained: a child removes itself as it goes
    NSWindow* parentWindow_ = nullptr;
    NSRef<NSMenu*> menuBar_;
    void* menuBarGuard_ = nullptr;
    double bottomBorder_ = 0;
    id dropTarget_ = nullptr; // not retained
    SEL dropAction_ = nullptr;
    int sheetSavedFlags_ = 0; // the widget's window flags and modality before it became a sheet
    int sheetSavedModality_ = 0;
};

class NSPanel : public NSWindow {
    QV_OBJECT_CLASS(NSPanel)
};

// Loads its window once, through loadWindow (a window description written as code), then windowDidLoad.
class NSWindowController : public NSObject {
    QV_OBJECT_CLASS(NSWindowController)
public:
    NSWindowController* initWithWindow(NSWindow* window);
    NSWindow* window(); // loads it on first use
    void setWindow(NSWindow* window);
    bool isWindowLoaded() const { return windowLoaded_; }
    void showWindow(id sender);
    void close();

protected:
    ~NSWindowController() override;
    // Builds the window and calls setWindow; the default makes nothing.
    virtual void loadWindow() {}
    virtual void windowDidLoad() {}

private:
    NSRef<NSWindow*> window_;
    bool windowLoaded_ = false;
    bool loading_ = false;
};

// Loads its view once, through loadView, on first use of view().
class NSViewController : public NSObject {
    QV_OBJECT_CLASS(NSViewController)
public:
    NSView* view();
    void setView(NSView* view);
    bool isViewLoaded() const { return view_ != nullptr; }
    id representedObject() const { return representedObject_; }
    void setRepresentedObject(id object) { representedObject_ = object; }

protected:
    ~NSViewController() override = default;
    virtual void loadView() {}

private:
    NSRef<NSView*> view_;
    NSRef<id> representedObject_;
    bool loading_ = false;
};
