// The setup plug-ins' base class: the shared model, the page's state and the flow calls, passed on
// to the host.

#include <installerplugin/STKBasePlugin.h>

#include <atomic>
#include <cstdio>

// Keys of one step entry, as STKCreateSetupStepEntry fills it. Matching is case-sensitive, so
// "hasUI" and "PluginName" must keep their differing styles.
const CFStringRef kSTKSetupStepTitle = CFSTR("Title"), kSTKSetupStepPluginName = CFSTR("PluginName"),
                  kSTKSetupStepHasUI = CFSTR("hasUI"), kSTKSetupStepNeedToLoad = CFSTR("needToLoad");
// "Title" is also the step entry's title key; the two do not clash as long as steps and quit sheet
// texts stay in separate dictionaries.
const CFStringRef kSTKQuitSheetTitle = CFSTR("Title"), kSTKQuitSheetDescription = CFSTR("Description"),
                  kSTKQuitSheetDefaultButton = CFSTR("Default Button"),
                  kSTKQuitSheetAlternateButton = CFSTR("Alternate Button1");

namespace {
// One value per thread, null at first: a host set on one thread is not seen by a plug-in
// initialised on another.
thread_local STKPluginHost* gCurrentHost = nullptr;
// Only the pointer is atomic. The host is not owned, so whoever sets it must clear it before the
// host goes away.
std::atomic<STKPluginHost*> gProcessHost{nullptr};
} // namespace

// Gives null for STKHostApplication::other, which cannot go into a CFType dictionary; callers that
// build one must rule that case out first.
CFStringRef STKHostBundleIdentifier(STKHostApplication application) {
    switch (application) {
    case STKHostApplication::installer:
        return CFSTR("com.qv.Installer");
    case STKHostApplication::setupAssistant:
        return CFSTR("com.qv.SetupAssistant");
    case STKHostApplication::firmwareUpdater:
        return CFSTR("com.qv.FirmwareUpdater");
    case STKHostApplication::other:
        break;
    }
    return nullptr;
}

// fputs adds no line end, so the text has to bring its own.
void STKPluginHost::writeLog(const char* line) {
    std::fputs(line, stderr);
}

STKPluginHost* STKPluginHost::processHost() {
    return gProcessHost.load();
}

void STKPluginHost::setProcessHost(STKPluginHost* host) {
    gProcessHost.store(host);
}

// The caller owns the result and releases it. Null texts become "" because the dictionary's
// callbacks cannot retain null: (null, "a.plugin", true, false) gives Title "", PluginName
// "a.plugin", hasUI true, needToLoad false.
CFDictionaryRef STKCreateSetupStepEntry(CFStringRef title, CFStringRef pluginName, bool hasUI,
                                        bool needToLoad) {
    const void* keys[] = {kSTKSetupStepTitle, kSTKSetupStepPluginName, kSTKSetupStepHasUI,
                          kSTKSetupStepNeedToLoad};
    const void* values[] = {title ? title : CFSTR(""), pluginName ? pluginName : CFSTR(""),
                            hasUI ? kCFBooleanTrue : kCFBooleanFalse,
                            needToLoad ? kCFBooleanTrue : kCFBooleanFalse};
    return CFDictionaryCreate(nullptr, keys, values, 4, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

const NSClass& STKBasePlugin::classObject() {
    static const NSClass c = NSClass::make<STKBasePlugin, NSObject>("STKBasePlugin");
    return c;
}
QV_REGISTER_CLASS_METHOD(STKBasePlugin, canLoadPlugin, "canLoadPlugin:");

// Has to run before initWithModel on the same thread; plug-ins already initialised keep the host
// they picked up.
void STKBasePlugin::setCurrentHost(STKPluginHost* host) {
    gCurrentHost = host;
}

STKBasePlugin::~STKBasePlugin() {
    if (model_ != nullptr) {
        CFRelease(model_);
    }
}

// Retains the new model before releasing the old one, in case both are the same object: with a
// single reference left, the count goes 1, 2, 1, while the reverse order would free it in between.
// The model may be null.
STKBasePlugin* STKBasePlugin::initWithModel(CFMutableDictionaryRef model) {
    if (model != nullptr) {
        CFRetain(model);
    }
    if (model_ != nullptr) {
        CFRelease(model_);
    }
    model_ = model;
    host_ = gCurrentHost;
    valid_ = true;
    return this;
}

// The result is borrowed from the model; retain it if it must outlive a change of that entry.
id STKBasePlugin::modelObjectForKey(CFStringRef key) const {
    return model_ && key ? CFDictionaryGetValue(model_, key) : nullptr;
}

// A null object removes the entry, as a CFType dictionary cannot store null. The host is not
// notified, unlike with the page setters below.
void STKBasePlugin::setModelObject(id object, CFStringRef key) {
    if (model_ == nullptr || key == nullptr) {
        return;
    }
    if (object == nullptr) {
        CFDictionaryRemoveValue(model_, key);
    } else {
        CFDictionarySetValue(model_, key, object);
    }
}

// The setters store first and call this afterwards, so a host that reads the page during the call
// sees the new state.
void STKBasePlugin::changed() {
    if (host_ != nullptr) {
        host_->pluginPageDidChange(this);
    }
}

void STKBasePlugin::setContentView(id view) {
    contentView_ = view;
    changed();
}

void STKBasePlugin::updateContentView(id view) {
    contentView_ = view;
    changed();
}

void STKBasePlugin::setInnerPaneTitle(CFStringRef title) {
    title_ = title;
    changed();
}

void STKBasePlugin::setInnerPaneSubTitle(CFStringRef subTitle) {
    subTitle_ = subTitle;
    changed();
}

id STKBasePlugin::mainWindow() const {
    return host_ ? host_->mainWindow() : nullptr;
}

// Buttons count from 1, so button 4 is buttons_[3]; 0 or 5 changes nothing and sends no
// notification.
void STKBasePlugin::setButtonTitle(int button, CFStringRef title) {
    if (button >= 1 && button <= 4) {
        buttons_[button - 1].title = title;
        changed();
    }
}

void STKBasePlugin::setIsButtonEnabled(int button, bool enabled) {
    if (button >= 1 && button <= 4) {
        buttons_[button - 1].enabled = enabled;
        changed();
    }
}

void STKBasePlugin::setIsButtonHidden(int button, bool hidden) {
    if (button >= 1 && button <= 4) {
        buttons_[button - 1].hidden = hidden;
        changed();
    }
}

CFStringRef STKBasePlugin::buttonTitle(int button) const {
    return button >= 1 && button <= 4 ? buttons_[button - 1].title.get() : nullptr;
}

bool STKBasePlugin::isButtonEnabled(int button) const {
    return button >= 1 && button <= 4 && buttons_[button - 1].enabled;
}

// A number out of range counts as hidden, and isButtonEnabled answers false for it, so button 5
// never looks usable.
bool STKBasePlugin::isButtonHidden(int button) const {
    return button < 1 || button > 4 || buttons_[button - 1].hidden;
}

// Without a host the answer is true, though gotoPreviousPlugin then does nothing.
bool STKBasePlugin::hasPreviousPlugin() {
    return host_ == nullptr || host_->pluginHasPrevious(this);
}

// Passes this plug-in along so that the host knows which one asks; quitApplication and the close
// box call name no sender.
void STKBasePlugin::gotoNextPlugin() {
    if (host_ != nullptr) {
        host_->pluginGotoNext(this);
    }
}

void STKBasePlugin::gotoPreviousPlugin() {
    if (host_ != nullptr) {
        host_->pluginGotoPrevious(this);
    }
}

void STKBasePlugin::loadPluginNamed(CFStringRef bundleFileName) {
    if (host_ != nullptr) {
        host_->pluginLoadNamed(this, bundleFileName);
    }
}

void STKBasePlugin::setWindoCloseButtonEnabled(bool enabled) {
    if (host_ != nullptr) {
        host_->setWindowCloseButtonEnabled(enabled);
    }
}

void STKBasePlugin::quitApplication() {
    if (host_ != nullptr) {
        host_->quitApplication();
    }
}
