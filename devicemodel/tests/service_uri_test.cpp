// Service URIs: every scheme's parser with its edge cases, the universal form, the generators and the
// factory URIs, and generate-then-parse round trips for every scheme, values with "&", "?", "/", ":",
// "%", blanks and non-ASCII letters included.

#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/ADMServiceURI.h>
#include <devicemodel/DMConstants.h>

#include "dm_service_test_util.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

using dmtest::Flatten;
using dmtest::S;
using dmtest::Text;

namespace {

using Pairs = std::initializer_list<std::pair<const char*, const char*>>;

// Builds a spec: the pairs become top-level entries and params, when given, is nested under
// kParamsProp. A repeated key keeps its last value. The result is autoreleased, so callers need a
// pool that lives as long as they use it.
CFDictionaryRef Dict(Pairs pairs, CFDictionaryRef params = nullptr) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : pairs) {
        CFDictionarySetValue(d, S(k), S(v));
    }
    if (params != nullptr) {
        CFDictionarySetValue(d, kParamsProp, params);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

// The info is autoreleased as well; in Generated it lives until that function's own pool is
// drained.
ADMServiceInfoImp* InfoWithSpec(CFDictionaryRef spec) {
    return NSAutorelease(ADMServiceInfoImp::alloc()->initWithSpec(spec));
}

// The entries a URI parses to, flattened; "FAILS" when it does not parse.
std::string Parsed(const std::string& uri) {
    // Declared before the parser, so it is destroyed after it. The result is a std::string and
    // does not depend on the pool.
    NSAutoreleasePool pool;
    NSRef<ADMServiceURIParser*> parser =
        NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(S(uri)));
    // A failed parse must also leave no components behind, so a caller never sees half a result.
    // The check does not stop the test; the URI is streamed because many rows share this line.
    if (!parser->parse()) {
        EXPECT_EQ(parser->components(), nullptr) << uri;
        return "FAILS";
    }
    return Flatten(parser->components());
}

// Without a scheme this asks for the connection type's standard URI, with one for the universal
// form under that scheme. A generator that returns null shows up as the text "(null)", which the
// tests compare against.
std::string Generated(CFDictionaryRef spec, const char* scheme = nullptr) {
    NSAutoreleasePool pool;
    NSRef<ADMServiceURIGenerator*> generator =
        NSRef<ADMServiceURIGenerator*>::adopt(ADMServiceURIGenerator::alloc());
    ADMServiceInfoImp* info = InfoWithSpec(spec);
    CFStringRef uri = scheme ? generator->generateUniversalURIForServiceInfo(info, S(scheme))
                             : generator->generateURIForServiceInfo(info);
    return Text(uri);
}

// The pool holds the dictionaries and URIs the test bodies create outside the helpers, which drain
// pools of their own.
class ServiceURITest : public ::testing::Test {
protected:
    NSAutoreleasePool pool_;
};

// Whole flattened texts are compared, so an unexpected extra entry fails a row just as a missing
// one does.
TEST_F(ServiceURITest, EachSchemeParsesToItsSpecEntries) {
    // In the QVIP rows the twelve digits 0011223344AA become 00.11.22.33.44.AA. With eleven digits
    // the address is dropped, and the interface number from ifid goes with it, yet the URI still
    // parses. In the path form, "1%3a00.11.22.33.44.AA" decodes to interface 1, a colon and the
    // address.
    const struct {
        const char* uri;
        // The expected entries in sorted key order, upper case before lower case, so "IPAddress"
        // precedes "connectionType". Entries of the nested parameters carry the prefix "params."
        // and arrays stand in brackets.
        const char* entries;
    } table[] = {
        // The quoted USB example, then upper-case scheme and serial key.
        {"usb://QV/Alpha%20100?serial=X1",
         "connectionType=USB;modelName=Alpha 100;params.SerialNumber=X1;vendorName=QV"},
        {"USB://QV/Alpha%20100?SERIAL=X1",
         "connectionType=USB;modelName=Alpha 100;params.SerialNumber=X1;vendorName=QV"},
        {"usb://qv-imaging/Astra?x=1&serial=S2",
         "connectionType=USB;modelName=Astra;params.SerialNumber=S2;vendorName=qv-imaging"},
        {"usb://QV/Astra", "connectionType=USB;modelName=Astra;vendorName=QV"},
        // Bonjour: name parts joined by ".", a print type gives the service name.
        {"mdns://Office%20One._pdl-datastream._tcp.local./?bidi",
         "connectionType=Rendezvous;deviceName=Office One;params.BonjourServiceDomain=local.;"
         "params.BonjourServiceName=Office One;params.BonjourServiceType=_pdl-datastream._tcp.;"
         "params.RendezvousAddress=Office%20One.local.;serviceName=PRINT"},
        {"dnssd://a.b._ipp._tcp.local./?bidi",
         "connectionType=Rendezvous;deviceName=a.b;params.BonjourServiceDomain=local.;params."
         "BonjourServiceName=a.b;"
         "params.BonjourServiceType=_ipp._tcp.;params.RendezvousAddress=a.b.local."},
        {"dnssd://Desk._printer._tcp.local./",
         "connectionType=Rendezvous;deviceName=Desk;"
         "params.BonjourServiceDomain=local.;params.BonjourServiceName=Desk;"
         "params.BonjourServiceType=_printer._tcp.;"
         "params.RendezvousAddress=Desk.local.;serviceName=PRINT"},
        // Socket, IPP and LPD.
        {"socket://192.0.2.7/?bidi",
         "connectionType=IP;params.AllIPAddresses=[192.0.2.7];params.IPAddress=192.0.2.7"},
        {"socket://192.0.2.5:9100/?bidi",
         "connectionType=IP;params.AllIPAddresses=[192.0.2.5];params.IPAddress=192.0.2.5;params.IPPort=9100"},
        {"socket://printer.example/?bidi",
         "connectionType=IP;deviceName=printer.example;params.HostName=printer.example"},
        {"ipp://printer.example:631/ipp/print", "connectionType=IPP;deviceName=printer.example;"
                                                "params.HostName=printer.example;params.IPPort=631"},
        {"lpd://192.0.2.8",
         "connectionType=LPD;params.AllIPAddresses=[192.0.2.8];params.IPAddress=192.0.2.8"},
        {"socket://[fe80::1%25en0]:9100/?bidi", "connectionType=IP;params.AllIPAddresses=[fe80::1%en0];"
                                                "params.IPAddress=fe80::1%en0;params.IPPort=9100"},
        {"socket://[2001:db8::5]/?bidi",
         "connectionType=IP;params.AllIPAddresses=[2001:db8::5];params.IPAddress=2001:db8::5"},
        {"socket://192.0.2.7/?vendor=QV&product=Astra%20200",
         "connectionType=IP;modelName=Astra "
         "200;params.AllIPAddresses=[192.0.2.7];params.IPAddress=192.0.2.7;vendorName=QV"},
        // A socket URI that holds "._tcp.local." is a Bonjour one (with the socket scheme's type).
        {"socket://Hall._pdl-datastream._tcp.local./?bidi",
         "connectionType=IP;deviceName=Hall;params.BonjourServiceDomain=local.;params.BonjourServiceName="
         "Hall;"
         "params.BonjourServiceType=_pdl-datastream._tcp.;params.RendezvousAddress=Hall.local.;serviceName="
         "PRINT"},
        // QVIP and its legacy form.
        {"qvip://192.0.2.9?model=Astra%20200&mac=0011223344AA&ifid=2",
         "connectionType=QVIP;modelName=Astra 200;params.IPAddress=192.0.2.9;params.InterfaceNumber=2;"
         "params.MACAddress=00.11.22.33.44.AA"},
        {"qvip://192.0.2.9?model=Astra&mac=0011223344A&ifid=2",
         "connectionType=QVIP;modelName=Astra;params.IPAddress=192.0.2.9"},
        {"qvip://192.0.2.9?model=Astra&mac=0011223344AA",
         "connectionType=QVIP;modelName=Astra;params.IPAddress=192.0.2.9;"
         "params.MACAddress=00.11.22.33.44.AA"},
        {"qvip://192.0.2.9:Astra%20200/1%3a00.11.22.33.44.AA",
         "connectionType=QVIP;modelName=Astra 200;params.IPAddress=192.0.2.9;params.InterfaceNumber=1;"
         "params.MACAddress=00.11.22.33.44.AA"},
        {"tarsel://192.0.2.9:Astra%20200/1%3a00.11.22.33.44.AA",
         "connectionType=QVIP;modelName=Astra 200;params.IPAddress=192.0.2.9;params.InterfaceNumber=1;"
         "params.MACAddress=00.11.22.33.44.AA"},
        {"tarsel://192.0.2.9:Astra/", "connectionType=QVIP;modelName=Astra;params.IPAddress=192.0.2.9"},
        // Bluetooth.
        {"bluetooth://00:11:22:33:44:55", "connectionType=Bluetooth;params.MACAddress=00:11:22:33:44:55"},
        {"bluetooth://00:11:22:33:44:55?vendor=QV&product=Vela%207",
         "connectionType=Bluetooth;modelName=Vela 7;params.MACAddress=00:11:22:33:44:55;vendorName=QV"},
        // The universal form: the quoted example, and names that are both entries and parameters.
        {"abc://QVDMF/v=1&connectionType=IP&IPAddress=192.0.2.7",
         "IPAddress=192.0.2.7;connectionType=IP;params.IPAddress=192.0.2.7"},
        {"xyz://QVDMF/v=1&connectionType=USB&vendorName=QV&modelName=Alpha%20100&SerialNumber=X1",
         "SerialNumber=X1;connectionType=USB;modelName=Alpha "
         "100;params.SerialNumber=X1;params.modelName=Alpha 100;"
         "params.vendorName=QV;vendorName=QV"},
        {"xyz://QVDMF/v=1&connectionType=Mock&lonely&HostName=h",
         "HostName=h;connectionType=Mock;params.HostName=h"},
        // A pair never takes the place of the service info's own URI, class or parameters.
        {"xyz://QVDMF/v=1&connectionType=Mock&URI=other&deviceClass=x&params=y",
         "connectionType=Mock;params.URI=other;params.deviceClass=x;params.params=y"},
    };
    // In the Bonjour rows the service name is decoded while RendezvousAddress keeps the escaped
    // spelling: "Office%20One" gives the name "Office One" but the address "Office%20One.local.".
    for (const auto& row : table) {
        EXPECT_EQ(Parsed(row.uri), row.entries) << row.uri;
    }
}

// Each URI lacks or garbles one thing its scheme cannot do without. The Bonjour row differs from a
// valid one only by the dot after "local": with it, splitting at the dots gives a fifth, empty
// part. The universal rows fail on a host other than QVDMF or on a missing connectionType.
TEST_F(ServiceURITest, MissingPartsBadURLsAndForeignVendorsFail) {
    for (const char* uri : {
             "", "usb://QV/Al pha?serial=1", "usb://a%zz/b",             // not valid URLs
             "usb://QV", "usb:///Astra?serial=1", "usb://QV/?serial=1",  // USB without vendor or model
             "mdns://Office._pdl-datastream._tcp.local/?bidi",           // four host parts only
             "mdns:///?bidi", "socket:///?bidi",                         // empty host
             "socket://fe80::1%25en0]:9100/?bidi",                       // "]" without the leading "["
             "socket://fe80::[1/", "socket://[fe80::1%25en0:9100/",      // misplaced brackets
             "tarsel://192.0.2.9/", "qvip://192.0.2.9?mac=001122334455", // no model
             "bluetooth://?vendor=QV",                                   // no MAC
             "abc://HOST/v=1&connectionType=IP", "abc://QVDMF/v=1&IPAddress=1.2.3.4",
             "abc://QVDMF/", // universal
         }) {
        EXPECT_EQ(Parsed(uri), "FAILS") << uri;
    }
}

TEST_F(ServiceURITest, AForeignVendorFailsWithTheVendorWarningAndABadURIWithItsWarning) {
    // Has to exist before the first parse to catch its messages. It gathers the output of all the
    // parses below, so each expected text names its own URI.
    dmtest::LogCapture log;
    EXPECT_EQ(Parsed("usb://Zento/Astra?serial=1"), "FAILS");
    EXPECT_TRUE(log.contains("W  [")) << log.text();
    EXPECT_TRUE(log.contains("ServiceInfo: vendor 'Zento' is not supported, service info for uri "
                             "'usb://Zento/Astra?serial=1' was not created."))
        << log.text();
    // Unlike the vendor case, this is a URI whose scheme is known but whose host is too short to
    // hold a name, a type and a domain.
    EXPECT_EQ(Parsed("mdns://Office._tcp.local/"), "FAILS");
    EXPECT_TRUE(log.contains(
        "ServiceInfo: service info has been created with not valid URI 'mdns://Office._tcp.local/'."));
    // An unlisted scheme is tried as the universal form; since the host is not QVDMF, the scheme
    // itself is reported as the unknown connection type.
    EXPECT_EQ(Parsed("abc://elsewhere/x"), "FAILS");
    EXPECT_TRUE(log.contains("ServiceInfo: unknown connection type 'abc' of 'abc://elsewhere/x' URI, service "
                             "info is not created."));
    // A missing vendor passes, and vendor names compare in lower case.
    EXPECT_NE(Parsed("bluetooth://00:11"), "FAILS");
    // The mixed-case spelling passes like the "qv-imaging" of the table above.
    EXPECT_NE(Parsed("usb://QV-Imaging/Astra"), "FAILS");
}

TEST_F(ServiceURITest, StandardURIsAreThoseOfTheTableAndUniversalOnesOfAKnownType) {
    // The scheme alone does not settle it: the three "abc" URIs on host QVDMF differ in their
    // connectionType, and the Mock one is not standard although it parses.
    const struct {
        const char* uri;
        bool standard;
    } table[] = {{"usb://QV/A", true},
                 {"LPD://192.0.2.1", true},
                 {"abc://QVDMF/v=1&connectionType=IP&IPAddress=1.2.3.4", true},
                 {"abc://QVDMF/v=1&connectionType=Rendezvous&BonjourServiceName=x", true},
                 {"abc://QVDMF/v=1&connectionType=Mock&HostName=h", false},
                 {"abc://elsewhere/x", false}};
    for (const auto& row : table) {
        NSRef<ADMServiceURIParser*> parser =
            NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(S(row.uri)));
        // The result is left unchecked on purpose of the last row, which does not parse and must
        // still answer false. The call itself comes first because isStandardURI is asked about the
        // parsed URI.
        parser->parse();
        EXPECT_EQ(parser->isStandardURI(), row.standard) << row.uri;
    }
    // The scheme table above yields seven types besides Mock: USB, Rendezvous, IP, IPP, LPD, QVIP
    // and Bluetooth.
    EXPECT_EQ(CFArrayGetCount(ADMServiceURIParser::knownConnectionTypes()), 7);
}

TEST_F(ServiceURITest, GeneratorsWriteEachFormAndNeedTheirValues) {
    // The blank in the serial number checks that parameters are escaped like names: "X 1" is
    // written as "X%201" in both forms.
    CFDictionaryRef usbParams = Dict({{"SerialNumber", "X 1"}});
    CFDictionaryRef usb =
        Dict({{"connectionType", "USB"}, {"vendorName", "QV"}, {"modelName", "Alpha 100"}}, usbParams);
    EXPECT_EQ(Generated(usb), "usb://QV/Alpha%20100?serial=X%201");
    // The universal form flattens the spec: top-level entries and parameters follow one another as
    // pairs after "v=1", in an order the generator fixes, which the exact comparison depends on.
    EXPECT_EQ(Generated(usb, "abc"),
              "abc://QVDMF/v=1&connectionType=USB&vendorName=QV&modelName=Alpha%20100&SerialNumber=X%201");
    EXPECT_EQ(Generated(Dict({{"connectionType", "USB"}, {"vendorName", "QV"}, {"modelName", "A"}})),
              "(null)");
    // The serial is present and the vendor missing, the reverse of the case before; either gap is
    // enough to give no URI.
    EXPECT_EQ(Generated(Dict({{"connectionType", "USB"}, {"modelName", "A"}}, usbParams)), "(null)");

    // Type and domain both differ from the defaults, so the results show that given values are
    // used and not replaced.
    CFDictionaryRef bonjour =
        Dict({{"connectionType", "Rendezvous"}}, Dict({{"BonjourServiceName", "Office One"},
                                                       {"BonjourServiceType", "_ipp._tcp."},
                                                       {"BonjourServiceDomain", "example."}}));
    EXPECT_EQ(Generated(bonjour),
              "dnssd://Office%20One._ipp._tcp.example./?bidi"); // the system is 10.6 or later
    EXPECT_EQ(Generated(bonjour, "abc"),
              "abc://QVDMF/v=1&connectionType=Rendezvous&BonjourServiceName=Office%20One&"
              "BonjourServiceType=_ipp._tcp.&BonjourServiceDomain=example.");
    // Without a BonjourServiceName the device name takes its place, and type and domain fall back
    // to "_pdl-datastream._tcp." and "local.".
    CFDictionaryRef named = Dict({{"connectionType", "Rendezvous"}, {"deviceName", "Desk"}});
    EXPECT_EQ(Generated(named), "dnssd://Desk._pdl-datastream._tcp.local./?bidi");
    EXPECT_EQ(Generated(named, "abc"),
              "abc://QVDMF/v=1&connectionType=Rendezvous&BonjourServiceName=Desk&"
              "BonjourServiceType=_pdl-datastream._tcp.&BonjourServiceDomain=local.");
    // A name has no default: with neither a service name nor a device name there is no URI.
    EXPECT_EQ(Generated(Dict({{"connectionType", "Rendezvous"}})), "(null)");

    EXPECT_EQ(Generated(Dict({{"connectionType", "IP"}}, Dict({{"IPAddress", "192.0.2.7"}}))),
              "socket://192.0.2.7/?bidi");
    EXPECT_EQ(Generated(Dict({{"connectionType", "IP"}}, Dict({{"IPAddress", "192.0.2.7"}})), "abc"),
              "abc://QVDMF/v=1&connectionType=IP&IPAddress=192.0.2.7");
    // An IPv6 address is put in brackets, since its colons would otherwise read as the start of a
    // port, and the "%" before the zone is written as "%25".
    EXPECT_EQ(Generated(Dict({{"connectionType", "IP"}}, Dict({{"IPAddress", "fe80::1%en0"}}))),
              "socket://[fe80::1%25en0]/?bidi");
    // Here the address is a value and not the URI's host, so the brackets are left out, but the
    // "%" is still escaped.
    EXPECT_EQ(Generated(Dict({{"connectionType", "IP"}}, Dict({{"IPAddress", "fe80::1%en0"}})), "abc"),
              "abc://QVDMF/v=1&connectionType=IP&IPAddress=fe80::1%25en0");
    // With both present the host name wins and the IP address is not written at all.
    EXPECT_EQ(Generated(Dict({{"connectionType", "IP"}},
                             Dict({{"HostName", "h.example"}, {"IPAddress", "1.2.3.4"}}))),
              "socket://h.example/?bidi");
    EXPECT_EQ(Generated(Dict({{"connectionType", "IP"}})), "(null)");

    // QVIP is written with the "tarsel" scheme. Interface number and MAC address are joined by an
    // escaped colon, "1%3a00.11.22.33.44.AA", the form the parser splits again.
    CFDictionaryRef qvip = Dict(
        {{"connectionType", "QVIP"}, {"modelName", "Astra 200"}},
        Dict({{"IPAddress", "192.0.2.9"}, {"MACAddress", "00.11.22.33.44.AA"}, {"InterfaceNumber", "1"}}));
    EXPECT_EQ(Generated(qvip), "tarsel://192.0.2.9:Astra%20200/1%3a00.11.22.33.44.AA");
    EXPECT_EQ(Generated(qvip, "abc"), "(null)"); // no universal form for QVIP
    EXPECT_EQ(Generated(Dict({{"connectionType", "QVIP"}, {"modelName", "A"}},
                             Dict({{"IPAddress", "192.0.2.9"}, {"MACAddress", "00.11"}}))),
              "(null)");

    // The colons of the MAC address stay unescaped in both forms, as host and as value.
    CFDictionaryRef bt = Dict({{"connectionType", "Bluetooth"}}, Dict({{"MACAddress", "00:11:22:33:44:55"}}));
    EXPECT_EQ(Generated(bt), "bluetooth://00:11:22:33:44:55");
    EXPECT_EQ(Generated(bt, "abc"), "abc://QVDMF/v=1&connectionType=Bluetooth&MACAddress=00:11:22:33:44:55");

    // IPP and LPD have no generator; nor has a type the table lacks.
    for (const char* type : {"IPP", "LPD", "Mock"}) {
        // The spec holds both a host name and an address, so a null result comes from the type and
        // not from a missing value.
        CFDictionaryRef spec =
            Dict({{"connectionType", type}}, Dict({{"IPAddress", "192.0.2.7"}, {"HostName", "h"}}));
        EXPECT_EQ(Generated(spec), "(null)") << type;
        EXPECT_EQ(Generated(spec, "abc"), "(null)") << type;
    }
    // The table does name a selector for IPP, although generating gives null above. A selector
    // found here is therefore no promise of a URI, whereas a type outside the table gives no
    // selector at all.
    EXPECT_EQ(ADMServiceURIGenerator::generatorForConnectionType(S("IPP")),
              QV_SEL("generateIPPURIforServiceInfo:universal:"));
    EXPECT_EQ(ADMServiceURIGenerator::generatorForConnectionType(S("Mock")), nullptr);
}

// The expected texts are built from the raw values, so an escape that is missing, or applied or
// undone twice, shows up as a difference.
TEST_F(ServiceURITest, GeneratedURIsOfEverySchemeParseBack) {
    // Values with the URI's own separators, an escape-like "%", blanks and non-ASCII letters.
    const char* models[] = {"Alpha 100", "A&B?C/D:E", "50% =+,;@", "Ästra Ørn"};
    for (const char* model : models) {
        // Adds the model to each failure message of this pass, since the checks below are the same
        // lines for every model.
        SCOPED_TRACE(model);
        // Puts a slash into every serial number, even for the plain first model: "S/Alpha 100".
        std::string serial = std::string("S/") + model;
        CFDictionaryRef usb = Dict({{"connectionType", "USB"}, {"vendorName", "QV"}, {"modelName", model}},
                                   Dict({{"SerialNumber", serial.c_str()}}));
        std::string expected = std::string("connectionType=USB;modelName=") + model +
                               ";params.SerialNumber=" + serial + ";vendorName=QV";
        EXPECT_EQ(Parsed(Generated(usb)), expected);
        // The way through the universal form is not an exact copy: vendor and model come back both
        // as entries and as parameters, and the serial number also appears at the top level.
        EXPECT_EQ(Parsed(Generated(usb, "abc")),
                  std::string("SerialNumber=") + serial + ";connectionType=USB;modelName=" + model +
                      ";params.SerialNumber=" + serial + ";params.modelName=" + model +
                      ";params.vendorName=QV;vendorName=QV");

        // The same awkward text now serves as a service name, where it ends up in the host part of
        // the URI instead of the path.
        CFDictionaryRef bonjour =
            Dict({{"connectionType", "Rendezvous"}}, Dict({{"BonjourServiceName", model},
                                                           {"BonjourServiceType", "_ipp._tcp."},
                                                           {"BonjourServiceDomain", "local."}}));
        std::string name = model;
        // None of the four models has a dot, so this branch runs for each of them.
        if (name.find('.') == std::string::npos) {
            std::string parsed = Parsed(Generated(bonjour));
            // Searching for single entries leaves out RendezvousAddress, which keeps the name
            // escaped. The closing ";" pins the end of the value, so a longer name that merely
            // begins alike does not match.
            EXPECT_NE(parsed.find("params.BonjourServiceName=" + name + ";"), std::string::npos) << parsed;
            EXPECT_NE(parsed.find("deviceName=" + name + ";"), std::string::npos) << parsed;
        }
        EXPECT_NE(Parsed(Generated(bonjour, "abc")).find("params.BonjourServiceName=" + name + ";"),
                  std::string::npos);

        // In this form ":" separates the address from the model and "/" ends the model, so
        // "A&B?C/D:E" survives only if the generator escapes both.
        CFDictionaryRef qvip = Dict(
            {{"connectionType", "QVIP"}, {"modelName", model}},
            Dict(
                {{"IPAddress", "192.0.2.9"}, {"MACAddress", "00.11.22.33.44.AA"}, {"InterfaceNumber", "3"}}));
        EXPECT_EQ(Parsed(Generated(qvip)), std::string("connectionType=QVIP;modelName=") + model +
                                               ";params.IPAddress=192.0.2.9;params.InterfaceNumber=3;"
                                               "params.MACAddress=00.11.22.33.44.AA");
    }
    // An IPv4 address, an IPv6 one with a zone and one without; the last two come back without the
    // brackets and with a plain "%".
    for (const char* address : {"192.0.2.7", "fe80::1%en0", "2001:db8::1"}) {
        CFDictionaryRef ip = Dict({{"connectionType", "IP"}}, Dict({{"IPAddress", address}}));
        // AllIPAddresses arises only on the way through the socket URI. The universal form below
        // gives the address as an entry and as a parameter, but no list.
        std::string expected = std::string("connectionType=IP;params.AllIPAddresses=[") + address +
                               "];params.IPAddress=" + address;
        EXPECT_EQ(Parsed(Generated(ip)), expected) << address;
        EXPECT_EQ(Parsed(Generated(ip, "abc")),
                  std::string("IPAddress=") + address + ";connectionType=IP;params.IPAddress=" + address)
            << address;
    }
    // The spec has no device name; parsing the socket URI adds one taken from the host.
    CFDictionaryRef host = Dict({{"connectionType", "IP"}}, Dict({{"HostName", "printer.example"}}));
    EXPECT_EQ(Parsed(Generated(host)),
              "connectionType=IP;deviceName=printer.example;params.HostName=printer.example");
    CFDictionaryRef bt = Dict({{"connectionType", "Bluetooth"}}, Dict({{"MACAddress", "00:11:22:33:44:55"}}));
    EXPECT_EQ(Parsed(Generated(bt)), "connectionType=Bluetooth;params.MACAddress=00:11:22:33:44:55");
    // As with the other universal forms, the parameter comes back at the top level too.
    EXPECT_EQ(Parsed(Generated(bt, "abc")),
              "MACAddress=00:11:22:33:44:55;connectionType=Bluetooth;params.MACAddress=00:11:22:33:44:55");
}

TEST_F(ServiceURITest, FactoryURIsAreTheStandardOrTheUniversalForm) {
    // Maps a null URI to "(null)" before any method is called on it, so a factory that refuses its
    // input can be compared like the others.
    auto text = [](ADMServiceURI* uri) {
        return uri ? Text(uri->stringRepresentation()) : std::string("(null)");
    };
    // Three arguments give the standard URI; the optional scheme at the end, as in the next check,
    // selects the universal form.
    EXPECT_EQ(text(ADMServiceURI::USBServiceURIWithProductName(S("Alpha 100"), S("QV"), S("X1"))),
              "usb://QV/Alpha%20100?serial=X1");
    EXPECT_EQ(text(ADMServiceURI::USBServiceURIWithProductName(S("Alpha 100"), S("QV"), S("X1"), S("abc"))),
              "abc://QVDMF/v=1&connectionType=USB&vendorName=QV&modelName=Alpha%20100&SerialNumber=X1");
    // A missing serial number refuses the URI here as it does in the generator.
    EXPECT_EQ(text(ADMServiceURI::USBServiceURIWithProductName(S("A"), S("QV"), nullptr)), "(null)");
    // Null for type and domain means the defaults, while a null name, checked further down, yields
    // no URI.
    EXPECT_EQ(text(ADMServiceURI::bonjourServiceURIWithServiceName(S("Office One"), nullptr, nullptr)),
              "dnssd://Office%20One._pdl-datastream._tcp.local./?bidi");
    EXPECT_EQ(
        text(ADMServiceURI::bonjourServiceURIWithServiceName(S("Desk"), S("_ipp._tcp."), S("example."),
                                                             S("abc"))),
        "abc://QVDMF/v=1&connectionType=Rendezvous&BonjourServiceName=Desk&BonjourServiceType=_ipp._tcp.&"
        "BonjourServiceDomain=example.");
    EXPECT_EQ(text(ADMServiceURI::bonjourServiceURIWithServiceName(nullptr, nullptr, nullptr)), "(null)");
    // "#" would start a fragment for every other URL reader.
    EXPECT_EQ(text(ADMServiceURI::bonjourServiceURIWithServiceName(S("Desk #2"), nullptr, nullptr)),
              "dnssd://Desk%20%232._pdl-datastream._tcp.local./?bidi");
    EXPECT_EQ(text(ADMServiceURI::bonjourServiceURIWithServiceName(S("Desk #2"), nullptr, nullptr, S("abc"))),
              "abc://QVDMF/v=1&connectionType=Rendezvous&BonjourServiceName=Desk%20%232&"
              "BonjourServiceType=_pdl-datastream._tcp.&BonjourServiceDomain=local.");
    // In a USB URI the "#" is escaped both in the path and in the query, as "%23".
    EXPECT_EQ(text(ADMServiceURI::USBServiceURIWithProductName(S("Alpha #1"), S("QV"), S("X#1"))),
              "usb://QV/Alpha%20%231?serial=X%231");
    EXPECT_EQ(text(ADMServiceURI::networkServiceURIWithHostName(S("printer.example"))),
              "socket://printer.example/?bidi");
    EXPECT_EQ(text(ADMServiceURI::networkServiceURIWithHostName(S("printer.example"), S("abc"))),
              "abc://QVDMF/v=1&connectionType=IP&HostName=printer.example");
    EXPECT_EQ(text(ADMServiceURI::networkServiceURIWithIPAddress(S("192.0.2.7"))),
              "socket://192.0.2.7/?bidi");
    EXPECT_EQ(text(ADMServiceURI::networkServiceURIWithIPAddress(S("192.0.2.7"), S("abc"))),
              "abc://QVDMF/v=1&connectionType=IP&IPAddress=192.0.2.7");
    // The factory takes the plain address and adds the brackets and the "%25" itself; callers must
    // not escape it beforehand.
    EXPECT_EQ(text(ADMServiceURI::networkServiceURIWithIPAddress(S("fe80::1%en0"))),
              "socket://[fe80::1%25en0]/?bidi");
    EXPECT_EQ(text(ADMServiceURI::networkServiceURIWithIPAddress(nullptr)), "(null)");

    ADMServiceURI* uri = ADMServiceURI::networkServiceURIWithIPAddress(S("192.0.2.7"));
    ASSERT_NE(uri, nullptr);
    // Callers hold an ADMServiceURI pointer, but the object behind it is of the concrete class.
    EXPECT_TRUE(uri->isKindOfClass(&ADMServiceURIImp::classObject()));
    EXPECT_EQ(Text(CFURLGetString(uri->URLRepresentation())), "socket://192.0.2.7/?bidi");
    // The initializer answers null for a null string and for text that is no URL, so its result
    // has to be checked before use.
    EXPECT_EQ(ADMServiceURIImp::alloc()->initWithString(nullptr), nullptr);
    EXPECT_EQ(ADMServiceURIImp::alloc()->initWithString(S("not a url")), nullptr);
    // Starting from the abstract class also ends in an ADMServiceURIImp. isMemberOfClass asks for
    // exactly that class, where isKindOfClass would accept a subclass too.
    ADMServiceURI* front = ADMServiceURI::alloc()->initWithString(S("usb://QV/A"));
    ASSERT_NE(front, nullptr);
    EXPECT_TRUE(front->isMemberOfClass(&ADMServiceURIImp::classObject()));
    // The reference from alloc belongs to the test and is given back by hand.
    front->release();
    // Plain new bypasses alloc and its concrete class, leaving a bare base object whose
    // stringRepresentation throws. adopt takes over the reference without adding another, so the
    // object is released at the end of the scope.
    NSRef<ADMServiceURI*> abstract = NSRef<ADMServiceURI*>::adopt(new ADMServiceURI());
    EXPECT_ANY_THROW(abstract->stringRepresentation());
}

} // namespace
