// The host side of the setup plug-in contract over plug-in bundles loaded through the bundle loader:
// every call the host makes and the plug-in's answer, in the order the contract fixes, and the page
// state the plug-ins set.

#include <installerplugin/STKPluginFlow.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

std::string UTF8(id s) {
    return s == nullptr || CFGetTypeID(s) != CFStringGetTypeID() ? "<none>" : qv::cf::UTF8(s);
}

TEST(SetupPluginFlow, EveryHostCallAndItsAnswer) {
    NSAutoreleasePool pool;
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    STKPluginFlow flow(model, QV_TEST_FLOW_PLUGINS);
    ASSERT_TRUE(flow.start({"FlowFirst.plugin", "FlowInvalid.plugin", "FlowLast.plugin"}));

    // The first page as the plug-in set it up.
    STKBasePlugin* first = flow.current();
    EXPECT_EQ(flow.currentName(), "FlowFirst.plugin");
    EXPECT_EQ(UTF8(first->buttonTitle(1)), "Continue");
    EXPECT_EQ(UTF8(first->buttonTitle(2)), "Go Back");
    EXPECT_TRUE(first->isButtonHidden(3));
    EXPECT_FALSE(first->isButtonHidden(4));
    EXPECT_EQ(UTF8(first->innerPaneTitle()), "First");
    EXPECT_EQ(UTF8(first->contentView()), "view 1");
    EXPECT_EQ(CFDictionaryGetValue(model, CFSTR("firstSeen")), kCFBooleanTrue);
    // Its sub-plug-in is asked for when the flow leaves it.
    EXPECT_EQ(flow.steps(),
              (std::vector<std::string>{"FlowFirst.plugin", "FlowInvalid.plugin", "FlowLast.plugin"}));

    struct Press {
        int button;
        SInt32 result;
        const char* shownAfter;
    } presses[] = {
        {3, kPluginResultStay, "FlowFirst.plugin"},          // hidden: not sent
        {1, kPluginResultStay, "FlowFirst.plugin"},          // stays
        {1, kPluginResultStayInnerPane, "FlowFirst.plugin"}, // stays with a new inner pane
        {1, kPluginResultContinue, "FlowSub.plugin"},        // done: its sub-plug-in
        {2, kPluginResultContinue, "FlowFirst.plugin"},      // Go Back: the sub-plug-in is taken out
        {1, kPluginResultStay, "FlowFirst.plugin"},
        {1, kPluginResultStayInnerPane, "FlowFirst.plugin"},
        {1, kPluginResultContinue, "FlowSub.plugin"},
        {1, kPluginResultStay, "FlowLast.plugin"},  // leaves by itself; the invalid one is passed over
        {4, kPluginResultStay, "FlowFirst.plugin"}, // jumps to a plug-in by name
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.button);
        EXPECT_EQ(flow.press(p.button), p.result);
        EXPECT_EQ(flow.currentName(), p.shownAfter);
        // Only the first page has no page before it.
        EXPECT_EQ(flow.current()->hasPreviousPlugin(), flow.currentName() != "FlowFirst.plugin");
    }
    EXPECT_EQ(UTF8(first->contentView()), "view 2");
    EXPECT_EQ(UTF8(first->innerPaneSubTitle()), "second pane");
    EXPECT_EQ(flow.steps(), (std::vector<std::string>{"FlowFirst.plugin", "FlowSub.plugin",
                                                      "FlowInvalid.plugin", "FlowLast.plugin"}));

    CFDictionaryRef quit = flow.showQuitSheet();
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(UTF8(CFDictionaryGetValue(quit, CFSTR("Default Button"))), "Quit");
    EXPECT_EQ(UTF8(CFDictionaryGetValue(quit, CFSTR("Alternate Button1"))), "Cancel");
    flow.endQuitSheet(true); // cancelled: the flow goes on
    EXPECT_FALSE(flow.finished());
    EXPECT_EQ(flow.currentName(), "FlowFirst.plugin");

    const std::vector<std::string> expected = {
        "FlowFirst.plugin canLoadPlugin: -> YES",
        "FlowFirst.plugin initWithModel: -> plug-in",
        "FlowFirst.plugin hasPluginView -> YES",
        "FlowFirst.plugin willEnterPluginView -> -",
        "FlowFirst.plugin didEnterPluginView -> -",
        "FlowFirst.plugin performButton1Action -> -4000",
        "FlowFirst.plugin performButton1Action -> -3998",
        "FlowFirst.plugin performButton1Action -> 0",
        "FlowFirst.plugin getSubPlugins -> 1 entries",
        "FlowSub.plugin canLoadPlugin: -> YES",
        "FlowSub.plugin initWithModel: -> plug-in",
        "FlowSub.plugin hasPluginView -> YES",
        "FlowSub.plugin willEnterPluginView -> -",
        "FlowSub.plugin didEnterPluginView -> -",
        "FlowSub.plugin performButton2Action -> 0",
        "FlowFirst.plugin hasPluginView -> YES", // asked again each time its page is shown
        "FlowFirst.plugin removeSubPlugins -> 0 entries",
        "FlowFirst.plugin willEnterPluginView -> -",
        "FlowFirst.plugin didEnterPluginView -> -",
        "FlowFirst.plugin performButton1Action -> -4000",
        "FlowFirst.plugin performButton1Action -> -3998",
        "FlowFirst.plugin performButton1Action -> 0",
        "FlowFirst.plugin getSubPlugins -> 1 entries", // asked anew: a new sub-plug-in
        "FlowSub.plugin canLoadPlugin: -> YES",
        "FlowSub.plugin initWithModel: -> plug-in",
        "FlowSub.plugin hasPluginView -> YES",
        "FlowSub.plugin willEnterPluginView -> -",
        "FlowSub.plugin didEnterPluginView -> -",
        "FlowSub.plugin performButton1Action -> -4000",
        "FlowSub.plugin getSubPlugins -> 0 entries",
        "FlowInvalid.plugin canLoadPlugin: -> YES",
        "FlowInvalid.plugin initWithModel: -> plug-in, not valid",
        "FlowLast.plugin canLoadPlugin: -> YES",
        "FlowLast.plugin initWithModel: -> plug-in",
        "FlowLast.plugin hasPluginView -> YES",
        "FlowLast.plugin willEnterPluginView -> -",
        "FlowLast.plugin didEnterPluginView -> -",
        "FlowLast.plugin performButton4Action -> -4000",
        "FlowFirst.plugin hasPluginView -> YES",
        "FlowFirst.plugin willEnterPluginView -> -",
        "FlowFirst.plugin didEnterPluginView -> -",
        "FlowFirst.plugin needToShowQuitSheet -> YES",
        "FlowFirst.plugin willShowQuitSheet -> -",
        "FlowFirst.plugin stringsForQuitSheet -> Quit setup?",
        "FlowFirst.plugin didExitQuitSheet: -> 1",
    };
    EXPECT_EQ(flow.calls(), expected);

    // Quitting for good ends the flow.
    flow.showQuitSheet();
    flow.endQuitSheet(false);
    EXPECT_TRUE(flow.finished());
    EXPECT_EQ(flow.current(), nullptr);
    CFRelease(model);
}

// A plug-in without a page when the shared model says so is passed with its action; a bundle that is
// not there is left out; past the last one the flow ends.
TEST(SetupPluginFlow, PassedOverWithoutAPageAndTheEnd) {
    NSAutoreleasePool pool;
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    STKPluginFlow flow(model, QV_TEST_FLOW_PLUGINS);
    EXPECT_FALSE(flow.start({"FlowLast.plugin", "NoSuch.plugin"}));
    EXPECT_TRUE(flow.finished());
    EXPECT_EQ(flow.calls(), (std::vector<std::string>{"FlowLast.plugin canLoadPlugin: -> YES",
                                                      "FlowLast.plugin initWithModel: -> plug-in",
                                                      "FlowLast.plugin hasPluginView -> NO",
                                                      "FlowLast.plugin performPluginAction -> 0",
                                                      "FlowLast.plugin getSubPlugins -> 0 entries"}));
    CFRelease(model);
}

} // namespace

// Go Back on the first plug-in with a page has nowhere to go: that plug-in is entered again.
TEST(SetupPluginFlow, GoBackBeforeTheFirstPageEntersItAgain) {
    NSAutoreleasePool pool;
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    STKPluginFlow flow(model, QV_TEST_FLOW_PLUGINS);
    ASSERT_TRUE(flow.start({"FlowInvalid.plugin", "FlowFirst.plugin"}));
    // The host tells the plug-in so (a plug-in whose Go Back leaves it can turn the button off).
    EXPECT_FALSE(flow.current()->hasPreviousPlugin());
    EXPECT_EQ(flow.press(2), kPluginResultContinue);
    EXPECT_FALSE(flow.finished());
    EXPECT_EQ(flow.currentName(), "FlowFirst.plugin");
    std::vector<std::string> tail(flow.calls().end() - 4, flow.calls().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"FlowFirst.plugin performButton2Action -> 0",
                                              "FlowFirst.plugin hasPluginView -> YES",
                                              "FlowFirst.plugin willEnterPluginView -> -",
                                              "FlowFirst.plugin didEnterPluginView -> -"}));
    CFRelease(model);
}

// A plug-in without a page names the steps after it: those named by a path are refused with a line in
// the host's log, one not there is left out, one that is not to be loaded is passed over, the class
// methods with and without the model keep two out; its own model joins the shared one. A quit without
// a sheet waits until the plug-in can end.
TEST(SetupPluginFlow, StepsOfAPlugInWithoutAPage) {
    NSAutoreleasePool pool;
    char tmpl[] = "/tmp/plugin-flow-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string logPath = std::string(tmpl) + "/host.log";
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(model, CFSTR("guardOpen"), kCFBooleanFalse);
    STKPluginFlow flow(model, QV_TEST_FLOW_PLUGINS);
    ASSERT_TRUE(flow.setLogFile(logPath));
    ASSERT_TRUE(flow.start({"FlowLeader.plugin"}));
    EXPECT_EQ(flow.currentName(), "FlowSub.plugin");
    EXPECT_EQ(flow.steps(), (std::vector<std::string>{"FlowLeader.plugin", "FlowSub.plugin", "NoSuch.plugin",
                                                      "FlowLast.plugin", "FlowGuard.plugin",
                                                      "FlowRefused.plugin", "FlowQuiet.plugin"}));
    EXPECT_EQ(CFDictionaryGetValue(model, CFSTR("leaderPassed")), kCFBooleanTrue);

    // Back from the first sub-step: the leader has no page, so the sub-step is entered again.
    EXPECT_EQ(flow.press(2), kPluginResultContinue);
    EXPECT_EQ(flow.currentName(), "FlowSub.plugin");
    EXPECT_EQ(flow.press(1), kPluginResultStay);
    EXPECT_EQ(flow.currentName(), "FlowQuiet.plugin");

    // Quit: no sheet, and the plug-in ends on the third ask.
    bool needsSheet = true;
    EXPECT_EQ(flow.showQuitSheet(&needsSheet), nullptr);
    EXPECT_FALSE(needsSheet);
    EXPECT_TRUE(flow.quitPending());
    flow.retryQuit();
    EXPECT_FALSE(flow.finished());
    flow.retryQuit();
    EXPECT_TRUE(flow.finished());
    EXPECT_FALSE(flow.quitPending());

    const std::vector<std::string> expected = {
        "FlowLeader.plugin canLoadPlugin: -> YES",
        "FlowLeader.plugin initWithModel: -> plug-in",
        "FlowLeader.plugin hasPluginView -> NO",
        "FlowLeader.plugin performPluginAction -> 0",
        "FlowLeader.plugin getSubPlugins -> 9 entries",
        "FlowLeader.plugin model -> a model of its own, 2 entries taken",
        "FlowSub.plugin canLoadPlugin: -> YES",
        "FlowSub.plugin initWithModel: -> plug-in",
        "FlowSub.plugin hasPluginView -> YES",
        "FlowSub.plugin willEnterPluginView -> -",
        "FlowSub.plugin didEnterPluginView -> -",
        "FlowSub.plugin performButton2Action -> 0",
        "FlowLeader.plugin hasPluginView -> NO",
        "FlowSub.plugin hasPluginView -> YES",
        "FlowSub.plugin willEnterPluginView -> -",
        "FlowSub.plugin didEnterPluginView -> -",
        "FlowSub.plugin performButton1Action -> -4000",
        "FlowSub.plugin getSubPlugins -> 0 entries",
        "FlowGuard.plugin canLoadPlugin: -> NO",
        "FlowRefused.plugin canLoadPlugin: -> YES",
        "FlowRefused.plugin canLoadPlugin -> NO",
        "FlowQuiet.plugin canLoadPlugin: -> YES",
        "FlowQuiet.plugin canLoadPlugin -> YES",
        "FlowQuiet.plugin initWithModel: -> plug-in",
        "FlowQuiet.plugin hasPluginView -> YES",
        "FlowQuiet.plugin willEnterPluginView -> -",
        "FlowQuiet.plugin didEnterPluginView -> -",
        "FlowQuiet.plugin needToShowQuitSheet -> NO",
        "FlowQuiet.plugin canTerminatePluginNow -> NO",
        "FlowQuiet.plugin canTerminatePluginNow -> NO",
        "FlowQuiet.plugin canTerminatePluginNow -> YES",
    };
    EXPECT_EQ(flow.calls(), expected);
    std::ifstream in(logPath);
    std::vector<std::string> log;
    for (std::string line; std::getline(in, line);) {
        log.push_back(line);
    }
    const char* refused = "\" names a path, not a plug-in of the host's folders; left out";
    EXPECT_EQ(log, (std::vector<std::string>{
                       std::string("setuphost: the step \"../plugins/FlowLast.plugin") + refused,
                       std::string("setuphost: the step \"/tmp/FlowLast.plugin") + refused,
                       std::string("setuphost: the step \".FlowLast.plugin") + refused,
                       "setuphost: no plug-in \"NoSuch.plugin\" in the host's plug-in folders; left out",
                   }));
    CFRelease(model);
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}
