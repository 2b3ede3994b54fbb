// Setup tasks of the host's tests, each built into a bundle of its own (HOST_TEST_TASK_A, _B, _C):
//   A  group 9: a name field; typing makes it changed; Apply shows the progress indicator for a
//      moment and then "applied: <name>"; a reconnect of the device prepares it again.
//   B  group 1: a label only.
//   C  group 5: applies only to a network device.

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKPrinterConnection.h>
#include <ovkcommon/OVKTaskController.h>

#include <appkit/NSControls.h>
#include <foundation/NSNotificationCenter.h>
#include <foundation/NSRunLoop.h>

namespace {

// Gives the host a task with just enough behaviour to be tested through, its label showing which
// step ran last. Typing sets changed_, and apply() leads by way of a timer to written(), which
// clears it. From becoming active until resigning the task listens for a reconnect, which runs the
// activation again. taskView() must have run before the task is activated, because it makes the
// label.
CFStringRef Text(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

class HostTestTask : public OVKTaskController {
    QV_OBJECT_CLASS(HostTestTask)
public:
    NSInteger taskGroup() override {
#if defined(HOST_TEST_TASK_A)
        return 9;
#elif defined(HOST_TEST_TASK_B)
        return 1;
#else
        return 5;
#endif
    }
    bool isApplicable() override {
#if defined(HOST_TEST_TASK_C)
        OVKPrinterConnectionProtocol* c = OVKPrinterConnection(printerConnection());
        // With no connection the task does not apply either; null is tested before the type is
        // asked for.
        return c != nullptr && c->connectionType() == kOVKConnectionTypeNetwork;
#else
        return true;
#endif
    }
    NSView* taskView() override {
        // Built on the first call and then kept, so later calls give the same view with its
        // controls as they were.
        if (!view_) {
            view_ = NSRef<NSView*>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 440, 200)));
            // Autoreleased here and held by the view from addSubview on, so label_ can be used as
            // long as view_ lives without owning anything.
            label_ = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(10, 160, 420, 22)));
            label_->setEditable(false);
            label_->setBezeled(false);
            view_->addSubview(label_);
#if defined(HOST_TEST_TASK_A)
            field_ = NSAutorelease(NSTextField::alloc()->initWithFrame(NSMakeRect(10, 120, 300, 24)));
            // As the field's delegate the task receives controlTextDidChange:, the one place where
            // changed_ becomes true.
            field_->setDelegate(NSId(this));
            view_->addSubview(field_);
#endif
        }
        return view_;
    }
    void taskDidBecameActive() override {
        ++activations_;
        changed_ = false;
        if (field_ != nullptr) {
            field_->setStringValue(CFSTR(""));
        }
        label_->setStringValue(Text("active " + std::to_string(activations_)));
        NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
        // When reconnected() calls this method the task is still registered. Without the removal
        // it would be registered twice, and the next reconnect would prepare it twice.
        center->removeObserver(this, kOVKDeviceDidReconnectNotification, nullptr);
        // The window controller is given as the sender, so reconnects posted by another window's
        // controller are not heard.
        center->addObserver(this, QV_SEL("reconnected:"), kOVKDeviceDidReconnectNotification,
                            NSId(windowController()));
    }
    void taskWillResignActive() override {
        NSNotificationCenter::defaultCenter()->removeObserver(this, kOVKDeviceDidReconnectNotification,
                                                              nullptr);
    }
    bool isChanged() override {
        return changed_;
    }
    void apply(id) override {
        startIndeterminateProgressWithTitle(CFSTR("Writing the settings to the device\u2026"));
        // Fires once after 0.3 seconds, which leaves the indicator up long enough to be seen
        // before written() takes it down.
        NSTimer::scheduledTimerWithTimeInterval(0.3, NSId(this), QV_SEL("written:"), nullptr, false);
    }
    void written(NSTimer*) {
        stopIndeterminateProgress();
        changed_ = false;
        // Stays empty in the variants without a field, where the label then reads just "applied:
        // ".
        char name[256] = {};
        if (field_ != nullptr) {
            CFStringGetCString(field_->stringValue(), name, sizeof name, kCFStringEncodingUTF8);
        }
        label_->setStringValue(Text(std::string("applied: ") + name));
    }
    void controlTextDidChange(id) {
        changed_ = true;
    }
    void reconnected(id) {
        taskDidBecameActive();
    }
    // Public: the host makes the class by its name.
    ~HostTestTask() override {
        // The notification center does not own its observers, so a task destroyed while active
        // must not stay registered.
        NSNotificationCenter::defaultCenter()->removeObserver(this);
    }

private:
    NSRef<NSView*> view_;
    NSTextField* label_ = nullptr;
    NSTextField* field_ = nullptr;
    bool changed_ = false;
    // Goes up with each activation, reconnects included, and is not reset, so "active 2" tells a
    // second preparation from the first.
    int activations_ = 0;
};

} // namespace

const NSClass& HostTestTask::classObject() {
    // The timer, the text field and the notification center reach these methods by the strings
    // given here, so they must match the QV_SEL texts above exactly.
    static const NSClass c = NSClass::make<HostTestTask, OVKTaskController>(HOST_TEST_TASK_CLASS)
                                 .method<&HostTestTask::written>("written:")
                                 .method<&HostTestTask::controlTextDidChange>("controlTextDidChange:")
                                 .method<&HostTestTask::reconnected>("reconnected:");
    return c;
}
QV_REGISTER_CLASS(HostTestTask);
