// The colour state tracker's answers, the colour-patching stage's ranges, flags and content rewrite,
// and what a failing page leaves behind.

#include "APDFColorStateTracker.h"
#include "APDFGraphicsProcessor.h"
#include "APDFPathTracker.h"
#include "AQVException.h"
#include "content_support.h"
#include "patching_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace patchtest;

// The tracker's answers for the painting side of every "f" and "S", asked after the stage's own
// handlers ran.
class AnswerRecorder : public APDFCommandTracker {
public:
    explicit AnswerRecorder(APDFColorStateTracker* tracker) : fTracker(tracker) {}
    void RegisterCommands() override {
        Register(APDFContentBuilder::kPathMode, "f", &AnswerRecorder::OnPaint, APDFDispatcher::kLast);
        Register(APDFContentBuilder::kPathMode, "S", &AnswerRecorder::OnPaint, APDFDispatcher::kLast);
    }
    bool OnPaint(const APDFAutoType<APDFCommandData>& command) {
        const bool fill = command->GetString() == "f";
        const bool black = fTracker->IsBlack(fill), white = fTracker->IsWhite(fill);
        answers += std::string(fill ? "fill:" : "stroke:") + (black ? "B" : "") + (white ? "W" : "") + ";";
        return true;
    }
    std::string answers;

private:
    APDFColorStateTracker* fTracker;
};

struct TrackerRun {
    std::string answers;
    int pagesEnded = 0, pagesGivenUp = 0;
};

TrackerRun Answers(const std::string& content, const std::string& resources = "",
                   const std::string& catalogExtra = "",
                   const std::vector<std::pair<int, std::string>>& extra = {}) {
    pdftest::TestDocument document(PagesPdf({{content, resources}}, extra, catalogExtra));
    APDFAutoType<RecordingStage> stage = APDFAutoType<RecordingStage>::Create();
    EXPECT_TRUE(stage->Init(JobInfo("QVReduceKChannel=true")));
    APDFGraphicsProcessor processor;
    EXPECT_TRUE(processor.AddHelper(stage));
    APDFAutoType<AnswerRecorder> recorder =
        APDFAutoType<AnswerRecorder>::Create(stage->GetColorStateTracker().Get());
    EXPECT_TRUE(recorder->Attach(processor.GetContentBuilder().Get()));
    processor.Process(document.document);
    return {recorder->answers, stage->pagesEnded, stage->pagesGivenUp};
}

std::string CMYKProfile() {
    std::string path;
    pdftest::Shell("ls /usr/share/ghostscript/*/iccprofiles/default_cmyk.icc | head -1", &path);
    return path.substr(0, path.find('\n'));
}

// An output intent over the ICC profile file, as objects 100 (the intent) and 101 (the profile).
std::vector<std::pair<int, std::string>> OutputIntent(const std::string& profilePath, int components) {
    const std::string profile = pdftest::ReadFile(profilePath);
    return {{100, "<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (test) /DestOutputProfile "
                  "101 0 R >>"},
            {101, "<< /N " + std::to_string(components) + " /Length " + std::to_string(profile.size()) +
                      " >>\nstream\n" + profile + "\nendstream"}};
}

} // namespace

TEST(ColorStateTracker, AnswersForTheTopColours) {
    const std::string rect = " 0 0 10 10 re ";
    struct Case {
        const char* what;
        std::string content;
        std::string answers;
    } cases[] = {
        {"gray 0", "0 g" + rect + "f", "fill:B;"},
        {"gray 1 is white in RGB", "1 g" + rect + "f", "fill:W;"},
        {"CMYK black", "0 0 0 1 k" + rect + "f", "fill:B;"},
        {"dark gray RGB", "0.2 0.2 0.2 rg" + rect + "f", "fill:;"},
        {"Q brings back the older colour", "0 g q 1 0 0 rg" + rect + "f Q" + rect + "f", "fill:;fill:B;"},
        {"pattern", "/Pattern cs /P1 scn" + rect + "f", "fill:;"},
        {"a space the resources lack", "/Missing cs 0 sc" + rect + "f", "fill:;"},
        {"a stroke change leaves the fill", "0 g 1 0 0 RG" + rect + "f 1 1 1 rg 0 G" + rect + "S",
         "fill:B;stroke:B;"},
        {"white stroke", "1 1 1 RG 0 0 m 5 5 l S", "stroke:W;"},
        {"gs and ri recompute both sides", "0 g 1 G /GS1 gs" + rect + "f /Perceptual ri 0 0 m 9 9 l S",
         "fill:B;stroke:W;"},
        {"colour set inside a text object", "BT 1 0 0 rg ET" + rect + "f", "fill:;"},
        {"gray in a space of the resources", "/CS1 cs 0 sc" + rect + "f", "fill:B;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackerRun run =
            Answers(c.content, "/ColorSpace << /CS1 /DeviceGray >> /ExtGState << /GS1 << /LW 2 >> >>");
        EXPECT_EQ(run.answers, c.answers);
        EXPECT_EQ(run.pagesEnded, 1);
    }
}

TEST(ColorStateTracker, AColourThatCannotBeJudgedLeavesItsObjectAndThePageGoesOn) {
    // Selecting a space gives its initial colour (black for DeviceRGB).
    TrackerRun initial = Answers("/DeviceRGB cs 0 0 10 10 re f 0 g 0 0 5 5 re f");
    EXPECT_EQ(initial.answers, "fill:B;fill:B;");
    EXPECT_EQ(initial.pagesEnded, 1);
    // One component for a space of three cannot be judged: neither black nor white, and the
    // objects after it are still judged.
    TrackerRun wrong = Answers("/DeviceRGB cs 0 sc 0 0 10 10 re f 0 g 0 0 5 5 re f");
    EXPECT_EQ(wrong.answers, "fill:;fill:B;");
    EXPECT_EQ(wrong.pagesEnded, 1);
    EXPECT_EQ(wrong.pagesGivenUp, 0);
}

TEST(ColorStateTracker, AColourMetAgainIsAnsweredAsTheFirstTime) {
    // Colours come back after others, in the same space and in other spaces of as many components,
    // more of them than are kept, and after one that could not be judged: each answer is the one
    // the colour has alone (the cases above).
    const std::string f = " 0 0 10 10 re f ";
    const std::string content = "0 g" + f + "1 g" + f + "0 g" + f +
                                // tint 0 of a spot colour is white, tint 1 black
                                "/Spot cs 0 sc" + f + "1 sc" + f + "0 sc" + f + "0 g" + f +
                                // more colours than are kept, then the first ones again
                                "0.5 g" + f + "1 0 0 rg" + f + "0 0 0 1 k" + f + "1 1 1 rg" + f + "0.2 g" +
                                f + "0 g" + f + "1 g" + f +
                                // one component for a space of three, between judged ones
                                "/DeviceRGB cs 0 sc" + f + "0 g" + f + "/DeviceRGB cs 0 sc" + f +
                                // the same gray through a space of the resources and another intent
                                "/CS1 cs 0 sc" + f + "/Perceptual ri 1 g" + f + "0 g" + f;
    const std::string resources =
        "/ColorSpace << /CS1 /DeviceGray /Spot [/Separation /Spot /DeviceRGB << /FunctionType 2 "
        "/Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>] >>";
    TrackerRun run = Answers(content, resources);
    EXPECT_EQ(run.answers, "fill:B;fill:W;fill:B;"
                           "fill:W;fill:B;fill:W;fill:B;"
                           "fill:;fill:;fill:B;fill:W;fill:;"
                           "fill:B;fill:W;"
                           "fill:;fill:B;fill:;"
                           "fill:B;fill:W;fill:B;");
    EXPECT_EQ(run.pagesEnded, 1);
}

TEST(ColorStateTracker, WhiteOnlyInGrayOrRGBOutput) {
    const std::string profile = CMYKProfile();
    if (profile.empty())
        GTEST_SKIP() << "no CMYK profile on this machine";
    TrackerRun run = Answers("1 g 0 0 10 10 re f 0 g 0 0 1 1 re f", "", " /OutputIntents [100 0 R]",
                             OutputIntent(profile, 4));
    EXPECT_EQ(run.answers, "fill:;fill:B;");
}

// ---- the stage

TEST(ColorPatchingStage, TheRewriteOfAReplacedGrayFill) {
    const std::string content = "0 g\n0 0 10 10 re f\n0 0 1 rg 20 20 5 5 re f";
    StageRun run = RunStage(PagesPdf({{content}}), "QVReduceKChannel=true QVBlackColorReplacement=0000FF");
    EXPECT_EQ(
        QpdfStream(run.written, ContentObject(0)),
        "0 g 0.000000 0.000000 1.000000 rg \n0 0 10 10 re f /DeviceGray cs 0 scn \n0 0 1 rg 20 20 5 5 re f");
    EXPECT_EQ(run.stage->black, (std::vector<std::vector<std::string>>{{}}));
    EXPECT_EQ(run.stage->colored[0], (std::vector<std::string>{"0 0 10 10 re f | fR", "20 20 5 5 re f | f"}));
}

TEST(ColorPatchingStage, RangesAndFlagsOfEveryKind) {
    const std::string image = "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8 /Length 4 >>\nstream\n\x10\x80\x80\xf0\nendstream";
    const std::string mask = "<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /Length 1 "
                             ">>\nstream\n\x0f\nendstream";
    const std::string shading = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << "
                                "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
    const std::string resources = "/XObject << /Im1 100 0 R /Mask 101 0 R >> /Shading << /Sh1 102 0 R >> "
                                  "/Pattern << /P1 103 0 R >>";
    const std::string content = "0 g 10 10 m 20 20 l 20 10 l f\n"
                                "BT /F1 10 Tf 10 50 Td (Hi) Tj [(A) -250 (B)] TJ ET\n"
                                "q 50 0 0 50 100 100 cm /Im1 Do Q\n"
                                "q 10 0 0 10 0 100 cm /Mask Do Q\n"
                                "q 0 150 50 50 re W n /Sh1 sh Q\n"
                                "1 g 60 60 5 5 re f\n"
                                "/Pattern cs 0.5 /P1 scn 70 70 5 5 re f\n"
                                "0 g q 0 0 5 5 re W n 100 100 5 5 re f Q\n"
                                "0 G 2 w 0 0 m 30 0 l S 0 0 1 RG 0 g 1 1 3 3 re B";
    // An uncoloured pattern: its fill has a component. (A coloured one gives the fill no component
    // at all, so its path counts as unfilled.)
    const std::string pattern = "<< /PatternType 2 /Shading 102 0 R >>";
    StageRun run = RunStage(
        PagesPdf({{content, resources}}, {{100, image}, {101, mask}, {102, shading}, {103, pattern}}),
        "QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000");
    ASSERT_EQ(run.stage->pagesEnded, 1);
    // Filed before black extraction decided, as the page painted them: a path from its first
    // construction command to its painting, text by its showing command, images and shadings by
    // theirs. The white square, the clipped-away square and the clip itself are not kept.
    EXPECT_EQ(run.stage->black[0], (std::vector<std::string>{"10 10 m 20 20 l 20 10 l f | F", "(Hi) Tj | F",
                                                             "[(A) -250 (B)] TJ | F", "/Mask Do | F",
                                                             "0 0 m 30 0 l S | S", "1 1 3 3 re B | Fs"}));
    EXPECT_EQ(run.stage->colored[0],
              (std::vector<std::string>{"/Im1 Do | fs", "/Sh1 sh | fs", "70 70 5 5 re f | f"}));
}

TEST(ColorPatchingStage, ARangeKeepsWhatWasSetLastOfEitherEndBesideItsFlags) {
    // The setters as two independent fields would answer: each sets its own end and leaves the
    // other where it was, in any order, also an end before the beginning (which the rewrite
    // refuses), and neither disturbs the colour flags beside them.
    uint8_t bytes[64] = {};
    const uint8_t* none = nullptr;
    struct Step {
        bool begin; // else the end
        int at;     // an index into bytes, -1 for null
    };
    const std::vector<std::vector<Step>> cases = {
        {{true, 3}, {false, 18}},
        {{false, 18}, {true, 3}},
        {{true, 20}, {false, 5}},
        {{false, 63}, {true, 0}},
        {{true, 7}},
        {{false, 9}},
        {{true, 7}, {true, 40}},
        {{true, 7}, {false, 30}, {true, 31}, {false, -1}},
        {{true, 12}, {false, 12}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        for (int flags = 0; flags < 4; ++flags) {
            SCOPED_TRACE(testing::Message() << "case " << c << " flags " << flags);
            APDFObjectColorInfo info{APDFAutoType<APDFGraphicObject>()};
            const uint8_t* begin = none;
            const uint8_t* end = none;
            if (flags & 1)
                info.SetFillBlack(true);
            if (flags & 2) {
                info.SetStrokeBlack(true);
                info.ReplaceStroke();
            }
            for (const Step& step : cases[c]) {
                const uint8_t* at = step.at < 0 ? none : bytes + step.at;
                (step.begin ? begin : end) = at;
                if (step.begin)
                    info.SetBegin(at);
                else
                    info.SetEnd(at);
            }
            EXPECT_EQ(info.GetBegin(), begin);
            EXPECT_EQ(info.GetEnd(), end);
            APDFObjectColorInfo both = info;
            both.SetRange(end, begin);
            EXPECT_EQ(both.GetBegin(), end);
            EXPECT_EQ(both.GetEnd(), begin);
            EXPECT_EQ(both.IsFillBlack(), info.IsFillBlack());
            const APDFObjectColorInfo copy = info;
            EXPECT_EQ(copy.GetBegin(), begin);
            EXPECT_EQ(copy.GetEnd(), end);
            EXPECT_EQ(info.IsFillBlack(), (flags & 1) != 0);
            // A replaced stroke counts as coloured.
            EXPECT_EQ(info.IsStrokeBlack(), false);
            EXPECT_EQ(info.APDFEntityColorInfo::IsStrokeReplaced(), (flags & 2) != 0);
            EXPECT_EQ(info.IsStrokeReplaced(), false) << "no object paints the stroke";
            EXPECT_EQ(info.IsFillColored(), false);
            EXPECT_EQ(info.IsStrokeColored(), (flags & 2) != 0);
        }
    }
    // A range no content can have is refused, not cut short.
    APDFObjectColorInfo far{APDFAutoType<APDFGraphicObject>()};
    far.SetBegin(bytes);
    far.SetEnd(bytes + 4);
    const uint8_t* distant =
        reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(bytes) + (uintptr_t(1) << 50));
    EXPECT_THROW(far.SetEnd(distant), AQVInternalException);
    EXPECT_EQ(far.GetEnd(), bytes + 4);
}

TEST(ColorPatchingStage, APageWithNothingReplacedIsLeftAsItWas) {
    const std::string pdf = PagesPdf({{"0 g BT /F1 10 Tf 10 10 Td (black text) Tj ET 0 0 5 5 re f"}});
    StageRun run = RunStage(pdf, "QVSmartBlackExtraction=true");
    EXPECT_EQ(run.written, pdf);
}

TEST(ColorPatchingStage, AStrokeInRGBIsSelectedAgainAfterIt) {
    StageRun run = RunStage(PagesPdf({{"0 0 0 RG 3 w 0 0 m 50 50 l S"}}),
                            "QVReduceKChannel=true QVBlackColorReplacement=FF0000");
    EXPECT_EQ(QpdfStream(run.written, ContentObject(0)),
              "0 0 0 RG 3 w 1.000000 0.000000 0.000000 RG  0 0 m 50 50 l S /DeviceRGB CS 0 0 0 SCN ");
}

TEST(ColorPatchingStage, ALongColourSpaceNameIsSelectedAgainWhole) {
    const std::string name = "CS" + std::string(100, 'x');
    StageRun run = RunStage(
        PagesPdf({{"/" + name + " cs 0 sc 0 0 10 10 re f", "/ColorSpace << /" + name + " /DeviceGray >>"}}),
        "QVReduceKChannel=true QVBlackColorReplacement=FF0000");
    EXPECT_EQ(QpdfStream(run.written, ContentObject(0)),
              "/" + name + " cs 0 sc 1.000000 0.000000 0.000000 rg  0 0 10 10 re f /" + name + " cs 0 scn ");
}

TEST(ColorPatchingStage, ALaterRegistrationOfTheSameObjectTakesThePlace) {
    contenttest::TestFile file(contenttest::PageFile("0 g 0 0 10 10 re f"));
    APDFAutoType<APDFDrawableContent> content = contenttest::ContentOf(file, 4, {});
    APDFAutoType<APDFColorPatchingHelper> stage = APDFAutoType<RecordingStage>::Create();
    ASSERT_TRUE(stage->Init(JobInfo("QVReduceKChannel=true")));
    APDFAutoType<APDFPathObject> path = APDFAutoType<APDFPathObject>::Create();
    path->SetContent(content);
    path->SetFillColor(APDFColorValue(1, std::vector<double>{0.0}.data(), 1.0));
    const uint8_t* bytes = CFDataGetBytePtr(content->GetDecodedData().Get());
    APDFObjectColorInfo first{APDFAutoType<APDFGraphicObject>(path)}, second = first;
    first.SetBegin(bytes + 3);
    first.SetEnd(bytes + 18);
    first.SetFillBlack(true);
    second.SetBegin(bytes + 3);
    second.SetEnd(bytes + 18);
    second.SetFillBlack(true);
    second.ReplaceFill();
    stage->RegisterColorInfo(first);
    stage->RegisterColorInfo(second);
    ASSERT_EQ(stage->GetRegisteredInfos().size(), 1u);
    const APDFColorPatchingHelper::InfoSet& infos = stage->GetRegisteredInfos().begin()->second;
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos.begin()->IsFillReplaced());
    EXPECT_EQ(stage->GetStreamsToPatch().size(), 1u);
}

TEST(ColorPatchingStage, ACompactedInfoAnswersAsItsObjectAndSharesEqualPaints) {
    contenttest::TestFile file(contenttest::PageFile("0 g 0 0 10 10 re f"));
    APDFAutoType<APDFDrawableContent> content = contenttest::ContentOf(file, 4, {});
    auto path = [&](double gray, const char* space, bool stroked) {
        APDFAutoType<APDFPathObject> p = APDFAutoType<APDFPathObject>::Create();
        p->SetContent(content);
        p->MoveTo(CGPointMake(1, 2));
        p->LineTo(CGPointMake(4, 8));
        p->SetFillColor(APDFColorValue(1, &gray, 0.5));
        p->SetFillColorSpaceName(space);
        if (stroked) {
            const double rgb[3] = {0.25, 0.5, 0.75};
            p->SetStrokeColor(APDFColorValue(3, rgb, 1.0));
            p->SetStrokeColorSpaceName("DeviceRGB");
        }
        return p;
    };
    const std::vector<APDFAutoType<APDFPathObject>> paths = {
        path(0.0, "DeviceGray", false), path(0.0, "DeviceGray", false), path(0.0, "G", false),
        path(0.5, "DeviceGray", false), path(0.0, "DeviceGray", true)};
    APDFObjectColorInfo::PaintCache paints;
    std::vector<APDFObjectColorInfo> infos;
    for (const APDFAutoType<APDFPathObject>& p : paths) {
        infos.emplace_back(APDFAutoType<APDFGraphicObject>(p));
        infos.back().SetFillBlack(true);
        infos.back().ReplaceFill();
        infos.back().Compact(paints);
    }
    // The first two paint alike; the others differ by space, colour or a stroke.
    EXPECT_EQ(paints.size(), 4u);
    for (size_t i = 0; i < paths.size(); ++i) {
        const APDFObjectColorInfo& info = infos[i];
        APDFPathObject& p = *paths[i];
        EXPECT_FALSE(info.GetObject());
        // The object's area, kept as its rectangle: the same coordinates bit for bit, and the same
        // answers to the overlap test.
        const CGRect kept = info.GetArea()->GetBounds(), made = p.GetArea()->GetBounds();
        EXPECT_EQ(std::memcmp(&kept, &made, sizeof kept), 0);
        EXPECT_TRUE(info.HasUsableArea());
        const CGRect bounds = info.GetAreaBounds();
        EXPECT_EQ(std::memcmp(&kept, &bounds, sizeof kept), 0);
        // A stroke widens the box by half the line width.
        const double half = p.HasStrokeColor() ? 0.5 : 0.0;
        EXPECT_TRUE(CGRectEqualToRect(info.GetArea()->GetBounds(),
                                      CGRectMake(1 - half, 2 - half, 3 + 2 * half, 6 + 2 * half)));
        EXPECT_EQ(info.GetContent().Get(), content.Get());
        EXPECT_TRUE(info.HasFillColor());
        EXPECT_EQ(info.HasStrokeColor(), p.HasStrokeColor());
        EXPECT_TRUE(info.IsFillReplaced());
        EXPECT_FALSE(info.IsStrokeReplaced());
        EXPECT_EQ(info.GetFillColorSpaceName(), p.GetFillColorSpaceName());
        EXPECT_EQ(info.GetStrokeColorSpaceName(), p.GetStrokeColorSpaceName());
        EXPECT_EQ(info.GetFillColor().ToVector(), p.GetFillColor().ToVector());
        EXPECT_EQ(info.GetFillColor().GetAlpha(), 0.5);
        EXPECT_EQ(info.GetStrokeColor().ToVector(), p.GetStrokeColor().ToVector());
    }
    // Nothing of the object is needed any more: the info keeps the area and content alive.
    APDFObjectColorInfo kept = infos[4];
    infos.clear();
    EXPECT_EQ(kept.GetStrokeColor().GetCount(), 3u);
    EXPECT_EQ(kept.GetContent().Get(), content.Get());
}

TEST(ColorPatchingStage, CompactedInfosMeetWhereTheirObjectsAreasMeet) {
    // Filled paths keep a rectangle, a stroked polyline a compound of its segments' boxes: every pair
    // of them, compacted, meets as the objects' own areas do, touching edges and tolerances included.
    auto path = [](std::vector<CGPoint> points, bool filled) {
        APDFAutoType<APDFPathObject> p = APDFAutoType<APDFPathObject>::Create();
        p->MoveTo(points.front());
        for (size_t i = 1; i < points.size(); ++i)
            p->LineTo(points[i]);
        const double gray = 0.0;
        if (filled)
            p->SetFillColor(APDFColorValue(1, &gray, 1.0));
        else
            p->SetStrokeColor(APDFColorValue(1, &gray, 1.0));
        p->SetLineWidth(0.0);
        return p;
    };
    const std::vector<APDFAutoType<APDFPathObject>> paths = {
        path({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true),
        path({{10, 0}, {20, 0}, {20, 10}, {10, 10}}, true),   // touches the first
        path({{10.25, 20}, {30, 20}, {30, 30}}, true),        // a quarter beyond its corner
        path({{0, 15}, {15, 15}, {15, 40}}, false),           // an L: its corner box is empty
        path({{3, 30}, {4, 31}, {5, 30}}, false),             // inside the L's bounds only
        path({{5, 5}, {5.5, 5}, {5.5, 5.5}, {5, 5.5}}, true), // inside the first
    };
    APDFObjectColorInfo::PaintCache paints;
    std::vector<APDFObjectColorInfo> infos;
    for (const APDFAutoType<APDFPathObject>& p : paths) {
        infos.emplace_back(APDFAutoType<APDFGraphicObject>(p));
        infos.back().Compact(paints);
    }
    for (double t : {0.0, 0.25, 0.5}) {
        for (size_t a = 0; a < paths.size(); ++a)
            for (size_t b = 0; b < paths.size(); ++b) {
                if (a == b)
                    continue;
                const bool expected = paths[a]->GetArea()->IntersectsArea(paths[b]->GetArea(), t);
                EXPECT_EQ(infos[a].AreaIntersects(infos[b], t), expected) << a << " " << b << " " << t;
            }
    }
    // The rectangle kinds really were kept as rectangles, the polylines as their own compound.
    EXPECT_FALSE(dynamic_cast<APDFCompoundArea*>(infos[0].GetArea().Get()));
    EXPECT_EQ(infos[3].GetArea().Get(), paths[3]->GetArea().Get());
}

TEST(ColorPatchingStage, RangesOutsideTheBytesOrOutOfOrderAreRefused) {
    contenttest::TestFile file(contenttest::PageFile("0 g 0 0 10 10 re f 0 0 5 5 re f"));
    APDFAutoType<APDFDrawableContent> content = contenttest::ContentOf(file, 4, {});
    APDFAutoType<APDFColorPatchingHelper> stage = APDFAutoType<RecordingStage>::Create();
    ASSERT_TRUE(stage->Init(JobInfo("QVReduceKChannel=true QVBlackColorReplacement=FF0000")));
    APDFAutoType<APDFPathObject> path = APDFAutoType<APDFPathObject>::Create();
    path->SetFillColor(APDFColorValue(1, std::vector<double>{0.0}.data(), 1.0));
    path->SetFillColorSpaceName("DeviceGray");
    CFDataRef data = content->GetDecodedData().Get();
    const uint8_t* bytes = CFDataGetBytePtr(data);
    const uint64_t length = uint64_t(CFDataGetLength(data));
    auto info = [&](uint64_t begin, uint64_t end) {
        APDFObjectColorInfo i{APDFAutoType<APDFGraphicObject>(path)};
        i.SetBegin(bytes + begin);
        i.SetEnd(bytes + end);
        i.SetFillBlack(true);
        i.ReplaceFill();
        return i;
    };
    const uint8_t other[4] = {};
    APDFObjectColorInfo elsewhere = info(0, 1);
    elsewhere.SetBegin(other);
    elsewhere.SetEnd(other + 2);
    const std::vector<std::vector<APDFObjectColorInfo>> refused = {
        {info(3, length + 1)},
        {info(3, 18), info(10, 20)},
        {elsewhere},
    };
    for (const std::vector<APDFObjectColorInfo>& set : refused) {
        APDFColorPatchingHelper::InfoSet infos(set.begin(), set.end());
        EXPECT_THROW(stage->BuildPatchedContent(data, infos), AQVInternalException);
    }
    // Ranges that end at the last byte and follow each other directly are fine.
    APDFColorPatchingHelper::InfoSet fine = {info(3, 18), info(18, length)};
    const TPDFCFHolder<CFDataRef> patched = stage->BuildPatchedContent(data, fine);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(patched.Get())),
                    size_t(CFDataGetLength(patched.Get()))),
        "0 g 1.000000 0.000000 0.000000 rg  0 0 10 10 re f /DeviceGray cs 0 scn  1.000000 0.000000 0.000000 "
        "rg  0 0 "
        "5 5 re f /DeviceGray cs 0 scn ");
}

TEST(ColorPatchingStage, ObjectsDoNotNest) {
    // A tracker of its own begins one object inside another; the stage refuses it, and ends without
    // an open object are refused too.
    class Nester : public APDFObjectTracker {
    public:
        void RegisterCommands() override { Register(APDFContentBuilder::kPageMode, "BX", &Nester::OnNest); }
        bool OnNest(const APDFAutoType<APDFCommandData>&) {
            APDFAutoType<APDFGraphicObject> object = APDFAutoType<APDFPathObject>::Create();
            GetHandler()->BeginObject(object);
            try {
                GetHandler()->BeginObject(object);
            } catch (const AQVInternalException&) {
                ++refused;
            }
            GetHandler()->CancelObject();
            try {
                GetHandler()->EndObject(object);
            } catch (const AQVInternalException&) {
                ++refused;
            }
            return true;
        }
        int refused = 0;
    };
    pdftest::TestDocument document(PagesPdf({{"BX"}}));
    APDFAutoType<RecordingStage> stage = APDFAutoType<RecordingStage>::Create();
    ASSERT_TRUE(stage->Init(JobInfo("QVReduceKChannel=true")));
    APDFGraphicsProcessor processor;
    ASSERT_TRUE(processor.AddHelper(stage));
    APDFAutoType<Nester> nester = APDFAutoType<Nester>::Create();
    ASSERT_TRUE(nester->Attach(stage.Get(), processor.GetContentBuilder().Get()));
    processor.Process(document.document);
    EXPECT_EQ(nester->refused, 2);
}

// ---- failing pages

TEST(ColorPatchingStage, AFailedPageLeavesNothingForTheNextPage) {
    // Page 1 fails after its first fill was registered; page 2 leaves a path open when a command
    // fails inside it; page 3 is whole.
    const std::string first = "0 g 0 0 50 50 re f 12 Tf 0 0 10 10 re f";
    const std::string second = "0 g 0 0 30 30 re f 0 0 m 10 l S";
    const std::string third = "0 g\n5 5 20 20 re f";
    StageRun run = RunStage(PagesPdf({{first}, {second}, {third}}),
                            "QVReduceKChannel=true QVBlackColorReplacement=FF0000");
    EXPECT_EQ(run.stage->pagesGivenUp, 2);
    EXPECT_EQ(run.stage->pagesEnded, 1);
    EXPECT_EQ(QpdfStream(run.written, ContentObject(0)), first);
    EXPECT_EQ(QpdfStream(run.written, ContentObject(1)), second);
    EXPECT_EQ(QpdfStream(run.written, ContentObject(2)),
              "0 g 1.000000 0.000000 0.000000 rg \n5 5 20 20 re f /DeviceGray cs 0 scn ");
    EXPECT_EQ(run.stage->colored, (std::vector<std::vector<std::string>>{{"5 5 20 20 re f | fR"}}));
}

namespace {

// Fails the rewrite of the first stream it is asked to patch, once.
class FailingPatchStage : public RecordingStage {
public:
    void PatchContent(const APDFAutoType<APDFDrawableContent>& content) override {
        if (patches++ == failAt)
            throw AQVInternalException();
        RecordingStage::PatchContent(content);
    }
    int patches = 0, failAt = 1;
};

} // namespace

TEST(ColorPatchingStage, AFailedPageEndEmptiesThePageState) {
    // Page 1 draws the form (stream 100) and its own content: the form is rewritten first (lower
    // number? no: the page content is 11), then the failure; nothing of page 1 may reach page 2.
    const std::string form =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << >> /Length 18 "
        ">>\nstream\n0 g 0 0 40 40 re f\nendstream";
    const std::string page1 = "0 g 0 0 10 10 re f /Fm1 Do";
    const std::string page2 = "0 g\n1 1 2 2 re f";
    pdftest::TestDocument document(
        PagesPdf({{page1, "/XObject << /Fm1 100 0 R >>"}, {page2}}, {{100, form}}));
    APDFAutoType<FailingPatchStage> stage = APDFAutoType<FailingPatchStage>::Create();
    ASSERT_TRUE(stage->Init(JobInfo("QVReduceKChannel=true QVBlackColorReplacement=FF0000")));
    {
        APDFGraphicsProcessor processor;
        ASSERT_TRUE(processor.AddHelper(stage));
        processor.Process(document.document);
    }
    EXPECT_TRUE(stage->GetRegisteredInfos().empty());
    EXPECT_TRUE(stage->GetStreamsToPatch().empty());
    EXPECT_TRUE(stage->GetColorObjects().empty());
    EXPECT_TRUE(stage->GetBlackObjects().empty());
    EXPECT_EQ(stage->GetOpenObjectStart(), nullptr);
    EXPECT_EQ(stage->pagesGivenUp, 1);
    const std::string written = pdftest::Write(document.document);
    // The page content (11) was rewritten before the form's rewrite failed; it stays rewritten.
    EXPECT_EQ(QpdfStream(written, ContentObject(0)),
              "0 g 1.000000 0.000000 0.000000 rg  0 0 10 10 re f /DeviceGray cs 0 scn  /Fm1 Do");
    EXPECT_EQ(QpdfStream(written, 100), "0 g 0 0 40 40 re f");
    EXPECT_EQ(QpdfStream(written, ContentObject(1)),
              "0 g 1.000000 0.000000 0.000000 rg \n1 1 2 2 re f /DeviceGray cs 0 scn ");
}

TEST(ColorPatchingStage, AStreamRunTwiceOnAPageIsRewrittenOnce) {
    // Hexadecimal-coded streams are decoded again for every run: the same bytes at other addresses.
    auto hex = [](const std::string& text) {
        std::string out;
        char digits[3];
        for (unsigned char c : text) {
            std::snprintf(digits, sizeof digits, "%02X", c);
            out += digits;
        }
        return out + ">";
    };
    const std::string body = "0 g 0 0 20 20 re f";
    const std::string encoded = hex(body);
    const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << >> /Filter "
                             "/ASCIIHexDecode /Length " +
                             std::to_string(encoded.size()) + " >>\nstream\n" + encoded + "\nendstream";
    const std::string page = "q 1 0 0 1 100 100 cm /Fm1 Do Q /Fm1 Do";
    StageRun run = RunStage(PagesPdf({{page, "/XObject << /Fm1 100 0 R >>"}}, {{100, form}}),
                            "QVReduceKChannel=true QVBlackColorReplacement=FF0000");
    // The form is the page's own copy, rewritten once; the form itself stays for other pages.
    const int copy = XObjectOfPage(run.written, 10, "Fm1");
    EXPECT_GT(copy, 100);
    EXPECT_EQ(QpdfStream(run.written, copy),
              "0 g 1.000000 0.000000 0.000000 rg  0 0 20 20 re f /DeviceGray cs 0 scn ");
    EXPECT_EQ(QpdfStream(run.written, 100), body);
    EXPECT_EQ(QpdfStream(run.written, ContentObject(0)), page);

    // A page that lists one content stream twice.
    const std::string listed = pdftest::BuildPdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents [4 0 R 4 0 R] >>"},
        {4, "<< /Filter /ASCIIHexDecode /Length " + std::to_string(encoded.size()) + " >>\nstream\n" +
                encoded + "\nendstream"},
    });
    StageRun twice = RunStage(listed, "QVReduceKChannel=true QVBlackColorReplacement=FF0000");
    EXPECT_EQ(QpdfStream(twice.written, 4),
              "0 g 1.000000 0.000000 0.000000 rg  0 0 20 20 re f /DeviceGray cs 0 scn ");
}

namespace {

// Every record a page filed, in full: its commands and flags, its area's bits, its paint and
// content, and which paint entry it shares (numbered by first use). The general route files the
// path object; the other takes plain filled rectangles as their facts where the stage allows it.
class RouteStage : public APDFColorPatchingHelper {
public:
    bool general = false;
    int rectangles = 0;
    std::vector<std::string> records;

    bool TakesFilledRectangles() override {
        return !general && APDFColorPatchingHelper::TakesFilledRectangles();
    }
    void EndFilledRectangle(const CGRect& area, const APDFAutoType<APDFDrawableContent>& content,
                            const std::string& fillSpace, const APDFColorValue& fillColor) override {
        ++rectangles;
        APDFColorPatchingHelper::EndFilledRectangle(area, content, fillSpace, fillColor);
    }
    void PageEnded() override {
        std::map<const void*, size_t> paints;
        auto bits = [](const double* values, size_t count) {
            std::string text;
            for (size_t i = 0; i < count; ++i) {
                char word[24];
                uint64_t b;
                std::memcpy(&b, &values[i], sizeof b);
                std::snprintf(word, sizeof word, " %016llx", static_cast<unsigned long long>(b));
                text += word;
            }
            return text;
        };
        for (const ColorInfoList* list : {&GetBlackObjects(), &GetColorObjects()})
            for (const APDFObjectColorInfo& info : *list) {
                std::string record = (list == &GetBlackObjects() ? "black " : "colour ") + Describe(info);
                if (info.HasUsableArea()) {
                    const CGRect r = info.GetAreaBounds();
                    const double edges[4] = {r.origin.x, r.origin.y, r.size.width, r.size.height};
                    record += " area" + bits(edges, 4);
                }
                const APDFColorValue& fill = info.GetFillColor();
                const APDFColorValue& stroke = info.GetStrokeColor();
                record += std::string(" fill ") + (info.HasFillColor() ? "yes " : "no ") +
                          info.GetFillColorSpaceName() + bits(fill.GetComponents(), fill.GetCount() + 1);
                record += std::string(" stroke ") + (info.HasStrokeColor() ? "yes " : "no ") +
                          info.GetStrokeColorSpaceName() +
                          bits(stroke.GetComponents(), stroke.GetCount() + 1);
                const auto [entry, added] = paints.try_emplace(&fill, paints.size());
                record += " paint " + std::to_string(entry->second) + " content " +
                          std::to_string(info.GetContent()->GetReference().GetNumber());
                records.push_back(record);
            }
        records.push_back("page end");
        APDFColorPatchingHelper::PageEnded();
    }
};

APDFAutoType<RouteStage> RunRoute(const std::string& pdf, const std::string& options, bool general) {
    pdftest::TestDocument document(pdf);
    APDFAutoType<RouteStage> stage = APDFAutoType<RouteStage>::Create();
    stage->general = general;
    EXPECT_TRUE(stage->Init(JobInfo(options)));
    APDFGraphicsProcessor processor;
    EXPECT_TRUE(processor.AddHelper(stage));
    processor.Process(document.document);
    return stage;
}

} // namespace

TEST(ColorPatchingStage, APlainFilledRectangleIsFiledAsItsPathObjectIs) {
    // A coordinate beyond 2^1000 takes the path's general arithmetic.
    const std::string huge = "1" + std::string(310, '0');
    const std::vector<std::string> pages = {
        // Black, coloured and white fills in every kind of space, shared and new paints.
        "0 g 10 10 20 30 re f 1 0 0 rg 15 15 20 20 re f 0 g 40 40 5 5 re f* 1 g 0 0 9 9 re F "
        "0 0 0 1 k 50 50 8 8 re f /DeviceRGB cs 0 0 0 scn 60 60 4 4 re f 0.5 g 70 70 3 3 re f "
        "/DeviceCMYK cs 0.2 0.3 0 0 sc 72 72 9 9 re f 0 g 11 11 2 2 re f",
        // Negative and zero sizes, fractions, a negative zero and a huge corner.
        "0 g 50 50 -20 -10 re f 5 5 0 0 re f 1 0 0 rg 0.1 0.2 0.3 0.7 re f 0 g -0.0 -0.0 5 5 re f -3 -4 7 8 "
        "re f "
        "0 g 1 1 " +
            huge + " 1 re f 1 0 0 rg 2 2 1 " + huge + " re f",
        // Under matrices: rotated, flipped, scaled; restored after.
        "q 0.5 0.3 -0.3 0.5 10 20 cm 0 g 0 0 10 10 re f 1 0 0 rg 5 5 10 10 re f Q "
        "q -1 0 0 -1 200 200 cm 0 g 10 10 30 5 re f Q q 3 0 0 0.25 0 0 cm 0 g 1 1 2 2 re f Q 0 g 1 1 1 1 re "
        "f",
        // Clipped, stroked, grown paths, a colour with no components and one of too many: the general
        // route for those, the plain one again after.
        "q 0 0 100 100 re W n 0 g 10 10 5 5 re f 95 95 10 10 re f 1 0 0 rg 12 12 5 5 re f Q 0 g 20 20 5 5 re "
        "f "
        "0 g 1 0 0 RG 30 30 5 5 re B 30 30 5 5 re S 30 30 5 5 re 40 40 m 45 45 l f 50 50 m 1 1 5 5 re f "
        "1 1 5 5 re 2 2 3 3 re f q 10 10 50 50 re W f Q 6 6 2 2 re n 7 7 2 2 re h f "
        "/DeviceGray cs 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 sc 3 3 3 3 re f 0 g 4 4 4 4 re f",
        // A form drawn twice, by the page and by itself at another place.
        "0 g 0 0 5 5 re f /Fm1 Do q 1 0 0 1 50 50 cm /Fm1 Do Q 1 0 0 rg 2 2 5 5 re f"};
    std::vector<PageSpec> specs;
    for (const std::string& content : pages)
        specs.emplace_back(content, "/XObject << /Fm1 100 0 R >>");
    const std::string form = "0 g 1 1 3 3 re f 1 0 0 rg 2 2 3 3 re f 0 0 1 rg 8 8 1 1 re f";
    const std::string pdf =
        PagesPdf(specs, {{100, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length " +
                                   std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream"}});
    for (const char* options :
         {"QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000",
          "QVSmartBlackExtraction=true QVReduceKChannel=true QVBlackColorReplacement=FF0000",
          "QVReduceKChannel=true"}) {
        SCOPED_TRACE(options);
        const APDFAutoType<RouteStage> plain = RunRoute(pdf, options, false);
        const APDFAutoType<RouteStage> general = RunRoute(pdf, options, true);
        EXPECT_EQ(general->rectangles, 0);
        // Only black extraction alone reads no path object; forms are clipped by their box.
        if (std::string(options).find("ReduceK") == std::string::npos)
            EXPECT_EQ(plain->rectangles, 23);
        else
            EXPECT_EQ(plain->rectangles, 0);
        ASSERT_EQ(plain->records.size(), general->records.size());
        EXPECT_GE(plain->records.size(), 40u);
        for (size_t i = 0; i < plain->records.size(); ++i)
            EXPECT_EQ(plain->records[i], general->records[i]) << "record " << i;
    }
}
