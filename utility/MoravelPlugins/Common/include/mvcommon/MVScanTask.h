#pragma once
// What the two scan-destination tasks share: the settings handlers' common part (the progress sheet,
// the changed flag, the PIN check, error alerts) and the task controller, which drives its handler
// for the utility application.

#include <mvcommon/MVProgressPanel.h>
#include <mvcommon/MVUtilities.h>

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKPrinterConnection.h>
#include <ovkcommon/OVKTaskController.h>

#include <appkit/NSApplication.h>
#include <foundation/NSClassMethods.h>
#include <foundation/NSNotificationCenter.h>

// The settings handlers' common part.
class MV_NAME(MVScanSettingsHandler) : public NSObject {
    QV_OBJECT_CLASS(MV_NAME(MVScanSettingsHandler))
public:
    // Makes the progress sheet's handler.
    virtual void awakeFromNib();
    // Changes the title of a running progress sheet, or starts one with that title.
    void startIndeterminateProgressWithTitle(CFStringRef title);
    void stopIndeterminateProgress();
    // Stores the flag, enables Apply exactly while it is set and tells the task controller.
    virtual void setIsSettingsChanged(bool changed);
    bool isSettingsChanged() const { return m_bIsSettingsChanged; }
    // With a PIN required (row 1) and none typed: the error whose description and recovery
    // suggestion are the device setup plug-in's "Setting Error" and "INVALID_PIN" texts
    // (autoreleased); otherwise null.
    static CFErrorRef validatePIN(NSInteger pinRow, CFStringRef pin, CFBundleRef deviceBundle);
    // The error as an alert sheet on the application's main window (informational, no end handler),
    // after the progress sheet stopped; nothing for null.
    void displayAlertWithError(CFErrorRef error);
    void displayAlert(CFStringRef message, CFStringRef information);

    MV_NAME(MVProgressSheetHandler) * progressHandler() const { return m_ProgressHandler; }
    void setPluginController(OVKTaskController* controller) { m_ibPluginController = controller; }
    OVKTaskController* pluginController() const { return m_ibPluginController; }
    void setApplyButton(NSControl* button) { mApplyButton = button; }

    // The key's text from the plug-in's "Localizable" table, the key itself without one; a null key
    // is an internal-consistency failure.
    static CFStringRef localizedStringForKey(CFStringRef key);

protected:
    ~MV_NAME(MVScanSettingsHandler)() override = default;

    OVKTaskController* m_ibPluginController = nullptr; // not retained: it owns the nib
    NSControl* mApplyButton = nullptr;                 // the host's Apply (not retained)
    NSRef<MV_NAME(MVProgressSheetHandler)*> m_ProgressHandler;
    bool m_bIsSettingsChanged = false;
};

// The task controller of a scan-destination task. Traits gives the handler's class (Handler), the
// window description (static bool loadNib(Controller*, NSView** view, Handler** handler)), the
// capability asked of the device interface (static SEL capability()) and the handler's write
// (static void apply(Handler*)); the task's own class derives from this and lists its methods.
template <class Traits> class MVScanTaskController : public OVKTaskController {
public:
    using Handler = typename Traits::Handler;

    NSInteger taskGroup() override { return 9; }
    NSView* taskView() override {
        if (!m_ibMainView) {
            NSView* view = nullptr;
            Handler* handler = nullptr;
            m_NibLoaded = Traits::loadNib(this, &view, &handler);
            m_ibMainView = view;
            m_ibHandler = handler;
        }
        return m_ibMainView;
    }
    NSView* firstKeyView() override { return nullptr; }
    NSView* lastKeyView() override { return nullptr; }
    void taskDidBecameActive() override {
        NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
        center->removeObserver(this, kOVKDeviceDidReconnectNotification, nullptr);
        if (m_ibHandler) {
            m_ibHandler->populateViewControls();
        }
        setIsSettingsChanged(false);
        NSWindow* window = m_ibMainView ? m_ibMainView->window() : nullptr;
        NSWindowController* controller = window ? window->windowController() : nullptr;
        if (controller == nullptr) {
            controller = windowController();
        }
        center->addObserver(this, QV_SEL("deviceDidReconnectNotification:"),
                            kOVKDeviceDidReconnectNotification, controller ? NSId(controller) : nullptr);
    }
    void taskWillResignActive() override {
        NSNotificationCenter::defaultCenter()->removeObserver(this, kOVKDeviceDidReconnectNotification,
                                                              nullptr);
    }
    bool isApplicable() override {
        OVKPrinterConnectionProtocol* connection = OVKPrinterConnection(printerConnection());
        if (connection == nullptr) {
            return false;
        }
        CFStringRef model = connection->modelName();
        if (connection->connectionType() == kOVKConnectionTypeUSB ||
            MV_NAME(OVKUtility)::unSupportsDeviceModel(model)) {
            return false;
        }
        CFBundleRef bundle = MV_NAME(OVKUtility)::deviceDMFBundleForProduct(model);
        const NSClass* principal = MV_NAME(OVKUtility)::principalClassOfBundle(bundle);
        if (principal == nullptr || !QVClassRespondsToSelector(principal, QV_SEL("ddfDIWithServiceInfo:"))) {
            return false;
        }
        NSAutoreleasePool pool;
        auto* device = NSObjectCast<NSObject>(QVPerformClassSelector(
            principal, QV_SEL("ddfDIWithServiceInfo:"), NSId(connection->resolvedServiceInfo())));
        if (device == nullptr || !device->respondsToSelector(Traits::capability())) {
            return false;
        }
        id answer = device->performSelector(Traits::capability());
        return answer != nullptr && CFEqual(answer, kCFBooleanTrue);
    }
    bool isChanged() override { return isSettingsChanged(); }
    void apply(id sender) override { performApply(sender); }

    virtual void performApply(id) {
        if (m_ibHandler) {
            Traits::apply(m_ibHandler);
        }
    }
    void setIsSettingsChanged(bool changed) {
        m_IsSettingsChanged = changed;
        if (NSWindow* main = NSApp->mainWindow()) {
            main->setDocumentEdited(changed);
        }
    }
    bool isSettingsChanged() const { return m_IsSettingsChanged; }
    void deviceDidReconnectNotification(id) { taskDidBecameActive(); }

    Handler* handler() const { return m_ibHandler; }
    bool isNibLoaded() const { return m_NibLoaded; }

protected:
    ~MVScanTaskController() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }

    NSRef<NSView*> m_ibMainView;
    NSRef<Handler*> m_ibHandler;
    bool m_NibLoaded = false;
    bool m_IsSettingsChanged = false;
};
