#pragma once
// The two window classes of the scan window: the main window, which follows the Option key, and the
// split view between the scanned-items list and the canvas, which keeps its divider within the list's
// allowed widths as it changes size.

#include <appkit/NSSplitView.h>
#include <appkit/NSWindow.h>

class NSMenuItem;

// What the window asks of the one that lays it out: whether a scan runs (its menu commands wait
// until it has ended), and what the bottom bar shows while the Option key is held.
class SCScanWindowOwner {
public:
    virtual bool isScanInProgress() = 0;
    virtual void optionKeyWentDown() {}
    virtual void optionKeyWentUp() {}

protected:
    ~SCScanWindowOwner() = default;
};

class SCScanWindow : public NSWindow {
    QV_OBJECT_CLASS(SCScanWindow)
public:
    bool isOptionKeyDown() const { return mIsOptionKeyDown; }
    void setIsOptionKeyDown(bool down) { mIsOptionKeyDown = down; }
    SCScanWindowOwner* owner() const { return mOwner; }
    void setOwner(SCScanWindowOwner* owner) { mOwner = owner; }

    // The Option key went down or up (null: only the release side, which restores the normal titles).
    void flagsChanged(NSEvent* event) override;

    // The window's own menu commands: undo and redo of its undo manager, and miniaturizing.
    void undo(id sender);
    void redo(id sender);
    void performMiniaturize(id sender) { miniaturize(sender); }
    bool validateMenuItem(NSMenuItem* item);

private:
    bool mIsOptionKeyDown = false;
    SCScanWindowOwner* mOwner = nullptr; // not owned
};

class SCSplitView : public NSSplitView {
    QV_OBJECT_CLASS(SCSplitView)
public:
    SCSplitView* initWithFrame(NSRect frame);
    void setFrame(NSRect frame) override;
    // Brings the list's width back within 222 to 350 points (the layout's divider bounds).
    void adjustSplitterLocation();
    // The divider position adjustSplitterLocation chooses for list width w in a window of width W; w
    // itself when it stays.
    static double splitterLocationFor(double w, double W);
};
