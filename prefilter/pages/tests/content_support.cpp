/*
 * Builds small PDF files, runs their pages through the engine's content builder, and compares what
 * the engine paints with what mutool reports for the same file. Trackers attached to a builder do
 * the observing: one notes chosen operators with the state at that moment, the other turns
 * painting operators into TracePaint records. The output of "mutool trace" is parsed into the same
 * records, with shared words for colour spaces and a shared device space. The two lists are then
 * compared by position, so both sides must yield their paints in the same order.
 */
#include "content_support.h"

#include "APDFArrayData.h"
#include "APDFBinaryStringData.h"
#include "APDFCatalog.h"
#include "APDFColorSpace.h"
#include "APDFNumberData.h"
#include "APDFResource.h"
#include "APDFStateTracker.h"
#include "APDFStringData.h"
#include "APDFXObject.h"
#include "engine_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>

namespace contenttest {

// Objects 1 to 4 are taken by the catalog, the page tree, the page and its content stream, so
// extra objects need numbers from 5 up. The resources go into the page as they are and must be a
// complete PDF value such as "<< >>".
std::string PageFile(const std::string& content, const std::string& resources,
                     const std::vector<std::pair<int, std::string>>& extra) {
    std::vector<std::pair<int, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources " + resources +
                " /Contents 4 0 R >>"},
        {4, enginetest::Stream("", content)},
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return pdftest::BuildPdf(objects);
}

// A null page is returned after a failed check, because the fatal ASSERT macros of gtest can be
// used only in functions that return void. Callers have to cope with null; RunPage does so with
// its own ASSERT.
APDFAutoType<APDFPage> TestFile::Page(uint64_t index) {
    APDFAutoType<APDFCatalog> catalog = Document().GetCatalog();
    EXPECT_TRUE(catalog);
    if (!catalog)
        return {};
    APDFAutoType<APDFPage> page = catalog->GetPage(index);
    EXPECT_TRUE(page) << "page " << index;
    return page;
}

// As with Page, a missing object is reported as a failure and null goes back to the caller.
APDFAutoType<APDFData> TestFile::Object(int number) {
    APDFAutoType<APDFData> value = pdftest::ObjectValue(Document(), number);
    EXPECT_TRUE(value) << "object " << number;
    return value;
}

namespace {

// A value that is null or no reference becomes a null reference, and Init decides whether that can
// be drawn. Content that fails to initialise is skipped without a test failure.
void RunReference(APDFContentBuilder& builder, const APDFAutoType<APDFData>& value,
                  const APDFAutoType<APDFResource>& resources) {
    APDFAutoType<APDFReferenceData> reference =
        value ? value->AsReference() : APDFAutoType<APDFReferenceData>();
    APDFAutoType<APDFDrawableContent> content = APDFAutoType<APDFDrawableContent>::Create();
    if (content->Init(reference, resources))
        builder.Run(content);
}

} // namespace

// Nothing is reset here, neither before nor after the run, so that a test can look at the state
// the page leaves. Whoever runs several pages on one builder has to reset the drawing context in
// between, as TraceWithEngine does. Exceptions from handlers pass through to the caller.
void RunPage(APDFContentBuilder& builder, const APDFAutoType<APDFPage>& page) {
    ASSERT_TRUE(page);
    APDFAutoType<APDFData> contents = page->GetContents();
    ASSERT_TRUE(contents);
    const APDFAutoType<APDFResource> resources = page->GetResources();
    // The contents may be one stream or an array of them. The parts run in array order on the same
    // builder and with the same page resources.
    if (APDFAutoType<APDFArrayData> array = contents->AsArray()) {
        for (uint64_t i = 0; i < array->GetCount(); ++i)
            RunReference(builder, array->At(i), resources);
    } else {
        RunReference(builder, contents, resources);
    }
}

// Makes content from an object number without running it, for tests that push it themselves. The
// reference is put together by hand with generation 0 and the document as its owner, so the file
// must stay alive while the content is in use.
APDFAutoType<APDFDrawableContent> ContentOf(TestFile& file, int number,
                                            const APDFAutoType<APDFResource>& resources) {
    APDFAutoType<APDFReferenceData> reference = APDFAutoType<APDFReferenceData>::Create();
    reference->SetOwner(&file.Document());
    reference->SetContent(APDFReferenceValue(number, 0));
    APDFAutoType<APDFDrawableContent> content = APDFAutoType<APDFDrawableContent>::Create();
    EXPECT_TRUE(content->Init(reference, resources));
    return content;
}

// One handler serves all the operators. An operator is listed once for each mode in which it is to
// be seen.
void Recorder::RegisterCommands() {
    for (const auto& [mode, text] : fOperators)
        Register(mode, text, &Recorder::OnCommand);
}

// Takes down the surroundings at the moment of the call. The state is copied into the entry, since
// the one on the stack changes as the content goes on.
bool Recorder::OnCommand(const APDFAutoType<APDFCommandData>& command) {
    APDFContentBuilder* builder = GetBuilder();
    Entry entry;
    entry.text = command->GetString();
    entry.mode = builder->GetMode();
    entry.depth = builder->GetContentDepth();
    entry.state = GetDrawingState();
    // The bytes run from the start of the command to where the scanner now stands, so they include
    // the operands. Without a start the string stays empty.
    if (const uint8_t* start = builder->GetCommandStart())
        entry.bytes.assign(reinterpret_cast<const char*>(start),
                           builder->GetCurrentScanner()->GetBytes() - start);
    entries.push_back(std::move(entry));
    // The test chooses the answer, which lets it see how the builder acts on true and on false.
    return answer;
}

RecordingBuilder::RecordingBuilder(std::vector<std::pair<int32_t, std::string>> operators)
    : builder(APDFAutoType<APDFContentBuilder>::Create()),
      recorder(APDFAutoType<Recorder>::Create(std::move(operators), true, true, true)) {
    // EXPECT is used since the fatal macros do not compile in a constructor; a failed attach is
    // reported and construction goes on.
    EXPECT_TRUE(recorder->Attach(nullptr, builder.Get()));
}

// ---- The trace of painting operators.

namespace {

// Reduces a space to the words MutoolSpaceClass uses as well, because SamePaint compares them as
// strings. The pattern flag comes first, whatever the space is, and calibrated spaces count as
// their device counterparts.
std::string SpaceClass(const APDFAutoType<APDFColorSpace>& space, bool pattern) {
    if (pattern)
        return "pattern";
    if (!space)
        return "none";
    switch (space->GetFamily()) {
    case kAPDFFamilyDeviceGray:
    case kAPDFFamilyCalGray:
        return "gray";
    case kAPDFFamilyDeviceRGB:
    case kAPDFFamilyCalRGB:
        return "rgb";
    case kAPDFFamilyDeviceCMYK:
        return "cmyk";
    case kAPDFFamilyLab:
        return "lab";
    case kAPDFFamilyIndexed:
        return "indexed";
    case kAPDFFamilySeparation:
        return "separation";
    case kAPDFFamilyDeviceN:
        return "devicen";
    default:
        break;
    }
    // Families without a word of their own go by their component count, so one with four
    // components reads as "cmyk". The mutool side applies the same rule to names it does not know.
    switch (space->GetComponentCount()) {
    case 1:
        return "gray";
    case 3:
        return "rgb";
    case 4:
        return "cmyk";
    default:
        return "?";
    }
}

// Joins the values with single blanks: 1 and 0.5 give "1 0.5". The format keeps six significant
// digits, so the buffer has ample room for one number and its blank.
std::string Numbers(const double* values, size_t count) {
    std::string text;
    char number[32];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%s%g", i ? " " : "", values[i]);
        text += number;
    }
    return text;
}

// Paints of the engine, in the terms of mutool's device.
class TraceTracker : public APDFObjectTracker {
public:
    // The list and the text belong to the caller and must outlive the tracker. The text may be
    // null, in which case only the paints are collected.
    TraceTracker(std::vector<TracePaint>& paints, std::string* out) : fPaints(paints), fOut(out) {}

    bool NeedsTextTracking() override { return true; }
    bool NeedsPathTracking() override { return true; }
    // Path painting operators are registered in path mode, text showing in text mode, Do and sh at
    // page level. The operator n is left out because it ends a path without painting.
    void RegisterCommands() override {
        for (const char* op : {"f", "F", "f*"})
            Register(APDFContentBuilder::kPathMode, op, &TraceTracker::OnFill);
        for (const char* op : {"S", "s"})
            Register(APDFContentBuilder::kPathMode, op, &TraceTracker::OnStroke);
        for (const char* op : {"B", "B*", "b", "b*"})
            Register(APDFContentBuilder::kPathMode, op, &TraceTracker::OnFillStroke);
        for (const char* op : {"Tj", "TJ", "'", "\""})
            Register(APDFContentBuilder::kTextMode, op, &TraceTracker::OnText);
        Register(APDFContentBuilder::kPageMode, "Do", &TraceTracker::OnDo);
        Register(APDFContentBuilder::kPageMode, "sh", &TraceTracker::OnShade);
    }

    // Has to be called before the page runs, since every paint is stamped with this page number
    // and shifted by the left and top edges of its media box.
    void BeginPage(int page, double x0, double y1) {
        fPage = page;
        fX0 = x0;
        fY1 = y1;
    }

    bool OnFill(const APDFAutoType<APDFCommandData>& command) {
        return Paint(command, "fill_path", true, false);
    }
    bool OnStroke(const APDFAutoType<APDFCommandData>& command) {
        return Paint(command, "stroke_path", false, true);
    }
    // One operator gives two paints, the fill before the stroke. Swapping them would break the
    // comparison, which pairs paints by position.
    bool OnFillStroke(const APDFAutoType<APDFCommandData>& command) {
        Paint(command, "fill_path", true, false);
        return Paint(command, "stroke_path", false, true);
    }
    // Gives at most one fill and one stroke for each operator, however many strings a TJ holds.
    // Render mode 2 gives both; modes 3 and 7 give none. A string without bytes paints nothing.
    bool OnText(const APDFAutoType<APDFCommandData>& command) {
        if (!ShowsGlyphs(*command))
            return true;
        const APDFDrawingState& state = GetDrawingState();
        if (state.IsTextFilled())
            Paint(command, "fill_text", true, false);
        if (state.IsTextStroked())
            Paint(command, "stroke_text", false, true);
        return true;
    }
    bool OnDo(const APDFAutoType<APDFCommandData>& command) {
        // The name is looked up in the content now running, not in the page. An XObject that does
        // not initialise as an image adds no paint here.
        const APDFAutoType<APDFDrawableContent>& content = GetBuilder()->GetCurrentContent();
        APDFAutoType<APDFImage> image = APDFAutoType<APDFImage>::Create();
        if (!content || !image->Init(content->FindXObject(command->GetNameOperand(0))))
            return true;
        // Images are drawn upside down into their unit square.
        const APDFMatrix flip(1, 0, 0, -1, 0, 1);
        // A mask is painted in the current fill colour, so its paint carries space and colour. An
        // ordinary image brings its own colours, and only the fill alpha matters.
        if (image->IsImageMask())
            return Paint(command, "fill_image_mask", true, false, &flip);
        return Paint(command, "fill_image", false, false, &flip);
    }
    bool OnShade(const APDFAutoType<APDFCommandData>& command) {
        return Paint(command, "fill_shade", false, false);
    }

private:
    // A literal or hexadecimal string with at least one byte (seen as bytes: the text of a
    // hexadecimal string with a zero byte would read as empty).
    static bool HasBytes(const APDFAutoType<APDFData>& value) {
        APDFAutoType<APDFBinaryStringData> bytes = value ? value->AsBinaryStringData() : nullptr;
        return bytes && !bytes->GetBytes().empty();
    }
    static bool ShowsGlyphs(const APDFCommandData& command) {
        const std::string& op = command.GetString();
        // One string with bytes anywhere in the array is enough; the numbers between the strings
        // only move the position.
        if (op == "TJ") {
            APDFAutoType<APDFArrayData> array = APDFData::RequireArray(command.GetOperand(0));
            for (uint64_t i = 0; i < array->GetCount(); ++i)
                if (HasBytes(array->At(i)))
                    return true;
            return false;
        }
        // The double quote operator has word and character spacing in front of its string, which
        // makes it operand 2. For Tj and the single quote it is operand 0.
        return HasBytes(command.GetOperand(op == "\"" ? 2 : 0));
    }

    // Turns the current state into one paint. At most one of fill and stroke is set, and it
    // selects the colour side; with neither, space and colour stay unset, as for images and
    // shadings. The optional matrix applies before the CTM.
    bool Paint(const APDFAutoType<APDFCommandData>& command, const char* kind, bool fill, bool stroke,
               const APDFMatrix* first = nullptr) {
        APDFDrawingContext& context = GetDrawingContext();
        const APDFDrawingState& state = context.GetTop();
        const APDFAutoType<APDFColorSpace> fillSpace = context.GetFillColorSpace();
        const APDFAutoType<APDFColorSpace> strokeSpace = context.GetStrokeColorSpace();
        const APDFMatrix& ctm = state.GetCTM();
        // The text line shows the fill and the stroke side together, whichever one paints, and the
        // CTM before any flip or change to device space.
        if (fOut) {
            const APDFColorValue& f = state.GetFillColor();
            const APDFColorValue& s = state.GetStrokeColor();
            char line[512];
            std::snprintf(line, sizeof line,
                          "page %d %s (%s): ctm [%s] fill %s %s (%s) alpha %g stroke %s %s (%s) alpha %g\n",
                          fPage, command->GetString().c_str(), kind, Numbers(&ctm.a, 6).c_str(),
                          state.GetFillColorSpaceName().c_str(),
                          SpaceClass(fillSpace, state.IsFillPattern()).c_str(),
                          Numbers(f.GetComponents(), f.GetCount()).c_str(), f.GetAlpha(),
                          state.GetStrokeColorSpaceName().c_str(),
                          SpaceClass(strokeSpace, state.IsStrokePattern()).c_str(),
                          Numbers(s.GetComponents(), s.GetCount()).c_str(), s.GetAlpha());
            *fOut += line;
        }
        TracePaint paint;
        paint.page = fPage;
        paint.kind = kind;
        // A copy, because Concat changes the matrix in place and the drawing state must stay as it
        // is.
        APDFMatrix m = ctm;
        if (first)
            m.Concat(*first);
        // mutool's device space: y down from the top of the media box.
        const double device[6] = {m.a, -m.b, m.c, -m.d, m.tx - fX0, fY1 - m.ty};
        std::copy(device, device + 6, paint.transform);
        if (fill || stroke) {
            const APDFColorValue& color = fill ? state.GetFillColor() : state.GetStrokeColor();
            paint.space = SpaceClass(fill ? fillSpace : strokeSpace,
                                     fill ? state.IsFillPattern() : state.IsStrokePattern());
            // The components are taken as they were set, without checking their number against the
            // space. For an indexed space the loop below scales them, so index 51 becomes 0.2.
            paint.color.assign(color.GetComponents(), color.GetComponents() + color.GetCount());
            // An index is a colour value of its own scale there.
            if (paint.space == "indexed")
                for (double& value : paint.color)
                    value /= 255;
            paint.alpha = color.GetAlpha();
        } else {
            // Images and shadings have no colour to take an alpha from, so they use that of the
            // fill.
            paint.alpha = state.GetFillAlpha();
        }
        fPaints.push_back(std::move(paint));
        return true;
    }

    std::vector<TracePaint>& fPaints;
    std::string* fOut;
    // Counts from 1, as mutool's page numbers do.
    int fPage = 0;
    double fX0 = 0, fY1 = 0;
};

// The media box of the page or of the nearest parent that has one.
bool MediaBox(APDFPageNode* node, double box[4]) {
    // The limit of 64 levels ends the climb even if the parents form a loop.
    for (int depth = 0; node && depth < 64; ++depth, node = node->GetParent()) {
        if (!node->HasValue("MediaBox"))
            continue;
        // The nearest node with the entry wins. The four numbers are copied in file order, so
        // box[0] is used as the left edge and box[3] as the top.
        APDFAutoType<APDFArrayData> array = APDFData::RequireArray(node->GetValue("MediaBox"));
        for (uint64_t i = 0; i < 4; ++i)
            box[i] = APDFData::RequireNumber(array->At(i))->GetNumberValue().GetReal();
        return true;
    }
    // The array is untouched in this case, so the caller's default values remain.
    return false;
}

} // namespace

// Used in the messages of CompareTraces. The group mark tells the reader why an alpha that differs
// was not what failed.
std::string TracePaint::Describe() const {
    std::string text = "page " + std::to_string(page) + " " + kind + " [" + Numbers(transform, 6) + "] " +
                       space + " (" + Numbers(color.data(), color.size()) + ")";
    char a[32];
    std::snprintf(a, sizeof a, " alpha %g%s", alpha, inGroup ? " in group" : "");
    return text + a;
}

std::vector<TracePaint> TraceWithEngine(const std::string& pdf, std::string* out) {
    std::vector<TracePaint> paints;
    TestFile file(pdf);
    // One builder and one tracker serve all the pages, so the paints gather in a single list in
    // page order.
    APDFAutoType<APDFContentBuilder> builder = APDFAutoType<APDFContentBuilder>::Create();
    APDFAutoType<TraceTracker> tracker = APDFAutoType<TraceTracker>::Create(paints, out);
    EXPECT_TRUE(tracker->Attach(nullptr, builder.Get()));
    APDFAutoType<APDFCatalog> catalog = file.Document().GetCatalog();
    if (!catalog) {
        ADD_FAILURE() << "no catalog";
        return paints;
    }
    const uint64_t count = catalog->GetPageCount();
    for (uint64_t i = 0; i < count; ++i) {
        APDFAutoType<APDFPage> page = catalog->GetPage(i);
        // US Letter in points, used when neither the page nor a parent has a media box; that case
        // also fails the check below.
        double box[4] = {0, 0, 612, 792};
        EXPECT_TRUE(MediaBox(page.Get(), box));
        // Paint allows only for the media box offset and the y flip, not for a rotation. Such a
        // page is reported as a failure and traced all the same.
        EXPECT_FALSE(page->HasValue("Rotate") &&
                     page->GetValue("Rotate")->AsNumber()->GetNumberValue().GetInt() != 0)
            << "rotated pages are not traced";
        // This must come before RunPage, or the paints would carry the number and box of the page
        // before.
        tracker->BeginPage(int(i) + 1, box[0], box[3]);
        // Each page starts from the default state, as mutool's does.
        builder->GetDrawingContext()->Reset();
        RunPage(*builder, page);
    }
    return paints;
}

namespace {

// Reading stops at the first text that is no number, and the values found so far are returned. An
// empty text gives an empty list.
std::vector<double> ParseNumbers(const std::string& text) {
    std::vector<double> numbers;
    std::istringstream in(text);
    double value;
    while (in >> value)
        numbers.push_back(value);
    return numbers;
}

// The first three names must match in full. The others are tested as prefixes with rfind at
// position 0, so whatever follows the word in the name is ignored.
std::string MutoolSpaceClass(const std::string& name, size_t components) {
    if (name == "DeviceGray")
        return "gray";
    if (name == "DeviceRGB")
        return "rgb";
    if (name == "DeviceCMYK")
        return "cmyk";
    if (name.rfind("Indexed", 0) == 0)
        return "indexed";
    if (name.rfind("Separation", 0) == 0)
        return "separation";
    if (name.rfind("DeviceN", 0) == 0)
        return "devicen";
    if (name.rfind("Lab", 0) == 0)
        return "lab";
    // An ICC space is named after its profile.
    switch (components) {
    case 1:
        return "gray";
    case 3:
        return "rgb";
    case 4:
        return "cmyk";
    default:
        // The name is kept in the result so that a mismatch message shows which space was not
        // recognised.
        return "?" + name;
    }
}

} // namespace

std::vector<TracePaint> TraceWithMutool(const std::string& path, std::string* error) {
    std::vector<TracePaint> paints;
    std::string output;
    // The error stream of mutool is dropped, so its warnings cannot mix with the trace. On failure
    // the list is empty and the error text is set; on success the error text is left alone.
    if (pdftest::Shell("mutool trace " + pdftest::Quote(path) + " 2>/dev/null", &output) != 0) {
        *error = "mutool trace failed: " + output.substr(0, 500);
        return paints;
    }
    // Other tags, such as clips, are skipped. These are the kinds TraceTracker produces.
    static const char* const kinds[] = {"fill_path",  "stroke_path",     "fill_text", "stroke_text",
                                        "fill_image", "fill_image_mask", "fill_shade"};
    std::istringstream lines(output);
    std::string line;
    int page = 0;
    // The number of groups open at the current line. It starts again at 0 on each page.
    int groups = 0;
    while (std::getline(lines, line)) {
        const size_t open = line.find('<');
        if (open == std::string::npos)
            continue;
        // 14 is the length of the text compared, so the page number starts right behind it.
        if (line.compare(open, 14, "<page number=\"") == 0) {
            page = std::atoi(line.c_str() + open + 14);
            groups = 0;
            continue;
        }
        if (line.compare(open, 7, "<group ") == 0)
            ++groups;
        if (line.compare(open, 8, "</group>") == 0)
            --groups;
        // Paint tags carry attributes and so have a blank after the name. Tags without one, such
        // as the closing group tag, drop out here after being counted above.
        const size_t nameEnd = line.find(' ', open);
        if (nameEnd == std::string::npos)
            continue;
        const std::string name = line.substr(open + 1, nameEnd - open - 1);
        if (std::find(std::begin(kinds), std::end(kinds), name) == std::end(kinds))
            continue;
        TracePaint paint;
        paint.page = page;
        paint.kind = name;
        paint.inGroup = groups > 0;
        std::string space;
        // key="value" pairs up to the end of the tag.
        for (size_t at = nameEnd; (at = line.find("=\"", at)) != std::string::npos;) {
            // The key starts after the last blank before the equals sign. In a tag with
            // alpha="0.5" this gives the key "alpha" and the value "0.5".
            const size_t keyStart = line.rfind(' ', at) + 1;
            const size_t valueEnd = line.find('"', at + 2);
            if (valueEnd == std::string::npos)
                break;
            const std::string key = line.substr(keyStart, at - keyStart);
            const std::string value = line.substr(at + 2, valueEnd - at - 2);
            // The search goes on behind the closing quote, so the contents of a value are not
            // taken for another key.
            at = valueEnd + 1;
            if (key == "transform") {
                const std::vector<double> m = ParseNumbers(value);
                // At most six numbers are stored; if there are fewer, the remaining entries keep
                // their initial values.
                for (size_t i = 0; i < 6 && i < m.size(); ++i)
                    paint.transform[i] = m[i];
            } else if (key == "colorspace") {
                space = value;
            } else if (key == "color") {
                paint.color = ParseNumbers(value);
            } else if (key == "alpha") {
                paint.alpha = std::atof(value.c_str());
            }
        }
        // Done after all attributes are read, because the fallback needs the component count and
        // the attributes may come in any order. Images and shadings keep the space unset, as on
        // the engine side.
        if (paint.kind != "fill_image" && paint.kind != "fill_shade")
            paint.space = MutoolSpaceClass(space, paint.color.size());
        paints.push_back(std::move(paint));
    }
    return paints;
}

namespace {

// The tolerance is relative for numbers above 1 and absolute below. With 1e-3, 280 and 280.2 are
// near, since 0.28 is allowed, and so are 0 and 0.0005.
bool Near(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// Page, kind, space and the number of components must agree exactly, while the numbers get a
// tolerance. The equal sizes checked first keep the loop over the colours within both lists.
bool SamePaint(const TracePaint& a, const TracePaint& b, bool compareAlpha) {
    if (a.page != b.page || a.kind != b.kind || a.space != b.space || a.color.size() != b.color.size())
        return false;
    for (int i = 0; i < 6; ++i)
        if (!Near(a.transform[i], b.transform[i], 1e-3))
            return false;
    // The limit of 0.002 is less than 1/255, about 0.0039, so neighbouring indices of an indexed
    // space still count as different.
    for (size_t i = 0; i < a.color.size(); ++i)
        if (std::fabs(a.color[i] - b.color[i]) > 2e-3)
            return false;
    return !compareAlpha || std::fabs(a.alpha - b.alpha) <= 2e-3;
}

bool IsText(const TracePaint& paint) {
    return paint.kind == "fill_text" || paint.kind == "stroke_text";
}

} // namespace

// Merges neighbouring text paints that agree in everything including alpha, so it no longer
// matters into how many pieces a text was split. Three equal fill_text paints become one, but a
// path between them keeps both sides apart. CompareTraces does not do this itself, so both lists
// have to be joined beforehand.
std::vector<TracePaint> JoinText(const std::vector<TracePaint>& paints) {
    std::vector<TracePaint> joined;
    for (const TracePaint& paint : paints) {
        if (!joined.empty() && IsText(paint) && IsText(joined.back()) &&
            SamePaint(paint, joined.back(), true))
            continue;
        joined.push_back(paint);
    }
    return joined;
}

// Returns an empty text if the traces agree, otherwise a description of the first difference only,
// since one missing paint would shift all the later pairs.
std::string CompareTraces(const std::vector<TracePaint>& engine, const std::vector<TracePaint>& mutool) {
    const size_t common = std::min(engine.size(), mutool.size());
    for (size_t i = 0; i < common; ++i) {
        // Alpha is left out inside a group, where it may be applied to the group instead of the
        // paint, and for shadings.
        const bool alpha = !mutool[i].inGroup && mutool[i].kind != "fill_shade";
        if (!SamePaint(engine[i], mutool[i], alpha))
            return "paint " + std::to_string(i) + ": engine " + engine[i].Describe() + " / mutool " +
                   mutool[i].Describe();
    }
    // Reached only when all common pairs agree. With 5 paints against 4, common is 4 and the paint
    // at index 4 of the longer list is the first without a partner.
    if (engine.size() != mutool.size())
        return "engine " + std::to_string(engine.size()) + " paints, mutool " +
               std::to_string(mutool.size()) +
               "; first unmatched: " + (engine.size() > common ? engine[common] : mutool[common]).Describe();
    return {};
}

} // namespace contenttest
