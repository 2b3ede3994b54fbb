// The scan window's own classes: the Option key on the main window, and the split view's divider.

#include <scandesk/SCScanWindow.h>

#include <appkit/NSMenu.h>
#include <appkit/NSUndoManager.h>

#include <cmath>

// Handles undo, redo and Option key changes for a window, and keeps a split view's first pane
// within a sensible width. The window tells its owner, if it has one, about the key; the split
// view corrects its divider after each setFrame().
const NSClass& SCScanWindow::classObject() {
    static const NSClass c = NSClass::make<SCScanWindow, NSWindow>("SCScanWindow")
                                 .method<&SCScanWindow::undo>("undo:")
                                 .method<&SCScanWindow::redo>("redo:")
                                 .method<&SCScanWindow::performMiniaturize>("miniaturize:")
                                 .method<&SCScanWindow::validateMenuItem>("validateMenuItem:");
    return c;
}
QV_REGISTER_CLASS(SCScanWindow);

void SCScanWindow::undo(id) {
    if (undoManager()->canUndo()) {
        undoManager()->undo();
    }
}

void SCScanWindow::redo(id) {
    if (undoManager()->canRedo()) {
        undoManager()->redo();
    }
}

// A running scan or an attached sheet disables every item that is validated here. Otherwise undo
// and redo follow the undo manager, and of the remaining actions only miniaturize is enabled.
bool SCScanWindow::validateMenuItem(NSMenuItem* item) {
    if (mOwner != nullptr && mOwner->isScanInProgress()) {
        return false;
    }
    if (attachedSheet() != nullptr) {
        return false;
    }
    if (item->action() == QV_SEL("undo:")) {
        return undoManager()->canUndo();
    }
    if (item->action() == QV_SEL("redo:")) {
        return undoManager()->canRedo();
    }
    return item->action() == QV_SEL("miniaturize:");
}

// Any modifier change while Option counts as down first reports it up, then down again if it is
// still held. Pressing Shift with Option held therefore gives the owner an up and a down.
void SCScanWindow::flagsChanged(NSEvent* event) {
    if (mIsOptionKeyDown) {
        mIsOptionKeyDown = false;
        if (mOwner != nullptr) {
            mOwner->optionKeyWentUp();
        }
    }
    if (event != nullptr && (event->modifierFlags() & NSAlternateKeyMask) != 0) {
        mIsOptionKeyDown = true;
        if (mOwner != nullptr) {
            mOwner->optionKeyWentDown();
        }
    }
}

const NSClass& SCSplitView::classObject() {
    static const NSClass c = NSClass::make<SCSplitView, NSSplitView>("SCSplitView");
    return c;
}
QV_REGISTER_CLASS(SCSplitView);

SCSplitView* SCSplitView::initWithFrame(NSRect frame) {
    NSSplitView::initWithFrame(frame);
    return this;
}

void SCSplitView::setFrame(NSRect frame) {
    NSSplitView::setFrame(frame);
    adjustSplitterLocation();
}

double SCSplitView::splitterLocationFor(double w, double W) {
    double position = w;
    if (w < 222.0) {
        double t = W * 0.3175;
        if (t > w) {
            // Both candidates lie above w, so the nearer is the smaller. With w = 150, a 1000 wide
            // window gives 222 (t is 317.5) and a 600 wide one gives 190.5.
            position = std::fabs(w - 222.0) < std::fabs(w - t) ? 222.0 : t;
        }
    }
    if (w > 350.0) {
        position = 350.0;
    }
    return position;
}

void SCSplitView::adjustSplitterLocation() {
    if (subviews().size() < 2 || window() == nullptr) {
        return;
    }
    double w = subviews()[0]->frame().size.width;
    double position = splitterLocationFor(w, window()->frame().size.width);
    // A width that needs no correction comes back unchanged, so the exact comparison is enough to
    // leave the divider alone.
    if (position != w) {
        setPositionOfDividerAtIndex(position, 0);
    }
}
