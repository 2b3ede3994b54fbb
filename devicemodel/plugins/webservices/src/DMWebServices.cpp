// The device configuration implementors for devices on the network: each object speaks to one device
// over HTTP and HTTPS (DMWebTransport.h), its scheduled requests on a thread of their own, and hands
// each answer to its delegate on the run loop and mode it is scheduled in.
//
// The device's resources (property lists, XML form):
//   GET/PUT  /IoMgmt/ProxyConfig.plist        {"Capabilities": {key: {"Supported", "ReadOnly",
//                                             "RangeLength"}}, "Values": {key: value}}; PUT: the changes
//   POST     /Cirrel/Registration             register with the web printing server
//   GET      /Cirrel/RegistrationStatus.plist {"Status": n}
//   POST     /Cirrel/InstructionPage          print the information page
//   GET      /Cirrel/WebServices.plist        {"URL": text}
//   POST     /FirmwareUpdate/Check            {"State": n, "ErrorCode": n}
//   GET      /FirmwareUpdate/Status.plist     the same
//   GET/PUT  /DevMgmt/Features/NAME.plist     {"Supported", "Enabled"}; PUT {"Enabled", "Passphrase"}
// Every change and everything that carries a secret goes over HTTPS.

#include "DMWebTransport.h"

#include <devicemodel/ADMConfigurationProtocols.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <corefoundation/CFString.h>
#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <cctype>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using qv::dmweb::Answer;
using qv::dmweb::Exchange;

// Seconds allowed for each transfer when the caller names no other limit. One call of Ask can take
// longer: for a device whose key is not yet kept, Perform makes up to three transfers, so the
// worst case is about 3 x 30 = 90 seconds.
constexpr double kManagementTimeout = 30;

// A null string and one that yields no UTF-8 text both come back as "", so callers test for empty
// instead of null.
std::string Text(CFStringRef s) {
    return s ? qv::cf::UTF8CString(s).value_or(std::string()) : std::string();
}

// The length is passed explicitly, so text holding a zero byte is not cut short. The caller owns
// the string and has to release it.
CFStringRef NewString(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()),
                                   kCFStringEncodingUTF8, false);
}

// The CF type callbacks make the dictionary retain its keys and values, so borrowed objects can be
// put in it. The caller owns the dictionary.
CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Returns "" when the object cannot be written as a property list, for instance because it holds a
// value of a type the format does not allow.
std::string XMLPlist(CFPropertyListRef plist) {
    CFDataRef data = CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    std::string s = data ? std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                       static_cast<size_t>(CFDataGetLength(data)))
                         : std::string();
    if (data) {
        CFRelease(data);
    }
    return s;
}

// The answer's dictionary (owned), or null.
CFDictionaryRef CopyDictionary(const std::string& body) {
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(body.data()), static_cast<CFIndex>(body.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    // The root of a property list may also be an array, a string or a number. Dropping those here
    // lets callers use dictionary functions on whatever comes back non-null.
    if (plist && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        plist = nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

// A null dictionary, a missing key and a value that is not a number all give the fallback. Callers
// that require the key pass -1 and treat a negative result as a bad answer, so they can test it
// before looking at the dictionary itself.
long LongIn(CFDictionaryRef d, CFStringRef key, long fallback) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    long n = fallback;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    }
    return n;
}

// Only a real property-list boolean counts: <true/> gives true, while <integer>1</integer>, a
// missing key or a null dictionary gives false.
bool BoolIn(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    return v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

// The result is borrowed from d, so it must be used, or retained, before d is released.
CFDictionaryRef DictIn(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

// The error of an exchange (owned), or null when the device answered with success.
CFErrorRef CopyErrorOf(const Answer& a, const char* what) {
    // A failed transfer is tested first because the status means something only when the device
    // answered. Such an error carries 0 as its last argument, a refusal carries the HTTP status.
    if (a.error != 0) {
        std::string text = std::string(what) + ": " + a.reason;
        CFStringRef d = NewString(text);
        CFErrorRef e = DMCreateConfigurationError(a.error, d, 0);
        CFRelease(d);
        return e;
    }
    // Redirects are not followed by the transport, so a 302 arrives here and becomes a refusal
    // just like a 404 or a 500, while 200 and 204 pass.
    if (a.status < 200 || a.status >= 300) {
        std::string text = std::string(what) + ": the device answered " + std::to_string(a.status);
        CFStringRef d = NewString(text);
        CFErrorRef e = DMCreateConfigurationError(kDMConfigurationErrorRefused, d, a.status);
        CFRelease(d);
        return e;
    }
    return nullptr;
}

// For an answer that arrived with a success status but whose content is not the expected property
// list, or lacks a required value. The caller owns the error.
CFErrorRef NewBadAnswer(const char* what) {
    std::string text = std::string(what) + ": the device's answer could not be read";
    CFStringRef d = NewString(text);
    CFErrorRef e = DMCreateConfigurationError(kDMConfigurationErrorBadAnswer, d, 0);
    CFRelease(d);
    return e;
}

// The device address of a service info: its connection parameters' IP address.
std::string HostOf(NSObject* serviceInfo) {
    // Each step tolerates a null from the one before: a service info of another class, missing
    // parameters or an address that is not a string all end as an empty host, which
    // initWithServiceInfo refuses.
    auto* device = serviceInfo ? dynamic_cast<ADMDeviceInfo*>(serviceInfo) : nullptr;
    CFDictionaryRef params = device ? device->connectionParams() : nullptr;
    CFTypeRef address = params ? CFDictionaryGetValue(params, kIPAddressParam) : nullptr;
    std::string host = address && CFGetTypeID(address) == CFStringGetTypeID()
                           ? Text(static_cast<CFStringRef>(address))
                           : std::string();
    // URLFor adds brackets itself when it finds a colon, so an IPv6 address given in brackets is
    // stored without them. A 5-character "[...]" keeps its middle 3 characters, substr(1, 3); "[]"
    // is too short and stays as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

// The base of every implementor here: the device's address, the schedules, the delegate and the queue
// of answers waiting for the scheduled run loop.
class DMWebObject : public NSObject, public ADMInterfaceInitialization {
    // Subclasses start a request with inBackground; its answer goes through post into pending_,
    // and deliver runs it on a scheduled run loop. lock_ guards the delegate, the schedules and
    // the queue, which several threads touch. The host and the source are set once by the
    // initializer and only read afterwards.
    QV_OBJECT_CLASS(DMWebObject)
public:
    NSObject* initWithServiceInfo(NSObject* serviceInfo) override {
        host_ = HostOf(serviceInfo);
        // Without an address no request could be made, so initialization fails: the object
        // releases itself and the caller gets null and must not use the old pointer.
        if (host_.empty()) {
            release();
            return nullptr;
        }
        CFRunLoopSourceContext context{};
        // The context has no retain callback, so the source holds a plain pointer to this object.
        // That is why the destructor has to invalidate the source.
        context.info = this;
        context.perform = [](void* info) { static_cast<DMWebObject*>(info)->deliver(); };
        source_ = NSRef<CFRunLoopSourceRef>::adopt(CFRunLoopSourceCreate(nullptr, 0, &context));
        return this;
    }

    void setDelegateObject(NSObject* delegate) {
        // The delegate is stored without being retained, so whoever sets it has to clear it before
        // the delegate goes away. The lock is needed because delivery may read the pointer on
        // another thread.
        std::lock_guard<std::mutex> hold(lock_);
        delegate_ = delegate;
    }
    NSObject* delegateObject() const {
        std::lock_guard<std::mutex> hold(lock_);
        return delegate_;
    }
    void schedule(NSRunLoop* runLoop, CFStringRef mode) {
        if (runLoop == nullptr || mode == nullptr) {
            return;
        }
        // The source joins the run loop before the pair is recorded, so that any loop post finds
        // in runLoops_ can already fire the source.
        CFRunLoopAddSource(runLoop->getCFRunLoop(), source_, mode);
        {
            std::lock_guard<std::mutex> hold(lock_);
            runLoops_.push_back({runLoop, NSRef<CFStringRef>(mode)});
            // An answer may have been posted before any run loop was scheduled, when there was
            // nothing to wake. Since post queues the answer and reads runLoops_ under this same
            // lock, either post sees the new loop or this test sees the answer, and none is left
            // waiting.
            if (pending_.empty()) {
                return;
            }
        }
        CFRunLoopSourceSignal(source_);
        CFRunLoopWakeUp(runLoop->getCFRunLoop());
    }
    void unschedule(NSRunLoop* runLoop, CFStringRef mode) {
        if (runLoop == nullptr || mode == nullptr) {
            return;
        }
        // Answers still in the queue are kept, not dropped. They go to another scheduled run loop,
        // or wait until schedule is called again.
        CFRunLoopRemoveSource(runLoop->getCFRunLoop(), source_, mode);
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = runLoops_.begin(); it != runLoops_.end(); ++it) {
            // Modes are compared by content with CFEqual, so the caller may pass a different
            // string object than the one it scheduled with.
            if (it->first == runLoop && CFEqual(it->second, mode)) {
                runLoops_.erase(it);
                break;
            }
        }
    }

    ~DMWebObject() override {
        // The source does not exist when initWithServiceInfo refused the device. Otherwise
        // invalidating it takes it out of every run loop, so deliver cannot be called with a
        // pointer to a destroyed object.
        if (source_) {
            CFRunLoopSourceInvalidate(source_);
        }
    }

protected:
    const std::string& host() const { return host_; }

    // Runs work on a thread of its own (the object kept alive meanwhile); its answer, a call to the
    // delegate, comes on the scheduled run loop.
    void inBackground(std::function<std::function<void()>()> work) {
        // Taken before the thread starts, because the caller may release the object as soon as
        // this method returns. Each request has its own thread, so two requests made in a row may
        // be answered in either order.
        retain();
        NSThread::detachNewThread([this, work] {
            std::function<void()> answer = work();
            // The answer has to be queued while the worker still holds its reference. After
            // release the object may be gone, and the answers left in its queue are destroyed with
            // it; that is why they can capture this without retaining it.
            post(std::move(answer));
            release();
        });
    }

    void post(std::function<void()> answer) {
        // The loops are gathered under the lock but woken after it is let go, so a woken thread
        // does not run into a lock still held here.
        std::vector<CFRunLoopRef> wake;
        {
            std::lock_guard<std::mutex> hold(lock_);
            pending_.push_back(std::move(answer));
            for (auto& r : runLoops_) {
                wake.push_back(r.first->getCFRunLoop());
            }
        }
        // The signal marks the source as ready and the wake-up makes a sleeping loop look at it.
        // Without the wake-up the answer would wait until something else stirred the loop.
        CFRunLoopSourceSignal(source_);
        for (CFRunLoopRef rl : wake) {
            CFRunLoopWakeUp(rl);
        }
    }

    // Looks the delegate up when the answer is delivered, not when the request was made, so a
    // delegate set or cleared meanwhile takes effect. Null means there is none or it does not
    // implement the protocol, and the callers then drop the answer.
    template <typename Delegate> Delegate* delegateAs() const {
        NSObject* d = delegateObject();
        return d ? dynamic_cast<Delegate*>(d) : nullptr;
    }

private:
    void deliver() {
        // A delegate may release its last reference to this object from inside a callback. This
        // reference keeps the queue and the lock alive until the loop has ended.
        NSRef<NSObject*> keep(this);
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard<std::mutex> hold(lock_);
                // Signals do not add up: three answers posted before the loop runs may cause one
                // call, so the whole queue is emptied each time. A call that finds it empty simply
                // returns.
                if (pending_.empty()) {
                    return;
                }
                next = std::move(pending_.front());
                pending_.pop_front();
            }
            // The pool is declared after next and so drains before next lets go of the objects it
            // holds. Autoreleased objects are freed after each answer and do not pile up over a
            // long queue.
            NSAutoreleasePool pool;
            // Runs without the lock, because a delegate may well call setDelegate,
            // scheduleInRunLoop or removeFromRunLoop here, and std::mutex cannot be locked twice
            // by one thread. The objects passed to the delegate are let go after the call, so it
            // must retain what it wants to keep.
            next();
        }
    }

    std::string host_;
    NSRef<CFRunLoopSourceRef> source_;
    mutable std::mutex lock_;
    NSObject* delegate_ = nullptr;
    // The mode is retained by its NSRef, but the run loop is a plain pointer, so a run loop has to
    // be unscheduled before it goes away.
    std::vector<std::pair<NSRunLoop*, NSRef<CFStringRef>>> runLoops_;
    std::deque<std::function<void()>> pending_;
};

const NSClass& DMWebObject::classObject() {
    static const NSClass c = NSClass::make<DMWebObject, NSObject>("DMWebObject");
    return c;
}
QV_REGISTER_CLASS(DMWebObject);

// Blocks the calling thread until the device answers or the time runs out. The callers here leave
// secure at its default, so what is asked through this function goes over HTTPS.
Answer Ask(const std::string& host, const char* method, const char* path, const std::string& body = {},
           bool secure = true, double timeout = kManagementTimeout) {
    Exchange e;
    e.host = host;
    e.method = method;
    e.path = path;
    e.body = body;
    // With an empty type the transport adds no Content-Type header of its own, which suits a GET
    // that carries no body.
    e.contentType = body.empty() ? "" : "application/xml";
    e.secure = secure;
    e.timeout = timeout;
    return qv::dmweb::Perform(e);
}

// Keeps a CF object across threads: owned, let go after the answer.
template <typename T> std::shared_ptr<void> Hold(T object) {
    // A std::function must be copyable, so the answers share ownership instead of moving it. The
    // deleter runs even for a null pointer when one is given with a deleter, and CFRelease does
    // not accept null, hence the test inside.
    return std::shared_ptr<void>(const_cast<void*>(static_cast<const void*>(object)), [](void* o) {
        if (o) {
            CFRelease(o);
        }
    });
}

// ---- I/O management: the proxy configuration ----
class DMWebIOManagement : public DMWebObject, public ADMIOManagement {
    QV_OBJECT_CLASS(DMWebIOManagement)
public:
    void setDelegate(NSObject* delegate) override { setDelegateObject(delegate); }
    NSObject* delegate() const override { return delegateObject(); }
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) override { schedule(runLoop, mode); }
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) override { unschedule(runLoop, mode); }

    void scheduleRetrieveProxyConfigurationSettings() override {
        // The address is copied on the calling thread and travels with the work.
        std::string host = this->host();
        inBackground([this, host]() -> std::function<void()> {
            Answer a = Ask(host, "GET", "/IoMgmt/ProxyConfig.plist");
            CFErrorRef error = CopyErrorOf(a, "Reading the proxy configuration");
            ADMProxyConfigurationSettings* settings = nullptr;
            if (error == nullptr) {
                CFDictionaryRef d = CopyDictionary(a.body);
                if (d == nullptr) {
                    error = NewBadAnswer("Reading the proxy configuration");
                } else {
                    // The two inner dictionaries are borrowed from d, so d can be released only
                    // after the settings have been made from them. A missing part is passed on as
                    // null and is not treated as an error.
                    settings = ADMProxyConfigurationSettings::alloc()->initWithCapabilities(
                        DictIn(d, CFSTR("Capabilities")), DictIn(d, CFSTR("Values")));
                    CFRelease(d);
                }
            }
            // Ownership passes to the answer from here on, so both objects are let go even if the
            // answer is destroyed without being delivered. After a failure the settings are null
            // and the error says why.
            auto heldError = Hold(error);
            auto heldSettings = std::shared_ptr<NSObject>(settings, [](NSObject* o) { NSRelease(o); });
            return [this, heldError, heldSettings] {
                if (auto* d = delegateAs<ADMIOManagementDelegate>()) {
                    d->IOManagementDidRetrieveProxyConfigurationSettings(
                        this, static_cast<ADMProxyConfigurationSettings*>(heldSettings.get()),
                        static_cast<CFErrorRef>(heldError.get()));
                }
            };
        });
    }

    void scheduleUpdateProxyConfigurationSettings(ADMProxyConfigurationSettings* settings) override {
        std::string host = this->host();
        NSRef<ADMProxyConfigurationSettings*> keep(settings);
        // The changes are turned into XML on the calling thread, so edits made to the settings
        // after this call do not reach the request already under way.
        std::string body = settings ? XMLPlist(settings->changes()) : std::string();
        inBackground([this, host, keep, body]() -> std::function<void()> {
            CFErrorRef error = nullptr;
            // Missing settings are reported through the delegate like any other failure, without
            // contacting the device, so the caller has one place to look for the outcome.
            if (!keep) {
                error = DMCreateConfigurationError(kDMConfigurationErrorBadAnswer, CFSTR("No settings to write"), 0);
            } else {
                Answer a = Ask(host, "PUT", "/IoMgmt/ProxyConfig.plist", body);
                error = CopyErrorOf(a, "Writing the proxy configuration");
            }
            auto heldError = Hold(error);
            // The delegate gets back the same settings object it asked to write, kept alive by
            // keep until the callback has returned.
            return [this, heldError, keep] {
                if (auto* d = delegateAs<ADMIOManagementDelegate>()) {
                    d->IOManagementDidUpdateProxyConfigurationSettings(this, keep.get(),
                                                                       static_cast<CFErrorRef>(heldError.get()));
                }
            };
        });
    }
};

const NSClass& DMWebIOManagement::classObject() {
    static const NSClass c = NSClass::make<DMWebIOManagement, DMWebObject>("DMWebIOManagement")
                                 .conformsTo(ADMIOManagement::protocol())
                                 .conformsTo(ADMInterfaceInitialization::protocol());
    return c;
}
QV_REGISTER_CLASS(DMWebIOManagement);

// ---- web printing ----
class DMWebCirrelManagement : public DMWebObject, public ADMCirrelManagement {
    // The three scheduled requests answer through the delegate, while
    // deviceWebServicesURLWithError does its exchange on the calling thread and returns the result
    // directly.
    QV_OBJECT_CLASS(DMWebCirrelManagement)
public:
    void setDelegate(NSObject* delegate) override { setDelegateObject(delegate); }
    NSObject* delegate() const override { return delegateObject(); }
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) override { schedule(runLoop, mode); }
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) override { unschedule(runLoop, mode); }

    void scheduleRegisterWithCIRRELServer() override {
        std::string host = this->host();
        inBackground([this, host]() -> std::function<void()> {
            // The request has no parameters, but an empty dictionary is sent so that the body is a
            // property list and goes out as application/xml.
            Answer a = Ask(host, "POST", "/Cirrel/Registration", "<plist version=\"1.0\"><dict/></plist>");
            auto heldError = Hold(CopyErrorOf(a, "Registering with the web printing server"));
            return [this, heldError] {
                if (auto* d = delegateAs<ADMCirrelManagementDelegate>()) {
                    d->CirrelManagerDidRegisterToCIRRELServer(this, static_cast<CFErrorRef>(heldError.get()));
                }
            };
        });
    }

    void scheduleRetrieveCIRRELRegistrationStatus() override {
        std::string host = this->host();
        inBackground([this, host]() -> std::function<void()> {
            Answer a = Ask(host, "GET", "/Cirrel/RegistrationStatus.plist");
            CFErrorRef error = CopyErrorOf(a, "Reading the registration status");
            CFNumberRef status = nullptr;
            if (error == nullptr) {
                CFDictionaryRef d = CopyDictionary(a.body);
                // LongIn accepts a null dictionary, so one test covers both an unreadable answer
                // and a missing status. {"Status": 0} is a valid 0; without the key n is -1 and
                // the answer is bad.
                long n = LongIn(d, CFSTR("Status"), -1);
                if (d == nullptr || n < 0) {
                    error = NewBadAnswer("Reading the registration status");
                } else {
                    status = CFNumberCreate(nullptr, kCFNumberLongType, &n);
                }
                if (d) {
                    CFRelease(d);
                }
            }
            // At most one of the two is non-null: the number is created only when no error was
            // found.
            auto heldError = Hold(error);
            auto heldStatus = Hold(status);
            return [this, heldError, heldStatus] {
                if (auto* d = delegateAs<ADMCirrelManagementDelegate>()) {
                    d->CirrelManagerDidRetrieveCIRRELRegistrationStatus(
                        this, static_cast<CFNumberRef>(heldStatus.get()), static_cast<CFErrorRef>(heldError.get()));
                }
            };
        });
    }

    void schedulePrintCIRRELInstructionPage() override {
        std::string host = this->host();
        inBackground([this, host]() -> std::function<void()> {
            Answer a = Ask(host, "POST", "/Cirrel/InstructionPage", "<plist version=\"1.0\"><dict/></plist>");
            auto heldError = Hold(CopyErrorOf(a, "Printing the information page"));
            return [this, heldError] {
                if (auto* d = delegateAs<ADMCirrelManagementDelegate>()) {
                    d->CirrelManagerDidPrintCIRRELInstructionPage(this, static_cast<CFErrorRef>(heldError.get()));
                }
            };
        });
    }

    // Blocks until the device has answered, so a run loop that must stay responsive should not
    // call it directly. Null without an error is a possible result and means the device gave no
    // usable address, so callers have to test the URL itself.
    CFURLRef deviceWebServicesURLWithError(CFErrorRef* error) override {
        Answer a = Ask(host(), "GET", "/Cirrel/WebServices.plist");
        CFErrorRef e = CopyErrorOf(a, "Reading the web-services address");
        CFURLRef url = nullptr;
        if (e == nullptr) {
            CFDictionaryRef d = CopyDictionary(a.body);
            CFTypeRef text = d ? CFDictionaryGetValue(d, CFSTR("URL")) : nullptr;
            // Only an unreadable answer is an error. A missing, empty or non-string URL leaves
            // both url and e null.
            if (d == nullptr) {
                e = NewBadAnswer("Reading the web-services address");
            } else if (text && CFGetTypeID(text) == CFStringGetTypeID() &&
                       CFStringGetLength(static_cast<CFStringRef>(text)) > 0) {
                url = CFURLCreateWithString(nullptr, static_cast<CFStringRef>(text), nullptr);
            }
            if (d) {
                CFRelease(d);
            }
        }
        // An error handed out here is owned by the caller, who must release it; after a success
        // the caller's variable is set to null. When the caller passed no variable, the error is
        // released here.
        if (error) {
            *error = e;
        } else if (e) {
            CFRelease(e);
        }
        // The URL is autoreleased, unlike the error, so a caller that keeps it beyond the current
        // pool has to retain it.
        return url ? static_cast<CFURLRef>(CFAutorelease(url)) : nullptr;
    }
};

const NSClass& DMWebCirrelManagement::classObject() {
    static const NSClass c = NSClass::make<DMWebCirrelManagement, DMWebObject>("DMWebCirrelManagement")
                                 .conformsTo(ADMCirrelManagement::protocol())
                                 .conformsTo(ADMInterfaceInitialization::protocol());
    return c;
}
QV_REGISTER_CLASS(DMWebCirrelManagement);

// ---- the device's own update check ----
class DMWebFirmwareUpdateManagement : public DMWebObject, public ADMFirmwareUpdateManagement {
    // Both calls are synchronous and need neither a delegate nor a run loop. The check and the
    // status query return the same document, so statusOf reads both.
    QV_OBJECT_CLASS(DMWebFirmwareUpdateManagement)
public:
    ADMFirmwareUpdateStatus* checkForUpdatesWithError(CFErrorRef* error) override {
        return statusOf(Ask(host(), "POST", "/FirmwareUpdate/Check", "<plist version=\"1.0\"><dict/></plist>"), error);
    }
    ADMFirmwareUpdateStatus* firmwareUpdateStatusWithError(CFErrorRef* error) override {
        return statusOf(Ask(host(), "GET", "/FirmwareUpdate/Status.plist"), error);
    }

private:
    static ADMFirmwareUpdateStatus* statusOf(const Answer& a, CFErrorRef* error) {
        CFErrorRef e = CopyErrorOf(a, "Checking for a device update");
        ADMFirmwareUpdateStatus* status = nullptr;
        if (e == nullptr) {
            CFDictionaryRef d = CopyDictionary(a.body);
            long state = LongIn(d, CFSTR("State"), -1);
            // The state is required and the error code is optional: {"State": 3} gives state 3
            // with error code 0, while {"ErrorCode": 5} alone is a bad answer.
            if (d == nullptr || state < 0) {
                e = NewBadAnswer("Checking for a device update");
            } else {
                // ErrorCode has to be read before d is released below. The status is autoreleased,
                // so the caller retains it to keep it.
                status = NSAutorelease(
                    ADMFirmwareUpdateStatus::alloc()->initWithState(state, LongIn(d, CFSTR("ErrorCode"), 0)));
            }
            if (d) {
                CFRelease(d);
            }
        }
        // The same contract as in deviceWebServicesURLWithError: the caller owns the error it
        // receives, and gets null after a success.
        if (error) {
            *error = e;
        } else if (e) {
            CFRelease(e);
        }
        return status;
    }
};

const NSClass& DMWebFirmwareUpdateManagement::classObject() {
    static const NSClass c =
        NSClass::make<DMWebFirmwareUpdateManagement, DMWebObject>("DMWebFirmwareUpdateManagement")
            .conformsTo(ADMFirmwareUpdateManagement::protocol())
            .conformsTo(ADMInterfaceInitialization::protocol());
    return c;
}
QV_REGISTER_CLASS(DMWebFirmwareUpdateManagement);

// ---- feature settings ----
std::string FeaturePath(CFStringRef name) {
    std::string n = Text(name), safe;
    for (char c : n) {
        // Dropping everything but letters and digits keeps a name from adding path segments or a
        // query to the URL: "Scan-To 2" becomes /DevMgmt/Features/ScanTo2.plist. The cast is
        // needed because isalnum is undefined for negative char values, which bytes of UTF-8 text
        // can be.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            safe += c;
        }
    }
    return "/DevMgmt/Features/" + safe + ".plist";
}

// The settings from an answer: an unknown feature (404) is one the device does not support.
ADMFeatureSettings* NewFeatureSettings(CFStringRef name, const Answer& a, CFErrorRef* error) {
    *error = nullptr;
    // This has to come before CopyErrorOf, which would turn the 404 into a refusal. The test of
    // a.error makes sure the status comes from a completed transfer.
    if (a.error == 0 && a.status == 404) {
        return ADMFeatureSettings::alloc()->initWithFeatureName(name, false, false);
    }
    *error = CopyErrorOf(a, "Reading the feature's settings");
    if (*error) {
        return nullptr;
    }
    CFDictionaryRef d = CopyDictionary(a.body);
    if (d == nullptr) {
        *error = NewBadAnswer("Reading the feature's settings");
        return nullptr;
    }
    // The result carries a reference the caller must release or autorelease. A key missing from
    // the answer reads as false, so an empty dictionary means not supported and not enabled.
    ADMFeatureSettings* s = ADMFeatureSettings::alloc()->initWithFeatureName(name, BoolIn(d, CFSTR("Supported")),
                                                                             BoolIn(d, CFSTR("Enabled")));
    CFRelease(d);
    return s;
}

// Feature settings can be read in two ways, through the delegate or by a blocking call, and both
// build the result with NewFeatureSettings. Changes are made only through the delegate form.
class DMWebDeviceConfiguration : public DMWebObject, public IDMDeviceConfiguration {
    QV_OBJECT_CLASS(DMWebDeviceConfiguration)
public:
    void setDelegate(NSObject* delegate) override { setDelegateObject(delegate); }
    NSObject* delegate() const override { return delegateObject(); }
    void scheduleInRunLoop(NSRunLoop* runLoop, CFStringRef mode) override { schedule(runLoop, mode); }
    void removeFromRunLoop(NSRunLoop* runLoop, CFStringRef mode) override { unschedule(runLoop, mode); }

    void scheduleRetrieveSettingsForFeatureWithName(CFStringRef featureName) override {
        std::string host = this->host();
        // A copy is taken because the caller may pass a mutable string and change it while the
        // worker is still using it.
        NSRef<CFStringRef> name(featureName ? CFStringCreateCopy(nullptr, featureName) : nullptr);
        // The copy starts with one reference and the NSRef adds a second; dropping one leaves the
        // NSRef as the only owner.
        if (name) {
            CFRelease(name.get()); // the reference is the NSRef's
        }
        inBackground([this, host, name]() -> std::function<void()> {
            CFErrorRef error = nullptr;
            ADMFeatureSettings* settings = nullptr;
            if (!name) {
                // A null name is answered through the delegate without contacting the device.
                error = DMCreateConfigurationError(kDMConfigurationErrorNotSupported, CFSTR("No feature named"), 0);
            } else {
                settings = NewFeatureSettings(name, Ask(host, "GET", FeaturePath(name).c_str()), &error);
            }
            auto heldError = Hold(error);
            auto heldSettings = std::shared_ptr<NSObject>(settings, [](NSObject* o) { NSRelease(o); });
            return [this, heldError, heldSettings] {
                if (auto* d = delegateAs<ADMDeviceConfigurationDelegate>()) {
                    d->deviceConfigurationDidRetrieveFeatureSettings(
                        this, static_cast<ADMFeatureSettings*>(heldSettings.get()),
                        static_cast<CFErrorRef>(heldError.get()));
                }
            };
        });
    }

    void scheduleChangeFeatureSettings(ADMFeatureSettings* settings) override {
        std::string host = this->host();
        NSRef<ADMFeatureSettings*> keep(settings);
        std::string body;
        std::string path;
        // Without a feature name the path stays empty, and the worker takes that as its sign to
        // report an error. FeaturePath itself returns at least its fixed prefix and suffix, so a
        // named feature cannot be mistaken for this case.
        if (settings && settings->featureName()) {
            CFMutableDictionaryRef d = NewDictionary();
            CFDictionarySetValue(d, CFSTR("Enabled"), settings->isEnabled() ? kCFBooleanTrue : kCFBooleanFalse);
            // The key is left out entirely when there is no passphrase; a null value may not be
            // put in this dictionary.
            if (settings->passphrase()) {
                CFDictionarySetValue(d, CFSTR("Passphrase"), settings->passphrase());
            }
            // Body and path are finished before the thread starts, so the worker does not read the
            // settings object while the caller may be changing it.
            body = XMLPlist(d);
            CFRelease(d);
            path = FeaturePath(settings->featureName());
        }
        inBackground([this, host, keep, body, path]() -> std::function<void()> {
            CFErrorRef error = nullptr;
            if (path.empty()) {
                error = DMCreateConfigurationError(kDMConfigurationErrorNotSupported, CFSTR("No feature named"), 0);
            } else {
                error = CopyErrorOf(Ask(host, "PUT", path.c_str(), body), "Changing the feature's settings");
            }
            auto heldError = Hold(error);
            return [this, heldError, keep] {
                if (auto* d = delegateAs<ADMDeviceConfigurationDelegate>()) {
                    d->deviceConfigurationDidChangeFeatureSettings(this, keep.get(),
                                                                   static_cast<CFErrorRef>(heldError.get()));
                }
            };
        });
    }

    // Does the same as scheduleRetrieveSettingsForFeatureWithName on the calling thread and blocks
    // it meanwhile. The result is autoreleased and the error is owned by the caller.
    ADMFeatureSettings* featureSettingsForFeatureWithName(CFStringRef featureName, CFErrorRef* error) override {
        CFErrorRef e = nullptr;
        ADMFeatureSettings* s = nullptr;
        if (featureName == nullptr) {
            e = DMCreateConfigurationError(kDMConfigurationErrorNotSupported, CFSTR("No feature named"), 0);
        } else {
            // NewFeatureSettings writes through its error pointer without testing it, so it is
            // given the local variable and not the caller's, which may be null.
            s = NewFeatureSettings(featureName, Ask(host(), "GET", FeaturePath(featureName).c_str()), &e);
        }
        if (error) {
            *error = e;
        } else if (e) {
            CFRelease(e);
        }
        return s ? NSAutorelease(s) : nullptr;
    }
};

const NSClass& DMWebDeviceConfiguration::classObject() {
    static const NSClass c = NSClass::make<DMWebDeviceConfiguration, DMWebObject>("DMWebDeviceConfiguration")
                                 .conformsTo(IDMDeviceConfiguration::protocol())
                                 .conformsTo(ADMInterfaceInitialization::protocol());
    return c;
}
QV_REGISTER_CLASS(DMWebDeviceConfiguration);

// ---- HTTP on a device channel ----
class DMWebHTTPAccessProvider : public DMWebObject, public ADMHTTPAccessProvider {
    // The channel name has to be set before performRequest, which otherwise refuses. Both settings
    // are read without the lock, so they must not be changed while a request runs on another
    // thread.
    QV_OBJECT_CLASS(DMWebHTTPAccessProvider)
public:
    void setChannelName(CFStringRef channelName) override { channel_ = channelName; }
    void setParameters(CFDictionaryRef parameters) override {
        // Reset first, so that parameters without a timeout bring back the 30 seconds instead of
        // leaving an earlier value in force.
        timeout_ = kManagementTimeout;
        CFTypeRef v = parameters ? CFDictionaryGetValue(parameters, kDMParameterOperationTimeoutKey) : nullptr;
        if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &timeout_);
        }
    }
    ADMHTTPResponse* performRequest(ADMHTTPRequest* request, CFErrorRef* error) override {
        CFErrorRef e = nullptr;
        ADMHTTPResponse* response = nullptr;
        // The device serves its documents on its data-model channel only.
        if (!channel_ || !CFEqual(channel_, kDMNUDMChannelName)) {
            // A channel name that was not set is refused in the same way as a wrong one.
            e = DMCreateConfigurationError(kDMConfigurationErrorNotSupported, CFSTR("The device has no such channel"), 0);
        } else if (request == nullptr) {
            e = DMCreateConfigurationError(kDMConfigurationErrorBadAnswer, CFSTR("No request"), 0);
        } else {
            Exchange x;
            x.host = host();
            x.method = Text(request->method());
            x.path = Text(request->URL());
            // Here the request itself decides between HTTP and HTTPS, unlike in Ask with its
            // default.
            x.secure = request->requiresSecureTransport();
            // A timeout of 0 or less from the parameters falls back to 30 seconds; 2.5 is used as
            // it is.
            x.timeout = timeout_ > 0 ? timeout_ : kManagementTimeout;
            if (request->body()) {
                x.body.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(request->body())),
                              static_cast<size_t>(CFDataGetLength(request->body())));
                x.contentType = Text(request->contentType());
            }
            Answer a = qv::dmweb::Perform(x);
            // Only a failed transfer is an error here. A 404 or 500 comes back as a response with
            // that status, because the caller asked for the plain HTTP result and has to judge it.
            if (a.error != 0) {
                e = CopyErrorOf(a, "The device's request");
            } else {
                CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(a.body.data()),
                                              static_cast<CFIndex>(a.body.size()));
                CFStringRef type = NewString(a.contentType);
                response = NSAutorelease(ADMHTTPResponse::alloc()->initWithStatusCode(a.status, data, type));
                // These releases balance the two creations above; the response is autoreleased and
                // is the only thing handed out.
                CFRelease(data);
                CFRelease(type);
            }
        }
        if (error) {
            *error = e;
        } else if (e) {
            CFRelease(e);
        }
        return response;
    }

private:
    NSRef<CFStringRef> channel_;
    double timeout_ = kManagementTimeout;
};

const NSClass& DMWebHTTPAccessProvider::classObject() {
    static const NSClass c = NSClass::make<DMWebHTTPAccessProvider, DMWebObject>("DMWebHTTPAccessProvider")
                                 .conformsTo(ADMHTTPAccessProvider::protocol())
                                 .conformsTo(ADMInterfaceInitialization::protocol());
    return c;
}
QV_REGISTER_CLASS(DMWebHTTPAccessProvider);

} // namespace
