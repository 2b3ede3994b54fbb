// The image-capture device's class and the USB location numbering.

#include <imagecapture/ICDevice.h>

#include <cstdlib>

const CFStringRef ICTransportTypeUSB = CFSTR("ICTransportTypeUSB");
const CFStringRef ICTransportTypeTCPIP = CFSTR("ICTransportTypeTCPIP");
const CFStringRef ICTransportTypeBluetooth = CFSTR("ICTransportTypeBluetooth");
const CFStringRef ICTransportTypeFireWire = CFSTR("ICTransportTypeFireWire");
const CFStringRef ICTransportTypeMassStorage = CFSTR("ICTransportTypeMassStorage");

const NSClass& ICDevice::classObject() {
    static const NSClass c = NSClass::make<ICDevice, NSObject>("ICDevice");
    return c;
}
QV_REGISTER_CLASS(ICDevice);

// Packs the bus number into the top byte and one port per four bits below it, from bit 20 down, so
// bus 1 with devpath "1.4" gives 0x01140000. An empty devpath or "0" gives the bus alone. A result
// of 0 means the position cannot be expressed.
UInt32 QVUSBLocationID(unsigned busNumber, const std::string& devpath) {
    if (busNumber == 0 || busNumber > 0xff) {
        return 0;
    }
    UInt32 id = static_cast<UInt32>(busNumber) << 24;
    if (devpath.empty() || devpath == "0") {
        return id;
    }
    int shift = 20;
    size_t pos = 0;
    while (pos <= devpath.size()) {
        size_t dot = devpath.find('.', pos);
        std::string part = devpath.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        char* end = nullptr;
        long port = std::strtol(part.c_str(), &end, 10);
        // Six ports fit: shift runs from 20 down to 0 and is -4 at a seventh, which is refused. A
        // port above 15 would spill into its neighbour's four bits.
        if (part.empty() || *end != '\0' || port < 1 || port > 15 || shift < 0) {
            return 0;
        }
        id |= static_cast<UInt32>(port) << shift;
        shift -= 4;
        if (dot == std::string::npos) {
            break;
        }
        pos = dot + 1;
    }
    return id;
}
