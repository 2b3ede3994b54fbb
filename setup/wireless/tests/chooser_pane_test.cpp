// The network chooser against the simulated printer: the list without ad hoc networks and the
// printers' own setup networks, the signal with a maximum of 0, the 32-byte name limit, and what
// Continue does for a supported, unsupported, ad hoc or missing network and with the radio off.

#include "pane_context_util.h"
#include "printersim_util.h"

#include <airjoin/NetworkChooserUIController.h>

namespace {

using airjointest::Joined;
using airjointest::PrinterSim;
using airjointest::TestPaneContext;
using airjointest::UTF8;

// A fragment, not a whole property list: the caller puts it inside a dict element, as Chooser's
// constructor does. It describes one embedded adaptor that is plugged in and has an active link,
// and its ID "wifi0" is what the Continue test expects in the stored network. Tests about the
// radio or a missing accessory write their own Adaptors array instead.
const char kActive[] =
    "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorPresence</key>"
    "<string>PluggedIn</string><key>AdaptorState</key><string>ActiveLink</string><key>AdaptorType</key>"
    "<string>WifiEmbedded</string></dict></array>";

// Makes one entry of the Networks array. The name goes into the XML as it stands, so a caller must
// escape it. The last digit of the BSSID is the name's length modulo 10, so names of equal length
// share one: "Home" and "Mesh" both end in 04. Tests must not tell networks apart by it.
std::string Net(const std::string& ssid, const std::string& enc, const std::string& mode = "Infrastructure",
                double signal = 3, const std::string& crypto = "AES") {
    return "<dict><key>SSID</key><string>" + ssid + "</string><key>BSSID</key><string>00:00:00:00:00:0" +
           std::to_string(ssid.size() % 10) + "</string><key>CommunicationMode</key><string>" + mode +
           "</string><key>EncryptionType</key><string>" + enc + "</string><key>SignalStrength</key><real>" +
           std::to_string(signal) + "</real><key>CrypoAlgorithm</key><string>" + crypto + "</string></dict>";
}

// Brings a pane to the point where a person sees it: the printer starts with the scenario, the
// context gets its address, and the pane is shown and entered. The order matters, since the pane
// needs the device's address by the time it reads the list. When the constructor returns, the rows
// are in pane->display and any alert is in context.alerts. Its checks are EXPECTs, so a failure
// here is reported and the test body still runs.
struct Chooser {
    explicit Chooser(const std::string& scenario) : sim("<dict>" + scenario + "</dict>") {
        EXPECT_TRUE(sim.ready());
        context.setDevice(sim.address());
        pane = std::make_unique<NetworkChooserUIController>(&context);
        EXPECT_TRUE(pane->willShowView());
        pane->didEnterPluginView();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& r : pane->display.rows) {
            n.push_back(r.ssid);
        }
        return n;
    }
    // The order of these members matters. The pane holds a pointer to the context, so it comes
    // last and is destroyed first, while context and printer still exist.
    PrinterSim sim;
    TestPaneContext context;
    std::unique_ptr<NetworkChooserUIController> pane;
};

} // namespace

// Seven networks go in and four rows come out. "Peer" goes for being ad hoc, and
// "QV-Print-1a-Vela" and "QV-Setup-FF-x" go because they have the prefix, two hexadecimal digits
// and a hyphen. The near misses stay, so a filter on the prefix alone would fail here. An open
// network is not hidden for being open: "QV-Setup-zz-x" has type "None" and is listed.
TEST(NetworkChooser, TheListLeavesOutAdHocNetworksAndThePrintersSetupNetworks) {
    Chooser c(std::string(kActive) + "<key>Networks</key><array>" + Net("Home", "WPA_PSK") +
              Net("Peer", "None", "Adhoc") + Net("QV-Print-1a-Vela", "None") + Net("QV-Setup-FF-x", "None") +
              Net("QV-Setup-zz-x", "None") + Net("QV-Print-1a", "None") +
              Net("Caf&amp;#xC3;&amp;#xA9;", "WPA_Enterprise") + "</array>");
    // Names shown decoded; "zz" is no pair of hexadecimal digits and "QV-Print-1a" has no hyphen after them.
    EXPECT_EQ(Joined(c.names()), "Home | QV-Setup-zz-x | QV-Print-1a | Café");
    // The first row is selected without a click, so Continue, the button at index 1, is on at once
    // and the message names "Home".
    EXPECT_EQ(c.pane->display.selectedRow, 0);
    EXPECT_TRUE(c.context.enabled[1]);
    EXPECT_NE(c.pane->display.message.find("\"Home\""), std::string::npos);
    // An ASSERT, because the lines below read row 3 and must not run on a shorter list.
    ASSERT_EQ(c.pane->display.rows.size(), 4u);
    EXPECT_FALSE(c.pane->display.rows[3].supported);
    // An unsupported network: its message in place of the label, Continue off.
    c.pane->selectRow(3);
    EXPECT_TRUE(c.pane->display.unsupportedVisible);
    EXPECT_FALSE(c.pane->display.messageVisible);
    // The type by the name people read (the product's strings), as in the Security column.
    EXPECT_EQ(c.pane->display.unsupportedMessage,
              "\"WPA Enterprise\" encryption type is not supported. Please choose another network.");
    EXPECT_EQ(c.pane->display.rows[3].encryption, "WPA Enterprise");
    EXPECT_EQ(c.pane->display.rows[0].encryption, "WPA Personal");
    EXPECT_FALSE(c.context.enabled[1]);
}

// The device does answer with two networks, but both are filtered out. The pane must treat that
// like an empty list: the table is hidden and the "not listed" choice is already made. Continue
// stays off until a name is typed, here "Attic".
TEST(NetworkChooser, OnlyHiddenEntriesLeaveTheTableEmptyAndAskForAName) {
    Chooser c(std::string(kActive) + "<key>Networks</key><array>" + Net("Peer", "None", "Adhoc") +
              Net("QV-Print-1a-Vela", "None") + "</array>");
    EXPECT_TRUE(c.pane->display.rows.empty());
    EXPECT_TRUE(c.pane->display.notListed);
    EXPECT_TRUE(c.pane->display.tableHidden);
    EXPECT_FALSE(c.context.enabled[1]);
    EXPECT_EQ(c.pane->display.message,
              "Please enter the name of the network to which you wish your printer to join.");
    EXPECT_TRUE(c.pane->manualNameChanged("Attic"));
    EXPECT_TRUE(c.context.enabled[1]);
}

// The bar is strength divided by maximum, held to at most 1: 3 / 5 gives 0.6, and 7 / 5 would be
// 1.4 but gives 1.0. A maximum of 0 or below gives an empty bar instead of a division by zero or a
// negative length. The maximum is written as a whole XML element so that integers and reals are
// both tried.
TEST(NetworkChooser, TheSignalBarIsStrengthOverTheMaximumAndEmptyForAMaximumOfZero) {
    struct Case {
        const char* max; // the scan's "SignalStrengthMax"
        double strength, bar;
    } cases[] = {{"<integer>5</integer>", 3, 0.6},
                 {"<integer>5</integer>", 7, 1.0},
                 {"<integer>0</integer>", 3, 0.0},
                 {"<real>-2</real>", 3, 0.0},
                 {"<real>4</real>", 1, 0.25}};
    // A new printer for each case, as the maximum is part of the scenario it starts with.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.max);
        Chooser c(std::string(kActive) + "<key>SignalStrengthMax</key>" + k.max +
                  "<key>Networks</key><array>" + Net("Home", "WPA_PSK", "Infrastructure", k.strength) +
                  "</array>");
        ASSERT_EQ(c.pane->display.rows.size(), 1u);
        EXPECT_DOUBLE_EQ(c.pane->display.rows[0].signal, k.bar);
    }
    // Missing numbers count as no signal.
    EXPECT_EQ(STKSignalFraction(nullptr, nullptr), 0.0);
}

// The cases sit on both sides of the limit. Sixteen "é" make 32 bytes and pass, and one more "a"
// makes 33 and fails. Ten "€" and "ab" make 30 + 2 = 32 and pass, while eleven "€" make 33 and
// fail although they are just 11 characters. The empty name passes too, so that a person can clear
// the field; this check is about length, not about whether Continue is on.
TEST(NetworkChooser, ATypedNameTakesAtMost32Bytes) {
    // Counted in UTF-8 bytes, not characters: "é" is two bytes, "€" three.
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {[] {
             std::string s;
             for (int i = 0; i < 16; ++i)
                 s += "\xc3\xa9";
             return s;
         }(),
         true},
        {[] {
             std::string s;
             for (int i = 0; i < 16; ++i)
                 s += "\xc3\xa9";
             return s + "a";
         }(),
         false},
        {[] {
             std::string s;
             for (int i = 0; i < 10; ++i)
                 s += "\xe2\x82\xac";
             return s + "ab";
         }(),
         true},
        {[] {
             std::string s;
             for (int i = 0; i < 11; ++i)
                 s += "\xe2\x82\xac";
             return s;
         }(),
         false},
        {"", true},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(SSIDTextFieldFormatter::isPartialStringValid(k.name), k.accepted) << k.name.size();
    }
    // The same limit through the pane, with no printer behind it. A refused name leaves the last
    // accepted one in place, so after the 33-byte attempt the 32 letters are still there.
    TestPaneContext context;
    NetworkChooserUIController pane(&context);
    pane.willShowView();
    pane.networkNotListed(true);
    EXPECT_TRUE(pane.manualNameChanged(std::string(32, 'n')));
    EXPECT_FALSE(pane.manualNameChanged(std::string(33, 'n')));
    EXPECT_EQ(pane.display.manualName, std::string(32, 'n'));
}

// Each block has its own printer and context. That is needed for the second one, which checks that
// no network was stored: a data store shared with the first block would still hold "Home".
TEST(NetworkChooser, ContinueAcceptsOnlyANetworkTheDeviceCanJoin) {
    const std::string list = "<key>Networks</key><array>" + Net("Home", "WPA_PSK") + Net("Mesh", "WPA_PSK") +
                             Net("Legacy", "WPA_TKIP", "Infrastructure", 3, "TKIP") + "</array>";
    {
        Chooser c(kActive + list);
        // No row is picked first, so this joins the row selected by default, "Home". On success
        // the pane leaves the network in the data store for the later panes and pushes its own
        // name for Go Back.
        EXPECT_TRUE(c.pane->performButton1Action());
        auto info = static_cast<CFDictionaryRef>(c.context.pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(UTF8(CFDictionaryGetValue(info, kSTKWiFiNetworkSSID)), "Home");
        EXPECT_EQ(UTF8(CFDictionaryGetValue(info, kSTKWiFiAdaptorId)), "wifi0");
        EXPECT_EQ(UTF8(CFDictionaryGetValue(info, CFSTR("EncryptedParameters"))), "TRUE");
        EXPECT_EQ(UTF8(CFDictionaryGetValue(info, CFSTR("EncryptionType"))), "WPA_PSK");
        EXPECT_EQ(Joined(c.context.goBack), "Pane_SelectNetwork");
        // The device dictionary with its URI kept aside for the configuring pane.
        auto device = static_cast<CFDictionaryRef>(c.context.pluginDataStoreObjectForKey(kSTKDeviceURI));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(UTF8(CFDictionaryGetValue(device, kSTKWiFiDeviceURIBackup)),
                  "socket://" + c.sim.address() + "/?bidi");
    }
    {
        // A typed name the device does not see: Retry or Change Network (which reads the list again).
        Chooser c(kActive + list);
        c.pane->networkNotListed(true);
        c.pane->manualNameChanged("Elsewhere");
        EXPECT_FALSE(c.pane->performButton1Action());
        ASSERT_EQ(Joined(c.context.alerts), "network unavailable");
        EXPECT_NE(c.context.alertUp()->text.find("\"Elsewhere\""), std::string::npos);
        // A refused Continue must leave nothing in the store, or a later pane would work with a
        // network the device cannot see.
        EXPECT_EQ(c.context.pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo), nullptr);
        // Counted once the alert is up, so that the scan made by Continue is already included and
        // a rise can come only from the answer to the alert.
        CFIndex before = c.sim.receivedCount();
        ASSERT_TRUE(c.context.answer(kSTKAlertAlternate));
        EXPECT_GT(c.sim.receivedCount(), before);
    }
}

// Both cases must end with Continue refused and one alert that gives the reason. The first entry
// is hidden from the list for being ad hoc, the second is marked as not supported, and in either
// case "Home" can still be typed by hand, which is why Continue has to check again.
TEST(NetworkChooser, ADirectedScanThatSaysAdHocOrUnsupportedIsRefused) {
    // The undirected scan's entry looks fine; the directed scan is what decides.
    struct Case {
        std::string network;
        const char* alert;
    } cases[] = {
        {Net("Home", "WPA_PSK", "Adhoc"), "ad hoc network"},
        {"<dict><key>SSID</key><string>Home</string><key>EncryptionType</key><string>WPA_PSK</string>"
         "<key>IsNetworkSupported</key><false/></dict>",
         "unsupported encryption"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.alert);
        TestPaneContext context;
        PrinterSim sim("<dict>" + std::string(kActive) + "<key>Networks</key><array>" + k.network +
                       "</array></dict>");
        ASSERT_TRUE(sim.ready());
        context.setDevice(sim.address());
        NetworkChooserUIController pane(&context);
        pane.willShowView();
        pane.didEnterPluginView();
        // The ad hoc entry is not listed; name it by hand.
        if (pane.display.rows.empty() || !pane.display.rows[0].supported) {
            pane.networkNotListed(true);
            pane.manualNameChanged("Home");
        }
        EXPECT_FALSE(pane.performButton1Action());
        EXPECT_EQ(Joined(context.alerts), k.alert);
    }
}

// The scenario does contain "Home", so the empty table at the start shows that the pane held the
// list back. Accepting the alert has to do two things in turn: send the request that turns the
// radio on, then read the list without a further step by the person.
TEST(NetworkChooser, WithTheRadioOffTheListWaitsForTheRadioAndIsReadOnceItIsOn) {
    Chooser c(
        "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorPresence</key>"
        "<string>PluggedIn</string><key>AdaptorState</key><string>Off</string><key>AdaptorType</key>"
        "<string>WifiAccessory</string></dict></array><key>RadioOn</key><false/><key>Networks</key><array>" +
        Net("Home", "WPA_PSK") + "</array>");
    EXPECT_TRUE(c.pane->display.rows.empty());
    ASSERT_EQ(Joined(c.context.alerts), "radio off");
    ASSERT_TRUE(c.context.answer(kSTKAlertDefault));
    EXPECT_EQ(Joined(c.names()), "Home");
    CFArrayRef all = c.sim.received();
    bool radioOn = false;
    for (CFIndex i = 0; i < CFArrayGetCount(all); ++i) {
        auto r = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i));
        // Looks for the radio request among everything the printer received and checks that it
        // named the adaptor from the scenario. With several such requests the last one decides the
        // result; with none, radioOn stays false and the test fails.
        if (airjointest::Number(CFDictionaryGetValue(r, CFSTR("Settings Type"))) == 21) {
            radioOn = UTF8(CFDictionaryGetValue(r, CFSTR("Wifi Adopter ID"))) == "wifi0";
        }
    }
    EXPECT_TRUE(radioOn);
}

// The adaptor is in the device's list but its presence is "Unplugged". The alert must be this one
// and not "radio off", since turning the radio on would not help. The pane is still shown: Chooser
// expects willShowView to return true here as well.
TEST(NetworkChooser, AnAccessoryThatIsNotPluggedInHasItsOwnAlert) {
    Chooser c(
        "<key>Adaptors</key><array><dict><key>AdaptorID</key><string>usb0</string><key>AdaptorPresence</key>"
        "<string>Unplugged</string><key>AdaptorType</key><string>WifiAccessory</string></dict></array>");
    EXPECT_EQ(Joined(c.context.alerts), "accessory missing");
    EXPECT_TRUE(c.pane->display.rows.empty());
}

// The flag goes into the data store before the pane is asked, as the answer is given in
// willShowView. Returning false there is how the pane is passed over.
TEST(NetworkChooser, ThePaneIsPassedOverWhileThisComputersNetworkWasTakenOver) {
    TestPaneContext context;
    context.setPluginDataStoreObjct(kCFBooleanTrue, CFSTR("STKConfirmWifiSettingsStatus"));
    NetworkChooserUIController pane(&context);
    EXPECT_FALSE(pane.willShowView());
}

// The person's choice outlives the pane's view: Go Back from the key pane shows the list again with the
// network they chose, and Continue asks the device for that one (not for the first row).
TEST(NetworkChooser, TheChosenNetworkIsStillChosenWhenThePersonComesBack) {
    // The second name is escaped twice. In the XML it is "Caf&amp;#xC3;&amp;#xA9; &amp;amp; Bar",
    // the printer then holds "Caf&#xC3;&#xA9; &amp; Bar", and the person sees "Café & Bar". The
    // row chosen is neither the first nor the last, so falling back to a default row would show.
    Chooser c(std::string(kActive) + "<key>Networks</key><array>" + Net("Home", "WPA_PSK") +
              Net("Caf&amp;#xC3;&amp;#xA9; &amp;amp; Bar", "WPA_PSK") + Net("Mesh", "WPA_PSK") + "</array>");
    ASSERT_EQ(Joined(c.names()), "Home | Café & Bar | Mesh");
    c.pane->selectRow(1);
    ASSERT_TRUE(c.pane->performButton1Action());
    // Back again (the principal asks for a fresh view): the list is read anew.
    ASSERT_TRUE(c.pane->willShowView());
    c.pane->didEnterPluginView();
    EXPECT_EQ(c.pane->display.selectedRow, 1);
    EXPECT_EQ(c.pane->display.message, "Click Continue to add the device to \"Café & Bar\".");
    ASSERT_TRUE(c.pane->performButton1Action());
    // Two scans are expected, one for each Continue. Both must carry the name in the printer's own
    // escaped form rather than the text on the screen. Had the pane gone back to the first row on
    // the second visit, the second entry would be "Home".
    std::vector<std::string> scanned; // the directed scans, as the printer received them
    CFArrayRef all = c.sim.received();
    for (CFIndex i = 0; i < CFArrayGetCount(all); ++i) {
        auto r = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(all, i));
        if (airjointest::Number(CFDictionaryGetValue(r, CFSTR("Settings Type"))) == 26) {
            scanned.push_back(UTF8(CFDictionaryGetValue(r, kSTKWiFiNetworkSSID)));
        }
    }
    EXPECT_EQ(Joined(scanned), "Caf&#xC3;&#xA9; &amp; Bar | Caf&#xC3;&#xA9; &amp; Bar");

    // A name typed by hand comes back typed.
    c.pane->networkNotListed(true);
    // Continue is not pressed after this, so the pane has to remember the name from the typing
    // alone. "Attic" is not among the printer's networks either, so it cannot come back as a
    // selected row.
    c.pane->manualNameChanged("Attic");
    ASSERT_TRUE(c.pane->willShowView());
    c.pane->didEnterPluginView();
    EXPECT_TRUE(c.pane->display.notListed);
    EXPECT_EQ(c.pane->display.manualName, "Attic");
    EXPECT_TRUE(c.context.enabled[1]);
}

// The scenario has a working adaptor and a network that could be joined, so the empty table and
// the alert come from the size of the answer alone. The title and text are checked as well as the
// alert's name, because the wording is what keeps the person from looking for a connection fault.
TEST(NetworkChooser, AnAnswerTooLargeToReadIsSaidAsSuch) {
    // The device is connected; telling the person to connect it over USB would mislead.
    Chooser c(std::string(kActive) + "<key>Networks</key><array>" + Net("Home", "WPA_PSK") +
              "</array><key>OversizeAnswers</key><array><integer>25</integer></array>");
    EXPECT_EQ(Joined(c.context.alerts), "answer too large");
    EXPECT_EQ(c.context.alertUp()->title, "The Printer's Answer Was Too Large");
    EXPECT_NE(c.context.alertUp()->text.find("larger than the setup can read"), std::string::npos);
    EXPECT_TRUE(c.pane->display.rows.empty());
}
