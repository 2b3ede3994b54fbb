// Fonts (metrics only), graphics-state parameter dictionaries, and the resource lookups of a
// drawable content with their caches.

#include "APDFContentBuilder.h"
#include "APDFDrawableContent.h"
#include "APDFExtGState.h"
#include "APDFFont.h"
#include "APDFXObject.h"
#include "AQVException.h"
#include "content_support.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace contenttest;
using enginetest::Parse;

// Boxes are scaled from thousandths to ems, which is not exact in binary, hence the tolerance.
void ExpectRect(const CGRect& rect, double x, double y, double w, double h) {
    EXPECT_NEAR(rect.origin.x, x, 1e-9);
    EXPECT_NEAR(rect.origin.y, y, 1e-9);
    EXPECT_NEAR(rect.size.width, w, 1e-9);
    EXPECT_NEAR(rect.size.height, h, 1e-9);
}

// One width for each of the 95 codes 32 to 126: code c gets 500 + (c - 32), so a wrong index shows
// up as a wrong width.
std::string Widths95() {
    std::string widths = "[";
    for (int i = 0; i < 95; ++i)
        widths += " " + std::to_string(500 + i);
    return widths + " ]";
}

// A simple font needs both "Widths" and a descriptor, and a null entry counts as missing. A known
// subtype that lacks one of them falls back to built-in metrics, and so does Type0 even with both.
// A wrong or absent "Type", an unknown subtype or an object that is no dictionary makes no font.
TEST(Font, WhichDictionariesMakeAFont) {
    const std::string descriptor = " /FontDescriptor << /Type /FontDescriptor /FontBBox [0 0 1 1] >>";
    struct Case {
        std::string text;
        const char* kind; // simple, type3 or none
    };
    const Case cases[] = {
        {"<< /Type /Font /Subtype /Type1 /Widths [1]" + descriptor + " >>", "simple"},
        {"<< /Type /Font /Subtype /MMType1 /Widths [1]" + descriptor + " >>", "simple"},
        {"<< /Type /Font /Subtype /TrueType /Widths [1]" + descriptor + " >>", "simple"},
        {"<< /Type /Font /Subtype /Type3 >>", "type3"},
        // Without the entries of a simple font: built-in metrics, never a font that covers all.
        {"<< /Type /Font /Subtype /Type1 /Widths [1] >>", "built-in"},
        {"<< /Type /Font /Subtype /Type1" + descriptor + " >>", "built-in"},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "built-in"},
        {"<< /Subtype /Type1 /Widths [1]" + descriptor + " >>", "none"},
        {"<< /Type /Font /Subtype /Type0 /Widths [1]" + descriptor + " >>", "built-in"},
        {"<< /Type /Font /Subtype /Type1 /Widths null" + descriptor + " >>", "built-in"},
        {"<< /Type /Font /Subtype /OpenType >>", "none"},
        {"<< /Type 5 /Subtype /Type3 >>", "none"},
        {"[ /Font ]", "none"},
    };
    for (const Case& c : cases) {
        APDFAutoType<APDFFont> font = APDFFont::Create(Parse(c.text));
        // The first cast that succeeds names the kind; "?" would reveal a font class outside these
        // three.
        const char* kind = !font                                               ? "none"
                           : dynamic_cast<APDFType3Font*>(font.Get())          ? "type3"
                           : dynamic_cast<APDFBuiltInMetricsFont*>(font.Get()) ? "built-in"
                           : dynamic_cast<APDFSimpleFont*>(font.Get())         ? "simple"
                                                                               : "?";
        // The kinds are C strings, so the text has to be compared and not the pointers.
        EXPECT_STREQ(kind, c.kind) << c.text;
    }
    EXPECT_FALSE(APDFFont::Create({}));
}

TEST(Font, StandardFontsWithoutWidthsAnswerTheirPublishedMetrics) {
    // Widths of the Adobe core font metrics, in thousandths of an em; codes through the font's
    // encoding (StandardEncoding unless the font names another; Symbol its own).
    struct Case {
        // Entries added to a Type1 dictionary that has no descriptor, so each row gets a font with
        // built-in metrics.
        std::string font;
        uint8_t code;
        double width;
    } cases[] = {
        {"/BaseFont /Helvetica", 'A', 667},
        {"/BaseFont /Helvetica", ' ', 278},
        {"/BaseFont /ABCDEF+Helvetica-Bold", 'm', 889},
        {"/BaseFont /Arial,Bold", 'm', 889},
        {"/BaseFont /Times-Roman", 'A', 722},
        {"/BaseFont /Times-Roman /Encoding << /Differences [65 /B] >>", 'A', 667},
        {"/BaseFont /Times-Roman /Encoding /WinAnsiEncoding", 0x92, 333},  // quoteright
        {"/BaseFont /Times-Roman /Encoding /MacRomanEncoding", 0xD5, 333}, // quoteright
        {"/BaseFont /Courier-BoldOblique", 'W', 600},
        {"/BaseFont /Symbol", 'a', 631}, // alpha
        {"/BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [123]", 'A', 123},
        {"/BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [123]", 'B', 667},
        // Any other font: an em a glyph.
        {"/BaseFont /SomeSans", 'A', 1000},
    };
    // A subset prefix such as "ABCDEF+" is ignored, and "Arial,Bold" answers like Helvetica-Bold.
    // "Differences" [65 /B] makes code 65 measure as B, 667, where plain Times-Roman gives 722 for
    // A. A "Widths" array wins for the codes it covers: with one entry at 65, A is 123, while B is
    // outside it and keeps the standard 667.
    for (const Case& c : cases) {
        APDFAutoType<APDFFont> font =
            APDFFont::Create(Parse("<< /Type /Font /Subtype /Type1 " + c.font + " >>"));
        ASSERT_TRUE(font) << c.font;
        // The width is asked with a pointer because a code may take more than one byte;
        // GetCodeLength tells how many bytes belong to it.
        EXPECT_EQ(font->GetWidth(&c.code), c.width) << c.font << " code " << int(c.code);
        EXPECT_EQ(font->GetCodeLength(), 1u);
    }
    // Boxes: the standard font's, the descriptor's when there is one, else the em square with room
    // for descenders; always finite.
    APDFAutoType<APDFFont> helvetica =
        APDFFont::Create(Parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    // The limits are in ems and deliberately loose: the box must reach below the baseline and
    // above 0.9 without being absurdly wide.
    const CGRect box = helvetica->GetGlyphBox();
    EXPECT_LT(box.origin.y, -0.2);
    EXPECT_GT(box.origin.y + box.size.height, 0.9);
    EXPECT_LT(box.size.width, 1.5);
    APDFAutoType<APDFFont> other =
        APDFFont::Create(Parse("<< /Type /Font /Subtype /TrueType /BaseFont /X >>"));
    const CGRect em = other->GetGlyphBox();
    EXPECT_DOUBLE_EQ(em.origin.x, 0);
    EXPECT_DOUBLE_EQ(em.size.width, 1);
    EXPECT_DOUBLE_EQ(em.origin.y, -0.3);
    // Without "Widths" this font still uses built-in metrics, but the descriptor's box replaces
    // Helvetica's: 700 thousandths are 0.7.
    APDFAutoType<APDFFont> described =
        APDFFont::Create(Parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor << "
                               "/FontBBox [0 0 500 700] >> >>"));
    EXPECT_DOUBLE_EQ(described->GetGlyphBox().size.height, 0.7);
    // A composite font of an Identity encoding takes two bytes a glyph, others one.
    EXPECT_EQ(
        APDFFont::Create(Parse("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>"))->GetCodeLength(),
        2u);
    EXPECT_EQ(APDFFont::Create(Parse("<< /Type /Font /Subtype /Type0 /Encoding /UniJIS-UCS2-H >>"))
                  ->GetCodeLength(),
              1u);
}

TEST(Font, WidthsCodesAndWordSpaces) {
    // Code 65 is entry 65 - 32 = 33 of the widths and so 533 wide. Code 200 lies past "LastChar"
    // and gets "MissingWidth", 250.
    APDFAutoType<APDFFont> font = APDFFont::Create(
        Parse("<< /Type /Font /Subtype /Type1 /FirstChar 32 /LastChar 126 /Widths " + Widths95() +
              " /FontDescriptor << /MissingWidth 250 /FontBBox [-100 -200 1100 900] >> >>"));
    ASSERT_TRUE(font);
    const uint8_t a = 65, high = 200, space = 32, x = 'x';
    EXPECT_EQ(font->GetCodeLength(), 1u);
    EXPECT_EQ(font->GetWidth(&a), 500 + 33);
    EXPECT_EQ(font->GetWidth(&high), 250);
    EXPECT_TRUE(font->IsWordSpace(&space));
    EXPECT_FALSE(font->IsWordSpace(&x));
    // The box [-100 -200 1100 900] runs from -0.1 to 1.1 across and from -0.2 to 0.9 upwards, so
    // its size is 1.2 by 1.1.
    ExpectRect(font->GetGlyphBox(), -0.1, -0.2, 1.2, 1.1);

    APDFAutoType<APDFFont> noMissing =
        APDFFont::Create(Parse("<< /Type /Font /Subtype /Type1 /FirstChar 32 /LastChar 300 /Widths [1 2 3] "
                               "/FontDescriptor << >> >>"));
    ASSERT_TRUE(noMissing);
    // The range is 32 to 44 but the three widths reach only code 34. Codes 31 and 45 are outside
    // the range and get 0, as the descriptor has no "MissingWidth"; code 44 would be entry 12 of
    // 3.
    const uint8_t code34 = 34, code44 = 44, code45 = 45, code31 = 31;
    EXPECT_EQ(noMissing->GetWidth(&code31), 0);
    EXPECT_EQ(noMissing->GetWidth(&code34), 3);
    // "LastChar" 300 is 44; a code inside the range but past the widths raises.
    EXPECT_THROW(noMissing->GetWidth(&code44), AQVNotFoundException);
    EXPECT_EQ(noMissing->GetWidth(&code45), 0);
    // No "FontBBox": raised when the box is first asked for.
    EXPECT_THROW(noMissing->GetGlyphBox(), AQVNotFoundException);
    // The ascent is required of a descriptor too, while the Type 3 font below, which has no
    // descriptor, answers 0.
    EXPECT_THROW(noMissing->GetAscent(), AQVNotFoundException);

    APDFAutoType<APDFFont> type3 = APDFFont::Create(
        Parse("<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
              "/FirstChar 0 /LastChar 1 /Widths [7 8] >>"));
    ASSERT_TRUE(type3);
    // A Type 3 box is scaled by the font's own matrix: 100 times 0.01 is 1.
    ExpectRect(type3->GetGlyphBox(), 0, 0, 1, 1);
    // No code of a Type 3 font is a word space, not even 32. The counter is an int because a
    // uint8_t would wrap from 255 to 0 and never end the loop.
    for (int byte = 0; byte < 256; ++byte) {
        const uint8_t code = uint8_t(byte);
        EXPECT_FALSE(type3->IsWordSpace(&code));
    }
    const uint8_t one = 1;
    // Code 1 is the second entry of the widths, returned as it stands and not multiplied by the
    // font matrix.
    EXPECT_EQ(type3->GetWidth(&one), 8);
    EXPECT_EQ(type3->GetAscent(), 0);
    APDFAutoType<APDFFont> plain3 =
        APDFFont::Create(Parse("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] >>"));
    // Without "FontMatrix" a thousandth is assumed, so 100 becomes 0.1.
    ExpectRect(plain3->GetGlyphBox(), 0, 0, 0.1, 0.1);
}

TEST(Font, BoxesMatricesAndItalicOffsets) {
    struct Case {
        const char* box;
        bool raises;
        double w, h;
    };
    // Three numbers are too few and a fifth is ignored. A string in place of the array, or of one
    // number in it, raises.
    for (const Case& c : {Case{"[0 0 10]", true, 0, 0}, Case{"[0 0 1000 2000 77]", false, 1, 2},
                          Case{"(box)", true, 0, 0}, Case{"[0 0 (a) 1]", true, 0, 0}}) {
        // An empty "Widths" array is enough to make a simple font, since its presence counts and
        // not its length. Creation succeeds for the bad boxes too; they raise only when the box is
        // read.
        APDFAutoType<APDFFont> font = APDFFont::Create(
            Parse(std::string("<< /Type /Font /Subtype /Type1 /Widths [] /FontDescriptor << /FontBBox ") +
                  c.box + " >> >>"));
        ASSERT_TRUE(font);
        if (c.raises) {
            EXPECT_THROW(font->GetGlyphBox(), AQVNotFoundException) << c.box;
        } else {
            ExpectRect(font->GetGlyphBox(), 0, 0, c.w, c.h);
        }
    }
    // Five numbers are one short of a matrix.
    EXPECT_THROW(
        APDFFont::Create(Parse("<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0] >>"))->GetFontMatrix(),
        AQVNotFoundException);

    APDFAutoType<APDFFont> italic = APDFFont::Create(
        Parse("<< /Type /Font /Subtype /Type1 /Widths [] /FontDescriptor << /FontBBox [0 0 1000 1000] "
              "/ItalicAngle -12 /Ascent 700 /Descent -200 /CapHeight 650 >> >>"));
    // The angle is negative for a font that leans to the right, and the offset is the positive
    // shift per unit of height: tan 12 degrees, about 0.2126.
    EXPECT_NEAR(italic->GetItalicOffset(), std::tan(12 * 3.141592653589793 / 180), 1e-12);
    EXPECT_NEAR(italic->GetItalicOffset(), 0.2126, 1e-4);
    // Ascent, descent and cap height come back in the thousandths of the descriptor, unlike the
    // glyph box, which is in ems.
    EXPECT_EQ(italic->GetAscent(), 700);
    EXPECT_EQ(italic->GetDescent(), -200);
    EXPECT_EQ(italic->GetCapHeight(), 650);
    // A descriptor that is no dictionary raises on first use.
    APDFAutoType<APDFFont> broken =
        APDFFont::Create(Parse("<< /Type /Font /Subtype /Type1 /Widths [] /FontDescriptor 5 >>"));
    // The 5 counts as a descriptor when the font is created, because its kind is not checked until
    // it is used.
    ASSERT_TRUE(broken);
    EXPECT_THROW(broken->GetFontDescriptor(), AQVNotFoundException);
}

TEST(ExtGState, AcceptedDictionariesAndTheirEntries) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // "Type" may be missing or null, but if it is there it must be the name ExtGState.
    for (const Case& c :
         {Case{"<< /ca 1 >>", true}, Case{"<< /Type /ExtGState >>", true}, Case{"<< /Type /Font >>", false},
          Case{"<< /Type null /LW 1 >>", true}, Case{"<< /Type 3 >>", false}, Case{"[ 1 ]", false}}) {
        auto state = APDFAutoType<APDFExtGState>::Create();
        EXPECT_EQ(state->Init(Parse(c.text)), c.accepted) << c.text;
    }
    // A null "CA" counts as absent: the Has method says no and the getter raises, so callers have
    // to ask first.
    auto state = APDFAutoType<APDFExtGState>::Create();
    ASSERT_TRUE(state->Init(Parse("<< /ca 0.5 /CA null /RI /Perceptual /LW 2 /Font [/F1 10] >>")));
    EXPECT_TRUE(state->HasFillAlpha());
    EXPECT_FALSE(state->HasStrokeAlpha());
    EXPECT_EQ(state->GetFillAlpha(), 0.5);
    EXPECT_EQ(state->GetRenderingIntent(), "Perceptual");
    EXPECT_EQ(state->GetLineWidth(), 2.0);
    EXPECT_EQ(state->GetFont()->GetCount(), 2u);
    EXPECT_THROW(state->GetStrokeAlpha(), AQVNotFoundException);

    auto wrong = APDFAutoType<APDFExtGState>::Create();
    // Init looks at "Type" only. An entry of the wrong kind raises in its getter, with the same
    // exception as a missing one.
    ASSERT_TRUE(wrong->Init(Parse("<< /LW /Wide /RI 3 /Font 1 >>")));
    EXPECT_THROW(wrong->GetLineWidth(), AQVNotFoundException);
    EXPECT_THROW(wrong->GetRenderingIntent(), AQVNotFoundException);
    EXPECT_THROW(wrong->GetFont(), AQVNotFoundException);
}

// A page whose resources hold the given categories, and a form (object 5) with its own resources;
// object 6 is an image, object 7 a font, object 8 a parameter dictionary.
std::string ResourcePage(const std::string& pageResources, const std::string& formResources) {
    // The form has a "Resources" dictionary in every case, even when it is empty; what varies is
    // which categories are in it.
    return PageFile(
        "", pageResources,
        {{5, enginetest::Stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + formResources,
                                "")},
         {6, enginetest::Stream("/Type /XObject /Subtype /Image /Width 1 /Height 1", "x")},
         {7, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] >>"},
         {8, "<< /Type /ExtGState /LW 3 >>"}});
}

TEST(DrawableContent, ColourSpacesResolveInTheResourcesOrAsDeviceSpacesAndAreRemembered) {
    TestFile file(ResourcePage("<< /ColorSpace << /CS0 /DeviceCMYK /Odd [/Pattern] >> >>", "<< >>"));
    APDFAutoType<APDFDrawableContent> content = ContentOf(file, 4, file.Page()->GetResources());
    APDFAutoType<APDFColorSpace> rgb = content->GetColorSpace("DeviceRGB");
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->GetFamily(), kAPDFFamilyDeviceRGB);
    // The second request returns the very object made by the first, not an equal copy.
    EXPECT_EQ(content->GetColorSpace("DeviceRGB"), rgb);
    EXPECT_EQ(content->GetColorSpace("CS0")->GetFamily(), kAPDFFamilyDeviceCMYK);
    // A definition that makes nothing falls back to the name, which is no device space either.
    EXPECT_FALSE(content->GetColorSpace("Odd"));
    EXPECT_FALSE(content->GetColorSpace("CS9"));
    // Once unresolved, a name stays so: a definition added later is not looked up.
    APDFAutoType<APDFDictionaryData> spaces = file.Page()->GetResources()->GetColorSpaces();
    // This edits the dictionary the content itself reads. The lookup of CS9 above has to come
    // first, since that miss is what the content remembers; a content made afterwards over the
    // same resources finds the new entry.
    spaces->SetValue("CS9", Parse("/DeviceGray"));
    EXPECT_FALSE(content->GetColorSpace("CS9"));
    APDFAutoType<APDFDrawableContent> fresh = ContentOf(file, 4, file.Page()->GetResources());
    EXPECT_TRUE(fresh->GetColorSpace("CS9"));

    // Without resources only device names resolve, and nothing else is found.
    APDFAutoType<APDFDrawableContent> bare = ContentOf(file, 4, {});
    // With no resources at all, the lookups answer null and do not raise.
    EXPECT_TRUE(bare->GetColorSpace("DeviceGray"));
    EXPECT_FALSE(bare->GetColorSpace("CS0"));
    EXPECT_FALSE(bare->GetFont("F1"));
    EXPECT_FALSE(bare->GetExtGState("G"));
    EXPECT_FALSE(bare->FindXObject("Im1"));
}

// The decision is made for each category: if the form has the dictionary, even an empty one, the
// search ends there, and only a missing dictionary sends it to the parent. The first form lacks
// all four categories, the second has all four empty.
TEST(DrawableContent, AFormsLookupsGoToTheDrawingContentOnlyForKindsItLacks) {
    const std::string page = "<< /XObject << /Im1 6 0 R >> /Font << /F1 7 0 R >> /ExtGState << /G 8 0 R >> "
                             "/ColorSpace << /CS0 /DeviceCMYK >> >>";
    struct Case {
        std::string form;
        bool found;
    };
    for (const Case& c :
         {Case{"<< >>", true},
          Case{"<< /XObject << >> /Font << >> /ExtGState << >> /ColorSpace << >> >>", false}}) {
        SCOPED_TRACE(c.form);
        TestFile file(ResourcePage(page, c.form));
        APDFAutoType<APDFDrawableContent> parent = ContentOf(file, 4, file.Page()->GetResources());
        auto form = APDFAutoType<APDFXForm>::Create();
        ASSERT_TRUE(form->Init(file.Object(5)));
        APDFAutoType<APDFDrawableContent> inner = ContentOf(file, 5, form->GetResources());
        // Without a parent nothing is found. An XObject miss is not remembered, so the same name
        // can succeed below, but colour space misses are. That is why CS0 is asked for only once
        // the parent is set.
        EXPECT_FALSE(inner->FindXObject("Im1"));
        inner->SetParentResources(parent);
        EXPECT_EQ(static_cast<bool>(inner->FindXObject("Im1")), c.found);
        EXPECT_EQ(static_cast<bool>(inner->GetFont("F1")), c.found);
        EXPECT_EQ(static_cast<bool>(inner->GetExtGState("G")), c.found);
        APDFAutoType<APDFColorSpace> space = inner->GetColorSpace("CS0");
        // The space is null in the second case, so it has to be tested before its family is read.
        EXPECT_EQ(space && space->GetFamily() == kAPDFFamilyDeviceCMYK, c.found);
    }
}

TEST(DrawableContent, ParameterDictionariesAreMadeAnewAndFontsKept) {
    // F2 names an image and T names a font, so both lookups reach an existing object of the wrong
    // kind and must answer null.
    TestFile file(
        ResourcePage("<< /Font << /F1 7 0 R /F2 6 0 R >> /ExtGState << /G 8 0 R /T 7 0 R >> >>", "<< >>"));
    APDFAutoType<APDFDrawableContent> content = ContentOf(file, 4, file.Page()->GetResources());
    APDFAutoType<APDFExtGState> first = content->GetExtGState("G");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetLineWidth(), 3.0);
    // Each request builds a new parameter object from the same dictionary, while a repeated font
    // request further down returns the first font.
    EXPECT_NE(content->GetExtGState("G"), first);
    EXPECT_FALSE(content->GetExtGState("T"));
    APDFAutoType<APDFFont> font = content->GetFont("F1");
    ASSERT_TRUE(font);
    EXPECT_EQ(content->GetFont("F1"), font);
    EXPECT_FALSE(content->GetFont("F2"));
}

TEST(DrawableContent, FontsReferredToAreSharedThroughTheDocumentsFonts) {
    TestFile file(PageFile("", "<< /Font << /F1 9 0 R /F2 7 0 R /F3 9 0 R >> >>",
                           {{7, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] >>"},
                            {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}));
    // The contents receive a plain pointer to this cache, so it has to outlive them. Declared
    // first, it is destroyed last.
    APDFFontCache fonts;
    APDFAutoType<APDFDrawableContent> first = ContentOf(file, 4, file.Page()->GetResources());
    APDFAutoType<APDFDrawableContent> second = ContentOf(file, 4, file.Page()->GetResources());
    APDFAutoType<APDFDrawableContent> alone = ContentOf(file, 4, file.Page()->GetResources());
    // The third content is left without a cache on purpose, for comparison.
    first->SetFontCache(&fonts);
    second->SetFontCache(&fonts);
    APDFAutoType<APDFFont> font = first->GetFont("F1");
    ASSERT_TRUE(font);
    // Another content, and another name for the same object, get the same font.
    EXPECT_EQ(second->GetFont("F1"), font);
    EXPECT_EQ(second->GetFont("F3"), font);
    // Fonts are filed by object and generation number, not by resource name. F1 and F3 both refer
    // to object 9, generation 0, and so share an entry; generation 1 is a different key.
    EXPECT_EQ(fonts.Find(9, 0), font);
    EXPECT_FALSE(fonts.Find(9, 1));
    // Without the document's fonts a content makes its own.
    ASSERT_TRUE(alone->GetFont("F1"));
    EXPECT_NE(alone->GetFont("F1"), font);
    // A Type 3 font is each content's own.
    ASSERT_TRUE(first->GetFont("F2"));
    EXPECT_NE(second->GetFont("F2"), first->GetFont("F2"));
    // The count is still 1 although both contents have made F2: the Type 3 font never entered the
    // cache.
    EXPECT_EQ(fonts.GetCount(), 1u);
    // Full, the fonts start again, so a document of many fonts keeps a bounded number.
    for (uint64_t n = 100; fonts.GetCount() < APDFFontCache::kMaxFonts; ++n)
        fonts.Keep(n, 0, font);
    // Adding to a full cache drops all its entries before the new one is stored, hence a count of
    // 1 and no more object 9. The font itself lives on through the handle held here.
    fonts.Keep(1000, 0, font);
    EXPECT_EQ(fonts.GetCount(), 1u);
    EXPECT_FALSE(fonts.Find(9, 0));
}

TEST(ContentBuilder, ContentsItRunsShareItsFontsUntilTheyArePopped) {
    TestFile file(PageFile("", "<< /Font << /F1 9 0 R >> >>",
                           {{9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}));
    auto builder = APDFAutoType<APDFContentBuilder>::Create();
    APDFAutoType<APDFDrawableContent> content = ContentOf(file, 4, file.Page()->GetResources());
    // Pushing connects the content to the builder's cache, so it must happen before the first font
    // is asked for.
    builder->PushContent(content);
    APDFAutoType<APDFFont> font = content->GetFont("F1");
    ASSERT_TRUE(font);
    EXPECT_EQ(builder->GetFontCache().Find(9, 0), font);
    builder->PopContent();
    APDFAutoType<APDFDrawableContent> later = ContentOf(file, 4, file.Page()->GetResources());
    builder->PushContent(later);
    // The content that made the font has been popped, but the cache belongs to the builder, so the
    // next content still finds it.
    EXPECT_EQ(later->GetFont("F1"), font);
    builder->PopContent();
    // Popped before it asked, a content makes its own.
    APDFAutoType<APDFDrawableContent> popped = ContentOf(file, 4, file.Page()->GetResources());
    builder->PushContent(popped);
    // Popping disconnects the content again, so one that is kept afterwards does not reach into
    // the builder's cache and has to build the font itself.
    builder->PopContent();
    APDFAutoType<APDFFont> own = popped->GetFont("F1");
    ASSERT_TRUE(own);
    EXPECT_NE(own, font);
}

TEST(DrawableContent, InitOrderAndDecodedData) {
    TestFile file(ResourcePage("<< >>", "<< >>"));
    auto content = APDFAutoType<APDFDrawableContent>::Create();
    EXPECT_FALSE(content->Init({}, {}));
    // After a failed Init the content has no stream, and reading its data raises instead of
    // returning empty data.
    EXPECT_THROW(content->GetDecodedData(), AQVNotReadyException);
    // Object 7 is no stream.
    auto reference = APDFAutoType<APDFReferenceData>::Create();
    // A reference made by hand holds only object and generation numbers; the owner is the document
    // in which they are looked up.
    reference->SetOwner(&file.Document());
    reference->SetContent(APDFReferenceValue(7, 0));
    EXPECT_FALSE(content->Init(reference, {}));
    // The first two contents are separate objects over the same stream, and neither sorts before
    // the other, so an ordered set would treat them as one. The third is over object 6 and sorts
    // after object 5.
    APDFAutoType<APDFDrawableContent> a = ContentOf(file, 5, {});
    APDFAutoType<APDFDrawableContent> b = ContentOf(file, 5, {});
    APDFAutoType<APDFDrawableContent> c = ContentOf(file, 6, {});
    EXPECT_FALSE(*a < *b);
    EXPECT_FALSE(*b < *a);
    EXPECT_TRUE(*a < *c);
    // The stream of object 6 is the single byte "x" without a filter, so decoding leaves its
    // length at 1.
    EXPECT_EQ(CFDataGetLength(c->GetDecodedData().Get()), 1);
}

} // namespace
