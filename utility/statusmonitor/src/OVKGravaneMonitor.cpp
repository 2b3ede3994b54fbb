// The large-format monitor.

#include <statusmonitor/OVKGravaneMonitor.h>
#include <statusmonitor/OVKUniversalMonitor.h>

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKDeviceImageTool.h>

#include <foundation/NSNotificationCenter.h>

// Shows a device's name and model in the common monitor view and refreshes both on a repeating
// timer. start() schedules the timer and runs one tick at once; each tick asks the connection for
// its device ID string and passes it to the two setters, which fall back on or rely on the
// expressions built in initWithPrinterConnection. The view is built on first use, and the setters
// ask for it themselves, so a tick may come before the monitor was ever displayed. The picture
// comes separately, through a callback.
const NSClass& OVKGravaneMonitor::classObject() {
    static const NSClass c =
        NSClass::make<OVKGravaneMonitor, OVKMonitor>("OVKGravaneMonitor")
            .method<&OVKGravaneMonitor::timer>("timer:")
            .method<&OVKGravaneMonitor::retrieveIconDidFinish>("retrieveIconDidFinish:resultIcon:");
    return c;
}
QV_REGISTER_CLASS(OVKGravaneMonitor);

OVKGravaneMonitor::OVKGravaneMonitor() = default;

OVKGravaneMonitor::~OVKGravaneMonitor() {
    stop();
    // The picture request has this object as its target, so it must be withdrawn before the object
    // goes, or a late answer would reach a destroyed monitor.
    OVKDeviceImageTool::sharedTool()->cancelRequestForTarget(NSId(this));
}

OVKMonitor* OVKGravaneMonitor::initWithPrinterConnection(NSObject* connection) {
    OVKMonitor::initWithPrinterConnection(connection);
    nameParser_ = NSRef<OVKRegularExpression*>::adopt(
        OVKRegularExpression::alloc()->initWithPattern(kDeviceIdStringPrinterNameTemplate));
    modelParser_ = NSRef<OVKRegularExpression*>::adopt(
        OVKRegularExpression::alloc()->initWithPattern(kDeviceIdStringPrinterModelTemplate));
    return this;
}

NSView* OVKGravaneMonitor::view() {
    if (!view_) {
        createView();
    }
    return view_;
}

void OVKGravaneMonitor::createView() {
    OVKMonitorViewParts parts = OVKLoadMonitorView(localizedString(CFSTR("PrinterNameTitleTextFieldValue")),
                                                   localizedString(CFSTR("ModelTitleTextFieldValue")));
    view_ = NSRef<OVKGradientView*>::adopt(parts.view);
    NSRef<OVKGradient*> gradient =
        NSRef<OVKGradient*>::adopt(OVKGradient::alloc()->initWithStartingWhite(0.25, 1.0, 0.4, 1.0));
    view_->setGradient(gradient, 0);
    deviceImageView_ = parts.image;
    nameCaption_ = parts.captions[0];
    modelCaption_ = parts.captions[1];
    name_ = parts.fields[0];
    model_ = parts.fields[1];
    OVKPrinterConnectionProtocol* c = printerConnection();
    OVKShowDevicePicture(deviceImageView_, c ? c->modelName() : nullptr, this);
}

void OVKGravaneMonitor::retrieveIconDidFinish(CFStringRef, NSImage* icon) {
    // A null icon leaves the picture already shown in place.
    if (icon != nullptr && deviceImageView_ != nullptr) {
        deviceImageView_->setImage(icon);
    }
}

double OVKGravaneMonitor::timerInterval() const {
    OVKInfo* info = _config ? _config->infoNamed(CFSTR("TimerInterval")) : nullptr;
    CFNumberRef n = info ? info->numberValue() : nullptr;
    // The default stays when there is no configuration, no "TimerInterval" entry or no number in
    // it.
    double seconds = kDefaultTimeInterval;
    if (n != nullptr) {
        CFNumberGetValue(n, kCFNumberDoubleType, &seconds);
    }
    return seconds;
}

void OVKGravaneMonitor::start() {
    // A second start() while the timer runs changes nothing, so one monitor never has two timers.
    if (timer_) {
        return;
    }
    timer_ = NSTimer::timerWithTimeInterval(timerInterval(), NSId(this), QV_SEL("timer:"), nullptr, true);
    NSRunLoop::currentRunLoop()->addTimer(timer_, kCFRunLoopDefaultMode);
    // The first tick is run by hand; otherwise the fields would stay unfilled for a whole
    // interval.
    timer(timer_);
}

void OVKGravaneMonitor::stop() {
    if (timer_) {
        timer_->invalidate();
        // An invalidated timer can't be scheduled again. Clearing it lets start() make a new one
        // and makes a repeated stop() harmless.
        timer_ = nullptr;
    }
}

void OVKGravaneMonitor::timer(NSTimer*) {
    OVKPrinterConnectionProtocol* c = printerConnection();
    CFStringRef deviceID = c ? c->deviceIDString() : nullptr;
    if (deviceID != nullptr) {
        setNameWithDeviceIdString(deviceID);
        setModelWithDeviceIdString(deviceID);
    } else if (_config && _config->infoNamed(CFSTR("NeedPostConnectionLostNotification")) != nullptr) {
        // Posted again on each tick that finds no device ID. The view may not exist yet or may be
        // in no window; the notification then has a null object.
        OVKWindowController* controller = OVKWindowControllerOfView(view_);
        NSNotificationCenter::defaultCenter()->postNotificationName(OVKDeviceIsUnreachableNotification,
                                                                    controller ? NSId(controller) : nullptr);
    }
}

// The name is taken from the window's device first, then from the connection, and only then parsed
// out of the device ID.
void OVKGravaneMonitor::setNameWithDeviceIdString(CFStringRef deviceID) {
    view();
    OVKWindowController* controller = OVKWindowControllerOfView(view_);
    OVKDevice* device = controller ? controller->windowDevice() : nullptr;
    CFStringRef name = device ? device->name() : nullptr;
    OVKPrinterConnectionProtocol* c = printerConnection();
    if (name == nullptr && c != nullptr) {
        name = c->printerName();
    }
    if (name == nullptr && nameParser_) {
        CFArrayRef matches = nameParser_->matchesForString(deviceID);
        // The name is entry 2 of the matches, so at least three entries are needed; with two, the
        // name stays null and the field and title keep their old text.
        if (CFArrayGetCount(matches) > 2) {
            name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(matches, 2));
        }
    }
    if (name == nullptr) {
        return;
    }
    textFieldSetStringValueWithTruncate(name_, name);
    if (NSWindow* w = view_->window()) {
        NSRef<CFStringRef> title = NSRef<CFStringRef>::adopt(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ - %@"), OVKApplicationName(), name));
        updateWindowWithTitleIfNeeded(w, title);
    }
}

void OVKGravaneMonitor::setModelWithDeviceIdString(CFStringRef deviceID) {
    view();
    CFArrayRef matches = modelParser_ ? modelParser_->matchesForString(deviceID) : nullptr;
    if (matches != nullptr && CFArrayGetCount(matches) > 2) {
        textFieldSetStringValueWithTruncate(model_,
                                            static_cast<CFStringRef>(CFArrayGetValueAtIndex(matches, 2)));
    }
}
