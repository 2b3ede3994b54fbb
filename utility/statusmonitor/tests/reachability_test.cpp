// The reachability checker, round by round on a virtual clock: a device that misses reads pauses and
// resumes the display, one that stays away past the time-out is reported, one without a time-out at
// once; another device at the same address counts as away; the intervals it reads.

#include "test_util.h"

#include <statusmonitor/OVKReachabilityChecker.h>

#include <foundation/QVClock.h>

using namespace smtest;

namespace {

class Delegate : public NSObject {
    QV_OBJECT_CLASS(Delegate)
public:
    std::vector<std::string> events;
    void pause() { events.push_back("pause"); }
    void resume() { events.push_back("continue"); }
    void gone() { events.push_back("not reachable"); }
};

const NSClass& Delegate::classObject() {
    static const NSClass c = NSClass::make<Delegate, NSObject>("ReachabilityDelegate")
                                 .method<&Delegate::pause>("notifyAboutPauseUpdatingUI")
                                 .method<&Delegate::resume>("notifyAboutContinueUpdatingUI")
                                 .method<&Delegate::gone>("notifyAboutDeviceIsNotReachable");
    return c;
}

OVKInfo* CheckerConfig(const std::string& polling, const std::string& timeout) {
    std::string infos = "<info name=\"ReachabilityChecker\">";
    if (!polling.empty()) {
        infos += "<info name=\"PollingInterval\" value=\"" + polling + "\"/>";
    }
    if (!timeout.empty()) {
        infos += "<info name=\"TimeoutInterval\" value=\"" + timeout + "\"/>";
    }
    infos += "</info>";
    OVKInfo* config = Config(infos);
    return config ? config->infoNamed(CFSTR("ReachabilityChecker")) : nullptr;
}

const std::string kDevice = "MFG:QV;MDL:QV 4200;CMD:PWG;";
const std::string kOther = "MFG:QV;MDL:QV 9000;CMD:PWG;";
const std::string kAway = "";

class Reachability : public ::testing::Test {
protected:
    void SetUp() override {
        connection_ = NewConnection();
        connection_->queueDeviceIDs(true);
        delegate_ = NSRef<Delegate*>::adopt(Delegate::alloc());
    }
    void TearDown() override {
        if (checker_) {
            connection_->close();
            checker_->stopChecking();
            Drain();
        }
    }
    void Start(const std::string& polling, const std::string& timeout) {
        checker_ =
            NSRef<OVKReachabilityChecker*>::adopt(OVKReachabilityChecker::alloc()->initWithPrinterConnection(
                connection_, CheckerConfig(polling, timeout)));
        checker_->setDelegate(delegate_);
        checker_->startChecking();
        ASSERT_TRUE(checker_->isChecking());
        connection_->waitUntilAsked(1);
    }
    // One round: the device's answer, then what the delegate was told in that round.
    std::vector<std::string> Round(const std::string& answer) {
        size_t before = delegate_->events.size();
        connection_->answer(answer);
        connection_->waitUntilAsked(++rounds_ + 1);
        Drain();
        return std::vector<std::string>(delegate_->events.begin() + static_cast<long>(before),
                                        delegate_->events.end());
    }
    static void Drain() {
        for (int i = 0; i < 5; ++i) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        }
    }
    NSAutoreleasePool pool_;
    QVScopedVirtualClock clock_{1000};
    NSRef<ScriptedConnection*> connection_;
    NSRef<Delegate*> delegate_;
    NSRef<OVKReachabilityChecker*> checker_;
    int rounds_ = 0;
};

using V = std::vector<std::string>;

} // namespace

TEST_F(Reachability, PausesResumesAndTimesOut) {
    Start("2", "30");
    EXPECT_EQ(checker_->pollingInterval(), 2);
    EXPECT_EQ(checker_->timeoutInterval(), 30);
    EXPECT_EQ(Round(kDevice), V{}); // the model and serial number are kept
    ASSERT_NE(checker_->cachedInfo(), nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(checker_->cachedInfo(), CFSTR("CachedModelNameKey"))), "QV 4200");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(checker_->cachedInfo(), CFSTR("CachedSerialNumberKey"))),
              "QV42-0001");
    EXPECT_EQ(Round(kDevice), V{});
    // Away for 10 seconds (five rounds two seconds apart): the display pauses, then resumes, and the
    // host hears nothing.
    EXPECT_EQ(Round(kAway), V({"pause"}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Round(kAway), V{}) << i;
    }
    EXPECT_EQ(Round(kDevice), V({"continue"}));
    // Away for good: reported once 30 seconds have passed since the first missed read.
    EXPECT_EQ(Round(kAway), V({"pause"}));
    for (int i = 1; i < 15; ++i) {
        EXPECT_EQ(Round(kAway), V{}) << "after " << 2 * i << " s";
    }
    EXPECT_EQ(Round(kAway), V({"not reachable"})); // 30 s after
}

TEST_F(Reachability, AnotherDeviceAtTheSameAddressCountsAsAway) {
    Start("2", "30");
    EXPECT_EQ(Round(kDevice), V{});
    EXPECT_EQ(Round(kOther), V({"pause"}));
    EXPECT_EQ(Round(kDevice), V({"continue"}));
    // The same model with another serial number.
    connection_->setSerial("QV42-0002");
    EXPECT_EQ(Round(kDevice), V({"pause"}));
    connection_->setSerial("QV42-0001");
    EXPECT_EQ(Round(kDevice), V({"continue"}));
}

TEST_F(Reachability, WithoutATimeOutTheFirstMissedReadIsReported) {
    // A USB connection ignores the time-out of its settings.
    connection_->type = 1;
    Start("2", "30");
    EXPECT_EQ(checker_->timeoutInterval(), 0);
    EXPECT_EQ(Round(kDevice), V{});
    EXPECT_EQ(Round(kAway), V({"not reachable"}));
    EXPECT_EQ(Round(kAway), V({"not reachable"}));
}

TEST_F(Reachability, ADeviceWithoutSerialNumberIsNotCachedAndAnyAnswerCounts) {
    connection_->setSerial("");
    Start("2", "30");
    EXPECT_EQ(Round(kDevice), V{});
    EXPECT_EQ(checker_->cachedInfo(), nullptr);
    EXPECT_EQ(Round(kOther), V{});
}

TEST_F(Reachability, NothingIsToldAfterItStopped) {
    Start("2", "30");
    EXPECT_EQ(Round(kDevice), V{});
    connection_->answer(kAway); // its pause is on its way to the main thread
    connection_->waitUntilAsked(3);
    connection_->close();
    checker_->stopChecking();
    EXPECT_FALSE(checker_->isChecking());
    Drain();
    EXPECT_EQ(delegate_->events, V{});
    checker_ = nullptr;
}

TEST(ReachabilityIntervals, BelowOneSecondIsTwoAndTheTimeOutIsForNetworkConnectionsOnly) {
    NSAutoreleasePool pool;
    struct Case {
        std::string polling, timeout;
        int type;
        double wantPolling, wantTimeout;
    };
    const std::vector<Case> cases = {
        {"", "", 2, 2, 0},    {"0.5", "30", 2, 2, 30}, {"1", "30", 2, 1, 30},     {"5", "30", 1, 5, 0},
        {"5", "30", 3, 5, 0}, {"0", "0", 2, 2, 0},     {"7", "12.5", 2, 7, 12.5},
    };
    for (const Case& c : cases) {
        NSRef<ScriptedConnection*> connection = NewConnection();
        connection->type = c.type;
        NSRef<OVKReachabilityChecker*> checker =
            NSRef<OVKReachabilityChecker*>::adopt(OVKReachabilityChecker::alloc()->initWithPrinterConnection(
                connection, CheckerConfig(c.polling, c.timeout)));
        EXPECT_EQ(checker->pollingInterval(), c.wantPolling) << c.polling;
        EXPECT_EQ(checker->timeoutInterval(), c.wantTimeout) << c.timeout << " type " << c.type;
    }
    // Without settings at all.
    NSRef<ScriptedConnection*> connection = NewConnection();
    NSRef<OVKReachabilityChecker*> checker = NSRef<OVKReachabilityChecker*>::adopt(
        OVKReachabilityChecker::alloc()->initWithPrinterConnection(connection, nullptr));
    EXPECT_EQ(checker->pollingInterval(), 2);
}
