// The page after the agreements page in the tests' flows: it reads the opt-ins and the flow's other
// inputs back from the shared model each time it is entered and shows them as its text, and goes
// back with Go Back.

#include <installerplugin/STKBasePlugin.h>
#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <string>

namespace {

std::string Show(CFTypeRef v) {
    if (v == nullptr) {
        return "(none)";
    }
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
        return CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "YES" : "NO";
    }
    return "(other)";
}

} // namespace

class OptInProbe : public STKBasePlugin {
    QV_OBJECT_CLASS(OptInProbe)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override {
        STKBasePlugin::initWithModel(model);
        setInnerPaneTitle(CFSTR("Probe"));
        setIsButton3Hidden(true);
        setIsButton4Hidden(true);
        return this;
    }
    void willEnterPluginView() override {
        STKBasePlugin::willEnterPluginView();
        std::string text = "web services " + Show(modelObjectForKey(kSTKWebServicesOptIn)) +
                           ", automatic updates " + Show(modelObjectForKey(kSTKAllowAutomaticDeviceUpdates)) +
                           ", registration " + Show(modelObjectForKey(kSTKWebRegistrationOptIn)) +
                           ", offer " + Show(modelObjectForKey(kSTKCirrelOfferSelectedKey));
        CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        updateContentView(s);
        CFRelease(s);
    }
};

const NSClass& OptInProbe::classObject() {
    static const NSClass c = NSClass::make<OptInProbe, STKBasePlugin>("OptInProbe");
    return c;
}
QV_REGISTER_CLASS(OptInProbe);
