// Service URIs: parsing, generating and the URI objects.

#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/ADMServiceURI.h>
#include <devicemodel/DMConstants.h>
#include <devicemodel/DMExtensions.h>
#include <devicemodel/DMUtilities.h>

#include "DMSupport.h"
#include "DMVendorNames.h"

#include <optional>
#include <string>
#include <vector>

using qv::dm::AutoString;
using qv::dm::Characters;

namespace {

using Text = std::u16string;

// The two keys of each entry in schemeTable(): the name of the parser method to call, and the
// connection type that parse() stores once that method has succeeded.
const CFStringRef kURIParserSelector = CFSTR("URIParserSelector");
const CFStringRef kURIConnectionType = CFSTR("URIConnectionType");
// Used where a service gives no Bonjour type. Type and domain both carry their trailing dot, so a
// service name, a dot, the type and the domain can be joined directly: "Name." +
// "_pdl-datastream._tcp." + "local.".
const CFStringRef kDefaultBonjourType = CFSTR("_pdl-datastream._tcp.");
const CFStringRef kDefaultBonjourDomain = CFSTR("local.");

// Widens byte by byte, so it is meant for ASCII literals; a multi-byte UTF-8 character would come
// out as several wrong code units.
Text T(const char* ascii) {
    Text t;
    for (const char* p = ascii; *p; ++p) {
        t.push_back(static_cast<char16_t>(*p));
    }
    return t;
}

// Callers use the result without releasing it; whatever has to outlive the current autorelease
// pool must be retained, for instance by the dictionary it is put into.
CFStringRef S(const Text& t) {
    return AutoString(t);
}

// The caller owns the result and adopts or releases it. The callbacks retain keys and values, so a
// caller may release its own reference right after storing a value.
CFMutableDictionaryRef NewDictionary(CFIndex capacity) {
    return CFDictionaryCreateMutable(nullptr, capacity, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Keeps empty parts and returns at least one: "a&&b" split at "&" gives "a", "" and "b", and an
// empty text gives one empty part, so parts[0] exists for every input. The separator must not be
// empty, since the search position would then never advance.
std::vector<Text> SplitText(const Text& s, const Text& separator) {
    std::vector<Text> parts;
    size_t start = 0;
    while (true) {
        size_t found = s.find(separator, start);
        if (found == Text::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, found - start));
        start = found + separator.size();
    }
}

// Folds only A to Z, by adding 32, which is the distance between the ASCII cases; accented and
// other letters are left as they are.
char16_t Lower(char16_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c;
}

// The first occurrence of needle (ASCII letters compared without regard to case), or npos.
size_t FindCaseless(const Text& s, const Text& needle, size_t from = 0) {
    // An empty needle counts as not found, unlike in std::u16string::find, which would report a
    // match at the start position.
    if (needle.empty() || s.size() < needle.size()) {
        return Text::npos;
    }
    for (size_t i = from; i + needle.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && Lower(s[i + k]) == Lower(needle[k])) {
            ++k;
        }
        if (k == needle.size()) {
            return i;
        }
    }
    return Text::npos;
}

// The text with its percent escapes replaced; nothing for a malformed escape or bytes that are no UTF-8.
std::optional<Text> Decode(const Text& s) {
    // Without a "%" there is nothing to replace, so the text is returned unchanged and no CFString
    // has to be built.
    if (s.find(u'%') == Text::npos) {
        return s;
    }
    CFStringRef decoded = CFURLCreateStringByReplacingPercentEscapes(nullptr, S(s), CFSTR(""));
    if (decoded == nullptr) {
        return std::nullopt;
    }
    Text out = Characters(decoded);
    CFRelease(decoded);
    return out;
}

// Besides the ASCII blanks this covers next line (0x85), the no-break space (0xA0) and the Unicode
// line and paragraph separators (0x2028, 0x2029).
bool IsSkipped(char16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x85 ||
           c == 0xA0 || c == 0x2028 || c == 0x2029;
}

// Reads a text the way the platform's scanner does: white space is skipped before each step.
struct Scanner {
    // Only a reference: the scanned string must outlive the scanner. The parsers therefore keep
    // the URI in a local variable first and do not pass a temporary.
    const Text& text;
    // Index of the next unread character. It moves forward only and never goes beyond text.size(),
    // which compare() in scanString relies on, as a larger start index would throw.
    size_t pos = 0;

    void skip() {
        while (pos < text.size() && IsSkipped(text[pos])) {
            ++pos;
        }
    }
    // The text up to the stop string or the end; NO when that is empty.
    bool scanUpTo(const Text& stop, Text* out) {
        // White space before the text is dropped, while white space inside it or before the stop
        // string is kept. A missing stop string is no failure: all the remaining text is taken.
        // The stop string itself stays unread, so callers follow up with scanString.
        skip();
        size_t end = text.find(stop, pos);
        if (end == Text::npos) {
            end = text.size();
        }
        // On failure the output is left untouched, though pos may already have moved over white
        // space.
        if (end == pos) {
            return false;
        }
        if (out != nullptr) {
            *out = text.substr(pos, end - pos);
        }
        pos = end;
        return true;
    }
    // Consumes s only on an exact, case-sensitive match. The parsers often ignore the result,
    // because after scanUpTo a separator is either right here or the text has ended.
    bool scanString(const Text& s) {
        skip();
        if (text.compare(pos, s.size(), s) == 0) {
            pos += s.size();
            return true;
        }
        return false;
    }
    // Just after the next occurrence of s; NO when there is nothing before it or no s.
    bool skipPast(const Text& s) { return scanUpTo(s, nullptr) && scanString(s); }
    // Leaves pos alone and, unlike the scanning steps, does not skip white space first.
    Text rest() const { return pos < text.size() ? text.substr(pos) : Text(); }
};

void SetText(CFMutableDictionaryRef d, CFStringRef key, const Text& value) {
    CFDictionarySetValue(d, key, S(value));
}

void LogWarning(CFStringRef format, CFStringRef a, CFStringRef b) {
    if (DMIsLoggingEnabled()) {
        DMFLog(CFSTR("warnings"), format, a, b);
    }
}

// A cross-cast, since the generator methods receive a plain NSObject through performSelector. An
// object that is no ADMServiceInfo gives null, and the generators then return no URI.
ADMServiceInfo* InfoOf(NSObject* object) {
    return object ? dynamic_cast<ADMServiceInfo*>(object) : nullptr;
}

// Accepts a null dictionary, so a service info without connection parameters looks the same to the
// generators as one that lacks the key.
CFStringRef ParamString(CFDictionaryRef params, CFStringRef key) {
    return params ? qv::dm::StringFor(params, key) : nullptr;
}

// The flag arrives as a CFBoolean because it travels through performSelector; null counts as a
// request for the plain form.
bool IsUniversal(CFBooleanRef flag) {
    return flag != nullptr && CFEqual(flag, kCFBooleanTrue);
}

// The variable arguments carry no type information, so each "%@" needs a matching CF object. The
// result is autoreleased: a caller with its own pool must finish using it before that pool drains.
CFStringRef Format(CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    CFStringRef s = CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, args);
    va_end(args);
    return static_cast<CFStringRef>(CFAutorelease(s));
}

// The URL notation of a value, with "%" escaped too: a value that holds "%" must read back as itself;
// and "#", which every other URL reader takes for the start of a fragment.
CFStringRef Encoded(CFStringRef s) {
    if (s == nullptr) {
        return nullptr;
    }
    // The listed characters are legal in a URL and would otherwise stay as they are. A model "A&B
    // 50%" becomes "A%26B%2050%25"; with a bare "&", the universal form would be split into pairs
    // in the middle of the value.
    CFStringRef escaped = CFURLCreateStringByAddingPercentEscapes(nullptr, s, nullptr, CFSTR(";/?:@&=+,%#"),
                                                                  kCFStringEncodingUTF8);
    return escaped ? static_cast<CFStringRef>(CFAutorelease(escaped))
                   : com_qv_dmf_stringByEncodingToURLNotation(s);
}

// An IPv6 address with its first "%" (before the zone) written as "%25".
CFStringRef EscapedZone(CFStringRef address) {
    // "fe80::1%en0" becomes "fe80::1%25en0", because a bare "%" in a URL opens a two-digit hex
    // escape. The input must be unescaped: an address that already holds "%25" would get "%2525".
    // parseSocket and parseUniversalURI turn the escape back into "%".
    Text t = Characters(address);
    size_t percent = t.find(u'%');
    if (percent != Text::npos) {
        t.replace(percent, 1, T("%25"));
    }
    return S(t);
}

// The argument may be left out only for formats without a "%@".
void LogDebug(CFStringRef format, CFTypeRef arg = nullptr) {
    if (DMIsLoggingEnabled()) {
        DMFLog(CFSTR("debug"), format, arg);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Parser

const NSClass& ADMServiceURIParser::classObject() {
    // The registered names must match the selector strings in schemeTable() letter for letter.
    // parse() finds the methods by name at run time, so a parser that is missing here makes every
    // URI of its scheme fail.
    static const NSClass c = NSClass::make<ADMServiceURIParser, NSObject>("ADMServiceURIParser")
                                 .method<&ADMServiceURIParser::parseUSB>("parseUSB")
                                 .method<&ADMServiceURIParser::parseMDNS>("parseMDNS")
                                 .method<&ADMServiceURIParser::parseSocket>("parseSocket")
                                 .method<&ADMServiceURIParser::parseQVIP>("parseQVIP")
                                 .method<&ADMServiceURIParser::parseLegacyQVTarsel>("parseLegacyQVTarsel")
                                 .method<&ADMServiceURIParser::parseBluetooth>("parseBluetooth");
    return c;
}
QV_REGISTER_CLASS(ADMServiceURIParser);

// Built on first use and kept for the life of the process; callers get a borrowed reference. The
// count 7 is repeated in the range that isStandardURI() searches, so a new type needs both numbers
// changed.
CFArrayRef ADMServiceURIParser::knownConnectionTypes() {
    static CFArrayRef types = [] {
        const void* values[] = {kUSBConnectionType,    kRendezvousConnectionType, kQVIPConnectionType,
                                kSocketConnectionType, kBluetoothConnectionType,  kIPPConnectionType,
                                kLPDConnectionType};
        return CFArrayCreate(nullptr, values, 7, &kCFTypeArrayCallBacks);
    }();
    return types;
}

// Maps a lower-case scheme to its parser method and connection type. Schemes may share a parser
// and differ only in type, as "socket", "ipp" and "lpd" do, or share both, as "mdns" and "dnssd"
// do. A new scheme needs a row here and, for a new parser, its registration in classObject().
CFDictionaryRef ADMServiceURIParser::schemeTable() {
    static CFDictionaryRef table = [] {
        struct Row {
            const char* scheme;
            const char* selector;
            CFStringRef type;
        };
        const Row rows[] = {
            {"usb", "parseUSB", kUSBConnectionType},
            {"mdns", "parseMDNS", kRendezvousConnectionType},
            {"dnssd", "parseMDNS", kRendezvousConnectionType},
            {"socket", "parseSocket", kSocketConnectionType},
            {"ipp", "parseSocket", kIPPConnectionType},
            {"lpd", "parseSocket", kLPDConnectionType},
            {"qvip", "parseQVIP", kQVIPConnectionType},
            {"tarsel", "parseLegacyQVTarsel", kQVIPConnectionType},
            {"bluetooth", "parseBluetooth", kBluetoothConnectionType},
        };
        CFMutableDictionaryRef t = NewDictionary(9);
        for (const Row& row : rows) {
            CFMutableDictionaryRef entry = NewDictionary(2);
            CFStringRef selector = CFStringCreateWithCString(nullptr, row.selector, kCFStringEncodingUTF8);
            CFDictionarySetValue(entry, kURIParserSelector, selector);
            CFDictionarySetValue(entry, kURIConnectionType, row.type);
            CFStringRef scheme = CFStringCreateWithCString(nullptr, row.scheme, kCFStringEncodingUTF8);
            CFDictionarySetValue(t, scheme, entry);
            // The dictionaries have retained all three objects by now, so these releases give up
            // only the references created in this loop.
            CFRelease(scheme);
            CFRelease(selector);
            CFRelease(entry);
        }
        return static_cast<CFDictionaryRef>(t);
    }();
    return table;
}

// Only stores a private copy of the URI. Nothing is parsed yet, so components() returns null until
// parse() or parseURI() has succeeded.
ADMServiceURIParser* ADMServiceURIParser::initWithURI(CFStringRef uri) {
    components_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(10));
    uri_ = uri ? NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, uri)) : nullptr;
    return this;
}

// Lets one parser object be used for several URIs: parse() drops the components of the previous
// one first, even if the new URI is null or invalid.
bool ADMServiceURIParser::parseURI(CFStringRef uri) {
    uri_ = uri ? NSRef<CFStringRef>::adopt(CFStringCreateCopy(nullptr, uri)) : nullptr;
    return parse();
}

CFDictionaryRef ADMServiceURIParser::components() const {
    // Empty and missing components both read as null, which is also the state after a failed
    // parse. Otherwise the caller gets an autoreleased copy that a later parse() cannot change.
    if (!components_ || CFDictionaryGetCount(components_) == 0) {
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreateCopy(nullptr, components_)));
}

// There are two ways to qualify: a scheme listed in schemeTable(), which needs no parsing, or a
// known connection type among the parsed components. A universal URI with a scheme of its own can
// only pass the second way, so it counts as standard only after a successful parse().
bool ADMServiceURIParser::isStandardURI() const {
    if (!uri_) {
        return false;
    }
    NSAutoreleasePool pool;
    CFURLRef url = CFURLCreateWithString(nullptr, uri_, nullptr);
    bool standard = false;
    if (url != nullptr) {
        CFStringRef scheme = CFURLCopyScheme(url);
        // The table keys are lower case and CFString keys compare exactly, so "USB" would be
        // missed without the conversion.
        standard = scheme != nullptr && CFDictionaryContainsKey(schemeTable(), qv::dm::Lowercased(scheme));
        NSRelease(scheme);
        CFRelease(url);
    }
    CFStringRef type = components_ ? qv::dm::StringFor(components_, kConnectionTypeProp) : nullptr;
    return standard ||
           (type != nullptr && CFArrayContainsValue(knownConnectionTypes(), CFRangeMake(0, 7), type));
}

// Works in a fixed order: clear old results, choose a parser by scheme, check the vendor, then add
// the connection type. Each failure leaves components_ empty, so components() never shows half a
// result.
bool ADMServiceURIParser::parse() {
    if (!components_) {
        components_ = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(10));
    }
    CFDictionaryRemoveAllValues(components_);
    if (!uri_ || CFStringGetLength(uri_) == 0) {
        return false;
    }
    NSRef<CFURLRef> url = NSRef<CFURLRef>::adopt(CFURLCreateWithString(nullptr, uri_, nullptr));
    if (!url) {
        return false;
    }
    // Collects the temporary strings of the whole parse. Values that go into components_ survive
    // the pool because the dictionary retains them.
    NSAutoreleasePool pool;
    CFStringRef rawScheme = CFURLCopyScheme(url);
    CFStringRef scheme = rawScheme ? qv::dm::Lowercased(rawScheme) : nullptr;
    NSRelease(rawScheme);
    CFDictionaryRef entry =
        scheme ? static_cast<CFDictionaryRef>(CFDictionaryGetValue(schemeTable(), scheme)) : nullptr;
    if (entry != nullptr) {
        SEL parser = NSSelectorFromString(qv::dm::StringFor(entry, kURIParserSelector));
        // The parsers are called by name, and their bool result comes back as a CFBoolean, hence
        // the comparison with kCFBooleanTrue.
        if (!respondsToSelector(parser) || !CFEqual(performSelector(parser), kCFBooleanTrue)) {
            // A parser may have stored values before it failed: parseUSB, for example, sets vendor
            // and model before it meets a malformed serial number.
            CFDictionaryRemoveAllValues(components_);
            LogWarning(CFSTR("ServiceInfo: service info has been created with not valid URI '%@'."), uri_,
                       nullptr);
            return false;
        }
    } else if (!parseUniversalURI(url)) {
        CFDictionaryRemoveAllValues(components_);
        if (DMIsLoggingEnabled()) {
            DMFLog(
                CFSTR("debug"),
                CFSTR("ServiceInfo: unknown connection type '%@' of '%@' URI, service info is not created."),
                scheme, uri_.get());
        }
        return false;
    }
    // Checked after parsing because the vendor can come from the USB path, a query or a universal
    // pair, and is decoded only then. A URI that names no vendor passes.
    CFStringRef vendor = qv::dm::StringFor(components_, kVendorNameProp);
    if (vendor != nullptr && !qv::dm::IsMakerVendorName(vendor)) {
        // Logged before the dictionary is emptied, since the vendor string may be kept alive only
        // by components_.
        LogWarning(
            CFSTR("ServiceInfo: vendor '%@' is not supported, service info for uri '%@' was not created."),
            vendor, uri_);
        CFDictionaryRemoveAllValues(components_);
        return false;
    }
    // A universal URI has no table entry; parseUniversalURI has already stored the type that the
    // URI itself names.
    if (entry != nullptr) {
        CFDictionarySetValue(components_, kConnectionTypeProp, qv::dm::StringFor(entry, kURIConnectionType));
    }
    return true;
}

// Picks the vendor and product out of a query and skips other pieces. One value that cannot be
// decoded fails the whole query; values stored before it stay in the container, and parse()
// removes them. If a key occurs twice, the last value wins.
bool ADMServiceURIParser::parseQuery(CFStringRef query, CFMutableDictionaryRef container) {
    if (query == nullptr || container == nullptr) {
        return false;
    }
    for (const Text& piece : SplitText(Characters(query), T("&"))) {
        std::optional<Text> value;
        CFStringRef key = nullptr;
        if (FindCaseless(piece, T("vendor=")) != Text::npos) {
            key = kVendorNameProp;
            // 7 is the length of "vendor=", just as 8 below is that of "product=": "vendor=Maker"
            // leaves "Maker". Decoding comes after the split at "&", so an escaped "%26" can be
            // part of a value.
            value = Decode(piece.substr(std::min<size_t>(7, piece.size())));
        } else if (FindCaseless(piece, T("product=")) != Text::npos) {
            key = kModelNameProp;
            value = Decode(piece.substr(std::min<size_t>(8, piece.size())));
        } else {
            continue;
        }
        if (!value) {
            return false;
        }
        SetText(container, key, *value);
    }
    return true;
}

bool ADMServiceURIParser::parseUSB() {
    Text uri = Characters(uri_);
    Scanner s{uri};
    Text vendor, model;
    if (!s.skipPast(T("//")) || !s.scanUpTo(T("/"), &vendor)) {
        return false;
    }
    s.scanString(T("/"));
    if (!s.scanUpTo(T("?"), &model)) {
        return false;
    }
    s.scanString(T("?"));
    // Decoded only after the text has been cut at "/" and "?", so an escaped "%2F" in a model does
    // not end it. The second check for empty text covers what decoding itself produces.
    std::optional<Text> v = Decode(vendor), m = Decode(model);
    if (!v || !m || v->empty() || m->empty()) {
        return false;
    }
    SetText(components_, kVendorNameProp, *v);
    SetText(components_, kModelNameProp, *m);
    for (const Text& piece : SplitText(s.rest(), T("&"))) {
        if (FindCaseless(piece, T("serial=")) == Text::npos) {
            continue;
        }
        std::optional<Text> serial = Decode(piece.substr(std::min<size_t>(7, piece.size())));
        if (!serial) {
            return false;
        }
        // The parameters exist only if there is a serial number. Each further "serial=" piece
        // replaces the dictionary, so the last one counts.
        NSRef<CFMutableDictionaryRef> params = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(1));
        SetText(params, kSerialNumberParam, *serial);
        CFDictionarySetValue(components_, kParamsProp, params);
    }
    return true;
}

// Reads "name.type.protocol.domain." from the end, because the name itself may contain dots.
// "My%20Printer._pdl-datastream._tcp.local." decodes and splits into "My Printer",
// "_pdl-datastream", "_tcp", "local" and an empty last part from the final dot. The domain is
// taken as a single label.
bool ADMServiceURIParser::parseMDNS() {
    Text uri = Characters(uri_);
    Scanner s{uri};
    Text host;
    if (!s.skipPast(T("//")) || !s.scanUpTo(T("/"), &host)) {
        return false;
    }
    std::optional<Text> decoded = Decode(host);
    if (!decoded) {
        return false;
    }
    std::vector<Text> parts = SplitText(*decoded, T("."));
    size_t n = parts.size();
    // Five parts are the minimum: one for the name, two for the type, one for the domain and the
    // one after the final dot. Without that dot, "Name._printer._tcp.local" has only four and is
    // rejected.
    if (n < 5) {
        return false;
    }
    Text name;
    // Joins all but the last four parts again. "Room.2._printer._tcp.local." has six parts, so i
    // takes the values 0 and 1 and the name becomes "Room.2".
    for (size_t i = 0; i + 5 <= n; ++i) {
        if (i > 0) {
            name += u'.';
        }
        name += parts[i];
    }
    Text type = parts[n - 4] + u'.' + parts[n - 3] + u'.';
    Text domain = parts[n - 2] + u'.';
    SetText(components_, kDeviceNameProp, name);
    NSRef<CFMutableDictionaryRef> params = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(4));
    SetText(params, kBonjourServiceNameParam, name);
    SetText(params, kBonjourServiceTypeParam, type);
    SetText(params, kBonjourServiceDomainParam, domain);
    // The address is the name and domain without the type, in URL notation: "My Printer" in
    // "local." gives "My%20Printer.local.".
    CFDictionarySetValue(params, kRendezvousAddressParam, Encoded(S(name + u'.' + parts[n - 2] + u'.')));
    CFDictionarySetValue(components_, kParamsProp, params);
    // Only these two service types are marked as printing; for others the service name stays
    // unset.
    if (parts[n - 4] == T("_pdl-datastream") || parts[n - 4] == T("_printer")) {
        CFDictionarySetValue(components_, kServiceNameProp, CFSTR("PRINT"));
    }
    return true;
}

// Also serves "ipp" and "lpd". Handles "host", "host:port", a bare IPv6 address and "[IPv6]:port",
// followed by an optional vendor and product query.
bool ADMServiceURIParser::parseSocket() {
    if (CFStringFind(uri_, CFSTR("._tcp.local."), 0).location != kCFNotFound) {
        return parseMDNS();
    }
    Text uri = Characters(uri_);
    size_t start = uri.find(T("://"));
    if (start == Text::npos) {
        return false;
    }
    // Skips the three characters of "://". The authority then runs to the first "/" or "?", or to
    // the end of the URI.
    start += 3;
    size_t end = uri.find_first_of(T("/?"), start);
    if (end == Text::npos) {
        end = uri.size();
    }
    Text authority = uri.substr(start, end - start);
    if (authority.empty()) {
        return false;
    }
    std::vector<Text> parts = SplitText(authority, T(":"));
    NSRef<CFMutableDictionaryRef> params = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(3));
    // Stores the address twice, on its own and as an array with one entry, so readers of either
    // key find it. The dictionary retains the array, which is why the local reference is released.
    auto setAddress = [&](const Text& address) {
        SetText(params, kIPAddressParam, address);
        const void* one = S(address);
        CFArrayRef all = CFArrayCreate(nullptr, &one, 1, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(params, kAllIPAddressesParam, all);
        CFRelease(all);
    };
    if (parts.size() < 3) {
        std::optional<Text> host = Decode(parts[0]);
        if (!host) {
            return false;
        }
        bool letter = false;
        for (char16_t c : *host) {
            letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }
        if (!letter) {
            setAddress(*host);
        } else {
            SetText(params, kHostNameParam, *host);
            SetText(components_, kDeviceNameProp, *host);
        }
        if (parts.size() == 2) {
            std::optional<Text> port = Decode(parts[1]);
            if (!port) {
                return false;
            }
            SetText(params, kIPPortParam, *port);
        }
    } else {
        Text address;
        size_t close = authority.find(u']');
        if (close != Text::npos) {
            // A closing bracket needs an opening one at the very start and at least one character
            // between them: in "[]" the closing bracket is at index 1, which is less than 2.
            if (authority[0] != u'[' || close < 2) {
                return false;
            }
            // After "[::1]:9100" the remainder ":9100" splits into an empty part and "9100", so
            // two parts mean a port. After "[::1]" there is one empty part and no port is set.
            std::vector<Text> after = SplitText(authority.substr(close + 1), T(":"));
            if (after.size() == 2) {
                SetText(params, kIPPortParam, after[1]);
            }
            address = authority.substr(1, close - 1);
        } else {
            // An opening bracket without a closing one is malformed. With no brackets at all the
            // whole authority is the address, since a port could not be told from its last group.
            if (authority.find(u'[') != Text::npos) {
                return false;
            }
            address = authority;
        }
        // Undoes only the escaped "%" before a zone, so "fe80::1%25en0" becomes "fe80::1%en0". A
        // full Decode would reject an address written with a bare "%en0". The search resumes after
        // the "%" just written, so "%2525" is reduced once, to "%25".
        for (size_t at = address.find(T("%25")); at != Text::npos; at = address.find(T("%25"), at + 1)) {
            address.replace(at, 3, T("%"));
        }
        setAddress(address);
    }
    CFDictionarySetValue(components_, kParamsProp, params);
    size_t rest = end;
    // Passes over any run of "/" and "?", so "/?vendor=Maker" and "?vendor=Maker" both hand
    // "vendor=Maker" to parseQuery. If nothing remains, the address alone is enough.
    while (rest < uri.size() && (uri[rest] == u'/' || uri[rest] == u'?')) {
        ++rest;
    }
    if (rest < uri.size()) {
        return parseQuery(S(uri.substr(rest)), components_);
    }
    return true;
}

bool ADMServiceURIParser::parseQVIP() {
    NSRef<CFURLRef> url = NSRef<CFURLRef>::adopt(CFURLCreateWithString(nullptr, uri_, nullptr));
    NSRef<CFStringRef> host = url ? NSRef<CFStringRef>::adopt(CFURLCopyHostName(url)) : nullptr;
    NSRef<CFStringRef> query = url ? NSRef<CFStringRef>::adopt(CFURLCopyQueryString(url, nullptr)) : nullptr;
    if (!host || CFStringGetLength(host) == 0 || !query || CFStringGetLength(query) == 0) {
        return parseLegacyQVTarsel();
    }
    std::optional<Text> model, mac, ifid;
    bool decodes = true;
    for (const Text& piece : SplitText(Characters(query), T("&"))) {
        std::vector<Text> pair = SplitText(piece, T("="));
        // Pieces without "=" are ignored. Splitting comes before decoding, so an escaped "&" or
        // "=" stays inside its value.
        if (pair.size() < 2) {
            continue;
        }
        std::optional<Text> value = Decode(pair[1]);
        // Remembers a failure for any key, including unknown ones: a single malformed escape makes
        // the whole URI invalid rather than sending it to the other parser.
        decodes = decodes && value.has_value();
        if (pair[0] == T("model")) {
            model = value;
        } else if (pair[0] == T("mac")) {
            mac = value;
        } else if (pair[0] == T("ifid")) {
            ifid = value;
        }
    }
    if (!decodes) {
        return false;
    }
    if (!model || model->empty()) {
        return parseLegacyQVTarsel();
    }
    SetText(components_, kModelNameProp, *model);
    NSRef<CFMutableDictionaryRef> params = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(3));
    CFDictionarySetValue(params, kIPAddressParam, host);
    // Twelve characters are six pairs, written with dots: "001122334455" becomes
    // "00.11.22.33.44.55". With any other length both the MAC address and the interface number are
    // left out, and the URI is still accepted.
    if (mac && mac->size() == 12) {
        Text dotted;
        for (size_t i = 0; i < 12; i += 2) {
            if (i > 0) {
                dotted += u'.';
            }
            dotted += mac->substr(i, 2);
        }
        SetText(params, kMACAddressParam, dotted);
        if (ifid) {
            SetText(params, kInterfaceNumberParam, *ifid);
        }
    }
    CFDictionarySetValue(components_, kParamsProp, params);
    return true;
}

bool ADMServiceURIParser::parseLegacyQVTarsel() {
    Text uri = Characters(uri_);
    Scanner s{uri};
    Text address, model;
    if (!s.skipPast(T("//")) || !s.scanUpTo(T(":"), &address)) {
        return false;
    }
    s.scanString(T(":"));
    if (!s.scanUpTo(T("/"), &model)) {
        return false;
    }
    s.scanString(T("/"));
    std::optional<Text> a = Decode(address), m = Decode(model);
    if (!a || !m || a->empty() || m->empty()) {
        return false;
    }
    SetText(components_, kModelNameProp, *m);
    NSRef<CFMutableDictionaryRef> params = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(3));
    SetText(params, kIPAddressParam, *a);
    // The interface and the MAC address are separated by ":", written "%3a" by the generator.
    Text tail = s.rest();
    size_t colon = tail.find(u':');
    size_t escaped = FindCaseless(tail, T("%3a"));
    // npos is the largest size_t, so the minimum is whichever separator comes first, and it is
    // npos only if neither is present. A cut at 0 would mean an empty interface and is ignored.
    size_t cut = std::min(colon, escaped);
    if (cut != Text::npos && cut > 0) {
        // The escaped separator takes three characters and the plain one a single character: in
        // "1%3a00.11" the cut is at 1 and the MAC address starts at 4.
        size_t skip = cut == escaped ? 3 : 1;
        std::optional<Text> interface = Decode(tail.substr(0, cut));
        std::optional<Text> mac = Decode(tail.substr(cut + skip));
        if (!interface || !mac) {
            return false;
        }
        // Both values are stored together or not at all; an interface number without a MAC address
        // is dropped.
        if (!mac->empty()) {
            SetText(params, kMACAddressParam, *mac);
            SetText(params, kInterfaceNumberParam, *interface);
        }
    }
    CFDictionarySetValue(components_, kParamsProp, params);
    return true;
}

// Takes the text up to "?" as the MAC address, decoded but not checked or reformatted. A query may
// follow with vendor and product, and a malformed value in it makes the whole parse fail.
bool ADMServiceURIParser::parseBluetooth() {
    Text uri = Characters(uri_);
    Scanner s{uri};
    Text mac;
    if (!s.skipPast(T("//")) || !s.scanUpTo(T("?"), &mac)) {
        return false;
    }
    std::optional<Text> decoded = Decode(mac);
    if (!decoded || decoded->empty()) {
        return false;
    }
    NSRef<CFMutableDictionaryRef> params = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(1));
    SetText(params, kMACAddressParam, *decoded);
    CFDictionarySetValue(components_, kParamsProp, params);
    s.scanString(T("?"));
    Text rest = s.rest();
    return rest.empty() || parseQuery(S(rest), components_);
}

bool ADMServiceURIParser::parseUniversalURI(CFURLRef url) {
    if (url == nullptr) {
        return false;
    }
    NSRef<CFStringRef> host = NSRef<CFStringRef>::adopt(CFURLCopyHostName(url));
    if (!host || !CFEqual(host, kDMUniversalURIToken)) {
        return false;
    }
    NSRef<CFStringRef> path = NSRef<CFStringRef>::adopt(CFURLCopyPath(url));
    // CFURLCopyPath leaves percent escapes in place. The path is decoded as a whole only to reject
    // empty or malformed text; the pairs below are split from the escaped form, so a "%26" inside
    // a value does not start a new pair.
    Text escaped = Characters(path);
    std::optional<Text> whole = Decode(escaped);
    if (!whole || whole->empty()) {
        return false;
    }
    NSRef<CFMutableDictionaryRef> params = NSRef<CFMutableDictionaryRef>::adopt(NewDictionary(8));
    CFStringRef type = nullptr;
    for (const Text& piece : SplitText(escaped, T("&"))) {
        std::vector<Text> pair = SplitText(piece, T("="));
        if (pair.size() < 2) {
            continue;
        }
        std::optional<Text> key = Decode(pair[0]), value = Decode(pair[1]);
        if (!key || !value) {
            return false;
        }
        CFStringRef k = S(*key);
        CFStringRef v = S(*value);
        // Held back and stored at the end, in the components only: the connection type is not a
        // connection parameter.
        if (CFEqual(k, kConnectionTypeProp)) {
            type = v;
            continue;
        }
        // The path starts with "/", so the first key reads "/v". The version is skipped without
        // being compared with anything.
        if (*key == T("/v")) {
            continue;
        }
        // Each pair is stored as a parameter and, below, also as a component. The URI does not say
        // which kind a key is, so a serial number is found among the parameters and a vendor name
        // where parse() checks it.
        CFDictionarySetValue(params, k, v);
        // A pair never takes the place of the service info's own URI, class or parameters.
        if (!CFEqual(k, kURIProp) && !CFEqual(k, kDeviceClassProp) && !CFEqual(k, kParamsProp)) {
            CFDictionarySetValue(components_, k, v);
        }
    }
    // The type is the one pair that must be present, as there is no table entry to supply it. Any
    // value is accepted here; isStandardURI() is what compares it with the known types.
    if (type == nullptr) {
        return false;
    }
    CFDictionarySetValue(components_, kConnectionTypeProp, type);
    CFDictionarySetValue(components_, kParamsProp, params);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Generator

const NSClass& ADMServiceURIGenerator::classObject() {
    // The names must match the selectors in generatorForConnectionType(). The methods share one
    // signature, service info and universal flag, so that both public entry points can call
    // whichever the table names.
    static const NSClass c = NSClass::make<ADMServiceURIGenerator, NSObject>("ADMServiceURIGenerator")
                                 .method<&ADMServiceURIGenerator::generateUSBURIforServiceInfo>(
                                     "generateUSBURIforServiceInfo:universal:")
                                 .method<&ADMServiceURIGenerator::generateMDNSURIforServiceInfo>(
                                     "generateMDNSURIforServiceInfo:universal:")
                                 .method<&ADMServiceURIGenerator::generateQVIPURIforServiceInfo>(
                                     "generateQVIPURIforServiceInfo:universal:")
                                 .method<&ADMServiceURIGenerator::generateSocketURIforServiceInfo>(
                                     "generateSocketURIforServiceInfo:universal:")
                                 .method<&ADMServiceURIGenerator::generateBluetoothURIforServiceInfo>(
                                     "generateBluetoothURIforServiceInfo:universal:");
    return c;
}
QV_REGISTER_CLASS(ADMServiceURIGenerator);

// The table is built once and kept. It may name a selector that the class does not register, so
// callers have to check respondsToSelector() before calling.
SEL ADMServiceURIGenerator::generatorForConnectionType(CFStringRef connectionType) {
    static CFDictionaryRef table = [] {
        struct Row {
            CFStringRef type;
            const char* selector;
        };
        const Row rows[] = {
            {kUSBConnectionType, "generateUSBURIforServiceInfo:universal:"},
            {kRendezvousConnectionType, "generateMDNSURIforServiceInfo:universal:"},
            {kQVIPConnectionType, "generateQVIPURIforServiceInfo:universal:"},
            {kSocketConnectionType, "generateSocketURIforServiceInfo:universal:"},
            {kBluetoothConnectionType, "generateBluetoothURIforServiceInfo:universal:"},
            {kIPPConnectionType, "generateIPPURIforServiceInfo:universal:"},
            {kLPDConnectionType, "generateLPDURIforServiceInfo:universal:"},
        };
        CFMutableDictionaryRef t = NewDictionary(7);
        for (const Row& row : rows) {
            CFStringRef selector = CFStringCreateWithCString(nullptr, row.selector, kCFStringEncodingUTF8);
            CFDictionarySetValue(t, row.type, selector);
            CFRelease(selector);
        }
        return static_cast<CFDictionaryRef>(t);
    }();
    // Must come before the lookup: the key callbacks hash the key, and CFHash does not accept
    // null.
    if (connectionType == nullptr) {
        return nullptr;
    }
    auto name = static_cast<CFStringRef>(CFDictionaryGetValue(table, connectionType));
    return name ? NSSelectorFromString(name) : nullptr;
}

// Returns null for an unknown connection type, for a type without a registered generator, and when
// the generator misses a value it needs.
CFStringRef ADMServiceURIGenerator::generateURIForServiceInfo(ADMServiceInfo* serviceInfo) {
    if (serviceInfo == nullptr) {
        return nullptr;
    }
    SEL generator = generatorForConnectionType(serviceInfo->connectionType());
    auto* object = dynamic_cast<NSObject*>(serviceInfo);
    if (generator == nullptr || object == nullptr || !respondsToSelector(generator)) {
        return nullptr;
    }
    return static_cast<CFStringRef>(performSelector(generator, NSId(object), kCFBooleanFalse));
}

// The generator supplies only the pairs, each starting with "&", so its result can be put straight
// after the version. Types without a universal form, such as QVIP, return null here. The scheme
// should not be one from the parser's table, or the URI would be read by that scheme's parser.
CFStringRef ADMServiceURIGenerator::generateUniversalURIForServiceInfo(ADMServiceInfo* serviceInfo,
                                                                       CFStringRef scheme) {
    if (serviceInfo == nullptr || scheme == nullptr) {
        return nullptr;
    }
    SEL generator = generatorForConnectionType(serviceInfo->connectionType());
    auto* object = dynamic_cast<NSObject*>(serviceInfo);
    if (generator == nullptr || object == nullptr || !respondsToSelector(generator)) {
        return nullptr;
    }
    auto tail = static_cast<CFStringRef>(performSelector(generator, NSId(object), kCFBooleanTrue));
    if (tail == nullptr) {
        return nullptr;
    }
    return Format(CFSTR("%@://%@/v=%@%@"), scheme, kDMUniversalURIToken, kDMUniversalURIVersion, tail);
}

// Needs vendor, model and serial number, although parseUSB accepts a URI without the last one. The
// plain form for model "M 1" and serial "A5" ends in "/M%201?serial=A5".
CFStringRef ADMServiceURIGenerator::generateUSBURIforServiceInfo(NSObject* object, CFBooleanRef universal) {
    ADMServiceInfo* info = InfoOf(object);
    if (info == nullptr) {
        return nullptr;
    }
    CFStringRef vendor = info->vendorName();
    CFStringRef model = info->modelName();
    if (vendor == nullptr || model == nullptr) {
        LogDebug(CFSTR("ServiceInfo: cannot generate an USB URI with unknown vendor or model."));
        return nullptr;
    }
    CFDictionaryRef params = info->connectionParams();
    CFStringRef serial = ParamString(params, kSerialNumberParam);
    if (serial == nullptr) {
        LogDebug(CFSTR("ServiceInfo: cannot generate an USB URI with unknown serial number (connection "
                       "parameters %@)."),
                 params);
        return nullptr;
    }
    // Uses the property and parameter names themselves as keys, which is how parseUniversalURI can
    // store the pairs without a translation table.
    if (IsUniversal(universal)) {
        return Format(CFSTR("&%@=%@&%@=%@&%@=%@&%@=%@"), kConnectionTypeProp, kUSBConnectionType,
                      kVendorNameProp, vendor, kModelNameProp, Encoded(model), kSerialNumberParam,
                      Encoded(serial));
    }
    return Format(CFSTR("usb://%@/%@?serial=%@"), vendor, Encoded(model), Encoded(serial));
}

CFStringRef ADMServiceURIGenerator::generateMDNSURIforServiceInfo(NSObject* object, CFBooleanRef universal) {
    ADMServiceInfo* info = InfoOf(object);
    if (info == nullptr) {
        return nullptr;
    }
    CFDictionaryRef params = info->connectionParams();
    CFStringRef name = ParamString(params, kBonjourServiceNameParam);
    // The Bonjour name from the connection parameters comes first, because the service is
    // registered under it; the device name is only a substitute.
    if (name == nullptr) {
        name = info->deviceName();
    }
    if (name == nullptr) {
        LogDebug(CFSTR("ServiceInfo: cannot generate an MDNS URI with unknown Bonjour name"));
        return nullptr;
    }
    CFStringRef type = ParamString(params, kBonjourServiceTypeParam);
    CFStringRef domain = ParamString(params, kBonjourServiceDomainParam);
    // In the universal form type and domain are replaced by their defaults independently of each
    // other.
    if (IsUniversal(universal)) {
        return Format(CFSTR("&%@=%@&%@=%@&%@=%@&%@=%@"), kConnectionTypeProp, kRendezvousConnectionType,
                      kBonjourServiceNameParam, Encoded(name), kBonjourServiceTypeParam,
                      type ? type : kDefaultBonjourType, kBonjourServiceDomainParam,
                      domain ? domain : kDefaultBonjourDomain);
    }
    // The system version changes only the written scheme: schemeTable() sends both to parseMDNS
    // with the same connection type.
    CFStringRef scheme = DMGetLocalSysVersion() < 0x1060 ? CFSTR("mdns://") : CFSTR("dnssd://");
    // Here one missing value is enough to use both defaults, so a type given without a domain is
    // not written.
    if (type == nullptr || domain == nullptr) {
        return Format(CFSTR("%@%@._pdl-datastream._tcp.local.%@"), scheme, Encoded(name), kDMBiDi);
    }
    return Format(CFSTR("%@%@.%@%@%@"), scheme, Encoded(name), type, domain, kDMBiDi);
}

CFStringRef ADMServiceURIGenerator::generateSocketURIforServiceInfo(NSObject* object,
                                                                    CFBooleanRef universal) {
    ADMServiceInfo* info = InfoOf(object);
    if (info == nullptr) {
        return nullptr;
    }
    CFDictionaryRef params = info->connectionParams();
    CFStringRef host = ParamString(params, kHostNameParam);
    // Remembers where the value came from, since the universal form writes it under that key. A
    // host name is preferred to an address.
    CFStringRef key = kHostNameParam;
    if (host == nullptr) {
        host = ParamString(params, kIPAddressParam);
        key = kIPAddressParam;
    }
    if (host == nullptr) {
        LogDebug(CFSTR("ServiceInfo: cannot generate an Socket URI with unknown IP address (connection "
                       "parameters %@)."),
                 params);
        return nullptr;
    }
    // Comparing the pointers is enough, as key was set from one of these two constants just above.
    // Only an address is tested for IPv6, never a host name.
    bool ipv6 = key == kIPAddressParam && com_qv_dmf_isIPv6Adress(host);
    if (IsUniversal(universal)) {
        return Format(CFSTR("&%@=%@&%@=%@"), kConnectionTypeProp, kSocketConnectionType, key,
                      ipv6 ? EscapedZone(host) : host);
    }
    if (ipv6) {
        // The brackets keep the colons of the address apart from a port separator; parseSocket
        // removes them again. The universal form needs none, because there the address is the
        // value of a pair.
        return Format(CFSTR("socket://[%@]%@"), EscapedZone(host), kDMBiDi);
    }
    return Format(CFSTR("socket://%@%@"), host, kDMBiDi);
}

CFStringRef ADMServiceURIGenerator::generateQVIPURIforServiceInfo(NSObject* object, CFBooleanRef universal) {
    ADMServiceInfo* info = InfoOf(object);
    // There is no universal form for QVIP, so generateUniversalURIForServiceInfo gives null for
    // such a service.
    if (info == nullptr || IsUniversal(universal)) {
        return nullptr;
    }
    CFStringRef model = info->modelName();
    if (model == nullptr) {
        LogDebug(CFSTR("ServiceInfo: cannot generate an QVIP URI with unknown model"));
        return nullptr;
    }
    CFDictionaryRef params = info->connectionParams();
    CFStringRef address = ParamString(params, kIPAddressParam);
    if (address == nullptr) {
        LogDebug(CFSTR("ServiceInfo: cannot generate an QVIP URI with unknown IP address (connection "
                       "parameters %@)."),
                 params);
        return nullptr;
    }
    CFStringRef mac = ParamString(params, kMACAddressParam);
    if (mac == nullptr) {
        LogDebug(CFSTR("ServiceInfo: cannot generate an QVIP URI with unknown MAC address (connection "
                       "parameters %@)."),
                 params);
        return nullptr;
    }
    CFStringRef interface = ParamString(params, kInterfaceNumberParam);
    if (interface == nullptr) {
        LogDebug(CFSTR("ServiceInfo: cannot generate an QVIP URI with unknown interface number (connection "
                       "parameters %@)."),
                 params);
        return nullptr;
    }
    return Format(CFSTR("tarsel://%@:%@/%@%%3a%@"), address, Encoded(model), interface, mac);
}

// The MAC address is all this type needs, and it is written as stored, so parseBluetooth returns
// the same text.
CFStringRef ADMServiceURIGenerator::generateBluetoothURIforServiceInfo(NSObject* object,
                                                                       CFBooleanRef universal) {
    ADMServiceInfo* info = InfoOf(object);
    if (info == nullptr) {
        return nullptr;
    }
    CFDictionaryRef params = info->connectionParams();
    CFStringRef mac = ParamString(params, kMACAddressParam);
    if (mac == nullptr) {
        LogDebug(CFSTR("ServiceInfo: cannot generate an Bluetooth URI with unknown MAC address (connection "
                       "parameters %@)."),
                 params);
        return nullptr;
    }
    if (IsUniversal(universal)) {
        return Format(CFSTR("&%@=%@&%@=%@"), kConnectionTypeProp, kBluetoothConnectionType, kMACAddressParam,
                      mac);
    }
    return Format(CFSTR("bluetooth://%@"), mac);
}

// ---------------------------------------------------------------------------------------------------
// URI objects

const NSClass& ADMServiceURI::classObject() {
    static const NSClass c = NSClass::make<ADMServiceURI, NSObject>("ADMServiceURI");
    return c;
}
QV_REGISTER_CLASS(ADMServiceURI);

const NSClass& ADMServiceURIImp::classObject() {
    static const NSClass c = NSClass::make<ADMServiceURIImp, ADMServiceURI>("ADMServiceURIImp");
    return c;
}
QV_REGISTER_CLASS(ADMServiceURIImp);

// Replaces the object by an instance of the concrete subclass. The original is released, so
// callers must go on with the returned pointer, and no member may be touched after release().
ADMServiceURI* ADMServiceURI::initWithString(CFStringRef text) {
    release();
    return ADMServiceURIImp::alloc()->initWithString(text);
}

// Only subclasses can answer this. There is no return value, so the code relies on the call not
// coming back.
CFStringRef ADMServiceURI::stringRepresentation() const {
    doesNotRecognizeSelector(QV_SEL("stringRepresentation"));
}

CFURLRef ADMServiceURI::URLRepresentation() const {
    doesNotRecognizeSelector(QV_SEL("URLRepresentation"));
}

// This and the other factories return autoreleased objects. With a null scheme the plain URI is
// built, otherwise the universal form under that scheme.
ADMServiceURI* ADMServiceURI::USBServiceURIWithProductName(CFStringRef product, CFStringRef vendor,
                                                           CFStringRef serialNumber, CFStringRef scheme) {
    return NSAutorelease(
        ADMServiceURIImp::alloc()->initWithUSBProductName(product, vendor, serialNumber, scheme));
}

ADMServiceURI* ADMServiceURI::bonjourServiceURIWithServiceName(CFStringRef name, CFStringRef type,
                                                               CFStringRef domain, CFStringRef scheme) {
    return NSAutorelease(ADMServiceURIImp::alloc()->initWithBonjourServiceName(name, type, domain, scheme));
}

ADMServiceURI* ADMServiceURI::networkServiceURIWithHostName(CFStringRef hostName, CFStringRef scheme) {
    return NSAutorelease(ADMServiceURIImp::alloc()->initWithHostName(hostName, scheme));
}

ADMServiceURI* ADMServiceURI::networkServiceURIWithIPAddress(CFStringRef address, CFStringRef scheme) {
    return NSAutorelease(ADMServiceURIImp::alloc()->initWithIPAddress(address, scheme));
}

// The other initializers all end here. Text that is null or no valid URL releases the object and
// returns null, so a returned object always holds a URL.
ADMServiceURIImp* ADMServiceURIImp::initWithString(CFStringRef text) {
    CFURLRef url = text ? CFURLCreateWithString(nullptr, text, nullptr) : nullptr;
    if (url == nullptr) {
        release();
        return nullptr;
    }
    // Takes over the reference from CFURLCreateWithString without retaining it again, so it must
    // not be released here.
    url_ = NSRef<CFURLRef>::adopt(url);
    return this;
}

ADMServiceURIImp* ADMServiceURIImp::initWithUSBProductName(CFStringRef product, CFStringRef vendor,
                                                           CFStringRef serialNumber, CFStringRef scheme) {
    if (product == nullptr || vendor == nullptr || serialNumber == nullptr) {
        release();
        return nullptr;
    }
    // Holds the temporary strings of this initializer. They are freed on return, after
    // initWithString has built the URL from them. The object itself is not in the pool, so the
    // caller keeps its reference.
    NSAutoreleasePool pool;
    // Builds the same text as the generator does for a USB service info, so a change to the format
    // has to be made in both places and fit parseUSB and parseUniversalURI.
    CFStringRef text =
        scheme ? Format(CFSTR("%@://%@/v=%@&%@=%@&%@=%@&%@=%@&%@=%@"), scheme, kDMUniversalURIToken,
                        kDMUniversalURIVersion, kConnectionTypeProp, kUSBConnectionType, kVendorNameProp,
                        vendor, kModelNameProp, Encoded(product), kSerialNumberParam, Encoded(serialNumber))
               : Format(CFSTR("usb://%@/%@?serial=%@"), vendor, Encoded(product), Encoded(serialNumber));
    return initWithString(text);
}

ADMServiceURIImp* ADMServiceURIImp::initWithBonjourServiceName(CFStringRef name, CFStringRef type,
                                                               CFStringRef domain, CFStringRef scheme) {
    if (name == nullptr) {
        release();
        return nullptr;
    }
    NSAutoreleasePool pool;
    // Each missing value gets its own default in both forms, so a type given without a domain is
    // kept.
    CFStringRef t = type ? type : kDefaultBonjourType;
    CFStringRef d = domain ? domain : kDefaultBonjourDomain;
    CFStringRef text = nullptr;
    if (scheme != nullptr) {
        text = Format(CFSTR("%@://%@/v=%@&%@=%@&%@=%@&%@=%@&%@=%@"), scheme, kDMUniversalURIToken,
                      kDMUniversalURIVersion, kConnectionTypeProp, kRendezvousConnectionType,
                      kBonjourServiceNameParam, Encoded(name), kBonjourServiceTypeParam, t,
                      kBonjourServiceDomainParam, d);
    } else {
        CFStringRef prefix = DMGetLocalSysVersion() < 0x1060 ? CFSTR("mdns://") : CFSTR("dnssd://");
        text = Format(CFSTR("%@%@.%@%@%@"), prefix, Encoded(name), t, d, kDMBiDi);
    }
    return initWithString(text);
}

ADMServiceURIImp* ADMServiceURIImp::initWithHostName(CFStringRef hostName, CFStringRef scheme) {
    if (hostName == nullptr) {
        release();
        return nullptr;
    }
    NSAutoreleasePool pool;
    // The text is filed under the host name key without testing whether it is an address;
    // initWithIPAddress is the one that handles IPv6.
    CFStringRef text = scheme ? Format(CFSTR("%@://%@/v=%@&%@=%@&%@=%@"), scheme, kDMUniversalURIToken,
                                       kDMUniversalURIVersion, kConnectionTypeProp, kSocketConnectionType,
                                       kHostNameParam, hostName)
                              : Format(CFSTR("socket://%@%@"), hostName, kDMBiDi);
    return initWithString(text);
}

ADMServiceURIImp* ADMServiceURIImp::initWithIPAddress(CFStringRef address, CFStringRef scheme) {
    if (address == nullptr) {
        release();
        return nullptr;
    }
    NSAutoreleasePool pool;
    bool ipv6 = com_qv_dmf_isIPv6Adress(address);
    // Only an IPv6 address can carry a zone, so an IPv4 address is passed on as it is. The escaped
    // text serves both forms, while the brackets are added only in the plain one.
    CFStringRef written = ipv6 ? EscapedZone(address) : address;
    CFStringRef text = nullptr;
    if (scheme != nullptr) {
        text = Format(CFSTR("%@://%@/v=%@&%@=%@&%@=%@"), scheme, kDMUniversalURIToken, kDMUniversalURIVersion,
                      kConnectionTypeProp, kSocketConnectionType, kIPAddressParam, written);
    } else if (ipv6) {
        text = Format(CFSTR("socket://[%@]%@"), written, kDMBiDi);
    } else {
        text = Format(CFSTR("socket://%@%@"), written, kDMBiDi);
    }
    return initWithString(text);
}

// The string belongs to the URL, so it must not be released and is valid only while the URL lives.
CFStringRef ADMServiceURIImp::stringRepresentation() const {
    return url_ ? CFURLGetString(url_) : nullptr;
}

bool ADMServiceURIImp::isEqual(id other) const {
    auto* o = NSObjectCast<ADMServiceURIImp>(other);
    // Both sides need a URL: an object without one is equal to nothing.
    return o != nullptr && url_ && o->url_ && CFEqual(url_, o->url_);
}

CFHashCode ADMServiceURIImp::hash() const {
    // Built on the same URL that isEqual() compares, so equal objects have equal hashes, as sets
    // and dictionary keys require.
    return url_ ? CFHash(url_) : 0;
}

CFStringRef ADMServiceURIImp::copyDescription() const {
    // Follows the copy rule: the caller owns the result and releases it, unlike that of
    // stringRepresentation().
    return CFStringCreateCopy(nullptr, url_ ? CFURLGetString(url_) : CFSTR(""));
}
