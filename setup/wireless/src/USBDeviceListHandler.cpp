// USB arrivals and removals from udev's monitor, delivered on a run loop.
//
// A watcher thread only waits on the monitor's descriptor; every udev call happens on the run loop's
// thread, in the source's perform, which drains the monitor and lets the watcher wait again.

#include <airjoin/USBDeviceListHandler.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

#include <libudev.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The caller owns the result. Null input gives null, which lets SetString leave out an attribute
// the device does not have.
CFStringRef CreateString(const char* s) {
    return s ? CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8) : nullptr;
}

// Parses a sysfs attribute, written in hex and possibly ending in a newline: "00ff\n" gives 255.
// Null, empty text or a stray character, as in "12g4", gives -1, which no USB id can be.
long HexValue(const char* s) {
    if (s == nullptr || *s == '\0') {
        return -1;
    }
    char* end = nullptr;
    long v = std::strtol(s, &end, 16);
    return *end == '\0' || *end == '\n' ? v : -1;
}

// A null value leaves the key out of the dictionary. The local reference is released because the
// dictionary retains what it stores.
void SetString(CFMutableDictionaryRef d, CFStringRef key, const char* value) {
    if (CFStringRef s = CreateString(value)) {
        CFDictionarySetValue(d, key, s);
        CFRelease(s);
    }
}

void SetNumber(CFMutableDictionaryRef d, CFStringRef key, long value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &value);
    CFDictionarySetValue(d, key, n);
    CFRelease(n);
}

// The device's record for an arrival, or null for another maker's device or one without a vendor id.
CFMutableDictionaryRef CreateRecord(struct udev_device* dev) {
    // The usb subsystem also lists a device's interfaces; without this test one plug could count
    // several times.
    const char* type = udev_device_get_devtype(dev);
    if (type == nullptr || std::string(type) != "usb_device") {
        return nullptr;
    }
    long vendor = HexValue(udev_device_get_sysattr_value(dev, kSTKVendorID));
    if (vendor != kSTKQVVendorID) {
        return nullptr;
    }
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    SetNumber(d, CFSTR("idVendor"), vendor);
    long product = HexValue(udev_device_get_sysattr_value(dev, kSTKProductID));
    if (product >= 0) {
        SetNumber(d, CFSTR("idProduct"), product);
    }
    const char* productName = udev_device_get_sysattr_value(dev, kSTKUSBProductNameOfIORegistry);
    // One sysfs product name serves as both model and service name.
    SetString(d, kSTKModelName, productName);
    SetString(d, kSTKServiceName, productName);
    SetString(d, kSTKVendorName, udev_device_get_sysattr_value(dev, kSTKUSBVendorNameOfIORegistry));
    SetString(d, kSTKSerialNumber, udev_device_get_sysattr_value(dev, kSTKUSBSerialNumber));
    SetNumber(d, kSTKConnectionType, 1);
    // The strings passed are borrowed from the dictionary, and a missing one arrives as null.
    // Without a vendor or model there is no URI, and the record goes out without that entry.
    CFStringRef uri = STKUSBDeviceURI(static_cast<CFStringRef>(CFDictionaryGetValue(d, kSTKVendorName)),
                                      static_cast<CFStringRef>(CFDictionaryGetValue(d, kSTKModelName)),
                                      static_cast<CFStringRef>(CFDictionaryGetValue(d, kSTKSerialNumber)));
    if (uri != nullptr) {
        CFDictionarySetValue(d, kSTKDeviceURI, uri);
    }
    return d;
}

// The one registration of the process.
class Registration {
public:
    // Takes over the udev context and the monitor; the destructor drops both references. The
    // source joins the current run loop, so this must run on the thread that is to receive the
    // reports.
    Registration(USBDeviceListHandler* handler, struct udev* udev, struct udev_monitor* monitor)
        : handler_(handler), udev_(udev), monitor_(monitor) {
        CFRunLoopSourceContext context{};
        context.info = this;
        context.perform = [](void* info) { static_cast<Registration*>(info)->drain(); };
        source_ = CFRunLoopSourceCreate(nullptr, 0, &context);
        runLoop_ = CFRunLoopGetCurrent();
        CFRunLoopAddSource(runLoop_, source_, kCFRunLoopDefaultMode);
        if (pipe2(stop_, O_CLOEXEC) != 0) {
            stop_[0] = stop_[1] = -1;
        }
        // Started last: the watcher uses the source, the run loop and the pipe as soon as it runs.
        watcher_ = std::thread([this] { watch(); });
    }

    // The watcher can be blocked in two places, so both are woken: the flag and the notify end its
    // wait for a drain, and the byte in the pipe ends its poll.
    ~Registration() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (stop_[1] >= 0) {
            char c = 0;
            (void)!write(stop_[1], &c, 1);
        }
        // Joined before anything is torn down, since the watcher still uses the source, the
        // descriptors and the monitor until it returns.
        watcher_.join();
        CFRunLoopSourceInvalidate(source_);
        CFRelease(source_);
        for (int fd : stop_) {
            if (fd >= 0) {
                close(fd);
            }
        }
        // The map owns one reference to each stored record.
        for (auto& [path, record] : known_) {
            CFRelease(record);
        }
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }

    // The devices already present, as arrivals. The registration may be gone when it returns.
    void reportPresent() {
        struct udev_enumerate* e = udev_enumerate_new(udev_);
        if (e == nullptr) {
            return;
        }
        udev_enumerate_add_match_subsystem(e, "usb");
        udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(e);
        // Callbacks run from here on. The flag makes a stop requested by one of them wait until
        // the walk is over, instead of deleting this object beneath it.
        draining_ = true;
        struct udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            struct udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (dev != nullptr) {
                // After a stop, the remaining devices are released without being reported.
                if (!stopAfterDrain_) {
                    arrived(dev);
                }
                udev_device_unref(dev);
            }
        }
        udev_enumerate_unref(e);
        draining_ = false;
        // Nothing of the object may be touched after this, here or in the caller.
        if (stopAfterDrain_) {
            delete this;
        }
    }

    // Stopping from inside a report (the callback stops or restarts discovery) ends the registration
    // once the report returned.
    bool stopFromReport() {
        // False means no report is running and the caller must delete the registration. True means
        // it will delete itself at the end of the current walk or drain.
        if (!draining_) {
            return false;
        }
        stopAfterDrain_ = true;
        return true;
    }

private:
    void watch() {
        int fd = udev_monitor_get_fd(monitor_);
        for (;;) {
            struct pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // Waits without a timeout for either a udev event or the stop byte.
            int r = poll(p, 2, -1);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r < 0 || (p[1].revents & POLLIN) != 0) {
                return;
            }
            if ((p[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
                continue;
            }
            // Let the run loop drain, and wait until it has before looking again.
            std::unique_lock<std::mutex> guard(lock_);
            // Set under the lock before signalling. drain() clears it under the same lock, which
            // is not free until the wait below begins, so the clearing cannot come too early and
            // be lost.
            pending_ = true;
            CFRunLoopSourceSignal(source_);
            CFRunLoopWakeUp(runLoop_);
            // Without this wait the descriptor would still be readable and the loop would spin
            // until the run loop got round to draining. The predicate also covers spurious
            // wakeups.
            wake_.wait(guard, [this] { return !pending_ || stopping_; });
            if (stopping_) {
                return;
            }
        }
    }

    void drain() {
        // Catches autoreleased objects made during the drain, such as the URI strings.
        NSAutoreleasePool pool;
        draining_ = true;
        // Takes events until the monitor has no more, checking before each one that no callback
        // has asked to stop.
        while (!stopAfterDrain_) {
            struct udev_device* dev = udev_monitor_receive_device(monitor_);
            if (dev == nullptr) {
                break;
            }
            const char* action = udev_device_get_action(dev);
            std::string a = action ? action : "";
            // Actions other than these two, such as "change" or "bind", are read and dropped.
            if (a == "add") {
                arrived(dev);
            } else if (a == "remove") {
                left(dev);
            }
            udev_device_unref(dev);
        }
        draining_ = false;
        // The watcher is still waiting here with pending_ set; the destructor releases it through
        // stopping_. The return keeps the deleted object's lock from being used below.
        if (stopAfterDrain_) {
            delete this;
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Lets the watcher poll again. An event that came in after the last read leaves the
            // descriptor readable, so the next poll returns at once and nothing is missed.
            pending_ = false;
        }
        wake_.notify_all();
    }

    void arrived(struct udev_device* dev) {
        CFMutableDictionaryRef record = CreateRecord(dev);
        if (record == nullptr) {
            return;
        }
        // A device already reported (found by the start's walk and announced again, or announced
        // twice) is reported once.
        std::string path = udev_device_get_syspath(dev);
        if (known_.count(path) != 0) {
            CFRelease(record);
            return;
        }
        // Stored before the callback runs and before the connection status is added. This copy is
        // what left() reports from later.
        known_[path] = CFDictionaryCreateCopy(nullptr, record);
        CFDictionarySetValue(record, kSTKConnectionStatusOfDevice, kCFBooleanTrue);
        // The callback borrows the record, which is released right after; a receiver that needs it
        // longer must retain it.
        handler_->report(record);
        CFRelease(record);
    }

    // A device that left has no attributes any more: it is told by what it was when it arrived.
    void left(struct udev_device* dev) {
        // Devices that arrived() filtered out were never stored, so their removal passes silently.
        auto it = known_.find(udev_device_get_syspath(dev));
        if (it == known_.end()) {
            return;
        }
        // Copied before the stored record is released, and erased before the report. Plugging,
        // unplugging and replugging at one path thus gives connected, disconnected, connected.
        CFMutableDictionaryRef record = CFDictionaryCreateMutableCopy(nullptr, 0, it->second);
        CFRelease(it->second);
        known_.erase(it);
        CFDictionarySetValue(record, kSTKConnectionStatusOfDevice, kCFBooleanFalse);
        handler_->report(record);
        CFRelease(record);
    }

    // Not owned: the handler must outlive the registration.
    USBDeviceListHandler* handler_;
    struct udev* udev_;
    struct udev_monitor* monitor_;
    CFRunLoopSourceRef source_ = nullptr;
    CFRunLoopRef runLoop_ = nullptr;
    int stop_[2] = {-1, -1};
    std::thread watcher_;
    std::mutex lock_;
    std::condition_variable wake_;
    // Guarded by lock_, as is stopping_. True from the watcher's signal until the drain has
    // finished.
    bool pending_ = false;
    bool stopping_ = false;
    bool draining_ = false; // only on the run loop's thread
    bool stopAfterDrain_ = false;
    std::map<std::string, CFDictionaryRef> known_; // only on the run loop's thread
};

// Guards the global pointer, not the registration's contents.
std::mutex gRegistrationLock;
Registration* gRegistration = nullptr;

// Takes the pointer away under the lock, so a second stop finds null and does nothing. Deletion
// happens outside the lock because the destructor waits for the watcher thread.
void StopRegistration() {
    Registration* r;
    {
        std::lock_guard<std::mutex> guard(gRegistrationLock);
        r = gRegistration;
        gRegistration = nullptr;
    }
    if (r != nullptr && !r->stopFromReport()) {
        delete r;
    }
}

} // namespace

const NSClass& USBDeviceListHandler::classObject() {
    static const NSClass c = NSClass::make<USBDeviceListHandler, NSObject>("USBDeviceListHandler");
    return c;
}

USBDeviceListHandler::~USBDeviceListHandler() = default;

int USBDeviceListHandler::setUSBDiscoveryCallback(void* caller, USBDeviceListCallback callback) {
    // A null callback is ignored and the earlier pair stays in place; the result is 0 either way.
    if (callback != nullptr) {
        mCalleridentification = caller;
        mUSBDeviceListCallback = callback;
    }
    return 0;
}

int USBDeviceListHandler::startUSBDiscovery() {
    // The process has one registration, so starting replaces the earlier one, even that of another
    // handler.
    StopRegistration();
    struct udev* udev = udev_new();
    if (udev == nullptr) {
        std::printf("ERR: Couldn't create a master IOKit Port(%08x)\n", static_cast<unsigned>(errno));
        return kUSBDiscoveryNoContext;
    }
    struct udev_monitor* monitor = udev_monitor_new_from_netlink(udev, "udev");
    // Receiving is enabled before present devices are listed, so one plugged in meanwhile cannot
    // slip between the two; if both see it, arrived() drops the repeat.
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        std::printf("Can't create a USB matching dictionary\n");
        if (monitor != nullptr) {
            udev_monitor_unref(monitor);
        }
        udev_unref(udev);
        return kUSBDiscoveryNoMonitor;
    }
    // From here the registration owns the context and the monitor; the error paths above had to
    // release them themselves.
    auto* registration = new Registration(this, udev, monitor);
    {
        std::lock_guard<std::mutex> guard(gRegistrationLock);
        // Published before the first report, so a callback that stops discovery finds this
        // registration.
        gRegistration = registration;
    }
    // The object may have deleted itself by the time this returns, so it is not used again.
    registration->reportPresent();
    return 0;
}

int USBDeviceListHandler::stopUSBDiscovery() {
    StopRegistration();
    return 0;
}

// The dictionary is borrowed for the length of the call; without a callback the report is dropped.
void USBDeviceListHandler::report(CFDictionaryRef device) {
    if (mUSBDeviceListCallback != nullptr) {
        mUSBDeviceListCallback(mCalleridentification, device);
    }
}

CFStringRef STKUSBDeviceURI(CFStringRef vendorName, CFStringRef productName, CFStringRef serialNumber) {
    if (vendorName == nullptr || productName == nullptr) {
        return nullptr;
    }
    auto escape = [](CFStringRef s) {
        std::string out;
        // Bytes are taken as unsigned, so those of 0x80 and above shift to a digit from 0 to 15.
        // Letters, digits and "-_.~" stay as they are.
        for (unsigned char c : qv::cf::UTF8(s)) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += QVHexDigit(c >> 4, true);
                out += QVHexDigit(c & 0xF, true);
            }
        }
        return out;
    };
    std::string uri =
        "usb://" + escape(vendorName) + "/" + escape(productName) + "?serial=" + escape(serialNumber);
    CFStringRef s = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
    return static_cast<CFStringRef>(CFAutorelease(s));
}
