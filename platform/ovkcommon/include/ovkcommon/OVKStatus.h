#pragma once
// The device's status, supplies and trays as objects, from one reading of the device each.
//
// A status object answers queryInterface: with itself for the protocols it adopts, and the method
// "is<State>" of each state, a boolean. The device status adopts "OVKDeviceStatus<State>" for:
//   Idle, Printing, Stopped        printer-state idle, processing, stopped
//   Paused                         the reason "paused" or "moving-to-paused"
//   PaperJam                       "media-jam"
//   OutOfPaper                     "media-empty" or "media-needed"
//   PaperLow                       "media-low"
//   DoorOpen                       "door-open", "cover-open" or "interlock-open"
//   TonerLow                       "toner-low" or "marker-supply-low"
//   TonerEmpty                     "toner-empty" or "marker-supply-empty"
//   Offline                        "offline" or "shutdown"
//   Error                          any reason the device gives as an error ("...-error")
// (a reason counts with any of the endings "-report", "-warning" and "-error"), and answers
// OVKDeviceSerialNumberFeature when the device names its serial number.
//
// A supply adopts "OVKSupplyStatus<State>" for:
//   Empty     a consumable at 0 %
//   Low       a consumable above 0 % and at or below its low level (the device's, else 10 %)
//   OK        a consumable above that, or a waste container below 100 %
//   Full      a waste container at 100 %
//   Unknown   the device does not tell the level
// and OVKSupplyStatusColor and OVKSupplyStatusLocalizedColor. A supply's colour comes from the
// device's colorant name, else its marker colour (#RRGGBB, several for a multi-colour supply), else
// a colour word of its name; kOVKSupplyColorNameUndefined when none tells.

#include <ovkcommon/OVKPrinterConnection.h>

class OVKDeviceStatusObject : public NSObject {
    QV_OBJECT_CLASS(OVKDeviceStatusObject)
public:
    // The object for the protocol (not owned), null when this object does not adopt it.
    virtual id queryInterface(const NSProtocol* protocol);
    // The same by the protocol's name.
    id queryInterfaceNamed(CFStringRef protocolName);
};

// OVKDeviceSerialNumberFeature.
class OVKDeviceSerialNumberFeature : public NSObject {
    QV_OBJECT_CLASS(OVKDeviceSerialNumberFeature)
public:
    static const NSProtocol& protocol();
    CFStringRef serialNumber() const { return serial_; }
    void setSerialNumber(CFStringRef serial) { serial_ = serial; }

private:
    NSRef<CFStringRef> serial_;
};

class OVKDeviceStatus : public OVKDeviceStatusObject {
    QV_OBJECT_CLASS(OVKDeviceStatus)
public:
    OVKDeviceStatus* initWithReading(const OVKDeviceReading& reading);
    id queryInterface(const NSProtocol* protocol) override;
    const OVKDeviceReading& reading() const { return reading_; }

    bool isIdle();
    bool isPrinting();
    bool isStopped();
    bool isPaused();
    bool isPaperJam();
    bool isOutOfPaper();
    bool isPaperLow();
    bool isDoorOpen();
    bool isTonerLow();
    bool isTonerEmpty();
    bool isOffline();
    bool isError();

private:
    bool has(std::initializer_list<const char*> reasons) const;
    OVKDeviceReading reading_;
    NSRef<OVKDeviceSerialNumberFeature*> serial_;
};

class OVKSupplyStatus : public OVKDeviceStatusObject {
    QV_OBJECT_CLASS(OVKSupplyStatus)
public:
    OVKSupplyStatus* initWithMarker(const OVKDeviceReading::Marker& marker);
    CFStringRef type() const { return type_; }          // a kOVK...SupplyType or the device's keyword
    CFStringRef localizedName() const { return name_; } // null without a name
    CFStringRef color() const { return color_; }        // a kOVKSupplyColorName... constant
    CFStringRef localizedColor() const { return localizedColor_; }
    int level() const { return marker_.level; }

    bool isEmpty();
    bool isLow();
    bool isOK();
    bool isFull();
    bool isUnknown();

private:
    OVKDeviceReading::Marker marker_;
    NSRef<CFStringRef> type_, name_, localizedColor_;
    CFStringRef color_ = nullptr; // a constant
};

class OVKTrayStatus : public OVKDeviceStatusObject {
    QV_OBJECT_CLASS(OVKTrayStatus)
public:
    OVKTrayStatus* initWithTray(const OVKDeviceReading::Tray& tray);
    CFStringRef localizedName() const { return name_; }   // null without a name
    CFStringRef localizedLevel() const { return level_; } // "Empty", "75%", "Loaded", "Unknown"

private:
    NSRef<CFStringRef> name_, level_;
};

// The factories read the device through the connection (an OVKDeviceStatusSource); each answers null
// when the device cannot be read, or does not report that part. Answers are autoreleased.
class OVKDeviceStatusFactory {
public:
    static OVKDeviceStatus* deviceStatusWithPrinterConnection(id connection);
};
class OVKSuppliesStatusFactory {
public:
    static CFArrayRef suppliesWithPrinterConnection(id connection); // of OVKSupplyStatus
};
class OVKTraysStatusFactory {
public:
    static CFArrayRef traysWithPrinterConnection(id connection); // of OVKTrayStatus
};

// The states a status object answers, in the order above (for tests and tools).
const std::vector<const char*>& OVKDeviceStatusStateNames();
const std::vector<const char*>& OVKSupplyStatusStateNames();
