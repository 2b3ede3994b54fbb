// pagesmith's colour patching as a job: pages of several producers, made at test time, through the
// program with the job's options. The output passes qpdf's check, keeps every object of the input
// but the content streams, and pdftoppm shows exactly the objects the analyzers pick in the
// replacement colour, everything else as it was.

#include "document_support.h"
#include "pagesmith_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

const std::string kProgram = QV_PAGESMITH_PROGRAM;
// At this resolution a point is about 2.08 pixels, and the page of 612 by 792 points becomes 1275
// by 1650 pixels.
constexpr int kResolution = 150;
constexpr double kPageHeight = 792;

// The layout every producer draws, in PDF points from the lower left.
struct Object {
    // The boxes are areas to search and not exact outlines. They may be larger or smaller than the
    // drawing, but each must hold enough solid ink of its own object and, apart from the red
    // rectangle, must not overlap another box.
    const char* name;
    double x0, y0, x1, y1;
};
const Object kFill = {"large black fill", 72, 400, 372, 600};
// The line is half a point thick at height 350, about one pixel. The box leaves three points above
// and below it and stops eight points short of both ends.
const Object kLine = {"thin black line", 80, 347, 364, 353};
const Object kSmall = {"small black text", 72, 317, 160, 330};
const Object kBig = {"36 point black text", 72, 695, 150, 730};
// This box lies inside the red rectangle, so a pixel here belongs to both, and the checks below
// have to pick the text.
const Object kOnRed = {"small black text over red", 408, 446, 445, 460};
const Object kRed = {"red rectangle", 400, 400, 550, 500};
const Object* const kObjects[] = {&kFill, &kLine, &kSmall, &kBig, &kOnRed, &kRed};

// The order of painting matters. The red rectangle comes before the small text so that the text
// lies over colour, and the fill colour has to be set back to black in between, or that text would
// be red too.
const char* const kHandMadeContent = "0 g 72 400 300 200 re f\n"
                                     "0 G 0.5 w 72 350 m 372 350 l S\n"
                                     "BT /F1 10 Tf 72 320 Td (Small black text) Tj ET\n"
                                     "BT /F1 36 Tf 72 700 Td (BIG) Tj ET\n"
                                     "1 0 0 rg 400 400 150 100 re f\n"
                                     "0 g BT /F1 10 Tf 410 450 Td (On red) Tj ET\n";

// The list has 95 entries, one for each code from 32 to 126, and must stay in step with FirstChar
// and LastChar in the fonts that use it. Each entry brings its own leading blank.
std::string HelveticaWidths() {
    std::string widths;
    for (int i = 32; i <= 126; ++i)
        widths += " 556";
    return widths;
}

// The simplest input: one uncompressed content stream and a font that is named but not embedded,
// so the renderer supplies the glyphs. The stream's Length is taken from the text itself, and the
// line break before "endstream" is not counted in it.
std::string HandMade() {
    const std::string widths = HelveticaWidths();
    const std::string content = kHandMadeContent;
    return pdftest::BuildPdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>"},
        {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" +
                widths + " ] /FontDescriptor 6 0 R >>"},
        {6, "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [-166 -225 1000 931] "
            "/ItalicAngle 0 "
            "/Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >>"},
    });
}

// Ghostscript's pdfwrite, with an embedded font and compressed content.
std::string Ghostscript(const std::string& dir) {
    // An empty result tells the caller that this producer could not be run here. The test then
    // notes that and goes on with the others.
    const std::string ps = dir + "/layout.ps", pdf = dir + "/gs.pdf";
    pdftest::WriteFile(
        ps, "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
            "0 setgray 72 400 300 200 rectfill\n"
            "0.5 setlinewidth 72 350 moveto 372 350 lineto stroke\n"
            "/NimbusSans-Regular findfont 10 scalefont setfont 72 320 moveto (Small black text) show\n"
            "/NimbusSans-Regular findfont 36 scalefont setfont 72 700 moveto (BIG) show\n"
            "1 0 0 setrgbcolor 400 400 150 100 rectfill\n"
            "0 setgray /NimbusSans-Regular findfont 10 scalefont setfont 410 450 moveto (On red) show\n"
            "showpage\n");
    std::string log;
    if (pdftest::Shell("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" +
                           pdftest::Quote(pdf) + " " + pdftest::Quote(ps),
                       &log) != 0)
        return "";
    return pdftest::ReadFile(pdf);
}

// cairo, through the python module of the system's python.
std::string Cairo(const std::string& dir) {
    // Cairo measures from the top of the page, so heights are given as 792 minus the PDF height.
    // The large fill starts at 192 and is 200 high, which covers 400 to 600 in PDF terms, and the
    // text baseline at 472 becomes 320.
    const std::string script = dir + "/layout.py", pdf = dir + "/cairo.pdf";
    pdftest::WriteFile(script, "import sys, cairo\n"
                               "s = cairo.PDFSurface(sys.argv[1], 612, 792)\n"
                               "c = cairo.Context(s)\n"
                               "c.set_source_rgb(0, 0, 0); c.rectangle(72, 192, 300, 200); c.fill()\n"
                               "c.set_line_width(0.5); c.move_to(72, 442); c.line_to(372, 442); c.stroke()\n"
                               "c.select_font_face('sans'); c.set_font_size(10); c.move_to(72, 472)\n"
                               "c.show_text('Small black text')\n"
                               "c.set_font_size(36); c.move_to(72, 92); c.show_text('BIG')\n"
                               "c.set_source_rgb(1, 0, 0); c.rectangle(400, 292, 150, 100); c.fill()\n"
                               "c.set_source_rgb(0, 0, 0); c.set_font_size(10); c.move_to(410, 342)\n"
                               "c.show_text('On red')\n"
                               "c.show_page(); s.finish()\n");
    std::string log;
    // The system's python is tried first because another python found on the path may lack the
    // cairo module. If neither run succeeds, the result is empty as for Ghostscript.
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (pdftest::Shell(std::string(python) + " " + pdftest::Quote(script) + " " + pdftest::Quote(pdf),
                           &log) == 0)
            return pdftest::ReadFile(pdf);
    return "";
}

// The objects whose value differs between the two files, as qpdf reads them, leaving out the
// content streams (page contents and forms), the numbers that give their lengths, and the trailer.
std::string ChangedObjects(const std::string& before, const std::string& after) {
    // Streams are compared after decoding, so mere recompression does not count as a change. An
    // object present in only one file is reported like a changed one. The exit status of qpdf is
    // not checked while loading, because it is also nonzero for mere warnings, and a file that
    // gives no JSON makes the script fail anyway.
    const char* script = R"(import json, re, subprocess, sys
def load(path):
    out = subprocess.run(['qpdf', '--json=2', '--json-key=qpdf', '--json-stream-data=inline',
                          '--decode-level=generalized', path], capture_output=True, check=False).stdout
    return json.loads(out)['qpdf'][1]
a, b = load(sys.argv[1]), load(sys.argv[2])
allowed = set()
for objects in (a, b):
    for key, obj in objects.items():
        value = obj.get('value')
        if isinstance(value, dict) and value.get('/Type') == '/Page':
            contents = value.get('/Contents')
            for ref in (contents if isinstance(contents, list) else [contents]):
                if isinstance(ref, str):
                    allowed.add('obj:' + ref)
        stream = obj.get('stream')
        if stream and stream['dict'].get('/Subtype') == '/Form':
            allowed.add(key)
for path in sys.argv[1:3]:
    for key in list(allowed):
        # qpdf's JSON leaves /Length out of stream dictionaries: read it from the object itself.
        number = key.split(':')[1].split(' ')[0]
        text = subprocess.run(['qpdf', '--show-object=' + number, path], capture_output=True).stdout.decode('latin-1')
        length = re.search(r'/Length (\d+) (\d+) R', text)
        if length:
            allowed.add('obj:%s %s R' % (length.group(1), length.group(2)))
for key in sorted(set(a) | set(b)):
    if key != 'trailer' and key not in allowed and a.get(key) != b.get(key):
        print(key)
)";
    const std::string dir = pagesmithtest::MakeTempDir("compare");
    pagesmithtest::WriteFile(dir + "/check.py", script);
    pagesmithtest::WriteFile(dir + "/before.pdf", before);
    pagesmithtest::WriteFile(dir + "/after.pdf", after);
    std::string out;
    const int status = pdftest::Shell(
        "/usr/bin/python3 " + dir + "/check.py " + dir + "/before.pdf " + dir + "/after.pdf", &out);
    // The caller expects an empty text, so a script that could not run must return something else,
    // or its failure would look like a perfect match.
    return status == 0 ? out : "the comparison failed: " + out;
}

// Pixels are three bytes each, row after row from the top without padding. In a picture 1275
// pixels wide, the pixel at x 2, y 1 starts at byte (1275 + 2) * 3 = 3831. Nothing checks the
// coordinates, so callers must stay within width and height.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    const uint8_t* At(int x, int y) const {
        return reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * size_t(width) + size_t(x)) * 3;
    }
};

// One page of the file (the first by default).
Picture Render(const std::string& pdf, int page = 1) {
    const std::string dir = pagesmithtest::MakeTempDir("render");
    pagesmithtest::WriteFile(dir + "/page.pdf", pdf);
    Picture picture;
    std::string log;
    const std::string number = std::to_string(page);
    // With -singlefile the output is named page.ppm without a page number, so the name is the same
    // for any page asked for.
    if (pdftest::Shell("pdftoppm -r " + std::to_string(kResolution) + " -f " + number + " -l " + number +
                           " -singlefile " + dir + "/page.pdf " + dir + "/page",
                       &log) != 0) {
        // The failure is recorded, and the picture returned is 0 by 0, so loops over its pixels do
        // nothing.
        ADD_FAILURE() << log;
        return picture;
    }
    const std::string bytes = pagesmithtest::ReadFile(dir + "/page.ppm");
    int maxValue = 0, consumed = 0;
    // The header ends with exactly one blank character before the raw bytes. %n gives the length
    // of the header without counting as a converted field, hence the 3, and the 1 added below
    // steps over that blank.
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &maxValue, &consumed) ==
        3)
        picture.rgb = bytes.substr(size_t(consumed) + 1);
    // A header that was not understood or a file cut short leaves too few bytes and is caught
    // here, before a pixel is read.
    EXPECT_EQ(picture.rgb.size(), size_t(picture.width) * size_t(picture.height) * 3);
    return picture;
}

// Points are scaled to pixels and the height is turned over, because image rows count from the
// top. The large fill becomes x 150 to 775 and y 400 to about 817. The margin is in pixels: a
// positive one widens the box, a negative one shrinks it.
bool Inside(const Object& o, int x, int y, int margin) {
    const double scale = kResolution / 72.0;
    return x >= o.x0 * scale - margin && x < o.x1 * scale + margin &&
           y >= (kPageHeight - o.y1) * scale - margin && y < (kPageHeight - o.y0) * scale + margin;
}

// The limits leave room for small differences in rendering. A pixel halfway between black and red,
// about 128 in red, is neither red here nor black by IsCore.
bool IsRed(const uint8_t* p) {
    return p[0] > 200 && p[1] < 70 && p[2] < 70;
}
// Inked through: the glyph's or fill's own pixels, not its blended edges.
bool IsCore(const uint8_t* p) {
    return p[0] < 40 && p[1] < 40 && p[2] < 40;
}
// The limit is looser than in IsCore, so a pixel that was solid ink in the input still counts as
// black when rendering shifts it a little.
bool IsDark(const uint8_t* p) {
    return p[0] < 100 && p[1] < 100 && p[2] < 100;
}

// The set holds addresses of the constants above, so membership is a matter of identity and not of
// equal coordinates.
struct Row {
    const char* options;
    std::set<const Object*> repainted;
};

} // namespace

// Each producer's page is run with four sets of options. One analyzer picks the large fill and the
// big text, the other the small text over red, and together they pick all three. The thin line and
// the small text on white stay black throughout. A replacement colour without an analyzer changes
// nothing.
TEST(PagesmithPatching, TheObjectsTheAnalyzersPickAreRepaintedAndNothingElse) {
    const std::string dir = pagesmithtest::MakeTempDir("patching");
    const std::vector<std::pair<std::string, std::string>> producers = {
        {"hand-made", HandMade()}, {"ghostscript", Ghostscript(dir)}, {"cairo", Cairo(dir)}};
    const Row rows[] = {
        {"QVReduceKChannel=true QVBlackColorReplacement=FF0000", {&kFill, &kBig}},
        {"QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000", {&kOnRed}},
        {"QVReduceKChannel=true QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000",
         {&kFill, &kBig, &kOnRed}},
        {"QVBlackColorReplacement=FF0000", {}},
    };
    // The PPD reaches the program through the environment, as it does for a CUPS filter. The
    // arguments below follow the filter order too: queue, job number, user, title, copies, options
    // and file.
    const std::map<std::string, std::string> env = {
        {"PPD", pagesmithtest::SamplePPD()}, {"TMPDIR", dir}, {"PATH", "/usr/bin:/bin"}};
    std::string table = "\nproducer     options                                                              "
                        "          repainted\n";
    for (const auto& [producer, pdf] : producers) {
        // A missing tool does not fail the test. The hand-made page needs no tool to make it, so
        // at least one producer is checked.
        if (pdf.empty()) {
            table += producer + ": not made on this machine\n";
            continue;
        }
        const std::string input = dir + "/" + producer + ".pdf";
        pagesmithtest::WriteFile(input, pdf);
        // The input is rendered once per producer and serves as the reference for all of its rows.
        const Picture before = Render(pdf);
        for (const Row& row : rows) {
            SCOPED_TRACE(producer + " " + row.options);
            pagesmithtest::RunResult result = pagesmithtest::RunProgram(
                kProgram, {"queue", "7", "user", "title", "1", row.options, input}, env);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(pagesmithtest::WithoutDump(result.err), "");
            std::string names;
            for (const Object* o : row.repainted)
                names += std::string(names.empty() ? "" : ", ") + o->name;
            char line[256];
            std::snprintf(line, sizeof line, "%-12s %-78s %s\n", producer.c_str(), row.options,
                          names.empty() ? "(unchanged)" : names.c_str());
            table += line;
            if (row.repainted.empty()) {
                // The comparison is of raw bytes: without an analyzer the file must not even be
                // rewritten in an equivalent form. Nothing is left to render then.
                EXPECT_EQ(result.out, pdf) << "no analyzer: the input as it came";
                continue;
            }
            const std::string output = dir + "/out.pdf";
            pagesmithtest::WriteFile(output, result.out);
            std::string check;
            EXPECT_EQ(pdftest::Shell("qpdf --check " + output, &check), 0) << check;
            // The picture alone could not show a lost or altered object that is not drawn, so the
            // objects are compared as well.
            EXPECT_EQ(ChangedObjects(pdf, result.out), "");

            const Picture after = Render(result.out);
            // The same coordinates are used in both pictures below, so a difference in size has to
            // end the test before the loop.
            ASSERT_EQ(after.width, before.width);
            ASSERT_EQ(after.height, before.height);
            std::map<const Object*, size_t> inked, red, dark;
            size_t changedElsewhere = 0;
            for (int y = 0; y < after.height; ++y)
                for (int x = 0; x < after.width; ++x) {
                    const uint8_t *a = after.At(x, y), *b = before.At(x, y);
                    const Object* in = nullptr;
                    // The red rectangle is left out because the text over it shares its area. The
                    // other boxes do not overlap, so at most one is found.
                    for (const Object* o : kObjects)
                        if (Inside(*o, x, y, 0) && o != &kRed)
                            in = o;
                    bool near = false;
                    // Blended edges can reach slightly past a box, so two more pixels around a
                    // repainted object are allowed to change. Beyond that, every pixel must be
                    // identical in all three bytes.
                    for (const Object* o : row.repainted)
                        near = near || Inside(*o, x, y, 2);
                    if (!near && std::memcmp(a, b, 3) != 0)
                        ++changedElsewhere;
                    // The pixels the object inked through in the input.
                    if (in && IsCore(b)) {
                        // Positions come from the input's ink, and colours are read from the
                        // output. This matters for the text over red: repainted in red it vanishes
                        // into the rectangle, and only the old positions tell where it was.
                        ++inked[in];
                        red[in] += IsRed(a);
                        dark[in] += IsDark(a);
                    }
                }
            EXPECT_EQ(changedElsewhere, 0u) << "pixels changed outside the repainted objects";
            for (const Object* o : kObjects) {
                if (o == &kRed)
                    continue;
                SCOPED_TRACE(o->name);
                // Without this an object that was never drawn would pass, since zero red pixels
                // out of zero satisfies the comparison below.
                ASSERT_GT(inked[o], 10u) << "the object is drawn";
                if (row.repainted.count(o)) {
                    // At least 95 percent must be clearly red, for instance 190 of 200. The rest
                    // may be mixed colours, but the next check allows none of them to have stayed
                    // black.
                    EXPECT_GE(red[o], inked[o] * 19 / 20) << "in the replacement colour";
                    EXPECT_EQ(dark[o], 0u);
                } else {
                    EXPECT_EQ(red[o], 0u) << "stays black";
                    EXPECT_EQ(dark[o], inked[o]);
                }
            }
        }
    }
    std::printf("%s", table.c_str());
}

namespace {

// Pages of the hand-made layout, each with a content stream of its own, in one "Kids" array or in a
// tree of nodes of at most eight kids.
std::string ManyPages(int count, bool nested) {
    // Numbers are fixed by position: 1 is the catalog, 2 the root of the page tree, 3 and 4 the
    // font. Page i has number 10 + 2i and its content the one after it. The nodes of the tree
    // follow the last content, so for 700 pages they start at 1410.
    std::vector<std::pair<int, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" +
                HelveticaWidths() + " ] /FontDescriptor 4 0 R >>"},
        {4, "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [-166 -225 1000 931] "
            "/ItalicAngle 0 /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >>"},
    };
    const std::string content = kHandMadeContent;
    std::vector<int> level, parents(size_t(count), 2);
    for (int i = 0; i < count; ++i)
        level.push_back(10 + 2 * i);
    std::map<int, int> below; // pages under a node
    for (int page : level)
        below[page] = 1;
    int next = 10 + 2 * count;
    std::map<int, int> parentOf;
    std::map<int, std::vector<int>> kidsOf;
    // Each round groups the current level by eights under new nodes until the root can hold what
    // is left: 700 pages give 88 nodes, then 11, then 2. The last group of pages has only four,
    // hence the min. Without nesting the loop is skipped and the root holds all pages.
    while (nested && level.size() > 8) {
        std::vector<int> up;
        for (size_t first = 0; first < level.size(); first += 8) {
            const int node = next++;
            for (size_t i = first; i < std::min(level.size(), first + 8); ++i) {
                kidsOf[node].push_back(level[i]);
                parentOf[level[i]] = node;
                // Count in a page tree means the pages below a node and not its direct kids.
                // Working upwards from the pages ensures that the kids' totals are known by now.
                below[node] += below[level[i]];
            }
            up.push_back(node);
        }
        level = up;
    }
    // Whatever remains at the top hangs directly on the root, be it nodes or, without nesting, the
    // pages themselves.
    for (int kid : level)
        parentOf[kid] = 2;
    kidsOf[2] = level;
    below[2] = count;
    for (const auto& [node, kids] : kidsOf) {
        std::string list;
        for (int kid : kids)
            list += std::to_string(kid) + " 0 R ";
        objects.push_back(
            {node, "<< /Type /Pages" +
                       (node == 2 ? std::string() : " /Parent " + std::to_string(parentOf[node]) + " 0 R") +
                       " /Kids [" + list + "] /Count " + std::to_string(below[node]) + " >>"});
    }
    for (int i = 0; i < count; ++i) {
        const int page = 10 + 2 * i;
        objects.push_back({page, "<< /Type /Page /Parent " + std::to_string(parentOf[page]) +
                                     " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                                     "/Contents " +
                                     std::to_string(page + 1) + " 0 R >>"});
        objects.push_back({page + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                                         content + "\nendstream"});
    }
    // The objects were added by kind, so this puts them in order of number. The numbers are
    // unique, so the texts never decide, and 5 to 9 stay unused.
    std::sort(objects.begin(), objects.end());
    return pdftest::BuildPdf(objects);
}

// Per page of the file, the number of its decoded content stream among the distinct ones, in page
// order, as qpdf reads them: "0 0 0" when all pages draw the same bytes.
std::string ContentClasses(const std::string& pdf) {
    // A stream not seen before gets the count of distinct streams so far as its number, and a
    // repeated one gets its old number: streams A, B, A print "0 1 0". Only the first content
    // stream of a page is looked at. Unlike in ChangedObjects, a nonzero exit of qpdf is an error
    // here.
    const char* script = R"(import json, subprocess, sys
out = subprocess.run(['qpdf', '--json=2', '--json-key=pages', '--json-key=qpdf', '--json-stream-data=inline',
                      '--decode-level=generalized', sys.argv[1]], capture_output=True, check=True).stdout
doc = json.loads(out)
objects = doc['qpdf'][1]
seen = {}
print(' '.join(str(seen.setdefault(objects['obj:' + page['contents'][0]]['stream']['data'], len(seen)))
               for page in doc['pages']))
)";
    const std::string dir = pagesmithtest::MakeTempDir("classes");
    pagesmithtest::WriteFile(dir + "/classes.py", script);
    pagesmithtest::WriteFile(dir + "/in.pdf", pdf);
    std::string out;
    const int status = pdftest::Shell("/usr/bin/python3 " + dir + "/classes.py " + dir + "/in.pdf", &out);
    return status == 0 ? out : "qpdf could not read the file: " + out;
}

TEST(PagesmithPatching, EveryPageOfALongDocumentIsRepaintedAsASinglePageIs) {
    // Pages are released one by one during the walk; the last page must come out as the first.
    constexpr int kPages = 700;
    const std::string dir = pagesmithtest::MakeTempDir("longdocument");
    const std::map<std::string, std::string> env = {
        {"PPD", pagesmithtest::SamplePPD()}, {"TMPDIR", dir}, {"PATH", "/usr/bin:/bin"}};
    // The expected answer is one zero per page. The script's print ends its line, so the
    // comparisons add a line break.
    std::string same;
    for (int i = 0; i < kPages; ++i)
        same += i ? " 0" : "0";
    // Both shapes of the page tree are run, because reaching a page through several levels of
    // nodes is a different walk from reading one long array.
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested tree" : "one Kids array");
        const std::string pdf = ManyPages(kPages, nested), input = dir + "/in.pdf";
        pagesmithtest::WriteFile(input, pdf);
        // The input is checked first. Only if its pages all draw the same bytes does finding them
        // alike in the output say anything about the rewriting.
        ASSERT_EQ(ContentClasses(pdf), same + "\n");
        pagesmithtest::RunResult result =
            pagesmithtest::RunProgram(kProgram,
                                      {"queue", "7", "user", "title", "1",
                                       "QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000", input},
                                      env);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string output = dir + "/out.pdf";
        pagesmithtest::WriteFile(output, result.out);
        std::string check;
        EXPECT_EQ(pdftest::Shell("qpdf --check " + output, &check), 0) << check;
        // Identical streams could still be identically wrong, so this is paired with the look at
        // two rendered pages below.
        EXPECT_EQ(ContentClasses(result.out), same + "\n") << "every page rewritten alike";
        // The first and the last page: the text over red in red, the large fill still black.
        for (const int page : {1, kPages}) {
            SCOPED_TRACE(page);
            const Picture after = Render(result.out, page);
            size_t red = 0, dark = 0, inked = 0;
            const Picture before = Render(pdf, page);
            // Equal sizes let the loop use the same coordinates in both pictures.
            ASSERT_EQ(after.rgb.size(), before.rgb.size());
            for (int y = 0; y < after.height; ++y)
                for (int x = 0; x < after.width; ++x) {
                    if (Inside(kOnRed, x, y, 0) && IsCore(before.At(x, y))) {
                        ++inked;
                        red += IsRed(after.At(x, y));
                    }
                    // The box is shrunk by two pixels to leave out the blended edge of the fill.
                    // The counter goes up for pixels that are not near black, so zero at the end
                    // means that the whole inside is still black.
                    if (Inside(kFill, x, y, -2))
                        dark += IsCore(after.At(x, y)) ? 0 : 1;
                }
            // Guards the ratio below, which would hold trivially if the text had not been drawn.
            ASSERT_GT(inked, 10u);
            EXPECT_GE(red, inked * 19 / 20);
            EXPECT_EQ(dark, 0u) << "the fill over nothing coloured keeps its black";
        }
    }
}

} // namespace
