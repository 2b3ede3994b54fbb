/*
 * Moves a device from its own access point onto this computer's Wi-Fi network and shows the
 * result. loadUI copies what the run needs into run_ and starts a worker thread on
 * configureWifiNetwork, which switches this computer to a temporary location, joins the access
 * point, resolves the device, writes the settings and restores the earlier location. The worker
 * reaches the model and the views through onMainThread. Result texts pass through
 * networkSettings_, guarded by monitor(), while running_ and cancelled_ link the threads.
 * Afterwards performPluginAction looks for the device, on the network after a success and over USB
 * after a failure.
 */
#include <wirelink/CommandToolHelper.h>
#include <wirelink/STKIPStatusReader_WSOW.h>
#include <wirelink/STKNetworkLocation.h>
#include <wirelink/STKSystemVersion.h>
#include <wirelink/STKWSOWConfigureSettings.h>
#include <wirelink/STKWSOWConstants.h>
#include <wirelink/STKWSOWPluginController.h>
#include <wirelink/STKWSOWUIHandler.h>
#include <wirelink/STKWSOWUtils_WSOW.h>
#include <wirelink/STKWifiNetworkInterface_WSOW.h>
#include <wirelink/STKWirelessNetwork_WSOW.h>

#include "WirelinkValues.h"

#include <installerplugin/DSConstants.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKDeviceSetupPlugin.h>
#include <installerplugin/STKLog.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSAlert.h>
#include <appkit/NSApplication.h>
#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSWindow.h>
#include <appkit/NSWorkspace.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>
#include <foundation/NSDate.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>
#include <foundation/QVClock.h>

#include <QUuid>

#include <ctime>
#include <string>
#include <vector>

using namespace wirelink;

const CFStringRef kSTKErrorDomain = CFSTR("STKErrorDomain");
const CFStringRef kSTKWSOWIsConfigSuccessKey = CFSTR("isConfigSuccess");
const CFStringRef kSTKWSOWConfigTitleKey = CFSTR("configTitle");
const CFStringRef kSTKWSOWNetworkSettingsTitlesKey = CFSTR("networkSettingsTitles");
const CFStringRef kSTKWSOWNetworkSettingsValuesKey = CFSTR("networkSettings");

namespace {

// These names are the observed keys: bindControls registers them and observeValueForKeyPath
// compares against them. valueForKey answers the first two itself and leaves the title to the base
// class.
const CFStringRef kCanContinue = CFSTR("canContinue");
const CFStringRef kCanGoBack = CFSTR("canGoBack");
const CFStringRef kInnerPaneTitle = CFSTR("innerPaneTitle");
// The private mode of the IPv4 wait: nothing else of the thread runs while it waits.
const CFStringRef kWaitMode = CFSTR("aMode");
// A limit of 120 s in steps of 2 s gives about 60 polls of the connection state.
constexpr double kIPv4Limit = 120.0;
constexpr double kIPv4Step = 2.0;
// Waited once, after the switch to the temporary location, and only when the system version is
// 10.7.
constexpr double kLionPause = 5.0;
// With all five frames loaded, one round of the animation takes 2.5 s.
constexpr double kFrameInterval = 0.5;
// How long the earlier connection may take to come back by itself before this computer joins anew.
constexpr double kComeBackLimit = 30.0;
constexpr double kComeBackStep = 1.0;
// A run stopped because the host quits.
constexpr long kCancelled = -128;

// An address inside this code, to find the bundle it was loaded from.
void BundleAnchor() {}

CFStringRef L(CFStringRef key) {
    return STKWSOWPluginController::localizedString(key);
}

CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

NSRef<CFErrorRef> Error(CFStringRef domain, long code) {
    return NSRef<CFErrorRef>::adopt(CreateError(domain, code));
}

// Null gives 0, so handleError can compare the code before it tests the error for null. The domain
// is not compared.
long CodeOf(CFErrorRef e) {
    return e != nullptr ? static_cast<long>(CFErrorGetCode(e)) : 0;
}

// Runs the current thread's run loop in the mode until the time; a run loop with nothing to serve in
// it (a worker thread's) waits by the clock instead of spinning.
void RunModeUntil(CFStringRef mode, CFAbsoluteTime end) {
    while (NSDate::timeIntervalSinceReferenceDate() < end) {
        NSAutoreleasePool pool;
        // A run loop may return as soon as it has served one event, so the time left is worked out
        // anew on each turn: an event 0.5 s into a 2 s wait leads to another wait of 1.5 s.
        double left = end - NSDate::timeIntervalSinceReferenceDate();
        if (!NSRunLoop::currentRunLoop()->runModeBeforeDate(mode,
                                                            NSDate::dateWithTimeIntervalSinceNow(left))) {
            QVClock::current().sleep(left);
        }
    }
}

// Whether a network record says that it needs a key.
bool IsPasswordProtected(id record) {
    // A record comes in one of three shapes: a network object, another object that answers the
    // selector, or a dictionary. For a dictionary the security type decides, and one without that
    // entry counts as open.
    if (auto* r = NSObjectCast<STKWirelessNetwork_WSOW>(record)) {
        return r->isPasswordProtected();
    }
    if (auto* o = NSObjectCast<NSObject>(record)) {
        return o->respondsToSelector(QV_SEL("isPasswordProtected")) &&
               BoolValue(o->performSelector(QV_SEL("isPasswordProtected")));
    }
    CFStringRef security = StringAt(record, kSTKNetworkInfoSecurityType);
    return security != nullptr && !CFEqual(security, CFSTR("None"));
}

// The service info's own answer (sent by name: the plug-in only holds the object).
bool ServiceInfoIsReachable(id info) {
    // A missing object, or one that does not know the selector, counts as not reachable;
    // showDeviceNotFoundSheet then skips the search and shows its alert.
    auto* o = NSObjectCast<NSObject>(info);
    return o != nullptr && o->respondsToSelector(QV_SEL("isReachable")) &&
           BoolValue(o->performSelector(QV_SEL("isReachable")));
}

CFStringRef Timestamp() {
    char text[64];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the struct given to it, so no static buffer is shared with other threads.
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return String(text);
}

} // namespace

// The button action, the timer and the alert sheets find their methods by these selector names at
// run time. A name changed here has to change in the matching QV_SEL text too, and the compiler
// does not notice a mismatch.
const NSClass& STKWSOWConfigureSettings::classObject() {
    using P = STKWSOWConfigureSettings;
    static const NSClass c =
        NSClass::make<P, STKWSOWUIBaseSettings>("STKWSOWConfigureSettings")
            .method<&P::showUSBLink>("showUSBLink:")
            .method<&P::showNetworkSettings>("showNetworkSettings:")
            .method<&P::usbDisconnectionSheetDidEnd>("usbDisconnectionSheetDidEnd:returnCode:contextInfo:")
            .method<&P::deviceNotFoundSheetSheetDidEnd>(
                "deviceNotFoundSheetSheetDidEnd:returnCode:contextInfo:")
            .method<&P::animationTimerFired>("animationTimerFired:");
    return c;
}
QV_REGISTER_CLASS(STKWSOWConfigureSettings);

// The dictionary exists from the start and is only ever replaced by another one, because
// networkSettings copies it without a null test.
STKWSOWConfigureSettings::STKWSOWConfigureSettings()
    : networkSettings_(NSRef<CFMutableDictionaryRef>::adopt(NewDictionary())) {}

// The timer and the observer registrations both refer to this object, so they are taken down
// before it goes.
STKWSOWConfigureSettings::~STKWSOWConfigureSettings() {
    if (mTimer) {
        mTimer->invalidate();
    }
    unbindControls();
}

// Cuts the object off from its page while a worker may still be running. The worker is not waited
// for: it sees cancelled_ between its steps and still puts this computer's network back. With the
// handler and the controls set to null, its later calls to the main thread find nothing to update,
// which is why the methods here test these pointers before use.
void STKWSOWConfigureSettings::detach() {
    cancelled_.store(true);
    stopConfiguring();
    unbindControls();
    m_ibUIHandler = nullptr;
    for (NSTextField** f :
         {&m_IbConfigTitle, &m_IbConfigText, &m_ibNSTitleField, &m_ibNSSettings1, &m_ibNSSettings2,
          &m_ibNSUSBConnectText, &m_ibNSUSBConnectText1, &m_ibNSUSBConnectText2}) {
        *f = nullptr;
    }
    for (NSView** v : {&m_ibNSSettingsView, &m_ibNSUSBWarningView, &m_ibNSUSBWarningView1,
                       &m_ibNSUSBWarningView2, &m_ibNSSettingsDisclosure}) {
        *v = nullptr;
    }
    m_ibImageView = nullptr;
    m_ibNSFailedIcon = nullptr;
    m_ibNSSettingsField = nullptr;
    m_ibNSUSBConnectLinkButton = nullptr;
    m_ibSettingsView = nullptr;
}

// ---- small things ----

void STKWSOWConfigureSettings::onMainThread(const std::function<void()>& body) {
    // A call already on the main thread runs directly, since waiting there for its own queue would
    // never end. From the worker the call returns only when the body has run, so the main thread
    // must never block on the worker.
    if (NSThread::isMainThread()) {
        body();
    } else {
        NSThread::performOnMainThread(body, true);
    }
}

id STKWSOWConfigureSettings::modelObject(CFStringRef key) const {
    return m_ibUIHandler != nullptr ? m_ibUIHandler->modelObjectForKey(key) : nullptr;
}

void STKWSOWConfigureSettings::setModelObjectOnMainThread(id object, CFStringRef key) {
    // The reference keeps the object alive until the main thread has taken it. The handler is
    // tested inside the body, because detach may have cleared it in the meantime.
    NSRef<id> keep(object);
    onMainThread([this, keep, key] {
        if (m_ibUIHandler != nullptr) {
            m_ibUIHandler->setModelObject(keep.get(), key);
        }
    });
}

// The type is checked before the cast, so a model entry of another kind reads as no device at all.
CFDictionaryRef STKWSOWConfigureSettings::deviceDictionary() const {
    id device = modelObject(kSTKDeviceDictionary);
    return device != nullptr && CFGetTypeID(device) == CFDictionaryGetTypeID()
               ? static_cast<CFDictionaryRef>(device)
               : nullptr;
}

CFStringRef STKWSOWConfigureSettings::macNetworkSSID() const {
    return STKNetworkSSIDOf(modelObject(kSTKNetworkInfoKey));
}

NSRef<CFErrorRef> STKWSOWConfigureSettings::stepError(long code) const {
    return Error(kSTKWSOWErrorDomain, code);
}

// Hands out an autoreleased copy made under the lock. Readers can walk it without holding the
// lock, but they do not see settings stored after the call, and they need an autorelease pool
// around them.
CFDictionaryRef STKWSOWConfigureSettings::networkSettings() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    return static_cast<CFDictionaryRef>(
        CFAutorelease(CFDictionaryCreateCopy(nullptr, networkSettings_.get())));
}

// A null value removes the key. The lock is given up before the views are refreshed, so it is not
// held while controls are being updated. Since each call redraws the result texts, it belongs on
// the main thread.
void STKWSOWConfigureSettings::setNetworkSetting(CFStringRef key, CFTypeRef value) {
    {
        std::lock_guard<std::recursive_mutex> guard(monitor());
        if (value != nullptr) {
            CFDictionarySetValue(networkSettings_.get(), key, value);
        } else {
            CFDictionaryRemoveValue(networkSettings_.get(), key);
        }
    }
    showNetworkSettingsValues();
}

// The assignment has to stand between the two notifications: the observer reads the new value
// after the second one and passes it to the button.
void STKWSOWConfigureSettings::setCanContinue(bool yes) {
    NSWillChangeValueForKey(this, kCanContinue);
    canContinue_ = yes;
    NSDidChangeValueForKey(this, kCanContinue);
}

void STKWSOWConfigureSettings::setCanGoBack(bool yes) {
    NSWillChangeValueForKey(this, kCanGoBack);
    canGoBack_ = yes;
    NSDidChangeValueForKey(this, kCanGoBack);
}

// Key-value observing asks here for the value it reports, so both flags must be answered as
// booleans.
id STKWSOWConfigureSettings::valueForKey(CFStringRef key) {
    if (key != nullptr && CFEqual(key, kCanContinue)) {
        return canContinue_ ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (key != nullptr && CFEqual(key, kCanGoBack)) {
        return canGoBack_ ? kCFBooleanTrue : kCFBooleanFalse;
    }
    return STKWSOWUIBaseSettings::valueForKey(key);
}

// ---- binding ----

void STKWSOWConfigureSettings::bindControls() {
    // The page can be loaded again after Go Back. Without the flag each key would then be observed
    // twice, every change would arrive twice, and one unbindControls would leave a registration
    // behind.
    if (bound_) {
        return;
    }
    bound_ = true;
    for (CFStringRef key : {kInnerPaneTitle, kCanContinue, kCanGoBack}) {
        // The initial option reports the current values at once, so the buttons match the flags
        // from the moment of binding.
        NSAddObserver(this, this, key, NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial,
                      nullptr);
    }
}

void STKWSOWConfigureSettings::unbindControls() {
    // Both detach and the destructor come through here; the flag lets the second call do nothing
    // instead of removing observers that are already gone.
    if (!bound_) {
        return;
    }
    bound_ = false;
    for (CFStringRef key : {kInnerPaneTitle, kCanContinue, kCanGoBack}) {
        NSRemoveObserver(this, this, key);
    }
}

void STKWSOWConfigureSettings::observeValueForKeyPath(CFStringRef keyPath, id, CFDictionaryRef change,
                                                      void*) {
    STKWSOWPluginController* controller = m_ibUIHandler ? m_ibUIHandler->pluginController() : nullptr;
    if (controller == nullptr || keyPath == nullptr) {
        return;
    }
    id value = change ? CFDictionaryGetValue(change, NSKeyValueChangeNewKey) : nullptr;
    // A change dictionary cannot hold a null pointer, so a missing value arrives as kCFNull and is
    // turned back here. For the title this means that the pane keeps the one it has.
    if (value == kCFNull) {
        value = nullptr;
    }
    if (CFEqual(keyPath, kInnerPaneTitle)) {
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
            controller->setInnerPaneTitle(static_cast<CFStringRef>(value));
        }
    } else if (CFEqual(keyPath, kCanContinue)) {
        controller->setIsButton1Enabled(BoolValue(value));
    } else if (CFEqual(keyPath, kCanGoBack)) {
        controller->setIsButton2Enabled(BoolValue(value));
    }
}

// ---- the pane ----

void STKWSOWConfigureSettings::awakeFromNib() {
    // The success view moves this field to line up with another text. handleError needs the frame
    // from the nib to undo that.
    if (m_ibNSTitleField != nullptr) {
        mOriginalTitleFrame = m_ibNSTitleField->frame();
    }
    if (m_ibNSSettingsField != nullptr) {
        m_ibNSSettingsField->setTarget(NSId(this));
        m_ibNSSettingsField->setAction(QV_SEL("showNetworkSettings:"));
    }
    showNetworkSettingsValues();
}

// Two flags are needed, because a file that says nothing differs from one that says no. With no
// model name, no file or no entry both stay false, and handleError falls back to its general
// warning view.
void STKWSOWConfigureSettings::getFPSOWInfoFromDeviceSetup() {
    NSAutoreleasePool pool;
    deviceSetupHasFPSOWInfo_ = false;
    deviceHasFPSOW_ = false;
    CFStringRef model = StringAt(deviceDictionary(), kSTKModelName);
    CFStringRef path = model ? STKDeviceSetupFileReader::getDeviceSpecificFilePathForModel(model) : nullptr;
    if (path == nullptr) {
        return;
    }
    CFDictionaryRef plist = CreateDictionaryWithContentsOfFile(UTF8(path));
    CFTypeRef supports = nullptr;
    if (CFDictionaryRef details = DictionaryAt(plist, CFSTR("Device Details"))) {
        // The value is borrowed from the property list, so it has to be read before the list is
        // released below.
        supports = CFDictionaryGetValue(details, CFSTR("SupportsFPSOW"));
    }
    if (supports != nullptr) {
        deviceSetupHasFPSOWInfo_ = true;
        deviceHasFPSOW_ = BoolValue(supports);
    }
    if (plist != nullptr) {
        CFRelease(plist);
    }
}

// Starts a run, and starts it over when the page is opened again. The results of an earlier run
// are cleared first, then the inputs are copied on this thread, then the controls are bound and
// disabled, and only then does the worker start.
void STKWSOWConfigureSettings::loadUI() {
    if (m_ibUIHandler == nullptr) {
        return;
    }
    NSAutoreleasePool pool;
    m_ibUIHandler->setModelObject(kCFBooleanTrue, kSTKLoadSelectDeviceDirectlyFromWSOWKey);
    getFPSOWInfoFromDeviceSetup();
    {
        std::lock_guard<std::recursive_mutex> guard(monitor());
        networkSettings_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    }
    isDeviceConfigured_ = false;
    showNetworkSettingsValues();
    if (STKWSOWPluginController* controller = m_ibUIHandler->pluginController()) {
        controller->setIsButton4Hidden(true);
        controller->setInnerPaneSubTitle(L(CFSTR("SUBTITLE_CONFIGURE_PROGRESS")));
    }
    if (BoolValue(modelObject(kSTKWSOWConfigurationFailedKey))) {
        // This computer's network could not be read: nothing is touched.
        bindControls();
        // The controls were bound first so that the button states set by handleError reach the
        // controller. No worker is started on this path.
        NSRef<CFErrorRef> error = stepError(kSTKWSOWErrorNoMacSettings);
        handleError(error.get());
        return;
    }
    // View 1 is shown during the run, 2 holds the result and 3 the administrator error; -1 is set
    // when the page is being left.
    m_ibUIHandler->setCurrentView(1);
    // What the run reads, taken here: the worker never reads the model or the defaults itself.
    run_ = RunModel();
    if (CFDictionaryRef device = deviceDictionary()) {
        // A copy, so that later changes to the model's dictionary do not reach the worker in the
        // middle of a run.
        run_.device = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreateCopy(nullptr, device));
        run_.accessPoint = CFDictionaryGetValue(device, kSTKWSOWNetwork);
    }
    run_.macNetwork = modelObject(kSTKNetworkInfoKey);
    run_.restoreNetwork = modelObject(kSTKWSOWCurrentMacNetworkInfoKey);
    run_.authorization = modelObject(kSTKAuthorization);
    // The address is looked up only for an access point; without one configureWifiNetwork fails
    // before it needs an address.
    if (run_.accessPoint) {
        run_.fixedIP = STKWSOWUtils_WSOW::fixedIPForSSID(STKNetworkSSIDOf(run_.accessPoint.get()));
    }
    mViewImageArray =
        NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    bindControls();
    setCanContinue(false);
    setCanGoBack(false);
    startConfiguring(CFSTR("CONFIG_TITLE"));
    // Both flags are set before the thread exists. Set afterwards, an old cancel could stop the
    // new run at once, or the end of a very short run could be overwritten and leave running_ true
    // for good.
    cancelled_.store(false);
    running_.store(true);
    // The worker holds its own reference, so this object outlives the page if the page goes first.
    NSRef<STKWSOWConfigureSettings*> keep(this);
    NSThread::detachNewThread([keep] { keep->configureWifiNetwork(); });
}

// Null lets the host move on, an error keeps it here; the caller owns a returned error. After a
// success the device is looked for on the network, otherwise over USB.
CFErrorRef STKWSOWConfigureSettings::performPluginAction() {
    if (m_ibUIHandler == nullptr) {
        return nullptr;
    }
    if (running_.load()) {
        return CreateError(kSTKWSOWErrorDomain, kSTKWSOWErrorNotOnNetwork); // not before the result
    }
    m_ibUIHandler->setModelObject(kCFBooleanFalse, kSTKSkipWSOWSetup);
    // showDeviceNotFoundSheet returns an error even when it finds the device, because it moves the
    // host itself. The block below is thus reached only on the USB path.
    NSRef<CFErrorRef> error =
        isDeviceConfigured_ ? showDeviceNotFoundSheet() : showUSBDisconnectionSheet(false);
    if (!error) {
        m_ibUIHandler->setCurrentView(-1);
    }
    return error.release();
}

// Ignored while the worker runs, since leaving then would abandon the network change halfway. The
// result is null either way.
CFErrorRef STKWSOWConfigureSettings::performGoBackAction() {
    if (m_ibUIHandler != nullptr && !running_.load()) {
        m_ibUIHandler->setModelObject(kCFBooleanFalse, kSTKSkipWSOWSetup);
        m_ibUIHandler->setCurrentView(-1);
    }
    return nullptr;
}

void STKWSOWConfigureSettings::showNetworkSettings(id sender) {
    auto* button = NSObjectCast<NSButton>(sender);
    // A sender that is not a button counts as off and hides both columns.
    bool on = button != nullptr && button->state() == NSOnState;
    for (NSTextField* f : {m_ibNSSettings1, m_ibNSSettings2}) {
        if (f != nullptr) {
            f->setHidden(!on);
        }
    }
}

void STKWSOWConfigureSettings::showUSBLink(id) {
    CFURLRef url = CFURLCreateWithString(nullptr, String(kSTKWSOWWirelessPrintingPage), nullptr);
    NSWorkspace::sharedWorkspace()->openURL(url);
    if (url != nullptr) {
        CFRelease(url);
    }
}

// The nib's bindings: the result view's texts follow networkSettings.
void STKWSOWConfigureSettings::showNetworkSettingsValues() {
    // Works on one snapshot, so title, columns and icons belong to the same state. Texts that are
    // not set become empty, which also wipes what an earlier run left in the fields.
    CFDictionaryRef values = networkSettings();
    bool success = BoolValue(CFDictionaryGetValue(values, kSTKWSOWIsConfigSuccessKey));
    if (m_ibNSTitleField != nullptr) {
        CFStringRef title = StringAt(values, kSTKWSOWConfigTitleKey);
        m_ibNSTitleField->setStringValue(title ? title : CFSTR(""));
    }
    if (m_ibNSSettings1 != nullptr) {
        CFStringRef t = StringAt(values, kSTKWSOWNetworkSettingsTitlesKey);
        m_ibNSSettings1->setStringValue(t ? t : CFSTR(""));
    }
    if (m_ibNSSettings2 != nullptr) {
        CFStringRef v = StringAt(values, kSTKWSOWNetworkSettingsValuesKey);
        m_ibNSSettings2->setStringValue(v ? v : CFSTR(""));
    }
    if (m_ibNSSettingsField != nullptr) {
        m_ibNSSettingsField->setHidden(!success);
    }
    if (m_ibNSSettingsDisclosure != nullptr) {
        m_ibNSSettingsDisclosure->setHidden(!success);
    }
    if (m_ibNSFailedIcon != nullptr) {
        m_ibNSFailedIcon->setHidden(success);
    }
}

// ---- the animation ----

void STKWSOWConfigureSettings::startConfiguring(CFStringRef titleKey) {
    NSAutoreleasePool pool;
    if (m_IbConfigTitle != nullptr) {
        m_IbConfigTitle->setStringValue(L(titleKey));
    }
    // loadUI has already made the array; this covers a call without it.
    if (!mViewImageArray) {
        mViewImageArray =
            NSRef<CFMutableArrayRef>::adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    }
    // Emptied first, or a second run would show each frame twice per round.
    CFArrayRemoveAllValues(mViewImageArray.get());
    // The images lie in the bundle that holds this code, which need not be the main bundle of the
    // process, so it is found by address.
    CFBundleRef bundle = NSBundleForAddress(reinterpret_cast<const void*>(&BundleAnchor));
    for (int i = 1; i <= 5; ++i) {
        // For i = 3 the name is "WiFi Connect 03". The zero is fixed text, so the scheme holds up
        // to nine frames.
        CFStringRef name = String("WiFi Connect 0" + std::to_string(i));
        CFURLRef url = bundle ? CFBundleCopyResourceURL(bundle, name, CFSTR("tif"), nullptr) : nullptr;
        if (url == nullptr) {
            continue; // a missing frame is passed over
        }
        CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
        NSImage* image = NSImage::alloc()->initWithContentsOfFile(path);
        if (image != nullptr) {
            CFArrayAppendValue(mViewImageArray.get(), NSId(image));
            // The array keeps its own reference; this gives up the one from alloc.
            image->release();
        }
        CFRelease(path);
        CFRelease(url);
    }
    // Matches the frame shown just below, so the first tick goes on to the second image.
    mImageIndex = 0;
    if (m_ibImageView != nullptr && CFArrayGetCount(mViewImageArray.get()) > 0) {
        m_ibImageView->setImage(NSObjectCast<NSImage>(CFArrayGetValueAtIndex(mViewImageArray.get(), 0)));
    }
    // A repeating timer runs until it is invalidated. Without this a second start would leave two
    // timers advancing the same index.
    if (mTimer) {
        mTimer->invalidate();
    }
    mTimer = NSTimer::scheduledTimerWithTimeInterval(kFrameInterval, NSId(this),
                                                     QV_SEL("animationTimerFired:"), nullptr, true);
}

void STKWSOWConfigureSettings::stopConfiguring() {
    // Safe to call repeatedly: detach and both result views stop the animation, whether or not it
    // runs.
    if (mTimer) {
        mTimer->invalidate();
        mTimer = nullptr;
    }
}

void STKWSOWConfigureSettings::animationTimerFired(NSTimer*) {
    CFIndex n = mViewImageArray ? CFArrayGetCount(mViewImageArray.get()) : 0;
    // An empty list must leave here, as the step below takes the remainder by n.
    if (n == 0 || m_ibImageView == nullptr) {
        return;
    }
    // With 5 frames, index 4 is followed by (4 + 1) % 5 = 0.
    mImageIndex = static_cast<unsigned>((mImageIndex + 1) % static_cast<unsigned>(n));
    m_ibImageView->setImage(
        NSObjectCast<NSImage>(CFArrayGetValueAtIndex(mViewImageArray.get(), mImageIndex)));
}

// ---- the sequence ----

NSRef<CFErrorRef> STKWSOWConfigureSettings::authenticationHelper() {
    if (mAuthenticationHelper) {
        return {};
    }
    if (auto* held = NSObjectCast<NSObject>(run_.authorization.get())) {
        // Another page's client (of any plug-in's class): its rights are reused.
        if (auto* client = dynamic_cast<HelperToolClient*>(held)) {
            // Both members refer to the same object, once as a plain object and once as a client,
            // and have to be set together.
            mAuthenticationHelper = held;
            mAuthentication = client;
            return {};
        }
    }
    NSRef<CommandToolHelper*> helper = NSRef<CommandToolHelper*>::adopt(CommandToolHelper::alloc()->init());
    // The current time in seconds goes into the name, so that runs at different times get
    // different tool names.
    CFStringRef toolName =
        FillFormat(CFSTR(" %@ %@"), {CFSTR("QV Installer Tool"), String(std::to_string(std::time(nullptr)))});
    if (helper->initilizeWithHelperTool(CFSTR("QV Installer Helper Tool"), toolName) != 0) {
        return stepError(kSTKWSOWErrorNoTool);
    }
    Log("Authenticating...");
    long status = helper->authenticate();
    // Status 0 and 4 both go on. 5362 also deletes the helper's files and is reported as a missing
    // tool; other values are reported as not authorized.
    if (status == 0 || status == 4) {
        helper->setCommandObserver(nullptr);
        mAuthenticationHelper = helper.get();
        mAuthentication = helper.get();
        // Put into the model so that other pages can reuse the rights without asking again.
        setModelObjectOnMainThread(NSId(helper.get()), kSTKAuthorization);
        return {};
    }
    if (status == 5362) {
        helper->deleteHelperToolFiles();
        helper->terminateExecution();
        return stepError(kSTKWSOWErrorNoTool);
    }
    helper->terminateExecution();
    return stepError(kSTKWSOWErrorNotAuthorized);
}

// Notes the current location, creates one for the access point and switches to it. The noted
// location is what allows restoreNetworkLocation to act, so it has to be stored before anything is
// changed.
NSRef<CFErrorRef> STKWSOWConfigureSettings::setupMacWifiNetwork() {
    NSAutoreleasePool pool;
    if (NSRef<CFErrorRef> e = authenticationHelper()) {
        return e;
    }
    // A null token makes initWithAuthorization return null, and the step then ends with the
    // location error.
    const UInt8* token = mAuthentication ? mAuthentication->authorizationReference() : nullptr;
    mNetworkLocation =
        NSRef<STKNetworkLocation*>::adopt(STKNetworkLocation::alloc()->initWithAuthorization(token));
    CFStringRef current = nullptr;
    if (!mNetworkLocation || mNetworkLocation->copyCurrentLocation(&current)) {
        if (current != nullptr) {
            CFRelease(current);
        }
        return stepError(kSTKWSOWErrorNoLocation);
    }
    mCurrentNetworkLocation = NSRef<CFStringRef>::adopt(current);
    // A fresh UUID as the name keeps the temporary location from clashing with one that already
    // exists.
    CFStringRef name = String(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    Log("Creating new Airport only network location");
    CFStringRef fixedIP = run_.fixedIP.get();
    CFStringRef made = nullptr;
    // The call returns an error reference, so a true result here is a failure.
    if (mNetworkLocation->createAirportLocation(&made, name, fixedIP) || made == nullptr) {
        Log("Creating new Airport only network location FAILED");
        if (made != nullptr) {
            CFRelease(made);
        }
        return stepError(kSTKWSOWErrorNoLocation);
    }
    // Stored before the switch: if setLocation fails, restoreNetworkLocation still knows which
    // location to delete.
    mDeviceNetworkLocation = NSRef<CFStringRef>::adopt(made);
    Log("Setting Mac to the newly created Airport only location");
    if (mNetworkLocation->setLocation(made)) {
        Log("Setting Mac to the newly created Airport only location..FAILED");
        return stepError(kSTKWSOWErrorNoLocation);
    }
    STKSystemVersion version = STKSystemVersion::current();
    // Compares exactly, so 10.7.5 waits and 10.8 does not. The run loop is served in its default
    // mode during these 5 s.
    if (version.major == 10 && version.minor == 7) {
        RunModeUntil(kCFRunLoopDefaultMode, NSDate::timeIntervalSinceReferenceDate() + kLionPause);
    }
    return {};
}

// Polls until this computer has IPv4 over Wi-Fi. It serves both the join to the access point and
// the return to the earlier network.
NSRef<CFErrorRef> STKWSOWConfigureSettings::waitUntilConnectionEstablished() {
    NSAutoreleasePool pool;
    CFAbsoluteTime deadline = NSDate::timeIntervalSinceReferenceDate() + kIPv4Limit;
    NSRef<STKWifiNetworkInterface_WSOW*> wifi =
        NSRef<STKWifiNetworkInterface_WSOW*>::adopt(STKWifiNetworkInterface_WSOW::alloc()->init());
    for (;;) {
        if (STKIPStatusReader_WSOW::isIPV4Enabled()) {
            // IPv4 can be up through another interface while Wi-Fi is off. That does not count as
            // connected, and waiting longer is given up.
            if (wifi->isAirportOn()) {
                return {};
            }
            break;
        }
        // A quit stops the wait for the printer's network (never the wait for this computer's own).
        bool stopping = cancelled_.load() && mDeviceNetworkLocation;
        // restoreNetworkLocation clears mDeviceNetworkLocation before it waits, which is how this
        // line tells the two waits apart.
        if (NSDate::timeIntervalSinceReferenceDate() >= deadline || !wifi->isAirportOn() || stopping) {
            break;
        }
        CFAbsoluteTime now = NSDate::timeIntervalSinceReferenceDate();
        // The last step is cut at the deadline: 119 s in, it waits 1 s and not 2.
        RunModeUntil(kWaitMode, std::min(now + kIPv4Step, deadline));
    }
    Log("Failed to change the location in 120.0 seconds!");
    // A timeout, Wi-Fi being off and a quit all end here with the same code.
    return stepError(kSTKWSOWErrorNoIPv4);
}

// The request dictionary carries data both ways: the plug-in puts its answer into it, and callers
// read it from there after the call. An empty result can also mean that no plug-in was there to
// ask, so callers have to test whether the answer is present.
NSRef<CFErrorRef> STKWSOWConfigureSettings::runDeviceRequest(CFMutableDictionaryRef request, bool write,
                                                             const NSClass* cls) {
    NSObject* instance = STKNewDeviceSetupPlugin(cls);
    SEL call = write ? QV_SEL("writeDeviceSettings:") : QV_SEL("readDeviceSettings:");
    if (instance == nullptr || !instance->respondsToSelector(call)) {
        if (instance != nullptr) {
            instance->release();
        }
        return {}; // no device setup plug-in: nothing is done
    }
    id error = instance->performSelector(call, request);
    instance->release();
    if (error == nullptr) {
        return {};
    }
    // Anything other than an error object is turned into a general error with code -1, so callers
    // can rely on the type.
    if (CFGetTypeID(error) != CFErrorGetTypeID()) {
        return Error(CFSTR("DeviceSetupDMF"), -1);
    }
    return NSRef<CFErrorRef>(static_cast<CFErrorRef>(const_cast<void*>(error)));
}

// Asks the device setup plug-in about the device at its fixed address, which works only while this
// computer is joined to the access point. The answer replaces run_.device, from which
// writeWSOWSettings then takes the URI. Without a plug-in nothing is resolved and the step counts
// as done.
NSRef<CFErrorRef> STKWSOWConfigureSettings::resolveDevice() {
    NSAutoreleasePool pool;
    id accessPoint = run_.accessPoint.get();
    if (accessPoint == nullptr) {
        return {};
    }
    CFStringRef fixedIP = run_.fixedIP.get();
    CFStringRef uri = FillFormat(CFSTR("socket://%@/?bidi"), {fixedIP});
    const NSClass* cls = STKDeviceSetupPluginClass();
    if (cls == nullptr) {
        return {};
    }
    NSRef<CFMutableDictionaryRef> request = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    CFDictionarySetValue(request.get(), kDSSettingsType,
                         Number(static_cast<long>(kDSSettingsTypeResolveFixedIP)));
    CFDictionarySetValue(request.get(), kDSDeviceURI, uri);
    NSRef<CFMutableDictionaryRef> info = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    CFDictionarySetValue(info.get(), kDSDeviceIP, fixedIP);
    CFDictionarySetValue(request.get(), kDSDeviceInfo, info.get());
    Log("Connecting to fixed IP using DMF = %@", fixedIP);
    NSRef<CFErrorRef> error = runDeviceRequest(request.get(), false, cls);
    if (error) {
        Log("Connecting to fixed IP using DMF FAILED with error = %@", error.get());
        // The plug-in's own error goes to the log; the caller gets a code of this page's domain.
        return stepError(kSTKWSOWErrorNotResolved);
    }
    if (CFDictionaryRef found = DictionaryAt(request.get(), kDSDeviceInfo)) {
        // Copied because the answer belongs to the request and an entry has to be added.
        NSRef<CFMutableDictionaryRef> device =
            NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutableCopy(nullptr, 0, found));
        // The access point stays with the device: a second run (after Go Back) needs it again.
        if (!CFDictionaryContainsKey(device.get(), kSTKWSOWNetwork)) {
            CFDictionarySetValue(device.get(), kSTKWSOWNetwork, accessPoint);
        }
        // The worker reads its own copy and later pages read the model, so both are updated.
        run_.device = device.get();
        setModelObjectOnMainThread(device.get(), kSTKDeviceDictionary);
    }
    return {};
}

// Sends this computer's network settings to the device and stores what the device reports back.
// With no network or no URI nothing is sent and the step counts as done. An error is handed on
// unchanged, unlike in resolveDevice, because handleError looks for the administrator code in it.
NSRef<CFErrorRef> STKWSOWConfigureSettings::writeWSOWSettings() {
    NSAutoreleasePool pool;
    id network = run_.macNetwork.get();
    CFStringRef uri = StringAt(run_.device.get(), kSTKDeviceURI);
    if (network == nullptr || uri == nullptr) {
        return {};
    }
    const NSClass* cls = STKDeviceSetupPluginClass();
    if (cls == nullptr) {
        return {};
    }
    NSRef<CFMutableDictionaryRef> request = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    CFDictionarySetValue(request.get(), kDSSettingsType,
                         Number(static_cast<long>(kDSSettingsTypeWSOWNetwork)));
    CFDictionarySetValue(request.get(), kDSDeviceURI, uri);
    CFDictionarySetValue(request.get(), kDSWSOWNetworkKey, network);
    NSRef<CFErrorRef> error = runDeviceRequest(request.get(), true, cls);
    if (!error) {
        CFDictionaryRef info = DictionaryAt(request.get(), kDSWSOWConfigurationInfo);
        Log("configurationInfo After writing the settings = %@", info);
        if (info != nullptr) {
            // Holds the dictionary while it crosses to the main thread, apart from the request
            // that contains it.
            NSRef<CFDictionaryRef> keep(info);
            onMainThread([this, keep] {
                CFIndex n = CFDictionaryGetCount(keep.get());
                std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
                CFDictionaryGetKeysAndValues(keep.get(), keys.data(), values.data());
                for (size_t i = 0; i < keys.size(); ++i) {
                    // The entries keep their own keys. The success view later reads the address,
                    // mask, gateway and host name from them, and since onMainThread waits, they
                    // are stored before that view is built.
                    setNetworkSetting(static_cast<CFStringRef>(keys[i]), values[i]);
                }
            });
        }
    }
    return error;
}

// Undoes setupMacWifiNetwork on the success path and on the failure path alike. If no location was
// noted nothing was changed, and it returns at once.
NSRef<CFErrorRef> STKWSOWConfigureSettings::restoreNetworkLocation() {
    NSAutoreleasePool pool;
    if (!mCurrentNetworkLocation) {
        return {};
    }
    id record = run_.restoreNetwork.get();
    if (mNetworkLocation) {
        // When no temporary location was made the first argument is null, and deleteLocation
        // returns before it touches anything. Its result is not used: the network is brought back
        // either way.
        mNetworkLocation->deleteLocation(mDeviceNetworkLocation.get(), mCurrentNetworkLocation.get());
    }
    // Cleared before the wait further down, so that a quit does not cut short the return to this
    // computer's own network.
    mDeviceNetworkLocation = nullptr;
    // With no network on record, restoring the location is all there is to do.
    if (record == nullptr) {
        return {};
    }
    CFStringRef ssid = STKNetworkSSIDOf(record);
    CFStringRef password = STKNetworkPasswordOf(record);
    NSRef<STKWifiNetworkInterface_WSOW*> wifi =
        NSRef<STKWifiNetworkInterface_WSOW*>::adopt(STKWifiNetworkInterface_WSOW::alloc()->init());
    NSRef<CFErrorRef> error;
    if (!IsPasswordProtected(record) || (password != nullptr && CFStringGetLength(password) > 0)) {
        // The earlier location brings its network back by itself: this computer joins anew only when
        // it does not (a join would drop a connection that works, or break it with a stale key).
        CFAbsoluteTime limit = NSDate::timeIntervalSinceReferenceDate() + kComeBackLimit;
        bool back = false;
        while (!back) {
            NSRef<STKWirelessNetwork_WSOW*> now;
            wifi->systemAssociatedNetworkInformation(now);
            CFStringRef joined = now ? now->ssid() : nullptr;
            // The name alone is not enough: the network counts as back only when IPv4 works too.
            back = joined != nullptr && ssid != nullptr && CFEqual(joined, ssid) &&
                   STKIPStatusReader_WSOW::isIPV4Enabled();
            // One check a second up to the limit of 30 s, so a network that returns after 4 s
            // costs about 4 s. Inactive Wi-Fi ends the loop early.
            if (back || wifi->isAirportInactive() || NSDate::timeIntervalSinceReferenceDate() >= limit) {
                break;
            }
            RunModeUntil(kWaitMode, NSDate::timeIntervalSinceReferenceDate() + kComeBackStep);
        }
        if (back) {
            Log("Current mac network SSID after restoring the location = %@", ssid);
        } else {
            Log("Current mac network SSID before connecting = %@", ssid);
            error = wifi->connectToWirelessNetwork(record);
            if (!error) {
                error = waitUntilConnectionEstablished();
            }
            if (error) {
                // Failures of the join and of the wait are reported under one code.
                error = stepError(kSTKWSOWErrorNoIPv4);
            }
        }
    } else {
        // A key is needed but none is known. The join is still tried, but its result is ignored
        // and the step counts as failed.
        error = stepError(kSTKWSOWErrorNoIPv4);
        wifi->connectToWirelessNetwork(record);
    }
    if (error) {
        Log("Restore Network Location failed with error %@", error.get());
    }
    return error;
}

// Searches for the device and on success puts a new device dictionary into the model. Without
// parameters or a plug-in it returns no error and leaves the model alone.
NSRef<CFErrorRef> STKWSOWConfigureSettings::discoverDevice(CFDictionaryRef parameters) {
    NSAutoreleasePool pool;
    const NSClass* cls = parameters ? STKDeviceSetupPluginClass() : nullptr;
    if (cls == nullptr) {
        return {};
    }
    NSRef<CFMutableDictionaryRef> request = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    CFDictionarySetValue(request.get(), kDSSettingsType,
                         Number(static_cast<long>(kDSSettingsTypeDiscoverBonjour)));
    CFDictionarySetValue(request.get(), kDSDiscoveryParameters, parameters);
    NSRef<CFErrorRef> failed = runDeviceRequest(request.get(), false, cls);
    // Type 1 comes from the USB search, where an address is of no use; the network search passes 2
    // and gets this second attempt.
    if (failed && LongValue(CFDictionaryGetValue(parameters, CFSTR("Connection Type"))) != 1) {
        Log("Timeout finding device on Bonjour. Now trying to find device through IP...");
        // A new dictionary, so that nothing from the failed search can be taken for an answer of
        // the second one.
        request = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
        CFDictionarySetValue(request.get(), kDSSettingsType,
                             Number(static_cast<long>(kDSSettingsTypeDiscoverByIP)));
        CFDictionarySetValue(request.get(), kDSDiscoveryParameters, parameters);
        failed = runDeviceRequest(request.get(), false, cls);
    }
    CFDictionaryRef info = DictionaryAt(request.get(), kDSDeviceInfo);
    NSRef<CFErrorRef> error;
    // A search that reports no error but brings no device also counts as failed.
    if (failed || info == nullptr) {
        error = stepError(kSTKWSOWErrorNotDiscovered);
    } else {
        NSRef<CFMutableDictionaryRef> device = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
        CFDictionarySetValue(device.get(), kSTKConnectionStatusOfDevice, kCFBooleanTrue);
        // Translates the plug-in's keys into those of the model. Keys without a value are left
        // out, and entries of the earlier device dictionary that are not listed here, such as the
        // marketing name, are not carried over.
        const std::pair<CFStringRef, CFStringRef> map[] = {
            {kDSServiceInfo, kSTKServiceInfo},  {kDSDeviceURI, kSTKDeviceURI},
            {kDSModelName, kSTKModelName},      {kDSConnectionType, kSTKConnectionType},
            {kDSIPAddress, kSTKDeviceIP},       {kDSHostName, kSTKHostName},
            {kDSServiceName, kSTKServiceName},  {kDSAllIPAddress, kSTKIPAddresses},
            {kDSSerialNumber, kSTKSerialNumber}};
        for (const auto& [from, to] : map) {
            if (CFTypeRef v = CFDictionaryGetValue(info, from)) {
                CFDictionarySetValue(device.get(), to, v);
            }
        }
        setModelObjectOnMainThread(device.get(), kSTKDeviceDictionary);
        Log("Discovered the device %@", device.get());
    }
    Log("Discovered the device error %@", error.get());
    return error;
}

// The worker's whole run. Each step starts only if the one before left no error. Up to the
// resolving step a failure or a cancel falls through to the exit at the end; from the write on,
// the run goes through restoring and showing the result.
void STKWSOWConfigureSettings::configureWifiNetwork() {
    NSAutoreleasePool pool;
    Log("DeviceDictionary = %@", run_.device.get());
    id accessPoint = run_.accessPoint.get();
    Log("Device WSOW network = %@", accessPoint);
    Log("Mac network = %@", run_.macNetwork.get());
    // What an earlier run left goes: this run restores only what it changes itself.
    mNetworkLocation = nullptr;
    mWifiNetworkInterface = nullptr;
    mCurrentNetworkLocation = nullptr;
    mDeviceNetworkLocation = nullptr;
    // An error of the step itself wins. A cancel only replaces a success, so the log and the
    // failure view keep the real cause.
    auto stopped = [this](NSRef<CFErrorRef> error) {
        if (!error && cancelled_.load()) {
            Log("The setup was cancelled");
            return Error(kSTKWSOWErrorDomain, kCancelled);
        }
        return error;
    };
    NSRef<CFErrorRef> error;
    if (accessPoint == nullptr) {
        // Nothing was changed yet, so the restore at the end finds no noted location and only the
        // failure view appears.
        error = Error(kSTKErrorDomain, -1);
    } else {
        error = stopped(setupMacWifiNetwork());
        if (!error) {
            mWifiNetworkInterface =
                NSRef<STKWifiNetworkInterface_WSOW*>::adopt(STKWifiNetworkInterface_WSOW::alloc()->init());
            Log("Connecting Airport to the device WSOW AP...");
            NSRef<CFErrorRef> joined = mWifiNetworkInterface->connectToWirelessNetwork(accessPoint);
            if (!joined) {
                joined = waitUntilConnectionEstablished();
            }
            Log("Connecting Airport to the device WSOW AP returned error = %@", joined.get());
            // The detail is in the log line above; a failed join is reported under one code
            // whether the join or the wait for IPv4 failed.
            error = joined ? stepError(kSTKWSOWErrorJoinFailed) : stopped({});
        }
        if (!error) {
            Log("Resolving the device using fixed IP...");
            error = stopped(resolveDevice());
            Log("Resolving the device using fixed IP returned error %@", error.get());
        }
        if (!error) {
            Log("Writing WSOW settings to the device...");
            // A cancel is not looked at any more from here on: once the device may have new
            // settings, the run is finished in order.
            NSRef<CFErrorRef> written = writeWSOWSettings();
            Log("Writing WSOW settings to the device returned error = %@", written.get());
            Log("Restoring the Mac back to its original network location");
            // Done before the result is shown, because the search that follows has to run on this
            // computer's own network. A failure is only logged; the outcome of the write alone
            // decides which view appears.
            NSRef<CFErrorRef> restored = restoreNetworkLocation();
            Log("Restoring the Mac back to its original network location returned error = %@",
                restored.get());
            if (written) {
                onMainThread([this, written] { handleError(written.get()); });
            } else {
                onMainThread([this] {
                    NSAutoreleasePool main;
                    STKWSOWPluginController* controller =
                        m_ibUIHandler ? m_ibUIHandler->pluginController() : nullptr;
                    if (controller != nullptr) {
                        controller->setInnerPaneSubTitle(L(CFSTR("SUBTITLE_CONFIGURE_SUCCESS")));
                    }
                    isDeviceConfigured_ = true;
                    if (m_ibNSTitleField != nullptr && m_ibNSUSBConnectText != nullptr) {
                        NSRect f = m_ibNSTitleField->frame();
                        // Moves the title to the left edge of the USB text; only x changes.
                        f.origin.x = m_ibNSUSBConnectText->frame().origin.x;
                        m_ibNSTitleField->setFrame(f);
                    }
                    // Taken before the writes below. It already holds the entries that
                    // writeWSOWSettings stored, which are all that is read from it.
                    CFDictionaryRef values = networkSettings();
                    // Titles and values are two separate fields with five lines each, so both
                    // lists have to keep the same order for the rows to match.
                    CFStringRef format = CFSTR("%@\n%@\n%@\n%@\n%@\n");
                    setNetworkSetting(kSTKWSOWIsConfigSuccessKey, Number(1L));
                    setNetworkSetting(kSTKWSOWConfigTitleKey,
                                      FillFormat(L(CFSTR("CONFIGURE_SUCCESS")), {macNetworkSSID()}));
                    setNetworkSetting(
                        kSTKWSOWNetworkSettingsTitlesKey,
                        FillFormat(format,
                                   {L(CFSTR("IP_ADDRESS")), L(CFSTR("ADDRS_MODE")), L(CFSTR("SUBNET_MASK")),
                                    L(CFSTR("DEFAULT_GATEWAY")), L(CFSTR("HOST_NAME"))}));
                    setNetworkSetting(
                        kSTKWSOWNetworkSettingsValuesKey,
                        FillFormat(format,
                                   {StringAt(values, kDSIPAddress), StringAt(values, kDSAddressMode),
                                    StringAt(values, kDSSubnetMask), StringAt(values, kDSDefaultGateway),
                                    StringAt(values, kDSHostName)}));
                    if (m_ibNSSettings1 != nullptr && m_ibNSSettings2 != nullptr) {
                        // The details start hidden, in step with the disclosure button that is set
                        // to off below.
                        m_ibNSSettings1->setHidden(true);
                        m_ibNSSettings2->setHidden(true);
                        // Sized before its frame is read, since the second column is placed by
                        // that width: with x 20 and width 110 it starts at 20 + 110 + 1 = 131. It
                        // also takes over the height, so that the lines stay level.
                        m_ibNSSettings1->sizeToFit();
                        NSRect first = m_ibNSSettings1->frame();
                        NSRect second = m_ibNSSettings2->frame();
                        m_ibNSSettings2->setFrame(NSMakeRect(first.origin.x + first.size.width + 1.0,
                                                             first.origin.y, second.size.width,
                                                             first.size.height));
                    }
                    if (m_ibNSSettingsField != nullptr) {
                        m_ibNSSettingsField->setState(NSOffState);
                    }
                    setCanContinue(true);
                    showConfiguraitonPane();
                });
            }
            // Cleared only after the main thread has finished the result view. Until then
            // performPluginAction and performGoBackAction refuse to act.
            running_.store(false);
            return;
        }
    }
    // The failure exit: this computer's network back, then the failure view.
    restoreNetworkLocation();
    // Comes after the restore, so the user can act only once this computer's network has been
    // dealt with.
    onMainThread([this, error] { handleError(error.get()); });
    running_.store(false);
}

// ---- the result views ----

void STKWSOWConfigureSettings::handleError(CFErrorRef error) {
    NSAutoreleasePool pool;
    STKWSOWPluginController* controller = m_ibUIHandler ? m_ibUIHandler->pluginController() : nullptr;
    if (CodeOf(error) == kSTKWSOWErrorAdministratorProtected) {
        if (controller != nullptr) {
            controller->setInnerPaneSubTitle(L(CFSTR("SUBTITLE_CONFIGURE_FAIL")));
        }
        isDeviceConfigured_ = false;
        setNetworkSetting(kSTKWSOWIsConfigSuccessKey, Number(0L));
        showAdminProtectErrorView();
        return;
    }
    // Without an error nothing is changed, not even the subtitle.
    if (error == nullptr) {
        return;
    }
    if (controller != nullptr) {
        controller->setInnerPaneSubTitle(L(CFSTR("SUBTITLE_CONFIGURE_FAIL")));
    }
    if (m_ibNSTitleField != nullptr) {
        // Undoes the move made by the success view of an earlier run.
        m_ibNSTitleField->setFrame(mOriginalTitleFrame);
    }
    isDeviceConfigured_ = false;
    setNetworkSetting(kSTKWSOWIsConfigSuccessKey, Number(0L));
    CFStringRef ssid = macNetworkSSID();
    setNetworkSetting(kSTKWSOWConfigTitleKey,
                      FillFormat(L(CFSTR("CONFIG_FAIL_TITLE")), {ssid ? ssid : CFSTR("")}));
    // Used when the device file says nothing about the feature: the general warning, with going on
    // allowed.
    NSView* chosen = m_ibNSUSBWarningView;
    bool canContinue = true;
    if (deviceSetupHasFPSOWInfo_) {
        // If the file says yes, the second view is shown and going on is blocked; if it says no,
        // the first view is shown and going on is allowed.
        chosen = deviceHasFPSOW_ ? m_ibNSUSBWarningView2 : m_ibNSUSBWarningView1;
        canContinue = !deviceHasFPSOW_;
    }
    for (NSView* panel : {m_ibNSUSBWarningView, m_ibNSUSBWarningView1, m_ibNSUSBWarningView2}) {
        if (panel != nullptr) {
            panel->setHidden(panel != chosen);
        }
    }
    if (chosen != nullptr && m_ibNSSettingsView != nullptr) {
        NSRect settings = m_ibNSSettingsView->frame();
        NSRect f = chosen->frame();
        // Places the far edge of the panel 20 points beyond that of the settings view, whatever
        // the panel's height. With settings at y 40 and height 200 and a panel 120 high, y is 40 +
        // 200 - 120 + 20 = 140, so the panel ends at 260 and the settings at 240.
        f.origin.y = settings.origin.y + settings.size.height - f.size.height + 20.0;
        chosen->setFrame(f);
    }
    setCanContinue(canContinue);
    showConfiguraitonPane();
}

// Callers store the texts and set canContinue first; this only stops the animation, allows going
// back and turns the page.
void STKWSOWConfigureSettings::showConfiguraitonPane() {
    stopConfiguring();
    setCanGoBack(true);
    if (m_ibUIHandler != nullptr) {
        m_ibUIHandler->setCurrentView(2);
    }
}

void STKWSOWConfigureSettings::showAdminProtectErrorView() {
    stopConfiguring();
    // Going back is the only way out of this view.
    setCanContinue(false);
    setCanGoBack(true);
    if (m_ibUIHandler != nullptr) {
        m_ibUIHandler->setCurrentView(3);
    }
}

// Puts up a sheet and does not wait for the answer, which arrives later at the method named by the
// selector. With a null selector nobody is told.
void STKWSOWConfigureSettings::showAlertWithTitle(CFStringRef title, CFStringRef description,
                                                  CFStringRef defaultButtonTitle,
                                                  CFStringRef alternateButtonTitle, SEL selector,
                                                  bool highLightDefault) {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->setMessageText(title);
    alert->setInformativeText(description ? description : CFSTR(""));
    alert->addButtonWithTitle(defaultButtonTitle);
    if (alternateButtonTitle != nullptr) {
        alert->addButtonWithTitle(alternateButtonTitle);
    }
    if (!highLightDefault) {
        // Clearing the key equivalents means that the Return key presses no button, so the user
        // has to choose one on purpose.
        for (const NSRef<NSButton*>& b : alert->buttons()) {
            b->setKeyEquivalent(CFSTR(""));
        }
    }
    STKWSOWPluginController* controller = m_ibUIHandler ? m_ibUIHandler->pluginController() : nullptr;
    // Without a controller the window is null and the alert belongs to no window.
    NSWindow* window = controller ? NSObjectCast<NSWindow>(controller->mainWindow()) : nullptr;
    alert->beginSheetModalForWindow(window, selector ? NSId(this) : nullptr, selector, nullptr);
    if (alert->window() != nullptr) {
        alert->window()->makeKeyWindow();
    }
}

// Looks for the configured device on this computer's network. It returns an error in both cases:
// after a failure to keep the host on the page while the alert is open, after a success because it
// has moved the host on itself.
NSRef<CFErrorRef> STKWSOWConfigureSettings::showDeviceNotFoundSheet() {
    NSAutoreleasePool pool;
    Log("deviceNotFoundSheetSheetDidEnd Time Before discovering the device on Mac Network = %@", Timestamp());
    CFDictionaryRef values = networkSettings();
    NSRef<CFErrorRef> error;
    // The service object stored during the write is asked first. If it is not reachable, the
    // longer search is skipped.
    if (ServiceInfoIsReachable(CFDictionaryGetValue(values, kDSServiceInfo))) {
        NSRef<CFMutableDictionaryRef> params = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
        if (CFStringRef ip = StringAt(values, kDSIPAddress)) {
            CFDictionarySetValue(params.get(), kDSIPAddress, ip);
        }
        // Type 2 lets discoverDevice fall back to a search by IP when Bonjour finds nothing.
        CFDictionarySetValue(params.get(), CFSTR("Connection Type"), Number(2L));
        error = discoverDevice(params.get());
    } else {
        error = stepError(kSTKWSOWErrorNotOnNetwork);
    }
    Log("deviceNotFoundSheetSheetDidEnd Time After discovering the device on Mac Network = %@", Timestamp());
    if (error) {
        CFStringRef ssid = macNetworkSSID();
        showAlertWithTitle(
            L(CFSTR("DEVICE_NOT_FOUND_ON_NETWORK_TITLE")),
            FillFormat(L(CFSTR("DEVICE_NOT_FOUND_ON_NETWORK_DESC")), {ssid ? ssid : CFSTR("")}),
            L(CFSTR("RETRY")), L(CFSTR("SKIP")),
            QV_SEL("deviceNotFoundSheetSheetDidEnd:returnCode:contextInfo:"), false);
        return error;
    }
    if (m_ibUIHandler != nullptr) {
        m_ibUIHandler->setCurrentView(-1);
        if (STKWSOWPluginController* controller = m_ibUIHandler->pluginController()) {
            controller->gotoNextPlugin();
        }
    }
    // The host is moving on already: its button stays.
    return stepError(kSTKWSOWErrorNotOnNetwork);
}

void STKWSOWConfigureSettings::deviceNotFoundSheetSheetDidEnd(id sheet, id returnCode, id) {
    // The sheet is taken off the window first, because a retry may put up another one.
    if (auto* window = NSObjectCast<NSWindow>(sheet)) {
        window->orderOut(nullptr);
    }
    // Moving to another plug-in may drop this page, and the queued retry runs after this method
    // has returned. The reference covers both.
    NSRef<STKWSOWConfigureSettings*> keep(this);
    // The first button is Retry, in the order in which showAlertWithTitle added them. The other
    // one goes back to the previous plug-in.
    if (LongValue(returnCode) == NSAlertFirstButtonReturn) {
        // Asked again once this sheet has gone from the window.
        NSThread::performOnMainThread([keep] { keep->showDeviceNotFoundSheet(); }, false);
        return;
    }
    if (m_ibUIHandler != nullptr) {
        m_ibUIHandler->setModelObject(kCFBooleanFalse, kSTKSkipWSOWSetup);
        if (STKWSOWPluginController* controller = m_ibUIHandler->pluginController()) {
            controller->gotoPreviousPlugin();
        }
    }
}

// Looks for the device over USB. With allowRetry false the caller acts on the result and the alert
// has only an OK button. With true the call comes from the sheet's own answer, so this method
// moves the host itself and the alert offers a choice.
NSRef<CFErrorRef> STKWSOWConfigureSettings::showUSBDisconnectionSheet(bool allowRetry) {
    NSAutoreleasePool pool;
    CFDictionaryRef device = deviceDictionary();
    CFStringRef model = StringAt(device, kSTKModelName);
    CFStringRef marketing = StringAt(device, kSTKMarketingName);
    Log("DeviceDictionary:\n%@", device);
    // With no name to search by, the check is passed over and counts as done.
    if (model == nullptr && marketing == nullptr) {
        return {};
    }
    NSRef<CFMutableDictionaryRef> params = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary());
    // The marketing name is preferred; the model name is used only when there is none, so the
    // request carries one of them.
    if (marketing != nullptr) {
        CFDictionarySetValue(params.get(), kDSMarketingName, marketing);
    } else {
        CFDictionarySetValue(params.get(), kDSModelName, model);
    }
    // Type 1 keeps discoverDevice from trying the search by IP.
    CFDictionarySetValue(params.get(), CFSTR("Connection Type"), Number(1L));
    NSRef<CFErrorRef> error = discoverDevice(params.get());
    if (!error) {
        // On a retry no host call is waiting for the result, so the step forward has to be made
        // here.
        if (allowRetry && m_ibUIHandler != nullptr && m_ibUIHandler->pluginController() != nullptr) {
            m_ibUIHandler->pluginController()->gotoNextPlugin();
        }
        return {};
    }
    showAlertWithTitle(L(CFSTR("USB_NOT_CONNECTED_TITLE")),
                       L(allowRetry ? CFSTR("USB_NOT_CONNECTED_DESC") : CFSTR("USB_NOT_CONNECTED_DESC2")),
                       L(CFSTR("OK")), allowRetry ? L(CFSTR("SKIP")) : nullptr,
                       allowRetry ? QV_SEL("usbDisconnectionSheetDidEnd:returnCode:contextInfo:") : nullptr,
                       false);
    return error;
}

void STKWSOWConfigureSettings::usbDisconnectionSheetDidEnd(id sheet, id returnCode, id) {
    // As in the other sheet's answer, the old sheet goes before a new search can open the next
    // one.
    if (auto* window = NSObjectCast<NSWindow>(sheet)) {
        window->orderOut(nullptr);
    }
    NSRef<STKWSOWConfigureSettings*> keep(this);
    if (LongValue(returnCode) == NSAlertFirstButtonReturn) {
        // Queued without waiting, so this callback returns before the search starts. The retry
        // passes true, so a further failure offers the choice again.
        NSThread::performOnMainThread([keep] { keep->showUSBDisconnectionSheet(true); }, false);
        return;
    }
    if (m_ibUIHandler != nullptr) {
        // The second button gives up on the device and returns to the previous plug-in.
        m_ibUIHandler->setModelObject(kCFBooleanFalse, kSTKSkipWSOWSetup);
        if (STKWSOWPluginController* controller = m_ibUIHandler->pluginController()) {
            controller->gotoPreviousPlugin();
        }
    }
}
