/*
 * Ties the wireless setup page to the installer's flow of steps. Initialisation loads the page
 * through STKLoadWSOWNib, which calls back into the setters and awakeFromNib here, so the view and
 * the handler are in place when it returns. Button presses go to the UI handler, and its current
 * view number afterwards decides whether the installer stays on this step or moves on. Model data
 * runs both ways: the installer's model is copied into the handler at wake-up, and model() lays
 * the handler's entries over the installer's.
 */
#include <wirelink/STKNetworkLocation.h>
#include <wirelink/STKWSOWConfigureSettings.h>
#include <wirelink/STKWSOWConstants.h>
#include <wirelink/STKWSOWPluginController.h>
#include <wirelink/STKWSOWUIHandler.h>

#include "WirelinkValues.h"

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>

#include <appkit/NSView.h>
#include <appkit/NSWindow.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSBundle.h>

using namespace wirelink;

namespace {
// An address inside this code, to find the bundle it was loaded from.
void BundleAnchor() {}
} // namespace

const NSClass& STKWSOWPluginController::classObject() {
    // The sheet's end callback is found by this selector string, so it must stay equal to the one
    // the sheet is begun with.
    static const NSClass c = NSClass::make<STKWSOWPluginController, STKBasePlugin>("STKWSOWPluginController")
                                 .method<&STKWSOWPluginController::moreInfoSheetDidEnd>(
                                     "moreInfoSheetDidEnd:returnCode:contextInfo:");
    return c;
}

STKWSOWPluginController::STKWSOWPluginController() = default;

// Gives back the references that the two setters took.
STKWSOWPluginController::~STKWSOWPluginController() {
    NSRelease(m_ibWSOWUIHandler);
    NSRelease(mPluginView);
}

CFStringRef STKWSOWPluginController::localizedString(CFStringRef key) {
    if (key == nullptr) {
        return nullptr;
    }
    CFBundleRef bundle = NSBundleForAddress(reinterpret_cast<const void*>(&BundleAnchor));
    // The key is also passed as the default value, so a missing translation shows the key itself.
    CFStringRef s = bundle ? CFBundleCopyLocalizedString(bundle, key, key, CFSTR("Localizable")) : nullptr;
    // Both branches carry one reference, the copied string or the extra retain on the key, so a
    // single autorelease balances either. A caller that keeps the string must retain it.
    return static_cast<CFStringRef>(CFAutorelease(s ? s : CFRetain(key)));
}

void STKWSOWPluginController::setPluginView(NSView* view) {
    // Retained before the old view is released, so setting the same view again cannot free it in
    // between.
    NSRetain(view);
    NSRelease(mPluginView);
    mPluginView = view;
}

void STKWSOWPluginController::setUIHandler(STKWSOWUIHandler* handler) {
    NSRetain(handler);
    NSRelease(m_ibWSOWUIHandler);
    m_ibWSOWUIHandler = handler;
}

STKBasePlugin* STKWSOWPluginController::initWithModel(CFMutableDictionaryRef model) {
    if (STKBasePlugin::initWithModel(model) == nullptr) {
        return nullptr;
    }
    // What a crash left behind goes before anything else touches the network.
    STKNetworkLocation::removeAbandonedLocations();
    // A failed load still returns the object; the valid flag is what tells the two cases apart.
    if (STKLoadWSOWNib(CFSTR("STK_Setup_WSOW"), this)) {
        setIsPluginValid(true);
        setContentView(NSId(mPluginView));
        setControls();
    } else {
        setIsPluginValid(false);
    }
    return this;
}

void STKWSOWPluginController::awakeFromNib() {
    if (m_ibWSOWUIHandler != nullptr) {
        m_ibWSOWUIHandler->addEntriesFromModelInfo(model());
    }
}

bool STKWSOWPluginController::skipping() const {
    // With this flag set, the button actions do nothing and the page is not offered.
    return BoolValue(modelObjectForKey(kSTKSkipWSOWSetup));
}

bool STKWSOWPluginController::hasPluginView() {
    return !skipping() && !BoolValue(modelObjectForKey(kSTKLoadSelectDeviceDirectlyFromWSOWKey));
}

void STKWSOWPluginController::setControls() {
    setIsButton2Enabled(true);
    setIsButton1Hidden(false);
    setIsButton2Hidden(false);
    setIsButton3Hidden(true);
    setButton1Title(localizedString(CFSTR("Button1Title")));
    setButton4Title(localizedString(CFSTR("Button4Title")));
}

SInt32 STKWSOWPluginController::performButton1Action() {
    if (skipping()) {
        return kPluginResultContinue;
    }
    CFErrorRef error = m_ibWSOWUIHandler ? m_ibWSOWUIHandler->performPluginAction() : nullptr;
    // A view number of -1 after the action means that the panes are done. If the action moved to
    // tab 1, the number is 1 and the installer stays; an error also keeps it here.
    bool leave = error == nullptr && m_ibWSOWUIHandler && m_ibWSOWUIHandler->currentView() == -1;
    if (error != nullptr) {
        CFRelease(error);
    }
    return leave ? kPluginResultContinue : kPluginResultStay;
}

SInt32 STKWSOWPluginController::performButton2Action() {
    if (skipping()) {
        return kPluginResultContinue;
    }
    CFErrorRef error = m_ibWSOWUIHandler ? m_ibWSOWUIHandler->performGoBackAction() : nullptr;
    // The same test as for button 1, so stepping back out of the panes also answers with continue.
    bool leave = error == nullptr && m_ibWSOWUIHandler && m_ibWSOWUIHandler->currentView() == -1;
    if (error != nullptr) {
        CFRelease(error);
    }
    return leave ? kPluginResultContinue : kPluginResultStay;
}

SInt32 STKWSOWPluginController::performButton4Action() {
    if (!skipping() && m_ibWSOWUIHandler != nullptr) {
        m_ibWSOWUIHandler->performMoreInfoAction();
    }
    return kPluginResultContinue;
}

bool STKWSOWPluginController::canTerminatePluginNow() {
    auto* pane = m_ibWSOWUIHandler
                     ? NSObjectCast<STKWSOWConfigureSettings>(NSId(m_ibWSOWUIHandler->currentSettings()))
                     : nullptr;
    // Quitting is refused while the configure pane works. The first request starts the cancelling;
    // later ones find it cancelled and just wait, until isConfiguring turns false.
    if (pane != nullptr && pane->isConfiguring()) {
        if (!pane->isCancelled()) {
            Log("Quitting: the setup stops and this computer's network is restored first");
            pane->cancelConfiguring();
        }
        return false;
    }
    return true;
}

CFArrayRef STKWSOWPluginController::getSubPlugins() {
    Log("Discovered the device getSubPlugins");
    CFDictionaryRef entry = STKCreateSetupStepEntry(CFSTR(""), CFSTR("flowmanager.plugin"), false, false);
    const void* one[] = {entry};
    CFArrayRef steps = CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks);
    // The array retains the entry, so the reference from its creation can go.
    CFRelease(entry);
    return static_cast<CFArrayRef>(CFAutorelease(steps));
}

CFArrayRef STKWSOWPluginController::removeSubPlugins() {
    Log("removeSubPlugins");
    // Built afresh from the same description, so the steps to remove match the steps that were
    // added.
    return getSubPlugins();
}

CFDictionaryRef STKWSOWPluginController::model() const {
    CFDictionaryRef base = STKBasePlugin::model();
    if (base == nullptr) {
        return nullptr;
    }
    // A copy is changed, so the base model stays as it was. Where both have a key, the handler's
    // value wins.
    CFMutableDictionaryRef merged = CFDictionaryCreateMutableCopy(nullptr, 0, base);
    if (m_ibWSOWUIHandler != nullptr && m_ibWSOWUIHandler->modelInfo() != nullptr) {
        CFDictionaryRef copy = m_ibWSOWUIHandler->modelInfo();
        CFIndex n = CFDictionaryGetCount(copy);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(copy, keys.data(), values.data());
        for (size_t i = 0; i < keys.size(); ++i) {
            CFDictionarySetValue(merged, keys[i], values[i]);
        }
    }
    // The network records print without their keys; the log masks the other secrets a model holds.
    Log("Select device model %@", merged);
    return static_cast<CFDictionaryRef>(CFAutorelease(merged));
}

void STKWSOWPluginController::moreInfoSheetDidEnd(id sheet, id, id contextInfo) {
    if (auto* window = NSObjectCast<NSWindow>(sheet)) {
        window->orderOut(nullptr);
    }
    // The more-info window controller the sheet was shown with.
    if (auto* controller = NSObjectCast<NSObject>(contextInfo)) {
        // Gives up the reference that travelled with the sheet as its context.
        controller->release();
    }
}

QV_REGISTER_CLASS(STKWSOWPluginController);
QV_REGISTER_CLASS_METHOD(STKWSOWPluginController, canLoadPlugin, "canLoadPlugin:");
