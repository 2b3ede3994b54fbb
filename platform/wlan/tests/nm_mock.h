#pragma once
// A private system bus with python3-dbusmock's NetworkManager and polkit on it, and the networks the
// tests put there (nm_network.py). The bus replaces the system bus of the whole test program.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nmtest {

inline pid_t Spawn(const std::vector<std::string>& argv, int* out) {
    int fds[2] = {-1, -1};
    if (out != nullptr && pipe(fds) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (out != nullptr) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
        } else {
            // The mocks log every call: keep the test's output for its own lines.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (out != nullptr) {
        close(fds[1]);
        *out = fds[0];
    }
    return pid;
}

inline void Stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}

class Bus {
public:
    // Starts the bus and the two mocks once for the program; false when the tools are missing.
    static bool start() {
        static Bus bus;
        return bus.ready_;
    }
    // Puts the network (JSON for nm_network.py) on the bus.
    static bool put(const std::string& json) {
        pid_t p = Spawn({"/usr/bin/python3", QV_TEST_NM_NETWORK, json}, nullptr);
        int status = 0;
        waitpid(p, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    Bus() {
        static int argc = 1;
        static char name[] = "wlan_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv);
        }
        if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) {
            return;
        }
        int out = -1;
        bus_ = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                     &out);
        std::string address;
        char c;
        while (out >= 0 && read(out, &c, 1) == 1 && c != '\n') {
            address += c;
        }
        if (out >= 0) {
            close(out);
        }
        if (address.empty()) {
            return;
        }
        // Before the first use of the system bus in this process.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        nm_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "networkmanager"}, nullptr);
        polkit_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "polkitd"}, nullptr);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            QDBusConnectionInterface* i = QDBusConnection::systemBus().interface();
            if (i != nullptr && i->isServiceRegistered(QStringLiteral("org.freedesktop.NetworkManager")) &&
                i->isServiceRegistered(QStringLiteral("org.freedesktop.PolicyKit1"))) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Bus() {
        Stop(polkit_);
        Stop(nm_);
        Stop(bus_);
    }
    pid_t bus_ = -1, nm_ = -1, polkit_ = -1;
    bool ready_ = false;
};

} // namespace nmtest
