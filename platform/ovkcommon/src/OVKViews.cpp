// Gradient views and shadowed labels.

#include <ovkcommon/OVKViews.h>

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QWidget>

// Paints two-stop grey gradients and builds white text labels with a soft shadow, using Qt widgets
// behind NSView-style classes. A gradient object holds only the white and alpha pairs for its two
// ends. The view keeps that object and a direction, and its widget reads both back through the
// owner at each paint, so a change shows on the next repaint.
const NSClass& OVKGradient::classObject() {
    static const NSClass c = NSClass::make<OVKGradient, NSObject>("OVKGradient");
    return c;
}
QV_REGISTER_CLASS(OVKGradient);

OVKGradient* OVKGradient::initWithStartingWhite(double startWhite, double startAlpha, double endWhite,
                                                double endAlpha) {
    start_[0] = startWhite;
    start_[1] = startAlpha;
    end_[0] = endWhite;
    end_[1] = endAlpha;
    return this;
}

namespace {

QColor Grey(double white, double alpha) {
    auto clamp = [](double v) { return static_cast<float>(v < 0 ? 0 : v > 1 ? 1 : v); };
    return QColor::fromRgbF(clamp(white), clamp(white), clamp(white), clamp(alpha));
}

class GradientWidget : public QWidget {
public:
    explicit GradientWidget(OVKGradientView* owner) : owner_(owner) {}
    void forget() { owner_ = nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        OVKGradient* g = owner_ != nullptr ? owner_->gradient() : nullptr;
        // With no gradient set, nothing is filled.
        if (g == nullptr) {
            return;
        }
        // Direction 1 runs left to right; any other value runs top to bottom. A 200x40 widget
        // gives an end point of (200, 0) or (0, 40).
        QLinearGradient fill(0, 0, owner_->direction() == 1 ? width() : 0,
                             owner_->direction() == 1 ? 0 : height());
        fill.setColorAt(0, Grey(g->startWhite(), g->startAlpha()));
        fill.setColorAt(1, Grey(g->endWhite(), g->endAlpha()));
        painter.fillRect(rect(), fill);
    }

private:
    OVKGradientView* owner_;
};

} // namespace

const NSClass& OVKGradientView::classObject() {
    static const NSClass c = NSClass::make<OVKGradientView, NSView>("OVKGradientView");
    return c;
}
QV_REGISTER_CLASS(OVKGradientView);

OVKGradientView* OVKGradientView::initWithFrame(NSRect frame) {
    // The painting widget is adopted before the base initialiser handles the frame.
    adoptWidget(new GradientWidget(this));
    NSView::initWithFrame(frame);
    return this;
}

void OVKGradientView::setGradient(OVKGradient* gradient, int direction) {
    gradient_ = gradient;
    direction_ = direction;
    setNeedsDisplay(true);
}

const NSClass& OVKShadowLabel::classObject() {
    static const NSClass c = NSClass::make<OVKShadowLabel, NSTextField>("OVKShadowLabel");
    return c;
}
QV_REGISTER_CLASS(OVKShadowLabel);

OVKShadowLabel* OVKShadowLabel::initWithFrame(NSRect frame) {
    NSTextField::initWithFrame(frame);
    setEditable(false);
    setBezeled(false);
    setDrawsBackground(false);
    setTextColor(1, 1, 1, 1);
    if (QWidget* w = widget()) {
        // The effect belongs to the widget, which deletes it. Alpha 170 of 255 makes the black
        // about two-thirds opaque.
        auto* shadow = new QGraphicsDropShadowEffect(w);
        shadow->setOffset(0, 1);
        shadow->setBlurRadius(3);
        shadow->setColor(QColor(0, 0, 0, 170));
        w->setGraphicsEffect(shadow);
        w->setAttribute(Qt::WA_TranslucentBackground);
    }
    return this;
}
