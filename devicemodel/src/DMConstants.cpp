// The framework's named constants.

#include <devicemodel/DMConstants.h>

namespace {

// A string of its own for the process (never freed).
CFStringRef Constant(const char* text) {
    // Runs during the library's static initialization, so code that runs before this file's
    // initializers still sees null in these constants. Every call makes a separate object, so
    // compare with CFEqual, not by pointer, even where two constants have the same text.
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

} // namespace

// Model database: tables, files and inheritance.
const CFStringRef kDMFKey = Constant("DMF");
const CFStringRef kDMFTableName = Constant("DMFPrivate");
const CFStringRef kDMModelName = Constant("ModelName");
// Not the same key as kDMFamilyKey, whose text is "Family".
const CFStringRef kDMFamilyName = Constant("FamilyName");
const CFStringRef kDMDefaultModelFile = Constant("Default");
// Same text as kDMDefaultModelFile, so the two are equal under CFEqual though they are declared
// separately.
const CFStringRef kDMDefaultModelName = Constant("Default");
const CFStringRef kDMParentNameKey = Constant("Parent");
// The text is plural and starts in lower case, unlike the constant's name; data has to use
// "removedKeys".
const CFStringRef kDMRemoveKey = Constant("removedKeys");
const CFStringRef kDMModelInfoKey = Constant("ModelInfo");
const CFStringRef kDMPathToModelInfoFilesKey = Constant("pathToModelInfoFiles");
// The text keeps the leading k, while the discovery notifications further down drop it. An
// observer that spells the name out must follow the text exactly.
const CFStringRef kDMModelInfoTableLocationDidChangeNotification =
    Constant("kDMModelInfoTableLocationDidChangeNotification");
const CFStringRef kDMModelInfoChangedTableKey = Constant("changedTable");
// These two are plain C strings, set at compile time, for use with raw bytes rather than CF calls.
// Both are left open at the end, so a prefix test also matches a tag with attributes, such as
// <plist version="1.0">.
const char* const kDMXMLTag = "<?xml";
const char* const kDMPlistTag = "<plist";

// Model description node names.
const CFStringRef kDMInformationKey = Constant("Information");
// Dictionary keys compare case-sensitively: "VendorName" here and "vendorName" in kVendorNameProp
// are two different keys. The same holds for ModelName and DeviceClass against their Prop
// counterparts.
const CFStringRef kDMVendorNameKey = Constant("VendorName");
const CFStringRef kDMFamilyKey = Constant("Family");
const CFStringRef kDMPathToIconKey = Constant("IconPath");
const CFStringRef kDMUtilityNameKey = Constant("UtilityName");
const CFStringRef kDMUtilitySignatureKey = Constant("UtilitySignature");
const CFStringRef kDMModelCodeNameKey = Constant("ModelCodeName");
const CFStringRef kDMModelIdKey = Constant("ModelId");
const CFStringRef kDMDeviceClassKey = Constant("DeviceClass");
const CFStringRef kDMFunctionalInterface = Constant("FunctionalInterface");
const CFStringRef kDMSpecificInfoKey = Constant("SpecificInfo");
// List and item names come in pairs, here ConnectionList and Connection; services, protocols and
// features follow the same pattern.
const CFStringRef kDMConnectionListKey = Constant("ConnectionList");
const CFStringRef kDMConnectionKey = Constant("Connection");
// "type", "name" and "id" are in lower case, unlike the names around them, and will not match
// "Type" or "Name".
const CFStringRef kDMType = Constant("type");
const CFStringRef kDMProtocolSpecificConnectionList = Constant("ProtocolSpecificConnectionList");
const CFStringRef kDMServiceListKey = Constant("ServiceList");
const CFStringRef kDMServiceKey = Constant("Service");
const CFStringRef kDMName = Constant("name");
const CFStringRef kDMId = Constant("id");
const CFStringRef kDMClassNameKey = Constant("ClassName");
const CFStringRef kDMProtocolsListKey = Constant("ProtocolsList");
const CFStringRef kDMProtocolKey = Constant("Protocol");
// The text is "ImplementorClass", which does not follow from the constant's name.
const CFStringRef kDMProtocolImplementorKey = Constant("ImplementorClass");
const CFStringRef kDMFeaturesListKey = Constant("FeaturesList");
const CFStringRef kDMFeatureKey = Constant("Feature");
const CFStringRef kDMPropertyKey = Constant("Property");
const CFStringRef kDMTransportKey = Constant("Transport");
// Despite the similar name, unrelated in text to kDMFeaturesListKey: this one reads
// "SupportedDeviceClasses".
const CFStringRef kDMFFeaturesKey = Constant("SupportedDeviceClasses");

// I/O channels of the transport description.
const CFStringRef kDMIOChannelKey = Constant("IOChannel");
// "USB", "IP" and "Bluetooth" recur below as connection types, so a channel key and a connection
// type can be equal as strings. Changing one text breaks that match.
const CFStringRef kDMUSBChannelKey = Constant("USB");
const CFStringRef kDMWSOverUSBChannelKey = Constant("WSOverUSBChannel");
const CFStringRef kDMUSBExcludeChannelKey = Constant("USBExclude");
const CFStringRef kDMDot4ChannelKey = Constant("Dot4");
const CFStringRef kDMBiDiChannelKey = Constant("BiDiChannel");
const CFStringRef kDMIPChannelKey = Constant("IP");
const CFStringRef kDMGGWChannelKey = Constant("GGW");
const CFStringRef kDMBluetoothChannelKey = Constant("Bluetooth");
const CFStringRef kDMStubChannelKey = Constant("Stub");
// This and the next are values, not keys, and are written in lower case.
const CFStringRef kDMPortOverrideAlways = Constant("always");
const CFStringRef kDMPortOverrideNever = Constant("never");

// Device classes.
const CFStringRef kPrinterDeviceClass = Constant("com.qv.printer");
// Device classes are full dotted identifiers; a short form such as "scanner" does not compare
// equal.
const CFStringRef kScannerDeviceClass = Constant("com.qv.scanner");
const CFStringRef kFaxDeviceClass = Constant("com.qv.fax");
const CFStringRef kStorageDeviceClass = Constant("com.qv.storage");

// Connection types.
const CFStringRef kUSBConnectionType = Constant("USB");
const CFStringRef kAppleTalkConnectionType = Constant("AppleTalk");
const CFStringRef kRendezvousConnectionType = Constant("Rendezvous");
// Distinct from kSocketConnectionType, whose text is plain "IP".
const CFStringRef kQVIPConnectionType = Constant("QVIP");
const CFStringRef kSocketConnectionType = Constant("IP");
const CFStringRef kBluetoothConnectionType = Constant("Bluetooth");
const CFStringRef kIPPConnectionType = Constant("IPP");
const CFStringRef kLPDConnectionType = Constant("LPD");

// Service-info description keys.
const CFStringRef kDeviceNameProp = Constant("deviceName");
// The keys of this group start in lower case, except "URI"; this one differs from
// kDMDeviceClassKey only by its first letter.
const CFStringRef kDeviceClassProp = Constant("deviceClass");
const CFStringRef kServiceNameProp = Constant("serviceName");
const CFStringRef kModelNameProp = Constant("modelName");
const CFStringRef kVendorNameProp = Constant("vendorName");
const CFStringRef kConnectionTypeProp = Constant("connectionType");
const CFStringRef kURIProp = Constant("URI");
const CFStringRef kParamsProp = Constant("params");

// Connection parameters.
const CFStringRef kIPAddressParam = Constant("IPAddress");
// A separate key from kIPAddressParam, so setting one does not fill in the other.
const CFStringRef kAllIPAddressesParam = Constant("AllIPAddresses");
const CFStringRef kIPPortParam = Constant("IPPort");
const CFStringRef kHostNameParam = Constant("HostName");
const CFStringRef kInterfaceNumberParam = Constant("InterfaceNumber");
const CFStringRef kMACAddressParam = Constant("MACAddress");
const CFStringRef kSerialNumberParam = Constant("SerialNumber");
// Not to be mixed up with kBonjourServiceDomainParam: "BonjourDomainName" and
// "BonjourServiceDomain" are two entries.
const CFStringRef kBonjourDomainNameParam = Constant("BonjourDomainName");
const CFStringRef kBonjourServiceNameParam = Constant("BonjourServiceName");
const CFStringRef kBonjourServiceTypeParam = Constant("BonjourServiceType");
const CFStringRef kBonjourServiceDomainParam = Constant("BonjourServiceDomain");
// Carries the word Rendezvous, as kRendezvousConnectionType does, while the four service and
// domain keys above say Bonjour.
const CFStringRef kRendezvousAddressParam = Constant("RendezvousAddress");
const CFStringRef kAppleTalkZoneParam = Constant("AppleTalkZone");
const CFStringRef kUSBVendorIDParam = Constant("USBVendorID");
const CFStringRef kUSBProductIDParam = Constant("USBProductID");
const CFStringRef kUSBLocationIDParam = Constant("USBLocationID");

// Service URIs.
const CFStringRef kDMUniversalURIToken = Constant("QVDMF");
// A string, not a number: CFEqual against a CFNumber of 1 is false.
const CFStringRef kDMUniversalURIVersion = Constant("1");
// Brings its own slash and question mark, so text placed before it should not end in a slash.
const CFStringRef kDMBiDi = Constant("/?bidi");

// Channel and service names.
const CFStringRef kDMPrintChannelName = Constant("Print");
const CFStringRef kDMScanChannelName = Constant("Scan");
const CFStringRef kDMEchoChannelName = Constant("Echo");
// Contains spaces, and kDMDiscoveryEWSChannelName repeats the same text; both have to change
// together if they are to stay equal.
const CFStringRef kDMEWSChannelName = Constant("Embedded Web Server");
const CFStringRef kDMNUDMChannelName = Constant("NUDM");
const CFStringRef kDMVRLChannelName = Constant("VRL");
// Written in capitals with hyphens, unlike the other channel names, and compared as it stands.
const CFStringRef kDMConfigUploadChannelName = Constant("QV-CONFIGURATION-UPLOAD");
const CFStringRef kDMConfigDownloadChannelName = Constant("QV-CONFIGURATION-DOWNLOAD");

// Discovery.
const CFStringRef kDMDiscoveryPerformMode = Constant("DMDiscoveryMode");
const CFStringRef kDMDiscoveryWillStartNotification = Constant("DMDiscoveryWillStartNotification");
const CFStringRef kDMDiscoveryDidStopNotification = Constant("DMDiscoveryDidStopNotification");
const CFStringRef kDMDiscoveryDidFindServiceNotification = Constant("DMDiscoveryDidFindServiceNotification");
const CFStringRef kDMDiscoveryDidRemoveServiceNotification =
    Constant("DMDiscoveryDidRemoveServiceNotification");
const CFStringRef kDMDiscoveryDidNotDiscoverNotification = Constant("DMDiscoveryDidNotDiscoverNotification");
const CFStringRef kDMDiscoveryFilterDidChangeNotification =
    Constant("DMDiscoveryFilterDidChangeNotification");
// Protocol names and channel names are separate sets: the protocol is "EWS", the channel "Embedded
// Web Server". Likewise "PRINT" and "Print" are not equal.
const CFStringRef kDMDiscoveryEWSProtocolName = Constant("EWS");
const CFStringRef kDMDiscoveryHDTProtocolName = Constant("HDT");
const CFStringRef kDMDiscoveryVRLProtocolName = Constant("VRL");
const CFStringRef kDMDiscoveryPrintProtocolName = Constant("PRINT");
const CFStringRef kDMDiscoveryVstatusProtocolName = Constant("VSTATUS");
const CFStringRef kDMDiscoveryEWSChannelName = Constant("Embedded Web Server");
const CFStringRef kDMDiscoveryPrintChannelName = Constant("Print");
// The interval and the two session states are plain numbers fixed at compile time, so they are
// valid even before the strings exist.
const double kDMDiscoveryFireInterval = 1.0e-6;
// Being zero, it is also what a zero-initialized state variable reads as.
const int64_t kDMDiscoverySessionsNotStarted = 0;
const int64_t kDMDiscoverySessionsAreStarted = 1;

// Data channels, errors, settings and operations.
const CFStringRef kDMDataChannelDomain = Constant("com.qv.dmf.DataChannel.ErrorDomain");
const CFStringRef kDMDataChannelState = Constant("State");
const CFStringRef kDMDataChannelProcessedDataLength = Constant("ProcessedDataLength");
const CFStringRef kDMNoServiceReachabilityCheckParameterKey =
    Constant("DMNoServiceReachabilityCheckParameterKey");
const CFStringRef kDMErrorCode = Constant("DMErrorCode");
const CFStringRef kDMErrorDescription = Constant("DMErrorDescription");
const CFStringRef kDMErrorObject = Constant("DMErrorObject");
const CFStringRef kDMProtectionSpaceKey = Constant("DMProtectionSpaceKey");
const CFStringRef kDMDeviceSettingsDomain = Constant("com.qv.dmf.Core.DeviceSettings");
// Keeps the leading k in its text, like the model table notification above.
const CFStringRef kDMRegisterFunctionalFactoriesNotification =
    Constant("kDMRegisterFunctionalFactoriesNotification");
// Holds the name of a parameter, not the interval itself; the text leaves out the constant's k and
// Key.
const CFStringRef kDMParameterPollingIntervalKey = Constant("DMParameterPollingInterval");
const CFStringRef kDMParameterOperationTimeoutKey = Constant("DMParameterOperationTimeout");

// Plug-ins.
const CFStringRef kDMPlugInProtocol2ImplementorMap = Constant("DMPlugInProtocol2ImplementorMap");
const CFStringRef kDMPlugInProtocolName = Constant("DMPlugInProtocolName");
// ADMXMLParserFactory::parserNamed uses this key with the wanted class name as its value to select
// a plug-in, so the text must agree with what plug-ins declare.
const CFStringRef kDMPlugInClasses = Constant("DMPlugInClasses");
const CFStringRef kDMServiceConnectionType = Constant("DMServiceConnectionType");
const CFStringRef kDMSystemVersionEqualOrAbove = Constant("DMSystemVersionEqualOrAbove");
const CFStringRef kDMSystemVersionBelow = Constant("DMSystemVersionBelow");
const CFStringRef kDMMockScheme = Constant("DMMockScheme");
const CFStringRef kDMMockIOProvider = Constant("DMMockIOProvider");
const CFStringRef kDMMockFactories = Constant("DMMockFactories");

// Log.
const CFStringRef kDMLogLevelEnvironment = Constant("DMLogLevel");
// An absolute file path, not a key. Its last part, "DMFLogLevel", differs by one letter from the
// "DMLogLevel" above.
const CFStringRef kDMLogConfigPath = Constant("/var/log/qvio/DMFLogLevel");
const CFStringRef kDMLogPoolThreadLogsKey = Constant("DMLogPoolThreadLogs");
