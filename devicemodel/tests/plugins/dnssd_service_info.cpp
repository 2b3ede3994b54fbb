// The service info of a DNS-SD service: its Bonjour URI and connection parameters.

#include "dnssd_service_info.h"

#include <devicemodel/DMConstants.h>
#include <devicemodel/DMExtensions.h>

#include <atomic>

namespace {

// The caller owns the result. It is null when the bytes are not valid UTF-8.
CFStringRef NewString(const std::string& s) {
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

// The dictionary retains what it stores, so the local reference is released and the dictionary is
// left as the owner. An existing value for the key is replaced.
void Put(CFMutableDictionaryRef d, CFStringRef key, const std::string& value) {
    CFStringRef v = NewString(value);
    CFDictionarySetValue(d, key, v);
    CFRelease(v);
}

} // namespace

// Stands for a service info: a URI, connection parameters and a state, equal by URI.
class TestDNSSDServiceInfo : public NSObject {
    QV_OBJECT_CLASS(TestDNSSDServiceInfo)
public:
    CFStringRef uri() const { return uri_; }
    CFStringRef connectionType() const { return kRendezvousConnectionType; }
    CFDictionaryRef connectionParams() const { return params_; }
    // Makes a new autoreleased number on each call, so the caller needs a pool and must retain the
    // number to keep it longer.
    CFNumberRef serviceState() const {
        long v = state_;
        return static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberLongType, &v)));
    }
    void setServiceState(CFNumberRef n) {
        long v = 0;
        CFNumberGetValue(n, kCFNumberLongType, &v);
        state_ = v;
    }
    // Null and objects of another class are unequal. State and parameters do not count, so two
    // infos for one URI match even when their addresses differ.
    bool isEqual(id other) const override {
        auto* o = NSObjectCast<TestDNSSDServiceInfo>(other);
        return o != nullptr && CFEqual(o->uri_, uri_);
    }
    // Built from the same field as isEqual(), since equal objects must have equal hashes to work
    // in sets and as dictionary keys.
    CFHashCode hash() const override { return CFHash(uri_); }
    CFStringRef copyDescription() const override { return CFStringCreateCopy(nullptr, uri_); }

    // Filled in directly by NewDNSSDServiceInfo(), as there is no initialiser; comparing, hashing
    // and describing need it to be set.
    NSRef<CFStringRef> uri_;
    NSRef<CFDictionaryRef> params_;
    // Atomic, so one thread can set the state while another reads it.
    std::atomic<long> state_{0};
};

const NSClass& TestDNSSDServiceInfo::classObject() {
    // The accessors are registered under selector names so that they can be called by name,
    // without this class's declaration.
    static const NSClass c = NSClass::make<TestDNSSDServiceInfo, NSObject>("TestDNSSDServiceInfo")
                                 .method<&TestDNSSDServiceInfo::uri>("uri")
                                 .method<&TestDNSSDServiceInfo::connectionType>("connectionType")
                                 .method<&TestDNSSDServiceInfo::connectionParams>("connectionParams")
                                 .method<&TestDNSSDServiceInfo::serviceState>("serviceState")
                                 .method<&TestDNSSDServiceInfo::setServiceState>("setServiceState:");
    return c;
}
QV_REGISTER_CLASS(TestDNSSDServiceInfo);

namespace qvtest {

NSObject* NewDNSSDServiceInfo(const char* name, const char* type, const char* domain, const char* host,
                              const char* address, uint16_t port, const std::vector<std::string>&) {
    // Collects temporary objects of this function. The returned info is not autoreleased, so it
    // outlives the pool and belongs to the caller.
    NSAutoreleasePool pool;
    auto* info = TestDNSSDServiceInfo::alloc();
    std::string serviceType = std::string(type) + ".";
    std::string serviceDomain = std::string(domain) + ".";
    CFStringRef rawName = NewString(name);
    std::string encoded;
    {
        CFStringRef e = com_qv_dmf_stringByEncodingToURLNotation(rawName);
        char buf[1024] = {};
        CFStringGetCString(e, buf, sizeof buf, kCFStringEncodingUTF8);
        // Copied into a std::string, so the encoded name no longer depends on the CFString or the
        // buffer.
        encoded = buf;
    }
    info->uri_ = NSRef<CFStringRef>::adopt(
        NewString("dnssd://" + encoded + "." + serviceType + serviceDomain + "/?bidi"));
    CFMutableDictionaryRef params = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    // The parameter holds the name as given; only the URI carries the encoded form.
    CFDictionarySetValue(params, kBonjourServiceNameParam, rawName);
    Put(params, kBonjourServiceTypeParam, serviceType);
    Put(params, kBonjourServiceDomainParam, serviceDomain);
    if (host != nullptr) {
        Put(params, kHostNameParam, host);
    }
    // A service without an address gets no port entry either, because the port is stored only in
    // this block, and as text.
    if (address != nullptr && *address != '\0') {
        Put(params, kIPAddressParam, address);
        CFStringRef a = NewString(address);
        CFArrayRef all =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(&a), 1, &kCFTypeArrayCallBacks);
        // The array retained the address and the dictionary retains the array, so both local
        // references can go.
        CFDictionarySetValue(params, kAllIPAddressesParam, all);
        CFRelease(all);
        CFRelease(a);
        Put(params, kIPPortParam, std::to_string(port));
    }
    // Takes over the reference from the Create call, which is why params is not released here
    // while rawName is.
    info->params_ = NSRef<CFDictionaryRef>::adopt(params);
    CFRelease(rawName);
    return info;
}

} // namespace qvtest
