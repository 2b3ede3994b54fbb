/*
 * Shows the Wi-Fi settings the device has now and picks the next pane from the row the user
 * chooses. willShowView tests the stored flags, then updateUIFields resets the display, disables
 * both buttons and starts a worker that asks the device through the setup plug-in. The worker
 * leaves the pane's state alone: it passes its result to a block on the main thread, which stores
 * the network dictionary, fills the display and enables the buttons. That block reaches the pane
 * through a weak pointer, so it does nothing once the pane is gone.
 */
#include <airjoin/STKDeviceWirelessSettingsController.h>
#include <airjoin/STKResponseAccessors.h>
#include <airjoin/STKUnicodeUtility.h>
#include <airjoin/STKWiFiStrings.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSThread.h>

namespace {

// Null for a null or non-dictionary argument, so lookups can be nested without a test at each
// level. The value returned is borrowed.
id Entry(id dict, CFStringRef key) {
    if (dict == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), key);
}

// Both members hold references, so they outlive the request they were read from and can travel to
// the main thread. network is set whenever profile is.
struct ProfileRead {
    NSRef<id> profile;
    NSRef<id> network; // the network dictionary: the matching scan entry, else the profile
};

// The device's current profile and, when the device sees its network, that network's scan entry.
ProfileRead ReadProfile(CFStringRef path, CFDictionaryRef device) {
    // This runs on a worker thread, which has no autorelease pool of its own.
    NSAutoreleasePool pool;
    ProfileRead out;
    if (path == nullptr || device == nullptr) {
        return out;
    }
    // One request dictionary serves both calls: first the profiles, then the directed scan.
    CFMutableDictionaryRef r = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiAllProfiles, device);
    STKPerformDeviceSetupRequest(path, r);
    // The profiles come under the key the diagnostic read uses.
    id list =
        Entry(Entry(Entry(Entry(CFDictionaryGetValue(r, kDSWifiVSACodes), CFSTR("Wifi Command Response")),
                          CFSTR("WiFiConfig")),
                    CFSTR("GetWifiProfilesResponse")),
              CFSTR("ProfileList"));
    // The outcome of the first call is judged by what it left in the request: without a non-empty
    // ProfileList array there is no profile. The first element is taken as the current one.
    if (list != nullptr && CFGetTypeID(list) == CFArrayGetTypeID() &&
        CFArrayGetCount(static_cast<CFArrayRef>(list)) > 0) {
        id first = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), 0);
        if (first != nullptr && CFGetTypeID(first) == CFDictionaryGetTypeID()) {
            out.profile = first;
        }
    }
    if (!out.profile) {
        CFRelease(r);
        return out;
    }
    // Set before the scan, so a failed scan, or one without a match, leaves the profile itself as
    // the network.
    out.network = out.profile;
    id ssid = Entry(out.profile, CFSTR("SSID"));
    // The first answer was merged into this request and may have replaced these entries, so the
    // device details and the type are set again.
    CFDictionarySetValue(r, kDSTrevixDetails, device);
    SInt32 type = kDSSettingsTypeWifiDirectedScan;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &type);
    CFDictionarySetValue(r, kDSSettingsType, n);
    CFRelease(n);
    if (ssid != nullptr) {
        CFDictionarySetValue(r, kSTKWiFiNetworkSSID, ssid);
        STKDeviceSetupResult result = STKPerformDeviceSetupRequest(path, r);
        id answer = CFDictionaryGetValue(r, kDSWifiDirectedScan);
        if (result.succeeded() && answer != nullptr && CFGetTypeID(answer) == CFDictionaryGetTypeID()) {
            NSRef<DirectedScanResponseAccessor*> scan = NSRef<DirectedScanResponseAccessor*>::adopt(
                DirectedScanResponseAccessor::alloc()->initWithDirectedScanResponse(
                    static_cast<CFDictionaryRef>(answer)));
            // The first non-empty entry with exactly the profile's SSID wins; CFEqual makes the
            // comparison case-sensitive.
            for (CFIndex i = 0; i < scan->numberOfNetworkDiscovered(); ++i) {
                CFDictionaryRef e = scan->discoveredNetworkAtIndex(i);
                if (e != nullptr && CFDictionaryGetCount(e) > 0 && scan->ssidOfNetworkAtIndex(i) != nullptr &&
                    CFEqual(scan->ssidOfNetworkAtIndex(i), ssid)) {
                    // The entry belongs to the accessor, so the extra key goes into a copy. adopt
                    // takes over the reference the copy was created with.
                    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, e);
                    CFDictionarySetValue(copy, CFSTR("EncryptedParameters"), CFSTR("FALSE"));
                    out.network = NSRef<id>::adopt(copy);
                    break;
                }
            }
        }
    }
    CFRelease(r);
    return out;
}

} // namespace

// alive_ holds the address of this pane. Blocks sent to the main thread keep only a weak reference
// to it and can tell whether the pane still exists.
STKDeviceWirelessSettingsController::STKDeviceWirelessSettingsController(STKWiFiPaneContext* context)
    : STKWiFiPane(context), alive_(std::make_shared<STKDeviceWirelessSettingsController*>(this)) {}

// alive_ goes first, so a block that runs later finds no pane. The join is needed because
// destroying a joinable std::thread ends the process; it can last as long as the device takes to
// answer.
STKDeviceWirelessSettingsController::~STKDeviceWirelessSettingsController() {
    alive_.reset();
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool STKDeviceWirelessSettingsController::willShowView() {
    // The first flag counts by its value, WSOW_SetupFlow by merely being there.
    if (STKBoolValue(context_->modelObjectForKey(CFSTR("setupFlowIsThruWSOW"))) ||
        context_->pluginDataStoreObjectForKey(CFSTR("WSOW_SetupFlow")) != nullptr) {
        return false;
    }
    // Set to false before the remaining tests, so a skipped pane does not keep the true of an
    // earlier showing.
    context_->setPluginDataStoreObjct(kCFBooleanFalse, CFSTR("IsDeviceSettingsPaneLoaded"));
    if (!STKBoolValue(context_->pluginDataStoreObjectForKey(CFSTR("IsAutoIPDetected"))) &&
        !STKBoolValue(context_->pluginDataStoreObjectForKey(CFSTR("IsDeviceConnectedToNetwork")))) {
        return false;
    }
    if (!updateUIFields()) {
        return false;
    }
    context_->setPluginDataStoreObjct(kCFBooleanTrue, CFSTR("IsDeviceSettingsPaneLoaded"));
    setControls();
    return true;
}

void STKDeviceWirelessSettingsController::setControls() {
    setButtons("SSHH");
    setTitle("PaneTitle_DeviceWirelessNWConf");
}

// True means that the read has started, not that it is finished; readDone_ turns true when the
// result is in the display. False is returned only when the device is not on USB.
bool STKDeviceWirelessSettingsController::updateUIFields() {
    if (!context_->isDeviceConnectedToUSB()) {
        return false;
    }
    display.ssid.clear();
    display.mode.clear();
    display.matrixRow = 0;
    display.matrixEnabled = false;
    context_->setIsButtonEnabled(1, false);
    context_->setIsButtonEnabled(2, false);
    display.progressVisible = true;
    display.progressMessage = STKLocalizedString("ProgressMessage");
    changed();
    readDone_ = false;
    // Path and device dictionary are fetched here and captured as references, so the worker never
    // has to touch context_.
    NSRef<CFStringRef> path = context_->deviceSetupPluginPath();
    NSRef<CFDictionaryRef> device = STKDeviceDictionaryOf(context_);
    std::weak_ptr<STKDeviceWirelessSettingsController*> alive = alive_;
    // Assigning to a std::thread that is still joinable ends the process, so an earlier worker is
    // waited for first. This blocks the caller until that read is over.
    if (worker_.joinable()) {
        worker_.join(); // the read of an earlier showing
    }
    worker_ = std::thread([path, device, alive]() mutable {
        ProfileRead read = ReadProfile(path, device);
        path = nullptr;
        device = nullptr;
        // Every change of the pane is made on the main thread; the worker ends once it is made.
        NSThread::performOnMainThread(
            [read = std::move(read), alive] {
                // The lock is taken when the block runs, not when it is posted, because the pane
                // may be destroyed in between.
                auto self = alive.lock();
                if (!self) {
                    return;
                }
                STKDeviceWirelessSettingsController* pane = *self;
                if (read.profile) {
                    pane->context_->setPluginDataStoreObjct(read.network, kSTKWiFiNetworkInfo);
                    id ssid = Entry(read.profile, CFSTR("SSID"));
                    pane->display.ssid = STKUTF8(ConvertToUnicodeString(
                        ssid && CFGetTypeID(ssid) == CFStringGetTypeID() ? static_cast<CFStringRef>(ssid)
                                                                         : nullptr));
                }
                // Entry gives null for a missing profile, so the mode then falls back to the
                // localized "Unknown".
                id mode = Entry(read.profile, CFSTR("CommunicationMode"));
                pane->display.mode = STKLocalizedString(mode && CFGetTypeID(mode) == CFStringGetTypeID()
                                                            ? STKUTF8(static_cast<CFStringRef>(mode))
                                                            : std::string("Unknown"));
                // Without a profile, button 1 and the matrix stay disabled and the SSID stays
                // empty; only button 2 becomes usable.
                if (read.profile) {
                    pane->context_->setIsButtonEnabled(1, true);
                    pane->display.matrixEnabled = true;
                }
                pane->context_->setIsButtonEnabled(2, true);
                pane->display.progressVisible = false;
                pane->readDone_ = true;
                pane->changed();
            },
            false);
    });
    return true;
}

// Row 1 returns true without naming a pane. Any other row, including the initial 0, goes to the
// device configuration pane itself and returns false, so that no second move follows.
// IsDeviceSettingPaneUsed records which way was taken.
bool STKDeviceWirelessSettingsController::performButton1Action() {
    context_->addGoBackPluginName(kSTKWiFiPaneNames[kSTKPaneConfirmDeviceSettings]);
    if (display.matrixRow != 1) {
        context_->setPluginDataStoreObjct(kCFBooleanTrue, CFSTR("IsDeviceSettingPaneUsed"));
        context_->setCurrentAction(kSTKWiFiActionForward);
        context_->gotoPaneNamed(kSTKWiFiPaneNames[kSTKPaneDeviceConfiguration]);
        return false;
    }
    context_->setPluginDataStoreObjct(kCFBooleanFalse, CFSTR("IsDeviceSettingPaneUsed"));
    return true;
}

bool STKDeviceWirelessSettingsController::performButton2Action() {
    return STKBoolValue(context_->pluginDataStoreObjectForKey(CFSTR("DataStore_MDNLFlow")));
}
