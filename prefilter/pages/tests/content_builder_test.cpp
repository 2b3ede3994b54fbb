// The content builder: the order in which the handlers of one operator run, the tables of the modes,
// how contents run inside each other and what they share.

#include "APDFFormTracker.h"
#include "APDFStateTracker.h"
#include "AQVException.h"
#include "content_support.h"
#include "engine_support.h"

#include <gtest/gtest.h>

namespace {

using namespace contenttest;

// Both are ordinary order values with special treatment: only one handler at kFirst is kept per
// operator, while several at kLast may share the end.
constexpr int64_t kFirst = APDFDispatcher::kFirst;
constexpr int64_t kLast = APDFDispatcher::kLast;

// Writes its label into a log when its handler runs.
class LabelTracker : public APDFCommandTracker {
public:
    LabelTracker(std::string label, std::string& log, bool answer = true, int32_t enterMode = -1)
        : fLabel(std::move(label)), fLog(log), fAnswer(answer), fEnterMode(enterMode) {}
    // The log ends up as the labels in the order of the calls, separated by single spaces, which
    // the tests compare as one string.
    bool Record(const APDFAutoType<APDFCommandData>&) {
        fLog += (fLog.empty() ? "" : " ") + fLabel;
        if (fEnterMode >= 0)
            GetBuilder()->EnterMode(fEnterMode);
        return fAnswer;
    }

private:
    std::string fLabel;
    // Shared by all trackers of a test, so the string has to exist for as long as commands are
    // dispatched.
    std::string& fLog;
    bool fAnswer;
    // A negative value leaves the mode alone.
    int32_t fEnterMode;
};

APDFAutoType<APDFCommandData> Command(const std::string& text) {
    static std::vector<std::string> kept;
    kept.push_back(text);
    APDFCommandScanner scanner(reinterpret_cast<const uint8_t*>(kept.back().data()), kept.back().size());
    APDFAutoType<APDFCommandData> command = scanner.NextCommand();
    EXPECT_TRUE(command) << text;
    return command;
}

APDFAutoType<LabelTracker> AddLabel(APDFContentBuilder& builder, int32_t mode, const std::string& op,
                                    const std::string& label, int64_t order, std::string& log,
                                    bool answer = true, int32_t enterMode = -1) {
    auto tracker = APDFAutoType<LabelTracker>::Create(label, log, answer, enterMode);
    EXPECT_TRUE(tracker->Attach(&builder));
    // Registering straight into the table lets a test choose mode, operator and order freely.
    // Callers may drop the returned tracker, since the dispatcher keeps a reference to it.
    builder.GetRegistry(mode).Register(
        op, TPDFCommandToTrackerDispatcher<LabelTracker>::Create(tracker, &LabelTracker::Record, order));
    return tracker;
}

TEST(CommandRegistry, HandlersRunFromTheHighestOrderWithOneExclusiveFirstAndTheLastAtTheEnd) {
    struct Case {
        std::vector<std::pair<const char*, int64_t>> registrations;
        const char* order;
    };
    // Equal orders keep the sequence of registration: with 5, 10, -3 and 10 the two tens run first
    // as "b d", then a, then c. A second handler at kFirst is dropped and the earlier one stays.
    // The values next to the two limits show that kFirst - 1 is not exclusive and that kLast + 1
    // still runs before kLast.
    const Case cases[] = {
        {{{"a", 0}, {"b", 0}}, "a b"},
        {{{"a", 0}, {"b", kFirst}}, "b a"},
        {{{"a", kFirst}, {"b", kFirst}}, "a"},
        {{{"a", kLast}, {"b", 0}, {"c", kLast}}, "b a c"},
        {{{"a", 5}, {"b", 10}, {"c", -3}, {"d", 10}}, "b d a c"},
        {{{"a", kLast}, {"b", kFirst}, {"c", kLast}, {"d", kFirst}, {"e", 7}}, "b e a c"},
        {{{"a", kLast}, {"b", kLast + 1}}, "b a"},
        {{{"a", kFirst - 1}, {"b", kFirst}, {"c", kFirst}}, "b a"},
    };
    for (const Case& c : cases) {
        // A fresh builder for each case keeps the registrations of the previous one out of the
        // table.
        auto builder = APDFAutoType<APDFContentBuilder>::Create();
        std::string log;
        for (const auto& [label, order] : c.registrations)
            AddLabel(*builder, 0, "X", label, order, log);
        EXPECT_TRUE(builder->Dispatch(Command("X")));
        EXPECT_EQ(log, c.order);
    }
}

TEST(CommandRegistry, EveryHandlerRunsWhateverTheOthersAnswer) {
    auto builder = APDFAutoType<APDFContentBuilder>::Create();
    std::string log;
    AddLabel(*builder, 0, "X", "a", 0, log, false);
    AddLabel(*builder, 0, "X", "b", 0, log, true);
    AddLabel(*builder, 0, "Y", "c", 0, log, false);
    // The result is true as soon as one handler answers true, here b after a has answered false. A
    // lone false, or an operator without a handler, gives false.
    EXPECT_TRUE(builder->Dispatch(Command("X")));
    EXPECT_FALSE(builder->Dispatch(Command("Y")));
    EXPECT_FALSE(builder->Dispatch(Command("Z")));
    EXPECT_EQ(log, "a b c");
    // The walk holds its own references: the registry owns the dispatchers, the dispatchers their trackers.
    EXPECT_EQ(builder->GetRegistry(0).GetDispatchers("X").size(), 2u);
}

TEST(CommandRegistry, OperatorsOfAnyLengthAreFoundAlsoInCopiedAndMovedTables) {
    // One to three bytes are looked up by number, longer ones by text; these share a last byte.
    const std::vector<std::string> operators = {"f", "ff", "fff", "ffff", "f*", "Tf", "BDC", "W*", "Tj"};
    auto builder = APDFAutoType<APDFContentBuilder>::Create();
    std::string log;
    for (const std::string& op : operators)
        AddLabel(*builder, 0, op, op, 0, log);
    auto walk = [&](APDFCommandRegistry& registry) {
        // Every label answers true, so Dispatch must succeed exactly where the table has a
        // handler. That makes the same walk usable for full tables and emptied ones, and the
        // returned log tells which handlers really ran.
        log.clear();
        for (const std::string& op : operators)
            EXPECT_EQ(registry.Dispatch(Command(op)), !registry.GetDispatchers(op).empty()) << op;
        // These differ from registered operators only in case, length or a shared beginning, so a
        // lookup that compares too little would find them.
        for (const char* other : {"F", "fffff", "T", "BD", "Tf*"})
            EXPECT_FALSE(registry.Dispatch(Command(other))) << other;
        return log;
    };
    const std::string all = "f ff fff ffff f* Tf BDC W* Tj";
    EXPECT_EQ(walk(builder->GetRegistry(0)), all);
    APDFCommandRegistry copy = builder->GetRegistry(0);
    APDFCommandRegistry assigned;
    assigned = copy;
    APDFCommandRegistry moved(std::move(builder->GetRegistry(0)));
    // A table that was moved from has to be empty but still usable, for lookups here and for the
    // assignment that follows.
    EXPECT_EQ(walk(builder->GetRegistry(0)), "");
    // The copies outlive the table they came from.
    builder->GetRegistry(0) = APDFCommandRegistry();
    EXPECT_EQ(walk(copy), all);
    EXPECT_EQ(walk(assigned), all);
    EXPECT_EQ(walk(moved), all);
    APDFCommandRegistry moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(walk(moveAssigned), all);
    EXPECT_EQ(walk(moved), "");
    // A table registered into after copying finds the new operator, the copy does not.
    AddLabel(*builder, 0, "sh", "sh", 0, log);
    // The table was replaced by an empty one above and takes registrations again. The copy has its
    // own entries and is not affected.
    EXPECT_TRUE(builder->GetRegistry(0).Dispatch(Command("sh")));
    EXPECT_FALSE(copy.Dispatch(Command("sh")));
    EXPECT_EQ(copy.GetDispatchers("BDC").size(), 1u);
    // Four bytes that begin with a registered operator of three must not be cut down to it.
    EXPECT_TRUE(copy.GetDispatchers("BDCx").empty());
}

TEST(CommandRegistry, TheTableIsChosenOnceEvenWhenAHandlerChangesTheMode) {
    auto builder = APDFAutoType<APDFContentBuilder>::Create();
    std::string log;
    // This handler runs first and switches to mode 1 while the command is still being dispatched.
    AddLabel(*builder, 0, "X", "a", kFirst, log, true, 1);
    AddLabel(*builder, 0, "X", "b", 0, log);
    AddLabel(*builder, 1, "X", "c", 0, log);
    builder->Dispatch(Command("X"));
    // Handler b of mode 0 still gets its turn, and c of mode 1 does not hear this command.
    EXPECT_EQ(log, "a b");
    EXPECT_EQ(builder->GetMode(), 1);
    builder->Dispatch(Command("X"));
    // The second command starts in mode 1, so only c is added.
    EXPECT_EQ(log, "a b c");
}

TEST(ContentBuilder, ModesAreEnteredOnlyFromPageLevel) {
    auto builder = APDFAutoType<APDFContentBuilder>::Create();
    struct Case {
        int32_t from, to;
        bool entered;
    };
    for (const Case& c : {Case{0, 1, true}, Case{0, 5, true}, Case{0, 0, false}, Case{0, 6, false},
                          Case{0, -1, false}, Case{1, 2, false}, Case{2, 1, false}}) {
        // Each case begins at page level, mode 0, because no other mode can be entered while one
        // is active.
        builder->LeaveMode();
        // A start at mode 0 needs no call, and EnterMode would refuse it anyway.
        if (c.from) {
            ASSERT_TRUE(builder->EnterMode(c.from));
        }
        EXPECT_EQ(builder->EnterMode(c.to), c.entered) << c.from << " to " << c.to;
        // A refused change must leave the mode as it was.
        EXPECT_EQ(builder->GetMode(), c.entered ? c.to : c.from);
    }
    // The tables have the same range as the modes, 0 to 5, but a number outside it raises here,
    // whereas EnterMode only answers false.
    EXPECT_THROW(builder->GetRegistry(6), AQVBadParameterException);
    EXPECT_THROW(builder->GetRegistry(-1), AQVBadParameterException);
}

TEST(ContentBuilder, TrackersAreSetUpByWhatTheyNeed) {
    auto builder = APDFAutoType<APDFContentBuilder>::Create();
    // No builder: nothing registered.
    auto lonely = APDFAutoType<Recorder>::Create(std::vector<std::pair<int32_t, std::string>>{{0, "q"}}, true,
                                                 true, true);
    // Attaching fails without a builder, and asking for the handler afterwards raises instead of
    // giving null.
    EXPECT_FALSE(lonely->Attach(nullptr, nullptr));
    EXPECT_THROW(lonely->GetHandler(), AQVNotReadyException);

    // Text only: the mode switch, no text state.
    auto text =
        APDFAutoType<Recorder>::Create(std::vector<std::pair<int32_t, std::string>>{}, false, true, false);
    ASSERT_TRUE(text->Attach(nullptr, builder.Get()));
    // The pair sits in two tables: BT is heard at page level and leads into the text object, ET is
    // heard in mode 1 and leads out.
    EXPECT_EQ(builder->GetRegistry(0).GetDispatchers("BT").size(), 1u);
    EXPECT_EQ(builder->GetRegistry(1).GetDispatchers("ET").size(), 1u);
    EXPECT_TRUE(builder->GetRegistry(0).GetDispatchers("Tf").empty());
    EXPECT_TRUE(builder->GetRegistry(0).GetDispatchers("q").empty());
    // The mode tracker brought the form tracker, first of the "Do" handlers.
    ASSERT_EQ(builder->GetRegistry(0).GetDispatchers("Do").size(), 1u);
    EXPECT_EQ(builder->GetRegistry(0).GetDispatchers("Do")[0]->GetOrder(), kFirst);

    // Two trackers that need everything: the exclusive handlers once, the path ends once per tracker.
    for (int i = 0; i < 2; ++i) {
        auto all =
            APDFAutoType<Recorder>::Create(std::vector<std::pair<int32_t, std::string>>{}, true, true, true);
        ASSERT_TRUE(all->Attach(nullptr, builder.Get()));
    }
    // Both trackers need the state handlers, yet each is there once. A doubled q would push the
    // state twice for one operator.
    EXPECT_EQ(builder->GetRegistry(0).GetDispatchers("q").size(), 1u);
    EXPECT_EQ(builder->GetRegistry(0).GetDispatchers("Tf").size(), 1u);
    EXPECT_EQ(builder->GetRegistry(1).GetDispatchers("Tf").size(), 1u);
    EXPECT_EQ(builder->GetRegistry(1).GetDispatchers("TD").size(), 1u);
    // Inside a text object q has no handler, which the test of consecutive contents below relies
    // on.
    EXPECT_EQ(builder->GetRegistry(1).GetDispatchers("q").size(), 0u);
    EXPECT_EQ(builder->GetRegistry(0).GetDispatchers("m").size(), 1u);
    // The second of the two handlers has order kLast, so handlers with ordinary orders still run
    // while the path object is open.
    EXPECT_EQ(builder->GetRegistry(2).GetDispatchers("f").size(), 2u);
    EXPECT_EQ(builder->GetRegistry(2).GetDispatchers("f")[1]->GetOrder(), kLast);
    // Three trackers by now depend on the mode switch, and they share one.
    EXPECT_EQ(builder->GetRegistry(0).GetDispatchers("BT").size(), 1u);
}

// One page with a form Fm (the given content and dictionary entries) in its resources.
std::string FormPage(const std::string& page, const std::string& form,
                     const std::string& entries = "/BBox [0 0 100 100] /Resources << >>") {
    // The number 5 has to agree in both places: the resources name the form by it and the extra
    // object defines it.
    return PageFile(page, "<< /XObject << /Fm 5 0 R >> >>",
                    {{5, enginetest::Stream("/Type /XObject /Subtype /Form " + entries, form)}});
}

TEST(ContentBuilder, HandlersOfOneOperatorRunInTheOrderOfTheirTrackers) {
    // Q: the state tracker pops first, then both handlers of the recorder in registration order.
    {
        // The saved width is the default 1, and 5 applies only until Q. A handler that ran before
        // the pop would therefore see 5.
        TestFile file(PageFile("q 5 w Q"));
        RecordingBuilder run({{0, "Q"}, {0, "Q"}});
        RunPage(*run.builder, file.Page());
        ASSERT_EQ(run.recorder->entries.size(), 2u);
        for (const Recorder::Entry& entry : run.recorder->entries)
            EXPECT_EQ(entry.state.GetLineWidth(), 1.0);
    }
    // Do: the form tracker runs the whole form before the image trackers' turn.
    {
        TestFile file(FormPage("/Fm Do", "0 0 1 1 re f"));
        RecordingBuilder run({{2, "f"}, {0, "Do"}});
        RunPage(*run.builder, file.Page());
        ASSERT_EQ(run.recorder->entries.size(), 2u);
        EXPECT_EQ(run.recorder->entries[0].text, "f");
        // The form draws on a state of its own pushed above that of the page, so the depth is 2
        // inside it. The Do entry comes later and at depth 1, which shows that the form was
        // finished and its state popped by then.
        EXPECT_EQ(run.recorder->entries[0].depth, 2u);
        EXPECT_EQ(run.recorder->entries[1].text, "Do");
        EXPECT_EQ(run.recorder->entries[1].depth, 1u);
    }
    // f: the path tracker's turn comes inside the path object, which the mode tracker ends last.
    {
        TestFile file(PageFile("10 10 m 20 20 l f"));
        // The recorder listens for m in mode 2 although the command arrives at page level. The
        // operator that opens a path object thus reaches the handlers of that mode too.
        RecordingBuilder run({{2, "m"}, {2, "l"}, {2, "f"}});
        RunPage(*run.builder, file.Page());
        ASSERT_EQ(run.recorder->entries.size(), 3u);
        for (const Recorder::Entry& entry : run.recorder->entries)
            EXPECT_EQ(entry.mode, 2);
        // The path object is closed once f has been handled completely.
        EXPECT_EQ(run.builder->GetMode(), 0);
    }
}

TEST(ContentBuilder, RunDispatchesEachCommandWithItsBytes) {
    TestFile file(PageFile("q  1 0 0 rg\n/F1 12 Tf 0 0 5 5 re f"));
    // The rectangle opens a path object, so re and f are registered for mode 2 and the others for
    // page level.
    RecordingBuilder run({{0, "q"}, {0, "rg"}, {0, "Tf"}, {2, "re"}, {2, "f"}});
    RunPage(*run.builder, file.Page());
    std::vector<std::string> bytes;
    for (const Recorder::Entry& entry : run.recorder->entries)
        bytes.push_back(entry.bytes);
    // From the end of the previous command: the white space, the operands and the operator.
    EXPECT_EQ(bytes, (std::vector<std::string>{"q", "  1 0 0 rg", "\n/F1 12 Tf", " 0 0 5 5 re", " f"}));
}

TEST(ContentBuilder, CommandsPointIntoTheContentsDecodedBytes) {
    TestFile file(PageFile("q Q"));
    auto builder = APDFAutoType<APDFContentBuilder>::Create();
    APDFAutoType<APDFDrawableContent> content = ContentOf(file, 4, file.Page()->GetResources());
    // The content holds the decoded data, so the plain pointer taken from it stays valid during
    // the run.
    const TPDFCFHolder<CFDataRef>& data = content->GetDecodedData();
    const uint8_t* begin = CFDataGetBytePtr(data.Get());
    struct Probe : APDFCommandTracker {
        const uint8_t* begin = nullptr;
        const uint8_t* start = nullptr;
        const uint8_t* position = nullptr;
        bool OnQ(const APDFAutoType<APDFCommandData>&) {
            // Both pointers have to be fetched inside the handler, because the builder gives null
            // again once the run is over.
            start = GetBuilder()->GetCommandStart();
            position = GetBuilder()->GetCurrentScanner()->GetBytes();
            return true;
        }
        void RegisterCommands() override { Register(0, "Q", &Probe::OnQ); }
    };
    auto probe = APDFAutoType<Probe>::Create();
    ASSERT_TRUE(probe->Attach(builder.Get()));
    builder->Run(content);
    // In "q Q" the second command starts at offset 1, with the space behind q. When its handler
    // runs, the scanner already stands at offset 3, behind the operator.
    EXPECT_EQ(probe->start, begin + 1);
    EXPECT_EQ(probe->position, begin + 3);
    EXPECT_EQ(builder->GetCurrentScanner(), nullptr);
    EXPECT_EQ(builder->GetCommandStart(), nullptr);
}

TEST(ContentBuilder, StateAndModeCarryOverFromOneContentToTheNext) {
    TestFile file(pdftest::BuildPdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R 6 0 R] >>"},
        {4, enginetest::Stream("", "q 3 w BT")},
        // Inside the text object q and Q find no handler; w does.
        {5, enginetest::Stream("", "q 5 w Q ET q 6 w")},
        {6, enginetest::Stream("", "   \n  ")},
    }));
    // The first content leaves depth 2, width 3 and an open text object. In the second, 5 w is
    // heard in mode 1, ET returns to page level, and q with 6 w gives depth 3 and width 6. The
    // third has only white space and changes nothing.
    RecordingBuilder run({{0, "w"}, {1, "w"}});
    RunPage(*run.builder, file.Page());
    ASSERT_EQ(run.recorder->entries.size(), 3u);
    EXPECT_EQ(run.recorder->entries[1].mode, 1);
    // The states pushed by the two effective q operators are still there, as nothing pops them at
    // the end of the page.
    EXPECT_EQ(run.builder->GetDrawingContext()->GetDepth(), 3u);
    EXPECT_EQ(run.builder->GetDrawingContext()->GetTop().GetLineWidth(), 6.0);
    EXPECT_EQ(run.builder->GetMode(), 0);
}

TEST(ContentBuilder, UnreadableBytesInAFormEndOnlyTheForm) {
    TestFile file(FormPage("/Fm Do 0 0 3 3 re f", "0 0 1 1 re f ) 0 0 2 2 re f"));
    RecordingBuilder run({{2, "re"}});
    RunPage(*run.builder, file.Page());
    // The stray parenthesis stops the form after its first rectangle, so its second one is never
    // recorded. The page continues behind Do with its own rectangle, back at depth 1.
    ASSERT_EQ(run.recorder->entries.size(), 2u);
    EXPECT_EQ(run.recorder->entries[0].depth, 2u);
    EXPECT_EQ(run.recorder->entries[1].depth, 1u);
}

TEST(ContentBuilder, AnExceptionLeavesTheContentStackAsItWas) {
    // A form without "BBox" raises while it is drawn; the state pushed for it stays.
    TestFile file(FormPage("1 w /Fm Do 2 w", "0 0 1 1 re f", "/Resources << >>"));
    RecordingBuilder run({{0, "w"}});
    EXPECT_THROW(RunPage(*run.builder, file.Page()), AQVNotFoundException);
    // The content stack is unwound even though the exception passes through both the form and the
    // page.
    EXPECT_EQ(run.builder->GetContentDepth(), 0u);
    EXPECT_EQ(run.builder->GetCurrentContent(), nullptr);
    // Only 1 w was heard, since 2 w stands behind the failing Do.
    EXPECT_EQ(run.recorder->entries.size(), 1u);
    EXPECT_EQ(run.builder->GetDrawingContext()->GetDepth(), 2u);
}

TEST(ContentBuilder, AnEmptyContentOrOneOfWhiteSpaceDispatchesNothing) {
    // The zero byte is white space in PDF as well, but it would end this C string.
    for (const char* bytes : {"", " \r\n\t\f "}) {
        TestFile file(PageFile(bytes));
        std::string log;
        // The recorder listens for nothing here; the labels added below do the watching.
        RecordingBuilder run({});
        // A catch-all is not possible; the operators any content could start with are enough.
        for (const char* op : {"q", "Q", "BT", "m", "re", "Do", "cm", "w"})
            AddLabel(*run.builder, 0, op, op, 0, log);
        RunPage(*run.builder, file.Page());
        EXPECT_EQ(log, "") << bytes;
    }
}

} // namespace
