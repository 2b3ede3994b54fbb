// The web services opt-in page's step machine in a host window of the test's, against printersim's web
// side through DMWebServices (HTTP and HTTPS): registration at once, refused until the computer's proxy
// is written, still pending past the wait's limit, refused with 401 and 403 until the user's proxy fails
// too; the product update check; the information page; the printer id in the model. Each run's flow
// states and progress statuses (from the host's log) are compared with the runs the page is meant to go
// through, written out here.

#include <netoptin/STKCIRRELSettingsRetriever_WebServices.h>
#include <netoptin/STKWSDeviceCommunication.h>
#include <netoptin/STKWebServicesOptin_Controller.h>
#include <netutils/STKNetworkUtils.h>

#include <printersim/PrinterSimWeb.h>

#include <installerplugin/DSConstants.h>
#include <installerplugin/STKConstants.h>
#include <installerplugin/STKPluginHost.h>

#include <appkit/AppKit.h>

#include <foundation/NSAutoreleasePool.h>
#include <foundation/NSDate.h>
#include <foundation/NSRunLoop.h>

#include <corefoundation/CFString.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using printersimtest::PrinterSim;
using printersimtest::WebRequests;
using qv::cf::UTF8;

std::string gFolder;
[[maybe_unused]] const bool gSetUp = [] {
    char tmpl[] = "/tmp/netoptin-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return false;
    }
    gFolder = tmpl;
    setenv("XDG_CONFIG_HOME", (gFolder + "/config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    printersimtest::UseWebPorts();
    bool made = printersimtest::MakeCertificate(gFolder, "device");
    std::atexit([] { fs::remove_all(gFolder); });
    return made;
}();

std::string Text(CFTypeRef s) {
    return s && CFGetTypeID(s) == CFStringGetTypeID() ? UTF8(static_cast<CFStringRef>(s)) : "(none)";
}

// The setup host's window, and its log.
class WindowHost : public STKPluginHost {
public:
    WindowHost() {
        window = NSWindow::alloc()->initWithContentRect(NSMakeRect(100, 100, 640, 460), NSTitledWindowMask,
                                                        NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
    }
    ~WindowHost() override { window->release(); }
    void pluginPageDidChange(STKBasePlugin* plugin) override {
        auto* view = NSObjectCast<NSView>(plugin->contentView());
        if (view != nullptr && view->superview() == nullptr) {
            window->contentView()->addSubview(view);
        }
    }
    void pluginGotoNext(STKBasePlugin*) override { ++movedOn; }
    void pluginGotoPrevious(STKBasePlugin*) override {}
    void pluginLoadNamed(STKBasePlugin*, CFStringRef) override {}
    id mainWindow() override { return NSId(window); }
    void writeLog(const char* line) override {
        std::lock_guard<std::mutex> hold(lock);
        log.emplace_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(lock);
        return log;
    }
    // "state N" and "status N" in order, from the page's log lines.
    std::vector<std::string> trace() {
        std::vector<std::string> out;
        for (const std::string& l : lines()) {
            for (const char* what : {"Web services state: ", "Progress status: "}) {
                if (size_t at = l.find(what); at != std::string::npos) {
                    std::string n = l.substr(at + strlen(what));
                    n = n.substr(0, n.find('\n'));
                    out.push_back(std::string(what[0] == 'W' ? "state " : "status ") + n);
                }
            }
        }
        return out;
    }
    bool logged(const std::string& text) {
        for (const std::string& l : lines()) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    NSWindow* window = nullptr;
    int movedOn = 0;
    std::mutex lock;
    std::vector<std::string> log;
};

const char kFeatures[] = R"(<key>PrinterID</key><string>QV-4200-0042</string>
  <key>Proxy</key><dict><key>Values</key><dict><key>ServerNames</key><array><string></string></array>
    <key>Port</key><integer>0</integer><key>ProxyOn</key><false/></dict></dict>)";

std::string Scenario(const std::string& more) {
    return "<dict><key>WebServices</key><dict>" + std::string(kFeatures) + more + "</dict></dict>";
}

class StepMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        NSApplication::sharedApplication();
        // The page's texts: its bundle, found by its identifier once it is open.
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(QV_TEST_NETOPTIN_BUNDLE), strlen(QV_TEST_NETOPTIN_BUNDLE),
            true);
        bundle_ = CFBundleCreate(nullptr, url);
        CFRelease(url);
    }
    void SetUp() override {
        ASSERT_TRUE(gSetUp);
        ASSERT_NE(bundle_, nullptr);
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
            unsetenv(v);
        }
        fs::remove_all(gFolder + "/config");
        // Far above what any answer takes here, even under a sanitizer on a loaded machine; the pending
        // case sets its own.
        STKWSSetOperationLimit(30.0);
        newHost();
    }
    void newHost() {
        STKPluginHost::setProcessHost(nullptr);
        host_ = std::make_unique<WindowHost>();
        STKPluginHost::setProcessHost(host_.get());
    }
    void TearDown() override {
        if (page_) {
            NSRelease(page_);
        }
        STKPluginHost::setProcessHost(nullptr);
        host_.reset();
        STKWSSetOperationLimit(kSTKWSOperationLimit);
        unsetenv("https_proxy");
    }
    // The page made by the host with a model naming the printer, entered as the host does.
    void start(PrinterSim& printer, bool automaticUpdates = false) {
        NSRef<CFMutableDictionaryRef> model = NSRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        std::string uri = "socket://" + printer.address() + ":8611/?bidi";
        CFStringRef u = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
        const void* dk[] = {kSTKDeviceURI};
        const void* dv[] = {u};
        CFDictionaryRef device = CFDictionaryCreate(nullptr, dk, dv, 1, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
        CFRelease(u);
        CFDictionarySetValue(model, kSTKDeviceDictionary, device);
        CFRelease(device);
        CFDictionarySetValue(model, kSTKWebServicesOptIn, kCFBooleanTrue);
        if (automaticUpdates) {
            CFDictionarySetValue(model, kSTKAllowAutomaticDeviceUpdates, kCFBooleanTrue);
        }
        STKBasePlugin::setCurrentHost(host_.get());
        auto* made = NSObjectCast<STKWebServicesOptin_Controller>(
            NSId(objc_getClass("STKWebServicesOptin_Controller")->alloc()));
        ASSERT_NE(made, nullptr);
        page_ = static_cast<STKWebServicesOptin_Controller*>(made->initWithModel(model));
        ASSERT_TRUE(page_->isPluginValid());
        host_->pluginPageDidChange(page_);
        page_->didEnterPluginView();
    }
    // The user answers Yes and presses Continue.
    void continueWithYes() {
        STKWebServicesInviteController* invite = page_->m_InviteController;
        ASSERT_EQ(page_->m_CurrentController, invite);
        invite->m_ibEnableWSRadio->selectCellAtRow(0, 0);
        invite->webServicesRadioChanged(NSId(invite->m_ibEnableWSRadio));
        EXPECT_EQ(page_->performButton1Action(), kPluginResultStay);
    }
    // Runs the main run loop until the page rests: a status that waits for the user, or the proxy
    // step on screen (at most 60 s).
    int settle() {
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.05));
            int s = page_->m_ProgressController->status();
            bool proxyShown = page_->m_CurrentController == page_->m_ProxyController &&
                              page_->m_ProxyController->view()->superview() != nullptr;
            if (page_->m_CurrentController == page_->m_ProgressController && (s == 5 || s == 12 || s < 0)) {
                break;
            }
            if (proxyShown) {
                break;
            }
        }
        return page_->m_ProgressController->status();
    }
    std::string errorText() {
        CFErrorRef e = page_->lastDeviceCommunicationError;
        if (e == nullptr) {
            return "";
        }
        CFStringRef d = CFErrorCopyDescription(e);
        std::string s = UTF8(d);
        CFRelease(d);
        return s;
    }
    static std::vector<std::string> Only(const std::vector<std::string>& requests,
                                         const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& r : requests) {
            if (r.rfind(prefix, 0) == 0) {
                out.push_back(r);
            }
        }
        return out;
    }
    static std::vector<std::string> Options() { return printersimtest::WebOptions(gFolder, "device"); }

    static CFBundleRef bundle_;
    std::unique_ptr<WindowHost> host_;
    STKWebServicesOptin_Controller* page_ = nullptr;
    NSAutoreleasePool pool_;
};

CFBundleRef StepMachine::bundle_ = nullptr;

TEST_F(StepMachine, RegistrationAtOnceAndThePrinterIdInTheModel) {
    PrinterSim printer(Scenario(""), printersimtest::RandomLoopbackAddress(), Options());
    ASSERT_TRUE(printer.ready());
    start(printer);
    // Not registered yet: the question is asked, with the page's own texts.
    EXPECT_EQ(Text(page_->button1Title()), "Continue");
    ASSERT_EQ(page_->m_CurrentController, page_->m_InviteController);
    EXPECT_FALSE(page_->m_InviteController->isWebServiceEnabled());
    continueWithYes();
    EXPECT_EQ(settle(), kSTKWSStatusWSEnabled);
    EXPECT_EQ(page_->whenWebServiceFailed, kSTKWSStateEnabled);
    EXPECT_FALSE(page_->isButton2Enabled());
    EXPECT_TRUE(page_->isButton1Enabled());
    EXPECT_EQ(Text(page_->m_ProgressController->progressResult()),
              Text(STKWSLocalizedString(CFSTR("CONFIGURING_WEBSERVICES_SUCCESS"), CFSTR(""))));
    EXPECT_NE(Text(page_->m_ProgressController->progressResult()), "");
    // Continue, then: the printer id read over HTTPS goes into the device details, and the host goes on.
    EXPECT_EQ(page_->performButton1Action(), 0);
    auto details = static_cast<CFDictionaryRef>(page_->modelObjectForKey(kSTKDeviceDetails));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(Text(CFDictionaryGetValue(details, CFSTR("Device Cloud ID"))), "QV-4200-0042");
    EXPECT_EQ(Text(CFDictionaryGetValue(details, kDSCloudID)), "QV-4200-0042");

    // The run meant: first attempt (21), the progress step's view made (its status 0), proxy cleared (1,
    // 2), enabling (4), enabled (5, state 20).
    const std::vector<std::string> trace = {"state 21", "status 0", "status 1", "status 2",
                                            "status 4", "state 20", "status 5"};
    EXPECT_EQ(host_->trace(), trace);
    const std::vector<std::string> requests = {
        "GET /Cirrel/RegistrationStatus.plist (secure)", "GET /IoMgmt/ProxyConfig.plist (secure)",
        "PUT /IoMgmt/ProxyConfig.plist (secure)",        "POST /Cirrel/Registration (secure)",
        "GET /Cirrel/RegistrationStatus.plist (secure)", "GET /Cirrel/CirrelConfigDyn.xml (secure)"};
    EXPECT_EQ(WebRequests(printer), requests);
    // Cleared: no server, the proxy off.
    CFDictionaryRef cleared = printersimtest::LastWebBody(printer, "PUT /IoMgmt/ProxyConfig.plist");
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(CFDictionaryGetValue(cleared, CFSTR("ProxyOn")), kCFBooleanFalse);
    auto names = static_cast<CFArrayRef>(CFDictionaryGetValue(cleared, CFSTR("ServerNames")));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(CFArrayGetCount(names), 1);
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(names, 0)), "");
}

TEST_F(StepMachine, AlreadyRegisteredShowsTheEnabledViewAndTheInformationPagePrints) {
    PrinterSim printer(Scenario("<key>Registration</key><dict><key>Registered</key><true/></dict>"),
                       printersimtest::RandomLoopbackAddress(), Options());
    ASSERT_TRUE(printer.ready());
    start(printer);
    STKWebServicesInviteController* invite = page_->m_InviteController;
    EXPECT_TRUE(invite->isWebServiceEnabled());
    ASSERT_NE(invite->m_ibWSEnabledView, nullptr);
    EXPECT_EQ(invite->m_ibWSEnabledView->superview(), invite->view());
    invite->printWSInfo(nullptr);
    EXPECT_EQ(Only(WebRequests(printer), "POST /Cirrel/InstructionPage").size(), 1u);
    // Continue leaves the page.
    EXPECT_EQ(page_->performButton1Action(), kPluginResultStay);
    EXPECT_EQ(host_->movedOn, 1);
    EXPECT_TRUE(host_->trace().empty());
}

TEST_F(StepMachine, RefusedUntilTheComputersProxyIsWritten) {
    PrinterSim printer(Scenario("<key>Registration</key><dict><key>NeedsProxy</key><true/></dict>"),
                       printersimtest::RandomLoopbackAddress(), Options());
    ASSERT_TRUE(printer.ready());
    if (!STKNetworkUtils::isConnectedToInternet(nullptr)) {
        GTEST_SKIP() << "this computer has no network service: the page never tries a proxy";
    }
    setenv("https_proxy", "http://proxy.lan:8080", 1);
    start(printer);
    continueWithYes();
    EXPECT_EQ(settle(), kSTKWSStatusWSEnabled);
    EXPECT_EQ(page_->whenWebServiceFailed, kSTKWSStateEnabled);
    // The proxy step was loaded with the computer's proxy but never shown.
    EXPECT_EQ(page_->m_ProxyController->view()->superview(), nullptr);
    EXPECT_TRUE(host_->logged("No need to display proxy settings pane"));
    const std::vector<std::string> trace = {"state 21", "status 0", "status 1", "status 2",
                                            "status 4", "state 22", "status 1", "status 2",
                                            "status 4", "state 20", "status 5"};
    EXPECT_EQ(host_->trace(), trace);
    EXPECT_EQ(Only(WebRequests(printer), "POST /Cirrel/Registration").size(), 2u);
    CFDictionaryRef written = printersimtest::LastWebBody(printer, "PUT /IoMgmt/ProxyConfig.plist");
    ASSERT_NE(written, nullptr);
    auto names = static_cast<CFArrayRef>(CFDictionaryGetValue(written, CFSTR("ServerNames")));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(Text(CFArrayGetValueAtIndex(names, 0)), "proxy.lan");
    long port = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(written, CFSTR("Port"))),
                     kCFNumberLongType, &port);
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(CFDictionaryGetValue(written, CFSTR("ProxyOn")), kCFBooleanTrue);
}

TEST_F(StepMachine, StillPendingPastTheLimitShowsTheProxyStep) {
    PrinterSim printer(Scenario("<key>Registration</key><dict><key>Statuses</key><array><integer>3</integer>"
                                "</array></dict>"),
                       printersimtest::RandomLoopbackAddress(), Options());
    ASSERT_TRUE(printer.ready());
    if (!STKNetworkUtils::isConnectedToInternet(nullptr)) {
        GTEST_SKIP() << "this computer has no network service: the page never tries a proxy";
    }
    STKWSSetOperationLimit(4.0);
    start(printer);
    continueWithYes();
    settle();
    // The wait ended with the time-out error; no proxy on this computer: the user edits one (state 23).
    ASSERT_NE(page_->lastDeviceCommunicationError, nullptr);
    EXPECT_EQ(UTF8(CFErrorGetDomain(page_->lastDeviceCommunicationError)), "kSTKEErrorDomain");
    EXPECT_EQ(CFErrorGetCode(page_->lastDeviceCommunicationError), -1);
    EXPECT_EQ(page_->m_CurrentController, page_->m_ProxyController);
    EXPECT_EQ(page_->whenWebServiceFailed, kSTKWSStateEditedProxy);
    EXPECT_TRUE(host_->logged("Operation timed out...!"));
    const std::vector<std::string> trace = {"state 21", "status 0", "status 1", "status 2",
                                            "status 4", "state 22", "state 23"};
    EXPECT_EQ(host_->trace(), trace);
    // Asked again and again while pending, a step apart (0.5 s), not as fast as the device answers.
    size_t asked = Only(WebRequests(printer), "GET /Cirrel/RegistrationStatus.plist").size();
    EXPECT_GE(asked, 2u);
    EXPECT_LE(asked, 10u);
    // The last question's answer comes in before the page goes (it is no one's any more).
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(1.5));
}

// Refused with the device's 401 or 403: its text reaches the page's error; the user's proxy, written,
// does not help either, and the page ends at -6 with the front-panel advice.
TEST_F(StepMachine, RefusedWith401And403ThenTheUsersProxyFailsToo) {
    if (!STKNetworkUtils::isConnectedToInternet(nullptr)) {
        GTEST_SKIP() << "this computer has no network service: the page never tries a proxy";
    }
    for (int refusal : {401, 403}) {
        SCOPED_TRACE(refusal);
        PrinterSim printer(Scenario("<key>Answers</key><dict><key>POST /Cirrel/Registration</key><dict>"
                                    "<key>Status</key><integer>" +
                                    std::to_string(refusal) + "</integer></dict></dict>"),
                           printersimtest::RandomLoopbackAddress(), Options());
        ASSERT_TRUE(printer.ready());
        newHost();
        start(printer);
        continueWithYes();
        settle();
        EXPECT_NE(errorText().find("the device answered " + std::to_string(refusal)), std::string::npos)
            << errorText();
        ASSERT_EQ(page_->m_CurrentController, page_->m_ProxyController);
        // The user's proxy, as typed into the step, then Continue.
        STKWebServicesProxySettingsController* proxy = page_->m_ProxyController;
        const void* k[] = {kDSProxyRequired, kDSProxyServerName, kDSProxyPort, kDSProxyUserName,
                           kDSProxyPassword};
        const void* v[] = {kCFBooleanTrue, CFSTR("edited.proxy.lan"), CFSTR("3128"), CFSTR("bob"),
                           CFSTR("Typed-Secret")};
        CFDictionaryRef typed = CFDictionaryCreate(nullptr, k, v, 5, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks);
        proxy->setSettings(typed);
        CFRelease(typed);
        EXPECT_EQ(page_->performButton1Action(), kPluginResultStay);
        EXPECT_EQ(settle(), kSTKWSStatusEnablingFailed);
        EXPECT_EQ(Text(page_->m_ProgressController->progressResult()),
                  Text(STKWSLocalizedString(CFSTR("CONFIGURING_WEBSERVICES_FAIL_WITH_FP"), CFSTR(""))));
        const std::vector<std::string> trace = {"state 21", "status 0", "status 1", "status 2",
                                                "status 4", "state 22", "state 23", "status 1",
                                                "status 2", "status 4", "status -6"};
        EXPECT_EQ(host_->trace(), trace);
        CFDictionaryRef written = printersimtest::LastWebBody(printer, "PUT /IoMgmt/ProxyConfig.plist");
        ASSERT_NE(written, nullptr);
        long port = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(written, CFSTR("Port"))),
                         kCFNumberLongType, &port);
        EXPECT_EQ(port, 3128);
        EXPECT_EQ(Text(CFDictionaryGetValue(written, CFSTR("Password"))), "Typed-Secret");
        // The password went to the device only: never into the log.
        for (const std::string& line : host_->lines()) {
            EXPECT_EQ(line.find("Typed-Secret"), std::string::npos) << line;
        }
        // Continue leaves the page without the printer id.
        EXPECT_EQ(page_->performButton1Action(), 0);
        EXPECT_EQ(page_->modelObjectForKey(kSTKDeviceDetails), nullptr);
        NSRelease(page_);
        page_ = nullptr;
    }
}

// With automatic updates allowed the page starts by itself with the update check: an update found
// stops it (12); none (2, after a running check) goes on to enable.
TEST_F(StepMachine, TheProductUpdateCheckFirst) {
    struct Case {
        const char* states;
        int status;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"<integer>3</integer><integer>1</integer>",
         kSTKWSStatusUpdateAvailable,
         {"state 21", "status 0", "status 1", "status 2", "status 11", "status 12"}},
        {"<integer>2</integer>",
         kSTKWSStatusWSEnabled,
         {"state 21", "status 0", "status 1", "status 2", "status 11", "status 13", "status 4", "state 20",
          "status 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.states);
        PrinterSim printer(Scenario(std::string("<key>UpdateCheck</key><dict><key>States</key><array>") +
                                    c.states + "</array></dict>"),
                           printersimtest::RandomLoopbackAddress(), Options());
        ASSERT_TRUE(printer.ready());
        newHost();
        start(printer, true);
        EXPECT_EQ(settle(), c.status);
        EXPECT_EQ(host_->trace(), c.trace);
        EXPECT_EQ(Only(WebRequests(printer), "POST /FirmwareUpdate/Check").size(), 1u);
        if (c.status == kSTKWSStatusUpdateAvailable) {
            EXPECT_EQ(Only(WebRequests(printer), "GET /FirmwareUpdate/Status.plist").size(), 1u);
            EXPECT_TRUE(Only(WebRequests(printer), "POST /Cirrel/Registration").empty());
            EXPECT_EQ(page_->performButton2Action(), 0);
        }
        NSRelease(page_);
        page_ = nullptr;
    }
}

// The printer id from the device's configuration document: the first of two, none in a document
// without one or in an answer that is not XML, none without a device.
TEST_F(StepMachine, ThePrinterIdFromTheConfigurationDocument) {
    const std::string ns = "xmlns:ep=&quot;http://www.qv-imaging.example/schemas/cirrel/2009/04/09&quot;";
    struct Case {
        std::string document; // as the scenario's text
        const char* id;
        const char* logged;
    };
    const Case cases[] = {
        {"&lt;ep:CirrelConfigDyn " + ns +
             "&gt;&lt;ep:PrinterID&gt;FIRST-1&lt;/ep:PrinterID&gt;&lt;ep:PrinterID&gt;"
             "SECOND-2&lt;/ep:PrinterID&gt;&lt;/ep:CirrelConfigDyn&gt;",
         "FIRST-1", "Printer ID is [FIRST-1]"},
        {"&lt;ep:CirrelConfigDyn " + ns + "&gt;&lt;ep:Other&gt;x&lt;/ep:Other&gt;&lt;/ep:CirrelConfigDyn&gt;",
         nullptr, "PrinterID does not exist"},
        {"this is not a document &lt;&lt;", nullptr, "Failed to create xml "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        PrinterSim printer(Scenario("<key>ConfigDyn</key><string>" + c.document + "</string>"),
                           printersimtest::RandomLoopbackAddress(), Options());
        ASSERT_TRUE(printer.ready());
        newHost();
        std::string uri = "socket://" + printer.address() + ":8611/?bidi";
        CFStringRef u = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
        CFStringRef id = STKCIRRELSettingsRetriever_WebServices::getPrinterIDWithURI(u);
        CFRelease(u);
        EXPECT_EQ(id ? UTF8(id) : "(none)", c.id ? c.id : "(none)");
        EXPECT_TRUE(host_->logged(c.logged));
        const std::vector<std::string> asked = {"GET /Cirrel/CirrelConfigDyn.xml (secure)"};
        EXPECT_EQ(WebRequests(printer), asked);
    }
    EXPECT_EQ(STKCIRRELSettingsRetriever_WebServices::getPrinterIDWithServiceInfo(nullptr), nullptr);
    EXPECT_EQ(STKCIRRELSettingsRetriever_WebServices::getPrinterIDWithURI(nullptr), nullptr);
}

} // namespace
