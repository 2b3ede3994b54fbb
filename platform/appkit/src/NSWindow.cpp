// Windows, panels and sheets over top-level widgets; window and view controllers.

#include <appkit/NSApplication.h>
#include <appkit/NSButton.h>
#include <appkit/NSMenu.h>
#include <appkit/NSUndoManager.h>
#include <appkit/NSWindow.h>

#include "AppKitSupport.h"

#include <foundation/NSNotificationCenter.h>
#include <foundation/NSValue.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QMoveEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <cmath>

using namespace qv::appkit;

// Puts windows, panels and sheets on Qt widgets and adds the controllers that load windows and
// views on demand. A WindowWidget passes Qt's events to its NSWindow; for closing, activation and
// moves, that tells the delegate first and the notification center after. The widget holds the
// only copy of the frame, which is converted on each read and write between Qt's coordinates and
// screen coordinates with the origin at the bottom left of the primary screen. The menu bar lies
// inside that frame, and the content view gets the rest. Closing only hides the widget, which
// stays until the window object goes.
const CFStringRef NSWindowWillCloseNotification = CFSTR("NSWindowWillCloseNotification");
const CFStringRef NSWindowDidBecomeKeyNotification = CFSTR("NSWindowDidBecomeKeyNotification");
const CFStringRef NSWindowDidMoveNotification = CFSTR("NSWindowDidMoveNotification");
const CFStringRef NSWindowDidResignKeyNotification = CFSTR("NSWindowDidResignKeyNotification");

namespace {
NSUInteger FlagsOf(Qt::KeyboardModifiers m) {
    NSUInteger flags = 0;
    if (m & Qt::ShiftModifier) {
        flags |= NSShiftKeyMask;
    }
    if (m & Qt::ControlModifier) {
        flags |= NSCommandKeyMask; // the platform's Command key is Control here
    }
    if (m & Qt::AltModifier) {
        flags |= NSAlternateKeyMask;
    }
    // As Control has become Command, Meta takes the place of Control.
    if (m & Qt::MetaModifier) {
        flags |= NSControlKeyMask;
    }
    return flags;
}
} // namespace

NSUInteger QVCurrentModifierFlags() {
    // Asks the window system for the keys held down now, where keyboardModifiers would give the
    // state as of the last event.
    return FlagsOf(QGuiApplication::queryKeyboardModifiers());
}

namespace {

// The edge of a sheet, drawn over its content: a sheet has no title bar, and without an edge of its
// own it would run into the window it hangs on.
class SheetFrame : public QWidget {
public:
    // The window code finds the edge among a sheet's direct children by this name, so no pointer
    // to it is kept.
    static constexpr const char* kName = "qv-sheet-edge";
    explicit SheetFrame(QWidget* parent) : QWidget(parent) {
        setObjectName(QString::fromLatin1(kName));
        // The edge covers the whole sheet, so clicks have to pass through it to the content below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor edge = palette().color(QPalette::Dark);
        p.setPen(QPen(edge, 1));
        // A pen one pixel wide is centred on its line, so the half offset fills whole pixels: at
        // width 200 the lines run at 0.5 and 199.5, inside the first and last column.
        p.drawRect(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
        p.setPen(QPen(edge.darker(130), 1)); // a shade under the bottom edge
        p.drawLine(QPointF(1, height() - 1.5), QPointF(width() - 1, height() - 1.5));
    }
};

// The top-level widget of a window: it hands the close box and unhandled Return and Escape keys to
// its window, and keeps the content view as large as itself.
class WindowWidget : public QWidget {
public:
    explicit WindowWidget(NSWindow* owner) : owner_(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore(); // the window decides, and hides itself when it closes
        if (owner_ != nullptr) {
            owner_->closeBoxPressed();
        }
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (owner_ != nullptr && event->type() == QEvent::ActivationChange) {
            owner_->activationChanged(isActiveWindow());
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (owner_ != nullptr && IsModifierKey(event->key())) {
            owner_->flagsChanged(NSEvent::eventWithModifierFlags(FlagsOf(event->modifiers())));
        }
        // performKeyEquivalent is asked before handleKey and so wins a key that both would take.
        if (owner_ != nullptr && event->modifiers() == Qt::NoModifier &&
            owner_->performKeyEquivalent(event->key())) {
            event->accept();
            return;
        }
        if (owner_ != nullptr && event->modifiers() == Qt::NoModifier && owner_->handleKey(event->key())) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (owner_ != nullptr && IsModifierKey(event->key())) {
            owner_->flagsChanged(NSEvent::eventWithModifierFlags(FlagsOf(event->modifiers())));
        }
        QWidget::keyReleaseEvent(event);
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (acceptDrops() && event->mimeData()->hasUrls()) {
            event->acceptProposedAction();
        }
    }
    void dropEvent(QDropEvent* event) override {
        if (owner_ == nullptr || !event->mimeData()->hasUrls()) {
            return;
        }
        NSRef<CFMutableArrayRef> paths =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        for (const QUrl& url : event->mimeData()->urls()) {
            // Only local files have a path to hand over; a drop made up of other URLs leaves the
            // array empty and is not accepted.
            if (url.isLocalFile()) {
                CFStringRef p = QVCFStringCreate(url.toLocalFile());
                CFArrayAppendValue(paths, p);
                // The array has retained the string, so the reference from the create call is
                // given back.
                CFRelease(p);
            }
        }
        if (CFArrayGetCount(paths) > 0 && owner_->filesDropped(paths)) {
            event->acceptProposedAction();
        }
    }
    static bool IsModifierKey(int key) {
        return key == Qt::Key_Alt || key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta;
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        if (owner_ != nullptr) {
            owner_->saveFrameUsingAutosaveName();
            owner_->didMove();
        }
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (auto* bar = findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly)) {
            bar->setGeometry(0, 0, width(), bar->sizeHint().height());
        }
        if (owner_ != nullptr) {
            owner_->saveFrameUsingAutosaveName();
        }
        if (owner_ != nullptr && owner_->contentView() != nullptr) {
            NSView* content = owner_->contentView();
            NSRect f = content->frame();
            double h = height() - owner_->menuBarHeight();
            // Setting the frame resizes the subviews by their masks and notifies observers, so it
            // is done only for a real change.
            if (f.size.width != width() || f.size.height != h) {
                content->setFrame(NSMakeRect(0, 0, width(), h));
            }
            // Needed with an unchanged frame too, as the content's place also depends on the
            // height of the menu bar.
            content->placeWidget();
        }
        if (auto* frame =
                findChild<QWidget*>(QString::fromLatin1(SheetFrame::kName), Qt::FindDirectChildrenOnly)) {
            frame->setGeometry(rect());
            // The content may have been put on top since, and would cover the edge.
            frame->raise();
        }
    }

private:
    NSWindow* owner_;
};

QPointer<QWidget>& WindowGuard(void*& slot) {
    // The slot belongs to the window, whose destructor deletes both the widget and this QPointer.
    if (slot == nullptr) {
        slot = new QPointer<QWidget>();
    }
    return *static_cast<QPointer<QWidget>*>(slot);
}

// Every button of the window's views, in view order.
void CollectButtons(NSView* view, std::vector<NSButton*>& out) {
    if (view == nullptr) {
        return;
    }
    // A view comes before its subviews and these in their own order, which decides the button
    // handleKey tries first.
    if (auto* b = NSObjectCast<NSButton>(NSId(view))) {
        out.push_back(b);
    }
    for (auto& v : view->subviews()) {
        CollectButtons(v, out);
    }
}

bool Usable(NSButton* b) {
    // Qt's isVisible is false as well when a parent is hidden, so a button in a hidden pane is
    // passed over.
    QWidget* w = b->widget();
    return b->isEnabled() && w != nullptr && w->isVisible();
}

} // namespace

const NSClass& NSWindow::classObject() {
    // Listing them here lets these methods be called by selector, for instance as the action of a
    // control.
    static const NSClass c = NSClass::make<NSWindow, NSObject>("NSWindow")
                                 .method<&NSWindow::makeKeyAndOrderFront>("makeKeyAndOrderFront:")
                                 .method<&NSWindow::orderOut>("orderOut:")
                                 .method<&NSWindow::orderFront>("orderFront:")
                                 .method<&NSWindow::performClose>("performClose:")
                                 .method<&NSWindow::close>("close");
    return c;
}
QV_REGISTER_CLASS(NSWindow);

NSWindow::NSWindow() {
    // The destructor takes the window out again with windowDestroyed.
    NSApplication::sharedApplication()->windowCreated(this);
}

NSWindow::~NSWindow() {
    NSRemoveAllObservationsOf(this);
    // Neither side of the parent and child link may keep a pointer to a window that is gone, so
    // both directions are cut.
    for (NSWindow* child : childWindows_) {
        child->parentWindow_ = nullptr;
    }
    if (parentWindow_ != nullptr) {
        parentWindow_->removeChildWindow(this);
    }
    if (menuBarGuard_ != nullptr) {
        auto* g = static_cast<QPointer<QMenuBar>*>(menuBarGuard_);
        if (QMenuBar* bar = g->data()) {
            bar->clear(); // the menus are their own objects'
            delete bar;
        }
        delete g;
    }
    NSApplication::sharedApplication()->windowDestroyed(this);
    // The same holds for a sheet and the window it hangs on, whichever of them goes first.
    if (attachedSheet_ != nullptr) {
        attachedSheet_->sheetParent_ = nullptr;
    }
    if (sheetParent_ != nullptr) {
        sheetParent_->attachedSheet_ = nullptr;
    }
    if (contentView_) {
        // The content view may be held elsewhere and live on, so its whole tree forgets this
        // window.
        contentView_->setWindowOfTree(nullptr);
    }
    // Released before the window's widget is deleted; if the view lives on, its widget still goes
    // as a child, and the view's guard reads null.
    contentView_ = nullptr;
    if (guard_ != nullptr) {
        QPointer<QWidget>& g = WindowGuard(guard_);
        delete g.data();
        delete &g;
    }
}

QWidget* NSWindow::widget() const {
    return guard_ != nullptr ? static_cast<QPointer<QWidget>*>(guard_)->data() : nullptr;
}

NSWindow* NSWindow::initWithContentRect(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType,
                                        bool) {
    style_ = style;
    auto* w = new WindowWidget(this);
    WindowGuard(guard_) = w;
    SetOwner(w, this);
    Qt::WindowFlags flags = Qt::Window;
    // Borderless is compared as the whole style and not tested as a bit like the others.
    if (style == NSBorderlessWindowMask) {
        flags |= Qt::FramelessWindowHint;
    } else {
        // CustomizeWindowHint switches off the buttons Qt adds by itself, so only those asked for
        // below appear.
        flags |= Qt::WindowTitleHint | Qt::CustomizeWindowHint;
        if (style & NSClosableWindowMask) {
            flags |= Qt::WindowCloseButtonHint;
        }
        if (style & NSMiniaturizableWindowMask) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
    }
    w->setWindowFlags(flags);
    if (!(style & NSResizableWindowMask)) {
        // Equal minimum and maximum sizes are also the mark by which setFrame and setMenuBar know
        // a window of fixed size.
        w->setFixedSize(static_cast<int>(std::lround(contentRect.size.width)),
                        static_cast<int>(std::lround(contentRect.size.height)));
    }
    NSRef<NSView*> content = NSRef<NSView*>::adopt(NSView::alloc());
    content->initWithFrame(NSMakeRect(0, 0, contentRect.size.width, contentRect.size.height));
    setContentView(content);
    setFrame(contentRect, false);
    return this;
}

void NSWindow::setContentView(NSView* view) {
    if (contentView_) {
        contentView_->setWindowOfTree(nullptr);
        // The old view's widget leaves the window first, or it would be deleted together with the
        // window's widget.
        if (QWidget* old = contentView_->widget()) {
            old->hide();
            old->setParent(nullptr);
        }
    }
    // Held from here on, so that leaving its superview cannot free the view.
    contentView_ = view;
    if (view == nullptr) {
        return;
    }
    view->removeFromSuperview();
    // Has to follow removeFromSuperview, which clears the window of the whole tree.
    view->setWindowOfTree(this);
    if (QWidget* w = view->widget(); w != nullptr && widget() != nullptr) {
        w->setParent(widget());
        // Qt hides a widget that is given a new parent.
        w->show();
        if (auto* edge = widget()->findChild<QWidget*>(QString::fromLatin1(SheetFrame::kName),
                                                       Qt::FindDirectChildrenOnly)) {
            edge->raise(); // a sheet's edge stays over its new content
        }
    }
    NSRect f = frame();
    // With a frame of 400 by 322 and a menu bar of 22, the content gets 400 by 300.
    view->setFrame(NSMakeRect(0, 0, f.size.width, f.size.height - menuBarHeight()));
}

void NSWindow::setDocumentEdited(bool edited) {
    edited_ = edited;
    if (QWidget* w = widget()) {
        w->setWindowModified(edited);
    }
}

void NSWindow::setStyleMask(NSWindowStyleMask style) {
    style_ = style;
    QWidget* w = widget();
    // A borderless mask is stored without touching the widget; for other styles only the close and
    // minimize buttons follow.
    if (w == nullptr || style == NSBorderlessWindowMask) {
        return;
    }
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(Qt::WindowCloseButtonHint, (style & NSClosableWindowMask) != 0);
    flags.setFlag(Qt::WindowMinimizeButtonHint, (style & NSMiniaturizableWindowMask) != 0);
    // setWindowFlags hides the window, so it is left out when nothing changes, and a visible
    // window is shown again after it.
    if (flags != w->windowFlags()) {
        bool visible = w->isVisible();
        w->setWindowFlags(flags);
        if (visible) {
            w->show();
        }
    }
}

bool NSWindow::isMiniaturized() const {
    QWidget* w = widget();
    return w != nullptr && w->isMinimized();
}

void NSWindow::miniaturize(id) {
    if (QWidget* w = widget()) {
        w->showMinimized();
    }
}

void NSWindow::deminiaturize(id) {
    // The test matters because showNormal would also bring up a hidden window or shrink a
    // maximized one.
    if (QWidget* w = widget(); w != nullptr && w->isMinimized()) {
        w->showNormal();
    }
}

NSUndoManager* NSWindow::undoManager() {
    // Made on the first request and kept, so every caller shares one undo history for this window.
    if (!undoManager_) {
        undoManager_ = NSRef<NSUndoManager*>::adopt(NSUndoManager::alloc());
    }
    return undoManager_;
}

void NSWindow::addChildWindow(NSWindow* child) {
    if (child == nullptr || child == this) {
        return;
    }
    // A window has one parent at most, so it leaves the old one before it joins this one.
    if (child->parentWindow_ != nullptr) {
        child->parentWindow_->removeChildWindow(child);
    }
    childWindows_.push_back(child);
    child->parentWindow_ = this;
    child->orderFront(nullptr);
}

void NSWindow::removeChildWindow(NSWindow* child) {
    auto it = std::find(childWindows_.begin(), childWindows_.end(), child);
    // A window that is not a child here is ignored, and its link to another parent stays.
    if (it != childWindows_.end()) {
        childWindows_.erase(it);
        child->parentWindow_ = nullptr;
    }
}

std::vector<NSWindow*> NSWindow::childWindows() const {
    return childWindows_;
}

void NSWindow::setMenuBar(NSMenu* menu) {
    menuBar_ = menu;
    QWidget* w = widget();
    if (w == nullptr) {
        return;
    }
    if (menuBarGuard_ == nullptr) {
        menuBarGuard_ = new QPointer<QMenuBar>();
    }
    auto& g = *static_cast<QPointer<QMenuBar>*>(menuBarGuard_);
    // Measured before the bar is made, filled or deleted, to tell below how much height it adds or
    // takes away.
    double before = menuBarHeight();
    if (g.isNull() && menu != nullptr) {
        g = new QMenuBar(w);
        // Keeps the bar inside the window even on desktops with a global menu; the layout counts
        // on its height.
        g->setNativeMenuBar(false);
    }
    if (!g.isNull()) {
        g->clear();
        if (menu != nullptr) {
            for (auto& item : menu->itemArray()) {
                // The bar only shows the action that belongs to the item, so clearing the bar
                // later does not delete it.
                g->addAction(item->qaction());
            }
            g->setGeometry(0, 0, w->width(), g->sizeHint().height());
            g->show();
        } else {
            // The QPointer turns null with this, so menuBarHeight gives 0 from here on.
            delete g.data();
        }
    }
    // The content keeps its size: the window grows by the bar.
    double grow = menuBarHeight() - before;
    if (grow != 0) {
        // The origin is at the bottom, so it moves down as the height grows and the top edge
        // stays: with a bar of 22, y 100 and height 300 become 78 and 322, both ending at 400.
        // Taking the bar away does the reverse.
        NSRect f = frame();
        bool fixed = w->minimumSize() == w->maximumSize();
        QRect r = FlippedRect(NSMakeRect(f.origin.x, f.origin.y - grow, f.size.width, f.size.height + grow),
                              PrimaryScreenHeight());
        // The fixed size has to change first, or Qt would hold the new geometry to the old size.
        if (fixed) {
            w->setFixedSize(r.size());
        }
        w->setGeometry(r);
    }
    if (contentView_) {
        // When the window did not grow, no resize event comes to place the content.
        contentView_->placeWidget();
    }
}

void NSWindow::setFileDropTarget(id target, SEL action) {
    dropTarget_ = target;
    dropAction_ = action;
    if (QWidget* w = widget()) {
        // Without both a target and an action the widget refuses drags from the start.
        w->setAcceptDrops(target != nullptr && action != nullptr);
    }
}

bool NSWindow::filesDropped(CFArrayRef paths) {
    // Whoever receives the files may drop the last reference to the window.
    NSRef<NSWindow*> keep(this);
    return QVSendIfAnswered(dropTarget_, dropAction_, {paths});
}

double NSWindow::menuBarHeight() const {
    if (menuBarGuard_ == nullptr) {
        return 0;
    }
    QMenuBar* bar = static_cast<QPointer<QMenuBar>*>(menuBarGuard_)->data();
    // The size hint is right as soon as the items are in, while the bar's actual height may not be
    // laid out yet.
    return bar != nullptr ? bar->sizeHint().height() : 0;
}

void NSWindow::setTitle(CFStringRef title) {
    // The window's own copy does not follow later changes to a mutable string.
    title_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, title ? title : CFSTR("")));
    if (QWidget* w = widget()) {
        // Qt shows the edited mark where the title says "[*]".
        w->setWindowTitle(QVQString(title_) + QLatin1String("[*]"));
    }
}

NSRect NSWindow::frame() const {
    QWidget* w = widget();
    if (w == nullptr) {
        return NSMakeRect(0, 0, 0, 0);
    }
    QRect g = w->geometry();
    // For a widget that is not a window, Qt's geometry is relative to the parent and has to be
    // mapped to the screen.
    if (!w->isWindow() && w->parentWidget() != nullptr) {
        g.moveTopLeft(w->parentWidget()->mapToGlobal(g.topLeft()));
    }
    // On a screen 1080 high, a widget with its top at 100 and height 300 gets y = 1080 - 400 =
    // 680. Qt's geometry leaves out the title bar and the borders.
    return NSMakeRect(g.x(), PrimaryScreenHeight() - (g.y() + g.height()), g.width(), g.height());
}

void NSWindow::setFrame(NSRect frame, bool) {
    QWidget* w = widget();
    if (w == nullptr) {
        return;
    }
    QRect r = FlippedRect(frame, PrimaryScreenHeight());
    // A window of fixed size gets the new size as its fixed one, or it could not change at all.
    if (w->minimumSize() == w->maximumSize()) {
        w->setFixedSize(r.size());
    }
    w->setGeometry(r);
}

void NSWindow::setContentSize(NSSize size) {
    NSRect f = frame();
    // The top edge stays in place: from y 200 and height 300, a new height of 400 gives y 100, and
    // both end at 500.
    setFrame(NSMakeRect(f.origin.x, f.origin.y + f.size.height - size.height, size.width, size.height), true);
}

void NSWindow::center() {
    NSRect f = frame();
    QWidget* w = widget();
    QScreen* screen = w != nullptr ? w->screen() : nullptr;
    if (screen == nullptr) {
        return;
    }
    QRect s = screen->availableGeometry();
    double x = s.x() + (s.width() - f.size.width) / 2;
    // In 1000 points of free height, a window 400 high gets 200 above it and 400 below.
    double topY = s.y() + (s.height() - f.size.height) / 3; // a little above the middle, as the platform does
    setFrame(NSMakeRect(x, PrimaryScreenHeight() - topY - f.size.height, f.size.width, f.size.height), true);
}

namespace {
// Frames are kept per user in the Qt settings file "qvprint/windows" of the XDG configuration folder,
// under "NSWindow Frame <name>", as "x y width height" in screen coordinates.
QString FrameKey(CFStringRef name) {
    return QStringLiteral("NSWindow Frame ") + QVQString(name);
}
} // namespace

void NSWindow::setFrameAutosaveName(CFStringRef name) {
    autosaveName_ = nullptr; // no saving while the saved frame is applied
    if (name != nullptr && CFStringGetLength(name) > 0) {
        QSettings settings(QStringLiteral("qvprint"), QStringLiteral("windows"));
        QStringList parts =
            settings.value(FrameKey(name)).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A value that is missing or does not hold four numbers with a positive size is ignored,
        // and the window stays where it is.
        if (parts.size() == 4) {
            double v[4];
            bool ok = true;
            for (int i = 0; i < 4 && ok; ++i) {
                v[i] = parts[i].toDouble(&ok);
            }
            if (ok && v[2] > 0 && v[3] > 0) {
                setFrame(NSMakeRect(v[0], v[1], v[2], v[3]), true);
            }
        }
    }
    autosaveName_ = name;
    // Stores the frame at once, so that an entry exists even if the window is never moved. A null
    // or empty name stores nothing and ends the saving.
    saveFrameUsingAutosaveName();
}

void NSWindow::saveFrameUsingAutosaveName() {
    // Every move and resize event comes through here, for windows without a name as well.
    if (!autosaveName_ || CFStringGetLength(autosaveName_) == 0 || widget() == nullptr) {
        return;
    }
    NSRect f = frame();
    QSettings settings(QStringLiteral("qvprint"), QStringLiteral("windows"));
    settings.setValue(
        FrameKey(autosaveName_),
        QStringLiteral("%1 %2 %3 %4").arg(f.origin.x).arg(f.origin.y).arg(f.size.width).arg(f.size.height));
}

NSRect NSWindow::convertRectToScreen(NSRect rect) const {
    // The menu bar sits at the top, so window coordinates start at the frame's own corner: in a
    // window at (200, 100), the point (10, 20) becomes (210, 120).
    NSRect f = frame();
    return NSMakeRect(f.origin.x + rect.origin.x, f.origin.y + rect.origin.y, rect.size.width,
                      rect.size.height);
}

void NSWindow::makeKeyAndOrderFront(id) {
    QWidget* w = widget();
    if (w == nullptr) {
        return;
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void NSWindow::orderFront(id) {
    if (QWidget* w = widget()) {
        // Without activateWindow, unlike in makeKeyAndOrderFront, so that no activation is asked
        // for.
        w->show();
        w->raise();
    }
}

void NSWindow::orderOut(id) {
    if (QWidget* w = widget()) {
        w->hide();
    }
}

void NSWindow::close() {
    // The delegate or an observer may release the window, which is still needed to be hidden at
    // the end.
    NSRef<NSWindow*> keep(this);
    NSNotification* note = NSNotification::notificationWithName(NSWindowWillCloseNotification, NSId(this));
    // The delegate and then the observers hear of it while the window is still on screen; both get
    // the same notification object.
    QVSendIfAnswered(delegate_, QV_SEL("windowWillClose:"), {NSId(note)});
    NSNotificationCenter::defaultCenter()->postNotification(note);
    orderOut(nullptr);
}

void NSWindow::performClose(id) {
    // Goes the way of the close box and so asks the delegate first; close itself asks nobody.
    closeBoxPressed();
}

bool NSWindow::closeBoxPressed() {
    NSObject* d = NSObjectCast<NSObject>(delegate_);
    if (d != nullptr && d->respondsToSelector(QV_SEL("windowShouldClose:"))) {
        id answer = d->performSelector(QV_SEL("windowShouldClose:"), NSId(this));
        // Only a true answer lets the window close: null counts as a refusal, while a delegate
        // without the method does not stand in the way.
        if (!(answer != nullptr && CFEqual(answer, kCFBooleanTrue))) {
            return false;
        }
    }
    close();
    return true;
}

bool NSWindow::isVisible() const {
    QWidget* w = widget();
    return w != nullptr && w->isVisible();
}

bool NSWindow::isKeyWindow() const {
    QWidget* w = widget();
    return w != nullptr && QApplication::activeWindow() == w;
}

void NSWindow::makeKeyWindow() {
    if (QWidget* w = widget()) {
        w->activateWindow();
    }
}

void NSWindow::setDefaultButton(NSButton* button) {
    // The old button loses Return only if it still has it, so a key given to it since then is
    // kept.
    if (defaultButton_ != nullptr && defaultButton_ != button &&
        CFEqual(defaultButton_->keyEquivalent(), CFSTR("\r"))) {
        defaultButton_->setKeyEquivalent(CFSTR(""));
    }
    defaultButton_ = button;
    if (button != nullptr) {
        // This is what makes the button answer Return: handleKey searches by key equivalent and
        // does not look at defaultButton_.
        button->setKeyEquivalent(CFSTR("\r"));
    }
}

void NSWindow::activationChanged(bool key) {
    NSRef<NSWindow*> keep(this);
    if (key) {
        // The application hears first, before the delegate and observers run code of their own.
        NSApplication::sharedApplication()->windowBecameKey(this);
    }
    NSNotification* note = NSNotification::notificationWithName(
        key ? NSWindowDidBecomeKeyNotification : NSWindowDidResignKeyNotification, NSId(this));
    QVSendIfAnswered(delegate_, key ? QV_SEL("windowDidBecomeKey:") : QV_SEL("windowDidResignKey:"),
                     {NSId(note)});
    NSNotificationCenter::defaultCenter()->postNotification(note);
}

void NSWindow::didMove() {
    NSRef<NSWindow*> keep(this);
    NSNotification* note = NSNotification::notificationWithName(NSWindowDidMoveNotification, NSId(this));
    QVSendIfAnswered(delegate_, QV_SEL("windowDidMove:"), {NSId(note)});
    NSNotificationCenter::defaultCenter()->postNotification(note);
}

bool NSWindow::handleKey(int qtKey) {
    CFStringRef wanted = nullptr;
    // Return and the keypad's Enter look for the same key equivalent.
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) {
        wanted = CFSTR("\r");
    } else if (qtKey == Qt::Key_Escape) {
        wanted = CFSTR("\033");
    } else {
        return false;
    }
    std::vector<NSButton*> buttons;
    CollectButtons(contentView_, buttons);
    for (NSButton* b : buttons) {
        // A disabled or hidden button does not block the key: the search goes on to the next one
        // with the same equivalent.
        if (CFEqual(b->keyEquivalent(), wanted) && Usable(b)) {
            b->performClick(nullptr);
            // Leaves at once, since the click may have closed or changed the window and the
            // collected pointers may no longer hold.
            return true;
        }
    }
    return false;
}

void NSWindow::attachAsSheet(NSWindow* parent) {
    QWidget* w = widget();
    QWidget* p = parent != nullptr ? parent->widget() : nullptr;
    if (w == nullptr || p == nullptr) {
        return;
    }
    sheetParent_ = parent;
    parent->attachedSheet_ = this;
    // Taken before the widget changes its parent and flags, and set again after that.
    QSize size = w->size();
    // Saved only while the widget still stands alone. On a second attachment it would be the
    // sheet's own flags that returnFromSheet later restores.
    if (w->parentWidget() == nullptr) {
        sheetSavedFlags_ = static_cast<int>(w->windowFlags());
        sheetSavedModality_ = static_cast<int>(w->windowModality());
    }
    w->hide();
    w->setParent(p, Qt::Sheet | Qt::FramelessWindowHint);
    // Blocks the parent window only, while the application's other windows stay usable.
    w->setWindowModality(Qt::WindowModal);
    w->resize(size);
    QWidget* frame =
        w->findChild<QWidget*>(QString::fromLatin1(SheetFrame::kName), Qt::FindDirectChildrenOnly);
    // An edge left from an earlier attachment is used again.
    if (frame == nullptr) {
        frame = new SheetFrame(w);
    }
    frame->setGeometry(w->rect());
    frame->show();
    frame->raise();
    // Hangs from the top edge of the parent's content (under its menu bar), centred.
    QPoint topLeft =
        p->mapToGlobal(QPoint((p->width() - size.width()) / 2, static_cast<int>(parent->menuBarHeight())));
    // The sheet is a window to Qt and is moved in screen coordinates: 300 wide on a parent 800
    // wide, it starts 250 from the parent's left edge.
    w->move(topLeft);
    w->show();
    w->raise();
    w->activateWindow();
}

void NSWindow::detachSheet() {
    // Cuts only the links between the two windows; the widget stays under its parent's until
    // returnFromSheet takes it out.
    if (sheetParent_ != nullptr) {
        sheetParent_->attachedSheet_ = nullptr;
        sheetParent_ = nullptr;
    }
}

// The sheet's widget lived inside its parent's: it leaves it, so that it outlives the parent.
void NSWindow::returnFromSheet() {
    QWidget* w = widget();
    // Waits until isSheet() no longer holds, so detachSheet belongs before it. A widget without a
    // parent has nothing to return from.
    if (w == nullptr || w->parentWidget() == nullptr || isSheet()) {
        return;
    }
    bool visible = w->isVisible();
    QSize size = w->size();
    w->hide();
    if (auto* frame =
            w->findChild<QWidget*>(QString::fromLatin1(SheetFrame::kName), Qt::FindDirectChildrenOnly)) {
        // Hidden and not deleted, since attachAsSheet looks for it again.
        frame->hide();
    }
    // Brings back the flags attachAsSheet saved, and with them the title bar and its buttons.
    w->setParent(nullptr, Qt::WindowFlags(sheetSavedFlags_));
    w->setWindowModality(static_cast<Qt::WindowModality>(sheetSavedModality_));
    w->resize(size);
    if (visible) {
        w->show();
    }
}

void NSWindow::setModal(bool modal) {
    QWidget* w = widget();
    if (w == nullptr) {
        return;
    }
    Qt::WindowModality wanted = modal ? Qt::ApplicationModal : Qt::NonModal;
    // Spares a visible window from being hidden and shown again for nothing.
    if (w->windowModality() == wanted) {
        return;
    }
    bool visible = w->isVisible();
    if (visible) {
        w->hide(); // Qt takes a new modality only on showing
    }
    w->setWindowModality(wanted);
    if (visible) {
        w->show();
    }
}

QImage NSWindow::grabImage() const {
    QWidget* w = widget();
    // grab renders the widget itself, so this works for a hidden window too; without a widget the
    // image is null.
    return w != nullptr ? w->grab().toImage() : QImage();
}

id NSWindow::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("title"))) {
        return title_.get();
    }
    if (CFEqual(key, CFSTR("visible"))) {
        return isVisible() ? kCFBooleanTrue : kCFBooleanFalse;
    }
    return nullptr;
}

const NSClass& NSPanel::classObject() {
    static const NSClass c = NSClass::make<NSPanel, NSWindow>("NSPanel");
    return c;
}
QV_REGISTER_CLASS(NSPanel);

// ---- controllers ----
const NSClass& NSWindowController::classObject() {
    static const NSClass c = NSClass::make<NSWindowController, NSObject>("NSWindowController")
                                 .method<&NSWindowController::showWindow>("showWindow:")
                                 .method<&NSWindowController::close>("close");
    return c;
}
QV_REGISTER_CLASS(NSWindowController);

NSWindowController::~NSWindowController() {
    // The window may have passed to another controller by now, whose link must stay.
    if (window_ && window_->windowController() == this) {
        window_->setWindowController(nullptr);
    }
}

NSWindowController* NSWindowController::initWithWindow(NSWindow* window) {
    setWindow(window);
    // A null window leaves this false, so that the first call of window() still runs loadWindow.
    windowLoaded_ = window != nullptr;
    return this;
}

NSWindow* NSWindowController::window() {
    // loading_ lets loadWindow call window() without starting over; it then gets whatever has been
    // set so far.
    if (!windowLoaded_ && !loading_) {
        loading_ = true;
        loadWindow();
        loading_ = false;
        // Set even if loadWindow brought no window, so loading is tried once only. It comes before
        // windowDidLoad, which may itself call window().
        windowLoaded_ = true;
        windowDidLoad();
    }
    return window_;
}

void NSWindowController::setWindow(NSWindow* window) {
    // The old window is released from this controller before the member is overwritten, but only
    // if it still points here.
    if (window_ && window_->windowController() == this) {
        window_->setWindowController(nullptr);
    }
    window_ = window;
    if (window != nullptr) {
        window->setWindowController(this);
    }
}

void NSWindowController::showWindow(id sender) {
    // Goes through window(), so the first showing loads the window.
    if (NSWindow* w = window()) {
        w->makeKeyAndOrderFront(sender);
    }
}

void NSWindowController::close() {
    // Looks at the member and not at window(), so that closing never loads a window just to hide
    // it.
    if (window_) {
        window_->close();
    }
}

const NSClass& NSViewController::classObject() {
    static const NSClass c = NSClass::make<NSViewController, NSObject>("NSViewController");
    return c;
}
QV_REGISTER_CLASS(NSViewController);

NSView* NSViewController::view() {
    // Unlike a window controller, this tries again on the next call if loadView set no view. While
    // loadView runs, loading_ makes an inner call return what is there, possibly null.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        loading_ = false;
    }
    return view_;
}

void NSViewController::setView(NSView* view) {
    view_ = view;
}
