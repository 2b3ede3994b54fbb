#pragma once
// One HTTP or HTTPS exchange with a device, through libcurl, on the calling thread. Devices are on the
// local network: no proxy is ever used. HTTPS checks the device's certificate against the system's
// trust store; a device whose certificate the store does not trust is trusted on first use, as CUPS
// does: its public key is kept (one file per device address in the user's configuration folder,
// "$XDG_CONFIG_HOME/qv/dmf/certificates") and every later connection must present the same key, or
// the exchange fails before anything is sent, with an error that says so. Nothing is ever accepted
// unchecked.
//
// Ports: QV_DEVICE_HTTP_PORT and QV_DEVICE_HTTPS_PORT of the environment, else the build's.

#include <corefoundation/CoreFoundation.h>

#include <string>

namespace qv::dmweb {

struct Exchange {
    std::string host; // a numeric address or name; an IPv6 address without brackets
    std::string method = "GET";
    std::string path = "/"; // with its query
    std::string body;
    std::string contentType;
    bool secure = true;
    double timeout = 30; // seconds for the whole exchange
};

struct Answer {
    long status = 0; // 0: none came
    std::string body;
    std::string contentType;
    CFIndex error = 0; // a kDMConfigurationError code when no answer came, else 0
    std::string reason;
};

Answer Perform(const Exchange& exchange);

// Where the key trusted for a device address is kept ("" when no folder can be named).
std::string PinFileFor(const std::string& host);
int HTTPPort();
int HTTPSPort();

} // namespace qv::dmweb
