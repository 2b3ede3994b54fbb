#pragma once
// The device setup requests: the operation numbers and the keys of the requests and their answers,
// shared by every setup plug-in.

#include <corefoundation/CoreFoundation.h>

typedef SInt32 DSSettingsType;
enum : DSSettingsType {
    kDSSettingsTypeDeviceInfo = 17,
    kDSSettingsTypeWifiIPConfiguration = 19,
    kDSSettingsTypeWifiAssociate = 20,
    kDSSettingsTypeWifiRadioOn = 21,
    kDSSettingsTypeConnectionStatus = 23,
    kDSSettingsTypeWifiVSACodes = 24,
    kDSSettingsTypeWifiUndirectedScan = 25,
    kDSSettingsTypeWifiDirectedScan = 26,
    kDSSettingsTypeWifiCryptoSuite = 27,
    kDSSettingsTypeWifiAdapterList = 28,
    kDSSettingsTypeWifiAllProfiles = 29,
    kDSSettingsTypeSystemDate = 31,
    kDSSettingsTypeWSOWNetwork = 33,
    kDSSettingsTypeResolveFixedIP = 34,
    kDSSettingsTypeDiscoverBonjour = 35,
    kDSSettingsTypePasswordProtectionStatus = 46,
    kDSSettingsTypeWifiConfigFailed = 47,
    kDSSettingsTypeDiscoverByIP = 50,
};

// The error codes the setup plug-ins tell apart; every other code is a failed operation.
enum : long {
    kDSErrorNone = 0,
    kDSErrorRadioOff = -1,
    kDSErrorUnreachable = -2,
    kDSErrorNoAnswer = -3,
    kDSErrorAnswerTooLarge = -5, // the device answered more than a message may hold
};
// The device could not be talked to: unreachable, silent, or its answer too large to read.
inline bool DSErrorIsUnreachable(long code) {
    return code == kDSErrorUnreachable || code == kDSErrorNoAnswer || code == kDSErrorAnswerTooLarge;
}

// Requests.
extern const CFStringRef kDSSettingsType, kDSTrevixDetails, kDSDeviceURI, kDSServiceInfo;
// Devices and discovery.
extern const CFStringRef kDSDeviceInfo, kDSModelName, kDSSerialNumber, kDSDeviceIP, kDSIPAddress, kDSHostName,
    kDSServiceName, kDSAllIPAddress, kDSConnectionType, kDSConnectionStatus, kDSDiscoveryParameters,
    kDSPasswordProtectionStatus;
// Wi-Fi.
extern const CFStringRef kDSWifiAdapterList, kDSWifiUndirectedScan, kDSWifiDirectedScan, kDSWifiCryptoSuite,
    kDSWifiVSACodes, kDSWifiAllProfiles, kDSWifiSecurityKey, kDSWiFiNetworkEncryptionType, kDSWifiAdopterID,
    kDSWifiIPConfiguration;
// Setup over the device's own access point.
extern const CFStringRef kDSWSOWNetworkKey, kDSWSOWConfigurationInfo;
// Further keys of the shared table.
extern const CFStringRef kDSAuthorization, kDSDMFError, kDSModelNumber, kDSMarketingName, kDSServiceID,
    kDSIsNetworkPrinter, kDSDiscoveryConnections, kDSIsDeviceAdminPasswordProtected, kDSAddressMode,
    kDSSubnetMask, kDSDefaultGateway, kDSPrefferedDNS, kDSAlternateDNS, kDSDeviceInternetStatus, kDSCloudID,
    kDSCIRRELWebServicesRegisterStatus, kDSCirrelFrontPanelStatus, kDSCirrelSelector, kDSCirrelDelegate,
    kDSCirrelURL, kDSProxySettings, kDSProxyRequired, kDSProxyServerName, kDSProxyPort, kDSProxyUserName,
    kDSProxyPassword, kDSClearProxySetting, kDSIsProxyAuthenticationSupported,
    kDSIsCartridgeProtectionEnabled, kDSIsCartridgeProtectionSupported;

// The device's fax, speed-dial and scan-destination settings (no setup plug-in here uses them).
extern const CFStringRef kDSAutoPrintIncomingFaxes, kDSJunkFaxMaxNumberLength, kDSSpeedDialMaxNameLength,
    kDSSpeedDialMaxNumberLength, kDSFaxForwardMaxNumberLength, kDSFaxHeaderMaxNumberLength,
    kDSFaxHeaderMaxNameLength, kDSJunkFaxStatus, kDSMaxSupportedJunkFaxes, kDSJunkFaxList,
    kDSSpeedDialGroupIndexKey, kDSSpeedDialIsGroupKey, kDSSpeedDialNameKey, kDSSpeedDialLocationKey,
    kDSSpeedDialPhoneKey, kDSMaxSpeedDialsInAGroup, kDSMaxSupportedSpeedDials, kDSSpeedDialsList,
    kDSFaxForwardMaxDate, kDSFaxForwardMinDate, kDSFaxForwardDisableDate, kDSFaxForwardEnableDate,
    kDSFaxForwardNumber, kDSFaxForwardStatus, kDSFaxArchiveHostName, kDSFaxLineTestStatus,
    kDSRingsToAnswerList, kDSMaxRingsPickup, kDSMinRingsPickup, kDSNumberOfRingsToAnswer, kDSAutoAnswerStatus,
    kDSAutoListenStatus, kDSFaxNumber, kDSCompanyName, kDSSupportsPTPUnload, kDSSupportsSharvo,
    kDSConfiguredDevices, kDSSupportsScanToNetworkFolder, kDSSupportsScanToEmail, kDSFaxURI,
    kDSFaxBackendPath, kDSSupportsFaxForward, kDSFaxSuffixKey, kDSSupportsJunkFaxes, kDSSupportsFaxSpeedDials,
    kDSSupportsFaxPush, kDSSupportsFaxPull, kDSSupportsFaxLineTestProgress, kDSSupportsFaxLineTest,
    kDSSupportsBasicFax, kDSSupportsFax, kDSProductTourPath;

// The answer key of an operation (where its answer is put in the request), null for those that
// answer with an error code only or at the top level.
CFStringRef DSAnswerKeyForSettingsType(DSSettingsType type);
// Whether the operation is sent with writeDeviceSettings: (else readDeviceSettings:).
bool DSSettingsTypeIsWrite(DSSettingsType type);
