// Drawing the list's rows.

#include <scandesk/SCScanThumbnailPreviewCell.h>

#include <QImage>
#include <QPainter>

#include <cmath>

// Draws a list row either as text, when no preview is set, or as the preview image with a soft
// shadow behind it. drawWithFrame() insets the row, asks displayRectForImageWithSize() for a
// centred rectangle, paints the shadow from sharedShadow() and then the image on top.
const NSClass& SCScanThumbnailPreviewCell::classObject() {
    static const NSClass c =
        NSClass::make<SCScanThumbnailPreviewCell, NSTextFieldCell>("SCScanThumbnailPreviewCell");
    return c;
}
QV_REGISTER_CLASS(SCScanThumbnailPreviewCell);

SCScanThumbnailPreviewCell* SCScanThumbnailPreviewCell::init() {
    NSTextFieldCell::init();
    mScanPreview = nullptr;
    setFontSize(labelFontSize());
    return this;
}

// The copy starts from init(), which sets the label font size and no preview, so the values are
// carried over afterwards. State added to the cell must be added here too, or copies lose it.
SCScanThumbnailPreviewCell* SCScanThumbnailPreviewCell::copy() const {
    auto* c = SCScanThumbnailPreviewCell::alloc()->init();
    c->setStringValue(stringValue());
    c->setFontSize(fontSize());
    c->setEditable(isEditable());
    c->mScanPreview = mScanPreview;
    return c;
}

const SCScanThumbnailPreviewCell::Shadow& SCScanThumbnailPreviewCell::sharedShadow() {
    static const Shadow shadow{4, -4, 6, 0.5};
    return shadow;
}

NSRect SCScanThumbnailPreviewCell::displayRectForImageWithSize(NSSize size, NSRect target) {
    auto fit = [&](double w, double h, double* outW, double* outH) {
        float r = static_cast<float>(w / h);
        double tr = target.size.width / target.size.height;
        if (tr > r) {
            *outW = r * target.size.height;
            *outH = target.size.height;
        } else {
            *outW = target.size.width;
            *outH = target.size.height;
            // Equal ratios fill the whole target; only an image wider in proportion has its height
            // reduced.
            if (r > tr) {
                *outH = target.size.width / r;
            }
        }
        return r;
    };
    NSRect out = target;
    // Without a positive size on both sides no ratio can be formed, so the result is an empty
    // rectangle at the middle of the target.
    if (size.width <= 0 || size.height <= 0 || target.size.width <= 0 || target.size.height <= 0) {
        return NSMakeRect(target.origin.x + target.size.width / 2, target.origin.y + target.size.height / 2,
                          0, 0);
    }
    double w = 0;
    double h = 0;
    float r = fit(size.width, size.height, &w, &h);
    // For a 200 x 100 image in an 84 x 64 target, the turned 100 x 200 image fits as 32 x 64, so
    // the result is 64 x 32, offset by 10 and 16. A square image skips this step.
    if (r > 1) {
        // A landscape image gets the size of the turned (portrait) image, turned back.
        double tw = 0;
        double th = 0;
        fit(size.height, size.width, &tw, &th);
        w = th;
        h = tw;
    }
    out.size = NSMakeSize(w, h);
    out.origin = NSMakePoint(target.origin.x + (target.size.width - w) / 2,
                             target.origin.y + (target.size.height - h) / 2);
    return out;
}

void SCScanThumbnailPreviewCell::drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) {
    if (!mScanPreview) {
        NSTextFieldCell::drawWithFrame(
            NSMakeRect(frame.origin.x + 8, frame.origin.y + 2, frame.size.width, frame.size.height),
            controlView, painter);
        return;
    }
    cv::Mat bgra = mScanPreview->bgra8();
    if (bgra.empty()) {
        return;
    }
    // QImage uses the matrix's pixels without copying them, so bgra must live until drawImage() is
    // done. The row step is passed because rows may be padded.
    QImage image(bgra.data, bgra.cols, bgra.rows, static_cast<qsizetype>(bgra.step), QImage::Format_ARGB32);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true); // low, not high, interpolation
    NSRect target = NSInsetRect(frame, 8, 8);
    NSRect d = displayRectForImageWithSize(NSMakeSize(bgra.cols, bgra.rows), target);
    QRectF rect(d.origin.x, d.origin.y, d.size.width, d.size.height);
    // The table is flipped (y downward): the shadow's downward offset is +dy here. The blur is drawn
    // as rings of falling opacity.
    const Shadow& s = sharedShadow();
    QRectF cast = rect.translated(s.dx, -s.dy);
    const int rings = static_cast<int>(s.blur);
    // Runs from the widest ring to the cast rectangle itself, so the opacities add up towards the
    // middle. With a blur of 6 there are seven fills, growing by 3 down to 0, with alpha from
    // about 0.036 to 0.25. Dividing by rings + 1 keeps the outermost one from vanishing.
    for (int i = rings; i >= 0; --i) {
        double grow = i * 0.5;
        double alpha = s.alpha * (1.0 - static_cast<double>(i) / (rings + 1)) / 2.0;
        painter.fillRect(cast.adjusted(-grow, -grow, grow, grow), QColor::fromRgbF(0, 0, 0, alpha));
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawImage(rect, image);
    painter.restore();
}
