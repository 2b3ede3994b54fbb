// The sleep message and its late answer against python3-dbusmock's logind template on a private bus.

#include <power/IOPowerSources.h>

#include "logind_mock.h"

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

using namespace power_test;

// Passed as the refcon. Callback answers through connection, which is filled in only when
// registration returns; that is early enough, because messages arrive only once the test runs its
// loop.
struct Received {
    std::vector<std::pair<natural_t, intptr_t>> messages;
    io_connect_t connection = nullptr;
    bool answerAtOnce = true;
    // Sleep numbers start at 1, so 0 can stand for no sleep waiting.
    intptr_t pending = 0;
};

// Runs inside RunUntil on the test's own thread, so Received needs no lock.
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

// Runs the loop in slices of at most 0.02 s and checks the condition between them. The condition
// is tested before the time limit, so one that already holds returns at once; one that is never
// true turns the call into a timed wait.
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

// The bus and the Qt application serve the whole suite, while each test registers afresh and so
// starts with its own inhibitor and an empty message list.
class SystemPower : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so they must outlive this function.
        static int argc = 1;
        static char name[] = "power_tests";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            // Not deleted, so it lasts until the process ends.
            new QCoreApplication(argc, argv);
        }
        ready_ = StartLogindMock(bus_);
    }
    static void TearDownTestSuite() { bus_.stop(); }
    void SetUp() override {
        if (!ready_) {
            GTEST_SKIP() << "no private bus with dbusmock's logind (dbus-daemon, python3-dbusmock)";
        }
        received_.connection = IORegisterForSystemPower(&received_, &port_, &Callback, &notifier_);
        ASSERT_NE(received_.connection, nullptr);
        // Added in the default mode, the one RunUntil runs; in another mode the callback would not
        // be reached.
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port_),
                           kCFRunLoopDefaultMode);
    }
    void TearDown() override {
        // After a skipped SetUp this still runs, and no port was registered then.
        if (port_ != nullptr) {
            // IONotificationPortDestroy deregisters once more, so each test also goes through the
            // repeated call.
            IODeregisterForSystemPower(&notifier_);
            IONotificationPortDestroy(port_);
            port_ = nullptr;
        }
    }

    static qvtest::PrivateSystemBus bus_;
    static bool ready_;
    Received received_;
    IONotificationPortRef port_ = nullptr;
    io_object_t notifier_ = nullptr;
};

qvtest::PrivateSystemBus SystemPower::bus_;
bool SystemPower::ready_ = false;

} // namespace

// Exactly one entry also means that the tests before it left no inhibitor behind.
TEST_F(SystemPower, RegisteringTakesOneDelayInhibitorForSleep) {
    auto list = Inhibitors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, QStringLiteral("sleep"));
    EXPECT_EQ(list[0].second, QStringLiteral("delay"));
    EXPECT_TRUE(QVPowerConnectionHoldsInhibitor(received_.connection));
}

TEST_F(SystemPower, SleepOutsideAScanIsAllowedAtOnceAndTheWakeTakesANewInhibitor) {
    // The mock's call log grows over the whole suite and already holds this test's own
    // registration, so only the difference counts.
    int callsBefore = InhibitCalls();
    ASSERT_TRUE(EmitPrepareForSleep(true));
    ASSERT_TRUE(RunUntil([&] { return !received_.messages.empty(); }));
    EXPECT_EQ(received_.messages[0].first, kIOMessageSystemWillSleep);
    // Kept in order to answer the same sleep again, first while it is in progress and then after
    // the wake.
    intptr_t sleep = received_.messages[0].second;
    // The answer released the inhibitor: logind lists none any more, and may sleep.
    EXPECT_TRUE(RunUntil([] { return Inhibitors().empty(); }));
    EXPECT_FALSE(QVPowerConnectionHoldsInhibitor(received_.connection));
    EXPECT_EQ(IOAllowPowerChange(received_.connection, sleep), kIOReturnNotReady); // once only

    ASSERT_TRUE(EmitPrepareForSleep(false));
    ASSERT_TRUE(RunUntil([&] { return received_.messages.size() == 2; }));
    EXPECT_EQ(received_.messages[1].first, kIOMessageSystemHasPoweredOn);
    // Asks logind's own list as well as the connection, polling because the two need not change at
    // the same moment.
    EXPECT_TRUE(RunUntil([] { return Inhibitors().size() == 1; }));
    EXPECT_EQ(InhibitCalls(), callsBefore + 1);
    // An answer to the sleep that is over does not free the next sleep's inhibitor.
    EXPECT_EQ(IOAllowPowerChange(received_.connection, sleep), kIOReturnNotReady);
    // The wake does not change the sleep number, so the late answer still matches it; the refusal
    // comes from the sleep being marked as answered.
    EXPECT_TRUE(QVPowerConnectionHoldsInhibitor(received_.connection));
}

TEST_F(SystemPower, SleepDuringAScanWaitsForTheLateAnswerSentOnce) {
    // Makes Callback store the sleep's number instead of answering, as a host with a scan running
    // would.
    received_.answerAtOnce = false;
    int callsBefore = InhibitCalls();
    ASSERT_TRUE(EmitPrepareForSleep(true));
    ASSERT_TRUE(RunUntil([&] { return received_.pending != 0; }));
    // While the scan is being cancelled the sleep waits: the inhibitor is still held.
    RunUntil([] { return false; }, 0.3);
    EXPECT_EQ(Inhibitors().size(), 1u);
    EXPECT_TRUE(QVPowerConnectionHoldsInhibitor(received_.connection));
    // With only this sleep announced, the number after it belongs to none, so the answer is
    // refused and the inhibitor must stay.
    EXPECT_EQ(IOAllowPowerChange(received_.connection, received_.pending + 1),
              kIOReturnNotReady); // another sleep
    EXPECT_EQ(Inhibitors().size(), 1u);

    // The job has ended: the late answer, once.
    EXPECT_EQ(IOAllowPowerChange(received_.connection, received_.pending), kIOReturnSuccess);
    EXPECT_TRUE(RunUntil([] { return Inhibitors().empty(); }));
    EXPECT_EQ(IOAllowPowerChange(received_.connection, received_.pending), kIOReturnNotReady);
    // Leaves time for an inhibitor taken again by mistake to show up before the list is checked.
    RunUntil([] { return false; }, 0.2);
    EXPECT_TRUE(Inhibitors().empty());
    EXPECT_EQ(InhibitCalls(), callsBefore); // nothing taken again until the wake
    // No wake was sent, so the one sleep message is all that may have arrived; neither the refused
    // answers nor the accepted one may add another.
    EXPECT_EQ(received_.messages.size(), 1u);
}
