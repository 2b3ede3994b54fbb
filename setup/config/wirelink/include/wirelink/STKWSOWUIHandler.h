#pragma once
// The UI handler: the plug-in's inner panes on one host page, shown in a tab view whose selected
// index follows the handler's "currentView" (0 this computer's settings, 1 configuring, 2 the result,
// 3 the administrator-protection error; -1 leave the plug-in), and the working copy of the host's
// model that the panes read and write. The host's buttons are forwarded to the current pane.

#include <appkit/NSKeyValueObserving.h>

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

#include <vector>

class STKWSOWPluginController;
class STKWSOWUIBaseSettings;
class NSView;

class STKWSOWUIHandler : public NSObject, public NSKeyValueCoding {
    QV_OBJECT_CLASS(STKWSOWUIHandler)
public:
    STKWSOWUIHandler();

    // The working copy of the model.
    CFMutableDictionaryRef modelInfo() const { return m_ModelInfo; }
    void setModelInfo(CFMutableDictionaryRef info);
    // Adds the dictionary's entries when both exist.
    void addEntriesFromModelInfo(CFDictionaryRef info);
    id modelObjectForKey(CFStringRef key) const; // not owned
    void setModelObject(id object, CFStringRef key);
    void removeModelObjectForKey(CFStringRef key);

    STKWSOWUIBaseSettings* currentSettings() const { return m_CurrentWSOWSettings; }
    void setSettings(STKWSOWUIBaseSettings* pane); // retained
    int currentView() const { return m_CurrentViewIndex; }
    void setCurrentView(int index);
    STKWSOWPluginController* pluginController() const { return m_ibPluginController; }

    // Forwarded to the current pane: null or its error (owned by the caller).
    CFErrorRef performPluginAction();
    CFErrorRef performGoBackAction();
    void performMoreInfoAction();

    // The nib's connections and its end: an empty copy, view -1, the tab view bound to "currentView",
    // the first pane current and entered.
    void setPluginController(STKWSOWPluginController* c) { m_ibPluginController = c; }
    void setFirstSettings(STKWSOWUIBaseSettings* pane) { m_ibFirstSettings = pane; }
    STKWSOWUIBaseSettings* firstSettings() const { return m_ibFirstSettings; }
    void setWifiTabs(NSView* tabs); // retained
    NSView* wifiTabs() const { return m_ibWifiTabs; }
    // The panes of the nib, kept for the handler's life.
    void addPane(STKWSOWUIBaseSettings* pane);
    void awakeFromNib();

    id valueForKey(CFStringRef key) override;

protected:
    ~STKWSOWUIHandler() override;

private:
    STKWSOWUIBaseSettings* m_CurrentWSOWSettings = nullptr; // retained
    CFMutableDictionaryRef m_ModelInfo = nullptr;           // owned
    int m_CurrentViewIndex = -1;
    STKWSOWUIBaseSettings* m_ibFirstSettings = nullptr;      // one of panes_
    STKWSOWPluginController* m_ibPluginController = nullptr; // not retained: it owns the handler
    NSView* m_ibWifiTabs = nullptr;                          // retained; unbound as the handler goes
    std::vector<NSRef<STKWSOWUIBaseSettings*>> panes_;
};
