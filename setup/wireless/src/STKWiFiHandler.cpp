// The panes' base class: their own state, their nib, errors, and the calls they pass on to the
// principal.

#include <airjoin/STKDeviceSetupRequest.h>
#include <airjoin/STKSetupWiFiInterface.h>
#include <airjoin/STKWiFiHandler.h>

#include <appkit/NSAlert.h>
#include <appkit/NSWindow.h>
#include <foundation/NSBundle.h>
#include <installerplugin/STKUtilities.h>

#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

// An address inside this code, to find the bundle it was loaded from.
void BundleAnchor() {}

// Passes null through, since CFStringCreateCopy must not be given one. The caller owns the result,
// which is why each use hands it straight to adopt.
CFStringRef Copy(CFStringRef s) {
    return s ? CFStringCreateCopy(nullptr, s) : nullptr;
}

} // namespace

const NSClass& STKWiFiHandler::classObject() {
    // A function-local static is built once, on the first call; later calls return the same
    // object.
    static const NSClass c = NSClass::make<STKWiFiHandler, NSObject>("STKWiFiHandler");
    return c;
}

STKWiFiHandler::~STKWiFiHandler() = default;

// This form refuses to build a pane: it gives up the receiver's reference and returns null. The
// caller has to go on with the returned pointer and leave the old one alone.
STKWiFiHandler* STKWiFiHandler::initWithDevice(CFStringRef, STKSetupWiFiInterface*) {
    release();
    return nullptr;
}

// The answer depends on the disk alone: the plug-in path must convert to UTF-8 and stat must find
// something there, be it a file or a directory. The controller is not looked at, so initWithDevice
// tests it for null itself. The path is tested before stat dereferences it.
bool STKWiFiHandler::isValidController(STKSetupWiFiInterface*) {
    std::optional<std::string> path = qv::cf::UTF8CString(STKUtilities::deviceSetupDMFPluginPath());
    struct stat st {};
    return path && stat(path->c_str(), &st) == 0;
}

STKWiFiHandler* STKWiFiHandler::initWithDevice(CFStringRef deviceURI, STKSetupWiFiInterface* panelController,
                                               CFStringRef nibName) {
    // Both tests come before anything is stored, because the lines below call into panelController
    // without a further check. On failure the receiver is released and null returned, as in the
    // two-argument form.
    if (!isValidController(panelController) || panelController == nullptr) {
        release();
        return nullptr;
    }
    // A null name leaves nibName_ as it is. setPanelNib can still supply one, provided that
    // happens before the first call of pluginView.
    if (nibName != nullptr) {
        nibName_ = NSRef<CFStringRef>::adopt(Copy(nibName));
    }
    subTitle_ = nullptr;
    deviceURI_ = NSRef<CFStringRef>::adopt(Copy(deviceURI));
    // A retained principal would never go: it holds its panes.
    panelController_ = panelController;
    // pluginObject_ holds its own reference, so the one that came with the new instance is given
    // back. Without an instance pluginObject_ stays unset and the pane is still returned as
    // usable.
    if (NSObject* instance = STKCreateDeviceSetupPluginInstance(STKUtilities::deviceSetupDMFPluginPath())) {
        pluginObject_ = NSId(instance);
        instance->release();
    }
    // The model is copied once here, so a later change in the principal does not reach
    // deviceModel_.
    deviceModel_ = NSRef<CFStringRef>::adopt(Copy(panelController->deviceModel()));
    // Building a pane changes the principal's window: button 3 is hidden from now on. A pane that
    // needs the button has to show it again after this initialiser has run.
    panelController->setIsButton3Hidden(true);
    return this;
}

id STKWiFiHandler::pluginView() {
    // The nib is loaded on first use. The flag is set before loading, so a load that yields no
    // view is not tried again, and a call made while the nib is loading does not start a second
    // load. A name set by setPanelNib after this point no longer affects the view.
    if (!nibLoaded_) {
        nibLoaded_ = true;
        view_ = loadNib(nibName_);
    }
    return view_;
}

void STKWiFiHandler::setDeviceURI(CFStringRef uri) {
    // Null is ignored, so this setter can replace the URI but not clear it.
    if (uri != nullptr) {
        deviceURI_ = NSRef<CFStringRef>::adopt(Copy(uri));
    }
}

void STKWiFiHandler::setPanelNib(CFStringRef nibName) {
    if (nibName != nullptr) {
        nibName_ = NSRef<CFStringRef>::adopt(Copy(nibName));
    }
}

// The result is autoreleased: a caller that keeps it beyond the current pool must retain it. A
// null key gives null, while a key without a translation comes back as the key itself.
CFStringRef STKWiFiHandler::localizedString(CFStringRef key, CFStringRef table) {
    if (key == nullptr) {
        return nullptr;
    }
    CFBundleRef bundle = NSBundleForAddress(reinterpret_cast<const void*>(&BundleAnchor));
    // Both branches must yield a reference owned here, because CFAutorelease below gives one up.
    // Hence the key is retained when it stands in for the translation.
    CFStringRef s = bundle ? CFBundleCopyLocalizedString(bundle, key, nullptr, table)
                           : static_cast<CFStringRef>(CFRetain(key));
    return static_cast<CFStringRef>(CFAutorelease(s));
}

// The caller owns the returned error and must release it. The code is -1 for each error made here,
// so errors differ in their texts alone.
CFErrorRef STKWiFiHandler::errorForKey(CFStringRef key, CFStringRef title, CFStringRef table) {
    CFStringRef description = localizedString(title ? title : CFSTR("GENERIC_ERROR_TITLE"), table);
    // A missing key becomes an empty string, not null: the dictionary below retains its values as
    // Core Foundation objects and cannot take a null.
    CFStringRef suggestion = key ? localizedString(key, table) : CFSTR("");
    const void* keys[] = {kCFErrorLocalizedDescriptionKey, CFSTR("NSLocalizedRecoverySuggestion")};
    const void* values[] = {description, suggestion};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    CFErrorRef error = CFErrorCreate(nullptr, CFSTR("kSTKEDeviceErrorDomain"), -1, info);
    // The error keeps its own hold on the user info, so this reference can go.
    CFRelease(info);
    return error;
}

void STKWiFiHandler::displayError(CFErrorRef error) {
    if (error == nullptr) {
        return;
    }
    NSAlert* alert = NSAlert::alertWithError(error);
    alert->setAlertStyle(NSWarningAlertStyle);
    // No delegate, selector or context is passed, so nothing here learns how the sheet was closed.
    alert->beginSheetModalForWindow(NSObjectCast<NSWindow>(mainWindow()), nullptr, nullptr, nullptr);
}

// ---- passed on ----

#define QV_FORWARD(call)                                                                                     \
    if (panelController_ != nullptr) {                                                                       \
        panelController_->call;                                                                              \
    }

// Without a principal the setters below do nothing, and the getters fall back to null, false or 0
// unless noted. panelController_ is not retained, so the principal has to outlive these calls.
// QV_FORWARD expands to a complete if statement with its own braces, which is why its uses carry
// no semicolon.
void STKWiFiHandler::setIsButtonEnabled(int button, bool b) {
    QV_FORWARD(setIsButtonEnabled(button, b))
}
void STKWiFiHandler::setIsButtonHidden(int button, bool b) {
    QV_FORWARD(setIsButtonHidden(button, b))
}
void STKWiFiHandler::setButtonTitle(int button, CFStringRef t) {
    // Only the pair of button 3 and a null title is dropped. Button 2 with null is passed on, and
    // so is button 3 with a real title.
    if (t != nullptr || button != 3) {
        QV_FORWARD(setButtonTitle(button, t))
    }
}
void STKWiFiHandler::setInnerPaneTitle(CFStringRef t) {
    if (t != nullptr) {
        QV_FORWARD(setInnerPaneTitle(t))
    }
}
void STKWiFiHandler::setContentView(id view) {
    QV_FORWARD(setContentView(view))
}
void STKWiFiHandler::setIsPluginValid(bool valid) {
    QV_FORWARD(setIsPluginValid(valid))
}
bool STKWiFiHandler::isPluginValid() const {
    return panelController_ && panelController_->isPluginValid();
}
id STKWiFiHandler::mainWindow() const {
    return panelController_ ? panelController_->mainWindow() : nullptr;
}
id STKWiFiHandler::modelObjectForKey(CFStringRef key) const {
    return panelController_ && key ? panelController_->modelObjectForKey(key) : nullptr;
}
void STKWiFiHandler::setModelObject(id object, CFStringRef key) {
    // Both must be present, so passing a null object does not remove an entry.
    if (object != nullptr && key != nullptr) {
        QV_FORWARD(setModelObject(object, key))
    }
}
CFDictionaryRef STKWiFiHandler::model() const {
    return panelController_ ? panelController_->model() : nullptr;
}
void STKWiFiHandler::gotoNextPlugin() {
    QV_FORWARD(gotoNextPlugin())
}
bool STKWiFiHandler::hasPreviousPlugin() {
    // Unlike the other yes-or-no getters, this one answers true when there is no principal.
    return panelController_ == nullptr || panelController_->hasPreviousPlugin();
}
void STKWiFiHandler::gotoPreviousPlugin() {
    QV_FORWARD(gotoPreviousPlugin())
}
void STKWiFiHandler::loadPluginNamed(CFStringRef name) {
    QV_FORWARD(loadPluginNamed(name))
}

void STKWiFiHandler::gotoNextPane() {
    QV_FORWARD(gotoNextPane())
}
void STKWiFiHandler::gotoPaneNamed(CFStringRef name) {
    QV_FORWARD(gotoPaneNamed(name))
}
void STKWiFiHandler::gotoPreviousPane() {
    QV_FORWARD(gotoPreviousPane())
}
void STKWiFiHandler::setCurrentAction(int action) {
    QV_FORWARD(setCurrentAction(action))
}
void STKWiFiHandler::addGoBackPluginName(CFStringRef name) {
    QV_FORWARD(addGoBackPluginName(name))
}
void STKWiFiHandler::removeLastGoBackPluginName(){QV_FORWARD(removeLastGoBackPluginName())} NSUInteger
    STKWiFiHandler::indexOfPluginName(CFStringRef name) const {
    return panelController_ ? panelController_->indexOfPluginName(name) : 0;
}
void STKWiFiHandler::removePluginNameAtIndex(NSUInteger index){
    QV_FORWARD(removePluginNameAtIndex(index))} CFStringRef STKWiFiHandler::goBackPaneName() const {
    return panelController_ ? panelController_->goBackPaneName() : nullptr;
}
void STKWiFiHandler::setPluginDataStoreObjct(id object, CFStringRef key){QV_FORWARD(setPluginDataStoreObjct(
    object, key))} id STKWiFiHandler::pluginDataStoreObjectForKey(CFStringRef key) const {
    return panelController_ ? panelController_->pluginDataStoreObjectForKey(key) : nullptr;
}
CFMutableDictionaryRef STKWiFiHandler::pluginDataStoreObject() const {
    return panelController_ ? panelController_->pluginDataStoreObject() : nullptr;
}
bool STKWiFiHandler::isConfirmMacPaneCanBeLoaded() const {
    return panelController_ && panelController_->isConfirmMacPaneCanBeLoaded();
}
void STKWiFiHandler::setObjectToOriginalModelforKey(id object, CFStringRef key){
    QV_FORWARD(setObjectToOriginalModelforKey(object, key))} CFStringRef STKWiFiHandler::getDeviceIP() const {
    return panelController_ ? panelController_->deviceIP() : nullptr;
}
// False means either that the device is not on USB or that there is no principal to ask.
bool STKWiFiHandler::isDeviceConnectedToUSB() const {
    return panelController_ && panelController_->isDeviceConnectedViaUSB();
}
CFStringRef STKWiFiHandler::deviceSetupPluginPath() const {
    return panelController_ ? panelController_->dmfDeviceSetupPluginPath() : nullptr;
}
CFStringRef STKWiFiHandler::getAdapterID() const {
    return panelController_ ? panelController_->adapterID() : nullptr;
}
