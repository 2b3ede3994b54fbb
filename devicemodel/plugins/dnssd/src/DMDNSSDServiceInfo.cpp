// The service info of a DNS-SD service: its Bonjour URI and connection parameters.

#include "DMDNSSDServiceInfo.h"

#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/ADMServiceURI.h>
#include <devicemodel/DMConstants.h>

namespace {

// The string belongs to the current autorelease pool. It ends at the first NUL in s, and it is
// null when the bytes are not valid UTF-8, which the TXT loop checks for.
CFStringRef AutoString(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

} // namespace

namespace dmdnssd {

const CFStringRef kDNSSDTXTRecordParam = CFSTR("TXTRecord");

NSObject* NewDNSSDServiceInfo(const char* name, const char* type, const char* domain, const char* host,
                              const char* address, uint16_t port, const std::vector<std::string>& txt) {
    // Drains on return, taking the temporary strings with it. The retain in the return statement
    // happens before that, so the result outlives the pool.
    NSAutoreleasePool pool;
    // The final dots are added here: "_http._tcp" becomes "_http._tcp.".
    ADMServiceURI* uri = ADMServiceURI::bonjourServiceURIWithServiceName(
        AutoString(name), AutoString(std::string(type) + "."), AutoString(std::string(domain) + "."));
    if (uri == nullptr) {
        return nullptr;
    }
    ADMServiceInfoImp* info =
        ADMServiceInfoImp::serviceInfoWithURI(uri->stringRepresentation(), kPrinterDeviceClass);
    if (info == nullptr) {
        return nullptr;
    }
    CFMutableDictionaryRef params = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    if (host != nullptr) {
        CFDictionarySetValue(params, kHostNameParam, AutoString(host));
    }
    // Null for a removed service, empty for one resolved without an address. The port is stored
    // only together with an address, and as text.
    if (address != nullptr && *address != '\0') {
        CFStringRef a = AutoString(address);
        CFDictionarySetValue(params, kIPAddressParam, a);
        CFArrayRef all =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(&a), 1, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(params, kAllIPAddressesParam, all);
        CFRelease(all);
        CFDictionarySetValue(params, kIPPortParam, AutoString(std::to_string(port)));
    }
    // The TXT record as texts under "TXTRecord" (an entry without "=" has an empty value); its "ty"
    // names the model.
    CFMutableDictionaryRef record = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    // Splits at the first "=": "a=b=c" gives "a" and "b=c". For "flag" the whole entry is the key,
    // and "=x" is skipped for its empty key. When a key comes twice, the later entry replaces the
    // earlier one.
    for (const std::string& entry : txt) {
        size_t eq = entry.find('=');
        CFStringRef key = AutoString(entry.substr(0, eq));
        CFStringRef value = AutoString(eq == std::string::npos ? std::string() : entry.substr(eq + 1));
        if (key != nullptr && value != nullptr && CFStringGetLength(key) > 0) {
            CFDictionarySetValue(record, key, value);
        }
    }
    if (CFDictionaryGetCount(record) > 0) {
        CFDictionarySetValue(params, kDNSSDTXTRecordParam, record);
    }
    // The model is borrowed from the record, so it has to be used before the record is released.
    if (CFStringRef model = static_cast<CFStringRef>(CFDictionaryGetValue(record, CFSTR("ty")))) {
        info->setModelName(model);
    }
    CFRelease(record);
    info->setConnectionParams(params);
    CFRelease(params);
    return info->retain();
}

} // namespace dmdnssd
