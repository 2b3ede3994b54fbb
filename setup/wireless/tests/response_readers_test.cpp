// The readers of the adaptor list and both scans, over answers written out as the device sends them.

#include "plist_util.h"

#include <airjoin/STKResponseAccessors.h>
#include <installerplugin/DSConstants.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using airjointest::Dict;
using airjointest::Number;
using airjointest::UTF8;

// Writes device answers as property-list XML, parses them with Dict and checks what the readers
// make of them. The builders nest: Entry or Adaptor writes one item, then ScanAnswer or
// AdaptorAnswer sets the item or array, with a separately given count, into the outer layers. The
// parsed answer reaches an accessor through its init call or its setter, or goes straight to the
// crypto suite function. The builders paste arguments in as they stand, so callers must pass text
// that is already valid XML. The last test uses no answer at all and checks the shared key
// constants and the settings type helpers.
std::string Entry(const char* ssid, const char* enc, const char* extra = "") {
    // The extra text lands just before the closing tag, so it must be whole key and value pairs.
    // With the default empty string the entry has just the fixed keys, and a test can tell a
    // missing key from one that is present.
    return std::string("<dict><key>SSID</key><string>") + ssid +
           "</string><key>BSSID</key><string>00:11:22:33:44:55</string>"
           "<key>CommunicationMode</key><string>Infrastructure</string><key>EncryptionType</key><string>" +
           enc +
           "</string><key>SignalStrength</key><real>4</real><key>Channel</key><integer>6</integer>"
           "<key>dBm</key><real>-52</real><key>Rank</key><integer>1</integer>" +
           extra + "</dict>";
}

// A scan answer: wrapped or with "WiFiConfig" at the top.
std::string ScanAnswer(const char* response, int count, const std::string& list, bool wrapped = true) {
    // The count and the list are written independently and nothing here reconciles them. That lets
    // a test state a count of 0 over a list that holds an entry. The list argument is the whole
    // value of "ScanList", either a dictionary with a "ScanEntry" key or an array of entries.
    std::string inner =
        std::string("<key>WiFiConfig</key><dict><key>") + response +
        "</key><dict>"
        "<key>NumberOfScanEntries</key><integer>" +
        std::to_string(count) +
        "</integer>"
        "<key>ScanState</key><string>scancomplete</string><key>ErrorReturn</key><string>ok</string>"
        "<key>ScanSettings</key><dict><key>SignalStrengthMin</key><real>1</real><key>SignalStrengthMax</"
        "key><real>5</real></dict>"
        "<key>ScanList</key>" +
        list + "</dict></dict>";
    // The inner part is the same in both forms and just the outer "Wifi Command Response" layer
    // comes or goes, so one set of expectations has to hold for both.
    return wrapped ? "<dict><key>Wifi Command Response</key><dict>" + inner + "</dict></dict>"
                   : "<dict>" + inner + "</dict>";
}

// A single network comes as a dictionary under "ScanEntry", several come as an array directly
// under "ScanList". The reader has to offer both through the same indexed methods, which is why
// the two shapes are tested side by side.
TEST(AirjoinReaders, DirectedScanWithOneEntryAndWithSeveral) {
    NSAutoreleasePool pool;
    // Runs every single-entry check on both outer forms; the trace names the form in a failure
    // message.
    for (bool wrapped : {true, false}) {
        SCOPED_TRACE(wrapped);
        // The SSID goes through one round of XML decoding in the parser: "Caf&amp;amp;e" in the
        // text becomes "Caf&amp;e" in the dictionary. The reader must hand on that second form,
        // because one more decoding would give "Caf&e" and fail the SSID check.
        auto* one = DirectedScanResponseAccessor::alloc()->initWithDirectedScanResponse(Dict(ScanAnswer(
            "DirectedScanResponse", 1,
            "<dict><key>ScanEntry</key>" + Entry("Caf&amp;amp;e", "WPA_PSK") + "</dict>", wrapped)));
        EXPECT_EQ(one->numberOfNetworkDiscovered(), 1);
        // The lone dictionary has to be presented as an array of one, so callers can loop over the
        // list without a special case.
        EXPECT_EQ(CFArrayGetCount(one->discoveredNetworkList()), 1);
        EXPECT_EQ(UTF8(one->ssidOfNetworkAtIndex(0)), "Caf&amp;e"); // undecoded
        EXPECT_EQ(UTF8(one->bssidOfNetworkAtIndex(0)), "00:11:22:33:44:55");
        EXPECT_EQ(UTF8(one->communicationModeOfNetworkAtIndex(0)), "Infrastructure");
        EXPECT_EQ(Number(one->signalStrengthOfNetworkAtIndex(0)), 4);
        // The value is that of the entry's "Channel" key, here channel 6, and no count of
        // channels, since this answer has one network with one channel.
        EXPECT_EQ(Number(one->numberOfChannelsInNetworkAtIndex(0)), 6);
        // Two strengths are kept apart: the 4 above comes from "SignalStrength" and lies on the
        // scale of 1 to 5 given in "ScanSettings", while this one comes from "dBm" and is
        // negative.
        EXPECT_EQ(Number(one->signalStrengthIndBmOfNetworkAtIndex(0)), -52);
        EXPECT_EQ(Number(one->rankOfNetworkAtIndex(0)), 1);
        EXPECT_EQ(Number(one->signalStrengthMinimumValue()), 1);
        EXPECT_EQ(Number(one->signalStrengthMaximumValue()), 5);
        // Completion and error are read from separate keys, "ScanState" and "ErrorReturn". The
        // error text is "ok" in small letters here and "OK" in the adaptor answers, and neither
        // may count as an error.
        EXPECT_TRUE(one->didScanningComplete());
        EXPECT_FALSE(one->didEncounterError());
        // With one entry, index 0 is the sole valid one. One past the end and a negative index
        // both have to give null, because a plain array access with such an index would be out of
        // range.
        EXPECT_EQ(one->discoveredNetworkAtIndex(1), nullptr);
        EXPECT_EQ(one->discoveredNetworkAtIndex(-1), nullptr);
        // The reader came from alloc, so the test owns it and has to release it; the pool does not
        // do that. The release belongs inside the loop because each pass allocates a new reader.
        one->release();
    }
    // Now the list is a plain array with no "ScanEntry" layer. The three entries differ in SSID
    // and encryption, so reading the wrong index shows up as a wrong value.
    auto* several = DirectedScanResponseAccessor::alloc()->initWithDirectedScanResponse(Dict(
        ScanAnswer("DirectedScanResponse", 3,
                   "<array>" + Entry("A", "WEP") + Entry("B", "None") + Entry("C", "WPA_PSK") + "</array>")));
    EXPECT_EQ(several->numberOfNetworkDiscovered(), 3);
    EXPECT_EQ(UTF8(several->ssidOfNetworkAtIndex(2)), "C");
    EXPECT_EQ(UTF8(several->encryptionTypeOfNetworkAtIndex(0)), "WEP");
    // Index 3 equals the count, the first index out of range. The per-field methods must give null
    // there too, as the entry lookup does.
    EXPECT_EQ(several->ssidOfNetworkAtIndex(3), nullptr);
    // Count 0: no entries, whatever the list holds.
    several->setDirectScanCommandResponseData(
        Dict(ScanAnswer("DirectedScanResponse", 0, "<array>" + Entry("A", "WEP") + "</array>")));
    // The same reader held three networks a moment ago, so 0 also shows that the setter leaves no
    // count behind from the earlier answer.
    EXPECT_EQ(several->numberOfNetworkDiscovered(), 0);
    // No entries means a null list here and not an empty array, so a caller must test for null
    // before asking for its count.
    EXPECT_EQ(several->discoveredNetworkList(), nullptr);
    several->release();
}

// One reader goes through a series of answers by way of its setter. The order matters: the larger
// answer comes first, so that a stale count of 5 would be noticed when the next answer has just 2.
TEST(AirjoinReaders, NewAnswerDropsTheCountAndNilReadsAsEmpty) {
    NSAutoreleasePool pool;
    std::string five = "<array>" + Entry("1", "WEP") + Entry("2", "WEP") + Entry("3", "WEP") +
                       Entry("4", "WEP") + Entry("5", "WEP") + "</array>";
    auto* r = UndirectedScanResponseAccessor::alloc()->initWithUndirectedScanResponse(
        Dict(ScanAnswer("UndirectedScanResponse", 5, five)));
    EXPECT_EQ(r->numberOfNetworkDiscovered(), 5);
    r->setUndirectScanCommandResponseData(Dict(ScanAnswer(
        "UndirectedScanResponse", 2, "<array>" + Entry("x", "None") + Entry("y", "None") + "</array>")));
    EXPECT_EQ(r->numberOfNetworkDiscovered(), 2);
    // Index 1 was "2" in the first answer and is "y" now, so the entries must be replaced together
    // with the count.
    EXPECT_EQ(UTF8(r->ssidOfNetworkAtIndex(1)), "y");
    r->setUndirectScanCommandResponseData(nullptr);
    // A count of -1 stands for no usable answer, which keeps it apart from 0, an answer that lists
    // nothing. Code that loops or sizes a buffer by this number has to allow for the negative
    // value.
    EXPECT_EQ(r->numberOfNetworkDiscovered(), -1);
    EXPECT_EQ(r->undirectScanCommandResponseData(), nullptr);
    // With no answer the reader reports an error and an unfinished scan, so a caller that checks
    // either one does not take the missing answer for an empty but successful scan.
    EXPECT_TRUE(r->didEncounterError());
    EXPECT_FALSE(r->didScanningComplete());
    EXPECT_EQ(r->signalStrengthMinimumValue(), nullptr);
    // An entry that does not exist counts as unsupported, so asking about index 0 needs no check
    // of the count first.
    EXPECT_FALSE(r->isSupportedNetworkAtIndex(0));
    // No "WiFiConfig": as empty; a count key that is missing reads 0.
    r->setUndirectScanCommandResponseData(Dict("<dict><key>Other</key><string>x</string></dict>"));
    EXPECT_EQ(r->numberOfNetworkDiscovered(), -1);
    // The response dictionary is present but empty, unlike the case before, where the path to it
    // broke off at the top. That difference alone moves the count from -1 to 0.
    r->setUndirectScanCommandResponseData(
        Dict("<dict><key>WiFiConfig</key><dict><key>UndirectedScanResponse</key><dict/></dict></dict>"));
    EXPECT_EQ(r->numberOfNetworkDiscovered(), 0);
    // An error is assumed unless the answer says otherwise, so a count of 0 here does not mean
    // that the scan went well.
    EXPECT_TRUE(r->didEncounterError()); // no "ErrorReturn"
    r->release();
}

TEST(AirjoinReaders, SupportedNetworks) {
    NSAutoreleasePool pool;
    // The flag is a piece of XML, so a row can give a boolean, an integer or, with null, no key at
    // all. Without it the encryption name decides, and its case matters: "WPA_PSK" passes and
    // "wpa_psk" does not. With it the flag wins both ways: it turns "WPA_PSK" off and
    // "WPA_Enterprise" on. The last row shows that an integer 0 counts as false.
    struct Case {
        const char* encryption;
        const char* flag; // "IsNetworkSupported" or null
        bool supported;
    } cases[] = {
        {"None", nullptr, true},
        {"WEP", nullptr, true},
        {"WPA_PSK", nullptr, true},
        {"WPA_Enterprise", nullptr, false},
        {"wpa_psk", nullptr, false},
        {"WPA_PSK", "<false/>", false},
        {"WPA_Enterprise", "<true/>", true},
        {"None", "<integer>0</integer>", false},
    };
    std::string list = "<array>";
    for (const Case& c : cases) {
        // The joined flag text is a temporary, and c_str() points into it. It lives until the end
        // of this whole statement, by which time Entry has copied the characters. Moving the
        // pointer into a variable of its own would leave it dangling.
        list += Entry("n", c.encryption,
                      c.flag ? (std::string("<key>IsNetworkSupported</key>") + c.flag).c_str() : "");
    }
    list += "</array>";
    // The count comes from the table's size, so a new row needs no other change. With a fixed
    // smaller number the added rows would lie beyond the stated count.
    auto* r = UndirectedScanResponseAccessor::alloc()->initWithUndirectedScanResponse(
        Dict(ScanAnswer("UndirectedScanResponse", static_cast<int>(std::size(cases)), list)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Rows and entries share their index because the list was built in table order. The index
        // is printed on failure, and the loop goes on to the remaining rows.
        EXPECT_EQ(r->isSupportedNetworkAtIndex(static_cast<CFIndex>(i)), cases[i].supported) << i;
    }
    r->release();
}

// The name is made from the id, so id "1" gives "wlan1", and the presence is fixed at "PluggedIn".
// The tests vary just the id, the type and the state.
std::string Adaptor(const char* id, const char* type, const char* state) {
    return std::string("<dict><key>AdaptorID</key><string>") + id +
           "</string><key>AdaptorName</key><string>wlan" + id +
           "</string><key>AdaptorPresence</key><string>PluggedIn</string><key>AdaptorState</key><string>" +
           state + "</string><key>AdaptorType</key><string>" + type + "</string></dict>";
}

// The info argument is the value of "AdaptorInfo", one adaptor dictionary or an array of them. As
// with the scans, the count is stated apart from the list and the caller has to keep the two in
// step.
std::string AdaptorAnswer(int count, const std::string& info) {
    return "<dict><key>Wifi Command "
           "Response</key><dict><key>WiFiConfig</key><dict><key>GetAdaptorListResponse</key><dict>"
           "<key>AdaptorListLength</key><integer>" +
           std::to_string(count) +
           "</integer><key>ErrorReturn</key><string>OK</string>"
           "<key>AdaptorList</key><dict><key>AdaptorInfo</key>" +
           info + "</dict></dict></dict></dict></dict>";
}

TEST(AirjoinReaders, AdaptorLists) {
    NSAutoreleasePool pool;
    // One adaptor comes as a bare dictionary, and the reader must still answer for index 0.
    auto* r = GetAdaptorListResponseAccessor::alloc()->initWithAdaptorListResponse(
        Dict(AdaptorAnswer(1, Adaptor("1", "WifiEmbedded", "Off"))));
    EXPECT_EQ(r->numberOfAdaptorsAvailable(), 1);
    EXPECT_EQ(UTF8(r->idOfAdaptorAtIndex(0)), "1");
    EXPECT_EQ(UTF8(r->stateOfAdaptorAtIndex(0)), "Off");
    EXPECT_EQ(UTF8(r->presenceOfAdaptorAtIndex(0)), "PluggedIn");
    EXPECT_EQ(UTF8(r->nameOfAdaptorAtIndex(0)), "wlan1");
    // The setter replaces the single adaptor with an array of three. Ethernet stands first and the
    // second type is in small letters, so taking the first entry or comparing case exactly would
    // give a wrong index below.
    r->setAdaptorIDCommandResponseData(Dict(AdaptorAnswer(
        3, "<array>" + Adaptor("e", "Ethernet", "ActiveLink") + Adaptor("w", "wifiembedded", "ActiveLink") +
               Adaptor("a", "WifiAccessory", "Disabled") + "</array>")));
    EXPECT_EQ(r->numberOfAdaptorsAvailable(), 3);
    EXPECT_EQ(CFArrayGetCount(r->availableAdaptorList()), 3);
    EXPECT_EQ(UTF8(r->typeOfAdaptorAtIndex(0)), "Ethernet");
    // The search passes over index 0, although its link is active, and finds "wifiembedded" at
    // index 1, so the type is compared without regard to case.
    EXPECT_EQ(r->indexOfWifiAdaptor(false), 1);
    // The argument changes the choice: with true the answer is index 2, the "WifiAccessory" entry.
    // Its state is "Disabled", so the state does not rule an adaptor out.
    EXPECT_EQ(r->indexOfWifiAdaptor(true), 2);
    EXPECT_FALSE(r->didEncounterError());
    EXPECT_EQ(r->adaptorAtIndex(3), nullptr);
    r->release();
}

TEST(AirjoinReaders, EncryptedParametersFromTheCryptoSuite) {
    NSAutoreleasePool pool;
    // The algorithm is passed with its tags, so that a value of another type than string can be
    // tried. The key spellings "CrypoSuite" and "CrypoAlgorithm" must stay as they are, since the
    // first check below needs the reader to find the value under them.
    auto suite = [](const char* algorithm) {
        return Dict(
            std::string("<dict><key>Wifi Command "
                        "Response</key><dict><key>WiFiConfig</key><dict><key>GetCryptoSuiteResponse</key>"
                        "<dict><key>CrypoSuite</key><dict><key>CrypoAlgorithm</key>") +
            algorithm + "</dict></dict></dict></dict></dict>");
    };
    // The result is the text "TRUE" or "FALSE", not a boolean object. AES is recognised in small
    // letters too.
    EXPECT_EQ(UTF8(STKEncryptedParametersFromCryptoSuite(suite("<string>aes</string>"))), "TRUE");
    EXPECT_EQ(UTF8(STKEncryptedParametersFromCryptoSuite(suite("<string>TKIP</string>"))), "FALSE");
    // A number where text is expected must not be treated as a string; it gives "FALSE", as do an
    // answer without the path and a null answer. The caller thus gets a text in all of these
    // cases.
    EXPECT_EQ(UTF8(STKEncryptedParametersFromCryptoSuite(suite("<integer>1</integer>"))), "FALSE");
    EXPECT_EQ(UTF8(STKEncryptedParametersFromCryptoSuite(Dict("<dict/>"))), "FALSE");
    EXPECT_EQ(UTF8(STKEncryptedParametersFromCryptoSuite(nullptr)), "FALSE");
}

// The shared key table: the values the setup plug-ins rely on, and 110 distinct keys in all.
TEST(AirjoinKeyTable, ValuesAndCount) {
    // These pairs pin the exact text, because both sides of a dictionary lookup have to agree on
    // it. Keys that appear just in the longer list below, such as kDSAutoPrintIncomingFaxes, are
    // checked for being distinct and not for their text.
    const std::pair<CFStringRef, const char*> fixed[] = {
        {kDSSettingsType, "Settings Type"},
        {kDSTrevixDetails, "TrevixDetails"},
        {kDSDeviceURI, "Device URI"},
        {kDSServiceInfo, "DMF ServiceInfo"},
        {kDSDeviceInfo, "Device Information"},
        {kDSModelName, "Model Name"},
        {kDSSerialNumber, "Serial Number"},
        {kDSDeviceIP, "Device IP"},
        {kDSIPAddress, "ipAddress"},
        {kDSHostName, "Host Name"},
        {kDSServiceName, "Bonjour Service Name"},
        {kDSAllIPAddress, "All IP Addresses"},
        {kDSConnectionType, "Connection Type"},
        {kDSConnectionStatus, "Connection Status"},
        {kDSDiscoveryParameters, "Discovery Parameters"},
        {kDSPasswordProtectionStatus, "Password Protection Status"},
        {kDSWifiAdapterList, "Wifi Adapter List"},
        {kDSWifiUndirectedScan, "Wifi Undirected Scan"},
        {kDSWifiDirectedScan, "Wifi Directed Scan"},
        {kDSWifiCryptoSuite, "Wifi Crypto Suite"},
        {kDSWifiVSACodes, "Wifi VSA Codes"},
        {kDSWifiAllProfiles, "Wifi All Profiles"},
        {kDSWifiSecurityKey, "Wifi Security Key"},
        {kDSWiFiNetworkEncryptionType, "Wifi Encryption Type"},
        {kDSWifiAdopterID, "Wifi Adopter ID"},
        {kDSWifiIPConfiguration, "Wifi IP Configuration"},
        {kDSWSOWNetworkKey, "WSOW Network Info"},
        {kDSWSOWConfigurationInfo, "configurationInfo"},
        {kDSAuthorization, "Helper Tool"},
        {kDSDMFError, "DMF Error"},
        {kDSModelNumber, "Model Number"},
        {kDSMarketingName, "Marketing Name"},
        {kDSServiceID, "Service ID"},
        {kDSIsNetworkPrinter, "Network Printer"},
        {kDSDiscoveryConnections, "Connection Types"},
        {kDSIsDeviceAdminPasswordProtected, "Device Admin Password Protection Status"},
        {kDSAddressMode, "addressMode"},
        {kDSSubnetMask, "subnetMask"},
        {kDSDefaultGateway, "defaultGateway"},
        {kDSPrefferedDNS, "prefferedDNS"},
        {kDSAlternateDNS, "alternateDNS"},
        {kDSDeviceInternetStatus, "Device Internet Status"},
        {kDSCloudID, "Device Cloud ID"},
        {kDSCIRRELWebServicesRegisterStatus, "Device Cirrel Web service Register Status"},
        {kDSCirrelFrontPanelStatus, "Cirrel Front Panel Status"},
        {kDSCirrelSelector, "Cirrel Selector"},
        {kDSCirrelDelegate, "Cirrel Delegate"},
        {kDSCirrelURL, "Cirrel URL"},
        {kDSProxySettings, "Proxy Settings"},
        {kDSProxyRequired, "proxyRequired"},
        {kDSProxyServerName, "proxyServer"},
        {kDSProxyPort, "proxyPort"},
        {kDSProxyUserName, "proxyUsername"},
        {kDSProxyPassword, "proxyPassword"},
        {kDSClearProxySetting, "Clear Proxy Settings"},
        {kDSIsProxyAuthenticationSupported, "Proxy Authentication"},
        {kDSIsCartridgeProtectionEnabled, "Cartridge Protection Enable Status"},
        {kDSIsCartridgeProtectionSupported, "Cartridge Protection Support Status"},
        {kDSFaxNumber, "Fax Number"},
    };
    for (const auto& [key, value] : fixed) {
        EXPECT_EQ(UTF8(key), value);
    }
    // This list is kept by hand. A new key has to be added here and the number below raised, or
    // the test says nothing about it.
    const CFStringRef all[] = {kDSSettingsType,
                               kDSTrevixDetails,
                               kDSDeviceURI,
                               kDSServiceInfo,
                               kDSDeviceInfo,
                               kDSModelName,
                               kDSSerialNumber,
                               kDSDeviceIP,
                               kDSIPAddress,
                               kDSHostName,
                               kDSServiceName,
                               kDSAllIPAddress,
                               kDSConnectionType,
                               kDSConnectionStatus,
                               kDSDiscoveryParameters,
                               kDSPasswordProtectionStatus,
                               kDSWifiAdapterList,
                               kDSWifiUndirectedScan,
                               kDSWifiDirectedScan,
                               kDSWifiCryptoSuite,
                               kDSWifiVSACodes,
                               kDSWifiAllProfiles,
                               kDSWifiSecurityKey,
                               kDSWiFiNetworkEncryptionType,
                               kDSWifiAdopterID,
                               kDSWifiIPConfiguration,
                               kDSWSOWNetworkKey,
                               kDSWSOWConfigurationInfo,
                               kDSAuthorization,
                               kDSDMFError,
                               kDSModelNumber,
                               kDSMarketingName,
                               kDSServiceID,
                               kDSIsNetworkPrinter,
                               kDSDiscoveryConnections,
                               kDSIsDeviceAdminPasswordProtected,
                               kDSAddressMode,
                               kDSSubnetMask,
                               kDSDefaultGateway,
                               kDSPrefferedDNS,
                               kDSAlternateDNS,
                               kDSDeviceInternetStatus,
                               kDSCloudID,
                               kDSCIRRELWebServicesRegisterStatus,
                               kDSCirrelFrontPanelStatus,
                               kDSCirrelSelector,
                               kDSCirrelDelegate,
                               kDSCirrelURL,
                               kDSProxySettings,
                               kDSProxyRequired,
                               kDSProxyServerName,
                               kDSProxyPort,
                               kDSProxyUserName,
                               kDSProxyPassword,
                               kDSClearProxySetting,
                               kDSIsProxyAuthenticationSupported,
                               kDSIsCartridgeProtectionEnabled,
                               kDSIsCartridgeProtectionSupported,
                               kDSAutoPrintIncomingFaxes,
                               kDSJunkFaxMaxNumberLength,
                               kDSSpeedDialMaxNameLength,
                               kDSSpeedDialMaxNumberLength,
                               kDSFaxForwardMaxNumberLength,
                               kDSFaxHeaderMaxNumberLength,
                               kDSFaxHeaderMaxNameLength,
                               kDSJunkFaxStatus,
                               kDSMaxSupportedJunkFaxes,
                               kDSJunkFaxList,
                               kDSSpeedDialGroupIndexKey,
                               kDSSpeedDialIsGroupKey,
                               kDSSpeedDialNameKey,
                               kDSSpeedDialLocationKey,
                               kDSSpeedDialPhoneKey,
                               kDSMaxSpeedDialsInAGroup,
                               kDSMaxSupportedSpeedDials,
                               kDSSpeedDialsList,
                               kDSFaxForwardMaxDate,
                               kDSFaxForwardMinDate,
                               kDSFaxForwardDisableDate,
                               kDSFaxForwardEnableDate,
                               kDSFaxForwardNumber,
                               kDSFaxForwardStatus,
                               kDSFaxArchiveHostName,
                               kDSFaxLineTestStatus,
                               kDSRingsToAnswerList,
                               kDSMaxRingsPickup,
                               kDSMinRingsPickup,
                               kDSNumberOfRingsToAnswer,
                               kDSAutoAnswerStatus,
                               kDSAutoListenStatus,
                               kDSFaxNumber,
                               kDSCompanyName,
                               kDSSupportsPTPUnload,
                               kDSSupportsSharvo,
                               kDSConfiguredDevices,
                               kDSSupportsScanToNetworkFolder,
                               kDSSupportsScanToEmail,
                               kDSFaxURI,
                               kDSFaxBackendPath,
                               kDSSupportsFaxForward,
                               kDSFaxSuffixKey,
                               kDSSupportsJunkFaxes,
                               kDSSupportsFaxSpeedDials,
                               kDSSupportsFaxPush,
                               kDSSupportsFaxPull,
                               kDSSupportsFaxLineTestProgress,
                               kDSSupportsFaxLineTest,
                               kDSSupportsBasicFax,
                               kDSSupportsFax,
                               kDSProductTourPath};
    // The size counts the entries written above, repeated or not; the check after the sort makes
    // it a count of distinct texts.
    EXPECT_EQ(std::size(all), 110u);
    std::vector<std::string> seen;
    for (CFStringRef k : all) {
        seen.push_back(UTF8(k));
    }
    // std::unique compares neighbours only, so equal texts must first be brought together. With
    // "a", "b", "a" the sorted order is "a", "a", "b", and unique then stops one short of the end,
    // which fails the check.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    // The comparison is of pointers, so the function has to return the shared constant itself.
    // Note the pairing: the answer for all profiles is stored under the VSA codes key and not
    // under kDSWifiAllProfiles.
    EXPECT_EQ(DSAnswerKeyForSettingsType(kDSSettingsTypeWifiAllProfiles), kDSWifiVSACodes);
    // Joining a network has no answer key, so callers must be ready for null before using the
    // result as a dictionary key.
    EXPECT_EQ(DSAnswerKeyForSettingsType(kDSSettingsTypeWifiAssociate), nullptr);
    // Switching the radio on changes the device and counts as a write, while a directed scan just
    // asks and does not.
    EXPECT_TRUE(DSSettingsTypeIsWrite(kDSSettingsTypeWifiRadioOn));
    EXPECT_FALSE(DSSettingsTypeIsWrite(kDSSettingsTypeWifiDirectedScan));
}

} // namespace
