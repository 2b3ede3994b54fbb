// The host's window controller, the device it shows, and window titles.

#include <ovkcommon/OVKWindowController.h>

#include <corefoundation/CFBundle.h>

// Ties two classes to the object runtime and gives the host small helpers around its windows. A
// view leads to its window and from there to the controller, a title is written only when it
// differs, and the application's name comes from the main bundle or else from its executable.
const NSClass& OVKDevice::classObject() {
    static const NSClass c = NSClass::make<OVKDevice, NSObject>("OVKDevice").method<&OVKDevice::name>("name");
    return c;
}
QV_REGISTER_CLASS(OVKDevice);

OVKDevice* OVKDevice::initWithName(CFStringRef name, CFStringRef uri) {
    name_ = name;
    // A missing URI becomes the empty string, while a null name is taken as it stands.
    uri_ = uri ? uri : CFSTR("");
    return this;
}

const NSClass& OVKWindowController::classObject() {
    static const NSClass c = NSClass::make<OVKWindowController, NSWindowController>("OVKWindowController");
    return c;
}
QV_REGISTER_CLASS(OVKWindowController);

OVKWindowController* OVKWindowControllerOfView(NSView* view) {
    NSWindow* window = view != nullptr ? view->window() : nullptr;
    NSWindowController* controller = window != nullptr ? window->windowController() : nullptr;
    return controller != nullptr ? NSObjectCast<OVKWindowController>(NSId(controller)) : nullptr;
}

void updateWindowWithTitleIfNeeded(NSWindow* window, CFStringRef title) {
    if (window == nullptr || title == nullptr) {
        return;
    }
    CFStringRef now = window->title();
    // CFEqual must not be given null, so a window without a title is caught first.
    if (now == nullptr || !CFEqual(now, title)) {
        window->setTitle(title);
    }
}

CFStringRef OVKApplicationName() {
    CFBundleRef main = CFBundleGetMainBundle();
    CFTypeRef name = main ? CFBundleGetValueForInfoDictionaryKey(main, kCFBundleNameKey) : nullptr;
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID() &&
        CFStringGetLength(static_cast<CFStringRef>(name)) > 0) {
        return static_cast<CFStringRef>(name);
    }
    // Reached when the bundle's name is absent, not a string, or empty. Both Copy results are
    // owned here: the URL is released below and the last component is autoreleased, so the caller
    // releases nothing.
    CFURLRef exe = main ? CFBundleCopyExecutableURL(main) : nullptr;
    CFStringRef last = exe ? CFURLCopyLastPathComponent(exe) : nullptr;
    if (exe != nullptr) {
        CFRelease(exe);
    }
    return last != nullptr ? static_cast<CFStringRef>(CFAutorelease(last)) : CFSTR("");
}
