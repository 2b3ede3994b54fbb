// The progress windows and the banner. Worker threads set the title, the cancel state and the
// indicator's mode; every change a window shows is made on the main thread.

#include <capturekit/QVSCOperationManager.h>
#include <capturekit/SCMFramework.h>
#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCScanUIController.h>

#include <foundation/NSThread.h>

#include <QLinearGradient>

#include <QPainter>
#include <QWidget>
#include <algorithm>

namespace {

// Shows how a scan is going: a bar with a title, a page count and a Cancel button, built twice, as
// a plain panel and as a HUD panel. The main bundle's identifier decides at load time which bar is
// current, and that bar is observed, so that its change to determinate brings back the scanning
// title and the Cancel button. Setters store their value first and then pass the main thread a
// block that shows it. Cancelling sets isCancelButtonClicked_, which keeps page progress and the
// observer from replacing the stopping title until startAnimation clears it.
class BannerWidget : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Bottom edge 0.1 grey up to 0.23 at the top, both at 0.9 alpha.
        QLinearGradient g(0, height(), 0, 0);
        g.setColorAt(0, QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.9f));
        g.setColorAt(1, QColor::fromRgbF(0.23f, 0.23f, 0.23f, 0.9f));
        p.fillRect(rect(), g);
        p.setPen(QPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f), 1.0));
        // Half a pixel above the edge, so that the one-pixel line fills the last row: at a height
        // of 28 it runs along y = 27.5 and covers 27 to 28.
        p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }
};

CFStringRef Localized(CFStringRef key) {
    return SCMLocalizedString(key, CFSTR(""));
}

// The block holds keep, so the object outlives a queued call even if its other owners let go
// first. Most callers pass isMainThread() for wait: on the main thread the change is then done on
// return, while a worker queues it and goes on.
void OnMain(NSObject* keep, std::function<void()> body, bool wait) {
    NSRef<NSObject*> hold(keep);
    NSThread::performOnMainThread([hold, body = std::move(body)] { body(); }, wait);
}

} // namespace

const NSClass& SCBanner::classObject() {
    static const NSClass c = NSClass::make<SCBanner, NSView>("SCBanner");
    return c;
}

SCBanner* SCBanner::initWithFrame(NSRect frame) {
    adoptWidget(new BannerWidget);
    NSView::initWithFrame(frame);
    // This comes on top of the 0.9 alpha of the painted colours, so the fill ends up at about
    // 0.81.
    setAlphaValue(0.9);
    return this;
}

// The selector is registered under the same string that buildWindow gives its buttons as their
// action; the two must stay equal or a click finds no method.
const NSClass& SCMICScanProgressWC::classObject() {
    static const NSClass c = NSClass::make<SCMICScanProgressWC, NSWindowController>("SCMICScanProgressWC")
                                 .method<&SCMICScanProgressWC::cancelScan>("cancelScan:");
    return c;
}
QV_REGISTER_CLASS(SCMICScanProgressWC);

SCMICScanProgressWC::SCMICScanProgressWC() = default;

SCMICScanProgressWC::~SCMICScanProgressWC() {
    // awakeFromNib sets observing_ once it has registered, so a controller whose windows were
    // never loaded has nothing to take back.
    if (observing_ && currentProgressIndicator_.get() != nullptr) {
        NSRemoveObserver(currentProgressIndicator_.get(), this, CFSTR("indeterminate"));
    }
    NSRemoveAllObservationsOf(this);
}

// The comparison is exact, case included. A process without a bundle or an identifier counts as
// another application and gets the plain panel.
bool SCMICScanProgressWC::isScanApplication() {
    CFBundleRef main = CFBundleGetMainBundle();
    CFStringRef ident = main ? CFBundleGetIdentifier(main) : nullptr;
    return ident != nullptr && CFStringCompare(ident, CFSTR("com.qv.scan.app"), 0) == kCFCompareEqualTo;
}

// Panel and controls come back autoreleased. The panel lives on because loadWindow stores it in a
// member, the controls because the content view holds them, so the control pointers are good for
// as long as their window is.
NSWindow* SCMICScanProgressWC::buildWindow(bool hud, NSProgressIndicator** indicator, NSTextField** title,
                                           NSTextField** detail, NSButton** cancel) {
    NSWindowStyleMask style =
        NSTitledWindowMask | (hud ? NSWindowStyleMask(NSHUDWindowMask) : NSWindowStyleMask(0));
    NSPanel* w = NSAutorelease(static_cast<NSPanel*>(NSPanel::alloc()->initWithContentRect(
        NSMakeRect(0, 0, 420, 110), style, NSBackingStoreBuffered, true)));
    w->setTitle(Localized(CFSTR("SCAN_PROGRESS_WINDOW_TITLE")));
    NSView* content = w->contentView();
    NSTextField* label = NSTextField::labelWithString(CFSTR(""));
    // The origin is at the bottom left: the title at y 72 stands above the bar at 48 and the page
    // count at 16. Title and bar end at x = 20 + 380 = 400, and so does the button, at 300 + 100.
    label->setFrame(NSMakeRect(20, 72, 380, 20));
    content->addSubview(label);
    NSProgressIndicator* bar =
        NSAutorelease(NSProgressIndicator::alloc()->initWithFrame(NSMakeRect(20, 48, 380, 16)));
    content->addSubview(bar);
    NSTextField* pages = NSTextField::labelWithString(CFSTR(""));
    pages->setFrame(NSMakeRect(20, 16, 270, 20));
    content->addSubview(pages);
    NSButton* button = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(300, 10, 100, 30)));
    button->setTitle(Localized(CFSTR("CANCEL")));
    // Octal 033 is Escape, so that key works as a click on Cancel.
    button->setKeyEquivalent(CFSTR("\033"));
    button->setTarget(NSId(this));
    button->setAction(QV_SEL("cancelScan:"));
    content->addSubview(button);
    *indicator = bar;
    *title = label;
    *detail = pages;
    *cancel = button;
    return w;
}

// Both windows are built whichever is used, since titles, page counts and the Cancel state are
// written to both and either can be asked for by its getter. awakeFromNib is called by hand and
// has to come last, because it picks from the members filled here.
void SCMICScanProgressWC::loadWindow() {
    actionWindow_ = buildWindow(false, &actionIndicator_, &actionTitle_, &actionDetail_, &actionCancel_);
    hudWindow_ = buildWindow(true, &hudIndicator_, &hudTitle_, &hudDetail_, &hudCancel_);
    scanProgressBanner_ =
        decltype(scanProgressBanner_)::adopt(SCBanner::alloc()->initWithFrame(NSMakeRect(0, 0, 600, 28)));
    awakeFromNib();
}

void SCMICScanProgressWC::awakeFromNib() {
    actionWindow_->center();
    isCancelButtonClicked_ = false;
    bool app = isScanApplication();
    setWindow(app ? hudWindow_.get() : actionWindow_.get());
    // Has to be set before the observer is added below. It must not change afterwards either: the
    // destructor and observeValueForKeyPath both take it to be the observed bar.
    currentProgressIndicator_ = app ? hudIndicator_ : actionIndicator_;
    setIsEnableCancelButton(true);
    bannerImage_ = nullptr;
    scanningString_ = Localized(CFSTR("SCAN_PROGRESS"));
    NSAddObserver(currentProgressIndicator_.get(), this, CFSTR("indeterminate"),
                  NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, nullptr);
    observing_ = true;
    // A title set before the windows existed was stored but not shown; this shows it.
    showTitle();
}

// Centring needs the delegate to be set before the window loads. Without an operation and its
// controller the panel keeps the frame it was built with.
void SCMICScanProgressWC::windowDidLoad() {
    if (!isScanApplication()) {
        return;
    }
    // Centred on the canvas of the scan controller that runs the operation (the delegate's delegate),
    // whose rectangle is in the main window's coordinates. A frame remembered from then on wins.
    auto* operation = dynamic_cast<SCOperationProtocol*>(NSObjectCast<NSObject>(delegate()));
    SCScanUIController* controller =
        operation != nullptr ? NSObjectCast<SCScanUIController>(operation->delegate()) : nullptr;
    if (controller != nullptr) {
        NSRect canvas = controller->canvasRect();
        NSWindow* main = NSApp->mainWindow();
        // Without a main window there is nothing to convert from, and the canvas rectangle is used
        // as it is.
        NSRect onScreen = main != nullptr ? main->convertRectToScreen(canvas) : canvas;
        NSRect frame = hudWindow_->frame();
        // Canvas middle less half the panel: a canvas at x 100 that is 800 wide and a panel 420
        // wide give 100 + 400 - 210 = 290.
        frame.origin.x = onScreen.origin.x + static_cast<float>(onScreen.size.width / 2) -
                         static_cast<float>(frame.size.width / 2);
        frame.origin.y = onScreen.origin.y + static_cast<float>(onScreen.size.height / 2) -
                         static_cast<float>(frame.size.height / 2);
        hudWindow_->setFrame(frame, true);
    }
    // Stays after setFrame, or the centring would overwrite a remembered frame.
    hudWindow_->setFrameAutosaveName(CFSTR("ScanProgressHUDWindow"));
}

// The call to window() loads the windows on first use; until then the member is null. hudWindow
// works the same way.
NSWindow* SCMICScanProgressWC::actionWindow() {
    window();
    return actionWindow_;
}

NSWindow* SCMICScanProgressWC::hudWindow() {
    window();
    return hudWindow_;
}

// The current bar tells which window is in use. Before loading, both bars are null and would
// compare equal; the second test then leads to the plain panel's member. detailField and
// titleField choose in the same way.
NSButton* SCMICScanProgressWC::cancelButton() const {
    return currentProgressIndicator_.get() == hudIndicator_ && hudIndicator_ ? hudCancel_ : actionCancel_;
}

NSTextField* SCMICScanProgressWC::detailField() const {
    return currentProgressIndicator_.get() == hudIndicator_ && hudIndicator_ ? hudDetail_ : actionDetail_;
}

NSTextField* SCMICScanProgressWC::titleField() const {
    return currentProgressIndicator_.get() == hudIndicator_ && hudIndicator_ ? hudTitle_ : actionTitle_;
}

CFStringRef SCMICScanProgressWC::scanProgressTitle() const {
    std::lock_guard<std::mutex> g(lock_);
    // Retained while the lock is held and then autoreleased, so the caller's pointer stays good
    // when another thread replaces the title. The caller needs an autorelease pool.
    return NSAutorelease(NSRetain(scanProgressTitle_.get()));
}

void SCMICScanProgressWC::setScanProgressTitle(CFStringRef title) {
    {
        // The lock ends with this inner block. On the main thread showTitle runs before OnMain
        // returns and takes lock_ again through scanProgressTitle, which would deadlock if it were
        // still held.
        std::lock_guard<std::mutex> g(lock_);
        scanProgressTitle_ = title;
    }
    OnMain(
        this,
        [this] {
            // The value has already changed by now; the pair only tells observers, on the main
            // thread, to read it again.
            NSWillChangeValueForKey(this, CFSTR("scanProgressTitle"));
            NSDidChangeValueForKey(this, CFSTR("scanProgressTitle"));
            showTitle();
        },
        NSThread::isMainThread());
}

// Reads the stored title instead of being passed one, so of several queued calls each shows the
// newest. A null title empties the fields.
void SCMICScanProgressWC::showTitle() {
    if (!isWindowLoaded() && actionTitle_ == nullptr) {
        return;
    }
    CFStringRef t = scanProgressTitle();
    for (NSTextField* f : {actionTitle_, hudTitle_}) {
        if (f != nullptr) {
            f->setStringValue(t ? t : CFSTR(""));
        }
    }
}

void SCMICScanProgressWC::setIsEnableCancelButton(bool flag) {
    isEnableCancelButton_ = flag;
    OnMain(
        this, [this] { showCancelState(); }, NSThread::isMainThread());
}

void SCMICScanProgressWC::showCancelState() {
    // Read when the block runs, so a late block shows the latest state and not the one it was
    // queued for.
    bool on = isEnableCancelButton_.load();
    for (NSButton* b : {actionCancel_, hudCancel_}) {
        if (b != nullptr) {
            b->setEnabled(on);
        }
    }
}

// The flag travels with the block here. Setting the bar to determinate also fires the observer,
// which may change the title and the Cancel button.
void SCMICScanProgressWC::setIsIndeterminate(bool flag) {
    isIndeterminate_ = flag;
    OnMain(
        this,
        [this, flag] {
            if (NSProgressIndicator* p = currentProgressIndicator_.get()) {
                p->setIndeterminate(flag);
            }
        },
        NSThread::isMainThread());
}

ICScannerDevice* SCMICScanProgressWC::scannerDevice() const {
    std::lock_guard<std::mutex> g(lock_);
    return NSAutorelease(NSRetain(scannerDevice_.get()));
}

void SCMICScanProgressWC::setScannerDevice(ICScannerDevice* device) {
    std::lock_guard<std::mutex> g(lock_);
    scannerDevice_ = device;
}

id SCMICScanProgressWC::delegate() const {
    std::lock_guard<std::mutex> g(lock_);
    return NSAutorelease(NSRetain(delegate_.get()));
}

void SCMICScanProgressWC::setDelegate(id delegate) {
    std::lock_guard<std::mutex> g(lock_);
    delegate_ = delegate;
}

// Begins a new run: the cancelled state is cleared first, since the observer and the progress
// methods go by it.
void SCMICScanProgressWC::startAnimation() {
    isCancelButtonClicked_ = false;
    setIsEnableCancelButton(false);
    // Waits until the windows are loaded, because the next block uses the current bar without a
    // null test and loading is what sets it.
    OnMain(
        this, [this] { window(); }, true);
    isIndeterminate_ = true;
    OnMain(
        this,
        [this] {
            NSProgressIndicator* p = currentProgressIndicator_.get();
            p->setUsesThreadedAnimation(true);
            p->setIndeterminate(true);
            p->startAnimation(nullptr);
        },
        false);
    setScanProgressTitle(Localized(CFSTR("PREPARING_TO_SCAN")));
}

void SCMICScanProgressWC::stopAnimation() {
    OnMain(
        this,
        [this] {
            if (NSProgressIndicator* p = currentProgressIndicator_.get()) {
                p->stopAnimation(nullptr);
            }
        },
        NSThread::isMainThread());
}

void SCMICScanProgressWC::startPercentageAnimation() {
    // A cancelled scan keeps saying that it stops, whatever the device still reports.
    if (!isCancelButtonClicked_.load()) {
        setScanProgressTitle(Localized(CFSTR("SCAN_PROGRESS")));
    }
    // Through the observer this also sets scanningString_ as the title and enables Cancel, unless
    // the scan was cancelled.
    setIsIndeterminate(false);
}

void SCMICScanProgressWC::stopPercentageAnimation() {
    setIsIndeterminate(true);
}

// In the scan application the Cancel button keeps its state; elsewhere it is turned off. The
// windows must be loaded by now, as the block does not test the bar for null.
void SCMICScanProgressWC::updateStatusTextForAnalyzing() {
    if (!isScanApplication()) {
        setIsEnableCancelButton(false);
    }
    setScanProgressTitle(Localized(CFSTR("PROCESSING")));
    isIndeterminate_ = true;
    OnMain(
        this,
        [this] {
            NSProgressIndicator* p = currentProgressIndicator_.get();
            p->setUsesThreadedAnimation(true);
            p->setIndeterminate(true);
            p->startAnimation(nullptr);
        },
        NSThread::isMainThread());
}

// The first progress report turns the bar determinate; after a cancel it is left as it is. The
// fraction is cut to 0 to 1 and shown in percent: 0.37 gives 37, 1.2 gives 100.
void SCMICScanProgressWC::showPageProgress(double fraction) {
    NSProgressIndicator* p = currentProgressIndicator_.get();
    if (p == nullptr) {
        return;
    }
    if (p->isIndeterminate() && !isCancelButtonClicked_.load()) {
        startPercentageAnimation();
    }
    p->setDoubleValue(std::clamp(fraction, 0.0, 1.0) * 100.0);
}

void SCMICScanProgressWC::setPagesScanned(long count) {
    pagesScanned_ = count;
    OnMain(
        this,
        [this, count] {
            NSRef<CFStringRef> text;
            if (count == 1) {
                text = Localized(CFSTR("ONE_PAGE_SCANNED"));
            } else if (count > 1) {
                // The localized text is a format that gets one long, so each translation must have
                // a matching specifier. A count of zero or less leaves text null and empties the
                // fields.
                text = NSRef<CFStringRef>::adopt(
                    CFStringCreateWithFormat(nullptr, nullptr, Localized(CFSTR("PAGES_SCANNED")), count));
            }
            for (NSTextField* f : {actionDetail_, hudDetail_}) {
                if (f != nullptr) {
                    f->setStringValue(text ? text.get() : CFSTR(""));
                }
            }
        },
        NSThread::isMainThread());
}

void SCMICScanProgressWC::cancelScan(id) {
    // Set before anything else, so that progress still coming in cannot bring back the scanning
    // title or the Cancel button.
    isCancelButtonClicked_ = true;
    setIsEnableCancelButton(false);
    setScanProgressTitle(Localized(CFSTR("STOPPING")));
    NSObject* op = NSObjectCast<NSObject>(delegate());
    if (auto* operation = dynamic_cast<SCOperationProtocol*>(op)) {
        // Keeps the operation alive while it is halted on the main thread; the call waits for
        // that. An object that does not implement the protocol is called by selector instead, if
        // it responds to it.
        NSRef<NSObject*> keep(op);
        NSThread::performOnMainThread([operation, keep] { operation->haltOperation(); }, true);
    } else if (op != nullptr && op->respondsToSelector(QV_SEL("haltOperation"))) {
        NSThread::performOnMainThread(QV_SEL("haltOperation"), NSId(op), nullptr, true);
    }
    ICScannerDevice* device = scannerDevice();
    ICScannerFunctionalUnit* unit = device ? device->selectedFunctionalUnit() : nullptr;
    // The device is told to stop only while a scan or overview scan runs; with no device or no
    // selected unit nothing is sent.
    if (unit != nullptr && (unit->scanInProgress() || unit->overviewScanInProgress())) {
        device->cancelScan();
    }
}

void SCMICScanProgressWC::observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                                 void*) {
    if (object != NSId(currentProgressIndicator_.get()) ||
        CFStringCompare(keyPath, CFSTR("indeterminate"), 0) != kCFCompareEqualTo) {
        return;
    }
    CFTypeRef now = CFDictionaryGetValue(change, NSKeyValueChangeNewKey);
    // CFBoolean has just two shared instances, so comparing pointers is enough. A missing new
    // value counts as not determinate and changes nothing.
    bool determinate = now == kCFBooleanFalse;
    if (determinate && !isCancelButtonClicked_.load()) {
        setScanProgressTitle(scanningString_);
        setIsEnableCancelButton(true);
    }
}

// Serves the key that setScanProgressTitle announces and the Cancel state; other keys give null.
id SCMICScanProgressWC::valueForKey(CFStringRef key) {
    if (CFStringCompare(key, CFSTR("scanProgressTitle"), 0) == kCFCompareEqualTo) {
        return scanProgressTitle();
    }
    if (CFStringCompare(key, CFSTR("isEnableCancelButton"), 0) == kCFCompareEqualTo) {
        return isEnableCancelButton_.load() ? kCFBooleanTrue : kCFBooleanFalse;
    }
    return nullptr;
}
