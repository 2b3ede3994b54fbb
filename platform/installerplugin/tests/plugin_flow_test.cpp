// The host side of the setup plug-in contract over plug-in bundles loaded through the bundle loader:
// every call the host makes and the plug-in's answer, in the order the contract fixes, and the page
// state the plug-ins set.

#include <installerplugin/STKPluginFlow.h>

#include <foundation/NSAutoreleasePool.h>

#include <gtest/gtest.h>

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
    // Its sub-plug-in comes right after it.
    EXPECT_EQ(flow.steps(), (std::vector<std::string>{"FlowFirst.plugin", "FlowSub.plugin",
                                                      "FlowInvalid.plugin", "FlowLast.plugin"}));

    struct Press {
        int button;
        SInt32 result;
        const char* shownAfter;
    } presses[] = {
        {3, kPluginResultStay, "FlowFirst.plugin"},          // hidden: not sent
        {1, kPluginResultStay, "FlowFirst.plugin"},          // stays
        {1, kPluginResultStayInnerPane, "FlowFirst.plugin"}, // stays with a new inner pane
        {1, kPluginResultContinue, "FlowSub.plugin"},        // done: the next plug-in
        {2, kPluginResultContinue, "FlowFirst.plugin"},      // Go Back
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
    }
    EXPECT_EQ(UTF8(first->contentView()), "view 2");
    EXPECT_EQ(UTF8(first->innerPaneSubTitle()), "second pane");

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
        "FlowFirst.plugin didEnterPluginView -> -",
        "FlowFirst.plugin getSubPlugins -> 1 entries",
        "FlowFirst.plugin performButton1Action -> -4000",
        "FlowFirst.plugin performButton1Action -> -3998",
        "FlowFirst.plugin performButton1Action -> 0",
        "FlowSub.plugin canLoadPlugin: -> YES",
        "FlowSub.plugin initWithModel: -> plug-in",
        "FlowSub.plugin hasPluginView -> YES",
        "FlowSub.plugin didEnterPluginView -> -",
        "FlowSub.plugin getSubPlugins -> 0 entries",
        "FlowSub.plugin performButton2Action -> 0",
        "FlowFirst.plugin hasPluginView -> YES", // asked again each time its page is shown
        "FlowFirst.plugin didEnterPluginView -> -",
        "FlowFirst.plugin performButton1Action -> -4000",
        "FlowFirst.plugin performButton1Action -> -3998",
        "FlowFirst.plugin performButton1Action -> 0",
        "FlowSub.plugin hasPluginView -> YES",
        "FlowSub.plugin didEnterPluginView -> -",
        "FlowSub.plugin getSubPlugins -> 0 entries",
        "FlowSub.plugin performButton1Action -> -4000",
        "FlowInvalid.plugin canLoadPlugin: -> YES",
        "FlowInvalid.plugin initWithModel: -> plug-in, not valid",
        "FlowLast.plugin canLoadPlugin: -> YES",
        "FlowLast.plugin initWithModel: -> plug-in",
        "FlowLast.plugin hasPluginView -> YES",
        "FlowLast.plugin didEnterPluginView -> -",
        "FlowLast.plugin getSubPlugins -> 0 entries",
        "FlowLast.plugin performButton4Action -> -4000",
        "FlowFirst.plugin hasPluginView -> YES",
        "FlowFirst.plugin didEnterPluginView -> -",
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

// A plug-in without a page when the shared model says so is passed over; past the last one the flow ends.
TEST(SetupPluginFlow, PassedOverWithoutAPageAndTheEnd) {
    NSAutoreleasePool pool;
    CFMutableDictionaryRef model = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    STKPluginFlow flow(model, QV_TEST_FLOW_PLUGINS);
    EXPECT_FALSE(flow.start({"FlowLast.plugin", "NoSuch.plugin"}));
    EXPECT_TRUE(flow.finished());
    EXPECT_EQ(flow.calls(), (std::vector<std::string>{"FlowLast.plugin canLoadPlugin: -> YES",
                                                      "FlowLast.plugin initWithModel: -> plug-in",
                                                      "FlowLast.plugin hasPluginView -> NO"}));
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
    EXPECT_EQ(flow.press(2), kPluginResultContinue);
    EXPECT_FALSE(flow.finished());
    EXPECT_EQ(flow.currentName(), "FlowFirst.plugin");
    std::vector<std::string> tail(flow.calls().end() - 3, flow.calls().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"FlowFirst.plugin performButton2Action -> 0",
                                              "FlowFirst.plugin hasPluginView -> YES",
                                              "FlowFirst.plugin didEnterPluginView -> -"}));
    CFRelease(model);
}
