// The installer's user-approval plug-in of the tests' host bundle ("approval.plugin"): asked before a
// component that names it is installed, it shows a sheet on the host window and tells its observer
// whether to install the component (1, "Agree") or to skip it (0, "Disagree").

#include <installerplugin/STKPluginHost.h>

#include <appkit/NSAlert.h>
#include <appkit/NSWindow.h>

#include <foundation/NSInvocation.h>
#include <foundation/NSObject.h>

// The observer's answer does not come from showUserApprovalSheet's return value. That method
// starts the sheet and returns null, and the answer arrives later, when the alert calls
// sheetDidEnd, which translates the button code and passes it to the observer by selector. The
// object therefore has to live until the sheet has ended.
class STKHostApprovalPlugin : public NSObject {
    QV_OBJECT_CLASS(STKHostApprovalPlugin)
public:
    id initWithObserver(id observer) {
        observer_ = observer;
        return NSId(this);
    }
    id showUserApprovalSheet() {
        STKPluginHost* host = STKPluginHost::processHost();
        auto* window = host != nullptr ? NSObjectCast<NSWindow>(host->mainWindow()) : nullptr;
        NSAlert* alert = NSAutorelease(NSAlert::alloc());
        alert->setMessageText(CFSTR("Do you agree to the license of this software?"));
        alert->setInformativeText(CFSTR("The software is installed only when you agree."));
        alert->addButtonWithTitle(CFSTR("Agree"));
        alert->addButtonWithTitle(CFSTR("Disagree"));
        // The alert finds its callback by this selector, so the string has to match the one
        // registered in classObject.
        alert->beginSheetModalForWindow(window, NSId(this), QV_SEL("sheetDidEnd:returnCode:contextInfo:"), nullptr);
        return nullptr;
    }
    void sheetDidEnd(id alert, id returnCode, id) {
        long code = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(returnCode), kCFNumberLongType, &code);
        // "Agree" is the first button added above, so its code is NSAlertFirstButtonReturn and
        // gives 1. Any other code gives 0, so swapping the two addButtonWithTitle calls would
        // reverse the answer.
        long answer = code == NSAlertFirstButtonReturn ? 1 : 0;
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberLongType, &answer);
        SEL sel = QV_SEL("userApprovalSheetDidEnd:returnCode:contextInfo:");
        NSObject* observer = NSObjectCast<NSObject>(observer_);
        // An observer that is null or does not implement the selector is passed over silently.
        if (observer != nullptr && observer->respondsToSelector(sel)) {
            NSInvocation* call = NSInvocation::invocationWithMethodSignature(NSMethodSignatureForSelector(observer_, sel));
            call->setSelector(sel);
            call->setTarget(observer_);
            auto* a = NSObjectCast<NSAlert>(alert);
            // Arguments 0 and 1 of an invocation are the target and the selector, so the
            // observer's own start at 2: the sheet's window, the answer and a null context.
            call->setArgument(a != nullptr ? NSId(a->window()) : nullptr, 2);
            call->setArgument(number, 3);
            call->setArgument(nullptr, 4);
            call->invoke();
        }
        // Released once the call has returned; an observer that needs the number longer must
        // retain it.
        CFRelease(number);
    }

private:
    id observer_ = nullptr; // not retained: the observer keeps this object
};

const NSClass& STKHostApprovalPlugin::classObject() {
    static const NSClass c = NSClass::make<STKHostApprovalPlugin, NSObject>("STKHostApprovalPlugin")
                                 .method<&STKHostApprovalPlugin::initWithObserver>("initWithObserver:")
                                 .method<&STKHostApprovalPlugin::showUserApprovalSheet>("showUserApprovalSheet")
                                 .method<&STKHostApprovalPlugin::sheetDidEnd>("sheetDidEnd:returnCode:contextInfo:");
    return c;
}
QV_REGISTER_CLASS(STKHostApprovalPlugin);
