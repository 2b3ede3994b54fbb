/*
 * Takes the Wi-Fi network this Mac is joined to, adds its keychain password and puts both in the
 * UI handler's model as the network for the printer. One routine does the reading, and both the
 * step's main action and the more-info sheet call it. The record it leaves in
 * mCurrentMacNetworkInfo is what the sheet displays and the main action stores. m_MoreInfoString
 * holds the sheet's text format and also marks that the sheet has already read the network, so the
 * main action can avoid a second keychain read.
 */
#include <wirelink/STKWSOWConfirmMacSetting.h>
#include <wirelink/STKWSOWConstants.h>
#include <wirelink/STKWSOWPluginController.h>
#include <wirelink/STKWSOWUIHandler.h>
#include <wirelink/STKWSOWUtils_WSOW.h>
#include <wirelink/STKWifiNetworkInterface_WSOW.h>

#include "WirelinkValues.h"

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>

#include <appkit/NSApplication.h>
#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSWindow.h>
#include <appkit/NSWorkspace.h>

#include <foundation/NSAutoreleasePool.h>

#include <security/Security.h>

using namespace wirelink;

namespace {

// "*" as many times as the text has characters.
CFStringRef Stars(CFStringRef s) {
    // Null counts as empty text. The length is in UTF-16 units, so "home" gives four stars but a
    // single emoji may give two.
    CFIndex n = s != nullptr ? CFStringGetLength(s) : 0;
    return String(std::string(static_cast<size_t>(n), '*'));
}

CFErrorRef Error(long code) {
    return CreateError(kSTKWSOWErrorDomain, code);
}

} // namespace

const NSClass& STKWSOWConfirmMacSetting::classObject() {
    using P = STKWSOWConfirmMacSetting;
    // Built once, on the first call. The sheet callback's selector must stay spelled exactly as
    // performMoreInfoAction passes it to beginSheet.
    static const NSClass c =
        NSClass::make<P, STKWSOWUIBaseSettings>("STKWSOWConfirmMacSetting")
            .method<&P::showSettings>("showSettings:")
            .method<&P::openWirelessLink>("openWirelessLink:")
            .method<&P::moreInfoClose>("moreInfoClose:")
            .method<&P::moreInfoSheetDidEnd>("moreInfoSheetDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(STKWSOWConfirmMacSetting);

STKWSOWConfirmMacSetting::STKWSOWConfirmMacSetting() = default;

STKWSOWConfirmMacSetting::~STKWSOWConfirmMacSetting() {
    NSRelease(m_ibMoreInfoPanel);
}

void STKWSOWConfirmMacSetting::loadUI() {
    if (m_ibUIHandler == nullptr) {
        return;
    }
    m_ibUIHandler->setCurrentView(0);
    if (STKWSOWPluginController* controller = m_ibUIHandler->pluginController()) {
        controller->setIsButton4Hidden(false);
        controller->setIsButton4Enabled(true);
        controller->setIsButton2Enabled(false);
        controller->setInnerPaneTitle(STKWSOWPluginController::localizedString(CFSTR("MainTitle")));
        controller->setInnerPaneSubTitle(
            STKWSOWPluginController::localizedString(CFSTR("SUBTITLE_AUTO_CONNECT")));
    }
}

// Coming back drops the network that performPluginAction chose, so an earlier choice does not
// linger; the entry under kSTKWSOWCurrentMacNetworkInfoKey stays.
void STKWSOWConfirmMacSetting::loadUIBack() {
    if (m_ibUIHandler != nullptr) {
        m_ibUIHandler->setCurrentView(0);
        m_ibUIHandler->removeModelObjectForKey(kSTKNetworkInfoKey);
    }
}

// Returns null on success, otherwise an error the caller must release. An error does not mean
// there is no network: when only the password fails, mCurrentMacNetworkInfo is still set, without
// a password from the keychain.
CFErrorRef STKWSOWConfirmMacSetting::loadCurrentMacSettings() {
    NSAutoreleasePool pool;
    NSRef<STKWirelessNetwork_WSOW*> record;
    NSRef<CFErrorRef> read = m_WifiInterface->systemAssociatedNetworkInformation(record);
    CFStringRef ssid = record ? record->ssid() : nullptr;
    if (read || !record || ssid == nullptr || CFStringGetLength(ssid) == 0) {
        // Forget the network of an earlier read, or the sheet and the main action would go on
        // using it.
        mCurrentMacNetworkInfo = nullptr;
        // Without the Wi-Fi layer there is no error but no network either: the printer cannot be given
        // one, which must not pass for a network read.
        return read ? read.release() : Error(kSTKWSOWErrorNoMacSettings);
    }
    mCurrentMacNetworkInfo = record;
    CFErrorRef error = nullptr;
    bool stored = STKWSOWUtils_WSOW::isPasswordFoundInKeyChainforSSID(ssid);
    if (record->isPasswordProtected() || stored) {
        // A stored password outweighs a record that says the network is open: such a record leaves
        // here as protected, with mode WEP and encryption type 2. A record already marked
        // protected keeps its own mode.
        if (!record->isPasswordProtected() && stored) {
            record->setIsPasswordProtected(true);
            record->setSecurityMode(CFSTR("WEP"));
            record->setEncryptionType(Number(2L));
        }
        CFStringRef password = nullptr;
        int status = STKWSOWUtils_WSOW::readKeyChainPassword(&password, ssid);
        // A refused keychain and a successful read of an empty password both end as
        // KeychainRefused; every other status ends as NoKeychainItem.
        if (status == errSecAuthFailed) {
            error = Error(kSTKWSOWErrorKeychainRefused);
        } else if (status != errSecSuccess) {
            error = Error(kSTKWSOWErrorNoKeychainItem);
        } else if (password != nullptr && CFStringGetLength(password) > 0) {
            record->setPassword(password);
        } else {
            error = Error(kSTKWSOWErrorKeychainRefused);
        }
    }
    if (m_ibUIHandler != nullptr) {
        m_ibUIHandler->setModelObject(NSId(record.get()), kSTKWSOWCurrentMacNetworkInfoKey);
    }
    Log("mCurrentMacNetworkInfo = %@", record.get());
    return error;
}

CFErrorRef STKWSOWConfirmMacSetting::performPluginAction() {
    if (m_ibUIHandler == nullptr) {
        return nullptr;
    }
    // Cleared first, so that a failure from an earlier attempt does not outlast a good one.
    m_ibUIHandler->setModelObject(kCFBooleanFalse, kSTKWSOWConfigurationFailedKey);
    CFErrorRef error = nullptr;
    // The key is read once: a more-info panel opened before has it already.
    CFStringRef known = mCurrentMacNetworkInfo ? mCurrentMacNetworkInfo->password() : nullptr;
    // Reading is skipped only if the sheet has loaded the network and a non-empty password came
    // with it. After the sheet was opened on an open network the password is empty, so the network
    // is read again.
    if (!(m_MoreInfoString && known != nullptr && CFStringGetLength(known) > 0)) {
        error = loadCurrentMacSettings();
    }
    if (mCurrentMacNetworkInfo) {
        m_ibUIHandler->setModelObject(NSId(mCurrentMacNetworkInfo.get()), kSTKWSOWCurrentMacNetworkInfoKey);
        m_ibUIHandler->setModelObject(NSId(mCurrentMacNetworkInfo.get()), kSTKNetworkInfoKey);
    }
    if (error != nullptr) {
        m_ibUIHandler->setModelObject(kCFBooleanTrue, kSTKWSOWConfigurationFailedKey);
    }
    // The base action runs even after a failed read. Its own error is released and dropped; the
    // caller gets only the error from the read.
    CFErrorRef next = STKWSOWUIBaseSettings::performPluginAction();
    if (next != nullptr) {
        CFRelease(next);
    }
    // Makes the next pass, or the next opening of the sheet, read the network afresh. The format
    // itself survives in moreInfoFormat_.
    m_MoreInfoString = nullptr;
    return error;
}

CFErrorRef STKWSOWConfirmMacSetting::performGoBackAction() {
    if (m_ibUIHandler != nullptr) {
        m_ibUIHandler->setModelObject(kCFBooleanFalse, kSTKSkipWSOWSetup);
        m_ibUIHandler->setCurrentView(-1);
    }
    return nullptr;
}

void STKWSOWConfirmMacSetting::performMoreInfoAction() {
    NSAutoreleasePool pool;
    if (!m_MoreInfoString && m_ibMoreInfoTextField != nullptr) {
        // The field shows the filled text after the first time: the nib's format is kept for the next.
        if (!moreInfoFormat_) {
            moreInfoFormat_ = m_ibMoreInfoTextField->stringValue();
        }
        // Must be set before updateNetworkSettings, which does nothing without it. Later openings
        // skip this block until performPluginAction clears the string.
        m_MoreInfoString = moreInfoFormat_;
        CFErrorRef error = loadCurrentMacSettings();
        // The sheet just shows blanks for what is missing. With no password set,
        // performPluginAction reads again and reports the failure then.
        if (error != nullptr) {
            CFRelease(error);
        }
    }
    updateNetworkSettings();
    STKWSOWPluginController* controller = m_ibUIHandler ? m_ibUIHandler->pluginController() : nullptr;
    NSWindow* window = controller ? NSObjectCast<NSWindow>(controller->mainWindow()) : nullptr;
    // A window that already has a sheet gets no second one; the press then only refreshes the
    // text. beginSheet returns at once, and the end of the sheet arrives in moreInfoSheetDidEnd.
    if (window != nullptr && m_ibMoreInfoPanel != nullptr && window->attachedSheet() == nullptr) {
        NSApplication::sharedApplication()->beginSheet(m_ibMoreInfoPanel, window, NSId(this),
                                                       QV_SEL("moreInfoSheetDidEnd:returnCode:contextInfo:"),
                                                       nullptr);
        m_ibMoreInfoPanel->makeKeyWindow();
    }
}

void STKWSOWConfirmMacSetting::updateNetworkSettings() {
    if (m_ibMoreInfoTextField == nullptr || !m_MoreInfoString) {
        return;
    }
    NSAutoreleasePool pool;
    id device = m_ibUIHandler ? m_ibUIHandler->modelObjectForKey(kSTKDeviceDictionary) : nullptr;
    // The null test must come first, because CFGetTypeID crashes on null.
    id accessPoint = device != nullptr && CFGetTypeID(device) == CFDictionaryGetTypeID()
                         ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(device), kSTKWSOWNetwork)
                         : nullptr;
    CFStringRef apSSID = STKNetworkSSIDOf(accessPoint);
    CFStringRef ssid = mCurrentMacNetworkInfo ? mCurrentMacNetworkInfo->ssid() : nullptr;
    CFStringRef password = mCurrentMacNetworkInfo ? mCurrentMacNetworkInfo->password() : nullptr;
    // Without the checkbox outlet the values stay masked.
    bool shown = m_ibShowSettingsCheck != nullptr && m_ibShowSettingsCheck->state() == NSOnState;
    CFStringRef empty = CFSTR("");
    // Filled from the kept format, not from the field's present text, so the placeholders are
    // there again at each toggle. The order is access point name, Mac network name, password.
    // Unchecked, "Home" with "abc123" shows as "****" and "******", while the access point name
    // stays readable.
    m_ibMoreInfoTextField->setStringValue(FillFormat(
        m_MoreInfoString.get(), {apSSID ? apSSID : empty, shown ? (ssid ? ssid : empty) : Stars(ssid),
                                 shown ? (password ? password : empty) : Stars(password)}));
}

void STKWSOWConfirmMacSetting::showSettings(id) {
    updateNetworkSettings();
}

void STKWSOWConfirmMacSetting::openWirelessLink(id) {
    CFURLRef url = CFURLCreateWithString(nullptr, String(kSTKWSOWWirelessPrintingPage), nullptr);
    NSWorkspace::sharedWorkspace()->openURL(url);
    // CFRelease crashes on null, which is what a malformed address string would give.
    if (url != nullptr) {
        CFRelease(url);
    }
}

void STKWSOWConfirmMacSetting::moreInfoClose(id) {
    if (m_ibMoreInfoPanel == nullptr) {
        return;
    }
    // endSheet finishes the modal session and leads to moreInfoSheetDidEnd, but does not hide the
    // panel itself. The panel is only ordered out, not released, so it can be opened again.
    if (m_ibMoreInfoPanel->isSheet()) {
        NSApplication::sharedApplication()->endSheet(m_ibMoreInfoPanel);
    }
    m_ibMoreInfoPanel->orderOut(nullptr);
}

void STKWSOWConfirmMacSetting::moreInfoSheetDidEnd(id sheet, id, id) {
    if (auto* window = NSObjectCast<NSWindow>(sheet)) {
        window->orderOut(nullptr);
    }
}
