// The configuring pane inside the wireless setup principal, against the simulated printer: the
// association results, the diagnostic-code rules, the address poll and its pages, the alerts and where
// they lead, and the USB removal that deletes the device's queue on a private scheduler.

#include "pane_fixture.h"

#include <chrono>

namespace {

// Plays the configuring pane against a simulated printer whose behaviour is described by a
// property list put together from the fragments below. A test starts the simulator, builds the
// pane for it with make(), stores the chosen network, runs configure(), and then looks at the
// page, the alert and the printer's request counts. Received() counts requests by operation
// number: 20 is an association, 24 a diagnostic read, 19 an address poll, 23 the question about
// USB and 21 switches the radio on. The last tests cover the queue removal on a private CUPS
// scheduler and the diagnostic rules on their own.
const char* kAdaptors = "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string>"
                        "<key>AdaptorType</key><string>WifiEmbedded</string></dict></array>";
// The SSID is kept with its non-ASCII bytes written as character references. Once the XML is
// parsed, "&amp;#xC3;&amp;#xA9;" is the text "&#xC3;&#xA9;", which stands for the bytes C3 A9, the
// UTF-8 form of "é"; people read "Café". The key given here is the one the simulated printer
// accepts.
const char* kNetworks =
    "<key>Networks</key><array><dict><key>SSID</key><string>Caf&amp;#xC3;&amp;#xA9;</string>"
    "<key>EncryptionType</key><string>WPA_PSK</string><key>Key</key><string>right key</string>"
    "</dict></array>";
// What the printer reports once it has joined. The five values turn up on the result page in the
// order of field(0) to field(4). The addresses are from a range reserved for documentation, so
// they belong to no real host.
const char* kAddress = "<key>IPConfiguration</key><dict><key>IPAddress</key><string>192.0.2.50</string>"
                       "<key>SubnetMask</key><string>255.255.255.0</string><key>GatewayAddress</key>"
                       "<string>192.0.2.1</string><key>AddressMode</key><string>DHCP</string>"
                       "<key>Hostname</key><string>QVVELA</string></dict>";

TEST_F(Panes, TheAddressAppearsAfterSomePollsAndThePaneGoesOn) {
    PrinterSim sim(std::string("<dict>") + kAdaptors + kNetworks + kAddress +
                   "<key>RadioOn</key><true/><key>NoAddressPolls</key><integer>4</integer></dict>");
    ASSERT_TRUE(sim.ready());
    make(sim);
    network("right key");
    configure();
    EXPECT_EQ(handler()->shownAlert(), kSTKAlertNone);
    // Tab 0 is the result page with a good address; the failures further down lead to tab 1 or 2.
    EXPECT_EQ(handler()->currentTabIndex(), 0);
    EXPECT_EQ(Received(sim, 20), 1); // one association
    EXPECT_EQ(Received(sim, 24), 1); // one diagnostic read (the network has a key)
    EXPECT_EQ(Received(sim, 19), 5); // four polls without an address, then the address
    EXPECT_EQ(field(0), "192.0.2.50");
    EXPECT_EQ(field(1), "255.255.255.0");
    EXPECT_EQ(field(2), "192.0.2.1");
    EXPECT_EQ(field(3), "DHCP");
    EXPECT_EQ(field(4), "QVVELA");
    // The message shows the readable name, so the character references in the stored SSID were
    // decoded for display.
    EXPECT_NE(UTF8(handler()->mainMessage()).find("\"Café\" network"), std::string::npos);
    // Continue: the address goes into the data store for the next pane, which then searches.
    EXPECT_TRUE(pane_->performButton1Action());
    auto config =
        static_cast<CFDictionaryRef>(plugin_->pluginDataStoreObjectForKey(kSTKWiFiDeviceConfigInfo));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(config, CFSTR("IPAddress"))), "192.0.2.50");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(config, CFSTR("Hostname"))), "QVVELA");
}

// After Continue on the result page the pane asks the printer whether it is still on USB; a printer
// that takes its time gets the page saying so, with the buttons off, instead of a window gone still.
TEST_F(Panes, ContinueSaysThatItChecksTheUSBConnectionWhileThePrinterTakesItsTime) {
    // The printer takes 1 s to answer whether it is on USB.
    PrinterSim sim(std::string("<dict>") + kAdaptors + kNetworks + kAddress +
                   "<key>RadioOn</key><true/><key>ConnectionStatus</key><true/>"
                   "<key>SlowAnswers</key><dict><key>23</key><real>1.0</real></dict></dict>");
    ASSERT_TRUE(sim.ready());
    make(sim);
    network("right key");
    configure(20);
    ASSERT_EQ(handler()->currentTabIndex(), 0);
    // The configuration may already have asked about USB, so the count is noted and the check at
    // the end is made against it.
    int asked = Received(sim, 23);
    std::vector<std::string> seen; // the status shown while waiting, with the state of Continue
    // performButton1Action() does not return until the printer has answered, so the waiting state
    // can be seen just from this callback while the call is under way. Changes without a status
    // text are left out.
    handler()->onChange = [&] {
        if (handler()->statusText() != nullptr) {
            seen.push_back(UTF8(handler()->statusText()) +
                           (plugin_->isButtonEnabled(1) ? " (on)" : " (off)"));
        }
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pane_->performButton1Action()); // still on USB: the unplug sheet, the pane stays
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Cleared so that later changes add nothing to the list compared below.
    handler()->onChange = nullptr;
    // Slightly under the printer's 1 s delay, to leave room for timer differences, yet long enough
    // to show that the answer was waited for.
    EXPECT_GE(took, 0.9);
    // Comparing the whole list also shows that the text appeared once and that Continue was
    // already off at that moment.
    EXPECT_EQ(seen,
              std::vector<std::string>{"Checking whether the device is still connected over USB... (off)"});
    // The waiting state has to be undone even though the pane stays, or the user could not press
    // Continue again after unplugging.
    EXPECT_EQ(handler()->statusText(), nullptr);
    EXPECT_TRUE(plugin_->isButtonEnabled(1));
    EXPECT_EQ(handler()->shownAlert(), kSTKAlertUSBConnected);
    EXPECT_EQ(Received(sim, 23), asked + 1);
}

TEST_F(Panes, SelfAssignedAddressesAndNoAddressAtAll) {
    struct Case {
        const char* name;
        std::string scenario;
        const char* mode;
        int tab;
        // A self-assigned address ends the polling at the first answer, so 99 polls are never
        // reached. Without an address the pane gives up after 43 polls, well before the
        // simulator's 999 are used up.
        int polls;
        bool confirmLeft; // "Pane_ConfirmDeviceSettings" left the go-back list
    } cases[] = {
        {"self-assigned", std::string(kAddress) + "<key>AddressAfterPolls</key><integer>99</integer>",
         "Infrastructure", 1, 1, false},
        {"self-assigned ad hoc", std::string(kAddress) + "<key>AddressAfterPolls</key><integer>99</integer>",
         "Adhoc", 2, 1, true},
        {"never an address", "<key>NoAddressPolls</key><integer>999</integer>", "Infrastructure", 2, 43,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterSim sim(std::string("<dict>") + kAdaptors + kNetworks + c.scenario +
                       "<key>RadioOn</key><true/></dict>");
        ASSERT_TRUE(sim.ready());
        make(sim);
        network("right key", "WPA_PSK", c.mode);
        configure();
        EXPECT_EQ(handler()->currentTabIndex(), c.tab);
        EXPECT_EQ(Received(sim, 19), c.polls);
        EXPECT_FALSE(handler()->isPolling());
        // NSNotFound means that the pane is no longer in the list. Both sides are truth values, so
        // the case table can state directly whether it should have left.
        EXPECT_EQ(plugin_->indexOfPluginName(CFSTR("Pane_ConfirmDeviceSettings")) == NSNotFound,
                  c.confirmLeft);
        // Tab 2 is the failure page: its five fields carry the same failure text, even in the ad
        // hoc case where the printer did report an address.
        if (c.tab == 2) {
            EXPECT_FALSE(handler()->isWifiConfigurationSuccess());
            for (int f = 0; f < 5; ++f) {
                EXPECT_EQ(field(f), "Failed to retrieve network information.");
            }
        }
        // Each case needs a pane of its own, and the simulator lives just for one turn of the
        // loop, so the pane is taken down here before the simulator goes. gtest calls TearDown()
        // again after the test, so it has to bear a second call.
        TearDown();
        plugin_ = nullptr;
        model_ = nullptr;
    }
}

TEST_F(Panes, AssociationResultsLeadToTheirAlertsAndPanes) {
    struct Case {
        const char* name;
        // The same refused key leads to two alerts. On USB the printer can still be asked and the
        // key is named as the cause; off USB the result is "not reachable".
        bool onUSB;
        std::string key;
        bool radioOn;
        bool printer; // the printer stays at its address
        STKConfigAlert alert;
        int tab;
    } cases[] = {
        {"refused key on USB", true, "wrong", true, true, kSTKAlertPasswordRejection, -1},
        {"refused key off USB", false, "wrong", true, true, kSTKAlertNotReachable, 2},
        {"radio off", false, "right key", false, true, kSTKAlertRadioOff, 2},
        {"printer gone", true, "right key", true, false, kSTKAlertNotReachable, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = std::string("<dict>") + kAdaptors + kNetworks + kAddress +
                           "<key>ConnectionStatus</key>" + (c.onUSB ? "<true/>" : "<false/>") +
                           "<key>RadioOn</key>" + (c.radioOn ? "<true/>" : "<false/>") + "</dict>";
        // Held by a pointer so that the case "printer gone" can end the simulator before the
        // configuration starts.
        auto sim = std::make_unique<PrinterSim>(body);
        ASSERT_TRUE(sim->ready());
        make(*sim);
        network(c.key);
        // Comes after make() and network(), so the pane still has the address of a printer that
        // used to answer.
        if (!c.printer) {
            sim.reset(); // nobody answers at the address any more
        }
        configure(5);
        EXPECT_EQ(handler()->shownAlert(), c.alert);
        EXPECT_EQ(handler()->currentTabIndex(), c.tab);
        EXPECT_FALSE(handler()->isPolling());
        // With the printer gone there is no simulator left to ask for its counts.
        if (sim) {
            EXPECT_EQ(Received(*sim, 24), 0); // no diagnostic read after a failed association
            EXPECT_EQ(Received(*sim, 19), 0);
        }
        TearDown();
        plugin_ = nullptr;
        model_ = nullptr;
    }
}

TEST_F(Panes, ARefusedKeyLeavesTheModelInEveryFormAndGoesBackToTheKey) {
    PrinterSim sim(std::string("<dict>") + kAdaptors + kNetworks + kAddress +
                   "<key>ConnectionStatus</key><true/><key>RadioOn</key><true/></dict>");
    ASSERT_TRUE(sim.ready());
    make(sim);
    network("wrong");
    configure(5);
    ASSERT_EQ(handler()->shownAlert(), kSTKAlertPasswordRejection);
    EXPECT_NE(UTF8(handler()->alertMessage()).find("\"Café\""), std::string::npos);
    // Ends the alert with its first button; this is the step that clears the key and changes the
    // pane.
    handler()->alertDidEnd(1);
    CFDictionaryRef n = networkInfo();
    ASSERT_NE(n, nullptr);
    // The key may be stored under three names. One left behind would let the refused key be used
    // again, so each of them has to be gone.
    for (CFStringRef key : {CFSTR("Key"), kSTKWiFiNetworkSecurityKey, CFSTR("Wifi Security Key")}) {
        EXPECT_FALSE(CFDictionaryContainsKey(n, key)) << UTF8(key);
    }
    // The SSID stays, still in its encoded form, so the user just has to enter the key again for
    // the same network.
    EXPECT_EQ(UTF8(CFDictionaryGetValue(n, kSTKWiFiNetworkSSID)), "Caf&#xC3;&#xA9;");
    EXPECT_EQ(current(), "Pane_SecuritySettings");
}

TEST_F(Panes, TheRadioIsSwitchedOnAndTheRunMadeAgain) {
    PrinterSim sim(std::string("<dict>") + kAdaptors + kNetworks + kAddress +
                   "<key>RadioOn</key><false/></dict>");
    ASSERT_TRUE(sim.ready());
    make(sim);
    network("right key");
    configure(5);
    ASSERT_EQ(handler()->shownAlert(), kSTKAlertRadioOff);
    handler()->alertDidEnd(1); // OK
    // The second run goes on after alertDidEnd() has returned, so the run loop is served until the
    // polling has stopped.
    RunWhile([&] { return handler()->isPolling(); }, 5);
    EXPECT_EQ(Received(sim, 21), 1);
    // One association that failed because the radio was off, and one after it was switched on.
    EXPECT_EQ(Received(sim, 20), 2);
    EXPECT_EQ(handler()->currentTabIndex(), 0);
    EXPECT_EQ(field(0), "192.0.2.50");
}

TEST_F(Panes, DiagnosticCodesFromThePrinter) {
    // Names the network the printer is asked to join, in the same encoded form as its stored SSID.
    // The parameter name is in lower case, which must still be recognised.
    const std::string ssid =
        "<key>VSACodeParamList</key><dict><key>VSACodeParam</key><dict><key>VSACodeParamName</key>"
        "<string>ssid</string><key>VSACodeParamValue</key><string>Caf&amp;#xC3;&amp;#xA9;</string></dict></"
        "dict>";
    struct Case {
        const char* name;
        std::string codes;
        const char* encryption;
        // The rule numbers are not ranked by size: with 400 and 500 together the alert is that of
        // 500, while 400 alone means a poor signal. A 999 raises no alert by itself and does not
        // hide the 100 beside it.
        STKConfigAlert alert;
        // Whether the diagnostic codes are read depends on the encryption: WEP and WPA_PSK give
        // one read, while "NONE" gives none, and the 500 waiting at the printer goes unseen.
        int reads;
    } cases[] = {
        {"400 and 500",
         "<array><dict><key>RuleNumber</key><integer>400</integer></dict><dict><key>RuleNumber</"
         "key><integer>500</integer></dict></array>",
         "WPA_PSK", kSTKAlertMultipleSSID, 1},
        {"100 then 999",
         "<array><dict><key>RuleNumber</key><integer>100</integer></dict><dict><key>RuleNumber</"
         "key><integer>999</integer></dict></array>",
         "WEP", kSTKAlertMacAddressFilter, 1},
        {"one 400", "<dict><key>RuleNumber</key><integer>400</integer></dict>", "WPA_PSK",
         kSTKAlertPoorSignalStrength, 1},
        {"600 naming the SSID", "<dict><key>RuleNumber</key><integer>600</integer>" + ssid + "</dict>",
         "WPA_PSK", kSTKAlertPasswordRejection, 1},
        {"one 999", "<dict><key>RuleNumber</key><integer>999</integer></dict>", "WPA_PSK", kSTKAlertNone, 1},
        {"open network: no read", "<dict><key>RuleNumber</key><integer>500</integer></dict>", "NONE",
         kSTKAlertNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The network is listed without a key, so the association succeeds with the empty key used
        // below and the diagnostic read is reached.
        PrinterSim sim(std::string("<dict>") + kAdaptors +
                       "<key>Networks</key><array><dict><key>SSID</key><string>Caf&amp;#xC3;&amp;#xA9;</"
                       "string></dict></array>" +
                       kAddress + "<key>RadioOn</key><true/><key>VSACodeList</key><dict><key>VSACode</key>" +
                       c.codes + "</dict></dict>");
        ASSERT_TRUE(sim.ready());
        make(sim);
        network("", c.encryption);
        configure(5);
        EXPECT_EQ(handler()->shownAlert(), c.alert);
        EXPECT_EQ(Received(sim, 24), c.reads);
        // No problem: the poll ran and found the address.
        EXPECT_EQ(Received(sim, 19) > 0, c.alert == kSTKAlertNone);
        TearDown();
        plugin_ = nullptr;
        model_ = nullptr;
    }
}

// ---- the USB watch: the configured device leaving USB deletes its queue, and only that ----

std::string Output(const std::string& cmd) {
    // Collects the command's standard output. Standard error is not included unless the command
    // redirects it, the exit status is dropped, and a command that cannot be started gives an
    // empty string.
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::array<char, 512> buffer{};
        // fgets keeps the line ends, and a line longer than the buffer arrives in pieces that are
        // joined again here.
        while (fgets(buffer.data(), buffer.size(), p) != nullptr) {
            out += buffer.data();
        }
        pclose(p);
    }
    return out;
}

// Builds the kind of record the USB watch hands to callbackDataHandler(): the device's URI,
// whether it is connected, and a connection type of 1. The result is autoreleased.
CFDictionaryRef USBRecord(const std::string& uri, bool connected) {
    CFMutableDictionaryRef d = NewDict();
    CFDictionarySetValue(d, kSTKDeviceURI, Str(uri));
    CFDictionarySetValue(d, kSTKConnectionStatusOfDevice, connected ? kCFBooleanTrue : kCFBooleanFalse);
    int one = 1;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &one);
    CFDictionarySetValue(d, kSTKConnectionType, n);
    // The dictionary has retained the number, so the reference from its creation is given up here.
    CFRelease(n);
    return static_cast<CFDictionaryRef>(CFAutorelease(d));
}

TEST_F(Panes, TheDeviceLeavingUSBDeletesItsQueueAndNoOther) {
    std::string dir = ::testing::TempDir() + "/pane-cups-" + std::to_string(getpid());
    std::string started = Output("bash " QV_TEST_PRIVATE_CUPSD " start " + dir + " 2>&1");
    // The start script prints the socket path once the scheduler is up. Without it the test is
    // skipped, as the commands below must not reach the system's own scheduler.
    if (started.find("cups.sock") == std::string::npos) {
        GTEST_SKIP() << "no private scheduler: " << started;
    }
    // Points the CUPS commands and the helper at the private socket. It has to be set before the
    // first lpadmin, or the queues would be made on the machine's real scheduler.
    setenv("CUPS_SERVER", (dir + "/cups.sock").c_str(), 1);
    setenv("QV_INSTALLER_HELPER_DIRECT", "1", 1); // the helper runs unprivileged, without pkexec
    const std::string mine = "usb://QV/Vela%207?serial=SIM1";
    // Three queues: the configured device, a second device of the same model that differs just in
    // its serial number, and a network printer. A match on the model alone would delete the second
    // one too.
    Output("lpadmin -p VelaUSB -E -v '" + mine +
           "' && lpadmin -p VelaOther -E -v 'usb://QV/Vela%207?serial=SIM2' && "
           "lpadmin -p Office -E -v socket://127.0.0.1:9100");
    const std::string before = Output("lpstat -v");
    PrinterSim sim("<dict/>");
    ASSERT_TRUE(sim.ready());
    make(sim, mine);
    handler()->initialSetup(); // a good configuration, as after the address was read
    // The two records that must change nothing come first, so the listing can be compared before
    // the one that deletes.
    handler()->callbackDataHandler(USBRecord("usb://QV/Vela%207?serial=SIM2", false)); // another device
    handler()->callbackDataHandler(USBRecord(mine, true));                             // plugged in again
    EXPECT_EQ(Output("lpstat -v"), before);
    // The right URI and not connected: just this combination deletes. The listing is read straight
    // afterwards, so the queue has to be gone when the call returns.
    handler()->callbackDataHandler(USBRecord(mine, false));
    const std::string after = Output("lpstat -v");
    // The checks below work on the saved listings, so the scheduler can be stopped first and is
    // not left running if one of them fails.
    Output("bash " QV_TEST_PRIVATE_CUPSD " stop " + dir);
    unsetenv("CUPS_SERVER");
    // Shows that the queue was there to begin with; otherwise its absence afterwards would prove
    // nothing.
    EXPECT_NE(before.find("device for VelaUSB: " + mine), std::string::npos) << before;
    EXPECT_EQ(after.find("VelaUSB"), std::string::npos) << after;
    EXPECT_NE(after.find("device for VelaOther: usb://QV/Vela%207?serial=SIM2"), std::string::npos) << after;
    EXPECT_NE(after.find("device for Office: socket://127.0.0.1:9100"), std::string::npos) << after;
    // No authorised client is left in the model for other plug-ins.
    EXPECT_EQ(plugin_->modelObjectForKey(kSTKAuthorization), nullptr);
}

// The rule of a diagnostic answer, for the cases the printer scenarios above do not reach.
TEST(DiagnosticCodes, TheLowestRuleWinsAndTheSSIDMustMatchExactly) {
    NSAutoreleasePool pool;
    // Wraps the codes in the levels of a real answer, so the function under test has to find its
    // way down to "VSACode" by itself.
    auto answer = [](const std::string& codes) {
        return Dict("<dict><key>Wifi Command "
                    "Response</key><dict><key>WiFiConfig</key><dict><key>GetVSACodesResponse</key>"
                    "<dict><key>VSACodeList</key><dict><key>VSACode</key>" +
                    codes + "</dict></dict></dict></dict></dict>");
    };
    auto param = [](const std::string& name, const std::string& value) {
        return "<dict><key>VSACodeParamName</key><string>" + name +
               "</string><key>VSACodeParamValue</key><string>" + value + "</string></dict>";
    };
    // The parameters are passed as ready-made XML, either one dictionary or an array, because both
    // forms occur in the cases. The stated number of parameters is given separately.
    auto code = [](int number, const std::string& params, int count) {
        return "<dict><key>RuleNumber</key><integer>" + std::to_string(number) +
               "</integer><key>NumberOfVSACodeParam</key><integer>" + std::to_string(count) +
               "</integer><key>VSACodeParamList</key><dict><key>VSACodeParam</key>" + params +
               "</dict></dict>";
    };
    struct Case {
        const char* name;
        std::string codes;
        // A 600 or 603 that carries an SSID counts just when the value is exactly the network's:
        // "home" is not "Home". The parameter's name may differ in case, and a 600 without
        // parameters counts as well. Position does not matter: 600 wins over a 500 before it and
        // over a 100 after it. An entry without a number is passed over.
        int rule;
    } cases[] = {
        {"600 naming another SSID", code(600, param("SSID", "Other"), 1), kSTKVSANoProblem},
        {"600 with no parameters", code(600, "<array/>", 0), kSTKVSAKeyRejected},
        {"603 with the SSID among others",
         code(603, "<array>" + param("Channel", "6") + param("SSID", "Home") + "</array>", 2),
         kSTKVSAKeyRejected},
        {"the name in lower case", code(600, param("ssid", "Home"), 1), kSTKVSAKeyRejected},
        {"a value that differs in case", code(600, param("SSID", "home"), 1), kSTKVSANoProblem},
        {"500 then 600",
         "<array><dict><key>RuleNumber</key><integer>500</integer></dict>" +
             code(600, param("SSID", "Home"), 1) + "</array>",
         kSTKVSAKeyRejected},
        {"600 then 100",
         "<array>" + code(600, param("SSID", "Home"), 1) +
             "<dict><key>RuleNumber</key><integer>100</integer></dict></array>",
         kSTKVSAKeyRejected},
        {"a code without a number",
         "<array><dict/><dict><key>RuleNumber</key><integer>400</integer></dict></array>", kSTKVSAWeakSignal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(STKVSACodeRuleForAnswer(answer(c.codes), CFSTR("Home")), c.rule) << c.name;
    }
    // A missing level is no problem.
    EXPECT_EQ(
        STKVSACodeRuleForAnswer(Dict("<dict><key>Wifi Command Response</key><dict/></dict>"), CFSTR("Home")),
        kSTKVSANoProblem);
    // With no answer at all the result is also "no problem", so a failed read does not stop the
    // configuration.
    EXPECT_EQ(STKVSACodeRuleForAnswer(nullptr, CFSTR("Home")), kSTKVSANoProblem);
}

} // namespace
