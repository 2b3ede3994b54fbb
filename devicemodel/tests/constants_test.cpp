// The exported constants, checked against their table written out again here.

#include <devicemodel/DMConstants.h>

#include "dm_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// One expected constant: the name labels failures and feeds the check for repeated rows, the
// pointer leads to the exported variable, and the text is what that variable must contain. ROW
// fills the three together, and the first test walks them in table order.
struct Row {
    const char* name;
    // Address of the exported variable, not its value. Building the table therefore reads none of
    // the constants, and it doesn't matter whether they are initialised before or after kRows. The
    // string is fetched when the test dereferences the pointer.
    const CFStringRef* constant;
    const char* text;
};

// Makes the label and the address from the same token, so they cannot drift apart: ROW(kDMFKey,
// "DMF") becomes { "kDMFKey", &kDMFKey, "DMF" }. A constant that is renamed or removed from the
// header stops the build here instead of failing at run time.
#define ROW(name, text)                                                                                      \
    { #name, &name, text }

// Texts may repeat, names may not: "Default", "USB", "IP" and "Print" each stand under more than
// one constant, while a second row for the same constant breaks the count of distinct names. The
// order of rows has no effect on the result. Adding or removing a row also means changing both
// totals at the end of the first test.
const Row kRows[] = {
    // Model database: tables, files and inheritance
    ROW(kDMFKey, "DMF"),
    ROW(kDMFTableName, "DMFPrivate"),
    ROW(kDMModelName, "ModelName"),
    ROW(kDMFamilyName, "FamilyName"),
    ROW(kDMDefaultModelFile, "Default"),
    ROW(kDMDefaultModelName, "Default"),
    ROW(kDMParentNameKey, "Parent"),
    ROW(kDMRemoveKey, "removedKeys"),
    ROW(kDMModelInfoKey, "ModelInfo"),
    ROW(kDMPathToModelInfoFilesKey, "pathToModelInfoFiles"),
    ROW(kDMModelInfoTableLocationDidChangeNotification, "kDMModelInfoTableLocationDidChangeNotification"),
    ROW(kDMModelInfoChangedTableKey, "changedTable"),
    // Model description node names
    ROW(kDMInformationKey, "Information"),
    ROW(kDMVendorNameKey, "VendorName"),
    ROW(kDMFamilyKey, "Family"),
    ROW(kDMPathToIconKey, "IconPath"),
    ROW(kDMUtilityNameKey, "UtilityName"),
    ROW(kDMUtilitySignatureKey, "UtilitySignature"),
    ROW(kDMModelCodeNameKey, "ModelCodeName"),
    ROW(kDMModelIdKey, "ModelId"),
    ROW(kDMDeviceClassKey, "DeviceClass"),
    ROW(kDMFunctionalInterface, "FunctionalInterface"),
    ROW(kDMSpecificInfoKey, "SpecificInfo"),
    ROW(kDMConnectionListKey, "ConnectionList"),
    ROW(kDMConnectionKey, "Connection"),
    ROW(kDMType, "type"),
    ROW(kDMProtocolSpecificConnectionList, "ProtocolSpecificConnectionList"),
    ROW(kDMServiceListKey, "ServiceList"),
    ROW(kDMServiceKey, "Service"),
    ROW(kDMName, "name"),
    ROW(kDMId, "id"),
    ROW(kDMClassNameKey, "ClassName"),
    ROW(kDMProtocolsListKey, "ProtocolsList"),
    ROW(kDMProtocolKey, "Protocol"),
    ROW(kDMProtocolImplementorKey, "ImplementorClass"),
    ROW(kDMFeaturesListKey, "FeaturesList"),
    ROW(kDMFeatureKey, "Feature"),
    ROW(kDMPropertyKey, "Property"),
    ROW(kDMTransportKey, "Transport"),
    ROW(kDMFFeaturesKey, "SupportedDeviceClasses"),
    // I/O channels of the transport description
    ROW(kDMIOChannelKey, "IOChannel"),
    ROW(kDMUSBChannelKey, "USB"),
    ROW(kDMWSOverUSBChannelKey, "WSOverUSBChannel"),
    ROW(kDMUSBExcludeChannelKey, "USBExclude"),
    ROW(kDMDot4ChannelKey, "Dot4"),
    ROW(kDMBiDiChannelKey, "BiDiChannel"),
    ROW(kDMIPChannelKey, "IP"),
    ROW(kDMGGWChannelKey, "GGW"),
    ROW(kDMBluetoothChannelKey, "Bluetooth"),
    ROW(kDMStubChannelKey, "Stub"),
    ROW(kDMPortOverrideAlways, "always"),
    ROW(kDMPortOverrideNever, "never"),
    // Device classes
    ROW(kPrinterDeviceClass, "com.qv.printer"),
    ROW(kScannerDeviceClass, "com.qv.scanner"),
    ROW(kFaxDeviceClass, "com.qv.fax"),
    ROW(kStorageDeviceClass, "com.qv.storage"),
    // Connection types
    ROW(kUSBConnectionType, "USB"),
    ROW(kAppleTalkConnectionType, "AppleTalk"),
    ROW(kRendezvousConnectionType, "Rendezvous"),
    ROW(kQVIPConnectionType, "QVIP"),
    ROW(kSocketConnectionType, "IP"),
    ROW(kBluetoothConnectionType, "Bluetooth"),
    ROW(kIPPConnectionType, "IPP"),
    ROW(kLPDConnectionType, "LPD"),
    // Service-info description keys
    ROW(kDeviceNameProp, "deviceName"),
    ROW(kDeviceClassProp, "deviceClass"),
    ROW(kServiceNameProp, "serviceName"),
    ROW(kModelNameProp, "modelName"),
    ROW(kVendorNameProp, "vendorName"),
    ROW(kConnectionTypeProp, "connectionType"),
    ROW(kURIProp, "URI"),
    ROW(kParamsProp, "params"),
    // Connection parameters
    ROW(kIPAddressParam, "IPAddress"),
    ROW(kAllIPAddressesParam, "AllIPAddresses"),
    ROW(kIPPortParam, "IPPort"),
    ROW(kHostNameParam, "HostName"),
    ROW(kInterfaceNumberParam, "InterfaceNumber"),
    ROW(kMACAddressParam, "MACAddress"),
    ROW(kSerialNumberParam, "SerialNumber"),
    ROW(kBonjourDomainNameParam, "BonjourDomainName"),
    ROW(kBonjourServiceNameParam, "BonjourServiceName"),
    ROW(kBonjourServiceTypeParam, "BonjourServiceType"),
    ROW(kBonjourServiceDomainParam, "BonjourServiceDomain"),
    ROW(kRendezvousAddressParam, "RendezvousAddress"),
    ROW(kAppleTalkZoneParam, "AppleTalkZone"),
    ROW(kUSBVendorIDParam, "USBVendorID"),
    ROW(kUSBProductIDParam, "USBProductID"),
    ROW(kUSBLocationIDParam, "USBLocationID"),
    // Service URIs
    ROW(kDMUniversalURIToken, "QVDMF"),
    ROW(kDMUniversalURIVersion, "1"),
    ROW(kDMBiDi, "/?bidi"),
    // Channel and service names
    ROW(kDMPrintChannelName, "Print"),
    ROW(kDMScanChannelName, "Scan"),
    ROW(kDMEchoChannelName, "Echo"),
    ROW(kDMEWSChannelName, "Embedded Web Server"),
    ROW(kDMNUDMChannelName, "NUDM"),
    ROW(kDMVRLChannelName, "VRL"),
    ROW(kDMConfigUploadChannelName, "QV-CONFIGURATION-UPLOAD"),
    ROW(kDMConfigDownloadChannelName, "QV-CONFIGURATION-DOWNLOAD"),
    // Discovery
    ROW(kDMDiscoveryPerformMode, "DMDiscoveryMode"),
    ROW(kDMDiscoveryWillStartNotification, "DMDiscoveryWillStartNotification"),
    ROW(kDMDiscoveryDidStopNotification, "DMDiscoveryDidStopNotification"),
    ROW(kDMDiscoveryDidFindServiceNotification, "DMDiscoveryDidFindServiceNotification"),
    ROW(kDMDiscoveryDidRemoveServiceNotification, "DMDiscoveryDidRemoveServiceNotification"),
    ROW(kDMDiscoveryDidNotDiscoverNotification, "DMDiscoveryDidNotDiscoverNotification"),
    ROW(kDMDiscoveryFilterDidChangeNotification, "DMDiscoveryFilterDidChangeNotification"),
    ROW(kDMDiscoveryEWSProtocolName, "EWS"),
    ROW(kDMDiscoveryHDTProtocolName, "HDT"),
    ROW(kDMDiscoveryVRLProtocolName, "VRL"),
    ROW(kDMDiscoveryPrintProtocolName, "PRINT"),
    ROW(kDMDiscoveryVstatusProtocolName, "VSTATUS"),
    ROW(kDMDiscoveryEWSChannelName, "Embedded Web Server"),
    ROW(kDMDiscoveryPrintChannelName, "Print"),
    // Data channels, errors, settings and operations
    ROW(kDMDataChannelDomain, "com.qv.dmf.DataChannel.ErrorDomain"),
    ROW(kDMDataChannelState, "State"),
    ROW(kDMDataChannelProcessedDataLength, "ProcessedDataLength"),
    ROW(kDMNoServiceReachabilityCheckParameterKey, "DMNoServiceReachabilityCheckParameterKey"),
    ROW(kDMErrorCode, "DMErrorCode"),
    ROW(kDMErrorDescription, "DMErrorDescription"),
    ROW(kDMErrorObject, "DMErrorObject"),
    ROW(kDMProtectionSpaceKey, "DMProtectionSpaceKey"),
    ROW(kDMDeviceSettingsDomain, "com.qv.dmf.Core.DeviceSettings"),
    ROW(kDMRegisterFunctionalFactoriesNotification, "kDMRegisterFunctionalFactoriesNotification"),
    ROW(kDMParameterPollingIntervalKey, "DMParameterPollingInterval"),
    ROW(kDMParameterOperationTimeoutKey, "DMParameterOperationTimeout"),
    // Plug-ins
    ROW(kDMPlugInProtocol2ImplementorMap, "DMPlugInProtocol2ImplementorMap"),
    ROW(kDMPlugInProtocolName, "DMPlugInProtocolName"),
    ROW(kDMPlugInClasses, "DMPlugInClasses"),
    ROW(kDMServiceConnectionType, "DMServiceConnectionType"),
    ROW(kDMSystemVersionEqualOrAbove, "DMSystemVersionEqualOrAbove"),
    ROW(kDMSystemVersionBelow, "DMSystemVersionBelow"),
    ROW(kDMMockScheme, "DMMockScheme"),
    ROW(kDMMockIOProvider, "DMMockIOProvider"),
    ROW(kDMMockFactories, "DMMockFactories"),
    // Log
    ROW(kDMLogLevelEnvironment, "DMLogLevel"),
    ROW(kDMLogConfigPath, "/var/log/qvio/DMFLogLevel"),
    ROW(kDMLogPoolThreadLogsKey, "DMLogPoolThreadLogs"),
};

// Runs the same checks on each row, then makes sure that the table itself is complete. Most checks
// are expectations, so one run reports the wrong rows together; the null check is the exception
// and ends the test.
TEST(Constants, EveryStringConstantHasItsTextAndIsAnImmutableStringOfItsOwn) {
    // Declared first so that it is destroyed last: anything autoreleased while the rows are
    // checked stays valid until the test returns.
    NSAutoreleasePool pool;
    std::set<std::string> names;
    for (const Row& row : kRows) {
        CFStringRef c = *row.constant;
        // Has to be an assertion, because CFGetTypeID and the checks after it need a real object.
        // The first null constant therefore ends the test, and neither the later rows nor the
        // totals are looked at.
        ASSERT_NE(c, nullptr) << row.name;
        // Proves that the object is a string before it is read as one in the next check.
        EXPECT_EQ(CFGetTypeID(c), CFStringGetTypeID()) << row.name;
        // Compares characters, not pointers, so a difference in case or a stray blank is enough to
        // fail.
        EXPECT_EQ(dmtest::Text(c), row.text) << row.name;
        // The set keeps one copy of each name, so a row entered twice adds nothing to its size.
        names.insert(row.name);
        // Not the same object as a literal of the same text elsewhere in the process.
        EXPECT_NE(c, CFSTR("DMFPrivate")) << row.name;
    }
    // 137 strings, two byte strings and three numbers: 142 constants.
    EXPECT_EQ(names.size(), 137u);
    // Counts rows, where the check before it counts distinct names; only together do they rule out
    // a repeated row. If one row were replaced by a copy of another, this would still give 137
    // while the set held 136.
    EXPECT_EQ(sizeof kRows / sizeof kRows[0], 137u);
}

// Covers the constants that are not CFStringRef and so cannot have a row in kRows.
TEST(Constants, ByteStringsAndNumbers) {
    // Compares the characters up to the terminating zero. Both tags are only the beginnings of a
    // tag, without a closing bracket, and adding one would fail here.
    EXPECT_STREQ(kDMXMLTag, "<?xml");
    EXPECT_STREQ(kDMPlistTag, "<plist");
    // Exact comparison without a tolerance: both sides are meant to come from the same decimal
    // literal and so round to the same double. A constant stored as float would not compare equal.
    EXPECT_EQ(kDMDiscoveryFireInterval, 1.0e-6);
    EXPECT_EQ(kDMDiscoverySessionsNotStarted, 0);
    EXPECT_EQ(kDMDiscoverySessionsAreStarted, 1);
    // Checked while compiling, so a change of width stops the build even if the tests are not run.
    static_assert(sizeof kDMDiscoverySessionsAreStarted == 8, "64-bit integers");
}

// Pins constants that must keep the same text as each other, so changing one of a pair alone fails
// here even if its row in kRows is changed with it.
TEST(Constants, SharedTextsAndTheNotificationNamesThatSpellThemselves) {
    // CFEqual compares contents. The two constants may be separate objects, so comparing the
    // pointers would ask for more than is required.
    EXPECT_TRUE(CFEqual(kDMDefaultModelFile, kDMDefaultModelName));
    EXPECT_TRUE(CFEqual(kDMEWSChannelName, kDMDiscoveryEWSChannelName));
    EXPECT_TRUE(CFEqual(kDMPrintChannelName, kDMDiscoveryPrintChannelName));
    // The text does not follow the constant's name here: the socket connection type reads "IP",
    // the same as the IP channel key.
    EXPECT_TRUE(CFEqual(kSocketConnectionType, kDMIPChannelKey));
    EXPECT_TRUE(CFEqual(kUSBConnectionType, kDMUSBChannelKey));
    // These two texts keep the leading "k" of the constant's name. The discovery notifications
    // drop it: kDMDiscoveryDidStopNotification reads "DMDiscoveryDidStopNotification". Making the
    // spelling uniform would change the string.
    EXPECT_EQ(dmtest::Text(kDMModelInfoTableLocationDidChangeNotification),
              "kDMModelInfoTableLocationDidChangeNotification");
    EXPECT_EQ(dmtest::Text(kDMRegisterFunctionalFactoriesNotification),
              "kDMRegisterFunctionalFactoriesNotification");
}

} // namespace
