// The reduced black channel and black extraction: what each replaces, in tables of pages, and black
// extraction's walk against every pair compared one by one, on random pages.

#include "AColorPatchingAnalyzer.h"
#include "AReduceKChannelAnalyzer.h"
#include "patching_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace patchtest;
using Lines = std::vector<std::string>;

// One row of a table: a page's content and what should have become of its black objects. Text in
// the expectations ends in F for a black fill left alone and fR for a repainted one, S and sr for
// strokes.
struct Case {
    const char* what;
    std::string content;
    Lines replaced;  // the registered infos after the analyzers decided, in content order
    Lines blackLeft; // the black objects that keep their black
    std::string options = "";
};

const std::string kImage = "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8 /Length 4 >>\nstream\n\x10\x80\x80\xf0\nendstream";
const std::string kMask = "<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /Length 1 "
                          ">>\nstream\n\x0f\nendstream";
// The blend runs from x 0 to 1 and is not extended, yet the row with black over a shading expects
// a rectangle at x 10 to be repainted. What counts there is the clipped area, not the band that
// gets colour.
const std::string kShading =
    "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType 2 "
    "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
// The object numbers must match those under which Check adds the three objects to the PDF.
const std::string kResources = "/XObject << /Im1 100 0 R /Mask 101 0 R >> /Shading << /Sh1 102 0 R >>";

// Builds a one-page PDF from the row, runs the stage with the table's options followed by the
// row's own, and compares the records of page 0.
void Check(const Case& c, const std::string& options) {
    SCOPED_TRACE(c.what);
    StageRun run =
        RunStage(PagesPdf({{c.content, kResources}}, {{100, kImage}, {101, kMask}, {102, kShading}}),
                 options + " " + c.options);
    // Stops before the per-page records are indexed. It leaves only Check, so the remaining rows
    // still run.
    ASSERT_EQ(run.stage->pagesEnded, 1);
    EXPECT_EQ(run.stage->replaced[0], c.replaced);
    // The remaining black is read from blackLeft when something was replaced and from black
    // otherwise, so a row that expects no replacement lists all the page's black objects.
    if (!c.replaced.empty())
        EXPECT_EQ(run.stage->blackLeft[0], c.blackLeft);
    else
        EXPECT_EQ(run.stage->black[0], c.blackLeft);
}

} // namespace

// Rows come in pairs on both sides of a limit: width 1 stays black and 1.5 is repainted, 24 point
// stays and 25 is repainted. A path that is both filled and stroked is judged per part, so it can
// appear in both lists.
TEST(ReduceKChannel, WhatIsRepaintedAndWhatStaysBlack) {
    const std::string text = "0 g BT /F1 %s Tf %s (Hi) Tj ET";
    auto textCase = [&](const char* size, const char* placing) {
        char content[128];
        std::snprintf(content, sizeof content, text.c_str(), size, placing);
        return std::string(content);
    };
    // Sizes are measured after the transformation: width 1 scaled by 2 counts as 2 and is
    // repainted. The skewed 20 point row needs a measure above 24; the length of the skewed
    // vertical vector alone, 20 × √1.25 ≈ 22.4, would leave that text black.
    const Case cases[] = {
        {"a hairline black fill", "0 g 0 0 0.1 50 re f", {"0 0 0.1 50 re f | fR"}, {}},
        {"a stroke of width 1", "0 G 1 w 0 0 m 50 0 l S", {}, {"0 0 m 50 0 l S | S"}},
        {"a stroke of width 1.5", "0 G 1.5 w 0 0 m 50 0 l S", {"0 0 m 50 0 l S | sr"}, {}},
        {"width 1 scaled by 2", "2 0 0 2 0 0 cm 0 G 1 w 0 0 m 50 0 l S", {"0 0 m 50 0 l S | sr"}, {}},
        {"24 point text", textCase("24", "10 10 Td"), {}, {"(Hi) Tj | F"}},
        {"25 point text", textCase("25", "10 10 Td"), {"(Hi) Tj | fR"}, {}},
        {"mirrored 25 point text", textCase("25", "-1 0 0 1 100 10 Tm"), {"(Hi) Tj | fR"}, {}},
        {"flipped 24 point text", textCase("24", "1 0 0 -1 10 100 Tm"), {}, {"(Hi) Tj | F"}},
        {"skewed 20 point text measures 24.5", textCase("20", "1 0 0.5 1 10 10 Tm"), {"(Hi) Tj | fR"}, {}},
        {"skewed 10 point text", textCase("10", "1 0 0.5 1 10 10 Tm"), {}, {"(Hi) Tj | F"}},
        {"a black stencil mask is left", "0 g q 20 0 0 20 0 0 cm /Mask Do Q", {}, {"/Mask Do | F"}},
        {"filled black, stroked thin black",
         "0 g 0 G 1 w 0 0 20 20 re B",
         {"0 0 20 20 re B | SfR"},
         {"0 0 20 20 re B | SfR"}},
        {"text stroked 2 wide", "0 G BT /F1 10 Tf 1 Tr 2 w 10 10 Td (Hi) Tj ET", {"(Hi) Tj | sr"}, {}},
        {"text stroked 1 wide", "0 G BT /F1 10 Tf 1 Tr 1 w 10 10 Td (Hi) Tj ET", {}, {"(Hi) Tj | S"}},
        {"the job's line width",
         "0 G 3 w 0 0 m 50 0 l S",
         {},
         {"0 0 m 50 0 l S | S"},
         "QVReduceKChannelLineWidth=0.05"},
        {"the job's font size",
         textCase("12", "10 10 Td"),
         {"(Hi) Tj | fR"},
         {},
         "QVReduceKChannelFontSize=10"},
        {"colour, images and shadings are not touched",
         "1 0 0 rg 0 0 9 9 re f q 9 0 0 9 0 0 cm /Im1 Do Q q 0 0 9 9 re W n /Sh1 sh Q",
         {},
         {}},
    };
    for (const Case& c : cases)
        Check(c, "QVReduceKChannel=true");
}

TEST(ReduceKChannel, TheRewriteOfAFilledAndStrokedPath) {
    StageRun run = RunStage(PagesPdf({{"0 g 0 G 1 w 0 0 20 20 re B"}}),
                            "QVReduceKChannel=true QVBlackColorReplacement=FF0000");
    // The replacement colour goes directly before the path, and gray 0 is set again after it so
    // that later content still fills in black. The stroke colour is not touched. The comparison is
    // exact, including the two spaces after rg.
    EXPECT_EQ(QpdfStream(run.written, ContentObject(0)),
              "0 g 0 G 1 w 1.000000 0.000000 0.000000 rg  0 0 20 20 re B /DeviceGray cs 0 scn ");
}

// Most rows place black against a red square from 0 to 50: text at 10 lies on it and is repainted,
// text at 100 does not and stays black.
TEST(BlackExtraction, WhatIsRepaintedAndWhatStaysBlack) {
    const std::string red = "1 0 0 rg 0 0 50 50 re f ";
    const std::string hi = "BT /F1 10 Tf 10 10 Td (Hi) Tj ET";
    // In the row with the image, the line starts at 80 and never reaches the image, which ends at
    // 50. It is repainted because the rectangle from 40 to 90 was repainted first and then counts
    // as colour. Paint order plays no part: black drawn before the red square is repainted too.
    // Sharing only the edge at x 50 is no overlap until the accuracy is raised to 1.
    const Case cases[] = {
        {"black text on a white page", "0 g " + hi, {}, {"(Hi) Tj | F"}},
        {"black text over colour", red + "0 g " + hi, {"(Hi) Tj | fR"}, {}},
        {"black text beside colour", red + "0 g BT /F1 10 Tf 100 100 Td (Hi) Tj ET", {}, {"(Hi) Tj | F"}},
        {"a line over a rectangle over an image",
         "q 50 0 0 50 0 0 cm /Im1 Do Q 0 g 40 40 50 50 re f 0 G 2 w 80 80 m 150 150 l S",
         {"40 40 50 50 re f | fR", "80 80 m 150 150 l S | sr"},
         {}},
        {"a black object touching colour at an edge",
         red + "0 g 50 0 50 50 re f",
         {},
         {"50 0 50 50 re f | F"}},
        {"touching within the accuracy",
         red + "0 g 50 0 50 50 re f",
         {"50 0 50 50 re f | fR"},
         {},
         "QVBlackExtractionAccuracy=1"},
        {"black over a shading",
         "q 0 0 60 60 re W n /Sh1 sh Q 0 g 10 10 5 5 re f",
         {"10 10 5 5 re f | fR"},
         {}},
        {"a black stencil mask over colour",
         red + "0 g q 20 0 0 20 0 0 cm /Mask Do Q",
         {"/Mask Do | fR"},
         {}},
        {"a black stencil mask alone", "0 g q 20 0 0 20 0 0 cm /Mask Do Q", {}, {"/Mask Do | F"}},
        {"a clipped-away black object is never compared",
         red + "0 g q 100 100 5 5 re W n 0 0 9 9 re f Q",
         {},
         {}},
        {"black before colour is repainted too",
         "0 g 10 10 5 5 re f " + red + "0 g 100 100 5 5 re f",
         {"10 10 5 5 re f | fR"},
         {"100 100 5 5 re f | F"}},
    };
    for (const Case& c : cases)
        Check(c, "QVSmartBlackExtraction=true");
}

TEST(BlackExtraction, AFillTheReducedChannelRepaintedCountsAsColour) {
    // The reduced channel repaints the fill; the thin line over it stays black for that analyzer,
    // and black extraction repaints it because it meets the repainted fill.
    const Case c = {"both analyzers",
                    "0 g 0 0 50 50 re f 0 G 0.5 w 10 10 m 40 40 l S 0 G 0.5 w 100 100 m 150 150 l S",
                    {"0 0 50 50 re f | fR", "10 10 m 40 40 l S | sr"},
                    {"100 100 m 150 150 l S | S"}};
    // The page paints no colour of its own, so black extraction finds something to compare with
    // only if the reduced channel has already put the repainted fill among the coloured objects.
    Check(c, "QVSmartBlackExtraction=true QVReduceKChannel=true");
}

namespace {

// The analyzer's view of the stage, without a stage: lists and the registrations.
class Lists : public IPDFBlackColorPatchingHelper {
public:
    // Keeps the order of the calls, so the tests check the sequence of repaints as well as their
    // set.
    void RegisterColorInfo(const APDFObjectColorInfo& info) override {
        registered.push_back(info.GetBegin());
    }
    // Both lists are handed out by reference; the analyzer edits them in place and the tests read
    // the result from them.
    ColorInfoList& GetColorObjects() override { return colored; }
    ColorInfoList& GetBlackObjects() override { return black; }
    bool DropsListsAfter(const AColorPatchingAnalyzer&) const override { return drops; }
    ColorInfoList colored, black;
    bool drops = false;
    // By the first byte of their range: compacted infos keep no object.
    std::vector<const uint8_t*> registered;
};

// An info names its object by its range's first byte, at place in content of its own.
APDFObjectColorInfo Rect(double x, double y, double w, double h, bool black, size_t place = 0) {
    // Only addresses in this array matter, as identities. A round creates fewer than 650 objects,
    // so the modulo never gives two of them the same byte.
    static const uint8_t content[4096] = {};
    APDFAutoType<APDFPathObject> path = APDFAutoType<APDFPathObject>::Create();
    path->MoveTo(CGPointMake(x, y));
    path->LineTo(CGPointMake(x + w, y));
    path->LineTo(CGPointMake(x + w, y + h));
    path->LineTo(CGPointMake(x, y + h));
    path->ClosePath();
    path->SetFillColor(APDFColorValue(1, std::vector<double>{black ? 0.0 : 0.5}.data(), 1.0));
    APDFObjectColorInfo info{APDFAutoType<APDFGraphicObject>(path)};
    info.SetRange(content + place % sizeof content, content + place % sizeof content + 1);
    // No stage classifies these objects, so the flag is set by hand and has to agree with the fill
    // colour chosen above.
    if (black)
        info.SetFillBlack(true);
    else
        info.SetFillColored(true);
    return info;
}

} // namespace

TEST(BlackExtraction, TheWalkAgreesWithComparingEveryPair) {
    // The documented walk, written out: for each coloured entry in order (replaced ones appended),
    // every black entry in order is compared; a hit is repainted, registered, appended and leaves the
    // black list. Every other round the analyzer is given the infos compacted as the stage keeps
    // them (their rectangles, no objects); every third round the lists are dropped after it, so only
    // what it registers counts.
    std::mt19937 random(20240601);
    // Rounds 60 on are pages of a few objects, compared pair by pair without the grid.
    size_t smallRegistered = 0;
    for (int round = 0; round < 70; ++round) {
        SCOPED_TRACE(round);
        // The tolerances repeat every four rounds and compaction every two, so 0.5 and 3.0 meet
        // compacted infos while 0 and -0.5 meet infos with objects.
        const double tolerance = std::vector<double>{0.0, 0.5, -0.5, 3.0}[round % 4];
        // Small rounds use a narrower range of positions, as their few objects would otherwise
        // hardly ever overlap.
        std::uniform_real_distribution<double> position(-50, round >= 60 ? 60 : 650), size(0, 25),
            big(100, 700);
        // Declared before the lists so that it outlives the infos compacted with it.
        APDFObjectColorInfo::PaintCache paints; // the compacted infos' paints
        Lists lists;
        // Black objects number 50 to 640 in rounds 0 to 59 and 2 to 11 in rounds 60 to 69.
        const int blackCount = round >= 60 ? round - 58 : 50 + round * 10, coloredCount = 1 + round % 7;
        size_t place = 0;
        for (int i = 0; i < blackCount; ++i) {
            // Some are long bars and a few span the whole page: the grid files those apart.
            const bool wide = i % 17 == 0, bar = i % 5 == 0;
            // Object 0 is wide and a bar, 100 to 700 by 0.5; object 5 is a bar of at most 25 by
            // 0.5; object 17 is 100 to 700 both ways.
            lists.black.push_back(Rect(position(random), position(random), wide ? big(random) : size(random),
                                       bar    ? 0.5
                                       : wide ? big(random)
                                              : size(random),
                                       true, place++));
        }
        for (int i = 0; i < coloredCount; ++i)
            lists.colored.push_back(
                Rect(position(random), position(random), size(random) * 3, size(random) * 3, false, place++));

        // The reference works on its own copy, taken before compaction because it asks the objects
        // for their areas.
        Lists expected = lists;
        // The size is read again on each pass, since repainted entries are appended during the
        // walk and must be compared in their turn. That is how a repaint spreads along a chain of
        // overlaps.
        for (size_t c = 0; c < expected.colored.size(); ++c) {
            const APDFAutoType<APDFArea> area = expected.colored[c].GetObject()->GetArea();
            for (size_t k = 0; k < expected.black.size();) {
                const APDFAutoType<APDFArea> kArea = expected.black[k].GetObject()->GetArea();
                if (kArea->IntersectsArea(area, tolerance)) {
                    // Replacing comes before the append so that the coloured list receives the
                    // entry in its repainted state.
                    expected.black[k].ReplaceBlack();
                    expected.registered.push_back(expected.black[k].GetBegin());
                    expected.colored.push_back(expected.black[k]);
                    // Erasing moves the next black entry to index k, so k advances only after a
                    // miss.
                    expected.black.erase(expected.black.begin() + long(k));
                } else {
                    ++k;
                }
            }
        }

        if (round % 2 == 1) {
            for (APDFObjectColorInfo& info : lists.black)
                info.Compact(paints);
            for (APDFObjectColorInfo& info : lists.colored)
                info.Compact(paints);
            // Proves that compaction dropped the object, so that the round really exercises the
            // rectangles alone.
            ASSERT_FALSE(lists.black.front().GetObject());
        }
        // The bound matters for round 59, which would otherwise drop its lists (59 % 3 is 2) and
        // skip its overlap check below. It also keeps rounds 62, 65 and 68 in the small-page
        // total.
        lists.drops = round % 3 == 2 && round < 59;
        APDFAutoType<AColorPatchingAnalyzer> analyzer = ABlackExtractionAnalyzer::Create(
            &lists,
            JobInfo("QVSmartBlackExtraction=true QVBlackExtractionAccuracy=" + std::to_string(tolerance)));
        ASSERT_TRUE(analyzer);
        analyzer->Analyze();
        // Checked before the lists are considered, so rounds that drop them still verify what was
        // repainted and in which order.
        EXPECT_EQ(lists.registered, expected.registered);
        if (lists.drops)
            continue;
        // Equal sizes are required before indexing. The order must match as well, because appended
        // entries are compared in list order.
        ASSERT_EQ(lists.colored.size(), expected.colored.size());
        for (size_t i = 0; i < lists.colored.size(); ++i) {
            EXPECT_EQ(lists.colored[i].GetBegin(), expected.colored[i].GetBegin());
            EXPECT_EQ(lists.colored[i].IsFillReplaced(), expected.colored[i].IsFillReplaced());
        }
        ASSERT_EQ(lists.black.size(), expected.black.size());
        for (size_t i = 0; i < lists.black.size(); ++i)
            EXPECT_EQ(lists.black[i].GetBegin(), expected.black[i].GetBegin());
        if (round == 59) {
            // Two empty results would agree trivially; this makes sure the largest page, with 640
            // black objects, has real overlaps.
            EXPECT_GT(expected.registered.size(), 10u) << "pages where overlaps chain";
        }
        if (round >= 60)
            smallRegistered += expected.registered.size();
    }
    // Summed over ten rounds, since a single page with two black objects may well have no overlap.
    EXPECT_GT(smallRegistered, 3u) << "small pages where objects overlap";
}

TEST(BlackExtraction, AWholePlaneAreaMeetsEverything) {
    // Text whose font gives no metrics covers the whole plane.
    Lists lists;
    lists.black.push_back(Rect(10, 10, 5, 5, true));
    // Lies far from the first rectangle, so only an area without bounds meets both.
    lists.black.push_back(Rect(1000, 1000, 5, 5, true));
    APDFAutoType<APDFShadingObject> shading = APDFAutoType<APDFShadingObject>::Create();
    // An infinite clip gives the shading a whole-plane area without needing a font.
    shading->SetClipArea(APDFInfiniteArea::Create());
    APDFObjectColorInfo everywhere{APDFAutoType<APDFGraphicObject>(shading)};
    ABlackExtractionAnalyzer::MarkColored(everywhere);
    lists.colored.push_back(everywhere);
    APDFAutoType<AColorPatchingAnalyzer> analyzer =
        ABlackExtractionAnalyzer::Create(&lists, JobInfo("QVSmartBlackExtraction=true"));
    analyzer->Analyze();
    EXPECT_EQ(lists.registered.size(), 2u);
    // Repainted entries must also leave the black list, not merely be registered.
    EXPECT_TRUE(lists.black.empty());
}
