// An implementor plug-in of the discovery tests: a discovery session that reports what the discovery
// parameters script, on the shared discovery thread at the scripted times. The parameter "TestScript" is
// an array of {"URI": text, "After": seconds, "Removed": bool (optional), "Channel": name (optional)};
// an entry whose URI holds "%@" is reported by every session, with its connection type and channel name
// put in. "TestRefuseChannel" names a channel whose session does not start.

#include <devicemodel/ADMServiceDiscoveryBase.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSRunLoop.h>

#include <string>
#include <vector>

namespace {

using qv::cf::UTF8;

// The fallback survives in d when v is null or no CFNumber. The null test must come first, because
// CFGetTypeID needs a real object.
double NumberOr(id v, double fallback) {
    double d = fallback;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &d);
    }
    return d;
}

} // namespace

// A service info of the Bluetooth connection with the scripted URI (owned by the caller).
NSObject* NewScriptedService(const std::string& uri) {
    CFMutableDictionaryRef spec = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFStringRef text = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
    CFDictionarySetValue(spec, kURIProp, text);
    CFDictionarySetValue(spec, kConnectionTypeProp, kBluetoothConnectionType);
    CFDictionarySetValue(spec, kDeviceClassProp, kPrinterDeviceClass);
    NSObject* info = ADMServiceInfoImp::alloc()->initWithSpec(spec);
    // The dictionary was made with the retaining kCFType callbacks, so this gives up just the
    // reference of the create call.
    CFRelease(text);
    CFRelease(spec);
    return info;
}

class TestScriptedSession;

class TestScriptedProvider : public ADMDiscoveryProvider {
    QV_OBJECT_CLASS(TestScriptedProvider)
public:
    // What one timer hands to Fire. The provider pointer is not retained; it stays valid because
    // the provider deletes its reports in stopDiscovery, which its destructor also runs.
    struct Report {
        NSRef<NSObject*> service;
        bool removed;
        TestScriptedProvider* provider;
    };

    // Returns 0 once the timers are set, 5 for the refused channel and 2 when the session has no
    // run loop. Both refusals come before the first timer is made, so a failed start leaves no
    // report behind.
    int32_t startDiscovery(CFStringRef serviceName, CFStringRef scope) override {
        initDiscovery(serviceName, scope);
        CFDictionaryRef params = parameters();
        auto script =
            params ? static_cast<CFArrayRef>(CFDictionaryGetValue(params, CFSTR("TestScript"))) : nullptr;
        auto refuse = params
                          ? static_cast<CFStringRef>(CFDictionaryGetValue(params, CFSTR("TestRefuseChannel")))
                          : nullptr;
        if (refuse != nullptr && CFEqual(refuse, serviceName)) {
            return 5;
        }
        CFRunLoopRef loop = parent()->runloop();
        if (loop == nullptr) {
            return 2;
        }
        std::string type = UTF8(parent()->connectionType());
        std::string channel = UTF8(serviceName);
        // Without a script the count is 0: the session starts and reports nothing.
        for (CFIndex i = 0, n = script ? CFArrayGetCount(script) : 0; i < n; ++i) {
            auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(script, i));
            auto onlyFor = static_cast<CFStringRef>(CFDictionaryGetValue(entry, CFSTR("Channel")));
            if (onlyFor != nullptr && !CFEqual(onlyFor, serviceName)) {
                continue;
            }
            std::string uri = UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(entry, CFSTR("URI"))));
            size_t at = uri.find("%@");
            if (at != std::string::npos) {
                uri.replace(at, 2, type + "/" + channel);
            }
            // A missing value, or one that is not the true boolean, means that the service is
            // announced as present.
            id removed = CFDictionaryGetValue(entry, CFSTR("Removed"));
            auto* report = new Report{NSRef<NSObject*>::adopt(NewScriptedService(uri)),
                                      removed != nullptr && CFEqual(removed, kCFBooleanTrue), this};
            // The retain and release callbacks are null, so the timer does not own the report. It
            // has to outlive the timer's last firing.
            CFRunLoopTimerContext context{0, report, nullptr, nullptr, nullptr};
            // An interval of 0 makes a timer that fires once. Without "After" it is due at once.
            CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
                nullptr,
                CFAbsoluteTimeGetCurrent() + NumberOr(CFDictionaryGetValue(entry, CFSTR("After")), 0), 0, 0,
                0, &Fire, &context);
            timers_.emplace_back(NSRef<CFRunLoopTimerRef>::adopt(timer), report);
            CFRunLoopAddTimer(loop, timer, kCFRunLoopDefaultMode);
        }
        return 0;
    }

    // The order matters: first no timer may start any more, then a running one must end, then the
    // reports can be deleted. A second call finds the list empty and skips all three, which the
    // destructor relies on after a normal stop.
    int32_t stopDiscovery() override {
        for (auto& [timer, report] : timers_) {
            CFRunLoopTimerInvalidate(timer);
        }
        // A report whose timer is firing right now ends before the next action on the same thread runs.
        if (!timers_.empty() && parent() != nullptr) {
            // The action does nothing; locking what performAction returns waits for it to run.
            // Deleting the reports without this wait could pull one away from under Fire.
            if (IDMLock* done = parent()->performAction(&Nothing, nullptr)) {
                done->lock();
                done->unlock();
                done->release();
            }
        }
        for (auto& [timer, report] : timers_) {
            delete report;
        }
        timers_.clear();
        resetDiscovery();
        return 0;
    }

    ~TestScriptedProvider() override { stopDiscovery(); }

private:
    static void Nothing(void*) {}
    // Runs on the thread of the session's run loop. It leaves the report alone afterwards, since
    // stopDiscovery still holds it in the list.
    static void Fire(CFRunLoopTimerRef, void* info) {
        auto* report = static_cast<Report*>(info);
        report->provider->parent()->announceService(report->service, report->removed);
    }

    std::vector<std::pair<NSRef<CFRunLoopTimerRef>, Report*>> timers_;
};

const NSClass& TestScriptedProvider::classObject() {
    static const NSClass c =
        NSClass::make<TestScriptedProvider, ADMDiscoveryProvider>("TestScriptedProvider");
    return c;
}
QV_REGISTER_CLASS(TestScriptedProvider);

class TestScriptedSession : public ADMServiceDiscoveryBase {
    QV_OBJECT_CLASS(TestScriptedSession)
public:
    // The provider is made after the base has taken the name, type and parameters, because
    // startDiscovery reads the last two through its parent.
    NSObject* initWithServiceName(CFStringRef serviceName, CFStringRef connectionType,
                                  CFDictionaryRef parameters) override {
        if (ADMServiceDiscoveryBase::initWithServiceName(serviceName, connectionType, parameters) ==
            nullptr) {
            return nullptr;
        }
        NSRef<ADMDiscoveryProvider*> provider =
            NSRef<ADMDiscoveryProvider*>::adopt(TestScriptedProvider::alloc()->initWithParent(this));
        setDiscovery(provider);
        return this;
    }
    // Stopping comes first, while the session is still whole: a report in progress announces
    // through it, and the provider needs its thread for the wait in stopDiscovery.
    ~TestScriptedSession() override {
        stop();
        setDiscovery(nullptr);
    }
};

const NSClass& TestScriptedSession::classObject() {
    static const NSClass c =
        NSClass::make<TestScriptedSession, ADMServiceDiscoveryBase>("TestScriptedSession");
    return c;
}
QV_REGISTER_CLASS(TestScriptedSession);
