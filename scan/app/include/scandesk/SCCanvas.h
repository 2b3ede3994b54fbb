#pragma once
// The large view of the scan window: it shows the selected item's rendered image fitted into its
// bounds, hosts the crop marker while the crop tool is on, draws the straighten grid while the
// straighten tool is on, turns the marker's rectangle into image pixels and keeps the item's crop
// ratio in step with the marker. SCScrollView keeps the visible centre when the canvas is zoomed;
// SCCanvasAuxillaryView takes the canvas's place while a scan runs and builds a preview band by band.

#include <appkit/NSControls.h>
#include <appkit/NSKeyValueObserving.h>
#include <appkit/NSView.h>
#include <scandesk/SCCropView.h>
#include <scandesk/SCImage.h>

#include <QImage>

class QPainter;

#include <vector>

// A colour in calibrated RGB with opacity.
struct SCColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static SCColor grey(double white, double alpha = 1) { return SCColor{white, white, white, alpha}; }
};

// What the canvas asks of the scan window controller that owns it.
class SCCanvasController {
public:
    virtual int cropOption() = 0; // 1: cropping by hand with the marker
    virtual double zoomFactor() = 0;
    virtual void showDefaultBanner() {}
    virtual void shouldEnableCropApplyButton(bool) {}
    virtual SCColor canvasBkgColor() { return SCColor::grey(0.5); }

protected:
    ~SCCanvasController() = default;
};

class SCCanvas : public NSView, public NSKeyValueObserver {
    QV_OBJECT_CLASS(SCCanvas)
public:
    SCCanvas* initWithFrame(NSRect frame);
    // Takes the controller's background colour.
    void awakeFromNib();
    void setViewController(SCCanvasController* controller) { mViewController = controller; }

    SCImage* scanImage() const { return mScanImage; }
    void setScanImage(SCImage* image);
    SCColor backgroundColor() const { return mBackgroundColor; }
    void setBackgroundColor(SCColor color);
    void addSubview(NSView* view);

    void beginImageCroping();
    void endImageCropping();
    bool isInCropMode() const { return mIsInCropMode; }
    SCCropView* cropView() const { return mCropView; }
    // The marker's rectangle in pixels of the image's extent (relative to its origin); zero unless
    // the crop option is 1.
    NSRect cropRect() const;
    NSRect drawingRectForImageWithSize(NSSize size, NSRect rect) const;
    bool isInGridMode() const { return mIsInGridMode; }
    void setIsInGridMode(bool flag);
    void resetStraightenSettings();
    void shouldEnableCropApplyButton(bool flag);
    void rotateImageByDegree(double degrees) { mRotationDegree = degrees; }
    double aspectRatio() const { return mAspectRatio; }
    bool shouldApplyAspectRatio() const { return mShouldApplyAspectRatio; }
    bool drawsScanMessage() const { return mDrawScanMessage; }

    // Registered by the window controller for "selectionIndexes" of the items' list controller and for
    // "cropAspectRatio" and "constrainedToAspectRatio" of the selected item's processing attributes.
    void observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                void* context) override;

    // The straighten grid over D: lines with their widths (the strong ones first in each direction).
    struct GridLine {
        NSPoint from, to;
        double width;
    };
    std::vector<GridLine> gridLinesForRect(NSRect rect) const;

    // What the widget paints: background, the image into D, the marker kept on D, the grid.
    void paint(QPainter& painter);

    void setFrame(NSRect frame) override;

private:
    double zoom() const;

    SCCanvasController* mViewController = nullptr; // not owned
    NSRef<SCImage*> mScanImage;
    NSRect mCropRect{};
    NSRef<SCCropView*> mCropView;
    double mRotationDegree = 0;
    SCColor mBackgroundColor = SCColor::grey(0.5, 0);
    bool mDrawScanMessage = true;
    bool mIsInCropMode = false;
    bool mIsInGridMode = false;
    NSRect mInputImageRect{};
    double mAspectRatio = 0;
    bool mShouldApplyAspectRatio = false;
    double xFactor = 0, yFactor = 0, widthFactor = 0, heightFactor = 0;
};

// Keeps the visible centre in place when it changes size. The document view is the canvas.
class SCScrollView : public NSView {
    QV_OBJECT_CLASS(SCScrollView)
public:
    SCScrollView* initWithFrame(NSRect frame);
    NSView* documentView() const { return mDocumentView; }
    void setDocumentView(NSView* view);
    // The visible part of the document, in its coordinates (y grows upward).
    NSRect clipBounds() const;
    void scrollToPoint(NSPoint point); // constrained to the document
    static NSPoint scrollPointAfterBoundsChangedFrom(NSRect from, NSRect to);
    void setFrameSize(NSSize size);
    void setFrame(NSRect frame) override;
    // Told after each resize (the scan window controller sizes the canvas for the zoom).
    void setResizeDelegate(NSObject* delegate) { mDelegate = delegate; }

private:
    NSRef<NSView*> mDocumentView;
    NSObject* mDelegate = nullptr; // not owned; answers adjustCanvasBounds
};

// The preview while a scan runs; the capture framework's progress banner goes into it.
class SCCanvasAuxillaryView : public NSView {
    QV_OBJECT_CLASS(SCCanvasAuxillaryView)
public:
    SCCanvasAuxillaryView* initWithFrame(NSRect frame);
    void setSize(NSSize size);
    void setScanImageFormat(int32_t format) { mImageFormat = format; }
    // One received band.
    void setScanImage(const QImage& band);
    const QImage& displayImage() const { return mScanImage; }
    NSSize scanSize() const { return mImageSize; }
    SCColor backgroundColor() const { return mBackgroundColor; }
    void setBackgroundColor(SCColor color);
    NSRect drawingRectForImageWithSize(NSSize size, NSRect rect) const;
    void viewDidMoveToSuperview() override;
    void removeFromSuperview() override;

private:
    NSSize mImageSize{};
    SCColor mBackgroundColor = SCColor::grey(0.5);
    QImage mScanImage;
    long mXOrigin = 0, mYOrigin = 0;
    int32_t mImageFormat = 0;
};

// 1 when a is larger in both directions, -1 when smaller in both, else 0.
int NSCompareSizes(NSSize a, NSSize b);
