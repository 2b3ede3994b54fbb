#pragma once
// The scan window's frame: its window description (the window, the split view between the
// scanned-items list and the canvas, the bottom bar with its seven buttons and the zoom controls,
// the banners and the scan preview), its awakening, the list's allowed widths, the zoom, the
// banners, the bottom bar's states and pop-up panes, the canvas's background and the window's
// state while a scan runs. The scan window controller owns one and forwards the window's layout
// commands to it; what the layout needs of the window goes through SCScanWindowLayoutWindow.

#include <scandesk/SCCanvas.h>
#include <scandesk/SCScanWindow.h>
#include <scandesk/SCScanWindowParts.h>

#include <appkit/AppKit.h>

#include <array>

class SCRightSideBarPaneController;
class SCScannedImageListWindow;

// What the layout asks of the window it lays out.
class SCScanWindowLayoutWindow {
public:
    // What receives the window's own commands: the bottom-bar buttons' clicks, the window's delegate
    // calls and file drops, the side bar's and the describe-all sheet's messages (not owned).
    virtual NSObject* commandTarget() = 0;
    // The scanned-items list's rows: the list puts its caption row in as it is made.
    virtual NSArrayController* itemsController() = 0;
    // What the list and the canvas ask of the window (not owned).
    virtual SCScannedImageListWindow* listWindow() = 0;
    virtual SCCanvasController* canvasController() = 0;
    virtual bool isScanInProgress() = 0;
    // The bottom bar is enabled only while an item is selected.
    virtual bool hasSelection() = 0;

protected:
    ~SCScanWindowLayoutWindow() = default;
};

class SCScanWindowLayout : public NSObject, public NSSplitViewDelegate, public SCScanWindowOwner {
    QV_OBJECT_CLASS(SCScanWindowLayout)
public:
    SCScanWindowLayout* initWithWindow(SCScanWindowLayoutWindow* window); // not owned
    // The window description: every view made and placed, the list and the buttons by their makers.
    void buildWindow();
    // The window's settings, the banners, the bottom bar's texts and images and its disabled state.
    void awakeFromNib();
    // Before the window controller goes: the views let go of it.
    void detach();

    // ---- views ----
    SCScanWindow* window() const { return mScanWindow; }
    NSView* windowFooter() const { return mWindowFooter; }
    SCSplitView* splitView() const { return mScanPreviewSplitView; }
    SCCanvas* canvasView() const { return mCanvasView; }
    SCScrollView* canvasEnclosingView() const { return mCanvasEnclosingView; }
    NSSlider* zoomSlider() const { return mZoomSlider; }
    NSButton* zoomInButton() const { return mZoomInButton; }
    NSButton* zoomOutButton() const { return mZoomOutButton; }
    SCCanvasAuxillaryView* scanDrawingView() const { return mScanDrawingView; }
    NSView* defaultBanner() const { return mDefaultBanner; }
    NSView* scanCompleteBanner() const { return mScanCompleteBanner; }
    SCBottomBarButton* button(SCBottomBarButtonKind kind) const {
        return mButtons[static_cast<size_t>(kind)].button;
    }
    SCScannedItemsList* itemsList() const { return mList; }
    SCRightSideBarPaneController* sideBarController() const { return mRightSideBarPaneController; }

    // ---- the split view, the key state and the bottom bar ----
    // Places the split view over the bottom bar for the window's size.
    void layoutFooter();
    void windowDidResignKey();
    void windowDidBecomeKey();
    void updateRotateImage();
    void toggleRotateImage();
    void disableFooterButtons();
    void enableFooterButtons();
    bool enableBottomBarButtons() const { return mEnableBottomBarButtons; }
    // The delete button's own title again (after Option-click deleted every item).
    void resetDeleteButtonTitle();
    void setButtonHighlighted(SCBottomBarButtonKind kind, bool highlighted);
    // The batch and send panes: borderless windows above their buttons, made on first use.
    void performBatchClick();
    void performSendClick();
    void showBatchWindow();
    void showSendWindow();
    void hideBatchWindow();
    void hideSendWindow();
    // The window's first child window goes: a pane is hidden, another window closed.
    void closeFirstChildWindow();

    // ---- while a scan runs ----
    // The bar and every menu but the first and the second-to-last are disabled (the window says a
    // scan runs); afterwards every menu, the bar (when an item is selected) and the window's controls.
    void disableForScan();
    void enableAfterScan();
    // The preview takes the canvas's place (first page) / again, emptied (the next flatbed item);
    // the canvas comes back.
    void placePreviewOverCanvas();
    void placeEmptyPreviewOverCanvas();
    void refreshCanvas();

    // ---- banners ----
    void hideBanner();
    void showScanCompleteBanner();
    void showDefaultBanner();
    NSImage* bannerImage() const { return mBannerImage; }
    void setBannerImage(NSImage* image) { mBannerImage = image; }

    // ---- canvas background and zoom ----
    // factor: a number of 256ths of white ("CanvasBackgroundColorFactor"); 50 without one.
    void changeCanvasBackgroundColor(id factor);
    SCColor canvasBkgColor() const { return mCanvasBkgColor; }
    double zoomValue() const;
    bool isZoomAtMinimum() const;
    void setZoomToMinimum(); // the slider to its minimum, and the zoom applied
    void zoomCanvas(id sender);
    static NSPoint scrollPointAfterBoundsChangedFromTo(NSRect oldBounds, NSRect newBounds);
    void zoomInClicked(id sender);
    void zoomOutClicked(id sender);
    void zoomInCanvas(id sender);
    void zoomOutCanvas(id sender);
    void adjustCanvasBounds();

    // ---- texts and images the window shows ----
    CFStringRef buttonTitle(SCBottomBarButtonKind kind) const {
        return mButtonTitles[static_cast<size_t>(kind)];
    }
    CFStringRef zoomButtonTitle() const { return mZoomButtonTitle; }
    CFStringRef buttonToolTip(SCBottomBarButtonKind kind) const {
        return mButtonTooltips[static_cast<size_t>(kind)];
    }
    CFStringRef zoomToolTip() const { return mZoomButtonTooltip; }
    // The name of the image the button shows now ("BB_Add", "BB_Add_D", ...).
    CFStringRef buttonImageName(SCBottomBarButtonKind kind) const {
        return mButtonImageNames[static_cast<size_t>(kind)];
    }
    CFStringRef beginBannerTitle() const { return mBeginBannerTitle; }
    CFStringRef scanCompleteBannerTitle() const { return mScanCompleteBannerTitle; }

    // ---- the split view's delegate: the list keeps 222 to 350 points ----
    double splitViewConstrainMinCoordinate(NSSplitView*, double proposedMinimum,
                                           NSInteger dividerIndex) override;
    double splitViewConstrainMaxCoordinate(NSSplitView*, double proposedMaximum,
                                           NSInteger dividerIndex) override;
    bool splitViewShouldCollapseSubviewForDoubleClickOnDividerAtIndex(NSSplitView*, NSView*,
                                                                      NSInteger) override;
    bool splitViewResizeSubviewsWithOldSize(NSSplitView* splitView, NSSize oldSize) override;
    void splitViewDidResizeSubviews(NSSplitView* splitView) override;

    // ---- what the window asks (SCScanWindowOwner) ----
    bool isScanInProgress() override { return mWindow != nullptr && mWindow->isScanInProgress(); }
    void optionKeyWentDown() override;
    void optionKeyWentUp() override;

protected:
    ~SCScanWindowLayout() override;

private:
    void setButtonImages(bool enabled);

    SCScanWindowLayoutWindow* mWindow = nullptr;

    // views
    NSRef<SCScanWindow*> mScanWindow;
    NSRef<NSView*> mWindowFooter;
    NSRef<SCSplitView*> mScanPreviewSplitView;
    NSRef<NSView*> mListPane;
    NSRef<NSView*> mCanvasPane;
    NSRef<SCCanvas*> mCanvasView;
    NSRef<SCScrollView*> mCanvasEnclosingView;
    NSRef<NSSlider*> mZoomSlider;
    NSRef<NSButton*> mZoomInButton;
    NSRef<NSButton*> mZoomOutButton;
    NSRef<NSTextField*> mZoomLabel;
    NSRef<NSView*> mDefaultBanner;
    NSRef<NSView*> mScanCompleteBanner;
    std::array<SCBottomBarButtonMade, 7> mButtons{};
    NSRef<SCCanvasAuxillaryView*> mScanDrawingView;
    NSRef<NSObject*> mListObject; // owns mList
    SCScannedItemsList* mList = nullptr;
    NSRef<SCRightSideBarPaneController*> mRightSideBarPaneController;
    NSRef<NSWindow*> mBatchAttachedWindow;
    NSRef<NSWindow*> mSendAttachedWindow;
    NSRef<NSObject*> mBatchMenuController; // the panes' tables and their rows (made on first use)
    NSRef<NSObject*> mSendMenuController;

    // state, texts and images
    bool mEnableBottomBarButtons = false;
    SCColor mCanvasBkgColor = SCColor::grey(50.0 / 256);
    SCColor mFooterTextColor = SCColor::grey(0.33);
    NSRef<NSImage*> mBannerImage;
    NSRef<CFStringRef> mBeginBannerTitle, mBeginBannerMessage;
    NSRef<CFStringRef> mScanCompleteBannerTitle, mScanCompleteBannerMessage;
    std::array<NSRef<CFStringRef>, 7> mButtonTitles;
    std::array<NSRef<CFStringRef>, 7> mButtonTooltips;
    std::array<NSRef<CFStringRef>, 7> mButtonImageNames;
    NSRef<CFStringRef> mZoomButtonTitle, mZoomButtonTooltip;
};
