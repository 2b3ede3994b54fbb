/*
 * Checks the page objects the engine builds from a PDF against the paints that "mutool trace"
 * reports for the same file. DumpWithEngine runs a RecordingProcessor with one CollectingStage and
 * turns each object into a DumpedObject as it arrives, while TraceWithMutool parses the trace text
 * into MutoolPaint records. CompareDumps then matches the two lists page by page, in paint order,
 * and reports the first difference. Both lists hold boxes in device space, with y growing
 * downwards, and page numbers start at 1. Besides a rectangle, a Box can be unknown, null or
 * infinite, and an unknown clip switches checks off.
 */
#include "graphics_support.h"

#include "APDFArrayData.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFXObject.h"
#include "AQVException.h"
#include "document_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

namespace graphicstest {

// ---- the collecting stage

bool CollectingStage::RegisterTrackers() {
    // Without a builder there is nothing to attach to, so registration fails. Only the trackers
    // chosen by fImages, fPaths and fText are attached, and the first one that fails ends the
    // method.
    APDFContentBuilder* builder = GetContentBuilder();
    if (!builder)
        return false;
    if (fImages && !APDFAutoType<APDFImageTracker>::Create()->Attach(this, builder))
        return false;
    if (fPaths && !APDFAutoType<APDFPathTracker>::Create()->Attach(this, builder))
        return false;
    if (fText && !APDFAutoType<APDFTextTracker>::Create()->Attach(this, builder))
        return false;
    // Returned last, so a stage set up to refuse registration does so with its trackers already
    // attached.
    return registerResult;
}

void CollectingStage::BeginObject(const APDFAutoType<APDFGraphicObject>& object) {
    EXPECT_TRUE(object);
    // In strict mode, objects may not nest: a second begin before an end or a cancel throws. The
    // throw comes before the counter, so begins counts accepted calls only.
    if (strict && fOpen)
        throw AQVInternalException();
    fOpen = true;
    ++begins;
}

void CollectingStage::EndObject(const APDFAutoType<APDFGraphicObject>& object) {
    if (strict && !fOpen)
        throw AQVInternalException();
    // The state and the counter are updated before the base class gets the object, so they already
    // hold if its handling throws.
    fOpen = false;
    ++ends;
    APDFGraphicsProcessorHelper::EndObject(object);
}

void CollectingStage::CancelObject() {
    // A cancel is accepted in strict mode even when no object is open. It closes the open one
    // without counting an end, so begins can be compared with ends plus cancels.
    fOpen = false;
    ++cancels;
}

void CollectingStage::Keep(const char* kind, APDFGraphicObject& object) {
    Item item;
    item.page = page;
    item.kind = kind;
    item.object = APDFAutoType<APDFGraphicObject>(&object);
    // The callback runs while the item is still whole, because the move below empties it. If the
    // callback throws, the item is not stored.
    if (onItem)
        onItem(item);
    items.push_back(std::move(item));
}

void CollectingStage::HandleImageObject(APDFImageObject& object) {
    Keep("image", object);
}
void CollectingStage::HandleShadingObject(APDFShadingObject& object) {
    Keep("shading", object);
}
void CollectingStage::HandlePathObject(APDFPathObject& object) {
    Keep("path", object);
}
void CollectingStage::HandleTextObject(APDFTextObject& object) {
    Keep("text", object);
}

void CollectingStage::PageEnded() {
    ++pagesEnded;
    // Zero turns the failure off, which works because pages are numbered from 1. The call is
    // counted before the throw, so a failing page still shows up in pagesEnded.
    if (failPageEnded != 0 && page == failPageEnded)
        throw AQVInternalException();
}

void CollectingStage::DocumentEnded() {
    ++documentsEnded;
}

namespace {

// The media box of the node or of the nearest ancestor that has one.
void ReadMediaBox(APDFPageNode* node, double box[4]) {
    // The depth limit ends the walk even if the parent links form a loop. When no node has the
    // entry, box keeps what the caller put in it, so it must be filled beforehand.
    for (int depth = 0; node && depth < 64; ++depth, node = node->GetParent()) {
        if (!node->HasValue("MediaBox"))
            continue;
        APDFAutoType<APDFArrayData> array = APDFData::RequireArray(node->GetValue("MediaBox"));
        for (uint64_t i = 0; i < 4; ++i)
            box[i] = APDFData::RequireNumber(array->At(i))->GetNumberValue().GetReal();
        return;
    }
}

} // namespace

bool RecordingProcessor::ProcessPage(const APDFAutoType<APDFPage>& page) {
    APDFReferenceValue reference;
    // Holds the object number of each page in processing order, with 0 for a page that has no
    // reference.
    pages.push_back(page->GetReference(reference) ? reference.GetNumber() : 0);
    // The size after the push is the page's position, so the first page is 1. Stages must get it
    // before the base class processes the page, since Keep copies it into every item.
    for (CollectingStage* stage : stages)
        stage->page = static_cast<int>(pages.size());
    // Set afresh for each page, so that a page without a media box gets this default and not the
    // box of the page before it.
    mediaBox[0] = 0, mediaBox[1] = 0, mediaBox[2] = 612, mediaBox[3] = 792;
    ReadMediaBox(page.Get(), mediaBox);
    return APDFGraphicsProcessor::ProcessPage(page);
}

// ---- boxes

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string Numbers(const double* values, size_t count) {
    std::string text;
    char number[32];
    for (size_t i = 0; i < count; ++i) {
        // Six significant digits keep messages short. The longest result, a space, a sign, the
        // digits and a three-digit exponent, fits easily in the buffer.
        std::snprintf(number, sizeof number, "%s%.6g", i ? " " : "", values[i]);
        text += number;
    }
    return text;
}

// Page space to device space: y down from the top of the media box.
Box DeviceBox(const APDFAutoType<APDFArea>& area, const double media[4]) {
    Box box;
    // A missing area is reported as a default Box, which is distinct from the null area: the first
    // means that nothing is known, the second that nothing is covered.
    if (!area)
        return box;
    if (area->IsNull()) {
        box.kind = Box::kNull;
        return box;
    }
    const CGRect r = area->GetBounds();
    // One infinite component makes the whole box infinite. This has to be settled before the
    // subtraction below, where infinities could cancel into NaN and never compare equal.
    if (std::isinf(r.size.width) || std::isinf(r.size.height) || std::isinf(r.origin.x) ||
        std::isinf(r.origin.y)) {
        box.kind = Box::kInfinite;
        return box;
    }
    box.kind = Box::kRect;
    // The top edge in page space becomes the origin in device space. With a media box of 0 0 612
    // 792, a rectangle at y 700 with height 50 lands at 792 - 750 = 42 and keeps its height.
    box.rect = CGRectMake(r.origin.x - media[0], media[3] - (r.origin.y + r.size.height), r.size.width,
                          r.size.height);
    return box;
}

CGPoint DevicePoint(double x, double y, const double media[4]) {
    return CGPointMake(x - media[0], media[3] - y);
}

// The bounding box of a rectangle's corners through a matrix (a b c d e f).
CGRect CornersThrough(const CGRect& r, const double m[6]) {
    // All four corners are needed because a rotation or a negative scale changes which of them is
    // the extreme one. The rectangle 0 0 2 1 through 0 1 -1 0 0 0 gives the corners (0,0), (0,2),
    // (-1,0) and (-1,2), so the result is -1 0 1 2.
    double minX = kInf, minY = kInf, maxX = -kInf, maxY = -kInf;
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of i picks the left or right edge and bit 1 the lower or upper one, so i from 0 to
        // 3 visits each corner once.
        const double x = r.origin.x + ((i & 1) ? r.size.width : 0);
        const double y = r.origin.y + ((i & 2) ? r.size.height : 0);
        const double px = x * m[0] + y * m[2] + m[4], py = x * m[1] + y * m[3] + m[5];
        minX = std::min(minX, px), maxX = std::max(maxX, px);
        minY = std::min(minY, py), maxY = std::max(maxY, py);
    }
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

CGRect PointsBox(const std::vector<CGPoint>& points) {
    // The list must not be empty, or the infinities would survive into the result. Control points
    // count like end points, so the box of a curve can be larger than the curve itself.
    double minX = kInf, minY = kInf, maxX = -kInf, maxY = -kInf;
    for (const CGPoint& p : points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

Box RectBox(const CGRect& r) {
    Box box;
    box.kind = Box::kRect;
    box.rect = r;
    return box;
}

// The intersection rule of rectangle areas: disjoint rectangles give the null area.
Box Intersect(const Box& a, const Box& b) {
    // The order of these tests is the rule: unknown wins over null, and null wins over infinite.
    // An unknown clip therefore makes each clip nested in it unknown too.
    if (a.kind == Box::kNone || b.kind == Box::kNone)
        return Box();
    if (a.kind == Box::kNull || b.kind == Box::kNull) {
        Box null;
        null.kind = Box::kNull;
        return null;
    }
    if (a.kind == Box::kInfinite)
        return b;
    if (b.kind == Box::kInfinite)
        return a;
    const double x0 = std::max(a.rect.origin.x, b.rect.origin.x);
    const double y0 = std::max(a.rect.origin.y, b.rect.origin.y);
    const double x1 = std::min(a.rect.origin.x + a.rect.size.width, b.rect.origin.x + b.rect.size.width);
    const double y1 = std::min(a.rect.origin.y + a.rect.size.height, b.rect.origin.y + b.rect.size.height);
    // The comparison is strict, so rectangles that only touch give a box of zero width or height,
    // not null. For example, 0 0 10 10 and 10 0 5 5 meet in 10 0 0 5.
    if (x1 < x0 || y1 < y0) {
        Box null;
        null.kind = Box::kNull;
        return null;
    }
    return RectBox(CGRectMake(x0, y0, x1 - x0, y1 - y0));
}

// The union of the parts that are not null; null when none is left.
Box UnionOf(const std::vector<Box>& parts) {
    Box result;
    result.kind = Box::kNull;
    for (const Box& part : parts) {
        if (part.kind == Box::kNull)
            continue;
        // An unknown or infinite part settles the answer at once, since no later rectangle can
        // narrow it down.
        if (part.kind != Box::kRect || result.kind == Box::kInfinite)
            return part.kind == Box::kRect ? result : part;
        // The first rectangle replaces the null start value. Merging with it instead would pull
        // the unused rectangle of the null box into the result.
        if (result.kind == Box::kNull) {
            result = part;
            continue;
        }
        const double x0 = std::min(result.rect.origin.x, part.rect.origin.x);
        const double y0 = std::min(result.rect.origin.y, part.rect.origin.y);
        const double x1 = std::max(result.rect.origin.x + result.rect.size.width,
                                   part.rect.origin.x + part.rect.size.width);
        const double y1 = std::max(result.rect.origin.y + result.rect.size.height,
                                   part.rect.origin.y + part.rect.size.height);
        result.rect = CGRectMake(x0, y0, x1 - x0, y1 - y0);
    }
    return result;
}

Box Inflated(const Box& box, double dx, double dy) {
    // Null, infinite and unknown boxes have no edges to move and pass through unchanged.
    if (box.kind != Box::kRect)
        return box;
    return RectBox(CGRectMake(box.rect.origin.x - dx, box.rect.origin.y - dy, box.rect.size.width + 2 * dx,
                              box.rect.size.height + 2 * dy));
}

bool Near(double a, double b) {
    // The tolerance is relative for large values and absolute below 1: near 500 a difference of 1
    // passes, near 0.3 only 0.002 does. This absorbs the rounding in the printed trace.
    return std::fabs(a - b) <= 2e-3 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

bool SameBox(const Box& a, const Box& b) {
    if (a.kind != b.kind)
        return false;
    // The rectangle has a meaning only for kRect, so two boxes of any other equal kind match
    // whatever their rectangles hold.
    if (a.kind != Box::kRect)
        return true;
    return Near(a.rect.origin.x, b.rect.origin.x) && Near(a.rect.origin.y, b.rect.origin.y) &&
           Near(a.rect.size.width, b.rect.size.width) && Near(a.rect.size.height, b.rect.size.height);
}

std::string PointText(const CGPoint& p) {
    const double values[2] = {p.x, p.y};
    return "(" + Numbers(values, 2) + ")";
}

} // namespace

std::string Box::Describe() const {
    switch (kind) {
    case kNone:
        return "none";
    case kNull:
        return "null";
    case kInfinite:
        return "infinite";
    case kRect:
        break;
    }
    // Printed as x, y, width and height, not as two corners.
    const double values[4] = {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
    return "[" + Numbers(values, 4) + "]";
}

std::string DumpedObject::Describe() const {
    std::string text = "page " + std::to_string(page) + " " + kind + " " + paint + " area " +
                       area.Describe() + " clip " + clip.Describe();
    // Only text has glyphs to count. A part without a font leaves the count incomplete, so the
    // message says that instead.
    if (kind == "text")
        text += fontless ? " (no font)" : " glyphs " + std::to_string(glyphOrigins.size());
    return text;
}

std::string MutoolPaint::Describe() const {
    std::string text = "page " + std::to_string(page) + " " + kind + " " + paint + " area " +
                       area.Describe() + " clip " + clip.Describe();
    if (kind == "text")
        text += " glyphs " + std::to_string(glyphs.size());
    return text;
}

// ---- the engine's dump

namespace {

// Throws nothing of its own; a wrong element type is left to RequireNumber, so callers need no
// check per entry.
double RealAt(const APDFAutoType<APDFArrayData>& array, uint64_t i) {
    return APDFData::RequireNumber(array->At(i))->GetNumberValue().GetReal();
}

// "FontBBox" (the descriptor's, or a Type 3 font's own) through "FontMatrix" (a thousandth when it
// has none), read from the dictionaries as written.
// A font written without a descriptor: a standard font's box from its metric-compatible URW
// metric file, any other the em square with room for descenders.
CGRect BuiltInFontBox(APDFDictionaryData& dictionary) {
    static const std::map<std::string, std::string> kFiles = {
        {"Courier", "NimbusMonoPS-Regular"},
        {"Courier-Bold", "NimbusMonoPS-Bold"},
        {"Courier-Oblique", "NimbusMonoPS-Italic"},
        {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
        {"Helvetica", "NimbusSans-Regular"},
        {"Helvetica-Bold", "NimbusSans-Bold"},
        {"Helvetica-Oblique", "NimbusSans-Italic"},
        {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
        {"Times-Roman", "NimbusRoman-Regular"},
        {"Times-Bold", "NimbusRoman-Bold"},
        {"Times-Italic", "NimbusRoman-Italic"},
        {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
        {"Symbol", "StandardSymbolsPS"},
        {"ZapfDingbats", "D050000L"}};
    APDFAutoType<APDFData> base = dictionary.FindValue("BaseFont");
    APDFAutoType<APDFNameData> name = base ? base->AsName() : nullptr;
    std::string font = name ? name->GetString() : "";
    // A subset font has a tag of six characters and a plus sign before its name, so
    // "ABCDEF+Courier" is looked up as "Courier". The length test ensures that some name is left
    // after the cut.
    if (font.size() > 7 && font[6] == '+')
        font.erase(0, 7);
    auto found = kFiles.find(font);
    // In thousandths of the em: from 300 below the baseline to 1000 above it. A name that is not
    // in the table keeps this box, which becomes 0 -0.3 1 1.3 on return.
    double box[4] = {0, -300, 1000, 1000};
    if (found != kFiles.end()) {
        const std::string afm =
            pdftest::ReadFile("/usr/share/fonts/type1/urw-base35/" + found->second + ".afm");
        const size_t at = afm.find("FontBBox ");
        // A metric file without the entry fails the test but does not stop it, and the default box
        // above stays in use.
        EXPECT_NE(at, std::string::npos) << found->second;
        if (at != std::string::npos)
            std::sscanf(afm.c_str() + at, "FontBBox %lf %lf %lf %lf", &box[0], &box[1], &box[2], &box[3]);
    }
    // Turns two corners in thousandths into an origin and a size in em units, the same units
    // FontBox returns after its matrix.
    return CGRectMake(box[0] / 1000, box[1] / 1000, (box[2] - box[0]) / 1000, (box[3] - box[1]) / 1000);
}

CGRect FontBox(APDFFont& font) {
    APDFDictionaryData& dictionary = *font.GetDictionary();
    const bool type3 = font.GetSubtype() == "Type3";
    APDFAutoType<APDFData> descriptor = dictionary.FindValue("FontDescriptor");
    // A Type 3 font never takes this way out, because its box stands in its own dictionary and not
    // in a descriptor.
    if (!type3 &&
        (!descriptor || !descriptor->AsDictionary() || !descriptor->AsDictionary()->HasValue("FontBBox")))
        return BuiltInFontBox(dictionary);
    APDFAutoType<APDFDictionaryData> metrics =
        type3 ? font.GetDictionary() : APDFData::RequireDictionary(dictionary.GetValue("FontDescriptor"));
    APDFAutoType<APDFArrayData> bbox = APDFData::RequireArray(metrics->GetValue("FontBBox"));
    double matrix[6] = {0.001, 0, 0, 0.001, 0, 0};
    if (type3 && dictionary.HasValue("FontMatrix")) {
        APDFAutoType<APDFArrayData> m = APDFData::RequireArray(dictionary.GetValue("FontMatrix"));
        for (uint64_t i = 0; i < 6; ++i)
            matrix[i] = RealAt(m, i);
    }
    // The two corners may be written in either order, so the smaller coordinate becomes the origin
    // and the size is made positive before the matrix is applied.
    const double x0 = RealAt(bbox, 0), y0 = RealAt(bbox, 1), x1 = RealAt(bbox, 2), y1 = RealAt(bbox, 3);
    return CornersThrough(
        CGRectMake(std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)), matrix);
}

DumpedObject Dump(const CollectingStage::Item& item, const double media[4]) {
    DumpedObject dumped;
    dumped.page = item.page;
    dumped.kind = item.kind;
    APDFGraphicObject& object = *item.object;
    const bool fill = object.HasFillColor(), stroke = object.HasStrokeColor();
    // Derived from which colours the object has. For a path, "none" means that it is built but not
    // painted, and CompareDumps leaves such paths out.
    dumped.paint = fill && stroke ? "fill+stroke" : fill ? "fill" : stroke ? "stroke" : "none";
    dumped.area = DeviceBox(object.GetArea(), media);
    dumped.clip = DeviceBox(object.GetClipArea(), media);
    if (item.kind != "text")
        return dumped;
    // The glyphs as the text object places them: the parts one after the other from its matrix.
    APDFMatrix matrix = object.GetMatrix();
    for (const APDFAutoType<APDFTextPart>& part : static_cast<APDFTextObject&>(object).GetParts()) {
        const APDFAutoType<APDFFont>& font = part->GetFont();
        if (!font) {
            // Without a font the codes cannot be split or measured, so the part gives no glyphs
            // and the matrix does not move. The flag tells CompareDumps not to match the glyphs of
            // this page.
            dumped.fontless = true;
            continue;
        }
        const CGRect box = FontBox(*font);
        // The adjustment shifts the pen before the part's first glyph, so it has to come ahead of
        // the loop that records origins.
        matrix.Translate(part->GetAdjustment(), 0);
        const std::string& text = part->GetText();
        const uint64_t step = font->GetCodeLength();
        // A code length of zero skips the loop, which would otherwise never end. Leftover bytes
        // too short for a code are ignored: five bytes of two-byte codes give two glyphs.
        for (uint64_t at = 0; step && at + step <= text.size(); at += step) {
            const uint8_t* code = reinterpret_cast<const uint8_t*>(text.data()) + at;
            // The origin is taken before the matrix moves on. The three lists grow together, so
            // one index finds the origin, the word space flag and the font box of the same glyph.
            dumped.glyphOrigins.push_back(DevicePoint(matrix.tx, matrix.ty, media));
            dumped.wordSpaces.push_back(font->IsWordSpace(code));
            dumped.fontBoxes.push_back(box);
            // The returned area is not used. The call is made for the matrix, which it carries on
            // to the origin of the next glyph.
            part->GetGlyphArea(code, matrix);
        }
    }
    return dumped;
}

} // namespace

std::vector<DumpedObject> DumpWithEngine(const std::string& path) {
    std::vector<DumpedObject> dump;
    pdftest::TestDocument document(pdftest::ReadFile(path));
    RecordingProcessor processor;
    APDFAutoType<CollectingStage> stage = APDFAutoType<CollectingStage>::Create();
    // The stage is entered twice for two purposes: here it gets page numbers from ProcessPage, and
    // through AddHelper it receives the objects.
    processor.stages.push_back(stage.Get());
    // Each object is dumped on arrival because mediaBox describes only the page being processed.
    // Dumping after the run would measure all pages from the top of the last page's box.
    stage->onItem = [&](const CollectingStage::Item& item) {
        dump.push_back(Dump(item, processor.mediaBox));
    };
    EXPECT_TRUE(processor.AddHelper(stage));
    processor.Process(document.document);
    return dump;
}

// ---- mutool's trace

namespace {

using Attributes = std::map<std::string, std::string>;

// The tag name and its key="value" pairs; empty name for a line without a tag.
std::string ParseTag(const std::string& line, Attributes& attributes) {
    // Cleared even when no tag is found, so values from an earlier line cannot leak into this one.
    // For example, <moveto x="72" y="700"/> gives the name moveto with x as 72 and y as 700.
    attributes.clear();
    const size_t open = line.find('<');
    if (open == std::string::npos)
        return {};
    size_t at = open + 1;
    while (at < line.size() && line[at] != ' ' && line[at] != '>' && line[at] != '/')
        ++at;
    // A closing tag keeps its slash, as in "/fill_path", which is how TraceWithMutool recognises
    // the end of an element.
    if (at == open + 1 && line.compare(open, 2, "</") == 0) {
        size_t end = line.find('>', open);
        return line.substr(open + 1, end - open - 1);
    }
    const std::string name = line.substr(open + 1, at - open - 1);
    // The search goes from one =" to the next and continues after the closing quote, so values may
    // contain spaces, as matrices do. The key is what lies between the last space and the equals
    // sign.
    for (size_t eq; (eq = line.find("=\"", at)) != std::string::npos;) {
        const size_t keyStart = line.rfind(' ', eq) + 1;
        const size_t valueEnd = line.find('"', eq + 2);
        if (valueEnd == std::string::npos)
            break;
        attributes[line.substr(keyStart, eq - keyStart)] = line.substr(eq + 2, valueEnd - eq - 2);
        at = valueEnd + 1;
    }
    return name;
}

std::vector<double> NumbersOf(const std::string& text) {
    std::vector<double> numbers;
    std::istringstream in(text);
    // Reading stops at the first token that is not a number, and the numbers before it are kept.
    for (double value; in >> value;)
        numbers.push_back(value);
    return numbers;
}

double Number(const Attributes& attributes, const char* key) {
    auto found = attributes.find(key);
    // A missing attribute and one that is no number both read as 0, so a caller with another
    // default must test for the key first.
    return found == attributes.end() ? 0 : std::atof(found->second.c_str());
}

void Matrix(const Attributes& attributes, double m[6]) {
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    // Starting from the identity means that a missing transform changes nothing, and a short one
    // replaces only its leading entries.
    std::copy(identity, identity + 6, m);
    auto found = attributes.find("transform");
    if (found == attributes.end())
        return;
    const std::vector<double> numbers = NumbersOf(found->second);
    for (size_t i = 0; i < 6 && i < numbers.size(); ++i)
        m[i] = numbers[i];
}

CGPoint Through(double x, double y, const double m[6]) {
    return CGPointMake(x * m[0] + y * m[2] + m[4], x * m[1] + y * m[3] + m[5]);
}

// A path as mutool reports it: segments of user-space points, each from the current point.
struct TracePath {
    std::vector<std::vector<CGPoint>> segments;
    CGPoint current = CGPointZero, start = CGPointZero;
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    double lineWidth = 1;

    void Add(const std::string& name, const Attributes& a) {
        auto p = [&](const char* x, const char* y) { return CGPointMake(Number(a, x), Number(a, y)); };
        if (name == "moveto") {
            // A move adds no segment. A path made of moves alone stays empty and has a null box.
            current = start = p("x", "y");
        } else if (name == "lineto") {
            segments.push_back({current, p("x", "y")});
            current = segments.back().back();
        } else if (name == "curveto") {
            segments.push_back({current, p("x1", "y1"), p("x2", "y2"), p("x3", "y3")});
            current = segments.back().back();
        } else if (name == "curvetov") {
            // This curve has no first control point of its own: the current point serves as one.
            // In "curvetoy" below, the end point doubles as the second control point. Both are
            // stored with four points, like a full curve.
            segments.push_back({current, current, p("x2", "y2"), p("x3", "y3")});
            current = segments.back().back();
        } else if (name == "curvetoy") {
            const CGPoint end = p("x3", "y3");
            segments.push_back({current, p("x1", "y1"), end, end});
            current = end;
        } else if (name == "closepath") {
            // The closing line is always a segment, even with zero length when the path already
            // ends at its start, so it counts towards the number of segments that Area looks at.
            segments.push_back({current, start});
            current = start;
        } else if (name == "rectto") {
            const CGPoint a0 = p("x1", "y1"), a1 = p("x2", "y2");
            const CGPoint corners[4] = {a0, CGPointMake(a1.x, a0.y), a1, CGPointMake(a0.x, a1.y)};
            for (int i = 0; i < 4; ++i)
                segments.push_back({corners[i], corners[(i + 1) % 4]});
            // After a rectangle the current point is back at its first corner, from where a
            // following segment starts.
            current = start = a0;
        }
    }
    bool SamePoints(const TracePath& other) const {
        if (segments.size() != other.segments.size())
            return false;
        for (size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].size() != other.segments[i].size())
                return false;
            for (size_t j = 0; j < segments[i].size(); ++j)
                if (!Near(segments[i][j].x, other.segments[i][j].x) ||
                    !Near(segments[i][j].y, other.segments[i][j].y))
                    return false;
        }
        // Points may differ within the tolerance, but the matrices must be equal. The line width
        // is not compared, so a fill read with the default width can match a stroke of any width.
        return std::equal(matrix, matrix + 6, other.matrix);
    }
    // The clip rule: the box of the segments in user space through the matrix.
    Box ClipBox() const {
        if (segments.empty()) {
            Box null;
            null.kind = Box::kNull;
            return null;
        }
        std::vector<CGPoint> points;
        for (const auto& segment : segments)
            points.insert(points.end(), segment.begin(), segment.end());
        // Boxing before the matrix matters under rotation. A line from (0,0) to (10,10) turned by
        // 45 degrees gets a box 14.14 wide from the corners of its 10 by 10 box, where its own
        // points would give width 0.
        return RectBox(CornersThrough(PointsBox(points), matrix));
    }
    // The area rule: one box of all segments when filled (or of the only segment), one box per
    // segment when only stroked; widened by half the line width through the matrix (magnitudes);
    // each box cut by the clip.
    Box Area(bool fill, bool stroke, const Box& clip) const {
        std::vector<Box> parts;
        if (fill || segments.size() <= 1 || !stroke) {
            parts.push_back(ClipBox());
        } else {
            for (const auto& segment : segments)
                parts.push_back(RectBox(CornersThrough(PointsBox(segment), matrix)));
        }
        if (stroke) {
            // Half the width lies on each side of the line. With a line width of 2 and a matrix
            // scaling by 3, h is 1 and each box grows by 3 on every side.
            const double h = lineWidth * 0.5;
            const double dx = std::fabs(h * matrix[0] + h * matrix[2]);
            const double dy = std::fabs(h * matrix[1] + h * matrix[3]);
            for (Box& part : parts)
                part = Inflated(part, dx, dy);
        }
        // The clip comes after the widening, so that no stroke reaches past it, and before the
        // union, so that a segment wholly outside the clip becomes null and does not stretch the
        // result.
        for (Box& part : parts)
            part = Intersect(part, clip);
        return parts.size() == 1 ? parts.front() : UnionOf(parts);
    }
};

} // namespace

std::vector<MutoolPaint> TraceWithMutool(const std::string& path, std::string* error) {
    std::vector<MutoolPaint> paints;
    std::string output;
    // On failure the list is empty and *error is set, so error must not be null. The message
    // carries only the start of the standard output, since error output is discarded.
    if (pdftest::Shell("mutool trace " + pdftest::Quote(path) + " 2>/dev/null", &output) != 0) {
        *error = "mutool trace failed: " + output.substr(0, 500);
        return paints;
    }
    std::istringstream lines(output);
    std::string line;
    int page = 0;
    // Each entry is already cut by those below it, so the last one alone is the full clip in
    // force.
    std::vector<Box> clips;
    // Paints inside soft masks and pattern tiles are no paints of the page.
    int hidden = 0;
    std::string element; // the path or text element being read
    TracePath tracePath;
    MutoolPaint text;
    double spanLinear[4] = {1, 0, 0, 1};
    double textMatrix[6] = {1, 0, 0, 1, 0, 0};
    // The last text paint's glyphs, to join a stroke with the fill of the same string.
    TracePath lastFillPath;
    bool lastWasFillPath = false, lastWasFillText = false;
    Attributes a;
    // With no clip pushed, the page is unlimited and the infinite box leaves other boxes as they
    // are in Intersect.
    auto top = [&]() {
        Box infinite;
        infinite.kind = Box::kInfinite;
        return clips.empty() ? infinite : clips.back();
    };
    while (std::getline(lines, line)) {
        const std::string name = ParseTag(line, a);
        if (name.empty())
            continue;
        if (name == "page") {
            page = std::atoi(a["number"].c_str());
            // A new page starts from a clean state. Clearing the flags also keeps a stroke at its
            // top from joining a fill on the page before.
            clips.clear();
            hidden = 0;
            lastWasFillPath = lastWasFillText = false;
            continue;
        }
        // Counted, not flagged, because masks and tiles can nest: painting is visible again only
        // when the count is back to 0.
        if (name == "begin_mask" || name == "begin_tile") {
            ++hidden;
            continue;
        }
        if (name == "end_mask" || name == "end_tile") {
            --hidden;
            continue;
        }
        // While an element is open, each line belongs to it until its closing tag. Nothing is
        // recorded before that tag, when the path or the glyphs are complete.
        if (!element.empty()) {
            if (name == "/" + element) {
                // Copied before the clear, because the branches below still need the name.
                const std::string done = element;
                element.clear();
                // Hidden elements are read to their end and dropped here. Their clips are not
                // pushed, which goes with the pops that are skipped below while hidden.
                if (hidden)
                    continue;
                if (done == "clip_path") {
                    clips.push_back(Intersect(top(), tracePath.ClipBox()));
                } else if (done == "fill_path" || done == "stroke_path") {
                    const bool stroke = done == "stroke_path";
                    // paints.back() is sure to be that fill here, since adding any other paint
                    // clears the flag.
                    if (stroke && lastWasFillPath && tracePath.SamePoints(lastFillPath)) {
                        // "B" and its kin: mutool fills, then strokes the same path.
                        MutoolPaint& joined = paints.back();
                        joined.paint = "fill+stroke";
                        // Computed again because the stroke widens the box. The flag is then
                        // cleared, so a further stroke of the same path becomes a paint of its
                        // own.
                        joined.area = tracePath.Area(true, true, joined.clip);
                        lastWasFillPath = false;
                        continue;
                    }
                    MutoolPaint paint;
                    paint.page = page;
                    paint.kind = "path";
                    paint.paint = stroke ? "stroke" : "fill";
                    paint.clip = top();
                    paint.area = tracePath.Area(!stroke, stroke, paint.clip);
                    paints.push_back(paint);
                    lastWasFillPath = !stroke;
                    lastFillPath = tracePath;
                    lastWasFillText = false;
                } else if (done == "fill_text" || done == "stroke_text") {
                    const bool stroke = done == "stroke_text";
                    // A stroke right after a fill with the same number of glyphs is taken as the
                    // same string painted twice. The fill's record stays and only its paint
                    // changes, so the glyphs are not listed twice.
                    if (stroke && lastWasFillText && paints.back().glyphs.size() == text.glyphs.size()) {
                        paints.back().paint = "fill+stroke";
                        lastWasFillText = false;
                        continue;
                    }
                    text.paint = stroke ? "stroke" : "fill";
                    paints.push_back(text);
                    lastWasFillText = !stroke;
                    lastWasFillPath = false;
                } else if (done == "clip_text" || done == "clip_stroke_text" || done == "clip_stroke_path") {
                    // Not followed as mutool does; the clip below is unknown.
                    clips.push_back(Box());
                }
                continue;
            }
            if (element == "fill_path" || element == "stroke_path" || element == "clip_path" ||
                element == "clip_stroke_path") {
                tracePath.Add(name, a);
            } else if (name == "span") {
                // Only the four linear entries are used, because each glyph has its own position
                // in x and y.
                const std::vector<double> trm = NumbersOf(a["trm"]);
                for (size_t i = 0; i < 4 && i < trm.size(); ++i)
                    spanLinear[i] = trm[i];
            } else if (name == "g" && (element == "fill_text" || element == "stroke_text")) {
                MutoolGlyph glyph;
                // With the transform 1 0 0 -1 0 792, a glyph at x 72 and y 700 gets the device
                // origin (72, 92).
                glyph.origin = Through(Number(a, "x"), Number(a, "y"), textMatrix);
                // The span's matrix, then the paint's linear part.
                const double* t = textMatrix;
                // A matrix product without the translation. A span of 12 0 0 12 and a transform of
                // 1 0 0 -1 0 792 give 12 0 0 -12: 12 units per em, with y turned to point down.
                glyph.linear[0] = spanLinear[0] * t[0] + spanLinear[1] * t[2];
                glyph.linear[1] = spanLinear[0] * t[1] + spanLinear[1] * t[3];
                glyph.linear[2] = spanLinear[2] * t[0] + spanLinear[3] * t[2];
                glyph.linear[3] = spanLinear[2] * t[1] + spanLinear[3] * t[3];
                text.glyphs.push_back(glyph);
            }
            continue;
        }
        if (name == "fill_path" || name == "stroke_path" || name == "clip_path" ||
            name == "clip_stroke_path") {
            element = name;
            tracePath = TracePath();
            Matrix(a, tracePath.matrix);
            // Number would turn a missing width into 0 and so take the stroke's extent away, hence
            // the separate default of 1.
            tracePath.lineWidth = a.count("linewidth") ? Number(a, "linewidth") : 1;
            continue;
        }
        if (name == "fill_text" || name == "stroke_text" || name == "clip_text" ||
            name == "clip_stroke_text" || name == "ignore_text") {
            // "ignore_text" is opened as well so that its spans and glyphs are consumed up to its
            // closing tag, where no branch records it.
            element = name;
            text = MutoolPaint();
            text.page = page;
            text.kind = "text";
            // The clip is taken when the text starts. No area is stored for text: CompareDumps
            // works it out from the glyphs.
            text.clip = top();
            Matrix(a, textMatrix);
            continue;
        }
        if (hidden)
            continue;
        if (name == "pop_clip") {
            // A pop with no clip on the stack is ignored.
            if (!clips.empty())
                clips.pop_back();
            continue;
        }
        if (name == "clip_image_mask") {
            // The shape of an image mask is not worked out, so the clip is unknown. An entry is
            // still needed for the later pop to remove.
            clips.push_back(Box());
            continue;
        }
        if (name == "fill_image" || name == "fill_image_mask" || name == "fill_shade") {
            MutoolPaint paint;
            paint.page = page;
            paint.kind = name == "fill_shade" ? "shading" : "image";
            paint.clip = top();
            if (name == "fill_shade") {
                // A shading fills all it is allowed to, so its area is the clip, which is infinite
                // when there is none.
                paint.area = paint.clip;
            } else {
                double m[6];
                Matrix(a, m);
                // An image covers the unit square in its own space. The matrix 200 0 0 -100 50 300
                // places it at x 50 to 250 and y 200 to 300, before the clip cuts it.
                paint.area = Intersect(RectBox(CornersThrough(CGRectMake(0, 0, 1, 1), m)), paint.clip);
            }
            paints.push_back(paint);
            lastWasFillPath = lastWasFillText = false;
        }
    }
    return paints;
}

// ---- the comparison

std::string CompareDumps(const std::string& path, const std::vector<DumpedObject>& engine,
                         const std::vector<MutoolPaint>& mutool, size_t* glyphsCompared) {
    (void)path;
    // The highest page of both lists, so that a page with paints on one side only is still visited
    // and reported.
    int pages = 0;
    for (const DumpedObject& o : engine)
        pages = std::max(pages, o.page);
    for (const MutoolPaint& p : mutool)
        pages = std::max(pages, p.page);
    size_t glyphs = 0;
    for (int page = 1; page <= pages; ++page) {
        const std::string where = "page " + std::to_string(page) + ": ";
        // Paths, images and shadings one for one ("n" paths paint nothing).
        std::vector<const DumpedObject*> ours;
        std::vector<const DumpedObject*> ourText;
        for (const DumpedObject& o : engine) {
            if (o.page != page)
                continue;
            if (o.kind == "text")
                ourText.push_back(&o);
            else if (!(o.kind == "path" && o.paint == "none"))
                ours.push_back(&o);
        }
        std::vector<const MutoolPaint*> theirs, theirText;
        for (const MutoolPaint& p : mutool)
            if (p.page == page)
                (p.kind == "text" ? theirText : theirs).push_back(&p);
        // The shared positions are compared before the counts, so that a message names the first
        // object that differs when one is missing or added in the middle.
        const size_t common = std::min(ours.size(), theirs.size());
        for (size_t i = 0; i < common; ++i) {
            const DumpedObject& o = *ours[i];
            const MutoolPaint& m = *theirs[i];
            const std::string both =
                "object " + std::to_string(i) + ": engine " + o.Describe() + " / mutool " + m.Describe();
            // The paint is compared for paths only, since MutoolPaint records of images and
            // shadings carry none.
            if (o.kind != m.kind || (o.kind == "path" && o.paint != m.paint))
                return where + both;
            if (m.clip.kind != Box::kNone && !SameBox(o.clip, m.clip))
                return where + "clip of " + both;
            // An object whose clip mutool does not follow has no expected area either.
            if (m.clip.kind != Box::kNone && !SameBox(o.area, m.area))
                return where + "area of " + both;
        }
        // The sizes differ here, so the longer list has an entry at index common, and that is the
        // first one without a partner.
        if (ours.size() != theirs.size())
            return where + std::to_string(ours.size()) + " objects, mutool " + std::to_string(theirs.size()) +
                   "; first unmatched: " +
                   (ours.size() > common ? ours[common]->Describe() : theirs[common]->Describe());

        // Text: glyph origins in order, and each object's area from mutool's glyphs.
        bool fontless = false;
        for (const DumpedObject* o : ourText)
            if (o->fontless) {
                fontless = true;
                // Its extent is unknown: the whole plane, cut by the clip.
                Box infinite;
                infinite.kind = Box::kInfinite;
                if (!SameBox(o->area, Intersect(infinite, o->clip)))
                    return where + "text without a font: " + o->Describe();
            }
        // The glyph lists cannot be aligned when some glyphs of the page are absent from the
        // engine's side, so the page's remaining text checks are skipped and its glyphs are not
        // counted.
        if (fontless)
            continue;
        // Glyphs are put in one flat list because the two sides may divide the same text into
        // objects differently. The second list gives the paint of each glyph, and with it the
        // clip.
        std::vector<const MutoolGlyph*> theirGlyphs;
        std::vector<const MutoolPaint*> glyphPaint;
        for (const MutoolPaint* p : theirText)
            for (const MutoolGlyph& g : p->glyphs) {
                theirGlyphs.push_back(&g);
                glyphPaint.push_back(p);
            }
        // Runs on across the text objects of the page: each takes as many of mutool's glyphs as it
        // has itself.
        size_t next = 0;
        for (const DumpedObject* o : ourText) {
            const size_t first = next;
            std::vector<Box> rects;
            for (size_t k = 0; k < o->glyphOrigins.size(); ++k, ++next) {
                if (next >= theirGlyphs.size())
                    return where + "mutool has fewer glyphs than " + o->Describe();
                const MutoolGlyph& g = *theirGlyphs[next];
                const CGPoint& ourOrigin = o->glyphOrigins[k];
                if (!Near(ourOrigin.x, g.origin.x) || !Near(ourOrigin.y, g.origin.y))
                    return where + "glyph " + std::to_string(next) + " of " + o->Describe() + " at " +
                           PointText(ourOrigin) + ", mutool " + PointText(g.origin);
                // The position of a word space has been checked, but it paints nothing and so adds
                // no box to the area.
                if (o->wordSpaces[k])
                    continue;
                // Puts the em-based font box at mutool's origin. The box 0 -0.3 1 1.3 with 12 0 0
                // -12 at (72, 92) spans x 72 to 84 and y 80 to 95.6.
                const double m[6] = {g.linear[0], g.linear[1], g.linear[2],
                                     g.linear[3], g.origin.x,  g.origin.y};
                rects.push_back(RectBox(CornersThrough(o->fontBoxes[k], m)));
            }
            glyphs += o->glyphOrigins.size();
            // The object is judged by the clip of its first glyph. An object without glyphs after
            // the last one has no such paint, and the unknown clip skips its checks.
            const Box clip = first < glyphPaint.size() ? glyphPaint[first]->clip : Box();
            if (clip.kind == Box::kNone)
                continue;
            if (!o->glyphOrigins.empty() && !SameBox(o->clip, clip))
                return where + "clip of " + o->Describe() + ", mutool " + clip.Describe();
            for (Box& r : rects)
                r = Intersect(r, clip);
            // With no glyphs, or word spaces only, this is the null area, and the engine must
            // report the same.
            const Box expected = UnionOf(rects);
            // Stroked text is left out because the expected box has no allowance for the line
            // width. Its glyph origins and its clip have been checked above.
            if (o->paint != "stroke" && o->paint != "fill+stroke" && !SameBox(o->area, expected))
                return where + "area of " + o->Describe() + ", from mutool's glyphs " + expected.Describe();
        }
        // Catches glyphs that mutool has beyond the engine's last one; the opposite case returns
        // inside the loop.
        if (next != theirGlyphs.size())
            return where + std::to_string(next) + " glyphs, mutool " + std::to_string(theirGlyphs.size());
    }
    // Added to the caller's count, not assigned, so a total can run over several files. The caller
    // sets the start value, and a mismatch returns before this point and adds nothing.
    if (glyphsCompared)
        *glyphsCompared += glyphs;
    // An empty string means that the two dumps agree.
    return {};
}

} // namespace graphicstest
