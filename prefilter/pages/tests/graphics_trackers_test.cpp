// The path, image and text trackers: what a stage receives for each painting, with which colours,
// matrix, clip, content and area, and what the trackers refuse.

#include "APDFArrayData.h"
#include "APDFStateTracker.h"
#include "AQVException.h"
#include "content_support.h"
#include "engine_support.h"
#include "graphics_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace graphicstest;
using contenttest::PageFile;
using contenttest::TestFile;
using enginetest::Stream;

// One page through a graphics processor with one collecting stage.
struct Fixture {
    explicit Fixture(std::string bytes, bool images = true, bool paths = true, bool text = true)
        : file(std::move(bytes)), stage(APDFAutoType<CollectingStage>::Create(images, paths, text)) {
        processor.stages.push_back(stage.Get());
        EXPECT_TRUE(processor.AddHelper(stage));
    }
    void Process() { processor.Process(APDFAutoType<APDFDocument>(&file.Document())); }
    // Runs the page's content through the builder directly, so that failures reach the test.
    void Run() {
        APDFAutoType<APDFPage> page = file.Page();
        contenttest::RunPage(*processor.GetContentBuilder(), page);
    }
    APDFGraphicObject& Object(size_t index) {
        EXPECT_LT(index, stage->items.size());
        return *stage->items.at(index).object;
    }
    CGRect Bounds(size_t index) { return Object(index).GetArea()->GetBounds(); }

    TestFile file;
    RecordingProcessor processor;
    APDFAutoType<CollectingStage> stage;
};

void ExpectRect(const CGRect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.origin.x, x, 1e-9) << "x";
    EXPECT_NEAR(r.origin.y, y, 1e-9) << "y";
    EXPECT_NEAR(r.size.width, w, 1e-9) << "width";
    EXPECT_NEAR(r.size.height, h, 1e-9) << "height";
}

bool IsInfinite(const APDFAutoType<APDFArea>& area) {
    return area && std::isinf(area->GetBounds().size.width);
}

// ---- paths

TEST(PathTracker, AStrokedLineCarriesTheStrokeSideOfTheState) {
    Fixture f(PageFile("2 0 0 2 5 5 cm 3 w 0 0 1 RG 10 20 m 30 40 l S"));
    f.Process();
    ASSERT_EQ(f.stage->items.size(), 1u);
    EXPECT_EQ(f.stage->begins, 1);
    EXPECT_EQ(f.stage->ends, 1);
    auto& path = static_cast<APDFPathObject&>(f.Object(0));
    ASSERT_EQ(path.GetSegments().size(), 1u);
    const auto* line = static_cast<APDFLineSegment*>(path.GetSegments()[0].Get());
    EXPECT_EQ(line->GetStart().x, 10);
    EXPECT_EQ(line->GetStart().y, 20);
    EXPECT_EQ(line->GetEnd().x, 30);
    EXPECT_EQ(line->GetEnd().y, 40);
    ASSERT_EQ(path.GetStrokeColor().GetCount(), 3u);
    EXPECT_EQ(path.GetStrokeColor().GetComponents()[2], 1);
    EXPECT_EQ(path.GetStrokeColorSpaceName(), "DeviceRGB");
    EXPECT_FALSE(path.HasFillColor());
    EXPECT_EQ(path.GetLineWidth(), 3);
    EXPECT_EQ(path.GetMatrix().a, 2);
    EXPECT_EQ(path.GetMatrix().tx, 5);
    EXPECT_TRUE(IsInfinite(path.GetClipArea()));
    ASSERT_TRUE(path.GetContent());
    EXPECT_EQ(path.GetContent()->GetReference().GetNumber(), 4u);
    // (10,20)-(30,40) through the matrix is (25,45)-(65,85), widened by 1.5 x 2 = 3 each way.
    ExpectRect(f.Bounds(0), 22, 42, 46, 46);
}

TEST(PathTracker, PaintingOperatorsTable) {
    struct Case {
        const char* content;
        bool fill, stroke;
        size_t segments;
    };
    const Case cases[] = {
        {"10 10 50 20 re f", true, false, 4},
        {"10 10 50 20 re F", true, false, 4},
        {"10 10 50 20 re f*", true, false, 4},
        {"0 0 m 10 0 l 10 10 l S", false, true, 2},
        {"0 0 m 10 0 l 10 10 l s", false, true, 3},
        {"0 0 m 10 0 l 10 10 l B", true, true, 2},
        {"0 0 m 10 0 l 10 10 l B*", true, true, 2},
        {"0 0 m 10 0 l 10 10 l b", true, true, 3},
        {"0 0 m 10 0 l 10 10 l b*", true, true, 3},
        {"0 0 m 10 0 l 10 10 l n", false, false, 2},
        {"0 0 m 10 0 l 10 10 l h f", true, false, 3},
        {"0 0 m 10 10 20 10 30 0 c 40 10 50 0 v 60 10 70 0 y S", false, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Fixture f(PageFile(std::string("0.5 g 1 0 0 RG ") + c.content));
        f.Process();
        ASSERT_EQ(f.stage->items.size(), 1u);
        auto& path = static_cast<APDFPathObject&>(f.Object(0));
        EXPECT_EQ(path.HasFillColor(), c.fill);
        EXPECT_EQ(path.HasStrokeColor(), c.stroke);
        EXPECT_EQ(path.GetSegments().size(), c.segments);
        EXPECT_EQ(path.GetFillColorSpaceName(), c.fill ? "DeviceGray" : "");
        EXPECT_EQ(path.GetStrokeColorSpaceName(), c.stroke ? "DeviceRGB" : "");
        // Only a painted path keeps the clip.
        EXPECT_EQ(bool(path.GetClipArea()), c.fill || c.stroke);
    }
}

TEST(PathTracker, RectanglesCloseToTheRecordedStart) {
    // Alone: four segments, the fourth back to the corner.
    Fixture alone(PageFile("10 20 30 40 re f"));
    alone.Process();
    ASSERT_EQ(alone.stage->items.size(), 1u);
    auto& rect = static_cast<APDFPathObject&>(alone.Object(0));
    ASSERT_EQ(rect.GetSegments().size(), 4u);
    const auto* fourth = static_cast<APDFLineSegment*>(rect.GetSegments()[3].Get());
    EXPECT_EQ(fourth->GetEnd().x, 10);
    EXPECT_EQ(fourth->GetEnd().y, 20);
    ExpectRect(alone.Bounds(0), 10, 20, 30, 40);
    // After an open subpath the closing line runs to that subpath's start.
    Fixture after(PageFile("0 0 m 5 5 l 50 50 10 10 re S"));
    after.Process();
    auto& joined = static_cast<APDFPathObject&>(after.Object(0));
    ASSERT_EQ(joined.GetSegments().size(), 5u);
    const auto* closing = static_cast<APDFLineSegment*>(joined.GetSegments()[4].Get());
    EXPECT_EQ(closing->GetStart().y, 60);
    EXPECT_EQ(closing->GetEnd().x, 0);
}

TEST(PathTracker, ClipsNarrowTheStateUntilTheMatchingRestore) {
    Fixture f(PageFile("q 2 0 0 2 0 0 cm 10 10 20 20 re W n 0 0 100 100 re f Q 0 0 100 100 re f"));
    f.Process();
    // The "n" path, then the clipped fill, then the fill after "Q".
    ASSERT_EQ(f.stage->items.size(), 3u);
    auto& clipper = f.Object(0);
    EXPECT_FALSE(clipper.HasFillColor() || clipper.HasStrokeColor());
    EXPECT_FALSE(clipper.GetClipArea()) << "an n path keeps no clip";
    ExpectRect(f.Bounds(0), 20, 20, 40, 40);
    ASSERT_TRUE(f.Object(1).GetClipArea());
    ExpectRect(f.Object(1).GetClipArea()->GetBounds(), 20, 20, 40, 40);
    ExpectRect(f.Bounds(1), 20, 20, 40, 40);
    EXPECT_TRUE(IsInfinite(f.Object(2).GetClipArea()));
    ExpectRect(f.Bounds(2), 0, 0, 100, 100);
    // Objects under different clips hold different areas.
    EXPECT_NE(f.Object(1).GetClipArea().Get(), f.Object(2).GetClipArea().Get());
}

TEST(PathTracker, AClipNarrowedLaterLeavesTheClipOfObjectsPaintedBefore) {
    Fixture f(PageFile("0 0 50 50 re f 0 0 50 50 re f 10 10 5 5 re W n 0 0 50 50 re f"));
    f.Process();
    ASSERT_EQ(f.stage->items.size(), 4u);
    // Painted under the same clip, two objects share it; the narrowing made a new one.
    EXPECT_EQ(f.Object(0).GetClipArea().Get(), f.Object(1).GetClipArea().Get());
    EXPECT_TRUE(IsInfinite(f.Object(0).GetClipArea()));
    f.Object(0).ResetArea();
    ExpectRect(f.Object(0).GetArea()->GetBounds(), 0, 0, 50, 50);
    ExpectRect(f.Object(3).GetClipArea()->GetBounds(), 10, 10, 5, 5);
    ExpectRect(f.Bounds(3), 10, 10, 5, 5);
}

// Notes what each path is when it arrives and keeps none of them.
class ForgettingStage : public CollectingStage {
public:
    struct Seen {
        const APDFPathObject* address;
        bool fill, stroke;
        std::string fillSpace, strokeSpace;
        double lineWidth, matrixA;
        size_t segments;
        CGRect area, clip;
    };
    void HandlePathObject(APDFPathObject& object) override {
        // The clipping path ended by "n" paints nothing.
        if (!object.HasFillColor() && !object.HasStrokeColor())
            return;
        seen.push_back({&object, object.HasFillColor(), object.HasStrokeColor(),
                        object.GetFillColorSpaceName(), object.GetStrokeColorSpaceName(),
                        object.GetLineWidth(), object.GetMatrix().a, object.GetSegmentCount(),
                        object.GetArea()->GetBounds(), object.GetClipArea()->GetBounds()});
    }
    std::vector<Seen> seen;
};

TEST(PathTracker, APathMadeAfterOneNobodyKeptStartsAsANewOne) {
    // A wide stroked curve under a matrix and a clip, then plain fills: each fill is what it would be
    // on a page of its own, whichever object carries it.
    TestFile file(PageFile("q 2 0 0 2 0 0 cm 0 0 40 40 re W n 5 w 0 0 1 RG 1 1 m 5 9 7 3 9 9 c S Q "
                           "0 g 10 10 4 4 re f 1 0 0 rg 20 20 m 26 20 l 26 21 l f"));
    APDFAutoType<ForgettingStage> stage = APDFAutoType<ForgettingStage>::Create();
    RecordingProcessor processor;
    processor.stages.push_back(stage.Get());
    ASSERT_TRUE(processor.AddHelper(stage));
    processor.Process(APDFAutoType<APDFDocument>(&file.Document()));
    ASSERT_EQ(stage->seen.size(), 3u);
    const ForgettingStage::Seen& curve = stage->seen[0];
    EXPECT_TRUE(curve.stroke);
    EXPECT_EQ(curve.lineWidth, 5);
    EXPECT_EQ(curve.matrixA, 2);
    ExpectRect(curve.clip, 0, 0, 80, 80);
    for (size_t i : {1u, 2u}) {
        const ForgettingStage::Seen& fill = stage->seen[i];
        EXPECT_TRUE(fill.fill);
        EXPECT_FALSE(fill.stroke);
        EXPECT_EQ(fill.strokeSpace, "");
        EXPECT_EQ(fill.fillSpace, i == 1 ? "DeviceGray" : "DeviceRGB");
        EXPECT_EQ(fill.lineWidth, 1);
        EXPECT_EQ(fill.matrixA, 1);
        EXPECT_TRUE(std::isinf(fill.clip.size.width));
    }
    EXPECT_EQ(stage->seen[1].segments, 4u);
    EXPECT_EQ(stage->seen[2].segments, 2u);
    ExpectRect(stage->seen[1].area, 10, 10, 4, 4);
    ExpectRect(stage->seen[2].area, 20, 20, 6, 1);
    // The same object did carry them: the point of the test.
    EXPECT_EQ(stage->seen[1].address, curve.address);
    EXPECT_EQ(stage->seen[2].address, curve.address);
}

TEST(PathTracker, PathOperatorsOutsideAPathObjectReachNothing) {
    Fixture f(PageFile("10 10 l h S f 0 0 m 1 1 l S"));
    f.Process();
    ASSERT_EQ(f.stage->items.size(), 1u);
    EXPECT_EQ(static_cast<APDFPathObject&>(f.Object(0)).GetSegments().size(), 1u);
}

TEST(PathTracker, MissingOperandsEndTheContent) {
    for (const char* content : {"0 0 m 10 l S", "0 0 m (a) (b) l S", "1 2 3 re f", "0 0 m 1 2 3 4 5 c S"}) {
        SCOPED_TRACE(content);
        Fixture f(PageFile(content));
        EXPECT_THROW(f.Run(), AQVNotFoundException);
        EXPECT_TRUE(f.stage->items.empty());
    }
    // Extra operands are ignored.
    Fixture extra(PageFile("9 9 0 0 m 7 10 10 l S"));
    extra.Process();
    ASSERT_EQ(extra.stage->items.size(), 1u);
}

TEST(PathTracker, WithoutAHandlerThePathIsRefused) {
    TestFile file(PageFile("0 0 m 10 10 l S"));
    APDFAutoType<APDFContentBuilder> builder = APDFAutoType<APDFContentBuilder>::Create();
    APDFAutoType<APDFPathTracker> tracker = APDFAutoType<APDFPathTracker>::Create();
    ASSERT_TRUE(tracker->Attach(nullptr, builder.Get()));
    EXPECT_THROW(contenttest::RunPage(*builder, file.Page()), AQVNotReadyException);
}

TEST(PathTracker, APathLeftOpenWhenItsContentEndsIsCancelled) {
    // The first stream ends inside a path; its commands cannot be one range of the next stream, so
    // the path is cancelled when the next one begins a path, and never handed over.
    TestFile file(pdftest::BuildPdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R] >>"},
        {4, Stream("", "0 0 m 50 50 l")},
        {5, Stream("", "5 5 m 6 6 l S")},
    }));
    APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
    stage->strict = true;
    RecordingProcessor processor;
    ASSERT_TRUE(processor.AddHelper(stage));
    processor.Process(APDFAutoType<APDFDocument>(&file.Document()));
    EXPECT_EQ(stage->cancels, 1);
    ASSERT_EQ(stage->items.size(), 1u);
    auto& path = static_cast<APDFPathObject&>(*stage->items[0].object);
    ASSERT_EQ(path.GetSegments().size(), 1u);
    EXPECT_EQ(static_cast<APDFLineSegment*>(path.GetSegments()[0].Get())->GetStart().x, 5);
    EXPECT_EQ(stage->pagesEnded, 1);
}

// ---- images and shadings

std::vector<std::pair<int, std::string>> ImageObjects() {
    return {
        {5,
         Stream(
             "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray",
             std::string("\x00\x80\xff\x40", 4))},
        {6, Stream("/Type /XObject /Subtype /Image /Width 8 /Height 2 /ImageMask true", "\x55\xaa")},
        {7, Stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 3 4] "
                   "/Resources << /XObject << /Im0 5 0 R >> >>",
                   "q 2 0 0 2 0 0 cm /Im0 Do Q")},
        {8, Stream("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x")},
    };
}
const char* const kImageResources = "<< /XObject << /Im0 5 0 R /Mask 6 0 R /Fm0 7 0 R /NoType 8 0 R >> >>";

TEST(ImageTracker, DrawnImagesAndMasks) {
    Fixture f(PageFile("q 40 0 0 30 120 20 cm /Im0 Do Q 0 0 1 rg q 16 0 0 8 10 60 cm /Mask Do Q",
                       kImageResources, ImageObjects()));
    f.Process();
    ASSERT_EQ(f.stage->items.size(), 2u);
    EXPECT_EQ(f.stage->begins, 2);
    EXPECT_EQ(f.stage->ends, 2);
    auto& image = static_cast<APDFImageObject&>(f.Object(0));
    EXPECT_EQ(f.stage->items[0].kind, "image");
    EXPECT_EQ(image.GetMatrix().a, 40);
    EXPECT_EQ(image.GetMatrix().ty, 20);
    APDFReferenceValue reference;
    ASSERT_TRUE(image.GetImage() && image.GetImage()->GetReference(reference));
    EXPECT_EQ(reference.GetNumber(), 5u);
    EXPECT_FALSE(image.HasFillColor() || image.HasStrokeColor());
    ExpectRect(f.Bounds(0), 120, 20, 40, 30);
    EXPECT_EQ(image.GetLineWidth(), 1.0);
    // A stencil mask is painted in the fill colour.
    auto& mask = static_cast<APDFImageObject&>(f.Object(1));
    ASSERT_EQ(mask.GetFillColor().GetCount(), 3u);
    EXPECT_EQ(mask.GetFillColor().GetComponents()[2], 1);
    EXPECT_EQ(mask.GetFillColorSpaceName(), "DeviceRGB");
    EXPECT_FALSE(mask.HasStrokeColor());
    EXPECT_EQ(mask.GetResolution().width, 8 / (16 / 72.0));
}

TEST(ImageTracker, FormsAndUnknownNamesGiveNoImageObjectUntypedImagesDo) {
    for (const char* content : {"/Missing Do"}) {
        SCOPED_TRACE(content);
        Fixture f(PageFile(content, kImageResources, ImageObjects()));
        EXPECT_NO_THROW(f.Run());
        EXPECT_TRUE(f.stage->items.empty());
    }
    // "Type" is optional for XObjects.
    Fixture untyped(PageFile("/NoType Do", kImageResources, ImageObjects()));
    EXPECT_NO_THROW(untyped.Run());
    EXPECT_EQ(untyped.stage->items.size(), 1u);
    for (const char* content : {"Do", "(Im0) Do"}) {
        SCOPED_TRACE(content);
        Fixture f(PageFile(content, kImageResources, ImageObjects()));
        EXPECT_THROW(f.Run(), AQVNotFoundException);
    }
}

TEST(ImageTracker, AStageOfImagesAloneSeesTheImagesFormsDraw) {
    // Only the image tracker: the builder still gets its form tracker, so the form's image is seen,
    // under the form's matrix and clipped to its box.
    Fixture f(PageFile("q 10 0 0 10 0 0 cm /Fm0 Do Q", kImageResources, ImageObjects()), true, false, false);
    f.Process();
    ASSERT_EQ(f.stage->items.size(), 1u);
    auto& image = static_cast<APDFImageObject&>(f.Object(0));
    EXPECT_EQ(image.GetMatrix().a, 20);
    EXPECT_EQ(image.GetMatrix().tx, 30);
    EXPECT_EQ(image.GetMatrix().ty, 40);
    ASSERT_TRUE(image.GetClipArea());
    ExpectRect(image.GetClipArea()->GetBounds(), 30, 40, 100, 100);
    ASSERT_TRUE(image.GetContent());
    EXPECT_EQ(image.GetContent()->GetReference().GetNumber(), 7u) << "drawn by the form's content";
}

TEST(ImageTracker, TwoStagesGetAnObjectEachForOneImage) {
    TestFile file(PageFile("/Im0 Do", kImageResources, ImageObjects()));
    RecordingProcessor processor;
    APDFAutoType<CollectingStage> first = APDFAutoType<CollectingStage>::Create(true, false, false);
    APDFAutoType<CollectingStage> second = APDFAutoType<CollectingStage>::Create(true, true, true);
    ASSERT_TRUE(processor.AddHelper(first));
    ASSERT_TRUE(processor.AddHelper(second));
    processor.Process(APDFAutoType<APDFDocument>(&file.Document()));
    ASSERT_EQ(first->items.size(), 1u);
    ASSERT_EQ(second->items.size(), 1u);
    EXPECT_NE(first->items[0].object.Get(), second->items[0].object.Get());
}

TEST(ImageTracker, ShadingsCoverTheClipInForce) {
    Fixture f(
        PageFile("/Sh0 sh q 10 20 30 40 re W n /Sh0 sh Q /Sh0 Sh",
                 "<< /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
                 "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >> >> >>"));
    f.Process();
    // The operator is "sh"; "Sh" is no PDF operator and paints nothing.
    ASSERT_EQ(f.stage->items.size(), 3u);
    EXPECT_EQ(f.stage->items[0].kind, "shading");
    EXPECT_TRUE(IsInfinite(f.Object(0).GetArea()));
    EXPECT_EQ(f.stage->items[1].kind, "path");
    EXPECT_EQ(f.stage->items[2].kind, "shading");
    ExpectRect(f.Bounds(2), 10, 20, 30, 40);
    EXPECT_TRUE(CGAffineTransformIsIdentity(f.Object(2).GetMatrix().GetTransform()));
}

TEST(ImageTracker, InlineImagesMakeNoObject) {
    Fixture f(PageFile("BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI 0 0 5 5 re f"));
    f.Process();
    for (const CollectingStage::Item& item : f.stage->items)
        EXPECT_NE(item.kind, "image");
}

// ---- text

// F1 as in the documented examples: codes 65 to 67, widths 500 600 700, box (0, -0.2, 1, 1) in
// text space. F2 has a word space (code 32, width 250) and "A" (500). F3 is a Type 3 font whose
// glyph space is a hundredth of text space.
std::vector<std::pair<int, std::string>> Fonts() {
    std::string widths;
    for (int code = 32; code <= 65; ++code)
        widths += code == 32 ? "250 " : code == 65 ? "500" : "0 ";
    return {
        {5, "<< /Type /Font /Subtype /Type1 /FirstChar 65 /LastChar 67 /Widths [500 600 700] "
            "/FontDescriptor << /FontBBox [0 -200 1000 800] >> >>"},
        {6, "<< /Type /Font /Subtype /Type1 /FirstChar 32 /LastChar 65 /Widths [" + widths +
                "] /FontDescriptor << /FontBBox [0 -200 1000 800] >> >>"},
        {7, "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
            "/FirstChar 97 /LastChar 98 /Widths [60 90] /CharProcs << >> /Encoding << /Differences [97 /a "
            "/b] >> >>"},
    };
}
const char* const kFontResources = "<< /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R >> >>";

std::unique_ptr<Fixture> Text(const std::string& content) {
    auto f = std::make_unique<Fixture>(PageFile(content, kFontResources, Fonts()));
    f->Process();
    return f;
}

// The glyph rectangles of a text object, in order.
std::vector<CGRect> Glyphs(APDFGraphicObject& object) {
    std::vector<CGRect> rects;
    for (const APDFAutoType<APDFArea>& part : object.GetArea()->GetParts())
        rects.push_back(part->GetBounds());
    return rects;
}

TEST(TextTracker, OneStringShowsOneObjectOfGlyphBoxes) {
    auto f = Text("BT /F1 10 Tf 100 700 Td (AB) Tj ET");
    ASSERT_EQ(f->stage->items.size(), 1u);
    EXPECT_EQ(f->stage->items[0].kind, "text");
    EXPECT_EQ(f->stage->begins, 1);
    EXPECT_EQ(f->stage->ends, 1);
    APDFGraphicObject& text = f->Object(0);
    const APDFMatrix& m = text.GetMatrix();
    EXPECT_EQ(m.a, 10);
    EXPECT_EQ(m.d, 10);
    EXPECT_EQ(m.tx, 100);
    EXPECT_EQ(m.ty, 700);
    const std::vector<CGRect> glyphs = Glyphs(text);
    ASSERT_EQ(glyphs.size(), 2u);
    ExpectRect(glyphs[0], 100, 698, 10, 10);
    ExpectRect(glyphs[1], 105, 698, 10, 10);
    EXPECT_TRUE(text.HasFillColor());
    EXPECT_EQ(text.GetFillColorSpaceName(), "DeviceGray");
    EXPECT_FALSE(text.HasStrokeColor());
    ASSERT_EQ(static_cast<APDFTextObject&>(text).GetParts().size(), 1u);
    EXPECT_EQ(static_cast<APDFTextObject&>(text).GetParts()[0]->GetText(), "AB");
}

TEST(TextTracker, GlyphPlacementTable) {
    // Where each glyph's box starts (x, y), font size 10, from the text space rules of PDF.
    struct Case {
        const char* content;
        std::vector<std::pair<double, double>> starts;
    };
    const Case cases[] = {
        // Showing text moves the text position: the second string follows the first.
        {"BT /F1 10 Tf 100 700 Td (A) Tj (B) Tj ET", {{100, 698}, {105, 698}}},
        // A number moves only the string after it.
        {"BT /F1 10 Tf 100 700 Td [(A) -500 (B)] TJ ET", {{100, 698}, {110, 698}}},
        {"BT /F1 10 Tf 100 700 Td [(A) -500 (B) (AB)] TJ ET",
         {{100, 698}, {110, 698}, {116, 698}, {121, 698}}},
        // A later number replaces an unused one; a number after the last string moves the next
        // showing operator.
        {"BT /F1 10 Tf 100 700 Td [-1000 -1000 (A) 500] TJ (B) Tj ET", {{110, 698}, {110, 698}}},
        {"BT /F1 10 Tf 100 700 Td [-200] TJ (A) Tj ET", {{102, 698}}},
        // Leading: T* goes down a line from the start of the current line.
        {"BT /F1 10 Tf 14 TL 0 700 Td T* (A) Tj ET", {{0, 684}}},
        {"BT /F1 10 Tf 14 TL 0 700 Td (AB) Tj T* (A) Tj ET", {{0, 698}, {5, 698}, {0, 684}}},
        // "TD" sets the leading for the next "'".
        {"BT /F1 10 Tf 0 700 Td (A) Tj 20 -12 TD (A) ' ET", {{0, 698}, {20, 674}}},
        // Character spacing is unscaled text space: 2 apart, not 2 font sizes.
        {"BT /F1 10 Tf 2 Tc 100 700 Td (AB) Tj ET", {{100, 698}, {107, 698}}},
        // Horizontal scaling narrows glyphs and advances; the spacing too.
        {"BT /F1 10 Tf 50 Tz 2 Tc 100 700 Td (AB) Tj ET", {{100, 698}, {103.5, 698}}},
        // Rise lifts the glyphs, not the line.
        {"BT /F1 10 Tf 3 Ts 100 700 Td (A) Tj 0 Ts (A) Tj ET", {{100, 701}, {105, 698}}},
        // A word space gets no box but its width, the character spacing and the word spacing.
        {"BT /F2 10 Tf 4 Tw 1 Tc 100 700 Td (A A) Tj ET", {{100, 698}, {100 + 6 + 2.5 + 1 + 4, 698}}},
        // The double quote sets both spacings first.
        {"BT /F2 10 Tf 100 700 Td 2 1 (A A) \" ET", {{100, 698}, {100 + 6 + 2.5 + 1 + 2, 698}}},
        // Type 3 widths are in the font's glyph space: 60 x 0.01 x 10 = 6.
        {"BT /F3 10 Tf 100 700 Td (ab) Tj ET", {{100, 700}, {106, 700}}},
        // "Tm" sets the position absolutely; "BT" starts afresh.
        {"BT /F1 10 Tf 1 0 0 1 50 60 Tm (A) Tj ET BT /F1 10 Tf (A) Tj ET", {{50, 58}, {0, -2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        auto f = Text(c.content);
        std::vector<CGRect> glyphs;
        for (CollectingStage::Item& item : f->stage->items)
            for (const CGRect& r : Glyphs(*item.object))
                glyphs.push_back(r);
        ASSERT_EQ(glyphs.size(), c.starts.size());
        for (size_t i = 0; i < glyphs.size(); ++i) {
            EXPECT_NEAR(glyphs[i].origin.x, c.starts[i].first, 1e-9) << "glyph " << i;
            EXPECT_NEAR(glyphs[i].origin.y, c.starts[i].second, 1e-9) << "glyph " << i;
        }
    }
}

TEST(TextTracker, HexadecimalStringsKeepTheirZeroBytes) {
    // Two-byte codes in a simple font: four codes, of which 0 has no width.
    auto f = Text("BT /F1 10 Tf 100 700 Td <0041 0042> Tj [<00> <41>] TJ ET");
    ASSERT_EQ(f->stage->items.size(), 2u);
    const auto& parts = static_cast<APDFTextObject&>(f->Object(0)).GetParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->GetText(), std::string("\0A\0B", 4));
    EXPECT_EQ(Glyphs(f->Object(0)).size(), 4u);
    const auto& array = static_cast<APDFTextObject&>(f->Object(1)).GetParts();
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0]->GetText(), std::string(1, '\0'));
}

TEST(TextTracker, RenderModes) {
    // Fill, stroke, both, neither, and the same adding to the clip.
    struct Case {
        int mode;
        bool handed, fill, stroke, clips;
    };
    const Case cases[] = {
        {0, true, true, false, false},   {1, true, false, true, false},  {2, true, true, true, false},
        {3, false, false, false, false}, {4, true, true, false, true},   {5, true, false, true, true},
        {6, true, true, true, true},     {7, false, false, false, true},
    };
    // The glyph boxes of "AB"; stroked text is widened by half its line width (0.1 in text space,
    // 0.5 on the page), and so is the clip it leaves.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The rectangle afterwards shows the clip the text left.
        auto f =
            Text("BT /F1 10 Tf " + std::to_string(c.mode) + " Tr 100 700 Td (AB) Tj ET 0 0 500 800 re f");
        ASSERT_EQ(f->stage->items.size(), c.handed ? 2u : 1u);
        if (c.handed) {
            APDFGraphicObject& text = f->Object(0);
            EXPECT_EQ(text.HasFillColor(), c.fill);
            EXPECT_EQ(text.HasStrokeColor(), c.stroke);
            EXPECT_TRUE(text.GetClipArea());
        }
        APDFGraphicObject& rect = f->Object(c.handed ? 1 : 0);
        if (c.clips && c.stroke)
            ExpectRect(rect.GetClipArea()->GetBounds(), 99.5, 697.5, 16, 11);
        else if (c.clips)
            ExpectRect(rect.GetClipArea()->GetBounds(), 100, 698, 15, 10);
        else
            EXPECT_TRUE(IsInfinite(rect.GetClipArea()));
    }
    // Two strings in a clipping mode leave the intersection of both.
    auto two = Text("BT /F1 10 Tf 7 Tr 100 700 Td (AB) Tj 3 0 Td (A) Tj ET 0 0 500 800 re f");
    ASSERT_EQ(two->stage->items.size(), 1u);
    ExpectRect(two->Object(0).GetClipArea()->GetBounds(), 103, 698, 10, 10);
}

TEST(TextTracker, StrokedTextIsWidenedByHalfTheLineWidthOnThePage) {
    // The object's line width is the graphics line width in the units of its matrix: 4 / 10.
    auto f = Text("4 w BT /F1 10 Tf 1 Tr 100 700 Td (A) Tj ET");
    ASSERT_EQ(f->stage->items.size(), 1u);
    EXPECT_NEAR(f->Object(0).GetLineWidth(), 0.4, 1e-12);
    ExpectRect(f->Bounds(0), 98, 696, 14, 14);
}

TEST(TextTracker, TextWithoutAFontAndEmptyArrays) {
    auto missing = Text("BT /Nope 10 Tf 100 700 Td (AB) Tj ET");
    ASSERT_EQ(missing->stage->items.size(), 1u);
    EXPECT_TRUE(IsInfinite(missing->Object(0).GetArea()));
    auto empty = Text("BT /F1 10 Tf [] TJ [-200] TJ ET");
    ASSERT_EQ(empty->stage->items.size(), 2u);
    EXPECT_TRUE(static_cast<APDFTextObject&>(empty->Object(0)).GetParts().empty());
    EXPECT_TRUE(empty->Object(0).GetArea()->IsNull());
    // Outside a text object the showing operators do nothing.
    auto outside = Text("/F1 10 Tf (AB) Tj [(A)] TJ (A) '");
    EXPECT_TRUE(outside->stage->items.empty());
}

TEST(TextTracker, WrongOperandsEndTheContent) {
    for (const char* content :
         {"BT /F1 10 Tf 5 Td ET", "BT /F1 10 Tf 1 0 0 1 0 Tm ET", "BT /F1 10 Tf /A Tj ET",
          "BT /F1 10 Tf (A) TJ ET", "BT /F1 10 Tf [(A) /B] TJ ET", "BT /F1 10 Tf 1 (A) \" ET"}) {
        SCOPED_TRACE(content);
        Fixture f(PageFile(content, kFontResources, Fonts()));
        EXPECT_THROW(f.Run(), AQVNotFoundException);
    }
}

TEST(TextTracker, AFontWithShortWidthsFailsOnlyWhereItsAreaIsNeeded) {
    // "Widths" holds one number for three codes: the visible string's area cannot be made, which
    // ends the content; invisible text is not looked at and costs nothing.
    const std::vector<std::pair<int, std::string>> fonts = {
        {5, "<< /Type /Font /Subtype /Type1 /FirstChar 65 /LastChar 67 /Widths [500] "
            "/FontDescriptor << /FontBBox [0 0 1000 1000] >> >>"}};
    Fixture hidden(
        PageFile("BT /F1 10 Tf 3 Tr (ABC) Tj ET 0 0 1 1 re f", "<< /Font << /F1 5 0 R >> >>", fonts));
    EXPECT_NO_THROW(hidden.Run());
    ASSERT_EQ(hidden.stage->items.size(), 1u);
    EXPECT_EQ(hidden.stage->items[0].kind, "path");
    Fixture shown(PageFile("BT /F1 10 Tf (ABC) Tj ET", "<< /Font << /F1 5 0 R >> >>", fonts));
    shown.Run();
    ASSERT_EQ(shown.stage->items.size(), 1u);
    EXPECT_THROW(shown.Object(0).GetArea(), AQVNotFoundException);
}

TEST(TextTracker, APartsAreaFromAGivenMatrix) {
    // The part advances the matrix it is given past its glyphs, adjustment first.
    TestFile file(PageFile("", kFontResources, Fonts()));
    APDFAutoType<APDFFont> font = APDFFont::Create(file.Object(5));
    ASSERT_TRUE(font);
    APDFAutoType<APDFTextPart> part = APDFAutoType<APDFTextPart>::Create();
    part->SetText("ABC");
    part->SetFont(font);
    part->SetAdjustment(0.25);
    APDFMatrix m(10, 0, 0, 10, 0, 0);
    const APDFAutoType<APDFArea> area = part->GetArea(m);
    EXPECT_NEAR(m.tx, 2.5 + 5 + 6 + 7, 1e-9);
    ASSERT_EQ(area->GetParts().size(), 3u);
    ExpectRect(area->GetBounds(), 2.5, -2, 21, 10);
    EXPECT_NEAR(part->GetAdvance(), 0.25 + 1.8, 1e-12);
    // Without a font: the whole plane, the matrix untouched.
    part->SetFont(nullptr);
    APDFMatrix same(1, 0, 0, 1, 3, 4);
    EXPECT_TRUE(IsInfinite(part->GetArea(same)));
    EXPECT_EQ(same.tx, 3);
}

} // namespace
