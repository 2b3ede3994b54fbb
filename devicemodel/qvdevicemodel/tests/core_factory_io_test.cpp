// What the setup and firmware plug-ins use of the core through the umbrella's factory, against the
// test copy of the framework (CoreIOTest: the IP data channel for loopback addresses and a scripted
// discovery session on the "Bluetooth" connection type): service infos that answer whether their
// device answers now and their URI, and a data-channel factory whose discovery reports to its delegate
// on the run loop it was scheduled in.

#include <qvdevicemodel/ADMCoreFactory.h>

#include <devicemodel/DMConstants.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Null becomes the text "(null)", so a missing string shows up as a failed comparison instead of
// stopping the test run.
std::string Text(CFStringRef s) {
    return s == nullptr ? "(null)" : qv::cf::UTF8(s);
}

// The string is autoreleased, so it lives only as long as the pool that each test opens on its
// first line.
CFStringRef S(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// A listening TCP port on a loopback address of its own.
class Listener {
public:
    Listener() {
        std::random_device rd;
        std::uniform_int_distribution<int> d(2, 250);
        address_ = "127." + std::to_string(d(rd)) + "." + std::to_string(d(rd)) + "." + std::to_string(d(rd));
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the system picks a free one at bind; getsockname then reads
        // back which it was.
        sockaddr_in in{};
        in.sin_family = AF_INET;
        inet_pton(AF_INET, address_.c_str(), &in.sin_addr);
        socklen_t length = sizeof in;
        // If any of the three calls fails, port_ stays 0, which the test checks before it goes on.
        // Nobody accepts connections here: the kernel completes the handshake for those that fit
        // the backlog, and that is enough for a connect to succeed.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length) == 0) {
            port_ = ntohs(in.sin_port);
        }
    }
    ~Listener() { close(); }
    // Resetting the descriptor makes a second close harmless: the destructor calls this again
    // after a test has closed the port, and by then the number could belong to another file. The
    // address and port are kept, so uri() still names the port that was closed.
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    std::string uri() const { return "socket://" + address_ + ":" + std::to_string(port_) + "/?bidi"; }
    int port() const { return port_; }

private:
    std::string address_;
    int fd_ = -1;
    int port_ = 0;
};

TEST(CoreFactoryServiceInfo, AnswersWhetherItsDeviceAnswersNowAndItsURI) {
    NSAutoreleasePool pool;
    Listener printer;
    ASSERT_GT(printer.port(), 0);
    // The string from S dies with the pool, but the service info is the test's own and needs the
    // release further down.
    ADMServiceInfoImp* info = ADMCoreFactory::newServiceInfoWithURI(S(printer.uri()));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Text(info->uri()), printer.uri());
    EXPECT_EQ(Text(info->connectionType()), "IP");
    EXPECT_TRUE(info->isReachable());
    EXPECT_TRUE(info->isReachable()); // the located device answers again
    // The same answers by name, for the plug-ins that only hold the object.
    EXPECT_EQ(info->performSelector(QV_SEL("isReachable")), kCFBooleanTrue);
    // performSelector gives an untyped object, hence the casts. The boolean answers can be
    // compared by pointer because CFBoolean has just the two constant objects.
    EXPECT_EQ(Text(static_cast<CFStringRef>(info->performSelector(QV_SEL("uri")))), printer.uri());
    auto* params = static_cast<CFDictionaryRef>(info->performSelector(QV_SEL("connectionParams")));
    ASSERT_NE(params, nullptr);
    EXPECT_NE(CFDictionaryGetValue(params, kIPAddressParam), nullptr);
    printer.close();
    EXPECT_FALSE(info->isReachable()); // it is asked each time: its port is gone now
    EXPECT_EQ(info->performSelector(QV_SEL("isReachable")), kCFBooleanFalse);
    info->release();

    // Nothing listens there: a new service info locates the device and finds it silent.
    ADMServiceInfoImp* silent = ADMCoreFactory::newServiceInfoWithURI(S(printer.uri()));
    // The URI is the same as before, since closing the listener did not clear its address or port.
    ASSERT_NE(silent, nullptr);
    EXPECT_FALSE(silent->isReachable());
    silent->release();

    // A service info without a stored URI makes one from what it describes, and keeps it.
    const void* pk[] = {kSerialNumberParam};
    const void* pv[] = {CFSTR("X1")};
    CFDictionaryRef serial = static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, pk, pv, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    // The spec has no kURIProp, which is what makes the service info build the URI itself. The
    // keys and values pair up by position, and the count of 4 passed below must follow both
    // arrays.
    const void* k[] = {kConnectionTypeProp, kVendorNameProp, kModelNameProp, kParamsProp};
    const void* v[] = {kUSBConnectionType, CFSTR("QV"), CFSTR("Astra 200"), serial};
    CFDictionaryRef spec = static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, k, v, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    // adopt takes over the reference from alloc, so this object needs no release of its own at the
    // end.
    NSRef<ADMServiceInfoImp*> described =
        NSRef<ADMServiceInfoImp*>::adopt(ADMServiceInfoImp::alloc()->initWithSpec(spec));
    // The vendor becomes the host, the model the path with its space escaped as %20, and the
    // serial number the query.
    EXPECT_EQ(Text(described->uri()), "usb://QV/Astra%20200?serial=X1");
    // The spec is read after uri() has been asked, so this sees what the object holds once it has
    // answered.
    EXPECT_EQ(Text(static_cast<CFStringRef>(CFDictionaryGetValue(described->spec(), kURIProp))),
              "usb://QV/Astra%20200?serial=X1");
}

// Records the delegate's calls in order, with the thread each came on.
class FactoryDelegate : public NSObject {
    QV_OBJECT_CLASS(FactoryDelegate)
public:
    // The three vectors grow together, so index i describes the same call in each of them. Threads
    // and discovery objects are noted as bare pointers, meant for comparing and not for use after
    // the factory is gone.
    void note(const std::string& event, id discovery) {
        events.push_back(event);
        threads.push_back(NSThread::currentThread());
        discoveries.push_back(discovery);
    }
    void willStart(id d) { note("willStart", d); }
    void didStop(id d) { note("didStop", d); }
    void didFind(id d, id service) {
        // A service that is not a service info is noted as "?", which then fails the comparison
        // with the expected events without a null being followed.
        ADMServiceInfo* info = DMServiceInfo(service);
        note("find " + (info ? Text(info->uri()) : std::string("?")), d);
    }
    void didRemove(id d, id service) {
        ADMServiceInfo* info = DMServiceInfo(service);
        note("remove " + (info ? Text(info->uri()) : std::string("?")), d);
    }
    void didNotDiscover(id d, CFDictionaryRef error) {
        note("error " + Text(static_cast<CFStringRef>(CFDictionaryGetValue(error, kDMErrorDescription))), d);
    }
    std::vector<std::string> events;
    std::vector<NSThread*> threads;
    std::vector<id> discoveries;
};

// The factory reaches its delegate by selector name, so each name here must match the reported one
// to the letter, colons included; a misspelt one would leave its event out of the record.
const NSClass& FactoryDelegate::classObject() {
    static const NSClass c = NSClass::make<FactoryDelegate, NSObject>("FactoryDelegate")
                                 .method<&FactoryDelegate::willStart>("discoveryWillStart:")
                                 .method<&FactoryDelegate::didStop>("discoveryDidStop:")
                                 .method<&FactoryDelegate::didFind>("discovery:didFindService:")
                                 .method<&FactoryDelegate::didRemove>("discovery:didRemoveService:")
                                 .method<&FactoryDelegate::didNotDiscover>("discovery:didNotDiscover:");
    return c;
}
QV_REGISTER_CLASS(FactoryDelegate);

// The scripted session's script: the services it finds (or removes) after so many seconds.
CFDictionaryRef Script(std::initializer_list<std::pair<const char*, double>> found, const char* removed,
                       double removedAfter) {
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Each entry says which URI, after how many seconds, and whether it goes or comes. The array
    // retains the dictionary, so the reference from its creation is dropped at once.
    auto add = [list](const char* uri, double after, bool gone) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, CFSTR("URI"), S(uri));
        CFDictionarySetValue(d, CFSTR("After"),
                             CFAutorelease(CFNumberCreate(nullptr, kCFNumberDoubleType, &after)));
        CFDictionarySetValue(d, CFSTR("Removed"), gone ? kCFBooleanTrue : kCFBooleanFalse);
        CFArrayAppendValue(list, d);
        CFRelease(d);
    };
    for (auto [uri, after] : found) {
        add(uri, after, false);
    }
    // The one removal is added last, after the finds, and has a time of its own.
    add(removed, removedAfter, true);
    const void* k[] = {CFSTR("TestScript")};
    const void* v[] = {list};
    CFDictionaryRef params = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    // The parameters dictionary now holds the list, so the creator's reference can go.
    CFRelease(list);
    return static_cast<CFDictionaryRef>(CFAutorelease(params));
}

// Turns the current run loop in slices of at most 20 ms and tests the condition between them,
// because discovery events arrive only while the loop runs. The steady clock keeps the limit right
// when the wall clock is changed. A timeout is not reported: the caller has to check what it
// waited for.
void RunUntil(double seconds, const std::function<bool()>& done) {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds &&
           !done()) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
    }
}

CFArrayRef Strings(std::initializer_list<const char*> items) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char* s : items) {
        CFArrayAppendValue(a, S(s));
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

TEST(CoreFactoryDiscovery, ReportsToItsDelegateOnTheScheduledRunLoop) {
    NSAutoreleasePool pool;
    ADMDataChannelFactory* factory = ADMCoreFactory::newDataChannelFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->retainCount(), 1); // the caller's
    EXPECT_TRUE(factory->isMemberOfClass(&ADMChannelFactoryImp::classObject()));
    NSRef<FactoryDelegate*> delegate = NSRef<FactoryDelegate*>::adopt(FactoryDelegate::alloc());
    // The factory does not retain its delegate, so the delegate must outlive it; here the NSRef
    // lets go at the end of the test, after the factory's release.
    factory->setDelegate(delegate.get());
    EXPECT_EQ(delegate->retainCount(), 1); // not retained

    // Not scheduled in any run loop yet: told so, and nothing starts.
    factory->scheduleDiscoveryForConnectionTypes(Strings({"Bluetooth"}), Strings({"Print"}));
    EXPECT_FALSE(factory->isStarted());
    // The error is expected before the run loop has been turned at all, so it has to be delivered
    // within the schedule call itself.
    ASSERT_EQ(delegate->events.size(), 1u);
    EXPECT_EQ(delegate->events[0], "error Discovery is not scheduled in any run loop or mode");
    // All three are emptied together, or the indexes of the later events would no longer agree.
    delegate->events.clear();
    delegate->threads.clear();
    delegate->discoveries.clear();

    // The timeline is hall found at 0.1 s, office at 0.2 s and hall removed at 0.4 s. The gaps fix
    // the order of the events that the test expects.
    factory->setParameters(Script({{"qvtest://hall", 0.1}, {"qvtest://office", 0.2}}, "qvtest://hall", 0.4));
    // This has to come before the discovery is scheduled, as the refusal above has just shown.
    factory->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    factory->scheduleDiscoveryForConnectionTypes(Strings({"Bluetooth"}), Strings({"Print"}));
    EXPECT_TRUE(factory->isStarted());
    // Four events are due before the stop: the start, two finds and one removal, so the wait
    // should end soon after 0.4 s. The 10 seconds are only the limit for a slow machine.
    RunUntil(10, [&] { return delegate->events.size() >= 4; });
    factory->stop();
    // The stop is reported as the fifth event, which may need further turns of the run loop.
    RunUntil(2, [&] { return delegate->events.size() >= 5; });
    const std::vector<std::string> expected = {"willStart", "find qvtest://hall", "find qvtest://office",
                                               "remove qvtest://hall", "didStop"};
    EXPECT_EQ(delegate->events, expected);
    // The loop runs over what was recorded, not over the expected list, so it stays in range even
    // when the comparison above has failed.
    for (size_t i = 0; i < delegate->events.size(); ++i) {
        EXPECT_EQ(delegate->threads[i], NSThread::currentThread()) << delegate->events[i];
        EXPECT_EQ(delegate->discoveries[i], NSId(factory)) << delegate->events[i];
    }
    factory->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    factory->release();
}

} // namespace
