/*
 * Decides whether the wireless setup shows its opening page, checks the device's radio and IP
 * address, and moves on to the device settings or the Mac settings pane. With connection type 7
 * the address is read on a worker thread as soon as the page appears; otherwise the same read runs
 * in place when the user presses button 1. Both paths put the answers in the plug-in data store
 * and set deviceOnNetwork_, which together with the alerts picks the next pane. The context and
 * the display state are touched on the main thread, so the worker gets its inputs beforehand and
 * hands its answers back.
 */
#include <airjoin/STKSetupLoadWiFiController.h>
#include <airjoin/STKWiFiStrings.h>

#include <installerplugin/STKBasePlugin.h>
#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSThread.h>

#include <qv_config.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

const CFStringRef kMDNLFlow = CFSTR("DataStore_MDNLFlow");

// Accepts null and values of other types, so calls can be nested along a path of keys: one missing
// level makes the whole lookup null. The result is borrowed from the dictionary and must be held
// if it has to outlive it.
id Entry(CFTypeRef dict, CFStringRef key) {
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
}

// The device's answers of the address check: the adaptor list and the IP configuration.
struct AddressAnswers {
    // Held references, because the values come out of request dictionaries that ReadAddress
    // releases before it returns.
    NSRef<id> adaptorList;
    NSRef<id> ipConfiguration; // "IPConfiguration" of the answer, when it has one
    NSRef<id> networkConfiguration;
};

// Makes two requests in order, since the second needs the adaptor list from the first. The result
// has three forms: no adaptor list means the first request gave nothing, a list alone means no IP
// configuration was found, and both together mean the device has an address to look at.
AddressAnswers ReadAddress(CFStringRef pluginPath, CFDictionaryRef device) {
    // The function also runs on a worker thread, so it brings its own pool for objects
    // autoreleased during the requests.
    NSAutoreleasePool pool;
    AddressAnswers a;
    if (pluginPath == nullptr || device == nullptr) {
        return a;
    }
    CFMutableDictionaryRef list = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiAdapterList, device);
    STKDeviceSetupResult r = STKPerformDeviceSetupRequest(pluginPath, list);
    // Taken over before the request is released, because the list belongs to that dictionary.
    a.adaptorList = r.succeeded() ? CFDictionaryGetValue(list, kDSWifiAdapterList) : nullptr;
    CFRelease(list);
    if (!a.adaptorList) {
        return a;
    }
    CFMutableDictionaryRef ip = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiIPConfiguration, device);
    CFDictionarySetValue(ip, kDSWifiAdopterID, a.adaptorList.get());
    STKPerformDeviceSetupRequest(pluginPath, ip);
    // The outcome is judged by the shape of the answer: if one of these levels is absent or is not
    // a dictionary, response is null and ipConfiguration stays empty.
    id response =
        Entry(Entry(Entry(CFDictionaryGetValue(ip, kDSWifiIPConfiguration), CFSTR("Wifi Command Response")),
                    CFSTR("WiFiConfig")),
              CFSTR("GetIPConfigurationResponse"));
    id config = Entry(response, CFSTR("IPConfiguration"));
    if (config != nullptr && CFGetTypeID(config) == CFDictionaryGetTypeID()) {
        a.ipConfiguration = config;
        a.networkConfiguration = Entry(response, CFSTR("NetworkConfiguration"));
    }
    CFRelease(ip);
    return a;
}

// A missing value or one that is not an array counts as an array without the string, so callers
// can pass a model entry unchecked.
bool ContainsString(id array, CFStringRef value) {
    if (array == nullptr || CFGetTypeID(array) != CFArrayGetTypeID()) {
        return false;
    }
    auto a = static_cast<CFArrayRef>(array);
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
        if (CFEqual(CFArrayGetValueAtIndex(a, i), value)) {
            return true;
        }
    }
    return false;
}

} // namespace

// alive_ stands for the life of the pane. The step queued for the main thread holds a weak
// reference to it and can thus tell whether the pane is still there.
STKSetupLoadWiFiController::STKSetupLoadWiFiController(STKWiFiPaneContext* context)
    : STKWiFiPane(context), alive_(std::make_shared<STKSetupLoadWiFiController*>(this)) {}

STKSetupLoadWiFiController::~STKSetupLoadWiFiController() {
    // Reset first, so that a queued step which runs after this point finds the pane gone and drops
    // its answers.
    alive_.reset();
    // Destroying a std::thread that is still joinable ends the process, so the destructor waits
    // for a running read to finish.
    if (worker_.joinable()) {
        worker_.join();
    }
}

// Has three outcomes: the access point flow skips the page, a connection type other than 7 shows
// the normal page with its check box, and type 7 shows progress while the address is checked. In
// the last case a device without USB gets no check and goes straight to the device settings pane.
bool STKSetupLoadWiFiController::willShowView() {
    if (STKBoolValue(context_->modelObjectForKey(CFSTR("setupFlowIsThruWSOW"))) ||
        context_->pluginDataStoreObjectForKey(CFSTR("WSOW_SetupFlow")) != nullptr) {
        context_->setCurrentAction(kSTKWiFiActionForward);
        return false;
    }
    // Stays 0 when the entry is missing or is not a number, which leads to the normal page below.
    long connectionType = 0;
    id type =
        Entry(context_->modelObjectForKey(CFSTR("SetupSelectDeviceConnectionType")), kSTKConnectionType);
    if (type != nullptr && CFGetTypeID(type) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(type), kCFNumberLongType, &connectionType);
    }
    if (connectionType != 7) {
        // The flag is stored in both branches because performButton1Action,
        // isAutoIPConfigurationDetected and autoIPAlertClosed read it later to tell the two flows
        // apart.
        context_->setPluginDataStoreObjct(kCFBooleanFalse, kMDNLFlow);
        displayStandardInfoPane();
        setControls();
        return true;
    }
    context_->setPluginDataStoreObjct(kCFBooleanTrue, kMDNLFlow);
    displayDeviceAccessingProgressCenter();
    setTitle("PaneTitle_WirelessNWConf");
    context_->setInnerPaneSubTitle(CFSTR(""));
    if (!context_->isDeviceConnectedToUSB()) {
        context_->setCurrentAction(kSTKWiFiActionForward);
        context_->gotoPaneNamed(kSTKWiFiPaneNames[kSTKPaneConfirmDeviceSettings]);
        return false;
    }
    // The address check runs on a worker; every change it makes comes back to the main thread.
    addressCheckDone_ = false;
    // Path and device are fetched here, on the main thread, so that the worker does not have to
    // use context_.
    NSRef<CFStringRef> path = context_->deviceSetupPluginPath();
    NSRef<CFDictionaryRef> device = STKDeviceDictionaryOf(context_);
    std::weak_ptr<STKSetupLoadWiFiController*> alive = alive_;
    // Assigning to a joinable std::thread would end the process. The wait can last as long as the
    // earlier device requests take.
    if (worker_.joinable()) {
        worker_.join(); // the read of an earlier showing
    }
    // The lambda is mutable because it clears its own captured references before it ends.
    worker_ = std::thread([path, device, alive]() mutable {
        AddressAnswers answers = ReadAddress(path, device);
        // The worker keeps nothing once the main thread has the answers.
        path = nullptr;
        device = nullptr;
        NSThread::performOnMainThread(
            [answers = std::move(answers), alive] {
                // Checked when the step runs, not when it is queued, since the pane can go away in
                // between.
                auto self = alive.lock();
                if (!self) {
                    return;
                }
                STKSetupLoadWiFiController* pane = *self;
                // The same steps as on the main thread, with the worker's answers.
                pane->context_->setPluginDataStoreObjct(kCFBooleanFalse, CFSTR("IsDeviceConnectedToNetwork"));
                pane->context_->setPluginDataStoreObjct(kCFBooleanFalse, CFSTR("IsAutoIPDetected"));
                pane->deviceOnNetwork_ = false;
                if (answers.adaptorList) {
                    pane->context_->setPluginDataStoreObjct(answers.adaptorList,
                                                            CFSTR("DataStore_AdaptorList"));
                    if (answers.ipConfiguration) {
                        // Set for a device with an IP configuration and taken back below if the
                        // address turns out to be self-assigned.
                        pane->deviceOnNetwork_ = true;
                        pane->context_->setPluginDataStoreObjct(answers.ipConfiguration,
                                                                CFSTR("DataStore_IPConfiguration"));
                        pane->context_->setPluginDataStoreObjct(answers.networkConfiguration,
                                                                CFSTR("DataStore_NetworkConfiguration"));
                        pane->context_->setPluginDataStoreObjct(kCFBooleanTrue,
                                                                CFSTR("IsDeviceConnectedToNetwork"));
                        if (id mode = Entry(answers.ipConfiguration, CFSTR("AddressMode"));
                            mode != nullptr && CFEqual(mode, CFSTR("AutoIP"))) {
                            pane->context_->setPluginDataStoreObjct(kCFBooleanTrue,
                                                                    CFSTR("IsAutoIPDetected"));
                            // The stored flag IsDeviceConnectedToNetwork stays true here while
                            // deviceOnNetwork_ goes false: the device has an address, but the
                            // user's answer to the alert decides where to go.
                            pane->deviceOnNetwork_ = false;
                            pane->display.animating = false;
                            pane->changed();
                            pane->alert("self-assigned address",
                                        [pane](long c) { pane->autoIPAlertClosed(c); });
                        } else {
                            // Goes through updateUserInterface rather than moveTo, so that answers
                            // arriving after Go Back do not pull the user forward again.
                            pane->updateUserInterface(kSTKWiFiPaneNames[kSTKPaneConfirmDeviceSettings]);
                        }
                    } else {
                        pane->updateUserInterface(kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]);
                    }
                }
                pane->addressCheckDone_ = true;
            },
            false);
    });
    return true;
}

void STKSetupLoadWiFiController::setControls() {
    // Go Back leaves the plug-in backwards: on the flow's first page there is nothing to go back to, so
    // it is off there (here and wherever the pane enables it again).
    setButtons("EEHH");
    context_->setIsButtonEnabled(2, context_->hasPreviousPlugin());
    setOwnButtonTitles(4);
    setTitle("PaneTitle_WirelessNWConf");
    display.checkBox = false;
    // The box starts ticked only if the offer is selected and either the setup assistant is
    // running or the recommended software was chosen; otherwise the user has to tick it.
    if (isCIRRELOfferSelected() && (context_->isSetupAssistantApp() || isRecommendedSoftwareInstalled())) {
        display.checkBox = true;
    }
    context_->setPluginDataStoreObjct(kCFBooleanFalse, CFSTR("STKConfirmWifiSettingsStatus"));
    context_->setPluginDataStoreObjct(kCFBooleanFalse, CFSTR("IsDeviceSettingsPaneLoaded"));
    // Passed through the change handler so that the warning is worked out from the new value and
    // the view is refreshed.
    checkBoxStatusChanged(display.checkBox);
}

// The warning appears when the user unticks a box that setControls would tick by default. With the
// offer selected in the setup assistant, for example, unticking shows it; without the offer
// neither state does. Because the test of checked comes first, the offer lookup, which may read a
// file, is skipped while the box is ticked.
void STKSetupLoadWiFiController::checkBoxStatusChanged(bool checked) {
    display.checkBox = checked;
    display.warningVisible = !checked && isCIRRELOfferSelected() &&
                             (context_->isSetupAssistantApp() || isRecommendedSoftwareInstalled());
    changed();
}

void STKSetupLoadWiFiController::displayStandardInfoPane() {
    context_->setIsButtonEnabled(1, true);
    context_->setIsButtonEnabled(2, context_->hasPreviousPlugin());
    display.textsVisible = display.checkBoxVisible = true;
    display.progressVisible = display.animating = display.progressCentered = false;
    checkBoxStatusChanged(display.checkBox);
}

// This form hides the texts and the check box and centres the progress, for the check that starts
// by itself. The Down form keeps them in view, for the check started from the page.
void STKSetupLoadWiFiController::displayDeviceAccessingProgressCenter() {
    context_->setIsButtonEnabled(1, false);
    context_->setIsButtonEnabled(2, false);
    context_->setIsButtonHidden(4, true);
    display.textsVisible = display.checkBoxVisible = display.warningVisible = false;
    display.progressVisible = display.animating = display.progressCentered = true;
    display.progressMessage = STKLocalizedString("ProgressMessage");
    changed();
}

void STKSetupLoadWiFiController::displayDeviceAccessingProgressDown() {
    context_->setIsButtonEnabled(1, false);
    context_->setIsButtonEnabled(2, false);
    context_->setIsButtonHidden(4, true);
    display.textsVisible = display.checkBoxVisible = true;
    display.warningVisible = false;
    display.progressVisible = display.animating = true;
    display.progressCentered = false;
    display.progressMessage = STKLocalizedString("ProgressMessage");
    changed();
}

void STKSetupLoadWiFiController::stopProgress() {
    display.animating = false;
    display.progressVisible = false;
    context_->setIsButtonEnabled(1, true);
    context_->setIsButtonEnabled(2, context_->hasPreviousPlugin());
    changed();
}

// Does the navigation itself and returns false, because true would make the principal step to the
// next pane in the list. Result 0 leads to the Mac settings; another result leads to the device
// settings if the device is on the network, and otherwise the page stays and an alert takes over.
bool STKSetupLoadWiFiController::performButton1Action() {
    long result = performPluginAction();
    if (result == 0) {
        moveTo(kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]);
    } else if (deviceOnNetwork_) {
        moveTo(kSTKWiFiPaneNames[kSTKPaneConfirmDeviceSettings]);
    }
    if (!STKBoolValue(context_->pluginDataStoreObjectForKey(kMDNLFlow))) {
        context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneLoadWiFi]);
    }
    return false;
}

bool STKSetupLoadWiFiController::performButton2Action() {
    // Makes updateUserInterface ignore address answers that arrive later; returning true lets the
    // principal leave the plug-in.
    needToLoadPrevPlugin_ = true;
    return true;
}

void STKSetupLoadWiFiController::moveTo(CFStringRef paneName) {
    display.animating = true;
    context_->setCurrentAction(kSTKWiFiActionForward);
    context_->gotoPaneNamed(paneName);
}

void STKSetupLoadWiFiController::updateUserInterface(CFStringRef paneName) {
    if (!needToLoadPrevPlugin_) {
        context_->setCurrentAction(kSTKWiFiActionForward);
        context_->gotoPaneNamed(paneName);
    }
}

// Runs the checks from cheap to slow and stops at the first that needs the user. Three endings
// show how it works with performButton1Action: an ordinary address gives the stay result with
// deviceOnNetwork_ true, so the caller opens the device settings; no IP configuration gives 0, so
// it opens the Mac settings; AutoIP gives the stay result with deviceOnNetwork_ false, so nothing
// moves until the alert is answered.
long STKSetupLoadWiFiController::performPluginAction() {
    // Cleared before the early returns, since a true left from an earlier press would make
    // performButton1Action open the device settings after a failed check.
    deviceOnNetwork_ = false;
    if (!context_->isDeviceConnectedToUSB()) {
        alert("device not reachable");
        return kPluginResultStay;
    }
    // An unticked box means that wireless setup is to be skipped. That is confirmed first, and
    // only the alternate answer marks the setup as not done and leaves the plug-in.
    if (!display.checkBox) {
        displayStandardInfoPane();
        alert("skip wireless", [this](long code) {
            if (code == kSTKAlertAlternate) {
                context_->setModelObject(kCFBooleanFalse, CFSTR("isWiFiConfigurationSuccess"));
                context_->gotoNextPlugin();
            }
        });
        return kPluginResultStay;
    }
    displayDeviceAccessingProgressDown();
    getAdaptorInfo();
    if (!radioOn_) {
        // Progress ends before the alert so that the buttons are usable again once it is closed.
        stopProgress();
        alert("radio off", [this](long code) { radioOffAlertClosed(code); });
        return kPluginResultStay;
    }
    if (radioDisabled_) {
        stopProgress();
        alert("adaptor not default");
        return kPluginResultStay;
    }
    if (unsupportedNetworkNeedsDisplay_) {
        WirelessSettingsAccessor mac(macNetworkReader);
        const std::string& enc = mac.encryptionType();
        // A Mac without a current SSID has no network to judge. With one, None, WEP and WPA_PSK
        // pass, while a type such as WPA2_PSK brings up the alert.
        if (!mac.currentSSID().empty() && enc != "None" && enc != "WEP" && enc != "WPA_PSK") {
            stopProgress();
            alert("unsupported network", [this](long code) {
                if (code == kSTKAlertDefault) {
                    // Switched off around the repeated run so that the same alert does not come
                    // straight back, then on again so that the next press of the button warns
                    // anew.
                    unsupportedNetworkNeedsDisplay_ = false;
                    performButton1Action();
                    unsupportedNetworkNeedsDisplay_ = true;
                }
            });
            return kPluginResultStay;
        }
    }
    bool autoIP = isAutoIPConfigurationDetected(false);
    // The condition covers both operands: the stay result if either is true, 0 if neither is.
    return autoIP || deviceOnNetwork_ ? kPluginResultStay : 0;
}

bool STKSetupLoadWiFiController::getAdaptorInfo() {
    radioActive_ = deviceConnected_ = radioDisabled_ = false;
    // Assumed on until the device says otherwise, so a missing answer is not shown to the user as
    // a radio that is off.
    radioOn_ = true;
    adaptorId_.clear();
    if (STKDeviceDictionaryOf(context_) == nullptr || context_->deviceSetupPluginPath() == nullptr) {
        return radioActive_;
    }
    STKAdaptorReport report = readAdaptor();
    if (!report.answered) {
        deviceConnected_ = false;
        alert("device not reachable");
        return radioActive_;
    }
    deviceConnected_ = true;
    adaptorId_ = report.adaptorId;
    if (report.found) {
        // The state is read in full only for an adaptor that is plugged in. With another presence
        // value, ActiveLink or Disabled changes nothing and only Off counts.
        if (report.presence == "PluggedIn") {
            if (report.state == "Disabled") {
                radioDisabled_ = true;
            } else if (report.state == "Off") {
                radioOn_ = false;
            } else if (report.state == "ActiveLink") {
                radioActive_ = true;
            }
        } else if (report.state == "Off") {
            radioOn_ = false;
        }
    }
    return radioActive_;
}

void STKSetupLoadWiFiController::radioOffAlertClosed(long code) {
    if (code != kSTKAlertDefault) {
        return;
    }
    display.animating = true;
    changed();
    long result = turnOnRadio(adaptorId_);
    display.animating = false;
    if (result == 0) {
        radioActive_ = true;
    }
    if (DSErrorIsUnreachable(result)) {
        deviceConnected_ = false;
        alert("device not reachable");
        return;
    }
    // Repeats the whole action, which reads the adaptor again. If the radio is still off, the same
    // alert returns.
    performButton1Action();
}

// Does in place what the worker does for connection type 7, and blocks until the device has
// answered. True means a self-assigned address, with the alert already shown; false covers all
// other outcomes, which the caller tells apart through deviceOnNetwork_.
bool STKSetupLoadWiFiController::isAutoIPConfigurationDetected(bool) {
    context_->setPluginDataStoreObjct(kCFBooleanFalse, CFSTR("IsDeviceConnectedToNetwork"));
    context_->setPluginDataStoreObjct(kCFBooleanFalse, CFSTR("IsAutoIPDetected"));
    deviceOnNetwork_ = false;
    display.progressMessage = STKLocalizedString("ProgressMessage");
    AddressAnswers answers = ReadAddress(context_->deviceSetupPluginPath(), STKDeviceDictionaryOf(context_));
    if (!answers.adaptorList) {
        return false;
    }
    bool mdnl = STKBoolValue(context_->pluginDataStoreObjectForKey(kMDNLFlow));
    context_->setPluginDataStoreObjct(answers.adaptorList, CFSTR("DataStore_AdaptorList"));
    if (answers.ipConfiguration) {
        deviceOnNetwork_ = true;
        context_->setPluginDataStoreObjct(answers.ipConfiguration, CFSTR("DataStore_IPConfiguration"));
        context_->setPluginDataStoreObjct(answers.networkConfiguration,
                                          CFSTR("DataStore_NetworkConfiguration"));
        context_->setPluginDataStoreObjct(kCFBooleanTrue, CFSTR("IsDeviceConnectedToNetwork"));
        id mode = Entry(answers.ipConfiguration, CFSTR("AddressMode"));
        if (mode != nullptr && CFEqual(mode, CFSTR("AutoIP"))) {
            context_->setPluginDataStoreObjct(kCFBooleanTrue, CFSTR("IsAutoIPDetected"));
            deviceOnNetwork_ = false;
            display.animating = false;
            changed();
            alert("self-assigned address", [this](long c) { autoIPAlertClosed(c); });
            return true;
        }
        if (mdnl) {
            updateUserInterface(kSTKWiFiPaneNames[kSTKPaneConfirmDeviceSettings]);
        }
        return false;
    }
    if (mdnl && !deviceOnNetwork_) {
        updateUserInterface(kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]);
    }
    return false;
}

// With USB the default answer leads to the Mac settings and another answer to the device settings.
// Without USB the answer no longer matters: the flow of connection type 7 still goes to the Mac
// settings, and the normal page gets its buttons back and an alert.
void STKSetupLoadWiFiController::autoIPAlertClosed(long code) {
    if (context_->isDeviceConnectedToUSB()) {
        moveTo(code == kSTKAlertDefault ? kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]
                                        : kSTKWiFiPaneNames[kSTKPaneConfirmDeviceSettings]);
        return;
    }
    context_->setIsButtonEnabled(1, true);
    context_->setIsButtonEnabled(2, context_->hasPreviousPlugin());
    display.animating = display.progressVisible = false;
    changed();
    if (STKBoolValue(context_->pluginDataStoreObjectForKey(kMDNLFlow))) {
        moveTo(kSTKWiFiPaneNames[kSTKPaneConfirmMacSettings]);
    } else {
        alert("device not reachable");
    }
}

bool STKSetupLoadWiFiController::isRecommendedSoftwareInstalled() {
    id option = context_->modelObjectForKey(kSTKCustomInstallOption);
    long bits = 0;
    if (option != nullptr && CFGetTypeID(option) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(option), kCFNumberLongType, &bits);
    }
    // Tests a single bit, so 12 (8 + 4) counts as installed and 7 (4 + 2 + 1) does not. A missing
    // option leaves 0 and gives false.
    return (bits & 8) != 0;
}

// A model named X200 gives a path ending in Device Setup/X200.plist, while ../X200 and X/200 give
// the empty string, which readSetupPlugins takes as no file.
std::string STKSetupLoadWiFiController::getDeviceSpecificFilePathForModel(const std::string& model) {
    // The model name comes from the device: it names a file in the folder and nothing else.
    if (model.empty() || model[0] == '.' || model.find('/') != std::string::npos ||
        model.find('\0') != std::string::npos) {
        return "";
    }
    return std::string(QV_ROOT_PREFIX) + "/Library/Application Support/Quorvane/Device Setup/" + model +
           ".plist";
}

// True means that the file could be opened, not that it held a usable list, so callers must look
// at the flags as well. Both are cleared first and stay false on each failure.
bool STKSetupLoadWiFiController::readSetupPlugins(bool& cirrelOrNetOptIn, bool& netOptIn) {
    cirrelOrNetOptIn = netOptIn = false;
    std::string model = STKUTF8(static_cast<CFStringRef>(
        Entry(context_->modelObjectForKey(CFSTR("DeviceDictionary")), CFSTR("Model Name"))));
    std::string path = getDeviceSpecificFilePathForModel(model);
    if (path.empty()) {
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string bytes = ss.str();
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    // Gives null for bytes that are not a property list. Entry accepts that, so the loop is
    // skipped and both flags stay false.
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    id entries = Entry(plist, CFSTR("Setup Plugins"));
    if (entries != nullptr && CFGetTypeID(entries) == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(entries);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            id name = Entry(CFArrayGetValueAtIndex(a, i), CFSTR("PluginName"));
            if (name != nullptr && CFEqual(name, CFSTR("netoptin.plugin"))) {
                // This plug-in counts for both flags, while CirrelSetup.plugin below sets just the
                // wider one; isCIRRELOfferSelected depends on the difference.
                netOptIn = cirrelOrNetOptIn = true;
            } else if (name != nullptr && CFEqual(name, CFSTR("CirrelSetup.plugin"))) {
                cirrelOrNetOptIn = true;
            }
        }
    }
    if (plist != nullptr) {
        CFRelease(plist);
    }
    return true;
}

// Two model entries can each make this true. In the setup assistant either is enough by itself.
// Elsewhere the feature must not be disabled and the device's file has to list a plug-in: either
// of the two for the selected offer, but netoptin.plugin for the web services entry. A file with
// just CirrelSetup.plugin therefore satisfies the first route and not the second.
bool STKSetupLoadWiFiController::isCIRRELOfferSelected() {
    bool assistant = context_->isSetupAssistantApp();
    bool disabled =
        ContainsString(context_->modelObjectForKey(kSTKDeviceDisabledFeatures), kSTKCirrelFeature);
    bool cirrelOrNetOptIn = false, netOptIn = false;
    if (STKBoolValue(context_->modelObjectForKey(CFSTR("CirrelOfferSelected")))) {
        if (assistant) {
            return true;
        }
        if (!disabled && readSetupPlugins(cirrelOrNetOptIn, netOptIn) && cirrelOrNetOptIn) {
            return true;
        }
    }
    if (!STKBoolValue(context_->modelObjectForKey(kSTKWebServicesOptIn))) {
        return false;
    }
    if (assistant) {
        return true;
    }
    if (disabled) {
        return false;
    }
    readSetupPlugins(cirrelOrNetOptIn, netOptIn);
    // An unreadable file leaves the flag false, so the result of the read needs no test of its
    // own.
    return netOptIn;
}
