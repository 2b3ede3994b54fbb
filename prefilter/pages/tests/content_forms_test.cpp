// Image and form XObjects, and forms run as nested content: their matrix and box, what they share
// with the content that draws them, and forms that draw themselves.

#include "APDFFormTracker.h"
#include "APDFXObject.h"
#include "AQVException.h"
#include "content_support.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace contenttest;
using enginetest::Parse;
using enginetest::Stream;

// Entries go in as raw dictionary text after the subtype, so a test can leave out "Width", add
// filters or repeat a key.
std::string ImageStream(const std::string& entries, const std::string& bytes = "x") {
    return Stream("/Type /XObject /Subtype /Image " + entries, bytes);
}

TEST(Image, ReadersOfTheImageDictionary) {
    TestFile file(PageFile(
        "", "<< >>",
        {{5, ImageStream("/Width 10 /Height 2")},
         {6, Stream("/Subtype /Image /Width 1 /Height 1", "x")},
         {7,
          ImageStream("/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Mask [1 2 3 4 5 6]")},
         {8, ImageStream("/Width 1 /Height 1 /ImageMask true /Mask [1 1] /SMask 9 0 R")},
         {9, ImageStream("/Width 1 /Height 1 /ColorSpace /Weird /Mask 8 0 R /SMask 8 0 R")},
         {10, ImageStream("/Width -4 /Filter [/FlateDecode /DCT]")},
         {11, ImageStream("/Width 1 /Filter [/DCTDecode /FlateDecode]")},
         {12, Stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "")}}));
    // The lambda returns the holder, so it can only use EXPECT_TRUE: a fatal ASSERT needs a
    // function returning void. The streamed number tells which object was refused.
    auto image = [&](int number) {
        auto holder = APDFAutoType<APDFImage>::Create();
        EXPECT_TRUE(holder->Init(file.Object(number))) << number;
        return holder;
    };
    // Neither bits nor colour space is given, so the readers answer one bit and one component. Ten
    // pixels of one bit are 10 bits, and a row rounds up to whole bytes: 2.
    auto plain = image(5);
    EXPECT_EQ(plain->GetBitsPerComponent(), 1u);
    EXPECT_FALSE(plain->GetColorSpace());
    EXPECT_EQ(plain->GetComponentCount(), 1u);
    EXPECT_EQ(plain->GetBitsPerPixel(), 1u);
    EXPECT_EQ(plain->GetBytesPerRow(), 2u);
    EXPECT_FALSE(plain->HasMask());
    EXPECT_FALSE(plain->IsImageMask());
    EXPECT_FALSE(plain->IsDCTEncoded());

    // "Type" is optional (ghostscript leaves it out); a form is no image.
    auto untyped = APDFAutoType<APDFImage>::Create();
    EXPECT_TRUE(untyped->Init(file.Object(6)));
    EXPECT_TRUE(APDFAutoType<APDFXObject>::Create()->Init(file.Object(6)));
    EXPECT_FALSE(APDFAutoType<APDFImage>::Create()->Init(file.Object(12)));
    // An empty object is refused by the return value, not by an exception.
    EXPECT_FALSE(APDFAutoType<APDFImage>::Create()->Init({}));

    // Three pixels of 3 components at 8 bits make 72 bits, a row of 9 bytes. An array under "Mask"
    // is a colour key, here a low and a high value for each of the three components; a stream
    // there is a stencil mask, as object 9 shows.
    auto rgb = image(7);
    EXPECT_EQ(rgb->GetComponentCount(), 3u);
    EXPECT_EQ(rgb->GetBitsPerPixel(), 24u);
    EXPECT_EQ(rgb->GetBytesPerRow(), 9u);
    EXPECT_TRUE(rgb->HasColorKeyMask());
    EXPECT_FALSE(rgb->HasStencilMask());

    // Object 8 has both "Mask" and "SMask", yet reports neither, because an image that is itself a
    // mask cannot be masked.
    auto mask = image(8);
    EXPECT_TRUE(mask->IsImageMask());
    EXPECT_FALSE(mask->HasMask());
    EXPECT_FALSE(mask->HasSoftMask());

    // A colour space name that resolves to nothing is treated like a missing entry: no colour
    // space, one component.
    auto weird = image(9);
    EXPECT_FALSE(weird->GetColorSpace());
    EXPECT_EQ(weird->GetComponentCount(), 1u);
    EXPECT_TRUE(weird->HasStencilMask());
    EXPECT_FALSE(weird->HasColorKeyMask());
    EXPECT_TRUE(weird->HasSoftMask());

    // The last filter of the array decides, since it is the one that yields the samples, and the
    // short name DCT counts too. Object 11 has DCTDecode first and so is not DCT encoded.
    auto jpeg = image(10);
    EXPECT_TRUE(jpeg->IsDCTEncoded());
    // A negative width reads as 0 instead of wrapping to a huge unsigned number. A missing height
    // raises, unlike the missing bits per component above, which have a default.
    EXPECT_EQ(jpeg->GetWidth(), 0u);
    EXPECT_THROW(jpeg->GetHeight(), AQVNotFoundException);
    EXPECT_FALSE(image(11)->IsDCTEncoded());
}

TEST(Image, SetWidthChangesTheDocumentOnlyForANewValue) {
    TestFile file(PageFile("", "<< >>", {{5, ImageStream("/Width 10 /Height 2")}}));
    auto image = APDFAutoType<APDFImage>::Create();
    ASSERT_TRUE(image->Init(file.Object(5)));
    // Both values equal the stored ones and must be set before the real change below, because the
    // list of changed objects would otherwise already hold object 5.
    image->SetWidth(10);
    image->SetHeight(2);
    EXPECT_TRUE(file.Document().GetChangedObjects().empty());
    image->SetHeight(7);
    EXPECT_EQ(image->GetHeight(), 7u);
    EXPECT_EQ(file.Document().GetChangedObjects().size(), 1u);
    auto noWidth = APDFAutoType<APDFImage>::Create();
    TestFile other(PageFile("", "<< >>", {{5, ImageStream("/Height 2")}}));
    ASSERT_TRUE(noWidth->Init(other.Object(5)));
    // The setter needs the current width to compare with, so it raises when there is none and does
    // not add the entry.
    EXPECT_THROW(noWidth->SetWidth(3), AQVNotFoundException);
}

// Replaces the stream data, writes the document and lets qpdf read it back, so dictionary and
// encoded bytes are checked by an independent reader. The qpdf command must be installed.
TEST(Image, NewSamplesOfAJpegImageAreWrittenWithFlate) {
    struct Case {
        const char* filter;
        const char* expected; // the image dictionary's "Filter" and "DecodeParms" as qpdf shows them
    };
    // The first row ends with the Flate stage it already had, along with that stage's parameters,
    // and gets no second one. A lone DCTDecode becomes FlateDecode and loses its parameters, an
    // earlier ASCII85Decode stays in front, and a list without DCT is left as it was.
    const Case cases[] = {
        {"/Filter [/FlateDecode /DCTDecode] /DecodeParms [<< /Columns 4 >> null]",
         "/DecodeParms << /Columns 4 >> /Filter /FlateDecode "},
        {"/Filter /DCTDecode /DecodeParms << /QFactor 1 >>", "/Filter /FlateDecode "},
        {"/Filter [/ASCII85Decode /DCTDecode]", "/Filter [ /ASCII85Decode /FlateDecode ]"},
        {"/Filter /ASCIIHexDecode", "/Filter /ASCIIHexDecode"},
    };
    const std::string samples = "new samples \x01\x02\x03 of the image";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        TestFile file(
            PageFile("", "<< >>", {{5, ImageStream(std::string("/Width 1 /Height 1 ") + c.filter, "41>")}}));
        auto image = APDFAutoType<APDFImage>::Create();
        ASSERT_TRUE(image->Init(file.Object(5)));
        // CFDataCreate copies the bytes and returns a reference the caller owns, which the holder
        // adopts.
        image->SetDecodedData(TPDFCFHolder<CFDataRef>::Adopt(CFDataCreate(
            nullptr, reinterpret_cast<const uint8_t*>(samples.data()), CFIndex(samples.size()))));
        const std::string dir = pdftest::MakeTempDir("image-filters");
        const std::string path = dir + "/image.pdf";
        pdftest::WriteFile(path, pdftest::Write(APDFAutoType<APDFDocument>(&file.Document())));
        std::string shown, data;
        ASSERT_EQ(pdftest::Shell("qpdf --show-object=5 " + pdftest::Quote(path), &shown), 0) << shown;
        // With this option qpdf runs the stream's filters, so the output equals the samples only
        // if the written filter list matches how the bytes were encoded.
        ASSERT_EQ(
            pdftest::Shell("qpdf --show-object=5 --filtered-stream-data " + pdftest::Quote(path), &data), 0)
            << data << shown;
        EXPECT_NE(shown.find(c.expected), std::string::npos) << shown;
        // The search above would still succeed if old parameters were left behind, as with the
        // QFactor dictionary of the second row, so the presence of the entry is compared
        // separately.
        EXPECT_EQ(shown.find("DecodeParms") != std::string::npos,
                  std::string(c.expected).find("DecodeParms") != std::string::npos)
            << shown;
        EXPECT_EQ(data, samples);
    }
}

TEST(XForm, MatrixAndBoundingBox) {
    struct Case {
        const char* entries;
        bool raises;
        std::vector<double> matrix;
        std::vector<double> box; // origin and size
    };
    // Surplus numbers are ignored and too few raise. The size is the second corner minus the
    // first, without sorting the corners: [10 20 5 5] gives 5 - 10 = -5 and 5 - 20 = -15. A
    // missing matrix is the identity, but a missing box raises.
    const Case cases[] = {
        {"/BBox [0 0 100 50]", false, {1, 0, 0, 1, 0, 0}, {0, 0, 100, 50}},
        {"/BBox [10 20 5 5 9] /Matrix [2 0 0 2 10 10 99]", false, {2, 0, 0, 2, 10, 10}, {10, 20, -5, -15}},
        {"/BBox [0 0 1 1] /Matrix [2 0 0 2 10]", true, {}, {}},
        {"/BBox [0 0 1]", true, {}, {}},
        {"/Matrix [1 0 0 1 0 0]", true, {}, {}},
        {"/BBox (box)", true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        TestFile file(PageFile("", "<< >>",
                               {{5, Stream(std::string("/Type /XObject /Subtype /Form ") + c.entries, "")}}));
        auto form = APDFAutoType<APDFXForm>::Create();
        // Init accepts the malformed rows as well; their entries are only examined when they are
        // read.
        ASSERT_TRUE(form->Init(file.Object(5)));
        if (c.raises) {
            // Each raising row spoils one entry, the third its matrix and the others their box, so
            // both readers run in one block and either may throw.
            EXPECT_ANY_THROW({
                form->GetMatrix();
                form->GetBBox();
            });
            continue;
        }
        const APDFMatrix& m = form->GetMatrix();
        EXPECT_EQ((std::vector<double>{m.a, m.b, m.c, m.d, m.tx, m.ty}), c.matrix);
        const CGRect box = form->GetBBox();
        EXPECT_EQ((std::vector<double>{box.origin.x, box.origin.y, box.size.width, box.size.height}), c.box);
        // No "Resources": the form names the page's.
        EXPECT_FALSE(form->GetResources());
    }
}

// A page with forms Fm0 ... (objects 5 on) whose contents and entries are given.
std::string FormsPage(const std::string& page, const std::vector<std::pair<std::string, std::string>>& forms,
                      const std::string& pageResources = "") {
    std::string xobjects;
    std::vector<std::pair<int, std::string>> extra;
    for (size_t i = 0; i < forms.size(); ++i) {
        // Form i is named Fm plus i and is object 5 + i. Tests that write references by hand, such
        // as "/Fm2 7 0 R", depend on this numbering.
        const int number = 5 + int(i);
        xobjects += " /Fm" + std::to_string(i) + " " + std::to_string(number) + " 0 R";
        extra.push_back({number, Stream("/Type /XObject /Subtype /Form " + forms[i].second, forms[i].first)});
    }
    // The lambda runs at once and adds the image that "Im" names. Number 999 stays clear of the
    // forms as long as there are fewer than 994 of them.
    return PageFile(page, "<< /XObject <<" + xobjects + " /Im 999 0 R >> " + pageResources + " >>", [&] {
        extra.push_back({999, ImageStream("/Width 1 /Height 1")});
        return extra;
    }());
}

TEST(FormTracker, AFormRunsUnderItsMatrixClippedToItsBox) {
    TestFile file(
        FormsPage("q /Fm0 Do Q 0 0 1 1 re f",
                  {{"0 0 5 5 re f", "/BBox [0 0 100 50] /Matrix [2 0 0 2 10 10] /Resources << >>"}}));
    RecordingBuilder run({{2, "f"}});
    RunPage(*run.builder, file.Page());
    ASSERT_EQ(run.recorder->entries.size(), 2u);
    const Recorder::Entry& inside = run.recorder->entries[0];
    const APDFMatrix& ctm = inside.state.GetCTM();
    EXPECT_EQ((std::vector<double>{ctm.a, ctm.b, ctm.c, ctm.d, ctm.tx, ctm.ty}),
              (std::vector<double>{2, 0, 0, 2, 10, 10}));
    // The clip is kept in page coordinates, so the box goes through the matrix: the origin moves
    // to (10, 10) and 100 by 50 doubles to 200 by 100.
    EXPECT_TRUE(CGRectEqualToRect(inside.state.GetClipArea()->GetBounds(), CGRectMake(10, 10, 200, 100)));
    EXPECT_EQ(inside.depth, 2u);
    // Back in the page: the state of before the form.
    const Recorder::Entry& after = run.recorder->entries[1];
    EXPECT_TRUE(dynamic_cast<APDFInfiniteArea*>(after.state.GetClipArea().Get()));
    EXPECT_EQ(after.state.GetCTM().a, 1.0);
    EXPECT_EQ(run.builder->GetDrawingContext()->GetDepth(), 1u);
}

TEST(FormTracker, DoOfThingsThatAreNoFormDoesNothing) {
    // The form's entries end with a second "Type", and that later value is the one that counts, so
    // Fm0 is refused as a form. Only the page's own f is therefore recorded.
    TestFile file(FormsPage("/Im Do /Missing Do /Fm0 Do 0 0 1 1 re f",
                            {{"0 0 5 5 re f", "/BBox [0 0 1 1] /Resources << >> /Type /Other"}}));
    RecordingBuilder run({{2, "f"}, {0, "Do"}});
    RunPage(*run.builder, file.Page());
    std::string seen;
    for (const Recorder::Entry& entry : run.recorder->entries)
        seen += entry.text + std::to_string(entry.depth) + " ";
    EXPECT_EQ(seen, "Do1 Do1 Do1 f1 ");
    // A missing operand, or one that is not a name, raises; a name that leads to no form, as
    // above, is passed over.
    for (const char* content : {"Do", "5 Do", "(Fm0) Do"}) {
        TestFile bad(FormsPage(content, {}));
        RecordingBuilder failing({});
        EXPECT_THROW(RunPage(*failing.builder, bad.Page()), AQVNotFoundException) << content;
    }
    // A form without resources runs with the page's.
    TestFile noResources(FormsPage("/Fm0 Do", {{"0 0 5 5 re f", "/BBox [0 0 1 1]"}}));
    RecordingBuilder inside({{2, "f"}});
    EXPECT_NO_THROW(RunPage(*inside.builder, noResources.Page()));
    ASSERT_EQ(inside.recorder->entries.size(), 1u);
    EXPECT_EQ(inside.recorder->entries[0].depth, 2u);
}

TEST(FormTracker, FormsThatDrawThemselvesRunOnce) {
    // Fm0 draws itself; Fm1 and Fm2 draw each other, through their own names and through the
    // page's (a form without an "XObject" dictionary looks names up in the content that drew it).
    TestFile file(
        FormsPage("/Fm0 Do /Fm1 Do /Fm3 Do",
                  {{"0 0 1 1 re f /Fm0 Do", "/BBox [0 0 9 9] /Resources << /XObject << /Fm0 5 0 R >> >>"},
                   {"0 0 2 2 re f /Fm2 Do", "/BBox [0 0 9 9] /Resources << /XObject << /Fm2 7 0 R >> >>"},
                   {"0 0 3 3 re f /Fm1 Do", "/BBox [0 0 9 9] /Resources << /XObject << /Fm1 6 0 R >> >>"},
                   {"0 0 4 4 re f /Fm3 Do /Fm0 Do", "/BBox [0 0 9 9] /Resources << >>"}}));
    // Fm0 is skipped inside itself. Fm1 runs Fm2 at depth 3, where Fm1 is still running and is
    // skipped. Fm3 finds the page's names, skips itself and runs Fm0 at depth 3.
    RecordingBuilder run({{2, "re"}});
    RunPage(*run.builder, file.Page());
    std::string seen;
    for (const Recorder::Entry& entry : run.recorder->entries)
        seen += entry.bytes + "@" + std::to_string(entry.depth) + " ";
    // Fm3 still draws Fm0, which is not running at that moment.
    EXPECT_EQ(seen, "0 0 1 1 re@2 0 0 2 2 re@2 0 0 3 3 re@3 0 0 4 4 re@2 0 0 1 1 re@3 ");
    EXPECT_EQ(run.builder->GetContentDepth(), 0u);
    EXPECT_EQ(run.builder->GetDrawingContext()->GetDepth(), 1u);
}

TEST(FormTracker, NestingEndsAtTheDepthBound) {
    // A chain of distinct forms, each drawing the next: the contents nest at most 64 deep.
    const int count = 70;
    // Form i is object 5 + i and its "Next" is object 6 + i. The last one names object 75, which
    // does not exist, but the bound stops the chain before that.
    std::vector<std::pair<std::string, std::string>> forms;
    for (int i = 0; i < count; ++i)
        forms.push_back({"0 0 1 1 re f /Next Do", "/BBox [0 0 9 9] /Resources << /XObject << /Next " +
                                                      std::to_string(6 + i) + " 0 R >> >>"});
    TestFile file(FormsPage("/Fm0 Do 0 0 2 2 re f", forms));
    RecordingBuilder run({{2, "f"}});
    RunPage(*run.builder, file.Page());
    // The page is depth 1, so 63 forms fit at depths 2 to 64, and with the page's own f that makes
    // 64 entries. Index 62 is the deepest form. The Do beyond the bound is ignored without
    // raising, which lets the page go on to its last f.
    ASSERT_EQ(run.recorder->entries.size(), APDFContentBuilder::kMaxContentDepth);
    EXPECT_EQ(run.recorder->entries[APDFContentBuilder::kMaxContentDepth - 2].depth,
              APDFContentBuilder::kMaxContentDepth);
    EXPECT_EQ(run.recorder->entries.back().depth, 1u);
    EXPECT_EQ(run.builder->GetDrawingContext()->GetDepth(), 1u);
}

} // namespace
