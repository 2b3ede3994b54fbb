// The first pane against the simulated printer: every way Continue goes (not on USB, the box left
// unchecked, the adaptor given up for a cable, the radio off and switched on, this computer's network
// with an encryption the device lacks, a self-assigned address, a device on a network or not yet),
// the web printing warning, and the two other ways in.

#include "pane_context_util.h"
#include "printersim_util.h"

#include <airjoin/STKSetupLoadWiFiController.h>

#include <gtest/gtest.h>

namespace {

using airjointest::Joined;
using airjointest::PrinterSim;
using airjointest::TestPaneContext;
using airjointest::UTF8;

// The adaptor list of a scenario. The cable adaptor eth0 is fixed as plugged in with an active
// link and comes first; the arguments set just the Wi-Fi adaptor wifi0. So Adaptor("PluggedIn",
// "Disabled") describes a device that works over its cable while its Wi-Fi is given up.
std::string Adaptor(const char* presence, const char* state) {
    return std::string(
               "<key>Adaptors</key><array>"
               "<dict><key>AdaptorID</key><string>eth0</string><key>AdaptorPresence</key><string>PluggedIn"
               "</string><key>AdaptorState</key><string>ActiveLink</string><key>AdaptorType</key>"
               "<string>Ethernet</string></dict>"
               "<dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorPresence</key><string>") +
           presence + "</string><key>AdaptorState</key><string>" + state +
           "</string><key>AdaptorType</key><string>WifiEmbedded</string></dict></array>";
}

// Scenario fragments are bare key and value pairs: the tests join them with + and put one <dict>
// around the result, so a fragment must not bring an outer <dict> of its own.
const char kOnUSB[] = "<key>ConnectionStatus</key><true/>";
const char kManualAddress[] =
    "<key>IPConfiguration</key><dict><key>AddressMode</key><string>Manual</string><key>IPAddress</key>"
    "<string>192.168.1.20</string><key>Hostname</key><string>vela</string></dict>";

// This computer on a network of the given NetworkManager flags.
WirelessSettingsAccessor::Reader Mac(uint32_t wpa, uint32_t rsn, uint32_t flags) {
    // Captures by value, because the pane keeps the reader and calls it after Mac() has returned
    // and its parameters are gone.
    return [=](QVWiFiState& s) {
        s.hasInterface = s.radioOn = s.associated = true;
        s.ssid = "Home";
        s.apFlags = flags;
        s.wpaFlags = wpa;
        s.rsnFlags = rsn;
        s.mode = kQVWiFiModeInfra;
        // 2437 MHz is channel 6 of the 2.4 GHz band (2407 + 5 * 6).
        s.frequencyMHz = 2437;
        return true;
    };
}

// Holds one printer, context and pane for the tests that follow a single flow. Tests that run
// several cases build their own set in the loop, so that stored data, alerts and moves of one case
// don't reach the next.
class LoadWiFiPane : public ::testing::Test {
protected:
    // Brings the pane to the point where Continue can be pressed. The printer must be ready before
    // its address goes to the context, and the reader is set before the pane is shown. The box
    // ends up checked; a test of the unchecked box has to clear it afterwards.
    void start(const std::string& scenario) {
        sim_ = std::make_unique<PrinterSim>("<dict>" + scenario + "</dict>");
        ASSERT_TRUE(sim_->ready());
        context_.setDevice(sim_->address());
        pane_ = std::make_unique<STKSetupLoadWiFiController>(&context_);
        // 0x188 is 0x100 (pre-shared key) + 0x80 + 0x8 (CCMP for group and pairwise traffic); the
        // last argument, 1, is the privacy flag.
        pane_->macNetworkReader = Mac(0, 0x188, 1); // WPA2 personal
        ASSERT_TRUE(pane_->willShowView());
        pane_->checkBoxStatusChanged(true);
    }
    // The operation numbers the printer received, in order.
    std::string received() {
        // Joins the numbers with single spaces, as in "23 28". The list runs from the start of the
        // simulator, so a later call repeats the earlier numbers; no list at all gives "".
        std::string s;
        CFArrayRef all = sim_->received();
        for (CFIndex i = 0; all && i < CFArrayGetCount(all); ++i) {
            auto r = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i));
            s += (s.empty() ? "" : " ") +
                 std::to_string(long(airjointest::Number(CFDictionaryGetValue(r, CFSTR("Settings Type")))));
        }
        return s;
    }
    // Members are destroyed in reverse order: the pane goes first, while the context it points to
    // and the printer still exist.
    std::unique_ptr<PrinterSim> sim_;
    TestPaneContext context_;
    std::unique_ptr<STKSetupLoadWiFiController> pane_;
};

} // namespace

// Runs Continue once per row and compares the alert and the moves. A row has one or the other:
// seven rows stop at an alert with no move, the last two move with no alert.
TEST_F(LoadWiFiPane, ContinueTakesEachBranchAsTheDeviceAndThisComputerSay) {
    struct Case {
        const char* name;
        std::string scenario;
        bool checked;
        // 0x188 is a personal network; 0x288 has 0x200 (802.1X) in place of 0x100, which makes it
        // an enterprise one. The WPA flags stay 0, so the RSN flags alone decide.
        uint32_t macRsn;   // this computer's network (RSN flags, with privacy)
        const char* alert; // the alert shown, "" for none
        const char* moves; // the moves asked for
    } cases[] = {
        {"not on USB", "<key>ConnectionStatus</key><false/>" + Adaptor("PluggedIn", "ActiveLink"), true,
         0x188, "device not reachable", ""},
        {"box unchecked", kOnUSB + Adaptor("PluggedIn", "ActiveLink"), false, 0x188, "skip wireless", ""},
        {"cable active", kOnUSB + Adaptor("PluggedIn", "Disabled"), true, 0x188, "adaptor not default", ""},
        {"radio off", kOnUSB + Adaptor("PluggedIn", "Off") + "<key>RadioOn</key><false/>", true, 0x188,
         "radio off", ""},
        {"accessory radio off", kOnUSB + Adaptor("Unplugged", "Off"), true, 0x188, "radio off", ""},
        {"enterprise network", kOnUSB + Adaptor("PluggedIn", "ActiveLink") + kManualAddress, true, 0x288,
         "unsupported network", ""},
        {"self-assigned address",
         kOnUSB + Adaptor("PluggedIn", "ActiveLink") + "<key>AddressAfterPolls</key><integer>9</integer>" +
             kManualAddress,
         true, 0x188, "self-assigned address", ""},
        {"on a network", kOnUSB + Adaptor("PluggedIn", "ActiveLink") + kManualAddress, true, 0x188, "",
         "action 1 | goto Pane_ConfirmDeviceSettings"},
        {"no address yet",
         kOnUSB + Adaptor("PluggedIn", "ActiveLink") + "<key>NoIPConfiguration</key><true/>", true, 0x188, "",
         "action 1 | goto Pane_ConfirmMacSettings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPaneContext context;
        PrinterSim sim("<dict>" + c.scenario + "</dict>");
        ASSERT_TRUE(sim.ready());
        context.setDevice(sim.address());
        STKSetupLoadWiFiController pane(&context);
        pane.macNetworkReader = Mac(0, c.macRsn, 1);
        ASSERT_TRUE(pane.willShowView());
        pane.checkBoxStatusChanged(c.checked);
        // False even in the rows that move: the move goes through the context, not through the
        // return value.
        EXPECT_FALSE(pane.performButton1Action()); // the pane moves by itself
        EXPECT_EQ(Joined(context.alerts), c.alert);
        EXPECT_EQ(Joined(context.moves), c.moves);
        // The pane enters itself as the page to go back to whether or not Continue gets past the
        // checks.
        EXPECT_EQ(Joined(context.goBack), "Pane_LoadWiFi");
        // True for a non-empty alert text. The self-assigned address row is exempt from the button
        // check below.
        if (*c.alert != 0) {
            // The pane waits with its buttons usable again.
            EXPECT_TRUE(context.enabled[1] || std::string(c.alert) == "self-assigned address");
        }
    }
}

// Covers both answers to the skip alert: the first leaves the pane where it is, so Continue can be
// pressed again and raises the alert anew; the second leaves the plug-in.
TEST_F(LoadWiFiPane, SkippingWritesTheOutcomeAndLeavesForwards) {
    start(kOnUSB + Adaptor("PluggedIn", "ActiveLink"));
    pane_->checkBoxStatusChanged(false);
    pane_->performButton1Action();
    ASSERT_EQ(Joined(context_.alerts), "skip wireless");
    ASSERT_TRUE(context_.answer(kSTKAlertDefault)); // stay
    EXPECT_EQ(Joined(context_.moves), "");
    pane_->performButton1Action();
    ASSERT_TRUE(context_.answer(kSTKAlertAlternate)); // skip
    EXPECT_EQ(Joined(context_.moves), "next plugin");
    // CFBoolean values are shared constants, so comparing pointers is enough. It also tells a
    // stored false from a missing entry, which would be null.
    EXPECT_EQ(context_.modelObjectForKey(CFSTR("isWiFiConfigurationSuccess")), kCFBooleanFalse);
}

// Follows the request numbers to show when the radio is touched: nothing but 23 and 28 goes out
// before the user agrees, then 21 switches it on and the checks start over at 23.
TEST_F(LoadWiFiPane, TheRadioIsSwitchedOnForTheWiFiAdaptorAndContinueRunsAgain) {
    start(kOnUSB + Adaptor("PluggedIn", "Off") + "<key>RadioOn</key><false/>" + kManualAddress);
    pane_->performButton1Action();
    ASSERT_EQ(Joined(context_.alerts), "radio off");
    EXPECT_EQ(received(), "23 28");
    ASSERT_TRUE(context_.answer(kSTKAlertDefault));
    // Radio on for the Wi-Fi adaptor (not the cable's), then Continue's checks again, which now pass.
    EXPECT_EQ(received(), "23 28 21 23 28 28 19");
    // The list still holds the two requests from before the alert, so index 2 is the 21. The cable
    // adaptor stands first in the scenario; finding wifi0 here shows that the pane didn't just
    // take the first entry.
    CFArrayRef all = sim_->received();
    auto on = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, 2));
    EXPECT_EQ(UTF8(CFDictionaryGetValue(on, CFSTR("Wifi Adopter ID"))), "wifi0");
    EXPECT_EQ(Joined(context_.moves), "action 1 | goto Pane_ConfirmDeviceSettings");
}

TEST_F(LoadWiFiPane, AcceptingTheUnsupportedNetworkRunsContinueOnceWithoutThatCheck) {
    start(kOnUSB + Adaptor("PluggedIn", "ActiveLink") + "<key>NoIPConfiguration</key><true/>");
    // Replaces the reader after start() has shown the pane, so the alert below depends on the
    // network being read again later than that. 0x244 is 0x200 (802.1X) + 0x40 + 0x4 (TKIP), 0x288
    // the same key management with CCMP.
    pane_->macNetworkReader = Mac(0x244, 0x288, 1); // WPA and WPA2 enterprise
    pane_->performButton1Action();
    ASSERT_EQ(Joined(context_.alerts), "unsupported network");
    ASSERT_TRUE(context_.answer(kSTKAlertDefault));
    EXPECT_EQ(Joined(context_.moves), "action 1 | goto Pane_ConfirmMacSettings");
    // The check is back for the next Continue.
    context_.moves.clear();
    pane_->performButton1Action();
    // Alerts add up over the test: one from each press of Continue. The run started by accepting
    // the first alert added none, or there would be three.
    EXPECT_EQ(Joined(context_.alerts), "unsupported network | unsupported network");
    EXPECT_EQ(Joined(context_.moves), "");
}

TEST_F(LoadWiFiPane, TheSelfAssignedAddressAlertChoosesThisComputersNetworkOrTheDevicesSettings) {
    const std::string scenario =
        kOnUSB + Adaptor("PluggedIn", "ActiveLink") + "<key>AddressAfterPolls</key><integer>9</integer>";
    // Either answer makes the pane move on, so each one gets a fresh printer, context and pane.
    for (long code : {kSTKAlertDefault, kSTKAlertAlternate}) {
        TestPaneContext context;
        PrinterSim sim("<dict>" + scenario + "</dict>");
        ASSERT_TRUE(sim.ready());
        context.setDevice(sim.address());
        STKSetupLoadWiFiController pane(&context);
        pane.macNetworkReader = Mac(0, 0x188, 1);
        pane.willShowView();
        pane.checkBoxStatusChanged(true);
        pane.performButton1Action();
        ASSERT_EQ(Joined(context.alerts), "self-assigned address");
        // Checked before the answer: the finding is stored when the alert comes up, whichever way
        // the user then goes.
        EXPECT_EQ(context.pluginDataStoreObjectForKey(CFSTR("IsAutoIPDetected")), kCFBooleanTrue);
        ASSERT_TRUE(context.answer(code));
        // The default answer takes this computer's network, the alternate one the device's own
        // settings.
        EXPECT_EQ(Joined(context.moves), code == kSTKAlertDefault
                                             ? "action 1 | goto Pane_ConfirmMacSettings"
                                             : "action 1 | goto Pane_ConfirmDeviceSettings");
    }
}

TEST_F(LoadWiFiPane, TheAddressCheckStoresTheDevicesSettings) {
    start(kOnUSB + Adaptor("PluggedIn", "ActiveLink") + kManualAddress);
    pane_->performButton1Action();
    // The scenario has address and host name in one IPConfiguration dictionary, but the pane
    // stores them apart: the address under DataStore_IPConfiguration, the host name under
    // DataStore_NetworkConfiguration. Both lookups are checked for null before they are read.
    CFDictionaryRef ip = static_cast<CFDictionaryRef>(
        context_.pluginDataStoreObjectForKey(CFSTR("DataStore_IPConfiguration")));
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(ip, CFSTR("IPAddress"))), "192.168.1.20");
    CFDictionaryRef net = static_cast<CFDictionaryRef>(
        context_.pluginDataStoreObjectForKey(CFSTR("DataStore_NetworkConfiguration")));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(net, CFSTR("Hostname"))), "vela");
    EXPECT_EQ(context_.pluginDataStoreObjectForKey(CFSTR("IsDeviceConnectedToNetwork")), kCFBooleanTrue);
    EXPECT_NE(context_.pluginDataStoreObjectForKey(CFSTR("DataStore_AdaptorList")), nullptr);
}

// Neither the offer nor the assistant is enough alone: just the first row, which has both, starts
// with the box checked and warns when it is cleared. No printer is needed, as Continue is never
// pressed.
TEST_F(LoadWiFiPane, TheWebPrintingWarningShowsWhenTheBoxIsClearedInAFlowWithWebPrinting) {
    struct Case {
        bool offer, assistant, recommended;
        bool checked; // the box as the pane starts
        bool warning; // when the user clears it
    } cases[] = {
        {true, true, false, true, true},
        {true, false, true, false, false}, // no plist naming web printing: no offer outside the assistant
        {false, true, false, false, false},
        {false, false, true, false, false},
    };
    for (const Case& c : cases) {
        // The flags print as digits, so the second row is traced as "101".
        SCOPED_TRACE(std::to_string(c.offer) + std::to_string(c.assistant) + std::to_string(c.recommended));
        TestPaneContext context;
        context.setupAssistant = c.assistant;
        context.setModelObject(c.offer ? kCFBooleanTrue : kCFBooleanFalse, CFSTR("CirrelOfferSelected"));
        long bits = c.recommended ? 8 : 0;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &bits);
        context.setModelObject(n, kSTKCustomInstallOption);
        // CFNumberCreate gave the test a reference of its own, which it must give up.
        CFRelease(n);
        STKSetupLoadWiFiController pane(&context);
        ASSERT_TRUE(pane.willShowView());
        EXPECT_EQ(pane.display.checkBox, c.checked);
        // Also called in the rows where the box is already clear, to show that clearing it brings
        // no warning there.
        pane.checkBoxStatusChanged(false);
        EXPECT_EQ(pane.display.warningVisible, c.warning);
        pane.checkBoxStatusChanged(true);
        EXPECT_FALSE(pane.display.warningVisible);
    }
}

// The name becomes part of a path, so an empty name, one with a slash or one starting with a dot
// yields "" and no path. The good name is searched for within the result, which leaves room for a
// prefix before /Library.
TEST_F(LoadWiFiPane, TheModelNameNamesAFileOnlyInsideTheSetupFolder) {
    EXPECT_NE(STKSetupLoadWiFiController::getDeviceSpecificFilePathForModel("Vela 7").find(
                  "/Library/Application Support/Quorvane/Device Setup/Vela 7.plist"),
              std::string::npos);
    for (const char* bad : {"", "../../etc/passwd", "a/b", ".hidden"}) {
        EXPECT_EQ(STKSetupLoadWiFiController::getDeviceSpecificFilePathForModel(bad), "") << bad;
    }
}

// Nobody presses Continue here: showing the pane is enough to start the check. With the device off
// USB there is no view and no wait, and the move is already made when willShowView() returns.
TEST_F(LoadWiFiPane, TheWirelessSetupFlowChecksTheAddressOnAWorkerAndMovesByItself) {
    const std::string device = kOnUSB + Adaptor("PluggedIn", "ActiveLink");
    struct Case {
        std::string scenario;
        bool view;
        const char* moves;
    } cases[] = {
        {device + kManualAddress, true, "action 1 | goto Pane_ConfirmDeviceSettings"},
        {device + "<key>NoIPConfiguration</key><true/>", true, "action 1 | goto Pane_ConfirmMacSettings"},
        {"<key>ConnectionStatus</key><false/>", false, "action 1 | goto Pane_ConfirmDeviceSettings"},
    };
    for (const Case& c : cases) {
        TestPaneContext context;
        PrinterSim sim("<dict>" + c.scenario + "</dict>");
        ASSERT_TRUE(sim.ready());
        context.setDevice(sim.address());
        // The connection type in the model is what sets this flow apart; it has to be there before
        // willShowView() runs.
        context.setModelObject(
            airjointest::Dict("<dict><key>" + UTF8(kSTKConnectionType) + "</key><integer>7</integer></dict>"),
            CFSTR("SetupSelectDeviceConnectionType"));
        STKSetupLoadWiFiController pane(&context);
        EXPECT_EQ(pane.willShowView(), c.view);
        EXPECT_EQ(context.pluginDataStoreObjectForKey(CFSTR("DataStore_MDNLFlow")), kCFBooleanTrue);
        if (c.view) {
            EXPECT_TRUE(pane.display.progressCentered);
            EXPECT_FALSE(context.enabled[1]);
            // Waits for the worker, since the moves compared below may not exist earlier. The
            // centred progress and the disabled Continue are checked first, while the check may
            // still be running.
            ASSERT_TRUE(airjointest::RunUntil([&] { return pane.addressCheckDone(); }));
        }
        EXPECT_EQ(Joined(context.moves), c.moves);
    }
}

TEST_F(LoadWiFiPane, AfterTheSetupOverTheDevicesAccessPointThePaneIsPassedOver) {
    TestPaneContext context;
    // Set before the pane is shown, as willShowView() decides on it. The single move "action 1",
    // with no goto after it, passes on without choosing a pane.
    context.setPluginDataStoreObjct(kCFBooleanTrue, CFSTR("WSOW_SetupFlow"));
    STKSetupLoadWiFiController pane(&context);
    EXPECT_FALSE(pane.willShowView());
    EXPECT_EQ(Joined(context.moves), "action 1");
}
