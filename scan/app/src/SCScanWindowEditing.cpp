// The selected item and the editing modes of the scan window: what the list's selection shows on the
// canvas and in the bottom bar. The editing modes themselves (crop, straighten, adjust, background)
// come here.

#include <foundation/NSNotificationCenter.h>

#include <scandesk/SCGraphicsPipeline.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanWindowController.h>

namespace {
CFStringRef const kSelectionIndexes = CFSTR("selectionIndexes");
} // namespace

SCImage* SCScanWindowController::processedImageForScanDocumentIsOriginalImage(SCScanDocument* document,
                                                                              bool original) {
    if (document == nullptr) {
        return nullptr;
    }
    SCGraphicsPipeline& pipeline = SCGraphicsPipeline::defaultGraphicsPipeline();
    NSRef<SCImage*> out;
    if (original) {
        SCImage* page =
            document->scanOriginalImage() != nullptr ? document->scanOriginalImage() : document->scanImage();
        out = pipeline.processOriginalImage(page, nullptr);
    } else {
        SCRenderRequest r;
        r.inputImage = document->scanImage();
        r.inputOriginalImage = document->scanOriginalImage();
        r.inputTransparentOriginalImage = document->transparentOriginalImage();
        r.editing = document->imageEditingAttributes();
        r.processing = document->imageProcessingAttributes();
        r.properties = document->imageProperties();
        out = pipeline.process(r);
    }
    return NSAutorelease(out.get() != nullptr ? static_cast<SCImage*>(NSRetain(out.get())) : nullptr);
}

void SCScanWindowController::resetImageEditing() {}

void SCScanWindowController::hideSidebarPanel() {
    if (!mRightSideBarPaneController) {
        return;
    }
    NSInteger state = mRightSideBarPaneController->sideBarState();
    if (state == 1) {
        performEditClick();
        if (SCBottomBarButton* b = button(SCBottomBarButtonKind::Edit)) {
            b->disableBackground();
        }
    } else if (state == 2) {
        performInfoClick();
        if (SCBottomBarButton* b = button(SCBottomBarButtonKind::Info)) {
            b->disableBackground();
        }
    }
}

void SCScanWindowController::performEditClick() {
    if (mRightSideBarPaneController) {
        mRightSideBarPaneController->toggleEditPane(this);
    }
}

void SCScanWindowController::performInfoClick() {
    if (mRightSideBarPaneController) {
        mRightSideBarPaneController->toggleInfoPane(this);
    }
}

void SCScanWindowController::itemInfoMenuItemClicked(id) {
    performInfoClick();
}

void SCScanWindowController::attachSelectedDocument(SCScanDocument* document) {
    mScanDocument = document;
}

void SCScanWindowController::observeValueForKeyPath(CFStringRef keyPath, id object, CFDictionaryRef, void*) {
    if (keyPath != nullptr && CFEqual(keyPath, kSelectionIndexes) &&
        object == NSId(mScannedImageListController.get())) {
        selectionDidChange();
    }
}

void SCScanWindowController::selectionDidChange() {
    SCScanDocument* selected = firstSelectedDocument();
    if (selected != mScanDocument.get()) {
        attachSelectedDocument(selected);
    }
    if (selected == nullptr && zoomValue() > mZoomSlider->minValue()) {
        mZoomSlider->setDoubleValue(mZoomSlider->minValue());
        zoomCanvas(NSId(mZoomSlider.get()));
    }
    if (!listHasItems()) {
        hideSidebarPanel();
    }
    if (selected != nullptr) {
        mCanvasView->setScanImage(processedImageForScanDocumentIsOriginalImage(selected, false));
        hideBanner();
    }
    if (hasSelection()) {
        enableFooterButtons();
    } else {
        disableFooterButtons();
    }
}
