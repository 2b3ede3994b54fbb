/*
 * Holds the panes of the page and the one that is current, and passes the user's actions on to it.
 * A pane moves on by making its neighbour current in the handler and then loading it. The view
 * number set here is announced to observers, which is how the tab view follows it. The handler
 * also keeps the dictionary that the panes share, created in awakeFromNib; before that, writes to
 * it are dropped and reads give null.
 */
#include <wirelink/STKWSOWConstants.h>
#include <wirelink/STKWSOWUIBaseSettings.h>
#include <wirelink/STKWSOWUIHandler.h>
#include <wirelink/STKWifiNetworkInterface_WSOW.h>

#include "STKWSOWTabView.h"

#include <appkit/NSView.h>

#include <foundation/NSAutoreleasePool.h>

const CFStringRef kSTKWSOWCurrentMacNetworkInfoKey = CFSTR("Current Mac Netowrk Info");
const CFStringRef kSTKWSOWConfigurationFailedKey = CFSTR("Configuration Failed");
const CFStringRef kSTKWSOWErrorDomain = CFSTR("WSOW Error Domain");
const char kSTKWSOWWirelessPrintingPage[] = QV_HELP_SITE "/go/wirelessprinting";

namespace {
// The tab view observes this same string, so the two must stay equal.
const CFStringRef kCurrentView = CFSTR("currentView");
const CFStringRef kInnerPaneTitle = CFSTR("innerPaneTitle");
} // namespace

// ---- the panes' base class ----

const NSClass& STKWSOWUIBaseSettings::classObject() {
    static const NSClass c = NSClass::make<STKWSOWUIBaseSettings, NSObject>("STKWSOWUIBaseSettings");
    return c;
}

STKWSOWUIBaseSettings::STKWSOWUIBaseSettings()
    : m_WifiInterface(STKWifiNetworkInterface_WSOW::alloc()->init()) {}

STKWSOWUIBaseSettings::~STKWSOWUIBaseSettings() {
    NSRemoveAllObservationsOf(this);
    NSRelease(m_WifiInterface);
}

CFErrorRef STKWSOWUIBaseSettings::performPluginAction() {
    if (m_ibNextSettings != nullptr && m_ibUIHandler != nullptr) {
        // The neighbour becomes current before it loads, so what it does while loading already
        // finds it as the handler's pane. Without a neighbour nothing happens, and null still
        // means no error.
        m_ibUIHandler->setSettings(m_ibNextSettings);
        m_ibNextSettings->loadUI();
    }
    return nullptr;
}

CFErrorRef STKWSOWUIBaseSettings::performGoBackAction() {
    if (m_ibPreviousSettings != nullptr && m_ibUIHandler != nullptr) {
        m_ibUIHandler->setSettings(m_ibPreviousSettings);
        // Going back uses loadUIBack, so a pane can tell a return from a first visit.
        m_ibPreviousSettings->loadUIBack();
    }
    return nullptr;
}

CFStringRef STKWSOWUIBaseSettings::innerPaneTitle() const {
    std::lock_guard<std::recursive_mutex> guard(monitor());
    // Retained under the lock, so a new title set on another thread cannot free this one while the
    // caller uses it.
    return innerPaneTitle_ ? static_cast<CFStringRef>(CFAutorelease(CFRetain(innerPaneTitle_.get())))
                           : nullptr;
}

void STKWSOWUIBaseSettings::setInnerPaneTitle(CFStringRef title) {
    NSWillChangeValueForKey(this, kInnerPaneTitle);
    {
        // The lock covers the store alone. Observers are called outside this guard, so their work
        // does not extend the time it is held.
        std::lock_guard<std::recursive_mutex> guard(monitor());
        innerPaneTitle_ = title;
    }
    NSDidChangeValueForKey(this, kInnerPaneTitle);
}

id STKWSOWUIBaseSettings::valueForKey(CFStringRef key) {
    if (key != nullptr && CFEqual(key, kInnerPaneTitle)) {
        std::lock_guard<std::recursive_mutex> guard(monitor());
        return innerPaneTitle_.get();
    }
    return nullptr;
}

// ---- the UI handler ----

const NSClass& STKWSOWUIHandler::classObject() {
    static const NSClass c = NSClass::make<STKWSOWUIHandler, NSObject>("STKWSOWUIHandler");
    return c;
}

STKWSOWUIHandler::STKWSOWUIHandler() = default;

STKWSOWUIHandler::~STKWSOWUIHandler() {
    // A pane may outlive the handler (a worker of its holds it): it must not reach back.
    for (const NSRef<STKWSOWUIBaseSettings*>& pane : panes_) {
        pane->detach();
    }
    // The tab view observes this handler without retaining it and may outlive it with the page, so
    // it must be unbound here.
    if (auto* tabs = NSObjectCast<STKWSOWTabView>(NSId(m_ibWifiTabs))) {
        tabs->bindSelection(nullptr);
    }
    NSRelease(m_ibWifiTabs);
    NSRemoveAllObservationsOf(this);
    NSRelease(m_CurrentWSOWSettings);
    if (m_ModelInfo != nullptr) {
        CFRelease(m_ModelInfo);
    }
}

void STKWSOWUIHandler::setModelInfo(CFMutableDictionaryRef info) {
    // Retaining first makes it harmless to pass the dictionary already held.
    if (info != nullptr) {
        CFRetain(info);
    }
    if (m_ModelInfo != nullptr) {
        CFRelease(m_ModelInfo);
    }
    m_ModelInfo = info;
}

void STKWSOWUIHandler::addEntriesFromModelInfo(CFDictionaryRef info) {
    if (info == nullptr || m_ModelInfo == nullptr) {
        return;
    }
    CFIndex n = CFDictionaryGetCount(info);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(info, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        // An entry already present under the same key is replaced.
        CFDictionarySetValue(m_ModelInfo, keys[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
    }
}

id STKWSOWUIHandler::modelObjectForKey(CFStringRef key) const {
    return m_ModelInfo != nullptr && key != nullptr ? CFDictionaryGetValue(m_ModelInfo, key) : nullptr;
}

void STKWSOWUIHandler::setModelObject(id object, CFStringRef key) {
    if (m_ModelInfo == nullptr || key == nullptr) {
        return;
    }
    // A dictionary cannot store null, so a null object removes the key.
    if (object == nullptr) {
        CFDictionaryRemoveValue(m_ModelInfo, key);
    } else {
        CFDictionarySetValue(m_ModelInfo, key, object);
    }
}

void STKWSOWUIHandler::removeModelObjectForKey(CFStringRef key) {
    if (m_ModelInfo != nullptr && key != nullptr) {
        CFDictionaryRemoveValue(m_ModelInfo, key);
    }
}

void STKWSOWUIHandler::setSettings(STKWSOWUIBaseSettings* pane) {
    if (pane == m_CurrentWSOWSettings) {
        return;
    }
    NSRetain(pane);
    NSRelease(m_CurrentWSOWSettings);
    m_CurrentWSOWSettings = pane;
}

void STKWSOWUIHandler::setCurrentView(int index) {
    // The notices surround the change even when the number stays the same; the tab view itself
    // skips a repeated index.
    NSWillChangeValueForKey(this, kCurrentView);
    m_CurrentViewIndex = index;
    NSDidChangeValueForKey(this, kCurrentView);
}

id STKWSOWUIHandler::valueForKey(CFStringRef key) {
    if (key != nullptr && CFEqual(key, kCurrentView)) {
        // Boxed as a long, the type the tab view reads it back as.
        long v = m_CurrentViewIndex;
        return CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &v));
    }
    return nullptr;
}

CFErrorRef STKWSOWUIHandler::performPluginAction() {
    // The local reference keeps the pane alive through its own action, since the action may call
    // setSettings, which releases the current pane.
    NSRef<STKWSOWUIBaseSettings*> pane(m_CurrentWSOWSettings);
    return pane ? pane->performPluginAction() : nullptr;
}

CFErrorRef STKWSOWUIHandler::performGoBackAction() {
    NSRef<STKWSOWUIBaseSettings*> pane(m_CurrentWSOWSettings);
    return pane ? pane->performGoBackAction() : nullptr;
}

void STKWSOWUIHandler::performMoreInfoAction() {
    NSRef<STKWSOWUIBaseSettings*> pane(m_CurrentWSOWSettings);
    if (pane) {
        pane->performMoreInfoAction();
    }
}

void STKWSOWUIHandler::setWifiTabs(NSView* tabs) {
    NSRetain(tabs);
    NSRelease(m_ibWifiTabs);
    m_ibWifiTabs = tabs;
}

void STKWSOWUIHandler::addPane(STKWSOWUIBaseSettings* pane) {
    if (pane != nullptr) {
        // The pane gets a way back to the handler, and the list holds the pane. The destructor
        // cuts that way back with detach.
        pane->setUIHandler(this);
        panes_.emplace_back(pane);
    }
}

void STKWSOWUIHandler::awakeFromNib() {
    CFMutableDictionaryRef copy = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    setModelInfo(copy);
    // setModelInfo took its own reference, so the one from creation is dropped.
    CFRelease(copy);
    // Reset before the first pane loads; done afterwards, it would overwrite the view that the
    // pane chose.
    setCurrentView(-1);
    // The tab view observes "currentView" itself (bound when the nib made it).
    if (m_ibFirstSettings != nullptr) {
        setSettings(m_ibFirstSettings);
        m_ibFirstSettings->loadUI();
    }
}
