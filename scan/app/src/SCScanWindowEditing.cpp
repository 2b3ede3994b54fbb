// The selected item and the editing modes of the scan window: the window registers the list's
// selection observers (awakeFromNib) and hands the notices, the side bar's and the menus' commands
// to its editing modes (SCEditingModes), which answer back through SCEditingModesWindow.

#include <foundation/NSNotificationCenter.h>

#include <scandesk/SCGraphicsPipeline.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanWindowController.h>

namespace {
// observeValueForKeyPath compares against this key and drops changes reported under another one.
CFStringRef const kSelectionIndexes = CFSTR("selectionIndexes");
} // namespace

SCImage* SCScanWindowController::processedImageForScanDocumentIsOriginalImage(SCScanDocument* document,
                                                                              bool original) {
    NSRef<SCImage*> out = mEditingModes->processedImageForScanDocument(document, original);
    // The local reference is released on return, so the image gets a retain of its own that the
    // autorelease pool later gives back. The caller receives an image it does not own, and a null
    // result skips the retain.
    return NSAutorelease(out.get() != nullptr ? static_cast<SCImage*>(NSRetain(out.get())) : nullptr);
}

void SCScanWindowController::resetImageEditing() {
    mEditingModes->resetImageEditing();
}

void SCScanWindowController::hideSidebarPanel() {
    // Without a side bar controller the command is dropped, as in the two methods below; the menu
    // commands further down go through without this test.
    if (mRightSideBarPaneController) {
        mEditingModes->hideSidebarPanel();
    }
}

void SCScanWindowController::performEditClick() {
    if (mRightSideBarPaneController) {
        mEditingModes->performEditClick();
    }
}

void SCScanWindowController::performInfoClick() {
    if (mRightSideBarPaneController) {
        mEditingModes->performInfoClick();
    }
}

void SCScanWindowController::itemInfoMenuItemClicked(id sender) {
    mEditingModes->itemInfoMenuItemClicked(sender);
}

void SCScanWindowController::cropMenuItemClicked(id sender) {
    mEditingModes->cropMenuItemClicked(sender);
}
void SCScanWindowController::adjustMenuItemClicked(id sender) {
    mEditingModes->adjustMenuItemClicked(sender);
}
void SCScanWindowController::straightenMenuItemClicked(id sender) {
    mEditingModes->straightenMenuItemClicked(sender);
}
void SCScanWindowController::extractMenuItemClicked(id sender) {
    mEditingModes->extractMenuItemClicked(sender);
}

void SCScanWindowController::performRemoveBackgroundOperationForAttributes(
    SCImageProcessingAttributes* attributes) {
    mEditingModes->performRemoveBackgroundOperationForAttributes(attributes);
}

// Null first clears the selection held by the editing modes. A real document is just stored here,
// without telling them. The assignment comes last, so mScanDocument ends up as the argument
// whatever the clearing sets off.
void SCScanWindowController::attachSelectedDocument(SCScanDocument* document) {
    if (document == nullptr) {
        mEditingModes->clearSelectedItem();
    }
    mScanDocument = document;
}

void SCScanWindowController::observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef change,
                                                    void* context) {
    // The null test must come first because CFEqual does not accept null. The object is compared
    // by identity, so the same key on another controller is ignored.
    if (keyPath != nullptr && CFEqual(keyPath, kSelectionIndexes) &&
        object == NSId(mScannedImageListController.get())) {
        // The editing modes must see the change first: selectionDidChange reads the selected item
        // back from them and would otherwise pick up the previous one.
        mEditingModes->observeValueForKeyPath(keyPath, object, change, context);
        selectionDidChange();
    }
}

// After the editing modes have followed the selection: what the window itself shows.
void SCScanWindowController::selectionDidChange() {
    mScanDocument = mEditingModes->selectedItem();
    // An empty selection leaves the banner as it is.
    if (firstSelectedDocument() != nullptr) {
        hideBanner();
    }
}

// ---- what the editing modes ask of the window ----

bool SCScanWindowController::isZoomAtMinimum() {
    // A missing slider counts as minimum zoom.
    return !mZoomSlider || zoomValue() <= mZoomSlider->minValue();
}

void SCScanWindowController::setZoomToMinimum() {
    if (mZoomSlider) {
        mZoomSlider->setDoubleValue(mZoomSlider->minValue());
        // The new value is applied by calling the zoom action directly, with the slider as its
        // sender.
        zoomCanvas(NSId(mZoomSlider.get()));
    }
}

void SCScanWindowController::setSegmentImage(NSInteger, CFStringRef) {
    // The window has no editing segments: the side bar's boxes start and end the tools.
}

void SCScanWindowController::setButtonHighlighted(FooterButton which, bool highlighted) {
    // This start value also covers a number outside the four cases, which would then act on the
    // Edit button.
    SCBottomBarButtonKind kind = SCBottomBarButtonKind::Edit;
    switch (which) {
    case kRotateButton:
        kind = SCBottomBarButtonKind::Rotate;
        break;
    case kEditButton:
        kind = SCBottomBarButtonKind::Edit;
        break;
    case kInfoButton:
        kind = SCBottomBarButtonKind::Info;
        break;
    case kSendButton:
        kind = SCBottomBarButtonKind::Send;
        break;
    }
    if (SCBottomBarButton* b = button(kind)) {
        if (highlighted) {
            b->enableBackground();
        } else {
            b->disableBackground();
        }
    }
}

void SCScanWindowController::changeCanvasBackgroundColorFactor(double factor) {
    // adopt takes over the reference from CFNumberCreate, so the number is released when this
    // method returns.
    NSRef<CFNumberRef> n = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &factor));
    changeCanvasBackgroundColor(n.get());
}

void SCScanWindowController::reloadThumbnails() {
    if (mList != nullptr) {
        mList->reloadData();
    }
}
