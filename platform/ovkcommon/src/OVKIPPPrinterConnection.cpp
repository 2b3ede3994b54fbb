// The printer connection over IPP (libcups).

#include <ovkcommon/OVKConstants.h>
#include <ovkcommon/OVKDeviceImageTool.h>
#include <ovkcommon/OVKPrinterConnection.h>

#include "OVKSupport.h"

#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

// Asks a printer about its state and identity over IPP, either at its own ipp or ipps address or
// through the CUPS queue that prints to it. The two factory functions settle the target (host,
// port, resource, printer URI). After that, queries go through request(), which copies the target
// under lock_, sends one Get-Printer-Attributes, lets ReadReading() fill an OVKDeviceReading and
// hands that to remember(). remember() caches the model and printer name, so modelName() and
// printerName() can later answer without the network, while isOnline(), deviceIDString() and
// serialNumber() ask again on each call.
const NSProtocol& OVKPrinterConnectionProtocol::protocol() {
    static const NSProtocol p("OVKPrinterConnectionProtocol", {},
                              {"modelName", "connectionType", "resolvedServiceInfo", "isOnline",
                               "deviceIDString", "serialNumber", "printerName"});
    return p;
}
QV_REGISTER_PROTOCOL(OVKPrinterConnectionProtocol, OVKPrinterConnectionProtocol::protocol());

const NSClass& OVKIPPPrinterConnection::classObject() {
    static const NSClass c = NSClass::make<OVKIPPPrinterConnection, NSObject>("OVKIPPPrinterConnection")
                                 .conformsTo(OVKPrinterConnectionProtocol::protocol());
    return c;
}
QV_REGISTER_CLASS(OVKIPPPrinterConnection);

namespace {

// Shared by all connections and atomic because setServiceInfoMaker() writes it without taking a
// lock. A connection reads it once, in its first resolvedServiceInfo(), so a maker set later does
// not reach connections that were already asked.
std::atomic<OVKIPPPrinterConnection::ServiceInfoMaker> gServiceInfoMaker{nullptr};

std::string Lower(std::string s) {
    // The parameter is unsigned char because tolower() is undefined for negative values, which a
    // plain char can hold for bytes above 0x7f.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The value of the first of the keys in an IEEE 1284 device ID ("KEY:value;"), letter case ignored.
std::string DeviceIDValue(const std::string& id, std::initializer_list<const char*> keys) {
    size_t pos = 0;
    while (pos < id.size()) {
        size_t end = id.find(';', pos);
        std::string pair = id.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t colon = pair.find(':');
        // A pair without a colon is skipped. Just the first colon splits, so a value may contain
        // colons itself.
        if (colon != std::string::npos) {
            std::string key = Lower(Trim(pair.substr(0, colon)));
            // The order of the ID decides, not the order of the keys: the first pair whose key is
            // any of them wins, even if its value is empty. For "MFG:X;MDL:Laser 100;" and the
            // keys MDL and MODEL, the pair at 0 fails, pos moves to 6, and "Laser 100" is
            // returned.
            for (const char* k : keys) {
                if (key == Lower(k)) {
                    return Trim(pair.substr(colon + 1));
                }
            }
        }
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
    return "";
}

int TypeOfScheme(const std::string& scheme) {
    std::string s = Lower(scheme);
    if (s == "usb") {
        return kOVKConnectionTypeUSB;
    }
    if (s == "bluetooth" || s == "bth" || s == "bt") {
        return kOVKConnectionTypeBluetooth;
    }
    // Any other scheme counts as network, and so does the empty one that SchemeOf() returns for a
    // text without a colon.
    return kOVKConnectionTypeNetwork;
}

std::string SchemeOf(const std::string& uri) {
    size_t colon = uri.find(':');
    return colon == std::string::npos ? std::string() : Lower(uri.substr(0, colon));
}

// A CUPS queue name as CUPS accepts them: printable, without space, "/", "#" and "\", at most 127 bytes.
bool PlausibleQueueName(const std::string& name) {
    if (name.empty() || name.size() > 127) {
        return false;
    }
    // Reading the bytes as unsigned lets UTF-8 names through: bytes from 0x80 up would be negative
    // as plain char and fail the test against the space.
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f || c == '/' || c == '#' || c == '\\') {
            return false;
        }
    }
    return true;
}

// "key=value;key=value" of a printer-supply or printer-input-tray value.
std::string PairValue(const std::string& text, const char* key) {
    std::string wanted = std::string(key) + "=";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(';', pos);
        std::string pair = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Unlike DeviceIDValue(), this compares with letter case and without trimming. The key
        // must start the pair, so "level" does not match "maxlevel=5". With "type=toner;level=30;"
        // and the key "level" the result is "30".
        if (pair.compare(0, wanted.size(), wanted) == 0) {
            return pair.substr(wanted.size());
        }
        if (end == std::string::npos) {
            break;
        }
        pos = end + 1;
    }
    return "";
}

int IntOr(const std::string& s, int otherwise) {
    if (s.empty()) {
        return otherwise;
    }
    char* stop = nullptr;
    long v = std::strtol(s.c_str(), &stop, 10);
    // The whole text must be a number, so "12x" gives the fallback, while "-3" passes. The bounds
    // also keep the later level * 100 within an int: 999999 * 100 is still below 2^31.
    return stop != nullptr && *stop == '\0' && v > -1000000 && v < 1000000 ? static_cast<int>(v) : otherwise;
}

std::vector<std::string> Strings(ipp_t* response, const char* name) {
    std::vector<std::string> out;
    ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    for (int i = 0; a != nullptr && i < ippGetCount(a); ++i) {
        // Values such as printer-supply come as octet strings, for which ippGetString() returns
        // null. They carry a length and need not end in a zero byte, hence the explicit size.
        if (ippGetValueTag(a) == IPP_TAG_STRING) {
            int length = 0;
            const void* bytes = ippGetOctetString(a, i, &length);
            out.emplace_back(bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(length))
                                   : "");
        } else {
            const char* s = ippGetString(a, i, nullptr);
            // A value without text still takes its place as an empty string. Callers pair up lists
            // by index, for instance marker-names with marker-types, and a dropped entry would
            // shift all the later ones.
            out.emplace_back(s ? s : "");
        }
    }
    return out;
}

std::vector<int> Integers(ipp_t* response, const char* name) {
    std::vector<int> out;
    ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO);
    for (int i = 0; a != nullptr && i < ippGetCount(a); ++i) {
        out.push_back(ippGetInteger(a, i));
    }
    return out;
}

std::string First(ipp_t* response, const char* name) {
    std::vector<std::string> v = Strings(response, name);
    return v.empty() ? std::string() : v.front();
}

// The supply types of printer-supply in the keywords of marker-types.
std::string MarkerTypeOfSupplyType(const std::string& t) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"toner", "toner"},
        {"tonerCartridge", "toner-cartridge"},
        {"wasteToner", "waste-toner"},
        {"ink", "ink"},
        {"inkCartridge", "ink-cartridge"},
        {"inkRibbon", "ink-ribbon"},
        {"wasteInk", "waste-ink"},
        {"opc", "opc"},
        {"developer", "developer"},
        {"fuser", "fuser"},
        {"wasteWater", "waste-water"},
        {"staples", "staples"},
        {"transferUnit", "transfer-unit"},
        {"cleanerUnit", "cleaner-unit"},
    };
    for (const auto& [supply, marker] : kTypes) {
        if (t == supply) {
            return marker;
        }
    }
    // camelCase to the keyword form.
    std::string out;
    // Supply types that are not in the table are converted letter by letter, for example
    // "coronaWire" to "corona-wire".
    for (char c : t) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '-';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

// Appends to the lists in r without clearing them, so r must be fresh; readDeviceStatus() resets
// its argument for this reason. Attributes that were not requested or not answered leave their
// strings and lists empty, and markersKnown and traysKnown are set just when the response carried
// such data. The texts are copied, so the response may be deleted afterwards.
void ReadReading(ipp_t* response, OVKDeviceReading& r) {
    ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    r.printerState = state != nullptr ? ippGetInteger(state, 0) : OVKDeviceReading::kStateUnknown;
    for (const std::string& reason : Strings(response, "printer-state-reasons")) {
        std::string k = reason;
        bool error = false;
        for (const char* suffix : {"-report", "-warning", "-error"}) {
            size_t n = std::strlen(suffix);
            // The severity suffix is cut off so that callers can compare bare keywords:
            // "offline-report" becomes "offline", and "media-empty-error" becomes "media-empty"
            // and is also listed in errorReasons. A reason that consists of nothing but a suffix
            // is left whole, and at most one suffix is removed.
            if (k.size() > n && k.compare(k.size() - n, n, suffix) == 0) {
                error = std::strcmp(suffix, "-error") == 0;
                k.resize(k.size() - n);
                break;
            }
        }
        // IPP reports "none" when there is no reason at all, so it must not show up as one.
        if (k.empty() || k == "none") {
            continue;
        }
        r.stateReasons.push_back(k);
        if (error) {
            r.errorReasons.push_back(k);
        }
    }
    r.deviceID = First(response, "printer-device-id");
    r.makeAndModel = First(response, "printer-make-and-model");
    r.printerName = First(response, "printer-info");
    if (r.printerName.empty()) {
        r.printerName = First(response, "printer-name");
    }
    r.serialNumber = First(response, "printer-serial-number");
    // Without the attribute of its own, the serial number is looked for in the device ID. This is
    // why serialNumber() requests printer-device-id as well.
    if (r.serialNumber.empty()) {
        r.serialNumber = DeviceIDValue(r.deviceID, {"SN", "SERN", "SERIALNUMBER"});
    }
    r.iconURIs = Strings(response, "printer-icons");

    // Consumables: CUPS's marker attributes, else the standard printer-supply.
    std::vector<std::string> names = Strings(response, "marker-names");
    if (!names.empty()) {
        std::vector<std::string> types = Strings(response, "marker-types");
        std::vector<std::string> colors = Strings(response, "marker-colors");
        std::vector<int> levels = Integers(response, "marker-levels");
        std::vector<int> lows = Integers(response, "marker-low-levels");
        r.markersKnown = true;
        // marker-names sets the count, and the other lists may be shorter. A missing level becomes
        // -2 and a missing low level -1, neither of which can be mistaken for a real level of 0.
        // At most 64 markers are taken, whatever the printer sends.
        for (size_t i = 0; i < names.size() && i < 64; ++i) {
            OVKDeviceReading::Marker m;
            m.name = names[i];
            m.type = i < types.size() ? types[i] : "";
            m.color = i < colors.size() ? colors[i] : "";
            m.level = i < levels.size() ? levels[i] : -2;
            m.lowLevel = i < lows.size() ? lows[i] : -1;
            // Types starting with "waste-" are containers that fill up, so their level has the
            // opposite sense to that of a toner or ink.
            m.receptacle = m.type.compare(0, 6, "waste-") == 0;
            r.markers.push_back(m);
        }
    } else if (ippFindAttribute(response, "printer-supply", IPP_TAG_ZERO) != nullptr) {
        std::vector<std::string> supplies = Strings(response, "printer-supply");
        std::vector<std::string> descriptions = Strings(response, "printer-supply-description");
        r.markersKnown = true;
        for (size_t i = 0; i < supplies.size() && i < 64; ++i) {
            const std::string& s = supplies[i];
            OVKDeviceReading::Marker m;
            m.type = MarkerTypeOfSupplyType(PairValue(s, "type"));
            m.name = i < descriptions.size() ? descriptions[i] : "";
            m.colorant = PairValue(s, "colorantname");
            if (m.colorant == "unknown" || m.colorant == "none") {
                m.colorant.clear();
            }
            int level = IntOr(PairValue(s, "level"), -2);
            int max = IntOr(PairValue(s, "maxcapacity"), -2);
            // Brings levels to percent where a capacity is known: level 1200 of maxcapacity 4000
            // gives 1200 * 100 / 4000 = 30. Values already in percent stay as they are, and so do
            // negative levels, which are codes and not amounts. The test max > 0 also prevents a
            // division by zero.
            m.level = level >= 0 && max > 0 && PairValue(s, "unit") != "percent" ? level * 100 / max : level;
            m.receptacle = PairValue(s, "class") == "receptacleThatIsFilled";
            r.markers.push_back(m);
        }
    }

    // Trays: printer-input-tray, else the sources of the loaded media.
    std::vector<std::string> trays = Strings(response, "printer-input-tray");
    if (!trays.empty()) {
        r.traysKnown = true;
        for (const std::string& t : trays) {
            OVKDeviceReading::Tray tray;
            tray.name = PairValue(t, "name");
            tray.level = IntOr(PairValue(t, "level"), -2);
            tray.maxCapacity = IntOr(PairValue(t, "maxcapacity"), -2);
            // The entry "auto" stands for automatic selection and not for a tray, so it is left
            // out along with nameless ones. The limit of 32 bounds what a printer can make us
            // store.
            if (!tray.name.empty() && tray.name != "auto" && r.trays.size() < 32) {
                r.trays.push_back(tray);
            }
        }
    } else if (ipp_attribute_t* ready =
                   ippFindAttribute(response, "media-col-ready", IPP_TAG_BEGIN_COLLECTION)) {
        r.traysKnown = true;
        for (int i = 0; i < ippGetCount(ready) && r.trays.size() < 32; ++i) {
            ipp_t* col = ippGetCollection(ready, i);
            ipp_attribute_t* source = col ? ippFindAttribute(col, "media-source", IPP_TAG_ZERO) : nullptr;
            const char* name = source ? ippGetString(source, 0, nullptr) : nullptr;
            // Several loaded media can name the same source, which must still yield one tray. The
            // linear search is cheap, as there are at most 32 trays.
            if (name != nullptr &&
                std::none_of(r.trays.begin(), r.trays.end(),
                             [&](const OVKDeviceReading::Tray& t) { return t.name == name; })) {
                OVKDeviceReading::Tray tray;
                tray.name = name;
                tray.level = -3; // media is loaded there
                r.trays.push_back(tray);
            }
        }
    }
}

// Names every attribute that ReadReading() looks up. When ReadReading() learns a new one it must
// be added here too, or readDeviceStatus() will not request it.
const std::vector<const char*> kStatusAttributes = {
    "printer-state",          "printer-state-reasons", "printer-device-id",
    "printer-make-and-model", "printer-info",          "printer-name",
    "printer-serial-number",  "printer-icons",         "marker-names",
    "marker-types",           "marker-colors",         "marker-levels",
    "marker-low-levels",      "printer-supply",        "printer-supply-description",
    "printer-input-tray",     "media-col-ready",
};

} // namespace

OVKIPPPrinterConnection::OVKIPPPrinterConnection() = default;
OVKIPPPrinterConnection::~OVKIPPPrinterConnection() = default;

void OVKIPPPrinterConnection::setServiceInfoMaker(ServiceInfoMaker maker) {
    gServiceInfoMaker = maker;
}

void OVKIPPPrinterConnection::setRequestTimeout(double seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    // Zero, negative and NaN values fall back to 5 seconds. The value applies from the next
    // request() on; the factory functions connect with their own fixed 5000 ms.
    timeout_ = seconds > 0 ? seconds : 5.0;
}

bool OVKIPPPrinterConnection::TargetForURI(const std::string& uri, Target& out) {
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    // Failures are below HTTP_URI_STATUS_OK and mere warnings above it, so a URI with an unknown
    // scheme passes here and is turned away by the scheme test. out is not touched until all tests
    // have passed.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass, sizeof userpass,
                        host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
        return false;
    }
    std::string s = Lower(scheme);
    // A host that begins with "/" is the path of a local socket and not a network address.
    if ((s != "ipp" && s != "ipps") || host[0] == '\0' || host[0] == '/') {
        return false;
    }
    out.host = host;
    out.port = port > 0 ? port : 631;
    out.encrypt = s == "ipps";
    out.resource = resource[0] ? resource : "/";
    out.printerURI = uri;
    return true;
}

OVKIPPPrinterConnection* OVKIPPPrinterConnection::connectionWithDeviceURI(CFStringRef uriText,
                                                                          CFStringRef* why) {
    std::string uri = qv::cf::UTF8(uriText);
    auto fail = [why](const std::string& text) -> OVKIPPPrinterConnection* {
        if (why != nullptr) {
            *why = ovk::String(text);
        }
        return nullptr;
    };
    if (uri.empty() || uri.size() > 1023) {
        return fail("No device URI was given.");
    }
    // The NSRef owns the new object, so the early returns below release it. On success, release()
    // gives that reference up to NSAutorelease(), and the caller gets an object it does not own.
    NSRef<OVKIPPPrinterConnection*> c = NSRef<OVKIPPPrinterConnection*>::adopt(alloc());
    c->deviceURI_ = ovk::String(uri);
    c->connectionType_ = TypeOfScheme(SchemeOf(uri));
    if (TargetForURI(uri, c->target_)) {
        return NSAutorelease(c.release());
    }
    // Another kind of device: through the CUPS queue that prints to it.
    http_t* http =
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
    std::string queue;
    if (http != nullptr) {
        ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
        const char* wanted[] = {"printer-name", "device-uri"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                      wanted);
        // cupsDoRequest() frees the request itself, so just the response is deleted below. It can
        // be null, which ippDelete() accepts.
        ipp_t* response = cupsDoRequest(http, request, "/");
        // One group of attributes per queue: the name comes before the device URI.
        std::string name;
        for (ipp_attribute_t* a = response ? ippFirstAttribute(response) : nullptr; a != nullptr;
             a = ippNextAttribute(response)) {
            // Groups are divided by attributes without a name. Clearing the name there keeps one
            // queue's name from being paired with the device URI of the next.
            if (ippGetGroupTag(a) != IPP_TAG_PRINTER || ippGetName(a) == nullptr) {
                name.clear();
                continue;
            }
            if (std::strcmp(ippGetName(a), "printer-name") == 0) {
                const char* n = ippGetString(a, 0, nullptr);
                name = n ? n : "";
            } else if (std::strcmp(ippGetName(a), "device-uri") == 0 && queue.empty()) {
                const char* d = ippGetString(a, 0, nullptr);
                // The match is exact, letter case included. If several queues print to the device,
                // the first one listed is taken.
                if (d != nullptr && uri == d && !name.empty()) {
                    queue = name;
                }
            }
        }
        ippDelete(response);
        httpClose(http);
    }
    if (queue.empty()) {
        return fail("No print queue prints to " + uri + ", and the device cannot be asked itself.");
    }
    OVKIPPPrinterConnection* byQueue = connectionWithQueueName(ovk::String(queue), why);
    if (byQueue != nullptr) {
        // The queue's factory has stored the URI that CUPS reported; the connection keeps the one
        // the caller gave.
        byQueue->deviceURI_ = ovk::String(uri);
    }
    return byQueue;
}

OVKIPPPrinterConnection* OVKIPPPrinterConnection::connectionWithQueueName(CFStringRef queueText,
                                                                          CFStringRef* why) {
    std::string queue = qv::cf::UTF8(queueText);
    auto fail = [why](const std::string& text) -> OVKIPPPrinterConnection* {
        if (why != nullptr) {
            *why = ovk::String(text);
        }
        return nullptr;
    };
    // The name goes unchanged into the resource path "/printers/" + queue, so a "/" or "#" must
    // not get that far.
    if (!PlausibleQueueName(queue)) {
        return fail("\"" + queue + "\" is not the name of a print queue.");
    }
    NSRef<OVKIPPPrinterConnection*> c = NSRef<OVKIPPPrinterConnection*>::adopt(alloc());
    c->queueName_ = ovk::String(queue);
    Target& t = c->target_;
    t.host = cupsServer();
    t.port = ippPort();
    t.encrypt = false;
    t.resource = "/printers/" + queue;
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    t.printerURI = uri;
    // The queue's device: an IPP device is asked itself.
    http_t* http =
        httpConnect2(t.host.c_str(), t.port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
    std::string device, model;
    bool known = false;
    if (http != nullptr) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        const char* wanted[] = {"device-uri", "printer-make-and-model"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                      wanted);
        ipp_t* response = cupsDoRequest(http, request, t.resource.c_str());
        // IPP success codes run from 0 to IPP_STATUS_OK_EVENTS_COMPLETE, so answers that merely
        // ignored some attributes count as well. An unreachable server leaves known false and ends
        // in the same failure as an unknown queue.
        known = response != nullptr && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
        if (known) {
            device = First(response, "device-uri");
            model = First(response, "printer-make-and-model");
        }
        ippDelete(response);
        httpClose(http);
    }
    if (!known) {
        return fail("There is no print queue \"" + queue + "\".");
    }
    c->deviceURI_ = ovk::String(device);
    c->connectionType_ = TypeOfScheme(SchemeOf(device));
    Target direct;
    if (TargetForURI(device, direct)) {
        c->target_ = direct;
    } else {
        // With the model set here, modelName() needs no request, and remember() leaves it alone.
        // For a directly asked device model_ stays empty until the first answer.
        c->model_ = model;
    }
    return NSAutorelease(c.release());
}

bool OVKIPPPrinterConnection::request(const std::vector<const char*>& attributes, OVKDeviceReading& out) {
    Target t;
    double timeout;
    {
        // The lock covers just the copying. The network exchange can take seconds, and remember()
        // locks the same non-recursive mutex at the end, so holding it across the call would
        // deadlock.
        std::lock_guard<std::mutex> guard(lock_);
        t = target_;
        timeout = timeout_;
    }
    http_encryption_t encryption = t.encrypt ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
    if (queueName_) {
        encryption = cupsEncryption();
    }
    http_t* http = httpConnect2(t.host.c_str(), t.port, nullptr, AF_UNSPEC, encryption, 1,
                                static_cast<int>(timeout * 1000), nullptr);
    if (http == nullptr) {
        return false;
    }
    // The timeout given to httpConnect2() covers connecting, in milliseconds (2.5 seconds become
    // 2500). This one, in seconds, covers the waits for data afterwards, so a call can last longer
    // than timeout_ in total.
    httpSetTimeout(http, timeout, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, t.printerURI.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(attributes.size()), nullptr, attributes.data());
    ipp_t* response = cupsDoRequest(http, request, t.resource.c_str());
    // cupsLastError() tells of the thread's latest CUPS request, so it has to be read before
    // another one is made. On failure out is left unchanged.
    bool ok = response != nullptr && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (ok) {
        ReadReading(response, out);
    }
    ippDelete(response);
    httpClose(http);
    if (ok) {
        remember(out);
    }
    return ok;
}

void OVKIPPPrinterConnection::remember(const OVKDeviceReading& r) {
    std::string model = DeviceIDValue(r.deviceID, {"MDL", "MODEL"});
    if (model.empty()) {
        model = r.makeAndModel;
    }
    bool newIcons = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The first model learned is kept for the life of the connection, whereas the printer name
        // follows the latest reading that has one.
        if (model_.empty() && !model.empty()) {
            model_ = model;
        }
        if (!r.printerName.empty()) {
            printerName_ = r.printerName;
        }
        // True for each reading that carries icon URIs once a model is known, not just when the
        // icons have changed. The model is needed because the icons are filed under it.
        newIcons = !r.iconURIs.empty() && !model_.empty();
        // Taken over under the lock, so that the code below uses the stored model, which can
        // differ from the one in this reading.
        model = model_;
    }
    if (newIcons) {
        NSAutoreleasePool pool;
        CFMutableArrayRef urls = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const std::string& u : r.iconURIs) {
            CFArrayAppendValue(urls, ovk::String(u));
        }
        OVKDeviceImageTool::sharedTool()->setIconURLsForModel(ovk::String(model), urls,
                                                              ovk::String(target_.host));
        CFRelease(urls);
    }
}

bool OVKIPPPrinterConnection::throughQueue() const {
    // queueName_ alone does not decide it, because a queue with an IPP device has had its target
    // replaced. The count 10 is the length of "/printers/".
    return queueName_ && target_.resource.compare(0, 10, "/printers/") == 0;
}

bool OVKIPPPrinterConnection::readDeviceStatus(OVKDeviceReading& reading) {
    reading = OVKDeviceReading();
    return request(kStatusAttributes, reading);
}

CFStringRef OVKIPPPrinterConnection::modelName() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!model_.empty()) {
            return ovk::String(model_);
        }
    }
    OVKDeviceReading r;
    // The result is not checked because the answer arrives through remember(), which fills model_.
    // If the request fails, model_ stays empty and null is returned. The name attributes are
    // requested along with it so that a later printerName() can be served from the cache.
    request({"printer-device-id", "printer-make-and-model", "printer-info", "printer-name"}, r);
    std::lock_guard<std::mutex> guard(lock_);
    return model_.empty() ? nullptr : ovk::String(model_);
}

int OVKIPPPrinterConnection::connectionType() {
    // Needs no lock: the factory functions set the type before the connection is handed out, and
    // nothing here changes it later.
    return connectionType_;
}

NSObject* OVKIPPPrinterConnection::resolvedServiceInfo() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!serviceInfoMade_) {
        // Set before the maker is tried, so a missing maker or a null result is final and is not
        // tried again.
        serviceInfoMade_ = true;
        ServiceInfoMaker maker = gServiceInfoMaker;
        if (maker != nullptr && deviceURI_ && CFStringGetLength(deviceURI_) > 0) {
            // The maker must return a reference that the caller owns, since adopt() takes it over
            // without retaining. It runs with lock_ held, so it must not call methods of this
            // connection that take the lock.
            serviceInfo_ = NSRef<NSObject*>::adopt(maker(deviceURI_));
        }
    }
    return serviceInfo_.get();
}

bool OVKIPPPrinterConnection::isOnline() {
    OVKDeviceReading r;
    // For a device asked directly, any successful answer means online. CUPS, however, answers for
    // its queues even when the device is gone, so there the reasons count too.
    if (!request({"printer-state", "printer-state-reasons"}, r)) {
        return false;
    }
    // A queue whose backend lost the device says so.
    return !throughQueue() ||
           std::find(r.stateReasons.begin(), r.stateReasons.end(), "offline") == r.stateReasons.end();
}

CFStringRef OVKIPPPrinterConnection::deviceIDString() {
    OVKDeviceReading r;
    if (!request(
            {"printer-device-id", "printer-make-and-model", "printer-state-reasons", "printer-serial-number"},
            r)) {
        return nullptr;
    }
    // The ID that CUPS holds for a queue says nothing about whether the device can be reached now,
    // so an offline one yields null.
    if (throughQueue() &&
        std::find(r.stateReasons.begin(), r.stateReasons.end(), "offline") != r.stateReasons.end()) {
        return nullptr;
    }
    // The substitute has the device ID form "MDL:Laser 100;", so code that parses device IDs, such
    // as DeviceIDValue(), can read it like a real one.
    if (r.deviceID.empty() && throughQueue() && !r.makeAndModel.empty()) {
        // CUPS knows the queue's model, not always the device's ID.
        return ovk::String("MDL:" + r.makeAndModel + ";");
    }
    return r.deviceID.empty() ? nullptr : ovk::String(r.deviceID);
}

CFStringRef OVKIPPPrinterConnection::serialNumber() {
    OVKDeviceReading r;
    if (!request({"printer-serial-number", "printer-device-id"}, r) || r.serialNumber.empty()) {
        return nullptr;
    }
    return ovk::String(r.serialNumber);
}

CFStringRef OVKIPPPrinterConnection::printerName() {
    // A connection made for a queue is known by the queue's name, without a request, even when the
    // device itself would report another.
    if (queueName_) {
        return ovk::String(qv::cf::UTF8(queueName_.get()));
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!printerName_.empty()) {
            return ovk::String(printerName_);
        }
    }
    OVKDeviceReading r;
    // As in modelName(), the result comes by way of remember(), and the model is fetched in the
    // same request.
    request({"printer-info", "printer-name", "printer-device-id", "printer-make-and-model"}, r);
    std::lock_guard<std::mutex> guard(lock_);
    return printerName_.empty() ? nullptr : ovk::String(printerName_);
}
