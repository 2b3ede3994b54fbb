// The scan-to-network-folder form, its profile and its browser sheet.

#include "ScanToNetworkFolderUIHandler.h"
#include "MVDirectoryServices.h"
#include "MVNetworkInfo.h"
#include "STKDataSource.h"

#include <appkit/NSAlert.h>
#include <appkit/NSApplication.h>
#include <foundation/NSException.h>

#include <arpa/inet.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

using Common = MV_NAME(STKScanCommonUtility);
using Utility = MV_NAME(OVKUtility);
using Utilities = MV_NAME(STKUtilities);
using Base = MV_NAME(MVScanSettingsHandler);

namespace {

CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                              static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false)));
}
std::string U8(CFTypeRef s) {
    return qv::cf::UTF8(s);
}
bool IsString(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID();
}
// Treats a missing string and an empty one alike; setLocationValue, in contrast, tells them apart.
bool Empty(CFStringRef s) {
    return s == nullptr || CFStringGetLength(s) == 0;
}
// Filters values of unknown type, such as the answers of selectors sent by name, so that a
// non-string never reaches string code.
CFStringRef StringOf(id v) {
    return IsString(v) ? static_cast<CFStringRef>(v) : nullptr;
}
bool SameText(CFStringRef a, CFStringRef b) {
    return U8(a) == U8(b);
}

// A literal address is never looked up as a name.
bool IsAddressLiteral(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms that inet_pton writes here.
    unsigned char buffer[16];
    std::string h = host;
    // URLs put IPv6 addresses in brackets, which inet_pton refuses: "[::1]" is tested as "::1".
    // The length test keeps a bare "[]" from being cut to nothing.
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
    }
    return inet_pton(AF_INET, h.c_str(), buffer) == 1 || inet_pton(AF_INET6, h.c_str(), buffer) == 1;
}

// These are the keys of mInfoDict. The names the fields are bound to differ, and setLocationValue
// maps one to the other, so a new value needs an entry in both places and in valueForKey.
const CFStringRef kLocation = CFSTR("Location");
const CFStringRef kUser = CFSTR("User");
const CFStringRef kServer = CFSTR("Server");
const CFStringRef kDomain = CFSTR("Domain");
const CFStringRef kPath = CFSTR("Path");

// Both are shared by all handlers in the process: the seconds a name lookup may take, and a
// replacement for that lookup, where null means the real one.
double gResolveTimeout = 1.0;
ScanToNetworkFolderUIHandler::Resolver gResolver = nullptr;

} // namespace

const NSClass& ScanToNetworkFolderUIHandler::classObject() {
    using H = ScanToNetworkFolderUIHandler;
    // These selectors are sent by name from the controls, the sheet, the notification center and
    // the mount table watch. Renaming one means changing its string in setActionsToControls,
    // selectLocation or registerNotifications too.
    static const NSClass c = NSClass::make<H, Base>("ScanToNetworkFolderUIHandler")
                                 .method<&H::testDDFSettingsAction>("testDDFSettings:")
                                 .method<&H::setPasswordStatus>("setPasswordStatus:")
                                 .method<&H::selectLocation>("selectLocation:")
                                 .method<&H::closeSMBrowserPanel>("closeSMBrowserPanel:")
                                 .method<&H::displayMoreInfoPanel>("displayMoreInfoPanel:")
                                 .method<&H::closeMoreInfoPanel>("closeMoreInfoPanel:")
                                 .method<&H::controlTextDidChange>("controlTextDidChange:")
                                 .method<&H::sheetDidEnd>("sheetDidEnd:returnCode:contextInfo:")
                                 .method<&H::SMBVolumeMounted>("SMBVolumeMounted:")
                                 .method<&H::windowDidUpdate>("windowDidUpdate:")
                                 .method<&H::displayName>("displayName")
                                 .method<&H::setDisplayName>("setDisplayName:")
                                 .method<&H::userName>("userName")
                                 .method<&H::setUserName>("setUserName:")
                                 .method<&H::smbServer>("smbServer")
                                 .method<&H::setSmbServer>("setSmbServer:")
                                 .method<&H::smbDomain>("smbDomain")
                                 .method<&H::setSmbDomain>("setSmbDomain:")
                                 .method<&H::smbPath>("smbPath")
                                 .method<&H::setSmbPath>("setSmbPath:");
    return c;
}
QV_REGISTER_CLASS(ScanToNetworkFolderUIHandler);

void ScanToNetworkFolderUIHandler::setResolverForTesting(Resolver resolver) {
    gResolver = resolver;
}

// Puts the given device interface, profile and bundle in place of those that initialize finds. The
// password and PIN fields are bound to the profile object itself, so the controls are bound anew;
// the Select button is refreshed because it depends on the profile as well.
void ScanToNetworkFolderUIHandler::useDeviceInterface(NSObject* device, NSObject* profile,
                                                      CFBundleRef deviceBundle) {
    m_DeviceInterfaceObject = device;
    mDDFSettingsObject = profile;
    mMainBundle = deviceBundle;
    bindControls();
    updateSelectControllButtonStatus();
}

void ScanToNetworkFolderUIHandler::setResolveTimeout(double seconds) {
    // Zero or a negative time falls back to one second.
    gResolveTimeout = seconds > 0 ? seconds : 1.0;
}

// The mount table watch does not retain its target, and the bindings refer to this object, so both
// must end before its memory goes.
ScanToNetworkFolderUIHandler::~ScanToNetworkFolderUIHandler() {
    unRegisterNotifications();
    unBindControls();
}

// ---- location values ----
CFStringRef ScanToNetworkFolderUIHandler::locationValue(CFStringRef key) {
    if (!mInfoDict) {
        return nullptr;
    }
    // The string is borrowed from the dictionary and is valid only until its key is set again or
    // removed.
    return StringOf(CFDictionaryGetValue(mInfoDict, key));
}

// The one way to write the five location values. The bound field follows through the will-change
// and did-change pair around the write, and the Select button is refreshed last, when the
// dictionary is up to date. Null removes the key, while an empty string is kept as a value.
void ScanToNetworkFolderUIHandler::setLocationValue(CFStringRef key, CFStringRef value) {
    if (!mInfoDict) {
        mInfoDict = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    }
    static const std::pair<CFStringRef, CFStringRef> kProperties[] = {{kLocation, CFSTR("displayName")},
                                                                      {kUser, CFSTR("userName")},
                                                                      {kServer, CFSTR("smbServer")},
                                                                      {kDomain, CFSTR("smbDomain")},
                                                                      {kPath, CFSTR("smbPath")}};
    // Stays null for a key outside the table, so callers must pass one of the five constants.
    CFStringRef property = nullptr;
    for (const auto& [k, p] : kProperties) {
        if (CFEqual(k, key)) {
            property = p;
        }
    }
    NSWillChangeValueForKey(this, property);
    if (value != nullptr) {
        // The copy keeps a mutable string of the caller from changing the stored value without a
        // notification. The dictionary retains it, so the reference made here is released.
        CFStringRef copy = CFStringCreateCopy(nullptr, value);
        CFDictionarySetValue(mInfoDict, key, copy);
        CFRelease(copy);
    } else {
        CFDictionaryRemoveValue(mInfoDict, key);
    }
    NSDidChangeValueForKey(this, property);
    updateSelectControllButtonStatus();
}

CFStringRef ScanToNetworkFolderUIHandler::displayName() {
    return locationValue(kLocation);
}
void ScanToNetworkFolderUIHandler::setDisplayName(CFStringRef v) {
    setLocationValue(kLocation, v);
}
CFStringRef ScanToNetworkFolderUIHandler::userName() {
    CFStringRef v = locationValue(kUser);
    if (v == nullptr) {
        return nullptr;
    }
    // The stored name may carry percent escapes, so "a%20b" reads as "a b". If the text cannot be
    // decoded, it is answered as stored.
    CFStringRef plain = CFURLCreateStringByReplacingPercentEscapes(nullptr, v, CFSTR(""));
    return plain ? static_cast<CFStringRef>(CFAutorelease(plain)) : v;
}
void ScanToNetworkFolderUIHandler::setUserName(CFStringRef v) {
    setLocationValue(kUser, v);
}
CFStringRef ScanToNetworkFolderUIHandler::smbServer() {
    return locationValue(kServer);
}
void ScanToNetworkFolderUIHandler::setSmbServer(CFStringRef v) {
    setLocationValue(kServer, v);
}
CFStringRef ScanToNetworkFolderUIHandler::smbDomain() {
    return locationValue(kDomain);
}
void ScanToNetworkFolderUIHandler::setSmbDomain(CFStringRef v) {
    setLocationValue(kDomain, v);
}
CFStringRef ScanToNetworkFolderUIHandler::smbPath() {
    return locationValue(kPath);
}
void ScanToNetworkFolderUIHandler::setSmbPath(CFStringRef v) {
    setLocationValue(kPath, v);
}

// Gives the bound fields their values by name and goes through the getters, so the user name
// arrives decoded. An unknown key answers null.
id ScanToNetworkFolderUIHandler::valueForKey(CFStringRef key) {
    std::string k = U8(key);
    if (k == "displayName") {
        return displayName();
    }
    if (k == "userName") {
        return userName();
    }
    if (k == "smbServer") {
        return smbServer();
    }
    if (k == "smbDomain") {
        return smbDomain();
    }
    if (k == "smbPath") {
        return smbPath();
    }
    return nullptr;
}

// ---- activation ----
void ScanToNetworkFolderUIHandler::populateViewControls() {
    // Without a resource id the next writeProfile adds a new entry to the device instead of
    // changing the previous one.
    mResourceID = nullptr;
    mDataSource = nullptr;
    // The bindings refer to the profile and to the values cleared below, so they are undone first.
    unBindControls();
    mInfoDict = nullptr;
    if (mMoreInfoPanel) {
        mMoreInfoPanel->orderOut(nullptr);
    }
    mMoreInfoPanel = nullptr;
    mWinController = nullptr;
    // Both flags at true mean that no choice from the browser or the PIN control is waiting to be
    // written.
    mIsBrowerChangeApplied = true;
    mIsPINChangeApplied = true;
    mDDFSettingsObject = nullptr;
    doInitialSettings();
}

// The order matters: the outlets are checked before they are used, and initialize finds the
// profile before bindControls ties the password and PIN fields to it. The changed mark is cleared
// last, so that nothing set up here counts as an edit.
void ScanToNetworkFolderUIHandler::doInitialSettings() {
    testOutlets();
    setupInitialControls();
    setFormatters();
    setActionsToControls();
    initialize();
    bindControls();
    updateSelectControllButtonStatus();
    // sheetDidEnd enables the button once a folder has been chosen.
    setTestButtonEnableStatus(false);
    setIsSettingsChanged(false);
}

// Stops at the first missing outlet with its name, so that later code can use these controls
// without a null test. The more-info and test buttons are not listed; the code that uses them
// tests for null itself.
void ScanToNetworkFolderUIHandler::testOutlets() {
    const std::pair<const void*, const char*> outlets[] = {
        {mChooseLocationControl, "mChooseLocationControl"},
        {mPINControl, "mPINControl"},
        {mPINPasswordControl, "mPINPasswordControl"},
        {mMoreInfoView, "mMoreInfoView"},
        {mMoreInfoOKControl, "mMoreInfoOKControl"},
        {mMoreInfoNextControl, "mMoreInfoNextControl"},
        {mSMBMoreInfoView, "mSMBMoreInfoView"},
        {mSMBMoreInfoPreviousControl, "mSMBMoreInfoPreviousControl"},
        {mSMBMoreInfoOKControl, "mSMBMoreInfoOKControl"},
        {mSMBBrowserPanel, "mSMBBrowserPanel"},
        {mScanToNetworkView, "mScanToNetworkView"},
        {mSMBOutlineView, "mSMBOutlineView"},
        {mSMBBrowserView, "mSMBBrowserView"},
        {mServerControl, "mServerControl"},
        {mDomainControl, "mDomainControl"},
        {mUserControl, "mUserControl"},
        {mPasswordControl, "mPasswordControl"},
        {mPathControl, "mPathControl"},
        {mLocationControl, "mLocationControl"},
        {mSelectControl, "mSelectControl"},
        {mCancelControl, "mCancelControl"},
        {mEnclosedPINObjectView, "mEnclosedPINObjectView"},
    };
    for (const auto& [outlet, name] : outlets) {
        if (outlet == nullptr) {
            NSException::raise(NSInternalInconsistencyException, CFSTR("outlet is not connected for %s"),
                               name);
        }
    }
}

void ScanToNetworkFolderUIHandler::setupInitialControls() {
    mPINControl->selectCellAtRow(0, 0);
    mPINPasswordControl->setEnabled(false);
    // Matches the row selected above; setPasswordStatus compares later choices with it to see
    // whether anything changed.
    PIN_AppliedValue = 0;
}

// Limits the PIN field to digits and a width of four while the user types. The text is still
// checked by validatePIN before a write.
void ScanToNetworkFolderUIHandler::setFormatters() {
    auto* formatter = NSAutorelease(MV_NAME(STKCustomTextFormatter)::alloc()->init());
    int four = 4;
    CFNumberRef width = CFNumberCreate(nullptr, kCFNumberIntType, &four);
    formatter->setMaximumWidth(width);
    CFRelease(width);
    formatter->setAllowNumberOnly(true);
    mPINPasswordControl->setFormatter(formatter);
}

void ScanToNetworkFolderUIHandler::setActionsToControls() {
    // A missing control is skipped. The action string must match a selector registered in
    // classObject.
    auto connect = [this](NSControl* control, const char* action) {
        if (control != nullptr) {
            control->setTarget(NSId(this));
            control->setAction(sel_registerName(action));
        }
    };
    // The three buttons share one action, which tells the opening button from the two page buttons
    // by its tag.
    connect(mMoreInfoButton, "displayMoreInfoPanel:");
    connect(mMoreInfoNextControl, "displayMoreInfoPanel:");
    connect(mSMBMoreInfoPreviousControl, "displayMoreInfoPanel:");
    connect(mMoreInfoOKControl, "closeMoreInfoPanel:");
    connect(mSMBMoreInfoOKControl, "closeMoreInfoPanel:");
    connect(mTestSettingButton, "testDDFSettings:");
    connect(mPINControl, "setPasswordStatus:");
    connect(mChooseLocationControl, "selectLocation:");
    connect(mSelectControl, "closeSMBrowserPanel:");
    connect(mCancelControl, "closeSMBrowserPanel:");
    // The PIN field goes into its container.
    if (mPINPasswordControl->superview() != mEnclosedPINObjectView) {
        // Removing the field drops its superview's reference, so this one keeps it alive until the
        // container has taken it.
        NSRef<NSTextField*> keep(mPINPasswordControl);
        mPINPasswordControl->removeFromSuperview();
        mEnclosedPINObjectView->addSubview(mPINPasswordControl);
    }
}

// Walks from the printer connection to the model name, the model's bundle, its principal class,
// the device interface and finally the profile. Any missing link ends the walk and leaves the
// later members null; applyDDFSettings and testDDFSettings then answer false. The profile is not
// reset here but in populateViewControls.
void ScanToNetworkFolderUIHandler::initialize() {
    OVKPrinterConnectionProtocol* connection =
        m_ibPluginController ? OVKPrinterConnection(m_ibPluginController->printerConnection()) : nullptr;
    m_ServiceInfo = connection ? connection->resolvedServiceInfo() : nullptr;
    m_DeviceInterfaceObject = nullptr;
    mSTKDeviceRESTInterfaceClassName = nullptr;
    CFStringRef model = connection ? connection->modelName() : nullptr;
    mMainBundle = Utility::deviceDMFBundleForProduct(model);
    if (mMainBundle == nullptr) {
        return;
    }
    mSTKDeviceRESTInterfaceClassName = Utility::principalClassOfBundle(mMainBundle);
    const NSClass* principal = mSTKDeviceRESTInterfaceClassName;
    // The class comes from a bundle loaded at run time, so each selector is tested before it is
    // sent.
    if (principal == nullptr || !QVClassRespondsToSelector(principal, QV_SEL("ddfDIWithServiceInfo:"))) {
        return;
    }
    m_DeviceInterfaceObject = NSObjectCast<NSObject>(
        QVPerformClassSelector(principal, QV_SEL("ddfDIWithServiceInfo:"), NSId(m_ServiceInfo.get())));
    if (!m_DeviceInterfaceObject) {
        return;
    }
    const NSClass* deviceClass = m_DeviceInterfaceObject->objcClass();
    if (!QVClassRespondsToSelector(deviceClass, QV_SEL("DDFSettingsClass"))) {
        return;
    }
    // The device class answers the name of its settings class as a string, which is looked up and
    // then asked for the profile object.
    CFStringRef settingsName = StringOf(QVPerformClassSelector(deviceClass, QV_SEL("DDFSettingsClass")));
    const NSClass* settingsClass = settingsName ? NSClassFromString(settingsName) : nullptr;
    if (settingsClass != nullptr && QVClassRespondsToSelector(settingsClass, QV_SEL("ddfSettings"))) {
        mDDFSettingsObject =
            NSObjectCast<NSObject>(QVPerformClassSelector(settingsClass, QV_SEL("ddfSettings")));
    }
}

// Can be called again at any time, as it first undoes the old bindings. The location fields are
// bound to this object, the password and PIN to the profile; without a profile these two stay
// unbound.
void ScanToNetworkFolderUIHandler::bindControls() {
    unBindControls();
    auto bind = [this](NSTextField* field, NSObject* object, CFStringRef key) {
        if (field != nullptr && object != nullptr) {
            bindings_.push_back(NSRef<QVValueBinding*>::adopt(QVValueBinding::bind(field, object, key)));
        }
    };
    bind(mLocationControl, this, CFSTR("displayName"));
    bind(mUserControl, this, CFSTR("userName"));
    bind(mServerControl, this, CFSTR("smbServer"));
    bind(mDomainControl, this, CFSTR("smbDomain"));
    bind(mPathControl, this, CFSTR("smbPath"));
    if (mDDFSettingsObject) {
        bind(mPasswordControl, mDDFSettingsObject, CFSTR("password"));
        bind(mPINPasswordControl, mDDFSettingsObject, CFSTR("personalIdentificationNumber"));
    }
    // As the field's delegate this object gets controlTextDidChange, which marks the settings as
    // changed when a PIN is typed.
    mPINPasswordControl->setDelegate(NSId(this));
}

void ScanToNetworkFolderUIHandler::unBindControls() {
    for (NSRef<QVValueBinding*>& b : bindings_) {
        if (b) {
            // Each binding is undone explicitly, since dropping the reference alone need not end
            // it.
            b->unbind();
        }
    }
    bindings_.clear();
}

void ScanToNetworkFolderUIHandler::updateSelectControllButtonStatus() {
    if (mSelectControl == nullptr) {
        return;
    }
    // The four values a chosen folder gives; the location name is typed in the form, which the sheet
    // keeps from the user while it is open.
    bool all = mDDFSettingsObject && mInfoDict;
    // Presence of the key counts, not its text, so an empty domain passes. The test of "all" comes
    // first and keeps a null dictionary from being asked.
    for (CFStringRef key : {kUser, kServer, kDomain, kPath}) {
        all = all && CFDictionaryContainsKey(mInfoDict, key);
    }
    mSelectControl->setEnabled(all);
}

void ScanToNetworkFolderUIHandler::setTestButtonEnableStatus(bool enabled) {
    if (mTestSettingButton != nullptr) {
        mTestSettingButton->setEnabled(enabled);
    }
}

// ---- the profile ----
NSInteger ScanToNetworkFolderUIHandler::selectedPINRow() const {
    // Without the control the answer is 0, the same as "no PIN".
    return mPINControl ? mPINControl->selectedRow() : 0;
}

// The profile's class depends on the device's bundle, so a setter it does not have is passed over
// silently. The name must include the colon.
void ScanToNetworkFolderUIHandler::setProfileValue(const char* setter, CFStringRef value) {
    SEL sel = sel_registerName(setter);
    if (mDDFSettingsObject && mDDFSettingsObject->respondsToSelector(sel)) {
        mDDFSettingsObject->performSelector(sel, value);
    }
}

// Copies the form's values into the profile: server "nas" and path "Data/a" give the folder
// "\\nas\Data\a". It runs at the start of each validation, so the profile is current before it is
// checked and written.
void ScanToNetworkFolderUIHandler::updateDDFSettings() {
    if (!mDDFSettingsObject) {
        return;
    }
    // "\\server" and "\component" for each component of the path.
    std::string folder = "\\\\" + U8(smbServer());
    std::string path = U8(smbPath());
    size_t i = 0;
    // An empty path takes one turn with an empty component and adds nothing. Doubled, leading and
    // trailing slashes are skipped the same way, so "/Data//a/" gives "\Data\a".
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        std::string c = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (!c.empty()) {
            folder += "\\" + c;
        }
        if (j == std::string::npos) {
            break;
        }
        i = j + 1;
    }
    setProfileValue("setFolderPath:", Str(folder));
    CFStringRef domain = smbDomain();
    CFStringRef user = userName();
    // With domain "WORKGROUP" and user "x" the profile gets "WORKGROUP\x"; without a domain it
    // gets the user alone. setUserNameToControl takes the prefix off again.
    setProfileValue("setUserName:", !Empty(domain) ? Str(U8(domain) + "\\" + U8(user)) : user);
    setProfileValue("setDisplayName:", displayName());
    // Clears a PIN entered earlier, so that it is not sent along when the user has chosen none.
    if (selectedPINRow() == 0) {
        setProfileValue("setPersonalIdentificationNumber:", CFSTR(""));
    }
}

CFErrorRef ScanToNetworkFolderUIHandler::validatePIN() {
    return Base::validatePIN(selectedPINRow(),
                             mPINPasswordControl ? mPINPasswordControl->stringValue() : nullptr, mMainBundle);
}

// Also brings the profile up to date, so a check changes it. Without a profile the answer is true,
// which is why the callers test for one themselves.
bool ScanToNetworkFolderUIHandler::isValidDDFSettings(bool show) {
    if (!mDDFSettingsObject) {
        return true;
    }
    updateDDFSettings();
    CFErrorRef error = validatePIN();
    // The profile's own check runs only if the PIN passed, so the user sees one error at a time.
    if (error == nullptr && mDDFSettingsObject->respondsToSelector(QV_SEL("validate"))) {
        id answer = mDDFSettingsObject->performSelector(QV_SEL("validate"));
        // The selector's answer is untyped; only a CFError counts as a failure.
        error = answer && CFGetTypeID(answer) == CFErrorGetTypeID()
                    ? static_cast<CFErrorRef>(const_cast<void*>(answer))
                    : nullptr;
    }
    if (error == nullptr) {
        return true;
    }
    if (show) {
        displayAlertWithError(error);
    }
    return false;
}

// Changes the entry named by mResourceID, or adds one and keeps the id the device made, so that
// the next write changes that same entry. Answers the device's error or null. Both the device
// interface and the profile must exist, which the two callers check.
CFErrorRef ScanToNetworkFolderUIHandler::writeProfile() {
    id answer = nullptr;
    if (mResourceID) {
        CFStringRef last = static_cast<CFStringRef>(CFAutorelease(
            CFURLCreateStringByReplacingPercentEscapes(nullptr, Str(U8(mResourceID.get())), CFSTR(""))));
        std::string rid = U8(last);
        // Keeps what follows the last slash: "/ddf/12" gives "12", and an id without a slash stays
        // whole.
        rid = rid.substr(rid.find_last_of('/') == std::string::npos ? 0 : rid.find_last_of('/') + 1);
        if (m_DeviceInterfaceObject->respondsToSelector(QV_SEL("editDDFSettingForResourceID:resourceID:"))) {
            answer = m_DeviceInterfaceObject->performSelector(
                QV_SEL("editDDFSettingForResourceID:resourceID:"), NSId(mDDFSettingsObject.get()), Str(rid));
        }
    } else if (m_DeviceInterfaceObject->respondsToSelector(QV_SEL("addNewDDFSetting:resourceID:"))) {
        // The device interface writes the new id through this pointer; it stays null if none was
        // made.
        CFStringRef made = nullptr;
        answer = m_DeviceInterfaceObject->performSelector(
            QV_SEL("addNewDDFSetting:resourceID:"), NSId(mDDFSettingsObject.get()), static_cast<id>(&made));
        if (made != nullptr) {
            // The device interface hands over the id it made.
            mResourceID = NSRef<CFStringRef>::adopt(made);
        }
    } else {
        return nullptr;
    }
    return answer && CFGetTypeID(answer) == CFErrorGetTypeID()
               ? static_cast<CFErrorRef>(const_cast<void*>(answer))
               : nullptr;
}

// Makes the present state the one later edits are compared with; setPasswordStatus reads the PIN
// row stored here.
void ScanToNetworkFolderUIHandler::recordSuccessfulWrite() {
    setIsSettingsChanged(false);
    PIN_AppliedValue = selectedPINRow();
    mIsBrowerChangeApplied = true;
    mIsPINChangeApplied = true;
}

// Validates, writes and only then records the state, so after a failure the settings still count
// as changed and can be applied again.
bool ScanToNetworkFolderUIHandler::applyDDFSettings() {
    if (!m_DeviceInterfaceObject || !mDDFSettingsObject) {
        return false;
    }
    if (!isValidDDFSettings(true)) {
        return false;
    }
    // Covers the write and its alert: an autoreleased error stays valid until it has been shown
    // and goes when the method returns.
    NSAutoreleasePool pool;
    CFErrorRef error = writeProfile();
    if (error != nullptr) {
        displayAlertWithError(error);
        return false;
    }
    recordSuccessfulWrite();
    return true;
}

// The device tests a stored entry by its id, so the profile is written first. Every way out stops
// the progress display, and does so before the result of the write or the test is shown.
bool ScanToNetworkFolderUIHandler::testDDFSettings() {
    startIndeterminateProgressWithTitle(localizedStringForKey(CFSTR("TEST_IN_PROGRESS_MESSAGE")));
    if (!m_DeviceInterfaceObject || !mDDFSettingsObject || !isValidDDFSettings(true)) {
        stopIndeterminateProgress();
        return false;
    }
    CFErrorRef error = writeProfile();
    if (error != nullptr) {
        stopIndeterminateProgress();
        displayAlertWithError(error);
        return false;
    }
    std::string rid = U8(mResourceID.get());
    // As in writeProfile, only the part after the last slash is the id the device expects. The id
    // may be new, from the write just done.
    rid = rid.substr(rid.find_last_of('/') == std::string::npos ? 0 : rid.find_last_of('/') + 1);
    id answer =
        !rid.empty() && m_DeviceInterfaceObject->respondsToSelector(QV_SEL("testDDFSettingWithResourceID:"))
            ? m_DeviceInterfaceObject->performSelector(QV_SEL("testDDFSettingWithResourceID:"), Str(rid))
            : nullptr;
    stopIndeterminateProgress();
    error = answer && CFGetTypeID(answer) == CFErrorGetTypeID()
                ? static_cast<CFErrorRef>(const_cast<void*>(answer))
                : nullptr;
    if (error != nullptr) {
        displayAlertWithError(error);
        return false;
    }
    displayAlert(localizedStringForKey(CFSTR("SCAN_TO_NETWORK_FOLDER_")),
                 localizedStringForKey(CFSTR("NETWORK_SETTINGS_SUCCESS")));
    return true;
}

void ScanToNetworkFolderUIHandler::testDDFSettingsAction(id) {
    NSRef<ScanToNetworkFolderUIHandler*> keep(this);
    if (testDDFSettings()) {
        // The test has written the profile, so the settings count as applied from here on.
        recordSuccessfulWrite();
    }
}

// ---- the form's events ----
void ScanToNetworkFolderUIHandler::controlTextDidChange(id) {
    setIsSettingsChanged(true);
}

// Choosing "no PIN" empties the field and the profile. The changed mark is then worked out again:
// with row 0 applied, choosing row 1 sets it, and going back to row 0 clears it, unless a folder
// choice is still waiting to be written.
void ScanToNetworkFolderUIHandler::setPasswordStatus(id) {
    NSInteger row = selectedPINRow();
    if (row == 0) {
        mPINPasswordControl->setStringValue(CFSTR(""));
        setProfileValue("setPersonalIdentificationNumber:", CFSTR(""));
    }
    mPINPasswordControl->setEnabled(row != 0);
    if (row == PIN_AppliedValue && mIsBrowerChangeApplied) {
        mIsPINChangeApplied = true;
        setIsSettingsChanged(false);
    } else {
        mIsPINChangeApplied = false;
        setIsSettingsChanged(true);
    }
}

void ScanToNetworkFolderUIHandler::deselectSMBFolder() {
    if (mSMBOutlineView != nullptr) {
        mSMBOutlineView->deselectAll(nullptr);
    }
}

void ScanToNetworkFolderUIHandler::displayMoreInfoPanel(id sender) {
    // The panel is made on first use, in the size of the second page, and then kept until
    // populateViewControls drops it.
    if (!mMoreInfoPanel) {
        NSRect content = mSMBMoreInfoView->frame();
        mMoreInfoPanel = NSRef<NSWindow*>::adopt(NSPanel::alloc()->initWithContentRect(
            NSMakeRect(0, 0, content.size.width, content.size.height),
            NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask, NSBackingStoreBuffered,
            true));
        mMoreInfoPanel->setTitle(Common::localizedStringForString(CFSTR("MOREINFO_TITLE")));
    }
    auto* control = NSObjectCast<NSControl>(sender);
    NSView* current = mMoreInfoPanel->contentView();
    bool visible = mMoreInfoPanel->isVisible();
    NSView* page = nullptr;
    // The form's button starts at the first page, but if the panel is already open it leaves the
    // page being read. The other buttons switch to the page not shown.
    if (control != nullptr && control->tag() == 15) {
        page = visible && (current == mMoreInfoView || current == mSMBMoreInfoView) ? current : mMoreInfoView;
    } else {
        page = current == mMoreInfoView ? mSMBMoreInfoView : mMoreInfoView;
    }
    if (page != current) {
        mMoreInfoPanel->setContentView(page);
    }
    bool first = page == mMoreInfoView;
    // Return goes to the OK button of the page on display; the other one gives it up, so that a
    // hidden button does not claim the key.
    mMoreInfoOKControl->setKeyEquivalent(first ? CFSTR("\r") : CFSTR(""));
    mSMBMoreInfoOKControl->setKeyEquivalent(first ? CFSTR("") : CFSTR("\r"));
    mMoreInfoPanel->setDefaultButton(first ? mMoreInfoOKControl : mSMBMoreInfoOKControl);
    // Centred only when it was not visible, so that changing pages does not move a panel the user
    // has placed.
    if (!visible) {
        mMoreInfoPanel->center();
    }
    mMoreInfoPanel->makeKeyAndOrderFront(nullptr);
}

void ScanToNetworkFolderUIHandler::closeMoreInfoPanel(id) {
    if (!mMoreInfoPanel) {
        return;
    }
    if (mMoreInfoPanel->isMiniaturized()) {
        mMoreInfoPanel->close();
    } else {
        mMoreInfoPanel->orderOut(nullptr);
    }
}

// ---- the browser sheet ----
CFStringRef ScanToNetworkFolderUIHandler::fieldText(NSTextField* field) {
    return field ? field->stringValue() : CFSTR("");
}

// Keeps the texts of the five fields for sheetDidEnd, which puts them back on cancel and compares
// with them on select. They are copies, since the fields change while the sheet is open; a missing
// text is kept as an empty one.
void ScanToNetworkFolderUIHandler::snapshotLocation() {
    auto copy = [](CFStringRef s) {
        return NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, s ? s : CFSTR("")));
    };
    Display_Name = copy(fieldText(mLocationControl));
    Server = copy(fieldText(mServerControl));
    Domain = copy(fieldText(mDomainControl));
    User = copy(fieldText(mUserControl));
    Path = copy(fieldText(mPathControl));
}

void ScanToNetworkFolderUIHandler::selectLocation(id) {
    if (mSMBBrowserPanel == nullptr) {
        return;
    }
    NSRef<ScanToNetworkFolderUIHandler*> keep(this);
    initializeBrowser();
    snapshotLocation();
    sheetOpen_ = true;
    if (NSWindow* main = NSApp->mainWindow()) {
        NSApp->beginSheet(mSMBBrowserPanel, main, NSId(this), QV_SEL("sheetDidEnd:returnCode:contextInfo:"),
                          nullptr);
    }
    // The list is watched only while the sheet is in use; sheetDidEnd stops it again.
    registerNotifications();
}

void ScanToNetworkFolderUIHandler::initializeBrowser() {
    if (!mInfoDict) {
        mInfoDict = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    }
    // The data source is made once and used again each time the sheet opens, until
    // populateViewControls drops it.
    if (!mDataSource) {
        mDataSource = NSRef<STKDataSource*>::adopt(STKDataSource::alloc()->initWithContoller(this));
        mSMBOutlineView->setDataSource(mDataSource.get());
    }
    setUserNameToControl();
    mSelectControl->setKeyEquivalent(CFSTR("\r"));
    mSMBBrowserPanel->setDefaultButton(mSelectControl);
    // "\033" is Escape, so the sheet can be cancelled by key just as Return confirms it.
    mCancelControl->setKeyEquivalent(CFSTR("\033"));
    CFDictionaryRef list = currentVolumesToBeListed();
    mDataSource->setContent(list, groupOrder());
    mSMBOutlineView->reloadData();
    expandAllItemsInOutlineView();
    // Row 0 is the title of the first group, so row 1 is its first folder. That holds only after
    // the groups have been expanded.
    mSMBOutlineView->selectRow(1);
}

// The titles double as the keys of the dictionary from currentVolumesToBeListed, so both must use
// the same localized strings. This computer's folders come first.
CFArrayRef ScanToNetworkFolderUIHandler::groupOrder() {
    const void* keys[] = {localizedStringForKey(CFSTR("STK_LOCAL")),
                          localizedStringForKey(CFSTR("STK_NETWORK"))};
    return static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, keys, 2, &kCFTypeArrayCallBacks)));
}

// Takes the domain off the profile's user name: "WORKGROUP\x" becomes "x". updateDDFSettings puts
// it back from the domain field; a name without a backslash is left alone.
void ScanToNetworkFolderUIHandler::setUserNameToControl() {
    if (!mDDFSettingsObject || !mDDFSettingsObject->respondsToSelector(QV_SEL("userName"))) {
        return;
    }
    std::string user = U8(mDDFSettingsObject->performSelector(QV_SEL("userName")));
    size_t slash = user.find('\\');
    if (!user.empty() && slash != std::string::npos) {
        setProfileValue("setUserName:", Str(user.substr(slash + 1)));
    }
}

// Maps the two group titles to arrays of folder paths. A group without folders is left out, so no
// empty title appears, and the result may be an empty dictionary but not null.
CFDictionaryRef ScanToNetworkFolderUIHandler::currentVolumesToBeListed() {
    CFMutableDictionaryRef out = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
    // This computer's folders are of use to the device only if they can be reached over SMB, so
    // they are listed only when sharing is on.
    if (isSMBSharingEnabledForLocalHost()) {
        CFMutableArrayRef local = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        GetLocalSharePoints(local);
        if (CFArrayGetCount(local) > 0) {
            CFDictionarySetValue(out, localizedStringForKey(CFSTR("STK_LOCAL")), local);
        }
        CFRelease(local);
    }
    CFArrayRef mounted = Utilities::mountedSMBPaths();
    if (mounted != nullptr && CFArrayGetCount(mounted) > 0) {
        CFDictionarySetValue(out, localizedStringForKey(CFSTR("STK_NETWORK")), mounted);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(out));
}

// The row numbers grow while the loop runs: with groups of 3 and 2 folders, opening row 0 moves
// the second title to row 4, which the loop reaches later. Rows that do not exist give null and
// are skipped.
void ScanToNetworkFolderUIHandler::expandAllItemsInOutlineView() {
    if (!mDataSource) {
        return;
    }
    NSInteger total = mDataSource->totalItemsInTableView();
    for (NSInteger row = 0; row < total; ++row) {
        id item = mSMBOutlineView->itemAtRow(row);
        if (item != nullptr) {
            mSMBOutlineView->expandItem(item, true);
        }
    }
}

// Rebuilds the list when the sheet becomes key or the mount table changes, so newly mounted shares
// appear without reopening it. Before the first opening there is no data source and nothing to do.
void ScanToNetworkFolderUIHandler::SMBVolumeMounted(id) {
    if (!mDataSource) {
        return;
    }
    // The selection is noted as a row number before the reload, which may lose it. It is set again
    // only if that row still exists and is not selected already.
    NSInteger selected = mSMBOutlineView->selectedRow();
    mDataSource->setContent(currentVolumesToBeListed(), groupOrder());
    mSMBOutlineView->reloadData();
    expandAllItemsInOutlineView();
    if (selected >= 0 && selected < mSMBOutlineView->numberOfRows() &&
        mSMBOutlineView->selectedRow() != selected) {
        mSMBOutlineView->selectRow(selected);
    }
}

void ScanToNetworkFolderUIHandler::windowDidUpdate(id) {
    SMBVolumeMounted(nullptr);
}

void ScanToNetworkFolderUIHandler::registerNotifications() {
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    center->addObserver(this, QV_SEL("SMBVolumeMounted:"), NSWindowDidBecomeKeyNotification,
                        NSId(mSMBBrowserPanel));
    MVWatchMountTable(this, QV_SEL("SMBVolumeMounted:"));
}

// Runs from the destructor as well as from sheetDidEnd, so it must cope with nothing being
// registered.
void ScanToNetworkFolderUIHandler::unRegisterNotifications() {
    NSNotificationCenter::defaultCenter()->removeObserver(this, NSWindowDidBecomeKeyNotification, nullptr);
    MVUnwatchMountTable(this);
}

// Turns the button's tag into the sheet's return code, 0 for select and 1 for cancel, on which
// sheetDidEnd acts. A sender with another tag leaves the sheet open.
void ScanToNetworkFolderUIHandler::closeSMBrowserPanel(id sender) {
    auto* control = NSObjectCast<NSControl>(sender);
    if (control == nullptr || mSMBBrowserPanel == nullptr) {
        return;
    }
    if (control->tag() == 2010) {
        NSApp->endSheet(mSMBBrowserPanel, 0);
    } else if (control->tag() == 2011) {
        NSApp->endSheet(mSMBBrowserPanel, 1);
    }
}

void ScanToNetworkFolderUIHandler::sheetDidEnd(id, id returnCode, id) {
    // The code arrives as a number object. Anything else leaves -1, and the method then returns
    // without closing the sheet or touching the values.
    long code = -1;
    if (returnCode != nullptr && CFGetTypeID(returnCode) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(returnCode), kCFNumberLongType, &code);
    }
    NSRef<ScanToNetworkFolderUIHandler*> keep(this);
    if (code == 1) {
        // The fields get their texts back (the bindings carry the values to them).
        setDisplayName(Display_Name);
        setSmbServer(Server);
        setSmbDomain(Domain);
        setUserName(User);
        setSmbPath(Path);
        // The changed mark goes only if no earlier folder or PIN choice is still waiting to be
        // written.
        if (isSettingsChanged() && mIsBrowerChangeApplied && mIsPINChangeApplied) {
            setIsSettingsChanged(false);
        }
    } else if (code == 0) {
        // The fields are compared with the texts kept when the sheet opened, so confirming the
        // same folder does not count as a change.
        bool differs = !SameText(fieldText(mLocationControl), Display_Name) ||
                       !SameText(fieldText(mServerControl), Server) ||
                       !SameText(fieldText(mDomainControl), Domain) ||
                       !SameText(fieldText(mUserControl), User) || !SameText(fieldText(mPathControl), Path);
        if (differs) {
            setIsSettingsChanged(true);
            mIsBrowerChangeApplied = false;
        }
        setTestButtonEnableStatus(true);
    } else {
        return;
    }
    Display_Name = Server = Domain = User = Path = nullptr;
    sheetOpen_ = false;
    // Ending a sheet does not hide its window, so that is done here.
    mSMBBrowserPanel->orderOut(nullptr);
    unRegisterNotifications();
}

// ---- from a chosen folder to the location ----
void ScanToNetworkFolderUIHandler::setInformationFromSelectedPath(CFStringRef path) {
    if (path == nullptr) {
        return;
    }
    CFStringRef url = Utilities::volumeURLStringForPath(path);
    if (url == nullptr) {
        return;
    }
    // Escapes are decoded first because handleSMBFolderSelection escapes the whole text again;
    // otherwise "%20" would end up escaped twice.
    CFStringRef plain = CFURLCreateStringByReplacingPercentEscapes(nullptr, url, CFSTR(""));
    if (plain == nullptr) {
        return;
    }
    handleSMBFolderSelection(static_cast<CFStringRef>(CFAutorelease(plain)));
}

void ScanToNetworkFolderUIHandler::localFolderSelected() {
    // This computer's login name: Samba's accounts are its users' login names.
    struct passwd* pw = getpwuid(geteuid());
    // The effective user's name is used, or an empty one if the account has no entry. The server
    // below is this computer's address, empty if it is not known.
    setUserName(Str(pw && pw->pw_name ? pw->pw_name : ""));
    setSmbDomain(Common::localDomainName());
    CFStringRef address = Common::hostIPAddress();
    setSmbServer(address ? address : CFSTR(""));
}

// Reduces a host name to the part a service lookup needs; a name without a dot is returned
// unchanged.
CFStringRef ScanToNetworkFolderUIHandler::getHostName(CFStringRef host) {
    std::string h = U8(host);
    std::vector<std::string> labels;
    size_t i = 0;
    while (true) {
        size_t j = h.find('.', i);
        labels.push_back(h.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) {
            break;
        }
        i = j + 1;
    }
    if (labels.size() < 2) {
        return host;
    }
    // Up to three labels lose the last one: "nas.local" gives "nas". Longer names lose three, the
    // service type and the domain: "nas._smb._tcp.local" gives "nas", and "my.nas._smb._tcp.local"
    // gives "my.nas".
    size_t keep = labels.size() <= 3 ? labels.size() - 1 : labels.size() - 3;
    std::string out;
    for (size_t k = 0; k < keep; ++k) {
        out += (k ? "." : "") + labels[k];
    }
    return Str(out);
}

// Answers null for an empty argument or an address that is not found; the caller then keeps the
// host name. The port plays no part. The lookup waits at most gResolveTimeout seconds, and the
// calling thread waits with it.
CFStringRef ScanToNetworkFolderUIHandler::resolvedIPAddressFor(CFStringRef name, CFStringRef domain,
                                                               CFStringRef type, int port) {
    if (Empty(name) || Empty(domain) || Empty(type)) {
        return nullptr;
    }
    (void)port;
    if (gResolver != nullptr) {
        return gResolver(name, domain, type);
    }
    std::string address = MVResolveServiceIPv4(U8(name), U8(type), U8(domain), gResolveTimeout);
    return address.empty() ? nullptr : Str(address);
}

// Fills domain, user and server from a volume's URL in one of three ways: a file URL means this
// computer, a parsed URL is read by its parts, and text that does not parse is cut up by hand. The
// path is not set here but by the data source.
void ScanToNetworkFolderUIHandler::handleSMBFolderSelection(CFStringRef volumeURL) {
    std::string s = U8(volumeURL);
    // The URL arrives decoded and may hold spaces, which the parser refuses, so it is escaped
    // first.
    CFStringRef escaped =
        CFURLCreateStringByAddingPercentEscapes(nullptr, volumeURL, nullptr, nullptr, kCFStringEncodingUTF8);
    CFURLRef url = escaped ? CFURLCreateWithString(nullptr, escaped, nullptr) : nullptr;
    if (escaped != nullptr) {
        CFRelease(escaped);
    }
    if (url != nullptr) {
        CFStringRef scheme = CFURLCopyScheme(url);
        std::string sch = U8(scheme);
        if (scheme != nullptr) {
            CFRelease(scheme);
        }
        if (sch == "file") {
            localFolderSelected();
        } else {
            // "smb://DOMAIN;USER@HOST/...": the domain and the user are the user part's.
            CFStringRef userPart = CFURLCopyUserName(url);
            std::string user = U8(userPart);
            if (userPart != nullptr) {
                CFRelease(userPart);
            }
            // "HOME;x" gives domain HOME and user x. Without a semicolon the whole part is the
            // user, and the domain becomes WORKGROUP.
            size_t semicolon = user.find(';');
            setSmbDomain(Str(semicolon == std::string::npos ? "WORKGROUP" : user.substr(0, semicolon)));
            setUserName(Str(semicolon == std::string::npos ? user : user.substr(semicolon + 1)));
            CFStringRef hostName = CFURLCopyHostName(url);
            std::string host = U8(hostName);
            if (hostName != nullptr) {
                CFRelease(hostName);
            }
            CFStringRef server = nullptr;
            // Only a name is looked up; a literal address is used as it stands. If the lookup
            // finds nothing, the host from the URL is the server.
            if (!IsAddressLiteral(host)) {
                server =
                    resolvedIPAddressFor(getHostName(Str(host)), CFSTR("local."), CFSTR("_smb._tcp."), 0);
            }
            setSmbServer(server ? server : Str(host));
        }
        CFRelease(url);
    } else if (s.compare(0, 16, "file://localhost") == 0) {
        if (mDDFSettingsObject) {
            localFolderSelected();
        }
    } else {
        std::string prefix = "smb://";
        if (s.compare(0, prefix.size(), prefix) == 0) {
            std::string rest = s.substr(prefix.size());
            size_t semicolon = rest.find(';');
            std::string domain = semicolon == std::string::npos ? "" : rest.substr(0, semicolon);
            std::string head = semicolon == std::string::npos ? "" : domain + ";";
            setSmbDomain(Str(domain));
            std::string afterHead = rest.substr(head.size());
            size_t at = afterHead.find('@');
            std::string user;
            if (at != std::string::npos) {
                user = afterHead.substr(0, at);
                setUserName(Str(user));
                afterHead = afterHead.substr(at + 1);
            }
            size_t slash = afterHead.find('/');
            setSmbServer(Str(slash == std::string::npos ? "" : afterHead.substr(0, slash)));
        }
    }
    // The password is typed again for the new folder.
    setProfileValue("setPassword:", nullptr);
    if (mPasswordControl != nullptr) {
        mPasswordControl->setStringValue(CFSTR(""));
    }
}

// ---- this computer ----
CFArrayRef ScanToNetworkFolderUIHandler::ipAddress() {
    std::vector<std::string> addresses = MVPrimaryAddresses();
    // No address gives null and not an empty array, so callers test the pointer before counting.
    if (addresses.empty()) {
        return nullptr;
    }
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& a : addresses) {
        // The array retains each string, so it may outlive the autoreleased one made by Str.
        CFArrayAppendValue(out, Str(a));
    }
    return static_cast<CFArrayRef>(CFAutorelease(out));
}

// Runs the plug-in's script once for each of this computer's addresses and stops at the first that
// answers yes. Without the script or an address, sharing counts as off, and
// currentVolumesToBeListed leaves out the local group.
bool ScanToNetworkFolderUIHandler::isSMBSharingEnabledForLocalHost() {
    CFBundleRef own = Utility::pluginBundle();
    CFURLRef script =
        own ? CFBundleCopyResourceURL(own, CFSTR("isSmbEnabled"), CFSTR("pl"), nullptr) : nullptr;
    if (script == nullptr) {
        return false;
    }
    CFStringRef path = CFURLCopyFileSystemPath(script, kCFURLPOSIXPathStyle);
    CFRelease(script);
    CFArrayRef addresses = ipAddress();
    bool on = false;
    for (CFIndex i = 0; addresses && i < CFArrayGetCount(addresses) && !on; ++i) {
        // The script's status is a yes or no value, the reverse of the usual rule: anything but 0
        // means that sharing is on. A call can last up to ten seconds, so the loop ends as soon as
        // one address has answered yes.
        on = MVRunForStatus(U8(path), {U8(CFArrayGetValueAtIndex(addresses, i))}) != 0;
    }
    CFRelease(path);
    return on;
}
