// Setup plug-ins of the flow tests, one bundle per QV_FLOW_* choice. Their code uses the runtime and
// the base class of the program that loads them.

#include <installerplugin/STKBasePlugin.h>

#define QV_FLOW_CLASS(Cls)                                                                                   \
    const NSClass& Cls::classObject() {                                                                      \
        static const NSClass c = NSClass::make<Cls, STKBasePlugin>(#Cls);                                    \
        return c;                                                                                            \
    }                                                                                                        \
    QV_REGISTER_CLASS(Cls)

#if defined(QV_FLOW_FIRST)
// Sets up its page, stays twice (once changing its inner pane), then continues; has one sub-plug-in.
class FlowFirstPlugin : public STKBasePlugin {
    QV_OBJECT_CLASS(FlowFirstPlugin)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override {
        STKBasePlugin::initWithModel(model);
        setButton1Title(CFSTR("Continue"));
        setButton2Title(CFSTR("Go Back"));
        setIsButton3Hidden(true);
        setButton4Title(CFSTR("More Info"));
        setInnerPaneTitle(CFSTR("First"));
        setContentView(CFSTR("view 1"));
        setModelObject(kCFBooleanTrue, CFSTR("firstSeen"));
        return this;
    }
    SInt32 performButton1Action() override {
        ++presses_;
        if (presses_ % 3 == 1) {
            return kPluginResultStay;
        }
        if (presses_ % 3 == 2) {
            updateContentView(CFSTR("view 2"));
            setInnerPaneSubTitle(CFSTR("second pane"));
            return kPluginResultStayInnerPane;
        }
        return kPluginResultContinue;
    }
    CFArrayRef getSubPlugins() override {
        CFDictionaryRef entry = STKCreateSetupStepEntry(CFSTR(""), CFSTR("FlowSub.plugin"), true, true);
        const void* values[] = {entry};
        CFArrayRef a = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
        CFRelease(entry);
        return static_cast<CFArrayRef>(CFAutorelease(a));
    }
    CFDictionaryRef stringsForQuitSheet() override {
        const void* keys[] = {kSTKQuitSheetTitle, kSTKQuitSheetDescription, kSTKQuitSheetDefaultButton,
                              kSTKQuitSheetAlternateButton};
        const void* values[] = {CFSTR("Quit setup?"), CFSTR("The printer is not set up yet."), CFSTR("Quit"),
                                CFSTR("Cancel")};
        return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
            nullptr, keys, values, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    }

private:
    int presses_ = 0;
};
QV_FLOW_CLASS(FlowFirstPlugin);
#elif defined(QV_FLOW_SUB)
// Leaves by itself on Continue; Go Back goes back.
class FlowSubPlugin : public STKBasePlugin {
    QV_OBJECT_CLASS(FlowSubPlugin)
public:
    SInt32 performButton1Action() override {
        gotoNextPlugin();
        return kPluginResultStay;
    }
};
QV_FLOW_CLASS(FlowSubPlugin);
#elif defined(QV_FLOW_INVALID)
// Cannot work here: asks to be skipped.
class FlowInvalidPlugin : public STKBasePlugin {
    QV_OBJECT_CLASS(FlowInvalidPlugin)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override {
        STKBasePlugin::initWithModel(model);
        setIsPluginValid(false);
        return this;
    }
};
QV_FLOW_CLASS(FlowInvalidPlugin);
#elif defined(QV_FLOW_LAST)
// Has a page only when the first plug-in was seen (through the shared model); More Info jumps back.
class FlowLastPlugin : public STKBasePlugin {
    QV_OBJECT_CLASS(FlowLastPlugin)
public:
    bool hasPluginView() override { return modelObjectForKey(CFSTR("firstSeen")) == kCFBooleanTrue; }
    SInt32 performButton4Action() override {
        loadPluginNamed(CFSTR("FlowFirst.plugin"));
        return kPluginResultStay;
    }
};
QV_FLOW_CLASS(FlowLastPlugin);
#endif
