// The scan controller's device and preset side: the selected device record, its capabilities (from
// the cache, a discovery or the device) handed to the preset panel, the default device, and the
// host's preset questions answered by the panel.

#include <capturekit/SCScanUIController.h>

#include <capturekit/ICDeviceQVExtensions.h>
#include <capturekit/SCICPresetUIController.h>
#include <capturekit/SCMFramework.h>

#include <foundation/NSThread.h>
#include <foundation/NSValue.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

using qv::cf::UTF8;

// The percent escapes in a URI are decoded here. CFURL gives null for escapes that don't form
// valid UTF-8, and the URI is then used as it stands, so a null result always means a null input.
CFStringRef Unescaped(CFStringRef uri) {
    if (uri == nullptr) {
        return nullptr;
    }
    CFStringRef s = CFURLCreateStringByReplacingPercentEscapesUsingEncoding(nullptr, uri, CFSTR(""),
                                                                            kCFStringEncodingUTF8);
    return s != nullptr ? static_cast<CFStringRef>(CFAutorelease(s)) : uri;
}

// Two URIs are the same device when they match after unescaping, ignoring case: "USB:Scanner"
// equals "usb:scanner". A null URI matches nothing, not even another null, so records without a
// URI are never taken for each other.
bool SameURI(CFStringRef a, CFStringRef b) {
    CFStringRef x = Unescaped(a), y = Unescaped(b);
    return x != nullptr && y != nullptr &&
           CFStringCompare(x, y, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

// The cached capabilities entry of a URI; not owned, null when none (or the URI is null).
CFDictionaryRef CachedEntry(CFStringRef uri) {
    if (uri == nullptr) {
        return nullptr;
    }
    NSRef<SCPresetDefaults*> defaults = NSRef<SCPresetDefaults*>::adopt(SCPresetDefaults::alloc());
    CFDictionaryRef all = defaults->defaultProperties();
    if (all == nullptr) {
        return nullptr;
    }
    // The entries are copied out and walked one by one because a direct dictionary lookup would
    // not apply the loose comparison of SameURI. If two keys match the same URI, the one that the
    // dictionary happens to list first wins.
    CFIndex n = CFDictionaryGetCount(all);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(all, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        auto key = static_cast<CFStringRef>(keys[i]);
        // The type test on the key has to come before SameURI, which treats its arguments as
        // strings. A matching key whose value is not a dictionary is passed over and the walk goes
        // on.
        if (CFGetTypeID(key) == CFStringGetTypeID() && SameURI(key, uri) &&
            CFGetTypeID(values[i]) == CFDictionaryGetTypeID()) {
            return static_cast<CFDictionaryRef>(values[i]);
        }
    }
    return nullptr;
}

// A null receiver, or one that is not an NSObject, answers false. Callers rely on this to cast the
// same receiver and call it without a null check of their own.
bool Answers(id receiver, SEL selector) {
    auto* o = NSObjectCast<NSObject>(receiver);
    return o != nullptr && o->respondsToSelector(selector);
}

} // namespace

// The result is null while there is no preset panel of this class, so callers have to test it
// before use.
SCICPresetUIController* SCScanUIController::presetUIController() const {
    return NSObjectCast<SCICPresetUIController>(presetPanel());
}

// The panel is told on the main thread, without waiting, to show what it was given.
static void ApplyCapabilities(SCICPresetUIController* panel, CFDictionaryRef capabilities, bool configure) {
    if (panel == nullptr) {
        return;
    }
    // A false argument leaves the flag as it was instead of clearing it. Clearing is done in
    // didRemoveDevice.
    if (configure) {
        panel->setIsConfigured(true);
    }
    // The capabilities must be in the panel before the update is posted: the call does not wait,
    // so the main thread may run the update at once.
    panel->setDeviceCapabilities(capabilities);
    NSThread::performOnMainThread(QV_SEL("updateUIPresetProperties"), NSId(panel), nullptr, false);
}

// Storing the current device and getting its capabilities happen only when the selection changes.
// The later steps, which save the default device and tell the window's preset controller, also run
// when the same device is selected again.
void SCScanUIController::didSelectDevice(id device) {
    auto* d = NSObjectCast<SCScanDevice>(device);
    if (d != currentDevice()) {
        setCurrentDevice(d);
        // Without an ICDevice there is nothing to fetch from, so the cache is tried by URI and a
        // discovery is queued only when it has no entry. A record that already has its ICDevice
        // skips the cache and fetches afresh.
        if (d != nullptr && d->icDeviceRep() == nullptr) {
            if (CFDictionaryRef cached = CachedEntry(d->uri())) {
                ApplyCapabilities(presetUIController(), cached, true);
            } else {
                NSRef<QVDeviceDiscoveryOperation*> op = deviceDiscoveryOperation();
                if (!op) {
                    op = NSRef<QVDeviceDiscoveryOperation*>::adopt(QVDeviceDiscoveryOperation::alloc());
                    setDeviceDiscoveryOperation(op);
                }
                // The delegate and the device are set before the operation is queued, since it may
                // start as soon as it is added.
                op->setDelegate(NSId(this));
                op->setDevice(d);
                operationManager()->addOperation(op.get());
            }
        } else if (d != nullptr) {
            fetchCurrentDeviceCapabilitesAndUpdateUI();
        }
        if (d != nullptr && Answers(delegate(), QV_SEL("deviceModelDidChange:"))) {
            NSObjectCast<NSObject>(delegate())
                ->performSelector(QV_SEL("deviceModelDidChange:"), d->deviceName());
        }
    }
    // While a workflow is launched, a selection leaves the stored default device alone and the
    // update delegate is not told. Deselecting, with a null device, does not clear the default
    // either.
    if (!isWorkflowLaunched() && d != nullptr) {
        NSRef<SCDeviceDefaults*> defaults = NSRef<SCDeviceDefaults*>::adopt(SCDeviceDefaults::alloc());
        defaults->setDefaultDevice(d);
        if (Answers(deviceUpdateDelegate(), QV_SEL("didChangeDeviceModalName:deviceName:"))) {
            NSObjectCast<NSObject>(deviceUpdateDelegate())
                ->performSelector(QV_SEL("didChangeDeviceModalName:deviceName:"), d->modelName(),
                                  d->deviceName());
        }
    }
    // Both the window controller and its preset controller are reached by selector, so neither has
    // to implement these methods; a missing one ends the chain quietly.
    if (Answers(scanWindowController(), QV_SEL("presetController"))) {
        id presets =
            NSObjectCast<NSObject>(scanWindowController())->performSelector(QV_SEL("presetController"));
        if (Answers(presets, QV_SEL("setIsDeviceSelected:"))) {
            NSObjectCast<NSObject>(presets)->performSelector(QV_SEL("setIsDeviceSelected:"), kCFBooleanTrue);
        }
    }
}

// Each fetch supersedes the one before: the previous operation is halted, a new one is made for
// the device that is current now, and it becomes the operation that the next call will halt.
void SCScanUIController::fetchCurrentDeviceCapabilitesAndUpdateUI() {
    if (QVDeviceCapabilitiesFetchOperation* old = deviceCapabilitiesOperation()) {
        old->haltOperation();
    }
    NSRef<QVDeviceCapabilitiesFetchOperation*> op =
        NSRef<QVDeviceCapabilitiesFetchOperation*>::adopt(QVDeviceCapabilitiesFetchOperation::alloc());
    setDeviceCapabilitiesOperation(op);
    {
        // The lock guards the shared operations store and is held for the append alone; the block
        // ends before the operation manager is called, so no lock is held across that call.
        std::lock_guard<std::mutex> g(uiOperationLock());
        CFArrayAppendValue(uiOperationsStore(), NSId(op.get()));
    }
    op->setDelegate(NSId(this));
    op->setDevice(currentDevice());
    // Waiting fetches are removed by type, so this has to come before the add; the other way
    // round, the new operation would be open to removal too.
    operationManager()->removeScheduledOpearationsOfType(&QVDeviceCapabilitiesFetchOperation::classObject());
    operationManager()->addOperation(op.get());
}

// An ICDevice that appears is attached to the current record if that record has none yet and the
// URIs match. Other devices are ignored, and an ICDevice already attached is not replaced.
void SCScanUIController::didAddDevice(id icDevice) {
    auto* ic = NSObjectCast<ICDevice>(icDevice);
    SCScanDevice* d = currentDevice();
    if (ic == nullptr || d == nullptr || d->icDeviceRep() != nullptr || d->uri() == nullptr ||
        !SameURI(d->uri(), ICDeviceQVExtensions::uri(ic))) {
        return;
    }
    // The record gets its ICDevice before the fetch below, because the fetch hands this same
    // record to the operation.
    d->setIcDeviceRep(ic);
    if (CFDictionaryRef cached = CachedEntry(ICDeviceQVExtensions::uri(ic))) {
        ApplyCapabilities(presetUIController(), cached, true);
    } else {
        fetchCurrentDeviceCapabilitesAndUpdateUI();
    }
}

// The device is matched by identity, not by URI. The record stays current and is only detached
// from its ICDevice, so didAddDevice can attach one again when a device with the same URI appears.
// The panel keeps the capabilities it was given and only loses its configured flag.
void SCScanUIController::didRemoveDevice(id icDevice) {
    SCScanDevice* d = currentDevice();
    if (d != nullptr && icDevice != nullptr && NSId(d->icDeviceRep()) == icDevice) {
        d->setIcDeviceRep(nullptr);
        if (SCICPresetUIController* panel = presetUIController()) {
            panel->setIsConfigured(false);
        }
    }
}

void SCScanUIController::didFindDevice(id icDevice, id scanDevice) {
    auto* s = NSObjectCast<SCScanDevice>(scanDevice);
    // The selection may have changed, or didAddDevice may have attached an ICDevice, while the
    // search ran. A result for such a record is dropped so that it can't overwrite newer state.
    if (s == nullptr || s != currentDevice() || s->icDeviceRep() != nullptr) {
        return;
    }
    // A found device is always asked for its capabilities, even if the cache has an entry. The
    // cache is only the fallback when no ICDevice came back, and the panel's configured flag is
    // then left untouched.
    if (auto* ic = NSObjectCast<ICDevice>(icDevice)) {
        s->setIcDeviceRep(ic);
        fetchCurrentDeviceCapabilitesAndUpdateUI();
    } else if (CFDictionaryRef cached = CachedEntry(s->uri())) {
        ApplyCapabilities(presetUIController(), cached, false);
    }
}

// The capabilities come as a dictionary of entries keyed by device URI, of which only the one for
// this device is shown. An answer for a record that is no longer current is ignored, so a late
// fetch can't fill the panel with another device's values.
void SCScanUIController::deviceUpdateUIWithDeviceCapabilities(id device, id capabilities) {
    auto* s = NSObjectCast<SCScanDevice>(device);
    if (s == nullptr || s != currentDevice() || capabilities == nullptr ||
        CFGetTypeID(capabilities) != CFDictionaryGetTypeID()) {
        return;
    }
    auto all = static_cast<CFDictionaryRef>(capabilities);
    // A device without a URI has its capabilities under a stand-in key that no later lookup can
    // match: they are applied but not cached.
    CFStringRef key = s->uri() != nullptr ? s->uri() : CFSTR("DeviceURI");
    auto entry = static_cast<CFDictionaryRef>(CFDictionaryGetValue(all, key));
    // An entry needs at least two keys to count as an answer. One with a single key, or none, is
    // neither cached nor shown, and the panel keeps what it had.
    if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID() ||
        CFDictionaryGetCount(entry) <= 1) {
        return;
    }
    // The whole dictionary is stored, not just this entry, because CachedEntry searches a
    // dictionary keyed by URI.
    if (s->uri() != nullptr) {
        NSRef<SCPresetDefaults*> defaults = NSRef<SCPresetDefaults*>::adopt(SCPresetDefaults::alloc());
        defaults->setDefaultProperties(all);
    }
    ApplyCapabilities(presetUIController(), entry, false);
}

void SCScanUIController::setActiveScanDevice(CFStringRef name) {
    if (SCDeviceUIController* p = scannerPopupController()) {
        p->setActiveScanDevice(name);
    }
}

bool SCScanUIController::isDevicePresent(SCScanDevice* device) const {
    SCDeviceUIController* p = scannerPopupController();
    return p != nullptr && p->isDevicePresent(device);
}

// One listed device is enough here, even if it is not selected or not attached. canInitiateScan is
// the stricter test.
bool SCScanUIController::canScanReferingUIOptions() {
    SCDeviceUIController* p = scannerPopupController();
    return p != nullptr && !p->isDeviceListEmpty();
}

// The selected device must also have its ICDevice. A device that is listed but not attached gives
// false here and true from isDeviceListed.
bool SCScanUIController::canInitiateScan() const {
    SCDeviceUIController* p = scannerPopupController();
    SCScanDevice* d = p != nullptr ? p->currentDevice() : nullptr;
    return d != nullptr && d->icDeviceRep() != nullptr;
}

bool SCScanUIController::isDeviceListed() const {
    SCDeviceUIController* p = scannerPopupController();
    return p != nullptr && p->currentDevice() != nullptr;
}

// This name comes from the scanner popup's selection, while activeScanDeviceName reads the
// controller's own record. The two can differ until didSelectDevice has stored the new device.
CFStringRef SCScanUIController::currentDeviceName() {
    SCDeviceUIController* p = scannerPopupController();
    SCScanDevice* d = p != nullptr ? p->currentDevice() : nullptr;
    return d != nullptr ? d->deviceName() : nullptr;
}

CFStringRef SCScanUIController::activeScanDeviceName() const {
    SCScanDevice* d = currentDevice();
    return d != nullptr ? d->deviceName() : nullptr;
}

// CFAutorelease gives up one reference, so propertyListRepresentation has to return a dictionary
// the caller owns. Callers of this method must not release the result.
CFDictionaryRef SCScanUIController::propertyListOfSelectedDevice() const {
    SCDeviceUIController* p = scannerPopupController();
    SCScanDevice* d = p != nullptr ? p->currentDevice() : nullptr;
    return d != nullptr ? static_cast<CFDictionaryRef>(CFAutorelease(d->propertyListRepresentation()))
                        : nullptr;
}

bool SCScanUIController::initateDeviceDiscovery() {
    SCDeviceUIController* p = scannerPopupController();
    return p != nullptr && p->showDeviceDiscoveryWindow();
}

// A null window only skips the step that brings it forward; the discovery window is requested
// either way, and its result is dropped.
void SCScanUIController::initateDeviceDiscoveryRelativeToWindow(NSWindow* window) {
    if (window != nullptr) {
        window->makeKeyAndOrderFront(nullptr);
    }
    initateDeviceDiscovery();
}

// Only the user's preferences folder is supported, and any other pair gives null. The path is
// worked out but not created or checked on disk.
CFStringRef SCScanUIController::findSystemFolderType(SCSystemFolderType type,
                                                     SCSystemFolderDomain domain) const {
    if (type != SCSystemFolderType::Preferences || domain != SCSystemFolderDomain::User) {
        return nullptr;
    }
    std::string folder;
    // Only absolute paths are accepted, so an unset, empty or relative value falls through to the
    // next source. With XDG_CONFIG_HOME set to "conf" and HOME to "/home/u", the result is
    // "/home/u/.config".
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        folder = std::string(home) + "/.config";
    } else if (const passwd* pw = getpwuid(getuid());
               pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
        // The path is copied into a string straight away because getpwuid returns storage that a
        // later call may overwrite.
        folder = std::string(pw->pw_dir) + "/.config";
    } else {
        return nullptr;
    }
    return static_cast<CFStringRef>(CFAutorelease(
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(folder.data()),
                                static_cast<CFIndex>(folder.size()), kCFStringEncodingUTF8, false)));
}

CFStringRef SCScanUIController::workflowPreferenceFilePath() const {
    CFStringRef folder = findSystemFolderType(SCSystemFolderType::Preferences, SCSystemFolderDomain::User);
    if (folder == nullptr) {
        return nullptr;
    }
    return static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(
        nullptr, nullptr, CFSTR("%@/com.qv.workflow.scaneditparameters.plist"), folder)));
}

// F_OK tests for existence only, so a file that can't be read still counts as found.
bool SCScanUIController::isWorkflowPreferenceFileFound() const {
    CFStringRef path = workflowPreferenceFilePath();
    return path != nullptr && access(UTF8(path).c_str(), F_OK) == 0;
}

// This runs a modal alert and blocks until it is answered, so it belongs on the main thread.
// Buttons are numbered in the order they are added: cancel has to stay second, since every other
// response counts as a yes.
bool SCScanUIController::shouldInitiateDeviceDiscovery() {
    NSAlert* alert = NSAutorelease(NSAlert::alloc());
    alert->setMessageText(SCMLocalizedString(CFSTR("NO_SCANNER_ALERT"), CFSTR("")));
    alert->setInformativeText(SCMLocalizedString(CFSTR("NO_SCANNER_DESCRIPTION"), CFSTR("")));
    alert->addButtonWithTitle(SCMLocalizedString(CFSTR("NO_SCANNER_CHOOSE_DEVICE"), CFSTR("")));
    alert->addButtonWithTitle(SCMLocalizedString(CFSTR("NO_SCANNER_CANCEL"), CFSTR("")));
    return alert->runModal() != NSAlertSecondButtonReturn;
}

void SCScanUIController::shouldInitiateDeviceDiscoveryOnMainThread(id answers) {
    bool answer = shouldInitiateDeviceDiscovery();
    if (!answer && Answers(delegate(), QV_SEL("setBreakLoop:"))) {
        NSObjectCast<NSObject>(delegate())->performSelector(QV_SEL("setBreakLoop:"), kCFBooleanFalse);
    }
    // The method returns nothing, so the answer goes back by being appended to the caller's array.
    // That array must be mutable: the type ID is the same for mutable and immutable arrays, so
    // this test can't tell them apart.
    if (answers != nullptr && CFGetTypeID(answers) == CFArrayGetTypeID()) {
        CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void*>(answers)),
                           answer ? kCFBooleanTrue : kCFBooleanFalse);
    }
}

// ---- presets

CFStringRef SCScanUIController::displayNameForPresetName(CFStringRef name) {
    if (name == nullptr) {
        return nullptr;
    }
    // Built-in presets are stored under fixed keys and translated only for display. The keys must
    // match exactly; the pictures key ends in an underscore and the other two preset keys do not.
    if (CFEqual(name, CFSTR("LAST_USED_SETTINGS"))) {
        return SCMLocalizedString(CFSTR("LAST_USED_SETTINGS"), CFSTR(""));
    }
    if (CFEqual(name, CFSTR("_SCAN_PRESET_PICTURES_"))) {
        return SCMLocalizedString(CFSTR("PICTURES"), CFSTR(""));
    }
    if (CFEqual(name, CFSTR("_SCAN_PRESET_DOCUMENTS"))) {
        return SCMLocalizedString(CFSTR("DOCUMENTS"), CFSTR(""));
    }
    if (CFEqual(name, CFSTR("_SCAN_PRESET_3D_OBJECT"))) {
        return SCMLocalizedString(CFSTR("3D_OBJECT"), CFSTR(""));
    }
    // Any other name is shown as it was given, without translation.
    return name;
}

CFStringRef SCScanUIController::standardPresetName() {
    return SCMLocalizedString(CFSTR("STANDARD_PRESET"), CFSTR(""));
}
CFStringRef SCScanUIController::lastUsedPresetName() {
    return SCMLocalizedString(CFSTR("LAST_USED_SETTINGS"), CFSTR(""));
}
CFStringRef SCScanUIController::picturePresetName() {
    return SCMLocalizedString(CFSTR("PICTURES"), CFSTR(""));
}
CFStringRef SCScanUIController::documentsPresetName() {
    return SCMLocalizedString(CFSTR("DOCUMENTS"), CFSTR(""));
}
CFStringRef SCScanUIController::threeDObjectPresetName() {
    return SCMLocalizedString(CFSTR("3D_OBJECT"), CFSTR(""));
}

SCMPreset* SCScanUIController::selectedPreset() {
    SCICPresetUIController* p = presetUIController();
    return p != nullptr ? p->activePreset() : nullptr;
}

// Besides returning the panel's preset for the last used settings, this writes the actual crop
// size into it when there is one, so the call changes the preset object itself.
SCMPreset* SCScanUIController::currentActivePreset() {
    SCICPresetUIController* p = presetUIController();
    SCMPreset* preset = p != nullptr ? p->activePresetForLastUsedSettings() : nullptr;
    if (preset != nullptr && p->actualCropSize() != nullptr) {
        preset->setCropSize(p->actualCropSize());
    }
    return preset;
}

void SCScanUIController::setCurrentPreset(SCMPreset* preset) {
    if (SCICPresetUIController* p = presetUIController()) {
        p->changeToLastUsedSetting(preset);
    }
}

bool SCScanUIController::selectPresetWithName(CFStringRef name) {
    SCICPresetUIController* p = presetUIController();
    return p != nullptr && p->selectPresetWithName(name);
}

void SCScanUIController::saveLastUsedSettings() {
    if (SCICPresetUIController* p = presetUIController()) {
        p->saveLastUsedSettings();
    }
}

// The panel's own current values are read and handed straight back to it as the last used setting.
// Saving them is a separate step, done by saveLastUsedSettings.
void SCScanUIController::updatedLastUsedSetting() {
    if (SCICPresetUIController* p = presetUIController()) {
        p->setLastUsedPresetSetting(p->activePresetForLastUsedSettings());
    }
}

// The panel class returns a new array that the caller owns, and it is autoreleased here, as in the
// two methods below. These are static calls, so they work without a panel.
CFArrayRef SCScanUIController::validScanModes() {
    return static_cast<CFArrayRef>(CFAutorelease(SCICPresetUIController::validScanModes()));
}
CFArrayRef SCScanUIController::validScanSources() {
    return static_cast<CFArrayRef>(CFAutorelease(SCICPresetUIController::validScanSources()));
}
CFArrayRef SCScanUIController::validScanOptimizeValues() {
    return static_cast<CFArrayRef>(CFAutorelease(SCICPresetUIController::validScanOptimizeValues()));
}
CFStringRef SCScanUIController::initialCropSize() {
    SCICPresetUIController* p = presetUIController();
    return p != nullptr ? p->initialCropSize() : nullptr;
}

// This counts every preset, while availablePresetNames leaves out those without a name. Of three
// presets with one unnamed, the count is 3 and there are 2 names, so an index into one list may
// not fit the other.
CFIndex SCScanUIController::presetCount() const {
    SCICPresetUIController* p = presetUIController();
    return p != nullptr ? CFArrayGetCount(p->availablePresets()) : 0;
}

CFArrayRef SCScanUIController::availablePresetNames() {
    // The array is made before the panel is looked up, so callers get an empty array and not null
    // when there is no panel.
    CFMutableArrayRef names = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (SCICPresetUIController* p = presetUIController()) {
        CFArrayRef presets = p->availablePresets();
        for (CFIndex i = 0; i < CFArrayGetCount(presets); ++i) {
            auto* preset = NSObjectCast<SCMPreset>(CFArrayGetValueAtIndex(presets, i));
            if (preset != nullptr && preset->name() != nullptr) {
                CFArrayAppendValue(names, displayNameForPresetName(preset->name()));
            }
        }
    }
    return static_cast<CFArrayRef>(CFAutorelease(names));
}

CFStringRef SCScanUIController::selectedPresetName() {
    SCMPreset* p = selectedPreset();
    return p != nullptr ? displayNameForPresetName(p->name()) : nullptr;
}

// The notices are sent once the panel's list has changed, each pair back to back, so that
// observers read both values again. Both keys are announced because both values are derived from
// the same list.
void SCScanUIController::availablePresetsUpdated() {
    NSWillChangeValueForKey(this, CFSTR("presetCount"));
    NSDidChangeValueForKey(this, CFSTR("presetCount"));
    NSWillChangeValueForKey(this, CFSTR("availablePresetNames"));
    NSDidChangeValueForKey(this, CFSTR("availablePresetNames"));
}

// The list is built on the first call and shared afterwards, hence the const reference. Each key
// here needs its branch in valueForKey, which returns null for an unknown key.
const std::vector<CFStringRef>& SCScanUIController::exposedBindings() {
    static const std::vector<CFStringRef> keys = {CFSTR("selectedPreset"), CFSTR("selectedPresetName"),
                                                  CFSTR("presetCount"), CFSTR("availablePresetNames")};
    return keys;
}

id SCScanUIController::valueForKey(CFStringRef key) {
    if (key == nullptr) {
        return nullptr;
    }
    if (CFEqual(key, CFSTR("selectedPreset"))) {
        return NSId(selectedPreset());
    }
    if (CFEqual(key, CFSTR("selectedPresetName"))) {
        return selectedPresetName();
    }
    if (CFEqual(key, CFSTR("presetCount"))) {
        // kCFNumberLongType makes CFNumberCreate read a C long through the pointer, so the
        // variable has to be exactly that type.
        long n = presetCount();
        return CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &n));
    }
    if (CFEqual(key, CFSTR("availablePresetNames"))) {
        return availablePresetNames();
    }
    return nullptr;
}

// The argument is not used: observers get the new selection by asking for the two keys, which read
// it from the panel.
void SCScanUIController::didSelectPreset(id) {
    NSWillChangeValueForKey(this, CFSTR("selectedPreset"));
    NSDidChangeValueForKey(this, CFSTR("selectedPreset"));
    NSWillChangeValueForKey(this, CFSTR("selectedPresetName"));
    NSDidChangeValueForKey(this, CFSTR("selectedPresetName"));
}

bool SCScanUIController::presetHiddenState() const {
    NSBox* box = presetsBox();
    return box != nullptr && box->isHidden();
}

// The view shrinks by the height of the box it hides: a view 400 high with a box of 120 becomes
// 280. Unlike togglePresets, this tells neither the delegate nor the window controller about the
// new size.
void SCScanUIController::hidePresetUI() {
    NSBox* box = presetsBox();
    NSView* v = view();
    if (box == nullptr || v == nullptr) {
        return;
    }
    // Without this return, a second call would take the height off again.
    if (box->isHidden()) {
        return; // already collapsed
    }
    NSRect f = v->frame();
    f.size.height -= box->frame().size.height;
    v->setFrame(f);
    // The button is switched off to match the hidden box. The next click then turns it on, which
    // togglePresets reads as a request to show the box.
    if (NSButton* b = presetsDisclosureButton()) {
        b->setState(NSOffState);
    }
    box->setHidden(true);
}

void SCScanUIController::togglePresets(id sender) {
    auto* b = NSObjectCast<NSButton>(sender);
    NSBox* box = presetsBox();
    NSView* v = view();
    if (b == nullptr || box == nullptr || v == nullptr) {
        return;
    }
    NSRect f = v->frame();
    // The button's state says what is wanted and the box's hidden flag what is so; the frame
    // changes only when they disagree, which keeps repeated calls from adding or removing the
    // height twice. Both directions use the same stored height, so 400 goes to 280 and back to 400
    // for a height of 120.
    if (b->state() == NSOffState && !box->isHidden()) {
        box->setHidden(true);
        f.size.height -= presetsControlsBoxRect().size.height;
        v->setFrame(f);
    } else if (b->state() == NSOnState && box->isHidden()) {
        box->setHidden(false);
        f.size.height += presetsControlsBoxRect().size.height;
        v->setFrame(f);
    }
    // The frame is read back after any change, and it is sent to both receivers even if nothing
    // was resized.
    NSValueRef frame = NSValueWithRect(v->frame());
    if (Answers(delegate(), QV_SEL("frameSizeDidChange:"))) {
        NSObjectCast<NSObject>(delegate())->performSelector(QV_SEL("frameSizeDidChange:"), frame);
    }
    if (Answers(scanWindowController(), QV_SEL("frameSizeDidChange:"))) {
        NSObjectCast<NSObject>(scanWindowController())->performSelector(QV_SEL("frameSizeDidChange:"), frame);
    }
}

NSView* SCScanUIController::presetMainView() {
    // The result is dropped: the call is made so that a view loaded on demand exists before the
    // panel is looked up. Keep this order here and in presetSubView.
    view();
    SCICPresetUIController* p = presetUIController();
    return p != nullptr ? p->presetMainView() : nullptr;
}

NSView* SCScanUIController::presetSubView() {
    view();
    SCICPresetUIController* p = presetUIController();
    return p != nullptr ? p->presetSubView() : nullptr;
}
