#pragma once
// The image-capture device the capture framework sees: one scanner as the system's device list has
// it. The scanner layer makes the objects (one subclass per kind of access); the framework reads
// them only through these calls.

#include <foundation/NSObject.h>

#include <string>

// Transport types (the values of transportType()).
extern const CFStringRef ICTransportTypeUSB;
extern const CFStringRef ICTransportTypeTCPIP;
extern const CFStringRef ICTransportTypeBluetooth;
extern const CFStringRef ICTransportTypeFireWire;
extern const CFStringRef ICTransportTypeMassStorage;

class ICDevice : public NSObject {
    QV_OBJECT_CLASS(ICDevice)
public:
    // One of the ICTransportType... strings; not owned. Null when unknown.
    virtual CFStringRef transportType() const { return nullptr; }
    // The device's name as the list shows it; not owned.
    virtual CFStringRef name() const { return nullptr; }
    // USB devices: the USB location id (see QVUSBLocationID), and the vendor and product ids.
    virtual UInt32 usbLocationID() const { return 0; }
    virtual UInt16 usbVendorID() const { return 0; }
    virtual UInt16 usbProductID() const { return 0; }
    // Network devices: the Bonjour service name and type (such as "_scanner._tcp.") and the IP
    // address, not owned; null when the device does not answer them.
    virtual CFStringRef bonjourServiceName() const { return nullptr; }
    virtual CFStringRef bonjourServiceType() const { return nullptr; }
    virtual CFStringRef ipAddress() const { return nullptr; }
    // What names the device for good, across sessions and restarts (a scanner's SANE device name);
    // not owned, null when the device has none.
    virtual CFStringRef persistentIDString() const { return nullptr; }
    // The device's icon file and the path of the module that drives it; not owned, null when none.
    virtual CFStringRef iconPath() const { return nullptr; }
    virtual CFStringRef modulePath() const { return nullptr; }

protected:
    ~ICDevice() override = default;
};

// The location id of a USB device as the platform numbers it: the bus number in the top byte, then
// one 4-bit nibble per hub port from the root down ("devpath" of the kernel, such as "1.4.2"). The
// root hub ("0" or empty) has only the bus. 0 when the bus is out of range, a port is not 1 to 15,
// or the path is deeper than six ports.
UInt32 QVUSBLocationID(unsigned busNumber, const std::string& devpath);
