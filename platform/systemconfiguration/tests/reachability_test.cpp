// Reachability answers: on the run loop, once, for loopback names and addresses; and in a network
// namespace of the test's own (only loopback up, run through unshare by CTest) none for addresses
// without a route and names that cannot be looked up.

#include <systemconfiguration/SCNetworkReachability.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

struct Answers {
    int count = 0;
    SCNetworkReachabilityFlags flags = 0;
};

void Record(SCNetworkReachabilityRef, SCNetworkReachabilityFlags flags, void* info) {
    auto* a = static_cast<Answers*>(info);
    ++a->count;
    a->flags = flags;
}

// The answer of a target scheduled on this thread's run loop, after running it for up to the time.
Answers Ask(const char* name, double seconds = 10, bool unscheduleAtOnce = false) {
    Answers answers;
    SCNetworkReachabilityRef target = SCNetworkReachabilityCreateWithName(nullptr, name);
    SCNetworkReachabilityContext context{0, &answers, nullptr, nullptr, nullptr};
    EXPECT_TRUE(SCNetworkReachabilitySetCallback(target, Record, &context));
    EXPECT_TRUE(
        SCNetworkReachabilityScheduleWithRunLoop(target, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode));
    EXPECT_FALSE(
        SCNetworkReachabilityScheduleWithRunLoop(target, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode));
    if (unscheduleAtOnce) {
        SCNetworkReachabilityUnscheduleFromRunLoop(target, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until && (unscheduleAtOnce || answers.count == 0)) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    // Nothing more comes.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, false);
    CFRelease(target);
    return answers;
}

TEST(Reachability, LoopbackIsReachableAndLocal) {
    NSAutoreleasePool pool;
    for (const char* name : {"127.0.0.1", "127.45.6.7", "localhost", "::1"}) {
        SCOPED_TRACE(name);
        Answers a = Ask(name);
        EXPECT_EQ(a.count, 1);
        EXPECT_TRUE(a.flags & kSCNetworkReachabilityFlagsReachable);
        EXPECT_TRUE(a.flags & kSCNetworkReachabilityFlagsIsLocalAddress);
    }
    SCNetworkReachabilityRef target = SCNetworkReachabilityCreateWithName(nullptr, "127.0.0.1");
    SCNetworkReachabilityFlags flags = 0;
    EXPECT_TRUE(SCNetworkReachabilityGetFlags(target, &flags));
    EXPECT_TRUE(flags & kSCNetworkReachabilityFlagsReachable);
    CFRelease(target);
    EXPECT_EQ(SCNetworkReachabilityCreateWithName(nullptr, ""), nullptr);
}

TEST(Reachability, UnscheduledTargetsTellNothing) {
    NSAutoreleasePool pool;
    EXPECT_EQ(Ask("127.0.0.1", 0.5, true).count, 0);
}

TEST(Reachability, NoRouteAndUnknownNamesInANetworkNamespace) {
    if (std::getenv("QV_PRIVATE_NETWORK_NAMESPACE") == nullptr) {
        GTEST_SKIP() << "runs through unshare --net (the namespace test of CTest)";
    }
    NSAutoreleasePool pool;
    // No route leaves the namespace, and no name server can be reached from it.
    for (const char* name : {"192.0.2.1", "2001:db8::1", "printer.invalid"}) {
        SCOPED_TRACE(name);
        Answers a = Ask(name);
        EXPECT_EQ(a.count, 1);
        EXPECT_EQ(a.flags, 0u);
    }
    EXPECT_TRUE(Ask("127.0.0.1").flags & kSCNetworkReachabilityFlagsReachable);
}

} // namespace
