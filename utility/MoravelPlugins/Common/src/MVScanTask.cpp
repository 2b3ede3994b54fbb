// The settings handlers' common part.

#include <mvcommon/MVScanTask.h>

#include "MVText.h"

#include <appkit/NSAlert.h>
#include <foundation/NSException.h>

using Base = MV_NAME(MVScanSettingsHandler);

const NSClass& Base::classObject() {
    // awakeFromNib is registered by name so that loading the nib can call it; without that call
    // there is no progress handler and the progress methods do nothing.
    static const NSClass c = NSClass::make<Base, NSObject>(MV_CLASS_STRING(MVScanSettingsHandler))
                                 .method<&Base::awakeFromNib>("awakeFromNib");
    return c;
}
MV_REGISTER_CLASS(MVScanSettingsHandler);

void Base::awakeFromNib() {
    m_ProgressHandler =
        NSRef<MV_NAME(MVProgressSheetHandler)*>::adopt(MV_NAME(MVProgressSheetHandler)::alloc()->init());
}

// A second start while the sheet is up only changes its title, so calls need not be paired: one
// stop ends the progress however many starts came before. No button or end selector is passed on.
void Base::startIndeterminateProgressWithTitle(CFStringRef title) {
    if (!m_ProgressHandler) {
        return;
    }
    if (m_ProgressHandler->isRunning()) {
        m_ProgressHandler->changeProgressTitle(title);
    } else {
        m_ProgressHandler->startIndeterminateProgressWithTitle(title, nullptr, nullptr);
    }
}

void Base::stopIndeterminateProgress() {
    if (m_ProgressHandler && m_ProgressHandler->isRunning()) {
        m_ProgressHandler->stopIndeterminateProgress();
    }
}

// Keeps the flag, the Apply button and the plug-in controller in step. The controller gets a
// CFBoolean because performSelector passes objects, not a plain bool.
void Base::setIsSettingsChanged(bool changed) {
    m_bIsSettingsChanged = changed;
    if (mApplyButton != nullptr) {
        mApplyButton->setEnabled(changed);
    }
    if (m_ibPluginController != nullptr) {
        m_ibPluginController->performSelector(QV_SEL("setIsSettingsChanged:"),
                                              changed ? kCFBooleanTrue : kCFBooleanFalse);
    }
}

// Only row 1 needs a PIN, so row 1 with a null or empty one gives an error; all other input gives
// null, meaning valid. The PIN's length and characters are not looked at.
CFErrorRef Base::validatePIN(NSInteger pinRow, CFStringRef pin, CFBundleRef deviceBundle) {
    if (pinRow != 1 || !mvtext::Empty(pin)) {
        return nullptr;
    }
    auto text = [deviceBundle](CFStringRef key) -> CFStringRef {
        if (deviceBundle == nullptr) {
            return key;
        }
        // The key is also the fallback value, so a missing entry shows the key.
        return static_cast<CFStringRef>(
            CFAutorelease(CFBundleCopyLocalizedString(deviceBundle, key, key, CFSTR("DeviceErrors"))));
    };
    const void* keys[] = {kCFErrorLocalizedDescriptionKey, CFSTR("NSLocalizedRecoverySuggestion")};
    const void* values[] = {text(CFSTR("Setting Error")), text(CFSTR("INVALID_PIN"))};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    // The error holds its own reference to the dictionary, so info can be released at once. The
    // error is autoreleased: a caller that keeps it must retain it.
    CFErrorRef error = CFErrorCreate(nullptr, CFSTR("MVFaxPluginsErrorDomain"), -1, info);
    CFRelease(info);
    CFAutorelease(error);
    return error;
}

void Base::displayAlertWithError(CFErrorRef error) {
    // The progress sheet goes first, even for a null error, because the alert is attached to the
    // same main window.
    stopIndeterminateProgress();
    if (error == nullptr) {
        return;
    }
    NSAlert* alert = NSAlert::alertWithError(error);
    alert->setAlertStyle(NSInformationalAlertStyle);
    // Without a main window no alert is shown.
    if (NSWindow* main = NSApp->mainWindow()) {
        alert->beginSheetModalForWindow(main, nullptr, nullptr, nullptr);
    }
}

void Base::displayAlert(CFStringRef message, CFStringRef information) {
    stopIndeterminateProgress();
    MV_NAME(STKScanCommonUtility)::displayAlert(message, information);
}

// A null key raises here, whereas localizedStringForString answers an empty string for it.
CFStringRef Base::localizedStringForKey(CFStringRef key) {
    if (key == nullptr) {
        NSException::raise(NSInternalInconsistencyException, CFSTR("Invalid parameter not satisfying: %s"),
                           "inKey != nil");
    }
    CFBundleRef own = MV_NAME(OVKUtility)::pluginBundle();
    if (own == nullptr) {
        return key;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFBundleCopyLocalizedString(own, key, key, CFSTR("Localizable"))));
}
