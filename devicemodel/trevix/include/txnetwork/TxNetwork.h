#pragma once
// The network side of the device-services plug-ins, over the device-model framework: devices found by
// Core's DNS-SD discovery, and talked to over Core's IP data channel on their data port.
//
// The data port speaks PJL. A request is the universal exit "ESC%-12345X" and one command line:
//
//   "@PJL INFO DEVICEID"        answer "@PJL INFO DEVICEID\r\n\"<IEEE 1284 device ID>\"\r\n\f"
//   "@PJL INFO STATUS"          answer "@PJL INFO
//   STATUS\r\nCODE=<n>\r\nDISPLAY=\"<text>\"\r\nONLINE=TRUE\r\n\f"
//                               (CODE 10001: ready; 10023: busy with other work)
//   "@PJL FWUPDATE SIZE=<n>"    followed by the n bytes of a firmware image and the universal exit;
//                               answer "@PJL FWUPDATE CODE=<n>\r\n\f" once the device has them all
//                               (CODE 0: taken; 10023: busy, answered before the image is read)
//
// The device ID carries the maker's fields "FWVER" (firmware revision) and "FWPATCH" (patch version).

#include <corefoundation/CoreFoundation.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace trevix {

enum : int {
    kPJLStatusReady = 10001,
    kPJLStatusBusy = 10023,
};

struct Endpoint {
    std::string uri;
    std::string address; // numeric
    int port = 0;
    std::string bonjourName, hostName;
};

// Where the device of a network URI listens: the address and port of Core's service info for the URI
// ("socket://ADDRESS[:PORT]/?bidi" gives them itself, 9100 when it names no port), or for a DNS-SD URI
// what Core's discovery found for it (a running discovery's finding, else a short discovery now).
// false when the URI is not a network device's or the device is not found.
bool ResolveEndpoint(CFStringRef uri, Endpoint* out);

// The data port's answers, as the framework's results: kTvxSuccess, kTvxDeviceOffline (nothing accepts
// a connection at the endpoint), kTvxDeviceFailure (an answer that is missing or not as it should be).
int QueryDeviceID(const Endpoint& endpoint, std::string* deviceID);
int QueryStatus(const Endpoint& endpoint, long* code);
// Sends the image, telling progress after each block; kTvxDeviceBusy when the device says it is busy.
using TransferProgress = std::function<void(uint64_t written, uint64_t total)>;
int SendImage(const Endpoint& endpoint, const uint8_t* bytes, uint64_t length,
              const TransferProgress& progress);

// Fills a device dictionary (the framework's keys) from the endpoint and the device ID.
void FillDeviceInformation(const Endpoint& endpoint, const std::string& deviceID,
                           CFMutableDictionaryRef info);

// Core's DNS-SD discovery of printers ("Print" services of the "Rendezvous" connection) on a thread of
// its own with its own run loop. Reports come on that thread with a device dictionary (kTvxDeviceURI,
// kTvxConnectionStatus and, for an arrival, what the service tells).
class NetworkDiscovery {
public:
    using Report = std::function<void(CFDictionaryRef deviceInfo)>;
    static NetworkDiscovery* start(Report report);
    // Ends the discovery and frees it; called from a report, once that report has returned.
    virtual void stop() = 0;

protected:
    virtual ~NetworkDiscovery() = default;
};

} // namespace trevix
