// Discovery of a device record's live scanner, the capabilities operation and their cache.

#include <capturekit/ICDeviceQVExtensions.h>
#include <capturekit/SCMDeviceOperations.h>
#include <capturekit/SCMPreferenceStore.h>
#include <capturekit/ScanLog.h>

#include "SCMDeviceSupport.h"
#include "SCMSupport.h"

#include <foundation/NSFileManager.h>
#include <foundation/NSThread.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <unistd.h>

// Finds the live scanner that a stored device record refers to, asks such a scanner what its units
// can do, and keeps a capabilities dictionary in the preferences. Both operations do their work on
// a detached thread and post their begin and end messages to the delegate on the main thread. The
// capabilities operation makes itself the scanner's delegate and turns each asynchronous request
// into a blocking step: clear the completion, send the request, wait for a callback to complete
// it. The callbacks fill the same capabilities dictionary that the worker later extends and hands
// out, while the first error, a halt or the loss of the device ends the remaining steps. The
// session is closed and the former delegate put back before the end message is posted.
const CFStringRef kSCCapabilityFlatBed = CFSTR("FlatBed");
const CFStringRef kSCCapabilityDocumentFeeder = CFSTR("DocumentFeeder");
const CFStringRef kSCCapabilitySupportedScanSources = CFSTR("supportedScanSources");
const CFStringRef kSCCapabilitySupports3D = CFSTR("supports3DObjectScan");
// This key and the three after it belong to the dictionary of a single unit, whereas the scan
// sources and the 3D flag sit beside the unit dictionaries at the top level.
const CFStringRef kSCCapabilityResolutions = CFSTR("resolutions");
const CFStringRef kSCCapabilityModes = CFSTR("modes");
const CFStringRef kSCCapabilityPhysicalSize = CFSTR("physicalSize");
const CFStringRef kSCCapabilityDuplexSupported = CFSTR("duplexSupported");
const CFStringRef kSCDeviceWaitLimitKey = CFSTR("DeviceWaitLimit");

namespace {
// The single preference entry in which SCPresetDefaults stores its whole dictionary.
const CFStringRef kScanDeviceCapabilitiesKey = CFSTR("ScanDeviceCapabilities");
} // namespace

namespace qv::scm {

// Each call creates its own log object on the workflow log path and releases it again, so no
// logger is shared between the worker threads that call this. If the object can't be created, the
// text is dropped silently.
void WorkflowLog(CFStringRef text, SInt32 level) {
    ScanLog* log = ScanLog::alloc()->initWithPath(SCMWorkflowLogPath());
    if (log != nullptr) {
        log->setLogEnabled(true);
        log->logAtLevel(text, level);
        log->release();
    }
}

void WorkflowLogBar(SInt32 level) {
    ScanLog* log = ScanLog::alloc()->initWithPath(SCMWorkflowLogPath());
    if (log != nullptr) {
        log->setLogEnabled(true);
        log->setLogLevel(level);
        log->logHBar(1);
        log->release();
    }
}

namespace {

// The operation's delegate of this moment, when it answers the selector.
NSObject* DelegateAnswering(NSObject* operation, SEL selector) {
    auto* op = dynamic_cast<SCOperationProtocol*>(operation);
    NSObject* d = op != nullptr ? NSObjectCast<NSObject>(op->delegate()) : nullptr;
    return d != nullptr && d->respondsToSelector(selector) ? d : nullptr;
}

} // namespace

// The references captured by the block keep the operation and its argument alive until the main
// thread gets to it. The delegate is looked up inside the block, so one that was replaced or
// cleared in the meantime is respected.
void SendOnMain(NSObject* operation, SEL selector, id argument) {
    NSRef<NSObject*> op(operation);
    NSRef<id> x(argument);
    NSThread::performOnMainThread(
        [op, selector, x] {
            if (NSObject* d = DelegateAnswering(op.get(), selector)) {
                d->performSelector(selector, x.get());
            }
        },
        false);
}

void SendOnMain2(NSObject* operation, SEL selector, id a, id b) {
    NSRef<NSObject*> op(operation);
    NSRef<id> x(a), y(b);
    NSThread::performOnMainThread(
        [op, selector, x, y] {
            if (NSObject* d = DelegateAnswering(op.get(), selector)) {
                d->performSelector(selector, x.get(), y.get());
            }
        },
        false);
}

// The result is either autoreleased or the argument itself, so the caller must not release it and
// must retain it to keep it. Null gives null, and text whose escapes can't be decoded comes back
// unchanged. "Office%20Jet" becomes "Office Jet".
CFStringRef Unescaped(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    CFStringRef u =
        CFURLCreateStringByReplacingPercentEscapesUsingEncoding(nullptr, s, CFSTR(""), kCFStringEncodingUTF8);
    return u ? static_cast<CFStringRef>(CFAutorelease(u)) : s;
}

CFStringRef TemporaryFile(const char* name) {
    return AutoString(UTF8(NSTemporaryDirectory()) + name);
}

} // namespace qv::scm

using namespace qv::scm;

// ---- shared helpers ----

double SCMDeviceWaitLimit() {
    NSRef<CFMutableDictionaryRef> prefs;
    prefs = decltype(prefs)::adopt(SCMPreferenceStore::copyContents());
    CFTypeRef v = CFDictionaryGetValue(prefs.get(), kSCDeviceWaitLimitKey);
    double seconds = 0;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &seconds) && seconds > 0) {
        return seconds;
    }
    return 60.0;
}

// Writes the shortest digits that read back as the same double, with no locale involved: 8.5 by 11
// becomes "{8.5, 11}". The result is what SCMSizeFromString parses.
CFStringRef SCMStringFromSize(NSSize size) {
    char w[32], h[32];
    // The end passed is one short of the buffer's, which leaves room for the terminator that
    // to_chars does not write.
    auto a = std::to_chars(w, w + sizeof w - 1, size.width);
    auto b = std::to_chars(h, h + sizeof h - 1, size.height);
    *a.ptr = '\0';
    *b.ptr = '\0';
    return AutoString(std::string("{") + w + ", " + h + "}");
}

// Reads the form SCMStringFromSize writes, with optional white space around the parts: "{8.5, 11}"
// gives 8.5 and 11. On null or unparsable text it returns false and leaves the caller's size
// untouched; size itself must not be null.
bool SCMSizeFromString(CFStringRef text, NSSize* size) {
    if (text == nullptr) {
        return false;
    }
    double w = 0, h = 0;
    // Success means two converted numbers. The count is already 2 before the closing brace is
    // reached, so that brace is not enforced.
    if (std::sscanf(UTF8(text).c_str(), " { %lf , %lf }", &w, &h) != 2) {
        return false;
    }
    *size = NSMakeSize(w, h);
    return true;
}

// Must come before the request whose answer is awaited. Cleared after it, a quick answer would be
// wiped out; not cleared at all, the previous answer would end the next wait at once.
void SCMCompletion::clear() {
    std::lock_guard<std::mutex> g(lock_);
    done_ = false;
}

// The flag stays set until the next clear, so an answer that arrives before wait is called is not
// lost.
void SCMCompletion::complete() {
    std::lock_guard<std::mutex> g(lock_);
    done_ = true;
    cv_.notify_all();
}

// Returns true once the flag is set and false when the time runs out first. The predicate is
// checked again at each wake-up, so a spurious one does not count as an answer.
bool SCMCompletion::wait(double seconds) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return done_; });
}

static const NSProtocol gDiscoveryUpdates("QVDeviceDiscoveryUpdates", {}, {},
                                          {"didFindDevice:forScanDevice:"});
const NSProtocol& QVDeviceDiscoveryUpdatesProtocol() {
    return gDiscoveryUpdates;
}
QV_REGISTER_PROTOCOL(QVDeviceDiscoveryUpdates, gDiscoveryUpdates);

// ---- discovery ----

const NSClass& QVDeviceDiscoveryOperation::classObject() {
    static const NSClass c = NSClass::make<QVDeviceDiscoveryOperation, NSObject>("QVDeviceDiscoveryOperation")
                                 .conformsTo(SCOperationProtocol::protocol());
    return c;
}
QV_REGISTER_CLASS(QVDeviceDiscoveryOperation);

// Resets the result and the halt flag on the caller's thread before the worker starts, so a halt
// takes effect only if it is set after this call. The reference captured by the thread's block
// keeps the operation alive even if the caller lets go of it. True means that the thread was
// launched, not that a device was found.
bool QVDeviceDiscoveryOperation::executeOperation() {
    icDevice_ = nullptr;
    shouldHalt_ = false;
    NSRef<QVDeviceDiscoveryOperation*> self(this);
    NSThread::detachNewThread([self] { self->run(); });
    return true;
}

// Discovery reports no errors: a search without a match shows up as a null device in the
// didFindDevice message.
bool QVDeviceDiscoveryOperation::executionResult(CFErrorRef* error) {
    if (error != nullptr) {
        *error = nullptr;
    }
    return true;
}

namespace {

// A URI's text from the first "//" to the first "." after it.
CFStringRef DescriptionOf(CFStringRef uri) {
    std::string u = UTF8(uri);
    size_t s = u.find("//");
    if (s == std::string::npos) {
        return AutoString("");
    }
    std::string rest = u.substr(s + 2);
    return Unescaped(AutoString(rest.substr(0, rest.find('.'))));
}

bool SameIgnoringCase(CFStringRef a, CFStringRef b) {
    return a != nullptr && b != nullptr &&
           CFStringCompare(a, b, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

} // namespace

// Tries ever looser matches, each only if the earlier ones found nothing: the full URI, the name
// part of the URI, then the host against the device's IP address. A record without a URI skips
// these three and is matched by model name instead. The begin and end messages are posted even
// when the search is halted.
void QVDeviceDiscoveryOperation::run() {
    NSAutoreleasePool pool;
    NSRef<QVDeviceDiscoveryOperation*> keep(this);
    CFStringRef uri = device_ ? device_->uri() : nullptr;
    WorkflowLogBar(1);
    WorkflowLog(
        static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(
            nullptr, nullptr, CFSTR("Device discovery operation start for device = %@"), Unescaped(uri)))),
        0);
    SendOnMain(this, QV_SEL("didBeginOperationExecution:"), NSId(this));
    ICDeviceBrowser* browser = ICDeviceBrowser::shared();
    browser->start();
    // Polls once a second for at most 12 seconds, then goes on with the devices listed so far. A
    // halt is noticed after the current one-second sleep.
    for (int i = 0; i < 12 && browser->isFetchingDevices() && !shouldHalt_; ++i) {
        NSThread::sleepForTimeInterval(1.0);
    }
    WorkflowLog(CFSTR("Available devices:"), 0);
    std::vector<NSRef<ICScannerDevice*>> devices = browser->devices();
    ICDevice* found = nullptr;
    for (auto& d : devices) { // exact match
        if (shouldHalt_ || uri == nullptr) {
            break;
        }
        CFStringRef candidate = ICDeviceQVExtensions::uri(d.get());
        WorkflowLog(Unescaped(candidate), 0);
        // Both sides are unescaped and compared without case, so "Office%20Jet" and "office jet"
        // count as equal.
        if (SameIgnoringCase(Unescaped(uri), Unescaped(candidate))) {
            found = d.get();
            break;
        }
    }
    for (auto& d : devices) { // name match
        // Also ends the loop on the pass after a match, so the first device with that name wins.
        if (found != nullptr || shouldHalt_ || uri == nullptr) {
            break;
        }
        CFStringRef candidate = ICDeviceQVExtensions::uri(d.get());
        if (candidate == nullptr) {
            continue;
        }
        CFStringRef description = DescriptionOf(candidate);
        WorkflowLog(description, 0);
        // An empty part names nothing: it must not make two devices one.
        if (CFStringGetLength(description) > 0 && SameIgnoringCase(DescriptionOf(uri), description)) {
            found = d.get();
        }
    }
    if (found == nullptr && uri != nullptr) { // address match
        std::string u = UTF8(uri);
        size_t s = u.find("//");
        std::string host;
        if (s != std::string::npos) {
            host = u.substr(s + 2);
            // Keeps what lies between "//" and the next "/". If the URI has no "//", the host
            // stays empty and the loop below stops at once.
            host = host.substr(0, host.find('/'));
        }
        for (auto& d : devices) {
            if (shouldHalt_ || host.empty()) {
                break;
            }
            CFStringRef ip = d->ipAddress();
            if (ip != nullptr && UTF8(ip) == host) {
                found = d.get();
                break;
            }
        }
    }
    if (found == nullptr && uri == nullptr && device_ && device_->modelName() != nullptr &&
        CFStringGetLength(device_->modelName()) > 0) {
        // A record stored before its scanner had a URI: the first listed scanner of that model.
        for (auto& d : devices) {
            CFStringRef model = ICDeviceQVExtensions::modelName(d.get());
            if (model != nullptr && CFEqual(model, device_->modelName())) {
                found = d.get();
                break;
            }
        }
    }
    icDevice_ = found;
    // A halted search reports no result, not even a null one, so the delegate can tell "stopped"
    // from "not found". Posting this before didEndOperation lets the result go out ahead of the
    // end message.
    if (!shouldHalt_) {
        SendOnMain2(this, QV_SEL("didFindDevice:forScanDevice:"), found ? NSId(found) : nullptr,
                    device_ ? NSId(device_.get()) : nullptr);
    }
    SendOnMain(this, QV_SEL("didEndOperation:"), NSId(this));
    WorkflowLog(static_cast<CFStringRef>(CFAutorelease(CFStringCreateWithFormat(
                    nullptr, nullptr, CFSTR("\nDiscoverd device = %@"), found ? found->name() : nullptr))),
                0);
    WorkflowLogBar(1);
    WorkflowLog(CFSTR("Device discovery operation end."), 0);
}

// ---- capabilities ----

const NSClass& QVDeviceCapabilitiesFetchOperation::classObject() {
    static const NSClass c =
        NSClass::make<QVDeviceCapabilitiesFetchOperation, NSObject>("QVDeviceCapabilitiesFetchOperation")
            .conformsTo(SCOperationProtocol::protocol());
    return c;
}
QV_REGISTER_CLASS(QVDeviceCapabilitiesFetchOperation);

// Owns the dictionary that the callbacks and the worker fill. It exists from construction on, so
// neither has to check for null before adding entries.
QVDeviceCapabilitiesFetchOperation::QVDeviceCapabilitiesFetchOperation() {
    capabilities_ = decltype(capabilities_)::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// The scanner is taken from the device record here, on the caller's thread, and run works with
// that one even if the record changes later. Without a scanner, run still posts its begin and end
// messages but does nothing in between.
bool QVDeviceCapabilitiesFetchOperation::executeOperation() {
    halt_ = false;
    scanner_ = device_ ? NSObjectCast<ICScannerDevice>(NSId(device_->icDeviceRep())) : nullptr;
    NSRef<QVDeviceCapabilitiesFetchOperation*> self(this);
    NSThread::detachNewThread([self] { self->run(); });
    return true;
}

// Success needs both no recorded error and a device that is still online, so a removed scanner
// gives false with a null error. The error handed out is borrowed from the operation and must be
// retained by a caller that wants to keep it.
bool QVDeviceCapabilitiesFetchOperation::executionResult(CFErrorRef* error) {
    std::lock_guard<std::mutex> g(errorLock_);
    if (error != nullptr) {
        *error = error_.get();
    }
    return error_.get() == nullptr && isOnline_;
}

// Asked before each further step, so one failure skips the rest of the questions. It takes
// errorLock_, which is not recursive, and so must not be called with that lock held.
bool QVDeviceCapabilitiesFetchOperation::shouldStop() {
    std::lock_guard<std::mutex> g(errorLock_);
    return error_.get() != nullptr || halt_ || !isOnline_;
}

// Keeps the first error, since later ones are often consequences of it. Null is ignored, which
// lets a callback pass on its error argument without checking it. It must not be called with
// errorLock_ held.
void QVDeviceCapabilitiesFetchOperation::record(CFErrorRef error) {
    std::lock_guard<std::mutex> g(errorLock_);
    if (error != nullptr && error_.get() == nullptr) {
        error_ = error;
    }
}

// False means that the limit passed without an answer, and the timeout is then recorded as an
// error. True says only that some callback completed the wait; whether the request succeeded has
// to be asked through shouldStop.
bool QVDeviceCapabilitiesFetchOperation::waitForAnswer() {
    if (completion_.wait(SCMDeviceWaitLimit())) {
        return true;
    }
    NSRef<CFErrorRef> timeout;
    timeout = decltype(timeout)::adopt(
        CFErrorCreate(nullptr, ICScannerErrorDomain, ICReturnCommunicationTimedOut, nullptr));
    record(timeout.get());
    return false;
}

// Opens a session, selects each unit so that the selection callback can describe it, publishes the
// combined result, then closes the session. Cleanup is not guarded by shouldStop, so it also runs
// after an error or a halt.
void QVDeviceCapabilitiesFetchOperation::run() {
    NSAutoreleasePool pool;
    NSRef<QVDeviceCapabilitiesFetchOperation*> keep(this);
    SendOnMain(this, QV_SEL("didBeginOperationExecution:"), NSId(this));
    ICScannerDevice* scanner = scanner_.get();
    ICScannerDeviceDelegate* previous = scanner ? scanner->delegate() : nullptr;
    std::string handOver = UTF8(TemporaryFile("DeviceCapabilityParameters.plist"));
    // Removes any file left from an earlier run, so that one found after the units were selected
    // was written during this run.
    unlink(handOver.c_str());
    {
        std::lock_guard<std::mutex> g(errorLock_);
        error_ = nullptr;
    }
    isOnline_ = true;
    isSessionOpen_ = false;
    if (scanner != nullptr) {
        // The answers arrive at this object as callbacks, so it has to be the delegate before the
        // first request goes out.
        scanner->setDelegate(this);
        completion_.clear();
        scanner->requestOpenSession();
        // A successful open does not end this wait by itself. It ends when the scanner reports its
        // initially selected unit, on an error, on removal or at the time limit.
        waitForAnswer();
    }
    if (scanner != nullptr && !shouldStop()) {
        std::vector<SInt32> types = scanner->availableFunctionalUnitTypes();
        bool flatbed = std::find(types.begin(), types.end(), 0) != types.end();
        bool feeder = std::find(types.begin(), types.end(), 3) != types.end();
        std::vector<int> sources;
        // Each selection blocks until its callback has stored the unit's dictionary, so selections
        // never overlap. After a failure the following ones return without sending a request.
        auto select = [&](SInt32 type) {
            if (shouldStop()) {
                return;
            }
            completion_.clear();
            scanner->requestSelectFunctionalUnit(type);
            waitForAnswer();
        };
        // With both units present the feeder is queried first and the flatbed second, which leaves
        // the flatbed selected. The source list is then 0, 1, 2; a feeder alone gives 2 and a
        // flatbed alone gives 1.
        if (flatbed && feeder) {
            select(3);
            select(0);
            sources = {0, 1, 2};
        } else if (feeder) {
            select(3);
            sources = {2};
        } else if (flatbed) {
            select(0);
            sources = {1};
        }
        // After any failure or halt the source list is not written and the delegate gets no
        // update, though unit dictionaries stored before that remain in capabilities_.
        if (!shouldStop()) {
            CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            for (int s : sources) {
                CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &s);
                CFArrayAppendValue(list, n);
                // The array has retained the number, so the reference from CFNumberCreate must be
                // dropped here or it would leak on each pass.
                CFRelease(n);
            }
            CFDictionarySetValue(capabilities_.get(), kSCCapabilitySupportedScanSources, list);
            CFRelease(list);
            bool threeD = false;
            if (access(handOver.c_str(), F_OK) == 0) {
                NSRef<CFDictionaryRef> file;
                file = decltype(file)::adopt(CopyPropertyListFile(handOver));
                CFTypeRef v =
                    file.get() ? CFDictionaryGetValue(file.get(), kSCCapabilitySupports3D) : nullptr;
                // Only a real boolean true counts. A missing file, an unreadable one or a value of
                // another type gives false, and the entry is written in either case.
                threeD = v != nullptr && CFGetTypeID(v) == CFBooleanGetTypeID() &&
                         CFBooleanGetValue(static_cast<CFBooleanRef>(v));
                unlink(handOver.c_str());
            }
            CFDictionarySetValue(capabilities_.get(), kSCCapabilitySupports3D,
                                 threeD ? kCFBooleanTrue : kCFBooleanFalse);
            NSObject* d = NSObjectCast<NSObject>(delegate());
            SEL update = QV_SEL("device:updateUIWithDeviceCapabilities:");
            if (d != nullptr && d->respondsToSelector(update)) {
                // The delivered dictionary has one entry, the capabilities under the device's URI.
                // A fixed key stands in when the record has no URI, because a null key can't be
                // stored.
                CFStringRef key = device_->uri() ? device_->uri() : CFSTR("DeviceURI");
                const void* keys[] = {key};
                const void* values[] = {capabilities_.get()};
                NSRef<CFDictionaryRef> delivered;
                delivered = decltype(delivered)::adopt(CFDictionaryCreate(nullptr, keys, values, 1,
                                                                          &kCFTypeDictionaryKeyCallBacks,
                                                                          &kCFTypeDictionaryValueCallBacks));
                // Called directly on the worker thread rather than through SendOnMain, so the
                // delegate has returned before the session is closed.
                d->performSelector(update, NSId(device_.get()), delivered.get());
            }
        }
    }
    // Depends on the session and not on shouldStop, because a session opened before an error or a
    // halt still has to be closed. A removed device is skipped, as it would not answer.
    if (scanner != nullptr && isOnline_ && isSessionOpen_) {
        // Asks at most twice, and the second time only if the scanner still reports an open
        // session. With the default limit of 60 seconds, two unanswered requests take 120 seconds.
        for (int attempt = 0; attempt < 2 && scanner->hasOpenSession(); ++attempt) {
            completion_.clear();
            scanner->requestCloseSession();
            waitForAnswer();
        }
    }
    if (scanner != nullptr) {
        // Comes after the close, whose callback must still reach this object to end the wait.
        scanner->setDelegate(previous);
    }
    SendOnMain(this, QV_SEL("didEndOperation:"), NSId(this));
}

// An error completes the wait at once, since no unit report will follow. It is recorded before the
// completion, so the woken worker already sees it in shouldStop.
void QVDeviceCapabilitiesFetchOperation::deviceDidOpenSessionWithError(ICScannerDevice*, CFErrorRef error) {
    if (error != nullptr) {
        record(error);
        isSessionOpen_ = false;
        completion_.complete();
    } else {
        isSessionOpen_ = true; // the unit the session starts with ends the wait
    }
}

void QVDeviceCapabilitiesFetchOperation::deviceDidCloseSessionWithError(ICScannerDevice*, CFErrorRef error) {
    record(error);
    isSessionOpen_ = false;
    completion_.complete();
}

// Marks the device offline before waking the worker, so its next shouldStop returns true and no
// further request is sent. No error is recorded; executionResult fails through isOnline_ alone.
void QVDeviceCapabilitiesFetchOperation::didRemoveDevice(ICScannerDevice*) {
    isOnline_ = false;
    completion_.complete(); // nothing more will answer
}

// Describes one unit in property list types. The caller owns the returned dictionary, and unit
// must not be null.
CFMutableDictionaryRef SCMCreateUnitDictionary(ICScannerFunctionalUnit* unit) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    auto numbers = [](const std::vector<int>& values) {
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (int v : values) {
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &v);
            CFArrayAppendValue(a, n);
            CFRelease(n);
        }
        return a;
    };
    std::vector<UInt32> res = unit->supportedResolutions;
    // Sorts a copy, so the unit's own list keeps its order and the stored resolutions ascend.
    std::sort(res.begin(), res.end());
    std::vector<int> resolutions(res.begin(), res.end());
    std::vector<UInt32> depths = unit->supportedBitDepths;
    std::sort(depths.begin(), depths.end());
    std::vector<int> modes;
    // Each known depth adds its modes and other depths add nothing. Depths of 8 and 1 are sorted
    // to 1, 8 and give the modes 3, 2, 0.
    for (UInt32 depth : depths) {
        if (depth == 1) {
            modes.push_back(3);
        } else if (depth == 8) {
            modes.push_back(2);
            modes.push_back(0);
        } else if (depth == 16) {
            modes.push_back(4);
            modes.push_back(1);
        }
    }
    CFMutableArrayRef r = numbers(resolutions), m = numbers(modes);
    CFDictionarySetValue(d, kSCCapabilityResolutions, r);
    CFDictionarySetValue(d, kSCCapabilityModes, m);
    // The dictionary holds its own references by now, so the ones from creation are given up.
    CFRelease(r);
    CFRelease(m);
    NSSize size = unit->physicalSize;
    // Units of measurement per inch, by which the size is divided to get inches. A width of 21.59
    // centimeters gives 21.59 / 2.54 = 8.5, and 612 points give 612 / 72 = 8.5. A measurement unit
    // without a case leaves 0, and the size is then stored unconverted.
    double factor = 0;
    switch (unit->measurementUnit) {
    case ICScannerMeasurementUnitInches:
        factor = 1;
        break;
    case ICScannerMeasurementUnitCentimeters:
        factor = 2.54;
        break;
    case ICScannerMeasurementUnitPicas:
        factor = 6.0;
        break;
    case ICScannerMeasurementUnitPoints:
        factor = 72.0;
        break;
    case ICScannerMeasurementUnitTwips:
        factor = 1440.0;
        break;
    case ICScannerMeasurementUnitPixels:
        // A pixel has no fixed length, so the native resolution serves as pixels per inch: 2550
        // pixels at 300 make 8.5 inches. The fallback of 300 also avoids a division by zero.
        factor = unit->nativeResolution ? unit->nativeResolution : 300;
        break;
    }
    if (factor > 0) {
        size = NSMakeSize(size.width / factor, size.height / factor);
    }
    CFDictionarySetValue(d, kSCCapabilityPhysicalSize, SCMStringFromSize(size));
    bool duplex = unit->type == ICScannerFunctionalUnitTypeDocumentFeeder && unit->supportsDuplexScanning;
    CFDictionarySetValue(d, kSCCapabilityDuplexSupported, duplex ? kCFBooleanTrue : kCFBooleanFalse);
    return d;
}

// Answers both the explicit selections and the unit reported when the session opens. Storing
// replaces the entry, so a unit reported twice leaves one dictionary, the latest.
void QVDeviceCapabilitiesFetchOperation::scannerDeviceDidSelectFunctionalUnit(ICScannerDevice*,
                                                                              ICScannerFunctionalUnit* unit,
                                                                              CFErrorRef error) {
    if (error != nullptr) {
        record(error);
    } else if (!shouldStop() && unit != nullptr) {
        NSRef<CFMutableDictionaryRef> d;
        d = decltype(d)::adopt(SCMCreateUnitDictionary(unit));
        bool feeder = unit->type == ICScannerFunctionalUnitTypeDocumentFeeder;
        CFDictionarySetValue(capabilities_.get(), feeder ? kSCCapabilityDocumentFeeder : kSCCapabilityFlatBed,
                             d.get());
    }
    // Reached on each path, including errors and a null unit, because the worker would otherwise
    // sit out the full time limit.
    completion_.complete();
}

// ---- the cache ----

const NSClass& SCPresetDefaults::classObject() {
    static const NSClass c = NSClass::make<SCPresetDefaults, NSObject>("SCPresetDefaults");
    return c;
}
QV_REGISTER_CLASS(SCPresetDefaults);

// Returns null if the store does not exist, the entry is missing or it is not a dictionary. A
// caller that keeps the result must retain it.
CFDictionaryRef SCPresetDefaults::defaultProperties() {
    if (!SCMPreferenceStore::exists()) {
        return nullptr;
    }
    NSRef<CFMutableDictionaryRef> prefs;
    prefs = decltype(prefs)::adopt(SCMPreferenceStore::copyContents());
    CFTypeRef v = CFDictionaryGetValue(prefs.get(), kScanDeviceCapabilitiesKey);
    if (v == nullptr || CFGetTypeID(v) != CFDictionaryGetTypeID()) {
        return nullptr;
    }
    // The dictionary belongs to prefs, which is released on return. The extra retain and
    // autorelease keep it valid for the caller.
    return static_cast<CFDictionaryRef>(CFAutorelease(CFRetain(v)));
}

// Replaces the whole stored dictionary rather than merging into it, so a caller that wants to keep
// existing entries has to include them. Null is refused and leaves the store as it was.
bool SCPresetDefaults::setDefaultProperties(CFDictionaryRef properties) {
    if (properties == nullptr) {
        return false;
    }
    return SCMPreferenceStore::update([&](CFMutableDictionaryRef prefs) {
        CFDictionarySetValue(prefs, kScanDeviceCapabilitiesKey, properties);
        return true;
    });
}

// Reads the whole file and parses it as an immutable property list. The caller owns the result,
// which is null if the file can't be opened, does not parse or holds something other than a
// dictionary at the top.
CFDictionaryRef qv::scm::CopyPropertyListFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return nullptr;
    }
    std::string bytes;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.append(buf, n);
    }
    std::fclose(f);
    NSRef<CFDataRef> data;
    data = decltype(data)::adopt(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                              static_cast<CFIndex>(bytes.size())));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr);
    // The type is checked before the cast below, and a list of another type is released here
    // because nobody else holds it.
    if (plist != nullptr && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}
