#pragma once
// The cell of the scanned-items list: a thumbnail centred in the row, 8 points in from each side,
// with a soft shadow, or, without one, a line of text (the caption row).

#include <scandesk/SCImage.h>

#include <appkit/NSCellTableView.h>

class SCScanThumbnailPreviewCell : public NSTextFieldCell {
    QV_OBJECT_CLASS(SCScanThumbnailPreviewCell)
public:
    SCScanThumbnailPreviewCell* init(); // no preview; the system font at the label size

    SCImage* scanPreview() const { return mScanPreview; }
    void setScanPreview(SCImage* preview) { mScanPreview = preview; }

    void drawWithFrame(NSRect frame, NSView* controlView, QPainter& painter) override;
    // Never an expansion tool tip.
    NSRect expansionFrameWithFrame(NSRect, NSView*) const { return NSMakeRect(0, 0, 0, 0); }
    // A new cell with the same text and preview (owned by the caller).
    SCScanThumbnailPreviewCell* copy() const;

    // The shadow every thumbnail casts: offset (4, -4) with y growing upward, blur radius 6, black at 0.5.
    struct Shadow {
        double dx, dy, blur, alpha;
    };
    static const Shadow& sharedShadow();

    // Where an image of that pixel size is drawn in the target: fitted, centred, and a landscape image
    // given the long side a portrait one gets in the same target.
    static NSRect displayRectForImageWithSize(NSSize size, NSRect target);

private:
    NSRef<SCImage*> mScanPreview;
};
