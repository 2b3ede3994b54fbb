/*
 * Defines the string keys under which device settings and answers are filed, and two lookups that
 * classify a request by its settings type. One lookup turns the type into the key its answer is
 * read under, the other tells whether the type counts as a write. They are separate switches over
 * the same enumeration, so a new type has to be considered in both. The strings are what both
 * sides of an exchange agree on: CFString keys match by content, case and spaces included, so
 * editing a literal cuts off code or stored data that spells out the old text.
 */
#include <installerplugin/DSConstants.h>

// A const pointer at namespace scope has internal linkage in C++ unless an extern declaration came
// before it, so the header has to stay included above these definitions for other sources to link
// against them.
const CFStringRef kDSSettingsType = CFSTR("Settings Type"), kDSTrevixDetails = CFSTR("TrevixDetails"),
                  kDSDeviceURI = CFSTR("Device URI"), kDSServiceInfo = CFSTR("DMF ServiceInfo");
// Near twins in this group are separate entries: "Device IP", "ipAddress" and "All IP Addresses"
// do not stand in for one another. All these constants have the same type, so the compiler cannot
// catch a mix-up; a lookup under the wrong one simply finds nothing.
const CFStringRef kDSDeviceInfo = CFSTR("Device Information"), kDSModelName = CFSTR("Model Name"),
                  kDSSerialNumber = CFSTR("Serial Number"), kDSDeviceIP = CFSTR("Device IP"),
                  kDSIPAddress = CFSTR("ipAddress"), kDSHostName = CFSTR("Host Name"),
                  kDSServiceName = CFSTR("Bonjour Service Name"), kDSAllIPAddress = CFSTR("All IP Addresses"),
                  kDSConnectionType = CFSTR("Connection Type"),
                  kDSConnectionStatus = CFSTR("Connection Status"),
                  kDSDiscoveryParameters = CFSTR("Discovery Parameters"),
                  kDSPasswordProtectionStatus = CFSTR("Password Protection Status");
// Several of these double as answer keys in DSAnswerKeyForSettingsType. The string "Wifi All
// Profiles" is not among them, although a settings type of that name exists.
const CFStringRef kDSWifiAdapterList = CFSTR("Wifi Adapter List"),
                  kDSWifiUndirectedScan = CFSTR("Wifi Undirected Scan"),
                  kDSWifiDirectedScan = CFSTR("Wifi Directed Scan"),
                  kDSWifiCryptoSuite = CFSTR("Wifi Crypto Suite"), kDSWifiVSACodes = CFSTR("Wifi VSA Codes"),
                  kDSWifiAllProfiles = CFSTR("Wifi All Profiles"),
                  kDSWifiSecurityKey = CFSTR("Wifi Security Key"),
                  kDSWiFiNetworkEncryptionType = CFSTR("Wifi Encryption Type"),
                  kDSWifiAdopterID = CFSTR("Wifi Adopter ID"),
                  kDSWifiIPConfiguration = CFSTR("Wifi IP Configuration");
// The second key is the one returned for kDSSettingsTypeWSOWNetwork; the first is a different
// entry and does not find that answer.
const CFStringRef kDSWSOWNetworkKey = CFSTR("WSOW Network Info"),
                  kDSWSOWConfigurationInfo = CFSTR("configurationInfo");
// Two spelling styles meet here, words with spaces ("Model Number") and camel case ("subnetMask"),
// so a key cannot be derived from its constant's name. "Helper Tool" and "prefferedDNS" have to
// stay exactly as written, since a corrected spelling would be a different key. "Connection Types"
// differs by one letter from "Connection Type" above.
const CFStringRef kDSAuthorization = CFSTR("Helper Tool"), kDSDMFError = CFSTR("DMF Error"),
                  kDSModelNumber = CFSTR("Model Number"), kDSMarketingName = CFSTR("Marketing Name"),
                  kDSServiceID = CFSTR("Service ID"), kDSIsNetworkPrinter = CFSTR("Network Printer"),
                  kDSDiscoveryConnections = CFSTR("Connection Types"),
                  kDSIsDeviceAdminPasswordProtected = CFSTR("Device Admin Password Protection Status"),
                  kDSAddressMode = CFSTR("addressMode"), kDSSubnetMask = CFSTR("subnetMask"),
                  kDSDefaultGateway = CFSTR("defaultGateway"), kDSPrefferedDNS = CFSTR("prefferedDNS"),
                  kDSAlternateDNS = CFSTR("alternateDNS"),
                  kDSDeviceInternetStatus = CFSTR("Device Internet Status"),
                  kDSCloudID = CFSTR("Device Cloud ID"),
                  kDSCIRRELWebServicesRegisterStatus = CFSTR("Device Cirrel Web service Register Status"),
                  kDSCirrelFrontPanelStatus = CFSTR("Cirrel Front Panel Status"),
                  kDSCirrelSelector = CFSTR("Cirrel Selector"), kDSCirrelDelegate = CFSTR("Cirrel Delegate"),
                  kDSCirrelURL = CFSTR("Cirrel URL"), kDSProxySettings = CFSTR("Proxy Settings"),
                  kDSProxyRequired = CFSTR("proxyRequired"), kDSProxyServerName = CFSTR("proxyServer"),
                  kDSProxyPort = CFSTR("proxyPort"), kDSProxyUserName = CFSTR("proxyUsername"),
                  kDSProxyPassword = CFSTR("proxyPassword"),
                  kDSClearProxySetting = CFSTR("Clear Proxy Settings"),
                  kDSIsProxyAuthenticationSupported = CFSTR("Proxy Authentication"),
                  kDSIsCartridgeProtectionEnabled = CFSTR("Cartridge Protection Enable Status"),
                  kDSIsCartridgeProtectionSupported = CFSTR("Cartridge Protection Support Status");

// Status and support are separate entries throughout the fax keys: "Fax Forward Status" is not
// "Supports Fax Forward", and "Fax Line Test Status" is not "Supports Fax Line Test". Likewise
// "Max Speed Dials In A Group" and "Max Supported Speed Dials" are two different limits.
const CFStringRef kDSAutoPrintIncomingFaxes = CFSTR("Auto Print Incoming Faxes"),
                  kDSJunkFaxMaxNumberLength = CFSTR("Junk Fax Max Number Length"),
                  kDSSpeedDialMaxNameLength = CFSTR("Speed Dial Max Name Length"),
                  kDSSpeedDialMaxNumberLength = CFSTR("Speed Dial Max Number Length"),
                  kDSFaxForwardMaxNumberLength = CFSTR("Fax Forward Max Number Length"),
                  kDSFaxHeaderMaxNumberLength = CFSTR("Fax Header Max Number Length"),
                  kDSFaxHeaderMaxNameLength = CFSTR("Fax Header Max Name Length"),
                  kDSJunkFaxStatus = CFSTR("Junk Fax Status"),
                  kDSMaxSupportedJunkFaxes = CFSTR("Max Supported Junk Faxes"),
                  kDSJunkFaxList = CFSTR("Junk Fax List"),
                  kDSSpeedDialGroupIndexKey = CFSTR("Speed Dial Group Index Key"),
                  kDSSpeedDialIsGroupKey = CFSTR("Speed Dial Is Group Key"),
                  kDSSpeedDialNameKey = CFSTR("Speed Dial Name Key"),
                  kDSSpeedDialLocationKey = CFSTR("Speed Dial Location Key"),
                  kDSSpeedDialPhoneKey = CFSTR("Speed Dial Phone Key"),
                  kDSMaxSpeedDialsInAGroup = CFSTR("Max Speed Dials In A Group"),
                  kDSMaxSupportedSpeedDials = CFSTR("Max Supported Speed Dials"),
                  kDSSpeedDialsList = CFSTR("Speed Dials List"),
                  kDSFaxForwardMaxDate = CFSTR("Fax Forward Max Date"),
                  kDSFaxForwardMinDate = CFSTR("Fax Forward Min Date"),
                  kDSFaxForwardDisableDate = CFSTR("Fax Forward Disable Date"),
                  kDSFaxForwardEnableDate = CFSTR("Fax Forward Enable Date"),
                  kDSFaxForwardNumber = CFSTR("Fax Forward Number"),
                  kDSFaxForwardStatus = CFSTR("Fax Forward Status"),
                  kDSFaxArchiveHostName = CFSTR("Fax Archive Host Name"),
                  kDSFaxLineTestStatus = CFSTR("Fax Line Test Status"),
                  kDSRingsToAnswerList = CFSTR("Rings To Answer List"),
                  kDSMaxRingsPickup = CFSTR("Max Rings Pickup"),
                  kDSMinRingsPickup = CFSTR("Min Rings Pickup"),
                  kDSNumberOfRingsToAnswer = CFSTR("Number Of Rings To Answer"),
                  kDSAutoAnswerStatus = CFSTR("Auto Answer Status"),
                  kDSAutoListenStatus = CFSTR("Auto Listen Status"), kDSFaxNumber = CFSTR("Fax Number"),
                  kDSCompanyName = CFSTR("Company Name"), kDSSupportsPTPUnload = CFSTR("Supports PTP Unload"),
                  kDSSupportsSharvo = CFSTR("Supports Sharvo"),
                  kDSConfiguredDevices = CFSTR("Configured Devices"),
                  kDSSupportsScanToNetworkFolder = CFSTR("Supports Scan To Network Folder"),
                  kDSSupportsScanToEmail = CFSTR("Supports Scan To Email"), kDSFaxURI = CFSTR("Fax URI"),
                  kDSFaxBackendPath = CFSTR("Fax Backend Path"),
                  kDSSupportsFaxForward = CFSTR("Supports Fax Forward"),
                  kDSFaxSuffixKey = CFSTR("Fax Suffix Key"),
                  kDSSupportsJunkFaxes = CFSTR("Supports Junk Faxes"),
                  kDSSupportsFaxSpeedDials = CFSTR("Supports Fax Speed Dials"),
                  kDSSupportsFaxPush = CFSTR("Supports Fax Push"),
                  kDSSupportsFaxPull = CFSTR("Supports Fax Pull"),
                  kDSSupportsFaxLineTestProgress = CFSTR("Supports Fax Line Test Progress"),
                  kDSSupportsFaxLineTest = CFSTR("Supports Fax Line Test"),
                  kDSSupportsBasicFax = CFSTR("Supports Basic Fax"), kDSSupportsFax = CFSTR("Supports Fax"),
                  kDSProductTourPath = CFSTR("Product Tour Path");

// Returns one of the constants above, so the caller does not own the result and must not release
// it. Null means that no answer key is known for the type; check for it before using the result in
// a dictionary lookup.
CFStringRef DSAnswerKeyForSettingsType(DSSettingsType type) {
    switch (type) {
    case kDSSettingsTypeWifiIPConfiguration:
        return kDSWifiIPConfiguration;
    // Both labels share one return: a request of type kDSSettingsTypeWifiAllProfiles gives "Wifi
    // VSA Codes", and looking under kDSWifiAllProfiles instead would miss the answer.
    case kDSSettingsTypeWifiVSACodes:
    case kDSSettingsTypeWifiAllProfiles: // its answer is read under this key too
        return kDSWifiVSACodes;
    case kDSSettingsTypeWifiUndirectedScan:
        return kDSWifiUndirectedScan;
    case kDSSettingsTypeWifiDirectedScan:
        return kDSWifiDirectedScan;
    case kDSSettingsTypeWifiCryptoSuite:
        return kDSWifiCryptoSuite;
    case kDSSettingsTypeWifiAdapterList:
        return kDSWifiAdapterList;
    // This type has an answer key and is also a write in DSSettingsTypeIsWrite, so being a write
    // does not rule out an answer to read.
    case kDSSettingsTypeWSOWNetwork:
        return kDSWSOWConfigurationInfo;
    // Three ways of finding a device end in the same entry, so the key alone does not tell which
    // request produced the answer.
    case kDSSettingsTypeResolveFixedIP:
    case kDSSettingsTypeDiscoverBonjour:
    case kDSSettingsTypeDiscoverByIP:
        return kDSDeviceInfo;
    case kDSSettingsTypePasswordProtectionStatus:
        return kDSPasswordProtectionStatus;
    // Types without a case land here, for example kDSSettingsTypeWifiRadioOn and
    // kDSSettingsTypeSystemDate. The default also keeps the compiler from warning about an
    // enumerator that was forgotten above.
    default:
        return nullptr;
    }
}

// Works from an explicit list, so a type counts as a read until it is added here. A new type that
// changes something on the device would otherwise be reported as false without any warning.
bool DSSettingsTypeIsWrite(DSSettingsType type) {
    switch (type) {
    case kDSSettingsTypeWifiAssociate:
    case kDSSettingsTypeWifiRadioOn:
    case kDSSettingsTypeSystemDate:
    case kDSSettingsTypeWSOWNetwork:
    // Listed as a write even though its name reads like an outcome; it has no answer key, so
    // DSAnswerKeyForSettingsType gives null for it.
    case kDSSettingsTypeWifiConfigFailed:
        return true;
    default:
        return false;
    }
}
