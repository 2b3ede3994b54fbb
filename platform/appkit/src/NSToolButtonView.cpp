// The tool button behind NSToolButtonView.

#include <appkit/NSToolButtonView.h>

#include "AppKitSupport.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionToolButton>
#include <QToolButton>

#include <algorithm>

using namespace qv::appkit;

namespace {

// Pairs a view with a QToolButton whose painting and mouse handling are mostly taken over. On a
// paint the view's drawRect fills the background first and Qt's style then draws only the icon and
// title over it. Left presses and releases become NSEvents for the view's mouseDown and mouseUp
// instead of reaching Qt's own click logic. The button keeps a plain pointer back to the view that
// adopted it.
class ToolButton : public QToolButton {
public:
    explicit ToolButton(NSToolButtonView* view) : view_(view) {
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Qt's y axis runs down and the view's runs up: in a button 40 high, the view's y = 0
        // lands on 40, the bottom edge. The flip is undone before the label is drawn, or the title
        // would stand on its head.
        painter.save();
        painter.translate(0, height());
        painter.scale(1, -1);
        view_->drawRect(view_->bounds(), painter);
        painter.restore();
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // The label is drawn as for a button at rest; with these bits a style may shift or tint it
        // over what drawRect has painted.
        option.state &= ~(QStyle::State_Sunken | QStyle::State_On | QStyle::State_MouseOver);
        if (view_->showsDimmed()) {
            // Only the look of the label changes: the widget itself stays enabled and still
            // receives the mouse.
            option.state &= ~QStyle::State_Enabled;
        }
        style()->drawControl(QStyle::CE_ToolButtonLabel, &option, &painter, this);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) {
            return;
        }
        NSAutoreleasePool pool;
        // Handling the click may drop the last other reference to the view; this one lasts until
        // the handler ends.
        NSRef<NSToolButtonView*> keep(view_);
        view_->mouseDown(NSEvent::eventWithQtEvent(e, this));
    }
    // Qt reports the second of two quick presses as a double click, so without this every other
    // fast click would be lost.
    void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
    void mouseMoveEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) {
            return;
        }
        NSAutoreleasePool pool;
        NSRef<NSToolButtonView*> keep(view_);
        view_->mouseUp(NSEvent::eventWithQtEvent(e, this));
    }

private:
    NSToolButtonView* view_;
};

} // namespace

const NSClass& NSToolButtonView::classObject() {
    static const NSClass c = NSClass::make<NSToolButtonView, NSView>("NSToolButtonView");
    return c;
}
QV_REGISTER_CLASS(NSToolButtonView);

NSToolButtonView* NSToolButtonView::initWithFrame(NSRect frame) {
    adoptWidget(new ToolButton(this));
    NSView::initWithFrame(frame);
    return this;
}

NSPoint NSToolButtonView::convertPointFromWindow(NSPoint point) const {
    // A throwaway event carries the point, so that it is converted just as the position of a mouse
    // event is.
    NSRef<NSEvent*> probe = NSRef<NSEvent*>::adopt(NSEvent::alloc()->initWithType(0, point, 0, nullptr));
    return probe->locationInWidget(widget());
}

void NSToolButtonView::setImage(NSImage* image) {
    image_ = image;
    if (auto* b = qobject_cast<QToolButton*>(widget())) {
        b->setIcon(image != nullptr && image->isValid() ? QIcon(QPixmap::fromImage(image->qimage()))
                                                        : QIcon());
        if (image != nullptr && image->isValid()) {
            // The image at its size, or smaller so that the title still fits under it.
            QSize size(static_cast<int>(image->size().width), static_cast<int>(image->size().height));
            // With a button 64 high and a font 16 high the room is 40, so a 100 by 50 image
            // becomes 80 by 40 and a 32 by 32 one keeps its size. The floor of 8 covers buttons
            // too low for both icon and title.
            int room = std::max(8, b->height() - b->fontMetrics().height() - 8);
            if (size.height() > room) {
                size = size.scaled(size.width(), room, Qt::KeepAspectRatio);
            }
            b->setIconSize(size);
        }
    }
}

void NSToolButtonView::setTitle(CFStringRef title) {
    title_ = title != nullptr ? title : CFSTR("");
    if (auto* b = qobject_cast<QToolButton*>(widget())) {
        b->setText(QVQString(title_));
    }
}

void NSToolButtonView::setShowsDimmed(bool dimmed) {
    dimmed_ = dimmed;
    setNeedsDisplay(true);
}
