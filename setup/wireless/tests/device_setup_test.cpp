// Device setup requests through the device setup plug-in (loaded from its bundle as the setup
// plug-ins load it) against the simulated printer: each request as the printer received it, each
// answer read by the readers, and the error codes of a radio that is off, a device that cannot be
// reached or does not answer, and a refused key.

#include "plist_util.h"
#include "printersim_util.h"

#include <airjoin/STKDeviceSetupRequest.h>
#include <airjoin/STKResponseAccessors.h>
#include <airjoin/STKSecret.h>
#include <airjoin/STKUnicodeUtility.h>
#include <installerplugin/DSConstants.h>

#include <devicemodel/ADMImplementorProtocols.h>
#include <devicemodel/ADMPlugInManager.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKUtilities.h>

#include <gtest/gtest.h>

namespace {

using airjointest::Dict;
using airjointest::Number;
using airjointest::PrinterSim;
using airjointest::UTF8;

// The string is autoreleased, so callers do not release it, and it must not be kept beyond the
// life of the pool.
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// The wired adaptor comes first, so the Wi-Fi one has index 1 and a reader that simply returned 0
// would be caught. The two states also differ, "Disabled" and "Off", which shows that each index
// reads its own entry.
const char kAdaptors[] =
    "<key>Adaptors</key><array>"
    "<dict><key>AdaptorID</key><string>eth0</string><key>AdaptorName</key><string>Ethernet</string>"
    "<key>AdaptorPresence</key><string>PluggedIn</string><key>AdaptorState</key><string>Disabled</string>"
    "<key>AdaptorType</key><string>Ethernet</string></dict>"
    "<dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorName</key><string>Wireless</string>"
    "<key>AdaptorPresence</key><string>PluggedIn</string><key>AdaptorState</key><string>Off</string>"
    "<key>AdaptorType</key><string>WifiEmbedded</string></dict></array>";

// The arguments are pasted into the XML as they are, so the caller must escape them. Signal
// strength, channel, dBm and rank are the same for each network, while name, BSSID, encryption and
// crypto tell them apart. The extra text goes inside the dictionary, so it can add keys such as
// IsNetworkSupported.
std::string Network(const char* ssid, const char* bssid, const char* encryption, const char* key,
                    const char* crypto, const char* extra = "") {
    std::string n = std::string("<dict><key>SSID</key><string>") + ssid +
                    "</string><key>BSSID</key><string>" + bssid +
                    "</string><key>CommunicationMode</key><string>Infrastructure</"
                    "string><key>EncryptionType</key><string>" +
                    encryption +
                    "</string><key>SignalStrength</key><real>3</real><key>Channel</key><integer>11</integer>"
                    "<key>dBm</key><real>-61</real><key>Rank</key><integer>2</integer>";
    // A null key leaves the entry out altogether, which differs from an empty key.
    if (key) {
        n += std::string("<key>Key</key><string>") + key + "</string>";
    }
    return n + "<key>CrypoAlgorithm</key><string>" + crypto + "</string>" + extra + "</dict>";
}

// The device's names in its own form: "&" as "&amp;" and bytes outside ASCII as references (written
// into the property list, whose own XML escapes "&" once more).
const std::string kNetworks =
    "<key>Networks</key><array>" +
    Network("Caf&amp;#xC3;&amp;#xA9; &amp;amp; Bar", "00:00:00:00:00:01", "WPA_PSK", "correct horse", "AES") +
    Network("Twin", "00:00:00:00:00:02", "WEP", "abcde", "TKIP") +
    Network("Twin", "00:00:00:00:00:03", "WPA_Enterprise", nullptr, "AES") +
    Network("Open", "00:00:00:00:00:04", "None", nullptr, "None", "<key>IsNetworkSupported</key><false/>") +
    "</array>";

// The tests share one cycle: start() sets up a printer and device_, send() replaces request_, and
// answer() and expectReceived() look at the latest exchange. A test that needs no printer, or an
// unreachable one, skips start() and may set device_ itself.
class DeviceSetup : public ::testing::Test {
protected:
    // A test may call this again to get a different printer, and device_ then points to the new
    // one. A failed ASSERT here returns from start() only, and the test body carries on.
    void start(const std::string& scenario) {
        sim_ = std::make_unique<PrinterSim>("<dict>" + scenario + "</dict>");
        ASSERT_TRUE(sim_->ready()) << "the simulated printer did not start";
        // The same simulated address goes into both the URI and the IP entry, and neither names a
        // port. expectReceived() rebuilds this dictionary as text, so a change here must be
        // repeated there.
        device_ = Dict("<dict><key>" + UTF8(kSTKDeviceURI) + "</key><string>socket://" + sim_->address() +
                       "/?bidi</string><key>" + UTF8(kSTKModelName) + "</key><string>Vela 7</string><key>" +
                       UTF8(kSTKDeviceIP) + "</key><string>" + sim_->address() + "</string></dict>");
    }
    // A request with "TrevixDetails", sent; the request (with its answer) stays in request_.
    STKDeviceSetupResult send(DSSettingsType type,
                              std::initializer_list<std::pair<CFStringRef, CFTypeRef>> inputs = {}) {
        // Each call builds a new request, so no input or answer of an earlier one leaks into it.
        // The old request is autoreleased rather than freed at once, which lets readers made from
        // its answers go on being used after later sends.
        request_ = CFMutableDictionaryRef(CFAutorelease(STKCreateDeviceSetupRequest(type, device_)));
        for (auto& [k, v] : inputs) {
            CFDictionarySetValue(request_, k, v);
        }
        // The answer is written into request_ itself; the returned result tells only whether the
        // request was made and with what code.
        return STKPerformDeviceSetupRequest(STKUtilities::deviceSetupDMFPluginPath(), request_);
    }
    // The request as the printer must have received it: the type, the device and the inputs.
    void expectReceived(DSSettingsType type, const std::string& inputs = "") {
        // The inputs are XML text for the entries that follow the device dictionary. Since the
        // whole dictionary is compared, an entry that is missing, changed or extra fails the test,
        // while the order of keys does not matter.
        std::string expected = "<dict><key>Settings Type</key><integer>" + std::to_string(type) +
                               "</integer><key>TrevixDetails</key><dict><key>" + UTF8(kSTKDeviceURI) +
                               "</key><string>socket://" + sim_->address() + "/?bidi</string><key>" +
                               UTF8(kSTKModelName) + "</key><string>Vela 7</string><key>" +
                               UTF8(kSTKDeviceIP) + "</key><string>" + sim_->address() + "</string></dict>" +
                               inputs + "</dict>";
        CFDictionaryRef got = sim_->lastReceived();
        // CFEqual must not be given null, so this stops the helper when the printer has received
        // no request.
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(CFEqual(got, Dict(expected))) << UTF8(CFCopyDescription(got));
    }
    // A missing entry and one that is not a dictionary both give null. That makes it unfit for
    // answers of other types, such as the connection status, which is a boolean and is read
    // straight from request_.
    CFDictionaryRef answer(CFStringRef key) {
        const void* v = CFDictionaryGetValue(request_, key);
        return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
    }

    // Declared first, the pool is destroyed last, after the simulated printer. request_ is held by
    // autorelease alone and stays usable for the whole test.
    NSAutoreleasePool pool_;
    std::unique_ptr<PrinterSim> sim_;
    CFDictionaryRef device_ = nullptr;
    CFMutableDictionaryRef request_ = nullptr;
};

TEST_F(DeviceSetup, CoreFindsThePlugInByItsProtocol) {
    // This lookup needs no printer, so start() is not called. The matching dictionary comes from a
    // Create function and is released as soon as the lookup has returned.
    const void* keys[] = {CFSTR("DMServiceConnectionType")};
    const void* values[] = {CFSTR("IP")};
    CFDictionaryRef matching = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
    const NSClass* cls =
        ADMPlugInManager::sharedManager()->implementorForProtocol(&IDMDeviceSetup::protocol(), matching);
    CFRelease(matching);
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->name(), "DeviceSetupDMF");
    EXPECT_TRUE(cls->conformsToProtocol(&IDMDeviceSetup::protocol()));
}

TEST_F(DeviceSetup, AdaptorListRadioOffAndOn) {
    start(std::string(kAdaptors) + kNetworks + "<key>RadioOn</key><false/>");
    STKDeviceSetupResult r = send(kDSSettingsTypeWifiAdapterList);
    EXPECT_TRUE(r.succeeded());
    expectReceived(kDSSettingsTypeWifiAdapterList);
    // The reader is allocated by hand and has to be released at the end of the test. It keeps
    // serving the first answer while later sends replace request_.
    auto* adaptors =
        GetAdaptorListResponseAccessor::alloc()->initWithAdaptorListResponse(answer(kDSWifiAdapterList));
    EXPECT_FALSE(adaptors->didEncounterError());
    EXPECT_EQ(adaptors->numberOfAdaptorsAvailable(), 2);
    // The expected 1 is the position of "wifi0" in kAdaptors, after the Ethernet entry.
    CFIndex wifi = adaptors->indexOfWifiAdaptor(false);
    ASSERT_EQ(wifi, 1);
    EXPECT_EQ(UTF8(adaptors->idOfAdaptorAtIndex(wifi)), "wifi0");
    EXPECT_EQ(UTF8(adaptors->stateOfAdaptorAtIndex(wifi)), "Off");
    EXPECT_EQ(UTF8(adaptors->stateOfAdaptorAtIndex(0)), "Disabled");
    EXPECT_EQ(UTF8(adaptors->presenceOfAdaptorAtIndex(0)), "PluggedIn");

    // The radio is off: Wi-Fi requests answer -1.
    EXPECT_EQ(send(kDSSettingsTypeWifiUndirectedScan).code, kDSErrorRadioOff);
    // A failed request must leave no answer behind, so a caller cannot mistake a refused scan for
    // an empty one.
    EXPECT_EQ(answer(kDSWifiUndirectedScan), nullptr);

    // The adaptor's identifier is taken from the device's own answer and sent back, as a real
    // caller would do it.
    EXPECT_TRUE(send(kDSSettingsTypeWifiRadioOn, {{kDSWifiAdopterID, adaptors->idOfAdaptorAtIndex(wifi)}})
                    .succeeded());
    expectReceived(kDSSettingsTypeWifiRadioOn, "<key>Wifi Adopter ID</key><string>wifi0</string>");
    // An adaptor the device does not have: failed.
    long unknown = send(kDSSettingsTypeWifiRadioOn, {{kDSWifiAdopterID, CFSTR("nope")}}).code;
    // The exact code is left open; it must only be a failure that cannot be confused with the
    // radio being off.
    EXPECT_NE(unknown, 0);
    EXPECT_NE(unknown, kDSErrorRadioOff);

    EXPECT_TRUE(send(kDSSettingsTypeWifiAdapterList).succeeded());
    // The same reader is given the new answer instead of being rebuilt. The state at index 1 was
    // "Off" in the first list and is now "ActiveLink", so the reader must not hold on to the old
    // data, and the radio request must have changed the printer.
    adaptors->setAdaptorIDCommandResponseData(answer(kDSWifiAdapterList));
    EXPECT_EQ(UTF8(adaptors->stateOfAdaptorAtIndex(1)), "ActiveLink");
    adaptors->release();
}

TEST_F(DeviceSetup, OneAdaptorComesAsOneDictionary) {
    // With one adaptor in the scenario, the answer holds a dictionary where two or more would need
    // a list. The readers have to accept both shapes.
    start("<key>Adaptors</key><array><dict><key>AdaptorID</key><string>w</string><key>AdaptorType</key>"
          "<string>WifiAccessory</string><key>AdaptorState</key><string>ActiveLink</string></dict></array>");
    ASSERT_TRUE(send(kDSSettingsTypeWifiAdapterList).succeeded());
    // The device's form: "AdaptorInfo" is the dictionary itself.
    CFDictionaryRef list = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFDictionaryGetValue(
                                 static_cast<CFDictionaryRef>(CFDictionaryGetValue(
                                     static_cast<CFDictionaryRef>(CFDictionaryGetValue(
                                         answer(kDSWifiAdapterList), CFSTR("Wifi Command Response"))),
                                     CFSTR("WiFiConfig"))),
                                 CFSTR("GetAdaptorListResponse"))),
                             CFSTR("AdaptorList")));
    EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(list, CFSTR("AdaptorInfo"))), CFDictionaryGetTypeID());
    auto* adaptors =
        GetAdaptorListResponseAccessor::alloc()->initWithAdaptorListResponse(answer(kDSWifiAdapterList));
    // The count has to be 1 adaptor, not the 3 entries of its dictionary.
    EXPECT_EQ(adaptors->numberOfAdaptorsAvailable(), 1);
    EXPECT_EQ(UTF8(adaptors->idOfAdaptorAtIndex(adaptors->indexOfWifiAdaptor(true))), "w");
    adaptors->release();
}

TEST_F(DeviceSetup, UndirectedAndDirectedScansAndTheCryptoSuite) {
    // The scenario has no RadioOn entry, and the scans succeed, so the simulated radio is on
    // unless told otherwise, whatever state kAdaptors gives.
    start(std::string(kAdaptors) + kNetworks);
    ASSERT_TRUE(send(kDSSettingsTypeWifiUndirectedScan).succeeded());
    expectReceived(kDSSettingsTypeWifiUndirectedScan);
    auto* scan = UndirectedScanResponseAccessor::alloc()->initWithUndirectedScanResponse(
        answer(kDSWifiUndirectedScan));
    ASSERT_EQ(scan->numberOfNetworkDiscovered(), 4);
    EXPECT_TRUE(scan->didScanningComplete());
    EXPECT_FALSE(scan->didEncounterError());
    EXPECT_EQ(UTF8(scan->ssidOfNetworkAtIndex(0)), "Caf&#xC3;&#xA9; &amp; Bar"); // as the device sent it
    // Two layers of escaping come off in turn. The scenario's "&amp;#xC3;" becomes "&#xC3;" when
    // the property list is parsed, and fromXMLText turns that into the byte C3. Together with A9
    // it forms the UTF-8 letter é, and "&amp;" becomes "&".
    EXPECT_EQ(STKSSID::fromXMLText(scan->ssidOfNetworkAtIndex(0)).displayText(), "Caf\xC3\xA9 & Bar");
    EXPECT_EQ(UTF8(scan->bssidOfNetworkAtIndex(1)), "00:00:00:00:00:02");
    EXPECT_EQ(Number(scan->signalStrengthIndBmOfNetworkAtIndex(2)), -61);
    EXPECT_EQ(Number(scan->numberOfChannelsInNetworkAtIndex(2)), 11);
    EXPECT_EQ(Number(scan->signalStrengthMaximumValue()), 5);
    // The device keeps its keys: no scan entry carries one.
    for (CFIndex i = 0; i < 4; ++i) {
        EXPECT_FALSE(CFDictionaryContainsKey(scan->discoveredNetworkAtIndex(i), CFSTR("Key")));
    }
    // Index 2 carries no flag and has the same crypto as index 0, so its encryption type is what
    // rules it out. Index 3 has no encryption and is ruled out by IsNetworkSupported alone.
    const bool supported[] = {true, true, false, false}; // WPA_PSK, WEP, WPA_Enterprise, flagged NO
    for (CFIndex i = 0; i < 4; ++i) {
        EXPECT_EQ(scan->isSupportedNetworkAtIndex(i), supported[i]) << i;
    }

    // A directed scan for the first name, sent back in the device's form, byte for byte: one entry.
    CFStringRef name = STKSSID::fromXMLText(scan->ssidOfNetworkAtIndex(0)).copyXMLString();
    ASSERT_TRUE(send(kDSSettingsTypeWifiDirectedScan, {{kSTKWiFiNetworkSSID, name}}).succeeded());
    CFRelease(name);
    expectReceived(kDSSettingsTypeWifiDirectedScan,
                   "<key>" + UTF8(kSTKWiFiNetworkSSID) +
                       "</key><string>Caf&amp;#xC3;&amp;#xA9; &amp;amp; Bar</string>");
    auto* one =
        DirectedScanResponseAccessor::alloc()->initWithDirectedScanResponse(answer(kDSWifiDirectedScan));
    // A single match must still be counted as one network, as with a single adaptor.
    EXPECT_EQ(one->numberOfNetworkDiscovered(), 1);
    EXPECT_EQ(UTF8(one->bssidOfNetworkAtIndex(0)), "00:00:00:00:00:01");
    EXPECT_EQ(UTF8(one->encryptionTypeOfNetworkAtIndex(0)), "WPA_PSK");

    // The crypto suite: the same request with its number changed, the directed scan's answer in it.
    CFMutableDictionaryRef request = request_;
    SInt32 crypto = kDSSettingsTypeWifiCryptoSuite;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &crypto);
    // Setting the type replaces the old number, so the name and the device entries stay as they
    // were.
    CFDictionarySetValue(request, kDSSettingsType, number);
    CFRelease(number);
    ASSERT_TRUE(STKPerformDeviceSetupRequest(STKUtilities::deviceSetupDMFPluginPath(), request).succeeded());
    CFDictionaryRef got = sim_->lastReceived();
    // The printer must have received the earlier answer unchanged, which is compared with the data
    // the reader still holds.
    EXPECT_TRUE(
        CFEqual(CFDictionaryGetValue(got, kDSWifiDirectedScan), one->directScanCommandResponseData()));
    EXPECT_EQ(UTF8(STKEncryptedParametersFromCryptoSuite(
                  static_cast<CFDictionaryRef>(CFDictionaryGetValue(request, kDSWifiCryptoSuite)))),
              "TRUE");
    one->release();

    // Two networks of one name: the list.
    ASSERT_TRUE(send(kDSSettingsTypeWifiDirectedScan, {{kSTKWiFiNetworkSSID, CFSTR("Twin")}}).succeeded());
    auto* twins =
        DirectedScanResponseAccessor::alloc()->initWithDirectedScanResponse(answer(kDSWifiDirectedScan));
    // Both networks named "Twin" are expected, in the order of the scenario. The BSSIDs ending in
    // 02 and 03 tell them apart, and support is judged for each separately: WEP yes,
    // WPA_Enterprise no.
    EXPECT_EQ(twins->numberOfNetworkDiscovered(), 2);
    EXPECT_EQ(UTF8(twins->bssidOfNetworkAtIndex(0)), "00:00:00:00:00:02");
    EXPECT_EQ(UTF8(twins->bssidOfNetworkAtIndex(1)), "00:00:00:00:00:03");
    EXPECT_TRUE(twins->isSupportedNetworkAtIndex(0));
    EXPECT_FALSE(twins->isSupportedNetworkAtIndex(1));
    twins->release();
    // This time the crypto suite is asked for by name alone, with no directed scan answer in the
    // request. The result for "Twin", one network with TKIP and one with AES, is "FALSE", against
    // "TRUE" for the single AES network above.
    ASSERT_TRUE(send(kDSSettingsTypeWifiCryptoSuite, {{kSTKWiFiNetworkSSID, CFSTR("Twin")}}).succeeded());
    EXPECT_EQ(UTF8(STKEncryptedParametersFromCryptoSuite(answer(kDSWifiCryptoSuite))), "FALSE");

    // A name the device does not see: the operation failed (not the radio, not the reach).
    long missing = send(kDSSettingsTypeWifiDirectedScan, {{kSTKWiFiNetworkSSID, CFSTR("Nowhere")}}).code;
    // The codes -1 to -3 are set apart for other failures, so a network that is not found must
    // give a different nonzero one. The value is printed because the combined condition would not
    // show it.
    EXPECT_TRUE(missing != 0 && missing != -1 && missing != -2 && missing != -3) << missing;
    scan->release();
}

TEST_F(DeviceSetup, AssociationTakesTheRightKeyOnly) {
    start(std::string(kAdaptors) + kNetworks);
    // The key goes in under two entries, and expectReceived() below checks that both arrive. The
    // name is in the device's escaped form, since that is how the simulated printer knows the
    // network.
    auto associate = [&](const char* key) {
        return send(kDSSettingsTypeWifiAssociate, {{kDSWiFiNetworkEncryptionType, CFSTR("WPA_PSK")},
                                                   {kDSWifiSecurityKey, Str(key)},
                                                   {kSTKWiFiNetworkSecurityKey, Str(key)},
                                                   {kSTKWiFiNetworkSSID, CFSTR("Caf&#xC3;&#xA9; &amp; Bar")},
                                                   {kSTKWiFiAdaptorId, CFSTR("wifi0")}});
    };
    STKDeviceSetupResult refused = associate("wrong key");
    // A refused key still counts as a request that was made; only the code tells of the refusal.
    // Callers have to look at both.
    EXPECT_TRUE(refused.made);
    EXPECT_TRUE(refused.code != 0 && refused.code != -1 && refused.code != -2 && refused.code != -3)
        << refused.code;
    // The accepted key is the one kNetworks stores for this network.
    EXPECT_TRUE(associate("correct horse").succeeded());
    // The key reached the printer, with the network's entries.
    expectReceived(kDSSettingsTypeWifiAssociate,
                   "<key>Wifi Encryption Type</key><string>WPA_PSK</string><key>Wifi Security Key</key>"
                   "<string>correct horse</string><key>" +
                       UTF8(kSTKWiFiNetworkSecurityKey) + "</key><string>correct horse</string><key>" +
                       UTF8(kSTKWiFiNetworkSSID) +
                       "</key><string>Caf&amp;#xC3;&amp;#xA9; &amp;amp; Bar</string><key>" +
                       UTF8(kSTKWiFiAdaptorId) + "</key><string>wifi0</string>");
    // A key kept as a secret reaches the printer as its text and stays a secret in the request.
    STKSecret* secret = STKSecret::secretWithString(CFSTR("correct horse"));
    EXPECT_TRUE(
        send(kDSSettingsTypeWifiAssociate,
             {{kDSWifiSecurityKey, NSId(secret)}, {kSTKWiFiNetworkSSID, CFSTR("Caf&#xC3;&#xA9; &amp; Bar")}})
            .succeeded());
    expectReceived(kDSSettingsTypeWifiAssociate,
                   "<key>Wifi Security Key</key><string>correct horse</string><key>" +
                       UTF8(kSTKWiFiNetworkSSID) +
                       "</key><string>Caf&amp;#xC3;&amp;#xA9; &amp;amp; Bar</string>");
    // The pointers are compared on purpose: the request must still hold the same secret object,
    // not a string that was put in its place for sending.
    EXPECT_EQ(CFDictionaryGetValue(request_, kDSWifiSecurityKey), NSId(secret));
    // Only the sending is checked here; the result code is left out of the test.
    EXPECT_TRUE(send(kDSSettingsTypeWifiConfigFailed, {{kDSWifiAdopterID, CFSTR("wifi0")}}).made);
    expectReceived(kDSSettingsTypeWifiConfigFailed, "<key>Wifi Adopter ID</key><string>wifi0</string>");
}

TEST_F(DeviceSetup, AddressAppearsAfterPollsAndDiagnostics) {
    start(
        std::string(kAdaptors) +
        "<key>AddressAfterPolls</key><integer>2</integer><key>IPConfiguration</key><dict><key>AddressMode</"
        "key>"
        "<string>DHCP</string><key>IPAddress</key><string>192.0.2.40</string><key>SubnetMask</key>"
        "<string>255.255.255.0</string><key>GatewayAddress</key><string>192.0.2.1</string><key>Hostname</key>"
        "<string>vela7</string></dict>"
        "<key>VSACodes</key><array><dict><key>Code</key><integer>12</integer></dict></array>"
        "<key>Profiles</key><array><dict><key>SSID</key><string>Old</string></dict></array>");
    // Each call sends a request and so counts as one poll. The steps through the nested
    // dictionaries return null as soon as a level is missing. EXPECT is used because a googletest
    // ASSERT cannot return from a lambda that has a result.
    auto ipConfig = [&]() -> CFDictionaryRef {
        EXPECT_TRUE(
            send(kDSSettingsTypeWifiIPConfiguration, {{kDSWifiAdopterID, CFSTR("wifi0")}}).succeeded());
        CFDictionaryRef w = answer(kDSWifiIPConfiguration);
        CFDictionaryRef r =
            w ? static_cast<CFDictionaryRef>(CFDictionaryGetValue(w, CFSTR("Wifi Command Response")))
              : nullptr;
        CFDictionaryRef c =
            r ? static_cast<CFDictionaryRef>(CFDictionaryGetValue(r, CFSTR("WiFiConfig"))) : nullptr;
        return c ? static_cast<CFDictionaryRef>(CFDictionaryGetValue(c, CFSTR("GetIPConfigurationResponse")))
                 : nullptr;
    };
    // With AddressAfterPolls at 2, polls 1 and 2 must still report "AutoIP", and the third is the
    // first to carry the configured address.
    for (int poll = 1; poll <= 2; ++poll) {
        CFDictionaryRef ip =
            static_cast<CFDictionaryRef>(CFDictionaryGetValue(ipConfig(), CFSTR("IPConfiguration")));
        EXPECT_EQ(UTF8(CFDictionaryGetValue(ip, CFSTR("AddressMode"))), "AutoIP") << poll;
    }
    expectReceived(kDSSettingsTypeWifiIPConfiguration, "<key>Wifi Adopter ID</key><string>wifi0</string>");
    // The third answer is kept in a variable, because the address and the host name are both read
    // from it and calling ipConfig() again would send another poll.
    CFDictionaryRef third = ipConfig();
    CFDictionaryRef ip = static_cast<CFDictionaryRef>(CFDictionaryGetValue(third, CFSTR("IPConfiguration")));
    EXPECT_EQ(UTF8(CFDictionaryGetValue(ip, CFSTR("IPAddress"))), "192.0.2.40");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(ip, CFSTR("GatewayAddress"))), "192.0.2.1");
    // The host name is looked up in NetworkConfiguration, although the scenario gives it inside
    // IPConfiguration; the answer splits the two.
    EXPECT_EQ(UTF8(CFDictionaryGetValue(
                  static_cast<CFDictionaryRef>(CFDictionaryGetValue(third, CFSTR("NetworkConfiguration"))),
                  CFSTR("Hostname"))),
              "vela7");

    ASSERT_TRUE(send(kDSSettingsTypeWifiVSACodes).succeeded());
    expectReceived(kDSSettingsTypeWifiVSACodes);
    // The whole answer is compared, so the nesting is checked along with the code. The adjacent
    // literals join to the single key "Wifi Command Response".
    EXPECT_TRUE(CFEqual(
        answer(kDSWifiVSACodes),
        Dict("<dict><key>Wifi Command "
             "Response</key><dict><key>WiFiConfig</key><dict><key>GetVSACodesResponse</key>"
             "<dict><key>VSACodeList</key><array><dict><key>Code</key><integer>12</integer></dict></array>"
             "</dict></dict></dict></dict>")));
    // The profiles answer is read under the diagnostics key.
    ASSERT_TRUE(send(kDSSettingsTypeWifiAllProfiles).succeeded());
    expectReceived(kDSSettingsTypeWifiAllProfiles);
    // The key is the same as for the diagnostics, so only the inner name, GetWifiProfilesResponse
    // instead of GetVSACodesResponse, tells a reader which answer it has.
    EXPECT_TRUE(CFEqual(
        answer(kDSWifiVSACodes),
        Dict("<dict><key>Wifi Command "
             "Response</key><dict><key>WiFiConfig</key><dict><key>GetWifiProfilesResponse</key>"
             "<dict><key>ProfileList</key><array><dict><key>SSID</key><string>Old</string></dict></array>"
             "</dict></dict></dict></dict>")));
}

TEST_F(DeviceSetup, DeviceInfoConnectionStatusAndDiscoveryByAddress) {
    start("<key>ConnectionStatus</key><true/><key>DeviceInfo</key><dict><key>Serial "
          "Number</key><string>SN77</string>"
          "<key>Model Name</key><string>Vela 7</string><key>Host Name</key><string>vela7</string></dict>");
    // The connection status request carries the device dictionary's entries themselves.
    request_ = CFMutableDictionaryRef(CFAutorelease(CFDictionaryCreateMutableCopy(nullptr, 0, device_)));
    SInt32 type = kDSSettingsTypeConnectionStatus;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &type);
    CFDictionarySetValue(request_, kDSSettingsType, number);
    CFRelease(number);
    ASSERT_TRUE(STKPerformDeviceSetupRequest(STKUtilities::deviceSetupDMFPluginPath(), request_).succeeded());
    // The answer is a plain boolean, and comparing it with the singleton is enough.
    EXPECT_EQ(CFDictionaryGetValue(request_, kDSConnectionStatus), kCFBooleanTrue);
    EXPECT_FALSE(CFDictionaryContainsKey(sim_->lastReceived(), kDSTrevixDetails));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(sim_->lastReceived(), kSTKDeviceURI),
                        CFDictionaryGetValue(device_, kSTKDeviceURI)));

    std::string uri = "socket://" + sim_->address() + "/?bidi";
    // With a null device the request starts without device details, so the URI set next is the
    // only thing that says where to send it. The full comparison below confirms that the type and
    // the URI are all that was sent.
    request_ = CFMutableDictionaryRef(
        CFAutorelease(STKCreateDeviceSetupRequest(kDSSettingsTypeDeviceInfo, nullptr)));
    CFDictionarySetValue(request_, kDSDeviceURI, Str(uri));
    ASSERT_TRUE(STKPerformDeviceSetupRequest(STKUtilities::deviceSetupDMFPluginPath(), request_).succeeded());
    // The device information lands directly in the request, whereas discovery below puts it in a
    // dictionary of its own under kDSDeviceInfo.
    EXPECT_EQ(UTF8(CFDictionaryGetValue(request_, kDSSerialNumber)), "SN77");
    EXPECT_TRUE(
        CFEqual(sim_->lastReceived(),
                Dict("<dict><key>Settings Type</key><integer>17</integer><key>Device URI</key><string>" +
                     uri + "</string></dict>")));

    // Discovery by address, which names no port.
    request_ = CFMutableDictionaryRef(
        CFAutorelease(STKCreateDeviceSetupRequest(kDSSettingsTypeDiscoverByIP, nullptr)));
    CFDictionarySetValue(
        request_, kDSDiscoveryParameters,
        Dict("<dict><key>Model Name</key><string>Vela 7</string><key>ipAddress</key><string>" +
             sim_->address() + "</string><key>Connection Type</key><integer>2</integer></dict>"));
    ASSERT_TRUE(STKPerformDeviceSetupRequest(STKUtilities::deviceSetupDMFPluginPath(), request_).succeeded());
    CFDictionaryRef info = static_cast<CFDictionaryRef>(CFDictionaryGetValue(request_, kDSDeviceInfo));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(info, kDSIPAddress)), sim_->address());
    EXPECT_EQ(UTF8(CFDictionaryGetValue(info, kDSSerialNumber)), "SN77");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(info, kDSHostName)), "vela7");
    // The connection type that went in with the discovery parameters has to come back in the
    // device's description.
    EXPECT_EQ(Number(CFDictionaryGetValue(info, kDSConnectionType)), 2);
    // The URI is put together from the address and the setup port, which is written out here,
    // unlike in the URIs the tests build themselves.
    EXPECT_EQ(UTF8(CFDictionaryGetValue(info, kDSDeviceURI)),
              "socket://" + sim_->address() + ":" + std::to_string(QV_DEVICE_SETUP_PORT) + "/?bidi");
}

TEST_F(DeviceSetup, UnreachableSilentAndMissingPlugIn) {
    // Nothing listens there.
    device_ = Dict("<dict><key>" + UTF8(kSTKDeviceURI) + "</key><string>socket://" +
                   airjointest::RandomLoopbackAddress() + "/?bidi</string></dict>");
    STKDeviceSetupResult r = send(kDSSettingsTypeWifiAdapterList);
    // The plug-in was found and ran, so the request counts as made even though no device was
    // reached. The missing plug-in further down gives the opposite.
    EXPECT_TRUE(r.made);
    EXPECT_EQ(r.code, kDSErrorUnreachable);
    // A device over USB only, or with no address at all, cannot be reached either.
    device_ = Dict("<dict><key>" + UTF8(kSTKDeviceURI) +
                   "</key><string>usb://QV/Vela%207?serial=1</string></dict>");
    EXPECT_EQ(send(kDSSettingsTypeWifiAdapterList).code, kDSErrorUnreachable);

    // A device that takes the request and never answers.
    start("<key>Silent</key><true/>");
    // The connection succeeds here, so the code has to differ from the unreachable one above. The
    // count of 1 on the next line shows that the request did arrive and was not sent a second
    // time.
    EXPECT_EQ(send(kDSSettingsTypeWifiAdapterList).code, kDSErrorNoAnswer);
    EXPECT_EQ(sim_->receivedCount(), 1);

    // No plug-in at the path: nothing is sent.
    request_ = CFMutableDictionaryRef(
        CFAutorelease(STKCreateDeviceSetupRequest(kDSSettingsTypeWifiAdapterList, device_)));
    // The request is built by hand because send() always uses the real plug-in path. The count
    // staying at 1 proves that the printer saw nothing of it.
    STKDeviceSetupResult none =
        STKPerformDeviceSetupRequest(CFSTR("/nonexistent/DeviceSetupDMF.plugin"), request_);
    EXPECT_FALSE(none.made);
    EXPECT_EQ(sim_->receivedCount(), 1);

    // An answer larger than a message may be: a code of its own, not "no answer" (the device is there).
    start(std::string(kAdaptors) + "<key>OversizeAnswers</key><array><integer>25</integer></array>");
    EXPECT_EQ(send(kDSSettingsTypeWifiUndirectedScan).code, kDSErrorAnswerTooLarge);
    EXPECT_EQ(STKLastDeviceSetupCode(), kDSErrorAnswerTooLarge);
    // Although the code is distinct, this check groups it with the unreachable errors, so callers
    // that need to tell the two apart must compare the code itself.
    EXPECT_TRUE(DSErrorIsUnreachable(kDSErrorAnswerTooLarge));
    EXPECT_EQ(send(kDSSettingsTypeWifiAdapterList).code, 0); // the other requests are answered as ever
    // The last code follows the most recent request, so a success clears an earlier failure. It
    // has to be read before anything else is sent.
    EXPECT_EQ(STKLastDeviceSetupCode(), 0);
}

} // namespace
