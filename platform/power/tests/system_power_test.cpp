// The sleep message and its late answer against python3-dbusmock's logind template on a private bus.

#include <power/IOPowerSources.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");

pid_t Spawn(const std::vector<std::string>& argv, int* stdoutFd) {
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

void Stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

struct Received {
    std::vector<std::pair<natural_t, intptr_t>> messages;
    io_connect_t connection = nullptr;
    bool answerAtOnce = true;
    intptr_t pending = 0;
};

void Callback(void* refcon, io_service_t, natural_t type, void* argument) {
    auto* r = static_cast<Received*>(refcon);
    r->messages.emplace_back(type, reinterpret_cast<intptr_t>(argument));
    if (type == kIOMessageSystemWillSleep) {
        if (r->answerAtOnce) {
            IOAllowPowerChange(r->connection, reinterpret_cast<intptr_t>(argument));
        } else {
            r->pending = reinterpret_cast<intptr_t>(argument); // a scan runs: the answer comes later
        }
    }
}

bool RunUntil(const std::function<bool()>& done, double seconds = 5.0) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
        QCoreApplication::processEvents(); // what the host's main loop does for Qt
    }
    return true;
}

// The inhibitors logind lists: (what, who, why, mode, uid, pid).
std::vector<std::pair<QString, QString>> Inhibitors() {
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
int InhibitCalls() {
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

bool EmitPrepareForSleep(bool start) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
         << QStringLiteral("b") << QVariant(QVariantList{QVariant(start)});
    return QDBusConnection::systemBus().call(call).type() == QDBusMessage::ReplyMessage;
}

class SystemPower : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "power_tests";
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
        logind_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "logind"}, nullptr);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
            if (bus != nullptr && bus->isServiceRegistered(kService)) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static void TearDownTestSuite() {
        Stop(logind_);
        Stop(bus_);
    }
    void SetUp() override {
        if (!ready_) {
            GTEST_SKIP() << "no private bus with dbusmock's logind (dbus-daemon, python3-dbusmock)";
        }
        received_.connection = IORegisterForSystemPower(&received_, &port_, &Callback, &notifier_);
        ASSERT_NE(received_.connection, nullptr);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port_),
                           kCFRunLoopDefaultMode);
    }
    void TearDown() override {
        if (port_ != nullptr) {
            IODeregisterForSystemPower(&notifier_);
            IONotificationPortDestroy(port_);
            port_ = nullptr;
        }
    }

    static pid_t bus_, logind_;
    static bool ready_;
    Received received_;
    IONotificationPortRef port_ = nullptr;
    io_object_t notifier_ = nullptr;
};

pid_t SystemPower::bus_ = -1;
pid_t SystemPower::logind_ = -1;
bool SystemPower::ready_ = false;

} // namespace

TEST_F(SystemPower, RegisteringTakesOneDelayInhibitorForSleep) {
    auto list = Inhibitors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, QStringLiteral("sleep"));
    EXPECT_EQ(list[0].second, QStringLiteral("delay"));
    EXPECT_TRUE(QVPowerConnectionHoldsInhibitor(received_.connection));
}

TEST_F(SystemPower, SleepOutsideAScanIsAllowedAtOnceAndTheWakeTakesANewInhibitor) {
    int callsBefore = InhibitCalls();
    ASSERT_TRUE(EmitPrepareForSleep(true));
    ASSERT_TRUE(RunUntil([&] { return !received_.messages.empty(); }));
    EXPECT_EQ(received_.messages[0].first, kIOMessageSystemWillSleep);
    intptr_t sleep = received_.messages[0].second;
    // The answer released the inhibitor: logind lists none any more, and may sleep.
    EXPECT_TRUE(RunUntil([] { return Inhibitors().empty(); }));
    EXPECT_FALSE(QVPowerConnectionHoldsInhibitor(received_.connection));
    EXPECT_EQ(IOAllowPowerChange(received_.connection, sleep), kIOReturnNotReady); // once only

    ASSERT_TRUE(EmitPrepareForSleep(false));
    ASSERT_TRUE(RunUntil([&] { return received_.messages.size() == 2; }));
    EXPECT_EQ(received_.messages[1].first, kIOMessageSystemHasPoweredOn);
    EXPECT_TRUE(RunUntil([] { return Inhibitors().size() == 1; }));
    EXPECT_EQ(InhibitCalls(), callsBefore + 1);
    // An answer to the sleep that is over does not free the next sleep's inhibitor.
    EXPECT_EQ(IOAllowPowerChange(received_.connection, sleep), kIOReturnNotReady);
    EXPECT_TRUE(QVPowerConnectionHoldsInhibitor(received_.connection));
}

TEST_F(SystemPower, SleepDuringAScanWaitsForTheLateAnswerSentOnce) {
    received_.answerAtOnce = false;
    int callsBefore = InhibitCalls();
    ASSERT_TRUE(EmitPrepareForSleep(true));
    ASSERT_TRUE(RunUntil([&] { return received_.pending != 0; }));
    // While the scan is being cancelled the sleep waits: the inhibitor is still held.
    RunUntil([] { return false; }, 0.3);
    EXPECT_EQ(Inhibitors().size(), 1u);
    EXPECT_TRUE(QVPowerConnectionHoldsInhibitor(received_.connection));
    EXPECT_EQ(IOAllowPowerChange(received_.connection, received_.pending + 1),
              kIOReturnNotReady); // another sleep
    EXPECT_EQ(Inhibitors().size(), 1u);

    // The job has ended: the late answer, once.
    EXPECT_EQ(IOAllowPowerChange(received_.connection, received_.pending), kIOReturnSuccess);
    EXPECT_TRUE(RunUntil([] { return Inhibitors().empty(); }));
    EXPECT_EQ(IOAllowPowerChange(received_.connection, received_.pending), kIOReturnNotReady);
    RunUntil([] { return false; }, 0.2);
    EXPECT_TRUE(Inhibitors().empty());
    EXPECT_EQ(InhibitCalls(), callsBefore); // nothing taken again until the wake
    EXPECT_EQ(received_.messages.size(), 1u);
}
