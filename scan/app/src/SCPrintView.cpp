// Printing the items: each page renders its item through the shared renderer at the time the page
// is drawn, so the page shows the item's edits as they are then.

#include <scandesk/SCGraphicsPipeline.h>
#include <scandesk/SCPrintView.h>

#include <QImage>

const NSClass& SCPrintView::classObject() {
    static const NSClass c = NSClass::make<SCPrintView, NSView>("SCPrintView");
    return c;
}
QV_REGISTER_CLASS(SCPrintView);

SCPrintView::~SCPrintView() {
    clearDocumentList();
}

SCPrintView* SCPrintView::initWithFrame(NSRect frame) {
    NSView::initWithFrame(frame);
    return this;
}

// Adds to the list rather than replacing it; call clearDocumentList first for a fresh one. Entries
// that are not scan documents are skipped.
void SCPrintView::setDocumentPrintList(CFArrayRef items) {
    if (!mDocumentPrintList) {
        mDocumentPrintList =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    }
    for (CFIndex i = 0; items != nullptr && i < CFArrayGetCount(items); ++i) {
        auto* item = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(items, i));
        if (item == nullptr) {
            continue;
        }
        CFArrayAppendValue(mDocumentPrintList, NSId(item));
        NSRect extent = item->scanImage() != nullptr ? item->scanImage()->extent() : NSMakeRect(0, 0, 0, 0);
        NSRect f = frame();
        // An empty frame takes the first item's extent; later items add only their height. A 100
        // by 200 item followed by a 300 by 50 one gives 100 by 250.
        if (f.origin.x == 0 && f.origin.y == 0 && f.size.width == 0 && f.size.height == 0) {
            setFrame(extent);
        } else {
            f.size.height += extent.size.height;
            setFrame(f);
        }
    }
}

void SCPrintView::clearDocumentList() {
    // Drops the list. Until a new one is set, knowsPageRange reports no pages and drawRect draws
    // nothing.
    mDocumentPrintList = nullptr;
}

bool SCPrintView::knowsPageRange(NSRange* range) {
    if (range != nullptr) {
        // Pages count from 1, one for each listed item.
        range->location = 1;
        range->length = mDocumentPrintList ? static_cast<NSUInteger>(CFArrayGetCount(mDocumentPrintList)) : 0;
    }
    return true;
}

NSRect SCPrintView::rectForPage(NSInteger page) {
    // Besides answering the rectangle, this notes which item drawRect is to draw, so it must be
    // called for a page before that page is drawn. Page 1 is index 0.
    mPageIndex = page - 1;
    NSPrintOperation* op = NSPrintOperation::currentOperation();
    return op != nullptr ? op->printInfo()->imageablePageBounds() : NSMakeRect(0, 0, 0, 0);
}

// The largest size with the image's proportions that fits the printable area; small images are
// enlarged. On 500 by 700, a 200 by 100 image becomes 500 by 250, and a 100 by 400 one becomes 175
// by 700. Heights must not be zero, as both are divisors.
NSSize SCPrintView::fittedSize(NSSize extent, NSSize printable) {
    float r = static_cast<float>(extent.width / extent.height);
    double pageRatio = printable.width / printable.height;
    if (pageRatio > r) {
        return NSMakeSize(r * printable.height, printable.height);
    }
    NSSize size = NSMakeSize(printable.width, printable.height);
    if (r > pageRatio) {
        size.height = printable.width / r;
    }
    return size;
}

void SCPrintView::drawRect(NSRect) {
    NSGraphicsContext* context = NSGraphicsContext::currentContext();
    NSPrintOperation* op = NSPrintOperation::currentOperation();
    if (context == nullptr || !context->offersImageDrawing() || op == nullptr || !mDocumentPrintList ||
        mPageIndex < 0 || mPageIndex >= CFArrayGetCount(mDocumentPrintList)) {
        return;
    }
    auto* item = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(mDocumentPrintList, mPageIndex));
    if (item == nullptr) {
        return;
    }
    SCRenderRequest request;
    request.processing = item->imageProcessingAttributes();
    request.inputImage = item->scanImage();
    request.editing = item->imageEditingAttributes();
    request.properties = item->imageProperties();
    request.inputOriginalImage = item->scanOriginalImage();
    request.inputTransparentOriginalImage = item->transparentOriginalImage();
    NSRef<SCImage*> output = SCGraphicsPipeline::defaultGraphicsPipeline().process(request);
    // Also keeps a zero height out of the division in fittedSize.
    if (!output || output->extent().size.width <= 0 || output->extent().size.height <= 0) {
        return;
    }
    NSRect page = op->printInfo()->imageablePageBounds();
    NSSize size = fittedSize(output->extent().size, page.size);
    // The print scale applies after the fit and about the page's centre: at 0.5, a fitted 500 by
    // 250 prints as 250 by 125 in the middle. A scale above 1 can reach past the printable area.
    float scale = static_cast<float>(op->printInfo()->scalingFactor());
    size.width *= scale;
    size.height *= scale;
    mDrawingRect =
        NSMakeRect(page.origin.x + page.size.width / 2 - size.width / 2,
                   page.origin.y + page.size.height / 2 - size.height / 2, size.width, size.height);
    cv::Mat bgra = output->bgra8();
    // The QImage uses the matrix's bytes without copying them, so bgra must live until the drawing
    // is done. The step is passed because rows may be padded.
    QImage image(bgra.data, bgra.cols, bgra.rows, static_cast<qsizetype>(bgra.step), QImage::Format_ARGB32);
    context->drawImage(image, mDrawingRect);
}
