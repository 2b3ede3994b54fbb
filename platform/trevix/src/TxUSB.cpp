// The maker's USB printers through libudev, and jobs through the CUPS usb backend.

#include <trevix/QVTrevix.h>
#include <trevix/TxUSB.h>

#include <foundation/NSAutoreleasePool.h>

#include <corefoundation/QVHexDigits.h>

#include <libudev.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace trevix {
namespace {

// Finds the maker's printers through udev, watches them come and go, and feeds bytes to one
// through a CUPS backend process. FromDevice turns a udev device into a USBPrinter, for the
// one-time listing as well as for UdevDiscovery, whose thread first reports what is present and
// then follows the monitor. The URI built from the USB strings identifies a printer, and
// comparisons go through its canonical form. SendThroughBackend works apart from discovery: it
// blocks its caller while it spawns the backend, writes the data into a pipe and turns the exit
// status into a framework result.
std::string Attribute(struct udev_device* dev, const char* name) {
    const char* v = udev_device_get_sysattr_value(dev, name);
    std::string s = v ? v : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

// Text that is empty or has anything left after the digits gives 0; "1a2b" gives 6699.
unsigned Hex(const std::string& s) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 16);
    return s.empty() || *end != '\0' ? 0 : static_cast<unsigned>(v);
}

// Changes just the ASCII letters, so the result does not depend on the process's locale and bytes
// of UTF-8 text stay as they are.
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to keep and becomes "".
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string Escape(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned so that bytes above 127 give valid indexes into kHex. A space becomes
    // "%20", and the two bytes C3 A9 become "%C3%A9". Escaping "/" and "?" keeps names from being
    // read as separators of the URI.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// The IEEE 1284 device ID of the printer interface below the device, "" when none shows one.
std::string DeviceIDBelow(struct udev_device* dev) {
    // The device itself is asked first; if it has no ID, the devices below it are searched and the
    // first ID found is taken.
    std::string id = Attribute(dev, "ieee1284_id");
    if (!id.empty()) {
        return id;
    }
    struct udev_enumerate* e = udev_enumerate_new(udev_device_get_udev(dev));
    if (e == nullptr) {
        return "";
    }
    udev_enumerate_add_match_parent(e, dev);
    udev_enumerate_scan_devices(e);
    struct udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        struct udev_device* child =
            udev_device_new_from_syspath(udev_device_get_udev(dev), udev_list_entry_get_name(entry));
        // A device may be gone between the scan and this call, which then gives null.
        if (child != nullptr) {
            id = Attribute(child, "ieee1284_id");
            udev_device_unref(child);
        }
        if (!id.empty()) {
            break;
        }
    }
    udev_enumerate_unref(e);
    return id;
}

// Writes to out only when it answers true. The type is checked first because the interfaces of a
// USB device are udev devices too, and one printer would otherwise be looked at several times.
bool FromDevice(struct udev_device* dev, USBPrinter* out) {
    const char* type = udev_device_get_devtype(dev);
    if (type == nullptr || std::strcmp(type, "usb_device") != 0) {
        return false;
    }
    USBPrinter p;
    p.vendorID = Hex(Attribute(dev, "idVendor"));
    if (p.vendorID != QV_TREVIX_USB_VENDOR_ID) {
        return false;
    }
    p.syspath = udev_device_get_syspath(dev);
    p.productID = Hex(Attribute(dev, "idProduct"));
    p.manufacturer = Attribute(dev, "manufacturer");
    p.product = Attribute(dev, "product");
    p.serial = Attribute(dev, "serial");
    if (p.manufacturer.empty() || p.product.empty()) {
        return false; // no URI names it
    }
    // Done after the cheaper checks, since it may scan the devices below this one.
    p.deviceID = DeviceIDBelow(dev);
    p.uri = USBDeviceURI(p.manufacturer, p.product, p.serial);
    *out = std::move(p);
    return true;
}

// An empty value leaves the dictionary as it is, so what the caller had under the key stays. Text
// that is not valid UTF-8 gives a null string and is skipped as well.
void SetText(CFMutableDictionaryRef d, CFStringRef key, const std::string& value) {
    if (value.empty()) {
        return;
    }
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(value.data()),
                                            static_cast<CFIndex>(value.size()), kCFStringEncodingUTF8, false);
    if (s != nullptr) {
        CFDictionarySetValue(d, key, s);
        CFRelease(s);
    }
}

// One discovery with its thread. The object owns the udev handles and both ends of the stop pipe,
// and it is freed either by stop, after joining the thread, or by the thread itself when stop was
// called from a report.
class UdevDiscovery : public USBDiscovery {
public:
    UdevDiscovery(struct udev* udev, struct udev_monitor* monitor, int stopRead, int stopWrite, Report report)
        : udev_(udev), monitor_(monitor), stopRead_(stopRead), stopWrite_(stopWrite),
          report_(std::move(report)) {}

    void run() {
        // The new thread waits for this lock at the top of body, so thread_ is assigned before a
        // report can call stop, which compares thread ids. Reports may begin before start has
        // returned to its caller.
        std::lock_guard<std::mutex> hold(startLock_);
        thread_ = std::thread([this] { body(); });
    }

    void stop() override {
        // Set before the pipe is written, so the thread finds it true when the byte wakes it.
        stopping_ = true;
        char c = 0;
        (void)!::write(stopWrite_, &c, 1);
        // A thread cannot join itself, so a stop from inside a report leaves the freeing to the
        // end of body.
        if (std::this_thread::get_id() == thread_.get_id()) {
            // From a report: the thread ends once it returns, and frees what it used.
            orphaned_ = true;
            thread_.detach();
            return;
        }
        // Waits for a report still running on the thread; the caller must therefore not hold a
        // lock which that report needs.
        thread_.join();
        release();
        delete this;
    }

private:
    // Must run once, when the thread no longer uses the monitor or the pipe: after the join, or as
    // the thread's last act before the delete.
    void release() {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
        ::close(stopRead_);
        ::close(stopWrite_);
    }

    void tell(const USBPrinter& p, bool arrived) {
        // Once stop has begun no further report starts, even if the scan or the monitor still
        // delivers devices.
        if (!stopping_) {
            NSAutoreleasePool pool;
            report_(p, arrived);
        }
    }

    void arrived(struct udev_device* dev) {
        USBPrinter p;
        // A printer found by the scan can also have an "add" event waiting in the monitor; the
        // check by syspath keeps it from being reported twice.
        if (!FromDevice(dev, &p) || known_.count(p.syspath) != 0) {
            return;
        }
        // Recorded before the report, because its removal can be told only from this copy.
        known_[p.syspath] = p;
        tell(p, true);
    }

    // A device that left has no attributes any more: it is told by what it was when it came.
    void left(struct udev_device* dev) {
        auto it = known_.find(udev_device_get_syspath(dev));
        if (it == known_.end()) {
            return;
        }
        // Copied out because erasing the entry destroys the original. The entry goes so that a
        // printer plugged in again at the same syspath counts as a new arrival.
        USBPrinter p = it->second;
        known_.erase(it);
        tell(p, false);
    }

    void body() {
        {
            std::lock_guard<std::mutex> started(startLock_); // thread_ is set
        }
        // start enabled the monitor before this scan, so a printer that arrives during the scan
        // waits as an event and is not lost.
        struct udev_enumerate* e = udev_enumerate_new(udev_);
        if (e != nullptr) {
            udev_enumerate_add_match_subsystem(e, "usb");
            udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
            udev_enumerate_scan_devices(e);
            struct udev_list_entry* entry;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
                struct udev_device* dev =
                    udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
                if (dev != nullptr) {
                    arrived(dev);
                    udev_device_unref(dev);
                }
            }
            udev_enumerate_unref(e);
        }
        int fd = udev_monitor_get_fd(monitor_);
        while (!stopping_) {
            struct pollfd p[2] = {{fd, POLLIN, 0}, {stopRead_, POLLIN, 0}};
            // No time limit: the thread sleeps until udev has an event or stop writes its byte,
            // which is why the pipe is watched too.
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r < 0 || (p[1].revents & POLLIN) != 0) {
                break;
            }
            // One wake-up can stand for several events, so they are taken until the monitor has
            // none left. stopping_ is looked at each time, as a report may have called stop.
            while (!stopping_) {
                struct udev_device* dev = udev_monitor_receive_device(monitor_);
                if (dev == nullptr) {
                    break;
                }
                const char* action = udev_device_get_action(dev);
                // Actions other than "add" and "remove" are dropped, so a change to a known
                // printer is not reported.
                if (action != nullptr && std::strcmp(action, "add") == 0) {
                    arrived(dev);
                } else if (action != nullptr && std::strcmp(action, "remove") == 0) {
                    left(dev);
                }
                udev_device_unref(dev);
            }
        }
        // Set only when stop was called on this thread. Otherwise the object is left alone here,
        // since stop still has to join the thread and then frees it.
        if (orphaned_) {
            release();
            delete this;
        }
    }

    struct udev* udev_;
    struct udev_monitor* monitor_;
    // The two ends of the stop pipe: stop writes a byte to one, and the poll in body watches the
    // other.
    int stopRead_, stopWrite_;
    Report report_;
    std::mutex startLock_;
    std::thread thread_;
    // Atomic because stop may set it from another thread while the discovery thread reads it
    // between events.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> orphaned_{false};
    std::map<std::string, USBPrinter> known_; // the thread's own
};

} // namespace

std::map<std::string, std::string> DeviceIDFields(const std::string& deviceID) {
    static const std::map<std::string, std::string> kLong = {
        {"MANUFACTURER", "MFG"}, {"MODEL", "MDL"}, {"COMMAND SET", "CMD"}, {"SERIALNUMBER", "SN"}};
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at < deviceID.size()) {
        size_t end = deviceID.find(';', at);
        if (end == std::string::npos) {
            // The last field may lack its semicolon; it then runs to the end of the text.
            end = deviceID.size();
        }
        std::string pair = deviceID.substr(at, end - at);
        // Split at the first colon, so a value may contain colons. A piece without a colon is
        // skipped.
        size_t colon = pair.find(':');
        if (colon != std::string::npos) {
            std::string key = Upper(Trim(pair.substr(0, colon)));
            auto folded = kLong.find(key);
            if (folded != kLong.end()) {
                key = folded->second;
            }
            // The first of two equal keys wins, and that is judged after folding:
            // "MFG:A;MANUFACTURER:B;" gives MFG the value "A".
            if (!key.empty() && fields.count(key) == 0) {
                fields[key] = Trim(pair.substr(colon + 1));
            }
        }
        at = end + 1;
    }
    return fields;
}

std::map<std::string, std::string> USBPrinter::deviceIDFields() const {
    return DeviceIDFields(deviceID);
}

std::string USBPrinter::backendURI() const {
    auto f = deviceIDFields();
    // Maker and model are taken from the device ID together or not at all, so the URI does not mix
    // its names with the USB strings. The serial comes from the USB string in both cases.
    if (f.count("MFG") != 0 && f.count("MDL") != 0 && !f["MFG"].empty() && !f["MDL"].empty()) {
        return USBDeviceURI(f["MFG"], f["MDL"], serial);
    }
    return uri;
}

std::string USBDeviceURI(const std::string& manufacturer, const std::string& product,
                         const std::string& serial) {
    // The query is written even without a serial, so a printer that has none gets a URI ending in
    // "?serial=".
    return "usb://" + Escape(manufacturer) + "/" + Escape(product) + "?serial=" + Escape(serial);
}

std::string CanonicalDeviceURI(const std::string& uri) {
    std::string out;
    for (size_t i = 0; i < uri.size(); ++i) {
        char c = uri[i];
        // An escape needs two more characters after the "%". Near the end of the text both values
        // are -1 and the "%" is kept as it stands.
        int high = i + 2 < uri.size() ? QVHexDigitValue(static_cast<unsigned char>(uri[i + 1])) : -1;
        int low = i + 2 < uri.size() ? QVHexDigitValue(static_cast<unsigned char>(uri[i + 2])) : -1;
        if (c == '%' && high >= 0 && low >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, which is "/". Decoding comes before lowering, so
            // "%41", "A" and "a" all end as "a". An escaped slash and a plain one become equal, so
            // the result is for comparing, not for taking apart.
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool SameDeviceURI(const std::string& a, const std::string& b) {
    return CanonicalDeviceURI(a) == CanonicalDeviceURI(b);
}

// A snapshot made with a udev context of its own, independent of any running discovery. It is
// empty both when no printer is there and when udev cannot be reached.
std::vector<USBPrinter> USBPrintersPresent() {
    std::vector<USBPrinter> found;
    struct udev* udev = udev_new();
    if (udev == nullptr) {
        return found;
    }
    struct udev_enumerate* e = udev_enumerate_new(udev);
    if (e != nullptr) {
        udev_enumerate_add_match_subsystem(e, "usb");
        udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(e);
        struct udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            struct udev_device* dev = udev_device_new_from_syspath(udev, udev_list_entry_get_name(entry));
            USBPrinter p;
            if (dev != nullptr && FromDevice(dev, &p)) {
                // Moving p out is fine because each turn of the loop declares a new one.
                found.push_back(std::move(p));
            }
            if (dev != nullptr) {
                udev_device_unref(dev);
            }
        }
        udev_enumerate_unref(e);
    }
    udev_unref(udev);
    return found;
}

bool USBPrinterWithURI(const std::string& uri, USBPrinter* out) {
    // Lists the printers afresh at each call, so the answer reflects what is plugged in now. If
    // two share a URI, as twins without serials do, the first one listed is taken; out is
    // untouched when none matches.
    for (USBPrinter& p : USBPrintersPresent()) {
        if (SameDeviceURI(p.uri, uri)) {
            *out = std::move(p);
            return true;
        }
    }
    return false;
}

void FillDeviceInformation(const USBPrinter& printer, CFMutableDictionaryRef info) {
    auto fields = printer.deviceIDFields();
    // The caller's own spelling of the URI is kept, so it still matches what the caller knows the
    // device by. The other fields are overwritten when the printer has a value for them.
    if (!CFDictionaryContainsKey(info, kTvxDeviceURI)) {
        SetText(info, kTvxDeviceURI, printer.uri);
    }
    SetText(info, kTvxModelName, printer.product);
    SetText(info, kTvxVendorName, printer.manufacturer);
    SetText(info, kTvxSerialNumber, printer.serial);
    // A device ID without a CMD field yields an empty text here, which SetText skips.
    SetText(info, kTvxDeviceCapabilitiesString, fields["CMD"]);
    int type = kTvxConnectionUSB;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &type);
    CFDictionarySetValue(info, kTvxConnectionType, n);
    CFRelease(n);
    CFDictionarySetValue(info, kTvxConnectionStatus, kCFBooleanTrue);
    CFStringRef uri = CFStringCreateWithCString(nullptr, printer.uri.c_str(), kCFStringEncodingUTF8);
    CFStringRef name = CFStringCreateWithCString(nullptr, printer.product.c_str(), kCFStringEncodingUTF8);
    TxDevice* device = TxDevice::newDevice(uri, name, kTvxConnectionUSB);
    CFDictionarySetValue(info, kTvxDevice, NSId(device));
    // The dictionary holds the device from here on; this gives up the reference that newDevice
    // returned.
    device->release();
    CFRelease(uri);
    CFRelease(name);
}

USBDiscovery* USBDiscovery::start(Report report) {
    struct udev* udev = udev_new();
    if (udev == nullptr) {
        return nullptr;
    }
    // The "udev" source sends events after udev's rules have run, so the device's properties are
    // in place when an arrival is read.
    struct udev_monitor* monitor = udev_monitor_new_from_netlink(udev, "udev");
    int stop[2] = {-1, -1};
    // The filter is set before receiving is enabled, so events of other subsystems do not queue
    // up. The pipe comes last: if it fails there are no ends to close, and if an earlier step
    // fails it was not made.
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0 || pipe2(stop, O_CLOEXEC) != 0) {
        if (monitor != nullptr) {
            udev_monitor_unref(monitor);
        }
        udev_unref(udev);
        return nullptr;
    }
    // From here the object owns udev, the monitor and the pipe, and releases them when it stops.
    auto* d = new UdevDiscovery(udev, monitor, stop[0], stop[1], std::move(report));
    d->run();
    return d;
}

int SendThroughBackend(const std::string& backendPath, const USBPrinter& printer, const uint8_t* bytes,
                       uint64_t length, const Progress& progress, double stallSeconds) {
    int in[2];
    // Close-on-exec keeps the child from inheriting the write end. If it held one, its input would
    // never end, even after this process had closed its own.
    if (pipe2(in, O_CLOEXEC) != 0) {
        return kTvxDeviceFailure;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard input does not carry the close-on-exec flag, so it stays open in the
    // backend.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts with default signal handling, whatever this process changed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string uri = printer.backendURI();
    // The backend is given the name of the user this process runs as, with "root" when the account
    // has no entry.
    struct passwd* pw = getpwuid(geteuid());
    std::string user = pw && pw->pw_name ? pw->pw_name : "root";
    std::string deviceURI = "DEVICE_URI=" + uri;
    // This list replaces the whole environment, so nothing of this process's variables reaches the
    // backend.
    const char* env[] = {deviceURI.c_str(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                         "CONTENT_TYPE=application/octet-stream", nullptr};
    // A CUPS backend takes the URI as its own name, then job id, user, title, number of copies and
    // options. With no file name after them it reads the job from standard input.
    const char* argv[] = {uri.c_str(), "1", user.c_str(), "firmware", "1", "", nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, backendPath.c_str(), &actions, &attributes, const_cast<char**>(argv),
                              const_cast<char**>(env));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(in[1]);
        return kTvxDeviceFailure;
    }
    // A backend that stops reading must not end this process with SIGPIPE: the signal is held on this
    // thread while it writes, and one that came is taken back.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    // A pipe that polls as writable may have less room than a block. Without this flag the write
    // would wait for the rest, and the stall check below would not run meanwhile.
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
    constexpr uint64_t kBlock = 64 * 1024;
    uint64_t written = 0;
    bool stalled = false, broken = false;
    auto lastMove = std::chrono::steady_clock::now();
    // No data means no turn of the loop and no progress call; the backend then gets an empty
    // input.
    while (written < length) {
        struct pollfd p {
            in[1], POLLOUT, 0
        };
        // Wakes at least every 200 ms, so a backend that takes nothing is noticed soon after
        // stallSeconds have passed.
        int r = ::poll(&p, 1, 200);
        if (r < 0 && errno != EINTR) {
            broken = true;
            break;
        }
        // On the write end this means the backend has closed its input or ended. Its exit status
        // is still read below, since it may say that the printer is busy.
        if (r > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) {
            broken = true;
            break;
        }
        if (r > 0 && (p.revents & POLLOUT) != 0) {
            ssize_t n =
                ::write(in[1], bytes + written, static_cast<size_t>(std::min(kBlock, length - written)));
            if (n > 0) {
                written += static_cast<uint64_t>(n);
                // The clock restarts whenever bytes are taken, so stallSeconds limits a pause and
                // not the whole transfer.
                lastMove = std::chrono::steady_clock::now();
                if (progress) {
                    // Called on this thread between writes, with SIGPIPE blocked; a slow callback
                    // holds up the transfer.
                    progress(written, length);
                }
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                broken = true;
                break;
            }
        }
        // Reached when nothing was written in this turn: a timeout, an interrupted call or a full
        // pipe.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - lastMove).count() >
            stallSeconds) {
            stalled = true;
            break;
        }
    }
    ::close(in[1]);
    struct timespec zero {};
    // Takes back a pending SIGPIPE without waiting. It has to happen before the old mask returns,
    // or the signal would be delivered at that moment.
    while (sigtimedwait(&pipeSignal, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    int status = 0;
    if (stalled) {
        // A stalled backend may ignore gentler signals. The waitpid after the kill collects it, so
        // no zombie process is left.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return kTvxDeviceFailure;
    }
    // Once its input has ended it has as long again to finish.
    auto waitStart = std::chrono::steady_clock::now();
    for (;;) {
        // WNOHANG returns at once while the backend still runs, which lets this loop keep its own
        // time limit and look again every 10 ms.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count() >
            stallSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kTvxDeviceFailure;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A backend ended by a signal has no exit status to interpret and counts as a failure.
    if (!WIFEXITED(status)) {
        return kTvxDeviceFailure;
    }
    int code = WEXITSTATUS(status);
    // Judged before broken and written, so a backend that stops reading early because the printer
    // is in use is reported as busy and not as failed.
    if (code == 6 || code == 7) {
        return kTvxDeviceBusy;
    }
    // Exit status 0 is not enough: a backend that ended well without taking all the bytes gives
    // kTvxDeviceFailure.
    return code == 0 && !broken && written == length ? kTvxSuccess : kTvxDeviceFailure;
}

} // namespace trevix
