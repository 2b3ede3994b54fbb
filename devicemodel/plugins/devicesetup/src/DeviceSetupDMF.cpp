// The device setup plug-in: reads and writes a device's settings through its setup service over TCP.
// Each request is sent whole (the request dictionary as a property list) and the device's answer is
// put into the same dictionary. Calls block until the device answered or the wait ran out.
//
// Error codes: -2 the device cannot be reached (no address, no connection), -3 it did not answer in
// time or the connection broke, -4 the request cannot be sent (it holds a value that is not a property
// list), -5 the device's answer is larger than a message may be; any other code is the device's own
// (-1: its Wi-Fi radio is off).
//
// Objects in a request go to the device as what they are: a network record (an object that answers
// "ssid", such as the network a device is to join) as its network information dictionary ("SSID",
// "Password", "SecurityType", "EncryptionType", "CommunicationMode", "RSSI", "isAdHoc"), a service
// info as its URI; the request itself keeps them. A "DMF ServiceInfo" that the device answers (a
// service URI, at the top of the answer or in one of its dictionaries) comes back as a service info
// object made from it (dropped when the URI cannot be read).
//
// The device clock request (settings type 31) carries this computer's clock to the device as "Device
// Clock" (a date). The plug-in's other questions go to the device as requests with a "Device
// Question": which of some features the device has disabled (the class method
// getDisabledFeaturesForDevice:withFeatures:), and whether direct printing and cartridge protection
// are supported and off (an instance made with initWithDeviceURL:).

#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <qvdevicemodel/ADMCoreFactory.h>

#include "DSExchange.h"

#include <devicesetup/DSWire.h>
#include <installerplugin/DSConstants.h>
#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSClassMethods.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 3000;
constexpr long kErrorUnreachable = -2;
constexpr long kErrorNoAnswer = -3;
constexpr long kErrorCannotSend = -4;
constexpr long kErrorAnswerTooLarge = -5;

// The text of a URI or address, empty when it is none; a NUL inside would cut the host it names.
std::string HostText(const void* s) {
    return qv::cf::UTF8CString(s).value_or(std::string());
}

CFDictionaryRef DictAt(CFDictionaryRef d, CFStringRef key) {
    const void* v = d ? CFDictionaryGetValue(d, key) : nullptr;
    return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

struct Endpoint {
    std::string host;
    int port = kDSWireDefaultPort;
};

// "socket://HOST[:PORT][/...]" (an IPv6 host in brackets).
bool FromURI(const std::string& uri, Endpoint* out) {
    const std::string scheme = "socket://";
    if (uri.compare(0, scheme.size(), scheme) != 0) {
        return false;
    }
    std::string rest = uri.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?"));
    std::string host = rest, port;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') {
            port = rest.substr(close + 2);
        }
    } else if (size_t colon = rest.find(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) {
        return false;
    }
    out->host = host;
    if (!port.empty()) {
        char* end = nullptr;
        long p = std::strtol(port.c_str(), &end, 10);
        if (*end != '\0' || p <= 0 || p > 65535) {
            return false;
        }
        out->port = static_cast<int>(p);
    }
    return true;
}

// Where the request goes: its device URI, the device dictionary's URI or address, or the address
// a discovery by address names.
bool EndpointOf(CFDictionaryRef request, Endpoint* out) {
    CFDictionaryRef device = DictAt(request, CFSTR("TrevixDetails"));
    for (const void* uri : {CFDictionaryGetValue(request, CFSTR("Device URI")),
                            device ? CFDictionaryGetValue(device, kSTKDeviceURI) : nullptr,
                            CFDictionaryGetValue(request, kSTKDeviceURI)}) {
        if (FromURI(HostText(uri), out)) {
            return true;
        }
    }
    CFDictionaryRef discovery = DictAt(request, CFSTR("Discovery Parameters"));
    for (const void* ip : {discovery ? CFDictionaryGetValue(discovery, CFSTR("ipAddress")) : nullptr,
                           device ? CFDictionaryGetValue(device, kSTKDeviceIP) : nullptr,
                           CFDictionaryGetValue(request, kSTKDeviceIP)}) {
        std::string host = HostText(ip);
        if (!host.empty()) {
            out->host = host;
            return true;
        }
    }
    return false;
}

int Connect(const Endpoint& e) {
    struct addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV; // addresses only: no name lookups from here
    struct addrinfo* found = nullptr;
    std::string port = std::to_string(e.port);
    if (getaddrinfo(e.host.c_str(), port.c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        bool connected = false;
        if (errno == EINPROGRESS) {
            struct pollfd p {
                fd, POLLOUT, 0
            };
            int error = 0;
            socklen_t length = sizeof error;
            connected = poll(&p, 1, kConnectTimeoutMs) == 1 &&
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (!connected) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

} // namespace

namespace dsplugin {

CFErrorRef MakeError(long code, const char* text) {
    CFStringRef description = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {description};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    CFErrorRef error = CFErrorCreate(nullptr, CFSTR("DeviceSetupDMF"), code, info);
    CFRelease(info);
    CFRelease(description);
    CFAutorelease(error);
    return error;
}

// A value as the device is sent it (the caller owns the copy): objects as told above, containers
// walked, anything else as it is.
CFTypeRef CopyWireValue(CFTypeRef value, int depth) {
    if (value == nullptr || depth > 32) {
        return nullptr;
    }
    CFTypeID type = CFGetTypeID(value);
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(value);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        CFMutableDictionaryRef out = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
        for (CFIndex i = 0; i < n; ++i) {
            if (CFTypeRef v = CopyWireValue(values[static_cast<size_t>(i)], depth + 1)) {
                CFDictionarySetValue(out, keys[static_cast<size_t>(i)], v);
                CFRelease(v);
            }
        }
        return out;
    }
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(value);
        CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            if (CFTypeRef v = CopyWireValue(CFArrayGetValueAtIndex(a, i), depth + 1)) {
                CFArrayAppendValue(out, v);
                CFRelease(v);
            }
        }
        return out;
    }
    auto* object = NSObjectCast<NSObject>(value);
    if (object == nullptr) {
        return CFRetain(value);
    }
    if (ADMServiceInfo* info = DMServiceInfo(value)) {
        CFStringRef uri = info->uri();
        return uri ? CFRetain(uri) : nullptr;
    }
    if (!object->respondsToSelector(QV_SEL("ssid"))) {
        return CFRetain(value); // refused below: it is no property list
    }
    CFMutableDictionaryRef network = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    struct Field {
        const char* selector;
        CFStringRef key;
        SEL sel;
    } const fields[] = {{"ssid", CFSTR("SSID"), QV_SEL("ssid")},
                        {"password", CFSTR("Password"), QV_SEL("password")},
                        {"securityMode", CFSTR("SecurityType"), QV_SEL("securityMode")},
                        {"encryptionType", CFSTR("EncryptionType"), QV_SEL("encryptionType")},
                        {"communicationMode", CFSTR("CommunicationMode"), QV_SEL("communicationMode")},
                        {"rssi", CFSTR("RSSI"), QV_SEL("rssi")},
                        {"isAdHoc", CFSTR("isAdHoc"), QV_SEL("isAdHoc")}};
    for (const Field& f : fields) {
        if (!object->respondsToSelector(f.sel)) {
            continue;
        }
        id v = object->performSelector(f.sel);
        if (v != nullptr && CFPropertyListIsValid(v, kCFPropertyListXMLFormat_v1_0)) {
            CFDictionarySetValue(network, f.key, v);
        }
    }
    return network;
}

// A service URI that the device answers as "DMF ServiceInfo" becomes a service info object.
void MakeServiceInfos(CFMutableDictionaryRef d, int depth) {
    const void* uri = CFDictionaryGetValue(d, kDSServiceInfo);
    if (uri != nullptr && CFGetTypeID(uri) == CFStringGetTypeID()) {
        ADMServiceInfoImp* info = ADMCoreFactory::newServiceInfoWithURI(static_cast<CFStringRef>(uri));
        if (info != nullptr) {
            CFDictionarySetValue(d, kDSServiceInfo, NSId(info));
            info->release();
        } else {
            CFDictionaryRemoveValue(d, kDSServiceInfo);
        }
    }
    if (depth > 0) {
        return;
    }
    CFIndex n = CFDictionaryGetCount(d);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        const void* v = values[static_cast<size_t>(i)];
        if (v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID()) {
            // The answer's containers are the receiver's own, mutable.
            MakeServiceInfos(static_cast<CFMutableDictionaryRef>(const_cast<void*>(v)), depth + 1);
        }
    }
}

CFErrorRef Exchange(CFMutableDictionaryRef request, int answerTimeoutMs) {
    if (request == nullptr) {
        return MakeError(kErrorCannotSend, "no request");
    }
    const void* type = CFDictionaryGetValue(request, CFSTR("Settings Type"));
    long number = 0;
    if (type != nullptr && CFGetTypeID(type) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(type), kCFNumberLongType, &number) && number == 31) {
        // The device's clock is set from this computer's.
        CFDateRef now = CFDateCreate(nullptr, CFAbsoluteTimeGetCurrent());
        CFDictionarySetValue(request, CFSTR("Device Clock"), now);
        CFRelease(now);
    }
    NSRef<CFTypeRef> wire = NSRef<CFTypeRef>::adopt(CopyWireValue(request, 0));
    if (!wire || !CFPropertyListIsValid(wire.get(), kCFPropertyListXMLFormat_v1_0)) {
        return MakeError(kErrorCannotSend, "the request holds a value that cannot be sent");
    }
    auto wireRequest = static_cast<CFDictionaryRef>(wire.get());
    Endpoint endpoint;
    if (!EndpointOf(wireRequest, &endpoint)) {
        return MakeError(kErrorUnreachable, "the device has no network address");
    }
    int fd = Connect(endpoint);
    if (fd < 0) {
        return MakeError(kErrorUnreachable, "the device cannot be reached");
    }
    if (!DSWireSend(fd, wireRequest)) {
        ::close(fd);
        return MakeError(kErrorNoAnswer, "the request could not be sent to the device");
    }
    DSWireStatus status = kDSWireFailed;
    CFPropertyListRef reply =
        DSWireReceive(fd, answerTimeoutMs > 0 ? answerTimeoutMs : kAnswerTimeoutMs, &status);
    ::close(fd);
    if (reply == nullptr || CFGetTypeID(reply) != CFDictionaryGetTypeID()) {
        if (reply != nullptr) {
            CFRelease(reply);
        }
        if (status == kDSWireTooLarge) {
            return MakeError(kErrorAnswerTooLarge, "the device's answer was too large");
        }
        return MakeError(kErrorNoAnswer, status == kDSWireTimedOut ? "the device did not answer in time"
                                                                   : "the device's answer was broken");
    }
    auto answerDict = static_cast<CFDictionaryRef>(reply);
    long code = 0;
    const void* codeValue = CFDictionaryGetValue(answerDict, kDSWireErrorCode);
    if (codeValue != nullptr && CFGetTypeID(codeValue) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(codeValue), kCFNumberLongType, &code);
    }
    if (CFDictionaryRef answer = DictAt(answerDict, kDSWireAnswer)) {
        MakeServiceInfos(const_cast<CFMutableDictionaryRef>(answer), 0);
        CFIndex n = CFDictionaryGetCount(answer);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(answer, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i) {
            CFDictionarySetValue(request, keys[i], values[i]);
        }
    }
    CFRelease(reply);
    return code == 0 ? nullptr : MakeError(code, "the device refused the operation");
}

} // namespace dsplugin

using dsplugin::Exchange;
using dsplugin::MakeError;

namespace {

// A question to the device at uri: the answer dictionary (owned by the caller), null when it failed.
CFMutableDictionaryRef Ask(CFStringRef question, CFTypeRef uri,
                           std::initializer_list<std::pair<CFStringRef, CFTypeRef>> more) {
    CFMutableDictionaryRef request = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(request, CFSTR("Device Question"), question);
    if (uri != nullptr) {
        CFDictionarySetValue(request, CFSTR("Device URI"), uri);
    }
    for (const auto& [key, value] : more) {
        if (value != nullptr) {
            CFDictionarySetValue(request, key, value);
        }
    }
    NSAutoreleasePool pool;
    if (Exchange(request) != nullptr) {
        CFRelease(request);
        return nullptr;
    }
    return request;
}

bool BoolAt(CFDictionaryRef d, CFStringRef key) {
    const void* v = d ? CFDictionaryGetValue(d, key) : nullptr;
    return v != nullptr && CFEqual(v, kCFBooleanTrue);
}

// The device URI as text: a string, or a URL's text.
CFTypeRef URIText(id value) {
    if (value != nullptr && CFGetTypeID(value) == CFURLGetTypeID()) {
        return CFURLGetString(static_cast<CFURLRef>(value));
    }
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() ? value : nullptr;
}

} // namespace

// DDFDeviceInterface.cpp
NSObject* DDFDeviceInterfaceWithServiceInfo(id serviceInfo);

class DeviceSetupDMF : public NSObject, public IDMDeviceSetup {
    QV_OBJECT_CLASS(DeviceSetupDMF)
public:
    NSObject* initDeviceSetup() { return this; }
    NSObject* initWithDeviceURL(id url) {
        uri_ = URIText(url);
        return this;
    }
    CFErrorRef readDeviceSettings(CFMutableDictionaryRef request) override { return Exchange(request); }
    CFErrorRef writeDeviceSettings(CFMutableDictionaryRef request) override { return Exchange(request); }
    bool isDirectPrintOptinSupportedAndDisabled() { return supportedAndOff(CFSTR("DirectPrint")); }
    bool isCartridgeProtectionSupportedAndDisabled() { return supportedAndOff(CFSTR("CartridgeProtection")); }

    // Class method: those of the features that the device at uri reports as disabled (autoreleased;
    // empty when it cannot be asked).
    static CFArrayRef getDisabledFeaturesForDevice(id uri, CFArrayRef features) {
        CFMutableDictionaryRef answer =
            Ask(CFSTR("DisabledFeatures"), URIText(uri), {{CFSTR("Features"), features}});
        const void* list = answer ? CFDictionaryGetValue(answer, CFSTR("Disabled Features")) : nullptr;
        CFArrayRef out = list && CFGetTypeID(list) == CFArrayGetTypeID()
                             ? CFArrayCreateCopy(nullptr, static_cast<CFArrayRef>(list))
                             : CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
        if (answer != nullptr) {
            CFRelease(answer);
        }
        return static_cast<CFArrayRef>(CFAutorelease(out));
    }

    // Class method: the device interface of the utility application's scan-destination tasks for the
    // device behind the service info (autoreleased; null when it names no device on the network).
    static NSObject* ddfDIWithServiceInfo(id serviceInfo) {
        return DDFDeviceInterfaceWithServiceInfo(serviceInfo);
    }

private:
    bool supportedAndOff(CFStringRef feature) {
        CFMutableDictionaryRef answer = Ask(CFSTR("FeatureState"), uri_.get(), {{CFSTR("Feature"), feature}});
        bool yes = answer && BoolAt(answer, CFSTR("Supported")) && !BoolAt(answer, CFSTR("Enabled"));
        if (answer != nullptr) {
            CFRelease(answer);
        }
        return yes;
    }
    NSRef<CFTypeRef> uri_;
};

const NSClass& DeviceSetupDMF::classObject() {
    static const NSClass c = NSClass::make<DeviceSetupDMF, NSObject>("DeviceSetupDMF")
                                 .method<&DeviceSetupDMF::initDeviceSetup>("init")
                                 .method<&DeviceSetupDMF::initWithDeviceURL>("initWithDeviceURL:")
                                 .method<&DeviceSetupDMF::readDeviceSettings>("readDeviceSettings:")
                                 .method<&DeviceSetupDMF::writeDeviceSettings>("writeDeviceSettings:")
                                 .method<&DeviceSetupDMF::isDirectPrintOptinSupportedAndDisabled>(
                                     "isDirectPrintOptinSupportedAndDisabled")
                                 .method<&DeviceSetupDMF::isCartridgeProtectionSupportedAndDisabled>(
                                     "isCartridgeProtectionSupportedAndDisabled")
                                 .conformsTo(IDMDeviceSetup::protocol());
    return c;
}
QV_REGISTER_CLASS(DeviceSetupDMF);
QV_REGISTER_CLASS_METHOD(DeviceSetupDMF, getDisabledFeaturesForDevice,
                         "getDisabledFeaturesForDevice:withFeatures:");
QV_REGISTER_CLASS_METHOD(DeviceSetupDMF, ddfDIWithServiceInfo, "ddfDIWithServiceInfo:");
