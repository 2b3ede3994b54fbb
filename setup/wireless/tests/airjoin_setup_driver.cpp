// Runs the device requests of one wireless setup against a device, with the plug-in's log on: the
// adaptor list, the radio, both scans, the crypto suite, the association with the network key read
// from standard input, the diagnostics and the address. Progress goes to standard output and
// standard error, as a host's would.
//
//   airjoin_setup_driver DEVICE_URI SSID_AS_THE_DEVICE_SENDS_IT [--plant-secret] < key
//
// --plant-secret writes the key into the log as it is, which a log check must catch.

#include <airjoin/Logging.h>
#include <airjoin/STKDeviceSetupRequest.h>
#include <airjoin/STKResponseAccessors.h>
#include <airjoin/STKSecret.h>
#include <airjoin/STKUnicodeUtility.h>
#include <installerplugin/DSConstants.h>

#include <installerplugin/STKConstants.h>
#include <installerplugin/STKUtilities.h>

#include <foundation/NSAutoreleasePool.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// The returned string is autoreleased: a caller must not release it, and whoever needs it beyond
// the pool's life has to retain it. main makes its pool before the first call. The text is read as
// UTF-8 and ends at the first NUL.
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// Autoreleased like Str's result, so main never releases these dictionaries, whereas it releases
// the requests by hand. The type callbacks make the dictionary retain its keys and values, so a
// value put in here outlives the request or accessor it was taken from.
CFMutableDictionaryRef NewDict() {
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFAutorelease(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))));
}

// The answer comes back inside the request itself, so a caller reads it from the same dictionary
// before releasing it. The result is the device's code, or -100 when the request could not be
// made. A test against 0 therefore covers both failures, and the line on standard error tells them
// apart.
long Send(CFMutableDictionaryRef request) {
    STKDeviceSetupResult r = STKPerformDeviceSetupRequest(STKUtilities::deviceSetupDMFPluginPath(), request);
    std::fprintf(stderr, "request answered: made=%d code=%ld\n", r.made ? 1 : 0, r.code);
    return r.made ? r.code : -100;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: airjoin_setup_driver DEVICE_URI SSID [--plant-secret] < key\n");
        return 2;
    }
    NSAutoreleasePool pool;
    // The option counts only as the third argument, after the URI and the SSID.
    bool plant = argc > 3 && std::strcmp(argv[3], "--plant-secret") == 0;
    std::string keyText;
    // One line is read and getline drops its newline, so the newline does not become part of the
    // key. Empty input gives an empty key.
    std::getline(std::cin, keyText);
    STKSecret* key = STKSecret::secretWithString(Str(keyText));

    // The requests below are all created from this one dictionary, so the URI and model name are
    // set once.
    CFMutableDictionaryRef device = NewDict();
    CFDictionarySetValue(device, kSTKDeviceURI, Str(argv[1]));
    CFDictionarySetValue(device, kSTKModelName, CFSTR("Vela 7"));

    Logging::WriteToLog("Wireless setup starts\n");
    CFMutableDictionaryRef request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiAdapterList, device);
    // Without the adaptor list there is no ID for the later steps, so a failure ends the run. The
    // radio request and the undirected scan may fail and the run still goes on.
    if (Send(request) != 0) {
        return 1;
    }
    auto* adaptors = GetAdaptorListResponseAccessor::alloc()->initWithAdaptorListResponse(
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(request, kDSWifiAdapterList)));
    CFIndex wifi = adaptors->indexOfWifiAdaptor(true);
    // The index is not checked by itself; a null ID is what ends the run when there is no adaptor
    // to use.
    CFStringRef adaptorID = adaptors->idOfAdaptorAtIndex(wifi);
    if (adaptorID == nullptr) {
        return 1;
    }
    // Retained before the accessor and the request go, since the ID may belong to either of them.
    // It is needed up to the IP configuration request.
    CFRetain(adaptorID);
    adaptors->release();
    CFRelease(request);

    request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiRadioOn, device);
    CFDictionarySetValue(request, kDSWifiAdopterID, adaptorID);
    Send(request);
    CFRelease(request);

    // Nothing below reads this scan's answer; the request is sent for its own sake and for the
    // log.
    request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiUndirectedScan, device);
    Send(request);
    CFRelease(request);

    // The chosen network: the directed scan's entry, its name, the adaptor and the key (a secret).
    STKSSID ssid = STKSSID::fromXMLText(Str(argv[2]));
    // An owned copy, released at the end. The same form of the name serves the directed scan and
    // the association.
    CFStringRef wireName = ssid.copyXMLString();
    request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiDirectedScan, device);
    CFDictionarySetValue(request, kSTKWiFiNetworkSSID, wireName);
    if (Send(request) != 0) {
        return 1;
    }
    auto* scan = DirectedScanResponseAccessor::alloc()->initWithDirectedScanResponse(
        static_cast<CFDictionaryRef>(CFDictionaryGetValue(request, kDSWifiDirectedScan)));
    // The first entry found is copied pair by pair because the request that holds it is released
    // further down. With no entry the dictionary starts empty and gets just the pairs set below.
    CFMutableDictionaryRef network = NewDict();
    if (CFDictionaryRef entry = scan->discoveredNetworkAtIndex(0)) {
        CFIndex n = CFDictionaryGetCount(entry);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(entry, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i) {
            CFDictionarySetValue(network, keys[i], values[i]);
        }
    }
    CFStringRef encryption = scan->encryptionTypeOfNetworkAtIndex(0);
    if (encryption != nullptr) {
        // Kept past the accessor's release. A null type is allowed and becomes "None" in the
        // association request.
        CFRetain(encryption);
    }
    scan->release();
    // The directed scan's request is used again: replacing its settings type turns it into the
    // crypto suite request, with the SSID and the scan's answer still in it. The new answer has to
    // be read before the release below.
    SInt32 crypto = kDSSettingsTypeWifiCryptoSuite;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &crypto);
    CFDictionarySetValue(request, kDSSettingsType, number);
    CFRelease(number);
    Send(request);
    CFDictionarySetValue(network, CFSTR("EncryptedParameters"),
                         STKEncryptedParametersFromCryptoSuite(static_cast<CFDictionaryRef>(
                             CFDictionaryGetValue(request, kDSWifiCryptoSuite))));
    CFRelease(request);
    // Set after the entry was copied, so these values replace those the scan gave under the same
    // keys.
    CFDictionarySetValue(network, kSTKWiFiNetworkSSID, wireName);
    CFDictionarySetValue(network, kSTKWiFiAdaptorId, adaptorID);
    CFDictionarySetValue(network, kSTKWiFiNetworkSecurityKey, NSId(key));
    Logging::WriteToLog("The chosen network:\n");
    Logging::WriteNSObjectToLog(network);
    Logging::WriteToLog("\n");
    std::fprintf(stderr, "network: %s\n", ssid.displayText().c_str());
    if (plant) {
        Logging::WriteToLog(keyText.c_str()); // the fault a log check must catch
    }

    // The association: the key stays a secret in the request; only the device gets its text.
    request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiAssociate, device);
    CFDictionarySetValue(request, kDSWiFiNetworkEncryptionType, encryption ? encryption : CFSTR("None"));
    CFDictionarySetValue(request, kDSWifiSecurityKey, NSId(key));
    // The network's pairs go in last, so where a key is already in the request the network's value
    // wins. The arrays are sized from the count, and the network must not change between the count
    // and the copy.
    CFIndex n = CFDictionaryGetCount(network);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(network, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
        CFDictionarySetValue(request, keys[i], values[i]);
    }
    // Kept apart because this code alone decides the exit status. The diagnostics and address
    // requests below run even after a failed association, and their codes are just printed.
    long associated = Send(request);
    CFRelease(request);
    std::printf("association: %ld\n", associated);

    request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiVSACodes, device);
    Send(request);
    CFRelease(request);
    request = STKCreateDeviceSetupRequest(kDSSettingsTypeWifiIPConfiguration, device);
    CFDictionarySetValue(request, kDSWifiAdopterID, adaptorID);
    Send(request);
    CFRelease(request);
    Logging::WriteFormattedStringToLog("Wireless setup ends: %ld\n", associated);
    CFRelease(wireName);
    CFRelease(adaptorID);
    if (encryption != nullptr) {
        CFRelease(encryption);
    }
    return associated == 0 ? 0 : 1;
}
