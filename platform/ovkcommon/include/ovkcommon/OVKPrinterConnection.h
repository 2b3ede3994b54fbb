#pragma once
// The selected device as the plug-ins see it: the printer connection, and what it reads from the
// device for the status factories.
//
// OVKIPPPrinterConnection reaches the device over IPP through libcups. A device URI of the "ipp" or
// "ipps" scheme is asked directly; any other device URI is asked through the CUPS queue that prints
// to it. A queue is asked directly when its device is an IPP device, otherwise through CUPS (which
// keeps what the queue's backend learnt of the device). Every call may come from any thread; each
// reading is one Get-Printer-Attributes request of its own.

#include <foundation/NSObject.h>

#include <mutex>
#include <string>
#include <vector>

// What the host and the plug-ins ask of the selected device.
class OVKPrinterConnectionProtocol {
public:
    static const NSProtocol& protocol();
    virtual ~OVKPrinterConnectionProtocol() = default;
    virtual CFStringRef modelName() = 0; // autoreleased; null while unknown
    virtual int connectionType() = 0;    // kOVKConnectionType...
    // The device's service info of the device-model framework (an ADMServiceInfo object), null when
    // none could be made. Not owned.
    virtual NSObject* resolvedServiceInfo() = 0;
    // The device answers now.
    virtual bool isOnline() = 0;
    virtual CFStringRef deviceIDString() = 0; // the IEEE 1284 device ID (autoreleased), null when unreadable
    virtual CFStringRef serialNumber() = 0;   // autoreleased, null when unknown
    virtual CFStringRef printerName() = 0;    // autoreleased, null when unknown
};

// The connection's side of an object (null for anything else).
inline OVKPrinterConnectionProtocol* OVKPrinterConnection(id object) {
    return NSObjectCast<OVKPrinterConnectionProtocol>(object);
}

// One reading of the device's status.
struct OVKDeviceReading {
    enum : int { kStateUnknown = 0, kStateIdle = 3, kStateProcessing = 4, kStateStopped = 5 };
    int printerState = kStateUnknown;
    // printer-state-reasons without their "-report", "-warning" and "-error" endings ("none" left out).
    std::vector<std::string> stateReasons;
    std::vector<std::string> errorReasons; // the reasons that came with "-error"
    std::string deviceID, serialNumber, makeAndModel, printerName;
    struct Marker {
        std::string name;        // as the device names it
        std::string type;        // marker-types keyword ("toner", "opc", "ink", ...)
        std::string color;       // "#RRGGBB", several run together, or "none"
        std::string colorant;    // a colorant name when the device gives one ("black", "cyan", ...)
        int level = -1;          // percent; -1 other, -2 unknown, -3 some remains
        int lowLevel = -1;       // the level at and below which it counts as low; -1 when not told
        bool receptacle = false; // a waste container (filled rather than used up)
    };
    std::vector<Marker> markers;
    bool markersKnown = false; // the device reported its consumables (perhaps none)
    struct Tray {
        std::string name;     // "main", "manual", "photo", ...
        int level = -2;       // sheets; -2 unknown, -3 some remain, 0 empty
        int maxCapacity = -2; // sheets; -2 unknown
    };
    std::vector<Tray> trays;
    bool traysKnown = false;
    std::vector<std::string> iconURIs;
};

// What the status factories read from a connection (the connections of this library, and the
// scripted ones of tests).
class OVKDeviceStatusSource {
public:
    virtual ~OVKDeviceStatusSource() = default;
    // False when the device cannot be read now.
    virtual bool readDeviceStatus(OVKDeviceReading& reading) = 0;
};

class OVKIPPPrinterConnection : public NSObject,
                                public OVKPrinterConnectionProtocol,
                                public OVKDeviceStatusSource {
    QV_OBJECT_CLASS(OVKIPPPrinterConnection)
public:
    // Autoreleased; null for a URI that has no IPP path to the device (*why, when asked, says why;
    // autoreleased).
    static OVKIPPPrinterConnection* connectionWithDeviceURI(CFStringRef uri, CFStringRef* why = nullptr);
    static OVKIPPPrinterConnection* connectionWithQueueName(CFStringRef queue, CFStringRef* why = nullptr);

    // How service infos are made from device URIs (the host's: the library does not link the
    // device-model framework). The function answers an object owned by the caller, or null.
    typedef NSObject* (*ServiceInfoMaker)(CFStringRef uri);
    static void setServiceInfoMaker(ServiceInfoMaker maker);

    CFStringRef deviceURI() const { return deviceURI_; } // not owned
    CFStringRef queueName() const { return queueName_; } // not owned; null without a queue
    // Seconds a request may take before the device counts as not answering (default 5).
    void setRequestTimeout(double seconds);

    CFStringRef modelName() override;
    int connectionType() override;
    NSObject* resolvedServiceInfo() override;
    bool isOnline() override;
    CFStringRef deviceIDString() override;
    CFStringRef serialNumber() override;
    CFStringRef printerName() override;
    bool readDeviceStatus(OVKDeviceReading& reading) override;

    OVKIPPPrinterConnection();

protected:
    ~OVKIPPPrinterConnection() override;

private:
    // Where the requests go.
    struct Target {
        std::string host; // a host name, an address or a domain socket path
        int port = 0;
        bool encrypt = false;
        std::string resource; // "/ipp/print", "/printers/NAME"
        std::string printerURI;
    };
    bool request(const std::vector<const char*>& attributes, OVKDeviceReading& out);
    void remember(const OVKDeviceReading& reading);
    bool throughQueue() const; // asked through CUPS, not the device itself
    static bool TargetForURI(const std::string& uri, Target& out);

    NSRef<CFStringRef> deviceURI_;
    NSRef<CFStringRef> queueName_;
    int connectionType_ = 2;
    Target target_;
    mutable std::mutex lock_;
    double timeout_ = 5.0;
    std::string model_; // known once read
    std::string printerName_;
    bool serviceInfoMade_ = false;
    NSRef<NSObject*> serviceInfo_;
};
