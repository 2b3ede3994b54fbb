// The tests' HTTP server: serves the files of a folder and scripted answers on the address it is given
// (the tests give loopback addresses only), and logs every request it receives.
//
//   qv_httpserver --address 127.A.B.C [--port N] [--root DIR] [--routes FILE] --log FILE
//
// It prints "listening PORT" on standard output once it accepts connections (port 0 or none: a free
// port). Every request is one line of the log, written when the request has been read, before any
// answer: method, request target as sent (path and query), the Range header and the Host header,
// separated by tabs ("-" for a missing header).
//
// The routes file is an XML property list, an array of dictionaries tried in order; it is read again
// whenever it changes. Keys:
//   "Path"            the path to answer (required), compared with the request's path as sent
//   "Query"           when present, the query as sent must be exactly this
//   "Times"           answers this many requests, then lets the later routes answer (0 or none: all)
//   "Status"          the HTTP status (200)
//   "Location"        a Location header (redirects)
//   "Headers"         further headers (a dictionary of texts)
//   "ContentType"     ("application/octet-stream")
//   "Body" / "File"   the body: a text, or a file (relative to the root, or absolute); none: empty
//   "Delay"           seconds to wait before the answer (a long one: a server that never answers)
//   "BytesPerSecond"  sends the body no faster than this
//   "CutAfter"        closes the connection after this many bytes of the body (the headers announce it
//                     whole)
// A request no route answers gets the root's file at its path (Range requests answered with 206), or
// 404.

#include <corefoundation/CoreFoundation.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Route {
    std::string path;
    std::optional<std::string> query;
    long times = 0;
    int status = 200;
    std::string location;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "application/octet-stream";
    std::optional<std::string> body;
    std::string file;
    double delay = 0;
    long bytesPerSecond = 0;
    long cutAfter = -1;
    long answered = 0; // requests answered so far
};

std::string gRoot;
std::string gRoutesPath;
int gLog = -1;
std::mutex gLock;
std::vector<Route> gRoutes;
struct stat gRoutesStat {};
bool gRoutesRead = false;

std::string Text(CFDictionaryRef d, const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue(d, k);
    CFRelease(k);
    return v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() ? qv::cf::UTF8(v) : std::string();
}
bool Has(CFDictionaryRef d, const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    bool has = CFDictionaryContainsKey(d, k);
    CFRelease(k);
    return has;
}
double Number(CFDictionaryRef d, const char* key, double fallback) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue(d, k);
    CFRelease(k);
    double n = fallback;
    if (v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberDoubleType, &n);
    }
    return n;
}

std::vector<Route> ReadRoutes(const std::string& path) {
    std::vector<Route> routes;
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()));
    CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) {
        if (list != nullptr) {
            CFRelease(list);
        }
        std::fprintf(stderr, "qv_httpserver: %s is no array of routes\n", path.c_str());
        return routes;
    }
    CFArrayRef array = static_cast<CFArrayRef>(list);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(array, i);
        if (CFGetTypeID(item) != CFDictionaryGetTypeID()) {
            continue;
        }
        CFDictionaryRef d = static_cast<CFDictionaryRef>(item);
        Route r;
        r.path = Text(d, "Path");
        if (Has(d, "Query")) {
            r.query = Text(d, "Query");
        }
        r.times = static_cast<long>(Number(d, "Times", 0));
        r.status = static_cast<int>(Number(d, "Status", 200));
        r.location = Text(d, "Location");
        if (Has(d, "ContentType")) {
            r.contentType = Text(d, "ContentType");
        }
        if (Has(d, "Body")) {
            r.body = Text(d, "Body");
        }
        r.file = Text(d, "File");
        r.delay = Number(d, "Delay", 0);
        r.bytesPerSecond = static_cast<long>(Number(d, "BytesPerSecond", 0));
        r.cutAfter = static_cast<long>(Number(d, "CutAfter", -1));
        CFStringRef hk = CFSTR("Headers");
        CFTypeRef h = CFDictionaryGetValue(d, hk);
        if (h != nullptr && CFGetTypeID(h) == CFDictionaryGetTypeID()) {
            CFDictionaryRef hd = static_cast<CFDictionaryRef>(h);
            CFIndex n = CFDictionaryGetCount(hd);
            std::vector<const void*> keys(n), values(n);
            CFDictionaryGetKeysAndValues(hd, keys.data(), values.data());
            for (CFIndex j = 0; j < n; ++j) {
                r.headers.emplace_back(qv::cf::UTF8(keys[j]), qv::cf::UTF8(values[j]));
            }
        }
        routes.push_back(std::move(r));
    }
    CFRelease(list);
    return routes;
}

// Reads the routes again when their file changed (gLock held).
void RefreshRoutes() {
    if (gRoutesPath.empty()) {
        return;
    }
    struct stat st {};
    if (stat(gRoutesPath.c_str(), &st) != 0) {
        return;
    }
    if (gRoutesRead && st.st_ino == gRoutesStat.st_ino && st.st_size == gRoutesStat.st_size &&
        st.st_mtim.tv_sec == gRoutesStat.st_mtim.tv_sec &&
        st.st_mtim.tv_nsec == gRoutesStat.st_mtim.tv_nsec) {
        return;
    }
    gRoutes = ReadRoutes(gRoutesPath);
    gRoutesStat = st;
    gRoutesRead = true;
}

std::string Header(const httplib::Request& req, const char* name) {
    return req.has_header(name) ? req.get_header_value(name) : "-";
}

void LogRequest(const httplib::Request& req) {
    std::string line =
        req.method + "\t" + req.target + "\t" + Header(req, "Range") + "\t" + Header(req, "Host") + "\n";
    std::lock_guard<std::mutex> hold(gLock);
    if (gLog >= 0) {
        ssize_t ignored = write(gLog, line.data(), line.size());
        (void)ignored;
    }
}

std::string RawPath(const httplib::Request& req) {
    return req.target.substr(0, req.target.find('?'));
}
std::string RawQuery(const httplib::Request& req) {
    size_t q = req.target.find('?');
    return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// A file under the root for a decoded request path; nothing for a path that leaves it.
std::optional<std::string> RootFile(const std::string& path) {
    if (gRoot.empty() || path.empty() || path[0] != '/') {
        return std::nullopt;
    }
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part == "..") {
            return std::nullopt;
        }
    }
    return gRoot + path;
}

// The body as a provider that keeps the route's pace and cut; the file is read in pieces.
struct Body {
    std::string text;
    int fd = -1;
    size_t length = 0;
    long bytesPerSecond = 0;
    long cutAfter = -1;
    ~Body() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

void Answer(httplib::Response& res, std::shared_ptr<Body> body, const std::string& contentType) {
    if (body->length == 0) {
        res.set_content("", contentType); // a provider of nothing would announce no length
        return;
    }
    res.set_content_provider(
        body->length, contentType, [body](size_t offset, size_t length, httplib::DataSink& sink) {
            size_t chunk = std::min<size_t>(length, 64 * 1024);
            if (body->bytesPerSecond > 0) {
                chunk = std::min<size_t>(chunk, std::max<long>(body->bytesPerSecond / 20, 1));
            }
            if (body->cutAfter >= 0) {
                if (offset >= static_cast<size_t>(body->cutAfter)) {
                    return false; // the connection closes mid-body
                }
                chunk = std::min<size_t>(chunk, body->cutAfter - offset);
            }
            std::string piece;
            if (body->fd >= 0) {
                piece.resize(chunk);
                ssize_t n = pread(body->fd, piece.data(), chunk, static_cast<off_t>(offset));
                if (n <= 0) {
                    return false;
                }
                piece.resize(static_cast<size_t>(n));
            } else {
                piece = body->text.substr(offset, chunk);
            }
            if (!sink.write(piece.data(), piece.size())) {
                return false;
            }
            if (body->bytesPerSecond > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(piece.size()) *
                                                                      1000000 / body->bytesPerSecond));
            }
            return true;
        });
}

std::shared_ptr<Body> FileBody(const std::string& path) {
    auto body = std::make_shared<Body>();
    body->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (body->fd < 0 || fstat(body->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    body->length = static_cast<size_t>(st.st_size);
    return body;
}

void Handle(const httplib::Request& req, httplib::Response& res) {
    LogRequest(req);
    std::optional<Route> route;
    {
        std::lock_guard<std::mutex> hold(gLock);
        RefreshRoutes();
        std::string path = RawPath(req), query = RawQuery(req);
        for (Route& r : gRoutes) {
            if (r.path != path || (r.query && *r.query != query) || (r.times > 0 && r.answered >= r.times)) {
                continue;
            }
            ++r.answered;
            route = r;
            break;
        }
    }
    if (!route) {
        std::optional<std::string> file = RootFile(req.path);
        std::shared_ptr<Body> body = file ? FileBody(*file) : nullptr;
        if (!body) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        Answer(res, body, "application/octet-stream");
        return;
    }
    if (route->delay > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(route->delay));
    }
    res.status = route->status;
    if (!route->location.empty()) {
        res.set_header("Location", route->location);
    }
    for (const auto& [name, value] : route->headers) {
        res.set_header(name, value);
    }
    std::shared_ptr<Body> body;
    if (!route->file.empty()) {
        body = FileBody(route->file[0] == '/' ? route->file : gRoot + "/" + route->file);
        if (!body) {
            res.status = 500;
            res.set_content("the route's file cannot be read\n", "text/plain");
            return;
        }
    } else {
        body = std::make_shared<Body>();
        body->text = route->body.value_or("");
        body->length = body->text.size();
    }
    body->bytesPerSecond = route->bytesPerSecond;
    body->cutAfter = route->cutAfter;
    Answer(res, body, route->contentType);
}

void Stop(int) {
    // Handlers may be waiting out a delay; the log is written line by line, so nothing is lost.
    _exit(0);
}

} // namespace

int main(int argc, char** argv) {
    std::string address, logPath;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--address") {
            address = value;
        } else if (name == "--port") {
            port = std::atoi(value.c_str());
        } else if (name == "--root") {
            gRoot = value;
        } else if (name == "--routes") {
            gRoutesPath = value;
        } else if (name == "--log") {
            logPath = value;
        } else {
            std::fprintf(stderr, "qv_httpserver: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (address.empty() || logPath.empty()) {
        std::fprintf(
            stderr,
            "usage: qv_httpserver --address ADDRESS [--port N] [--root DIR] [--routes FILE] --log FILE\n");
        return 2;
    }
    gLog = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (gLog < 0) {
        std::perror(logPath.c_str());
        return 1;
    }
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    std::signal(SIGPIPE, SIG_IGN);
    {
        std::lock_guard<std::mutex> hold(gLock);
        RefreshRoutes();
    }

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_keep_alive_max_count(100);
    server.Get(".*", Handle);
    server.Post(".*", Handle);
    server.Put(".*", Handle);
    server.Delete(".*", Handle);
    if (port > 0) {
        if (!server.bind_to_port(address, port)) {
            std::fprintf(stderr, "qv_httpserver: cannot listen on %s:%d\n", address.c_str(), port);
            return 1;
        }
    } else {
        port = server.bind_to_any_port(address);
        if (port <= 0) {
            std::fprintf(stderr, "qv_httpserver: cannot listen on %s\n", address.c_str());
            return 1;
        }
    }
    std::printf("listening %d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
