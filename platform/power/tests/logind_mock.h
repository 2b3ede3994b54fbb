#pragma once
// A private bus with python3-dbusmock's logind template for the sleep tests: starting both, the
// inhibitors logind lists, the mock's call log, and the PrepareForSleep signal.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace power_test {

inline const QString kService = QStringLiteral("org.freedesktop.login1");
inline const QString kPath = QStringLiteral("/org/freedesktop/login1");

inline pid_t Spawn(const std::vector<std::string>& argv, int* stdoutFd) {
    int pipeFds[2] = {-1, -1};
    if (stdoutFd != nullptr && pipe(pipeFds) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (stdoutFd != nullptr) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
        } else {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1); // the mock logs every call on its standard output
            close(devnull);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (stdoutFd != nullptr) {
        close(pipeFds[1]);
        *stdoutFd = pipeFds[0];
    }
    return pid;
}

inline void Stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// The inhibitors logind lists: (what, who, why, mode, uid, pid).
inline std::vector<std::pair<QString, QString>> Inhibitors() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    QDBusMessage reply = QDBusConnection::systemBus().call(call);
    std::vector<std::pair<QString, QString>> found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return found;
    }
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        arg.beginStructure();
        arg >> what >> who >> why >> mode >> uid >> pid;
        arg.endStructure();
        found.emplace_back(what, mode);
    }
    arg.endArray();
    return found;
}

// How often the mock's Inhibit was called.
inline int InhibitCalls() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    call << QStringLiteral("Inhibit");
    QDBusMessage reply = QDBusConnection::systemBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return -1;
    }
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    int n = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
        QVariant entry;
        arg >> entry;
        ++n;
    }
    arg.endArray();
    return n;
}

inline bool EmitPrepareForSleep(bool start) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
         << QStringLiteral("b") << QVariant(QVariantList{QVariant(start)});
    return QDBusConnection::systemBus().call(call).type() == QDBusMessage::ReplyMessage;
}

// Starts a bus and the mock on it, and points the system bus there (before the process first uses
// the system bus). YES when logind answers on it; the Qt application must exist.
inline bool StartLogindMock(pid_t& bus, pid_t& logind) {
    bool ready = false;
    if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) {
        return false;
    }
    int out = -1;
    bus = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, &out);
    std::string address;
    char c;
    while (out >= 0 && read(out, &c, 1) == 1 && c != '\n') {
        address += c;
    }
    if (out >= 0) {
        close(out);
    }
    if (address.empty()) {
        return false;
    }
    // Before the first use of the system bus in this process.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    logind = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "logind"}, nullptr);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
        if (bus != nullptr && bus->isServiceRegistered(kService)) {
            ready = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready;
}

} // namespace power_test
