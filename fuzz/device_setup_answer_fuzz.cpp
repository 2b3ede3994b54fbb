// The device setup answer reader with the Wi-Fi readers and the network-name decoder: a device's
// answer from anywhere. The first byte chooses: even, the rest is one message's bytes (read as the
// wire reads a message); odd, the rest is what arrives on the connection (length and bytes) before it
// closes. An answer is taken into a request as the plug-in takes it, and the request is read by the
// adaptor-list, scan and crypto-suite readers; every network name is decoded, shown, and written back
// in the device's form, which decodes to the same bytes.

#include <airjoin/STKResponseAccessors.h>
#include <airjoin/STKUnicodeUtility.h>
#include <devicesetup/DSWire.h>
#include <installerplugin/DSConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

CFDictionaryRef DictAt(CFDictionaryRef d, CFStringRef key) {
    CFTypeRef v = CFDictionaryGetValue(d, key);
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v)
                                                                     : nullptr;
}

void Name(CFStringRef wire) {
    if (wire == nullptr) {
        return;
    }
    STKSSID ssid = STKSSID::fromXMLText(wire);
    ssid.displayText();
    CFRelease(ssid.copyDisplayString());
    CFStringRef back = ssid.copyXMLString();
    Check(back != nullptr && STKSSID::fromXMLText(back) == ssid);
    CFRelease(back);
    STKUnicodeUtility::unicodeStringFromXMLString(wire);
}

void ReadScan(STKScanResponseAccessor* scan) {
    scan->didEncounterError();
    scan->didScanningComplete();
    scan->signalStrengthMinimumValue();
    scan->signalStrengthMaximumValue();
    // As the panes do: up to the count the reader answers.
    CFIndex n = scan->numberOfNetworkDiscovered();
    CFArrayRef list = scan->discoveredNetworkList();
    Check(n <= (list != nullptr ? CFArrayGetCount(list) : 0));
    for (CFIndex i = -1; i <= n; ++i) {
        scan->discoveredNetworkAtIndex(i);
        Name(scan->ssidOfNetworkAtIndex(i));
        scan->bssidOfNetworkAtIndex(i);
        scan->communicationModeOfNetworkAtIndex(i);
        scan->encryptionTypeOfNetworkAtIndex(i);
        scan->signalStrengthOfNetworkAtIndex(i);
        scan->numberOfChannelsInNetworkAtIndex(i);
        scan->signalStrengthIndBmOfNetworkAtIndex(i);
        scan->rankOfNetworkAtIndex(i);
        scan->isSupportedNetworkAtIndex(i);
    }
}

void ReadRequest(CFDictionaryRef request) {
    auto* adaptors = GetAdaptorListResponseAccessor::alloc()->initWithAdaptorListResponse(
        DictAt(request, kDSWifiAdapterList));
    adaptors->didEncounterError();
    for (CFIndex i = -1; i <= adaptors->numberOfAdaptorsAvailable(); ++i) {
        adaptors->adaptorAtIndex(i);
        adaptors->idOfAdaptorAtIndex(i);
        adaptors->nameOfAdaptorAtIndex(i);
        adaptors->presenceOfAdaptorAtIndex(i);
        adaptors->stateOfAdaptorAtIndex(i);
        adaptors->typeOfAdaptorAtIndex(i);
    }
    adaptors->indexOfWifiAdaptor(false);
    adaptors->indexOfWifiAdaptor(true);
    adaptors->release();
    auto* undirected = UndirectedScanResponseAccessor::alloc()->initWithUndirectedScanResponse(
        DictAt(request, kDSWifiUndirectedScan));
    ReadScan(undirected);
    undirected->release();
    auto* directed = DirectedScanResponseAccessor::alloc()->initWithDirectedScanResponse(
        DictAt(request, kDSWifiDirectedScan));
    ReadScan(directed);
    directed->release();
    STKEncryptedParametersFromCryptoSuite(DictAt(request, kDSWifiCryptoSuite));
}

// What arrives on a connection that then closes, read as the plug-in reads an answer.
CFPropertyListRef FromConnection(const uint8_t* data, size_t size) {
    int pair[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    int buffer = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    size_t at = 0;
    while (at < size) {
        ssize_t n = send(pair[1], data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        at += static_cast<size_t>(n);
    }
    close(pair[1]);
    DSWireStatus status = kDSWireFailed;
    CFPropertyListRef plist = DSWireReceive(pair[0], 1000, &status);
    close(pair[0]);
    Check((plist != nullptr) == (status == kDSWireOK));
    return plist;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000) {
        return 0;
    }
    NSAutoreleasePool pool;
    CFPropertyListRef reply =
        data[0] % 2 == 0 ? DSWireParse(data + 1, size - 1) : FromConnection(data + 1, size - 1);
    if (reply == nullptr) {
        return 0;
    }
    CFMutableDictionaryRef request = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(request, CFSTR("Device URI"), CFSTR("socket://127.0.0.1"));
    if (CFGetTypeID(reply) == CFDictionaryGetTypeID()) {
        DSWireTakeAnswer(static_cast<CFDictionaryRef>(reply), request);
    }
    ReadRequest(request);
    CFRelease(request);
    CFRelease(reply);
    return 0;
}
