// A host of the capture framework in a bundle of its own ("com.qv.test.defaultshost"): prints the
// default scan device, and the one that a network queue's discovery selects later.
//   defaults_host [--network-scanner NAME IP SECONDS]: with a live network scanner, and waiting that
//   long for a later choice

#include <capturekit/SCMDeviceOperations.h>

#include <foundation/NSRunLoop.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A null string prints as "(null)", so the printf below gets a valid C string for each field.
std::string UTF8(CFStringRef s) {
    return s == nullptr ? "(null)" : qv::cf::UTF8(s);
}

void Print(const char* when, SCScanDevice* d) {
    if (d == nullptr) {
        std::printf("%s: nil\n", when);
        return;
    }
    // The value stays -1 when the device has no state, which keeps a missing state apart from a
    // real 0.
    int state = -1;
    if (d->state() != nullptr) {
        CFNumberGetValue(d->state(), kCFNumberIntType, &state);
    }
    std::printf("%s: %s|%s|%s|%s|%d|%s\n", when, UTF8(d->deviceName()).c_str(), UTF8(d->modelName()).c_str(),
                UTF8(d->uri()).c_str(), UTF8(d->connectionType()).c_str(), state,
                d->icDeviceRep() ? UTF8(d->icDeviceRep()->name()).c_str() : "-");
    // Output to a pipe is buffered in full, so the flush lets a reader see this line while the
    // host is still waiting.
    std::fflush(stdout);
}

class Listener : public NSObject {
    QV_OBJECT_CLASS(Listener)
public:
    // Called through its selector when a device is selected later; setting done is what ends the
    // wait loop in main.
    void didSelectScanDevice(id device) {
        Print("later", NSObjectCast<SCScanDevice>(device));
        done = true;
    }
    bool done = false;
};

const NSClass& Listener::classObject() {
    // The string is the selector under which the method is found, so it must match the message
    // sent, colon included.
    static const NSClass c = NSClass::make<Listener, NSObject>("DefaultsHostListener")
                                 .method<&Listener::didSelectScanDevice>("didSelectScanDevice:");
    return c;
}

class NetworkScanner : public ICScannerDevice {
    QV_OBJECT_CLASS(NetworkScanner)
public:
    // The fixed TCP/IP transport makes this a network device; main fills in name_ and ip_ before
    // it hands the object over.
    CFStringRef transportType() const override { return ICTransportTypeTCPIP; }
    CFStringRef name() const override { return name_; }
    CFStringRef ipAddress() const override { return ip_; }
    NSRef<CFStringRef> name_, ip_;
};

const NSClass& NetworkScanner::classObject() {
    static const NSClass c = NSClass::make<NetworkScanner, ICScannerDevice>("DefaultsHostNetworkScanner");
    return c;
}

} // namespace

int main(int argc, char** argv) {
    NSAutoreleasePool pool;
    int wait = 0;
    if (argc == 5 && std::strcmp(argv[1], "--network-scanner") == 0) {
        wait = std::atoi(argv[4]);
        NetworkScanner* s = NetworkScanner::alloc();
        s->name_ =
            NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, argv[2], kCFStringEncodingUTF8));
        s->ip_ =
            NSRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, argv[3], kCFStringEncodingUTF8));
        // The scanner is complete and registered before the default device is asked for below.
        ICDeviceBrowser::shared()->addExtraDevice(s);
        s->release();
    }
    Listener* listener = Listener::alloc();
    SCDeviceDefaults* defaults = SCDeviceDefaults::alloc();
    defaults->setDelegate(NSId(listener));
    SCScanDevice* device = defaults->defaultDeviceForScan();
    Print("now", device);
    if (device == nullptr) {
        // Without the option wait is 0, so the deadline has already passed and the loop body does
        // not run.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
        // Short turns of 0.05 s let run loop callbacks arrive while done and the deadline are
        // checked again between them.
        while (!listener->done && std::chrono::steady_clock::now() < until) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
    }
    // The defaults object is released first, so its delegate still exists during this release.
    defaults->release();
    listener->release();
    return 0;
}
