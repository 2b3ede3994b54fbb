#pragma once
// Printing a view over Qt's print support: the print settings (paper, margins, printer, scaling),
// the print panel (Qt's print dialog) and the print operation that asks the view for its pages and
// has it draw each one. Jobs go to a CUPS queue (the printer named in the settings, else the
// default one) or, for a print settings object with an output file, into a PDF file.
//
// Page coordinates are points with the origin at the paper's lower-left corner, as the platform's.

#include <appkit/NSApplication.h>
#include <appkit/NSWindow.h>
#include <foundation/NSGeometry.h>

#include <corefoundation/CoreFoundation.h>

#include <QTransform>

class QImage;
class QPainter;
class QPrintDialog;

// The print settings dictionary's scaling factor (a number, 1 when missing).
extern const CFStringRef NSPrintScalingFactor; // "NSScalingFactor"

typedef NSUInteger NSPrintingPaginationMode;
enum : NSUInteger { NSAutoPagination = 0, NSFitPagination = 1, NSClipPagination = 2 };
typedef NSInteger NSPrintingOrientation;
enum : NSInteger { NSPortraitOrientation = 0, NSLandscapeOrientation = 1 };

class NSPrintInfo : public NSObject {
    QV_OBJECT_CLASS(NSPrintInfo)
public:
    NSPrintInfo();
    // The settings new print operations start from (not owned).
    static NSPrintInfo* sharedPrintInfo();
    NSPrintInfo* copy() const; // owned by the caller

    CFMutableDictionaryRef dictionary() const { return dictionary_; }
    double scalingFactor() const;

    NSSize paperSize() const { return paper_; }
    void setPaperSize(NSSize size) { paper_ = size; }
    NSPrintingOrientation orientation() const { return orientation_; }
    void setOrientation(NSPrintingOrientation orientation) { orientation_ = orientation; }
    double leftMargin() const { return left_; }
    double rightMargin() const { return right_; }
    double topMargin() const { return top_; }
    double bottomMargin() const { return bottom_; }
    void setLeftMargin(double m) { left_ = m; }
    void setRightMargin(double m) { right_ = m; }
    void setTopMargin(double m) { top_ = m; }
    void setBottomMargin(double m) { bottom_ = m; }
    void setHorizontalPagination(NSPrintingPaginationMode mode) { hPagination_ = mode; }
    void setVerticalPagination(NSPrintingPaginationMode mode) { vPagination_ = mode; }
    NSPrintingPaginationMode horizontalPagination() const { return hPagination_; }
    NSPrintingPaginationMode verticalPagination() const { return vPagination_; }
    void setHorizontallyCentered(bool centred) { hCentred_ = centred; }
    void setVerticallyCentered(bool centred) { vCentred_ = centred; }
    bool isHorizontallyCentered() const { return hCentred_; }
    bool isVerticallyCentered() const { return vCentred_; }

    // The CUPS queue (null: the default queue).
    CFStringRef printerName() const { return printer_; }
    void setPrinterName(CFStringRef name) { printer_ = name; }
    // A PDF file to print into instead of a queue (null: print to the queue).
    CFStringRef outputFile() const { return outputFile_; }
    void setOutputFile(CFStringRef path) { outputFile_ = path; }

    // The part of the paper that is printed on: the paper without its margins (paper size as
    // oriented).
    NSRect imageablePageBounds() const;
    NSSize orientedPaperSize() const;

private:
    NSRef<CFMutableDictionaryRef> dictionary_;
    NSSize paper_ = NSMakeSize(595.276, 841.89); // A4
    NSPrintingOrientation orientation_ = NSPortraitOrientation;
    double left_ = 72, right_ = 72, top_ = 90, bottom_ = 90;
    NSPrintingPaginationMode hPagination_ = NSAutoPagination;
    NSPrintingPaginationMode vPagination_ = NSAutoPagination;
    bool hCentred_ = true;
    bool vCentred_ = true;
    NSRef<CFStringRef> printer_;
    NSRef<CFStringRef> outputFile_;
};

typedef NSUInteger NSPrintPanelOptions;
enum : NSUInteger {
    NSPrintPanelShowsCopies = 1,
    NSPrintPanelShowsPageRange = 2,
    NSPrintPanelShowsPaperSize = 4,
    NSPrintPanelShowsOrientation = 8,
    NSPrintPanelShowsScaling = 16,
    NSPrintPanelShowsPreview = 0x20000,
};

class NSPrintPanel : public NSObject {
    QV_OBJECT_CLASS(NSPrintPanel)
public:
    static NSPrintPanel* printPanel(); // autoreleased
    NSPrintPanelOptions options() const { return options_; }
    void setOptions(NSPrintPanelOptions options) { options_ = options; }

private:
    NSPrintPanelOptions options_ = NSPrintPanelShowsCopies | NSPrintPanelShowsPageRange;
};

// Where a view draws while it is printed: the page's painter and the map from page points to it.
class NSGraphicsContext {
public:
    // The context of the page being drawn; null outside a print operation's drawing.
    static NSGraphicsContext* currentContext();
    static void setCurrentContext(NSGraphicsContext* context);

    NSGraphicsContext(QPainter* painter, QTransform pageToDevice) : painter_(painter), map_(pageToDevice) {}
    QPainter* painter() const { return painter_; }
    // Image drawing is offered when there is a painter.
    bool offersImageDrawing() const { return painter_ != nullptr; }
    // Draws the whole image into the rectangle (page points), upright.
    void drawImage(const QImage& image, NSRect rect);

private:
    QPainter* painter_;
    QTransform map_;
};

// What a printed view answers: how many pages it has, the rectangle of each page in its own
// coordinates, and the drawing of a page.
class NSPrintingView {
public:
    virtual bool knowsPageRange(NSRange* range) = 0;
    virtual NSRect rectForPage(NSInteger page) = 0; // page numbers start at 1
    virtual void drawRect(NSRect rect) = 0;

protected:
    ~NSPrintingView() = default;
};

class NSPrintOperation : public NSObject {
    QV_OBJECT_CLASS(NSPrintOperation)
public:
    // The view must be an NSPrintingView; the settings are copied (the shared ones without settings).
    // Autoreleased.
    static NSPrintOperation* printOperationWithView(NSView* view, NSPrintInfo* printInfo);
    // The operation printing now on this thread; null otherwise.
    static NSPrintOperation* currentOperation();

    NSPrintInfo* printInfo() const { return printInfo_; }
    void setPrintInfo(NSPrintInfo* info);
    NSPrintPanel* printPanel() const { return panel_; }
    void setPrintPanel(NSPrintPanel* panel) { panel_ = panel; }
    bool showsPrintPanel() const { return showsPanel_; }
    void setShowsPrintPanel(bool shows) { showsPanel_ = shows; }
    NSView* view() const { return view_; }
    // The page being printed (from 1); 0 outside the drawing.
    NSInteger currentPage() const { return currentPage_; }

    // Runs the operation now (with the panel modal when it is shown); YES when the job was made.
    bool runOperation();
    // The panel as a sheet on the window; when the operation has run (or the panel was cancelled),
    // the delegate is sent didRunSelector (the operation, kCFBooleanTrue or kCFBooleanFalse,
    // contextInfo).
    void runOperationModalForWindow(NSWindow* window, id delegate, SEL didRunSelector, void* contextInfo);
    // The print dialog while it is shown (for tests and hosts); null otherwise.
    QPrintDialog* printDialog() const { return dialog_; }
    void cleanUpOperation();

protected:
    ~NSPrintOperation() override;

private:
    struct Job;
    bool print(Job& job);
    void finishModal(bool accepted);

    NSRef<NSView*> view_;
    NSRef<NSPrintInfo*> printInfo_;
    NSRef<NSPrintPanel*> panel_;
    bool showsPanel_ = true;
    NSInteger currentPage_ = 0;
    Job* job_ = nullptr;
    QPrintDialog* dialog_ = nullptr;
    NSRef<id> runDelegate_;
    SEL didRun_ = nullptr;
    void* runContext_ = nullptr;
};
