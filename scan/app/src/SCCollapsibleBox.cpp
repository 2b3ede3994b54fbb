// The side bar's collapsible box and the gradient sliders.

#include <scandesk/SCCollapsibleBox.h>

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QWidget>

namespace {

// Draws a titled box whose header reacts to the mouse, and two sliders with a coloured track.
// BoxWidget turns Qt mouse events into the box's entered, exited, down and up calls, counting the
// pointer as entered only while it is over the header. The box answers by changing its fill and,
// on a click, by sending startAnimationForView: to its delegate. It does not change mIsExpanded on
// that path itself; setIsExpanded does, and hides or shows the content. The sliders replace only
// the painting of a QSlider.
class BoxWidget : public QWidget {
public:
    explicit BoxWidget(SCCollapsibleBox* box) : box_(box) {
        // Without tracking Qt sends moves only while a button is down, and the header would not
        // react to mere hovering.
        setMouseTracking(true);
        // Titles of the boxes' check boxes read light on the dark side bar.
        setStyleSheet(QStringLiteral("QCheckBox, QRadioButton { color: rgb(230, 230, 230); }"));
    }

protected:
    // Qt counts y from the top and the box from the bottom: in a box 200 high, a pointer at y 10
    // is at 190 for headerRect.
    NSPoint toView(const QPointF& p) const { return NSMakePoint(p.x(), height() - p.y()); }
    bool inHeader(const QPointF& p) const { return NSPointInRect(toView(p), box_->headerRect()); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Half a pixel inward, so that the outline is not cut off at the widget's edge.
        QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(r, 7, 7);
        // A collapsed box gets an opaque gradient, border and highlight under its fill; an
        // expanded one shows only the translucent fill.
        if (!box_->isExpanded()) {
            QLinearGradient g(0, 0, 0, height());
            g.setColorAt(0, QColor::fromRgbF(0.28f, 0.28f, 0.28f));
            g.setColorAt(1, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
            painter.fillPath(path, g);
            QPen border(Qt::black);
            border.setWidthF(0.6);
            painter.setPen(border);
            painter.drawPath(path);
            QPen line(QColor::fromRgbF(0.3f, 0.3f, 0.3f));
            line.setWidthF(1.5);
            line.setCapStyle(Qt::RoundCap);
            painter.setPen(line);
            painter.drawLine(QPointF(4, 3), QPointF(width() - 4, 3));
        }
        float grey = static_cast<float>(box_->fillGrey());
        painter.fillPath(path, QColor::fromRgbF(grey, grey, grey, static_cast<float>(box_->fillAlpha())));
        painter.setPen(Qt::white);
        QFont f = font();
        f.setBold(true);
        painter.setFont(f);
        painter.drawText(QRectF(12, 0, width() - 24, SCCollapsibleBox::kHeaderHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, QVQString(box_->title()));
        painter.drawText(QRectF(12, 0, width() - 24, SCCollapsibleBox::kHeaderHeight),
                         Qt::AlignVCenter | Qt::AlignRight,
                         box_->isExpanded() ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        bool over = inHeader(e->position());
        // Calls are made only on a change, so each entry is followed by one exit and the fill is
        // not reset on every move.
        if (over != box_->isMouseEntered()) {
            over ? box_->mouseEntered() : box_->mouseExited();
        }
    }
    void leaveEvent(QEvent*) override {
        // The pointer can leave the widget straight from the header, with no move event outside
        // the header in between.
        if (box_->isMouseEntered()) {
            box_->mouseExited();
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        // A press can come without a move before it, for instance when the box has just moved
        // under a resting pointer; mouseUp needs the entered flag to count it as a click.
        if (inHeader(e->position()) && !box_->isMouseEntered()) {
            box_->mouseEntered();
        }
        box_->mouseDown();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Qt keeps sending events to the pressed widget, so the release may be elsewhere. Clearing
        // the flag first makes mouseUp treat it as a cancelled click.
        if (!inHeader(e->position()) && box_->isMouseEntered()) {
            box_->mouseExited();
        }
        box_->mouseUp();
    }

private:
    // Borrowed; the widget reads title, fill and state from the box at each paint and keeps none
    // of them.
    SCCollapsibleBox* box_;
};

// A slider whose groove is a gradient and whose knob is a small downward triangle.
class GradientSlider : public QSlider {
public:
    GradientSlider(QColor from, QColor to) : QSlider(Qt::Horizontal), from_(from), to_(to) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QRectF track(4, height() / 2.0 - 3 - 1, width() - 8, 6);
        QLinearGradient g(track.topLeft(), track.topRight());
        g.setColorAt(0, from_);
        g.setColorAt(1, to_);
        painter.fillRect(track, g);
        QStyleOptionSlider option;
        initStyleOption(&option);
        // An empty range puts the knob at the left instead of dividing by zero. With range 0 to
        // 100, value 25 and a width of 208, the track runs from 4 to 204 and the knob stands at
        // 54.
        double fraction = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0;
        double x = track.left() + fraction * track.width();
        QPainterPath knob;
        // The triangle's base lies 6 above the track and its tip reaches 2 into it, marking the
        // value.
        knob.moveTo(x - 5, track.top() - 6);
        knob.lineTo(x + 5, track.top() - 6);
        knob.lineTo(x, track.top() + 2);
        knob.closeSubpath();
        painter.fillPath(knob, QColor(235, 235, 235));
    }

private:
    QColor from_, to_;
};

} // namespace

const NSClass& SCCollapsibleBox::classObject() {
    static const NSClass c = NSClass::make<SCCollapsibleBox, NSView>("SCCollapsibleBox");
    return c;
}
QV_REGISTER_CLASS(SCCollapsibleBox);

SCCollapsibleBox* SCCollapsibleBox::initWithFrame(NSRect frame) {
    adoptWidget(new BoxWidget(this));
    NSView::initWithFrame(frame);
    initAddedProperties();
    return this;
}

void SCCollapsibleBox::initAddedProperties() {
    mIsExpanded = true;
    mIsMouseEntered = false;
    mAnimationDelegate = NSRef<NSObject*>();
    // The box starts expanded, and this starts as its size when collapsed: the same width, header
    // height.
    mOtherFrameSize = NSMakeSize(frame().size.width, kHeaderHeight);
}

void SCCollapsibleBox::awakeFromNib() {
    setIdleFill();
}

void SCCollapsibleBox::setTitle(CFStringRef title) {
    // A null title becomes an empty string, so painting need not check for one.
    mTitle = NSRef<CFStringRef>(title != nullptr ? title : CFSTR(""));
    setNeedsDisplay(true);
}

// Changes the flag and the visibility of the subviews present at this moment; the frame and the
// fill are left to others.
void SCCollapsibleBox::setIsExpanded(bool expanded) {
    mIsExpanded = expanded;
    // Collapsed, the box is its header: the content is hidden.
    for (const auto& sub : subviews()) {
        sub->setHidden(!expanded);
    }
    setNeedsDisplay(true);
}

void SCCollapsibleBox::setFill(double grey, double alpha) {
    mFillGrey = grey;
    mFillAlpha = alpha;
    setNeedsDisplay(true);
}

NSRect SCCollapsibleBox::headerRect() const {
    NSRect b = bounds();
    // The header is at the top, which is the high end of y in the box's upward geometry.
    return NSMakeRect(0, b.size.height - kHeaderHeight, b.size.width, kHeaderHeight);
}

void SCCollapsibleBox::mouseEntered() {
    mIsMouseEntered = true;
    // Hover and press fills apply to a collapsed box only; an expanded one keeps its fill until it
    // is clicked.
    if (!mIsExpanded) {
        setFill(0.5, 0.05);
    }
}

void SCCollapsibleBox::mouseExited() {
    mIsMouseEntered = false;
    if (!mIsExpanded) {
        setIdleFill();
    }
}

void SCCollapsibleBox::mouseDown() {
    if (!mIsExpanded) {
        setFill(0.1, 0.6);
    }
}

void SCCollapsibleBox::mouseUp() {
    // Still over the header, so this is a click. The fill is chosen for the state to come: dark
    // for a box about to open, the hover fill for one about to close, as the pointer still rests
    // on it.
    if (mIsMouseEntered) {
        if (!mIsExpanded) {
            setFill(0.1, 0.6);
        } else {
            setFill(0.5, 0.05);
        }
        SEL sel = QV_SEL("startAnimationForView:");
        if (mAnimationDelegate && mAnimationDelegate->respondsToSelector(sel)) {
            // Holds the box through the call, in case the delegate lets go of it while handling
            // the message.
            NSRef<SCCollapsibleBox*> keep(this);
            mAnimationDelegate->performSelector(sel, NSId(this));
        }
    } else if (!mIsExpanded) {
        setIdleFill();
    }
}

// Does from code what a click on a collapsed box does. The message is the same as for collapse and
// carries only the box, and mIsExpanded is not checked here, so the caller should know the current
// state.
void SCCollapsibleBox::expand() {
    setFill(0.1, 0.6);
    SEL sel = QV_SEL("startAnimationForView:");
    if (mAnimationDelegate && mAnimationDelegate->respondsToSelector(sel)) {
        mAnimationDelegate->performSelector(sel, NSId(this));
    }
}

void SCCollapsibleBox::collapse() {
    // Takes the idle fill and not the hover fill that a click leaves, because no pointer need be
    // over the header.
    setIdleFill();
    SEL sel = QV_SEL("startAnimationForView:");
    if (mAnimationDelegate && mAnimationDelegate->respondsToSelector(sel)) {
        mAnimationDelegate->performSelector(sel, NSId(this));
    }
}

// ---- the gradient sliders ----
const NSClass& HUDTintSlider::classObject() {
    static const NSClass c = NSClass::make<HUDTintSlider, NSSlider>("HUDTintSlider");
    return c;
}
QV_REGISTER_CLASS(HUDTintSlider);

HUDTintSlider* HUDTintSlider::initWithFrame(NSRect frame) {
    // The gradient widget is adopted before NSSlider's initialiser runs. The track goes from green
    // to magenta.
    adoptWidget(new GradientSlider(QColor(40, 170, 60), QColor(200, 50, 190)));
    NSSlider::initWithFrame(frame);
    return this;
}

const NSClass& HUDTempSlider::classObject() {
    static const NSClass c = NSClass::make<HUDTempSlider, NSSlider>("HUDTempSlider");
    return c;
}
QV_REGISTER_CLASS(HUDTempSlider);

HUDTempSlider* HUDTempSlider::initWithFrame(NSRect frame) {
    // Same arrangement as the tint slider, with a track from blue to yellow.
    adoptWidget(new GradientSlider(QColor(60, 110, 230), QColor(240, 200, 40)));
    NSSlider::initWithFrame(frame);
    return this;
}
