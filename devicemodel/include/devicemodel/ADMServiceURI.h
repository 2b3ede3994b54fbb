#pragma once
// Service URIs: the texts that name service infos. The standard forms per scheme:
//     usb://VENDOR/MODEL?serial=SERIAL                      USB
//     mdns://NAME.TYPE.PROTOCOL.DOMAIN./?bidi, dnssd://...   Rendezvous
//     socket://HOST[:PORT]/?bidi, socket://[IPV6]/?bidi      IP (also "ipp" IPP and "lpd" LPD)
//     qvip://ADDRESS?model=MODEL&mac=MAC&ifid=INTERFACE      QVIP (or the "tarsel" form)
//     tarsel://ADDRESS:MODEL/INTERFACE%3aMAC                 QVIP
//     bluetooth://MAC[?vendor=VENDOR&product=PRODUCT]        Bluetooth
// and the universal form SCHEME://QVDMF/v=1&connectionType=TYPE&KEY=VALUE&... in a scheme of the
// client's. Values are percent-encoded; the parsers cut a URI into its parts first and decode each
// value after, so that an encoded "&", "?", "/" or ":" inside a value stays part of it.

#include <foundation/NSObject.h>

class ADMServiceInfo;

// Turns a URI into service-info description entries ("vendorName", "modelName", "deviceName", "serviceName",
// "connectionType", "params").
class ADMServiceURIParser : public NSObject {
    QV_OBJECT_CLASS(ADMServiceURIParser)
public:
    // The connection types a URI may name ("USB", "Rendezvous", "QVIP", "IP", "Bluetooth", "IPP",
    // "LPD"), as an array without repetitions. Not owned.
    static CFArrayRef knownConnectionTypes();
    // scheme (lower case) -> {"URIParserSelector": selector name, "URIConnectionType": type}. Not owned.
    static CFDictionaryRef schemeTable();

    ADMServiceURIParser* initWithURI(CFStringRef uri);
    bool parseURI(CFStringRef uri); // replaces the URI, then parses
    bool parse();
    CFStringRef uri() const { return uri_; }
    // An immutable copy of the entries (autoreleased), or null when there are none.
    CFDictionaryRef components() const;
    bool isStandardURI() const;

    // "vendor=" and "product=" pieces of a query, decoded, into vendorName and modelName.
    bool parseQuery(CFStringRef query, CFMutableDictionaryRef container);
    bool parseUniversalURI(CFURLRef url);
    // The parsers of the scheme table; each is also sent by its selector name.
    bool parseUSB();
    bool parseMDNS();
    bool parseSocket();
    bool parseQVIP();
    bool parseLegacyQVTarsel();
    bool parseBluetooth();

private:
    NSRef<CFMutableDictionaryRef> components_;
    NSRef<CFStringRef> uri_;
};

// Writes the URI of a service info.
class ADMServiceURIGenerator : public NSObject {
    QV_OBJECT_CLASS(ADMServiceURIGenerator)
public:
    // The standard URI (autoreleased), or null.
    CFStringRef generateURIForServiceInfo(ADMServiceInfo* serviceInfo);
    // SCHEME://QVDMF/v=1 and the generator's tail (autoreleased), or null.
    CFStringRef generateUniversalURIForServiceInfo(ADMServiceInfo* serviceInfo, CFStringRef scheme);
    // The generator selector of a connection type; null when there is none.
    static SEL generatorForConnectionType(CFStringRef connectionType);

    // universal: a boolean object (null counts as NO). The standard URI, or for YES the key-value tail of
    // the universal form; null when a value the form needs is missing.
    CFStringRef generateUSBURIforServiceInfo(NSObject* serviceInfo, CFBooleanRef universal);
    CFStringRef generateMDNSURIforServiceInfo(NSObject* serviceInfo, CFBooleanRef universal);
    CFStringRef generateQVIPURIforServiceInfo(NSObject* serviceInfo, CFBooleanRef universal);
    CFStringRef generateSocketURIforServiceInfo(NSObject* serviceInfo, CFBooleanRef universal);
    CFStringRef generateBluetoothURIforServiceInfo(NSObject* serviceInfo, CFBooleanRef universal);
};

// The public front of service URI objects: the class methods answer ADMServiceURIImp objects.
// Without a scheme they make the standard URI, with one the universal URI in that scheme; a missing
// required argument gives null.
class ADMServiceURI : public NSObject {
    QV_OBJECT_CLASS(ADMServiceURI)
public:
    static ADMServiceURI* USBServiceURIWithProductName(CFStringRef product, CFStringRef vendor,
                                                       CFStringRef serialNumber,
                                                       CFStringRef scheme = nullptr);
    // type defaults to "_pdl-datastream._tcp.", domain to "local.".
    static ADMServiceURI* bonjourServiceURIWithServiceName(CFStringRef name, CFStringRef type,
                                                           CFStringRef domain, CFStringRef scheme = nullptr);
    static ADMServiceURI* networkServiceURIWithHostName(CFStringRef hostName, CFStringRef scheme = nullptr);
    static ADMServiceURI* networkServiceURIWithIPAddress(CFStringRef address, CFStringRef scheme = nullptr);

    // On this class itself: releases the receiver and answers an ADMServiceURIImp for the text.
    virtual ADMServiceURI* initWithString(CFStringRef text);
    // Abstract here (they raise the unrecognised-selector error).
    virtual CFStringRef stringRepresentation() const;
    virtual CFURLRef URLRepresentation() const;
};

class ADMServiceURIImp : public ADMServiceURI {
    QV_OBJECT_CLASS(ADMServiceURIImp)
public:
    // Null for null and for a text that is no valid URL.
    ADMServiceURIImp* initWithString(CFStringRef text) override;
    ADMServiceURIImp* initWithUSBProductName(CFStringRef product, CFStringRef vendor,
                                             CFStringRef serialNumber, CFStringRef scheme);
    ADMServiceURIImp* initWithBonjourServiceName(CFStringRef name, CFStringRef type, CFStringRef domain,
                                                 CFStringRef scheme);
    ADMServiceURIImp* initWithHostName(CFStringRef hostName, CFStringRef scheme);
    ADMServiceURIImp* initWithIPAddress(CFStringRef address, CFStringRef scheme);

    CFStringRef stringRepresentation() const override; // the absolute URL text; not owned
    CFURLRef URLRepresentation() const override { return url_; }

    bool isEqual(id other) const override;
    CFHashCode hash() const override;
    CFStringRef copyDescription() const override;

private:
    NSRef<CFURLRef> url_;
};
