// The network side of the device-services plug-ins: endpoints from Core's service infos and DNS-SD
// discovery, and the data port's PJL exchanges over Core's IP data channel.

#include <txnetwork/TxNetwork.h>

#include <trevix/QVTrevix.h>
#include <trevix/TxUSB.h>

#include <devicemodel/ADMChannelFactoryImp.h>
#include <devicemodel/ADMDuplexDataChannelBase.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>
#include <qvdevicemodel/ADMCoreFactory.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <netdb.h>
#include <thread>

namespace trevix {
namespace {

// Taken when the connection parameters carry no port. A port that is given but falls outside 1 to
// 65535 makes FromParams fail instead.
constexpr int kDefaultDataPort = 9100;
constexpr double kAnswerSeconds = 5;       // a query's answer
constexpr double kImageAnswerSeconds = 30; // the answer after an image, which the device checks first
constexpr double kBlockSeconds = 30;       // one block of an image
// The image goes out in writes of this size, so it is also the step of the progress reports: 20 MB
// makes 80 of them.
constexpr CFIndex kBlock = 256 * 1024;
// Stops ReadAnswer from collecting without end when a device keeps sending but never sends a form
// feed.
constexpr size_t kMaxAnswer = 64 * 1024;
constexpr double kLookupSeconds = 2; // a DNS-SD discovery for one URI
const char kUEL[] = "\x1b%-12345X";

// Null when the bytes are not valid UTF-8. The caller needs an autorelease pool in place and must
// not release the result.
CFStringRef Text(const std::string& s) { // autoreleased
    CFStringRef made = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                               static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
    return made ? static_cast<CFStringRef>(CFAutorelease(made)) : nullptr;
}

// A value such as the port may be stored as a number or as a string; both come out as text, so the
// number 9100 gives "9100".
std::string Param(CFDictionaryRef params, CFStringRef key) {
    CFTypeRef v = params ? CFDictionaryGetValue(params, key) : nullptr;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        long n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
        return std::to_string(n);
    }
    return qv::cf::UTF8(static_cast<CFStringRef>(v));
}

// The endpoint of a service's connection parameters; false without an address.
bool FromParams(CFDictionaryRef params, Endpoint* out) {
    std::string address = Param(params, kIPAddressParam);
    std::string host = Param(params, kHostNameParam);
    // A given address wins, and the host name is looked up only without one. The lookup blocks the
    // calling thread, and the first result is taken.
    if (address.empty() && !host.empty()) {
        struct addrinfo hints {};
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
            char text[INET6_ADDRSTRLEN] = {};
            // NI_NUMERICHOST asks for the address as text instead of a reverse lookup. If the call
            // fails, the zeroed buffer stays empty and the check below turns that into false.
            getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
            address = text;
            freeaddrinfo(found);
        }
    }
    if (address.empty()) {
        return false;
    }
    out->address = address;
    std::string port = Param(params, kIPPortParam);
    out->port = port.empty() ? kDefaultDataPort : std::atoi(port.c_str());
    out->bonjourName = Param(params, kBonjourServiceNameParam);
    out->hostName = host;
    // The range is checked after the fields are written, so on false the caller must not use what
    // is in out.
    return out->port > 0 && out->port <= 65535;
}

// What running discoveries found, by canonical URI.
std::mutex& FoundLock() {
    // Allocated once and never destroyed, so a discovery thread still running at process exit does
    // not meet a destroyed mutex. The map below is kept the same way.
    static auto* lock = new std::mutex();
    return *lock;
}
// Discovery threads write it and ResolveEndpoint reads it from its caller's thread, so FoundLock
// must be held for every access.
std::map<std::string, Endpoint>& Found() {
    static auto* found = new std::map<std::string, Endpoint>();
    return *found;
}
// Both the writers and the reader of Found go through this key, so that different spellings of one
// URI meet in the same entry.
std::string Key(const std::string& uri) {
    return CanonicalDeviceURI(uri);
}

CFArrayRef One(CFStringRef s) { // autoreleased
    const void* v = s;
    return static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, &v, 1, &kCFTypeArrayCallBacks)));
}

// An open channel to the endpoint's data port, or null when nothing accepts the connection.
NSRef<ADMDuplexDataChannelBase*> OpenChannel(const Endpoint& endpoint) {
    NSAutoreleasePool pool;
    // A colon in the address means IPv6, which needs brackets in a URI; without them its colons
    // would run into the one before the port.
    bool six = endpoint.address.find(':') != std::string::npos;
    std::string uri = "socket://" + (six ? "[" + endpoint.address + "]" : endpoint.address) + ":" +
                      std::to_string(endpoint.port) + "/?bidi";
    ADMServiceInfoImp* info = ADMServiceInfoImp::serviceInfoWithURI(Text(uri), kPrinterDeviceClass);
    if (info == nullptr) {
        return nullptr;
    }
    // The factory and the channel come with a reference of their own, which adopt takes over
    // without another retain. The returned channel therefore outlives the pool of this function.
    NSRef<ADMDataChannelFactory*> factory =
        NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
    NSRef<ADMDuplexDataChannelBase*> channel = NSRef<ADMDuplexDataChannelBase*>::adopt(
        factory->newDuplexDataChannelWithServiceInfo(info, kDMPrintChannelName));
    if (!channel || !channel->open()) {
        return nullptr;
    }
    return channel;
}

bool Write(ADMDuplexDataChannelBase* channel, const void* bytes, size_t length, double seconds) {
    NSAutoreleasePool pool;
    // Wraps the caller's buffer without copying it, so the bytes must stay valid during the write.
    // With kCFAllocatorNull as the deallocator, CFRelease leaves the buffer alone.
    CFDataRef data = CFDataCreateWithBytesNoCopy(nullptr, static_cast<const UInt8*>(bytes),
                                                 static_cast<CFIndex>(length), kCFAllocatorNull);
    bool ok = channel->writeData(data, seconds, nullptr);
    CFRelease(data);
    return ok;
}

// The answer up to its form feed (excluded), within the time; false when none came whole.
bool ReadAnswer(ADMDuplexDataChannelBase* channel, double seconds, std::string* answer) {
    // One deadline covers all reads together: if the first takes 3 of 5 seconds, the next gets 2.
    // A device that trickles bytes cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    answer->clear();
    while (answer->size() < kMaxAnswer) {
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        NSAutoreleasePool pool;
        CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
        bool ok = channel->readDataUpToLength(data, 4096, left, nullptr);
        // What arrived is kept and searched before ok is looked at, so an answer whose form feed
        // came with a failing read still counts.
        answer->append(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<size_t>(CFDataGetLength(data)));
        CFRelease(data);
        size_t end = answer->find('\f');
        if (end != std::string::npos) {
            // Drops the form feed and whatever followed it in the same read.
            answer->resize(end);
            return true;
        }
        if (!ok) {
            return false;
        }
    }
    return false;
}

// One request and its answer on a connection of its own.
int Exchange(const Endpoint& endpoint, const std::string& command, std::string* answer) {
    // No connection means offline; a connection that opens but brings no whole answer means device
    // failure. Callers pass this distinction on.
    NSRef<ADMDuplexDataChannelBase*> channel = OpenChannel(endpoint);
    if (!channel) {
        return kTvxDeviceOffline;
    }
    // The escape sequence makes the printer leave its current language and listen for PJL, so it
    // has to stand directly before the command.
    std::string request = kUEL + command + "\r\n";
    bool ok = Write(channel, request.data(), request.size(), kAnswerSeconds) &&
              ReadAnswer(channel, kAnswerSeconds, answer);
    channel->close();
    return ok ? kTvxSuccess : kTvxDeviceFailure;
}

// The number after "KEY=" on a line of the answer, or fallback.
long NumberAfter(const std::string& answer, const std::string& key, long fallback) {
    // With "CODE=12\r\n" and the key "CODE", start points at the 1, and strtol stops at the
    // carriage return and gives 12.
    size_t at = answer.find(key + "=");
    if (at == std::string::npos) {
        return fallback;
    }
    char* end = nullptr;
    const char* start = answer.c_str() + at + key.size() + 1;
    long v = std::strtol(start, &end, 10);
    // An unmoved end means there were no digits. This keeps a real 0, which SendImage takes as
    // success, apart from a missing number.
    return end == start ? fallback : v;
}

// An empty value, or one that is not UTF-8, leaves the dictionary as it was, so a reader finds no
// entry rather than a blank one.
void SetText(CFMutableDictionaryRef d, CFStringRef key, const std::string& value) {
    if (!value.empty()) {
        if (CFStringRef s = Text(value)) {
            CFDictionarySetValue(d, key, s);
        }
    }
}

// ---- discovery ----

class DiscoveryDelegate;

// One discovery running on a thread of its own, whose run loop delivers the delegate's messages,
// so found, removed and the reports run there. The object frees itself: stop deletes it after
// joining, or body does when stop was called from a report.
class CoreDiscovery : public NetworkDiscovery {
public:
    explicit CoreDiscovery(Report report) : report_(std::move(report)) {}
    void run() {
        // The new thread can run before its handle is assigned to thread_. Holding the lock until
        // then, with body waiting for it first, lets a stop from an early report compare thread
        // ids correctly.
        std::lock_guard<std::mutex> hold(startLock_);
        thread_ = std::thread([this] { body(); });
    }
    void stop() override;
    void found(NSObject* service);
    void removed(NSObject* service);

private:
    void body();

    Report report_;
    std::mutex startLock_;
    std::thread thread_;
    // Set by stop from whichever thread calls it. The discovery thread polls it between rounds of
    // its run loop, and found and removed check it too.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> orphaned_{false};
    std::map<std::string, std::string> known_; // the thread's own: canonical URI -> URI reported
};

// Carries the factory's messages over to the CoreDiscovery. The owner is a plain pointer that body
// clears before the discovery can be deleted; after that, messages are ignored.
class DiscoveryDelegate : public NSObject {
    QV_OBJECT_CLASS(DiscoveryDelegate)
public:
    void didFind(id, id service) {
        if (owner) {
            owner->found(NSObjectCast<NSObject>(service));
        }
    }
    void didRemove(id, id service) {
        if (owner) {
            owner->removed(NSObjectCast<NSObject>(service));
        }
    }
    CoreDiscovery* owner = nullptr;
};

const NSClass& DiscoveryDelegate::classObject() {
    // The factory's messages reach the methods through these selector strings, not through the C++
    // names, so the strings must stay as the factory sends them.
    static const NSClass c = NSClass::make<DiscoveryDelegate, NSObject>("TxNetworkDiscoveryDelegate")
                                 .method<&DiscoveryDelegate::didFind>("discovery:didFindService:")
                                 .method<&DiscoveryDelegate::didRemove>("discovery:didRemoveService:");
    return c;
}

// Call it once and do not touch the object afterwards. From another thread it waits until the
// current run loop round and the cleanup are over; a report in progress is waited for too.
void CoreDiscovery::stop() {
    stopping_ = true;
    // A thread cannot join itself. It is detached instead, because destroying a std::thread that
    // is still joinable ends the process.
    if (std::this_thread::get_id() == thread_.get_id()) {
        orphaned_ = true; // from a report: the thread frees itself once it returns
        thread_.detach();
        return;
    }
    thread_.join();
    delete this;
}

void CoreDiscovery::found(NSObject* object) {
    ADMServiceInfo* info = DMServiceInfo(NSId(object));
    // Messages may still arrive in the round during which stop was called; they are dropped, so no
    // new report begins after that.
    if (info == nullptr || stopping_) {
        return;
    }
    NSAutoreleasePool pool;
    std::string uri = qv::cf::UTF8(info->uri());
    Endpoint endpoint;
    if (uri.empty() || !FromParams(info->connectionParams(), &endpoint)) {
        return;
    }
    endpoint.uri = uri;
    {
        // The lock is released before report_ runs. A report that calls ResolveEndpoint takes the
        // same non-recursive mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> hold(FoundLock());
        Found()[Key(uri)] = endpoint;
    }
    // A service found again has refreshed its endpoint above, for instance with a new address, but
    // is not reported a second time.
    bool again = known_.count(Key(uri)) != 0;
    known_[Key(uri)] = uri;
    if (again) {
        return;
    }
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    SetText(d, kTvxDeviceURI, uri);
    CFDictionarySetValue(d, kTvxConnectionStatus, kCFBooleanTrue);
    SetText(d, kTvxModelName, qv::cf::UTF8(info->modelName()));
    SetText(d, kTvxDeviceIP, endpoint.address);
    SetText(d, kTvxMulticastDNSServiceName, endpoint.bonjourName);
    int two = kTvxConnectionNetwork;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &two);
    CFDictionarySetValue(d, kTvxConnectionType, n);
    CFRelease(n);
    // The dictionary is released right after the call, so a receiver that wants to keep it must
    // retain or copy it.
    report_(d);
    CFRelease(d);
}

void CoreDiscovery::removed(NSObject* object) {
    ADMServiceInfo* info = DMServiceInfo(NSId(object));
    if (info == nullptr || stopping_) {
        return;
    }
    NSAutoreleasePool pool;
    std::string key = Key(qv::cf::UTF8(info->uri()));
    auto it = known_.find(key);
    // Only what is recorded as found can be reported as gone. A service skipped earlier for lack
    // of an address is also skipped here.
    if (it == known_.end()) {
        return;
    }
    // Copied first, because erasing the entry invalidates the iterator.
    std::string uri = it->second;
    known_.erase(it);
    {
        std::lock_guard<std::mutex> hold(FoundLock());
        Found().erase(key);
    }
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    SetText(d, kTvxDeviceURI, uri);
    CFDictionarySetValue(d, kTvxConnectionStatus, kCFBooleanFalse);
    report_(d);
    CFRelease(d);
}

void CoreDiscovery::body() {
    {
        std::lock_guard<std::mutex> started(startLock_); // thread_ is set
    }
    {
        // The inner block ends the pool, the delegate, the factory and the lock before the object
        // may delete itself below.
        NSAutoreleasePool pool;
        NSRef<DiscoveryDelegate*> delegate = NSRef<DiscoveryDelegate*>::adopt(DiscoveryDelegate::alloc());
        delegate->owner = this;
        NSRef<ADMDataChannelFactory*> factory =
            NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
        factory->setDelegate(delegate.get());
        factory->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
        factory->scheduleDiscoveryForConnectionTypes(One(kRendezvousConnectionType),
                                                     One(kDMPrintChannelName));
        while (!stopping_) {
            // A pool for each round frees autoreleased objects every tenth of a second instead of
            // piling them up until the discovery stops.
            NSAutoreleasePool round;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
        }
        // The delegate is taken off before the factory is shut down, so the shutdown cannot lead
        // to reports.
        factory->setDelegate(nullptr);
        factory->stop();
        factory->invalidate();
        delegate->owner = nullptr;
        // Removes this discovery's entries, since nobody keeps them current any longer.
        // ResolveEndpoint then does its own lookup.
        std::lock_guard<std::mutex> hold(FoundLock());
        for (const auto& [key, uri] : known_) {
            Found().erase(key);
        }
    }
    // Nothing may touch a member after this. When not orphaned, stop is waiting in join and does
    // the delete.
    if (orphaned_) {
        delete this;
    }
}

} // namespace

// A socket URI is answered from its own parameters, a DNS-SD URI from a running discovery or else
// by a lookup that can block for about two seconds. Other connection types give false. Results are
// gathered in a local first, so out changes only on success.
bool ResolveEndpoint(CFStringRef uri, Endpoint* out) {
    if (uri == nullptr || CFGetTypeID(uri) != CFStringGetTypeID()) {
        return false;
    }
    NSAutoreleasePool pool;
    NSRef<ADMServiceInfoImp*> info =
        NSRef<ADMServiceInfoImp*>::adopt(ADMCoreFactory::newServiceInfoWithURI(uri));
    if (!info) {
        return false;
    }
    CFStringRef type = info->connectionType();
    Endpoint e;
    e.uri = qv::cf::UTF8(uri);
    if (type != nullptr && CFEqual(type, kSocketConnectionType)) {
        if (!FromParams(info->connectionParams(), &e)) {
            return false;
        }
        *out = e;
        return true;
    }
    if (type == nullptr || !CFEqual(type, kRendezvousConnectionType)) {
        return false;
    }
    {
        // Held only for the table, so a running discovery is not blocked during the slower lookup
        // below.
        std::lock_guard<std::mutex> hold(FoundLock());
        auto found = Found().find(Key(e.uri));
        if (found != Found().end()) {
            *out = found->second;
            // The stored entry has the spelling the discovery saw; the caller gets back the one it
            // asked with.
            out->uri = e.uri;
            return true;
        }
    }
    NSRef<ADMDataChannelFactory*> factory =
        NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
    CFArrayRef services = factory->performDiscoveryForConnectionTypes(
        One(kRendezvousConnectionType), kLookupSeconds, One(kDMPrintChannelName));
    bool found = false;
    for (CFIndex i = 0, n = services ? CFArrayGetCount(services) : 0; i < n && !found; ++i) {
        ADMServiceInfo* s = DMServiceInfo(CFArrayGetValueAtIndex(services, i));
        // FromParams runs only for a service with the same URI. It does not write the uri field,
        // so e keeps the caller's spelling; a match without a usable address lets the search go
        // on.
        found = s != nullptr && SameDeviceURI(qv::cf::UTF8(s->uri()), e.uri) &&
                FromParams(s->connectionParams(), &e);
    }
    factory->invalidate();
    if (found) {
        *out = e;
    }
    return found;
}

int QueryDeviceID(const Endpoint& endpoint, std::string* deviceID) {
    std::string answer;
    int r = Exchange(endpoint, "@PJL INFO DEVICEID", &answer);
    if (r != kTvxSuccess) {
        return r;
    }
    size_t head = answer.find("@PJL INFO DEVICEID");
    // The ID is what lies between the first quote after the echoed command and the last quote of
    // the answer, so quotes inside it survive. A single quote makes open and close equal, which
    // counts as failure.
    size_t open = head == std::string::npos ? std::string::npos : answer.find('"', head);
    size_t close = answer.rfind('"');
    if (open == std::string::npos || close == std::string::npos || close <= open) {
        return kTvxDeviceFailure;
    }
    *deviceID = answer.substr(open + 1, close - open - 1);
    return kTvxSuccess;
}

int QueryStatus(const Endpoint& endpoint, long* code) {
    std::string answer;
    int r = Exchange(endpoint, "@PJL INFO STATUS", &answer);
    if (r != kTvxSuccess) {
        return r;
    }
    // The answer must echo the command; otherwise a number in it might belong to something else.
    if (answer.find("@PJL INFO STATUS") == std::string::npos) {
        return kTvxDeviceFailure;
    }
    *code = NumberAfter(answer, "CODE", -1);
    // A missing code comes back as -1 and fails here, after code has already been set to it.
    return *code < 0 ? kTvxDeviceFailure : kTvxSuccess;
}

int SendImage(const Endpoint& endpoint, const uint8_t* bytes, uint64_t length,
              const TransferProgress& progress) {
    long status = 0;
    // Asked on a connection of its own, which is closed again before the image's opens. A busy
    // printer thus never receives any of the image.
    int r = QueryStatus(endpoint, &status);
    if (r != kTvxSuccess) {
        return r;
    }
    if (status == kPJLStatusBusy) {
        return kTvxDeviceBusy;
    }
    NSRef<ADMDuplexDataChannelBase*> channel = OpenChannel(endpoint);
    if (!channel) {
        return kTvxDeviceOffline;
    }
    // The std::string is needed because two character pointers cannot be added.
    std::string header = kUEL + std::string("@PJL FWUPDATE SIZE=") + std::to_string(length) + "\r\n";
    bool sent = Write(channel, header.data(), header.size(), kBlockSeconds);
    uint64_t written = 0;
    while (sent && written < length) {
        // The last block is whatever remains: 600 KB goes out as 256, 256 and 88 KB. Progress then
        // reports 262144, 524288 and 614400 bytes.
        size_t block = static_cast<size_t>(std::min<uint64_t>(kBlock, length - written));
        sent = Write(channel, bytes + written, block, kBlockSeconds);
        if (sent) {
            written += block;
            if (progress) {
                progress(written, length);
            }
        }
    }
    // sizeof counts the terminating zero, which must not be sent: 10 becomes 9.
    sent = sent && Write(channel, kUEL, sizeof kUEL - 1, kBlockSeconds);
    // A device that refused the image at once has said why before it stopped reading.
    std::string answer;
    bool answered = ReadAnswer(channel, sent ? kImageAnswerSeconds : kAnswerSeconds, &answer) &&
                    answer.find("@PJL FWUPDATE") != std::string::npos;
    channel->close();
    long code = answered ? NumberAfter(answer, "CODE", -1) : -1;
    // Looked at before sent, so a device that turned busy and cut the transfer short is still
    // reported as busy.
    if (code == kPJLStatusBusy) {
        return kTvxDeviceBusy;
    }
    // Success needs both a complete transfer and a code of 0; a missing answer counts as -1 and
    // fails.
    return sent && code == 0 ? kTvxSuccess : kTvxDeviceFailure;
}

void FillDeviceInformation(const Endpoint& endpoint, const std::string& deviceID,
                           CFMutableDictionaryRef info) {
    NSAutoreleasePool pool;
    auto fields = DeviceIDFields(deviceID);
    // A URI already in the dictionary is the one the caller asked with, and is kept in that
    // spelling.
    if (!CFDictionaryContainsKey(info, kTvxDeviceURI)) {
        SetText(info, kTvxDeviceURI, endpoint.uri);
    }
    SetText(info, kTvxModelName, fields["MDL"]);
    SetText(info, kTvxVendorName, fields["MFG"]);
    SetText(info, kTvxSerialNumber, fields["SN"]);
    SetText(info, kTvxDeviceCapabilitiesString, fields["CMD"]);
    SetText(info, kTvxDeviceIP, endpoint.address);
    SetText(info, kTvxMulticastDNSServiceName, endpoint.bonjourName);
    int type = kTvxConnectionNetwork;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &type);
    CFDictionarySetValue(info, kTvxConnectionType, n);
    CFRelease(n);
    CFDictionarySetValue(info, kTvxConnectionStatus, kCFBooleanTrue);
    // The friendliest name there is: the DNS-SD service name, then the host name, then the bare
    // address.
    std::string name = !endpoint.bonjourName.empty() ? endpoint.bonjourName
                       : !endpoint.hostName.empty()  ? endpoint.hostName
                                                     : endpoint.address;
    TxDevice* device = TxDevice::newDevice(Text(endpoint.uri), Text(name), kTvxConnectionNetwork);
    CFDictionarySetValue(info, kTvxDevice, NSId(device));
    // Gives back the reference from newDevice, which relies on the dictionary retaining its
    // values.
    device->release();
}

// The caller ends the discovery with stop, never with delete. The thread is already running here,
// so a first report can come before the caller has the returned pointer.
NetworkDiscovery* NetworkDiscovery::start(Report report) {
    auto* d = new CoreDiscovery(std::move(report));
    d->run();
    return d;
}

} // namespace trevix
