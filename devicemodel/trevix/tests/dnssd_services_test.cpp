// The device-services framework's network discovery (services 4011 and 4012) through Core's DNS-SD
// discovery, and the services of a device named by its DNS-SD URI. Run by trevix_dnssd.sh inside a
// network namespace with an avahi-daemon of its own: the test starts the simulated printer on a
// loopback address and publishes its data port with avahi-publish (the service, and the address of
// its host name), then withdraws it.

#include "trevix_test_util.h"

#include <printersim/PrinterSimProcess.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

using namespace trevixtest;
using printersimtest::PrinterSim;

// Handed to posix_spawnp so that the child runs with the test's own environment.
extern char** environ;

namespace {

const CFStringRef kDMF = CFSTR("QVTrevix_DM_DMF.TxPlugin");
const CFStringRef kNUDM = CFSTR("QVTrevix_FU_NUDM.TxPlugin");
// As Core's discovery names the service; the setup plug-ins escape the brackets too.
const char kServiceURI[] = "dnssd://QV%20Vela%207%20[A1B2C3]._pdl-datastream._tcp.local./?bidi";
// The same service as kServiceURI, with its brackets written as %5b and %5d; both spellings must
// lead to the same device.
const char kEscapedURI[] = "dnssd://QV%20Vela%207%20%5bA1B2C3%5d._pdl-datastream._tcp.local./?bidi";

// avahi-publish with the arguments, until it says its name is established; killed when it goes.
class Publisher {
public:
    // Returns once the name is established or the program's output ends. A failed pipe or spawn is
    // not thrown but leaves established() false, which the tests assert on.
    explicit Publisher(std::vector<std::string> args) {
        args.insert(args.begin(), "avahi-publish");
        std::vector<char*> argv;
        for (auto& a : args) {
            // These pointers lead into the strings of args, so args must not change from here
            // until the spawn.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both output streams go into the one pipe, so the message is seen whichever of them it is
        // written to.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawnp(&pid_, "avahi-publish", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must close its writing end; otherwise the loop below would never see the end
        // of the output when the child exits or was never started.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[512];
        while (f && std::fgets(line, sizeof line, f)) {
            if (std::string(line).find("Established") != std::string::npos) {
                established_ = true;
                break;
            }
        }
        // Kept open while the child runs, because a later write to a pipe without a reader would
        // kill it with SIGPIPE and end the publication early.
        out_ = f;
    }
    ~Publisher() { withdraw(); }
    // Can be called again without effect: the pid and the stream are reset, so the destructor does
    // nothing after an explicit withdrawal. waitpid collects the child, so it has ended on return.
    void withdraw() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_) {
            std::fclose(out_);
            out_ = nullptr;
        }
    }
    bool established() const { return established_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    bool established_ = false;
};

// Writes the plug-in's name into params, which is also where the tests read the results. The
// selector goes along only when there is a delegate to receive it.
int Management(int service, CFMutableDictionaryRef params, NSObject* delegate = nullptr) {
    CFDictionarySetValue(params, kTvxPluginName, kDMF);
    return QVTrevix::executeService(service, kTvxServiceDeviceManagement, params, delegate,
                                    delegate ? DiscoverySelector() : nullptr);
}

// The first report of the URI in the calls from the index on, or null.
CFDictionaryRef ReportOf(const std::vector<Collector::Call>& calls, size_t from, const std::string& uri) {
    // The index lets a caller skip reports it already knows, such as the one that announced the
    // device. URIs are compared exactly, without bringing spellings together.
    for (size_t i = from; i < calls.size(); ++i) {
        if (Text(CFDictionaryGetValue(calls[i].info, kTvxDeviceURI)) == uri) {
            return calls[i].info;
        }
    }
    return nullptr;
}

class DNSSDServices : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so nothing is published on the machine's
    // real network.
    void SetUp() override {
        if (!std::getenv("QV_TEST_IN_NAMESPACE")) {
            GTEST_SKIP() << "run by trevix_dnssd.sh inside a network namespace of the test's own";
        }
    }
    NSAutoreleasePool pool_;
};

TEST_F(DNSSDServices, APublishedPrinterIsFoundServedByItsURIAndLostWhenWithdrawn) {
    PrinterSim sim(
        "<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Vela 7</string>"
        "<key>Serial Number</key><string>A1B2C3</string></dict><key>Firmware</key><dict>"
        "<key>Revision</key><string>2.1.0</string><key>Patch</key><string>3</string></dict></dict>",
        printersimtest::RandomLoopbackAddress(), {"--data-port", "9100"});
    ASSERT_TRUE(sim.ready());
    // The service below refers to this host name, and this record gives it the simulator's
    // loopback address. Both must be established before the discovery can arrive at an endpoint.
    Publisher address({"-a", "-R", "qvtrevixsim.local", sim.address()});
    Publisher service({"-s", "-H", "qvtrevixsim.local", "QV Vela 7 [A1B2C3]", "_pdl-datastream._tcp", "9100",
                       "ty=QV Vela 7", "product=(QV Vela 7)"});
    ASSERT_TRUE(address.established());
    ASSERT_TRUE(service.established());

    NSRef<Collector*> reports = NSRef<Collector*>::adopt(Collector::alloc());
    ASSERT_EQ(Management(kTvxStartNetworkDiscovery, Params(), reports.get()), kTvxSuccess);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Other reports may come first, so each one wakes the loop and the search is made again. The
    // short wait keeps the ten-second limit effective when nothing arrives.
    while (ReportOf(reports->calls(), 0, kServiceURI) == nullptr &&
           std::chrono::steady_clock::now() < deadline) {
        reports->waitFor(reports->calls().size() + 1, 0.2);
    }
    std::vector<Collector::Call> calls = reports->calls();
    CFDictionaryRef found = ReportOf(calls, 0, kServiceURI);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(calls[0].service, kTvxStartNetworkDiscovery);
    EXPECT_EQ(CFDictionaryGetValue(found, kTvxConnectionStatus), kCFBooleanTrue);
    EXPECT_EQ(Text(CFDictionaryGetValue(found, kTvxModelName)), "QV Vela 7");
    EXPECT_EQ(Text(CFDictionaryGetValue(found, kTvxDeviceIP)), sim.address());
    EXPECT_EQ(Text(CFDictionaryGetValue(found, kTvxMulticastDNSServiceName)), "QV Vela 7 [A1B2C3]");
    EXPECT_EQ(Number(CFDictionaryGetValue(found, kTvxConnectionType)), kTvxConnectionNetwork);

    // Served by its DNS-SD URI, in either spelling: through what the running discovery found.
    for (const char* uri : {kServiceURI, kEscapedURI}) {
        SCOPED_TRACE(uri);
        CFMutableDictionaryRef info = Params({{kTvxDeviceURI, S(uri)}});
        ASSERT_EQ(Management(kTvxGetDeviceInformation, info), kTvxSuccess);
        // The answer must carry the spelling that was asked with, not the one the discovery
        // recorded.
        EXPECT_EQ(Text(CFDictionaryGetValue(info, kTvxDeviceURI)), uri);
        EXPECT_EQ(Text(CFDictionaryGetValue(info, kTvxModelName)), "QV Vela 7");
        EXPECT_EQ(Text(CFDictionaryGetValue(info, kTvxSerialNumber)), "A1B2C3");
        EXPECT_EQ(Text(CFDictionaryGetValue(info, kTvxDeviceIP)), sim.address());
        EXPECT_EQ(Text(CFDictionaryGetValue(info, kTvxMulticastDNSServiceName)), "QV Vela 7 [A1B2C3]");
    }
    // Goes to the other plug-in and category, so it names the plug-in itself instead of using
    // Management, which would set kDMF.
    CFMutableDictionaryRef revision = Params({{kTvxPluginName, kNUDM}, {kTvxDeviceURI, S(kServiceURI)}});
    ASSERT_EQ(QVTrevix::executeService(kTvxGetFirmwareRevision, kTvxServiceDeviceUpdate, revision, nullptr,
                                       nullptr),
              kTvxSuccess);
    EXPECT_EQ(Text(CFDictionaryGetValue(revision, kTvxKeyFirmwareRevision)), "2.1.0");

    // Withdrawn while the discovery runs: reported gone.
    size_t before = reports->calls().size();
    // Only the service is withdrawn; the address record and the simulator stay, so the report of
    // loss must come from DNS-SD and not from a dead printer.
    service.withdraw();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Searching from before matters: the earlier report of the same URI would otherwise match at
    // once.
    while (ReportOf(reports->calls(), before, kServiceURI) == nullptr &&
           std::chrono::steady_clock::now() < deadline) {
        reports->waitFor(reports->calls().size() + 1, 0.2);
    }
    CFDictionaryRef gone = ReportOf(reports->calls(), before, kServiceURI);
    // A null here means that no second report of the URI came within the ten seconds.
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(CFDictionaryGetValue(gone, kTvxConnectionStatus), kCFBooleanFalse);
    // Stopped before the last query, so no running discovery can supply an endpoint for it.
    ASSERT_EQ(Management(kTvxStopNetworkDiscovery, Params()), kTvxSuccess);
    // And with nothing published, its URI names no device that can be reached.
    EXPECT_EQ(Management(kTvxGetDeviceInformation, Params({{kTvxDeviceURI, S(kServiceURI)}})),
              kTvxDeviceOffline);
}

// No discovery is started here, so no table of found services can help and the URI has to be
// resolved by a lookup made for this one request.
TEST_F(DNSSDServices, WithoutARunningDiscoveryAURIIsLookedUpOnce) {
    PrinterSim sim("<dict><key>DeviceInfo</key><dict><key>Model Name</key><string>QV Vela 7</string>"
                   "<key>Serial Number</key><string>A1B2C3</string></dict><key>Firmware</key><dict>"
                   "<key>Revision</key><string>2.1.0</string></dict></dict>",
                   printersimtest::RandomLoopbackAddress(), {"--data-port", "9100"});
    ASSERT_TRUE(sim.ready());
    // A host name different from the other test's, so a record left over from that one cannot
    // supply the wrong address.
    Publisher address({"-a", "-R", "qvtrevixsim2.local", sim.address()});
    Publisher service({"-s", "-H", "qvtrevixsim2.local", "QV Vela 7 [A1B2C3]", "_pdl-datastream._tcp", "9100",
                       "ty=QV Vela 7", "product=(QV Vela 7)"});
    ASSERT_TRUE(service.established());
    CFMutableDictionaryRef info = Params({{kTvxDeviceURI, S(kServiceURI)}});
    ASSERT_EQ(Management(kTvxGetDeviceInformation, info), kTvxSuccess);
    // The address is nowhere in the URI, so it can only have come from the lookup. The serial
    // number shows that the printer itself was then asked.
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kTvxDeviceIP)), sim.address());
    EXPECT_EQ(Text(CFDictionaryGetValue(info, kTvxSerialNumber)), "A1B2C3");
}

} // namespace
