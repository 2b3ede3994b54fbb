#pragma once
// The principal class of the setup plug-in flowmanager: the host makes it with the shared model, asks
// it for its sub-steps (getSubPlugins: the controller's step list) and sends its Continue, which
// checks the device's disabled features (a warning sheet when steps go), sets the device clock and
// reads the device details into the model. It shows no page of its own: the host passes it with
// performPluginAction, which is its Continue.

#include <installerplugin/STKBasePlugin.h>

class NSPanel;
class STKSetupManagerController;

class STKSetupManagerInterface : public STKBasePlugin {
    QV_OBJECT_CLASS(STKSetupManagerInterface)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override;
    // The controller's model copy while the plug-in is valid, else null.
    CFDictionaryRef model() const override;
    // The step list while valid (also kept in the model copy as "SubPluginsListForPluginManager").
    CFArrayRef getSubPlugins() override;
    // What the host's model holds as "SubPluginsListForPluginManager"; the copy's entry is emptied.
    CFArrayRef removeSubPlugins() override;
    bool hasPluginView() override { return false; }
    SInt32 performPluginAction() override { return performButton1Action(); }
    SInt32 performButton1Action() override;
    SInt32 performButton2Action() override { return kPluginResultContinue; }

    void showProgressSheet();
    void hideProgressSheet();
    STKSetupManagerController* controller() const { return controller_; }

    // Public, so that the host can make the principal class by name.
    ~STKSetupManagerInterface() override;

private:
    NSRef<STKSetupManagerController*> controller_;
    NSPanel* progress_ = nullptr; // owned while held
    bool warningUp_ = false;
    friend class STKSetupManagerController;
};
