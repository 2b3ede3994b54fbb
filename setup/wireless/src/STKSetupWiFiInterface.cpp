// The wireless setup principal: its panes, their navigation, the data store, the device record and
// the host's calls.

#include <airjoin/STKDeviceSetupRequest.h>
#include <airjoin/STKResponseAccessors.h>
#include <airjoin/STKSetupWiFiInterface.h>
#include <installerplugin/DSConstants.h>

#include <foundation/NSNotificationCenter.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKUtilities.h>

// The position in this table is the pane's number. The class and nib tables below use the same
// order, and currentSettingIndexForPane returns positions from here, so a new pane has to be
// inserted at the same place in all of them.
const CFStringRef kSTKWiFiPaneNames[kSTKPaneCount] = {
    CFSTR("Pane_LoadWiFi"),      CFSTR("Pane_ConfirmDeviceSettings"), CFSTR("Pane_ConfirmMacSettings"),
    CFSTR("Pane_SelectNetwork"), CFSTR("Pane_SecuritySettings"),      CFSTR("Pane_DeviceConfiguration"),
    CFSTR("Pane_WiFiAdjust"),
};
const char* const kSTKWiFiPaneClassNames[kSTKPaneCount] = {
    "STKSetupLoadWiFiInterface",
    "STKDeviceWirelessSettingsInterface",
    "STKWirelessSettingsInterface",
    "ChooseWiFiNwPluginInterface",
    "NetworkSecuritySettingPluginInterface",
    "NetworkIPSettingPluginController",
    "STKWiFiAdjustInterface",
};
const CFStringRef kSTKWiFiPaneNibNames[kSTKPaneCount] = {
    CFSTR("LoadWiFi"),
    CFSTR("ConfirmDeviceSettings"),
    CFSTR("ConfirmSettings"),
    CFSTR("NetworkChooser"),
    CFSTR("NetworkAssociator"),
    CFSTR("WiFiNetworkConfigurator"),
    nullptr,
};

const CFStringRef kSTKModelSetupWiFiAdjustOldDict = CFSTR("SetupWiFiAdjustOldDict");
const CFStringRef kSTKModelSetupSelectDeviceConnectionType = CFSTR("SetupSelectDeviceConnectionType");
const CFStringRef kSTKModelSetupFlowIsThruWSOW = CFSTR("setupFlowIsThruWSOW");
const CFStringRef kSTKModelNetworkInfo = CFSTR("Network Info");
const CFStringRef kSTKModelIsWiFiConfigurationSuccess = CFSTR("isWiFiConfigurationSuccess");

// STKSetupLoadWiFiController writes several of these entries under the same strings spelled out as
// literals, so a changed spelling here has to be made there too.
const CFStringRef kSTKDataStoreWSOWSetupFlow = CFSTR("WSOW_SetupFlow");
const CFStringRef kSTKDataStoreConfirmWifiSettingsStatus = CFSTR("STKConfirmWifiSettingsStatus");
const CFStringRef kSTKDataStoreIsDeviceSettingsPaneLoaded = CFSTR("IsDeviceSettingsPaneLoaded");
const CFStringRef kSTKDataStoreMDNLFlow = CFSTR("DataStore_MDNLFlow");
const CFStringRef kSTKDataStoreAdaptorList = CFSTR("DataStore_AdaptorList");
const CFStringRef kSTKDataStoreIPConfiguration = CFSTR("DataStore_IPConfiguration");
const CFStringRef kSTKDataStoreNetworkConfiguration = CFSTR("DataStore_NetworkConfiguration");
const CFStringRef kSTKDataStoreIsDeviceConnectedToNetwork = CFSTR("IsDeviceConnectedToNetwork");
const CFStringRef kSTKDataStoreIsAutoIPDetected = CFSTR("IsAutoIPDetected");
const CFStringRef kSTKDataStoreIsDeviceSettingPaneUsed = CFSTR("IsDeviceSettingPaneUsed");

const CFStringRef kSTKNetworkSSID = CFSTR("SSID");
const CFStringRef kSTKNetworkKey = CFSTR("Key");
const CFStringRef kSTKNetworkCommunicationMode = CFSTR("CommunicationMode");
const CFStringRef kSTKNetworkSignalStrength = CFSTR("SignalStrength");
const CFStringRef kSTKNetworkEncryptionType = CFSTR("EncryptionType");
const CFStringRef kSTKNetworkEncryptedParameter = CFSTR("EncryptedParameter");
const CFStringRef kSTKNetworkAdaptorID = CFSTR("AdaptorID");

namespace {

// The standard callbacks retain keys and values, so callers can release their own reference after
// storing. The caller owns the dictionary.
CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Autoreleased, so it can be passed straight to a setter without a release.
CFDictionaryRef EmptyDictionary() {
    return static_cast<CFDictionaryRef>(CFAutorelease(NewDictionary()));
}

bool IsNonEmptyDictionary(id value) {
    return value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID() &&
           CFDictionaryGetCount(static_cast<CFDictionaryRef>(value)) > 0;
}

// Accepts a boolean or a non-zero number. Everything else is false, including a string such as
// TRUE.
bool IsTrue(id value) {
    if (value == nullptr) {
        return false;
    }
    if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    }
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, &n);
        return n != 0;
    }
    return false;
}

CFStringRef StringOf(id value) {
    return value && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value) : nullptr;
}

// CFDictionarySetValue must not be given a null value here, so absent fields are simply left out
// of the dictionary.
void SetIfPresent(CFMutableDictionaryRef d, CFStringRef key, id value) {
    if (value != nullptr) {
        CFDictionarySetValue(d, key, value);
    }
}

// Made once and kept for the life of the process. Callers borrow it and must not release it.
CFNumberRef Zero() {
    static CFNumberRef zero = [] {
        int z = 0;
        return CFNumberCreate(nullptr, kCFNumberIntType, &z);
    }();
    return zero;
}

} // namespace

const NSClass& STKSetupWiFiInterface::classObject() {
    static const NSClass c = NSClass::make<STKSetupWiFiInterface, STKBasePlugin>("STKSetupWiFiInterface");
    return c;
}

STKSetupWiFiInterface::~STKSetupWiFiInterface() {
    // Panes may have made the principal an observer.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // The panes know the principal without holding it: they are told before they go (a pane that
    // someone else still holds passes nothing on from then on).
    if (panes_ != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(panes_); ++i) {
            if (auto* pane = NSObjectCast<STKWiFiHandler>(CFArrayGetValueAtIndex(panes_, i))) {
                pane->panelControllerWillGo();
            }
        }
        CFRelease(panes_);
    }
    // Some of these can be null: modelInfo_ needs a model, and deviceSettings_ is made only after
    // the device setup plug-in could be created.
    for (CFTypeRef owned : {static_cast<CFTypeRef>(modelInfo_), static_cast<CFTypeRef>(deviceSettings_),
                            static_cast<CFTypeRef>(dataStore_), static_cast<CFTypeRef>(goBack_)}) {
        if (owned != nullptr) {
            CFRelease(owned);
        }
    }
}

// The order matters. The stack and the data store must exist before anything is stored or shown,
// the device record must be filled before the network hand-over asks for the adaptor, and
// deviceURI_ must be known before the panes are made with it.
STKBasePlugin* STKSetupWiFiInterface::initWithModel(CFMutableDictionaryRef model) {
    STKBasePlugin::initWithModel(model);
    index_ = 0;
    panes_ = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    goBack_ = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    dataStore_ = NewDictionary();
    if (model != nullptr) {
        originalModel_ = model;
        // A working copy with its own set of entries, so changes to it do not reach the host's
        // dictionary. setObjectToOriginalModelforKey is the way to write to the original.
        modelInfo_ = CFDictionaryCreateMutableCopy(nullptr, 0, model);
    }

    // The device record, kept for the panes; made only when the device setup plug-in can work.
    if (NSObject* probe = STKCreateDeviceSetupPluginInstance(STKUtilities::deviceSetupDMFPluginPath())) {
        // The instance only shows that the plug-in can be created, and is given up at once.
        probe->release();
        auto device = static_cast<CFDictionaryRef>(modelObjectForKey(kSTKDeviceDictionary));
        // An entry of the wrong type is treated like a missing one. The record is then still made,
        // but holds just the settings type.
        if (device != nullptr && CFGetTypeID(device) != CFDictionaryGetTypeID()) {
            device = nullptr;
        }
        deviceSettings_ = NewDictionary();
        int type = kDSSettingsTypeDeviceInfo;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &type);
        CFDictionarySetValue(deviceSettings_, kDSSettingsType, n);
        CFRelease(n);
        if (device != nullptr) {
            CFDictionarySetValue(deviceSettings_, kDSTrevixDetails, device);
            SetIfPresent(deviceSettings_, kDSDeviceURI, CFDictionaryGetValue(device, kSTKDeviceURI));
            SetIfPresent(deviceSettings_, kDSModelName, CFDictionaryGetValue(device, kSTKModelName));
            SetIfPresent(deviceSettings_, kDSDeviceIP, CFDictionaryGetValue(device, kSTKDeviceIP));
        }
        // Null when the device record gave no URI, or when its value is not a string.
        deviceURI_ = StringOf(CFDictionaryGetValue(deviceSettings_, kDSDeviceURI));
        deviceModel_ = StringOf(CFDictionaryGetValue(deviceSettings_, kDSModelName));
    }

    // The network handed over by the setup over the printer's own access point.
    if (IsTrue(modelObjectForKey(kSTKModelSetupFlowIsThruWSOW))) {
        id network = modelObjectForKey(kSTKModelNetworkInfo);
        auto* object = NSObjectCast<NSObject>(network);
        // The object is asked by selector because its class is not fixed here. One without an ssid
        // method, or whose ssid is null, is ignored and the setup runs as usual.
        if (object != nullptr && object->respondsToSelector(QV_SEL("ssid")) &&
            object->performSelector(QV_SEL("ssid")) != nullptr) {
            if (CFMutableDictionaryRef info = createNetworkInformationFrom(network)) {
                setPluginDataStoreObjct(kCFBooleanTrue, kSTKDataStoreWSOWSetupFlow);
                setPluginDataStoreObjct(info, kSTKWiFiNetworkInfo);
                // The data store holds its own reference, so the one from the create call is given
                // back.
                CFRelease(info);
            }
        }
    }

    setIsButton3Hidden(true);
    populateWiFiHandlers();
    // Without a pane there is nothing to run, so the object gives itself up. Callers must go on
    // with the returned pointer and not the one they called this on.
    if (CFArrayGetCount(panes_) == 0) {
        release();
        return nullptr;
    }
    return this;
}

// Makes the panes from class names looked up at run time, then shows the current one. If the first
// pane cannot be made the loop ends with an empty list, which makes initWithModel fail; a later
// one that cannot be made is passed over.
void STKSetupWiFiInterface::populateWiFiHandlers() {
    for (int i = 0; i < kSTKPaneCount; ++i) {
        const NSClass* cls = objc_getClass(kSTKWiFiPaneClassNames[i]);
        STKWiFiHandler* pane = nullptr;
        // The class is checked before alloc, so that a class of that name which is not a pane is
        // not instantiated.
        if (cls != nullptr && cls->isSubclassOfClass(&STKWiFiHandler::classObject())) {
            if (auto* made = NSObjectCast<STKWiFiHandler>(NSId(cls->alloc()))) {
                pane = made->initWithDevice(deviceURI_, this);
            }
        }
        if (pane == nullptr) {
            if (i == 0) {
                break;
            }
            continue;
        }
        CFArrayAppendValue(panes_, NSId(pane));
        // The array has retained the pane, so the reference from alloc is given back and the list
        // is what keeps it alive.
        pane->release();
    }
    updatePluginView();
}

CFIndex STKSetupWiFiInterface::paneCount() const {
    return panes_ ? CFArrayGetCount(panes_) : 0;
}

// Gives null outside the list, including for -1, the value index_ takes when going back has left
// the plug-in. The button methods rely on this instead of checking index_ themselves.
STKWiFiHandler* STKSetupWiFiInterface::paneAtIndex(SInt32 index) const {
    if (index < 0 || index >= paneCount()) {
        return nullptr;
    }
    return NSObjectCast<STKWiFiHandler>(CFArrayGetValueAtIndex(panes_, index));
}

// ---- host calls ----

bool STKSetupWiFiInterface::performGoBackAction() {
    // Returns false when a saved device was put back, and true otherwise.
    id saved = modelObjectForKey(kSTKModelSetupWiFiAdjustOldDict);
    if (IsNonEmptyDictionary(saved)) {
        // The device found again on the network is undone when the user comes back through this page.
        setModelObject(saved, kSTKDeviceDictionary);
        // Emptied so that the device is restored once: an empty dictionary fails the test above,
        // and the next call takes the ordinary way.
        setModelObject(EmptyDictionary(), kSTKModelSetupWiFiAdjustOldDict);
        if (IsNonEmptyDictionary(modelObjectForKey(kSTKModelSetupSelectDeviceConnectionType))) {
            setModelObject(EmptyDictionary(), kSTKModelSetupSelectDeviceConnectionType);
        }
        return false;
    }
    // Entered again after Go Back left it with no pane: start over from the first pane.
    if (index_ == -1 && paneCount() > 0) {
        index_ = 0;
        // With forward set, updatePluginView passes over panes that give no view. The action is
        // cleared afterwards so that it does not steer a later update.
        currentAction_ = kSTKWiFiActionForward;
        updatePluginView();
        currentAction_ = kSTKWiFiActionNone;
    }
    return true;
}

// A pane that returns true lets the principal step on: with seven panes, index 3 moves to 4, while
// index 6 is the last and ends the plug-in with the continue result. A pane that returns false
// stays, or has already moved by itself.
SInt32 STKSetupWiFiInterface::performButton1Action() {
    STKWiFiHandler* pane = paneAtIndex(index_);
    if (pane == nullptr) {
        return kPluginResultStay;
    }
    // Keeps the pane alive during its own call, since the call can change which pane is shown.
    NSRef<id> hold = NSId(pane);
    bool done = pane->performButton1Action();
    if (done && index_ == paneCount() - 1) {
        currentAction_ = kSTKWiFiActionNone;
        return kPluginResultContinue;
    }
    if (done) {
        ++index_;
        currentAction_ = kSTKWiFiActionForward;
        updatePluginView();
    }
    currentAction_ = kSTKWiFiActionNone;
    return kPluginResultStayInnerPane;
}

// Leaves the plug-in when there is no pane, when the pane asks for it by returning true, or when
// going back ended at -1. With an empty stack gotoPreviousPane changes nothing, so the current
// pane stays.
SInt32 STKSetupWiFiInterface::performButton2Action() {
    STKWiFiHandler* pane = paneAtIndex(index_);
    if (pane == nullptr) {
        return kPluginResultContinue;
    }
    NSRef<id> hold = NSId(pane);
    if (pane->performButton2Action()) {
        return kPluginResultContinue;
    }
    gotoPreviousPane();
    return index_ == -1 ? kPluginResultContinue : kPluginResultStayInnerPane;
}

SInt32 STKSetupWiFiInterface::performButton4Action() {
    STKWiFiHandler* pane = paneAtIndex(index_);
    if (pane == nullptr) {
        return kPluginResultStayInnerPane;
    }
    NSRef<id> hold = NSId(pane);
    return pane->performButton4Action() ? kPluginResultContinue : kPluginResultStayInnerPane;
}

CFDictionaryRef STKSetupWiFiInterface::stringsForQuitSheet() {
    CFStringRef description = CFStringCreateWithFormat(
        nullptr, nullptr, CFSTR("%@\n\n%@"), STKWiFiHandler::localizedString(CFSTR("Quit_Alert_Message1")),
        STKWiFiHandler::localizedString(CFSTR("Quit_Alert_Message2")));
    const void* keys[] = {kSTKQuitSheetTitle, kSTKQuitSheetDescription, kSTKQuitSheetDefaultButton,
                          kSTKQuitSheetAlternateButton};
    const void* values[] = {STKWiFiHandler::localizedString(CFSTR("Quit_Alert_Title")), description,
                            STKWiFiHandler::localizedString(CFSTR("Cancel")),
                            STKWiFiHandler::localizedString(CFSTR("Quit"))};
    CFDictionaryRef texts = CFDictionaryCreate(nullptr, keys, values, 4, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains its values, so the formatted text is released here and lives as long
    // as the dictionary.
    CFRelease(description);
    return static_cast<CFDictionaryRef>(CFAutorelease(texts));
}

// ---- navigation ----

void STKSetupWiFiInterface::updatePluginView() {
    // Shows the pane at index_. If that pane gives no view, the search goes on in the direction of
    // currentAction_ until one does, so callers must set index_ and the action first.
    if (paneCount() == 0 || index_ < 0 || index_ >= paneCount()) {
        return;
    }
    // pluginView can lead to other panes being shown, so the pane is held until this method is
    // done with it.
    NSRef<id> hold = NSId(paneAtIndex(index_));
    STKWiFiHandler* pane = paneAtIndex(index_);
    // Remembers which pane was asked. If index_ differs afterwards, the pane navigated during the
    // call and a nested update has already dealt with the new one.
    SInt32 asked = index_;
    id view = pane->pluginView();
    // Each step moves one pane along the list or the stack, so the search is bounded by both.
    for (CFIndex steps = 0; view == nullptr; ++steps) {
        if (index_ != asked) {
            return; // the pane moved to another pane by itself, which is shown now
        }
        // A pane without an interface ends the search although it has no view: it is still entered
        // below, and the content on screen is left as it is.
        if (!pane->hasUI()) {
            break;
        }
        if (currentAction_ == kSTKWiFiActionForward) {
            if (index_ + 1 >= paneCount()) {
                return; // nothing after it to show
            }
            ++index_;
        } else if (currentAction_ == kSTKWiFiActionBackward && index_ != 0) {
            // The top entry is the pane that just gave no view, so it is dropped and the one
            // beneath becomes the target. With LoadWiFi below SelectNetwork on the stack, a
            // SelectNetwork without a view leads to LoadWiFi; with nothing beneath, index_ becomes
            // -1.
            removeLastGoBackPluginName();
            CFStringRef last = goBackPaneName();
            index_ = last ? currentSettingIndexForPane(last) : -1;
        } else if (currentAction_ == kSTKWiFiActionBackward) {
            // Nothing comes before the first pane: going back leaves the plug-in.
            index_ = -1;
        } else {
            return; // no direction and the pane did not move: nothing else to show
        }
        if (currentAction_ == kSTKWiFiActionBackward && index_ == -1) {
            return;
        }
        if (index_ >= paneCount() || steps > paneCount() + CFArrayGetCount(goBack_)) {
            index_ = static_cast<SInt32>(paneCount()) - 1;
            return;
        }
        hold = NSId(paneAtIndex(index_));
        pane = paneAtIndex(index_);
        asked = index_;
        view = pane->pluginView();
        if (index_ == kSTKPaneSelectNetwork) {
            setPluginDataStoreObjct(Zero(), kSTKDataStoreConfirmWifiSettingsStatus);
        }
    }
    // Null here means a pane without an interface. It gets didEnterPluginView too, but must not
    // replace the content or the subtitle.
    if (view != nullptr) {
        updateContentView(view);
        setInnerPaneSubTitle(pane->innerPaneSubTitle());
    }
    pane->didEnterPluginView();
}

void STKSetupWiFiInterface::gotoNextPane() {
    ++index_;
    currentAction_ = kSTKWiFiActionForward;
    updatePluginView();
    currentAction_ = kSTKWiFiActionNone;
}

// Goes to the pane on top of the stack and then removes that entry. With LoadWiFi and
// ConfirmMacSettings stacked, the second is shown and LoadWiFi is left for the next time. An empty
// stack moves nothing.
void STKSetupWiFiInterface::gotoPreviousPane() {
    currentAction_ = kSTKWiFiActionBackward;
    CFStringRef last = goBackPaneName();
    if (last != nullptr && CFStringGetLength(last) > 0) {
        // Held because the name belongs to the stack, and updatePluginView can remove that entry
        // while the move is running.
        NSRef<CFStringRef> name = last;
        gotoPaneNamed(name);
        // Counted again, since the move may already have emptied the stack.
        if (CFArrayGetCount(goBack_) > 0) {
            removeLastGoBackPluginName();
        }
    }
    currentAction_ = kSTKWiFiActionNone;
}

// The direction has to be set before the call, because updatePluginView reads it during the move
// and it is cleared at the end. An unknown name moves nothing, yet still clears the action.
void STKSetupWiFiInterface::gotoPaneNamed(CFStringRef paneName) {
    SInt32 index = currentSettingIndexForPane(paneName);
    if (index >= 0 && index < paneCount()) {
        index_ = index;
        updatePluginView();
    }
    currentAction_ = kSTKWiFiActionNone;
}

// Returns the position in the name table, or -1 for null and for names not in it; gotoPaneNamed
// takes -1 as no move.
SInt32 STKSetupWiFiInterface::currentSettingIndexForPane(CFStringRef paneName) const {
    if (paneName == nullptr) {
        return -1;
    }
    for (int i = 0; i < kSTKPaneCount; ++i) {
        if (CFEqual(paneName, kSTKWiFiPaneNames[i])) {
            return i;
        }
    }
    return -1;
}

void STKSetupWiFiInterface::setCurrentAction(int action) {
    // Values from 1 to 4 are kept; others, such as 0 or 5, become the none action.
    currentAction_ = action >= 1 && action <= 4 ? action : kSTKWiFiActionNone;
}

// ---- the go-back stack ----

void STKSetupWiFiInterface::addGoBackPluginName(CFStringRef paneName) {
    // Names are not checked for duplicates, so a pane added twice is gone back to twice.
    if (paneName != nullptr) {
        CFArrayAppendValue(goBack_, paneName);
    }
}

void STKSetupWiFiInterface::removeLastGoBackPluginName() {
    CFIndex n = CFArrayGetCount(goBack_);
    if (n > 0) {
        CFArrayRemoveValueAtIndex(goBack_, n - 1);
    }
}

// Finds the lowest entry: with A, B, A on the stack, A gives 0 and not 2. Null and unknown names
// give NSNotFound.
NSUInteger STKSetupWiFiInterface::indexOfPluginName(CFStringRef paneName) const {
    CFIndex n = CFArrayGetCount(goBack_);
    CFIndex i = paneName ? CFArrayGetFirstIndexOfValue(goBack_, CFRangeMake(0, n), paneName) : -1;
    return i < 0 ? static_cast<NSUInteger>(NSNotFound) : static_cast<NSUInteger>(i);
}

void STKSetupWiFiInterface::removePluginNameAtIndex(NSUInteger index) {
    // The comparison is unsigned, so NSNotFound from indexOfPluginName lies beyond the end and the
    // call does nothing.
    if (index < static_cast<NSUInteger>(CFArrayGetCount(goBack_))) {
        CFArrayRemoveValueAtIndex(goBack_, static_cast<CFIndex>(index));
    }
}

// Borrowed from the stack, so a caller that may change the stack has to hold the name first, as
// gotoPreviousPane does.
CFStringRef STKSetupWiFiInterface::goBackPaneName() const {
    CFIndex n = CFArrayGetCount(goBack_);
    return n > 0 ? static_cast<CFStringRef>(CFArrayGetValueAtIndex(goBack_, n - 1)) : nullptr;
}

// ---- data store and model ----

void STKSetupWiFiInterface::setPluginDataStoreObjct(id object, CFStringRef key) {
    if (key == nullptr) {
        return;
    }
    // Storing null removes the entry, so a later read gives null and not an old value.
    if (object == nullptr) {
        CFDictionaryRemoveValue(dataStore_, key);
    } else {
        CFDictionarySetValue(dataStore_, key, object);
    }
}

id STKSetupWiFiInterface::pluginDataStoreObjectForKey(CFStringRef key) const {
    return key ? CFDictionaryGetValue(dataStore_, key) : nullptr;
}

// Null is ignored here, unlike in the data store, so this method cannot remove an entry from the
// host's model.
void STKSetupWiFiInterface::setObjectToOriginalModelforKey(id object, CFStringRef key) {
    if (object != nullptr && key != nullptr && originalModel_ != nullptr) {
        CFDictionarySetValue(originalModel_, key, object);
    }
}

// ---- the device ----

CFStringRef STKSetupWiFiInterface::dmfDeviceSetupPluginPath() {
    // Looked up on first use and kept. Callers get an autoreleased copy, which does not depend on
    // the life of this object.
    if (pluginPath_ == nullptr) {
        pluginPath_ =
            NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, STKUtilities::deviceSetupDMFPluginPath()));
    }
    return static_cast<CFStringRef>(CFAutorelease(CFStringCreateCopy(nullptr, pluginPath_)));
}

// Asks the device anew on each call while a device record exists, so the answer is current but
// costs a request. Without a record there is no request and the result is null.
id STKSetupWiFiInterface::adapterList() {
    CFDictionaryRef device =
        deviceSettings_
            ? static_cast<CFDictionaryRef>(CFDictionaryGetValue(deviceSettings_, kDSTrevixDetails))
            : nullptr;
    if (deviceSettings_ == nullptr) {
        return nullptr;
    }
    CFMutableDictionaryRef request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiAdapterList, device);
    STKPerformDeviceSetupRequest(dmfDeviceSetupPluginPath(), request);
    id answer = CFDictionaryGetValue(request, kDSWifiAdapterList);
    // The answer belongs to the request, which is released next. Retain and autorelease keep it
    // valid for the caller.
    if (answer != nullptr) {
        CFRetain(answer);
        CFAutorelease(answer);
    }
    CFRelease(request);
    return answer;
}

// Reads the adaptor list from the device and picks the wireless adaptor's identifier. Null covers
// no answer, an answer of another type and a list without such an adaptor.
CFStringRef STKSetupWiFiInterface::adapterID() {
    id list = adapterList();
    if (list == nullptr || CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    auto* reader = GetAdaptorListResponseAccessor::alloc()->initWithAdaptorListResponse(
        static_cast<CFDictionaryRef>(list));
    CFIndex i = reader ? reader->indexOfWifiAdaptor(true) : -1;
    CFStringRef id_ = i >= 0 ? reader->idOfAdaptorAtIndex(i) : nullptr;
    // The string comes from the reader, which is released below, so it gets the same retain and
    // autorelease as in adapterList.
    if (id_ != nullptr) {
        CFRetain(id_);
        CFAutorelease(id_);
    }
    if (reader != nullptr) {
        reader->release();
    }
    return id_;
}

// Taken from the record made in initWithModel, without asking the device, so an address the device
// received later does not show here.
CFStringRef STKSetupWiFiInterface::deviceIP() const {
    return deviceSettings_ ? StringOf(CFDictionaryGetValue(deviceSettings_, kDSDeviceIP)) : nullptr;
}

// Asked for once and then kept. After a failed request serialNumber_ stays null, and the next call
// tries again.
CFStringRef STKSetupWiFiInterface::deviceSerialNumber() {
    if (serialNumber_ == nullptr && deviceSettings_ != nullptr) {
        CFMutableDictionaryRef request = STKCreateDeviceSetupRequest(kDSSettingsTypeDeviceInfo, nullptr);
        SetIfPresent(request, kDSDeviceURI, CFDictionaryGetValue(deviceSettings_, kDSDeviceURI));
        if (STKPerformDeviceSetupRequest(dmfDeviceSetupPluginPath(), request).succeeded()) {
            serialNumber_ = StringOf(CFDictionaryGetValue(request, kDSSerialNumber));
        }
        CFRelease(request);
    }
    return serialNumber_;
}

void STKSetupWiFiInterface::setDeviceModel(CFStringRef model) {
    // Null keeps the model name already known; it does not clear it.
    if (model != nullptr) {
        deviceModel_ = NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, model));
    }
}

// Asks the device setup plug-in on each call instead of remembering, so a cable pulled in between
// is noticed. A missing device record or a failed request counts as not connected.
bool STKSetupWiFiInterface::isDeviceConnectedViaUSB() {
    auto device = static_cast<CFDictionaryRef>(modelObjectForKey(kSTKDeviceDictionary));
    if (deviceSettings_ == nullptr || device == nullptr || CFGetTypeID(device) != CFDictionaryGetTypeID()) {
        return false;
    }
    // The settings type is added to a copy, because the dictionary in the model describes the
    // device and must not carry request fields.
    CFMutableDictionaryRef request = CFDictionaryCreateMutableCopy(nullptr, 0, device);
    int type = kDSSettingsTypeConnectionStatus;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &type);
    CFDictionarySetValue(request, kDSSettingsType, n);
    CFRelease(n);
    STKDeviceSetupResult r = STKPerformDeviceSetupRequest(dmfDeviceSetupPluginPath(), request);
    bool connected = r.succeeded() && IsTrue(CFDictionaryGetValue(request, kDSConnectionStatus));
    CFRelease(request);
    return connected;
}

// False when the pane is not in the list, so callers need not check for it first.
bool STKSetupWiFiInterface::isConfirmMacPaneCanBeLoaded() const {
    STKWiFiHandler* pane = paneAtIndex(kSTKPaneConfirmMacSettings);
    return pane && pane->confirmMacPaneCanBeLoaded();
}

// Turns the network object into the dictionary the panes read. The caller owns the result; null
// comes back only when the argument is null or not an object of the expected kind.
CFMutableDictionaryRef STKSetupWiFiInterface::createNetworkInformationFrom(id network) {
    auto* object = NSObjectCast<NSObject>(network);
    if (object == nullptr) {
        return nullptr;
    }
    CFMutableDictionaryRef info = NewDictionary();
    const std::pair<const char*, CFStringRef> fields[] = {
        {"ssid", kSTKNetworkSSID},
        {"password", kSTKNetworkKey},
        {"communicationMode", kSTKNetworkCommunicationMode},
        {"signalStrength", kSTKNetworkSignalStrength},
        {"securityMode", kSTKNetworkEncryptionType},
    };
    for (const auto& [selector, key] : fields) {
        SEL sel = sel_registerName(selector);
        // Each field is optional: a method that is missing or returns null leaves its key out, so
        // readers must expect gaps.
        if (object->respondsToSelector(sel)) {
            SetIfPresent(info, key, object->performSelector(sel));
        }
    }
    CFDictionarySetValue(info, kSTKNetworkEncryptedParameter, CFSTR("FALSE"));
    // This can send a request to the device. Without an answer the dictionary is still returned,
    // just without the adaptor.
    if (CFStringRef adaptor = adapterID()) {
        CFDictionarySetValue(info, kSTKNetworkAdaptorID, adaptor);
    }
    return info;
}
