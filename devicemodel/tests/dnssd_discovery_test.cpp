// Discovery of DNS-SD services over the DNS-SD plug-in, against avahi-daemon in a network namespace the
// test makes: services published with avahi-publish are found and lost through the delegate and the
// notifications, timed discoveries end at their limit, and the discovery driver lists what avahi-browse
// lists.

#include "dm_test_util.h"
#include "dnssd/dnssd_namespace.h"

#include <devicemodel/ADMChannelFactoryImp.h>
#include <devicemodel/ADMLogger.h>
#include <devicemodel/ADMServiceInfoImp.h>
#include <devicemodel/ADMServiceURI.h>
#include <devicemodel/DMConstants.h>

#include <foundation/NSNotificationCenter.h>

#include <gtest/gtest.h>

#include <qv_config.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using dmtest::S;
using dmtest::Since;
using dmtest::Strings;
using dmtest::Text;

namespace {

// "L  [YYYYMMDDTHH:MM:SS.mmm] ..." with a level letter L.
bool IsLogLine(const std::string& line) {
    // The size test comes first, so the fixed positions below exist even for an empty line. With
    // the level at 0 and "[" at 3, the eight date digits fill 4 to 11, "T" stands at 12, the time
    // runs from 13 to 24 and "]" closes at 25. The digits themselves are not checked.
    return line.size() > 28 && std::string("IWED").find(line[0]) != std::string::npos &&
           line.compare(1, 3, "  [") == 0 && line[12] == 'T' && line[25] == ']';
}

// A service without info reads as "?", so it shows up as a mismatch in the compared lists instead
// of ending the test on a null pointer.
std::string URIOf(id service) {
    ADMServiceInfo* info = DMServiceInfo(service);
    return info ? Text(info->uri()) : std::string("?");
}

// Missing info, missing parameters and a missing key all give the empty string. The value is cast
// without a type check, so use this for keys whose values are strings.
std::string Param(id service, CFStringRef key) {
    ADMServiceInfo* info = DMServiceInfo(service);
    CFDictionaryRef params = info ? info->connectionParams() : nullptr;
    return params && CFDictionaryGetValue(params, key)
               ? Text(static_cast<CFStringRef>(CFDictionaryGetValue(params, key)))
               : std::string();
}

// Records what the factory reports to its delegate, in order of arrival, so that a test can
// compare whole lists and notice a service reported twice. lastAddress holds "address:port" of the
// latest find and is overwritten by the next one.
class TestDNSSDDelegate : public NSObject {
    QV_OBJECT_CLASS(TestDNSSDDelegate)
public:
    void didFind(id, id service) {
        found.push_back(URIOf(service));
        lastAddress = Param(service, kIPAddressParam) + ":" + Param(service, kIPPortParam);
    }
    void didRemove(id, id service) { removed.push_back(URIOf(service)); }
    std::vector<std::string> found;
    std::vector<std::string> removed;
    std::string lastAddress;
};

// Binds the two selectors of the discovery delegate to the C++ methods. The texts are the contract
// here: a selector spelled differently would leave the lists empty, and the tests would wait until
// their limit.
const NSClass& TestDNSSDDelegate::classObject() {
    static const NSClass c = NSClass::make<TestDNSSDDelegate, NSObject>("TestDNSSDDelegate")
                                 .method<&TestDNSSDDelegate::didFind>("discovery:didFindService:")
                                 .method<&TestDNSSDDelegate::didRemove>("discovery:didRemoveService:");
    return c;
}
QV_REGISTER_CLASS(TestDNSSDDelegate);

// Records notifications as "name URI" lines in the order they are posted. One without a service
// info in its user information is passed over, so the lines speak of found and removed services
// and not of other events.
class TestDNSSDNotes : public NSObject {
    QV_OBJECT_CLASS(TestDNSSDNotes)
public:
    void note(NSNotification* n) {
        if (n->userInfo() && CFDictionaryGetValue(n->userInfo(), kDMServiceInfoKey)) {
            lines.push_back(Text(n->name()) + " " +
                            URIOf(CFDictionaryGetValue(n->userInfo(), kDMServiceInfoKey)));
        }
    }
    std::vector<std::string> lines;
};

const NSClass& TestDNSSDNotes::classObject() {
    static const NSClass c =
        NSClass::make<TestDNSSDNotes, NSObject>("TestDNSSDNotes").method<&TestDNSSDNotes::note>("note:");
    return c;
}
QV_REGISTER_CLASS(TestDNSSDNotes);

// One namespace with its avahi-daemon serves the whole suite, because starting it is slow. The
// tests therefore share what is published: each unpublishes its services at its end, as the later
// tests compare exact sets of what they find.
class DNSSD : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world = new dnssdtest::Namespace();
        // start() answers an empty text on success, else the reason, which SetUp shows for each
        // skipped test. It also sets DBUS_SYSTEM_BUS_ADDRESS in this process, so the programs
        // spawned later inherit the private bus.
        whyNot = new std::string(world->start(QV_TEST_NETNS_AVAHI));
    }
    static void TearDownTestSuite() {
        // The destructor calls stop(), which ends the publishers first, then the script's process
        // group, and then removes the temporary folder.
        delete world;
        world = nullptr;
        delete whyNot;
        whyNot = nullptr;
    }
    void SetUp() override {
        // A machine that cannot make the namespace, for example without root, skips the tests and
        // does not fail them.
        if (!whyNot->empty()) {
            GTEST_SKIP() << "DNS-SD tests need a network namespace of their own: " << *whyNot;
        }
    }
    // Runs the run loop in slices of at most 0.02 seconds, because the discovery's callbacks
    // arrive through it; a plain sleep would deliver none. It does not tell whether the condition
    // came true or the limit passed, so the caller checks the result afterwards. A condition that
    // stays false just runs the loop for the whole limit.
    static void RunUntil(const std::function<bool()>& done, double limit) {
        auto start = std::chrono::steady_clock::now();
        while (!done() && Since(start) < limit) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
        }
    }

    NSAutoreleasePool pool;
    static dnssdtest::Namespace* world;
    static std::string* whyNot;
};

dnssdtest::Namespace* DNSSD::world = nullptr;
std::string* DNSSD::whyNot = nullptr;

TEST_F(DNSSD, APublishedServiceIsFoundAndLostThroughTheDelegateAndTheNotifications) {
    NSRef<ADMDataChannelFactory*> factory =
        NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
    NSRef<TestDNSSDDelegate*> delegate = NSRef<TestDNSSDDelegate*>::adopt(TestDNSSDDelegate::alloc());
    NSRef<TestDNSSDNotes*> notes = NSRef<TestDNSSDNotes*>::adopt(TestDNSSDNotes::alloc());
    // No name is given but the factory is, so this takes each notification the factory posts,
    // whatever its name, and none from other objects.
    NSNotificationCenter::defaultCenter()->addObserver(notes.get(), QV_SEL("note:"), nullptr,
                                                       NSId(factory.get()));
    factory->setDelegate(delegate.get());
    factory->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    factory->scheduleDiscoveryForConnectionTypes(Strings({"Rendezvous"}), Strings({"Print"}));
    ASSERT_TRUE(factory->isStarted());

    ASSERT_TRUE(
        world->publish("QV Laser 1", "_pdl-datastream._tcp", 9100, {"ty=QV Laser", "product=(QV Laser)"}));
    // Published after the start: the browser reports it when it comes.
    const std::string uri = "dnssd://QV%20Laser%201._pdl-datastream._tcp.local./?bidi";
    RunUntil([&] { return !delegate->found.empty(); }, 10);
    ASSERT_EQ(delegate->found, std::vector<std::string>{uri});
    EXPECT_EQ(delegate->lastAddress, "192.0.2.1:9100"); // the namespace's own address
    // Another type is not looked for.
    ASSERT_TRUE(world->publish("QV Web 1", "_http._tcp", 80));

    // Ending the avahi-publish process withdraws its service. The removal must carry the same URI
    // as the find, since a client has to match the two.
    world->unpublish("QV Laser 1");
    RunUntil([&] { return !delegate->removed.empty(); }, 10);
    EXPECT_EQ(delegate->removed, std::vector<std::string>{uri});
    factory->stop();
    // Runs the loop a little longer after stop(), so that a late or doubled report would still
    // arrive and spoil the exact comparisons below.
    RunUntil([] { return false; }, 0.2);
    const std::vector<std::string> posted = {"DMDiscoveryDidFindServiceNotification " + uri,
                                             "DMDiscoveryDidRemoveServiceNotification " + uri};
    EXPECT_EQ(notes->lines, posted);
    // Still one find, although "QV Web 1" was published as _http._tcp in the meantime: the type
    // filter kept it out.
    EXPECT_EQ(delegate->found.size(), 1u);
    // The default center outlives this test, so the observer is taken out before its last
    // reference goes at the end of the scope.
    NSNotificationCenter::defaultCenter()->removeObserver(notes.get());
    world->unpublish("QV Web 1");
}

TEST_F(DNSSD, TimedDiscoveriesEndAtTheirLimit) {
    // Both services are registered before the discovery starts, since publish() returns once
    // avahi-publish reports "Established". The time measured below thus holds no wait for
    // publishing.
    ASSERT_TRUE(world->publish("QV Timed A", "_pdl-datastream._tcp", 9100));
    ASSERT_TRUE(world->publish("QV Timed B", "_pdl-datastream._tcp", 9101));
    NSRef<ADMDataChannelFactory*> factory =
        NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
    auto start = std::chrono::steady_clock::now();
    CFArrayRef found =
        factory->performDiscoveryForConnectionTypes(Strings({"Rendezvous"}), 1.0, Strings({"Print"}));
    double took = Since(start);
    ASSERT_NE(found, nullptr);
    // A set, because the order in which the two services are found is not fixed.
    std::set<std::string> uris;
    for (CFIndex i = 0; i < CFArrayGetCount(found); ++i) {
        uris.insert(URIOf(CFArrayGetValueAtIndex(found, i)));
    }
    EXPECT_EQ(uris, (std::set<std::string>{"dnssd://QV%20Timed%20A._pdl-datastream._tcp.local./?bidi",
                                           "dnssd://QV%20Timed%20B._pdl-datastream._tcp.local./?bidi"}));
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 1.0 + 2.0); // a second after the last of two services that are there from the start

    // Nothing of the kind is published: the discovery ends at its limit.
    start = std::chrono::steady_clock::now();
    // No service for "Scan" is published, so the result must be an empty array and not null, and
    // it must come between 0.8 and 1.8 seconds after the start.
    found = factory->performDiscoveryForConnectionTypes(Strings({"Rendezvous"}), 0.8, Strings({"Scan"}));
    took = Since(start);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(CFArrayGetCount(found), 0);
    EXPECT_GE(took, 0.8);
    EXPECT_LT(took, 0.8 + 1.0);
    world->unpublish("QV Timed A");
    world->unpublish("QV Timed B");
}

// avahi-browse, a peer reading the same daemon, resolves the same services the driver lists.
TEST_F(DNSSD, TheDriverListsWhatAvahiBrowseLists) {
    std::vector<std::string> names = {"QV Driver 1", "QV Driver 2", "QV Driver 3"};
    for (size_t i = 0; i < names.size(); ++i) {
        // The ports 9100, 9101 and 9102 differ, so a mix-up between name and address would show in
        // the comparison.
        ASSERT_TRUE(world->publish(names[i], "_pdl-datastream._tcp", 9100 + static_cast<int>(i)));
    }
    std::string out = world->dir + "/driver.txt";
    pid_t driver = dnssdtest::Spawn({QV_TEST_DISCOVERY_DRIVER, "--timeout", "1"}, out, false);
    // WaitFor answers the raw wait status: 0 means a normal exit with code 0, while a timeout
    // gives -1 and a failed wait -2. The program's output is shown when this fails.
    ASSERT_EQ(dnssdtest::WaitFor(driver, 30), 0) << dnssdtest::Slurp(out);
    std::string browseOut = world->dir + "/browse.txt";
    // -r resolves, -t ends after the present services are listed, and -p gives the parsable form.
    // -k keeps the type as "_pdl-datastream._tcp" and not as a readable description, which the URI
    // built below needs.
    pid_t browse = dnssdtest::Spawn({dnssdtest::FindTool("avahi-browse"), "-rtpk", "_pdl-datastream._tcp"},
                                    browseOut, false);
    ASSERT_EQ(dnssdtest::WaitFor(browse, 30), 0) << dnssdtest::Slurp(browseOut);

    // avahi-browse -pk: "=;iface;proto;escaped name;type;domain;host;address;port;txt" per resolved service.
    std::set<std::string> peer;
    std::stringstream b(dnssdtest::Slurp(browseOut));
    for (std::string line; std::getline(b, line);) {
        // Lines that begin with "+" announce a service without its address, so only the resolved
        // "=" lines are used.
        if (line.rfind("=;", 0) != 0) {
            continue;
        }
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string part; std::getline(ls, part, ';');) {
            f.push_back(part);
        }
        // The port at index 8 is the last field read. More fields may follow.
        ASSERT_GE(f.size(), 9u) << line;
        std::string name;
        for (size_t i = 0; i < f[3].size(); ++i) { // \DDD escapes, as avahi-browse writes them
            if (f[3][i] == '\\' && i + 3 < f[3].size() + 1 &&
                isdigit(static_cast<unsigned char>(f[3][i + 1]))) {
                // The three digits are decimal, not octal: "QV\032Driver" holds "032", which
                // std::stoi reads as 32, the blank. The loop's own step then passes the backslash,
                // and the 3 added here passes the digits.
                name += static_cast<char>(std::stoi(f[3].substr(i + 1, 3)));
                i += 3;
            } else {
                name += f[3][i];
            }
        }
        std::string encoded;
        for (char c : name) {
            // Blanks are the one character of these three names that needs an escape in the URI.
            encoded += c == ' ' ? std::string("%20") : std::string(1, c);
        }
        // Rebuilt as the driver prints it, URI, tab, address and port. A set, so a service
        // resolved twice with the same address counts once.
        peer.insert("dnssd://" + encoded + "." + f[4] + "." + f[5] + "./?bidi\t" + f[7] + ":" + f[8]);
    }
    std::set<std::string> listed;
    std::stringstream d(dnssdtest::Slurp(out));
    std::string first;
    std::getline(d, first);
    // The first line is a summary that ends in a varying time, so its beginning is compared and
    // the line is kept out of the set.
    EXPECT_EQ(first.rfind("found 3 services in ", 0), 0u) << first;
    for (std::string line; std::getline(d, line);) {
        listed.insert(line);
    }
    EXPECT_EQ(listed, peer);
    // Equal sets could both be empty; the count makes sure that the three services were really
    // seen.
    EXPECT_EQ(listed.size(), 3u);
    for (const std::string& n : names) {
        world->unpublish(n);
    }
}

// Names as other programs meet them, in the URIs and in the log: a "#" is escaped in the URI, so that
// a URL reader of another make (Python's urllib) reads one host and no fragment, and the framework's
// own parser the same name; a newline in a name is escaped in the URI and adds no line to the log.
TEST_F(DNSSD, NamesWithAHashOrANewlineGiveURIsOthersReadAndOneLogLinePerMessage) {
    // The text after the newline starts with a level letter and two blanks like a log line, but
    // has no "[" after them, so IsLogLine would reject it if it reached the log as a line of its
    // own.
    const std::string hash = "QV #7", newline = "QV Forged\nE  forged line";
    ASSERT_TRUE(world->publish(hash, "_pdl-datastream._tcp", 9100));
    ASSERT_TRUE(world->publish(newline, "_pdl-datastream._tcp", 9101));
    const std::string levelFile = std::string(QV_DMF_LOG_DIR) + "/DMFLogLevel";
    const std::string log = std::string(QV_DMF_LOG_DIR) + "/DMF_dmdiscovery_driver.log";
    { std::ofstream(levelFile) << "debug\n"; }
    // An old log would mix lines of earlier runs into the check below.
    std::remove(log.c_str());
    std::string out = world->dir + "/named.txt";
    pid_t driver = dnssdtest::Spawn({QV_TEST_DISCOVERY_DRIVER, "--timeout", "1"}, out, false);
    int status = dnssdtest::WaitFor(driver, 30);
    // Removed before the status is asserted, so a failing driver does not leave the debug level
    // set for later programs.
    std::remove(levelFile.c_str());
    ASSERT_EQ(status, 0) << dnssdtest::Slurp(out);

    std::map<std::string, std::string> uris; // the name each listed URI reads back as, by the peer
    std::stringstream listed(dnssdtest::Slurp(out));
    for (std::string line; std::getline(listed, line);) {
        if (line.rfind("dnssd://", 0) != 0) {
            continue;
        }
        // The driver puts a tab and the address after the URI; the part before the tab is the URI
        // alone.
        std::string uri = line.substr(0, line.find('\t'));
        std::string peer = world->dir + "/peer.txt";
        // Spawn appends to its output file, so the answer for the previous URI must go first.
        std::remove(peer.c_str());
        pid_t python = dnssdtest::Spawn({dnssdtest::FindTool("python3"), "-c",
                                         "import sys, urllib.parse as p\n"
                                         "s = p.urlsplit(sys.argv[1])\n"
                                         "sys.stdout.write(repr((s.fragment, p.unquote(s.netloc))))",
                                         uri},
                                        peer, false);
        ASSERT_EQ(dnssdtest::WaitFor(python, 30), 0) << dnssdtest::Slurp(peer);
        // Python's repr writes the newline as backslash and n, while the name added by the
        // framework's parser holds a real newline. That is why the expected texts below show it in
        // both forms.
        uris[uri] = dnssdtest::Slurp(peer);
        NSAutoreleasePool pool;
        NSRef<ADMServiceURIParser*> parser =
            NSRef<ADMServiceURIParser*>::adopt(ADMServiceURIParser::alloc()->initWithURI(S(uri)));
        ASSERT_TRUE(parser->parse()) << uri;
        uris[uri] +=
            " " +
            Text(static_cast<CFStringRef>(CFDictionaryGetValue(parser->components(), CFSTR("deviceName"))));
    }
    const std::map<std::string, std::string> expected = {
        {"dnssd://QV%20%237._pdl-datastream._tcp.local./?bidi",
         "('', 'QV #7._pdl-datastream._tcp.local.') QV #7"},
        {"dnssd://QV%20Forged%0AE%20%20forged%20line._pdl-datastream._tcp.local./?bidi",
         "('', 'QV Forged\\nE  forged line._pdl-datastream._tcp.local.') QV Forged\nE  forged line"},
    };
    EXPECT_EQ(uris, expected);

    // Every line of the driver's log is a line the framework wrote.
    std::string text = dnssdtest::Slurp(log);
    std::stringstream lines(text);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(IsLogLine(line)) << line;
    }
    // Without this, a missing or empty log would pass the loop above unnoticed.
    EXPECT_GT(count, 0u) << "the driver wrote no log";

    // The name as discovery hands it on holds the newline; logged, it is still one line.
    NSAutoreleasePool pool;
    NSRef<ADMDataChannelFactory*> factory =
        NSRef<ADMDataChannelFactory*>::adopt(ADMDataChannelFactory::alloc()->init());
    CFArrayRef found =
        factory->performDiscoveryForConnectionTypes(Strings({"Rendezvous"}), 1.0, Strings({"Print"}));
    ASSERT_NE(found, nullptr);
    std::string raw;
    for (CFIndex i = 0; i < CFArrayGetCount(found); ++i) {
        std::string name = Param(CFArrayGetValueAtIndex(found, i), kBonjourServiceNameParam);
        // Picks the forged name whatever the order of the results; "QV #7" leaves raw as it was.
        raw = name.find("Forged") != std::string::npos ? name : raw;
    }
    ASSERT_EQ(raw, newline);
    const std::string own = world->dir + "/named.log";
    // A logger with its own file, started just around one message, so that the file holds nothing
    // else. It is ended before the file is read.
    ADMLoggerImp* logger = ADMLoggerImp::alloc()->initWithLogLevel(CFSTR("debug"), S(own));
    logger->startLogging();
    DMFLog(CFSTR("debug"), CFSTR("ServiceInfo: resolved service info for device '%@' device"), S(raw));
    logger->endLogging();
    logger->release();
    std::string written = dnssdtest::Slurp(own);
    // The one newline is the end of the line; a second would mean that the name had split the
    // message.
    ASSERT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    EXPECT_TRUE(IsLogLine(written.substr(0, written.size() - 1))) << written;
    EXPECT_NE(written.find("device 'QV Forged\\nE  forged line' device\n"), std::string::npos) << written;
    std::remove(log.c_str());
    world->unpublish(hash);
    world->unpublish(newline);
}

} // namespace
