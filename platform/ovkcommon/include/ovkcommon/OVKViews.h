#pragma once
// View helpers of the utility application: a gradient and the view that draws one behind its
// subviews, and a label whose white text has a soft shadow (for text on a dark gradient).

#include <appkit/NSControls.h>

class OVKGradient : public NSObject {
    QV_OBJECT_CLASS(OVKGradient)
public:
    // Two grey levels (0 black to 1 white) with their opacity.
    OVKGradient* initWithStartingWhite(double startWhite, double startAlpha, double endWhite,
                                       double endAlpha);
    double startWhite() const { return start_[0]; }
    double endWhite() const { return end_[0]; }
    double startAlpha() const { return start_[1]; }
    double endAlpha() const { return end_[1]; }

private:
    double start_[2] = {0, 1};
    double end_[2] = {1, 1};
};

// Draws its gradient over its whole bounds: direction 0 from the starting colour at the top to the
// ending colour at the bottom, 1 from the left to the right.
class OVKGradientView : public NSView {
    QV_OBJECT_CLASS(OVKGradientView)
public:
    OVKGradientView* initWithFrame(NSRect frame);
    OVKGradient* gradient() const { return gradient_; }
    int direction() const { return direction_; }
    void setGradient(OVKGradient* gradient, int direction);

private:
    NSRef<OVKGradient*> gradient_;
    int direction_ = 0;
};

// A label (not editable, no bezel) in white with a dark shadow below it.
class OVKShadowLabel : public NSTextField {
    QV_OBJECT_CLASS(OVKShadowLabel)
public:
    OVKShadowLabel* initWithFrame(NSRect frame);
};
