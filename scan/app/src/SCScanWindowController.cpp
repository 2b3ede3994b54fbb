// The scan window controller: its making and its parts, and the road of a scan from the preset sheet
// to the end of the job (pages become items; the job's status decides what follows).

#include <foundation/NSNotificationCenter.h>

#include <scandesk/SCApplicationController.h>
#include <scandesk/SCCacheManager.h>
#include <scandesk/SCExtractController.h>
#include <scandesk/SCPresetController.h>
#include <scandesk/SCRightSideBarPaneController.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanRestore.h>
#include <scandesk/SCScanWindowController.h>

#include <capturekit/SCMICScanProgressWC.h>
#include <capturekit/SCScanUIController.h>

#include <foundation/NSFileManager.h>
#include <foundation/NSThread.h>
#include <foundation/NSUserDefaults.h>

#include <algorithm>
#include <string>

namespace {

// Builds the scan window and takes a scan from the preset sheet to the finished list. A scan
// command sets eScanDocList and opens the sheet; its confirmation locks the controls and starts a
// thread that calls the capture framework. Pages then arrive in didEndPageScan, and didEndScanJob
// chooses the ending by status. In an assisted two-sided job the fronts' end sets the page counts,
// and later pages are woven between the fronts recorded in SCScanJobPages. The counters and that
// record must be reset before each job, and each way out must unlock the controls.
long NumberIn(CFDictionaryRef d, CFStringRef key, long fallback) {
    CFTypeRef v = d != nullptr ? CFDictionaryGetValue(d, key) : nullptr;
    long n = fallback;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    }
    return n;
}

// The type is checked strictly: a missing key, a null dictionary or a number in place of a boolean
// gives the fallback. Callers choose the fallback so that an absent flag takes the ordinary path.
bool BoolIn(CFDictionaryRef d, CFStringRef key, bool fallback) {
    CFTypeRef v = d != nullptr ? CFDictionaryGetValue(d, key) : nullptr;
    if (v == nullptr || CFGetTypeID(v) != CFBooleanGetTypeID()) {
        return fallback;
    }
    return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

using qv::cf::UTF8;

// The page an item was cut from (its page item dictionary's page path); the item itself otherwise.
CFStringRef PageOf(CFDictionaryRef pageItem) {
    // The dictionary must not be null; didEndPageScan gets here only with documents made from one.
    // If neither key holds a string the result is an empty string, so such items are grouped as
    // one page.
    CFTypeRef p = CFDictionaryGetValue(pageItem, kSCOriginalImagePath);
    if (p == nullptr || CFGetTypeID(p) != CFStringGetTypeID()) {
        p = CFDictionaryGetValue(pageItem, kSCScanImageFilePath);
    }
    return p != nullptr && CFGetTypeID(p) == CFStringGetTypeID() ? static_cast<CFStringRef>(p) : CFSTR("");
}

} // namespace

// The pages of the current job as they were listed: the fronts of an assisted two-sided job in the
// order the feeder gave them (each with its items), and the back page being listed now.
struct SCScanJobPages {
    // One sheet side and the items cut from it. The references keep the items alive, so comparing
    // their addresses with the rows stays meaningful even if an item has left the list.
    struct Page {
        std::string path;
        std::vector<NSRef<SCScanDocument*>> items;
    };
    std::vector<Page> fronts;
    std::vector<Page> backs;               // in the order they came; each page's last item last
    NSRef<SCScanDocument*> firstExtraBack; // the first item of the latest back page beyond the fronts
    // Must run before each job: leftover fronts would draw the next job's back pages into an
    // earlier job's rows.
    void reset() {
        fronts.clear();
        backs.clear();
        firstExtraBack = nullptr;
    }
};

namespace {
SCScanJobPages& JobPages(const SCScanWindowController* c) {
    return *c->jobPages();
}
} // namespace

const NSClass& SCScanWindowController::classObject() {
    // The table ties selector strings to member functions and is built once. Callbacks elsewhere
    // name these strings, such as "undoOperation:" for the undo notices and
    // "handleFlatbedCompletion" for the deferred dialog, so a renamed selector must change in both
    // places. The cast at deleteSelectedItems picks the overload that takes a sender.
    static const NSClass c =
        NSClass::make<SCScanWindowController, NSObject>("SCScanWindowController")
            .conformsTo(SCScanUpdatesDelegateProtocol())
            .conformsTo(SCDeviceUpdateDelegateProtocol())
            // scanning
            .method<&SCScanWindowController::addNewItem>("addNewItem:")
            .method<&SCScanWindowController::scanNewItem>("scanNewItem:")
            .method<&SCScanWindowController::scanButtonClicked>("scanButtonClicked:")
            .method<&SCScanWindowController::frameSizeDidChange>("frameSizeDidChange:")
            .method<&SCScanWindowController::scanContinueSheetDidEnd>(
                "scanContinueSheetDidEnd:returnValue:contextInfo:")
            .method<&SCScanWindowController::scanDocument>("scanDocument:")
            .method<&SCScanWindowController::scanNextItemButtonClicked>("scanNextItemButtonClicked:")
            .method<&SCScanWindowController::doneButtonClicked>("doneButtonClicked:")
            .method<&SCScanWindowController::didBeginScanJob>("didBeginScanJob:")
            .method<&SCScanWindowController::didBeginPageScan>("didBeginPageScan:")
            .method<&SCScanWindowController::didEndPageScan>("didEndPageScan:")
            .method<&SCScanWindowController::didEndScanJob>("didEndScanJob:")
            .method<&SCScanWindowController::didChangeDeviceModalNameDeviceName>(
                "didChangeDeviceModalName:deviceName:")
            .method<&SCScanWindowController::presetController>("presetController")
            .method<&SCScanWindowController::bannerImage>("bannerImage")
            .method<&SCScanWindowController::handleFlatbedCompletion>("handleFlatbedCompletion")
            // layout and bottom bar
            .method<&SCScanWindowController::windowDidResignKey>("windowDidResignKey:")
            .method<&SCScanWindowController::windowDidBecomeKey>("windowDidBecomeKey:")
            .method<&SCScanWindowController::updateRotateImage>("updateRotateImage")
            .method<&SCScanWindowController::performAddClick>("performAddClick")
            .method<&SCScanWindowController::performRemoveClick>("performRemoveClick:")
            .method<&SCScanWindowController::performRotateClick>("performRotateClick:")
            .method<&SCScanWindowController::performBatchClick>("performBatchClick:")
            .method<&SCScanWindowController::performSendClick>("performSendClick")
            .method<&SCScanWindowController::performEditClick>("performEditClick")
            .method<&SCScanWindowController::performInfoClick>("performInfoClick")
            .method<&SCScanWindowController::hideBatchWindow>("hideBatchWindow")
            .method<&SCScanWindowController::hideSendWindow>("hideSendWindow")
            .method<&SCScanWindowController::showDefaultBanner>("showDefaultBanner")
            .method<&SCScanWindowController::changeCanvasBackgroundColor>("changeCanvasBackgroundColor:")
            .method<&SCScanWindowController::zoomCanvas>("zoomCanvas:")
            .method<&SCScanWindowController::zoomInClicked>("zoomInClicked:")
            .method<&SCScanWindowController::zoomOutClicked>("zoomOutClicked:")
            .method<&SCScanWindowController::zoomInCanvas>("zoomInCanvas:")
            .method<&SCScanWindowController::zoomOutCanvas>("zoomOutCanvas:")
            .method<&SCScanWindowController::adjustCanvasBounds>("adjustCanvasBounds")
            // item commands and document state
            .method<&SCScanWindowController::rotateImage>("rotateImage:")
            .method<&SCScanWindowController::rotateAllImagesToRight>("rotateAllImagesToRight:")
            .method<&SCScanWindowController::rotateAllImagesToLeft>("rotateAllImagesToLeft:")
            .method<static_cast<void (SCScanWindowController::*)(id)>(
                &SCScanWindowController::deleteSelectedItems)>("deleteSelectedItems:")
            .method<&SCScanWindowController::deleteAllItems>("deleteAllItems:")
            .method<&SCScanWindowController::deleteAllImages>("deleteAllImages:")
            .method<&SCScanWindowController::saveWarningSheetDidEnd>(
                "saveWarningSheetDidEnd:returnCode:contextInfo:")
            .method<&SCScanWindowController::assignDescriptionToAllItems>("assignDescriptionToAllItems:")
            .method<&SCScanWindowController::setDescriptionToAll>("setDescriptionToAll:")
            .method<&SCScanWindowController::applyDescriptionToAllItems>("applyDescriptionToAllItems:")
            .method<&SCScanWindowController::cancelDescription>("cancelDescription:")
            .method<&SCScanWindowController::filesDropped>("filesDropped:")
            .method<&SCScanWindowController::updateWindowDirtyState>("updateWindowDirtyState")
            .method<&SCScanWindowController::undoOperation>("undoOperation:")
            .method<&SCScanWindowController::windowWillClose>("windowWillClose:")
            .method<&SCScanWindowController::windowShouldClose>("windowShouldClose:")
            .method<&SCScanWindowController::validateMenuItem>("validateMenuItem:")
            .method<&SCScanWindowController::saveAs>("saveAs:")
            .method<&SCScanWindowController::print>("print:")
            .method<&SCScanWindowController::didBeginSave>("didBeginSave:")
            .method<&SCScanWindowController::didEndSave>("didEndSave:")
            .method<&SCScanWindowController::didCancelSave>("didCancelSave:")
            .method<&SCScanWindowController::saveScannedImages>("saveScannedImages:")
            .method<&SCScanWindowController::printScannedImages>("printScannedImages:")
            .method<&SCScanWindowController::sendScannedImagesToiPhoto>("sendScannedImagesToiPhoto:")
            .method<&SCScanWindowController::cropMenuItemClicked>("cropMenuItemClicked:")
            .method<&SCScanWindowController::adjustMenuItemClicked>("adjustMenuItemClicked:")
            .method<&SCScanWindowController::straightenMenuItemClicked>("straightenMenuItemClicked:")
            .method<&SCScanWindowController::extractMenuItemClicked>("extractMenuItemClicked:")
            .method<&SCScanWindowController::itemInfoMenuItemClicked>("itemInfoMenuItemClicked:");
    return c;
}
QV_REGISTER_CLASS(SCScanWindowController);

// The static initializer runs once per process however many windows are made. It registers 50 as
// the fallback for the canvas background factor; a registered default yields to a value the user
// has stored.
void SCScanWindowController::initialize() {
    static const bool done = [] {
        int fifty = 50;
        NSRef<CFNumberRef> n = NSRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &fifty));
        const void* keys[] = {CFSTR("CanvasBackgroundColorFactor")};
        const void* values[] = {n.get()};
        NSRef<CFDictionaryRef> d = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
            nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        NSUserDefaults::standardUserDefaults()->registerDefaults(d);
        return true;
    }();
    (void)done;
}

// Each helper receives this window at creation, before the list controller and the job record
// exist, so their constructors cannot rely on those. The views come later, in loadWindow.
SCScanWindowController* SCScanWindowController::init() {
    initialize();
    mLayout = NSRef<SCScanWindowLayout*>::adopt(SCScanWindowLayout::alloc()->initWithWindow(this));
    mCommands = NSRef<SCScanItemCommands*>::adopt(SCScanItemCommands::alloc()->initWithWindow(this));
    mSavePrint = NSRef<SCSavePrintController*>::adopt(SCSavePrintController::alloc()->initWithWindow(this));
    // The window registers the selection's observers itself (awakeFromNib) and forwards the notices.
    mEditingModes = NSRef<SCEditingModes*>::adopt(SCEditingModes::alloc()->initWithWindow(this, false));
    mPresetController = NSRef<SCPresetController*>::adopt(
        SCPresetController::alloc()->initWithWindowNibName(CFSTR("PresetSettings")));
    mScanPercentageDoneValue = 100.0;
    mIsScanInProgress = false;
    mIsDocumentEdited = false;
    mScanJobStatus = SCScanJobStatusIdle;
    mTotalImageCount = mScanPageCount = mPageInsertionIndex = 0;
    // Held through a plain pointer and deleted in the destructor; startScanThread empties it for
    // each job and does not replace it.
    mJobPages = new SCScanJobPages();
    mScannedImageListController = NSRef<NSArrayController*>::adopt(NSArrayController::alloc());
    // The caption row is never selected: the table, not the controller, keeps a selection.
    mScannedImageListController->setAvoidsEmptySelection(false);
    return this;
}

SCScanWindowController::~SCScanWindowController() {
    // The shared links are cleared only if they still point here, since another window may have
    // taken them over in the meantime.
    if (SCGetScanWindowLink() == this) {
        SCSetScanWindowLink(nullptr);
    }
    if (SCGetEditingHost() == this) {
        SCSetEditingHost(nullptr);
    }
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // The document is detached while the layout and the editing modes still exist. Observers go
    // before the layout is detached, so that no notice reaches a half-dismantled window.
    if (mScanDocument) {
        attachSelectedDocument(nullptr);
    }
    mEditingModes->stopObserving();
    NSRemoveAllObservationsBy(this);
    mLayout->detach();
    // This delegate is retained by hand in initiateScan and therefore released by hand.
    NSRelease(mRememberedCaptureDelegate);
    delete mJobPages;
}

void SCScanWindowController::loadWindow() {
    // Loading twice must do nothing: a second awakeFromNib would register the same observers again
    // and each undo would be handled twice.
    if (mLayout->window() != nullptr) {
        return;
    }
    mLayout->buildWindow();
    awakeFromNib();
}

// The layout wakes its views; the window observes the list's selection (for itself, the canvas and
// the side bar) and the undo manager's notices, and becomes the editing views' window.
void SCScanWindowController::awakeFromNib() {
    mLayout->awakeFromNib();
    // Three parties watch the one key that says which rows are selected. The window and the side
    // bar also ask for the old value; the canvas needs the new one alone.
    NSAddObserver(mScannedImageListController, this, CFSTR("selectionIndexes"),
                  NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, nullptr);
    NSAddObserver(mScannedImageListController, mLayout->canvasView(), CFSTR("selectionIndexes"),
                  NSKeyValueObservingOptionNew, nullptr);
    NSAddObserver(mScannedImageListController, mLayout->sideBarController(), CFSTR("selectionIndexes"),
                  NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld, nullptr);
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    // A null object means notices from any undo manager, which is why undoOperation compares the
    // sender with this window's own.
    center->addObserver(this, QV_SEL("undoOperation:"), NSUndoManagerDidUndoChangeNotification, nullptr);
    center->addObserver(this, QV_SEL("undoOperation:"), NSUndoManagerDidRedoChangeNotification, nullptr);
    SCExtractController::defaultExtractController()->setDelegate(this);
    // From here on other code can reach the window through the shared links, so this follows the
    // setup of views and observers. The destructor takes the links back.
    SCSetScanWindowLink(this);
    SCSetEditingHost(this);
    mLayout->showDefaultBanner();
}

// ---- the list ----

CFArrayRef SCScanWindowController::scanDocuments() const {
    return SCScannedItemsIn(mScannedImageListController);
}

// Row 0 is the caption, so an item needs at least two rows: a count of 1 means an empty list
// unless the table itself reports scanned documents. The table may be null before the layout is
// built.
bool SCScanWindowController::listHasItems() const {
    SCScannedItemsList* list = mLayout->itemsList();
    return mScannedImageListController->count() >= 2 ||
           (list != nullptr && list->numberOfScannedDocuments() > 0);
}

bool SCScanWindowController::hasSelection() {
    return SCHasSelectedItemIn(mScannedImageListController);
}

SCScanDocument* SCScanWindowController::firstSelectedDocument() const {
    return SCFirstSelectedItemIn(mScannedImageListController);
}

void SCScanWindowController::selectLastRow() {
    SCScannedItemsList* list = mLayout->itemsList();
    // With four rows, row 3 is selected. With the caption alone, last is 0 and nothing is
    // selected, only scrolled to. The table must already exist here, unlike in listHasItems.
    NSInteger last = static_cast<NSInteger>(mScannedImageListController->count()) - 1;
    if (last > 0) {
        list->selectRow(last, false);
    }
    list->scrollRowToVisible(last);
}

// ---- scan start (user side) ----

void SCScanWindowController::addNewItem(id) {
    // The choice between adding and starting anew is stored now and read by scanDocument after the
    // preset sheet has been confirmed.
    eScanDocList = SCScanDocListAdd;
    scanButtonClicked(nullptr);
}

void SCScanWindowController::scanNewItem(id) {
    eScanDocList = SCScanDocListNew;
    // An edited list is not touched yet: saveWarningSheetDidEnd decides whether it is saved,
    // dropped or kept. Without edits the list is cleared at once and the scan goes on.
    if (window()->isDocumentEdited()) {
        NSAlert* alert = NSAlert::alertWithMessageText(
            SCLocalizedString(CFSTR("QUIT_ALERT_TITLE")), SCLocalizedString(CFSTR("QUIT_DEFAULT_BUTTON")),
            SCLocalizedString(CFSTR("QUIT_ALTERNATE_BUTTON")), SCLocalizedString(CFSTR("QUIT_THIRD_BUTTON")),
            SCLocalizedString(CFSTR("QUIT_ALERT_MSG")));
        alert->setAlertStyle(NSInformationalAlertStyle);
        alert->beginSheetModalForWindow(window(), NSId(this),
                                        QV_SEL("saveWarningSheetDidEnd:returnCode:contextInfo:"), nullptr);
        return;
    }
    if (listHasItems()) {
        mCommands->clearScanList();
    }
    scanButtonClicked(nullptr);
}

void SCScanWindowController::saveWarningSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void*) {
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    long code = 0;
    if (returnCode != nullptr) {
        CFNumberGetValue(returnCode, kCFNumberLongType, &code);
    }
    switch (code) {
    case NSAlertDefaultReturn:
        saveAs(nullptr);
        break;
    case NSAlertAlternateReturn:
        // The clearing goes first, because the scan that follows adds its pages to whatever is in
        // the list.
        if (listHasItems()) {
            mCommands->clearScanList();
        }
        scanButtonClicked(nullptr);
        break;
    default:
        enableAllItems();
        break;
    }
}

void SCScanWindowController::scanButtonClicked(id) {
    hideSidebarPanel();
    SCApplicationController* app = SCGetApplicationController();
    // The capture controller is fetched afresh at each start; if the application has none at the
    // moment, the one used last stays. With neither, the command ends without opening a sheet.
    if (app != nullptr && app->scanCaptureUIController() != nullptr) {
        mScanCaptureController = app->scanCaptureUIController();
    }
    SCScanUIController* capture = mScanCaptureController;
    if (capture == nullptr) {
        return;
    }
    // The preset controls are put into their starting state before the view is placed in the
    // sheet. The scan itself begins only in scanContinueSheetDidEnd.
    capture->hidePresetUI();
    capture->setShouldHidePresetControls(false);
    mPresetController->setContentView(capture->view());
    mPresetController->beginSheetModalForWindow(
        window(), NSId(this), QV_SEL("scanContinueSheetDidEnd:returnValue:contextInfo:"), nullptr);
}

// The sheet holds the capture controller's view, so a change in that view's size has to be passed
// on for the sheet to fit it again.
void SCScanWindowController::frameSizeDidChange(id) {
    if (mScanCaptureController) {
        mPresetController->updateContentView(mScanCaptureController->view());
    }
}

void SCScanWindowController::scanContinueSheetDidEnd(NSWindow*, CFNumberRef returnValue, void*) {
    long code = 0;
    if (returnValue != nullptr) {
        CFNumberGetValue(returnValue, kCFNumberLongType, &code);
    }
    // Only the value 1 starts the scan. A cancel or a null value, which reads as 0, returns before
    // any control has been disabled, so there is nothing to restore.
    if (code != 1) {
        return;
    }
    updateTitleAndDeviceIcon();
    // The controls are locked before the scan begins. They are released again by
    // doneButtonClicked, by the default branch of didEndScanJob, or where the start fails.
    disableAllItems();
    scanDocument(nullptr);
}

void SCScanWindowController::scanDocument(id) {
    // Editing is reset before the preview takes the canvas's place. A minimized window is brought
    // back first, because the preview is drawn inside it.
    resetImageEditing();
    if (window()->isMiniaturized()) {
        window()->deminiaturize(nullptr);
        window()->makeKeyAndOrderFront(nullptr);
    }
    if (eScanDocList == SCScanDocListAdd) {
        updatedScanList();
    } else if (eScanDocList == SCScanDocListNew) {
        // A new list starts unedited, its old items having been cleared before the sheet opened.
        // When adding, the mark stays, as earlier items may still be unsaved.
        setDocumentEdited(false);
        updatedScanList();
    }
}

void SCScanWindowController::updatedScanList() {
    if (eScanDocList != SCScanDocListAdd && eScanDocList != SCScanDocListNew) {
        return;
    }
    // The preview is in place before the framework gets its view and its delegate, and both are
    // set before the thread starts, so the first callback finds a receiver. doneButtonClicked
    // takes both away again.
    mLayout->placePreviewOverCanvas();
    if (mScanCaptureController) {
        mScanCaptureController->setPreviewView(NSId(mLayout->scanDrawingView()));
        mScanCaptureController->setScanUpdateDelegate(NSId(this));
    }
    startScanThread();
}

void SCScanWindowController::startScanThread() {
    // The controls were locked before this point, so leaving without a capture controller has to
    // unlock them or the window would stay disabled.
    if (!mScanCaptureController) {
        enableAllItems();
        return;
    }
    // The counters are reset here, on the main thread, before the job's callbacks can arrive.
    mScanJobStatus = SCScanJobStatusIdle;
    mTotalImageCount = mScanPageCount = mPageInsertionIndex = 0;
    JobPages(this).reset();
    ++mScanThreadsRunning;
    // The thread's block holds this reference, so the window cannot be destroyed while the scan is
    // running, even if everyone else lets it go.
    NSRef<SCScanWindowController*> keep(this);
    NSThread::detachNewThread([keep] {
        keep->initiateScan();
        --keep->mScanThreadsRunning;
    });
}

// On the scan thread. The framework's delegate is exchanged on the main thread, where the framework
// reads it.
void SCScanWindowController::initiateScan() {
    // A new thread has no autorelease pool of its own, and the framework call below may
    // autorelease objects.
    NSAutoreleasePool pool;
    SCScanUIController* capture = mScanCaptureController;
    // The scan thread waits for each of these main-thread blocks (the last argument), so the
    // delegate is in place before the scan call starts.
    NSThread::performOnMainThread(
        [this, capture] {
            // A scan of the next item may start while the last one's thread is still ending: the
            // framework's own delegate is remembered by the first and given back by the last.
            if (mScansHoldingDelegate++ == 0) {
                NSRelease(mRememberedCaptureDelegate);
                mRememberedCaptureDelegate = NSRetain(capture->delegate());
            }
            capture->setDelegate(NSId(this));
        },
        true);
    NSRef<CFDictionaryRef> result(capture->initiateScanReferingUIOptions());
    // The block refers to a local of this thread; that holds because the call returns only after
    // the block has run.
    NSThread::performOnMainThread(
        [this, &result] {
            CFDictionaryRef r = result.get();
            // The message appears only if the flag is present and false. A missing flag reads as
            // true and is not reported, and a device name that is not a string is replaced by an
            // empty one.
            if (r != nullptr && !BoolIn(r, kSCStartResultError, true)) {
                CFTypeRef name = CFDictionaryGetValue(r, kSCStartResultDeviceName);
                displayMessage(name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()
                                   ? static_cast<CFStringRef>(name)
                                   : CFSTR(""));
            }
            // Without a result, or with the flag present and false, the controls are released
            // here. Otherwise they stay locked until didEndScanJob reports how the job ended.
            if (r == nullptr || !BoolIn(r, kSCStartResultInitiateScanError, true)) {
                refreshCanvas();
                enableAllItems();
            }
        },
        true);
    NSThread::performOnMainThread(
        [this, capture] {
            // Two overlapping scans: the first counts 0 to 1 and remembers the framework's
            // delegate; the second counts 1 to 2 and leaves it, as it would otherwise remember
            // this window. The first one's end brings 2 to 1 and changes nothing; the second
            // brings 1 to 0 and gives the delegate back.
            if (--mScansHoldingDelegate == 0) {
                capture->setDelegate(mRememberedCaptureDelegate);
                NSRelease(mRememberedCaptureDelegate);
                mRememberedCaptureDelegate = nullptr;
            }
        },
        true);
}

// Runs on the main thread and is modal. The scan thread waits in initiateScan until the user has
// dismissed it.
void SCScanWindowController::displayMessage(CFStringRef deviceName) {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->setMessageText(SCLocalizedString(CFSTR("DEVICE_OFFLINE_ERROR_TITLE")));
    NSRef<CFStringRef> text = NSRef<CFStringRef>::adopt(CFStringCreateWithFormat(
        nullptr, nullptr, SCLocalizedString(CFSTR("DEVICE_OFFLINE_ERROR_MSG")), deviceName));
    alert->setInformativeText(text);
    alert->addButtonWithTitle(SCLocalizedString(CFSTR("DEVICE_OFFLINE_BUTTON_TITLE")));
    alert->runModal();
}

void SCScanWindowController::updateTitleAndDeviceIcon() {
    CFArrayRef libraries = NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSLocalDomainMask, true);
    std::string library = libraries != nullptr && CFArrayGetCount(libraries) > 0
                              ? UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(libraries, 0)))
                              : std::string();
    // The icon needs both a model name and a library folder; the title at the end depends on the
    // device name alone and is set even when no icon is found.
    if (mDeviceModelName && !library.empty()) {
        std::string model = UTF8(mDeviceModelName);
        // A leading "QV" is cut together with the character after it: "QV-1200" becomes "1200". A
        // name of three characters or fewer becomes empty, and an empty name matches no device
        // below.
        if (model.rfind("QV", 0) == 0) {
            model = model.size() > 3 ? model.substr(3) : std::string();
        }
        NSRef<CFStringRef> shortName = NSRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, model.c_str(), kCFStringEncodingUTF8));
        const char* modules[] = {"QV Scanner 3.app", "QVScanner.app"};
        // The modules are tried in order. One with no readable device list or no icon name for
        // this model passes the search on; the first that gives an icon name ends it, even if the
        // image then fails to load.
        for (const char* module : modules) {
            std::string resources = library + "/Image Capture/Devices/" + module + "/Contents/Resources/";
            NSRef<CFDataRef> data(NSFileManager::defaultManager().contentsAtPath(
                NSRef<CFStringRef>::adopt(CFStringCreateWithCString(
                    nullptr, (resources + "DeviceInfo.plist").c_str(), kCFStringEncodingUTF8))));
            if (!data) {
                continue;
            }
            NSRef<CFPropertyListRef> plist = NSRef<CFPropertyListRef>::adopt(
                CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr));
            CFTypeRef devices =
                plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()
                    ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("devices"))
                    : nullptr;
            if (devices == nullptr || CFGetTypeID(devices) != CFDictionaryGetTypeID()) {
                continue;
            }
            CFIndex n = CFDictionaryGetCount(static_cast<CFDictionaryRef>(devices));
            // The values are enough, since the model is looked for inside each entry and not in
            // its key.
            std::vector<const void*> values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(static_cast<CFDictionaryRef>(devices), nullptr, values.data());
            std::string icon;
            for (const void* v : values) {
                if (CFGetTypeID(v) != CFDictionaryGetTypeID()) {
                    continue;
                }
                CFTypeRef modelName =
                    CFDictionaryGetValue(static_cast<CFDictionaryRef>(v), CFSTR("modelName"));
                if (modelName == nullptr || CFGetTypeID(modelName) != CFStringGetTypeID() ||
                    CFStringGetLength(shortName) == 0) {
                    continue;
                }
                // Part of the model name is enough and case does not matter: "1200" is found in
                // "Scanner 1200 Plus".
                CFRange found =
                    CFStringFind(static_cast<CFStringRef>(modelName), shortName, kCFCompareCaseInsensitive);
                if (found.location == kCFNotFound) {
                    continue;
                }
                CFTypeRef file = CFDictionaryGetValue(static_cast<CFDictionaryRef>(v), CFSTR("icon file"));
                if (file != nullptr && CFGetTypeID(file) == CFStringGetTypeID()) {
                    std::string f = UTF8(static_cast<CFStringRef>(file));
                    // Reduces a path to its bare name: "icons/Unit.icns" gives "Unit.icns" and
                    // then "Unit". Without a slash the cut starts at 0, and without a dot the
                    // whole name stays.
                    f = f.substr(f.find_last_of('/') == std::string::npos ? 0 : f.find_last_of('/') + 1);
                    icon = f.substr(0, f.find_last_of('.'));
                }
                // The first matching entry ends the search, even if it names no icon file; the
                // name then stays empty and the next module is tried.
                break;
            }
            if (icon.empty()) {
                continue;
            }
            std::string path = resources + "Device Icons/" + icon + ".icns";
            NSRef<CFStringRef> p = NSRef<CFStringRef>::adopt(
                CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8));
            if (NSImage* image = NSImage::alloc()->initWithContentsOfFile(p)) {
                mLayout->setBannerImage(NSAutorelease(image));
            }
            break;
        }
    }
    if (mDeviceName) {
        // The copied string is owned by the caller, hence the autorelease. If the main bundle has
        // no localized display name, "scandesk" is used, giving a title such as "scandesk -
        // Office".
        CFStringRef display = static_cast<CFStringRef>(CFAutorelease(CFBundleCopyLocalizedString(
            CFBundleGetMainBundle(), CFSTR("CFBundleDisplayName"), CFSTR("scandesk"), CFSTR("InfoPlist"))));
        NSRef<CFStringRef> title = NSRef<CFStringRef>::adopt(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ - %@"), display, mDeviceName.get()));
        window()->setTitle(title);
    }
}

// ---- capture framework callbacks ----

void SCScanWindowController::didBeginScanJob(id) {
    if (!mLayout->isZoomAtMinimum()) {
        mLayout->setZoomToMinimum();
    }
}

// Nothing needs doing when a page begins: rows are made in didEndPageScan, when its file is known.
void SCScanWindowController::didBeginPageScan(id) {}

void SCScanWindowController::didChangeDeviceModalNameDeviceName(CFStringRef modelName,
                                                                CFStringRef deviceName) {
    // The names are only stored. The title and the icon follow when updateTitleAndDeviceIcon runs
    // at the next confirmed scan.
    mDeviceModelName = modelName;
    mDeviceName = deviceName;
}

void SCScanWindowController::didEndPageScan(id info) {
    // Anything but a dictionary counts as no page. Such a call, or one with an empty dictionary,
    // adds no row but still reaches the selection of the last row outside the back pass.
    CFDictionaryRef pageItem = info != nullptr && CFGetTypeID(info) == CFDictionaryGetTypeID()
                                   ? static_cast<CFDictionaryRef>(info)
                                   : nullptr;
    NSRef<CFArrayRef> documents;
    if (pageItem != nullptr && CFDictionaryGetCount(pageItem) > 0) {
        CFTypeRef path = CFDictionaryGetValue(pageItem, kSCScanImageFilePath);
        if (path != nullptr && CFGetTypeID(path) == CFStringGetTypeID()) {
            const void* one[] = {path};
            NSRef<CFArrayRef> paths =
                NSRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks));
            documents = SCScanDocumentFactory::defaultScanDocumentFactory().scanDocumentsForFilePaths(
                paths, pageItem);
        }
        // A page item that gives no document leaves the edited mark, the list and the job record
        // as they were.
        if (!documents || CFArrayGetCount(documents) == 0) {
            return;
        }
        setIsScanDocSave(false);
        setDocumentEdited(true);
    }
    if (eScanDocList == SCScanDocListAdd || eScanDocList == SCScanDocListNew) {
        // An array controller would otherwise select each inserted row and notify all three
        // observers. The selection is made once, on purpose, by selectLastRow or
        // rearrangeImageListForScanDocuments.
        mScannedImageListController->setSelectsInsertedObjects(false);
        if (documents && CFArrayGetCount(documents) > 0) {
            if (mScanJobStatus == SCScanJobStatusAssistedDuplexFrontsDone) {
                std::string page = UTF8(PageOf(pageItem));
                SCScanJobPages& job = JobPages(this);
                SCScanJobPages::Page* known = nullptr;
                for (auto& b : job.backs) {
                    if (b.path == page) {
                        known = &b;
                    }
                }
                if (known == nullptr) {
                    // The page entry must be pushed first, because
                    // rearrangeImageListForScanDocuments adds the documents to the last entry in
                    // backs. Only a page not seen before goes this way, so the insertion index
                    // counts pages and not items.
                    job.backs.push_back({page, {}});
                    rearrangeImageListForScanDocuments(documents);
                } else {
                    // Another item of a back page already listed: right after that page's last item.
                    NSArrayController* rows = mScannedImageListController;
                    for (NSUInteger i = 0; i < rows->count(); ++i) {
                        if (rows->objectAtIndex(i) == NSId(known->items.back().get())) {
                            // If the page's last item is at row 5, the first new document goes to
                            // row 6 and the next to row 7, so the page's items stay together and
                            // in order.
                            NSUInteger at = i + 1;
                            for (CFIndex k = 0; k < CFArrayGetCount(documents); ++k, ++at) {
                                rows->insertObjectAtArrangedObjectIndex(CFArrayGetValueAtIndex(documents, k),
                                                                        at);
                            }
                            break;
                        }
                    }
                    for (CFIndex k = 0; k < CFArrayGetCount(documents); ++k) {
                        // The new items are appended after the insertion, which keeps the page's
                        // last item at the end for the next arrival to look up.
                        known->items.emplace_back(
                            NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, k)));
                    }
                    SCScanRestore::updateCacheOrder(scanDocuments());
                }
            } else {
                for (CFIndex k = 0; k < CFArrayGetCount(documents); ++k) {
                    mScannedImageListController->addObject(CFArrayGetValueAtIndex(documents, k));
                }
                // The fronts' pages, for the back pages of an assisted two-sided job.
                SCScanJobPages& job = JobPages(this);
                std::string page = UTF8(PageOf(pageItem));
                // A path is compared with the latest front alone, since items of one page arrive
                // one after another: paths A, A, B give two fronts, with two items and one.
                if (job.fronts.empty() || job.fronts.back().path != page) {
                    job.fronts.push_back({page, {}});
                }
                for (CFIndex k = 0; k < CFArrayGetCount(documents); ++k) {
                    job.fronts.back().items.emplace_back(
                        NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, k)));
                }
            }
        }
    }
    // In the back pass the last row is not the newest item; the row of a new back page has already
    // been selected where it was inserted.
    if (mScanJobStatus == SCScanJobStatusAssistedDuplexFrontsDone) {
        return;
    }
    selectLastRow();
}

// T is the row count after the fronts plus one, N the number of front pages and P the back page's
// number from 1. A caption and three fronts give T = 5 and N = 3, so P = 1, 2, 3 yield rows 4, 3,
// 2: each back lands behind its front, the last front first. P = 4 yields 5 - 1 - 3 = 1, before
// the first front. A negative result becomes 1, the first row after the caption.
NSInteger SCScanWindowController::backPageInsertionPosition(long long T, long long N, long long P) {
    long long position = P > N ? T - 1 - N : T - P;
    return static_cast<NSInteger>(position < 0 ? 1 : position);
}

void SCScanWindowController::rearrangeImageListForScanDocuments(CFArrayRef documents) {
    if (documents == nullptr || CFArrayGetCount(documents) == 0) {
        return;
    }
    // The number is read before it is raised. didEndScanJob sets it to 1 when the fronts are done,
    // so the first back page works with P = 1.
    long long P = mPageInsertionIndex;
    mPageInsertionIndex = P + 1;
    NSArrayController* rows = mScannedImageListController;
    SCScanJobPages& job = JobPages(this);
    // Finds a row by the object's identity; -1 means the item is not in the list, and the position
    // is then taken from the counts.
    auto indexOf = [rows](SCScanDocument* d) -> NSInteger {
        for (NSUInteger i = 0; i < rows->count(); ++i) {
            if (rows->objectAtIndex(i) == NSId(d)) {
                return static_cast<NSInteger>(i);
            }
        }
        return -1;
    };
    // The back of front page k (1 = the first front) follows that page's items; the first back page
    // received is the back of the last front. Back pages beyond the fronts go before the job's first
    // item (each new one before the last).
    long long fronts = static_cast<long long>(job.fronts.size());
    NSInteger position = -1;
    if (P >= 1 && P <= fronts) {
        // The fronts are stored from 0, so with three of them P = 1 takes index 2, the last front,
        // and P = 3 takes index 0.
        const SCScanJobPages::Page& front = job.fronts[static_cast<size_t>(fronts - P)];
        if (!front.items.empty()) {
            // The row after the front's last item is used, so a front cut into two items keeps
            // them together before its back. This is where the item record is more exact than the
            // page counts.
            NSInteger last = indexOf(front.items.back());
            position = last >= 0 ? last + 1 : -1;
        }
    } else if (P > fronts && fronts > 0 && !job.fronts.front().items.empty()) {
        SCScanDocument* first =
            job.firstExtraBack ? job.firstExtraBack.get() : job.fronts.front().items.front().get();
        position = indexOf(first);
    }
    if (position < 0) {
        // No front to go with: the counts of the fronts' pass decide, as for single-item pages.
        position = std::min<NSInteger>(backPageInsertionPosition(mTotalImageCount, mScanPageCount, P),
                                       static_cast<NSInteger>(rows->count()));
    }
    // Row 0 belongs to the caption, so no page may be placed above row 1.
    NSUInteger at = static_cast<NSUInteger>(std::max<NSInteger>(1, position));
    for (CFIndex k = 0; k < CFArrayGetCount(documents); ++k) {
        rows->insertObjectAtArrangedObjectIndex(CFArrayGetValueAtIndex(documents, k),
                                                at + static_cast<NSUInteger>(k));
    }
    // The newest surplus back now stands first in the job's run. The next surplus page goes before
    // it, and doneButtonClicked selects it at the end.
    if (P > fronts) {
        job.firstExtraBack = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, 0));
    }
    if (!job.backs.empty()) {
        for (CFIndex k = 0; k < CFArrayGetCount(documents); ++k) {
            job.backs.back().items.emplace_back(
                NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(documents, k)));
        }
    }
    mLayout->itemsList()->selectRow(static_cast<NSInteger>(at), false);
    mLayout->itemsList()->scrollRowToVisible(static_cast<NSInteger>(at));
    // The cache follows the list's order, so that a restore brings the interleaving back.
    SCScanRestore::updateCacheOrder(scanDocuments());
}

void SCScanWindowController::didEndScanJob(id info) {
    if (info == nullptr || CFGetTypeID(info) != CFDictionaryGetTypeID()) {
        return;
    }
    CFDictionaryRef end = static_cast<CFDictionaryRef>(info);
    // A missing or non-numeric status becomes -1 and falls into the default branch, which releases
    // the controls.
    long status = NumberIn(end, kSCScanJobStatusKey, -1);
    switch (status) {
    case SCScanJobStatusFlatbedDone: {
        NSRef<SCScanWindowController*> keep(this);
        // Queued without waiting, because handleFlatbedCompletion runs a modal dialog; this
        // callback can return to the framework before the user answers.
        NSThread::performOnMainThread(QV_SEL("handleFlatbedCompletion"), NSId(this), nullptr, false);
        break;
    }
    case SCScanJobStatusFeederDone:
        refreshCanvas();
        doneButtonClicked(nullptr);
        break;
    case SCScanJobStatusAssistedDuplexFrontsDone:
        // The job is only half done here, so the controls stay locked. The new status sends the
        // following pages into the back branch of didEndPageScan.
        mScanJobStatus = SCScanJobStatusAssistedDuplexFrontsDone;
        // The count includes the caption, and the extra one makes T - P the row just past the last
        // front for P = 1. The counts are frozen now, since the list grows as the backs arrive.
        mTotalImageCount = static_cast<long long>(mScannedImageListController->count()) + 1;
        mScanPageCount = NumberIn(end, kSCScanPageCountKey, 0);
        mPageInsertionIndex = 1;
        break;
    case SCScanJobStatusAssistedDuplexBacksDone:
        refreshCanvas();
        // The status has to change before doneButtonClicked, which reads it to decide which row to
        // select.
        mScanJobStatus = SCScanJobStatusAssistedDuplexBacksDone;
        doneButtonClicked(nullptr);
        break;
    default:
        refreshCanvas();
        enableAllItems();
        hideBanner();
        break;
    }
}

void SCScanWindowController::doneButtonClicked(id) {
    SCScannedItemsList* list = mLayout->itemsList();
    list->setAllowsEmptySelection(false);
    NSInteger row;
    if (mScanJobStatus == SCScanJobStatusAssistedDuplexBacksDone) {
        // The first item of the interleaved run.
        SCScanJobPages& job = JobPages(this);
        // The counts give a first estimate: T = 5 and N = 3 lead to row 1. If the record knows the
        // first item of the run, its actual row replaces the estimate, which matters when pages
        // were cut into several items.
        row = static_cast<NSInteger>(mTotalImageCount - 1 - mScanPageCount);
        if (!job.fronts.empty() && !job.fronts.front().items.empty()) {
            SCScanDocument* first =
                job.firstExtraBack ? job.firstExtraBack.get() : job.fronts.front().items.front().get();
            for (NSUInteger i = 0; i < mScannedImageListController->count(); ++i) {
                if (mScannedImageListController->objectAtIndex(i) == NSId(first)) {
                    row = static_cast<NSInteger>(i);
                }
            }
        }
    } else {
        row = static_cast<NSInteger>(mScannedImageListController->count()) - 1;
    }
    // Row 0 is the caption, so it may be scrolled to but is not selected.
    if (row > 0) {
        list->selectRow(row, false);
    }
    list->scrollRowToVisible(row);
    if (SCScanDocument* d = firstSelectedDocument()) {
        canvas()->setScanImage(processedImageForScanDocumentIsOriginalImage(d, false));
    }
    // The framework lets go of the preview and the delegate now that the job is over;
    // updatedScanList or scanNextItemButtonClicked sets them again for the next one.
    if (mScanCaptureController) {
        mScanCaptureController->setPreviewView(nullptr);
        mScanCaptureController->setScanUpdateDelegate(nullptr);
    }
    hideBanner();
    enableAllItems();
}

NSInteger SCScanWindowController::displayScanCompletionDialog() {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->addButtonWithTitle(SCLocalizedString(CFSTR("BUTTON_SCAN_NEXT_ITEM")));
    NSButton* done = alert->addButtonWithTitle(SCLocalizedString(CFSTR("BUTTON_DONE")));
    // Escape is bound to the second button, so dismissing the dialog from the keyboard means done.
    // The caller compares the result with the first button's code.
    done->setKeyEquivalent(CFSTR("\033"));
    alert->setMessageText(SCLocalizedString(CFSTR("SCAN_COMPLETED_BANNER_TITLE")));
    alert->setInformativeText(SCLocalizedString(CFSTR("SCAN_COMPLETED_BANNER_MESSAGE")));
    return alert->runModal();
}

void SCScanWindowController::handleFlatbedCompletion() {
    NSAutoreleasePool pool;
    // Holds the window through the modal dialog, during which other events may release it.
    NSRef<SCScanWindowController*> keep(this);
    if (displayScanCompletionDialog() == NSAlertFirstButtonReturn) {
        scanNextItemButtonClicked(nullptr);
        return;
    }
    refreshCanvas();
    // The table refuses to drop its last selected row unless an empty selection is allowed.
    // doneButtonClicked forbids it again and selects the last row.
    mLayout->itemsList()->setAllowsEmptySelection(true);
    mLayout->itemsList()->deselectAll(nullptr);
    NSArrayController* rows = mScannedImageListController;
    // A last row that is not a scan document casts to null and leaves the canvas alone. The true
    // argument asks for the original image.
    if (auto* last = NSObjectCast<SCScanDocument>(rows->objectAtIndex(rows->count() - 1))) {
        canvas()->setScanImage(processedImageForScanDocumentIsOriginalImage(last, true));
    }
    showScanCompleteBanner();
    doneButtonClicked(nullptr);
}

void SCScanWindowController::scanNextItemButtonClicked(id) {
    mLayout->itemsList()->setAllowsEmptySelection(false);
    selectLastRow();
    if (SCScanDocument* d = firstSelectedDocument()) {
        canvas()->setScanImage(processedImageForScanDocumentIsOriginalImage(d, false));
    }
    mLayout->placeEmptyPreviewOverCanvas();
    // The next item joins the present list without another preset sheet, so the mode is set to add
    // even if the job began as a new list.
    eScanDocList = SCScanDocListAdd;
    if (mScanCaptureController) {
        mScanCaptureController->setPreviewView(NSId(mLayout->scanDrawingView()));
        mScanCaptureController->setScanUpdateDelegate(NSId(this));
    }
    // The preview and the delegate are attached before this call, and the job's status and
    // counters start afresh in it, so the item is treated as a job of its own.
    startScanThread();
    hideBanner();
}

// ---- what the editing views ask ----

NSUndoManager* SCScanWindowController::editingUndoManager() {
    // Null until the window is built; callers such as undoOperation and applyRotation test for it.
    return window() != nullptr ? window()->undoManager() : nullptr;
}

void SCScanWindowController::updateScanDocumentInCache() {
    if (mScanDocument) {
        SCScanRestore::updateScanDocumentInCache(mScanDocument);
    }
}

NSUInteger SCScanWindowController::selectedItemCount() {
    return static_cast<NSUInteger>(CFArrayGetCount(SCSelectedItemsIn(mScannedImageListController)));
}

bool SCScanWindowController::selectedItem(NSUInteger index, SCSelectedItemFacts& facts) {
    CFArrayRef selected = SCSelectedItemsIn(mScannedImageListController);
    // An index past the selection returns false with the facts untouched. For an item without an
    // image the caller's extent is also left as it was, so it should be set beforehand.
    if (index >= static_cast<NSUInteger>(CFArrayGetCount(selected))) {
        return false;
    }
    auto* d = NSObjectCast<SCScanDocument>(CFArrayGetValueAtIndex(selected, static_cast<CFIndex>(index)));
    if (d->scanImage() != nullptr) {
        facts.extent = d->scanImage()->extent().size;
    }
    facts.scanType = d->scanType();
    facts.imageProperties = d->imageProperties();
    facts.processingAttributes = d->imageProcessingAttributes();
    return true;
}

NSUInteger SCScanWindowController::selectionIndex() {
    return mScannedImageListController->selectionIndex();
}

NSUInteger SCScanWindowController::arrangedObjectCount() {
    // Counts rows and therefore includes the caption: three items give 4.
    return mScannedImageListController->count();
}

// Answers the keys that are announced by hand through the will/did calls, so the strings must
// match those used there. The key must not be null, and a key not listed gives null.
id SCScanWindowController::valueForKey(CFStringRef key) {
    if (CFEqual(key, CFSTR("isScanInProgress"))) {
        return mIsScanInProgress ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (CFEqual(key, CFSTR("enableApplyButton"))) {
        return mCommands->enableApplyButton() ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (CFEqual(key, CFSTR("isDocumentEdited"))) {
        return mIsDocumentEdited ? kCFBooleanTrue : kCFBooleanFalse;
    }
    return nullptr;
}
