#pragma once
// The view the print operation prints when the scanned items are printed: one item a page, each as
// it is edited now, fitted into the printable area with its proportions kept, scaled by the print
// settings' scaling factor and centred on the printable area.

#include <scandesk/SCScanDocument.h>

#include <appkit/NSView.h>
#include <printing/NSPrintOperation.h>

#include <corefoundation/CoreFoundation.h>

class SCPrintView : public NSView, public NSPrintingView {
    QV_OBJECT_CLASS(SCPrintView)
public:
    SCPrintView* initWithFrame(NSRect frame); // no list

    // The items to print (not owned; null when there is no list).
    CFArrayRef documentPrintList() const { return mDocumentPrintList; }
    // Appends the items (SCScanDocument objects) in order. A view with a zero frame takes the first
    // image's extent; after that each image adds its height.
    void setDocumentPrintList(CFArrayRef items);
    void clearDocumentList();

    bool knowsPageRange(NSRange* range) override;
    NSRect rectForPage(NSInteger page) override;
    void drawRect(NSRect rect) override;
    void printImage() {}

    // Where the last page drawn put its image (page points).
    NSRect drawingRect() const { return mDrawingRect; }
    NSInteger pageIndex() const { return mPageIndex; }

    // The size of an image of extent size fitted into the printable size, proportions kept.
    static NSSize fittedSize(NSSize extent, NSSize printable);

protected:
    ~SCPrintView() override;

private:
    NSRef<CFMutableArrayRef> mDocumentPrintList;
    NSRect mDrawingRect = NSMakeRect(0, 0, 0, 0);
    int64_t mPageIndex = 0;
};
