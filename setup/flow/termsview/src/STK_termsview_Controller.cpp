// The agreements page: its two views, the coupled choices, the skip confirmation and the answers in
// the model.

#include <termsview/STK_termsview_Controller.h>

#include <installerplugin/QVMoreInfoWindowController.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>
#include <installerplugin/STKPrivacyWindowController.h>
#include <installerplugin/STKStringAdditions.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSAlert.h>
#include <appkit/NSButton.h>
#include <appkit/NSMatrix.h>
#include <appkit/NSView.h>
#include <appkit/NSWindow.h>

#include <foundation/NSAutoreleasePool.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

// Asks about web services with automatic updates, then about product registration, by swapping one
// of two views into the page. initWithModel loads both, lets supportsQVCirrel decide which comes
// first, and calls setControls to fit titles and buttons to it. The content view is itself the
// page's state: Continue, Go Back and the button status branch on it, so it must be set before
// setControls runs. Answers stay in the matrices' cells until updateModelInfo writes them to the
// model, either straight from Continue or once the skip alert is confirmed.
const CFStringRef kBundleIdentifier = CFSTR("com.qv.setup.termsview");
// These two are the step names supportsQVCirrel looks for in a device's setup file; either one is
// enough to offer the web-services view.
const CFStringRef kWebPrintingSetupPlugin = CFSTR("CirrelSetup.plugin");
const CFStringRef kWebServicesPlugin = CFSTR("netoptin.plugin");

// Accepts a boolean or a nonzero number, since model and property list values may be either. Null
// and other types, including the string "YES", count as no.
bool IsYes(CFTypeRef v) {
    if (v == nullptr) {
        return false;
    }
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    }
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        double d = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
        return d != 0;
    }
    return false;
}

// Checks the container's type first, so a model value or list entry of an unexpected kind reads as
// a missing key. The result is borrowed from the dictionary and must not be released.
CFTypeRef Get(CFTypeRef dictionary, CFStringRef key) {
    if (dictionary == nullptr || CFGetTypeID(dictionary) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary), key);
}

// A property list file's dictionary (owned), or null when it is missing, unreadable or no dictionary.
CFDictionaryRef CopyDictionaryAt(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    // Malformed data gives null here, which is returned like a missing file.
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    // A property list may also have an array or a string at its root; that is released here
    // because the caller will treat the result as a dictionary.
    if (plist != nullptr && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        plist = nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

// The folder "Supported Products" beside the host's Resources folder ("" without a host bundle).
std::string SupportedProductsFolder() {
    CFBundleRef main = CFBundleGetMainBundle();
    CFURLRef resources = main ? CFBundleCopyResourcesDirectoryURL(main) : nullptr;
    if (resources == nullptr) {
        return {};
    }
    CFStringRef path = CFURLCopyFileSystemPath(resources, kCFURLPOSIXPathStyle);
    CFRelease(resources);
    std::optional<std::string> folder = qv::cf::UTF8CString(path);
    if (path != nullptr) {
        CFRelease(path);
    }
    if (!folder) {
        return {};
    }
    // The parent of the Resources folder takes its place: a path ending in Contents/Resources
    // becomes one ending in Contents/Supported Products.
    return std::filesystem::path(*folder).parent_path().string() + "/Supported Products";
}

// Any product property list of the host, at any depth of its folder, that has "HasQVCirrel" YES.
bool HostHasWebPrintingProduct() {
    const std::string folder = SupportedProductsFolder();
    std::error_code ec;
    // A host without this folder simply has no such product; that is not reported as an error.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        return false;
    }
    // Links to folders are not followed: a walk that ends.
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    // An error while advancing ends the walk, and the products read so far decide the answer.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        // The separate error code keeps a failure on one entry from ending the whole walk; that
        // entry is skipped.
        if (!it->is_regular_file(fileError) || it->path().extension() != ".plist") {
            continue;
        }
        CFDictionaryRef product = CopyDictionaryAt(it->path().string());
        // The value belongs to the product dictionary, so it is turned into a bool before the
        // dictionary is released.
        bool has = product != nullptr && IsYes(CFDictionaryGetValue(product, CFSTR("HasQVCirrel")));
        if (product != nullptr) {
            CFRelease(product);
        }
        if (has) {
            return true;
        }
    }
    return false;
}

// Looks at the state of the cell and not at the selection, because a cell can still be the
// selected one after SwitchOffSelection has turned it off.
bool IsCellOn(NSMatrix* matrix, NSInteger row) {
    NSButton* cell = matrix ? matrix->cellAtRow(row, 0) : nullptr;
    return cell != nullptr && cell->state() == NSOnState;
}

// The selected cell switched off: nothing chosen.
void SwitchOffSelection(NSMatrix* matrix) {
    if (NSButton* cell = matrix ? matrix->selectedCell() : nullptr) {
        cell->setState(NSOffState);
    }
}

} // namespace

CFStringRef STKTermsViewLocalizedString(CFStringRef key) {
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(kBundleIdentifier);
    if (bundle == nullptr) {
        return key;
    }
    // The copy is owned, and the autorelease lets callers use it without releasing it, just like
    // the key returned above. It lasts until the surrounding pool drains.
    return static_cast<CFStringRef>(
        CFAutorelease(CFBundleCopyLocalizedString(bundle, key, nullptr, nullptr)));
}

// The selector strings must match those handed out with QV_SEL in this class, such as the two
// sheet callbacks; a callback sent by name has no other link to its method.
const NSClass& STK_termsview_Controller::classObject() {
    static const NSClass c =
        NSClass::make<STK_termsview_Controller, STKBasePlugin>("STK_termsview_Controller")
            .method<&STK_termsview_Controller::webServiceOptionMatrixSelectionChange>(
                "webServiceOptionMatrixSelectionChange:")
            .method<&STK_termsview_Controller::autoUpdateOptionMatrixSelectionChange>(
                "autoUpdateOptionMatrixSelectionChange:")
            .method<&STK_termsview_Controller::registrationOptionMatrixSelectionChange>(
                "registrationOptionMatrixSelectionChange:")
            .method<&STK_termsview_Controller::showPrivacyStatementWindow>("showPrivacyStatementWindow:")
            .method<&STK_termsview_Controller::registrationSkipAlertDidEnd>(
                "registrationSkipAlertDidEnd:returnCode:contextInfo:")
            .method<&STK_termsview_Controller::moreInfoSheetDidEnd>(
                "moreInfoSheetDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(STK_termsview_Controller);

// Gives up the three retained references. The matrices are not released here because the
// controller holds them as plain pointers.
STK_termsview_Controller::~STK_termsview_Controller() {
    NSRelease(mWebServicesView);
    NSRelease(mProductRegistrationView);
    NSRelease(mPrivacyWindowController);
}

// A nib that loads but leaves one of these five outlets unconnected counts as a failure, so a
// valid plug-in can rely on both views and the three matrices.
bool STK_termsview_Controller::loadNib(CFStringRef name) {
    return STKTermsViewLoadNib(name, this) && mWebServicesView && mProductRegistrationView &&
           mWebServicesOpt && mAutoUpdateOpt && mRegistrationOpt;
}

STKBasePlugin* STK_termsview_Controller::initWithModel(CFMutableDictionaryRef model) {
    STKBasePlugin::initWithModel(model);
    NSAutoreleasePool pool;
    if (!loadNib(CFSTR("termsview"))) {
        // The object is returned even so; the host learns of the failure from this flag, and no
        // content view has been set.
        setIsPluginValid(false);
        return this;
    }
    // The log masks every password, key, passphrase and PIN of the model.
    Log("Model at load:\n%@", static_cast<CFTypeRef>(model));
    setIsPluginValid(true);
    mSupportsQVCirrel = supportsQVCirrel();
    if (mSupportsQVCirrel) {
        setWebServicesOptinControlsToDefaultState();
        setContentView(NSId(mWebServicesView));
    } else {
        setProductRegistrationOptinControlsToDefaultState();
        setContentView(NSId(mProductRegistrationView));
    }
    // Has to follow setContentView. The button status computed while resetting the controls above
    // was still based on the earlier content view, and this call computes it again for the view
    // now in place.
    setControls();
    return this;
}

// The page is left out just when the host is the setup assistant and the model holds a yes under
// this key. A missing key, or another host, keeps the page.
bool STK_termsview_Controller::hasPluginView() {
    if (STKUtilities::isSetupAssistantApp()) {
        CFTypeRef direct = modelObjectForKey(kSTKLoadSelectDeviceDirectlyFromWSOWKey);
        if (direct != nullptr) {
            return !IsYes(direct);
        }
    }
    return true;
}

// The checks run from the strongest refusal down: the flow's skip flag, then the device's disabled
// features, then what the host or the setup file offers. The first one that settles the question
// returns, so files are read last.
bool STK_termsview_Controller::supportsQVCirrel() {
    CFTypeRef disabled = modelObjectForKey(kSTKDeviceDisabledFeatures);
    Log("Disabled Features:\n%@", disabled);
    if (IsYes(modelObjectForKey(kSTKSkipWebServiceOptInKey))) {
        return false;
    }
    // A value that is absent or not an array disables nothing.
    if (disabled != nullptr && CFGetTypeID(disabled) == CFArrayGetTypeID()) {
        auto features = static_cast<CFArrayRef>(disabled);
        CFRange all = CFRangeMake(0, CFArrayGetCount(features));
        if (CFArrayContainsValue(features, all, kSTKCirrelFeature) ||
            CFArrayContainsValue(features, all, kSTKIOManagementWirelessFeature)) {
            return false;
        }
    }
    // The installer decides by its own product files and does not consult the device named in the
    // model.
    if (STKUtilities::isInstallerApp()) {
        return HostHasWebPrintingProduct();
    }
    CFTypeRef modelName = Get(modelObjectForKey(kSTKDeviceDictionary), kSTKModelName);
    // A model name that is missing or not a string leaves the path null, and without a readable
    // setup file the answer stays no.
    CFStringRef path = modelName && CFGetTypeID(modelName) == CFStringGetTypeID()
                           ? getDeviceSpecificFilePathForModel(static_cast<CFStringRef>(modelName))
                           : nullptr;
    std::optional<std::string> file = qv::cf::UTF8CString(path);
    CFDictionaryRef setup = file ? CopyDictionaryAt(*file) : nullptr;
    bool offered = false;
    CFTypeRef steps = setup ? CFDictionaryGetValue(setup, CFSTR("Setup Plugins")) : nullptr;
    if (steps != nullptr && CFGetTypeID(steps) == CFArrayGetTypeID()) {
        auto list = static_cast<CFArrayRef>(steps);
        for (CFIndex i = 0; i < CFArrayGetCount(list) && !offered; ++i) {
            // An entry that is not a dictionary gives null and is passed over. CFEqual compares
            // values of different types as unequal, so the name needs no type check of its own.
            CFTypeRef name = Get(CFArrayGetValueAtIndex(list, i), kSTKSetupStepPluginName);
            offered = name != nullptr &&
                      (CFEqual(name, kWebPrintingSetupPlugin) || CFEqual(name, kWebServicesPlugin));
        }
    }
    // The step names are borrowed from this dictionary, so it can go only after the loop has
    // finished comparing them.
    if (setup != nullptr) {
        CFRelease(setup);
    }
    return offered;
}

CFStringRef STK_termsview_Controller::getDeviceSpecificFilePathForModel(CFStringRef modelName) {
    return STKDeviceSetupFileReader::getDeviceSpecificFilePathForModel(modelName);
}

// Compares identity with the current content view, so no separate flag can fall out of step with
// it. The null test keeps an unloaded view from matching an empty content view.
bool STK_termsview_Controller::showsWebServicesView() const {
    return mWebServicesView != nullptr && contentView() == NSId(mWebServicesView);
}

// Brings titles and buttons in line with the view now showing, and so must be called again after
// each swap. More Info belongs to the registration view and is hidden on the other.
void STK_termsview_Controller::setControls() {
    setInnerPaneTitle(STKTermsViewLocalizedString(CFSTR("MainTitle")));
    setButton1Title(localizationForContinueString());
    setButton2Title(localizationForGoBackString());
    setButton1Status();
    setIsButton2Enabled(true);
    setIsButton1Hidden(false);
    setIsButton2Hidden(false);
    setIsButton3Hidden(true);
    if (showsWebServicesView()) {
        setIsButton4Hidden(true);
        setInnerPaneSubTitle(STKTermsViewLocalizedString(CFSTR("SubTitle_WebServices")));
    } else {
        setIsButton4Enabled(true);
        setIsButton4Hidden(false);
        setInnerPaneSubTitle(STKTermsViewLocalizedString(CFSTR("SubTitle_ProductRegistration")));
        setButton4Title(localizationForMoreInfoString());
    }
}

// Continue is available once the current view's question has an answer, meaning a cell that is
// both selected and on. After a reset the selected cell may remain but is off, which disables the
// button.
void STK_termsview_Controller::setButton1Status() {
    NSMatrix* matrix = showsWebServicesView() ? mWebServicesOpt : mRegistrationOpt;
    NSButton* cell = matrix ? matrix->selectedCell() : nullptr;
    setIsButton1Enabled(cell != nullptr && cell->state() == NSOnState);
}

void STK_termsview_Controller::setWebServicesOptinControlsToDefaultState() {
    SwitchOffSelection(mWebServicesOpt);
    SwitchOffSelection(mAutoUpdateOpt);
    if (mAutoUpdateOpt != nullptr) {
        // An earlier "no" to web services disabled this matrix; without this it would still be
        // locked when the user comes back to the view.
        mAutoUpdateOpt->setEnabled(true);
    }
    setButton1Status();
}

void STK_termsview_Controller::setProductRegistrationOptinControlsToDefaultState() {
    SwitchOffSelection(mRegistrationOpt);
    setButton1Status();
}

void STK_termsview_Controller::awakeFromNib() {
    setWebServicesOptinControlsToDefaultState();
    setProductRegistrationOptinControlsToDefaultState();
}

// Carries the web-services choice over to the automatic updates: row 0 selects and unlocks row 0
// there, row 1 selects row 1 and locks the matrix.
void STK_termsview_Controller::webServiceOptionMatrixSelectionChange(id) {
    if (mWebServicesOpt == nullptr || mAutoUpdateOpt == nullptr) {
        return;
    }
    if (mWebServicesOpt->selectedRow() == 1) {
        // No web services: no automatic updates either, and nothing to choose there.
        mAutoUpdateOpt->selectCellAtRow(1, 0);
        mAutoUpdateOpt->setEnabled(false);
    } else if (mWebServicesOpt->selectedRow() == 0) {
        mAutoUpdateOpt->selectCellAtRow(0, 0);
        // The reset to defaults may have switched this cell off, so its state is set outright and
        // not left to the selection.
        mAutoUpdateOpt->cellAtRow(0, 0)->setState(NSOnState);
        mAutoUpdateOpt->setEnabled(true);
    }
    setButton1Status();
}

// The opposite direction of the coupling above: row 0 selects yes for web services, and other
// values of selectedRow select no.
void STK_termsview_Controller::autoUpdateOptionMatrixSelectionChange(id) {
    if (mWebServicesOpt == nullptr || mAutoUpdateOpt == nullptr) {
        return;
    }
    // Declining automatic updates declines web services.
    mWebServicesOpt->selectCellAtRow(mAutoUpdateOpt->selectedRow() == 0 ? 0 : 1, 0);
    setButton1Status();
}

void STK_termsview_Controller::registrationOptionMatrixSelectionChange(id) {
    setButton1Status();
}

// Has three outcomes. On the web-services view it moves to registration and stays on the page;
// with registration declined it stays and asks for confirmation; otherwise it stores the answers
// and lets the flow go on.
SInt32 STK_termsview_Controller::performButton1Action() {
    NSAutoreleasePool pool;
    SInt32 result = kPluginResultStay;
    if (showsWebServicesView()) {
        // Registration starts unanswered each time its view is entered, so a choice made before
        // going back does not carry over. The web-services cells are left alone, since
        // updateModelInfo reads them later.
        setProductRegistrationOptinControlsToDefaultState();
        setContentView(NSId(mProductRegistrationView));
        updateContentView(NSId(mProductRegistrationView));
        setControls();
    } else if (mRegistrationOpt != nullptr && mRegistrationOpt->selectedRow() == 1 &&
               IsCellOn(mRegistrationOpt, 1)) {
        // The result remains "stay" here; if the user confirms, registrationSkipAlertDidEnd moves
        // the flow on.
        showRegistrationSkipAlert();
    } else {
        closePrivacyWindow();
        updateModelInfo();
        result = kPluginResultContinue;
    }
    Log("Model after updating with Opt-ins:\n%@", model());
    return result;
}

// From registration it returns to the web-services view when that is part of the page, with its
// answers cleared. Otherwise the page is left, and the model is not updated on this path.
SInt32 STK_termsview_Controller::performButton2Action() {
    NSAutoreleasePool pool;
    if (mSupportsQVCirrel && !showsWebServicesView()) {
        setWebServicesOptinControlsToDefaultState();
        setContentView(NSId(mWebServicesView));
        updateContentView(NSId(mWebServicesView));
        setControls();
        return kPluginResultStay;
    }
    closePrivacyWindow();
    return kPluginResultContinue;
}

// Shows the bundle's MoreInfo.rtf as a panel on the main window. Without that resource nothing
// opens, and the result is the same.
SInt32 STK_termsview_Controller::performButton4Action() {
    NSAutoreleasePool pool;
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(kBundleIdentifier);
    CFURLRef url =
        bundle ? CFBundleCopyResourceURL(bundle, CFSTR("MoreInfo"), CFSTR("rtf"), nullptr) : nullptr;
    if (url != nullptr) {
        CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
        QVRunMoreInfoPanelModalToWindow(path, localizationForOKString(), nullptr,
                                        NSObjectCast<NSWindow>(mainWindow()), NSId(this),
                                        QV_SEL("moreInfoSheetDidEnd:returnCode:contextInfo:"), nullptr);
        CFRelease(path);
        CFRelease(url);
    }
    return kPluginResultContinue;
}

void STK_termsview_Controller::moreInfoSheetDidEnd(id sheet, id, id contextInfo) {
    if (auto* window = NSObjectCast<NSWindow>(sheet)) {
        window->orderOut(nullptr);
    }
    // The type check comes before the release, so a context that is null or of another class is
    // left untouched.
    if (NSObjectCast<QVMoreInfoWindowController>(contextInfo) != nullptr) {
        NSRelease(contextInfo);
    }
}

void STK_termsview_Controller::showPrivacyStatementWindow(id) {
    if (mPrivacyWindowController == nullptr) {
        mPrivacyWindowController = STKPrivacyWindowController::privacyWindowController();
        // The window must outlive this call and be found again on the next click, so the
        // controller keeps its own reference until the destructor.
        mPrivacyWindowController->retain();
    }
    mPrivacyWindowController->showWindow(nullptr);
}

// Does nothing when the window was never opened. Closing keeps the controller, so a later click
// shows the same one again.
void STK_termsview_Controller::closePrivacyWindow() {
    if (mPrivacyWindowController != nullptr) {
        mPrivacyWindowController->close();
    }
}

void STK_termsview_Controller::showRegistrationSkipAlert() {
    closePrivacyWindow();
    NSAlert* alert = NSAlert::alertWithMessageText(
        STKTermsViewLocalizedString(CFSTR("Skip_Registration_Confirm_Title")), localizationForYesString(),
        localizationForNoString(), nullptr,
        STKTermsViewLocalizedString(CFSTR("Skip_Registration_Confirm_Description")));
    // The sheet reports its answer later through the selector, so code after this call must not
    // assume that the user has decided.
    alert->beginSheetModalForWindow(NSObjectCast<NSWindow>(mainWindow()), NSId(this),
                                    QV_SEL("registrationSkipAlertDidEnd:returnCode:contextInfo:"), nullptr);
}

// The button code arrives boxed as a number object. When it is missing or not a number, code stays
// 0, which differs from NSAlertDefaultReturn, and the skip is not taken as confirmed.
void STK_termsview_Controller::registrationSkipAlertDidEnd(id, id returnCode, id) {
    long code = 0;
    if (returnCode != nullptr && CFGetTypeID(returnCode) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(returnCode), kCFNumberLongType, &code);
    }
    if (code == NSAlertDefaultReturn) {
        // The answers go into the model before the flow moves on, because later pages read them
        // there. With "No" neither call happens, and the user remains on the registration view.
        updateModelInfo();
        gotoNextPlugin();
    }
}

void STK_termsview_Controller::updateModelInfo() {
    // The coupled choices keep the automatic-update answer equal to the web-services one.
    const bool webServices = IsCellOn(mWebServicesOpt, 0);
    const bool registration = IsCellOn(mRegistrationOpt, 0);
    setModelObject(webServices ? kCFBooleanTrue : kCFBooleanFalse, kSTKWebServicesOptIn);
    setModelObject(webServices ? kCFBooleanTrue : kCFBooleanFalse, kSTKAllowAutomaticDeviceUpdates);
    setModelObject(registration ? kCFBooleanTrue : kCFBooleanFalse, kSTKWebRegistrationOptIn);
}
