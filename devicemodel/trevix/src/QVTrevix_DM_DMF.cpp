// The device-management plug-in "QVTrevix_DM_DMF.TxPlugin": discovery of the maker's printers on USB
// (udev) and on the network (Core's DNS-SD discovery), and what a device tells about itself (services
// 4013 to 4019), over USB from its udev record, over the network from its data port.
//
// One discovery of each kind runs at a time: a start while one runs begins it again for the new
// delegate (which is told again about every printer present), a stop ends it. Reports come on the
// discovery's own thread. The delegate and the callers' shared lock (kTvxCriticalSectionLock) are kept
// while it runs; the discovery makes no device-services call of its own, so it never takes that lock.

#include "TxPluginSupport.h"

#include <txnetwork/TxNetwork.h>

#include <trevix/QVTrevix.h>
#include <trevix/TxUSB.h>

#include <foundation/NSAutoreleasePool.h>

#include <mutex>

using namespace trevix;

namespace {

struct Listener {
    NSRef<NSObject*> delegate;
    SEL selector = nullptr;
    NSRef<CFTypeRef> lock;
};

// The device's information, read now: kTvxSuccess and the dictionary filled, or the failure.
int ReadDevice(CFMutableDictionaryRef params) {
    std::string uri = StringParam(params, kTvxDeviceURI);
    if (uri.empty()) {
        return kTvxInvalidParameters;
    }
    if (IsUSBURI(uri)) {
        USBPrinter printer;
        if (!USBPrinterWithURI(uri, &printer)) {
            return kTvxDeviceOffline;
        }
        FillDeviceInformation(printer, params);
        return kTvxSuccess;
    }
    Endpoint endpoint;
    if (!ResolveEndpoint(static_cast<CFStringRef>(CFDictionaryGetValue(params, kTvxDeviceURI)), &endpoint)) {
        return kTvxDeviceOffline;
    }
    std::string deviceID;
    int r = QueryDeviceID(endpoint, &deviceID);
    if (r == kTvxSuccess) {
        FillDeviceInformation(endpoint, deviceID, params);
    }
    return r;
}

} // namespace

class QVTrevixDMDMF : public NSObject, public ITxPlugin {
    QV_OBJECT_CLASS(QVTrevixDMDMF)
public:
    int executeService(int service, CFStringRef category, CFMutableDictionaryRef params, NSObject* delegate,
                       SEL selector) override {
        if (!CFEqual(category, kTvxServiceDeviceManagement)) {
            return kTvxServiceUnsupported;
        }
        switch (service) {
        case kTvxStartUSBDiscovery:
            startUSB(params, delegate, selector);
            return kTvxSuccess;
        case kTvxStopUSBDiscovery:
            stopUSB();
            return kTvxSuccess;
        case kTvxStartNetworkDiscovery:
            startNetwork(params, delegate, selector);
            return kTvxSuccess;
        case kTvxStopNetworkDiscovery:
            stopNetwork();
            return kTvxSuccess;
        case kTvxGetDeviceInformation:
            return ReadDevice(params);
        case kTvxGetModelName:
            return oneField(params, kTvxModelName);
        case kTvxGetVendorName:
            return oneField(params, kTvxVendorName);
        case kTvxGetConnectionType:
            return oneField(params, kTvxConnectionType);
        case kTvxGetSerialNumber:
            return oneField(params, kTvxSerialNumber);
        case kTvxGetDeviceIP:
            return oneField(params, kTvxDeviceIP);
        case kTvxGetCapabilitiesString:
            return oneField(params, kTvxDeviceCapabilitiesString);
        default:
            return kTvxServiceUnsupported;
        }
    }

private:
    // The whole information is read, and only the one field is given.
    static int oneField(CFMutableDictionaryRef params, CFStringRef key) {
        NSAutoreleasePool pool;
        CFMutableDictionaryRef all = CFDictionaryCreateMutableCopy(nullptr, 0, params);
        int r = ReadDevice(all);
        CFTypeRef value = r == kTvxSuccess ? CFDictionaryGetValue(all, key) : nullptr;
        if (value != nullptr) {
            CFDictionarySetValue(params, key, value);
        } else if (r == kTvxSuccess) {
            r = kTvxDeviceFailure; // the device does not tell it
        }
        CFRelease(all);
        return r;
    }

    static Listener ListenerOf(CFDictionaryRef params, NSObject* delegate, SEL selector) {
        Listener l;
        l.delegate = delegate;
        l.selector = selector;
        l.lock = CFDictionaryGetValue(params, kTvxCriticalSectionLock);
        return l;
    }

    void startUSB(CFDictionaryRef params, NSObject* delegate, SEL selector) {
        stopUSB();
        Listener listener = ListenerOf(params, delegate, selector);
        std::lock_guard<std::recursive_mutex> hold(lock_);
        usb_ = USBDiscovery::start([listener](const USBPrinter& printer, bool arrived) {
            CFMutableDictionaryRef info = NewDictionary();
            FillDeviceInformation(printer, info);
            if (!arrived) {
                CFDictionarySetValue(info, kTvxConnectionStatus, kCFBooleanFalse);
                CFDictionaryRemoveValue(info, kTvxDevice);
            }
            TxSendCallback(listener.delegate.get(), listener.selector, kTvxServiceDeviceManagement,
                           kTvxStartUSBDiscovery, info);
            CFRelease(info);
        });
    }

    void stopUSB() {
        USBDiscovery* running;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            running = usb_;
            usb_ = nullptr;
        }
        if (running != nullptr) {
            running->stop();
        }
    }

    void startNetwork(CFDictionaryRef params, NSObject* delegate, SEL selector) {
        stopNetwork();
        Listener listener = ListenerOf(params, delegate, selector);
        std::lock_guard<std::recursive_mutex> hold(lock_);
        network_ = NetworkDiscovery::start([listener](CFDictionaryRef info) {
            TxSendCallback(listener.delegate.get(), listener.selector, kTvxServiceDeviceManagement,
                           kTvxStartNetworkDiscovery, info);
        });
    }

    void stopNetwork() {
        NetworkDiscovery* running;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            running = network_;
            network_ = nullptr;
        }
        if (running != nullptr) {
            running->stop();
        }
    }

    std::recursive_mutex lock_;
    USBDiscovery* usb_ = nullptr;
    NetworkDiscovery* network_ = nullptr;
};

const NSClass& QVTrevixDMDMF::classObject() {
    static const NSClass c =
        NSClass::make<QVTrevixDMDMF, NSObject>("QVTrevixDMDMF").conformsTo(ITxPlugin::protocol());
    return c;
}
QV_REGISTER_CLASS(QVTrevixDMDMF);
