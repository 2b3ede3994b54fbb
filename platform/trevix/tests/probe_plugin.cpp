// A plug-in of the tests' copy of the framework. Each call is posted, before it is answered, as the
// notification "TxProbeServiceCalled" (userInfo: "Service", "Category", "Params", a copy of the
// parameters as they came), so that a test sees what the plug-in was asked while the service runs. It
// answers the parameter "ProbeResult" (0 without it) and fills in:
//   4009/4011   one discovery report of "probe://1" (arrived)
//   4013-4019   a device "QV Probe 1" of "QV", serial "P1", on the network at 127.0.0.1
//   9000        progress after half the bytes and after all
//   9003/9005   "ProbeRevision" (else "1.0.0") / "ProbePatch" (else "7")
// The class name comes from the build (TX_PROBE_CLASS), one per category folder.

#include <trevix/QVTrevix.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSNotificationCenter.h>

#define TX_STRINGIFY2(x) #x
#define TX_STRINGIFY(x) TX_STRINGIFY2(x)

namespace {

void Put(CFMutableDictionaryRef d, CFStringRef key, CFTypeRef value) {
    CFDictionarySetValue(d, key, value);
}

void PutNumber(CFMutableDictionaryRef d, CFStringRef key, long long value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongLongType, &value);
    CFDictionarySetValue(d, key, n);
    CFRelease(n);
}

CFTypeRef Param(CFDictionaryRef params, CFStringRef key, CFTypeRef fallback) {
    CFTypeRef v = CFDictionaryGetValue(params, key);
    return v ? v : fallback;
}

} // namespace

class TX_PROBE_CLASS : public NSObject, public ITxPlugin {
    QV_OBJECT_CLASS(TX_PROBE_CLASS)
public:
    int executeService(int service, CFStringRef category, CFMutableDictionaryRef params, NSObject* delegate,
                       SEL selector) override {
        NSAutoreleasePool pool;
        CFMutableDictionaryRef call = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        PutNumber(call, CFSTR("Service"), service);
        Put(call, CFSTR("Category"), category);
        CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, params);
        Put(call, CFSTR("Params"), copy);
        CFRelease(copy);
        NSNotificationCenter::defaultCenter()->postNotificationName(CFSTR("TxProbeServiceCalled"), nullptr,
                                                                    call);
        CFRelease(call);

        switch (service) {
        case kTvxStartUSBDiscovery:
        case kTvxStartNetworkDiscovery: {
            CFMutableDictionaryRef info = CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            Put(info, kTvxDeviceURI, CFSTR("probe://1"));
            Put(info, kTvxConnectionStatus, kCFBooleanTrue);
            TxSendCallback(delegate, selector, category, service, info);
            CFRelease(info);
            break;
        }
        case kTvxGetDeviceInformation:
        case kTvxGetModelName:
        case kTvxGetVendorName:
        case kTvxGetConnectionType:
        case kTvxGetSerialNumber:
        case kTvxGetDeviceIP:
        case kTvxGetCapabilitiesString:
            Put(params, kTvxModelName, CFSTR("QV Probe 1"));
            Put(params, kTvxVendorName, CFSTR("QV"));
            Put(params, kTvxSerialNumber, CFSTR("P1"));
            Put(params, kTvxDeviceIP, CFSTR("127.0.0.1"));
            Put(params, kTvxDeviceCapabilitiesString, CFSTR("PJL"));
            Put(params, kTvxMulticastDNSServiceName, CFSTR("QV Probe 1 [P1]"));
            PutNumber(params, kTvxConnectionType, kTvxConnectionNetwork);
            Put(params, kTvxConnectionStatus, kCFBooleanTrue);
            break;
        case kTvxUpdateDevice: {
            CFTypeRef data = CFDictionaryGetValue(params, kTvxKeyUpdateDataToDownload);
            long long length = data && CFGetTypeID(data) == CFDataGetTypeID()
                                   ? CFDataGetLength(static_cast<CFDataRef>(data))
                                   : 0;
            for (long long written : {length / 2, length}) {
                CFMutableDictionaryRef status = CFDictionaryCreateMutable(
                    nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
                PutNumber(status, kTvxFirmwareDataLength, length);
                PutNumber(status, kTvxBytesWritten, written);
                TxSendCallback(delegate, selector, category, service, status);
                CFRelease(status);
            }
            break;
        }
        case kTvxGetFirmwareRevision:
            Put(params, kTvxKeyFirmwareRevision, Param(params, CFSTR("ProbeRevision"), CFSTR("1.0.0")));
            break;
        case kTvxGetFirmwarePatchVersion:
            Put(params, kTvxKeyFirmwarePatchVersion, Param(params, CFSTR("ProbePatch"), CFSTR("7")));
            break;
        default:
            return kTvxServiceUnsupported;
        }
        CFTypeRef result = CFDictionaryGetValue(params, CFSTR("ProbeResult"));
        int r = 0;
        if (result != nullptr && CFGetTypeID(result) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(result), kCFNumberIntType, &r);
        }
        return r;
    }
};

const NSClass& TX_PROBE_CLASS::classObject() {
    static const NSClass c = NSClass::make<TX_PROBE_CLASS, NSObject>(TX_STRINGIFY(TX_PROBE_CLASS))
                                 .conformsTo(ITxPlugin::protocol());
    return c;
}
QV_REGISTER_CLASS(TX_PROBE_CLASS);
