// The scan window's selection and its editing modes.

#include <scandesk/SCCacheManager.h>
#include <scandesk/SCColorAdjustWindowController.h>
#include <scandesk/SCCropSettingsController.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCEditingModes.h>
#include <scandesk/SCExtractController.h>
#include <scandesk/SCGraphicsPipeline.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCStraightenController.h>

#include <appkit/NSControls.h>
#include <appkit/NSDelayedPerform.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSUserDefaults.h>

namespace {

// Keeps one item of the window's list under observation and redraws whatever depends on it. A
// selection change runs selectionChanged, which moves the observers and the panes to the first
// selected item, and then afterChange, which renders the canvas; a change to an observed attribute
// runs afterChange alone. Crop, straighten and colour adjustment exclude one another because each
// calls resetImageEditing before it switches itself on. Nearly everything here uses mWindow
// unchecked, so initWithWindow has to come first. Edits that must outlast the window go through
// saveRecord.
const CFStringRef kProcessingKeys[] = {CFSTR("removeBackgroundState"),
                                       CFSTR("exposureValue"),
                                       CFSTR("brightnessValue"),
                                       CFSTR("contrastValue"),
                                       CFSTR("saturationValue"),
                                       CFSTR("tempratureValue"),
                                       CFSTR("tintValue")};
// These belong to the same attributes object as the processing keys, but their observer is the
// canvas, so a change to them does not pass through observeValueForKeyPath here.
const CFStringRef kCanvasKeys[] = {CFSTR("cropAspectRatio"), CFSTR("constrainedToAspectRatio")};
// A change under one of these keys marks the window as edited. The selection key is left out
// because choosing another item changes no document.
const CFStringRef kEditedKeys[] = {
    CFSTR("imageEditingAttribute"), CFSTR("straightenAngle"), CFSTR("exposureValue"),
    CFSTR("brightnessValue"),       CFSTR("contrastValue"),   CFSTR("saturationValue"),
    CFSTR("tempratureValue"),       CFSTR("tintValue"),       CFSTR("removeBackgroundState")};

// The list's first entry is not counted as an item, so 4 entries give 3. The test for an empty
// list keeps the unsigned subtraction from wrapping round to a huge number.
NSUInteger ItemCount(NSArrayController* list) {
    return list != nullptr && list->count() > 0 ? list->count() - 1 : 0;
}

// Returns a string object so that the number can fill an object placeholder in a localized format.
// The created string is adopted, so the caller's NSRef releases it.
NSRef<CFStringRef> IntText(NSUInteger v) {
    return NSRef<CFStringRef>::adopt(
        CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d"), static_cast<int>(v)));
}

// Gives an empty string, not null, both for a missing URL and for a name without an extension, so
// callers can pass the result on unchecked.
NSRef<CFStringRef> PathExtension(CFURLRef url) {
    if (url == nullptr) {
        return NSRef<CFStringRef>(CFSTR(""));
    }
    // The copy comes back owned and is adopted, while the literal is wrapped without adopting
    // because this code holds no reference to give up.
    CFStringRef ext = CFURLCopyPathExtension(url);
    return ext != nullptr ? NSRef<CFStringRef>::adopt(ext) : NSRef<CFStringRef>(CFSTR(""));
}

} // namespace

// The strings here are the names by which targets, actions and delayed performs reach the object.
// A selector set elsewhere with QV_SEL, such as "cropImage:" or "reloadThumbnails", has to match
// an entry exactly, colon included.
const NSClass& SCEditingModes::classObject() {
    static const NSClass c =
        NSClass::make<SCEditingModes, NSObject>("SCEditingModes")
            .method<&SCEditingModes::processCropOperation>("processCropOperation")
            .method<&SCEditingModes::processAdjustOperation>("processAdjustOperation")
            .method<&SCEditingModes::processStaightenOperation>("processStaightenOperation")
            .method<&SCEditingModes::processRemoveBackgroundOperation>("processRemoveBackgroundOperation")
            .method<&SCEditingModes::resetStraightenMode>("resetStraightenMode")
            .method<&SCEditingModes::colorAdjustWindowDidClose>("colorAdjustWindowDidClose:")
            .method<&SCEditingModes::performCropProcesss>("performCropProcesss:")
            .method<&SCEditingModes::cropImage>("cropImage:")
            .method<&SCEditingModes::cancelCrop>("cancelCrop:")
            .method<&SCEditingModes::resetImage>("resetImage:")
            .method<&SCEditingModes::shouldEnableCropApplyButton>("shouldEnableCropApplyButton:")
            .method<&SCEditingModes::itemInfoMenuItemClicked>("itemInfoMenuItemClicked:")
            .method<&SCEditingModes::cropMenuItemClicked>("cropMenuItemClicked:")
            .method<&SCEditingModes::adjustMenuItemClicked>("adjustMenuItemClicked:")
            .method<&SCEditingModes::straightenMenuItemClicked>("straightenMenuItemClicked:")
            .method<&SCEditingModes::extractMenuItemClicked>("extractMenuItemClicked:")
            .method<&SCEditingModes::reloadThumbnails>("reloadThumbnails");
    return c;
}
QV_REGISTER_CLASS(SCEditingModes);

SCEditingModes::SCEditingModes() = default;

// Ends the registrations and the pending delayed call, which would otherwise still point at the
// destroyed object.
SCEditingModes::~SCEditingModes() {
    stopObserving();
}

// Stores the window and, if asked, registers three observers of the list's selection: this object,
// the canvas and the side bar. Without observeSelection nothing is registered and mObserving is
// left alone, so that stopObserving has nothing to remove from the list.
SCEditingModes* SCEditingModes::initWithWindow(SCEditingModesWindow* window, bool observeSelection) {
    mWindow = window;
    if (!observeSelection) {
        return this;
    }
    NSArrayController* list = window->itemsController();
    NSAddObserver(list, this, CFSTR("selectionIndexes"),
                  NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, nullptr);
    NSAddObserver(list, window->canvas(), CFSTR("selectionIndexes"), NSKeyValueObservingOptionNew, nullptr);
    NSAddObserver(list, window->sideBarController(), CFSTR("selectionIndexes"),
                  NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, nullptr);
    mObserving = true;
    return this;
}

// Can be called more than once: after the first call there is no observed item and mObserving is
// false, so only the cancelling is repeated. The observers removed must be the three that
// initWithWindow added.
void SCEditingModes::stopObserving() {
    // Without a selector this cancels every delayed call waiting for this object, including a
    // thumbnail reload.
    NSCancelPreviousPerformRequests(this);
    stopObservingItem();
    if (mObserving && mWindow != nullptr) {
        NSArrayController* list = mWindow->itemsController();
        NSRemoveObserver(list, this, CFSTR("selectionIndexes"));
        NSRemoveObserver(list, mWindow->canvas(), CFSTR("selectionIndexes"));
        NSRemoveObserver(list, mWindow->sideBarController(), CFSTR("selectionIndexes"));
    }
    mObserving = false;
}

// Call stopObservingItem first when another item is observed. This overwrites mScanDocument, and
// with it the only record of where the old observers are registered. The item must not be null.
void SCEditingModes::observeItem(SCScanDocument* item) {
    mScanDocument = item;
    for (CFStringRef key : kProcessingKeys) {
        NSAddObserver(item->imageProcessingAttributes(), this, key, NSKeyValueObservingOptionNew, item);
    }
    for (CFStringRef key : kCanvasKeys) {
        NSAddObserver(item->imageProcessingAttributes(), mWindow->canvas(), key, NSKeyValueObservingOptionNew,
                      item);
    }
    // Crops, rotations and other geometric edits are held in a separate object from the colour
    // values, so it needs a registration of its own.
    NSAddObserver(item->imageEditingAttributes(), this, CFSTR("imageEditingAttribute"),
                  NSKeyValueObservingOptionNew, item);
}

// Mirrors observeItem key by key; a key added to one loop has to be removed by the other. It asks
// the item for its attribute objects again, so they must still be the ones observed.
void SCEditingModes::stopObservingItem() {
    if (!mScanDocument) {
        return;
    }
    SCScanDocument* item = mScanDocument;
    for (CFStringRef key : kProcessingKeys) {
        NSRemoveObserver(item->imageProcessingAttributes(), this, key);
    }
    for (CFStringRef key : kCanvasKeys) {
        NSRemoveObserver(item->imageProcessingAttributes(), mWindow->canvas(), key);
    }
    NSRemoveObserver(item->imageEditingAttributes(), this, CFSTR("imageEditingAttribute"));
    // Cleared last, because the removals above work through the item and dropping this reference
    // may release it.
    mScanDocument = nullptr;
}

// The flag lives in the shared controller rather than here, so the answer holds for the whole
// process and not just for this window.
bool SCEditingModes::isColorAdjustOn() const {
    return SCColorAdjustWindowController::defaultColorAdjustController()->isColorAdjustOn();
}

// The change dictionary is not read; the handlers fetch current values from the item. A selection
// change returns before the edited keys are compared, and passes true so that afterChange also
// updates the footer buttons.
void SCEditingModes::observeValueForKeyPath(CFStringRef keyPath, id, CFDictionaryRef, void*) {
    if (CFEqual(keyPath, CFSTR("selectionIndexes"))) {
        selectionChanged();
        afterChange(true);
        return;
    }
    for (CFStringRef key : kEditedKeys) {
        if (CFEqual(keyPath, key)) {
            mWindow->setDocumentEdited(true);
            break;
        }
    }
    // Runs for a key outside kEditedKeys too: the list decides about the edited mark, not about
    // redrawing.
    afterChange(false);
}

// The first selected index leads: its item is observed and handed to the panes, while the other
// selected items only get their file properties loaded. An empty selection leaves the previous
// item observed, so afterChange still draws it.
void SCEditingModes::selectionChanged() {
    NSArrayController* list = mWindow->itemsController();
    SCCanvas* canvas = mWindow->canvas();
    const std::vector<NSUInteger>& indexes = list->selectionIndexes();
    if (canvas->isInGridMode()) {
        canvas->resetStraightenSettings();
    }
    if (!indexes.empty()) {
        // Done before the new item is looked up, so if the entry is not a scan document no item
        // stays observed.
        stopObservingItem();
        auto* item = NSObjectCast<SCScanDocument>(list->objectAtIndex(indexes.front()));
        if (item != nullptr) {
            observeItem(item);
            SCColorAdjustWindowController::defaultColorAdjustController()->setImageAttributes(
                item->imageProcessingAttributes());
            // The crop pane follows the selection only while cropping; setIsCorppingOn hands it
            // the attributes when the mode starts.
            if (mIsCroppingOn) {
                SCCropSettingsController* crop = SCCropSettingsController::defaultCropSettingsController();
                crop->setImageProcessingAttributes(item->imageProcessingAttributes());
                crop->setImageSelectionChanged(true);
                crop->setImageEditingAttributes(item->imageEditingAttributes());
            }
            SCStraightenController::defaultStraightenController()->setImageEditingAttributes(
                item->imageEditingAttributes());
            SCExtractController::defaultExtractController()->setImageAttributes(
                item->imageProcessingAttributes());
        }
        NSUInteger count = ItemCount(list);
        if (count >= 1) {
            // File properties are read the first time an item is selected and kept on it, so later
            // selections do not open the file again. Each selected item gets them, not just the
            // first.
            for (NSUInteger i : indexes) {
                auto* selected = NSObjectCast<SCScanDocument>(list->objectAtIndex(i));
                if (selected != nullptr && selected->imageProperties() == nullptr) {
                    selected->setImageProperties(
                        NSRef<SCImageProperties*>::adopt(
                            SCImageProperties::alloc()->initWithFilePath(selected->imageFileURL()))
                            .get());
                }
            }
            // The list index serves directly as the position because the first entry is not
            // counted: index 2 in a list of 5 entries gives the texts "2" and "4". The IntText
            // temporaries live until the end of the full expression, so their pointers are valid
            // during formatting.
            if (item != nullptr && item->imageProperties() != nullptr) {
                NSRef<CFStringRef> title = NSRef<CFStringRef>::adopt(CFStringCreateWithFormat(
                    nullptr, nullptr, SCLocalizedString(CFSTR("ITEM_ORDER_POSITION")),
                    IntText(indexes.front()).get(), IntText(count).get()));
                item->imageProperties()->setTitle(title);
                if (SCSideBarInfoController* info = mWindow->sideBarController()->infoController()) {
                    info->setImageProperties(item->imageProperties());
                }
            }
        }
        // Comes after the properties have been handed over, so the field is refreshed for the new
        // item rather than the old one.
        if (SCSideBarInfoController* info = mWindow->sideBarController()->infoController()) {
            info->updateDescriptionField();
        }
    } else if (!mWindow->isZoomAtMinimum()) {
        mWindow->setZoomToMinimum();
    }
    NSUInteger n = ItemCount(list);
    SCColorAdjustWindowController* adjust = SCColorAdjustWindowController::defaultColorAdjustController();
    // Straightening survives a selection change by being set up again for the new item. Colour
    // adjustment is ended once no items are left, except while cropping, when this block leaves it
    // alone.
    if (mIsStraightenModeActive) {
        if (n > 0) {
            doInitialStraightenSettings();
        }
    } else if (!(mIsCroppingOn && n == 0)) {
        if (adjust->isColorAdjustOn() && n == 0) {
            adjust->endColorAdjust();
            adjust->setIsColorAdjustOn(false);
            mWindow->setSegmentImage(2, CFSTR("Adjust"));
        }
    }
}

// Brings the canvas, crop pane, thumbnail and side bar in line with the observed item. It runs
// after selection changes and attribute changes alike; selectionChange only decides whether the
// footer buttons are touched.
void SCEditingModes::afterChange(bool selectionChange) {
    NSArrayController* list = mWindow->itemsController();
    NSUInteger n = ItemCount(list);
    if (n == 0) {
        hideSidebarPanel();
    }
    if (SCScanDocument* item = mScanDocument) {
        // Holds a reference of its own, since the calls below can set off observers that replace
        // mScanDocument.
        NSRef<SCScanDocument*> keep(item);
        SCCanvas* canvas = mWindow->canvas();
        // With crop option 0 the user crops on the whole page, so that is shown without the edits
        // made so far. With option 1 the edited picture stays in view.
        if (mIsCroppingOn && mCropOption == 0) {
            canvas->setScanImage(processedImageForScanDocument(item, true));
        } else {
            showEditedItem(item);
        }
        if (mIsCroppingOn) {
            SCCropSettingsController* crop = SCCropSettingsController::defaultCropSettingsController();
            // Measured after the canvas has received its image, so the crop pane gets the size of
            // what is shown now. With no image it gets 0 by 0.
            NSSize size =
                canvas->scanImage() != nullptr ? canvas->scanImage()->extent().size : NSMakeSize(0, 0);
            crop->updateMenuItemWithImageSize(size);
            crop->setCurrentImageSize(size);
            crop->updateCropSizeOnImageSelectionChange();
            item->imageEditingAttributes()->setUpForResetButton();
        }
        scheduleThumbnailReload(item);
    }
    if (SCSideBarInfoController* info = mWindow->sideBarController()->infoController()) {
        info->setEnableDescriptiveTextField(n > 0);
    }
    if (selectionChange) {
        if (list->selectionIndexes().empty()) {
            mWindow->disableFooterButtons();
        } else {
            mWindow->enableFooterButtons();
        }
    }
}

// The output size is stored with the item's properties, so the info shown follows a crop. The
// canvas is given the result even when rendering returned null.
void SCEditingModes::showEditedItem(SCScanDocument* item) {
    NSRef<SCImage*> output = processedImageForScanDocument(item, false);
    if (output && item->imageProperties() != nullptr) {
        item->imageProperties()->updatedCropSize(output->extent().size, PathExtension(item->imageFileURL()));
    }
    mWindow->canvas()->setScanImage(output);
}

// With isOriginalImage the page is only turned upright, with no edits or colour values applied.
// Otherwise the pipeline gets the item's image, its edit list and both forms of the page. A null
// item gives null.
NSRef<SCImage*> SCEditingModes::processedImageForScanDocument(SCScanDocument* item, bool isOriginalImage) {
    if (item == nullptr) {
        return nullptr;
    }
    SCGraphicsPipeline& pipeline = SCGraphicsPipeline::defaultGraphicsPipeline();
    if (isOriginalImage) {
        // Comparing pointers works because the CFBoolean values are single shared objects. If the
        // item has no transparent page, the plain one is used.
        bool transparent = item->imageProcessingAttributes() != nullptr &&
                           item->imageProcessingAttributes()->removeBackgroundState() == kCFBooleanTrue;
        SCImage* page = transparent && item->transparentOriginalImage() != nullptr
                            ? item->transparentOriginalImage()
                            : item->scanOriginalImage();
        // A whole-page item shows its own file's orientation; a cut item's page was written upright.
        return pipeline.processOriginalImage(page,
                                             item->isAutoCroppedImage() ? nullptr : item->imageProperties());
    }
    SCRenderRequest request;
    request.processing = item->imageProcessingAttributes();
    request.inputImage = item->scanImage();
    request.editing = item->imageEditingAttributes();
    request.properties = item->imageProperties();
    // Both pages go along because the pipeline starts from one of them when the edit list holds a
    // reset. For crop, rotate, reset, crop it takes the page and renders only the last crop.
    request.inputOriginalImage = item->scanOriginalImage();
    request.inputTransparentOriginalImage = item->transparentOriginalImage();
    return pipeline.process(request);
}

bool SCEditingModes::isSelectedItemIsAutoCropedImage() const {
    return mScanDocument && mScanDocument->isAutoCroppedImage();
}

// Ends whichever modes are on. Call it before setting the flag of a new mode; called afterwards it
// would end the mode just started.
void SCEditingModes::resetImageEditing() {
    if (mIsCroppingOn) {
        setIsCorppingOn(false);
    }
    if (mIsStraightenModeActive) {
        exitStraightenMode();
    }
    SCColorAdjustWindowController* adjust = SCColorAdjustWindowController::defaultColorAdjustController();
    if (adjust->isColorAdjustOn()) {
        adjust->endColorAdjust();
        adjust->setIsColorAdjustOn(false);
    }
}

// Drops the old thumbnail at once but puts off the reload, so a slider drag does not reload for
// every step. Each call replaces the waiting one: changes at 0, 0.2 and 0.4 seconds lead to one
// reload at about 0.9.
void SCEditingModes::scheduleThumbnailReload(SCScanDocument* item) {
    item->setThumbnailRep(nullptr);
    // Cancelling matches on selector and argument, so both must be the same as in the request
    // below.
    NSCancelPreviousPerformRequests(this, QV_SEL("reloadThumbnails"), nullptr);
    NSPerformSelectorAfterDelay(this, QV_SEL("reloadThumbnails"), nullptr, 0.5);
}

void SCEditingModes::reloadThumbnails() {
    mWindow->reloadThumbnails();
}

// Takes the item's present state, so call it after the change to be kept. The record is replaced
// in the cache first and the cache then written out.
void SCEditingModes::saveRecord(SCScanDocument* item) {
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    NSRef<CFDictionaryRef> record = NSRef<CFDictionaryRef>::adopt(item->copyScanDocumentXmlRepresentation());
    cache.replaceScanDocument(item, record);
    cache.saveScanDocument();
}

// ---- side bar ----

// The canvas darkens while the edit or info pane is open, and takes the user's shade again after.
void SCEditingModes::canvasBackgroundForSideBar() {
    // State 1 is the edit pane and 2 the info pane. The state is read here, so callers toggle the
    // pane first.
    NSInteger state = mWindow->sideBarController()->sideBarState();
    if (state != 1 && state != 2) {
        mWindow->changeCanvasBackgroundColorFactor(
            NSUserDefaults::standardUserDefaults()->doubleForKey(CFSTR("CanvasBackgroundColorFactor")));
    } else {
        mWindow->canvas()->setBackgroundColor(SCColor{0, 0, 0, 0.7});
    }
}

// A toggle: it closes the pane if it is open. It clears the highlight of the other buttons but
// leaves the edit button to the caller, which knows which way the pane is going.
void SCEditingModes::performEditClick() {
    SCRightSideBarPaneController* side = mWindow->sideBarController();
    if (SCSideBarEditController* edit = side->editController()) {
        edit->collapseAnyExpandedSubView();
    }
    side->toggleEditPane(nullptr);
    side->editController()->setDelegate(this);
    for (auto b : {SCEditingModesWindow::kRotateButton, SCEditingModesWindow::kInfoButton,
                   SCEditingModesWindow::kSendButton}) {
        mWindow->setButtonHighlighted(b, false);
    }
    canvasBackgroundForSideBar();
}

// Toggles the info pane as performEditClick does the edit pane, and likewise leaves its own
// button's highlight to the caller.
void SCEditingModes::performInfoClick() {
    SCRightSideBarPaneController* side = mWindow->sideBarController();
    side->toggleInfoPane(nullptr);
    if (SCSideBarInfoController* info = side->infoController()) {
        info->setDelegate(this);
    }
    for (auto b : {SCEditingModesWindow::kRotateButton, SCEditingModesWindow::kEditButton,
                   SCEditingModesWindow::kSendButton}) {
        mWindow->setButtonHighlighted(b, false);
    }
    canvasBackgroundForSideBar();
}

// The state test is what makes this safe to repeat, since performEditClick on an open pane would
// close it.
void SCEditingModes::showEditPanel() {
    if (mWindow->sideBarController()->sideBarState() != 1) {
        performEditClick();
        mWindow->setButtonHighlighted(SCEditingModesWindow::kEditButton, true);
    }
}

// Closes by sending the toggle that belongs to the open pane; in any other state it does nothing.
void SCEditingModes::hideSidebarPanel() {
    NSInteger state = mWindow->sideBarController()->sideBarState();
    if (state == 1) {
        performEditClick();
        mWindow->setButtonHighlighted(SCEditingModesWindow::kEditButton, false);
    } else if (state == 2) {
        performInfoClick();
        mWindow->setButtonHighlighted(SCEditingModesWindow::kInfoButton, false);
    }
}

// The highlight is worked out before the toggle: state 2 means this click closes the pane, so the
// button goes dark.
void SCEditingModes::itemInfoMenuItemClicked(id) {
    mWindow->setButtonHighlighted(SCEditingModesWindow::kInfoButton,
                                  mWindow->sideBarController()->sideBarState() != 2);
    performInfoClick();
}

// Opens the edit pane if need be, then starts the box's animation. A null box only opens the pane.
void SCEditingModes::togglePane(SCCollapsibleBox* box) {
    showEditPanel();
    if (box != nullptr) {
        mWindow->sideBarController()->editController()->startAnimationForView(box);
    }
}

// The pane is opened before its controller is asked for the box. The second showEditPanel, inside
// togglePane, does nothing once the state is 1. The three handlers below follow the same order.
void SCEditingModes::cropMenuItemClicked(id) {
    showEditPanel();
    togglePane(mWindow->sideBarController()->editController()->cropBox());
}
void SCEditingModes::adjustMenuItemClicked(id) {
    showEditPanel();
    togglePane(mWindow->sideBarController()->editController()->adjustBox());
}
void SCEditingModes::straightenMenuItemClicked(id) {
    showEditPanel();
    togglePane(mWindow->sideBarController()->editController()->straightenBox());
}
void SCEditingModes::extractMenuItemClicked(id) {
    showEditPanel();
    togglePane(mWindow->sideBarController()->editController()->extractBox());
}

// ---- crop ----

void SCEditingModes::processCropOperation() {
    // The command is a toggle, so a second use leaves the mode.
    if (mIsCroppingOn) {
        setIsCorppingOn(false);
        return;
    }
    resetImageEditing();
    if (SCScanDocument* item = mScanDocument) {
        NSRef<SCScanDocument*> keep(item);
        // The image is put on the canvas before cropping starts, because setIsCorppingOn measures
        // the canvas image for the crop pane.
        if (mCropOption == 0) {
            mWindow->canvas()->setScanImage(processedImageForScanDocument(item, true));
        } else {
            showEditedItem(item);
        }
        item->imageEditingAttributes()->setUpForResetButton();
    }
    setIsCorppingOn(true);
    if (!mWindow->isZoomAtMinimum()) {
        mWindow->setZoomToMinimum();
    }
}

// Switches the canvas, the shared crop pane and the toolbar segment together. The flag is set
// first, so anything called from here already sees the new mode.
void SCEditingModes::setIsCorppingOn(bool on) {
    mIsCroppingOn = on;
    SCCanvas* canvas = mWindow->canvas();
    SCCropSettingsController* crop = SCCropSettingsController::defaultCropSettingsController();
    if (on) {
        canvas->beginImageCroping();
        canvas->setNeedsDisplay(true);
        crop->setDelegate(this);
        // The pane's buttons act on the selected item through these modes.
        crop->applyButton()->setTarget(NSId(this));
        crop->applyButton()->setAction(QV_SEL("cropImage:"));
        crop->resetButton()->setTarget(NSId(this));
        crop->resetButton()->setAction(QV_SEL("resetImage:"));
        crop->cancelButton()->setTarget(NSId(this));
        crop->cancelButton()->setAction(QV_SEL("cancelCrop:"));
        NSSize size = canvas->scanImage() != nullptr ? canvas->scanImage()->extent().size : NSMakeSize(0, 0);
        crop->updateMenuItemWithImageSize(size);
        crop->setCurrentImageSize(size);
        if (SCScanDocument* item = mScanDocument) {
            crop->setImageProcessingAttributes(item->imageProcessingAttributes());
            crop->setImageEditingAttributes(item->imageEditingAttributes());
        }
        mWindow->setSegmentImage(1, CFSTR("CropOn"));
    } else {
        // The edited picture is put back while the canvas is still cropping, and cropping ends
        // after it. This is also how a cancelled crop gets its earlier look back.
        if (SCScanDocument* item = mScanDocument) {
            NSRef<SCScanDocument*> keep(item);
            showEditedItem(item);
        }
        mWindow->setSegmentImage(1, CFSTR("CropOff"));
        canvas->endImageCropping();
    }
    // Runs on leaving as well as on entering. Option 1 enables the size constraints; option 0
    // disables them and enables the Apply button.
    if (mCropOption == 1) {
        crop->setIsEnableConstrainControls(true);
    } else {
        shouldEnableCropApplyButton(true);
        crop->setIsEnableConstrainControls(false);
    }
}

// Reduces the sender's value to 0 or 1, so 3 counts as 1, and a sender that is no control counts
// as 0.
void SCEditingModes::performCropProcesss(id sender) {
    auto* control = NSObjectCast<NSControl>(sender);
    mCropOption = control != nullptr && control->intValue() != 0 ? 1 : 0;
    // Cleared directly rather than through setIsCorppingOn, so that processCropOperation restarts
    // cropping with the new option instead of taking its switch-off path.
    mIsCroppingOn = false;
    processCropOperation();
}

// Stores the canvas rectangle as a crop of the selected item. With an option other than 1 there is
// no rectangle to store, and only the pane is closed.
void SCEditingModes::cropImage(id) {
    mWindow->setDocumentEdited(true);
    SCCropSettingsController* crop = SCCropSettingsController::defaultCropSettingsController();
    SCCollapsibleBox* pane = mWindow->sideBarController()->editController() != nullptr
                                 ? mWindow->sideBarController()->editController()->cropBox()
                                 : nullptr;
    // The animation call is also used to open boxes, so it is made only for an expanded one.
    auto collapse = [&] {
        if (pane != nullptr && pane->isExpanded()) {
            mWindow->sideBarController()->editController()->startAnimationForView(pane);
        }
    };
    if (mCropOption != 1) {
        collapse();
        return;
    }
    // Ends a size still being typed. Posting runs the observers before it returns, so they have
    // acted when the rectangle is read below.
    if (crop->isCustomTextFieldEditing()) {
        NSNotificationCenter::defaultCenter()->postNotificationName(NSControlTextDidEndEditingNotification,
                                                                    nullptr);
    }
    // Rectangle and item are taken before the pane collapses, so nothing set off by its closing
    // can change which crop is stored or where.
    NSRect rect = mWindow->canvas()->cropRect();
    NSRef<SCScanDocument*> item(mScanDocument);
    collapse();
    if (item) {
        item->imageEditingAttributes()->setCropRectangle(rect);
        saveRecord(item);
    }
}

void SCEditingModes::cancelCrop(id) {
    setIsCorppingOn(false);
}

// Shows the whole page, then reads the crop rectangle from the canvas and records it as a reset
// before saving. The pane's constraint and size choice are put back even when no item is selected.
void SCEditingModes::resetImage(id) {
    mWindow->setDocumentEdited(true);
    SCCropSettingsController* crop = SCCropSettingsController::defaultCropSettingsController();
    crop->uncheckConstrainValue();
    if (SCScanDocument* item = mScanDocument) {
        NSRef<SCScanDocument*> keep(item);
        mWindow->canvas()->setScanImage(processedImageForScanDocument(item, true));
        item->imageEditingAttributes()->addResetCropRectangle(mWindow->canvas()->cropRect());
        saveRecord(item);
    }
    crop->selectOriginalCropImageSize();
}

void SCEditingModes::shouldEnableCropApplyButton(bool enable) {
    SCCropSettingsController::defaultCropSettingsController()->shouldEnableApplyButton(enable);
}

// ---- straighten ----

void SCEditingModes::processStaightenOperation() {
    if (mIsStraightenModeActive) {
        exitStraightenMode();
        return;
    }
    // Has to precede the flag; the other way round, resetImageEditing would find straightening
    // active and leave it again.
    resetImageEditing();
    mIsStraightenModeActive = true;
    doInitialStraightenSettings();
}

// Used on entering the mode and again for each new selection while it lasts, so it must bear
// repeating.
void SCEditingModes::doInitialStraightenSettings() {
    SCStraightenController* straighten = SCStraightenController::defaultStraightenController();
    straighten->setDelegate(this);
    if (SCScanDocument* item = mScanDocument) {
        straighten->setImageEditingAttributes(item->imageEditingAttributes());
    }
    mWindow->canvas()->setIsInGridMode(true);
}

void SCEditingModes::exitStraightenMode() {
    SCStraightenController::defaultStraightenController()->exitStraightenMode(this);
}

// This is where the flag is cleared; exitStraightenMode only passes the request to the shared
// controller. Toolbar segment 0 is straighten, 1 crop and 2 colour adjustment.
void SCEditingModes::resetStraightenMode() {
    mIsStraightenModeActive = false;
    mWindow->canvas()->resetStraightenSettings();
    mWindow->setSegmentImage(0, CFSTR("StraightenOff"));
}

// ---- colour adjustment ----

void SCEditingModes::processAdjustOperation() {
    SCColorAdjustWindowController* adjust = SCColorAdjustWindowController::defaultColorAdjustController();
    if (adjust->isColorAdjustOn()) {
        adjust->endColorAdjust();
        adjust->setIsColorAdjustOn(false);
        return;
    }
    // Ends the other modes before the controller is marked as on, since it would switch off colour
    // adjustment too.
    resetImageEditing();
    adjust->setDelegate(this);
    adjust->initProperties();
    if (SCScanDocument* item = mScanDocument) {
        adjust->setImageAttributes(item->imageProcessingAttributes());
    }
    adjust->setIsColorAdjustOn(true);
}

void SCEditingModes::colorAdjustWindowDidClose(id) {
    mWindow->setSegmentImage(2, CFSTR("Adjust"));
}

// ---- background removal ----

void SCEditingModes::processRemoveBackgroundOperation() {
    // Only leaves the active modes. The exchange of images is done by
    // performRemoveBackgroundOperationForDocument.
    resetImageEditing();
}

// Starts at 1 because the first entry is not an item, as in ItemCount. Returns the first item
// whose attributes are equal, or null if none are or the argument is null.
SCScanDocument* SCEditingModes::scanDocumentContainingAttribute(SCImageProcessingAttributes* attributes) {
    NSArrayController* list = mWindow->itemsController();
    for (NSUInteger i = 1; attributes != nullptr && i < list->count(); ++i) {
        auto* item = NSObjectCast<SCScanDocument>(list->objectAtIndex(i));
        if (item != nullptr && item->imageProcessingAttributes() != nullptr &&
            item->imageProcessingAttributes()->isEqual(NSId(attributes))) {
            return item;
        }
    }
    return nullptr;
}

// Exchanges the item's file with its other version: with file A and toggle B it ends with file B
// and toggle A, so a second run returns to the start. The document need not be the selected one.
void SCEditingModes::performRemoveBackgroundOperationForDocument(SCScanDocument* document) {
    if (document == nullptr) {
        return;
    }
    NSRef<SCScanDocument*> keep(document);
    // Loaded before the exchange, while the toggle URL still names the version about to be shown.
    SCImage* image = SCScanDocumentFactory::defaultScanDocumentFactory().scanImageWithContentsOfURL(
        document->toggleBackgroundImageURL());
    // Both URLs are held here because the first setter replaces one that the second still needs.
    NSRef<CFURLRef> file(document->imageFileURL());
    NSRef<CFURLRef> toggle(document->toggleBackgroundImageURL());
    auto remake = [](CFURLRef url) {
        return url != nullptr
                   ? NSRef<CFURLRef>::adopt(CFURLCreateWithString(nullptr, CFURLGetString(url), nullptr))
                   : NSRef<CFURLRef>();
    };
    document->setImageFileURL(remake(toggle));
    document->setToggleBackgroundImageURL(remake(file));
    if (image != nullptr) {
        document->setScanImage(image);
    }
    NSRef<SCImage*> output = processedImageForScanDocument(document, false);
    // The canvas belongs to the observed item, so another document gets only its thumbnail and
    // record renewed.
    if (document == mScanDocument.get()) {
        mWindow->canvas()->setScanImage(output);
    }
    scheduleThumbnailReload(document);
    saveRecord(document);
}

// For callers that know only the attributes. If no item has them, the lookup gives null and
// nothing happens.
void SCEditingModes::performRemoveBackgroundOperationForAttributes(SCImageProcessingAttributes* attributes) {
    performRemoveBackgroundOperationForDocument(scanDocumentContainingAttribute(attributes));
}
