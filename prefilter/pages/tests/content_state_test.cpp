// The drawing state and its stack, and the state tracker's handlers that keep it.

#include "APDFDrawingContext.h"
#include "APDFStateTracker.h"
#include "AQVException.h"
#include "content_support.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <coregraphics/CGColorSpace.h>

namespace {

using namespace contenttest;

// The vector holds the components without the alpha: a colour of 0, 0, 1 with alpha 0.5 gives {0,
// 0, 1}. Comparing vectors checks the number of components as well as their values, and the alpha
// needs a check of its own.
std::vector<double> Components(const APDFColorValue& color) {
    return color.ToVector();
}

// The order is that of the PDF operand list: a, b, c, d, tx, ty. The comparison is exact, so the
// tests use numbers whose products and sums come out without rounding.
void ExpectMatrix(const APDFMatrix& m, std::vector<double> expected) {
    EXPECT_EQ((std::vector<double>{m.a, m.b, m.c, m.d, m.tx, m.ty}), expected);
}

APDFAutoType<APDFContentBuilder> NewBuilder() {
    return APDFAutoType<APDFContentBuilder>::Create();
}

TEST(DrawingContext, AFreshContextHoldsTheDefaultState) {
    auto builder = NewBuilder();
    APDFDrawingState& state = builder->GetDrawingContext()->GetTop();
    EXPECT_EQ(state.GetFillColorSpaceName(), "DeviceGray");
    EXPECT_EQ(state.GetStrokeColorSpaceName(), "DeviceGray");
    EXPECT_EQ(Components(state.GetFillColor()), std::vector<double>{0.0});
    EXPECT_EQ(Components(state.GetStrokeColor()), std::vector<double>{0.0});
    EXPECT_EQ(state.GetFillAlpha(), 1.0);
    EXPECT_EQ(state.GetStrokeAlpha(), 1.0);
    EXPECT_EQ(state.GetRenderingIntent(), "RelativeColorimetric");
    EXPECT_FALSE(state.IsFillPattern());
    ExpectMatrix(state.GetCTM(), {1, 0, 0, 1, 0, 0});
    // An unclipped state still has an area object, one without bounds, rather than a null pointer.
    ASSERT_TRUE(state.GetClipArea());
    EXPECT_TRUE(dynamic_cast<APDFInfiniteArea*>(state.GetClipArea().Get()));
    EXPECT_EQ(state.GetLineWidth(), 1.0);
    EXPECT_EQ(state.GetHorizontalScaling(), 1.0);
    EXPECT_EQ(state.GetRenderMode(), 0u);
    EXPECT_EQ(state.GetFontName(), "");
    EXPECT_FALSE(builder->GetDrawingContext()->GetContent());
}

// The state keeps only the names of its colour spaces. The context looks a name up when asked for
// the space, in the resources of the content that is on top at that moment, so the same name can
// resolve at one time and not at another.
TEST(DrawingContext, NamesResolveInTheContentBeingRunAndAsDeviceSpacesOutsideAny) {
    auto builder = NewBuilder();
    TestFile file(PageFile("", "<< /ColorSpace << /CS0 /DeviceCMYK >> >>"));
    APDFAutoType<APDFDrawableContent> content = ContentOf(file, 4, file.Page()->GetResources());
    APDFDrawingContext& context = *builder->GetDrawingContext();
    // The name is set before the content is pushed. It gives no space now and one of four
    // components after the push, with no second call to set it.
    context.GetTop().SetFillColorSpaceName("CS0");
    context.GetTop().SetStrokeColorSpaceName("DeviceRGB");
    EXPECT_FALSE(context.GetFillColorSpace());
    builder->PushContent(content);
    EXPECT_EQ(context.GetContent(), content);
    ASSERT_TRUE(context.GetFillColorSpace());
    EXPECT_EQ(context.GetFillColorSpace()->GetComponentCount(), 4u);
    EXPECT_EQ(context.GetStrokeColorSpace()->GetComponentCount(), 3u);
    // Popping the content takes away the resources but not the names: CS0 stops resolving, while
    // DeviceRGB needs no resources and still has its three components.
    builder->PopContent();
    EXPECT_FALSE(context.GetContent());
    EXPECT_FALSE(context.GetFillColorSpace());
    EXPECT_EQ(context.GetStrokeColorSpace()->GetComponentCount(), 3u);
}

TEST(DrawingContext, PushAndPopRestoreTheStateAndNeverEmptyTheStack) {
    auto builder = NewBuilder();
    APDFDrawingContext& context = *builder->GetDrawingContext();
    const double red[3] = {1, 0, 0};
    context.Push();
    context.GetTop().SetFillColor(APDFColorValue(3, red, 1));
    context.GetTop().SetLineWidth(4);
    context.GetTop().IntersectClip(APDFRectArea::Create(CGRectMake(0, 0, 10, 10)));
    // An object built inside keeps its copy of the clip.
    APDFAutoType<APDFArea> kept = context.GetTop().CopyClipArea();
    // The pop discards the colour, the width and the clip set since the push. The clip copied
    // above must outlive the state it came from.
    context.Pop();
    EXPECT_EQ(Components(context.GetTop().GetFillColor()), std::vector<double>{0.0});
    EXPECT_EQ(context.GetTop().GetLineWidth(), 1.0);
    EXPECT_TRUE(dynamic_cast<APDFInfiniteArea*>(context.GetTop().GetClipArea().Get()));
    EXPECT_TRUE(CGRectEqualToRect(kept->GetBounds(), CGRectMake(0, 0, 10, 10)));
    // Two pops with no push to match them. The bottom state stays in place, so the depth remains 1
    // and GetTop still has a state to return.
    context.Pop();
    context.Pop();
    EXPECT_EQ(context.GetDepth(), 1u);
    EXPECT_EQ(context.GetTop().GetLineWidth(), 1.0);
}

// Past kMaxDepth the context still counts the pushes. If it dropped them uncounted, the matching
// pops would remove states that belong to outer pushes, and the bottom width of 2 would not come
// back in step.
TEST(DrawingContext, PushesPastTheBoundAreCountedSoQAndQStayPaired) {
    auto builder = NewBuilder();
    APDFDrawingContext& context = *builder->GetDrawingContext();
    const uint64_t pushes = APDFDrawingContext::kMaxDepth + 10;
    context.GetTop().SetLineWidth(2);
    for (uint64_t i = 0; i < pushes; ++i)
        context.Push();
    // The depth includes the bottom state and the pushes beyond the bound, so it is one more than
    // the number of pushes.
    EXPECT_EQ(context.GetDepth(), pushes + 1);
    // This write happens beyond the bound. The check for 2 at the end shows that it does not reach
    // the bottom state.
    context.GetTop().SetLineWidth(9);
    for (uint64_t i = 0; i < pushes; ++i)
        context.Pop();
    EXPECT_EQ(context.GetDepth(), 1u);
    EXPECT_EQ(context.GetTop().GetLineWidth(), 2.0);
}

TEST(DrawingState, MatricesRenderModesAndIntents) {
    APDFDrawingState state;
    state.ConcatCTM(APDFMatrix(2, 0, 0, 2, 10, 10));
    ExpectMatrix(state.GetCTM(), {2, 0, 0, 2, 10, 10});
    // The new matrix applies before the one already there, as the PDF operator cm demands. The
    // shift of 5 is scaled by 2 and added to the old 10, which gives tx 20; the other order would
    // give 15.
    state.ConcatCTM(APDFMatrix(1, 0, 0, 1, 5, 0));
    ExpectMatrix(state.GetCTM(), {2, 0, 0, 2, 20, 10});

    state.SetFontSize(12);
    state.SetHorizontalScaling(0.5);
    state.SetRise(3);
    // The horizontal scale is 12 * 0.5 = 6, the vertical one is the font size 12 alone, and the
    // rise of 3 becomes the vertical shift.
    ExpectMatrix(state.GetTextSpaceMatrix(), {6, 0, 0, 12, 0, 3});

    // Filled, stroked, adds to clipping, for the render modes 0 to 7.
    const char* flags[] = {"fnn", "nsn", "fsn", "nnn", "fnc", "nsc", "fsc", "nnc"};
    for (uint32_t mode = 0; mode < 8; ++mode) {
        state.SetRenderMode(mode);
        const std::string got = std::string(state.IsTextFilled() ? "f" : "n") +
                                (state.IsTextStroked() ? "s" : "n") + (state.IsTextClipping() ? "c" : "n");
        EXPECT_EQ(got, flags[mode]) << mode;
    }
    // A mode above the range is lowered to the last one, 7, when it is set directly. The Tr
    // operator treats 9 differently, as the operator test further down shows.
    state.SetRenderMode(9);
    EXPECT_EQ(state.GetRenderMode(), 7u);

    // The lookup is case sensitive, so "saturation" gets the code 0 just like an unknown name. The
    // name itself is stored even if it has no code.
    const std::pair<const char*, int32_t> intents[] = {
        {"AbsoluteColorimetric", kCGRenderingIntentAbsoluteColorimetric},
        {"RelativeColorimetric", kCGRenderingIntentRelativeColorimetric},
        {"Perceptual", kCGRenderingIntentPerceptual},
        {"Saturation", kCGRenderingIntentSaturation},
        {"saturation", 0},
        {"Other", 0},
    };
    for (const auto& [name, code] : intents) {
        state.SetRenderingIntent(name);
        EXPECT_EQ(state.GetRenderingIntentCode(), code) << name;
    }
    // An empty name is ignored, and the last name set, "Other", stays.
    state.SetRenderingIntent("");
    EXPECT_EQ(state.GetRenderingIntent(), "Other");
}

// Setting the name alone does not reset the colour to the initial value of the new space;
// components and alpha stay until a colour is set. Only the pattern flag is cleared, on the fill
// and the stroke side alike.
TEST(DrawingState, SettingAColourSpaceNameClearsThePatternAndKeepsTheColour) {
    APDFDrawingState state;
    const double blue[3] = {0, 0, 1};
    state.SetFillColor(APDFColorValue(3, blue, 0.5));
    state.SetFillPattern(true);
    state.SetFillColorSpaceName("CS0");
    EXPECT_FALSE(state.IsFillPattern());
    EXPECT_EQ(Components(state.GetFillColor()), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(state.GetFillAlpha(), 0.5);
    state.SetStrokePattern(true);
    state.SetStrokeColorSpaceName("DeviceRGB");
    EXPECT_FALSE(state.IsStrokePattern());
}

// The top state after running the content on a page with the resources.
struct Ran {
    // The list of operators is empty, so the recorder notes nothing and the run serves only for
    // the state it leaves. The builder lives in here, so the reference from Top is good only as
    // long as the Ran object.
    RecordingBuilder run{{}};
    APDFDrawingState& Top() { return run.builder->GetDrawingContext()->GetTop(); }
};

std::unique_ptr<Ran> RunContent(const std::string& content, const std::string& resources = "<< >>",
                                const std::vector<std::pair<int, std::string>>& extra = {}) {
    auto ran = std::make_unique<Ran>();
    TestFile file(PageFile(content, resources, extra));
    // The file is gone once this function returns, so callers compare names and numbers held in
    // the state and do not resolve anything against the page.
    RunPage(*ran->run.builder, file.Page());
    return ran;
}

const char* const kStates =
    "<< /ExtGState << /A << /ca 0.5 /CA 0.3 >> /B << /Type /ExtGState /LW 7 /RI /Perceptual "
    "/Font [/F2 9] >> /T << /Type /Font /ca 0.1 >> /N << /ca null /LW 4 >> "
    "/Bad << /LW /Wide >> /R 5 0 R >> >>";

TEST(StateTracker, ColourOperatorsSetTheSpaceAndTheColourAndKeepTheAlpha) {
    struct Case {
        const char* content;
        const char* fillSpace;
        std::vector<double> fill;
        double fillAlpha;
        bool fillPattern;
        const char* strokeSpace;
        std::vector<double> stroke;
        double strokeAlpha;
    };
    // Each row gives the content, then what is expected of the fill side, then of the stroke side.
    // A final name makes a pattern and keeps the numbers before it: "0.3 0.7 /P1 scn" gives {0.3,
    // 0.7}. Without operands, scn leaves an empty colour. After "/A gs", rg replaces the colour
    // but the alpha stays 0.5.
    const Case cases[] = {
        {"0 0 1 rg", "DeviceRGB", {0, 0, 1}, 1, false, "DeviceGray", {0}, 1},
        {"/A gs 1 0 0 rg 0 G", "DeviceRGB", {1, 0, 0}, 0.5, false, "DeviceGray", {0}, 0.3},
        {"/CS0 cs 0.2 0.4 sc", "CS0", {0.2, 0.4}, 1, false, "DeviceGray", {0}, 1},
        {"/P0 scn", "DeviceGray", {}, 1, true, "DeviceGray", {0}, 1},
        {"/P0 scn /CS1 cs", "CS1", {}, 1, false, "DeviceGray", {0}, 1},
        {"0.3 0.7 /P1 scn", "DeviceGray", {0.3, 0.7}, 1, true, "DeviceGray", {0}, 1},
        {"scn", "DeviceGray", {}, 1, false, "DeviceGray", {0}, 1},
        {"0.1 0.2 0.3 0.4 K 0.5 g", "DeviceGray", {0.5}, 1, false, "DeviceCMYK", {0.1, 0.2, 0.3, 0.4}, 1},
        {"1 1 1 RG /CS2 CS /X 0.5 SCN", "DeviceGray", {0}, 1, false, "CS2", {}, 1},
        // The numbers are not counted against the space; a name ends them.
        {"0.1 0.2 0.3 0.4 0.5 rg", "DeviceRGB", {0.1, 0.2, 0.3, 0.4, 0.5}, 1, false, "DeviceGray", {0}, 1},
        {"0.9 /N 0.1 sc", "DeviceGray", {0.9}, 1, false, "DeviceGray", {0}, 1},
        // More than sixteen numbers: no components and alpha 1, even after an alpha of 0.5.
        {"/A gs 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 sc",
         "DeviceGray",
         {},
         1,
         false,
         "DeviceGray",
         {0},
         0.3},
        {"/T gs /N gs", "DeviceGray", {0}, 1, false, "DeviceGray", {0}, 1},
    };
    for (const Case& c : cases) {
        auto ran = RunContent(c.content, kStates);
        APDFDrawingState& top = ran->Top();
        EXPECT_EQ(top.GetFillColorSpaceName(), c.fillSpace) << c.content;
        EXPECT_EQ(Components(top.GetFillColor()), c.fill) << c.content;
        EXPECT_DOUBLE_EQ(top.GetFillAlpha(), c.fillAlpha) << c.content;
        EXPECT_EQ(top.IsFillPattern(), c.fillPattern) << c.content;
        EXPECT_EQ(top.GetStrokeColorSpaceName(), c.strokeSpace) << c.content;
        EXPECT_EQ(Components(top.GetStrokeColor()), c.stroke) << c.content;
        EXPECT_DOUBLE_EQ(top.GetStrokeAlpha(), c.strokeAlpha) << c.content;
    }
}

TEST(StateTracker, GraphicsAndTextStateOperators) {
    // Later operators override earlier ones here: "/B gs" turns the width 3 into 7, "0 -14 TD"
    // turns the leading 12 into 14, and the quote operator sets word spacing 4 and character
    // spacing 5 over the 1 from Tc. Tz is a percentage, so 150 becomes 1.5. "9 Tr" is out of range
    // and leaves mode 2.
    auto ran = RunContent("2 0 0 2 10 10 cm 1 0 0 1 5 0 cm 3 w /B gs /Q0 ri BT 12 TL 0 -14 TD 150 Tz 1 Tc "
                          "2 Ts /F1 11 Tf 2 Tr 4 5 (x) \" 9 Tr ET",
                          kStates);
    APDFDrawingState& top = ran->Top();
    ExpectMatrix(top.GetCTM(), {2, 0, 0, 2, 20, 10});
    EXPECT_EQ(top.GetLineWidth(), 7.0);
    EXPECT_EQ(top.GetRenderingIntent(), "Q0");
    EXPECT_EQ(top.GetLeading(), 14.0);
    EXPECT_EQ(top.GetHorizontalScaling(), 1.5);
    EXPECT_EQ(top.GetCharSpacing(), 5.0);
    EXPECT_EQ(top.GetWordSpacing(), 4.0);
    EXPECT_EQ(top.GetRise(), 2.0);
    EXPECT_EQ(top.GetFontName(), "F1");
    EXPECT_EQ(top.GetFontSize(), 11.0);
    EXPECT_EQ(top.GetRenderMode(), 2u);

    auto negative = RunContent("3 Tr -1 Tr /B gs");
    EXPECT_EQ(negative->Top().GetRenderMode(), 0u);
    // The font array in B sets name and size together, without any Tf in the content.
    auto font = RunContent("/B gs", kStates);
    EXPECT_EQ(font->Top().GetFontName(), "F2");
    EXPECT_EQ(font->Top().GetFontSize(), 9.0);
    EXPECT_EQ(font->Top().GetRenderingIntent(), "Perceptual");
}

TEST(StateTracker, OperatorsOfAnotherModeFindNoHandler) {
    // q inside a text object, cm inside a path object.
    auto ran = RunContent("BT q 5 w ET 0 0 m 2 0 0 2 0 0 cm 1 1 l S");
    // A handled q would leave the depth at 2. The width of 5 proves that the run went on after the
    // q that was passed over, and that w does work inside a text object.
    EXPECT_EQ(ran->run.builder->GetDrawingContext()->GetDepth(), 1u);
    EXPECT_EQ(ran->Top().GetLineWidth(), 5.0);
    ExpectMatrix(ran->Top().GetCTM(), {1, 0, 0, 1, 0, 0});
}

TEST(StateTracker, GraphicsStateParametersThatAreMissingOrMistyped) {
    // Not found: nothing changes and the handler answers false.
    {
        auto builder = NewBuilder();
        TestFile file(PageFile("", kStates));
        APDFAutoType<APDFDrawableContent> content = ContentOf(file, 4, file.Page()->GetResources());
        ASSERT_TRUE(builder->GetStateTracker());
        // No recorder is attached in this block, so the test enables the state tracker itself
        // before it dispatches commands by hand.
        builder->GetStateTracker()->Enable(true);
        builder->PushContent(content);
        // The scanner takes a length instead of looking for a terminator; 17 is the length of the
        // three commands with the blanks between them.
        APDFCommandScanner scanner(reinterpret_cast<const uint8_t*>("/Z gs /A gs /T gs"), 17);
        EXPECT_FALSE(builder->Dispatch(scanner.NextCommand()));
        EXPECT_TRUE(builder->Dispatch(scanner.NextCommand()));
        // A dictionary of another "Type" is no parameter dictionary.
        EXPECT_FALSE(builder->Dispatch(scanner.NextCommand()));
        // The 0.5 comes from A. The 0.1 in T was not applied.
        EXPECT_DOUBLE_EQ(builder->GetDrawingContext()->GetTop().GetFillAlpha(), 0.5);
        builder->PopContent();
    }
    // A mistyped entry raises, the entries before it applied; missing operands raise too.
    for (const char* content : {"/Bad gs", "1 2 3 4 5 cm", "(F1) 12 Tf", "5 gs", "Do", "w"}) {
        // Each content gets a new builder, because the exception leaves the run halfway through.
        // The contents cover a missing sixth number for cm, a string where Tf wants a name, a
        // number where gs wants one, and operators with no operand at all.
        auto builder = NewBuilder();
        auto recorder =
            APDFAutoType<Recorder>::Create(std::vector<std::pair<int32_t, std::string>>{}, true, true, true);
        ASSERT_TRUE(recorder->Attach(nullptr, builder.Get()));
        TestFile file(PageFile(content, kStates));
        EXPECT_THROW(RunPage(*builder, file.Page()), AQVNotFoundException) << content;
    }
}

TEST(ModeTracker, TextAndPathObjectsLastFromTheirFirstOperatorToTheirEnd) {
    TestFile file(PageFile("BT ET 10 10 m 20 20 l S 0 0 10 10 re W n ET BT BT ET"));
    // The numbers are the modes in which each operator is registered: 1 for text, 2 for path. The
    // recorder is not called for one of these operators in a mode it is not listed for.
    RecordingBuilder run({{1, "BT"}, {1, "ET"}, {2, "m"}, {2, "l"}, {2, "S"}, {2, "re"}, {2, "W"}, {2, "n"}});
    RunPage(*run.builder, file.Page());
    // The mode is read inside the recorder's handler. BT already shows 1 and ET already 0, so the
    // switch has happened by then, whereas S and n still show 2 because the path ends only after
    // their handlers.
    std::string modes;
    for (const Recorder::Entry& entry : run.recorder->entries)
        modes += entry.text + std::to_string(entry.mode) + " ";
    // ET at page level is ignored; a BT inside a text object reaches only the text handlers.
    EXPECT_EQ(modes, "BT1 ET0 m2 l2 S2 re2 W2 n2 BT1 BT1 ET0 ");
    EXPECT_EQ(run.builder->GetMode(), 0);
}

} // namespace
