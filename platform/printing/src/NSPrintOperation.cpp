// Print settings, panel and operation over QPrinter and QPrintDialog. Qt's CUPS support sends the job
// to the queue (libcups finds the scheduler as usual, CUPS_SERVER included) as a PDF of the pages.

#include <printing/NSPrintOperation.h>

#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QWidget>

#include <algorithm>
#include <memory>

// Turns a view's pages into a print job through QPrinter. An operation takes its own copy of the
// settings, loads them into a Job's printer, lets the dialog change that printer, and then reads
// the result back into the settings before drawing. Both ways of running, the blocking one and the
// sheet, end in the same page loop, which places each page rectangle on the paper and calls the
// view with a graphics context set. The current context and the current operation are kept per
// thread and put back after use, so a print started from inside a drawing leaves the outer one
// intact.
const CFStringRef NSPrintScalingFactor = CFSTR("NSScalingFactor");

namespace {

// CFString and QString both count in UTF-16 units, so the characters are copied across without
// conversion and a character outside the basic plane takes two units. Null becomes an empty
// string.
QString QText(CFStringRef s) {
    if (s == nullptr) {
        return {};
    }
    CFIndex n = CFStringGetLength(s);
    std::u16string buf(static_cast<size_t>(n), u'\0');
    CFStringGetCharacters(s, CFRangeMake(0, n), reinterpret_cast<UniChar*>(buf.data()));
    return QString::fromUtf16(buf.data(), static_cast<qsizetype>(n));
}

thread_local NSGraphicsContext* gContext = nullptr;
thread_local NSPrintOperation* gOperation = nullptr;

} // namespace

// ---- settings ----

const NSClass& NSPrintInfo::classObject() {
    static const NSClass c = NSClass::make<NSPrintInfo, NSObject>("NSPrintInfo");
    return c;
}
QV_REGISTER_CLASS(NSPrintInfo);

// Starts the dictionary with a scaling factor of 1. The dictionary retains the number, so the
// local reference can go at the end of the constructor.
NSPrintInfo::NSPrintInfo() {
    dictionary_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    double one = 1.0;
    NSRef<CFNumberRef> scale = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &one));
    CFDictionarySetValue(dictionary_, NSPrintScalingFactor, scale.get());
}

NSPrintInfo* NSPrintInfo::sharedPrintInfo() {
    static NSPrintInfo* shared = NSPrintInfo::alloc();
    return shared;
}

// The dictionary needs a mutable copy of its own: assigning the reference would let a change in
// one settings object show up in the other. Its keys and values stay shared. A new field of the
// class has to be added here too, or new operations would start with its default.
NSPrintInfo* NSPrintInfo::copy() const {
    NSPrintInfo* c = NSPrintInfo::alloc();
    c->dictionary_ =
        NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutableCopy(nullptr, 0, dictionary_));
    c->paper_ = paper_;
    c->orientation_ = orientation_;
    c->left_ = left_;
    c->right_ = right_;
    c->top_ = top_;
    c->bottom_ = bottom_;
    c->hPagination_ = hPagination_;
    c->vPagination_ = vPagination_;
    c->hCentred_ = hCentred_;
    c->vCentred_ = vCentred_;
    c->printer_ = printer_;
    c->outputFile_ = outputFile_;
    return c;
}

// The dictionary can be changed from outside, so a value that is missing or isn't a number counts
// as 1.
double NSPrintInfo::scalingFactor() const {
    CFTypeRef v = CFDictionaryGetValue(dictionary_, NSPrintScalingFactor);
    double d = 1.0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
    }
    return d;
}

// The stored size may be given either way round, because the shorter side is taken as the portrait
// width first. A paper of 612 by 792 in landscape gives 792 by 612, and so does one stored as 792
// by 612.
NSSize NSPrintInfo::orientedPaperSize() const {
    double w = std::min(paper_.width, paper_.height), h = std::max(paper_.width, paper_.height);
    return orientation_ == NSLandscapeOrientation ? NSMakeSize(h, w) : NSMakeSize(w, h);
}

// With the default A4 paper and margins this is the origin (72, 90) and a size of 451.276 by
// 661.89. Margins wider than the paper give a zero size, not a negative one.
NSRect NSPrintInfo::imageablePageBounds() const {
    NSSize p = orientedPaperSize();
    return NSMakeRect(left_, bottom_, std::max(0.0, p.width - left_ - right_),
                      std::max(0.0, p.height - top_ - bottom_));
}

// ---- panel ----

const NSClass& NSPrintPanel::classObject() {
    static const NSClass c = NSClass::make<NSPrintPanel, NSObject>("NSPrintPanel");
    return c;
}
QV_REGISTER_CLASS(NSPrintPanel);

NSPrintPanel* NSPrintPanel::printPanel() {
    return NSAutorelease(NSPrintPanel::alloc());
}

// ---- drawing ----

NSGraphicsContext* NSGraphicsContext::currentContext() {
    return gContext;
}

void NSGraphicsContext::setCurrentContext(NSGraphicsContext* context) {
    gContext = context;
}

// Does nothing without a painter or for a null image. The rectangle is mapped to device pixels
// first, and mapRect answers a normalised rectangle, so the negative y scale of the map moves the
// image without mirroring it.
void NSGraphicsContext::drawImage(const QImage& image, NSRect rect) {
    if (painter_ == nullptr || image.isNull()) {
        return;
    }
    // The map turns y over; the image is placed by its mapped corners so that it stays upright.
    QRectF target = map_.mapRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
    painter_->save();
    // The target is already in device pixels; a transform left on the painter would be applied on
    // top of it.
    painter_->resetTransform();
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter_->drawImage(target, image);
    painter_->restore();
}

// ---- operation ----

struct NSPrintOperation::Job {
    QPrinter printer{QPrinter::HighResolution};
    // An empty range until a run fills it in; print() refuses a job whose last page is below its
    // first.
    NSUInteger first = 1;
    NSUInteger last = 0;
};

const NSClass& NSPrintOperation::classObject() {
    static const NSClass c = NSClass::make<NSPrintOperation, NSObject>("NSPrintOperation");
    return c;
}
QV_REGISTER_CLASS(NSPrintOperation);

NSPrintOperation::~NSPrintOperation() {
    cleanUpOperation();
}

// Answers null for a view that doesn't also derive from NSPrintingView, since there would be no
// pages to ask for. The operation works on a copy of the settings, so later changes to the
// caller's object don't reach it.
NSPrintOperation* NSPrintOperation::printOperationWithView(NSView* view, NSPrintInfo* printInfo) {
    if (view == nullptr || dynamic_cast<NSPrintingView*>(view) == nullptr) {
        return nullptr;
    }
    NSPrintOperation* op = NSPrintOperation::alloc();
    op->view_ = view;
    NSPrintInfo* info = (printInfo != nullptr ? printInfo : NSPrintInfo::sharedPrintInfo())->copy();
    op->printInfo_ = NSRef<NSPrintInfo*>::adopt(info);
    op->panel_ = NSPrintPanel::printPanel();
    return NSAutorelease(op);
}

NSPrintOperation* NSPrintOperation::currentOperation() {
    return gOperation;
}

// Takes a copy, as on creation; null leaves the present settings in place.
void NSPrintOperation::setPrintInfo(NSPrintInfo* info) {
    if (info != nullptr) {
        printInfo_ = NSRef<NSPrintInfo*>::adopt(info->copy());
    }
}

namespace {

// The order matters: choosing the native format can select the default printer, so a named queue
// is set after it, and the page layout follows once the output is settled.
void SetUpPrinter(QPrinter& printer, NSPrintInfo* info) {
    if (info->outputFile() != nullptr) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QText(info->outputFile()));
    } else {
        printer.setOutputFormat(QPrinter::NativeFormat);
        if (info->printerName() != nullptr) {
            printer.setPrinterName(QText(info->printerName()));
        }
    }
    NSSize paper = info->paperSize();
    // QPageSize describes paper upright, so the shorter side goes in as the width and landscape is
    // given separately. The fuzzy match lets a size that is slightly off, such as rounded points,
    // be taken as the standard paper.
    QPageSize size(QSizeF(std::min(paper.width, paper.height), std::max(paper.width, paper.height)),
                   QPageSize::Point, QString(), QPageSize::FuzzyMatch);
    printer.setPageSize(size);
    printer.setPageOrientation(info->orientation() == NSLandscapeOrientation ? QPageLayout::Landscape
                                                                             : QPageLayout::Portrait);
    // Margins come last because the page layout checks them against the paper size and orientation
    // it already has.
    printer.setPageMargins(
        QMarginsF(info->leftMargin(), info->topMargin(), info->rightMargin(), info->bottomMargin()),
        QPageLayout::Point);
}

// What the printer will print on, back into the settings (the panel may have changed it).
void ReadBack(const QPrinter& printer, NSPrintInfo* info) {
    QPageLayout layout = printer.pageLayout();
    QSizeF portrait = layout.pageSize().size(QPageSize::Point);
    info->setPaperSize(NSMakeSize(portrait.width(), portrait.height()));
    info->setOrientation(layout.orientation() == QPageLayout::Landscape ? NSLandscapeOrientation
                                                                        : NSPortraitOrientation);
    QMarginsF m = layout.margins(QPageLayout::Point);
    info->setLeftMargin(m.left());
    info->setRightMargin(m.right());
    info->setTopMargin(m.top());
    info->setBottomMargin(m.bottom());
    // A PDF job keeps the queue name that the settings had, as it doesn't go to a queue.
    if (printer.outputFormat() == QPrinter::NativeFormat && !printer.printerName().isEmpty()) {
        QByteArray name = printer.printerName().toUtf8();
        info->setPrinterName(NSRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, name.constData(), kCFStringEncodingUTF8)));
    }
}

QPrintDialog::PrintDialogOptions DialogOptions(NSPrintPanelOptions options) {
    QPrintDialog::PrintDialogOptions o;
    if ((options & NSPrintPanelShowsCopies) != 0) {
        o |= QAbstractPrintDialog::PrintCollateCopies;
    }
    if ((options & NSPrintPanelShowsPageRange) != 0) {
        o |= QAbstractPrintDialog::PrintPageRange;
    }
    if ((options & (NSPrintPanelShowsPaperSize | NSPrintPanelShowsOrientation)) != 0) {
        o |= QAbstractPrintDialog::PrintShowPageSize;
    }
    return o;
}

} // namespace

// Draws the job's pages and answers whether the printer took them. The settings are updated from
// the printer first, because the placement below uses their imageable area and must agree with the
// paper and margins chosen in the panel.
bool NSPrintOperation::print(Job& job) {
    auto* printing = dynamic_cast<NSPrintingView*>(static_cast<NSView*>(view_));
    if (printing == nullptr || job.last < job.first) {
        return false;
    }
    ReadBack(job.printer, printInfo_);
    NSUInteger first = job.first, last = job.last;
    // A range picked in the dialog is cut to the view's pages: 3 to 20 of a view with pages 1 to
    // 10 prints 3 to 10. If nothing remains, the job fails before the painter is started.
    if (job.printer.printRange() == QPrinter::PageRange && job.printer.fromPage() > 0) {
        first = std::max<NSUInteger>(first, static_cast<NSUInteger>(job.printer.fromPage()));
        last = std::min<NSUInteger>(last, static_cast<NSUInteger>(job.printer.toPage()));
    }
    if (last < first) {
        return false;
    }
    QPainter painter;
    if (!painter.begin(&job.printer)) {
        return false;
    }
    // Page points (lower-left origin) to device pixels of the printable area (upper-left origin).
    QPageLayout layout = job.printer.pageLayout();
    QRectF paint = layout.paintRect(QPageLayout::Point);
    double paperHeight = layout.fullRect(QPageLayout::Point).height();
    double k = job.printer.resolution() / 72.0;
    // Scales points to pixels, turns y over and moves the origin to the printable area's
    // upper-left corner. At 720 dpi k is 10; on paper 842 points high with a left margin of 72 and
    // a top margin of 90, the point (72, 752) becomes pixel (0, 0).
    QTransform pageToDevice(k, 0, 0, -k, -paint.left() * k, (paperHeight - paint.top()) * k);
    NSRect imageable = printInfo_->imageablePageBounds();
    NSPrintOperation* outer = gOperation;
    gOperation = this;
    bool ok = true;
    for (NSUInteger page = first; page <= last && ok; ++page) {
        // Starting the painter has already opened the first page; another newPage() there would
        // put a blank sheet in front.
        if (page != first) {
            ok = job.printer.newPage();
        }
        currentPage_ = static_cast<NSInteger>(page);
        NSRect r = printing->rectForPage(static_cast<NSInteger>(page));
        // The view's page rectangle onto the printable area: fitted when the settings ask for it,
        // and centred.
        double s = 1.0;
        // An empty page rectangle keeps the scale at 1, which avoids dividing by zero. With
        // fitting in both directions the smaller ratio wins so that the whole page fits: 902.552
        // by 661.89 on the default A4 area gives ratios of 0.5 and 1, hence 0.5.
        if (r.size.width > 0 && r.size.height > 0) {
            double sx = imageable.size.width / r.size.width, sy = imageable.size.height / r.size.height;
            if (printInfo_->horizontalPagination() == NSFitPagination &&
                printInfo_->verticalPagination() == NSFitPagination) {
                s = std::min(sx, sy);
            } else if (printInfo_->horizontalPagination() == NSFitPagination) {
                s = sx;
            } else if (printInfo_->verticalPagination() == NSFitPagination) {
                s = sy;
            }
        }
        // Without centring the page sits at the area's upper-left corner, and since y grows
        // upwards its height is taken off the top edge. A page 500 points high on the default A4
        // area starts at y = 90 + 661.89 - 500 = 251.89; centred, it starts at 170.945.
        double x = imageable.origin.x, y = imageable.origin.y + imageable.size.height - r.size.height * s;
        if (printInfo_->isHorizontallyCentered()) {
            x = imageable.origin.x + (imageable.size.width - r.size.width * s) / 2;
        }
        if (printInfo_->isVerticallyCentered()) {
            y = imageable.origin.y + (imageable.size.height - r.size.height * s) / 2;
        }
        // Puts the rectangle's own origin at (x, y), so a later page taken from further along the
        // view still lands on the paper.
        QTransform viewToPage(s, 0, 0, s, x - r.origin.x * s, y - r.origin.y * s);
        // QTransform products apply the left factor first: view to page points, then to pixels.
        NSGraphicsContext context(&painter, viewToPage * pageToDevice);
        NSGraphicsContext* outerContext = gContext;
        gContext = &context;
        // Whatever pen, clip or transform the view leaves on the painter must not carry over to
        // the next page.
        painter.save();
        printing->drawRect(r);
        painter.restore();
        gContext = outerContext;
    }
    currentPage_ = 0;
    gOperation = outer;
    // end() stands first so that the painter is closed even when a page has failed.
    ok = painter.end() && ok;
    return ok && job.printer.printerState() != QPrinter::Error &&
           job.printer.printerState() != QPrinter::Aborted;
}

// Runs to the end before it returns. A view without pages, or a cancelled panel, answers false.
bool NSPrintOperation::runOperation() {
    // The operation is usually autoreleased, and the dialog runs an event loop in which its last
    // other reference could go.
    NSRef<NSPrintOperation*> keep(this);
    auto* printing = dynamic_cast<NSPrintingView*>(static_cast<NSView*>(view_));
    NSRange range{};
    if (printing == nullptr || !printing->knowsPageRange(&range) || range.length == 0) {
        return false;
    }
    auto job = std::make_unique<Job>();
    SetUpPrinter(job->printer, printInfo_);
    job->first = range.location;
    // The range holds a start and a count: location 1 and length 5 are pages 1 to 5. The empty
    // range was turned away above, so the subtraction can't wrap.
    job->last = range.location + range.length - 1;
    if (showsPanel_) {
        // The dialog edits the job's printer directly, so its choices are there for print() once
        // it is accepted.
        QPrintDialog dialog(&job->printer);
        dialog.setOptions(DialogOptions(panel_->options()));
        dialog.setMinMax(static_cast<int>(job->first), static_cast<int>(job->last));
        dialog_ = &dialog;
        int result = dialog.exec();
        dialog_ = nullptr;
        if (result != QDialog::Accepted) {
            return false;
        }
    }
    return print(*job);
}

// Returns while the sheet is still open; the outcome arrives through finishModal(). With no pages
// or with the panel turned off, the delegate is called before this method returns.
void NSPrintOperation::runOperationModalForWindow(NSWindow* window, id delegate, SEL didRunSelector,
                                                  void* contextInfo) {
    auto* printing = dynamic_cast<NSPrintingView*>(static_cast<NSView*>(view_));
    NSRange range{};
    // Stored ahead of the checks because finishModal() reads them on the early exits too.
    runDelegate_ = delegate;
    didRun_ = didRunSelector;
    runContext_ = contextInfo;
    // Balanced by the release() at the end of finishModal(), so every path from here has to reach
    // it exactly once.
    retain(); // until the operation has run
    if (printing == nullptr || !printing->knowsPageRange(&range) || range.length == 0) {
        finishModal(false);
        return;
    }
    delete job_;
    job_ = new Job();
    SetUpPrinter(job_->printer, printInfo_);
    job_->first = range.location;
    job_->last = range.location + range.length - 1;
    if (!showsPanel_) {
        finishModal(true);
        return;
    }
    dialog_ = new QPrintDialog(&job_->printer, window != nullptr ? window->widget() : nullptr);
    dialog_->setOptions(DialogOptions(panel_->options()));
    dialog_->setMinMax(static_cast<int>(job_->first), static_cast<int>(job_->last));
    dialog_->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog_, &QDialog::finished, dialog_,
                     [this](int result) { finishModal(result == QDialog::Accepted); });
    dialog_->open();
}

// The common end of the sheet run: prints if accepted, tells the delegate, and gives up the
// reference taken at the start.
void NSPrintOperation::finishModal(bool accepted) {
    if (dialog_ != nullptr) {
        // This may be running inside the dialog's own finished signal, so the dialog can't be
        // deleted on the spot.
        dialog_->deleteLater();
        dialog_ = nullptr;
    }
    bool ok = accepted && job_ != nullptr && print(*job_);
    NSRef<id> delegate = runDelegate_;
    SEL didRun = didRun_;
    // Cleared before the message goes out, so that a delegate which starts another run from its
    // callback doesn't have the new values wiped. The local reference keeps the delegate alive
    // meanwhile.
    runDelegate_ = nullptr;
    didRun_ = nullptr;
    QVSendIfAnswered(delegate, didRun,
                     {NSId(this), ok ? kCFBooleanTrue : kCFBooleanFalse, static_cast<id>(runContext_)});
    // Must stay last: it may drop the final reference and destroy this object.
    release();
}

// Can be called repeatedly, since the job pointer is cleared; the destructor calls it as well.
void NSPrintOperation::cleanUpOperation() {
    if (gOperation == this) {
        gOperation = nullptr;
    }
    delete job_;
    job_ = nullptr;
}
