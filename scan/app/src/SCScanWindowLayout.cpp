// The scan window's frame: the window description, its awakening, the split between the list and the
// canvas, the zoom, the banners, the bottom bar and the window's state while a scan runs.

#include <scandesk/SCBatchViewController.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCImages.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanWindowLayout.h>

#include <capturekit/SCMICScanProgressWC.h>

#include <foundation/NSUserDefaults.h>

#include <algorithm>
#include <cmath>

namespace {

// The height is shared by the split view's offset, the window's border and the bar itself, so the
// three stay in step.
constexpr double kFooterHeight = 50.0;
constexpr double kListWidth = 240.0;
constexpr double kDividerThickness = 1.0;
// These are the slider's limits. At 1 the canvas is exactly as large as the scroll view, at 3 it
// is three times as wide and high.
constexpr double kZoomMinimum = 1.0;
constexpr double kZoomMaximum = 3.0;

// The kind's number is the position in mButtons and in the three tables below. buildWindow casts
// the loop index back to a kind, so reordering the enum means reordering the tables too.
constexpr size_t Index(SCBottomBarButtonKind k) {
    return static_cast<size_t>(k);
}

// The images of each button, enabled and disabled (the rotate button's follow the direction).
const char* const kImageNames[7][2] = {
    {"BB_Add", "BB_Add_D"},           {"BB_Delete", "BB_Delete_D"}, {"BB_Batch", "BB_Batch_D"},
    {"BB_Rotate_L", "BB_Rotate_L_D"}, {"BB_Edit", "BB_Edit_D"},     {"BB_Info", "BB_Info_D"},
    {"BB_Send", "BB_Send_D"},
};
const char* const kTitleKeys[7] = {"BUTTON_ADD",  "BUTTON_DELETE", "BUTTON_BATCH", "BUTTON_ROTATE",
                                   "BUTTON_EDIT", "BUTTON_INFO",   "BUTTON_SEND"};
// The rotate entry is null because its tooltip depends on the direction; updateRotateImage
// supplies it, and awakeFromNib skips the null.
const char* const kTooltipKeys[7] = {"TOOLTIP_ADD",  "TOOLTIP_DELETE", "TOOLTIP_BATCH", nullptr,
                                     "TOOLTIP_EDIT", "TOOLTIP_INFO",   "TOOLTIP_SEND"};

CFStringRef Text(const char* key) {
    NSRef<CFStringRef> k =
        NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    return SCLocalizedString(k);
}

// The string is autoreleased, so a caller that keeps it beyond the current pool must hold its own
// reference.
CFStringRef Name(const char* text) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8)));
}

// integerForKey gives 0 for a setting that was never stored, so the rotation is to the left by
// default.
bool RotatesRight() {
    return NSUserDefaults::standardUserDefaults()->integerForKey(CFSTR("SelectedRotationTag")) != 0;
}

} // namespace

// The window's content: the split view above the bottom bar, both following the window's size.
class SCScanWindowContentView : public NSView {
    QV_OBJECT_CLASS(SCScanWindowContentView)
public:
    void setFrame(NSRect frame) override {
        // The base class must take the new frame first, since layoutFooter measures the content
        // view's bounds.
        NSView::setFrame(frame);
        if (mLayout != nullptr) {
            mLayout->layoutFooter();
        }
    }
    // Null until the end of buildWindow, so frame changes during construction do not start a
    // layout of half-made views.
    SCScanWindowLayout* mLayout = nullptr; // not owned
};
const NSClass& SCScanWindowContentView::classObject() {
    static const NSClass c = NSClass::make<SCScanWindowContentView, NSView>("SCScanWindowContentView");
    return c;
}

// A pane whose first subview fills it (the list's view; the canvas's scroll view).
class SCScanWindowFillView : public NSView {
    QV_OBJECT_CLASS(SCScanWindowFillView)
public:
    void setFrame(NSRect frame) override {
        NSView::setFrame(frame);
        fill();
    }
    void fill() {
        // The pane gets its first frame before it has a subview.
        if (subviews().empty()) {
            return;
        }
        NSView* first = subviews()[0];
        NSRect b = bounds();
        // A side bar open beside the canvas keeps its width.
        double right = 0;
        for (size_t i = 1; i < subviews().size(); ++i) {
            NSView* v = subviews()[i];
            // A view counts as an open side bar if it is visible, starts at least 1 to the right
            // of the first subview's left edge, ends within the pane (1 of tolerance) and is as
            // high as the first subview.
            if (mKeepsSideBars && !v->isHidden() && v->frame().origin.x >= first->frame().origin.x + 1 &&
                NSMaxX(v->frame()) <= b.size.width + 1 &&
                v->frame().size.height == first->frame().size.height) {
                right = std::max(right, v->frame().size.width);
                // The bar moves to the pane's right edge. Say the pane grows from 859 to 900 with
                // a 250 wide bar at 609: the bar goes to 650 and the first subview becomes 650
                // wide. Both receive the pane's height, so the equal-height test above still holds
                // at the next resize.
                v->setFrame(NSMakeRect(b.size.width - v->frame().size.width, 0, v->frame().size.width,
                                       b.size.height));
            }
        }
        first->setFrame(NSMakeRect(0, 0, b.size.width - right, b.size.height));
    }
    // Off for the list's pane; buildWindow turns it on for the canvas's pane.
    bool mKeepsSideBars = false;
};
const NSClass& SCScanWindowFillView::classObject() {
    static const NSClass c = NSClass::make<SCScanWindowFillView, NSView>("SCScanWindowFillView");
    return c;
}

const NSClass& SCScanWindowLayout::classObject() {
    // The slider and the two zoom buttons reach their methods through these selector names, so a
    // name here must match the QV_SEL text in buildWindow exactly.
    static const NSClass c = NSClass::make<SCScanWindowLayout, NSObject>("SCScanWindowLayout")
                                 .method<&SCScanWindowLayout::zoomCanvas>("zoomCanvas:")
                                 .method<&SCScanWindowLayout::zoomInClicked>("zoomInClicked:")
                                 .method<&SCScanWindowLayout::zoomOutClicked>("zoomOutClicked:")
                                 .method<&SCScanWindowLayout::zoomInCanvas>("zoomInCanvas:")
                                 .method<&SCScanWindowLayout::zoomOutCanvas>("zoomOutCanvas:");
    return c;
}
QV_REGISTER_CLASS(SCScanWindowLayout);

// No views exist after this. buildWindow has to run next, and then awakeFromNib, which uses the
// views without testing for them.
SCScanWindowLayout* SCScanWindowLayout::initWithWindow(SCScanWindowLayoutWindow* window) {
    mWindow = window;
    return this;
}

SCScanWindowLayout::~SCScanWindowLayout() {
    // The back pointers are cut while the buttons and the list are still alive; after the loop
    // below there would be no button left to tell.
    detach();
    for (auto& b : mButtons) {
        // This gives back the reference that came with the made button. Emptying the entry keeps
        // its second pointer, button, from dangling.
        NSRelease(b.object);
        b = {};
    }
    mListObject = nullptr;
    // mList points into the object that mListObject held, so it is cleared together with it.
    mList = nullptr;
}

// Clears the pointers by which other objects call back into this layout or its command target,
// since those objects may outlive it. Each part is tested first, so the method may run before
// buildWindow and more than once; the destructor calls it again.
void SCScanWindowLayout::detach() {
    if (mScanWindow) {
        mScanWindow->setOwner(nullptr);
        mScanWindow->setDelegate(nullptr);
        mScanWindow->setFileDropTarget(nullptr, nullptr);
    }
    if (mScanPreviewSplitView) {
        mScanPreviewSplitView->setDelegate(nullptr);
    }
    for (auto& b : mButtons) {
        if (b.button != nullptr) {
            b.button->setDelegate(nullptr);
        }
    }
    if (mCanvasView) {
        mCanvasView->setViewController(nullptr);
    }
    if (mRightSideBarPaneController) {
        mRightSideBarPaneController->setDelegate(nullptr);
    }
}

// The window description of the scan window: window, split view with the list and the canvas, the
// bottom bar, the banners and the preview view.
void SCScanWindowLayout::buildWindow() {
    NSRect content = NSMakeRect(120, 80, 1100, 720);
    SCScanWindow* window = SCScanWindow::alloc();
    window->initWithContentRect(content,
                                NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask |
                                    NSResizableWindowMask,
                                NSBackingStoreBuffered, false);
    // adopt takes over the reference from alloc without adding one; the other views made here are
    // held in the same way.
    mScanWindow = NSRef<SCScanWindow*>::adopt(window);
    window->setOwner(this);
    if (NSApp->mainMenu() != nullptr) {
        window->setMenuBar(NSApp->mainMenu());
    }
    auto contentView = NSRef<SCScanWindowContentView*>::adopt(SCScanWindowContentView::alloc());
    contentView->initWithFrame(NSMakeRect(0, 0, content.size.width, content.size.height));
    window->setContentView(contentView);

    // The 720 high content leaves 670 for the split view above the bar.
    double splitHeight = content.size.height - kFooterHeight;
    mScanPreviewSplitView = NSRef<SCSplitView*>::adopt(
        SCSplitView::alloc()->initWithFrame(NSMakeRect(0, kFooterHeight, content.size.width, splitHeight)));
    mScanPreviewSplitView->setVertical(true);
    mScanPreviewSplitView->setDividerThickness(kDividerThickness);

    auto listPane = NSRef<SCScanWindowFillView*>::adopt(SCScanWindowFillView::alloc());
    listPane->initWithFrame(NSMakeRect(0, 0, kListWidth, splitHeight));
    mListPane = listPane.get();
    // The maker returns one list in two forms: the object, whose reference is adopted here, and
    // the list interface through which the layout calls it.
    SCScannedItemsListMade made = SCMakeScannedItemsList(NSMakeRect(0, 0, kListWidth, splitHeight),
                                                         mWindow->itemsController(), mWindow->listWindow());
    mListObject = NSRef<NSObject*>::adopt(made.object);
    mList = made.list;
    listPane->addSubview(mList->listView());
    // The pane otherwise fills itself on a frame change, and its frame was set before the list's
    // view was added.
    listPane->fill();

    auto canvasPane = NSRef<SCScanWindowFillView*>::adopt(SCScanWindowFillView::alloc());
    // 1100 less the list's 240 and the divider's 1 leaves 859.
    double canvasWidth = content.size.width - kListWidth - kDividerThickness;
    canvasPane->initWithFrame(NSMakeRect(kListWidth + kDividerThickness, 0, canvasWidth, splitHeight));
    canvasPane->mKeepsSideBars = true;
    mCanvasPane = canvasPane.get();
    mCanvasEnclosingView = NSRef<SCScrollView*>::adopt(
        SCScrollView::alloc()->initWithFrame(NSMakeRect(0, 0, canvasWidth, splitHeight)));
    mCanvasView =
        NSRef<SCCanvas*>::adopt(SCCanvas::alloc()->initWithFrame(NSMakeRect(0, 0, canvasWidth, splitHeight)));
    mCanvasView->setViewController(mWindow->canvasController());
    mCanvasEnclosingView->setDocumentView(mCanvasView);
    canvasPane->addSubview(mCanvasEnclosingView);
    // The order matters: the split view methods below take subview 0 as the list and subview 1 as
    // the canvas.
    mScanPreviewSplitView->addSubview(listPane);
    mScanPreviewSplitView->addSubview(canvasPane);
    mScanPreviewSplitView->setDelegate(this);
    contentView->addSubview(mScanPreviewSplitView);

    // The preview view is made without a superview; the two place methods put it over the canvas
    // when a scan needs it.
    mScanDrawingView = NSRef<SCCanvasAuxillaryView*>::adopt(
        SCCanvasAuxillaryView::alloc()->initWithFrame(NSMakeRect(0, 0, canvasWidth, splitHeight)));

    // The bottom bar: the seven buttons, then the zoom controls at the right.
    mWindowFooter = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(
        NSMakeRect(kListWidth + kDividerThickness, 0, canvasWidth, kFooterHeight)));
    for (size_t i = 0; i < mButtons.size(); ++i) {
        // Buttons are 72 wide and 78 apart, which leaves gaps of 6: the first starts at 8, the
        // seventh at 8 + 78 * 6 = 476 and ends at 548.
        mButtons[i] = SCMakeBottomBarButton(NSMakeRect(8 + 78.0 * static_cast<double>(i), 4, 72, 42),
                                            static_cast<SCBottomBarButtonKind>(i));
        mWindowFooter->addSubview(mButtons[i].button->buttonView());
    }
    // The x of 0 is provisional for the three zoom controls and their label;
    // splitViewDidResizeSubviews moves them to the bar's right end.
    mZoomOutButton = NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(0, 14, 24, 22)));
    mZoomOutButton->setTitle(CFSTR("-"));
    mZoomOutButton->setTarget(NSId(this));
    mZoomOutButton->setAction(QV_SEL("zoomOutClicked:"));
    mZoomSlider = NSRef<NSSlider*>::adopt(NSSlider::alloc()->initWithFrame(NSMakeRect(0, 14, 110, 22)));
    mZoomSlider->setMinValue(kZoomMinimum);
    mZoomSlider->setMaxValue(kZoomMaximum);
    mZoomSlider->setDoubleValue(kZoomMinimum);
    mZoomSlider->setTarget(NSId(this));
    mZoomSlider->setAction(QV_SEL("zoomCanvas:"));
    mZoomInButton = NSRef<NSButton*>::adopt(NSButton::alloc()->initWithFrame(NSMakeRect(0, 14, 24, 22)));
    mZoomInButton->setTitle(CFSTR("+"));
    mZoomInButton->setTarget(NSId(this));
    mZoomInButton->setAction(QV_SEL("zoomInClicked:"));
    mZoomLabel = NSTextField::labelWithString(CFSTR(""));
    mZoomLabel->setFrame(NSMakeRect(0, 0, 160, 14));
    mWindowFooter->addSubview(mZoomOutButton);
    mWindowFooter->addSubview(mZoomSlider);
    mWindowFooter->addSubview(mZoomInButton);
    mWindowFooter->addSubview(mZoomLabel);
    contentView->addSubview(mWindowFooter);

    // The banners, placed on the canvas at awakening.
    mDefaultBanner =
        NSRef<NSView*>::adopt(SCBanner::alloc()->initWithFrame(NSMakeRect(0, 0, canvasWidth, 64)));
    mScanCompleteBanner =
        NSRef<NSView*>::adopt(SCBanner::alloc()->initWithFrame(NSMakeRect(0, 0, canvasWidth, 64)));
    // Each banner: the picture at the left, its title over its message.
    for (NSView* banner : {mDefaultBanner.get(), mScanCompleteBanner.get()}) {
        NSImageView* picture = NSAutorelease(NSImageView::alloc()->initWithFrame(NSMakeRect(12, 8, 48, 48)));
        NSTextField* title = NSTextField::labelWithString(CFSTR(""));
        title->setFrame(NSMakeRect(72, 34, 600, 20));
        title->setBold(true);
        title->setTextColor(1, 1, 1, 1);
        NSTextField* message = NSTextField::labelWithString(CFSTR(""));
        message->setFrame(NSMakeRect(72, 10, 600, 20));
        message->setTextColor(0.85, 0.85, 0.85, 1);
        // awakeFromNib finds these three by position, so they must stay in the order picture,
        // title, message.
        banner->addSubview(picture);
        banner->addSubview(title);
        banner->addSubview(message);
    }

    mRightSideBarPaneController =
        NSRef<SCRightSideBarPaneController*>::adopt(SCRightSideBarPaneController::alloc()->init());
    mRightSideBarPaneController->setScanView(mCanvasEnclosingView);
    // The side bar answers to the window's command target, not to this layout.
    mRightSideBarPaneController->setDelegate(mWindow->commandTarget());

    // Connected last, when the views that layoutFooter needs exist. From here on a resize of the
    // content view lays out the split view and the bar.
    contentView->mLayout = this;
    layoutFooter();
}

// The split view over the bottom bar; the bar starts at the list's right edge.
void SCScanWindowLayout::layoutFooter() {
    // A resize may arrive before buildWindow has made these parts.
    if (!mScanWindow || !mScanPreviewSplitView || !mWindowFooter) {
        return;
    }
    NSRect b = mScanWindow->contentView()->bounds();
    // The limit keeps the height from going negative: content only 30 high would otherwise give 30
    // - 50 = -20.
    mScanPreviewSplitView->setFrame(
        NSMakeRect(0, kFooterHeight, b.size.width, std::max(0.0, b.size.height - kFooterHeight)));
    // The bar hangs on the list's width as well as the window's, so it is placed again straight
    // after the split view.
    splitViewDidResizeSubviews(mScanPreviewSplitView);
}

// Runs once after buildWindow: it connects the command target, applies the stored background and
// fills in texts and images. The footer starts disabled, and the banners start hidden.
void SCScanWindowLayout::awakeFromNib() {
    SCScanWindow* window = mScanWindow;
    window->setContentBorderThicknessForEdge(kFooterHeight, 1);
    window->setShowsToolbarButton(false);
    NSObject* target = mWindow->commandTarget();
    window->setDelegate(NSId(target));
    window->setFrameAutosaveName(CFSTR("QVScanWindow"));
    window->setFileDropTarget(NSId(target), QV_SEL("filesDropped:"));

    // objectForKey returns a value that is not owned, so it is retained before adopt takes it
    // over. A missing setting stays null, and changeCanvasBackgroundColor then uses its default.
    NSRef<CFNumberRef> factor = NSRef<CFNumberRef>::adopt(
        NSUserDefaults::standardUserDefaults()->objectForKey(CFSTR("CanvasBackgroundColorFactor"))
            ? static_cast<CFNumberRef>(CFRetain(
                  NSUserDefaults::standardUserDefaults()->objectForKey(CFSTR("CanvasBackgroundColorFactor"))))
            : nullptr);
    changeCanvasBackgroundColor(factor.get());
    mCanvasView->awakeFromNib();

    for (auto& b : mButtons) {
        b.button->setDelegate(NSId(target));
    }

    NSRect canvas = mCanvasView->frame();
    for (NSView* banner : {mDefaultBanner.get(), mScanCompleteBanner.get()}) {
        double h = banner->frame().size.height;
        // The y axis points up, so the top is origin plus height: on a 670 high canvas a 64 high
        // banner sits at y 606.
        banner->setFrame(
            NSMakeRect(canvas.origin.x, canvas.origin.y + canvas.size.height - h, canvas.size.width, h));
        mCanvasView->addSubview(banner);
        banner->setHidden(true);
    }
    disableFooterButtons();

    mBannerImage = SCBundleImage(CFSTR("QVLogo"));

    mBeginBannerTitle = SCLocalizedString(CFSTR("BEGIN_BANNER_TITLE"));
    mBeginBannerMessage = SCLocalizedString(CFSTR("BEGIN_BANNER_MESSAGE"));
    mScanCompleteBannerTitle = SCLocalizedString(CFSTR("SCAN_COMPLETED_BANNER_TITLE"));
    mScanCompleteBannerMessage = SCLocalizedString(CFSTR("SCAN_COMPLETED_BANNER_MESSAGE"));
    for (size_t i = 0; i < 7; ++i) {
        mButtonTitles[i] = Text(kTitleKeys[i]);
        mButtonTitles[i] = NSRef<CFStringRef>(mButtonTitles[i].get());
        mButtons[i].button->setTitle(mButtonTitles[i]);
        if (kTooltipKeys[i] != nullptr) {
            mButtonTooltips[i] = Text(kTooltipKeys[i]);
            mButtons[i].button->setToolTip(mButtonTooltips[i]);
        }
    }
    // The banners show their texts and the banner picture.
    struct BannerTexts {
        NSView* banner;
        CFStringRef title, message;
    } banners[] = {{mDefaultBanner, mBeginBannerTitle, mBeginBannerMessage},
                   {mScanCompleteBanner, mScanCompleteBannerTitle, mScanCompleteBannerMessage}};
    for (const BannerTexts& b : banners) {
        const auto& parts = b.banner->subviews();
        // Guards the three positions read below against a banner without its picture and labels.
        if (parts.size() >= 3) {
            NSObjectCast<NSImageView>(NSId(parts[0].get()))->setImage(mBannerImage);
            NSObjectCast<NSTextField>(NSId(parts[1].get()))->setStringValue(b.title);
            NSObjectCast<NSTextField>(NSId(parts[2].get()))->setStringValue(b.message);
        }
    }
    mZoomButtonTitle = SCLocalizedString(CFSTR("BUTTON_ZOOM"));
    mZoomButtonTooltip = SCLocalizedString(CFSTR("TOOLTIP_ZOOM"));
    mZoomLabel->setStringValue(mZoomButtonTitle);
    mZoomSlider->setToolTip(mZoomButtonTooltip);
    updateRotateImage();
    setButtonImages(false);
}

// ---- window and key state ----

void SCScanWindowLayout::windowDidResignKey() {
    // disableFooterButtons clears the flag. Restoring it lets windowDidBecomeKey know that the
    // buttons were on before the window lost the key state.
    bool was = mEnableBottomBarButtons;
    disableFooterButtons();
    mEnableBottomBarButtons = was;
}

void SCScanWindowLayout::windowDidBecomeKey() {
    // Coming back to the scan window closes an open pop-up pane. The pane is detached as a child
    // before it is ordered out, and its window is kept for the next click.
    for (NSWindow* pane : {mBatchAttachedWindow.get(), mSendAttachedWindow.get()}) {
        if (pane != nullptr && pane->isVisible()) {
            mScanWindow->removeChildWindow(pane);
            pane->orderOut(nullptr);
        }
    }
    // The flag only says what was enabled earlier; enableFooterButtons still checks for a running
    // scan and an empty selection.
    if (mEnableBottomBarButtons) {
        enableFooterButtons();
    }
}

void SCScanWindowLayout::updateRotateImage() {
    size_t r = Index(SCBottomBarButtonKind::Rotate);
    bool right = RotatesRight();
    // The image depends on the button's present state, so this has to run after the button has
    // been enabled or disabled.
    bool enabled = mButtons[r].button != nullptr && mButtons[r].button->isEnabled();
    const char* name =
        right ? (enabled ? "BB_Rotate_R" : "BB_Rotate_R_D") : (enabled ? "BB_Rotate_L" : "BB_Rotate_L_D");
    mButtonImageNames[r] = Name(name);
    mButtonTooltips[r] = SCLocalizedString(right ? CFSTR("TOOLTIP_ROTATE_R") : CFSTR("TOOLTIP_ROTATE_L"));
    if (mButtons[r].button != nullptr) {
        mButtons[r].button->setImage(SCBundleImage(mButtonImageNames[r]));
        mButtons[r].button->setToolTip(mButtonTooltips[r]);
    }
}

// Shows the direction opposite to the stored one. The setting itself is not written, so
// updateRotateImage can restore the picture from it later.
void SCScanWindowLayout::toggleRotateImage() {
    size_t r = Index(SCBottomBarButtonKind::Rotate);
    if (mButtons[r].button == nullptr || !mButtons[r].button->isEnabled()) {
        return;
    }
    bool right = RotatesRight();
    mButtonImageNames[r] = right ? CFSTR("BB_Rotate_L") : CFSTR("BB_Rotate_R");
    mButtonTooltips[r] = SCLocalizedString(right ? CFSTR("TOOLTIP_ROTATE_L") : CFSTR("TOOLTIP_ROTATE_R"));
    mButtons[r].button->setImage(SCBundleImage(mButtonImageNames[r]));
    mButtons[r].button->setToolTip(mButtonTooltips[r]);
}

// ---- bottom bar ----

void SCScanWindowLayout::setButtonImages(bool enabled) {
    for (size_t i = 0; i < 7; ++i) {
        // The rotate button has four images, by direction and state, and updateRotateImage below
        // chooses among them.
        if (i == Index(SCBottomBarButtonKind::Rotate)) {
            continue;
        }
        // Column 0 of the table holds the enabled image and column 1 the disabled one.
        mButtonImageNames[i] = Name(kImageNames[i][enabled ? 0 : 1]);
        if (mButtons[i].button != nullptr) {
            mButtons[i].button->setImage(SCBundleImage(mButtonImageNames[i]));
        }
    }
    updateRotateImage();
}

void SCScanWindowLayout::disableFooterButtons() {
    for (auto& b : mButtons) {
        if (b.button != nullptr) {
            b.button->setIsEnabled(false);
        }
    }
    mZoomSlider->setEnabled(false);
    mZoomInButton->setEnabled(false);
    mZoomOutButton->setEnabled(false);
    mFooterTextColor = SCColor::grey(0.33);
    mZoomLabel->setTextColor(0.33, 0.33, 0.33, 1);
    // windowDidBecomeKey will not switch the buttons back on while this is false;
    // windowDidResignKey saves the flag around this call for that reason.
    mEnableBottomBarButtons = false;
    // Comes after the buttons changed state, because the rotate image is chosen from isEnabled.
    setButtonImages(false);
}

void SCScanWindowLayout::enableFooterButtons() {
    // During a scan or without a selection nothing changes: buttons, colours and the flag keep
    // their state.
    if (mWindow->isScanInProgress() || !mWindow->hasSelection()) {
        return;
    }
    for (auto& b : mButtons) {
        if (b.button != nullptr) {
            b.button->setIsEnabled(true);
        }
    }
    mZoomSlider->setEnabled(true);
    mZoomInButton->setEnabled(true);
    mZoomOutButton->setEnabled(true);
    mFooterTextColor = SCColor::grey(0);
    mZoomLabel->setTextColor(0, 0, 0, 1);
    mEnableBottomBarButtons = true;
    setButtonImages(true);
}

void SCScanWindowLayout::resetDeleteButtonTitle() {
    if (SCBottomBarButton* remove = button(SCBottomBarButtonKind::Delete)) {
        // Resets the title alone; optionKeyWentUp restores the tooltip too.
        remove->setTitle(SCLocalizedString(CFSTR("BUTTON_DELETE")));
    }
}

void SCScanWindowLayout::setButtonHighlighted(SCBottomBarButtonKind kind, bool highlighted) {
    if (SCBottomBarButton* b = button(kind)) {
        if (highlighted) {
            b->enableBackground();
        } else {
            b->disableBackground();
        }
    }
}

// The Option key shows the other rotation and, on an enabled delete button, "Delete All".
void SCScanWindowLayout::optionKeyWentDown() {
    toggleRotateImage();
    SCBottomBarButton* remove = button(SCBottomBarButtonKind::Delete);
    if (remove != nullptr && remove->isEnabled()) {
        remove->setTitle(SCLocalizedString(CFSTR("DELETE_ALL")));
        remove->setToolTip(SCLocalizedString(CFSTR("DELETE_ALL")));
    }
}

// Rebuilds the normal state from the stored direction instead of toggling back, so a release
// without a matching press does no harm. The delete button is reset even when disabled, since it
// may have been disabled while the key was held.
void SCScanWindowLayout::optionKeyWentUp() {
    updateRotateImage();
    if (SCBottomBarButton* remove = button(SCBottomBarButtonKind::Delete)) {
        remove->setTitle(SCLocalizedString(CFSTR("BUTTON_DELETE")));
        remove->setToolTip(SCLocalizedString(CFSTR("TOOLTIP_DELETE")));
    }
}

namespace {
// The callout of a pop-up pane: a borderless window above the button's centre with the pane's table.
NSWindow* MakeAttachedWindow(NSView* table, NSView* button, double margin, bool extendsLeft) {
    // Without a table the pane falls back to an area of 200 by 120.
    NSRect t = table != nullptr ? table->frame() : NSMakeRect(0, 0, 200, 120);
    NSWindow* w = NSWindow::alloc();
    // The margin goes on all four sides, with 9 more at the bottom. A 200 by 120 table with margin
    // 3 gives a window of 206 by 135, and the table sits at (3, 12). The caller adopts the
    // returned window.
    w->initWithContentRect(NSMakeRect(0, 0, t.size.width + 2 * margin, t.size.height + 2 * margin + 9),
                           NSBorderlessWindowMask, NSBackingStoreBuffered, false);
    if (table != nullptr) {
        w->contentView()->addSubview(table);
        table->setFrameOrigin(NSMakePoint(margin, margin + 9));
    }
    (void)button;
    (void)extendsLeft;
    return w;
}

void PlaceAttachedWindow(NSWindow* w, NSView* button, bool extendsLeft) {
    // Without a window there is no screen position to work out, so the pane stays where it is.
    if (button == nullptr || button->window() == nullptr) {
        return;
    }
    NSRect b = button->frame();
    NSPoint centre = NSMakePoint(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2);
    // Adding the origins of the enclosing views turns the centre into window coordinates. A button
    // at x 164, 72 wide, has its centre at 200; in a bar that starts at 241 this becomes 441.
    for (NSView* v = button->superview(); v != nullptr; v = v->superview()) {
        centre.x += v->frame().origin.x;
        centre.y += v->frame().origin.y;
    }
    NSRect screen = button->window()->convertRectToScreen(NSMakeRect(centre.x, centre.y, 0, 0));
    NSRect f = w->frame();
    // Extending left puts the pane's right edge 20 past the button's centre, otherwise the pane is
    // centred on it. For a centre at 500 and a width of 206, x is 314 or 397.
    double x = extendsLeft ? screen.origin.x - f.size.width + 20 : screen.origin.x - f.size.width / 2;
    // Half the button's height above its centre is its top edge, where the pane's bottom edge
    // goes.
    w->setFrame(NSMakeRect(x, screen.origin.y + b.size.height / 2, f.size.width, f.size.height), false);
}
} // namespace

void SCScanWindowLayout::performBatchClick() {
    NSView* button = mButtons[Index(SCBottomBarButtonKind::Batch)].button->buttonView();
    // The pane is built on the first click; later clicks show or hide the same window.
    if (mBatchAttachedWindow) {
        if (mBatchAttachedWindow->isVisible()) {
            hideBatchWindow();
        } else {
            showBatchWindow();
        }
        return;
    }
    auto* menu = SCBatchViewController::alloc()->init();
    // The member keeps the controller alive as long as its table is on show. It is awakened before
    // its table is asked for.
    mBatchMenuController = NSRef<NSObject*>::adopt(menu);
    menu->awakeFromNib();
    mBatchAttachedWindow = NSRef<NSWindow*>::adopt(MakeAttachedWindow(menu->tableView(), button, 3, false));
    PlaceAttachedWindow(mBatchAttachedWindow, button, false);
    mScanWindow->addChildWindow(mBatchAttachedWindow);
    mBatchAttachedWindow->makeKeyWindow();
    // The pane now has the key state and gets the key events, so the scan window might miss the
    // release of Option. It is told of a flags change by hand, with no event.
    if (mScanWindow->isOptionKeyDown()) {
        mScanWindow->flagsChanged(nullptr);
    }
}

void SCScanWindowLayout::performSendClick() {
    NSView* button = mButtons[Index(SCBottomBarButtonKind::Send)].button->buttonView();
    // Works as performBatchClick does, but with a margin of 4 and a pane that extends to the left
    // of its button.
    if (mSendAttachedWindow) {
        if (mSendAttachedWindow->isVisible()) {
            hideSendWindow();
        } else {
            showSendWindow();
        }
        return;
    }
    auto* menu = SCSendImageViewController::alloc()->init();
    mSendMenuController = NSRef<NSObject*>::adopt(menu);
    menu->awakeFromNib();
    mSendAttachedWindow = NSRef<NSWindow*>::adopt(MakeAttachedWindow(menu->tableView(), button, 4, true));
    PlaceAttachedWindow(mSendAttachedWindow, button, true);
    mScanWindow->addChildWindow(mSendAttachedWindow);
    mSendAttachedWindow->makeKeyWindow();
    if (mScanWindow->isOptionKeyDown()) {
        mScanWindow->flagsChanged(nullptr);
    }
}

void SCScanWindowLayout::showBatchWindow() {
    if (mBatchAttachedWindow && !mBatchAttachedWindow->isVisible()) {
        // The scan window may have moved or changed size while the pane was hidden, so the
        // position is worked out afresh.
        PlaceAttachedWindow(mBatchAttachedWindow,
                            mButtons[Index(SCBottomBarButtonKind::Batch)].button->buttonView(), false);
        mScanWindow->addChildWindow(mBatchAttachedWindow);
        mBatchAttachedWindow->makeKeyWindow();
        if (mScanWindow->isOptionKeyDown()) {
            mScanWindow->flagsChanged(nullptr);
        }
    }
}

void SCScanWindowLayout::showSendWindow() {
    if (mSendAttachedWindow && !mSendAttachedWindow->isVisible()) {
        PlaceAttachedWindow(mSendAttachedWindow,
                            mButtons[Index(SCBottomBarButtonKind::Send)].button->buttonView(), true);
        mScanWindow->addChildWindow(mSendAttachedWindow);
        mSendAttachedWindow->makeKeyWindow();
        if (mScanWindow->isOptionKeyDown()) {
            mScanWindow->flagsChanged(nullptr);
        }
    }
}

void SCScanWindowLayout::hideBatchWindow() {
    // A pane that was never built or is already hidden is left alone. Hiding keeps the window and
    // its controller, which lets showBatchWindow bring them back.
    if (mBatchAttachedWindow && mBatchAttachedWindow->isVisible()) {
        mScanWindow->removeChildWindow(mBatchAttachedWindow);
        mBatchAttachedWindow->orderOut(nullptr);
    }
}

void SCScanWindowLayout::hideSendWindow() {
    if (mSendAttachedWindow && mSendAttachedWindow->isVisible()) {
        mScanWindow->removeChildWindow(mSendAttachedWindow);
        mSendAttachedWindow->orderOut(nullptr);
    }
}

void SCScanWindowLayout::closeFirstChildWindow() {
    std::vector<NSWindow*> children = mScanWindow->childWindows();
    if (children.empty()) {
        return;
    }
    NSWindow* first = children.front();
    // The two pop-up panes are just hidden, because their windows are used again. Another child is
    // asked to close in the normal way.
    if (first == mBatchAttachedWindow.get() || first == mSendAttachedWindow.get()) {
        mScanWindow->removeChildWindow(first);
        first->orderOut(nullptr);
    } else {
        first->performClose(nullptr);
    }
}

// ---- scan-time state ----

void SCScanWindowLayout::disableForScan() {
    disableFooterButtons();
    NSMenu* menu = NSApp->mainMenu();
    if (menu == nullptr) {
        return;
    }
    // With automatic enabling on, the menu would work out the items' states itself and undo the
    // setEnabled calls below.
    menu->setAutoenablesItems(false);
    NSInteger n = menu->numberOfItems();
    for (NSInteger i = 0; i < n; ++i) {
        // The first item and the last but one stay usable: of 8 items, those at 0 and 6. With two
        // items or fewer, all are disabled.
        bool keep = n > 2 && (i == 0 || i == n - 2);
        if (!keep) {
            menu->itemAtIndex(i)->setEnabled(false);
        }
    }
}

void SCScanWindowLayout::enableAfterScan() {
    if (NSMenu* menu = NSApp->mainMenu()) {
        menu->setAutoenablesItems(true);
        for (NSInteger i = 0; i < menu->numberOfItems(); ++i) {
            menu->itemAtIndex(i)->setEnabled(true);
        }
    }
    // This has an effect only once the window no longer reports a scan in progress and has a
    // selection, so the scan state must be reset before this method is called.
    enableFooterButtons();
    mScanWindow->setStyleMask(NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask |
                              NSResizableWindowMask);
}

// If the preview already lies over the canvas, its frame and picture stay untouched. The scroll
// view is hidden rather than removed, so it keeps its place and its document for refreshCanvas.
void SCScanWindowLayout::placePreviewOverCanvas() {
    NSView* canvasSuper = mCanvasEnclosingView->superview();
    if (mScanDrawingView->superview() != canvasSuper || canvasSuper == nullptr) {
        NSRect f = mCanvasEnclosingView->frame();
        mScanDrawingView->setFrame(f);
        mCanvasEnclosingView->setHidden(true);
        canvasSuper->addSubview(mScanDrawingView); // added last: above the canvas
        mScanDrawingView->setBackgroundColor(mCanvasView->backgroundColor());
    }
}

void SCScanWindowLayout::placeEmptyPreviewOverCanvas() {
    NSView* canvasSuper = mCanvasEnclosingView->superview();
    NSRect f = mCanvasEnclosingView->frame();
    mScanDrawingView->setFrame(NSMakeRect(f.origin.x, f.origin.y, f.size.width, f.size.height));
    // Unlike placePreviewOverCanvas, this refits and blanks a preview that is already in place;
    // the test just avoids adding it twice.
    if (mScanDrawingView->superview() != canvasSuper) {
        canvasSuper->addSubview(mScanDrawingView);
    }
    mScanDrawingView->setBackgroundColor(mCanvasView->backgroundColor());
    mCanvasEnclosingView->setHidden(true);
    mScanDrawingView->setScanImage(QImage());
}

void SCScanWindowLayout::refreshCanvas() {
    mScanDrawingView->setScanImage(QImage());
    // Taking the preview out of its superview also makes the next placePreviewOverCanvas place and
    // fit it again. The member reference keeps the view itself.
    mScanDrawingView->removeFromSuperview();
    mCanvasEnclosingView->setHidden(false);
}

// ---- banners ----

void SCScanWindowLayout::hideBanner() {
    mDefaultBanner->setHidden(true);
    mScanCompleteBanner->setHidden(true);
}

void SCScanWindowLayout::showScanCompleteBanner() {
    mDefaultBanner->setHidden(true);
}

void SCScanWindowLayout::showDefaultBanner() {
    // The banner would cover part of the canvas area during a scan, so the request is dropped
    // rather than kept for later.
    if (mWindow->isScanInProgress()) {
        return;
    }
    mScanCompleteBanner->setHidden(true);
    mDefaultBanner->setHidden(false);
}

// ---- canvas background ----

void SCScanWindowLayout::changeCanvasBackgroundColor(id factor) {
    // The default for a missing factor or one that is not a number; null is tested first because
    // CFGetTypeID does not accept it.
    double v = 50;
    if (factor != nullptr && CFGetTypeID(factor) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(factor), kCFNumberDoubleType, &v);
    }
    // The two notices must enclose the assignment so that observers of this key get the value from
    // before and after it.
    NSWillChangeValueForKey(this, CFSTR("canvasBkgColor"));
    // The multiplier is 1/256, so the default of 50 gives a grey of about 0.195.
    mCanvasBkgColor = SCColor::grey(v * 0.00390625, 1.0);
    NSDidChangeValueForKey(this, CFSTR("canvasBkgColor"));
    if (mCanvasView) {
        mCanvasView->setBackgroundColor(mCanvasBkgColor);
    }
}

// ---- zoom ----

double SCScanWindowLayout::zoomValue() const {
    return mZoomSlider ? mZoomSlider->doubleValue() : 1.0;
}

bool SCScanWindowLayout::isZoomAtMinimum() const {
    return !mZoomSlider || zoomValue() <= mZoomSlider->minValue();
}

void SCScanWindowLayout::setZoomToMinimum() {
    if (mZoomSlider) {
        mZoomSlider->setDoubleValue(mZoomSlider->minValue());
        zoomCanvas(NSId(mZoomSlider.get()));
    }
}

NSPoint SCScanWindowLayout::scrollPointAfterBoundsChangedFromTo(NSRect o, NSRect n) {
    // Keeps the centre in place: the new origin is the old centre less half the new size. An old
    // view from 0 to 800 and a new width of 400 give x = 400 - 200 = 200.
    return NSMakePoint(o.origin.x + o.size.width / 2 - n.size.width / 2,
                       o.origin.y + o.size.height / 2 - n.size.height / 2);
}

// The canvas's widget is the scroll view's document: zooming by z makes it z times the scroll view's
// size, which is the platform's clip bounds of (frame / z) in the canvas's own units.
void SCScanWindowLayout::zoomCanvas(id) {
    if (!mCanvasEnclosingView || !mCanvasView) {
        return;
    }
    double z = zoomValue();
    // Written this way round, the test also rejects a value that is not a number.
    if (!(z > 0)) {
        return;
    }
    NSSize visible = mCanvasEnclosingView->frame().size;
    NSSize docBefore = mCanvasView->frame().size;
    // The earlier zoom is not stored but read from the sizes: a canvas 1600 wide in an 800 wide
    // scroll view was at 2. A scroll view without width counts as 1, and the test below keeps zero
    // out of the divisions.
    double zBefore = visible.width > 0 ? docBefore.width / visible.width : 1.0;
    if (!(zBefore > 0)) {
        zBefore = 1.0;
    }
    NSRect clip = mCanvasEnclosingView->clipBounds();
    // In the canvas's own units (the platform's clip view bounds).
    NSRect oldBounds = NSMakeRect(clip.origin.x / zBefore, clip.origin.y / zBefore, clip.size.width / zBefore,
                                  clip.size.height / zBefore);
    // From zoom 1 to 2 with 800 by 600 visible, the old bounds are 800 by 600 and the new ones 400
    // by 300. The common centre gives the point (200, 150), which scrolls to (400, 300) on the
    // 1600 by 1200 canvas.
    NSRect newBounds = NSMakeRect(0, 0, visible.width / z, visible.height / z);
    if (z == 1.0) {
        mCanvasView->setFrameSize(visible);
    } else {
        mCanvasView->setFrameSize(NSMakeSize(visible.width * z, visible.height * z));
    }
    NSPoint p = scrollPointAfterBoundsChangedFromTo(oldBounds, newBounds);
    // The point is in the canvas's own units and is multiplied by the zoom to fit the enlarged
    // view. The canvas must have its new size by now, as that sets how far it can scroll.
    mCanvasEnclosingView->scrollToPoint(NSMakePoint(p.x * z, p.y * z));
    mCanvasView->setNeedsDisplay(true);
}

// Jumps straight to the maximum instead of taking a step; zoomOutClicked does the same towards the
// minimum.
void SCScanWindowLayout::zoomInClicked(id) {
    if (zoomValue() < mZoomSlider->maxValue()) {
        mZoomSlider->setDoubleValue(mZoomSlider->maxValue());
        zoomCanvas(NSId(mZoomSlider.get()));
    }
}

void SCScanWindowLayout::zoomOutClicked(id) {
    if (zoomValue() > mZoomSlider->minValue()) {
        mZoomSlider->setDoubleValue(mZoomSlider->minValue());
        zoomCanvas(NSId(mZoomSlider.get()));
    }
}

void SCScanWindowLayout::zoomInCanvas(id) {
    // Moves in steps of 0.4 and stops at the limit: 1.0 becomes 1.4, while 2.8 becomes 3.0 and not
    // 3.2.
    mZoomSlider->setDoubleValue(std::min(mZoomSlider->maxValue(), zoomValue() + 0.4));
    zoomCanvas(NSId(mZoomSlider.get()));
}

void SCScanWindowLayout::zoomOutCanvas(id) {
    mZoomSlider->setDoubleValue(std::max(mZoomSlider->minValue(), zoomValue() - 0.4));
    zoomCanvas(NSId(mZoomSlider.get()));
}

void SCScanWindowLayout::adjustCanvasBounds() {
    // The zoom stays the same, but the canvas is sized again from the scroll view's present frame,
    // which is needed after that frame has changed.
    zoomCanvas(NSId(mZoomSlider.get()));
}

// ---- split view ----

double SCScanWindowLayout::splitViewConstrainMinCoordinate(NSSplitView*, double, NSInteger) {
    // A fixed limit that ignores the proposed position. With the maximum below, the divider can be
    // dragged between 222 and 350; the starting width of 240 lies inside.
    return 222.0;
}

double SCScanWindowLayout::splitViewConstrainMaxCoordinate(NSSplitView*, double, NSInteger) {
    return 350.0;
}

bool SCScanWindowLayout::splitViewShouldCollapseSubviewForDoubleClickOnDividerAtIndex(NSSplitView*, NSView*,
                                                                                      NSInteger) {
    return false;
}

bool SCScanWindowLayout::splitViewResizeSubviewsWithOldSize(NSSplitView* split, NSSize) {
    const auto& views = split->subviews();
    if (views.size() < 2) {
        return false;
    }
    NSRect list = views[0]->frame();
    NSSize size = split->frame().size;
    double d = split->dividerThickness();
    views[0]->setFrame(NSMakeRect(list.origin.x, list.origin.y, list.size.width, size.height));
    // The list keeps its width and the canvas takes the rest: at a total width of 1300 with a 240
    // wide list, the canvas gets 1300 - 240 - 1 = 1059. Setting the frames also makes the panes
    // refit their contents.
    views[1]->setFrame(NSMakeRect(list.size.width + d, views[1]->frame().origin.y,
                                  size.width - list.size.width - d, size.height));
    return true;
}

void SCScanWindowLayout::splitViewDidResizeSubviews(NSSplitView* split) {
    // May be called before the bar or the panes exist.
    if (!mWindowFooter || split->subviews().empty()) {
        return;
    }
    // The bar begins where the canvas does, at 240 + 1 = 241 for the starting width, and so
    // follows the divider.
    double x = split->subviews()[0]->frame().size.width + split->dividerThickness();
    NSRect content = mScanWindow->contentView()->bounds();
    mWindowFooter->setFrame(
        NSMakeRect(x, mWindowFooter->frame().origin.y, std::max(0.0, content.size.width - x), kFooterHeight));
    // The zoom controls sit at the bar's right end.
    double right = mWindowFooter->frame().size.width;
    // The offsets count from the bar's right end and fit the controls' widths of 24, 110 and 24
    // with gaps of 4. In a bar 859 wide the minus button is at 683, the slider at 711 and the plus
    // button at 825, ending 10 before the edge.
    mZoomInButton->setFrameOrigin(NSMakePoint(right - 34, 18));
    mZoomSlider->setFrameOrigin(NSMakePoint(right - 148, 18));
    mZoomOutButton->setFrameOrigin(NSMakePoint(right - 176, 18));
    // The label starts level with the slider and lies below it, 14 high from y 2, so it ends at 16
    // and clears the controls at 18.
    mZoomLabel->setFrameOrigin(NSMakePoint(right - 148, 2));
}
