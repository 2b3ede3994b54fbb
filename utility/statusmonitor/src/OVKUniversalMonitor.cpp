// The universal monitor: the choice of the monitor class, and the monitor host with its view.

#include <statusmonitor/OVKPollingMonitor.h>
#include <statusmonitor/OVKReachabilityChecker.h>
#include <statusmonitor/OVKStatusMonitorClasses.h>
#include <statusmonitor/OVKUniversalAlertWindowController.h>
#include <statusmonitor/OVKUniversalMonitor.h>

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKDeviceImageTool.h>

#include <appkit/NSApplication.h>
#include <foundation/NSNotificationCenter.h>

#include <QWidget>

#include <algorithm>

// ---- the choice ----

const NSClass& OVKUniversalMonitor::classObject() {
    static const NSClass c = NSClass::make<OVKUniversalMonitor, OVKMonitor>("OVKUniversalMonitor");
    return c;
}
QV_REGISTER_CLASS(OVKUniversalMonitor);

// A name in the configuration wins over the model and is returned unchecked. Otherwise "reflash"
// must match exactly, while "gravane" may appear anywhere in any case, so "Gravane 500" selects
// OVKGravaneMonitor. A null model name selects OVKUniversalMonitorImp.
CFStringRef OVKUniversalMonitor::monitorClassNameForConnection(OVKInfo* config, CFStringRef modelName) {
    OVKInfo* named = config ? config->infoNamed(CFSTR("MonitorClassName")) : nullptr;
    if (named != nullptr && named->stringValue() != nullptr) {
        return named->stringValue();
    }
    bool largeFormat = false;
    if (modelName != nullptr) {
        largeFormat =
            CFEqual(modelName, CFSTR("reflash")) ||
            CFStringFind(modelName, CFSTR("gravane"), kCFCompareCaseInsensitive).location != kCFNotFound;
    }
    return largeFormat ? CFSTR("OVKGravaneMonitor") : CFSTR("OVKUniversalMonitorImp");
}

OVKMonitor* OVKUniversalMonitor::initWithPrinterConnection(NSObject* connection) {
    // Holds the connection across release(), which may drop another reference to it before the new
    // monitor receives it.
    NSRef<NSObject*> keep(connection);
    OVKPrinterConnectionProtocol* c = OVKPrinterConnection(connection);
    OVKInfo* config = configurationForConnection(bundle(), c);
    CFStringRef name = monitorClassNameForConnection(config, c ? c->modelName() : nullptr);
    // May destroy this object, so everything that needs its members, such as bundle(), comes
    // before it.
    release();
    OVKMonitor* monitor = OVKAllocMonitorNamed(name);
    return monitor != nullptr ? monitor->initWithPrinterConnection(connection) : nullptr;
}

// ---- the view ----

namespace {
constexpr double kViewWidth = 600, kViewHeight = 104;
constexpr double kCaptionX = 108;
} // namespace

// The caller owns the returned view, which comes straight from alloc. The image view and labels
// are autoreleased and live on through their superview, so their pointers are good for as long as
// they stay in that view.
OVKMonitorViewParts OVKLoadMonitorView(CFStringRef firstCaption, CFStringRef secondCaption) {
    OVKMonitorViewParts parts{};
    parts.view = OVKGradientView::alloc()->initWithFrame(NSMakeRect(0, 0, kViewWidth, kViewHeight));
    parts.view->setAutoresizingMask(NSViewWidthSizable);
    parts.image = NSAutorelease(NSImageView::alloc()->initWithFrame(NSMakeRect(14, 12, 80, 80)));
    parts.view->addSubview(parts.image);
    // Coordinates grow upwards, so the first caption, at 58, sits above the second, at 28.
    const double y[2] = {58, 28};
    CFStringRef texts[2] = {firstCaption, secondCaption};
    for (int i = 0; i < 2; ++i) {
        OVKShadowLabel* caption =
            NSAutorelease(OVKShadowLabel::alloc()->initWithFrame(NSMakeRect(kCaptionX, y[i], 120, 20)));
        caption->setBold(true);
        caption->setStringValue(texts[i]);
        caption->setAccessibilityValue(texts[i]);
        parts.view->addSubview(caption);
        parts.captions[i] = caption;
        OVKShadowLabel* field =
            NSAutorelease(OVKShadowLabel::alloc()->initWithFrame(NSMakeRect(kCaptionX + 128, y[i], 300, 20)));
        field->setAutoresizingMask(NSViewWidthSizable);
        parts.view->addSubview(field);
        parts.fields[i] = field;
    }
    // Both captions as wide as the wider one, right-aligned; the fields take the rest of the width.
    parts.captions[0]->sizeToFit();
    parts.captions[1]->sizeToFit();
    // With captions 90 and 110 wide, both become 110. The fields then start at 108 + 110 + 8 = 226
    // and are 600 - 108 - 110 - 8 - 15 = 359 wide, which ends them 15 short of the right edge.
    double width = std::max(parts.captions[0]->frame().size.width, parts.captions[1]->frame().size.width);
    double x = parts.captions[0]->frame().origin.x;
    for (int i = 0; i < 2; ++i) {
        NSRect c = parts.captions[i]->frame();
        parts.captions[i]->setFrame(NSMakeRect(c.origin.x, y[i], width, 20));
        parts.captions[i]->setAlignment(NSRightTextAlignment);
        NSRect f = parts.fields[i]->frame();
        parts.fields[i]->setFrame(
            NSMakeRect(x + width + 8, f.origin.y, kViewWidth - x - width - 8 - 15, f.size.height));
    }
    return parts;
}

// False means the model's own local icon is shown. True means it isn't, and with a model name an
// icon has been requested for the target. The target must handle retrieveIconDidFinish:resultIcon:
// and cancel the request before it goes away.
bool OVKShowDevicePicture(NSImageView* view, CFStringRef model, NSObject* target) {
    OVKDeviceImageTool* tool = OVKDeviceImageTool::sharedTool();
    if (NSImage* local = model ? tool->localIconForModel(model) : nullptr) {
        view->setImage(local);
        return false;
    }
    if (NSImage* generic = tool->genericIcon()) {
        view->setImage(generic);
    }
    if (model != nullptr) {
        tool->requestIconForModel(model, NSId(target), QV_SEL("retrieveIconDidFinish:resultIcon:"));
    }
    return true;
}

// ---- the monitor host ----

const NSClass& OVKUniversalMonitorImp::classObject() {
    // The checker looks its notices up with respondsToSelector and drops those not found, so a
    // notify method missing from this table would be skipped silently.
    static const NSClass c =
        NSClass::make<OVKUniversalMonitorImp, OVKMonitor>("OVKUniversalMonitorImp")
            .conformsTo(OVKMonitorHostProtocol::protocol())
            .method<&OVKUniversalMonitorImp::notifyAboutDeviceIsNotReachable>(
                "notifyAboutDeviceIsNotReachable")
            .method<&OVKUniversalMonitorImp::notifyAboutPauseUpdatingUI>("notifyAboutPauseUpdatingUI")
            .method<&OVKUniversalMonitorImp::notifyAboutContinueUpdatingUI>("notifyAboutContinueUpdatingUI")
            .method<&OVKUniversalMonitorImp::retrieveIconDidFinish>("retrieveIconDidFinish:resultIcon:");
    return c;
}
QV_REGISTER_CLASS(OVKUniversalMonitorImp);

OVKUniversalMonitorImp::OVKUniversalMonitorImp() = default;

OVKUniversalMonitorImp::~OVKUniversalMonitorImp() {
    // Comes first because it waits for the checker thread to end and stops the implementor while
    // the members they use still exist.
    stop();
    OVKDeviceImageTool::sharedTool()->cancelRequestForTarget(NSId(this));
    if (reachabilityChecker_) {
        // The checker may outlive this monitor if a notice is still queued for it, and must not
        // call back into a destroyed delegate.
        reachabilityChecker_->setDelegate(nullptr);
    }
    if (alertWindowController_) {
        // The alert window places itself over the monitor's view, so its pointer back is cleared
        // before the monitor is gone.
        alertWindowController_->setUniversalMonitor(nullptr);
        alertWindowController_->hide();
    }
}

OVKMonitor* OVKUniversalMonitorImp::initWithPrinterConnection(NSObject* connection) {
    OVKMonitor::initWithPrinterConnection(connection);
    // The mere presence of the ShowAlerts entry turns alerts on; its value isn't read. Without it
    // alertWindowController_ stays null, and the code below has to allow for that.
    if (_config && _config->infoNamed(CFSTR("ShowAlerts")) != nullptr) {
        alertWindowController_ = NSRef<OVKUniversalAlertWindowController*>::adopt(
            OVKUniversalAlertWindowController::alloc()->initWithConfig(_config));
        alertWindowController_->setUniversalMonitor(this);
    }
    reachabilityChecker_ =
        NSRef<OVKReachabilityChecker*>::adopt(OVKReachabilityChecker::alloc()->initWithPrinterConnection(
            connection, _config ? _config->infoNamed(CFSTR("ReachabilityChecker")) : nullptr));
    reachabilityChecker_->setDelegate(this);
    OVKInfo* implementor = _config ? _config->infoNamed(CFSTR("MonitorImplementor")) : nullptr;
    NSObject* made =
        implementor && implementor->stringValue()
            ? OVKNewMonitorImplementorNamed(implementor->stringValue(), this, connection, _config)
            : nullptr;
    // An absent or unknown MonitorImplementor falls back to OVKPollingMonitor.
    if (made == nullptr) {
        made = OVKNewMonitorImplementorNamed(CFSTR("OVKPollingMonitor"), this, connection, _config);
    }
    monitorImplementor_ = NSRef<NSObject*>::adopt(made);
    state_ = 0;
    return this;
}

NSView* OVKUniversalMonitorImp::view() {
    if (!view_) {
        createView();
    }
    return view_;
}

void OVKUniversalMonitorImp::createView() {
    OVKMonitorViewParts parts = OVKLoadMonitorView(localizedString(CFSTR("PrinterStatusTitleTextFieldValue")),
                                                   localizedString(CFSTR("SuppliesTitleTextFieldValue")));
    // Adopts the reference that OVKLoadMonitorView hands over. The label and image pointers stored
    // below depend on this view staying alive.
    view_ = NSRef<OVKGradientView*>::adopt(parts.view);
    NSRef<OVKGradient*> gradient =
        NSRef<OVKGradient*>::adopt(OVKGradient::alloc()->initWithStartingWhite(0.25, 1.0, 0.4, 1.0));
    view_->setGradient(gradient, 0);
    deviceImageView_ = parts.image;
    deviceStateCaption_ = parts.captions[0];
    suppliesStateCaption_ = parts.captions[1];
    deviceStateField_ = parts.fields[0];
    suppliesStateField_ = parts.fields[1];
    deviceStateField_->setAccessibilityRoleDescription(CFSTR("Device State"));
    deviceStateField_->setStringValue(localizedString(CFSTR("DeviceStatusUnknown")));
    suppliesStateField_->setAccessibilityRoleDescription(CFSTR("Supplies State"));
    suppliesStateField_->setStringValue(localizedString(CFSTR("SuppliesStatusUnknown")));
    if (QWidget* w = deviceImageView_->widget()) {
        w->setFocusPolicy(Qt::NoFocus);
    }
    OVKPrinterConnectionProtocol* c = printerConnection();
    // Remembers whether the model's own picture is still lacking; retrieveIconDidFinish clears the
    // flag when one arrives.
    genericPicture_ = OVKShowDevicePicture(deviceImageView_, c ? c->modelName() : nullptr, this);
}

void OVKUniversalMonitorImp::retrieveIconDidFinish(CFStringRef, NSImage* icon) {
    // A null icon leaves the picture already shown in place.
    if (icon != nullptr && deviceImageView_ != nullptr) {
        deviceImageView_->setImage(icon);
        genericPicture_ = false;
    }
}

// Calling it again while running does nothing. It doesn't create the view, which waits for view()
// or the first state text.
void OVKUniversalMonitorImp::start() {
    if (state_ == 1) {
        return;
    }
    state_ = 1;
    // An earlier run may have ended during a pause, and a flag left set would keep discarding
    // updates.
    isUIUpdatingStopped_ = false;
    updateWindowTitle();
    // The checker stays idle if the connection is offline, but the implementor is started all the
    // same.
    reachabilityChecker_->startChecking();
    if (auto* implementor = NSObjectCast<OVKMonitorProtocol>(NSId(monitorImplementor_.get()))) {
        implementor->start();
    }
}

// May block, because stopChecking waits for the checker's current round.
void OVKUniversalMonitorImp::stop() {
    if (state_ == 0) {
        return;
    }
    // Stopped before the implementor: pause and continue notices still queued are then dropped, so
    // a late continue can't start the implementor again after the stop below.
    reachabilityChecker_->stopChecking();
    if (auto* implementor = NSObjectCast<OVKMonitorProtocol>(NSId(monitorImplementor_.get()))) {
        // After a pause the implementor has already been told to stop, so it has to accept a
        // second stop.
        implementor->stop();
    }
    state_ = 0;
}

// The window controller's device name is preferred, then the connection's printer name; with
// neither, the titles stay as they are. The main title has the form "application - printer", while
// the alert window gets the printer name alone.
void OVKUniversalMonitorImp::updateWindowTitle() {
    OVKWindowController* controller = OVKWindowControllerOfView(view_);
    OVKDevice* device = controller ? controller->windowDevice() : nullptr;
    CFStringRef name = device ? device->name() : nullptr;
    OVKPrinterConnectionProtocol* c = printerConnection();
    if (name == nullptr && c != nullptr) {
        name = c->printerName();
    }
    if (name == nullptr) {
        return;
    }
    // Uses view_ directly so that setting a title doesn't create the view. Until the view is in a
    // window, the application's main window is used.
    NSWindow* main = view_ && view_->window() ? view_->window() : NSApp->mainWindow();
    NSRef<CFStringRef> title = NSRef<CFStringRef>::adopt(
        CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ - %@"), OVKApplicationName(), name));
    updateWindowWithTitleIfNeeded(main, title);
    if (alertWindowController_) {
        updateWindowWithTitleIfNeeded(alertWindowController_->window(), name);
    }
}

void OVKUniversalMonitorImp::setDeviceState(CFStringRef text) {
    if (!isUIUpdatingStopped_) {
        // Called for its effect: it creates the view if needed, so that the field pointer is set.
        // Text that arrives during a pause is discarded and not shown later.
        view();
        textFieldSetStringValueWithTruncate(deviceStateField_, text);
    }
}

void OVKUniversalMonitorImp::setSuppliesState(CFStringRef text) {
    if (!isUIUpdatingStopped_) {
        view();
        textFieldSetStringValueWithTruncate(suppliesStateField_, text);
    }
}

// Null during a pause as well as when alerts are off, so callers have to test the result each time
// they ask.
OVKUniversalAlertWindowController* OVKUniversalMonitorImp::alertWindowController() {
    return isUIUpdatingStopped_ ? nullptr : alertWindowController_.get();
}

void OVKUniversalMonitorImp::postDeviceStatusDidChangeNotificationWithUserInfo(CFDictionaryRef userInfo) {
    if (isUIUpdatingStopped_) {
        return;
    }
    OVKWindowController* controller = OVKWindowControllerOfView(view_);
    // The sender is the window controller, which lets observers tell one window's device from
    // another's. It is null when there is no controller for the view.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        kOVKDeviceStatusDidChangeNotification, controller ? NSId(controller) : nullptr, userInfo);
}

// The flag is set before the implementor stops, so that updates it makes while stopping are
// discarded. The checker keeps running, as it has to notice when the device returns.
void OVKUniversalMonitorImp::notifyAboutPauseUpdatingUI() {
    isUIUpdatingStopped_ = true;
    if (auto* implementor = NSObjectCast<OVKMonitorProtocol>(NSId(monitorImplementor_.get()))) {
        implementor->stop();
    }
}

void OVKUniversalMonitorImp::notifyAboutContinueUpdatingUI() {
    // Cleared before the start below, or the implementor's first updates would be lost.
    isUIUpdatingStopped_ = false;
    if (auto* implementor = NSObjectCast<OVKMonitorProtocol>(NSId(monitorImplementor_.get()))) {
        implementor->start();
    }
}

void OVKUniversalMonitorImp::notifyAboutDeviceIsNotReachable() {
    // Observers of the notification may release this monitor, so a reference is held until the
    // method ends.
    NSRef<OVKUniversalMonitorImp*> keep(this);
    // Stopping before posting means observers find the checker and the implementor already at
    // rest. After a timeout the pause flag stays set until the next start().
    stop();
    OVKWindowController* controller = OVKWindowControllerOfView(view_);
    NSNotificationCenter::defaultCenter()->postNotificationName(OVKDeviceIsUnreachableNotification,
                                                                controller ? NSId(controller) : nullptr);
}
