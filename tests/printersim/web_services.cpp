// The device's web side: its configuration resources over HTTP and HTTPS (cpp-httplib), as the Core
// plug-in DMWebServices speaks them (devicemodel/plugins/webservices/src/DMWebServices.cpp lists
// them), and the web printing configuration document "/Cirrel/CirrelConfigDyn.xml" with its printer
// id. Started only when the scenario has "WebServices"; HTTPS only with a certificate and key.
//
// Options: --http-port N (80), --https-port N (443), --tls-cert FILE, --tls-key FILE.
// Scenario "WebServices" (dictionary):
//   "Offline" (boolean): nothing listens.
//   "Features": {NAME: {"Supported", "Enabled"}}: the feature settings (others answer 404).
//   "Proxy": {"Capabilities": {KEY: {"Supported", "ReadOnly", "RangeLength"}}, "Values": {KEY: value}}:
//            every key supported and writable when missing; a PUT merges its changes into the values
//            (a password is kept but never read back).
//   "Registration": {"Registered" (false): registered already; "Statuses" ([1]): the status answers
//            after a registration, in order, the last one repeated; "NeedsProxy" (false): a
//            registration is refused (503) until the proxy is on with a server name}.
//            Before any registration the status is 1 when registered, else 0.
//   "UpdateCheck": {"States" ([2]): the states of the check and of the status reads that follow, in
//            order, the last one repeated; "ErrorCode" (0)}.
//   "PrinterID": the printer id of the configuration document; "ConfigDyn": the whole document instead.
//   "WebServicesURL": the web-services address.
//   "Answers": {"METHOD PATH": {"Status": n, "Delay": seconds, "Times": n (all when missing or 0)}}:
//            scripted answers before the resource's own; "Status" 0 waits "Delay" (10 s) and answers 503.
// Each request is kept as {"Web": "METHOD PATH", "Secure": bool, "Body": the property list sent}.

#include "Sim.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace printersim {
namespace {

struct WebState {
    int httpPort = 80, httpsPort = 443;
    std::string cert, key;
    Dict features = nullptr;
    Dict proxyValues = nullptr;
    CFDictionaryRef proxyCapabilities = nullptr;
    bool registered = false;
    bool registering = false;
    size_t statusIndex = 0;
    size_t updateIndex = 0;
    std::map<std::string, long> answered; // scripted answers used, by "METHOD PATH"
};

WebState& State() {
    static WebState state;
    return state;
}

CFDictionaryRef Web() {
    return DictAt(TheSim().scenario, CFSTR("WebServices"));
}

std::string Option(const std::string& name, const std::string& fallback) {
    for (const auto& [k, v] : TheSim().options) {
        if (k == name) {
            return v;
        }
    }
    return fallback;
}

std::string XML(CFPropertyListRef plist) {
    CFDataRef data = CFPropertyListCreateData(nullptr, plist, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    std::string s(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<size_t>(CFDataGetLength(data)));
    CFRelease(data);
    return s;
}

CFDictionaryRef CopyBody(const std::string& body) {
    if (body.empty()) {
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(body.data()), static_cast<CFIndex>(body.size()));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    if (plist && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

long LongOf(CFTypeRef v, long fallback) {
    long n = fallback;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    }
    return n;
}

double DoubleOf(CFTypeRef v, double fallback) {
    double n = fallback;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &n);
    }
    return n;
}

// The entry at index of a list of numbers, the last one past its end.
long Nth(CFArrayRef list, size_t index, long fallback) {
    if (list == nullptr || CFArrayGetCount(list) == 0) {
        return fallback;
    }
    CFIndex i = std::min<CFIndex>(static_cast<CFIndex>(index), CFArrayGetCount(list) - 1);
    return LongOf(CFArrayGetValueAtIndex(list, i), fallback);
}

void Plist(httplib::Response& res, CFPropertyListRef plist) {
    res.status = 200;
    res.set_content(XML(plist), "application/xml");
}

void Keep(const httplib::Request& req, bool secure) {
    Dict record = NewDict();
    Put(record, CFSTR("Web"), Str(req.method + " " + req.path));
    Set(record, CFSTR("Secure"), secure ? kCFBooleanTrue : kCFBooleanFalse);
    if (CFDictionaryRef body = CopyBody(req.body)) {
        Put(record, CFSTR("Body"), body);
    }
    KeepReceived(record);
    CFRelease(record);
}

// A scripted answer for the request, when the scenario has one left: true when it answered.
bool Scripted(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.method + " " + req.path;
    CFDictionaryRef answer = nullptr;
    double delay = 0;
    long status = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(TheSim().lock);
        CFStringRef key = Str(name);
        answer = DictAt(DictAt(Web(), CFSTR("Answers")), key);
        CFRelease(key);
        if (answer == nullptr) {
            return false;
        }
        long times = LongOf(Get(answer, CFSTR("Times")), 0);
        long& used = State().answered[name];
        if (times > 0 && used >= times) {
            return false;
        }
        ++used;
        status = LongOf(Get(answer, CFSTR("Status")), 200);
        delay = DoubleOf(Get(answer, CFSTR("Delay")), status == 0 ? 10 : 0);
    }
    if (delay > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    }
    if (status == 200) {
        return false; // only late: the resource answers
    }
    res.status = status == 0 ? 503 : static_cast<int>(status);
    res.set_content("", "text/plain");
    return true;
}

bool ProxyIsOn() {
    WebState& s = State();
    CFTypeRef on = CFDictionaryGetValue(s.proxyValues, CFSTR("ProxyOn"));
    CFArrayRef names = ArrayAt(s.proxyValues, CFSTR("ServerNames"));
    bool named = names && CFArrayGetCount(names) > 0 && CFGetTypeID(CFArrayGetValueAtIndex(names, 0)) == CFStringGetTypeID() &&
                 CFStringGetLength(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, 0))) > 0;
    return on && CFGetTypeID(on) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(on)) && named;
}

std::string ConfigDyn() {
    CFDictionaryRef web = Web();
    std::string whole = StringAt(web, CFSTR("ConfigDyn"));
    if (!whole.empty()) {
        return whole;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ep:CirrelConfigDyn xmlns:ep=\"http://www.qv-imaging.example/schemas/cirrel/2009/04/09\" "
           "xmlns:dd=\"http://www.qv-imaging.example/schemas/dictionaries/2008/11/05\">\n"
           "  <dd:Version>1.0</dd:Version>\n"
           "  <ep:RegistrationState>" + std::string(State().registered ? "registered" : "unregistered") +
           "</ep:RegistrationState>\n"
           "  <ep:PrinterID>" + StringAt(web, CFSTR("PrinterID")) + "</ep:PrinterID>\n"
           "</ep:CirrelConfigDyn>\n";
}

void Routes(httplib::Server& server, bool secure) {
    auto wrap = [secure](auto handler) {
        return [secure, handler](const httplib::Request& req, httplib::Response& res) {
            Keep(req, secure);
            if (Scripted(req, res)) {
                return;
            }
            std::lock_guard<std::recursive_mutex> hold(TheSim().lock);
            handler(req, res);
        };
    };
    server.Get("/IoMgmt/ProxyConfig.plist", wrap([](const httplib::Request&, httplib::Response& res) {
        WebState& s = State();
        Dict d = NewDict();
        Set(d, CFSTR("Capabilities"), s.proxyCapabilities);
        Dict values = static_cast<Dict>(CFDictionaryCreateMutableCopy(nullptr, 0, s.proxyValues));
        CFDictionaryRemoveValue(values, CFSTR("Password"));
        Put(d, CFSTR("Values"), values);
        Plist(res, d);
        CFRelease(d);
    }));
    server.Put("/IoMgmt/ProxyConfig.plist", wrap([](const httplib::Request& req, httplib::Response& res) {
        CFDictionaryRef changes = CopyBody(req.body);
        if (changes == nullptr) {
            res.status = 400;
            return;
        }
        CFDictionaryApplyFunction(
            changes,
            [](const void* k, const void* v, void*) { CFDictionarySetValue(State().proxyValues, k, v); }, nullptr);
        CFRelease(changes);
        res.status = 200;
    }));
    server.Post("/Cirrel/Registration", wrap([](const httplib::Request&, httplib::Response& res) {
        WebState& s = State();
        if (BoolAt(DictAt(Web(), CFSTR("Registration")), CFSTR("NeedsProxy"), false) && !ProxyIsOn()) {
            res.status = 503; // the web printing server cannot be reached without the proxy
            return;
        }
        s.registering = true;
        s.statusIndex = 0;
        res.status = 200;
    }));
    server.Get("/Cirrel/RegistrationStatus.plist", wrap([](const httplib::Request&, httplib::Response& res) {
        WebState& s = State();
        long status = s.registered ? 1 : 0;
        if (s.registering) {
            status = Nth(ArrayAt(DictAt(Web(), CFSTR("Registration")), CFSTR("Statuses")), s.statusIndex++, 1);
            if (status == 1) {
                s.registered = true;
            }
        }
        Dict d = NewDict();
        Put(d, CFSTR("Status"), Num(status));
        Plist(res, d);
        CFRelease(d);
    }));
    server.Post("/Cirrel/InstructionPage", wrap([](const httplib::Request&, httplib::Response& res) { res.status = 200; }));
    server.Get("/Cirrel/WebServices.plist", wrap([](const httplib::Request&, httplib::Response& res) {
        Dict d = NewDict();
        Put(d, CFSTR("URL"), Str(StringAt(Web(), CFSTR("WebServicesURL"))));
        Plist(res, d);
        CFRelease(d);
    }));
    auto update = [](const httplib::Request&, httplib::Response& res) {
        WebState& s = State();
        CFDictionaryRef check = DictAt(Web(), CFSTR("UpdateCheck"));
        Dict d = NewDict();
        Put(d, CFSTR("State"), Num(Nth(ArrayAt(check, CFSTR("States")), s.updateIndex++, 2)));
        Put(d, CFSTR("ErrorCode"), Num(LongOf(Get(check, CFSTR("ErrorCode")), 0)));
        Plist(res, d);
        CFRelease(d);
    };
    server.Post("/FirmwareUpdate/Check", wrap([update](const httplib::Request& req, httplib::Response& res) {
        State().updateIndex = 0;
        update(req, res);
    }));
    server.Get("/FirmwareUpdate/Status.plist", wrap(update));
    server.Get(R"(/DevMgmt/Features/(\w+)\.plist)", wrap([](const httplib::Request& req, httplib::Response& res) {
        CFStringRef name = Str(req.matches[1]);
        CFDictionaryRef f = DictAt(State().features, name);
        CFRelease(name);
        if (f == nullptr) {
            res.status = 404;
            return;
        }
        Dict d = NewDict();
        Set(d, CFSTR("Supported"), BoolAt(f, CFSTR("Supported"), true) ? kCFBooleanTrue : kCFBooleanFalse);
        Set(d, CFSTR("Enabled"), BoolAt(f, CFSTR("Enabled"), false) ? kCFBooleanTrue : kCFBooleanFalse);
        Plist(res, d);
        CFRelease(d);
    }));
    server.Put(R"(/DevMgmt/Features/(\w+)\.plist)", wrap([](const httplib::Request& req, httplib::Response& res) {
        CFStringRef name = Str(req.matches[1]);
        CFDictionaryRef f = DictAt(State().features, name);
        CFDictionaryRef body = CopyBody(req.body);
        if (f == nullptr || body == nullptr || !BoolAt(f, CFSTR("Supported"), true)) {
            res.status = f == nullptr ? 404 : 400;
        } else {
            Dict changed = static_cast<Dict>(CFDictionaryCreateMutableCopy(nullptr, 0, f));
            Set(changed, CFSTR("Enabled"), BoolAt(body, CFSTR("Enabled"), false) ? kCFBooleanTrue : kCFBooleanFalse);
            Put(State().features, name, changed);
            res.status = 200;
        }
        CFRelease(name);
        if (body) {
            CFRelease(body);
        }
    }));
    server.Get("/Cirrel/CirrelConfigDyn.xml", wrap([](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content(ConfigDyn(), "text/xml");
    }));
}

Dict DefaultCapabilities() {
    Dict all = NewDict();
    for (CFStringRef key : {CFSTR("ServerNames"), CFSTR("Port"), CFSTR("UserName"), CFSTR("Password"), CFSTR("ProxyOn")}) {
        Dict c = NewDict();
        Set(c, CFSTR("Supported"), kCFBooleanTrue);
        Set(c, CFSTR("ReadOnly"), kCFBooleanFalse);
        Put(c, CFSTR("RangeLength"), Num(1));
        Put(all, key, c);
    }
    return all;
}

bool Start(Sim& sim) {
    CFDictionaryRef web = Web();
    if (web == nullptr || BoolAt(web, CFSTR("Offline"), false)) {
        return true;
    }
    WebState& s = State();
    s.httpPort = std::atoi(Option("http-port", "80").c_str());
    s.httpsPort = std::atoi(Option("https-port", "443").c_str());
    s.cert = Option("tls-cert", "");
    s.key = Option("tls-key", "");
    CFDictionaryRef features = DictAt(web, CFSTR("Features"));
    s.features = features ? CFDictionaryCreateMutableCopy(nullptr, 0, features) : NewDict();
    CFDictionaryRef proxy = DictAt(web, CFSTR("Proxy"));
    CFDictionaryRef values = DictAt(proxy, CFSTR("Values"));
    s.proxyValues = values ? CFDictionaryCreateMutableCopy(nullptr, 0, values) : NewDict();
    CFDictionaryRef caps = DictAt(proxy, CFSTR("Capabilities"));
    s.proxyCapabilities = caps ? CFDictionaryCreateCopy(nullptr, caps) : DefaultCapabilities();
    s.registered = BoolAt(DictAt(web, CFSTR("Registration")), CFSTR("Registered"), false);

    auto* http = new httplib::Server();
    Routes(*http, false);
    if (!http->bind_to_port(sim.address.c_str(), s.httpPort)) {
        std::perror("printersim: web port");
        return false;
    }
    std::thread([http] { http->listen_after_bind(); }).detach();
    if (!s.cert.empty() && !s.key.empty()) {
        auto* https = new httplib::SSLServer(s.cert.c_str(), s.key.c_str());
        if (!https->is_valid()) {
            std::fprintf(stderr, "printersim: the certificate or key cannot be read\n");
            return false;
        }
        Routes(*https, true);
        if (!https->bind_to_port(sim.address.c_str(), s.httpsPort)) {
            std::perror("printersim: secure web port");
            return false;
        }
        std::thread([https] { https->listen_after_bind(); }).detach();
    }
    return true;
}

[[maybe_unused]] const bool registered = RegisterService("web services", Start);

} // namespace
} // namespace printersim
