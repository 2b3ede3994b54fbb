/*
 * Runs a child process per HttpServer object and talks to it through a scratch folder that the
 * object owns. Route values become a property list file there, the child reports its port once on
 * standard output, and the log it writes is parsed back into Request values. A start that fails
 * throws nothing on account of the child: it leaves ready() false and the port 0, so check ready()
 * before using url(). The log is reread on each query, so results show what had been written by
 * then. Destruction ends the child first and then deletes the folder.
 */
#pragma once
// Starts the tests' HTTP server (qv_httpserver) on a loopback address of its own (127.x.y.z, so that
// tests running at once never meet) with scripted routes and a folder of files, and reads back the
// requests it logged. Tests that link the target qv_httpserver_test get QV_TEST_HTTPSERVER, the
// program's path.
//
//     httpservertest::HttpServer server({Route{.path = "/hop", .status = 302, .location = other.url("/")}},
//     dir); ASSERT_TRUE(server.ready());
//     ... server.url("/file.zip") ...
//     EXPECT_EQ(server.count("/file.zip"), 1u);

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// POSIX leaves it to the program to declare environ; the child is given this same environment.
extern char** environ;

namespace httpservertest {

// The last number is made odd by setting its lowest bit, so 6 becomes 7 and 254 becomes 255; it
// can't be 0.
inline std::string RandomLoopbackAddress() {
    std::random_device rd;
    std::uniform_int_distribution<int> d(1, 254);
    return "127." + std::to_string(d(rd)) + "." + std::to_string(d(rd)) + "." + std::to_string(d(rd) | 1);
}

// One scripted answer (see httpserver.cpp for the meaning of each field).
struct Route {
    // Designated initializers must follow the order of declaration, so moving a field breaks
    // callers that name several.
    std::string path = {};
    // Unset leaves the Query key out of the list, whereas "" writes an empty one; body makes the
    // same distinction.
    std::optional<std::string> query = {};
    long times = 0;
    int status = 200;
    std::string location = {};
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string contentType = {};
    std::optional<std::string> body = {};
    std::string file = {};
    double delay = 0;
    long bytesPerSecond = 0;
    long cutAfter = -1;
};

// One logged request.
struct Request {
    std::string method;
    std::string target; // path and query as sent
    std::string range;  // the Range header, "" when none
    std::string host;   // the Host header
    // Without a '?', find gives npos and substr returns the whole target.
    std::string path() const { return target.substr(0, target.find('?')); }
    // "/q?a=1" gives "a=1"; a target without '?' and one ending in '?' both give "".
    std::string query() const {
        size_t q = target.find('?');
        return q == std::string::npos ? std::string() : target.substr(q + 1);
    }
};

// Makes text fit for an XML element: "a=1&b=2" becomes "a=1&amp;b=2". Going character by character
// keeps the added ampersands from being escaped again. Quotes may stay, as no value is put into an
// attribute.
inline std::string XMLEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

class HttpServer {
public:
    // root: the folder whose files are served where no route answers ("" for none). port 0: a free one.
    explicit HttpServer(std::vector<Route> routes = {}, const std::string& root = "",
                        const std::string& address = RandomLoopbackAddress(), int port = 0)
        : address_(address) {
        // The process id separates concurrent test programs and the serial number separates
        // servers within one, even on the same address.
        dir_ = ::testing::TempDir() + "/httpserver-" + std::to_string(getpid()) + "-" + address_ + "-" +
               std::to_string(Serial()++);
        std::error_code made;
        // A folder left by an earlier process with the same id would otherwise bring its old log
        // into the counts.
        std::filesystem::remove_all(dir_, made);
        if (!std::filesystem::create_directories(dir_, made) && made) {
            return;
        }
        log_ = dir_ + "/requests.log";
        routes_ = dir_ + "/routes.plist";
        // The routes file has to exist before the child is started with its path.
        setRoutes(routes);
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, which is how the port gets back here.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string portText = std::to_string(port);
        // These are borrowed pointers: the strings behind them must stay alive and unchanged until
        // posix_spawn returns.
        std::vector<const char*> argv = {QV_TEST_HTTPSERVER, "--address",      address_.c_str(),
                                         "--port",           portText.c_str(), "--routes",
                                         routes_.c_str(),    "--log",          log_.c_str()};
        if (!root.empty()) {
            argv.push_back("--root");
            argv.push_back(root.c_str());
        }
        argv.push_back(nullptr);
        // posix_spawn returns an error number, and pid_ is unspecified after a failure, so it is
        // set back to -1 for stop().
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must be closed before reading. Otherwise a child that exits
        // without a word would never cause end of file, and fgets would wait forever.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[64] = {};
        // Blocks until the child has written its line or closed its output. With port 0 requested,
        // this is where the real number becomes known.
        if (f && std::fgets(line, sizeof line, f) && std::sscanf(line, "listening %d", &port_) == 1) {
            ready_ = true;
        }
        if (f) {
            // fclose also closes out[0]; only when fdopen failed must the descriptor be closed by
            // itself.
            std::fclose(f);
        } else {
            close(out[0]);
        }
    }
    ~HttpServer() {
        // The child has to be gone before its folder is deleted, or it could still write there.
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A copy would stop the same process and delete the same folder a second time.
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    std::string hostAndPort() const { return address_ + ":" + std::to_string(port_); }
    std::string base() const { return "http://" + hostAndPort(); }
    std::string url(const std::string& target) const { return base() + target; }

    // Replaces the routes; the server takes them for the next request.
    void setRoutes(const std::vector<Route>& routes) {
        std::ostringstream p;
        p << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n";
        for (const Route& r : routes) {
            p << "<dict><key>Path</key><string>" << XMLEscaped(r.path) << "</string>";
            if (r.query) {
                p << "<key>Query</key><string>" << XMLEscaped(*r.query) << "</string>";
            }
            p << "<key>Times</key><integer>" << r.times << "</integer>";
            p << "<key>Status</key><integer>" << r.status << "</integer>";
            if (!r.location.empty()) {
                p << "<key>Location</key><string>" << XMLEscaped(r.location) << "</string>";
            }
            if (!r.headers.empty()) {
                p << "<key>Headers</key><dict>";
                for (const auto& [name, value] : r.headers) {
                    p << "<key>" << XMLEscaped(name) << "</key><string>" << XMLEscaped(value) << "</string>";
                }
                p << "</dict>";
            }
            if (!r.contentType.empty()) {
                p << "<key>ContentType</key><string>" << XMLEscaped(r.contentType) << "</string>";
            }
            if (r.body) {
                p << "<key>Body</key><string>" << XMLEscaped(*r.body) << "</string>";
            }
            if (!r.file.empty()) {
                p << "<key>File</key><string>" << XMLEscaped(r.file) << "</string>";
            }
            // The stream's default precision keeps six significant digits.
            p << "<key>Delay</key><real>" << r.delay << "</real>";
            p << "<key>BytesPerSecond</key><integer>" << r.bytesPerSecond << "</integer>";
            p << "<key>CutAfter</key><integer>" << r.cutAfter << "</integer></dict>\n";
        }
        p << "</array>\n</plist>\n";
        // Writing beside the real file and renaming over it means a reader sees either the old
        // list or the new one, not half of one. The unnamed ofstream is closed at the end of its
        // statement, so the text is complete before the rename.
        std::string temporary = routes_ + ".new";
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << p.str();
        std::rename(temporary.c_str(), routes_.c_str());
    }

    // Every request logged so far, in order.
    std::vector<Request> requests() const {
        std::vector<Request> all;
        std::ifstream f(log_);
        std::string line;
        while (std::getline(f, line)) {
            std::vector<std::string> fields;
            std::stringstream s(line);
            std::string field;
            while (std::getline(s, field, '\t')) {
                fields.push_back(field);
            }
            // A line that doesn't split into exactly four fields is passed over. An absent log
            // simply yields no requests.
            if (fields.size() != 4) {
                continue;
            }
            // The log writes "-" for a missing header; it is turned back into "".
            Request r{fields[0], fields[1], fields[2] == "-" ? "" : fields[2],
                      fields[3] == "-" ? "" : fields[3]};
            all.push_back(r);
        }
        return all;
    }
    // Requests for the path (query left aside); all requests for "".
    size_t count(const std::string& path = "") const {
        size_t n = 0;
        for (const Request& r : requests()) {
            // The condition adds 1 when true and 0 when false.
            n += path.empty() || r.path() == path;
        }
        return n;
    }

    // The server stops listening; the log stays readable.
    void stop() {
        // The guard matters because kill with 0 or -1 addresses many processes. waitpid reaps the
        // child, and -1 then makes a second call, such as the destructor's, do nothing. ready()
        // and port() keep their values.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    // Being defined in the class makes this inline, so all source files of a program share one
    // counter.
    static int& Serial() {
        static int n = 0;
        return n;
    }
    std::string address_, dir_, log_, routes_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

} // namespace httpservertest
