// The application's delegate: start-up, the crash-restore question, opened files, the menus and the
// quit question.

#include <foundation/NSNotificationCenter.h>

#include <scandesk/SCApplicationController.h>
#include <scandesk/SCCacheManager.h>
#include <scandesk/SCEditingHost.h>
#include <scandesk/SCPreferenceWindowController.h>
#include <scandesk/SCScanDocumentFactory.h>
#include <scandesk/SCScanRestore.h>
#include <scandesk/SCScanWindowController.h>

#include <capturekit/SCMPreferenceStore.h>
#include <capturekit/SCScanUIController.h>

#include <foundation/NSUserDefaults.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Not retained: init sets it and the destructor clears it, so it is null outside the delegate's
// lifetime.
SCApplicationController* gApplicationController = nullptr;

// The name for the window title, the menus and the about panel. The result is borrowed
// (autoreleased or constant), so a caller that keeps it must retain it.
CFStringRef DisplayName() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef name = bundle != nullptr
                           ? static_cast<CFStringRef>(CFAutorelease(CFBundleCopyLocalizedString(
                                 bundle, CFSTR("CFBundleDisplayName"), CFSTR(""), CFSTR("InfoPlist"))))
                           : nullptr;
    // A bundle lookup that finds no entry can hand back the key itself, so the key counts as no
    // name, just like an empty result.
    if (name == nullptr || CFStringGetLength(name) == 0 || CFEqual(name, CFSTR("CFBundleDisplayName"))) {
        return CFSTR("scandesk");
    }
    return name;
}

// Leaves the target unset, so the action goes along the responder chain when the item is chosen;
// loadMainNib later gives three items a fixed target. A null action makes an item that sends
// nothing. The returned item belongs to the menu.
NSMenuItem* AddItem(NSMenu* menu, CFStringRef key, const char* action, CFStringRef keyEquivalent,
                    NSInteger tag = 0) {
    NSMenuItem* item = menu->addItemWithTitle(SCLocalizedString(key),
                                              action ? sel_registerName(action) : nullptr, keyEquivalent);
    item->setTag(tag);
    return item;
}

// The local reference ends with this function, but the top item holds the submenu by then, so the
// returned pointer stays good as long as the menu bar does.
NSMenu* Submenu(NSMenu* main, CFStringRef key) {
    NSRef<NSMenu*> menu = NSRef<NSMenu*>::adopt(NSMenu::alloc()->initWithTitle(SCLocalizedString(key)));
    NSMenuItem* top = main->addItemWithTitle(SCLocalizedString(key), nullptr, CFSTR(""));
    top->setSubmenu(menu);
    return menu;
}

} // namespace

SCApplicationController* SCGetApplicationController() {
    return gApplicationController;
}

// Sheets, menu items and the application find these methods by name, so a new end selector or menu
// action handled here also needs its entry. The names must equal the strings used in AddItem and
// QV_SEL, colons included.
const NSClass& SCApplicationController::classObject() {
    static const NSClass c =
        NSClass::make<SCApplicationController, NSObject>("SCApplicationController")
            .method<&SCApplicationController::applicationDidFinishLaunching>("applicationDidFinishLaunching:")
            .method<&SCApplicationController::applicationOpenFile>("application:openFile:")
            .method<&SCApplicationController::applicationOpenFiles>("application:openFiles:")
            .method<&SCApplicationController::applicationShouldTerminateAfterLastWindowClosed>(
                "applicationShouldTerminateAfterLastWindowClosed:")
            .method<&SCApplicationController::applicationShouldTerminate>("applicationShouldTerminate:")
            .method<&SCApplicationController::terminateWarningSheetDidEnd>(
                "terminateWarningSheetDidEnd:returnCode:contextInfo:")
            .method<&SCApplicationController::applicationWillTerminate>("applicationWillTerminate:")
            .method<&SCApplicationController::showPreference>("showPreference:")
            .method<&SCApplicationController::didMenuTrackingBegin>("didMenuTrackingBegin:")
            .method<&SCApplicationController::validateMenuItem>("validateMenuItem:")
            .method<&SCApplicationController::sheetDidEnd>("sheetDidEnd:returnCode:contextInfo:")
            .method<&SCApplicationController::setAsideNoticeDidEnd>(
                "setAsideNoticeDidEnd:returnCode:contextInfo:")
            .method<&SCApplicationController::orderFrontStandardAboutPanel>("orderFrontStandardAboutPanel:")
            .method<&SCApplicationController::hide>("hide:")
            .method<&SCApplicationController::terminate>("terminate:");
    return c;
}
QV_REGISTER_CLASS(SCApplicationController);

// Prepares everything that needs no window. Files that cannot be read are moved away first, then
// the cache is set up, and the capture controller is made last. main must call loadMainNib after
// this and before the run loop starts.
SCApplicationController* SCApplicationController::init() {
    gApplicationController = this;
    mScanPreferenceController = nullptr;
    // Before anything reads or writes them: a file that cannot be read is kept aside, not used.
    std::string aside;
    // Each of the three checks fills the same string with the new path when it answers true, so
    // the path is copied into the list before the next check overwrites it.
    // applicationDidFinishLaunching tells the user about them later.
    if (SCMPreferenceStore::setAsideIfUnreadable(&aside)) {
        mSetAside.push_back(aside);
    }
    if (NSUserDefaults::standardUserDefaults()->setAsideIfUnreadable(&aside)) {
        mSetAside.push_back(aside);
    }
    if (SCScanRestore::setAsideUnreadableFile(&aside)) {
        mSetAside.push_back(aside);
    }
    // Each path must end in ".unreadable", since the original name is got by cutting off those 11
    // characters: "/x/prefs.unreadable" has 19, and the first 8 give "/x/prefs".
    for (const std::string& path : mSetAside) {
        std::fprintf(stderr, "scandesk: %s could not be read; it was set aside as %s\n",
                     path.substr(0, path.size() - std::strlen(".unreadable")).c_str(), path.c_str());
    }
    // Scanned pages and items go to the private cache folder from the first scan on.
    SCScanDocumentFactory::defaultScanDocumentFactory();
    SCCacheManager& cache = SCCacheManager::sharedCacheManager(); // starts the autosave timer
    cache.setRestoreState(true);
    mRestoreState = false;
    mFileNames = NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // A normal quit clears the cache in applicationWillTerminate, so a file found here was left by
    // a run that did not get that far. The test asks for existence, not for readable content. A
    // path that has no UTF-8 form leaves autosave on and asks no question.
    if (std::optional<std::string> path = qv::cf::UTF8CString(cache.cacheFilePath())) {
        if (access(path->c_str(), F_OK) == 0) {
            cache.setRestoreState(false); // paused until the question is answered
            mRestoreState = true;
        }
    }
    // Made here because awakeFromNib and loadPreferenceNib both use it without testing for null.
    mScanCaptureUIController = NSRef<SCScanUIController*>::adopt(SCScanUIController::alloc()->init());
    return this;
}

SCApplicationController::~SCApplicationController() {
    // Clears the global only if it still points here, so destroying an older delegate would not
    // wipe out a newer one.
    if (gApplicationController == this) {
        gApplicationController = nullptr;
    }
    // The preferences go first: their window was given the capture controller and shows its view.
    mScanPreferenceController = nullptr;
    mScanCaptureUIController = nullptr;
}

// Null until loadMainNib has made the window controller.
NSWindow* SCApplicationController::scanWindow() const {
    return mScanWindowController ? mScanWindowController->window() : nullptr;
}

// The order counts: the window controller must exist first, the menus come before loadWindow, and
// the targets below need the window that loadWindow makes.
void SCApplicationController::loadMainNib() {
    mScanWindowController = NSRef<SCScanWindowController*>::adopt(SCScanWindowController::alloc()->init());
    // The menus first: the window shows them before it takes its saved frame.
    buildMainMenu();
    mScanWindowController->loadWindow();
    // These three act on the scan window itself, so they get it as a fixed target and do not
    // depend on which view or window has the focus.
    for (NSMenuItem* item : {mUndoMenuItem.get(), mRedoMenuItem.get(), mMinimizeMenuItem.get()}) {
        item->setTarget(NSId(scanWindow()));
    }
    // Set before the run loop starts, so that applicationDidFinishLaunching arrives here.
    NSApp->setDelegate(NSId(this));
    awakeFromNib();
}

// The menu bar: the application's menu first and the Window menu second to last, which stay usable
// while a scan runs.
void SCApplicationController::buildMainMenu() {
    // The application holds the bar after setMainMenu at the end of this method; until then this
    // local reference is the one that keeps it alive.
    NSRef<NSMenu*> main = NSRef<NSMenu*>::adopt(NSMenu::alloc()->initWithTitle(CFSTR("MainMenu")));
    NSMenu* app = Submenu(main, CFSTR("MENU_APPLICATION"));
    // Kept in a member, as are the hide and quit items, because updateMenuTitles adds the
    // application's name to their titles afterwards.
    mAboutAppMenuItem = AddItem(app, CFSTR("MENU_ABOUT"), "orderFrontStandardAboutPanel:", CFSTR(""));
    app->addItem(NSMenuItem::separatorItem());
    AddItem(app, CFSTR("MENU_PREFERENCES"), "showPreference:", CFSTR(","));
    app->addItem(NSMenuItem::separatorItem());
    mHideMenuItem = AddItem(app, CFSTR("MENU_HIDE"), "hide:", CFSTR("h"));
    mQuitAppMenuItem = AddItem(app, CFSTR("MENU_QUIT"), "terminate:", CFSTR("q"));

    NSMenu* file = Submenu(main, CFSTR("MENU_FILE"));
    AddItem(file, CFSTR("MENU_NEW_SCAN"), "scanNewItem:", CFSTR("n"));
    AddItem(file, CFSTR("MENU_ADD_ITEM"), "addNewItem:", CFSTR("k"));
    file->addItem(NSMenuItem::separatorItem());
    AddItem(file, CFSTR("MENU_SAVE_AS"), "saveAs:", CFSTR("s"));
    AddItem(file, CFSTR("MENU_PRINT"), "print:", CFSTR("p"));

    NSMenu* edit = Submenu(main, CFSTR("MENU_EDIT"));
    mUndoMenuItem = AddItem(edit, CFSTR("MENU_UNDO"), "undo:", CFSTR("z"));
    mRedoMenuItem = AddItem(edit, CFSTR("MENU_REDO"), "redo:", CFSTR("y"));
    edit->addItem(NSMenuItem::separatorItem());
    AddItem(edit, CFSTR("MENU_DELETE"), "deleteSelectedItems:", CFSTR(""));
    AddItem(edit, CFSTR("MENU_DELETE_ALL"), "deleteAllItems:", CFSTR(""));
    AddItem(edit, CFSTR("MENU_DESCRIBE_ALL"), "assignDescriptionToAllItems:", CFSTR(""));

    NSMenu* image = Submenu(main, CFSTR("MENU_IMAGE"));
    // The four rotate items share one action, and the tag is what tells them apart, so each needs
    // its own.
    AddItem(image, CFSTR("MENU_ROTATE_LEFT"), "rotateImage:", CFSTR("l"), SCTagRotateLeft);
    AddItem(image, CFSTR("MENU_ROTATE_RIGHT"), "rotateImage:", CFSTR("r"), SCTagRotateRight);
    AddItem(image, CFSTR("MENU_ROTATE_ALL_LEFT"), "rotateImage:", CFSTR(""), SCTagRotateAllLeft);
    AddItem(image, CFSTR("MENU_ROTATE_ALL_RIGHT"), "rotateImage:", CFSTR(""), SCTagRotateAllRight);
    image->addItem(NSMenuItem::separatorItem());
    AddItem(image, CFSTR("MENU_CROP"), "cropMenuItemClicked:", CFSTR(""));
    AddItem(image, CFSTR("MENU_ADJUST"), "adjustMenuItemClicked:", CFSTR(""));
    AddItem(image, CFSTR("MENU_STRAIGHTEN"), "straightenMenuItemClicked:", CFSTR(""));
    AddItem(image, CFSTR("MENU_REMOVE_BACKGROUND"), "extractMenuItemClicked:", CFSTR(""));
    image->addItem(NSMenuItem::separatorItem());
    AddItem(image, CFSTR("MENU_ITEM_INFO"), "itemInfoMenuItemClicked:", CFSTR("i"));

    NSMenu* view = Submenu(main, CFSTR("MENU_VIEW"));
    AddItem(view, CFSTR("MENU_ZOOM_IN"), "zoomInCanvas:", CFSTR("+"));
    AddItem(view, CFSTR("MENU_ZOOM_OUT"), "zoomOutCanvas:", CFSTR("-"));

    NSMenu* window = Submenu(main, CFSTR("MENU_WINDOW"));
    mMinimizeMenuItem = AddItem(window, CFSTR("MENU_MINIMIZE"), "miniaturize:", CFSTR("m"));
    // Help has to stay the last menu: another one added after it would push the Window menu out of
    // its second-to-last place.
    NSMenu* help = Submenu(main, CFSTR("MENU_HELP"));
    mAppHelpMenuItem = AddItem(help, CFSTR("MENU_HELP_ITEM"), "showHelp:", CFSTR(""));
    NSApp->setMainMenu(main);
}

// Connects the capture controller, the scan window and the preferences once all three can be made.
// It runs at the end of loadMainNib, when the canvas view already has its frame.
void SCApplicationController::awakeFromNib() {
    SCScanUIController* capture = mScanCaptureUIController;
    SCScanWindowController* wc = mScanWindowController;
    capture->setScanWindowController(NSId(wc));
    scanWindow()->setTitle(DisplayName());
    NSRect canvas = wc->canvasEnclosingView()->frame();
    // Adds up the origins of all enclosing views to bring the canvas frame into the outermost
    // view's coordinates. With origins (10, 20) for the canvas, (200, 0) for its parent and (0,
    // 40) for the next view, the result is (210, 60); the size stays the same.
    for (NSView* v = wc->canvasEnclosingView()->superview(); v != nullptr; v = v->superview()) {
        canvas.origin.x += v->frame().origin.x;
        canvas.origin.y += v->frame().origin.y;
    }
    capture->setProgressWindowAlignmentRect(canvas);
    capture->setDeviceUpdateDelegate(NSId(wc));
    capture->setShouldHidePresetControls(true);
    loadPreferenceNib();
    // Asked for after loadPreferenceNib, which has run the capture controller's initializeUI by
    // then.
    mScanPreferenceController->setPresetsView(capture->view());
    CFStringRef standard = capture->standardPresetName();
    // A null value cannot go into a dictionary with the CFType callbacks, so without a standard
    // preset no default is registered.
    if (standard != nullptr) {
        const void* keys[] = {CFSTR("PresetName")};
        const void* values[] = {standard};
        NSRef<CFDictionaryRef> d = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
            nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        // A registered default answers only while nothing is stored, so the user's own choice
        // wins. loadPreferenceNib has already run at this point and falls back to the standard
        // preset by itself.
        NSUserDefaults::standardUserDefaults()->registerDefaults(d);
    }
    // Must run once only, because each run appends the name to the title that is already there.
    updateMenuTitles();
}

// Shows at most one sheet at a time. With files set aside, the notice comes first and its end
// handler asks about the restore; otherwise the question comes at once.
void SCApplicationController::applicationDidFinishLaunching(id) {
    if (mSetAside.empty()) {
        askToRestore();
    } else {
        // One notice for every file set aside; the crash-restore question follows it.
        std::string list;
        for (const std::string& path : mSetAside) {
            // The line break goes in front of every path but the first, so two paths make two
            // lines with no empty one at the end.
            list += (list.empty() ? "" : "\n") + path;
        }
        NSRef<CFStringRef> files = NSRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, list.c_str(), kCFStringEncodingUTF8));
        // The localized text serves as a format with one object argument, so a translation may
        // hold one %@ for the list and no further placeholder.
        NSRef<CFStringRef> text = NSRef<CFStringRef>::adopt(CFStringCreateWithFormat(
            nullptr, nullptr, SCLocalizedString(CFSTR("SET_ASIDE_TEXT")), files.get()));
        NSAlert* alert =
            NSAlert::alertWithMessageText(SCLocalizedString(CFSTR("SET_ASIDE_TITLE")),
                                          SCLocalizedString(CFSTR("OK")), nullptr, nullptr, text);
        alert->setAlertStyle(NSWarningAlertStyle);
        alert->beginSheetModalForWindow(scanWindow(), NSId(this),
                                        QV_SEL("setAsideNoticeDidEnd:returnCode:contextInfo:"), nullptr);
    }
    // Beginning a sheet does not wait for the answer, so this and the next call run while a notice
    // or question may still be open.
    SCCacheManager::sharedCacheManager().createCacheFolder();
    mScanCaptureUIController->addLastSelectedDeviceToScannerList();
}

// The notice has a single button, so the return code does not matter and the restore question
// follows in any case.
void SCApplicationController::setAsideNoticeDidEnd(NSWindow* sheet, CFNumberRef, void*) {
    if (sheet != nullptr) {
        // The sheet stays on screen until it is ordered out; it has to go before askToRestore
        // attaches the next one to the same window.
        sheet->orderOut(nullptr);
    }
    askToRestore();
}

void SCApplicationController::askToRestore() {
    // Both must hold: init found a cache file, and the restore code still finds one now, after
    // unreadable files were moved away.
    if (mRestoreState && isFilePresentAtPath()) {
        // The middle button is left out, so the answers are the default one, restore, and the
        // other one, cancel. sheetDidEnd tests for exactly these two.
        NSAlert* alert =
            NSAlert::alertWithMessageText(SCLocalizedString(CFSTR("CRASH_DIALOG_TITLE")),
                                          SCLocalizedString(CFSTR("CRASH_RESTORE_BUTTON_TITLE")), nullptr,
                                          SCLocalizedString(CFSTR("CRASH_CANCEL_BUTTON_TITLE")),
                                          SCLocalizedString(CFSTR("CRASH_RESTORE_TEXT")));
        alert->beginSheetModalForWindow(scanWindow(), NSId(this),
                                        QV_SEL("sheetDidEnd:returnCode:contextInfo:"), nullptr);
    }
}

// ---- opened files ----

bool SCApplicationController::applicationOpenFile(id, CFStringRef path) {
    // The list is emptied first, so files from an earlier open event are not opened again. A null
    // path still goes on, as an empty list.
    CFArrayRemoveAllValues(mFileNames);
    if (path != nullptr) {
        CFArrayAppendValue(mFileNames, path);
    }
    addScanFilesToList();
    return true;
}

// Also called by main with the command line's files, queued on the main thread so that it runs
// once the run loop has started.
void SCApplicationController::applicationOpenFiles(id, CFArrayRef paths) {
    CFArrayRemoveAllValues(mFileNames);
    if (paths != nullptr) {
        CFArrayAppendArray(mFileNames, paths, CFRangeMake(0, CFArrayGetCount(paths)));
    }
    addScanFilesToList();
}

void SCApplicationController::addScanFilesToList() {
    // Passes the member array itself, which the next open event empties.
    mScanWindowController->openScanDocuments(mFileNames);
}

// ---- quitting ----

bool SCApplicationController::applicationShouldTerminateAfterLastWindowClosed(id) {
    // Closing the window still leads through applicationShouldTerminate, so unsaved items raise
    // the question there.
    return true;
}

// Answers as a boxed number because the method is called by selector. With unsaved work it starts
// the sheet and answers NSTerminateLater, which holds the quit open until
// replyToApplicationShouldTerminate is called; each way out of the sheet must therefore lead to
// that reply.
CFNumberRef SCApplicationController::applicationShouldTerminate(id) {
    long reply = NSTerminateNow;
    if (!mScanWindowController->canTerminateApplication()) {
        askToSave();
        reply = NSTerminateLater;
    }
    return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &reply)));
}

// The default button saves, the alternate one quits without saving and the third one stays;
// terminateWarningSheetDidEnd maps the codes in that way.
void SCApplicationController::askToSave() {
    NSAlert* alert = NSAlert::alertWithMessageText(
        SCLocalizedString(CFSTR("QUIT_ALERT_TITLE")), SCLocalizedString(CFSTR("QUIT_DEFAULT_BUTTON")),
        SCLocalizedString(CFSTR("QUIT_ALTERNATE_BUTTON")), SCLocalizedString(CFSTR("QUIT_THIRD_BUTTON")),
        SCLocalizedString(CFSTR("QUIT_ALERT_MSG")));
    alert->setAlertStyle(NSInformationalAlertStyle);
    NSWindow* window = scanWindow();
    // A sheet on a hidden window could not be seen or answered, and the quit would wait without
    // end, so the window is shown first.
    if (!window->isVisible()) {
        window->makeKeyAndOrderFront(nullptr);
    }
    alert->beginSheetModalForWindow(window, NSId(this),
                                    QV_SEL("terminateWarningSheetDidEnd:returnCode:contextInfo:"), nullptr);
}

void SCApplicationController::terminateWarningSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void*) {
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    long code = 0;
    if (returnCode != nullptr) {
        CFNumberGetValue(returnCode, kCFNumberLongType, &code);
    }
    if (code == NSAlertDefaultReturn) {
        // The flag is set before saving starts, so that the save can see that a quit waits for it.
        // No reply is given here: the question stays open while the scan window saves.
        mScanWindowController->setQuitAfterSave(true);
        mScanWindowController->saveAs(nullptr);
    } else if (code == NSAlertAlternateReturn) {
        NSApp->replyToApplicationShouldTerminate(true);
    } else {
        // The quit is refused and the application runs on, with the window's save mark reset, so
        // that a later quit starts from an unsaved state.
        mScanWindowController->setIsScanDocSave(false);
        NSApp->replyToApplicationShouldTerminate(false);
    }
}

// Runs on a normal quit. Clearing the cache here is what keeps the next start from asking about a
// restore.
void SCApplicationController::applicationWillTerminate(id) {
    SCCacheManager& cache = SCCacheManager::sharedCacheManager();
    cache.removeAllItemsFromCacheArray();
    cache.clearCache();
    cache.stopTimer();
    // The reference keeps the rows alive during the removal. They are the list controller's
    // arranged objects, so the caption row is among them, not just scanned items.
    NSRef<CFArrayRef> rows(mScanWindowController->scannedImageListController()->arrangedObjects());
    SCScanDocumentFactory::defaultScanDocumentFactory().removeScanDocuments(rows);
}

// ---- preferences and menus ----

void SCApplicationController::showPreference(id) {
    // Does nothing if awakeFromNib has already loaded the preferences, so it may be called each
    // time the window is shown.
    loadPreferenceNib();
    mScanPreferenceController->window()->makeKeyAndOrderFront(nullptr);
}

// The first call makes the preferences window and selects the stored scan preset; later calls
// return at once and leave the current preset as it is.
bool SCApplicationController::loadPreferenceNib() {
    if (mScanPreferenceController) {
        return true;
    }
    mScanPreferenceController =
        NSRef<SCPreferenceWindowController*>::adopt(SCPreferenceWindowController::alloc()->init());
    mScanPreferenceController->setCaptureController(mScanCaptureUIController);
    mScanPreferenceController->setScanWindowController(mScanWindowController);
    mScanPreferenceController->loadPreferenceNib();
    SCScanUIController* capture = mScanCaptureUIController;
    CFTypeRef stored = NSUserDefaults::standardUserDefaults()->objectForKey(CFSTR("PresetName"));
    // Preferences can hold values of other types under this key, so anything but a string counts
    // as no choice.
    CFStringRef name = stored != nullptr && CFGetTypeID(stored) == CFStringGetTypeID()
                           ? static_cast<CFStringRef>(stored)
                           : nullptr;
    if (name != nullptr) {
        // The stored text may be a symbolic name, which is turned into the capture controller's
        // current preset name: "_SCAN_PRESET_PICTURES_" becomes whatever picturePresetName
        // answers. Any other text is taken as a preset name as it stands.
        if (CFEqual(name, CFSTR("LAST_USED_SETTINGS"))) {
            name = capture->lastUsedPresetName();
        } else if (CFEqual(name, CFSTR("_SCAN_PRESET_PICTURES_"))) {
            name = capture->picturePresetName();
        } else if (CFEqual(name, CFSTR("_SCAN_PRESET_DOCUMENTS"))) {
            name = capture->documentsPresetName();
        } else if (CFEqual(name, CFSTR("_SCAN_PRESET_3D_OBJECT"))) {
            name = capture->threeDObjectPresetName();
        }
    }
    // Holds the name across initializeUI, which could otherwise release or replace the string it
    // came from.
    NSRef<CFStringRef> keep(name);
    capture->initializeUI();
    // A name that cannot be selected, such as one whose preset no longer exists, ends in the
    // standard preset, as does having no name. The null test comes first, so selectPresetWithName
    // gets a name here.
    if (name == nullptr || !capture->selectPresetWithName(name)) {
        capture->selectPresetWithName(capture->standardPresetName());
    }
    return mScanPreferenceController.get() != nullptr;
}

// Closes the batch and send windows as soon as a menu opens, so that they do not stay up beside
// it.
void SCApplicationController::didMenuTrackingBegin(id) {
    mScanWindowController->hideBatchWindow();
    mScanWindowController->hideSendWindow();
}

// Besides answering, this hides the batch and send windows, because a keyboard shortcut can
// validate an item without a menu being opened. During a scan it answers no before it touches
// them.
bool SCApplicationController::validateMenuItem(NSMenuItem* item) {
    if (mScanWindowController->isScanInProgress()) {
        return false;
    }
    mScanWindowController->hideBatchWindow();
    mScanWindowController->hideSendWindow();
    SEL action = item->action();
    if (action == QV_SEL("scanDocument:")) {
        // The window can carry one sheet at a time, so scanning is not offered while one is
        // attached.
        return scanWindow()->attachedSheet() == nullptr;
    }
    if (action == QV_SEL("showPreference:")) {
        return true;
    }
    // The standard application commands answer here too.
    return action == QV_SEL("orderFrontStandardAboutPanel:") || action == QV_SEL("hide:") ||
           action == QV_SEL("terminate:");
}

// Appends the display name to three titles: "Quit" becomes "Quit scandesk" when the fallback name
// is used. Items not made yet are skipped.
void SCApplicationController::updateMenuTitles() {
    for (NSMenuItem* item : {mAboutAppMenuItem.get(), mHideMenuItem.get(), mQuitAppMenuItem.get()}) {
        if (item == nullptr) {
            continue;
        }
        NSRef<CFStringRef> title = NSRef<CFStringRef>::adopt(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ %@"), item->title(), DisplayName()));
        item->setTitle(title);
    }
}

void SCApplicationController::orderFrontStandardAboutPanel(id) {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->setMessageText(DisplayName());
    alert->setInformativeText(SCLocalizedString(CFSTR("ABOUT_TEXT")));
    alert->addButtonWithTitle(SCLocalizedString(CFSTR("ABOUT_OK")));
    // Blocks until the panel is closed, unlike the sheets above, so no end selector is needed.
    alert->runModal();
}

void SCApplicationController::hide(id) {
    // Puts the scan window away but not the application's other windows, such as the preferences.
    scanWindow()->miniaturize(nullptr);
}

void SCApplicationController::terminate(id) {
    // Goes through the application, so applicationShouldTerminate gets its chance to ask about
    // unsaved items.
    NSApp->terminate(nullptr);
}

// ---- crash restore ----

void SCApplicationController::sheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void*) {
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    long code = 0;
    if (returnCode != nullptr) {
        CFNumberGetValue(returnCode, kCFNumberLongType, &code);
    }
    if (code == NSAlertDefaultReturn) {
        mScanWindowController->restoreToPreviousState();
    } else if (code == NSAlertOtherReturn) {
        mScanWindowController->cancelCrashRestore();
    }
}

bool SCApplicationController::isFilePresentAtPath() {
    return SCScanRestore::isFilePresentAtPath();
}
