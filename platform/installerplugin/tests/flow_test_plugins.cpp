// Setup plug-ins of the flow tests, one bundle per QV_FLOW_* choice. Their code uses the runtime and
// the base class of the program that loads them.

#include <installerplugin/STKBasePlugin.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKLog.h>
#include <installerplugin/STKUtilities.h>

#include <foundation/NSAutoreleasePool.h>

#define QV_FLOW_CLASS(Cls)                                                                                   \
    const NSClass& Cls::classObject() {                                                                      \
        static const NSClass c = NSClass::make<Cls, STKBasePlugin>(#Cls);                                    \
        return c;                                                                                            \
    }                                                                                                        \
    QV_REGISTER_CLASS(Cls)

namespace {
[[maybe_unused]] CFArrayRef Entries(std::initializer_list<CFDictionaryRef> entries) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFDictionaryRef e : entries) {
        CFArrayAppendValue(a, e);
        CFRelease(e);
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}
[[maybe_unused]] CFDictionaryRef Step(const char* name, bool hasUI = true, bool needToLoad = true) {
    CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    CFDictionaryRef e = STKCreateSetupStepEntry(CFSTR("Step"), n, hasUI, needToLoad);
    CFRelease(n);
    return e;
}
} // namespace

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
        // What the host says it is, through the framework and through the main bundle.
        CFBundleRef main = CFBundleGetMainBundle();
        setModelObject(main && CFBundleGetIdentifier(main) ? CFBundleGetIdentifier(main) : CFSTR("(none)"),
                       CFSTR("hostIdentifier"));
        setModelObject(STKUtilities::isInstallerApp() ? kCFBooleanTrue : kCFBooleanFalse,
                       CFSTR("isInstaller"));
        setModelObject(STKUtilities::isSetupAssistantApp() ? kCFBooleanTrue : kCFBooleanFalse,
                       CFSTR("isSetupAssistant"));
        // A line of the host's log with secrets in it, which the log masks.
        const void* keys[] = {CFSTR("Proxy Password"), CFSTR("user")};
        const void* values[] = {CFSTR("flow-secret-1"), CFSTR("anna")};
        CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
        Log("FlowFirst settings %@ (%d entries)", d, 2);
        CFRelease(d);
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
#elif defined(QV_FLOW_LEADER)
// Has no page: passed with its action, it names the steps that come after it (some of which are no
// plug-ins of the host's folders) and keeps a model of its own.
class FlowLeaderPlugin : public STKBasePlugin {
    QV_OBJECT_CLASS(FlowLeaderPlugin)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override {
        STKBasePlugin::initWithModel(model);
        mine_ = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutableCopy(nullptr, 0, model));
        return this;
    }
    bool hasPluginView() override { return false; }
    SInt32 performPluginAction() override {
        CFDictionarySetValue(mine_, CFSTR("leaderPassed"), kCFBooleanTrue);
        return kPluginResultContinue;
    }
    CFArrayRef getSubPlugins() override {
        return Entries({Step("FlowSub.plugin"), Step("../plugins/FlowLast.plugin"),
                        Step("/tmp/FlowLast.plugin"), Step(".FlowLast.plugin"), Step("NoSuch.plugin"),
                        Step("FlowLast.plugin", true, false), Step("FlowGuard.plugin"),
                        Step("FlowRefused.plugin"), Step("FlowQuiet.plugin")});
    }
    CFArrayRef removeSubPlugins() override { return getSubPlugins(); }
    CFDictionaryRef model() const override { return mine_; }

private:
    NSRef<CFMutableDictionaryRef> mine_;
};
QV_FLOW_CLASS(FlowLeaderPlugin);
#elif defined(QV_FLOW_GUARD)
// Loads only when the model lets it (the class method with the model).
class FlowGuardPlugin : public STKBasePlugin {
    QV_OBJECT_CLASS(FlowGuardPlugin)
public:
    static bool canLoadPlugin(CFDictionaryRef model) {
        return CFDictionaryGetValue(model, CFSTR("guardOpen")) == kCFBooleanTrue;
    }
};
QV_FLOW_CLASS(FlowGuardPlugin);
QV_REGISTER_CLASS_METHOD(FlowGuardPlugin, canLoadPlugin, "canLoadPlugin:");
#elif defined(QV_FLOW_REFUSED)
// Answers the class method without an argument: never here.
class FlowRefusedPlugin : public STKBasePlugin {
    QV_OBJECT_CLASS(FlowRefusedPlugin)
public:
    static bool canLoadPlugin() { return false; }
};
QV_FLOW_CLASS(FlowRefusedPlugin);
QV_REGISTER_CLASS_METHOD(FlowRefusedPlugin, canLoadPlugin, "canLoadPlugin");
#elif defined(QV_FLOW_QUIET)
// Quits without a sheet, once its work (two more asks) is over.
class FlowQuietPlugin : public STKBasePlugin {
    QV_OBJECT_CLASS(FlowQuietPlugin)
public:
    static bool canLoadPlugin() { return true; }
    bool needToShowQuitSheet() override { return false; }
    bool canTerminatePluginNow() override { return ++asked_ > 2; }

private:
    int asked_ = 0;
};
QV_FLOW_CLASS(FlowQuietPlugin);
QV_REGISTER_CLASS_METHOD(FlowQuietPlugin, canLoadPlugin, "canLoadPlugin");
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
