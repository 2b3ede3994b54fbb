// The device configuration implementors of DMWebServices.plugin against printersim's web side, through
// the umbrella framework's factories: answers on the run loop and mode they were scheduled in, the
// proxy configuration read and written, feature settings with the device's refusals (401, 403), the
// HTTP access provider on the data-model channel with its time-out, a device that does not answer,
// and the device's certificate trusted on first use, kept, and a changed one refused before anything
// is sent.

#include <qvdevicemodel/ADMConfigureFactory.h>
#include <qvdevicemodel/ADMCoreFactory.h>

#include <printersim/PrinterSimWeb.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSRunLoop.h>
#include <foundation/NSThread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using printersimtest::PrinterSim;
using printersimtest::WebRequests;
using qv::cf::UTF8;

// The temporary folder of this test run: the certificates "first" and "second" are made in it, and
// its "config" subfolder stands in for the user's configuration folder. It must stay defined
// before gSetUp, whose initialiser assigns it: globals of one source file are initialised in the
// order of their definitions.
std::string gFolder;
// Prepares the environment during static initialisation, so the folder, the variables and the
// certificates exist before a test body runs. A failure cannot be reported to gtest from here, so
// it is kept as false and SetUp() turns it into a failed assertion.
[[maybe_unused]] const bool gSetUp = [] {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/dmweb-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return false;
    }
    gFolder = tmpl;
    // The transport keeps trusted keys below XDG_CONFIG_HOME. Pointing it into the temporary
    // folder, and overwriting a value already set (the 1), keeps the tests away from the keys of
    // the user who runs them.
    setenv("XDG_CONFIG_HOME", (gFolder + "/config").c_str(), 1);
    printersimtest::UseWebPorts();
    bool made = printersimtest::MakeCertificate(gFolder, "first") &&
                printersimtest::MakeCertificate(gFolder, "second");
    // Registered after gFolder was constructed, so it runs before gFolder is destroyed and can
    // still read the name. The early return above skips it, as there is no folder to remove then.
    std::atexit([] { fs::remove_all(gFolder); });
    return made;
}();

// The string is autoreleased: callers must not release it, and it lives until the surrounding pool
// is drained, which for a test is the fixture's pool_.
CFStringRef S(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

std::string URI(const PrinterSim& p) {
    return "socket://" + p.address() + ":8611/?bidi";
}

// The factory's "new" method hands over a reference, which NSAutorelease passes to the pool. That
// lets the tests write Info(printer) directly as an argument without releasing anything.
ADMServiceInfoImp* Info(const PrinterSim& p) {
    return NSAutorelease(ADMCoreFactory::newServiceInfoWithURI(S(URI(p))));
}

// The simulated device's web side. Entries of Answers are keyed by method and path and replace the
// normal answer; with Times 1 only the first matching request gets it. So the first change of
// DirectPrint is refused with 403 and the next one taken, while SupplyAntiTheft, without Times,
// has no such limit on its 401. The Cirrel feature is left out of Features on purpose of the test
// that asks for a feature the device lacks.
const char kWeb[] = R"(<dict><key>WebServices</key><dict>
  <key>PrinterID</key><string>QV-4200-0042</string>
  <key>Features</key><dict>
    <key>DirectPrint</key><dict><key>Supported</key><true/><key>Enabled</key><false/></dict>
    <key>DirectPrintSecurity</key><dict><key>Supported</key><true/><key>Enabled</key><false/></dict>
    <key>SupplyAntiTheft</key><dict><key>Supported</key><true/><key>Enabled</key><false/></dict>
  </dict>
  <key>Proxy</key><dict>
    <key>Values</key><dict><key>ServerNames</key><array><string>old.proxy</string></array>
      <key>Port</key><integer>8000</integer><key>ProxyOn</key><true/></dict>
  </dict>
  <key>Answers</key><dict>
    <key>PUT /DevMgmt/Features/SupplyAntiTheft.plist</key><dict><key>Status</key><integer>401</integer></dict>
    <key>PUT /DevMgmt/Features/DirectPrint.plist</key><dict><key>Status</key><integer>403</integer>
      <key>Times</key><integer>1</integer></dict>
    <key>GET /Cirrel/CirrelConfigDyn.xml</key><dict><key>Delay</key><real>2.5</real>
      <key>Times</key><integer>1</integer></dict>
  </dict>
</dict></dict>)";

// Hears a management object's answers, with the thread and the run loop mode each came in.
class Listener : public NSObject,
                 public ADMIOManagementDelegate,
                 public ADMCirrelManagementDelegate,
                 public ADMDeviceConfigurationDelegate {
    QV_OBJECT_CLASS(Listener)
public:
    // One answer. The settings and the error are held by reference so that a test can read them
    // after the callback has returned; the thread is only compared, never used.
    struct Heard {
        std::string what;
        NSRef<NSObject*> settings;
        NSRef<CFErrorRef> error;
        NSThread* thread;
        std::string mode;
    };
    // The delegate methods below all end here, each with its own label, so a test can check which
    // kind of answer came and in what order. The run loop mode has to be read now, inside the
    // callback: once the run loop has returned there is no current mode to ask for.
    void note(const std::string& what, NSObject* settings, CFErrorRef error) {
        CFStringRef mode = CFRunLoopCopyCurrentMode(CFRunLoopGetCurrent());
        heard.push_back({what, NSRef<NSObject*>(settings), NSRef<CFErrorRef>(error),
                         NSThread::currentThread(), mode ? UTF8(mode) : ""});
        // The mode is null when the callback comes from outside a running run loop; it is then
        // noted as "", and CFRelease must not be given null.
        if (mode) {
            CFRelease(mode);
        }
    }
    void IOManagementDidRetrieveProxyConfigurationSettings(NSObject*, ADMProxyConfigurationSettings* s,
                                                           CFErrorRef e) override {
        note("retrieved proxy", s, e);
    }
    void IOManagementDidUpdateProxyConfigurationSettings(NSObject*, ADMProxyConfigurationSettings* s,
                                                         CFErrorRef e) override {
        note("updated proxy", s, e);
    }
    void CirrelManagerDidRegisterToCIRRELServer(NSObject*, CFErrorRef e) override {
        note("registered", nullptr, e);
    }
    void CirrelManagerDidRetrieveCIRRELRegistrationStatus(NSObject*, CFNumberRef status,
                                                          CFErrorRef e) override {
        // A missing number is noted as "status -1", which keeps it apart from a status of 0.
        long n = -1;
        if (status) {
            CFNumberGetValue(status, kCFNumberLongType, &n);
        }
        note("status " + std::to_string(n), nullptr, e);
    }
    void CirrelManagerDidPrintCIRRELInstructionPage(NSObject*, CFErrorRef e) override {
        note("printed", nullptr, e);
    }
    void deviceConfigurationDidRetrieveFeatureSettings(NSObject*, ADMFeatureSettings* s,
                                                       CFErrorRef e) override {
        note("retrieved feature", s, e);
    }
    void deviceConfigurationDidChangeFeatureSettings(NSObject*, ADMFeatureSettings* s,
                                                     CFErrorRef e) override {
        note("changed feature", s, e);
    }
    // In order of arrival, and never emptied during a test. A further answer may move the
    // elements, so a reference to one holds only until the run loop runs again; the settings
    // objects themselves stay where they are.
    std::vector<Heard> heard;
};

const NSClass& Listener::classObject() {
    // Made at the first call and kept, so every call returns the same class object.
    static const NSClass c = NSClass::make<Listener, NSObject>("DMWebTestListener");
    return c;
}
QV_REGISTER_CLASS(Listener);

// Runs the run loop in the mode until the listener heard n answers (at most 10 s).
bool RunUntilHeard(Listener* l, size_t n, CFStringRef mode = kCFRunLoopDefaultMode) {
    // The steady clock keeps the limit at 10 s even if the system time is changed meanwhile.
    auto start = std::chrono::steady_clock::now();
    // n is the total since the listener was made, not the number of further answers: a test that
    // has already heard one and waits for the next passes 2.
    while (l->heard.size() < n && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        // Returns after one handled source or after 0.05 s, whichever is first, so the count is
        // checked again soon after an answer. In a mode without sources it returns at once and the
        // loop simply goes round until the limit.
        CFRunLoopRunInMode(mode, 0.05, true);
    }
    return l->heard.size() >= n;
}

// The HTTP status the device refused with, taken from the error inside the error. The result is 0
// for no error, but also for an error without an underlying one or with one of another domain, so
// a caller that expects success must check the error for null as well.
long UnderlyingCode(CFErrorRef error) {
    if (error == nullptr) {
        return 0;
    }
    // The dictionary is a copy to be released here, while the underlying error is only borrowed
    // from it. Its code is therefore read before the release.
    CFDictionaryRef info = CFErrorCopyUserInfo(error);
    auto under =
        static_cast<CFErrorRef>(const_cast<void*>(CFDictionaryGetValue(info, kDMUnderlyingErrorKey)));
    long code =
        under && CFEqual(CFErrorGetDomain(under), kDMHTTPStatusErrorDomain) ? CFErrorGetCode(under) : 0;
    CFRelease(info);
    return code;
}

// Gives "" for null, so it can be streamed into an assertion's message whether or not there is an
// error.
std::string Description(CFErrorRef error) {
    if (error == nullptr) {
        return "";
    }
    CFStringRef d = CFErrorCopyDescription(error);
    std::string s = UTF8(d);
    CFRelease(d);
    return s;
}

// The pool is a member, so it exists before SetUp() and is drained after the test body's local
// variables are gone. Autoreleased objects can thus be used throughout a test.
class WebServices : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs without its
        // folder and certificates.
        ASSERT_TRUE(gSetUp);
        // Forgets the keys an earlier test had trusted. The simulators take random loopback
        // addresses, and a repeated address would otherwise meet a kept key instead of a first
        // use.
        fs::remove_all(gFolder + "/config");
    }
    NSAutoreleasePool pool_;
};

TEST_F(WebServices, ProxyConfigurationAnswersOnTheScheduledRunLoopAndModeOnly) {
    PrinterSim printer(kWeb, printersimtest::RandomLoopbackAddress(),
                       printersimtest::WebOptions(gFolder, "first"));
    ASSERT_TRUE(printer.ready());
    NSRef<ADMConfigureFactory*> factory =
        NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
    ADMIOManagement* io = factory->IOManagementWithServiceInfo(Info(printer));
    ASSERT_NE(io, nullptr);
    NSRef<Listener*> listener = NSRef<Listener*>::adopt(Listener::alloc());
    io->setDelegate(listener.get());
    // A mode of the test's own, which nothing else runs, so the answer can arrive only when the
    // test runs this mode itself.
    CFStringRef mode = CFSTR("ProxyTestMode");
    io->scheduleInRunLoop(NSRunLoop::currentRunLoop(), mode);
    io->scheduleRetrieveProxyConfigurationSettings();
    // The answer waits for its mode: the default mode does not deliver it.
    auto start = std::chrono::steady_clock::now();
    // Long enough for the exchange with the local simulator to finish, so an answer wrongly
    // delivered in the default mode would show up here. The right one stays pending and comes in
    // the next wait.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    EXPECT_TRUE(listener->heard.empty());
    ASSERT_TRUE(RunUntilHeard(listener.get(), 1, mode));
    // Valid only until the next answer is noted, so all checks through it come before the update
    // is scheduled.
    const Listener::Heard& got = listener->heard[0];
    EXPECT_EQ(got.what, "retrieved proxy");
    EXPECT_EQ(got.error.get(), nullptr) << Description(got.error.get());
    EXPECT_EQ(got.thread, NSThread::currentThread());
    EXPECT_EQ(got.mode, "ProxyTestMode");
    auto* settings = static_cast<ADMProxyConfigurationSettings*>(got.settings.get());
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isKeySupported(kDMProxyConfigurationPasswordKey));
    EXPECT_FALSE(settings->isKeyReadOnly(kDMProxyConfigurationServerNamesKey));
    EXPECT_EQ(settings->supportedRangeOfValuesForKey(kDMProxyConfigurationServerNamesKey).length, 1);
    ASSERT_NE(settings->proxyServerNames(), nullptr);
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(settings->proxyServerNames(), 0))),
              "old.proxy");

    // Written: only what was set goes, over HTTPS; the description keeps the password out.
    const void* one[] = {CFSTR("proxy.lan")};
    CFArrayRef names =
        static_cast<CFArrayRef>(CFAutorelease(CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks)));
    settings->setProxyServerNames(names);
    settings->setPassword(CFSTR("Pr0xy-Secret"));
    settings->setProxyTurnedOn(false);
    CFStringRef described = settings->copyDescription();
    EXPECT_EQ(UTF8(described).find("Pr0xy-Secret"), std::string::npos) << UTF8(described);
    CFRelease(described);
    io->scheduleUpdateProxyConfigurationSettings(settings);
    ASSERT_TRUE(RunUntilHeard(listener.get(), 2, mode));
    EXPECT_EQ(listener->heard[1].what, "updated proxy");
    EXPECT_EQ(listener->heard[1].error.get(), nullptr);
    io->removeFromRunLoop(NSRunLoop::currentRunLoop(), mode);
    // The whole log in order: one read and one write, both marked as HTTPS. An extra or repeated
    // request would fail the comparison too.
    const std::vector<std::string> expected = {"GET /IoMgmt/ProxyConfig.plist (secure)",
                                               "PUT /IoMgmt/ProxyConfig.plist (secure)"};
    EXPECT_EQ(WebRequests(printer), expected);
    CFDictionaryRef body = printersimtest::LastWebBody(printer, "PUT /IoMgmt/ProxyConfig.plist");
    ASSERT_NE(body, nullptr);
    // Three setters were called, so three keys are sent: the server names, the password and the
    // switch. The port 8000 read from the device was not set again and must be absent, as checked
    // below.
    EXPECT_EQ(CFDictionaryGetCount(body), 3);
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(body, CFSTR("Password")))), "Pr0xy-Secret");
    // Comparing pointers is enough, since Core Foundation has a single object for each boolean
    // value.
    EXPECT_EQ(CFDictionaryGetValue(body, CFSTR("ProxyOn")), kCFBooleanFalse);
    EXPECT_EQ(CFDictionaryGetValue(body, CFSTR("Port")), nullptr);
}

TEST_F(WebServices, FeatureSettingsAndTheDevicesRefusals) {
    PrinterSim printer(kWeb, printersimtest::RandomLoopbackAddress(),
                       printersimtest::WebOptions(gFolder, "first"));
    ASSERT_TRUE(printer.ready());
    NSRef<ADMConfigureFactory*> factory =
        NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
    IDMDeviceConfiguration* config = factory->deviceConfigurationWithServiceInfo(Info(printer));
    ASSERT_NE(config, nullptr);

    // Synchronous: a known feature, and one the device does not have.
    CFErrorRef error = nullptr;
    ADMFeatureSettings* direct = config->featureSettingsForFeatureWithName(kDMDirectPrintFeature, &error);
    ASSERT_NE(direct, nullptr) << Description(error);
    EXPECT_TRUE(direct->isSupported());
    EXPECT_FALSE(direct->isEnabled());
    // Not an error: a feature the device does not list comes back as a settings object that says
    // it is unsupported, and the error stays null.
    ADMFeatureSettings* cirrel = config->featureSettingsForFeatureWithName(kDMCirrelFeature, &error);
    ASSERT_NE(cirrel, nullptr);
    EXPECT_FALSE(cirrel->isSupported());
    EXPECT_EQ(error, nullptr);

    NSRef<Listener*> listener = NSRef<Listener*>::adopt(Listener::alloc());
    config->setDelegate(listener.get());
    config->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    // A change the device refuses once (403), then takes; a passphrase over HTTPS; a refused
    // authorisation (401).
    struct Case {
        CFStringRef feature;
        const char* passphrase;
        long refusal;
    };
    // The order matters. The first case uses up the single 403, so the second, which sends the
    // same change, succeeds.
    const Case cases[] = {{kDMDirectPrintFeature, nullptr, 403},
                          {kDMDirectPrintFeature, nullptr, 0},
                          {kDMDirectPrintSecurityFeature, "long passphrase 1", 0},
                          {kDMSupplyAntiTheftFeature, nullptr, 401}};
    // Counts the answers heard in all. Each case adds two, one for the retrieval and one for the
    // change: the first case waits for 1 and 2, the fourth for 7 and 8.
    size_t n = 0;
    for (const Case& c : cases) {
        // Read anew for each case, so the repeated DirectPrint change starts from the device's
        // state and not from the object already altered for the refused attempt.
        config->scheduleRetrieveSettingsForFeatureWithName(c.feature);
        ASSERT_TRUE(RunUntilHeard(listener.get(), ++n));
        auto* s = static_cast<ADMFeatureSettings*>(listener->heard.back().settings.get());
        ASSERT_NE(s, nullptr) << UTF8(c.feature);
        if (c.passphrase) {
            s->setEnabledWithPassphrase(S(c.passphrase));
            EXPECT_EQ(UTF8(NSAutorelease(s->copyDescription())).find(c.passphrase), std::string::npos);
        } else {
            s->setEnabled(true);
        }
        config->scheduleChangeFeatureSettings(s);
        ASSERT_TRUE(RunUntilHeard(listener.get(), ++n));
        const Listener::Heard& changed = listener->heard.back();
        EXPECT_EQ(changed.what, "changed feature");
        // For an expected success this gives 0 even if some error without an HTTP status came,
        // which is why the branch below also requires the error to be null.
        EXPECT_EQ(UnderlyingCode(changed.error.get()), c.refusal) << UTF8(c.feature);
        if (c.refusal) {
            EXPECT_EQ(CFErrorGetCode(changed.error.get()), kDMConfigurationErrorRefused);
            EXPECT_EQ(UTF8(CFErrorGetDomain(changed.error.get())), "DMConfigurationErrorDomain");
        } else {
            EXPECT_EQ(changed.error.get(), nullptr) << Description(changed.error.get());
        }
    }
    config->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    // The simulator's record of what arrived shows that the passphrase was sent, though the
    // description above leaves it out.
    CFDictionaryRef body =
        printersimtest::LastWebBody(printer, "PUT /DevMgmt/Features/DirectPrintSecurity.plist");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(body, CFSTR("Passphrase")))),
              "long passphrase 1");
    EXPECT_EQ(CFDictionaryGetValue(body, CFSTR("Enabled")), kCFBooleanTrue);
    // The device took the second direct printing change: it reads back on.
    ADMFeatureSettings* after = config->featureSettingsForFeatureWithName(kDMDirectPrintFeature, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->isEnabled());
    for (const std::string& r : WebRequests(printer)) {
        EXPECT_NE(r.find("(secure)"), std::string::npos) << r;
    }
}

TEST_F(WebServices, AccessProviderOnTheDataModelChannelWithItsTimeOut) {
    PrinterSim printer(kWeb, printersimtest::RandomLoopbackAddress(),
                       printersimtest::WebOptions(gFolder, "first"));
    ASSERT_TRUE(printer.ready());
    NSRef<ADMHTTPServiceFactory*> factory =
        NSRef<ADMHTTPServiceFactory*>::adopt(ADMCoreFactory::newHTTPServiceFactory());
    // A "new" method: the provider belongs to the test and is released by hand below, through the
    // object behind the interface.
    ADMHTTPAccessProvider* nudm =
        factory->newHTTPAccessProviderWithServiceInfo(Info(printer), kDMNUDMChannelName, nullptr);
    ASSERT_NE(nudm, nullptr);
    int seconds = 1;
    CFNumberRef one =
        static_cast<CFNumberRef>(CFAutorelease(CFNumberCreate(nullptr, kCFNumberIntType, &seconds)));
    const void* k[] = {kDMParameterOperationTimeoutKey};
    const void* v[] = {one};
    nudm->setParameters(static_cast<CFDictionaryRef>(CFAutorelease(CFDictionaryCreate(
        nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks))));
    NSRef<ADMHTTPRequest*> get = NSRef<ADMHTTPRequest*>::adopt(
        ADMHTTPRequest::alloc()->initWithMethod(kDMHTTPGetMethod, CFSTR("/Cirrel/CirrelConfigDyn.xml")));
    get->setRequiresSecureTransport(true);
    // The first answer comes after 2.5 s: past the time-out of 1 s.
    auto start = std::chrono::steady_clock::now();
    CFErrorRef error = nullptr;
    // A failed request returns null and hands the error to the caller, who releases it.
    EXPECT_EQ(nudm->performRequest(get.get(), &error), nullptr);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(CFErrorGetCode(error), kDMConfigurationErrorNoAnswer);
    CFRelease(error);
    // The bounds stand around the 1 s time-out: 0.9 leaves room for timer inaccuracy, and 2.4 lies
    // below the device's delay of 2.5 s, so a call that had waited for the late answer would fail.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.4);
    // The same request object can be performed again. The delay applied to one request only, so
    // this one is answered within the time-out.
    ADMHTTPResponse* answer = nudm->performRequest(get.get(), &error);
    ASSERT_NE(answer, nullptr) << Description(error);
    EXPECT_EQ(answer->statusCode(), 200);
    // The data is not terminated by a zero byte, so its length has to be passed.
    std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(answer->data())),
                     CFDataGetLength(answer->data()));
    EXPECT_NE(text.find("<ep:PrinterID>QV-4200-0042</ep:PrinterID>"), std::string::npos) << text;
    // Without secure transport the same document comes over HTTP.
    get->setRequiresSecureTransport(false);
    answer = nudm->performRequest(get.get(), &error);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->statusCode(), 200);
    NSRelease(ADMObjectOf(nudm));
    // The request that timed out is in the log as well, because it had reached the device; only
    // its answer was given up. The last entry has no mark, as it came over plain HTTP.
    const std::vector<std::string> expected = {"GET /Cirrel/CirrelConfigDyn.xml (secure)",
                                               "GET /Cirrel/CirrelConfigDyn.xml (secure)",
                                               "GET /Cirrel/CirrelConfigDyn.xml"};
    EXPECT_EQ(WebRequests(printer), expected);

    // Another channel is not served.
    ADMHTTPAccessProvider* other =
        factory->newHTTPAccessProviderWithServiceInfo(Info(printer), CFSTR("Print"), nullptr);
    // For an unknown channel a provider is still made, and the refusal comes only when a request
    // is performed. The USB service info below differs: there no provider is made at all.
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->performRequest(get.get(), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(CFErrorGetCode(error), kDMConfigurationErrorNotSupported);
    CFRelease(error);
    NSRelease(ADMObjectOf(other));
    // A service info of no connection that a plug-in serves gets nothing.
    NSRef<ADMServiceInfoImp*> usb = NSRef<ADMServiceInfoImp*>::adopt(
        ADMCoreFactory::newServiceInfoWithURI(CFSTR("usb://QV/Demo?serial=1")));
    EXPECT_EQ(factory->newHTTPAccessProviderWithServiceInfo(usb.get(), kDMNUDMChannelName, nullptr), nullptr);
}

TEST_F(WebServices, ADeviceThatDoesNotAnswerEndsWithNoAnswer) {
    PrinterSim printer("<dict><key>WebServices</key><dict><key>Offline</key><true/></dict></dict>");
    ASSERT_TRUE(printer.ready());
    NSRef<ADMConfigureFactory*> factory =
        NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
    ADMCirrelManagement* cirrel = factory->CirrelManagementWithServiceInfo(Info(printer));
    ASSERT_NE(cirrel, nullptr);
    NSRef<Listener*> listener = NSRef<Listener*>::adopt(Listener::alloc());
    cirrel->setDelegate(listener.get());
    cirrel->scheduleInRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    cirrel->scheduleRegisterWithCIRRELServer();
    // The failure has to arrive within the 10 s of RunUntilHeard, so this also fails if the
    // exchange runs to its default limit of 30 s.
    ASSERT_TRUE(RunUntilHeard(listener.get(), 1));
    cirrel->removeFromRunLoop(NSRunLoop::currentRunLoop(), kCFRunLoopDefaultMode);
    ASSERT_NE(listener->heard[0].error.get(), nullptr);
    EXPECT_EQ(CFErrorGetCode(listener->heard[0].error.get()), kDMConfigurationErrorNoAnswer);
    CFErrorRef error = nullptr;
    // The synchronous call reports the same condition directly: null, with an error that the
    // caller releases.
    EXPECT_EQ(cirrel->deviceWebServicesURLWithError(&error), nullptr);
    ASSERT_NE(error, nullptr);
    CFRelease(error);
}

TEST_F(WebServices, TheDevicesCertificateIsTrustedOnFirstUseAndAChangedOneIsRefused) {
    // One address for both simulators, since the kept key is looked up by address.
    const std::string address = printersimtest::RandomLoopbackAddress();
    const std::string pinFile = gFolder + "/config/qv/dmf/certificates/" + address + "_" +
                                std::to_string(printersimtest::kSecureWebPort) + ".pin";
    NSRef<ADMConfigureFactory*> factory =
        NSRef<ADMConfigureFactory*>::adopt(ADMCoreFactory::newConfigureFactory());
    {
        // Lives only in this block. It must be gone before the second simulator takes over the
        // same address and ports.
        PrinterSim printer(kWeb, address, printersimtest::WebOptions(gFolder, "first"));
        ASSERT_TRUE(printer.ready());
        ASSERT_FALSE(fs::exists(pinFile));
        CFErrorRef error = nullptr;
        IDMDeviceConfiguration* config = factory->deviceConfigurationWithServiceInfo(Info(printer));
        ASSERT_NE(config->featureSettingsForFeatureWithName(kDMDirectPrintFeature, &error), nullptr)
            << Description(error);
        // Kept: the key's digest as openssl computes it, in a file of the user's alone.
        std::ifstream in(pinFile);
        std::string pin;
        std::getline(in, pin);
        EXPECT_EQ(pin, printersimtest::PinOf(gFolder, "first"));
        // The mask leaves out bits such as set-user-ID, so exactly the nine access bits are
        // compared, with read and write for the owner expected.
        EXPECT_EQ(fs::status(pinFile).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // Later connections check it, and go on.
        ASSERT_NE(config->featureSettingsForFeatureWithName(kDMDirectPrintFeature, &error), nullptr);
        EXPECT_EQ(WebRequests(printer).size(), 2u);
    }
    // The same address with another certificate: refused, with nothing sent.
    PrinterSim impostor(kWeb, address, printersimtest::WebOptions(gFolder, "second"));
    ASSERT_TRUE(impostor.ready());
    IDMDeviceConfiguration* config = factory->deviceConfigurationWithServiceInfo(Info(impostor));
    CFErrorRef error = nullptr;
    EXPECT_EQ(config->featureSettingsForFeatureWithName(kDMDirectPrintFeature, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(CFErrorGetCode(error), kDMConfigurationErrorUntrustedDevice);
    std::string why = Description(error);
    CFRelease(error);
    EXPECT_NE(why.find("certificate other than the one trusted for it on first use"), std::string::npos)
        << why;
    // The message names the file, so the user knows what to remove if the device's certificate was
    // changed on purpose.
    EXPECT_NE(why.find(pinFile), std::string::npos) << why;
    // The key is compared during the TLS handshake, before the HTTP request goes out, so the
    // simulator has logged nothing.
    EXPECT_TRUE(WebRequests(impostor).empty());
    // Over HTTP nothing is checked (the device's plain resources), and the kept key stays.
    std::ifstream in(pinFile);
    std::string pin;
    std::getline(in, pin);
    EXPECT_EQ(pin, printersimtest::PinOf(gFolder, "first"));
    // Once the user removes the kept key, the new certificate is trusted.
    fs::remove(pinFile);
    EXPECT_NE(config->featureSettingsForFeatureWithName(kDMDirectPrintFeature, &error), nullptr);
    // One request in all: the refused attempt never became one.
    EXPECT_EQ(WebRequests(impostor).size(), 1u);
}

} // namespace
