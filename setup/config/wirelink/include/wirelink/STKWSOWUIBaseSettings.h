#pragma once
// The base class of the plug-in's inner panes. A pane knows its UI handler and its neighbouring panes
// and has a Wi-Fi interface of its own (made with the pane). Entered forwards it is sent loadUI,
// backwards loadUIBack; the host's buttons reach it through the UI handler. The base class's Continue
// makes the next pane current (and sends it loadUI), its Go Back the previous one (loadUIBack); both
// answer no error. Its "innerPaneTitle" can be observed.

#include <appkit/NSKeyValueObserving.h>
#include <appkit/NSView.h>

#include <corefoundation/CoreFoundation.h>
#include <foundation/NSObject.h>

class STKWSOWUIHandler;
class STKWifiNetworkInterface_WSOW;

class STKWSOWUIBaseSettings : public NSObject, public NSKeyValueCoding {
    QV_OBJECT_CLASS(STKWSOWUIBaseSettings)
public:
    STKWSOWUIBaseSettings();

    virtual void loadUI() {}
    virtual void loadUIBack() {}
    // Null, or an error (owned by the caller).
    virtual CFErrorRef performPluginAction();
    virtual CFErrorRef performGoBackAction();
    virtual void performMoreInfoAction() {}
    // The UI handler is going away (it owns the panes and the plug-in's views).
    virtual void detach() { m_ibUIHandler = nullptr; }

    STKWSOWUIHandler* uiHandler() const { return m_ibUIHandler; }
    CFStringRef innerPaneTitle() const; // autoreleased
    void setInnerPaneTitle(CFStringRef title);
    NSView* settingsView() const { return m_ibSettingsView; }
    STKWifiNetworkInterface_WSOW* wifiInterface() const { return m_WifiInterface; }

    // The nib's connections.
    void setUIHandler(STKWSOWUIHandler* handler) { m_ibUIHandler = handler; }
    void setPreviousSettings(STKWSOWUIBaseSettings* pane) { m_ibPreviousSettings = pane; }
    void setNextSettings(STKWSOWUIBaseSettings* pane) { m_ibNextSettings = pane; }
    STKWSOWUIBaseSettings* previousSettings() const { return m_ibPreviousSettings; }
    STKWSOWUIBaseSettings* nextSettings() const { return m_ibNextSettings; }
    void setSettingsView(NSView* view) { m_ibSettingsView = view; }

    id valueForKey(CFStringRef key) override;

protected:
    ~STKWSOWUIBaseSettings() override;

    STKWSOWUIHandler* m_ibUIHandler = nullptr;               // not retained: the handler owns the panes
    STKWSOWUIBaseSettings* m_ibPreviousSettings = nullptr;   // not retained
    STKWSOWUIBaseSettings* m_ibNextSettings = nullptr;       // not retained
    NSView* m_ibSettingsView = nullptr;                      // not retained: the tab view holds it
    STKWifiNetworkInterface_WSOW* m_WifiInterface = nullptr; // owned

private:
    NSRef<CFStringRef> innerPaneTitle_;
};
