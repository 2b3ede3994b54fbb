/*
 * Connects each inner pane to its controller. The principal makes a pane and calls initWithDevice,
 * which has initPane load the nib's name into the base class, then build the context and the
 * controller on top of it. From then on the view request, entry into the pane and both button
 * presses go to the controller, and the controller reaches the principal and the host through the
 * context, which forwards to the pane. Pane, context and controller point at one another without
 * retaining, so the pane must outlive the other two, which it does by owning them.
 */
#pragma once
// The inner panes the principal makes by class name: each is an STKWiFiHandler whose controller holds
// the pane's logic and whose nib (a function that builds the widgets) shows the controller's state.

#include <airjoin/NetworkChooserUIController.h>
#include <airjoin/NetworkSecuritySettingUIController.h>
#include <airjoin/STKDeviceWirelessSettingsController.h>
#include <airjoin/STKSetupLoadWiFiController.h>
#include <airjoin/STKSetupWiFiInterface.h>
#include <airjoin/STKWirelessSettingsController.h>

#include <installerplugin/STKUtilities.h>

#include <memory>

class NSView;

// Makes the pane classes known by their names, for the principal to make them.
void STKRegisterWiFiPanes();

// The pane's context: the principal and the host, reached through the pane.
class STKHandlerPaneContext : public STKWiFiPaneContext {
public:
    // The pane is passed in while it is still being set up, so the constructor only stores the
    // pointer and calls nothing on it.
    explicit STKHandlerPaneContext(STKWiFiHandler* pane) : pane_(pane) {}
    id modelObjectForKey(CFStringRef key) override { return pane_->modelObjectForKey(key); }
    void setModelObject(id object, CFStringRef key) override;
    id pluginDataStoreObjectForKey(CFStringRef key) override {
        return pane_->pluginDataStoreObjectForKey(key);
    }
    void setPluginDataStoreObjct(id object, CFStringRef key) override {
        pane_->setPluginDataStoreObjct(object, key);
    }
    void setCurrentAction(int action) override { pane_->setCurrentAction(action); }
    void gotoPaneNamed(CFStringRef name) override { pane_->gotoPaneNamed(name); }
    void gotoNextPane() override { pane_->gotoNextPane(); }
    void addGoBackPluginName(CFStringRef name) override { pane_->addGoBackPluginName(name); }
    CFStringRef goBackPaneName() override { return pane_->goBackPaneName(); }
    void gotoNextPlugin() override { pane_->gotoNextPlugin(); }
    bool hasPreviousPlugin() override { return pane_->hasPreviousPlugin(); }
    void setIsButtonEnabled(int button, bool enabled) override { pane_->setIsButtonEnabled(button, enabled); }
    void setIsButtonHidden(int button, bool hidden) override { pane_->setIsButtonHidden(button, hidden); }
    void setButtonTitle(int button, CFStringRef title) override { pane_->setButtonTitle(button, title); }
    void setInnerPaneTitle(CFStringRef title) override { pane_->setInnerPaneTitle(title); }
    void setInnerPaneSubTitle(CFStringRef subTitle) override { pane_->setInnerPaneSubTitle(subTitle); }
    CFStringRef deviceSetupPluginPath() override { return pane_->deviceSetupPluginPath(); }
    bool isDeviceConnectedToUSB() override { return pane_->isDeviceConnectedToUSB(); }
    bool isConfirmMacPaneCanBeLoaded() override { return pane_->isConfirmMacPaneCanBeLoaded(); }
    // The one question answered without the pane: it concerns the running application, not this
    // pane.
    bool isSetupAssistantApp() override { return STKUtilities::isSetupAssistantApp(); }
    void presentAlert(const STKPaneAlert& alert, std::function<void(long)> done) override;

private:
    STKWiFiHandler* pane_; // the pane owns the context
};

// What the five panes share: the context and the controller.
template <class Controller> class STKWiFiControllerPane : public STKWiFiHandler {
public:
    // Null until initPane has succeeded; the pane keeps ownership, so callers must not hold the
    // pointer beyond the pane's life.
    Controller* controller() const { return controller_.get(); }

protected:
    // The index picks the nib name from the shared table, so it must be one of the kSTKPane
    // constants. When the base class refuses, null is returned and neither context nor controller
    // exists. The context is made before the controller because the controller is given its bare
    // pointer.
    STKWiFiHandler* initPane(CFStringRef deviceURI, STKSetupWiFiInterface* principal, SInt32 index) {
        if (STKWiFiHandler::initWithDevice(deviceURI, principal, kSTKWiFiPaneNibNames[index]) == nullptr) {
            return nullptr;
        }
        context_ = std::make_unique<STKHandlerPaneContext>(this);
        controller_ = std::make_unique<Controller>(context_.get());
        return this;
    }
    // The base class makes its view first and only then is the controller asked, so willShowView
    // may set titles, buttons and state for a view that already exists. Null is the answer when
    // the controller declines to be shown, and also when initPane never made a controller.
    id pluginView() override {
        id view = STKWiFiHandler::pluginView();
        return controller_ && controller_->willShowView() ? view : nullptr;
    }
    // Unlike pluginView, this and the two button actions use the controller unchecked: they may be
    // called only on a pane whose initialisation succeeded.
    void didEnterPluginView() override { controller_->didEnterPluginView(); }
    bool performButton1Action() override { return controller_->performButton1Action(); }
    bool performButton2Action() override { return controller_->performButton2Action(); }

    // Declared before the controller on purpose: members are destroyed in reverse order, so the
    // controller goes first and never sees a context that is already gone.
    std::unique_ptr<STKHandlerPaneContext> context_;
    std::unique_ptr<Controller> controller_;
    NSRef<id> actions_; // the nib's target of the widgets' actions
};

class STKSetupLoadWiFiInterface : public STKWiFiControllerPane<STKSetupLoadWiFiController> {
    QV_OBJECT_CLASS(STKSetupLoadWiFiInterface)
public:
    STKWiFiHandler* initWithDevice(CFStringRef uri, STKSetupWiFiInterface* p) override {
        return initPane(uri, p, kSTKPaneLoadWiFi);
    }

protected:
    id loadNib(CFStringRef nibName) override;
};

class STKDeviceWirelessSettingsInterface : public STKWiFiControllerPane<STKDeviceWirelessSettingsController> {
    QV_OBJECT_CLASS(STKDeviceWirelessSettingsInterface)
public:
    STKWiFiHandler* initWithDevice(CFStringRef uri, STKSetupWiFiInterface* p) override {
        return initPane(uri, p, kSTKPaneConfirmDeviceSettings);
    }

protected:
    id loadNib(CFStringRef nibName) override;
};

class STKWirelessSettingsInterface : public STKWiFiControllerPane<STKWirelessSettingsController> {
    QV_OBJECT_CLASS(STKWirelessSettingsInterface)
public:
    STKWiFiHandler* initWithDevice(CFStringRef uri, STKSetupWiFiInterface* p) override {
        return initPane(uri, p, kSTKPaneConfirmMacSettings);
    }
    // Passed on to the controller, which works out the answer when asked; it needs an initialised
    // pane, as the controller is not checked for null.
    bool confirmMacPaneCanBeLoaded() override { return controller_->confirmMacPaneCanBeLoaded(); }

protected:
    id loadNib(CFStringRef nibName) override;
};

class ChooseWiFiNwPluginInterface : public STKWiFiControllerPane<NetworkChooserUIController> {
    QV_OBJECT_CLASS(ChooseWiFiNwPluginInterface)
public:
    STKWiFiHandler* initWithDevice(CFStringRef uri, STKSetupWiFiInterface* p) override {
        return initPane(uri, p, kSTKPaneSelectNetwork);
    }

protected:
    // A fresh view each time the view is asked for.
    id pluginView() override;
    id loadNib(CFStringRef nibName) override;
};

class NetworkSecuritySettingPluginInterface
    : public STKWiFiControllerPane<NetworkSecuritySettingUIController> {
    QV_OBJECT_CLASS(NetworkSecuritySettingPluginInterface)
public:
    STKWiFiHandler* initWithDevice(CFStringRef uri, STKSetupWiFiInterface* p) override {
        return initPane(uri, p, kSTKPaneSecuritySettings);
    }
    // Replaces the shared version, so the definition is responsible for telling the controller
    // that the pane was entered.
    void didEnterPluginView() override;

protected:
    id loadNib(CFStringRef nibName) override;

private:
    NSRef<id> keyField_;
};
