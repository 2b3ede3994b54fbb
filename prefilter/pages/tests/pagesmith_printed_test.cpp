// Colour patching judged from the printed page: pages made at test time go through the program, and
// pdftoppm renders input and output. Away from the objects a row expects repainted, the output must
// render exactly as the input; the repainted objects print in the replacement colour; every output
// passes qpdf's check.

#include "document_support.h"
#include "pagesmith_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kProgram = QV_PAGESMITH_PROGRAM;
constexpr int kResolution = 150;
constexpr double kPageHeight = 792;

// A box in PDF points, lower left and upper right, on a page (from 0).
struct Box {
    int page;
    double x0, y0, x1, y1;
};

struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    const uint8_t* At(int x, int y) const {
        return reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * size_t(width) + size_t(x)) * 3;
    }
};

std::vector<Picture> Render(const std::string& pdf, const std::string& dir) {
    pagesmithtest::WriteFile(dir + "/render.pdf", pdf);
    std::vector<Picture> pictures;
    for (const std::string& bytes : pdftest::RenderPages(dir + "/render.pdf", dir, kResolution)) {
        Picture picture;
        int maxValue = 0, consumed = 0;
        if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &maxValue,
                        &consumed) == 3)
            picture.rgb = bytes.substr(size_t(consumed) + 1);
        EXPECT_EQ(picture.rgb.size(), size_t(picture.width) * size_t(picture.height) * 3);
        pictures.push_back(picture);
    }
    return pictures;
}

bool Inside(const Box& b, int x, int y, int margin) {
    const double scale = kResolution / 72.0;
    return x >= b.x0 * scale - margin && x < b.x1 * scale + margin &&
           y >= (kPageHeight - b.y1) * scale - margin && y < (kPageHeight - b.y0) * scale + margin;
}

// Inked through: an object's own pixels, not its blended edges.
bool IsCore(const uint8_t* p) {
    return p[0] < 40 && p[1] < 40 && p[2] < 40;
}
bool IsDark(const uint8_t* p) {
    return p[0] < 100 && p[1] < 100 && p[2] < 100;
}
bool IsRed(const uint8_t* p) {
    return p[0] > 200 && p[1] < 70 && p[2] < 70;
}

std::string Stream(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A document of the pages' contents, each page 612 x 792 with the resources given (a dictionary
// text); extra objects from number 20 on.
std::string Pages(const std::vector<std::pair<std::string, std::string>>& pages,
                  const std::vector<std::pair<int, std::string>>& extra = {}) {
    std::vector<std::pair<int, std::string>> objects;
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>"});
    objects.push_back(
        {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>"});
    for (size_t i = 0; i < pages.size(); ++i) {
        const int page = int(3 + 2 * i);
        objects.push_back({page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " +
                                     pages[i].second + " /Contents " + std::to_string(page + 1) + " 0 R >>"});
        objects.push_back({page + 1, Stream("", pages[i].first)});
    }
    for (const auto& object : extra)
        objects.push_back(object);
    return pdftest::BuildPdf(objects);
}

const char* const kStandardFonts[] = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats"};

// The fonts F0 .. F13 as objects 20 .. 33, written without "Widths" and "FontDescriptor".
std::vector<std::pair<int, std::string>> StandardFontObjects() {
    std::vector<std::pair<int, std::string>> objects;
    for (int i = 0; i < 14; ++i)
        objects.push_back(
            {20 + i, std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + kStandardFonts[i] + " >>"});
    return objects;
}

std::string StandardFontResources() {
    std::string fonts;
    for (int i = 0; i < 14; ++i)
        fonts += "/F" + std::to_string(i) + " " + std::to_string(20 + i) + " 0 R ";
    return "<< /Font << " + fonts + ">> >>";
}

// The metric files of the standard fonts' metric-compatible URW versions, in the order above.
const char* const kMetricFiles[] = {
    "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic",
    "NimbusSans-Regular",   "NimbusSans-Bold",   "NimbusSans-Italic",   "NimbusSans-BoldItalic",
    "NimbusRoman-Regular",  "NimbusRoman-Bold",  "NimbusRoman-Italic",  "NimbusRoman-BoldItalic",
    "StandardSymbolsPS",    "D050000L"};
const char kSample[] = "Hamburg";

// Where the text of a line, at 12 points from x = 72, can reach: the origin of its last glyph (the
// widths of the glyphs before it, by their codes in the metric file) plus the right edge of the
// font's box. Negative when the metric file is not there.
double TextReach(int font) {
    const std::string afm = pagesmithtest::ReadFile(std::string("/usr/share/fonts/type1/urw-base35/") +
                                                    kMetricFiles[font] + ".afm");
    if (afm.empty())
        return -1;
    std::map<int, double> widths;
    double box[4] = {0, 0, 0, 0};
    size_t at = 0;
    while (at < afm.size()) {
        const size_t end = afm.find('\n', at);
        const std::string line = afm.substr(at, end == std::string::npos ? std::string::npos : end - at);
        int code = 0;
        double width = 0;
        if (std::sscanf(line.c_str(), "C %d ; WX %lf", &code, &width) == 2)
            widths[code] = width;
        std::sscanf(line.c_str(), "FontBBox %lf %lf %lf %lf", &box[0], &box[1], &box[2], &box[3]);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    double origin = 0;
    for (size_t i = 0; i + 1 < sizeof kSample - 1; ++i)
        origin += widths[static_cast<unsigned char>(kSample[i])];
    return 72 + 12 * (origin + box[2]) / 1000;
}

// Text in each standard font, one line each from y = 740 down by 40, at 12 points; a red square
// per line, from x = the reach of the text plus the gap (a negative gap: over the text's middle).
std::string FontLines(double gap) {
    std::string content;
    for (int i = 0; i < 14; ++i) {
        const int y = 740 - 40 * i;
        const double x = gap < 0 ? 90 : TextReach(i) + gap;
        content += "1 0 0 rg " + std::to_string(x) + " " + std::to_string(y - 4) + " 16 16 re f\n";
        content += "0 g BT /F" + std::to_string(i) + " 12 Tf 72 " + std::to_string(y) + " Td (" + kSample +
                   ") Tj ET\n";
    }
    return content;
}

std::vector<Box> FontLineBoxes() {
    std::vector<Box> boxes;
    for (int i = 0; i < 14; ++i)
        boxes.push_back({0, 70, 740.0 - 40 * i - 6, 200, 740.0 - 40 * i + 14});
    return boxes;
}

// Text drawn right after a fill, with no colour command of its own: it prints in the fill's colour.
std::string FillThenText(const std::string& select) {
    return select + " 72 400 300 200 re f\nBT /F0 12 Tf 72 300 Td (Text after the fill) Tj ET\n"
                    "72 250 m 372 250 l S\n";
}

struct Row {
    std::string name;
    std::string pdf;
    std::string options;
    std::vector<Box> repainted;
};

std::vector<Row> Table(const std::string& dir) {
    const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const std::string reduce = "QVReduceKChannel=true QVBlackColorReplacement=FF0000";
    const std::string smart = "QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000";
    const Box fill = {0, 72, 400, 372, 600};
    std::vector<Row> rows;

    rows.push_back({"after an Indexed fill",
                    Pages({{FillThenText("/CS0 cs 1 sc"), "<< /Font << /F0 20 0 R >> /ColorSpace << /CS0 "
                                                          "[/Indexed /DeviceRGB 1 <00FF00 000000>] >> >>"}},
                          {{20, helvetica}}),
                    reduce,
                    {fill}});
    // Entry 0, which selecting the space again would give, is rich black: it prints otherwise.
    rows.push_back(
        {"after a black fill in a space whose initial colour is rich black",
         Pages({{FillThenText("/CS0 cs 1 sc"), "<< /Font << /F0 20 0 R >> /ColorSpace << /CS0 [/Indexed "
                                               "/DeviceCMYK 1 <99806640 000000FF>] >> >>"}},
               {{20, helvetica}}),
         reduce,
         {fill}});
    rows.push_back(
        {"after a Separation fill",
         Pages({{FillThenText("/CS0 cs 0.9 scn"),
                 "<< /Font << /F0 20 0 R >> /ColorSpace << /CS0 [/Separation /Black /DeviceGray "
                 "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [-0.2] /N 1 /Range [0 1] >>] >> >>"}},
               {{20, helvetica}}),
         reduce,
         {fill}});
    // An ICC CMYK space over a profile that cannot be used is judged (and printed) through its
    // alternate; selecting it again would give its initial colour, white.
    rows.push_back({"after an ICC CMYK fill",
                    Pages({{FillThenText("/CS0 cs 0 0 0 1 scn"),
                            "<< /Font << /F0 20 0 R >> /ColorSpace << /CS0 [/ICCBased 21 0 R] >> >>"}},
                          {{20, helvetica}, {21, Stream("/N 4 /Alternate /DeviceCMYK", "no profile")}}),
                    reduce,
                    {fill}});

    // Squares just past where each line's glyphs can reach touch no text (a font that covered
    // all, or whose glyphs were an em wide, would reach them); then squares over each line.
    std::vector<std::pair<int, std::string>> fonts = StandardFontObjects();
    if (TextReach(0) > 0)
        rows.push_back({"standard fonts without widths, colour just beside",
                        Pages({{FontLines(3), StandardFontResources()}}, fonts),
                        smart,
                        {}});
    rows.push_back({"standard fonts without widths, colour on them",
                    Pages({{FontLines(-1), StandardFontResources()}}, fonts), smart, FontLineBoxes()});

    // One form, black, drawn on a page with colour under it and on a page without colour.
    const std::string form = Stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << >>",
                                    "0 g 72 400 300 200 re f");
    rows.push_back({"a form on a coloured and on a colourless page",
                    Pages({{"1 0 0 rg 300 450 150 100 re f /Fm Do", "<< /XObject << /Fm 20 0 R >> >>"},
                           {"/Fm Do", "<< /XObject << /Fm 20 0 R >> >>"}},
                          {{20, form}}),
                    smart,
                    {{0, 72, 400, 372, 600}}});

    // A form inside a form: the inner one is repainted on the coloured page, so both become that
    // page's copies; the page after it, without colour, and a page that draws the inner form
    // directly print them as they were.
    const std::string outer = Stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                     "/Resources << /XObject << /In 21 0 R >> >>",
                                     "/In Do 0 g 72 100 50 50 re f");
    const std::string inner =
        Stream("/Subtype /Form /BBox [0 0 612 792] /Resources << >>", "0 g 72 400 300 200 re f");
    rows.push_back({"a form inside a form, on a coloured page and two without colour",
                    Pages({{"1 0 0 rg 300 450 150 100 re f /Out Do", "<< /XObject << /Out 20 0 R >> >>"},
                           {"/Out Do", "<< /XObject << /Out 20 0 R >> >>"},
                           {"/In Do", "<< /XObject << /In 21 0 R >> >>"}},
                          {{20, outer}, {21, inner}}),
                    smart,
                    {{0, 72, 400, 372, 600}}});

    // A form drawn twice on a page, directly over colour and through another form away from it:
    // the page decides once for the form, so both drawings take the repainted copy; a page that
    // draws only the other form prints both as they were.
    const std::string twice = Stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                     "/Resources << /XObject << /In 21 0 R >> >>",
                                     "q 1 0 0 1 0 -400 cm /In Do Q");
    const std::string small = Stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << >>",
                                     "0 g 72 600 100 100 re f");
    rows.push_back({"a form drawn directly over colour and through another form",
                    Pages({{"1 0 0 rg 140 650 100 100 re f /In Do /Out Do",
                            "<< /XObject << /In 21 0 R /Out 20 0 R >> >>"},
                           {"/Out Do", "<< /XObject << /Out 20 0 R >> >>"}},
                          {{20, twice}, {21, small}}),
                    smart, {{0, 72, 600, 172, 700}, {0, 72, 200, 172, 300}}});

    // A spot colour whose tint transform is a PostScript calculator function.
    const std::string spot = "<< /ColorSpace << /Spot [/Separation /Cyanish /DeviceCMYK 20 0 R] >> >>";
    rows.push_back(
        {"a type 4 spot colour beside black",
         Pages({{"/Spot cs 1 scn 400 650 100 100 re f\n0 g 72 400 300 200 re f\n", spot}},
               {{20, Stream("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", "{0 0 0}")}}),
         reduce,
         {fill}});

    // Valid syntax the scan must get past: a comment, an inline image, an escaped name, and
    // XObjects without "Type" (a form without resources among them).
    std::string inlineImage = "BI /W 4 /H 2 /BPC 8 /CS /G ID ";
    inlineImage += std::string("\x10 EI\x45I\x20\x30\x40\x50", 8);
    inlineImage += " EI\n";
    const std::string syntax = "% a comment line (with ] and > in it\n"
                               "0 g 72 700 200 40 re f\n" +
                               inlineImage +
                               "0 g 72 600 200 40 re f\n"
                               "/My#20Gray cs 0 sc 72 500 200 40 re f\n"
                               "0 g 72 400 200 40 re f\n"
                               "/Im Do\n"
                               "0 g 72 300 200 40 re f\n"
                               "/Fm Do\n"
                               "0 g 72 100 200 40 re f\n";
    rows.push_back(
        {"a comment, an inline image, an escaped name and XObjects without Type",
         Pages({{syntax, "<< /ColorSpace << /My#20Gray /DeviceGray >> /XObject << /Im 20 0 R /Fm 21 0 R >> "
                         "/Font << /Unused#2DFont 22 0 R >> >>"}},
               {{20, Stream("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                            std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12))},
                {21, Stream("/Subtype /Form /BBox [0 0 612 792]", "0 g 72 200 200 40 re f")},
                {22, helvetica}}),
         reduce,
         {{0, 72, 700, 272, 740},
          {0, 72, 600, 272, 640},
          {0, 72, 500, 272, 540},
          {0, 72, 400, 272, 440},
          {0, 72, 300, 272, 340},
          {0, 72, 200, 272, 240},
          {0, 72, 100, 272, 140}}});
    (void)dir;
    return rows;
}

} // namespace

TEST(PagesmithPrinted, RepaintedObjectsLeaveEverythingElseAsItPrinted) {
    const std::string dir = pagesmithtest::MakeTempDir("printed");
    const std::map<std::string, std::string> env = {
        {"PPD", pagesmithtest::SamplePPD()}, {"TMPDIR", dir}, {"PATH", "/usr/bin:/bin"}};
    std::string table = "\nrow                                                        repainted/inked  "
                        "changed elsewhere  pages\n";
    for (const Row& row : Table(dir)) {
        SCOPED_TRACE(row.name);
        const std::string input = dir + "/in.pdf", output = dir + "/out.pdf";
        pagesmithtest::WriteFile(input, row.pdf);
        pagesmithtest::RunResult result = pagesmithtest::RunProgram(
            kProgram, {"queue", "7", "user", "title", "1", row.options, input}, env);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(pagesmithtest::WithoutDump(result.err), "");
        pagesmithtest::WriteFile(output, result.out);
        std::string check;
        EXPECT_EQ(pdftest::Shell("qpdf --check " + output, &check), 0) << check;

        const std::vector<Picture> before = Render(row.pdf, dir), after = Render(result.out, dir);
        ASSERT_EQ(after.size(), before.size());
        ASSERT_FALSE(before.empty());
        size_t changedElsewhere = 0, inked = 0, red = 0, dark = 0;
        for (size_t page = 0; page < before.size(); ++page) {
            const Picture &b = before[page], &a = after[page];
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.height, b.height);
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x) {
                    bool in = false, core = false;
                    for (const Box& box : row.repainted)
                        if (box.page == int(page)) {
                            in = in || Inside(box, x, y, 2);
                            core = core || Inside(box, x, y, -1);
                        }
                    if (!in && std::memcmp(a.At(x, y), b.At(x, y), 3) != 0)
                        ++changedElsewhere;
                    if (core && IsCore(b.At(x, y))) {
                        ++inked;
                        red += IsRed(a.At(x, y));
                        dark += IsDark(a.At(x, y));
                    }
                }
        }
        EXPECT_EQ(changedElsewhere, 0u) << "pixels changed away from the repainted objects";
        if (!row.repainted.empty()) {
            EXPECT_GT(inked, 20u) << "the repainted objects are drawn";
            EXPECT_GE(red, inked * 19 / 20) << "in the replacement colour";
            EXPECT_EQ(dark, 0u);
        }
        char line[256];
        std::snprintf(line, sizeof line, "%-62s %7zu/%-7zu %6zu %6zu\n", row.name.c_str(), red, inked,
                      changedElsewhere, before.size());
        table += line;
    }
    std::printf("%s", table.c_str());
}

TEST(PagesmithPrinted, SharedPagesTreeNodesAreWalkedOnceAndATreeGivenUpIsSaidSo) {
    const std::string dir = pagesmithtest::MakeTempDir("tree");
    const std::map<std::string, std::string> env = {
        {"PPD", pagesmithtest::SamplePPD()}, {"TMPDIR", dir}, {"PATH", "/usr/bin:/bin"}};
    const std::string page = "<< /Type /Page /MediaBox [0 0 612 792] /Contents 101 0 R >>";
    const std::string content = Stream("", "0 g 72 400 300 200 re f");
    // Every level's two kids are the same node: 2^levels routes to one page.
    auto shared = [&](int levels) {
        std::vector<std::pair<int, std::string>> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
        for (int k = 0; k < levels; ++k) {
            const std::string kid = std::to_string(k + 1 < levels ? 3 + k : 100);
            objects.push_back({2 + k, "<< /Type /Pages /Kids [" + kid + " 0 R " + kid + " 0 R] /Count " +
                                          std::to_string(1 << (levels - k)) + " >>"});
        }
        objects.push_back({100, page});
        objects.push_back({101, content});
        return pdftest::BuildPdf(objects);
    };
    // More levels of distinct nodes than the walk takes.
    std::vector<std::pair<int, std::string>> deep = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    for (int k = 0; k < 1100; ++k)
        deep.push_back({2 + k, "<< /Type /Pages /Kids [" + std::to_string(3 + k) + " 0 R] /Count 1 >>"});
    deep.push_back({1102, "<< /Type /Page /MediaBox [0 0 612 792] /Contents 1103 0 R >>"});
    deep.push_back({1103, content});
    const struct {
        std::string name, pdf;
        bool patched;
    } cases[] = {{"16 shared levels", shared(16), true},
                 {"24 shared levels", shared(24), true},
                 {"1100 levels", pdftest::BuildPdf(deep), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir + "/in.pdf";
        pagesmithtest::WriteFile(input, c.pdf);
        pagesmithtest::RunResult result =
            pagesmithtest::RunProgram(kProgram,
                                      {"queue", "7", "user", "title", "1",
                                       "QVReduceKChannel=true QVBlackColorReplacement=FF0000", input},
                                      env);
        EXPECT_EQ(result.status, 0);
        const std::string err = pagesmithtest::WithoutDump(result.err);
        if (c.patched) {
            EXPECT_EQ(err, "");
            pagesmithtest::WriteFile(dir + "/out.pdf", result.out);
            // The one page, its fill repainted once.
            std::string shown;
            pdftest::Shell("qpdf --show-object=101 --filtered-stream-data " + dir + "/out.pdf", &shown);
            EXPECT_EQ(pdftest::Count(shown, " rg "), 1u) << shown;
        } else {
            EXPECT_EQ(result.out, c.pdf) << "the input as it came";
            EXPECT_EQ(err.rfind("WARNING: ", 0), 0u) << err;
            EXPECT_NE(err.find("pages tree"), std::string::npos) << err;
        }
    }
}
