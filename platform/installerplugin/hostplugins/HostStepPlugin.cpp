// A step of the host itself that setup flows name by file name (the printer queue, the web
// registration, the hardware guide, the restart note): a page with the step's title and what it is
// for, Continue and Go Back. The title and text are the bundle's Info.plist entries "STKStepTitle" and
// "STKStepText"; the class name is the build's, one per bundle.

#include <installerplugin/STKBasePlugin.h>

#include <appkit/NSControls.h>
#include <appkit/NSView.h>

#include <foundation/NSAutoreleasePool.h>

#ifndef QV_HOST_STEP_CLASS
#error "QV_HOST_STEP_CLASS names the step's class"
#endif
#ifndef QV_HOST_STEP_IDENTIFIER
#error "QV_HOST_STEP_IDENTIFIER names the step's bundle"
#endif

namespace {

CFStringRef InfoString(CFStringRef key) {
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR(QV_HOST_STEP_IDENTIFIER));
    CFTypeRef v = bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, key) : nullptr;
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : CFSTR("");
}

} // namespace

class QV_HOST_STEP_CLASS : public STKBasePlugin {
    QV_OBJECT_CLASS(QV_HOST_STEP_CLASS)
public:
    STKBasePlugin* initWithModel(CFMutableDictionaryRef model) override {
        STKBasePlugin::initWithModel(model);
        NSAutoreleasePool pool;
        setInnerPaneTitle(InfoString(CFSTR("STKStepTitle")));
        setIsButton3Hidden(true);
        setIsButton4Hidden(true);
        NSView* page = NSAutorelease(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 600, 320)));
        NSTextField* text = NSTextField::labelWithString(InfoString(CFSTR("STKStepText")));
        text->setFrame(NSMakeRect(0, 240, 600, 60));
        page->addSubview(text);
        setContentView(NSId(page));
        return this;
    }
};

#define QV_STRINGIFY2(x) #x
#define QV_STRINGIFY(x) QV_STRINGIFY2(x)
const NSClass& QV_HOST_STEP_CLASS::classObject() {
    static const NSClass c =
        NSClass::make<QV_HOST_STEP_CLASS, STKBasePlugin>(QV_STRINGIFY(QV_HOST_STEP_CLASS));
    return c;
}
QV_REGISTER_CLASS(QV_HOST_STEP_CLASS);
