// The polling implementor of the universal monitor.

#include <statusmonitor/OVKPollingMonitor.h>
#include <statusmonitor/OVKStatusMonitorClasses.h>
#include <statusmonitor/OVKUniversalAlertWindowController.h>

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKMonitor.h>

#include <appkit/NSDelayedPerform.h>

namespace {

// Repeats the poll of the device and passes each result to the host. start() runs an update
// operation, whose end calls updateUIWithOperation(); this compares the new lists with the copies
// of the last ones, updates the host and schedules the next operation after the interval. state_
// is 1 while the monitor runs and is checked at each step, so setting it to 0 breaks the chain.
// updateOperation_ tells the current operation from an outdated one, whose result is ignored.
bool Differ(CFArrayRef now, CFArrayRef last) {
    return last == nullptr || !CFEqual(now, last);
}

CFStringRef JoinLines(std::initializer_list<CFArrayRef> lists) {
    CFMutableStringRef s = CFStringCreateMutable(nullptr, 0);
    // The flag spans all the lists, so an empty or null list between two others leaves no blank
    // line: "A", nothing and "B" give "A" and "B" with one separator.
    bool first = true;
    for (CFArrayRef list : lists) {
        for (CFIndex i = 0; list != nullptr && i < CFArrayGetCount(list); ++i) {
            if (!first) {
                CFStringAppend(s, OVKMonitor::statusLineSeparator());
            }
            CFStringAppend(s, static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i)));
            first = false;
        }
    }
    return static_cast<CFStringRef>(CFAutorelease(s));
}

// The operation's lists are mutable and go with it, so the comparison with the next poll needs
// copies.
CFArrayRef Copy(CFArrayRef list) {
    return CFArrayCreateCopy(nullptr, list);
}

} // namespace

const NSProtocol& OVKMonitorProtocol::protocol() {
    static const NSProtocol p("OVKMonitorProtocol", {}, {"start", "stop", "isStarted"});
    return p;
}
QV_REGISTER_PROTOCOL(OVKMonitorProtocol, OVKMonitorProtocol::protocol());

const NSProtocol& OVKMonitorHostProtocol::protocol() {
    static const NSProtocol p("OVKMonitorHostProtocol", {},
                              {"setDeviceState:", "setSuppliesState:", "updateWindowTitle",
                               "alertWindowController",
                               "postDeviceStatusDidChangeNotificationWithUserInfo:"});
    return p;
}
QV_REGISTER_PROTOCOL(OVKMonitorHostProtocol, OVKMonitorHostProtocol::protocol());

const NSClass& OVKPollingMonitor::classObject() {
    // Both methods are called by selector, one by the delayed request and one as the operation's
    // end callback, so they must be registered under exactly these names.
    static const NSClass c = NSClass::make<OVKPollingMonitor, NSObject>("OVKPollingMonitor")
                                 .conformsTo(OVKMonitorProtocol::protocol())
                                 .method<&OVKPollingMonitor::startUpdateOperation>("startUpdateOperation")
                                 .method<&OVKPollingMonitor::updateUIWithOperation>("updateUIWithOperation:");
    return c;
}
QV_REGISTER_CLASS(OVKPollingMonitor);

OVKPollingMonitor::OVKPollingMonitor() = default;

OVKPollingMonitor::~OVKPollingMonitor() {
    // Also withdraws the delayed request, which would otherwise be left with this object as its
    // target.
    stop();
}

OVKPollingMonitor* OVKPollingMonitor::initWithMonitorHost(OVKMonitorHostProtocol* host, NSObject* connection,
                                                          OVKInfo* config) {
    monitorHost_ = host;
    printerConnection_ = connection;
    config_ = config;
    state_ = 0;
    OVKInfo* settings = config ? config->infoNamed(CFSTR("PollingMonitor")) : nullptr;
    OVKInfo* interval = settings ? settings->infoNamed(CFSTR("PollingInterval")) : nullptr;
    CFNumberRef n = interval ? interval->numberValue() : nullptr;
    double seconds = 0;
    if (n != nullptr) {
        CFNumberGetValue(n, kCFNumberDoubleType, &seconds);
    }
    // An interval below one second, or none at all (0), becomes 2 seconds: 0.5 gives 2, while 1
    // stays 1.
    pollingInterval_ = seconds < 1 ? 2 : seconds;
    return this;
}

void OVKPollingMonitor::start() {
    OVKPrinterConnectionProtocol* connection = OVKPrinterConnection(printerConnection_.get());
    // When the device is offline the state stays 0 and nothing is scheduled; the caller has to
    // call start() again later.
    if (state_ == 1 || connection == nullptr || !connection->isOnline()) {
        return;
    }
    state_ = 1;
    startUpdateOperation();
}

void OVKPollingMonitor::stop() {
    if (state_ == 0) {
        return;
    }
    OVKPrinterConnectionProtocol* connection = OVKPrinterConnection(printerConnection_.get());
    // Over Bluetooth stop() returns only when the running operation has ended; for other
    // connections it cancels the operation and doesn't wait.
    if (connection != nullptr && connection->connectionType() == kOVKConnectionTypeBluetooth) {
        synchronousStop();
    } else {
        asynchronousStop();
    }
}

void OVKPollingMonitor::asynchronousStop() {
    NSCancelPreviousPerformRequests(this, QV_SEL("startUpdateOperation"), nullptr);
    if (updateOperation_) {
        // Cancelling is a request: the operation looks at it between entries and may still run for
        // a while. Its result is then ignored because state_ is 0.
        updateOperation_->cancel();
    }
    state_ = 0;
}

void OVKPollingMonitor::synchronousStop() {
    // This reference keeps the operation alive during the wait, whatever happens to
    // updateOperation_ meanwhile.
    NSRef<OVKMonitorUpdateOperation*> running = updateOperation_;
    asynchronousStop();
    if (running) {
        running->waitUntilFinished();
    }
}

void OVKPollingMonitor::startUpdateOperation() {
    // Catches a call that arrives after the monitor was stopped.
    if (state_ == 0) {
        return;
    }
    updateOperation_ = nullptr;
    OVKMonitorUpdateOperation* operation =
        OVKMonitorUpdateOperation::alloc()->initWithPrinterConnection(printerConnection_, config_);
    updateOperation_ = NSRef<OVKMonitorUpdateOperation*>::adopt(operation);
    // The callback and updateOperation_ are both set before start(): an operation that ends
    // quickly must find its callback, and the callback must recognise it as the current one.
    operation->setDidEndCallback(QV_SEL("updateUIWithOperation:"), NSId(this));
    operation->start();
}

void OVKPollingMonitor::updateUIWithOperation(OVKMonitorUpdateOperation* operation) {
    // A stopped monitor polls no more, and an operation that is no longer the current one is not shown.
    if (state_ == 0 || operation == nullptr || operation != updateOperation_.get() ||
        monitorHost_ == nullptr) {
        return;
    }
    // The host calls below may drop the last outside reference to this monitor; keep holds it
    // until the method returns.
    NSRef<OVKPollingMonitor*> keep(this);
    monitorHost_->updateWindowTitle();
    CFArrayRef device = operation->deviceStateStrings();
    CFArrayRef cartridges = operation->cartridgesStateStrings();
    CFArrayRef printheads = operation->printheadsStateStrings();
    CFArrayRef alerts = operation->alerts();
    CFArrayRef explanations = operation->alertsExplanations();
    CFArrayRef trays = operation->traysStateStrings();

    CFStringRef unknown = OVKStatusMonitorLocalized(CFSTR("DeviceStatusUnknown"));
    CFStringRef deviceText = unknown, suppliesText = unknown;
    // With neither device nor cartridge lines both texts stay unknown, and the alert window and
    // the notification are left alone.
    if (CFArrayGetCount(device) > 0 || CFArrayGetCount(cartridges) > 0) {
        // A device that gave no state keeps the unknown line rather than an empty one.
        if (CFArrayGetCount(device) > 0) {
            deviceText = JoinLines({device});
        }
        suppliesText = JoinLines({cartridges, printheads});
        bool deviceChanged = Differ(device, deviceStateStrings_);
        bool cartridgesChanged = Differ(cartridges, cartridgesStatesStrings_);
        bool printheadsChanged = Differ(printheads, printheadsStatesStrings_);
        // The window is touched only when the alerts or explanations changed, so the same alerts
        // don't bring it up again on every poll. On the first poll there is nothing to compare
        // with, which counts as a change.
        if (Differ(alerts, alertsStrings_) || Differ(explanations, alertsExplanationsStrings_)) {
            if (OVKUniversalAlertWindowController* window = monitorHost_->alertWindowController()) {
                if (CFArrayGetCount(alerts) > 0) {
                    window->show();
                    window->updateAlert(alerts, explanations);
                } else {
                    window->hide();
                }
            }
        }
        bool traysChanged = Differ(trays, traysStatesStrings_);
        if (deviceChanged || cartridgesChanged || printheadsChanged || traysChanged) {
            // All four keys are present with true or false, so an observer can read each one
            // without testing for its absence.
            const void* keys[] = {kOVKDeviceStatusChanged, kOVKCartridgesStatusChanged,
                                  kOVKPrintheadsStatusChanged, kOVKTraysStatusChanged};
            const void* values[] = {deviceChanged ? kCFBooleanTrue : kCFBooleanFalse,
                                    cartridgesChanged ? kCFBooleanTrue : kCFBooleanFalse,
                                    printheadsChanged ? kCFBooleanTrue : kCFBooleanFalse,
                                    traysChanged ? kCFBooleanTrue : kCFBooleanFalse};
            NSRef<CFDictionaryRef> info = NSRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
                nullptr, keys, values, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
            monitorHost_->postDeviceStatusDidChangeNotificationWithUserInfo(info);
        }
    }
    monitorHost_->setDeviceState(deviceText);
    monitorHost_->setSuppliesState(suppliesText);
    // The copies are replaced only after all comparisons. They are also taken when the texts were
    // unknown, so a device that comes back counts as changed.
    deviceStateStrings_ = NSRef<CFArrayRef>::adopt(Copy(device));
    cartridgesStatesStrings_ = NSRef<CFArrayRef>::adopt(Copy(cartridges));
    printheadsStatesStrings_ = NSRef<CFArrayRef>::adopt(Copy(printheads));
    alertsStrings_ = NSRef<CFArrayRef>::adopt(Copy(alerts));
    alertsExplanationsStrings_ = NSRef<CFArrayRef>::adopt(Copy(explanations));
    traysStatesStrings_ = NSRef<CFArrayRef>::adopt(Copy(trays));
    // The host may have stopped the monitor while it was being updated.
    if (state_ == 1) {
        // The delay starts after the update, so polls don't overlap: an interval of 2 seconds and
        // a poll of 3 give about 5 seconds from one start to the next.
        NSPerformSelectorAfterDelay(this, QV_SEL("startUpdateOperation"), nullptr, pollingInterval_);
    }
}
