#pragma once
// A private D-Bus daemon that stands in for the system bus of the whole test program, with
// python3-dbusmock's templates on it (logind, NetworkManager, polkitd, ...). It is started before the
// program first uses the system bus: Qt and libdbus read DBUS_SYSTEM_BUS_ADDRESS once. The daemon and
// the mocks end with stop(), and with the test program when it dies without its teardown.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qvtest {

struct DBusMockTemplate {
    std::string name;    // as `python3 -m dbusmock --template NAME` takes it
    std::string service; // the bus name the mock owns once it is up
};

class PrivateSystemBus {
public:
    PrivateSystemBus() = default;
    ~PrivateSystemBus() { stop(); }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Starts the daemon, makes it this program's system bus and starts the templates on it; true once
    // every template's service is on the bus (within 20 s). False when dbus-daemon or python3 is
    // missing. Makes a Qt core application when the program has none yet (a program with widgets
    // makes its own first).
    bool start(const std::vector<DBusMockTemplate>& templates) {
        if (access(kDaemon, X_OK) != 0 || access(kPython, X_OK) != 0) {
            return false;
        }
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "qv_private_bus";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        int out = -1;
        pid_t daemon = Spawn({kDaemon, "--session", "--nofork", "--nopidfile", "--print-address=1"}, &out);
        if (daemon < 0) {
            return false;
        }
        pids_.push_back(daemon);
        std::string address;
        char c;
        while (out >= 0 && read(out, &c, 1) == 1 && c != '\n') {
            address += c;
        }
        if (out >= 0) {
            close(out);
        }
        if (address.empty()) {
            stop();
            return false;
        }
        address_ = address;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        for (const DBusMockTemplate& t : templates) {
            pid_t mock = Spawn({kPython, "-m", "dbusmock", "--template", t.name}, nullptr);
            if (mock < 0) {
                stop();
                return false;
            }
            pids_.push_back(mock);
        }
        // A connection of its own, so that waiting leaves the program's system bus connection alone.
        const QString name = QStringLiteral("qv-private-bus-wait");
        bool up = false;
        {
            QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_), name);
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!up && std::chrono::steady_clock::now() < limit) {
                up = bus.isConnected() && bus.interface() != nullptr;
                for (const DBusMockTemplate& t : templates) {
                    up = up && bus.interface()->isServiceRegistered(QString::fromStdString(t.service));
                }
                if (!up) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
        }
        QDBusConnection::disconnectFromBus(name);
        ready_ = up;
        return ready_;
    }

    // Ends the mocks, then the daemon.
    void stop() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
            kill(*it, SIGTERM);
            waitpid(*it, nullptr, 0);
        }
        pids_.clear();
        ready_ = false;
    }

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    // Runs a program to its end (a script that sets up a mock over the system bus); its exit status,
    // -1 when it did not exit by itself.
    static int run(const std::vector<std::string>& argv) {
        pid_t p = Spawn(argv, nullptr);
        int status = 0;
        if (p < 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    // Starts argv[0] with its standard output on a pipe (*out) or on /dev/null (the mocks log every
    // call there: the test's output keeps its own lines). Ended with the thread that started it.
    static pid_t Spawn(const std::vector<std::string>& argv, int* out) {
        int fds[2] = {-1, -1};
        if (out != nullptr && pipe(fds) != 0) {
            return -1;
        }
        // Made before the fork: between fork and exec the child of a process with threads may only
        // make async-signal-safe calls (an allocation can wait forever on a lock another thread held).
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) {
                _exit(127);
            }
            if (out != nullptr) {
                dup2(fds[1], STDOUT_FILENO);
                close(fds[0]);
                close(fds[1]);
            } else {
                int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                close(null);
            }
            execv(args[0], args.data());
            _exit(127);
        }
        if (out != nullptr) {
            close(fds[1]);
            *out = pid > 0 ? fds[0] : -1;
            if (pid < 0) {
                close(fds[0]);
            }
        }
        return pid;
    }

    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
    static constexpr const char* kPython = "/usr/bin/python3";

private:
    std::vector<pid_t> pids_;
    std::string address_;
    bool ready_ = false;
};

} // namespace qvtest
