#pragma once
// What the framework adds to every image-capture device: its device URI, connection type and names.
//
// Device URIs: USB devices "usb://<manufacturer>/<product, percent-escaped>?serial=<serial>" with
// the strings read from the device (a string that cannot be read is left out, its separators kept);
// TCP/IP devices "dnssd://<Bonjour name, percent-escaped>.<Bonjour type>local./?bidi"; any other
// device (another transport, or TCP/IP without a Bonjour service) that has a persistent id (a SANE
// device name) "sane://<the id, percent-escaped>", so that a stored record finds it again; no URI
// without one.

#include <imagecapture/ICDevice.h>

struct ICDeviceQVExtensions {
    // Autoreleased or not owned; null where noted.
    static CFStringRef uri(const ICDevice* device);            // null: see above
    static CFStringRef connectionType(const ICDevice* device); // "USB", "Bonjour" or "--"
    // The name the scanner pop-up shows: the Bonjour service name of a TCP/IP device that has one,
    // else the device's name (empty only for a device without one).
    static CFStringRef deviceName(const ICDevice* device);
    static CFStringRef modelName(const ICDevice* device);
    static CFStringRef serialNumber(const ICDevice* device); // null when not read
    static CFStringRef bonjourName(const ICDevice* device);
    static CFStringRef bonjourType(const ICDevice* device);
    static CFStringRef internetAddress(const ICDevice* device);
    // USB: the serial number; TCP/IP: the IP address; where that is not known, or on another
    // transport, the persistent id (the SANE device name, which tells two alike scanners apart);
    // "--" without one.
    static CFStringRef displayInfoForConnectionType(const ICDevice* device);
    static CFStringRef deviceIconPath(const ICDevice* device);
    static CFStringRef deviceModulePath(const ICDevice* device);
    // The module path's last component, such as "QV Scanner 3.app"; null without a module path.
    static CFStringRef deviceModuleName(const ICDevice* device);
};
