#pragma once
// A private DNS-SD world for the tests: its own network namespace (loopback and a dummy or veth
// interface only, so no mDNS packet leaves the machine), D-Bus and avahi-daemon, started by
// netns_avahi.sh under `unshare --net --mount`. The test process stays outside and reaches avahi-daemon
// through the bus socket; services are published with avahi-publish on the same bus.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dnssdtest {

inline std::string FindTool(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs argv with its output to the file (append); answers the child's pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& output, bool newSession) {
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Ended with the test process, also when that dies without its teardown (a crash, a sanitizer's
        // abort): the namespace's script then stops its daemons.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        if (newSession) {
            setsid();
        }
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 0);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Waits at most the time for the child; answers its status, or -1 when it still runs.
inline int WaitFor(pid_t pid, double seconds) {
    auto start = std::chrono::steady_clock::now();
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return status;
        }
        if (r < 0 && errno != EINTR) {
            return -2;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) {
            return -1;
        }
        usleep(10000);
    }
}

// Ends a child (or its whole process group) that this process started, and collects it.
inline void End(pid_t pid, bool group) {
    if (pid <= 0) {
        return;
    }
    kill(group ? -pid : pid, SIGTERM);
    if (WaitFor(pid, 5) == -1) {
        kill(group ? -pid : pid, SIGKILL);
        WaitFor(pid, 5);
    }
}

class Namespace {
public:
    // Empty when the namespace runs; otherwise why it cannot run here.
    std::string start(const std::string& script) {
        if (geteuid() != 0) {
            return "needs root to make a network namespace";
        }
        for (const char* tool : {"unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-publish"}) {
            if (FindTool(tool).empty()) {
                return std::string("missing ") + tool + " (scripts/setup.sh installs it)";
            }
        }
        char templ[] = "/tmp/qvdnssd.XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            return "no temporary folder";
        }
        dir = templ;
        pid_t probe = Spawn({FindTool("unshare"), "--net", "--mount", "true"}, dir + "/probe.log", false);
        if (probe < 0 || WaitFor(probe, 10) != 0) {
            return "unshare --net --mount is not permitted here: " + Slurp(dir + "/probe.log");
        }
        harness_ = Spawn({FindTool("unshare"), "--net", "--mount", "--propagation", "private",
                          FindTool("bash"), script, dir},
                         dir + "/harness.log", true);
        auto begin = std::chrono::steady_clock::now();
        while (access((dir + "/ready").c_str(), F_OK) != 0) {
            int status = 0;
            if (harness_ < 0 || waitpid(harness_, &status, WNOHANG) == harness_) {
                harness_ = -1;
                return "the namespace's avahi-daemon did not start: " + Slurp(dir + "/harness.log") +
                       Slurp(dir + "/avahi.log");
            }
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() > 20) {
                return "the namespace's avahi-daemon did not start in time: " + Slurp(dir + "/harness.log");
            }
            usleep(20000);
        }
        bus = "unix:path=" + dir + "/bus";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
        return {};
    }

    // Publishes a service until unpublish or stop; YES once avahi-daemon has registered it.
    bool publish(const std::string& name, const std::string& type, int port,
                 const std::vector<std::string>& txt = {}) {
        std::string log = dir + "/publish-" + std::to_string(publishers_.size()) + ".log";
        std::vector<std::string> argv = {FindTool("avahi-publish"), "-s", name, type, std::to_string(port)};
        argv.insert(argv.end(), txt.begin(), txt.end());
        pid_t pid = Spawn(argv, log, false);
        if (pid < 0) {
            return false;
        }
        publishers_[name] = pid;
        auto begin = std::chrono::steady_clock::now();
        while (Slurp(log).find("Established") == std::string::npos) {
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() > 10 ||
                WaitFor(pid, 0) != -1) {
                return false;
            }
            usleep(10000);
        }
        return true;
    }

    void unpublish(const std::string& name) {
        auto it = publishers_.find(name);
        if (it != publishers_.end()) {
            End(it->second, false);
            publishers_.erase(it);
        }
    }

    void stop() {
        for (auto& [name, pid] : publishers_) {
            End(pid, false);
        }
        publishers_.clear();
        End(harness_, true);
        harness_ = -1;
        if (!dir.empty()) {
            std::string rm = "rm -rf '" + dir + "'";
            [[maybe_unused]] int rc = std::system(rm.c_str());
            dir.clear();
        }
    }

    ~Namespace() { stop(); }

    std::string dir;
    std::string bus;

private:
    pid_t harness_ = -1;
    std::map<std::string, pid_t> publishers_;
};

} // namespace dnssdtest
