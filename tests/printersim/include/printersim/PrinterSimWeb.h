#pragma once
// printersim's web side for tests: a certificate and key made with the openssl command, the options
// that start the printer's HTTP and HTTPS ports with them, the ports the device plug-in is told
// (QV_DEVICE_HTTP_PORT, QV_DEVICE_HTTPS_PORT), and the web requests it received.

#include <printersim/PrinterSimProcess.h>

#include <corefoundation/CFString.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace printersimtest {

constexpr int kWebPort = 18080, kSecureWebPort = 18443;

// The output of a shell command line of the test's own (its standard output, trailing newline cut).
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
            out.append(buffer, n);
        }
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// A self-signed certificate and its key in folder (name.pem, name.key); false when openssl failed.
inline bool MakeCertificate(const std::string& folder, const std::string& name) {
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=printer -keyout '" +
                      folder + "/" + name + ".key' -out '" + folder + "/" + name + ".pem' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// "sha256//BASE64" of the certificate's public key, as the openssl command computes it.
inline std::string PinOf(const std::string& folder, const std::string& name) {
    return "sha256//" + CommandOutput("openssl x509 -in '" + folder + "/" + name +
                                      ".pem' -pubkey -noout | openssl pkey -pubin -outform der | "
                                      "openssl dgst -sha256 -binary | openssl enc -base64 -A");
}

inline std::vector<std::string> WebOptions(const std::string& folder, const std::string& name) {
    return {"--http-port", std::to_string(kWebPort),     "--https-port", std::to_string(kSecureWebPort),
            "--tls-cert",  folder + "/" + name + ".pem", "--tls-key",    folder + "/" + name + ".key"};
}

// Points the device plug-in at the ports above (for this process and the programs it starts).
inline void UseWebPorts() {
    setenv("QV_DEVICE_HTTP_PORT", std::to_string(kWebPort).c_str(), 1);
    setenv("QV_DEVICE_HTTPS_PORT", std::to_string(kSecureWebPort).c_str(), 1);
}

// The web requests the printer received, in order: "METHOD PATH" (with " (secure)" over HTTPS).
inline std::vector<std::string> WebRequests(const PrinterSim& printer) {
    std::vector<std::string> out;
    CFArrayRef all = printer.received();
    for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
        auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i));
        auto web = static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("Web")));
        if (web == nullptr) {
            continue;
        }
        CFTypeRef secure = CFDictionaryGetValue(d, CFSTR("Secure"));
        out.push_back(qv::cf::UTF8(web) + (secure == kCFBooleanTrue ? " (secure)" : ""));
    }
    return out;
}

// The body of the last web request of that name ("METHOD PATH"), or null.
inline CFDictionaryRef LastWebBody(const PrinterSim& printer, const std::string& name) {
    CFArrayRef all = printer.received();
    CFDictionaryRef found = nullptr;
    for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
        auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i));
        auto web = static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("Web")));
        if (web && qv::cf::UTF8(web) == name) {
            found = static_cast<CFDictionaryRef>(CFDictionaryGetValue(d, CFSTR("Body")));
        }
    }
    return found;
}

} // namespace printersimtest
