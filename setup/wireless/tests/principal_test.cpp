// The wireless setup principal over the tests' panes: pane order, Continue and Go Back, panes that
// give no view passed over both ways, the go-back stack, the data store, the quit sheet texts, the
// hand-over of the network from the setup over the printer's access point, and the host's calls.

#include "printersim_util.h"
#include "product_strings.h"

#include <airjoin/STKSetupWiFiInterface.h>

#include <installerplugin/STKConstants.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using airjointest::ProductText;
using qv::cf::UTF8;

// The string lives until the current pool drains, which in the fixture's tests is the fixture's
// own pool_. Containers that take it retain it themselves.
CFStringRef Str(const std::string& s) {
    return static_cast<CFStringRef>(
        CFAutorelease(CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)));
}

// The caller owns the result. The callbacks retain keys and values, which is why the tests release
// a nested dictionary as soon as it has been inserted.
CFMutableDictionaryRef NewDict() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// The seven pane names written out again, in their order.
const char* const kNames[] = {"Pane_LoadWiFi",      "Pane_ConfirmDeviceSettings", "Pane_ConfirmMacSettings",
                              "Pane_SelectNetwork", "Pane_SecuritySettings",      "Pane_DeviceConfiguration",
                              "Pane_WiFiAdjust"};

// A principal over the test panes, with per-pane options ("NoView", "Continue", ...).
class Principal : public ::testing::Test {
protected:
    // Leaves both pointers set. A test that calls this in its own body has to null them or go
    // through make() again, or the fixture's closing call would release the same objects twice.
    void TearDown() override {
        if (plugin_ != nullptr) {
            plugin_->release();
        }
        if (model_ != nullptr) {
            CFRelease(model_);
        }
    }
    // options: pane index -> {option -> YES/NO or a string}
    STKSetupWiFiInterface* make(const std::map<int, std::map<std::string, id>>& options, bool wsow = false,
                                id network = nullptr, const std::string& address = "") {
        // The fixture owns the model and keeps it for the principal's whole life, so tests can
        // look into it, or change it, while the principal runs.
        model_ = NewDict();
        CFMutableDictionaryRef panes = NewDict();
        // Each pane's options become a dictionary under the pane's name. They stay reachable
        // through the model, so a test can replace a pane's options later and change how it
        // answers from then on.
        for (const auto& [index, opts] : options) {
            CFMutableDictionaryRef o = NewDict();
            for (const auto& [k, v] : opts) {
                CFDictionarySetValue(o, Str(k), v);
            }
            CFDictionarySetValue(panes, Str(kNames[index]), o);
            CFRelease(o);
        }
        CFDictionarySetValue(model_, CFSTR("AirJoinTestPanes"), panes);
        CFRelease(panes);
        // The panes' calls are noted in this array, which events() reads. The model's reference
        // keeps it alive after the release here.
        CFMutableArrayRef events = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(model_, CFSTR("AirJoinTestEvents"), events);
        CFRelease(events);
        CFMutableDictionaryRef device = NewDict();
        // Without an address the URI names port 1 of the loopback address, where no printer is
        // expected to answer, and the IP entry is left out altogether. With one, the URI gets the
        // /?bidi ending that the printer later sees in its requests.
        CFDictionarySetValue(device, kSTKDeviceURI,
                             address.empty() ? CFSTR("socket://127.0.0.1:1")
                                             : Str("socket://" + address + "/?bidi"));
        if (!address.empty()) {
            CFDictionarySetValue(device, kSTKDeviceIP, Str(address));
        }
        CFDictionarySetValue(device, kSTKModelName, CFSTR("QV Jet 100"));
        CFDictionarySetValue(model_, kSTKDeviceDictionary, device);
        CFRelease(device);
        if (wsow) {
            CFDictionarySetValue(model_, CFSTR("setupFlowIsThruWSOW"), kCFBooleanTrue);
        }
        if (network != nullptr) {
            CFDictionarySetValue(model_, CFSTR("Network Info"), network);
        }
        // Everything has to be in the model by now: initWithModel already shows the first pane and
        // takes over a handed-over network, so later additions would miss both.
        auto* p = STKSetupWiFiInterface::alloc();
        plugin_ = static_cast<STKSetupWiFiInterface*>(p->initWithModel(model_));
        return plugin_;
    }
    // The test panes hand out a string such as "Pane_LoadWiFi view" as their view, so the text
    // tells which pane is on show.
    std::string shown() const { return UTF8(static_cast<CFStringRef>(plugin_->contentView())); }
    // Reading empties the list, so each call returns just what happened since the one before. Some
    // tests call this and drop the result to start from a clean list.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        auto a = static_cast<CFArrayRef>(CFDictionaryGetValue(model_, CFSTR("AirJoinTestEvents")));
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            out.push_back(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, i))));
        }
        CFArrayRemoveAllValues(const_cast<CFMutableArrayRef>(a));
        return out;
    }

    NSAutoreleasePool pool_;
    CFMutableDictionaryRef model_ = nullptr;
    STKSetupWiFiInterface* plugin_ = nullptr;
};

TEST_F(Principal, ShowsTheFirstPaneAndHidesButtonThree) {
    ASSERT_NE(make({}), nullptr);
    EXPECT_EQ(plugin_->paneCount(), 7);
    EXPECT_EQ(plugin_->currentSettingIndex(), 0);
    EXPECT_EQ(shown(), "Pane_LoadWiFi view");
    EXPECT_EQ(UTF8(plugin_->innerPaneSubTitle()), "Pane_LoadWiFi subtitle");
    EXPECT_TRUE(plugin_->isButtonHidden(3));
    // The view is asked for before the pane is told that it was entered.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"Pane_LoadWiFi pluginView", "Pane_LoadWiFi didEnterPluginView"}));
    // Looking up each name has to lead back to its place in kNames, which ties the principal's own
    // order to the list written out here.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(plugin_->currentSettingIndexForPane(Str(kNames[i])), i);
    }
    EXPECT_EQ(plugin_->currentSettingIndexForPane(CFSTR("Pane_Unknown")), -1);
}

TEST_F(Principal, ContinueWalksEveryPaneAndTheLastAnswersContinue) {
    ASSERT_NE(make({}), nullptr);
    // Starts at 1 because make() already shows pane 0; six presses then reach pane 6. The current
    // action is back at 0 after each press, so no direction lingers into the next move.
    for (int i = 1; i < 7; ++i) {
        EXPECT_EQ(plugin_->performButton1Action(), kPluginResultStayInnerPane) << kNames[i];
        EXPECT_EQ(plugin_->currentSettingIndex(), i);
        EXPECT_EQ(shown(), std::string(kNames[i]) + " view");
        EXPECT_EQ(plugin_->currentAction(), 0);
    }
    // There is no pane to move to, so the answer changes to Continue, which lets the host go on,
    // and the index stays at 6.
    EXPECT_EQ(plugin_->performButton1Action(), kPluginResultContinue);
    EXPECT_EQ(plugin_->currentSettingIndex(), 6);
}

} // namespace

TEST_F(Principal, EveryPaneContinuesAndGoesBackAlikeHoweverItWasEntered) {
    // Entered forwards (by Continue), backwards (by Go Back from the next pane) or by name (a pane
    // jumped to it, pushing its own name only).
    for (const char* mode : {"forwards", "backwards", "by name"}) {
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(std::string(mode) + " into " + kNames[i]);
            // Each round needs a fresh principal, since the stack and the current pane of the last
            // round would carry over.
            if (plugin_ != nullptr) {
                TearDown();
                plugin_ = nullptr;
                model_ = nullptr;
            }
            ASSERT_NE(make({}), nullptr);
            std::vector<std::string> stack;
            if (std::string(mode) == "by name") {
                // Pane 0 is on show from the start, so jumping to it by name would test nothing.
                if (i == 0) {
                    continue;
                }
                // gotoPaneNamed adds nothing to the stack; the pane that jumps pushes its own name
                // first. The expected stack therefore holds this one name, however many panes the
                // jump passes.
                plugin_->addGoBackPluginName(CFSTR("Pane_LoadWiFi"));
                plugin_->gotoPaneNamed(Str(kNames[i]));
                stack = {"Pane_LoadWiFi"};
            } else {
                // To enter a pane backwards, walk one pane too far and press Go Back once. For i =
                // 2, three presses of Continue reach pane 3 and Go Back returns to pane 2, which
                // takes that pane's name off the stack again and leaves panes 0 and 1.
                int to = std::string(mode) == "backwards" && i < 6 ? i + 1 : i;
                for (int k = 0; k < to; ++k) {
                    ASSERT_EQ(plugin_->performButton1Action(), kPluginResultStayInnerPane);
                }
                if (to != i) {
                    ASSERT_EQ(plugin_->performButton2Action(), kPluginResultStayInnerPane);
                }
                if (std::string(mode) == "backwards" && i == 6) {
                    continue; // nothing after the last pane to come back from
                }
                // By either walk the stack holds the panes before this one, oldest first: for i =
                // 3 the names of panes 0, 1 and 2.
                for (int k = 0; k < i; ++k) {
                    stack.push_back(kNames[k]);
                }
            }
            ASSERT_EQ(plugin_->currentSettingIndex(), i);
            ASSERT_EQ(shown(), std::string(kNames[i]) + " view");
            std::vector<std::string> actual;
            for (CFIndex k = 0; k < CFArrayGetCount(plugin_->goBackPaneNames()); ++k) {
                actual.push_back(
                    UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(plugin_->goBackPaneNames(), k))));
            }
            ASSERT_EQ(actual, stack);

            // Go Back first (then come back the same way), then Continue.
            int back = stack.empty() ? i : plugin_->currentSettingIndexForPane(Str(stack.back()));
            EXPECT_EQ(plugin_->performButton2Action(), kPluginResultStayInnerPane);
            EXPECT_EQ(plugin_->currentSettingIndex(), back);
            EXPECT_EQ(shown(), std::string(kNames[back]) + " view");
            EXPECT_EQ(plugin_->currentAction(), 0);
            // Go Back took the name off the stack, so it is pushed again before the jump, which
            // restores the state checked above. If nothing moved there is nothing to restore.
            if (back != i) {
                plugin_->addGoBackPluginName(Str(kNames[back]));
                plugin_->gotoPaneNamed(Str(kNames[i]));
            }
            // Continue must work the same after the detour: one pane on, or the Continue answer
            // with the index still at 6 on the last pane.
            SInt32 result = plugin_->performButton1Action();
            EXPECT_EQ(result, i == 6 ? kPluginResultContinue : kPluginResultStayInnerPane);
            EXPECT_EQ(plugin_->currentSettingIndex(), i == 6 ? 6 : i + 1);
            EXPECT_EQ(plugin_->currentAction(), 0);
        }
    }
}

TEST_F(Principal, GoBackAnsweredYesByThePaneLeavesThePlugIn) {
    ASSERT_NE(make({{2, {{"GoBack", kCFBooleanTrue}}}}), nullptr);
    plugin_->performButton1Action();
    plugin_->performButton1Action();
    // The pane's own yes takes precedence over the stack. Two names are on it, yet the index stays
    // at 2 and the host gets Continue.
    EXPECT_EQ(plugin_->performButton2Action(), kPluginResultContinue);
    EXPECT_EQ(plugin_->currentSettingIndex(), 2);
    // The first pane answering NO with an empty stack keeps it.
    TearDown();
    // make() replaces both pointers that TearDown() left behind, so the closing TearDown()
    // releases the new objects.
    ASSERT_NE(make({}), nullptr);
    EXPECT_EQ(plugin_->performButton2Action(), kPluginResultStayInnerPane);
    EXPECT_EQ(plugin_->currentSettingIndex(), 0);
    EXPECT_EQ(shown(), "Pane_LoadWiFi view");
}

// Panes without a view are passed over in the direction of the move; the go-back stack only holds
// panes that moved on.
TEST_F(Principal, PanesWithoutAViewArePassedOverBothWays) {
    // presses and results run in parallel and must have the same length. An index of -1 means that
    // the principal has no current pane, and the view is then not checked.
    struct Case {
        const char* name;
        std::vector<int> noView;          // from the start
        int continues;                    // Continue presses from the first pane
        std::vector<int> noViewLater;     // panes that give no view from then on
        std::vector<std::string> presses; // "c" or "b" after that
        std::vector<SInt32> results;      // the last press's result is checked with the place
        int index;
        std::vector<std::string> stack;
    };
    // In the first case pane 2 has no view: the first Continue shows pane 1, the second asks pane
    // 2 in vain and shows pane 3, and the stack holds panes 0 and 1 but not 2. In "back over two"
    // the stack is 0, 1, 2, 3 on pane 4; Go Back drops 3 and 2, shows 1 and leaves 0.
    const std::vector<Case> cases = {
        {"one pane forwards", {2}, 2, {}, {}, {}, 3, {"Pane_LoadWiFi", "Pane_ConfirmDeviceSettings"}},
        {"three panes forwards", {1, 2, 3}, 1, {}, {}, {}, 4, {"Pane_LoadWiFi"}},
        {"back over a pane that lost its view",
         {},
         3,
         {2},
         {"b"},
         {kPluginResultStayInnerPane},
         1,
         {"Pane_LoadWiFi"}},
        {"back over two", {}, 4, {2, 3}, {"b"}, {kPluginResultStayInnerPane}, 1, {"Pane_LoadWiFi"}},
        {"back until the stack runs out", {}, 2, {0, 1}, {"b"}, {kPluginResultContinue}, -1, {}},
        {"back onto a first pane without a view", {}, 1, {0}, {"b"}, {kPluginResultContinue}, -1, {}},
        {"forwards after a skipped pane, then back",
         {2},
         2,
         {},
         {"b"},
         {kPluginResultStayInnerPane},
         1,
         {"Pane_LoadWiFi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (plugin_ != nullptr) {
            TearDown();
            plugin_ = nullptr;
            model_ = nullptr;
        }
        std::map<int, std::map<std::string, id>> options;
        for (int p : c.noView) {
            options[p]["NoView"] = kCFBooleanTrue;
        }
        ASSERT_NE(make(options), nullptr);
        // These count presses, not panes: with panes 1 to 3 lacking a view, a single press leads
        // from pane 0 to pane 4.
        for (int k = 0; k < c.continues; ++k) {
            ASSERT_EQ(plugin_->performButton1Action(), kPluginResultStayInnerPane);
        }
        // This is the very dictionary make() put into the model, so the change reaches the running
        // principal.
        auto panes = static_cast<CFMutableDictionaryRef>(
            const_cast<void*>(CFDictionaryGetValue(model_, CFSTR("AirJoinTestPanes"))));
        for (int p : c.noViewLater) {
            const void* keys[] = {CFSTR("NoView")};
            const void* values[] = {kCFBooleanTrue};
            CFDictionaryRef o = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks);
            // Replaces all the options of the pane. The cases that use this gave their panes none
            // at the start, so nothing is lost.
            CFDictionarySetValue(panes, Str(kNames[p]), o);
            CFRelease(o);
        }
        for (size_t k = 0; k < c.presses.size(); ++k) {
            SInt32 r =
                c.presses[k] == "c" ? plugin_->performButton1Action() : plugin_->performButton2Action();
            EXPECT_EQ(r, c.results[k]);
        }
        EXPECT_EQ(plugin_->currentSettingIndex(), c.index);
        // An index of -1 would also read before the start of kNames.
        if (c.index >= 0) {
            EXPECT_EQ(shown(), std::string(kNames[c.index]) + " view");
        }
        std::vector<std::string> stack;
        for (CFIndex k = 0; k < CFArrayGetCount(plugin_->goBackPaneNames()); ++k) {
            stack.push_back(
                UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(plugin_->goBackPaneNames(), k))));
        }
        EXPECT_EQ(stack, c.stack);
    }
}

TEST_F(Principal, PassingOverOntoTheNetworkChooserClearsTheTakenOverNetwork) {
    // The first pane says this computer's network was taken over; the chooser is reached by passing
    // over the Mac settings pane, which clears it.
    CFMutableDictionaryRef store = NewDict();
    // The "Store" option of the first pane brings this entry into the principal's data store. The
    // options retain the dictionary, so it can be released after make().
    CFDictionarySetValue(store, CFSTR("STKConfirmWifiSettingsStatus"), kCFBooleanTrue);
    ASSERT_NE(make({{0, {{"Store", store}}}, {2, {{"NoView", kCFBooleanTrue}}}}), nullptr);
    CFRelease(store);
    plugin_->performButton1Action();
    // Still set on pane 1, which shows that it is the next move, over pane 2 and onto the chooser,
    // that clears it.
    EXPECT_EQ(CFDictionaryGetValue(plugin_->pluginDataStoreObject(), CFSTR("STKConfirmWifiSettingsStatus")),
              kCFBooleanTrue);
    plugin_->performButton1Action();
    EXPECT_EQ(plugin_->currentSettingIndex(), 3);
    // Starts at -1 so that a failed read cannot pass for the expected 0.
    int status = -1;
    auto n =
        static_cast<CFNumberRef>(plugin_->pluginDataStoreObjectForKey(CFSTR("STKConfirmWifiSettingsStatus")));
    ASSERT_NE(n, nullptr);
    // The entry changes its type: it went in as a boolean and comes back as the number 0. A
    // boolean false would fail here.
    ASSERT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
    CFNumberGetValue(n, kCFNumberIntType, &status);
    EXPECT_EQ(status, 0);
}

TEST_F(Principal, PanesThatMoveBySelvesOrHaveNoUI) {
    // A pane that moves to a named pane when asked for its view: that pane is shown once.
    ASSERT_NE(make({{1, {{"MoveTo", CFSTR("Pane_SecuritySettings")}}}}), nullptr);
    // Drops what make() caused, so the list below begins with the press of Continue.
    events();
    EXPECT_EQ(plugin_->performButton1Action(), kPluginResultStayInnerPane);
    EXPECT_EQ(plugin_->currentSettingIndex(), 4);
    EXPECT_EQ(shown(), "Pane_SecuritySettings view");
    // Pane 1 is asked for its view but not told that it was entered, because it moved away while
    // being asked. Pane 4 is asked for its view once, so the outer move does not show it a second
    // time.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "Pane_LoadWiFi performButton1Action", "Pane_ConfirmDeviceSettings pluginView",
                            "Pane_SecuritySettings pluginView", "Pane_SecuritySettings didEnterPluginView"}));
    TearDown();

    // A first pane without a view that sets the direction itself: the search goes on forwards.
    int forwards = 1;
    CFNumberRef one = CFNumberCreate(nullptr, kCFNumberIntType, &forwards);
    // The direction comes from the pane itself here, since no button was pressed. The case at the
    // end of this test lacks it, and there the search does not start.
    ASSERT_NE(make({{0, {{"Direction", one}}}}), nullptr);
    CFRelease(one);
    EXPECT_EQ(plugin_->currentSettingIndex(), 1);
    EXPECT_EQ(shown(), "Pane_ConfirmDeviceSettings view");
    TearDown();

    // The last pane never has a view: it is entered (and told so) without one, and its Continue ends
    // the plug-in.
    ASSERT_NE(make({{6, {{"NoView", kCFBooleanTrue}, {"NoUI", kCFBooleanTrue}}}}), nullptr);
    // Five presses lead from pane 0 to pane 5, the last one before the pane under test.
    for (int k = 0; k < 5; ++k) {
        plugin_->performButton1Action();
    }
    events();
    EXPECT_EQ(plugin_->performButton1Action(), kPluginResultStayInnerPane);
    EXPECT_EQ(plugin_->currentSettingIndex(), 6);
    // The index is already 6, but the view on show is still that of pane 5, since the last pane
    // gave none to replace it.
    EXPECT_EQ(shown(), "Pane_DeviceConfiguration view");
    // A pane that gives no view is asked hasUI next, and this one is then entered all the same.
    // Other panes without a view are passed over.
    EXPECT_EQ(events(), (std::vector<std::string>{"Pane_DeviceConfiguration performButton1Action",
                                                  "Pane_WiFiAdjust pluginView", "Pane_WiFiAdjust hasUI",
                                                  "Pane_WiFiAdjust didEnterPluginView"}));
    EXPECT_EQ(plugin_->performButton1Action(), kPluginResultContinue);
    TearDown();

    // A first pane without a view and without a direction: nothing is shown, nothing moves.
    ASSERT_NE(make({{0, {{"NoView", kCFBooleanTrue}}}}), nullptr);
    // The index stays on the pane although it shows nothing, unlike the -1 left behind when Go
    // Back runs out of panes.
    EXPECT_EQ(plugin_->currentSettingIndex(), 0);
    EXPECT_EQ(plugin_->contentView(), nullptr);
}

TEST_F(Principal, EnteredAgainAfterGoBackLeftItStartsFromTheFirstPaneWithAView) {
    ASSERT_NE(make({}), nullptr);
    // Two presses lead to pane 2, with panes 0 and 1 on the stack. Both then lose their view, so
    // Go Back has nowhere to stop.
    plugin_->performButton1Action();
    plugin_->performButton1Action();
    auto panes = static_cast<CFMutableDictionaryRef>(
        const_cast<void*>(CFDictionaryGetValue(model_, CFSTR("AirJoinTestPanes"))));
    const void* keys[] = {CFSTR("NoView")};
    const void* values[] = {kCFBooleanTrue};
    CFDictionaryRef o = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(panes, CFSTR("Pane_LoadWiFi"), o);
    CFDictionarySetValue(panes, CFSTR("Pane_ConfirmDeviceSettings"), o);
    CFRelease(o);
    // Both names are used up without finding a view, so the host is told to move on and no pane is
    // current any more.
    EXPECT_EQ(plugin_->performButton2Action(), kPluginResultContinue);
    EXPECT_EQ(plugin_->currentSettingIndex(), -1);
    // No pane is asked for anything at index -1.
    events();
    // With no current pane the answer is Stay, not StayInnerPane, while button 4 still gives its
    // usual answer. The empty event list shows that neither press reached a pane.
    EXPECT_EQ(plugin_->performButton1Action(), kPluginResultStay);
    EXPECT_EQ(plugin_->performButton4Action(), kPluginResultStayInnerPane);
    EXPECT_EQ(events(), std::vector<std::string>{});
    // This question also does the work of entering again: it searches from pane 0, passes over
    // panes 0 and 1, which still have no view, and makes pane 2 current.
    EXPECT_TRUE(plugin_->hasPluginView());
    EXPECT_EQ(plugin_->currentSettingIndex(), 2);
    EXPECT_EQ(shown(), "Pane_ConfirmMacSettings view");
}

TEST_F(Principal, MoreInfoAndTheQuitSheet) {
    ASSERT_NE(make({{1, {{"MoreInfo", kCFBooleanTrue}}}}), nullptr);
    // Pane 0 does not have the option, so button 4 does nothing there. After Continue, pane 1
    // answers yes and the result changes.
    EXPECT_EQ(plugin_->performButton4Action(), kPluginResultStayInnerPane);
    plugin_->performButton1Action();
    EXPECT_EQ(plugin_->performButton4Action(), kPluginResultContinue);
    // The product's texts: this program, which links the plug-in's code, carries its strings.
    CFDictionaryRef texts = plugin_->stringsForQuitSheet();
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(texts, CFSTR("Title")))),
              ProductText("Quit_Alert_Title"));
    // The description is made of two texts with an empty line between them.
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(texts, CFSTR("Description")))),
              ProductText("Quit_Alert_Message1") + "\n\n" + ProductText("Quit_Alert_Message2"));
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(texts, CFSTR("Default Button")))),
              ProductText("Cancel"));
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(texts, CFSTR("Alternate Button1")))),
              ProductText("Quit"));
    // Four entries and no more: an extra button text would be caught here.
    EXPECT_EQ(CFDictionaryGetCount(texts), 4);
}

TEST_F(Principal, ComingBackRestoresTheDeviceSavedBeforeItWasFoundAgain) {
    struct Case {
        const char* name;
        bool saved;      // a non-empty "SetupWiFiAdjustOldDict"
        bool connection; // a non-empty "SetupSelectDeviceConnectionType"
        bool answer;
    };
    for (const Case& c : {Case{"nothing saved", false, true, true}, Case{"saved", true, true, false},
                          Case{"saved, no connection type", true, false, false}}) {
        SCOPED_TRACE(c.name);
        if (plugin_ != nullptr) {
            TearDown();
            plugin_ = nullptr;
            model_ = nullptr;
        }
        ASSERT_NE(make({}), nullptr);
        CFMutableDictionaryRef old = NewDict();
        // The two records differ in their URI, so reading it back tells which of them the model
        // holds in the end.
        CFDictionarySetValue(old, kSTKDeviceURI, CFSTR("usb://QV/Jet%20100?serial=1"));
        CFMutableDictionaryRef found = NewDict();
        CFDictionarySetValue(found, kSTKDeviceURI, CFSTR("socket://10.0.0.9"));
        CFMutableDictionaryRef connection = NewDict();
        int seven = 7;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &seven);
        CFDictionarySetValue(connection, kSTKConnectionType, n);
        CFRelease(n);
        // Takes the place of the device that make() put in, as if the printer had been found again
        // on the network.
        CFDictionarySetValue(model_, kSTKDeviceDictionary, found);
        // An entry that is there but empty counts as nothing saved, so the cases put in an empty
        // dictionary and do not leave the key out.
        CFDictionaryRef empty = static_cast<CFDictionaryRef>(CFAutorelease(NewDict()));
        CFDictionarySetValue(model_, CFSTR("SetupWiFiAdjustOldDict"), c.saved ? old : empty);
        CFDictionarySetValue(model_, CFSTR("SetupSelectDeviceConnectionType"),
                             c.connection ? connection : empty);
        // The answer is no exactly when a saved device was put back; the connection type has no
        // say in it.
        EXPECT_EQ(plugin_->hasPluginView(), c.answer);
        auto device = static_cast<CFDictionaryRef>(CFDictionaryGetValue(model_, kSTKDeviceDictionary));
        EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(device, kSTKDeviceURI))),
                  c.saved ? "usb://QV/Jet%20100?serial=1" : "socket://10.0.0.9");
        auto saved =
            static_cast<CFDictionaryRef>(CFDictionaryGetValue(model_, CFSTR("SetupWiFiAdjustOldDict")));
        // The saved record is used up by being restored, so entering once more would not put the
        // old device back again.
        EXPECT_EQ(CFDictionaryGetCount(saved), 0);
        auto conn = static_cast<CFDictionaryRef>(
            CFDictionaryGetValue(model_, CFSTR("SetupSelectDeviceConnectionType")));
        // Restoring also empties the connection type. It survives in the first case alone, where
        // nothing was saved, and there its one entry remains.
        EXPECT_EQ(CFDictionaryGetCount(conn), c.saved || !c.connection ? 0 : 1);
        CFRelease(old);
        CFRelease(found);
        CFRelease(connection);
    }
}

// The record the setup over the printer's access point leaves in the model.
class HandedOverNetwork : public NSObject {
    // A plain object with getters, standing in for a record that the principal knows only as an
    // id.
    QV_OBJECT_CLASS(HandedOverNetwork)
public:
    id ssid() { return ssid_; }
    id password() { return password_; }
    id communicationMode() { return CFSTR("Infrastructure"); }
    id signalStrength() { return CFSTR("4"); }
    id securityMode() { return CFSTR("WPA2PSK"); }
    // Not retained, so whatever a test puts here must outlive the object. The tests use constant
    // strings or null.
    CFStringRef ssid_ = nullptr, password_ = nullptr;
};

// Registering the getters under these names makes them reachable from code that holds just an id.
// The class object is built once, on the first call.
const NSClass& HandedOverNetwork::classObject() {
    static const NSClass c = NSClass::make<HandedOverNetwork, NSObject>("HandedOverNetwork")
                                 .method<&HandedOverNetwork::ssid>("ssid")
                                 .method<&HandedOverNetwork::password>("password")
                                 .method<&HandedOverNetwork::communicationMode>("communicationMode")
                                 .method<&HandedOverNetwork::signalStrength>("signalStrength")
                                 .method<&HandedOverNetwork::securityMode>("securityMode");
    return c;
}

TEST_F(Principal, TheNetworkOfTheAccessPointSetupIsTakenOverOnlyWithItsName) {
    struct Case {
        const char* name;
        bool wsow;
        CFStringRef ssid, password;
        // Compared as a whole, so an entry too many fails as well. The open network must have no
        // "Key" entry at all, not an empty one.
        std::map<std::string, std::string> expected; // empty: no hand-over
    };
    const std::vector<Case> cases = {
        {"handed over",
         true,
         CFSTR("Home & Garden"),
         CFSTR("s3cret key"),
         {{"SSID", "Home & Garden"},
          {"Key", "s3cret key"},
          {"CommunicationMode", "Infrastructure"},
          {"SignalStrength", "4"},
          {"EncryptionType", "WPA2PSK"},
          {"EncryptedParameter", "FALSE"}}},
        {"open network",
         true,
         CFSTR("Cafe"),
         nullptr,
         {{"SSID", "Cafe"},
          {"CommunicationMode", "Infrastructure"},
          {"SignalStrength", "4"},
          {"EncryptionType", "WPA2PSK"},
          {"EncryptedParameter", "FALSE"}}},
        {"no name", true, nullptr, CFSTR("s3cret key"), {}},
        {"not through the access point", false, CFSTR("Home"), CFSTR("k"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (plugin_ != nullptr) {
            TearDown();
            plugin_ = nullptr;
            model_ = nullptr;
        }
        // adopt takes over the reference from alloc, and the model retains the object on its own,
        // so the record outlives this scope until TearDown releases the model.
        NSRef<HandedOverNetwork*> network = NSRef<HandedOverNetwork*>::adopt(HandedOverNetwork::alloc());
        network->ssid_ = c.ssid;
        network->password_ = c.password;
        ASSERT_NE(make({}, c.wsow, NSId(network.get())), nullptr);
        auto info = static_cast<CFDictionaryRef>(plugin_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
        id flag = plugin_->pluginDataStoreObjectForKey(CFSTR("WSOW_SetupFlow"));
        // Without a name, or without the flag for this flow, neither the network nor the flow
        // marker may appear in the store: a marker alone would point to a network that is not
        // there.
        if (c.expected.empty()) {
            EXPECT_EQ(info, nullptr);
            EXPECT_EQ(flag, nullptr);
            continue;
        }
        EXPECT_EQ(flag, kCFBooleanTrue);
        ASSERT_NE(info, nullptr);
        std::map<std::string, std::string> actual;
        // The function gets the map through the context pointer, because a lambda that captures
        // something cannot be passed as a plain C function. Values are read as strings, so the
        // record must hold nothing else.
        CFDictionaryApplyFunction(
            info,
            [](const void* k, const void* v, void* out) {
                (*static_cast<std::map<std::string, std::string>*>(out))[UTF8(static_cast<CFStringRef>(k))] =
                    UTF8(static_cast<CFStringRef>(v));
            },
            &actual);
        EXPECT_EQ(actual, c.expected); // the device at 127.0.0.1:1 answers no adaptor list
    }
}

TEST_F(Principal, DirectionsTheStackTheStoreAndTheModel) {
    ASSERT_NE(make({}), nullptr);
    // 0 to 4 are stored as given. Anything outside that range, here 7 and -1, is stored as 0.
    for (auto [given, stored] :
         std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {7, 0}, {-1, 0}}) {
        plugin_->setCurrentAction(given);
        EXPECT_EQ(plugin_->currentAction(), stored) << given;
    }
    plugin_->setCurrentAction(0);

    EXPECT_EQ(plugin_->goBackPaneName(), nullptr);
    plugin_->removeLastGoBackPluginName(); // empty: nothing happens
    // A null name is not pushed. If it were, Pane_SelectNetwork would be found at index 2 below,
    // not at 1.
    plugin_->addGoBackPluginName(nullptr);
    plugin_->addGoBackPluginName(CFSTR("Pane_LoadWiFi"));
    plugin_->addGoBackPluginName(CFSTR("Pane_SelectNetwork"));
    plugin_->addGoBackPluginName(CFSTR("Pane_SecuritySettings"));
    EXPECT_EQ(plugin_->indexOfPluginName(CFSTR("Pane_SelectNetwork")), 1u);
    EXPECT_EQ(plugin_->indexOfPluginName(CFSTR("Pane_WiFiAdjust")), static_cast<NSUInteger>(NSNotFound));
    plugin_->removePluginNameAtIndex(9); // out of range: nothing happens
    // Takes out the middle one of three, so the top is still Pane_SecuritySettings. Removing the
    // last name then uncovers Pane_LoadWiFi.
    plugin_->removePluginNameAtIndex(1);
    EXPECT_EQ(UTF8(plugin_->goBackPaneName()), "Pane_SecuritySettings");
    plugin_->removeLastGoBackPluginName();
    EXPECT_EQ(UTF8(plugin_->goBackPaneName()), "Pane_LoadWiFi");

    // Unknown or empty pane names move nothing.
    plugin_->gotoPaneNamed(CFSTR("Pane_Unknown"));
    plugin_->gotoPaneNamed(CFSTR(""));
    plugin_->gotoPaneNamed(nullptr);
    EXPECT_EQ(plugin_->currentSettingIndex(), 0);

    // The store keeps its entries for the plug-in's life; the host's model takes what the panes hand
    // back, and nil changes nothing.
    plugin_->setPluginDataStoreObjct(CFSTR("kept"), CFSTR("IsDeviceSettingPaneUsed"));
    // One Continue and one Go Back change the pane twice, and the entry must survive both.
    plugin_->performButton1Action();
    plugin_->performButton2Action();
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(
                  plugin_->pluginDataStoreObjectForKey(CFSTR("IsDeviceSettingPaneUsed")))),
              "kept");
    // The value is looked for in the test's own dictionary, so the principal must write to the
    // model it was given and not to a copy.
    plugin_->setObjectToOriginalModelforKey(kCFBooleanTrue, CFSTR("isWiFiConfigurationSuccess"));
    plugin_->setObjectToOriginalModelforKey(nullptr, CFSTR("isWiFiConfigurationSuccess"));
    EXPECT_EQ(CFDictionaryGetValue(model_, CFSTR("isWiFiConfigurationSuccess")), kCFBooleanTrue);

    // The device record comes from the model's device dictionary.
    EXPECT_EQ(UTF8(plugin_->deviceURI()), "socket://127.0.0.1:1");
    EXPECT_EQ(UTF8(plugin_->deviceModel()), "QV Jet 100");
    // make() was called without an address and left the IP entry out; the IP is not worked out
    // from the URI.
    EXPECT_EQ(plugin_->deviceIP(), nullptr);
    plugin_->setDeviceModel(nullptr);
    EXPECT_EQ(UTF8(plugin_->deviceModel()), "QV Jet 100");
    // Nothing answers at this device's address, so the two device questions fall back to false and
    // null.
    EXPECT_FALSE(plugin_->isDeviceConnectedViaUSB());
    EXPECT_EQ(plugin_->adapterID(), nullptr);
    // The panes carry the device record as well, taken from the same dictionary as the
    // principal's.
    auto pane = plugin_->paneAtIndex(3);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(UTF8(pane->deviceURI()), "socket://127.0.0.1:1");
    EXPECT_EQ(UTF8(pane->deviceModel()), "QV Jet 100");
    EXPECT_EQ(UTF8(pane->panelNibName()), "NetworkChooser");
    EXPECT_NE(pane->pluginObject(), nullptr); // the device setup plug-in's principal
    EXPECT_EQ(plugin_->paneAtIndex(6)->panelNibName(), nullptr);
    // Only the bundle's name is checked, as the folders before it depend on where the program
    // runs.
    EXPECT_NE(UTF8(plugin_->dmfDeviceSetupPluginPath()).find("DeviceSetupDMF.plugin"), std::string::npos);
}

// The device calls against the simulated printer: the adaptor id is the last Wi-Fi adaptor's, the
// serial number is asked once, the USB connection is the printer's answer, and the handed-over
// network gets the adaptor id.
TEST_F(Principal, DeviceCallsAnsweredByThePrinter) {
    // The adaptor expected, wifi1, is neither the first Wi-Fi entry nor the last entry of the
    // list, so picking the first match or simply the last element would fail. The two Wi-Fi types
    // also differ in name and in case.
    airjointest::PrinterSim sim(
        "<dict><key>ConnectionStatus</key><true/>"
        "<key>DeviceInfo</key><dict><key>Serial Number</key><string>SN77</string></dict>"
        "<key>Adaptors</key><array>"
        "<dict><key>AdaptorID</key><string>wifi0</string><key>AdaptorType</key><string>wifiembedded</"
        "string></dict>"
        "<dict><key>AdaptorID</key><string>eth0</string><key>AdaptorType</key><string>Ethernet</string></"
        "dict>"
        "<dict><key>AdaptorID</key><string>wifi1</string><key>AdaptorType</key><string>WifiAccessory</"
        "string></dict>"
        "<dict><key>AdaptorID</key><string>eth1</string><key>AdaptorType</key><string>Ethernet</string></"
        "dict>"
        "</array></dict>");
    // Stops here if the simulated printer did not start, since the checks below would otherwise
    // fail for that reason.
    ASSERT_TRUE(sim.ready());
    NSRef<HandedOverNetwork*> network = NSRef<HandedOverNetwork*>::adopt(HandedOverNetwork::alloc());
    network->ssid_ = CFSTR("Home");
    ASSERT_NE(make({}, true, NSId(network.get()), sim.address()), nullptr);
    auto info = static_cast<CFDictionaryRef>(plugin_->pluginDataStoreObjectForKey(kSTKWiFiNetworkInfo));
    ASSERT_NE(info, nullptr);
    // Already filled in by make(), so the hand-over asked the printer for its adaptors while the
    // principal was being set up.
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(info, CFSTR("AdaptorID")))), "wifi1");
    EXPECT_EQ(UTF8(plugin_->adapterID()), "wifi1");
    EXPECT_EQ(UTF8(plugin_->deviceIP()), sim.address());
    EXPECT_EQ(UTF8(plugin_->deviceSerialNumber()), "SN77");
    // The second call has to be answered from what the first one brought; the list of requests
    // below shows a single one for the device information.
    EXPECT_EQ(UTF8(plugin_->deviceSerialNumber()), "SN77");
    EXPECT_TRUE(plugin_->isDeviceConnectedViaUSB());
    EXPECT_TRUE(plugin_->paneAtIndex(0)->isDeviceConnectedToUSB());

    // What the printer was asked, in order: the adaptor list twice (the hand-over, adapterID), the
    // device information once (by the device URI only), the connection status twice.
    std::vector<long> types;
    CFArrayRef received = sim.received();
    ASSERT_NE(received, nullptr);
    for (CFIndex i = 0; i < CFArrayGetCount(received); ++i) {
        auto r = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(received, i));
        long t = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(r, CFSTR("Settings Type"))),
                         kCFNumberLongType, &t);
        types.push_back(t);
        // Settings type 17 is the device information request. Its count of two entries shows that
        // the rest of the device dictionary, such as the IP and the model name, is not sent along.
        if (t == 17) {
            EXPECT_EQ(CFDictionaryGetCount(r), 2); // "Settings Type" and "Device URI"
            EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(r, CFSTR("Device URI")))),
                      "socket://" + sim.address() + "/?bidi");
        }
    }
    // 28 is the adaptor list, asked by make() and by adapterID(); 17 comes from the first serial
    // number call; and 23 is the connection status, asked once through the principal and once
    // through a pane.
    EXPECT_EQ(types, (std::vector<long>{28, 28, 17, 23, 23}));
}

TEST(WiFiHandler, ErrorsAndAPaneWithoutAPrincipal) {
    NSAutoreleasePool pool;
    // Outside a bundle the strings table has no entries: the keys stand for the texts.
    auto* pane = STKWiFiHandler::alloc();
    // A null title key falls back to the generic title, and the first key becomes the recovery
    // suggestion. The error and its copied user info are owned here and need a release each.
    CFErrorRef error = pane->errorForKey(CFSTR("WIFI_NO_ADAPTOR"), nullptr, CFSTR("Errors"));
    EXPECT_EQ(UTF8(CFErrorGetDomain(error)), "kSTKEDeviceErrorDomain");
    EXPECT_EQ(CFErrorGetCode(error), -1);
    CFDictionaryRef info = CFErrorCopyUserInfo(error);
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(info, kCFErrorLocalizedDescriptionKey))),
              "GENERIC_ERROR_TITLE");
    EXPECT_EQ(
        UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(info, CFSTR("NSLocalizedRecoverySuggestion")))),
        "WIFI_NO_ADAPTOR");
    CFRelease(info);
    CFRelease(error);
    // The other way round: a title of its own replaces the generic one, and a null table name is
    // accepted.
    error = pane->errorForKey(CFSTR("K"), CFSTR("TITLE_KEY"), nullptr);
    info = CFErrorCopyUserInfo(error);
    EXPECT_EQ(UTF8(static_cast<CFStringRef>(CFDictionaryGetValue(info, kCFErrorLocalizedDescriptionKey))),
              "TITLE_KEY");
    CFRelease(info);
    CFRelease(error);
    // Without a principal a pane passes nothing on and answers nothing.
    pane->setInnerPaneTitle(CFSTR("x"));
    pane->gotoNextPane();
    // Without a principal the getters answer null or false, so a pane can be asked before it is
    // attached to one.
    EXPECT_EQ(pane->pluginDataStoreObject(), nullptr);
    EXPECT_EQ(pane->modelObjectForKey(CFSTR("k")), nullptr);
    EXPECT_FALSE(pane->isDeviceConnectedToUSB());
    EXPECT_EQ(pane->getAdapterID(), nullptr);
    EXPECT_EQ(pane->pluginView(), nullptr);
    // The base class is no pane of its own.
    EXPECT_EQ(pane->initWithDevice(CFSTR("usb://x"), nullptr), nullptr);
}
