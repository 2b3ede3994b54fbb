#pragma once
// An IPP device on loopback for tests: cups' ippeveprinter on a port of its own ("localhost" only,
// no DNS-SD advertising; its DNS-SD client talks to the program's private system bus), whose
// state the test changes while it runs:
//   - control({"STATE: +media-jam", "ATTR: marker-levels=..."}): a job whose document holds those
//     lines, which the device's print command hands back to the device (printer-state-reasons and
//     the marker attributes), waited for until it has ended;
//   - hold() / release(): a job that keeps the device printing until it is released;
//   - supplies({...}) / media(sheets): the device's own web forms for its supply levels and its main
//     tray (an empty tray is its out-of-paper state: jobs wait until paper is loaded);
//   - stop() and start(): the device goes away and comes back on the same port (with another model
//     when told).
// Tests that link the target qv_ippeve_test get QV_TEST_IPPEVEPRINTER, the program's path (missing
// when cups-ipp-utils is not installed: available() is false and the test skips).

#include <cups/cups.h>
#include <qv_private_bus.h>

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ippeve {

class IppEveDevice {
public:
    explicit IppEveDevice(const std::string& model = "QV 4200", const std::string& name = "QV Office")
        : model_(model), name_(name) {
#ifdef QV_TEST_IPPEVEPRINTER
        program_ = QV_TEST_IPPEVEPRINTER;
#endif
        if (program_.empty()) {
            return;
        }
        char tmpl[] = "/tmp/ippeve-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            return;
        }
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/spool");
        // The print command: the document's STATE and ATTR lines go back to the device; a document with
        // a line HOLD keeps the job printing while the hold file exists.
        std::ofstream(dir_ + "/command.sh") << "#!/bin/sh\n"
                                               "hold=0\n"
                                               "while IFS= read -r line; do\n"
                                               "  case \"$line\" in\n"
                                               "    STATE:*|ATTR:*) printf '%s\\n' \"$line\" >&2 ;;\n"
                                               "    HOLD) hold=1 ;;\n"
                                               "  esac\n"
                                               "done < \"$1\"\n"
                                               "if [ $hold = 1 ]; then\n"
                                               "  touch '" +
                                                   dir_ +
                                                   "/holding'\n"
                                                   "  while [ -e '" +
                                                   dir_ +
                                                   "/hold' ]; do sleep 0.05; done\n"
                                                   "  rm -f '" +
                                                   dir_ +
                                                   "/holding'\n"
                                                   "fi\n"
                                                   "exit 0\n";
        std::filesystem::permissions(dir_ + "/command.sh", std::filesystem::perms::owner_all);
        bus_ = Bus().ready() ? Bus().address() : "";
        for (int attempt = 0; attempt < 8 && pid_ <= 0; ++attempt) {
            port_ = FreePort();
            launch();
        }
    }
    ~IppEveDevice() {
        release();
        stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    IppEveDevice(const IppEveDevice&) = delete;
    IppEveDevice& operator=(const IppEveDevice&) = delete;

    bool available() const {
        return pid_ > 0;
    }
    int port() const {
        return port_;
    }
    std::string uri() const {
        return "ipp://localhost:" + std::to_string(port_) + "/ipp/print";
    }

    // The device goes away (it no longer answers); start() brings it back, as the model given.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    bool start(const std::string& model = "") {
        if (!model.empty()) {
            model_ = model;
        }
        for (int attempt = 0; attempt < 50 && pid_ <= 0; ++attempt) {
            launch();
            if (pid_ <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return pid_ > 0;
    }

    // A job whose document hands the lines to the device; true once it has ended.
    bool control(const std::vector<std::string>& lines) {
        std::string doc;
        for (const std::string& l : lines) {
            doc += l + "\n";
        }
        int job = print(doc);
        return job > 0 && waitForJob(job);
    }
    // A job that keeps the device printing until release(); true once it prints.
    bool hold() {
        std::ofstream(dir_ + "/hold") << "";
        if (print("HOLD\n") <= 0) {
            return false;
        }
        for (int i = 0; i < 200; ++i) {
            if (access((dir_ + "/holding").c_str(), F_OK) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    void release() {
        if (!dir_.empty()) {
            std::remove((dir_ + "/hold").c_str());
        }
    }
    // The levels of the device's own supplies (percent, in its order) through its web form.
    bool supplies(const std::vector<int>& levels) {
        std::string query = "/supplies?";
        for (size_t i = 0; i < levels.size(); ++i) {
            query += (i ? "&supply" : "supply") + std::to_string(i) + "=" + std::to_string(levels[i]);
        }
        return get(query);
    }

    // The sheets in the device's main tray through its web form (0: out of paper, which also keeps
    // jobs waiting until paper is loaded).
    bool media(int sheets) {
        return get("/media?size1=na_letter_8.5x11in&type1=stationery&level1=" + std::to_string(sheets) +
                   "&size2=na_index-4x6_4x6in&type2=photographic-glossy&level2=-2");
    }

    // The device's printer-state-reasons now ("none" when there are none).
    std::string reasons() {
        ipp_t* response = attributes({"printer-state-reasons"});
        std::string out;
        ipp_attribute_t* a =
            response ? ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD) : nullptr;
        for (int i = 0; a != nullptr && i < ippGetCount(a); ++i) {
            out += (i ? "," : "") + std::string(ippGetString(a, i, nullptr));
        }
        ippDelete(response);
        return out;
    }

private:
    // The program's private system bus, which the devices' DNS-SD clients talk to (made once; in a
    // program with widgets, after its application object).
    static qvtest::PrivateSystemBus& Bus() {
        static qvtest::PrivateSystemBus bus;
        static bool started = bus.start({});
        (void)started;
        return bus;
    }

    static int FreePort() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        int port = 0;
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            port = ntohs(a.sin_port);
        }
        if (s >= 0) {
            close(s);
        }
        return port;
    }

    void launch() {
        if (port_ <= 0 || bus_.empty()) {
            return;
        }
        std::string port = std::to_string(port_), command = dir_ + "/command.sh", spool = dir_ + "/spool";
        std::vector<std::string> args = {program_,
                                         "-r",
                                         "off",
                                         "-n",
                                         "localhost",
                                         "-p",
                                         port,
                                         "-c",
                                         command,
                                         "-d",
                                         spool,
                                         "-f",
                                         "application/octet-stream,text/plain",
                                         "-m",
                                         model_,
                                         "-M",
                                         "QV",
                                         "-s",
                                         "10,10",
                                         name_};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_, "PATH=/usr/bin:/bin",
                                        "HOME=" + dir_, "TMPDIR=" + dir_};
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string log = dir_ + "/ippeveprinter.log";
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (pid <= 0) {
            return;
        }
        // Ready once it answers; gone when it could not listen.
        for (int i = 0; i < 200; ++i) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                return;
            }
            ipp_t* response = attributes({"printer-state"}, pid);
            bool ok = response != nullptr;
            ippDelete(response);
            if (ok) {
                pid_ = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
    }

    http_t* connect() const {
        return httpConnect2("localhost", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 2000, nullptr);
    }

    ipp_t* attributes(const std::vector<const char*>& names, pid_t = 0) {
        http_t* http = connect();
        if (http == nullptr) {
            return nullptr;
        }
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        std::string u = uri();
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, u.c_str());
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(names.size()), nullptr, names.data());
        ipp_t* response = cupsDoRequest(http, request, "/ipp/print");
        if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
            ippDelete(response);
            response = nullptr;
        }
        httpClose(http);
        return response;
    }

    // The device prints one job at a time and refuses others meanwhile: the job is sent again until
    // it is taken (at most 10 s).
    int print(const std::string& document) {
        std::string path = dir_ + "/job-" + std::to_string(++jobs_) + ".txt";
        std::ofstream(path) << document;
        for (int attempt = 0; attempt < 200; ++attempt) {
            http_t* http = connect();
            if (http == nullptr) {
                return 0;
            }
            ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
            std::string u = uri();
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, u.c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                         "text/plain");
            ipp_t* response = cupsDoFileRequest(http, request, "/ipp/print", path.c_str());
            ipp_attribute_t* id = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
            int job = id ? ippGetInteger(id, 0) : 0;
            ipp_status_t status = cupsLastError();
            ippDelete(response);
            httpClose(http);
            if (job > 0) {
                return job;
            }
            if (status != IPP_STATUS_ERROR_BUSY && status != IPP_STATUS_ERROR_NOT_POSSIBLE &&
                status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    bool waitForJob(int job) {
        for (int i = 0; i < 400; ++i) {
            http_t* http = connect();
            if (http == nullptr) {
                return false;
            }
            ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
            std::string u = uri();
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, u.c_str());
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
            ipp_t* response = cupsDoRequest(http, request, "/ipp/print");
            ipp_attribute_t* state =
                response ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM) : nullptr;
            int s = state ? ippGetInteger(state, 0) : 0;
            ippDelete(response);
            httpClose(http);
            if (s >= IPP_JSTATE_CANCELED) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    bool get(const std::string& resource) {
        http_t* http = connect();
        if (http == nullptr) {
            return false;
        }
        httpClearFields(http);
        bool ok = false;
        if (httpGet(http, resource.c_str()) == 0) {
            http_status_t status;
            while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
            }
            ok = status == HTTP_STATUS_OK;
            httpFlush(http);
        }
        httpClose(http);
        return ok;
    }

    std::string program_, model_, name_, dir_, bus_;
    int port_ = 0;
    pid_t pid_ = -1;
    int jobs_ = 0;
};

} // namespace ippeve
