/*
 * Declares constants with external linkage: `extern` is needed because a C++ namespace-scope const
 * is otherwise private to its source file, and a client sees only the type here, not the value.
 * The strings meet other code as dictionary keys and values, so they must be matched by content,
 * with CFEqual or a dictionary using kCFTypeDictionaryKeyCallBacks. Comparing pointers with ==
 * fails for an equal text read from a property list. C++ fixes no order between dynamic
 * initialisers of different source files, so a static initialiser elsewhere should not count on
 * these pointers being set.
 */
#pragma once
// The names and texts that the framework, its clients and its plug-ins share: dictionary keys, node
// names, connection types, device classes, channel names, notification names, error domains and a few
// numbers. The texts are part of the framework's interface. Each string constant is an immutable string
// object of its own (not shared with string literals of the same text elsewhere in the process).

#include <corefoundation/CoreFoundation.h>

#include <cstdint>

// Model database: tables, files and inheritance.
extern const CFStringRef kDMFKey;
// Users borrow these objects: a CFRelease without a matching CFRetain would take away a reference
// that other users of the constant rely on.
extern const CFStringRef kDMFTableName;
extern const CFStringRef kDMModelName;
extern const CFStringRef kDMFamilyName;
extern const CFStringRef kDMDefaultModelFile;
extern const CFStringRef kDMDefaultModelName;
extern const CFStringRef kDMParentNameKey;
extern const CFStringRef kDMRemoveKey;
extern const CFStringRef kDMModelInfoKey;
extern const CFStringRef kDMPathToModelInfoFilesKey;
extern const CFStringRef kDMModelInfoTableLocationDidChangeNotification;
extern const CFStringRef kDMModelInfoChangedTableKey;
// Format marks of XML and property-list description files (byte strings).
extern const char* const kDMXMLTag;
// A char pointer, not a CFStringRef: CFEqual and the CF dictionary callbacks must not be given it,
// and sizeof gives the size of the pointer, not the length of the text.
extern const char* const kDMPlistTag;

// Model description node names.
extern const CFStringRef kDMInformationKey;
extern const CFStringRef kDMVendorNameKey;
extern const CFStringRef kDMFamilyKey;
extern const CFStringRef kDMPathToIconKey;
extern const CFStringRef kDMUtilityNameKey;
extern const CFStringRef kDMUtilitySignatureKey;
extern const CFStringRef kDMModelCodeNameKey;
extern const CFStringRef kDMModelIdKey;
extern const CFStringRef kDMDeviceClassKey;
extern const CFStringRef kDMFunctionalInterface;
extern const CFStringRef kDMSpecificInfoKey;
extern const CFStringRef kDMConnectionListKey;
extern const CFStringRef kDMConnectionKey;
extern const CFStringRef kDMType;
extern const CFStringRef kDMProtocolSpecificConnectionList;
extern const CFStringRef kDMServiceListKey;
extern const CFStringRef kDMServiceKey;
extern const CFStringRef kDMName;
extern const CFStringRef kDMId;
extern const CFStringRef kDMClassNameKey;
extern const CFStringRef kDMProtocolsListKey;
extern const CFStringRef kDMProtocolKey;
extern const CFStringRef kDMProtocolImplementorKey;
extern const CFStringRef kDMFeaturesListKey;
extern const CFStringRef kDMFeatureKey;
extern const CFStringRef kDMPropertyKey;
extern const CFStringRef kDMTransportKey;
extern const CFStringRef kDMFFeaturesKey;

// I/O channels of the transport description.
extern const CFStringRef kDMIOChannelKey;
extern const CFStringRef kDMUSBChannelKey;
extern const CFStringRef kDMWSOverUSBChannelKey;
extern const CFStringRef kDMUSBExcludeChannelKey;
extern const CFStringRef kDMDot4ChannelKey;
extern const CFStringRef kDMBiDiChannelKey;
extern const CFStringRef kDMIPChannelKey;
extern const CFStringRef kDMGGWChannelKey;
extern const CFStringRef kDMBluetoothChannelKey;
extern const CFStringRef kDMStubChannelKey;
extern const CFStringRef kDMPortOverrideAlways;
extern const CFStringRef kDMPortOverrideNever;

// Device classes.
extern const CFStringRef kPrinterDeviceClass;
extern const CFStringRef kScannerDeviceClass;
extern const CFStringRef kFaxDeviceClass;
extern const CFStringRef kStorageDeviceClass;

// Connection types.
extern const CFStringRef kUSBConnectionType;
extern const CFStringRef kAppleTalkConnectionType;
extern const CFStringRef kRendezvousConnectionType;
extern const CFStringRef kQVIPConnectionType;
// DDFDeviceInterface does not consult this type when it picks a port; it tests whether the service
// URI's scheme is exactly "socket", in lower case.
extern const CFStringRef kSocketConnectionType;
extern const CFStringRef kBluetoothConnectionType;
extern const CFStringRef kIPPConnectionType;
extern const CFStringRef kLPDConnectionType;

// Service-info description keys.
extern const CFStringRef kDeviceNameProp;
extern const CFStringRef kDeviceClassProp;
extern const CFStringRef kServiceNameProp;
extern const CFStringRef kModelNameProp;
extern const CFStringRef kVendorNameProp;
extern const CFStringRef kConnectionTypeProp;
extern const CFStringRef kURIProp;
extern const CFStringRef kParamsProp;

// Connection parameters.
extern const CFStringRef kIPAddressParam;
// DDFDeviceInterface reads kIPAddressParam, not this list. A non-empty string there replaces the
// host taken from the URI, and one with a colon gets brackets, so fe80::1 becomes [fe80::1].
extern const CFStringRef kAllIPAddressesParam;
extern const CFStringRef kIPPortParam;
// Not a fallback for DDFDeviceInterface: with neither an address parameter nor a host in the URI,
// interfaceWithServiceInfo answers null even if a host name is given here.
extern const CFStringRef kHostNameParam;
extern const CFStringRef kInterfaceNumberParam;
extern const CFStringRef kMACAddressParam;
extern const CFStringRef kSerialNumberParam;
extern const CFStringRef kBonjourDomainNameParam;
extern const CFStringRef kBonjourServiceNameParam;
extern const CFStringRef kBonjourServiceTypeParam;
extern const CFStringRef kBonjourServiceDomainParam;
extern const CFStringRef kRendezvousAddressParam;
extern const CFStringRef kAppleTalkZoneParam;
extern const CFStringRef kUSBVendorIDParam;
extern const CFStringRef kUSBProductIDParam;
extern const CFStringRef kUSBLocationIDParam;

// Service URIs.
extern const CFStringRef kDMUniversalURIToken;
extern const CFStringRef kDMUniversalURIVersion;
// DDFDeviceInterface spells the "bidi" query of its device URI as a literal, so changing this text
// leaves that URI as it was.
extern const CFStringRef kDMBiDi;

// Channel and service names.
extern const CFStringRef kDMPrintChannelName;
extern const CFStringRef kDMScanChannelName;
extern const CFStringRef kDMEchoChannelName;
extern const CFStringRef kDMEWSChannelName;
extern const CFStringRef kDMNUDMChannelName;
extern const CFStringRef kDMVRLChannelName;
extern const CFStringRef kDMConfigUploadChannelName;
extern const CFStringRef kDMConfigDownloadChannelName;

// Discovery.
extern const CFStringRef kDMDiscoveryPerformMode;
extern const CFStringRef kDMDiscoveryWillStartNotification;
extern const CFStringRef kDMDiscoveryDidStopNotification;
extern const CFStringRef kDMDiscoveryDidFindServiceNotification;
extern const CFStringRef kDMDiscoveryDidRemoveServiceNotification;
extern const CFStringRef kDMDiscoveryDidNotDiscoverNotification;
extern const CFStringRef kDMDiscoveryFilterDidChangeNotification;
extern const CFStringRef kDMDiscoveryEWSProtocolName;
extern const CFStringRef kDMDiscoveryHDTProtocolName;
extern const CFStringRef kDMDiscoveryVRLProtocolName;
extern const CFStringRef kDMDiscoveryPrintProtocolName;
extern const CFStringRef kDMDiscoveryVstatusProtocolName;
extern const CFStringRef kDMDiscoveryEWSChannelName;
extern const CFStringRef kDMDiscoveryPrintChannelName;
// DSWireReceive counts its timeout in whole milliseconds, so a value in this unit needs
// multiplying by 1000 before it goes there.
extern const double kDMDiscoveryFireInterval; // seconds
// The value is not visible to clients at compile time, so this and the next constant cannot be
// case labels or array bounds; compare them with ==.
extern const int64_t kDMDiscoverySessionsNotStarted;
extern const int64_t kDMDiscoverySessionsAreStarted;

// Data channels, errors, settings and operations.
extern const CFStringRef kDMDataChannelDomain;
extern const CFStringRef kDMDataChannelState;
extern const CFStringRef kDMDataChannelProcessedDataLength;
extern const CFStringRef kDMNoServiceReachabilityCheckParameterKey;
// Separate from kDSWireErrorCode, which names the code in a device's answer on the wire.
extern const CFStringRef kDMErrorCode;
extern const CFStringRef kDMErrorDescription;
extern const CFStringRef kDMErrorObject;
extern const CFStringRef kDMProtectionSpaceKey;
extern const CFStringRef kDMDeviceSettingsDomain;
extern const CFStringRef kDMRegisterFunctionalFactoriesNotification;
extern const CFStringRef kDMParameterPollingIntervalKey;
// The scan profile test does not look here: it passes a fixed 30000 ms to Exchange.
extern const CFStringRef kDMParameterOperationTimeoutKey;

// Plug-ins.
extern const CFStringRef kDMPlugInProtocol2ImplementorMap;
extern const CFStringRef kDMPlugInProtocolName;
// ADMXMLParserFactory relies on the Info.plist list "DMPlugInClasses": a parser class left out of
// it is not found, and parserNamed answers null.
extern const CFStringRef kDMPlugInClasses;
extern const CFStringRef kDMServiceConnectionType;
// A bound checked against DMGetLocalSysVersion cannot tell 10.9 from 10.10, since parts above 9
// count as 9 and both give 0x1090.
extern const CFStringRef kDMSystemVersionEqualOrAbove;
// DMGetLocalSysVersion answers 0 for an unknown version, which is numerically below any real
// bound; code comparing with it has to handle 0 first.
extern const CFStringRef kDMSystemVersionBelow;
extern const CFStringRef kDMMockScheme;
extern const CFStringRef kDMMockIOProvider;
extern const CFStringRef kDMMockFactories;

// Log.
extern const CFStringRef kDMLogLevelEnvironment;
extern const CFStringRef kDMLogConfigPath;
extern const CFStringRef kDMLogPoolThreadLogsKey;
