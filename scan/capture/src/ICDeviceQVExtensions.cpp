// Device URIs, connection types and names of image-capture devices.

#include <capturekit/ICADeviceDetail.h>
#include <capturekit/ICDeviceQVExtensions.h>
#include <capturekit/SCScanDevice.h>

#include <foundation/NSAutoreleasePool.h>

namespace {

// Answers questions about an image-capture device: its URI, connection type, names and addresses.
// The URI, the connection type and the display text are chosen by comparing the device's transport
// string with the USB and TCP/IP constants; a null device or transport matches neither and takes
// the general case. USB strings come from a detail object made afresh for each request, the rest
// from the device itself. Strings created here are returned autoreleased, so callers do not
// release them.
bool Is(const ICDevice* device, CFStringRef transport) {
    CFStringRef t = device ? device->transportType() : nullptr;
    return t != nullptr && CFEqual(t, transport);
}

// Characters that are legal in a URL stay as they are unless alsoEscaped names them: a space
// becomes %20 either way, while "/" is escaped only for PersistentURI, which lists it.
CFStringRef Escaped(CFStringRef s, CFStringRef alsoEscaped = nullptr) {
    return static_cast<CFStringRef>(CFAutorelease(
        CFURLCreateStringByAddingPercentEscapes(nullptr, s, nullptr, alsoEscaped, kCFStringEncodingUTF8)));
}

// "sane://" and the device's persistent id with every character of a URL's syntax escaped; null
// without an id.
CFStringRef PersistentURI(const ICDevice* device) {
    CFStringRef id = device ? device->persistentIDString() : nullptr;
    if (id == nullptr || CFStringGetLength(id) == 0) {
        return nullptr;
    }
    CFStringRef escaped = Escaped(id, CFSTR(":/?#[]@!$&'()*+,;=%"));
    if (escaped == nullptr) {
        return nullptr;
    }
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("sane://%@"), escaped)));
}

// The USB strings of the device (autoreleased object).
ICADeviceDetail* DetailOf(const ICDevice* device) {
    // The USB location selects the device. It is read without a null test, so callers make sure of
    // the device first: uri through Is, serialNumber by its own check.
    ICADeviceDetail* detail = NSAutorelease(ICADeviceDetail::alloc());
    detail->deviceDetailsforthevendor(kQVDeviceVendorID, static_cast<SInt32>(device->usbLocationID()));
    return detail;
}

} // namespace

CFStringRef ICDeviceQVExtensions::uri(const ICDevice* device) {
    if (Is(device, ICTransportTypeUSB)) {
        ICADeviceDetail* detail = DetailOf(device);
        CFMutableStringRef u = CFStringCreateMutable(nullptr, 0);
        CFStringAppend(u, CFSTR("usb://"));
        if (detail->vendorName()) {
            CFStringAppend(u, detail->vendorName());
        }
        CFStringAppend(u, CFSTR("/"));
        if (detail->productName()) {
            if (CFStringRef p = Escaped(detail->productName())) {
                CFStringAppend(u, p);
            }
        }
        CFStringAppend(u, CFSTR("?serial="));
        if (detail->serialNumber()) {
            CFStringAppend(u, detail->serialNumber());
        }
        return static_cast<CFStringRef>(CFAutorelease(u));
    }
    if (Is(device, ICTransportTypeTCPIP)) {
        CFStringRef name = device->bonjourServiceName();
        CFStringRef type = device->bonjourServiceType();
        CFStringRef escaped = name ? Escaped(name) : nullptr;
        if (escaped == nullptr || type == nullptr) {
            return PersistentURI(device); // without its Bonjour service: found by its SANE name
        }
        return static_cast<CFStringRef>(CFAutorelease(
            CFStringCreateWithFormat(nullptr, nullptr, CFSTR("dnssd://%@.%@local./?bidi"), escaped, type)));
    }
    return PersistentURI(device);
}

CFStringRef ICDeviceQVExtensions::connectionType(const ICDevice* device) {
    if (Is(device, ICTransportTypeUSB)) {
        return kSCConnectionTypeUSB;
    }
    if (Is(device, ICTransportTypeTCPIP)) {
        return kSCConnectionTypeBonjour;
    }
    return kSCConnectionTypeOther;
}

CFStringRef ICDeviceQVExtensions::deviceName(const ICDevice* device) {
    // Every scanner has a name to be shown and found by, whatever its transport.
    if (Is(device, ICTransportTypeTCPIP)) {
        CFStringRef bonjour = device->bonjourServiceName();
        if (bonjour != nullptr) {
            return bonjour;
        }
    }
    // A network device without a Bonjour name also ends up here. The result is never null: a null
    // device or a missing name gives the empty string.
    CFStringRef name = device ? device->name() : nullptr;
    return name != nullptr ? name : CFSTR("");
}

CFStringRef ICDeviceQVExtensions::modelName(const ICDevice* device) {
    return device ? device->name() : nullptr;
}

CFStringRef ICDeviceQVExtensions::serialNumber(const ICDevice* device) {
    if (device == nullptr) {
        return nullptr;
    }
    CFStringRef serial = DetailOf(device)->serialNumber();
    // The string comes from a detail object that is itself autoreleased, so the caller gets a copy
    // that does not depend on that object.
    return serial ? static_cast<CFStringRef>(CFAutorelease(CFStringCreateCopy(nullptr, serial))) : nullptr;
}

CFStringRef ICDeviceQVExtensions::bonjourName(const ICDevice* device) {
    return device ? device->bonjourServiceName() : nullptr;
}

CFStringRef ICDeviceQVExtensions::bonjourType(const ICDevice* device) {
    return device ? device->bonjourServiceType() : nullptr;
}

CFStringRef ICDeviceQVExtensions::internetAddress(const ICDevice* device) {
    return device ? device->ipAddress() : nullptr;
}

CFStringRef ICDeviceQVExtensions::displayInfoForConnectionType(const ICDevice* device) {
    CFStringRef info = nullptr;
    if (Is(device, ICTransportTypeUSB)) {
        info = serialNumber(device);
    } else if (Is(device, ICTransportTypeTCPIP)) {
        info = device->ipAddress();
    }
    // Only a null result falls back to the persistent id. A string that is present but empty skips
    // this step and is replaced by kSCConnectionTypeOther below.
    if (info == nullptr && device != nullptr) {
        info = device->persistentIDString();
    }
    return info != nullptr && CFStringGetLength(info) > 0 ? info : kSCConnectionTypeOther;
}

CFStringRef ICDeviceQVExtensions::deviceIconPath(const ICDevice* device) {
    return device ? device->iconPath() : nullptr;
}

CFStringRef ICDeviceQVExtensions::deviceModulePath(const ICDevice* device) {
    return device ? device->modulePath() : nullptr;
}

CFStringRef ICDeviceQVExtensions::deviceModuleName(const ICDevice* device) {
    CFStringRef path = deviceModulePath(device);
    if (path == nullptr || CFStringGetLength(path) == 0) {
        return nullptr;
    }
    // The path is read as a file, not a folder, and its last component keeps the extension:
    // "/a/b/Module.ds" gives "Module.ds". The name is a copy, so the URL can be released before it
    // is returned.
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
    CFStringRef name = url ? CFURLCopyLastPathComponent(url) : nullptr;
    if (url != nullptr) {
        CFRelease(url);
    }
    return name ? static_cast<CFStringRef>(CFAutorelease(name)) : nullptr;
}
