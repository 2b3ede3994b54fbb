// Service infos and their resolution: creation, case-insensitive equality and hash, device classes,
// device equality, resolved descriptions, scheduling, copies and archives (read back only with the
// description's own keys and value types), devices through a mock I/O provider, and resolvers that succeed on
// a later attempt, time out, are stopped or get no run loop.

#include <devicemodel/ADMDeviceBase.h>
#include <devicemodel/ADMPlugInManager.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/ADMServiceResolver.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSDate.h>

#include "dm_service_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using dmtest::Flatten;
using dmtest::S;
using dmtest::Text;

// ---- a mock scheme "qvtest": its provider makes TestResolvableDevice objects ----
namespace {

// Exercises service infos without hardware or a network by putting a mock device behind the URI
// scheme "qvtest". The suite setup ties that scheme to a provider by name, the provider hands out
// the mock device class, and a resolver or service info then creates devices from it. The atomics
// are the shared switches between test and mock: a test sets which attempt succeeds and which
// vendor is reported, and reads back how often it was asked. Resolution tests set a recording
// delegate first, start resolving, then run the current run loop until the delegate hears the end.
// The fixture resets the switches before each test and holds the autorelease pool that most helper
// objects depend on.
std::atomic<int> gAttempts{0};       // devices asked for
std::atomic<int> gFoundAtAttempt{1}; // the attempt at which the device is found (0: never)
std::atomic<bool> gForeignVendor{false};
std::atomic<int> gCanceledAsked{0};
std::string gAskedParameters; // written on the resolving thread, read after the delegate call

// Returns an autoreleased dictionary, so a pool must be in place and a caller who needs it beyond
// that pool has to retain it. The type callbacks retain the values, which is what lets calls be
// nested. A repeated key keeps its last value.
CFDictionaryRef Dict(std::initializer_list<std::pair<const char*, CFTypeRef>> pairs) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : pairs) {
        CFDictionarySetValue(d, S(k), v);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

} // namespace

// A device steered by the globals above: creating one counts as an attempt, and its description is
// fixed apart from the vendor. Resolution reaches it on another thread, hence the atomic counters.
class TestResolvableDevice : public ADMDeviceBase {
    QV_OBJECT_CLASS(TestResolvableDevice)
public:
    NSObject* initFromInfo(CFDictionaryRef info, IDMDeviceHandler* handler) override {
        // Incrementing first makes the first attempt number 1. With gFoundAtAttempt at 3, attempts
        // 1 and 2 answer null and attempt 3 goes on to the base class; with 0 no attempt gets
        // through.
        int attempt = ++gAttempts;
        int found = gFoundAtAttempt.load();
        if (found == 0 || attempt < found) {
            // A failing init has to give up the reference that alloc made, since the caller
            // receives null and has nothing left to release.
            release();
            return nullptr;
        }
        return ADMDeviceBase::initFromInfo(info, handler);
    }
    // Answers the same description whatever names are asked for, and only records them. A test can
    // therefore check the request and the outcome separately.
    CFDictionaryRef retrieveParameters(CFArrayRef names, IDMDeviceHandler* handler) override {
        gAskedParameters = names ? Flatten(names) : "(none)";
        if (handler != nullptr) {
            // The answer is dropped, so a cancelled resolution still gets its description from
            // here. The count that follows shows that a handler was passed in at all.
            handler->isCanceledForDevice(this);
            ++gCanceledAsked;
        }
        return Dict({{"vendorName", gForeignVendor ? CFSTR("Zento") : CFSTR("QV")},
                     {"modelName", CFSTR("Astra 200")},
                     {"deviceName", CFSTR("Hall")},
                     {"params", Dict({{"SerialNumber", CFSTR("X1")}})}});
    }
    // The string comes from a Create call and is not autoreleased, so the caller owns it, unlike
    // the dictionary from retrieveParameters. The timeout is ignored because nothing here waits.
    CFStringRef newRetrievedDeviceIDWithTimeout(CFTimeInterval) override {
        return CFStringCreateWithCString(nullptr, "MFG:QV;MDL:Astra 200;", kCFStringEncodingUTF8);
    }
};
const NSClass& TestResolvableDevice::classObject() {
    // The function-local static is built once, at first use, even when several threads ask at the
    // same time.
    static const NSClass c = NSClass::make<TestResolvableDevice, ADMDeviceBase>("TestResolvableDevice");
    return c;
}
QV_REGISTER_CLASS(TestResolvableDevice);

class TestServiceProvider : public NSObject, public ADMIOProvider {
    QV_OBJECT_CLASS(TestServiceProvider)
public:
    // Only the protocol name "IDMDevice" gets a class; a null name or any other protocol gets
    // null. The null check has to come first, because CFEqual must not be given null.
    const NSClass* implementorClassForProtocolWithName(CFStringRef name) override {
        return name && CFEqual(name, CFSTR("IDMDevice")) ? &TestResolvableDevice::classObject() : nullptr;
    }
};
const NSClass& TestServiceProvider::classObject() {
    // The name string must stay equal to the one SetUpTestSuite passes under "DMMockIOProvider",
    // since the provider is given there by name and not by pointer.
    static const NSClass c = NSClass::make<TestServiceProvider, NSObject>("TestServiceProvider")
                                 .conformsTo(ADMIOProvider::protocol());
    return c;
}
QV_REGISTER_CLASS(TestServiceProvider);

// Records the delegate calls and stops the run loop at the end of a resolution.
class TestResolveDelegate : public NSObject {
    QV_OBJECT_CLASS(TestResolveDelegate)
public:
    void willResolve(NSObject*) { ++will; }
    // Counts before stopping the loop, so that RunUntilFinished sees a finished resolution as soon
    // as its current run returns, instead of waiting out the rest of its time slice.
    void didResolve(NSObject*) {
        ++did;
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
    void didNotResolve(NSObject*, id error) {
        ++didNot;
        // A null error is written as "(null)" to keep it apart from the empty text that means no
        // call came. The test with a foreign device relies on that difference.
        lastError = error ? Flatten(error) : "(null)";
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
    int will = 0;
    int did = 0;
    int didNot = 0;
    std::string lastError;
};
const NSClass& TestResolveDelegate::classObject() {
    // The selector strings differ from the C++ method names, so renaming a method is harmless,
    // while changing a string cuts the counter off from its callback.
    static const NSClass c = NSClass::make<TestResolveDelegate, NSObject>("TestResolveDelegate")
                                 .method<&TestResolveDelegate::willResolve>("serviceInfoWillResolve:")
                                 .method<&TestResolveDelegate::didResolve>("serviceInfoDidResolve:")
                                 .method<&TestResolveDelegate::didNotResolve>("serviceInfo:didNotResolve:");
    return c;
}

namespace {

// Carries a connection type and a host name but no vendor or model, so any model name seen after
// resolution must have come from the mock device.
const char* const kMockURI = "qvtest://QVDMF/v=1&connectionType=Mock&HostName=dev1";

// The info is autoreleased into the current pool. Tests that keep a delegate in a local reference
// therefore have to take it off again, as the info outlives that reference.
ADMServiceInfoImp* InfoWithSpec(CFDictionaryRef spec) {
    return NSAutorelease(ADMServiceInfoImp::alloc()->initWithSpec(spec));
}

// Passes a null URI on as null instead of converting it, so that tests can reach the refusal of a
// missing URI. The result can be null and needs a check before use.
ADMServiceInfoImp* InfoWithURI(const char* uri, CFStringRef deviceClass = kPrinterDeviceClass) {
    return ADMServiceInfoImp::serviceInfoWithURI(uri ? S(uri) : nullptr, deviceClass);
}

CFDictionaryRef Strings(std::initializer_list<std::pair<const char*, const char*>> pairs,
                        CFDictionaryRef params = nullptr) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [k, v] : pairs) {
        CFDictionarySetValue(d, S(k), S(v));
    }
    if (params != nullptr) {
        CFDictionarySetValue(d, kParamsProp, params);
    }
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

CFArrayRef Array(std::initializer_list<const char*> items) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char* item : items) {
        CFArrayAppendValue(a, S(item));
    }
    return static_cast<CFArrayRef>(CFAutorelease(a));
}

// Runs the current run loop until the delegate heard the end, at most limit seconds.
void RunUntilFinished(TestResolveDelegate* delegate, double limit) {
    auto start = std::chrono::steady_clock::now();
    // The counts are checked again after each run, because a run also returns when its slice ends
    // or the loop is stopped for another reason. Reaching the limit is not reported here; the
    // caller's checks of the counts show it.
    while (delegate->did + delegate->didNot == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::duration<double>(limit)) {
        // The short slice bounds the overrun: with a limit of 8 seconds, waiting ends at most
        // about 0.1 seconds late unless a callback itself takes long.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class ServiceInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No fixture object exists yet at this point, so pool_ cannot take the autoreleased
        // dictionary and a local pool is needed.
        NSAutoreleasePool pool;
        // Runs once per test suite, not once per test. ResolutionTest inherits this function, so a
        // full run makes the same registration twice.
        ADMPlugInManager::sharedManager()->registerMockImplementors(
            Dict({{"DMMockScheme", CFSTR("qvtest")}, {"DMMockIOProvider", CFSTR("TestServiceProvider")}}));
    }
    void SetUp() override {
        // Defaults to a QV device found at the first attempt; tests change only what they need.
        // gAskedParameters is not cleared, so a test must finish a resolution of its own before
        // reading it.
        gAttempts = 0;
        gFoundAtAttempt = 1;
        gForeignVendor = false;
        gCanceledAsked = 0;
    }
    // Lives as long as the fixture object, so autoreleased infos and dictionaries stay valid to
    // the end of the test body and are released after the body's local references.
    NSAutoreleasePool pool_;
};

TEST_F(ServiceInfoTest, CreationNeedsAURIAndAClassAndAParseOrAMockProvider) {
    ADMServiceInfoImp* usb = InfoWithURI("usb://QV/Astra%20200?serial=X1");
    ASSERT_NE(usb, nullptr);
    // Flatten writes the keys in sorted order and prefixes nested ones with "params.". The URI
    // keeps its escape while the model name is decoded: "Astra%20200" becomes "Astra 200". The
    // device class is the argument, not something read from the URI.
    EXPECT_EQ(Flatten(usb->spec()),
              "URI=usb://QV/Astra%20200?serial=X1;connectionType=USB;deviceClass=com.qv.printer;"
              "modelName=Astra 200;params.SerialNumber=X1;vendorName=QV");
    EXPECT_EQ(usb->serviceState(), kDMServiceStateUnknown);
    // A URI that parses by itself gets no provider; only the mock scheme below brings one.
    EXPECT_EQ(usb->ioProvider(), nullptr);
    EXPECT_TRUE(usb->hasStandardURI());

    dmtest::LogCapture log;
    EXPECT_EQ(InfoWithURI(nullptr), nullptr);
    EXPECT_TRUE(log.contains(
        "ServiceInfo: cannot create a service info with unknown URI or device class (URI '(null)', "
        "device class 'com.qv.printer')"))
        << log.text();
    EXPECT_EQ(InfoWithURI("usb://QV/A", nullptr), nullptr);
    EXPECT_EQ(InfoWithURI("usb://Zento/A?serial=1"), nullptr); // parses to nothing
    EXPECT_EQ(InfoWithURI("elsewhere://host/x"), nullptr);     // no mock provider claims it
    EXPECT_EQ(InfoWithURI("mdns://x._tcp.local/"), nullptr);

    // Nothing can be read out of this URI, so the provider's claim on the scheme alone is what
    // allows the info to exist. The universal URI further down both parses and gets a provider.
    ADMServiceInfoImp* mock = InfoWithURI("qvtest://device-7");
    ASSERT_NE(mock, nullptr); // an unparsable URI that the mock provider claims
    EXPECT_NE(NSObjectCast<TestServiceProvider>(NSId(mock->ioProvider())), nullptr);
    EXPECT_FALSE(mock->hasStandardURI());
    ADMServiceInfoImp* universal = InfoWithURI(kMockURI);
    ASSERT_NE(universal, nullptr);
    EXPECT_EQ(Text(universal->connectionType()), "Mock");
    EXPECT_NE(universal->ioProvider(), nullptr);
}

TEST_F(ServiceInfoTest, URIsThatDifferInCaseAreEqualWithEqualHashes) {
    ADMServiceInfoImp* a =
        InfoWithSpec(Strings({{"URI", "socket://Printer.Example/?bidi"}, {"serviceName", "Print"}}));
    // The device class and model are set differently on purpose: only the URI, ignoring case, and
    // the service name count for equality.
    ADMServiceInfoImp* b = InfoWithSpec(Strings({{"URI", "SOCKET://printer.example/?BIDI"},
                                                 {"serviceName", "Print"},
                                                 {"deviceClass", "com.qv.scanner"},
                                                 {"modelName", "Other"}}));
    ADMServiceInfoImp* scan =
        InfoWithSpec(Strings({{"URI", "socket://printer.example/?bidi"}, {"serviceName", "Scan"}}));
    ADMServiceInfoImp* none = InfoWithSpec(Strings({{"URI", "socket://printer.example/?bidi"}}));
    EXPECT_TRUE(a->isEqual(NSId(b)));
    EXPECT_TRUE(CFEqual(NSId(a), NSId(b)));
    // Objects that compare equal must hash alike, or sets and dictionaries would miss them. The
    // hash therefore has to ignore case just as the comparison does.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_EQ(CFHash(NSId(a)), CFHash(NSId(b)));
    // Zero is the hash of an info without a URI, as the end of this test shows, so a nonzero value
    // proves that the URI really went into it.
    EXPECT_NE(a->hash(), 0u);
    EXPECT_FALSE(a->isEqual(NSId(scan)));
    // A missing service name is not a wildcard: it differs from "Print" and matches only another
    // missing one, as the next check shows.
    EXPECT_FALSE(a->isEqual(NSId(none)));
    EXPECT_TRUE(
        none->isEqualToServiceInfo(InfoWithSpec(Strings({{"URI", "socket://PRINTER.example/?bidi"}}))));
    EXPECT_FALSE(a->isEqual(S("socket://printer.example/?bidi")));
    // Without a URI (none stored, none that can be generated) both sides match on the service name.
    ADMServiceInfoImp* bare = InfoWithSpec(Strings({{"serviceName", "Print"}}));
    // With no URI to hash, the value is 0 even though a service name is present. Equality still
    // works, because equal hashes are required only of equal objects.
    EXPECT_EQ(bare->hash(), 0u);
    EXPECT_TRUE(bare->isEqualToServiceInfo(InfoWithSpec(Strings({{"serviceName", "Print"}}))));
}

TEST_F(ServiceInfoTest, TheDeviceClassFollowsTheServiceNameWhenTheSpecHasNone) {
    // The names match exactly and with case: "Scan" gives the scanner class, while "scan", like
    // any name not recognised or missing, falls back to the printer class.
    const struct {
        const char* serviceName;
        const char* deviceClass;
    } table[] = {{"Scan", "com.qv.scanner"},
                 {"QV-Scorvel", "com.qv.scanner"},
                 {"Print", "com.qv.printer"},
                 {"scan", "com.qv.printer"},
                 {nullptr, "com.qv.printer"}};
    for (const auto& row : table) {
        ADMServiceInfoImp* info =
            InfoWithSpec(row.serviceName ? Strings({{"serviceName", row.serviceName}}) : Strings({}));
        EXPECT_EQ(Text(info->deviceClass()), row.deviceClass) << (row.serviceName ? row.serviceName : "none");
    }
    // A stored class wins over the name: "Scan" alone would give the scanner class, yet the result
    // stays "com.qv.fax".
    EXPECT_EQ(
        Text(InfoWithSpec(Strings({{"serviceName", "Scan"}, {"deviceClass", "com.qv.fax"}}))->deviceClass()),
        "com.qv.fax");
}

TEST_F(ServiceInfoTest, DeviceEqualityComparesModelTypeSerialAddressesAndMAC) {
    // Leaves out the model or params entirely when they are null, so that a case can test an
    // absent value rather than an empty one.
    auto info = [](const char* model, const char* type, CFDictionaryRef params) {
        CFMutableDictionaryRef spec = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        if (model) {
            CFDictionarySetValue(spec, kModelNameProp, S(model));
        }
        CFDictionarySetValue(spec, kConnectionTypeProp, S(type));
        if (params) {
            CFDictionarySetValue(spec, kParamsProp, params);
        }
        ADMServiceInfoImp* made = InfoWithSpec(spec);
        // The dictionary comes from a Create call and, unlike those from the helpers, is not
        // autoreleased, so this reference has to be given up here.
        CFRelease(spec);
        return made;
    };
    CFDictionaryRef ab = Dict({{"AllIPAddresses", Array({"192.0.2.1", "192.0.2.2"})}});
    CFDictionaryRef bc = Dict({{"AllIPAddresses", Array({"192.0.2.2", "192.0.2.3"})}});
    CFDictionaryRef cd = Dict({{"AllIPAddresses", Array({"192.0.2.3", "192.0.2.4"})}});
    EXPECT_TRUE(info("Astra", "IP", ab)->isEqualToDeviceInfo(info("Astra", "IP", bc))); // one shared address
    EXPECT_FALSE(info("Astra", "IP", ab)->isEqualToDeviceInfo(info("Astra", "IP", cd)));
    EXPECT_FALSE(info("Astra", "IP", ab)->isEqualToDeviceInfo(info("Astra", "USB", bc)));
    EXPECT_FALSE(info("Astra", "IP", ab)->isEqualToDeviceInfo(info("Vela", "IP", bc)));
    EXPECT_FALSE(
        info(nullptr, "IP", ab)->isEqualToDeviceInfo(info(nullptr, "IP", ab))); // no model never matches
    // An info matches itself even without a model, although two separate infos with the same
    // content and no model do not.
    ADMServiceInfoImp* alone = info(nullptr, "IP", ab);
    EXPECT_TRUE(alone->isEqualToDeviceInfo(alone));
    // A serial number known on one side only does not rule out a match; it counts only when both
    // sides have one and they differ.
    EXPECT_TRUE(info("Astra", "USB", Strings({{"SerialNumber", "1"}}))
                    ->isEqualToDeviceInfo(info("Astra", "USB", nullptr)));
    EXPECT_FALSE(info("Astra", "USB", Strings({{"SerialNumber", "1"}}))
                     ->isEqualToDeviceInfo(info("Astra", "USB", Strings({{"SerialNumber", "2"}}))));
    EXPECT_FALSE(info("Astra", "IP", Strings({{"MACAddress", "a"}}))
                     ->isEqualToDeviceInfo(info("Astra", "IP", Strings({{"MACAddress", "b"}}))));
    EXPECT_TRUE(info("Astra", "IP", Strings({{"MACAddress", "a"}, {"SerialNumber", "1"}}))
                    ->isEqualToDeviceInfo(info("Astra", "IP", Strings({{"MACAddress", "a"}}))));
}

TEST_F(ServiceInfoTest, AResolvedSpecOfAnotherMakerLeavesTheInfoUnavailableAndUnchanged) {
    ADMServiceInfoImp* info = InfoWithURI("usb://QV/Astra?serial=X1");
    ASSERT_NE(info, nullptr);
    // The refusal covers the whole spec: neither the model "Other" nor the device name "Z" is
    // taken over, and only the state changes.
    info->setResolvedSpec(Strings({{"vendorName", "Zento"}, {"modelName", "Other"}, {"deviceName", "Z"}}));
    EXPECT_EQ(info->serviceState(), kDMServiceStateUnavailable);
    EXPECT_EQ(Text(info->modelName()), "Astra");
    EXPECT_EQ(Text(info->vendorName()), "QV");
    EXPECT_EQ(Text(info->deviceName()), "Astra"); // no device name: the model
    info->setResolvedSpec(
        Strings({{"vendorName", "qv-imaging"}, {"deviceName", "Hall"}}, Strings({{"IPPort", "9100"}})));
    EXPECT_EQ(info->serviceState(), kDMServiceStateAvailable);
    EXPECT_EQ(Text(info->vendorName()), "qv-imaging");
    EXPECT_EQ(Text(info->modelName()), "Astra"); // missing ones leave the present values
    EXPECT_EQ(Text(info->deviceName()), "Hall");
    // IPPort comes from the resolved spec and SerialNumber from the URI, so new parameters are
    // added to the old ones instead of replacing the dictionary.
    EXPECT_EQ(Flatten(info->connectionParams()), "IPPort=9100;SerialNumber=X1"); // merged
    // 13 is 1101 in binary; keeping the low three bits leaves 101, which is 5.
    info->setServiceState(13);
    EXPECT_EQ(info->serviceState(), 5); // three bits
}

TEST_F(ServiceInfoTest, SchedulingRecordsTheRunLoopAndModeAndTheStubPortKeepsTheModeAlive) {
    const CFStringRef other = CFSTR("TestOtherMode");
    // With a time of zero, the result tells whether the mode holds anything: an empty mode reports
    // finished, and one with a source or port reports timed out. This first check also requires
    // that nothing earlier left a source in the default mode.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
    ADMServiceInfoImp* info = InfoWithURI("usb://QV/Astra?serial=X1");
    info->scheduleInRunLoop(nullptr, nullptr); // the current run loop, the default mode
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
    // The same run loop with a second mode adds to the first one. That is why removing the default
    // mode below leaves the other mode still populated.
    info->scheduleInRunLoop(NSRunLoop::currentRunLoop(), other);
    EXPECT_EQ(CFRunLoopRunInMode(other, 0, false), kCFRunLoopRunTimedOut);
    info->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
    EXPECT_EQ(CFRunLoopRunInMode(other, 0, false), kCFRunLoopRunTimedOut);
    info->removeFromRunLoop(NSRunLoop::currentRunLoop(), other);
    EXPECT_EQ(CFRunLoopRunInMode(other, 0, false), kCFRunLoopRunFinished);
    // Another run loop takes the place of the recorded one in every mode.
    info->scheduleInRunLoop(nullptr, other);
    // The thread serves only to supply a second run loop. It is retained there because the thread
    // drops its own loop on exit, and the join makes the pointer readable here.
    NSRunLoop* elsewhere = nullptr;
    std::thread([&elsewhere] {
        elsewhere = NSRunLoop::currentRunLoop();
        elsewhere->retain();
    }).join();
    info->scheduleInRunLoop(elsewhere, other);
    // The mode was populated on this thread by the scheduling above. Finding it empty now shows
    // that scheduling elsewhere also took the port off the old loop.
    EXPECT_EQ(CFRunLoopRunInMode(other, 0, false), kCFRunLoopRunFinished);
    // Unscheduled before the release, while the extra reference still keeps the loop alive.
    info->removeFromRunLoop(elsewhere, other);
    elsewhere->release();
}

TEST_F(ServiceInfoTest, CopiesAndArchivesReadBackTheSpec) {
    CFDictionaryRef spec = Strings({{"URI", "socket://192.0.2.7/?bidi"},
                                    {"deviceClass", "com.qv.scanner"},
                                    {"serviceName", "Scan"},
                                    {"deviceName", "Hall"},
                                    {"modelName", "Astra 200"},
                                    {"vendorName", "QV"},
                                    {"connectionType", "IP"}},
                                   Dict({{"IPAddress", CFSTR("192.0.2.7")},
                                         {"AllIPAddresses", Array({"192.0.2.7", "fe80::1"})},
                                         {"IPPort", CFSTR("9100")},
                                         {"MACAddress", CFSTR("00.11.22.33.44.55")}}));
    ADMServiceInfoImp* info = InfoWithSpec(spec);
    std::string expected =
        "URI=socket://192.0.2.7/?bidi;connectionType=IP;deviceClass=com.qv.scanner;deviceName=Hall;"
        "modelName=Astra 200;params.AllIPAddresses=[192.0.2.7,fe80::1];params.IPAddress=192.0.2.7;"
        "params.IPPort=9100;params.MACAddress=00.11.22.33.44.55;serviceName=Scan;vendorName=QV";
    EXPECT_EQ(Flatten(info->spec()), expected);

    // copy answers an owned reference, so it is adopted; retaining it again would leak the copy.
    NSRef<NSObject*> copy = NSRef<NSObject*>::adopt(info->copy());
    auto* copied = NSObjectCast<ADMServiceInfoImp>(NSId(copy.get()));
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->isEqual(NSId(info)));
    // isEqual looks only at the URI and service name, so the flattened text is needed to show that
    // the other fields were copied too.
    EXPECT_EQ(Flatten(copied->spec()), expected);

    CFDataRef data = info->dataRepresentation();
    ASSERT_NE(data, nullptr);
    ADMServiceInfoImp* back = ADMServiceInfoImp::serviceInfoWithData(data);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Flatten(back->spec()), expected);

    // The archive is a property list that another reader understands.
    std::string dir = dmtest::MakeTempDir();
    dmtest::WriteFile(dir + "/info.plist", dmtest::Bytes(data));
    // Needs python3 on the search path. The paths stand in single quotes for the shell, so the
    // temporary directory's name must not contain one.
    std::string command =
        "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
        "print(d['URI'], d['params']['IPPort'], ','.join(d['params']['AllIPAddresses']))\" '" +
        dir + "/info.plist' > '" + dir + "/out.txt'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dmtest::ReadFile(dir + "/out.txt"), "socket://192.0.2.7/?bidi 9100 192.0.2.7,fe80::1\n");
    // Both files have to go first, since rmdir removes only an empty directory.
    std::remove((dir + "/info.plist").c_str());
    std::remove((dir + "/out.txt").c_str());
    ::rmdir(dir.c_str());

    EXPECT_EQ(ADMServiceInfoImp::serviceInfoWithData(nullptr), nullptr);
    // Unreadable data differs from null data: null gives no info, while bytes that cannot be
    // parsed give an info with an empty description.
    ADMServiceInfoImp* garbled = ADMServiceInfoImp::serviceInfoWithData(dmtest::D("not an archive"));
    ASSERT_NE(garbled, nullptr);
    EXPECT_EQ(Flatten(garbled->spec()), "");
    EXPECT_EQ(garbled->dataRepresentation() == nullptr,
              false); // an empty description still writes a dictionary
}

TEST_F(ServiceInfoTest, ArchivesReadBackOnlyTheSpecsKeysAndValueTypes) {
    int number = 5;
    CFNumberRef five =
        static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberIntType, &number)));
    // Mixes unknown keys on both levels with known keys of the wrong type: numbers for deviceName
    // and IPAddress, and a dictionary where AllIPAddresses takes a list. USBVendorID is a number
    // rightly and has to survive, so numbers are not dropped wholesale.
    CFDictionaryRef hostile = Dict({{"URI", CFSTR("usb://QV/Astra?serial=X1")},
                                    {"deviceName", five},
                                    {"Injected", CFSTR("x")},
                                    {"params", Dict({{"IPAddress", five},
                                                     {"SerialNumber", CFSTR("X1")},
                                                     {"USBVendorID", five},
                                                     {"AllIPAddresses", Dict({})},
                                                     {"Unknown", CFSTR("y")}})}});
    CFDataRef data = static_cast<CFDataRef>(CFAutorelease(
        CFPropertyListCreateData(nullptr, hostile, kCFPropertyListBinaryFormat_v1_0, 0, nullptr)));
    ADMServiceInfoImp* info = ADMServiceInfoImp::serviceInfoWithData(data);
    ASSERT_NE(info, nullptr);
    // What the URI gives is applied after reading.
    EXPECT_EQ(Flatten(info->spec()), "URI=usb://QV/Astra?serial=X1;modelName=Astra;params.SerialNumber=X1;"
                                     "params.USBVendorID=5;vendorName=QV");
    // A valid property list whose root is an array is treated like unreadable data: an info comes
    // back, but an empty one.
    ADMServiceInfoImp* notDictionary =
        ADMServiceInfoImp::serviceInfoWithData(static_cast<CFDataRef>(CFAutorelease(
            CFPropertyListCreateData(nullptr, Array({"a"}), kCFPropertyListBinaryFormat_v1_0, 0, nullptr))));
    EXPECT_EQ(Flatten(notDictionary->spec()), "");
}

TEST_F(ServiceInfoTest, AMissingURIIsGeneratedAndKeptAndUniversalURIsComeFromTheURI) {
    ADMServiceInfoImp* info =
        InfoWithSpec(Strings({{"connectionType", "IP"}}, Strings({{"IPAddress", "192.0.2.7"}})));
    // Must come before the check of the spec: asking for the URI generates it from the IP address,
    // and the next check shows that it was then stored.
    EXPECT_EQ(Text(info->uri()), "socket://192.0.2.7/?bidi");
    EXPECT_NE(Flatten(info->spec()).find("URI=socket://192.0.2.7/?bidi"), std::string::npos);
    EXPECT_EQ(Text(info->universalURIWithScheme(S("abc"))),
              "abc://QVDMF/v=1&connectionType=IP&IPAddress=192.0.2.7");

    // The spec holds nothing but the URI, so vendor, model and serial number in the result are all
    // read out of it. The decoded space is escaped again as %20.
    ADMServiceInfoImp* fromURI = InfoWithSpec(Strings({{"URI", "usb://QV/Alpha%20100?serial=X1"}}));
    EXPECT_EQ(Text(fromURI->universalURIWithScheme(S("abc"))),
              "abc://QVDMF/v=1&connectionType=USB&vendorName=QV&modelName=Alpha%20100&SerialNumber=X1");
    EXPECT_EQ(fromURI->universalURIWithScheme(nullptr), nullptr);
    EXPECT_EQ(
        InfoWithURI("qvip://192.0.2.9?model=A&mac=001122334455&ifid=1")->universalURIWithScheme(S("abc")),
        nullptr);
    EXPECT_EQ(InfoWithURI("ipp://192.0.2.9/")->universalURIWithScheme(S("abc")), nullptr);
}

TEST_F(ServiceInfoTest, DevicesComeFromTheMockProviderAndAreKept) {
    ADMServiceInfoImp* info = InfoWithURI(kMockURI);
    ASSERT_NE(info, nullptr);
    // Asking for reachability already creates the device and the info keeps it, so the second
    // question and both calls of device() leave the count at 1.
    EXPECT_TRUE(info->isReachable()); // located now (attempt 1)
    NSObject* device = info->device();
    ASSERT_NE(device, nullptr);
    EXPECT_NE(NSObjectCast<TestResolvableDevice>(NSId(device)), nullptr);
    EXPECT_TRUE(info->isReachable()); // the device's own answer
    EXPECT_EQ(gAttempts.load(), 1);
    EXPECT_EQ(info->device(), device);

    gFoundAtAttempt = 0;
    // Has the same URI as the first info but finds no device, which shows that a device is kept
    // per info and not per URI.
    ADMServiceInfoImp* lost = InfoWithURI(kMockURI);
    EXPECT_FALSE(lost->isReachable());
    EXPECT_EQ(lost->device(), nullptr);
    // A standard URI whose type has no device plug-in here.
    EXPECT_FALSE(InfoWithURI("usb://QV/Astra?serial=X1")->isReachable());
}

// ---- resolution ----

class ResolutionTest : public ServiceInfoTest {};

TEST_F(ResolutionTest, ConnectionTypesWithoutAResolverGetTheGenericOne) {
    ADMServiceResolver* registry = ADMServiceResolver::sharedFactory();
    EXPECT_EQ(ADMServiceResolver::sharedFactory(), registry);
    // init on a fresh object answers the shared registry instead, along with a reference that the
    // caller must release.
    EXPECT_EQ(ADMServiceResolver::alloc()->init(), registry);
    registry->release(); // the reference init answered
    for (const char* type : {"USB", "", "Mock"}) {
        NSRef<ADMBaseServiceResolver*> r =
            NSRef<ADMBaseServiceResolver*>::adopt(registry->newServiceResolverWithConnectionType(S(type)));
        ASSERT_NE(r, nullptr) << type;
        EXPECT_TRUE(r->isMemberOfClass(&ADMGenericServiceResolver::classObject())) << type;
        // The generic resolver reports an empty type of its own, not the one it was requested for.
        EXPECT_EQ(Text(r->connectionType()), "");
    }
    EXPECT_EQ(registry->newServiceResolverWithConnectionType(nullptr), nullptr);
    registry->addResolverClass(nullptr);
}

// A resolver of its own for one connection type, and a later one for the same type.
class TestTypeResolver : public ADMGenericServiceResolver {
    QV_OBJECT_CLASS(TestTypeResolver)
public:
    // addResolverClass is given only the class, so this answer is what ties the class to the type.
    CFStringRef connectionType() const override { return CFSTR("TestType"); }
};
const NSClass& TestTypeResolver::classObject() {
    static const NSClass c = NSClass::make<TestTypeResolver, ADMGenericServiceResolver>("TestTypeResolver");
    return c;
}

// Inherits the answer "TestType" and so competes with its base class for the same type; only the
// class name tells which of the two was made.
class TestLaterTypeResolver : public TestTypeResolver {
    QV_OBJECT_CLASS(TestLaterTypeResolver)
};
const NSClass& TestLaterTypeResolver::classObject() {
    static const NSClass c = NSClass::make<TestLaterTypeResolver, TestTypeResolver>("TestLaterTypeResolver");
    return c;
}

TEST_F(ResolutionTest, ARegisteredClassServesItsTypeAndALaterOneReplacesIt) {
    ADMServiceResolver* registry = ADMServiceResolver::sharedFactory();
    auto classOf = [&](const char* type) {
        NSRef<ADMBaseServiceResolver*> r =
            NSRef<ADMBaseServiceResolver*>::adopt(registry->newServiceResolverWithConnectionType(S(type)));
        return r ? std::string(r->className()) : std::string("(none)");
    };
    // The registry is shared by the whole process and the class is not taken out again, so the
    // type string must be one that no other test uses.
    registry->addResolverClass(&TestTypeResolver::classObject());
    EXPECT_EQ(classOf("TestType"), "TestTypeResolver");
    EXPECT_EQ(classOf("IP"), "ADMGenericServiceResolver");
    registry->addResolverClass(&TestLaterTypeResolver::classObject());
    EXPECT_EQ(classOf("TestType"), "TestLaterTypeResolver");
    registry->addResolverClass(&NSObject::classObject()); // not a resolver: ignored
    EXPECT_EQ(classOf(""), "ADMGenericServiceResolver");
}

TEST_F(ResolutionTest, ADeviceFoundAtTheThirdAttemptResolvesAfterTwoRetriesOneSecondApart) {
    gFoundAtAttempt = 3;
    ADMServiceInfoImp* info = InfoWithURI(kMockURI);
    ASSERT_NE(info, nullptr);
    NSRef<TestResolveDelegate*> delegate = NSRef<TestResolveDelegate*>::adopt(TestResolveDelegate::alloc());
    info->setDelegate(delegate);
    auto start = std::chrono::steady_clock::now();
    info->resolveServiceWithParameters(Array({"vendorName", "modelName"}), 10.0);
    // The announcement arrives inside the resolve call itself, before the run loop has run.
    EXPECT_EQ(delegate->will, 1);
    info->resolveServiceWithParameters(nullptr, 10.0); // nothing while a resolver runs
    RunUntilFinished(delegate, 15.0);
    double took = Seconds(start);
    EXPECT_EQ(delegate->did, 1);
    EXPECT_EQ(delegate->didNot, 0);
    EXPECT_EQ(gAttempts.load(), 3);
    // Attempts start at about 0, 1 and 2 seconds, so success comes after roughly 2. The lower
    // bound leaves some slack for timers, and the upper one stays well below the timeout of 10.
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(info->serviceState(), kDMServiceStateAvailable);
    EXPECT_EQ(Text(info->deviceName()), "Hall");
    EXPECT_EQ(Text(info->modelName()), "Astra 200");
    EXPECT_NE(info->device(), nullptr);
    EXPECT_GE(gCanceledAsked.load(), 1);
    // Nothing more is delivered.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false);
    EXPECT_EQ(delegate->did + delegate->didNot, 1);
    // The info stays in the pool until after this function's local reference to the delegate is
    // gone, so the delegate is taken off first.
    info->setDelegate(nullptr);
}

TEST_F(ResolutionTest, ResolvingWithATimeoutAsksForWhatDiscoveryResolves) {
    // Hands the provider over directly, so an ordinary socket URI is served by the mock device
    // without the mock scheme. Being declared before the info, the provider reference is released
    // after it.
    NSRef<TestServiceProvider*> provider = NSRef<TestServiceProvider*>::adopt(TestServiceProvider::alloc());
    NSRef<ADMServiceInfoImp*> info = NSRef<ADMServiceInfoImp*>::adopt(ADMServiceInfoImp::alloc()->initWithURI(
        S("socket://192.0.2.7/?bidi"), kPrinterDeviceClass, provider));
    ASSERT_NE(info, nullptr);
    NSRef<TestResolveDelegate*> delegate = NSRef<TestResolveDelegate*>::adopt(TestResolveDelegate::alloc());
    info->setDelegate(delegate);
    info->resolveWithTimeout(5.0);
    RunUntilFinished(delegate, 8.0);
    EXPECT_EQ(delegate->did, 1);
    EXPECT_EQ(gAskedParameters, "[deviceName,SerialNumber]"); // discovery's parameters for "IP"
    info->setDelegate(nullptr);
}

TEST_F(ResolutionTest, ADeviceNeverFoundTimesOutWithOneDelegateCall) {
    gFoundAtAttempt = 0;
    dmtest::LogCapture log;
    ADMServiceInfoImp* info = InfoWithURI(kMockURI);
    NSRef<TestResolveDelegate*> delegate = NSRef<TestResolveDelegate*>::adopt(TestResolveDelegate::alloc());
    info->setDelegate(delegate);
    auto start = std::chrono::steady_clock::now();
    info->resolveServiceWithParameters(nullptr, 3.0);
    RunUntilFinished(delegate, 10.0);
    double took = Seconds(start);
    EXPECT_EQ(delegate->didNot, 1);
    EXPECT_EQ(delegate->did, 0);
    EXPECT_EQ(delegate->lastError, "DMErrorCode=-1;DMErrorDescription=Resolving timed out.");
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 4.5);
    // Tries at about 0, 1 and 2 seconds make three; a fourth may or may not begin just as the 3
    // second timeout arrives, so both counts are accepted.
    EXPECT_GE(gAttempts.load(), 3);
    EXPECT_LE(gAttempts.load(), 4);
    EXPECT_EQ(info->serviceState(), kDMServiceStateUnavailable);
    // Only the beginning of the error text is matched, which leaves the wording after it free to
    // change.
    EXPECT_TRUE(log.contains("ServiceInfo: cannot resolve service info for device '" + std::string(kMockURI) +
                             "' (error "))
        << log.text();
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.5, false); // the thread ends; nothing more arrives
    EXPECT_EQ(delegate->did + delegate->didNot, 1);
    info->setDelegate(nullptr);
}

TEST_F(ResolutionTest, AForeignDeviceEndsUnavailableWithoutAnError) {
    // The device is found and answers, so no attempt fails; it is the description with vendor
    // "Zento" that is refused. The delegate therefore hears a failure that has no error to pass
    // on.
    gForeignVendor = true;
    ADMServiceInfoImp* info = InfoWithURI(kMockURI);
    NSRef<TestResolveDelegate*> delegate = NSRef<TestResolveDelegate*>::adopt(TestResolveDelegate::alloc());
    info->setDelegate(delegate);
    info->resolveServiceWithParameters(nullptr, 5.0);
    RunUntilFinished(delegate, 8.0);
    EXPECT_EQ(delegate->didNot, 1);
    EXPECT_EQ(delegate->lastError, "(null)");
    EXPECT_EQ(info->serviceState(), kDMServiceStateUnavailable);
    // The URI gives no model and the device reported "Astra 200", so null proves that nothing of
    // the refused description was kept.
    EXPECT_EQ(info->modelName(), nullptr);
    info->setDelegate(nullptr);
}

TEST_F(ResolutionTest, StopDuringResolutionMeansNoDelegateCall) {
    gFoundAtAttempt = 3;
    ADMServiceInfoImp* info = InfoWithURI(kMockURI);
    NSRef<TestResolveDelegate*> delegate = NSRef<TestResolveDelegate*>::adopt(TestResolveDelegate::alloc());
    info->setDelegate(delegate);
    info->resolveServiceWithParameters(nullptr, 5.0);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, false);
    info->stop();
    // Runs past the time of about 2 seconds at which the third attempt would have succeeded, so a
    // resolver that ignored the stop would be noticed here.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 3.0, false);
    EXPECT_EQ(delegate->did + delegate->didNot, 0);
    EXPECT_LE(gAttempts.load(), 2);
    info->setDelegate(nullptr);
}

// A resolver's own delegate.
class TestResolverDelegate : public NSObject {
    QV_OBJECT_CLASS(TestResolverDelegate)
public:
    void finished(NSObject* resolver) {
        ++calls;
        // Checks that the argument is the resolver itself, since the error is read from the object
        // and not passed along with the call.
        auto* r = dynamic_cast<ADMBaseServiceResolver*>(resolver);
        error = r ? Flatten(r->lastError()) : "(no resolver)";
    }
    int calls = 0;
    std::string error;
};
const NSClass& TestResolverDelegate::classObject() {
    static const NSClass c = NSClass::make<TestResolverDelegate, NSObject>("TestResolverDelegate")
                                 .method<&TestResolverDelegate::finished>("serviceResolverDidFinish:");
    return c;
}

TEST_F(ResolutionTest, NoModesMeansTheRunLoopErrorAtOnce) {
    NSRef<ADMBaseServiceResolver*> resolver = NSRef<ADMBaseServiceResolver*>::adopt(
        ADMServiceResolver::sharedFactory()->newServiceResolverWithConnectionType(S("Mock")));
    NSRef<TestResolverDelegate*> delegate =
        NSRef<TestResolverDelegate*>::adopt(TestResolverDelegate::alloc());
    resolver->setDelegate(delegate);
    ADMServiceInfoImp* info = InfoWithURI(kMockURI);
    // The run loop is valid and only the list of modes is empty. With no mode to deliver in, the
    // failure has to be reported during the call.
    resolver->resolveService(info, 3.0, nullptr, NSRunLoop::currentRunLoop(), Array({}));
    EXPECT_EQ(delegate->calls, 1);
    EXPECT_EQ(delegate->error,
              "DMErrorCode=-1;DMErrorDescription=invalid run loop or mode parameters passed to "
              "[resolveService:withTimeout:parameters:onRunLoop:inModes:]");
    // Here the modes are given and the loop is missing. Null is not replaced by the current run
    // loop, as scheduleInRunLoop does, but counts as an error.
    resolver->resolveService(info, 3.0, nullptr, nullptr, Array({"x"}));
    EXPECT_EQ(delegate->calls, 2);
    // Both calls failed on their arguments before any device was asked for.
    EXPECT_EQ(gAttempts.load(), 0);
}

} // namespace
