// The canvas, its scroll view and the scan preview view.

#include <scandesk/SCCanvas.h>
#include <scandesk/SCImageProcessingAttributes.h>
#include <scandesk/SCScanWindowLink.h>

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Draws the scan image with its crop marker and grid, scrolls it, and builds up the preview of a
// running scan. SCCanvas places the image with drawingRectForImageWithSize; painting, the marker
// and the conversion of a crop to image pixels all rely on that rectangle. View geometry starts at
// the bottom left while Qt counts from the top, so several places flip y. SCScrollView keeps the
// visible centre when its frame changes, and SCCanvasAuxillaryView pastes incoming bands into one
// page image for its widget to paint. Selection and aspect ratio changes reach the canvas through
// observeValueForKeyPath.
QColor ToQColor(SCColor c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                            static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

// Both paint with y growing upward, as the views' geometry has it.
class CanvasWidget : public QWidget {
public:
    explicit CanvasWidget(SCCanvas* canvas) : canvas_(canvas) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        canvas_->paint(painter);
    }

private:
    // Borrowed: the widget calls back into the canvas on each paint, so the canvas must outlive
    // its painting.
    SCCanvas* canvas_;
};

// Fills the background, then draws the collected page image scaled into the rectangle where a page
// of the scan's size fits. Until the first band has arrived there is only the background.
class PreviewWidget : public QWidget {
public:
    explicit PreviewWidget(SCCanvasAuxillaryView* view) : view_(view) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ToQColor(view_->backgroundColor()));
        const QImage& preview = view_->displayImage();
        if (!preview.isNull()) {
            NSRect d = view_->drawingRectForImageWithSize(view_->scanSize(), view_->bounds());
            // The painter here is not flipped, so the top edge is found by hand: in a widget 500
            // high, a rectangle from y 100 to 400 starts 100 below the top.
            QRectF target(d.origin.x, height() - NSMaxY(d), d.size.width, d.size.height);
            painter.drawImage(target, preview);
        }
    }

private:
    SCCanvasAuxillaryView* view_;
};

} // namespace

// A size counts as larger or smaller only if both sides are. The result 0 therefore also covers
// mixed cases, such as 100 by 300 against 200 by 200, and must not be read as equality.
int NSCompareSizes(NSSize a, NSSize b) {
    if (a.width > b.width && a.height > b.height) {
        return 1;
    }
    if (a.width < b.width && a.height < b.height) {
        return -1;
    }
    return 0;
}

// ---- SCCanvas ----
const NSClass& SCCanvas::classObject() {
    static const NSClass c =
        NSClass::make<SCCanvas, NSView>("SCCanvas")
            .method<&SCCanvas::shouldEnableCropApplyButton>("shouldEnableCropApplyButton:");
    return c;
}
QV_REGISTER_CLASS(SCCanvas);

SCCanvas* SCCanvas::initWithFrame(NSRect frame) {
    // The drawing widget is adopted before the base initialiser runs; the other views here keep
    // the same order.
    adoptWidget(new CanvasWidget(this));
    NSView::initWithFrame(frame);
    mCropRect = NSMakeRect(0, 0, 0, 0);
    mScanImage = NSRef<SCImage*>();
    mRotationDegree = 0;
    mDrawScanMessage = true;
    mIsInGridMode = false;
    return this;
}

void SCCanvas::awakeFromNib() {
    if (mViewController != nullptr) {
        setBackgroundColor(mViewController->canvasBkgColor());
    }
}

// The result is above zero whatever the controller says, because the grid code divides by it.
double SCCanvas::zoom() const {
    double z = mViewController != nullptr ? mViewController->zoomFactor() : 1.0;
    return z > 0 ? z : 1.0;
}

void SCCanvas::setScanImage(SCImage* image) {
    mScanImage = NSRef<SCImage*>(image);
    // A new image may have other proportions, so the marker is given its new rectangle first and
    // the ratio is then applied within it.
    if (mIsInCropMode && mCropView && image != nullptr) {
        mCropView->setImageRect(drawingRectForImageWithSize(image->extent().size, bounds()));
        if (mAspectRatio > 0) {
            mCropView->setAspectRatio(static_cast<float>(mAspectRatio));
        }
    }
    setNeedsDisplay(true);
}

void SCCanvas::setBackgroundColor(SCColor color) {
    mBackgroundColor = color;
    setNeedsDisplay(true);
}

void SCCanvas::addSubview(NSView* view) {
    NSView::addSubview(view);
}

void SCCanvas::setFrame(NSRect frame) {
    NSView::setFrame(frame);
    // Subviews follow the canvas's size (the marker scales its rectangles with it).
    if (mCropView && mCropView->superview() == this) {
        mCropView->setFrame(NSMakeRect(0, 0, frame.size.width, frame.size.height));
    }
}

// Starts from a clean state: a marker already on the canvas is taken off even when the crop option
// then turns out not to be 1, in which case the method stops there.
void SCCanvas::beginImageCroping() {
    if (mCropView && mCropView->superview() == this) {
        mCropView->removeFromSuperview();
        mCropView = NSRef<SCCropView*>();
    }
    if (mViewController == nullptr || mViewController->cropOption() != 1) {
        return;
    }
    if (!mCropView) {
        mCropView = NSRef<SCCropView*>::adopt(SCCropView::alloc()->initWithFrame(frame()));
    }
    // Must be set before the rectangle is computed, since crop mode shrinks the area that a large
    // image may fill.
    mIsInCropMode = true;
    // Without an image the size is zero, and the marker gets an empty rectangle at the centre of
    // the canvas.
    NSSize size = mScanImage ? mScanImage->extent().size : NSMakeSize(0, 0);
    NSRect d = drawingRectForImageWithSize(size, bounds());
    addSubview(mCropView); // the marker reports to the canvas from here on
    mCropView->setImageRect(d);
    mCropView->setOriginOffSets(d.origin);
    mCropView->setAspectRatio(static_cast<float>(mAspectRatio));
    mCropView->setApplyAspectRatio(mShouldApplyAspectRatio);
    setNeedsDisplay(true);
}

void SCCanvas::endImageCropping() {
    if (mCropView && mCropView->superview() == this) {
        mCropView->removeFromSuperview();
    }
    mCropView = NSRef<SCCropView*>();
    mIsInCropMode = false;
    setNeedsDisplay(true);
}

// Gives the marker's rectangle in image pixels, or an empty one when there is no cropping, no
// marker or no image. It takes off the offset of the drawn image and scales each axis by itself.
// An image of 1000 by 500 drawn at (100, 150) with size 600 by 300, and a marker at (250, 225)
// with size 300 by 150, give (250, 125) with size 500 by 250.
NSRect SCCanvas::cropRect() const {
    if (mViewController == nullptr || mViewController->cropOption() != 1 || !mCropView || !mScanImage) {
        return NSMakeRect(0, 0, 0, 0);
    }
    NSRect c = mCropView->cropRect();
    NSSize extent = mScanImage->extent().size;
    NSRect d = drawingRectForImageWithSize(extent, bounds());
    // An empty drawing rectangle would make the divisions below divide by zero.
    if (d.size.width <= 0 || d.size.height <= 0) {
        return NSMakeRect(0, 0, 0, 0);
    }
    return NSMakeRect((c.origin.x - d.origin.x) * extent.width / d.size.width,
                      (c.origin.y - d.origin.y) * extent.height / d.size.height,
                      c.size.width * extent.width / d.size.width,
                      c.size.height * extent.height / d.size.height);
}

// Centres the image in the rectangle, at its own size if it is smaller both ways, else scaled to
// fit with its proportions kept. An image of 1000 by 500 in 800 by 600 has ratio 2 against 1.33,
// so it takes the full width and a height of 400, at (0, 100).
NSRect SCCanvas::drawingRectForImageWithSize(NSSize size, NSRect rect) const {
    double width = size.width;
    double height = size.height;
    if (!(size.width < rect.size.width && size.height < rect.size.height)) {
        double aw = rect.size.width;
        double ah = rect.size.height;
        // Crop mode leaves an eighth of the view free on each side around a scaled image. In the
        // 800 by 600 case the area is 600 by 450, and the 1000 by 500 image becomes 600 by 300 at
        // (100, 150).
        if (mIsInCropMode) {
            aw -= 0.25 * rect.size.width;
            ah -= 0.25 * rect.size.height;
        }
        float r = size.height != 0 ? static_cast<float>(size.width / size.height) : 0.0f;
        width = aw;
        height = ah;
        // A zero height gives ratio 0, and the image then takes the whole area; equal ratios do
        // the same, as neither branch below applies.
        if (r > 0 && ah > 0) {
            if (aw / ah > r) {
                width = ah * r;
            } else if (aw / ah < r) {
                height = aw / r;
            }
        }
    }
    return NSMakeRect(rect.origin.x + rect.size.width / 2 - width / 2,
                      rect.origin.y + rect.size.height / 2 - height / 2, width, height);
}

void SCCanvas::setIsInGridMode(bool flag) {
    mIsInGridMode = flag;
    setNeedsDisplay(true);
}

void SCCanvas::resetStraightenSettings() {
    mIsInGridMode = false;
    mInputImageRect = NSMakeRect(0, 0, 0, 0);
    setNeedsDisplay(true);
}

void SCCanvas::shouldEnableCropApplyButton(bool flag) {
    if (mViewController != nullptr) {
        mViewController->shouldEnableCropApplyButton(flag);
    }
}

// Keeps the canvas in step with two sources: the selection, and the processing attributes of an
// item. The object is looked at only when the key path is not the selection's, and each call ends
// in a repaint.
void SCCanvas::observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef, void*) {
    if (CFEqual(keyPath, CFSTR("selectionIndexes"))) {
        mDrawScanMessage = false;
        SCScanWindowLink* link = SCGetScanWindowLink();
        SCSelectedItemFacts facts;
        // Only the first selected item matters. With none, the image is cleared and the message
        // flag goes back on, so the next paint asks the controller for its banner.
        if (link->selectedItemCount() == 0 || !link->selectedItem(0, facts)) {
            setScanImage(nullptr);
            mDrawScanMessage = true;
        } else if (mCropView) {
            NSSize size = mScanImage ? mScanImage->extent().size : NSMakeSize(0, 0);
            mCropView->setImageRect(drawingRectForImageWithSize(size, bounds()));
            if (mAspectRatio > 0) {
                // The ratio in use carries over to the newly selected item.
                mCropView->setAspectRatio(static_cast<float>(mAspectRatio));
                if (facts.processingAttributes) {
                    facts.processingAttributes->setCropAspectRatio(static_cast<float>(mAspectRatio));
                    facts.processingAttributes->setConstrainedToAspectRatio(mShouldApplyAspectRatio);
                }
            }
        }
    } else if (auto* attributes = NSObjectCast<SCImageProcessingAttributes>(object)) {
        if (CFEqual(keyPath, CFSTR("cropAspectRatio"))) {
            // The ratio is taken over only while a marker exists; without one, mAspectRatio keeps
            // its old value.
            if (mCropView) {
                mAspectRatio = attributes->cropAspectRatio();
                mCropView->setAspectRatio(attributes->cropAspectRatio());
            }
        } else if (CFEqual(keyPath, CFSTR("constrainedToAspectRatio"))) {
            bool flag = attributes->constrainedToAspectRatio();
            mShouldApplyAspectRatio = flag;
            if (mCropView) {
                mCropView->setApplyAspectRatio(flag);
            }
            // Turning the constraint off leaves mAspectRatio as it was, while turning it on also
            // fetches the ratio, even without a marker.
            if (flag) {
                mAspectRatio = attributes->cropAspectRatio();
                if (mCropView) {
                    mCropView->setAspectRatio(attributes->cropAspectRatio());
                }
            }
        }
    }
    setNeedsDisplay(true);
}

// Divides the rectangle, less one unit on each side, into eighths both ways and returns fourteen
// lines. The outer frame is not among them; paint draws it.
std::vector<SCCanvas::GridLine> SCCanvas::gridLinesForRect(NSRect d) const {
    std::vector<GridLine> lines;
    NSRect r = NSInsetRect(d, 1, 1);
    double z = zoom();
    for (int i = 1; i <= 7; ++i) {
        // Even lines fall on the quarters and are the heavy ones. At zoom 2 they are 0.75 wide and
        // the others 0.2.
        double width = i % 2 == 0 ? 1.5 / z : 0.4 / z;
        double y = r.origin.y + i * r.size.height / 8;
        double x = r.origin.x + i * r.size.width / 8;
        lines.push_back({NSMakePoint(r.origin.x, y), NSMakePoint(NSMaxX(r), y), width});
        lines.push_back({NSMakePoint(x, r.origin.y), NSMakePoint(x, NSMaxY(r)), width});
    }
    return lines;
}

void SCCanvas::paint(QPainter& painter) {
    double h = frame().size.height;
    painter.fillRect(QRectF(0, 0, frame().size.width, h), ToQColor(mBackgroundColor));
    // From here on y grows upward for the image, the grid and the frame; the background above was
    // filled before the flip.
    painter.translate(0, h);
    painter.scale(1, -1);
    NSSize size = mScanImage ? mScanImage->extent().size : NSMakeSize(0, 0);
    NSRect d = drawingRectForImageWithSize(size, bounds());
    if (mScanImage) {
        // The QImage only wraps these pixels without copying them, so bgra must live until
        // drawImage has returned.
        cv::Mat bgra = mScanImage->bgra8();
        QImage image(bgra.data, bgra.cols, bgra.rows, static_cast<qsizetype>(bgra.step),
                     QImage::Format_ARGB32);
        // The image's rows run top down: draw it upright into the upward-growing plane.
        painter.save();
        painter.translate(d.origin.x, NSMaxY(d));
        painter.scale(1, -1);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, d.size.width, d.size.height), image);
        painter.restore();
    }
    if (mIsInCropMode && mViewController != nullptr && mViewController->cropOption() == 1 && mCropView) {
        // The comparison keeps the marker from being set again on each paint when nothing has
        // moved.
        if (!NSEqualRects(mCropView->imageRect(), d)) {
            // A resize or a zoom moves the marker with the image.
            mCropView->setImageRect(d);
            if (mAspectRatio > 0) {
                mCropView->setAspectRatio(static_cast<float>(mAspectRatio));
            }
        }
    }
    if (mIsInGridMode) {
        NSRect r = NSInsetRect(d, 1, 1);
        double z = zoom();
        QPen pen(QColor(255, 255, 0));
        pen.setWidthF(1.5 / z);
        painter.setPen(pen);
        painter.drawRect(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height));
        // Keeps the thick lines from reaching beyond the frame. The clip stays set for the rest of
        // this paint.
        painter.setClipRect(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height));
        for (const GridLine& l : gridLinesForRect(d)) {
            pen.setWidthF(l.width);
            painter.setPen(pen);
            painter.drawLine(QPointF(l.from.x, l.from.y), QPointF(l.to.x, l.to.y));
        }
    }
    if (mDrawScanMessage && mViewController != nullptr) {
        mViewController->showDefaultBanner();
    }
}

// ---- SCScrollView ----
const NSClass& SCScrollView::classObject() {
    static const NSClass c = NSClass::make<SCScrollView, NSView>("SCScrollView");
    return c;
}
QV_REGISTER_CLASS(SCScrollView);

SCScrollView* SCScrollView::initWithFrame(NSRect frame) {
    auto* area = new QScrollArea();
    // The document keeps the size given to it instead of being stretched to the viewport, which is
    // what makes scrolling possible.
    area->setWidgetResizable(false);
    area->setFrameShape(QFrame::NoFrame);
    adoptWidget(area);
    NSView::initWithFrame(frame);
    return this;
}

void SCScrollView::setDocumentView(NSView* view) {
    mDocumentView = NSRef<NSView*>(view);
    if (auto* area = qobject_cast<QScrollArea*>(widget()); area != nullptr && view != nullptr) {
        // QScrollArea takes ownership of the widget and deletes the one it held before. The view
        // is placed afterwards, when its widget has its new parent.
        area->setWidget(view->widget());
        view->placeWidget();
    }
}

// Returns the visible part of the document with y counted from the bottom. With a document 1000
// high, a viewport 400 high and the bar at 100, y is 1000 - (100 + 400) = 500. Without a document
// the viewport's own height stands in.
NSRect SCScrollView::clipBounds() const {
    auto* area = qobject_cast<QScrollArea*>(widget());
    if (area == nullptr) {
        return NSMakeRect(0, 0, 0, 0);
    }
    QSize viewport = area->viewport()->size();
    double docHeight = mDocumentView ? mDocumentView->frame().size.height : viewport.height();
    double x = area->horizontalScrollBar()->value();
    double top = area->verticalScrollBar()->value();
    return NSMakeRect(x, docHeight - (top + viewport.height()), viewport.width(), viewport.height());
}

void SCScrollView::scrollToPoint(NSPoint p) {
    auto* area = qobject_cast<QScrollArea*>(widget());
    if (area == nullptr || !mDocumentView) {
        return;
    }
    NSRect clip = clipBounds();
    NSSize doc = mDocumentView->frame().size;
    // The inner max keeps the upper limit from going below 0 when the document is smaller than the
    // viewport, as clamp needs ordered limits.
    double x = std::clamp(p.x, 0.0, std::max(0.0, doc.width - clip.size.width));
    double y = std::clamp(p.y, 0.0, std::max(0.0, doc.height - clip.size.height));
    area->horizontalScrollBar()->setValue(static_cast<int>(std::lround(x)));
    // Undoes the flip in clipBounds: y 500 in the same example gives 1000 - 400 - 500 = 100 for
    // the bar.
    area->verticalScrollBar()->setValue(static_cast<int>(std::lround(doc.height - clip.size.height - y)));
}

// Finds the origin that keeps the centre in its place, taking it that the document grows in
// proportion to the viewport. From x 100 and width 400 to width 800, the centre 300 moves to 600
// and the origin becomes 200. An empty old rectangle gives the new origin unchanged.
NSPoint SCScrollView::scrollPointAfterBoundsChangedFrom(NSRect f, NSRect t) {
    if (f.size.width <= 0 || f.size.height <= 0) {
        return t.origin;
    }
    return NSMakePoint((f.origin.x + f.size.width / 2) * t.size.width / f.size.width - t.size.width / 2,
                       (f.origin.y + f.size.height / 2) * t.size.height / f.size.height - t.size.height / 2);
}

void SCScrollView::setFrame(NSRect frame) {
    // Must be read before the base class resizes the area, or the old centre is lost.
    NSRect from = clipBounds();
    NSView::setFrame(frame);
    NSRect to = clipBounds();
    NSPoint point = scrollPointAfterBoundsChangedFrom(from, to);
    scrollToPoint(point);
    if (mDocumentView) {
        // The document first gets the plain frame size; the delegate's adjustCanvasBounds, if it
        // has one, then sets its own.
        mDocumentView->setFrameSize(frame.size);
    }
    SEL adjust = QV_SEL("adjustCanvasBounds");
    if (mDelegate != nullptr && mDelegate->respondsToSelector(adjust)) {
        mDelegate->performSelector(adjust);
        // The canvas has its zoomed size again: the kept centre is scrolled to once more.
        scrollToPoint(point);
    }
}

// Goes through setFrame so that a change of size alone keeps the centre too.
void SCScrollView::setFrameSize(NSSize size) {
    setFrame(NSRect{frame().origin, size});
}

// ---- SCCanvasAuxillaryView ----
const NSClass& SCCanvasAuxillaryView::classObject() {
    static const NSClass c = NSClass::make<SCCanvasAuxillaryView, NSView>("SCCanvasAuxillaryView");
    return c;
}
QV_REGISTER_CLASS(SCCanvasAuxillaryView);

SCCanvasAuxillaryView* SCCanvasAuxillaryView::initWithFrame(NSRect frame) {
    adoptWidget(new PreviewWidget(this));
    NSView::initWithFrame(frame);
    return this;
}

void SCCanvasAuxillaryView::setSize(NSSize size) {
    mImageSize = size;
    // Dropping the image makes the next band allocate a fresh page for the new size and start
    // again at the top.
    mScanImage = QImage();
}

void SCCanvasAuxillaryView::setBackgroundColor(SCColor color) {
    mBackgroundColor = color;
    setNeedsDisplay(true);
}

NSRect SCCanvasAuxillaryView::drawingRectForImageWithSize(NSSize size, NSRect rect) const {
    double width = size.width;
    double height = size.height;
    // Any result but -1 means that at least one side does not fit with room to spare, so the page
    // is scaled. A page of 1000 by 2000 in 500 by 500 becomes 250 by 500.
    if (NSCompareSizes(size, rect.size) != -1) {
        float r = size.height != 0 ? static_cast<float>(size.width / size.height) : 0.0f;
        width = rect.size.width;
        height = rect.size.height;
        if (r > 0 && height > 0) {
            if (width / height > r) {
                width = height * r;
            } else if (width / height < r) {
                height = width / r;
            }
        }
    }
    return NSMakeRect(rect.origin.x + rect.size.width / 2 - width / 2,
                      rect.origin.y + rect.size.height / 2 - height / 2, width, height);
}

// Pastes one delivered image into the page. Bands move mYOrigin down from the top edge by their
// scaled height, so they must come in order. With a page of 1000 by 2000 shown at 250 by 500 the
// scale is 4: a band of 1000 by 200 moves the origin from 500 to 450 and covers rows 0 to 50, and
// the next one covers rows 50 to 100.
void SCCanvasAuxillaryView::setScanImage(const QImage& band) {
    NSRect d = drawingRectForImageWithSize(mImageSize, bounds());
    if (mScanImage.isNull()) {
        int w = static_cast<int>(std::lround(d.size.width));
        int h = static_cast<int>(std::lround(d.size.height));
        // No room to draw yet: the band is dropped and the page stays null, so a later call tries
        // again.
        if (w <= 0 || h <= 0) {
            return;
        }
        mScanImage = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        mScanImage.fill(Qt::transparent);
        mXOrigin = 0;
        // The origin is measured from the bottom, so the full height stands for the top of an
        // empty page.
        mYOrigin = h;
    }
    NSSize bandSize = NSMakeSize(band.width(), band.height());
    if (mImageFormat == 1 && !NSEqualSizes(bandSize, mImageSize)) {
        bandSize = mImageSize; // the delivered image is the whole page
    }
    if (bandSize.width <= 0 || bandSize.height <= 0 || mImageSize.width <= 0 || mImageSize.height <= 0) {
        return;
    }
    double s = mImageSize.height / d.size.height;
    if (!NSEqualSizes(bandSize, mImageSize)) {
        mYOrigin -= static_cast<long>(std::lround(bandSize.height / s)); // bands arrive from the top
    } else {
        // An image of the full page size covers the page from the bottom up, whatever was pasted
        // before.
        mYOrigin = 0;
    }
    // Rounds outward to whole pixels, so neighbouring bands meet or overlap instead of leaving a
    // seam.
    NSRect target = NSIntegralRect(NSMakeRect(
        mXOrigin, mYOrigin, bandSize.width / (mImageSize.width / d.size.width), bandSize.height / s));
    QPainter painter(&mScanImage);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QRectF into(target.origin.x, mScanImage.height() - NSMaxY(target), target.size.width, target.size.height);
    painter.drawImage(into, band);
}

void SCCanvasAuxillaryView::viewDidMoveToSuperview() {
    // The test for the exact class is what allows the static_cast; under another parent the view
    // keeps its own colour.
    if (NSView* parent = superview();
        parent != nullptr && parent->isMemberOfClass(&SCCanvas::classObject())) {
        mBackgroundColor = static_cast<SCCanvas*>(parent)->backgroundColor();
    }
}

void SCCanvasAuxillaryView::removeFromSuperview() {
    // The page goes with the removal, so a view put back later does not show the previous scan.
    mScanImage = QImage();
    NSView::removeFromSuperview();
}
