// The discovery engine and the discovering factory, with the scripted discovery plug-in on the
// "Bluetooth" connection type: scheduled and timed discovery, the filter, the delegate flags and the
// notifications, the error reports and the tables; and the data-channel factory.

#include "dm_test_util.h"

#include <devicemodel/ADMBaseDiscovery.h>
#include <devicemodel/ADMChannelFactoryImp.h>
#include <devicemodel/ADMServiceDiscoveryBase.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSException.h>
#include <foundation/NSNotificationCenter.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using dmtest::S;
using dmtest::Since;
using dmtest::Strings;
using dmtest::Text;

namespace {

// Gives "?" for an object without a service info, so a recorder writes a visible mark and does not
// read through null. The reject filter accepts such an object, since "?" does not hold the word.
std::string URIOf(id service) {
    ADMServiceInfo* info = DMServiceInfo(service);
    return info ? Text(info->uri()) : std::string("?");
}

// The tests see 1 for a service that was found and 2 for one that was removed, so -1 cannot be
// mistaken for either.
long StateOf(id service) {
    ADMServiceInfo* info = DMServiceInfo(service);
    return info ? info->serviceState() : -1;
}

// Records the factory's delegate calls in order, with the thread they came on.
class TestDiscoveryDelegate : public NSObject {
    QV_OBJECT_CLASS(TestDiscoveryDelegate)
public:
    void willStart(id) { events.push_back("willStart"); }
    void didStop(id) { events.push_back("didStop"); }
    // The first argument is the sender and is ignored. The state is read during the call, so it
    // shows the service as it was when reported.
    void didFind(id, id service) {
        events.push_back("find " + URIOf(service));
        states.push_back(StateOf(service));
    }
    void didRemove(id, id service) {
        events.push_back("remove " + URIOf(service));
        states.push_back(StateOf(service));
    }
    void didNotDiscover(id, CFDictionaryRef error) {
        events.push_back("error " +
                         Text(static_cast<CFStringRef>(CFDictionaryGetValue(error, kDMErrorDescription))));
    }
    void filterDidChange(id) { events.push_back("filter"); }
    std::vector<std::string> events;
    // Gets an entry only for a found or removed service, so its positions do not match those of
    // events: {1, 1, 2} stands for two finds and one removal, whatever came between them.
    std::vector<long> states;
};

// The factory reaches these methods by selector. A string that does not match exactly makes the
// delegate look as if it did not implement the call.
const NSClass& TestDiscoveryDelegate::classObject() {
    static const NSClass c =
        NSClass::make<TestDiscoveryDelegate, NSObject>("TestDiscoveryDelegate")
            .method<&TestDiscoveryDelegate::willStart>("discoveryWillStart:")
            .method<&TestDiscoveryDelegate::didStop>("discoveryDidStop:")
            .method<&TestDiscoveryDelegate::didFind>("discovery:didFindService:")
            .method<&TestDiscoveryDelegate::didRemove>("discovery:didRemoveService:")
            .method<&TestDiscoveryDelegate::didNotDiscover>("discovery:didNotDiscover:")
            .method<&TestDiscoveryDelegate::filterDidChange>("discoveryFilterDidChange:");
    return c;
}
QV_REGISTER_CLASS(TestDiscoveryDelegate);

// Implements only discovery:didFindService:.
class TestFindOnlyDelegate : public NSObject {
    QV_OBJECT_CLASS(TestFindOnlyDelegate)
public:
    void didFind(id, id service) { found.push_back(URIOf(service)); }
    std::vector<std::string> found;
};

// Only one selector is registered, so the factory has to ask before each other call to this
// delegate.
const NSClass& TestFindOnlyDelegate::classObject() {
    static const NSClass c = NSClass::make<TestFindOnlyDelegate, NSObject>("TestFindOnlyDelegate")
                                 .method<&TestFindOnlyDelegate::didFind>("discovery:didFindService:");
    return c;
}
QV_REGISTER_CLASS(TestFindOnlyDelegate);

// Records the notifications a factory posts.
class TestNotificationLog : public NSObject {
    QV_OBJECT_CLASS(TestNotificationLog)
public:
    // Builds one line per notification: the name, then a space and the service's URI or the error
    // text. With neither in the user info the line is the name alone, as for start and stop.
    void note(NSNotification* n) {
        std::string line = Text(n->name());
        // The user info may be null, and CFDictionaryGetValue must not be called on a null
        // dictionary, so that is tested first.
        if (n->userInfo() && CFDictionaryGetValue(n->userInfo(), kDMServiceInfoKey)) {
            line += " " + URIOf(CFDictionaryGetValue(n->userInfo(), kDMServiceInfoKey));
        } else if (n->userInfo() && CFDictionaryGetValue(n->userInfo(), kDMErrorDescription)) {
            line += " " +
                    Text(static_cast<CFStringRef>(CFDictionaryGetValue(n->userInfo(), kDMErrorDescription)));
        }
        lines.push_back(line);
    }
    std::vector<std::string> lines;
};

const NSClass& TestNotificationLog::classObject() {
    static const NSClass c = NSClass::make<TestNotificationLog, NSObject>("TestNotificationLog")
                                 .method<&TestNotificationLog::note>("note:");
    return c;
}
QV_REGISTER_CLASS(TestNotificationLog);

// Accepts every service whose URI does not hold "reject".
class TestRejectFilter : public NSObject {
    QV_OBJECT_CLASS(TestRejectFilter)
public:
    bool isAcceptedService(id service) { return URIOf(service).find("reject") == std::string::npos; }
};

const NSClass& TestRejectFilter::classObject() {
    static const NSClass c = NSClass::make<TestRejectFilter, NSObject>("TestRejectFilter")
                                 .method<&TestRejectFilter::isAcceptedService>("isAcceptedService:");
    return c;
}
QV_REGISTER_CLASS(TestRejectFilter);

// {"TestScript": [{"URI", "After", "Removed"?, "Channel"?}...]}
struct Entry {
    const char* uri;
    // Seconds from the start of the discovery to the report. Entries need not be listed in time
    // order.
    double after;
    bool removed = false;
    const char* channel = nullptr;
};

// Turns the entries into the discovery parameters the scripted plug-in reads. The containers
// retain what is put into them, so each object created here is released as soon as it is stored.
CFDictionaryRef Script(std::initializer_list<Entry> entries) {
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const Entry& e : entries) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, CFSTR("URI"), S(e.uri));
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &e.after);
        CFDictionarySetValue(d, CFSTR("After"), n);
        // The dictionary holds its own reference by now, so this gives up only the one from
        // CFNumberCreate.
        CFRelease(n);
        CFDictionarySetValue(d, CFSTR("Removed"), e.removed ? kCFBooleanTrue : kCFBooleanFalse);
        // The key is left out when no channel is given, because a CFType dictionary cannot store a
        // null value.
        if (e.channel) {
            CFDictionarySetValue(d, CFSTR("Channel"), S(e.channel));
        }
        CFArrayAppendValue(list, d);
        CFRelease(d);
    }
    CFMutableDictionaryRef params = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(params, CFSTR("TestScript"), list);
    CFRelease(list);
    // The caller does not own the result. Tests put it into the factory's params, or copy it,
    // while the fixture's pool is alive.
    return static_cast<CFDictionaryRef>(CFAutorelease(params));
}

// A factory for fixed channel names.
class TestDiscoveringFactory : public ADMDiscoveringFactory {
    QV_OBJECT_CLASS(TestDiscoveringFactory)
public:
    // Without names set by a test, the factory looks for the single channel "Print".
    CFArrayRef channelNamesToDiscover() override { return names ? names.get() : Strings({"Print"}); }
    // Null unless a test sets a script, in which case the plug-in has something to report.
    CFDictionaryRef discoveryParameters() override { return params; }
    NSRef<CFArrayRef> names;
    NSRef<CFDictionaryRef> params;
};

const NSClass& TestDiscoveringFactory::classObject() {
    static const NSClass c =
        NSClass::make<TestDiscoveringFactory, ADMDiscoveringFactory>("TestDiscoveringFactory");
    return c;
}
QV_REGISTER_CLASS(TestDiscoveringFactory);

// Members are built in order and destroyed in reverse, so the pool is there before the
// autoreleased array below is made and outlives the factory and the log.
struct Discovery : ::testing::Test {
    NSAutoreleasePool pool;
    NSRef<TestNotificationLog*> notes = NSRef<TestNotificationLog*>::adopt(TestNotificationLog::alloc());
    NSRef<TestDiscoveringFactory*> factory =
        NSRef<TestDiscoveringFactory*>::adopt(TestDiscoveringFactory::alloc());
    CFArrayRef bluetooth = Strings({"Bluetooth"});

    void SetUp() override {
        // A null name asks for every notification, and the last argument limits them to this
        // factory.
        NSNotificationCenter::defaultCenter()->addObserver(notes.get(), QV_SEL("note:"), nullptr,
                                                           NSId(factory.get()));
    }
    void TearDown() override {
        // Runs even when an ASSERT ended the test early, so no discovery is left running into the
        // next test. The observer goes afterwards, while the log still exists.
        factory->stop();
        NSNotificationCenter::defaultCenter()->removeObserver(notes.get());
    }
    // Turns the run loop in slices of 20 ms until the time is up or done() is true. done() is
    // asked before each slice, so a condition that already holds returns at once. Without a
    // condition it waits the full time.
    static void RunFor(
        double seconds, const std::function<bool()>& done = [] { return false; }) {
        auto start = std::chrono::steady_clock::now();
        while (Since(start) < seconds && !done()) {
            // With false the slice does not end after the first source it handles. If the mode has
            // nothing to wait for, the call returns early and the clock in the loop condition
            // still ends the wait.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
        }
    }
};

TEST(DiscoveryTables, ProtocolsChannelsAndParameters) {
    NSAutoreleasePool pool;
    // Several protocols share one channel: four of the six lead to "Print". The last pair expects
    // the given name itself back.
    const std::pair<const char*, const char*> protocols[] = {
        {"EWS", "Embedded Web Server"}, {"HDT", "Print"},    {"VRL", "Print"}, {"PRINT", "Print"},
        {"VSTATUS", "Print"},           {"Sample", "Sample"}};
    for (auto [protocol, channel] : protocols) {
        EXPECT_EQ(Text(ADMDiscoveringFactory::channelNameForProtocol(S(protocol))), channel);
    }
    CFArrayRef types = ADMBaseDiscovery::availableConnectionTypesToDiscover();
    // The loop below reads indexes 0 to 3, so a wrong count must stop the test before it reads
    // past the end.
    ASSERT_EQ(CFArrayGetCount(types), 4);
    const char* expected[] = {"USB", "Rendezvous", "IP", "Bluetooth"};
    for (CFIndex i = 0; i < 4; ++i) {
        EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(types, i))), expected[i]);
    }
    CFDictionaryRef map = ADMBaseDiscovery::connectionTypeToParametersMap();
    // USB is a known connection type but has no entry in the map: the result is null, not an empty
    // list, and callers must allow for that.
    EXPECT_EQ(CFDictionaryGetValue(map, CFSTR("USB")), nullptr);
    // QVIP has parameters although it is not among the four types listed above. The position in
    // the list is checked as well as the name.
    auto qvip = static_cast<CFArrayRef>(CFDictionaryGetValue(map, CFSTR("QVIP")));
    ASSERT_EQ(CFArrayGetCount(qvip), 4);
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(qvip, 3))), "MACAddress");
    auto bt = static_cast<CFArrayRef>(CFDictionaryGetValue(map, CFSTR("Bluetooth")));
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(bt, 0))), "deviceName");
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(bt, 1))), "MACAddress");
    // Null instead of a list of channel names makes init return null.
    EXPECT_EQ(ADMBaseDiscovery::alloc()->initWithChannelNames(nullptr), nullptr);
}

TEST_F(Discovery, SchedulingWithoutARunLoopIsReportedAndStartsNothing) {
    NSRef<TestDiscoveryDelegate*> delegate =
        NSRef<TestDiscoveryDelegate*>::adopt(TestDiscoveryDelegate::alloc());
    factory->setDelegate(delegate.get());
    // No scheduleInRunLoop call comes before this one, which is the mistake under test. The run
    // loop is not turned afterwards, so the error has to be reported before the call returns.
    factory->scheduleDiscoveryForConnectionTypes(bluetooth);
    EXPECT_FALSE(factory->isStarted());
    ASSERT_EQ(delegate->events.size(), 1u);
    EXPECT_EQ(delegate->events[0], "error Discovery is not scheduled in any run loop or mode");
    ASSERT_EQ(notes->lines.size(), 1u);
    EXPECT_EQ(notes->lines[0],
              "DMDiscoveryDidNotDiscoverNotification Discovery is not scheduled in any run loop or mode");
}

TEST_F(Discovery, ScheduledDiscoveryReportsFoundAndRemovedServicesOnTheRunLoop) {
    // The removal carries the URI of the first find and comes last, so the order of the reports
    // follows from the times alone.
    factory->params =
        Script({{"qvtest://printer-a", 0.1}, {"qvtest://printer-b", 0.2}, {"qvtest://printer-a", 0.4, true}});
    NSRef<TestDiscoveryDelegate*> delegate =
        NSRef<TestDiscoveryDelegate*>::adopt(TestDiscoveryDelegate::alloc());
    factory->setDelegate(delegate.get());
    // Has to come before the scheduling call, which otherwise reports an error and starts nothing.
    factory->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    factory->scheduleDiscoveryForConnectionTypes(bluetooth);
    EXPECT_TRUE(factory->isStarted());
    // Refused with an error, but the running discovery goes on: the finds that follow come from
    // the first call, and no second "willStart" appears.
    factory->scheduleDiscoveryForConnectionTypes(bluetooth); // a second time while it runs
    // Five events are the start, the error, two finds and the removal. The sixth, "didStop", comes
    // only from the stop below. The 5 seconds are a limit for slow machines, not the expected
    // time.
    RunFor(5, [&] { return delegate->events.size() >= 5; });
    factory->stop();
    // Gives anything still under way the chance to arrive. A report after the stop would be
    // recorded and break the comparison below.
    RunFor(0.2);
    const std::vector<std::string> expected = {"willStart",
                                               "error Discovery running allready",
                                               "find qvtest://printer-a",
                                               "find qvtest://printer-b",
                                               "remove qvtest://printer-a",
                                               "didStop"};
    EXPECT_EQ(delegate->events, expected);
    EXPECT_EQ(delegate->states, (std::vector<long>{1, 1, 2}));
    const std::vector<std::string> posted = {
        "DMDiscoveryWillStartNotification",
        "DMDiscoveryDidNotDiscoverNotification Discovery running allready",
        "DMDiscoveryDidFindServiceNotification qvtest://printer-a",
        "DMDiscoveryDidFindServiceNotification qvtest://printer-b",
        "DMDiscoveryDidRemoveServiceNotification qvtest://printer-a",
        "DMDiscoveryDidStopNotification"};
    EXPECT_EQ(notes->lines, posted);
    // Stopped, it may be scheduled again.
    EXPECT_FALSE(factory->isStarted());
}

TEST_F(Discovery, ATimedDiscoveryEndsItsTimeAfterTheLastNewServiceAndAnswersEachServiceOnce) {
    // The accepted service is reported twice, which must not show in the result. The rejected one
    // comes first, at 0.2 s.
    factory->params = Script({{"qvtest://late", 0.6}, {"qvtest://late", 0.7}, {"qvtest://reject-me", 0.2}});
    NSRef<TestRejectFilter*> filter = NSRef<TestRejectFilter*>::adopt(TestRejectFilter::alloc());
    NSRef<TestDiscoveryDelegate*> delegate =
        NSRef<TestDiscoveryDelegate*>::adopt(TestDiscoveryDelegate::alloc());
    factory->setDelegate(delegate.get());
    factory->setFilter(filter.get());
    factory->setFilter(filter.get()); // the same filter again changes nothing
    auto start = std::chrono::steady_clock::now();
    // Blocks until the discovery is over. The test never scheduled the factory in a run loop, so
    // the timed form works without that step.
    CFArrayRef found = factory->performDiscoveryForConnectionTypes(bluetooth, 1.0);
    double took = Since(start);
    ASSERT_NE(found, nullptr);
    // Two reports of one URI give a single entry in the returned array.
    ASSERT_EQ(CFArrayGetCount(found), 1);
    EXPECT_EQ(URIOf(CFArrayGetValueAtIndex(found, 0)), "qvtest://late");
    // The last report came at 0.7 s: the discovery ends a second later.
    EXPECT_GE(took, 1.65);
    // 0.7 s plus the limit of 1.0 s makes 1.7 s, and the lower bound allows 0.05 s of play.
    // Counting from the start would give about 1.0 s and from the first report 1.6 s, both below
    // that bound. The upper bound leaves room for a loaded machine.
    EXPECT_LT(took, 2.6);
    // The rejected service reached neither the delegate nor the notifications.
    for (const std::string& e : delegate->events) {
        EXPECT_EQ(e.find("reject"), std::string::npos) << e;
    }
    for (const std::string& l : notes->lines) {
        EXPECT_EQ(l.find("reject"), std::string::npos) << l;
    }
    // The filter was set after the delegate and before the discovery, so its change comes ahead of
    // "willStart".
    EXPECT_EQ(delegate->events.front(), "filter");
    // The delegate hears of both reports; only the returned array drops the repetition.
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "find qvtest://late"), 2);
    EXPECT_FALSE(factory->isStarted());
}

TEST_F(Discovery, ATimedDiscoveryWithNothingToFindEndsAtItsLimit) {
    auto start = std::chrono::steady_clock::now();
    // The unknown type is passed over without an error: the posted lines below hold only the start
    // and the stop.
    CFArrayRef found = factory->performDiscoveryForConnectionTypes(Strings({"Bluetooth", "NoSuchType"}), 0.5);
    double took = Since(start);
    // Finding nothing gives an empty array. Null would be a different answer, and the count below
    // could not be read from it.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(CFArrayGetCount(found), 0);
    EXPECT_GE(took, 0.5);
    EXPECT_LT(took, 1.5);
    const std::vector<std::string> posted = {"DMDiscoveryWillStartNotification",
                                             "DMDiscoveryDidStopNotification"};
    EXPECT_EQ(notes->lines, posted);
}

TEST_F(Discovery, ADelegateGetsOnlyTheCallsItImplementsWhileEveryNotificationIsPosted) {
    // One find and one removal, so that with the extra calls below each of the six kinds of
    // notification occurs once.
    factory->params = Script({{"qvtest://one", 0.05}, {"qvtest://one", 0.1, true}});
    NSRef<TestFindOnlyDelegate*> delegate =
        NSRef<TestFindOnlyDelegate*>::adopt(TestFindOnlyDelegate::alloc());
    factory->setDelegate(delegate.get());
    factory->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    NSRef<TestRejectFilter*> filter = NSRef<TestRejectFilter*>::adopt(TestRejectFilter::alloc());
    // Set after the delegate on purpose, so the filter change meets a delegate that does not
    // implement the call for it.
    factory->setFilter(filter.get());
    factory->scheduleDiscoveryForConnectionTypes(bluetooth);
    // Made only to provoke the "did not discover" report, which this delegate does not implement
    // either.
    factory->scheduleDiscoveryForConnectionTypes(bluetooth);
    // Five lines are there before the stop: filter, start, error, find and removal.
    RunFor(3, [&] { return notes->lines.size() >= 5; });
    factory->stop();
    RunFor(0.2);
    EXPECT_EQ(delegate->found, std::vector<std::string>{"qvtest://one"});
    std::vector<std::string> names;
    for (const std::string& l : notes->lines) {
        // Keeps the text up to the first space, which is the name. Without a space find returns
        // npos and substr keeps the whole line.
        names.push_back(l.substr(0, l.find(' ')));
    }
    const std::vector<std::string> all = {
        "DMDiscoveryFilterDidChangeNotification",  "DMDiscoveryWillStartNotification",
        "DMDiscoveryDidNotDiscoverNotification",   "DMDiscoveryDidFindServiceNotification",
        "DMDiscoveryDidRemoveServiceNotification", "DMDiscoveryDidStopNotification"};
    EXPECT_EQ(names, all);
}

TEST_F(Discovery, ChannelNamesGivenTwiceGiveOneSessionPerConnectionType) {
    // "Print" is listed twice. A session for each list entry would report it twice, so three finds
    // would mean the names were not reduced to distinct ones.
    factory->names = Strings({"Print", "Scan", "Print"});
    // The "%@" is filled in for each session with connection type and channel, as in
    // "Bluetooth/Print", so the URI tells which session reported.
    factory->params = Script({{"qvtest://%@", 0.05}});
    NSRef<TestDiscoveryDelegate*> delegate =
        NSRef<TestDiscoveryDelegate*>::adopt(TestDiscoveryDelegate::alloc());
    factory->setDelegate(delegate.get());
    factory->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    factory->scheduleDiscoveryForConnectionTypes(bluetooth);
    // Waits the full second with no early end, so that a surplus third report would still be
    // caught.
    RunFor(1.0);
    factory->stop();
    RunFor(0.1);
    std::vector<std::string> finds;
    for (const std::string& e : delegate->events) {
        if (e.rfind("find ", 0) == 0) {
            finds.push_back(e);
        }
    }
    // Both sessions report after the same 0.05 s, so their order is not fixed and must not decide
    // the test.
    std::sort(finds.begin(), finds.end());
    EXPECT_EQ(finds,
              (std::vector<std::string>{"find qvtest://Bluetooth/Print", "find qvtest://Bluetooth/Scan"}));

    // A new set of names makes a new engine that keeps the run loop and the filter.
    NSRef<TestRejectFilter*> filter = NSRef<TestRejectFilter*>::adopt(TestRejectFilter::alloc());
    factory->setFilter(filter.get());
    ADMBaseDiscovery* before = factory->discoveryModel();
    // The discovery was stopped above. Run loop and filter are set on the old engine by now, so
    // there is something for the new one to take over.
    factory->resetChannelNamesToDiscover(Strings({"Scan"}));
    ADMBaseDiscovery* after = factory->discoveryModel();
    EXPECT_NE(before, after);
    EXPECT_EQ(after->filter(), static_cast<NSObject*>(filter.get()));
    EXPECT_EQ(after->runLoop(), NSRunLoop::currentRunLoop());
    EXPECT_EQ(CFArrayGetCount(after->channelNames()), 1);
}

TEST_F(Discovery, ASessionThatDoesNotStartIsSkipped) {
    // A copy is needed because Script returns its result as an immutable dictionary, and one more
    // key has to be added.
    CFMutableDictionaryRef params =
        CFDictionaryCreateMutableCopy(nullptr, 0, Script({{"qvtest://%@", 0.05}}));
    // Tells the plug-in to refuse the session for "Scan", while the script itself would serve both
    // channels.
    CFDictionarySetValue(params, CFSTR("TestRefuseChannel"), CFSTR("Scan"));
    // adopt takes over the reference from the copy call, so no release is needed here.
    factory->params = NSRef<CFDictionaryRef>::adopt(params);
    factory->names = Strings({"Print", "Scan"});
    CFArrayRef found = factory->performDiscoveryForConnectionTypes(bluetooth, 0.4);
    // The refusal costs only its own session: the result is still an array and holds what "Print"
    // found.
    ASSERT_EQ(CFArrayGetCount(found), 1);
    EXPECT_EQ(URIOf(CFArrayGetValueAtIndex(found, 0)), "qvtest://Bluetooth/Print");
}

TEST(DiscoverySessions, StartErrorsAndTheProviderBase) {
    NSAutoreleasePool pool;
    // The initializer returns a more general type, so its result is cast back before the reference
    // is taken over.
    NSRef<ADMServiceDiscoveryBase*> session = NSRef<ADMServiceDiscoveryBase*>::adopt(
        NSObjectCast<ADMServiceDiscoveryBase>(NSId(ADMServiceDiscoveryBase::alloc()->initWithServiceName(
            CFSTR("Print"), CFSTR("Bluetooth"), nullptr))));
    ASSERT_TRUE(session);
    // Service name and connection type are both required, and each null is tried with the other
    // argument valid.
    EXPECT_EQ(ADMServiceDiscoveryBase::alloc()->initWithServiceName(nullptr, CFSTR("USB"), nullptr), nullptr);
    EXPECT_EQ(ADMServiceDiscoveryBase::alloc()->initWithServiceName(CFSTR("Print"), nullptr, nullptr),
              nullptr);
    CFErrorRef error = nullptr;
    // A bare session has no implementor to do the work, so starting it must fail with an error and
    // not crash.
    EXPECT_FALSE(session->startServiceDiscovery(&error));
    ASSERT_NE(error, nullptr);
    CFDictionaryRef info = CFErrorCopyUserInfo(error);
    SInt64 code = 0;
    // This code is a number stored in the error's user info under the library's own key; it is not
    // read with CFErrorGetCode.
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(info, kDMErrorCode)), kCFNumberSInt64Type,
                     &code);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFDictionaryGetValue(info, kDMErrorDescription))),
              "Invalid discovery implementor (nil).");
    // The user info is a copy with its own reference, so it is released apart from the error.
    CFRelease(info);
    CFRelease(error);
    // The same failure without a place to store the error: the null pointer must be tolerated.
    EXPECT_FALSE(session->startServiceDiscovery(nullptr));

    EXPECT_EQ(ADMDiscoveryProvider::alloc()->initWithParent(nullptr), nullptr);
    NSRef<ADMDiscoveryProvider*> provider =
        NSRef<ADMDiscoveryProvider*>::adopt(ADMDiscoveryProvider::alloc()->initWithParent(session.get()));
    EXPECT_NE(session->runloop(), nullptr); // the provider holds the shared thread
    char buffer[4];
    uint32_t length = sizeof buffer;
    // The base knows no parameters, so a well-formed request gives 6 in both directions. A null
    // name or a length of 0 gives 4, which shows that the arguments are checked first.
    EXPECT_EQ(provider->parameter(CFSTR("x"), buffer, &length), 6);
    EXPECT_EQ(provider->parameter(nullptr, buffer, &length), 4);
    EXPECT_EQ(provider->setParameter(CFSTR("x"), buffer, 4), 6);
    EXPECT_EQ(provider->setParameter(CFSTR("x"), buffer, 0), 4);
    // Without a service name the call gives 1; with one it gives 0 and keeps the name, which
    // service() then returns. The second argument may be null in both cases.
    EXPECT_EQ(provider->initDiscovery(nullptr, nullptr), 1);
    EXPECT_EQ(provider->initDiscovery(CFSTR("Print"), nullptr), 0);
    EXPECT_EQ(Text(provider->service()), "Print");
    // Starting is left to derived providers, and the base raises when asked to do it.
    EXPECT_THROW(provider->startDiscovery(CFSTR("Print"), nullptr), NSException);
    // Drops the test's only reference. The next check depends on the provider really being
    // destroyed here, so no other owner may keep it alive.
    provider = nullptr;
    EXPECT_EQ(session->runloop(), nullptr); // and lets it go
}

// ---- the data-channel factory ----

// A service info of the connection type, from its description.
NSRef<ADMServiceInfoImp*> TypedServiceInfo(CFStringRef type) {
    // Returns an owning reference, so the info lives as long as the caller keeps it, independent
    // of the pool.
    CFMutableDictionaryRef spec = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(spec, kURIProp, CFSTR("qvtest://typed"));
    // The URI is the same for every info made here, so the connection type alone decides which
    // channel the factory makes.
    CFDictionarySetValue(spec, kConnectionTypeProp, type);
    NSRef<ADMServiceInfoImp*> info =
        NSRef<ADMServiceInfoImp*>::adopt(ADMServiceInfoImp::alloc()->initWithSpec(spec));
    CFRelease(spec);
    return info;
}

TEST(DataChannelFactory, TheFrontAnswersTheImplementationWhichMakesChannelsByConnectionType) {
    NSAutoreleasePool pool;
    EXPECT_EQ(Text(ADMDataChannelFactory::interfaceID()), "DATA_CHANNEL");
    // init may return an object of another class than the one allocated, and here it does, as the
    // class check below shows. The result of init must be kept, not that of alloc.
    NSRef<ADMDataChannelFactory*> factory =
        NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
    ASSERT_TRUE(factory);
    EXPECT_TRUE(factory->isMemberOfClass(&ADMChannelFactoryImp::classObject()));
    CFArrayRef names = factory->supportedChannelNames();
    // Indexes 1 and 5 are read next, so the count has to be right before going on.
    ASSERT_EQ(CFArrayGetCount(names), 6);
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, 1))), "QV-CONFIGURATION-UPLOAD");
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names, 5))), "Embedded Web Server");
    EXPECT_EQ(CFArrayGetCount(factory->channelNamesToDiscover()), 6);

    NSRef<ADMServiceInfoImp*> info = TypedServiceInfo(CFSTR("Bluetooth")); // no channel implementor for it
    // Bluetooth can be discovered but has no data channel, so the factory answers null and raises
    // nothing.
    EXPECT_EQ(factory->newDuplexDataChannelWithServiceInfo(info.get(), CFSTR("Print")), nullptr);
    info = TypedServiceInfo(kSocketConnectionType);
    // With the socket type a channel could be made, so each of these two nulls comes from the one
    // missing argument.
    EXPECT_EQ(factory->newDuplexDataChannelWithServiceInfo(info.get(), nullptr), nullptr);
    EXPECT_EQ(factory->newDuplexDataChannelWithServiceInfo(nullptr, CFSTR("Print")), nullptr);
    // The method returns a new channel that the caller owns, so it is adopted and not retained
    // again.
    NSRef<ADMDuplexDataChannelBase*> channel = NSRef<ADMDuplexDataChannelBase*>::adopt(
        factory->newDuplexDataChannelWithServiceInfo(info.get(), CFSTR("Scan")));
    ASSERT_TRUE(channel);
    // The class is compared by name. The socket type leads to this one, and the channel carries
    // the requested name.
    EXPECT_STREQ(channel->className(), "DMIPChannel");
    EXPECT_EQ(Text(channel->name()), "Scan");

    // The same names again keep the engine; other names make a new one.
    ADMBaseDiscovery* engine = factory->discoveryModel();
    // static_cast checks nothing at run time; the isMemberOfClass test above is what backs it.
    auto* imp = static_cast<ADMChannelFactoryImp*>(factory.get());
    // Passes equal names, so the engine, and with it any run loop or filter set on it, must stay
    // in place.
    imp->setServiceNamesToDiscover(factory->supportedChannelNames());
    EXPECT_EQ(factory->discoveryModel(), engine);
    imp->setServiceNamesToDiscover(Strings({"Print", "Print"}));
    EXPECT_NE(factory->discoveryModel(), engine);
    // The name was given twice and is kept once.
    EXPECT_EQ(CFArrayGetCount(factory->channelNamesToDiscover()), 1);
}

} // namespace
