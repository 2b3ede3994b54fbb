// Panes of the tests under the seven pane class names. Each one behaves as the model's
// "AirJoinTestPanes" entry for its pane name says:
//   "NoView"     YES: it gives no view;            "NoUI"   YES: it answers hasUI with NO;
//   "Continue"   its Continue answer (YES when absent; on YES it pushes its own name first);
//   "GoBack"     its Go Back answer (NO when absent); "MoreInfo" its More Info answer (NO when absent);
//   "MoveTo"     a pane name it moves to by itself when asked for its view (then it gives none);
//   "Direction"  a direction it sets when asked for its view (then it gives none);
//   "Store"      a dictionary it puts into the data store when it moves on;
//   "Result"     a dictionary it puts into the host's model when it moves on;
//   "DisableContinue", "HideMoreInfo"  YES: so it leaves those buttons while it is shown.
// Its view is the string "<pane name> view", or a label showing that text while an application runs.
// Every call the principal makes on a pane is appended to the model's "AirJoinTestEvents" array; a
// pane that is entered writes which host it runs in ("AirJoinTestInInstaller",
// "AirJoinTestInSetupAssistant") into the model.

#include <airjoin/STKSetupWiFiInterface.h>

#include <installerplugin/STKUtilities.h>

#include <appkit/NSControls.h>
#include <appkit/NSView.h>
#include <foundation/NSGeometry.h>
#include <foundation/NSRunLoop.h>

#include <QApplication>

#include <string>

namespace {

CFStringRef Text(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

using qv::cf::UTF8;

} // namespace

template <int Index> class AirJoinTestPane : public STKWiFiHandler {
public:
    STKWiFiHandler* initWithDevice(CFStringRef deviceURI, STKSetupWiFiInterface* controller) override {
        return STKWiFiHandler::initWithDevice(deviceURI, controller, kSTKWiFiPaneNibNames[Index]);
    }
    id pluginView() override {
        event("pluginView");
        if (CFStringRef to = string(CFSTR("MoveTo"))) {
            gotoPaneNamed(to);
            return nullptr;
        }
        if (id direction = option(CFSTR("Direction"))) {
            int d = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(direction), kCFNumberIntType, &d);
            setCurrentAction(d);
            return nullptr;
        }
        return flag(CFSTR("NoView"), false) ? nullptr : STKWiFiHandler::pluginView();
    }
    bool hasUI() override {
        event("hasUI");
        return !flag(CFSTR("NoUI"), false);
    }
    void didEnterPluginView() override {
        event("didEnterPluginView");
        setInnerPaneTitle(kSTKWiFiPaneNames[Index]);
        setIsButton1Enabled(!flag(CFSTR("DisableContinue"), false));
        setIsButton4Hidden(flag(CFSTR("HideMoreInfo"), false));
        setModelObject(STKUtilities::isInstallerApp() ? kCFBooleanTrue : kCFBooleanFalse,
                       CFSTR("AirJoinTestInInstaller"));
        setModelObject(STKUtilities::isSetupAssistantApp() ? kCFBooleanTrue : kCFBooleanFalse,
                       CFSTR("AirJoinTestInSetupAssistant"));
        // "LeaveAfter": the pane leaves the plug-in by itself that many seconds later, as a pane does
        // from a timer of its own.
        if (id after = option(CFSTR("LeaveAfter")); after && CFGetTypeID(after) == CFNumberGetTypeID()) {
            double seconds = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(after), kCFNumberDoubleType, &seconds);
            CFRunLoopTimerContext context = {0, this, nullptr, nullptr, nullptr};
            CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
                nullptr, CFAbsoluteTimeGetCurrent() + seconds, 0, 0, 0,
                [](CFRunLoopTimerRef, void* self) { static_cast<AirJoinTestPane*>(self)->gotoNextPlugin(); },
                &context);
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
            CFRelease(timer);
        }
    }
    bool performButton1Action() override {
        event("performButton1Action");
        bool done = flag(CFSTR("Continue"), true);
        if (done) {
            addGoBackPluginName(kSTKWiFiPaneNames[Index]);
            if (id store = option(CFSTR("Store")); store && CFGetTypeID(store) == CFDictionaryGetTypeID()) {
                CFDictionaryApplyFunction(
                    static_cast<CFDictionaryRef>(store),
                    [](const void* k, const void* v, void* self) {
                        static_cast<AirJoinTestPane*>(self)->setPluginDataStoreObjct(
                            v, static_cast<CFStringRef>(k));
                    },
                    this);
            }
            if (id result = option(CFSTR("Result"));
                result && CFGetTypeID(result) == CFDictionaryGetTypeID()) {
                CFDictionaryApplyFunction(
                    static_cast<CFDictionaryRef>(result),
                    [](const void* k, const void* v, void* self) {
                        static_cast<AirJoinTestPane*>(self)->setObjectToOriginalModelforKey(
                            v, static_cast<CFStringRef>(k));
                    },
                    this);
            }
        }
        return done;
    }
    bool performButton2Action() override {
        event("performButton2Action");
        return flag(CFSTR("GoBack"), false);
    }
    bool performButton4Action() override {
        event("performButton4Action");
        return flag(CFSTR("MoreInfo"), false);
    }

protected:
    id loadNib(CFStringRef) override {
        setInnerPaneSubTitle(Text(UTF8(kSTKWiFiPaneNames[Index]) + " subtitle"));
        std::string text = UTF8(kSTKWiFiPaneNames[Index]) + " view";
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            return Text(text);
        }
        NSView* view = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 420, 240)));
        NSTextField* label = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(20, 100, 380, 40)));
        label->setStringValue(Text(text));
        label->setEditable(false);
        label->setBezeled(false);
        view->addSubview(label);
        return NSId(view);
    }

private:
    CFDictionaryRef options() const {
        auto all = static_cast<CFDictionaryRef>(modelObjectForKey(CFSTR("AirJoinTestPanes")));
        return all ? static_cast<CFDictionaryRef>(CFDictionaryGetValue(all, kSTKWiFiPaneNames[Index]))
                   : nullptr;
    }
    id option(CFStringRef key) const {
        CFDictionaryRef o = options();
        return o ? CFDictionaryGetValue(o, key) : nullptr;
    }
    CFStringRef string(CFStringRef key) const {
        id v = option(key);
        return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
    }
    bool flag(CFStringRef key, bool otherwise) const {
        id v = option(key);
        return v && CFGetTypeID(v) == CFBooleanGetTypeID() ? CFBooleanGetValue(static_cast<CFBooleanRef>(v))
                                                           : otherwise;
    }
    void event(const char* call) const {
        auto events =
            static_cast<CFMutableArrayRef>(const_cast<void*>(modelObjectForKey(CFSTR("AirJoinTestEvents"))));
        if (events != nullptr) {
            CFArrayAppendValue(events, Text(UTF8(kSTKWiFiPaneNames[Index]) + " " + call));
        }
    }
};

#define QV_TEST_PANE(Cls, Index)                                                                             \
    class Cls : public AirJoinTestPane<Index> {                                                              \
        QV_OBJECT_CLASS(Cls)                                                                                 \
    };                                                                                                       \
    const NSClass& Cls::classObject() {                                                                      \
        static const NSClass c = NSClass::make<Cls, STKWiFiHandler>(#Cls);                                   \
        return c;                                                                                            \
    }                                                                                                        \
    QV_REGISTER_CLASS(Cls)

QV_TEST_PANE(STKSetupLoadWiFiInterface, 0);
QV_TEST_PANE(STKDeviceWirelessSettingsInterface, 1);
QV_TEST_PANE(STKWirelessSettingsInterface, 2);
QV_TEST_PANE(ChooseWiFiNwPluginInterface, 3);
QV_TEST_PANE(NetworkSecuritySettingPluginInterface, 4);
QV_TEST_PANE(NetworkIPSettingPluginController, 5);
QV_TEST_PANE(STKWiFiAdjustInterface, 6);
