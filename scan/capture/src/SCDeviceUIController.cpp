// The scanner browser window and the scanner pop-up.

#include <capturekit/ICDeviceQVExtensions.h>
#include <capturekit/SCDeviceUIController.h>
#include <capturekit/SCMFramework.h>

#include <foundation/NSThread.h>

namespace {

// Lets a person pick a scanner and keeps a pop-up showing the one picked. One process-wide window
// controller receives the discovery callbacks and lists the scanners it accepts. The pop-up
// controller runs that window as a modal dialog or as a sheet, depending on the host application,
// then wraps the first selected device, puts it in item 0 and informs its delegate. The two share
// a selection result, 0 for a choice and 1 for none, which has to be set before the window closes.
// A worker thread may wait for the sheet, whose end handler wakes it.
CFStringRef Localized(CFStringRef key) {
    return SCMLocalizedString(key, CFSTR(""));
}

// Delegate messages are optional here: a null receiver, or one without the method, gives false and
// nothing is sent, so callers need no check of their own.
bool Send(id receiver, SEL selector, id argument) {
    NSObject* o = NSObjectCast<NSObject>(receiver);
    if (o == nullptr || !o->respondsToSelector(selector)) {
        return false;
    }
    o->performSelector(selector, argument);
    return true;
}

// Two nulls do not count as equal. A device without a module name therefore matches no known
// module, and a main bundle without an identifier is not taken for the scan application.
bool Same(CFStringRef a, CFStringRef b) {
    return a != nullptr && b != nullptr && CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

// A URI with its percent escapes replaced (UTF-8), for comparing; autoreleased.
CFStringRef Unescaped(CFStringRef uri) {
    if (uri == nullptr) {
        return nullptr;
    }
    CFStringRef s = CFURLCreateStringByReplacingPercentEscapesUsingEncoding(nullptr, uri, CFSTR(""),
                                                                            kCFStringEncodingUTF8);
    // Invalid escapes make the conversion return null, and the URI is then compared as it stands.
    // In that case the caller gets its own string back, not a new one.
    return s != nullptr ? static_cast<CFStringRef>(CFAutorelease(s)) : uri;
}

CFStringRef Text(CFStringRef s) {
    return s != nullptr ? s : CFSTR("");
}

} // namespace

// ---- browser ----

const NSClass& SCICDeviceBrowserController::classObject() {
    // The buttons and the double click reach these methods by selector name, so each string must
    // stay the same as the one given to QV_SEL in loadWindow.
    static const NSClass c =
        NSClass::make<SCICDeviceBrowserController, NSWindowController>("SCICDeviceBrowserController")
            .method<&SCICDeviceBrowserController::continueAfterDeviceSelection>(
                "continueAfterDeviceSelection:")
            .method<&SCICDeviceBrowserController::cancel>("cancel:")
            .method<&SCICDeviceBrowserController::windowWillClose>("windowWillClose:");
    return c;
}
QV_REGISTER_CLASS(SCICDeviceBrowserController);

SCICDeviceBrowserController* SCICDeviceBrowserController::sharedController() {
    // Built on the first call and never released. That first call also loads the window and starts
    // device discovery.
    static SCICDeviceBrowserController* shared = [] {
        SCICDeviceBrowserController* c = SCICDeviceBrowserController::alloc();
        c->initialize();
        return c;
    }();
    return shared;
}

void SCICDeviceBrowserController::initialize() {
    // Loading the window creates mScanDeviceController_, which the add and remove callbacks use
    // without a null check, so it has to happen before discovery starts.
    window();
    moreDevicesComing_ = false;
    moreDevicesGoing_ = false;
    selectionResult_ = 1;
    delegate_ = nullptr;
    // The browser lives as long as the process. It lists scanners only, local and networked alike.
    deviceBrowser_ = ICDeviceBrowser::shared();
    // The delegate is set before start() so that no early device is announced to nobody. The flag
    // set next stays true until a callback replaces it with its own moreComing.
    deviceBrowser_->setDelegate(this);
    moreDevicesComing_ = true;
    deviceBrowser_->start();
}

void SCICDeviceBrowserController::loadWindow() {
    NSPanel* w = NSAutorelease(static_cast<NSPanel*>(NSPanel::alloc()->initWithContentRect(
        NSMakeRect(0, 0, 520, 300), NSTitledWindowMask | NSClosableWindowMask, NSBackingStoreBuffered,
        true)));
    w->setTitle(Localized(CFSTR("DEVICE_BROWSER_TITLE")));
    mScanDeviceController_ = decltype(mScanDeviceController_)::adopt(NSArrayController::alloc());
    NSTableView* table = NSAutorelease(NSTableView::alloc()->initWithFrame(NSMakeRect(20, 60, 480, 220)));
    auto device = [](id o) { return NSObjectCast<ICDevice>(o); };
    table->setColumns({
        {Localized(CFSTR("DEVICE_NAME")),
         [device](id o) { return Text(ICDeviceQVExtensions::deviceName(device(o))); }, true},
        {Localized(CFSTR("DEVICE_CONNECTION")),
         [device](id o) { return Text(ICDeviceQVExtensions::connectionType(device(o))); }},
        {Localized(CFSTR("DEVICE_INFO")),
         [device](id o) { return Text(ICDeviceQVExtensions::displayInfoForConnectionType(device(o))); }},
    });
    // The table is bound to the same array controller that the discovery callbacks fill and that
    // continueAfterDeviceSelection asks for the selection.
    table->bindContent(mScanDeviceController_);
    table->setTarget(NSId(this));
    table->setDoubleAction(QV_SEL("continueAfterDeviceSelection:"));
    w->contentView()->addSubview(table);
    NSButton* cancel = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(290, 14, 100, 30)));
    cancel->setTitle(Localized(CFSTR("CANCEL")));
    cancel->setKeyEquivalent(CFSTR("\033"));
    cancel->setTarget(NSId(this));
    cancel->setAction(QV_SEL("cancel:"));
    w->contentView()->addSubview(cancel);
    NSButton* go = NSAutorelease(NSButton::alloc()->initWithFrame(NSMakeRect(400, 14, 100, 30)));
    go->setTitle(Localized(CFSTR("CONTINUE")));
    go->setKeyEquivalent(CFSTR("\r"));
    go->setTarget(NSId(this));
    go->setAction(QV_SEL("continueAfterDeviceSelection:"));
    w->contentView()->addSubview(go);
    // As window delegate this object gets windowWillClose: for the title bar's close button too,
    // which ends the modal loop without any button action.
    w->setDelegate(NSId(this));
    table_ = table;
    continue_ = go;
    cancel_ = cancel;
    setWindow(w);
}

// Blocks in a modal loop until windowWillClose stops it. The result starts at 1, so closing the
// window by its title bar counts as a cancel; only continueAfterDeviceSelection turns it into 0.
SInt32 SCICDeviceBrowserController::showBrowser() {
    selectionResult_ = 1;
    NSWindow* w = window();
    w->center();
    NSApp->runModalForWindow(w);
    return selectionResult_;
}

// Does nothing for a window that is not a sheet, so windowWillClose can call it in the modal case
// as well. The code reaches deviceBrowserSheetDidEnd, where 1 means a choice was made.
void SCICDeviceBrowserController::endSheetIfShown(NSInteger code) {
    NSWindow* w = window();
    if (w->isSheet()) {
        NSApp->endSheet(w, code);
    }
}

void SCICDeviceBrowserController::continueAfterDeviceSelection(id) {
    if (mScanDeviceController_->selectionIndexes().empty()) {
        return; // the window stays open
    }
    // Set before the window closes: close() leads to windowWillClose, which reads this value to
    // decide whether a sheet still has to be ended as cancelled.
    selectionResult_ = 0;
    if (window()->isSheet()) {
        endSheetIfShown(1); // the end handler orders the sheet out
    } else {
        window()->close();
    }
}

void SCICDeviceBrowserController::cancel(id) {
    selectionResult_ = 1;
    if (window()->isSheet()) {
        endSheetIfShown(0);
    } else {
        window()->close();
    }
}

void SCICDeviceBrowserController::windowWillClose(id) {
    // The modal loop is stopped only if it belongs to this window, so closing the browser cannot
    // end another window's modal session.
    if (NSApp->modalWindow() == window()) {
        NSApp->stopModal();
    }
    if (selectionResult_ == 1) {
        endSheetIfShown(0);
    }
}

// Returns a copy that the caller must release. It stays unchanged while scanners come and go,
// unlike availableDevices, which hands out the array controller's own array without ownership.
CFArrayRef SCICDeviceBrowserController::selectedDevices() const {
    return CFArrayCreateCopy(nullptr, mScanDeviceController_->selectedObjects());
}

CFArrayRef SCICDeviceBrowserController::availableDevices() const {
    return mScanDeviceController_->arrangedObjects();
}

bool SCICDeviceBrowserController::isMakersDevice(const ICDevice* device) {
    CFStringRef module = device ? ICDeviceQVExtensions::deviceModuleName(device) : nullptr;
    return Same(module, CFSTR("QV Scanner 3.app")) || Same(module, CFSTR("QVScanner.app"));
}

void SCICDeviceBrowserController::deviceBrowserDidAddDevice(ICDeviceBrowser*, ICScannerDevice* device,
                                                            bool moreComing) {
    // The flag is stored before the filter. If the last device of a batch is one the list does not
    // take, moreDevicesComing_ still drops to false.
    moreDevicesComing_ = moreComing;
    if (device == nullptr || !isMakersDevice(device)) {
        return;
    }
    mScanDeviceController_->addObject(NSId(device));
    Send(delegate_, QV_SEL("didAddDevice:"), NSId(device));
}

void SCICDeviceBrowserController::deviceBrowserDidRemoveDevice(ICDeviceBrowser*, ICScannerDevice* device,
                                                               bool moreGoing) {
    moreDevicesGoing_ = moreGoing;
    // Devices that isMakersDevice turned away were never listed, so their removal is not passed on
    // to the delegate.
    if (device == nullptr || !mScanDeviceController_->containsObject(NSId(device))) {
        return;
    }
    // The list may hold the last reference to the device; this one keeps it alive until the
    // delegate has been told.
    NSRef<ICScannerDevice*> keep(device);
    mScanDeviceController_->removeObject(NSId(device));
    Send(delegate_, QV_SEL("didRemoveDevice:"), NSId(device));
}

// ---- pop-up ----

const NSClass& SCDeviceUIController::classObject() {
    static const NSClass c = NSClass::make<SCDeviceUIController, NSObject>("SCDeviceUIController")
                                 .method<&SCDeviceUIController::selectDevice>("selectDevice:")
                                 .method<&SCDeviceUIController::didSelectScanDevice>("didSelectScanDevice:")
                                 .method<&SCDeviceUIController::deviceBrowserSheetDidEnd>(
                                     "deviceBrowserSheetDidEnd:returnValue:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(SCDeviceUIController);

// Clears the back pointer, so a defaults object that is still held elsewhere cannot message a
// destroyed controller.
SCDeviceUIController::~SCDeviceUIController() {
    if (deviceDefaults_.get() != nullptr) {
        deviceDefaults_->setDelegate(nullptr);
    }
}

bool SCDeviceUIController::isQVScanAppActive() {
    CFBundleRef main = CFBundleGetMainBundle();
    return Same(main ? CFBundleGetIdentifier(main) : nullptr, CFSTR("com.qv.scan.app"));
}

void SCDeviceUIController::awakeFromNib() {
    if (mScanDevices_.get() != nullptr) {
        mScanDevices_->removeAllItems();
        mScanDevices_->setTarget(NSId(this));
        mScanDevices_->setAction(QV_SEL("selectDevice:"));
    }
}

// Builds the layout the other methods count on: item 0 is the current device or a placeholder,
// item 1 a separator, and the last item opens the browser. It can run again, since the previous
// defaults object is detached first. A device without a name is treated as no device, and the
// delegate hears only of a real one.
void SCDeviceUIController::initialzeUI() {
    if (deviceDefaults_.get() != nullptr) {
        deviceDefaults_->setDelegate(nullptr);
    }
    deviceDefaults_ = decltype(deviceDefaults_)::adopt(SCDeviceDefaults::alloc());
    deviceDefaults_->setDelegate(NSId(this));
    NSPopUpButton* popUp = mScanDevices_;
    popUp->removeAllItems();
    SCScanDevice* device = deviceDefaults_->defaultDeviceForScan();
    bool shown = device != nullptr && device->deviceName() != nullptr;
    NSMenuItem* first = NSAutorelease(NSMenuItem::alloc()->initWithTitle(
        shown ? device->deviceName() : Localized(CFSTR("NO_DEVICE_SELECTED")), nullptr, CFSTR("")));
    // The placeholder gets no represented object; that is how currentDevice and isDeviceListEmpty
    // tell it from a device.
    if (shown) {
        first->setRepresentedObject(NSId(device));
    }
    popUp->menu()->addItem(first);
    popUp->menu()->addItem(NSMenuItem::separatorItem());
    popUp->menu()->addItem(NSAutorelease(
        NSMenuItem::alloc()->initWithTitle(Localized(CFSTR("BROWSE_SCANNERS")), nullptr, CFSTR(""))));
    popUp->selectItemAtIndex(0);
    if (shown) {
        Send(delegate_, QV_SEL("didSelectDevice:"), NSId(device));
    }
}

SCScanDevice* SCDeviceUIController::currentDevice() const {
    NSMenuItem* item = mScanDevices_.get() ? mScanDevices_->itemAtIndex(0) : nullptr;
    return item ? NSObjectCast<SCScanDevice>(item->representedObject()) : nullptr;
}

void SCDeviceUIController::updateUIWithNewDevice(SCScanDevice* device) {
    if (device == nullptr || device->deviceName() == nullptr) {
        return;
    }
    NSPopUpButton* popUp = mScanDevices_;
    NSMenuItem* item =
        NSAutorelease(NSMenuItem::alloc()->initWithTitle(device->deviceName(), nullptr, CFSTR("")));
    item->setRepresentedObject(NSId(device));
    // awakeFromNib leaves the pop-up empty, so there may be no item 0 to replace yet.
    if (popUp->numberOfItems() > 0) {
        popUp->removeItemAtIndex(0);
    }
    popUp->menu()->insertItem(item, 0);
    popUp->selectItemAtIndex(0);
}

SCScanDevice* SCDeviceUIController::makeScanDevice(ICDevice* icDevice) {
    SCScanDevice* d = NSAutorelease(SCScanDevice::alloc()->init());
    d->setDeviceName(ICDeviceQVExtensions::deviceName(icDevice));
    d->setUri(ICDeviceQVExtensions::uri(icDevice));
    d->setConnectionType(ICDeviceQVExtensions::connectionType(icDevice));
    d->setModelName(ICDeviceQVExtensions::modelName(icDevice));
    // Keeps the link to the discovered device. chooseFirstSelected compares this pointer to see
    // whether the choice is already current.
    d->setIcDeviceRep(icDevice);
    return d;
}

// Uses only the first of the selected devices. With evenCurrent false, choosing the device already
// shown changes nothing and sends nothing; with true the item is rebuilt and the delegate is told
// again.
void SCDeviceUIController::chooseFirstSelected(bool evenCurrent) {
    NSRef<CFArrayRef> selected;
    selected = decltype(selected)::adopt(SCICDeviceBrowserController::sharedController()->selectedDevices());
    if (selected.get() == nullptr || CFArrayGetCount(selected.get()) == 0) {
        return;
    }
    ICDevice* chosen = NSObjectCast<ICDevice>(CFArrayGetValueAtIndex(selected.get(), 0));
    SCScanDevice* current = currentDevice();
    if (chosen == nullptr || (!evenCurrent && current != nullptr && current->icDeviceRep() == chosen)) {
        return; // already the current device
    }
    SCScanDevice* device = makeScanDevice(chosen);
    updateUIWithNewDevice(device);
    Send(delegate_, QV_SEL("didSelectDevice:"), NSId(device));
}

void SCDeviceUIController::showSheet() {
    SCICDeviceBrowserController* browser = SCICDeviceBrowserController::sharedController();
    // showBrowser is not used for a sheet, so the result is reset here; otherwise a 0 from an
    // earlier choice would survive a cancel. beginSheet returns at once and the outcome arrives in
    // deviceBrowserSheetDidEnd.
    browser->setSelectionResult(1);
    NSApp->beginSheet(browser->window(), mScanDevices_->window(), NSId(this),
                      QV_SEL("deviceBrowserSheetDidEnd:returnValue:contextInfo:"), nullptr);
}

void SCDeviceUIController::selectDevice(id sender) {
    NSPopUpButton* popUp = NSObjectCast<NSPopUpButton>(sender);
    // Only the last item opens the browser. Any other choice just puts the selection back on item
    // 0.
    if (popUp == nullptr || popUp->selectedItem() == nullptr || popUp->selectedItem() != popUp->lastItem()) {
        if (popUp != nullptr) {
            popUp->selectItemAtIndex(0);
        }
        return;
    }
    if (isQVScanAppActive()) {
        if (SCICDeviceBrowserController::sharedController()->showBrowser() == 0) {
            chooseFirstSelected(false);
        }
    } else {
        showSheet();
    }
    // Returns the button to the device, so the browse entry does not stay on display. In the sheet
    // case this runs while the sheet is still open.
    popUp->selectItemAtIndex(0);
}

void SCDeviceUIController::deviceBrowserSheetDidEnd(NSWindow* sheet, CFNumberRef returnCode, void*) {
    if (sheet != nullptr) {
        sheet->orderOut(nullptr);
    }
    // Without a return code the value stays 0 and the sheet counts as cancelled.
    int code = 0;
    if (returnCode != nullptr) {
        CFNumberGetValue(returnCode, kCFNumberIntType, &code);
    }
    if (code == 1) {
        chooseFirstSelected(false);
    }
    if (!isQVScanAppActive()) {
        // The new device is already in place when the flag is set, so the waiting thread finds the
        // pop-up up to date. Changing the flag under the lock keeps the wake-up from being lost.
        std::lock_guard<std::mutex> g(completionLock_);
        completed_ = true;
        completionCondition_.notify_all();
    }
}

bool SCDeviceUIController::showDeviceDiscoveryWindow() {
    SCICDeviceBrowserController* browser = nullptr;
    bool answer = false;
    if (isQVScanAppActive()) {
        NSThread::performOnMainThread(
            [&] {
                browser = SCICDeviceBrowserController::sharedController();
                if (browser->showBrowser() == 0) {
                    chooseFirstSelected(true);
                    answer = true;
                }
            },
            true);
    } else {
        if (NSThread::isMainThread()) {
            return false; // the wait below would block the sheet it waits for
        }
        {
            std::lock_guard<std::mutex> g(completionLock_);
            // Cleared before the sheet is requested; a true left by an earlier sheet would end the
            // wait at once.
            completed_ = false;
        }
        NSRef<SCDeviceUIController*> keep(this);
        // Queued without waiting, because this thread waits on the condition instead. The captured
        // reference keeps the controller alive until the block has run.
        NSThread::performOnMainThread([this, keep] { showSheet(); }, false);
        std::unique_lock<std::mutex> g(completionLock_);
        completionCondition_.wait(g, [this] { return completed_; });
        answer = SCICDeviceBrowserController::sharedController()->selectionResult() == 0;
    }
    NSRef<SCDeviceUIController*> keep(this);
    NSThread::performOnMainThread(
        [this, keep] {
            if (mScanDevices_.get() != nullptr) {
                mScanDevices_->selectItemAtIndex(0);
            }
        },
        true);
    return answer;
}

void SCDeviceUIController::setActiveScanDevice(CFStringRef name) {
    for (const auto& item : mScanDevices_->itemArray()) {
        if (Same(item->title(), name)) {
            mScanDevices_->selectItem(item.get());
            return;
        }
    }
}

// Looks at the first two items only, which hold the device or placeholder and the separator. The
// list is empty when neither carries a scan device.
bool SCDeviceUIController::isDeviceListEmpty() const {
    for (NSInteger i = 0; i < 2; ++i) {
        NSMenuItem* item = mScanDevices_->itemAtIndex(i);
        if (item != nullptr && NSObjectCast<SCScanDevice>(item->representedObject()) != nullptr) {
            return false;
        }
    }
    return true;
}

// Compares URIs after unescaping and without regard to case, so "my%20scanner" matches "My
// Scanner". A device without a URI is reported as not present.
bool SCDeviceUIController::isDevicePresent(SCScanDevice* device) const {
    CFStringRef wanted = device ? Unescaped(device->uri()) : nullptr;
    if (wanted == nullptr) {
        return false;
    }
    for (const auto& item : mScanDevices_->itemArray()) {
        SCScanDevice* d = NSObjectCast<SCScanDevice>(item->representedObject());
        CFStringRef uri = d ? Unescaped(d->uri()) : nullptr;
        if (uri != nullptr && CFStringCompare(uri, wanted, kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
            return true;
        }
    }
    return false;
}

void SCDeviceUIController::didSelectScanDevice(id device) {
    SCScanDevice* d = NSObjectCast<SCScanDevice>(device);
    if (d == nullptr) {
        return;
    }
    updateUIWithNewDevice(d);
    Send(delegate_, QV_SEL("didSelectDevice:"), device);
}
