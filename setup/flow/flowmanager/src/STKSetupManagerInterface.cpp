// The flow manager's principal: the host's calls, Continue and its progress sheet.

#include <flowmanager/STKSetupManagerController.h>
#include <flowmanager/STKSetupManagerInterface.h>

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>
#include <installerplugin/STKUtilities.h>

#include <appkit/NSApplication.h>

#include <foundation/NSAutoreleasePool.h>

const NSClass& STKSetupManagerInterface::classObject() {
    static const NSClass c =
        NSClass::make<STKSetupManagerInterface, STKBasePlugin>("STKSetupManagerInterface");
    return c;
}
QV_REGISTER_CLASS(STKSetupManagerInterface);

// hideProgressSheet releases and clears only a visible panel, so a pointer still set afterwards is
// a reference this object has to drop itself.
STKSetupManagerInterface::~STKSetupManagerInterface() {
    hideProgressSheet();
    if (progress_ != nullptr) {
        progress_->release(); // held but not shown
    }
    // initWithModel handed this object to the controller; clearing it keeps the controller from
    // calling a destroyed principal.
    if (controller_) {
        controller_->setPluginInterfaceObject(nullptr);
    }
}

// Returns this in every case, and failure shows only in isPluginValid. Without a model no
// controller is made, while a failed setupModel leaves controller_ set but not linked back, so
// model and getSubPlugins test both conditions.
STKBasePlugin* STKSetupManagerInterface::initWithModel(CFMutableDictionaryRef model) {
    STKBasePlugin::initWithModel(model);
    if (model == nullptr) {
        setIsPluginValid(false);
        return this;
    }
    controller_ = NSRef<STKSetupManagerController*>::adopt(STKSetupManagerController::alloc()->init());
    for (int b = 1; b <= 4; ++b) {
        setIsButtonEnabled(b, false);
    }
    if (controller_->setupModel(model) == 0) {
        setIsPluginValid(true);
        controller_->setPluginInterfaceObject(this);
    } else {
        setIsPluginValid(false);
    }
    return this;
}

CFDictionaryRef STKSetupManagerInterface::model() const {
    return isPluginValid() && controller_ ? controller_->modelDictionary() : nullptr;
}

CFArrayRef STKSetupManagerInterface::getSubPlugins() {
    if (!isPluginValid() || !controller_) {
        return nullptr;
    }
    CFArrayRef list = controller_->getPluginsList();
    // Stored in the controller's model too, so that model() shows the same array that is returned
    // here.
    controller_->setObject(list, kSTKSubPluginsListForPluginManagerKey);
    return list;
}

CFArrayRef STKSetupManagerInterface::removeSubPlugins() {
    id stored = modelObjectForKey(kSTKSubPluginsListForPluginManagerKey);
    // The key can also hold the empty dictionary that this method stores below; a value that is
    // not an array counts as no list.
    CFArrayRef list =
        stored && CFGetTypeID(stored) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(stored) : nullptr;
    if (list != nullptr) {
        // Replacing the entry may drop the last reference to the list, so it is kept alive until
        // the caller's autorelease pool drains.
        CFRetain(list);
        CFAutorelease(list);
    }
    if (controller_) {
        CFDictionaryRef empty = CFDictionaryCreate(
            nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        controller_->setObject(empty, kSTKSubPluginsListForPluginManagerKey);
        CFRelease(empty);
    }
    return list;
}

SInt32 STKSetupManagerInterface::performButton1Action() {
    // A second press while the warning is up must not ask the device again or open another sheet.
    if (warningUp_) {
        return kPluginResultStay;
    }
    if (!controller_) {
        return kPluginResultContinue;
    }
    showProgressSheet();
    SInt32 result = kPluginResultContinue;
    // The warning is decided first: when it shows, clock and details wait for its end. Otherwise
    // both are done before Continue is returned.
    if (controller_->showDisabledFeaturesWarningSheet()) {
        result = kPluginResultStay; // the sheet's end handler goes on
    } else {
        controller_->setSystemDate();
        controller_->readDeviceDetails();
    }
    hideProgressSheet();
    Log("STKSetupManagerInterface: Continue -> %d", result);
    return result;
}

void STKSetupManagerInterface::showProgressSheet() {
    if (progress_ != nullptr) {
        return;
    }
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.qv.setup.flowmanager"));
    CFStringRef text = bundle ? CFBundleCopyLocalizedString(bundle, CFSTR("COMMUNICATING_WITH_DEVICE_TITLE"),
                                                            CFSTR(""), CFSTR("Localizable"))
                              : CFStringCreateCopy(nullptr, CFSTR(""));
    progress_ = STKUtilities::showProgressPanelWithString(text, NSId(this), nullptr);
    CFRelease(text);
}

void STKSetupManagerInterface::hideProgressSheet() {
    if (progress_ == nullptr || !progress_->isVisible()) {
        return; // one that is held but not shown stays held
    }
    NSApp->endSheet(progress_, 0);
    progress_->orderOut(nullptr);
    // While progress_ is set, showProgressSheet returns at once, so it is cleared here to let the
    // next Continue make a new panel.
    progress_->release();
    progress_ = nullptr;
}
