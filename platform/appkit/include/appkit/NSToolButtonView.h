#pragma once
// A view shown as a Qt tool button that leaves the behaviour to the view: the button's presses and
// releases come to mouseDown:/mouseUp: as events, and the view paints the button's background itself
// (drawRect:, y growing upward) before the button draws its image and title over it. The button keeps
// no pressed or checked state of its own.

#include <appkit/NSControls.h>
#include <appkit/NSEvent.h>
#include <appkit/NSView.h>

class QPainter;

class NSToolButtonView : public NSView {
    QV_OBJECT_CLASS(NSToolButtonView)
public:
    NSToolButtonView* initWithFrame(NSRect frame);

    virtual void mouseDown(NSEvent* event) { (void)event; }
    virtual void mouseUp(NSEvent* event) { (void)event; }
    // Paints the background in view coordinates; nothing by default.
    virtual void drawRect(NSRect dirtyRect, QPainter& painter) {
        (void)dirtyRect;
        (void)painter;
    }

    // The window point of an event in this view's coordinates.
    NSPoint convertPointFromWindow(NSPoint point) const;

    // What the button shows over the background: an image and a title under it.
    NSImage* image() const { return image_; }
    void setImage(NSImage* image);
    CFStringRef title() const { return title_; }
    void setTitle(CFStringRef title);
    // Image and title drawn dimmed (the view still gets the mouse).
    bool showsDimmed() const { return dimmed_; }
    void setShowsDimmed(bool dimmed);

private:
    NSRef<NSImage*> image_;
    NSRef<CFStringRef> title_ = NSRef<CFStringRef>(CFSTR(""));
    bool dimmed_ = false;
};
