// The tests' reader of a device stream (pcl_reader.h), and the check of a stream against the CUPS
// raster it was printed from.
//   pcl_stream_check decode FILE        -> "pages N rows R inked I"; status 1 when it cannot be read
//   pcl_stream_check same FILE FILE     -> status 0 when both decode to the same pages
//   pcl_stream_check moved REFERENCE FILE -> per side "side S black HxV kept K moved M red R added A":
//                                          black dots of the reference that FILE keeps, that it has
//                                          no more (and of those, the ones FILE paints red in its
//                                          colour plane), and black dots only FILE has
//   pcl_stream_check raster FILE RASTER [options]
//                                       -> status 0 when every page equals the raster's page through
//                                          the extraction rule below
// Options of "raster" (what the job asked for, in the PPD's own terms):
//   --black RES | none, --color RES | none   the planes the stream must declare, RES as HxV dpi
//   --page T,L,B,R    the job's page rectangle in points, y down (the PPD's imageable area)
//   --paper H,W       the job's paper size in points
//   --extra-skip N    white above the page in 1/2400 inch (the product's extra skip)
//   --overspray T,L,B,R  what a borderless page prints past its edges, in 1/2400 inch
//   --duplex          long-edge duplex: every second side is moved down by the margins' difference
//   --duplex-tumble   short-edge duplex: sides as they are; both let a blank side end the last sheet
//   --tolerance N     how far each colour component may be from the rule (smoothing)
//   --png DIR         where to write the decoded and the expected planes of a page that differs
//
// The rule, written from what the page path promises, not from its code: the printed area (the page
// rectangle) is centred in the raster and cut out of it; white above it is the extra skip (and on
// back sides the margins' difference) rounded up to whole cells of every plane; a plane at a step of
// (sx, sy) raster pixels takes the top-left pixel of each cell that begins inside the printed area. Black
// from an RGBW raster is a dot where W is 0; from a grey raster whose 255 is white it is 255 minus the grey;
// from a K raster the K value. Colour from RGBW is R, G and B less the grey 255 - W where 0 < W < 255; from
// RGB the R, G and B. Black must match exactly, colour within the coder's loss (the lowest bit of B) and the
// tolerance; a colour row with colour in the rule may never come out white.
#include "pcl_reader.h"
#include "png_writer.h"

#include <cups/raster.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using pcl_reader::AJob;
using pcl_reader::APage;
using pcl_reader::APlane;

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

AJob ReadJob(const char* path) {
    AJob job = pcl_reader::Read(ReadFile(path));
    if (!job.Ok())
        std::fprintf(stderr, "%s: %s\n", path, job.error.c_str());
    return job;
}

bool BlackInked(const APage& page, size_t row) {
    if (!page.black.declared)
        return false;
    const auto& r = page.blackRows[row * static_cast<size_t>(page.black.vertical) /
                                   static_cast<size_t>(page.rowResolution)];
    return std::any_of(r.begin(), r.end(), [](uint8_t b) { return b != 0; });
}

bool ColorInked(const APage& page, size_t row) {
    if (!page.color.declared)
        return false;
    const auto& r = page.colorRows[row * static_cast<size_t>(page.color.vertical) /
                                   static_cast<size_t>(page.rowResolution)];
    for (size_t i = 0; i + 2 < r.size(); i += 3)
        if (r[i] != 255 || r[i + 1] != 255 || (r[i + 2] & 0xFE) != 254)
            return true;
    return false;
}

int Decode(const char* path) {
    AJob job = ReadJob(path);
    size_t rows = 0, inked = 0;
    for (const APage& page : job.pages) {
        rows += page.streamRows;
        for (size_t r = 0; r < page.streamRows; ++r)
            inked += BlackInked(page, r) || ColorInked(page, r);
    }
    std::printf("pages %zu rows %zu inked %zu\n", job.pages.size(), rows, inked);
    return job.Ok() && !job.pages.empty() ? 0 : 1;
}

bool SamePlane(const APlane& a, const APlane& b) {
    return a.declared == b.declared && a.horizontal == b.horizontal && a.vertical == b.vertical &&
           a.bits == b.bits && a.width == b.width;
}

int Same(const char* first, const char* second) {
    AJob a = ReadJob(first), b = ReadJob(second);
    if (!a.Ok() || !b.Ok() || a.pages.empty())
        return 1;
    if (a.pages.size() != b.pages.size()) {
        std::fprintf(stderr, "pages %zu/%zu\n", a.pages.size(), b.pages.size());
        return 1;
    }
    for (size_t i = 0; i < a.pages.size(); ++i) {
        const APage &p = a.pages[i], &q = b.pages[i];
        bool same = SamePlane(p.black, q.black) && SamePlane(p.color, q.color) &&
                    p.blackRows == q.blackRows && p.colorRows.size() == q.colorRows.size();
        for (size_t r = 0; same && r < p.colorRows.size(); ++r)
            same = pcl_row_decoder::SameColorRow(p.colorRows[r], q.colorRows[r]);
        if (!same) {
            std::fprintf(stderr, "page %zu differs\n", i + 1);
            return 1;
        }
    }
    return 0;
}

// ---- raster

struct AOptions {
    std::string black, color; // "HxV", "none" or empty (not checked)
    double page[4] = {0, 0, 0, 0};
    double paper[2] = {0, 0};
    double extraSkip = 0;
    double overspray[4] = {0, 0, 0, 0};
    bool duplex = false;   // back sides moved down
    bool twoSided = false; // a blank side may end the last sheet
    int tolerance = 0;
    std::string pngFolder;
};

bool ParseNumbers(const char* text, double* out, int count) {
    std::string s(text);
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        out[i] = std::strtod(s.c_str(), &end);
        if (end == s.c_str())
            return false;
        s = end;
        if (i + 1 < count) {
            if (s.empty() || s[0] != ',')
                return false;
            s.erase(0, 1);
        }
    }
    return s.empty();
}

std::string Resolution(const APlane& plane) {
    if (!plane.declared)
        return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%gx%g", plane.horizontal, plane.vertical);
    return text;
}

// The planes the rule gives for one raster page, at the decoded planes' resolutions and widths.
struct AExpected {
    std::vector<std::vector<uint8_t>> black, color;   // black: one byte a pixel, the plane's value
    std::vector<bool> colorInked;                     // per colour row: the rule gives it colour
    std::set<std::pair<size_t, size_t>> unknownBlack; // black pixels whose raster bytes are not set
};

struct AGeometry {
    long top = 0, left = 0, rows = 0, columns = 0; // the printed area inside the raster
    long padTop = 0;                               // white raster rows above it
    double padLeft = 0;                            // white raster columns left of it
};

AGeometry Place(const cups_page_header2_t& h, const AOptions& o, const APage& page, int sideNumber) {
    const double X = h.HWResolution[0], Y = h.HWResolution[1];
    const double T = o.page[0], L = o.page[1], B = o.page[2], R = o.page[3];
    // The printed area grows by the overspray of a borderless page.
    const double W = (R - L) * X / 72 + (o.overspray[1] + o.overspray[3]) * X / 2400;
    const double H = (B - T) * Y / 72 + (o.overspray[0] + o.overspray[2]) * Y / 2400;
    double padTop = o.extraSkip * Y / 2400, padLeft = 0;
    double clipLeft = (h.cupsWidth - W) * 0.5, clipTop = (h.cupsHeight - H) * 0.5;
    const double centredLeft = clipLeft, centredTop = clipTop;
    if (clipLeft < 0) {
        padLeft -= clipLeft;
        clipLeft = 0;
    }
    if (clipTop < 0) {
        padTop -= clipTop;
        clipTop = 0;
    }
    if (o.duplex && sideNumber % 2 == 0)
        padTop = std::max(0.0, padTop + (o.paper[0] - B) * Y / 72 - T * Y / 72);
    const double clipRight = std::min<double>(centredLeft + W, h.cupsWidth);
    const double clipBottom = std::min<double>(centredTop + H, h.cupsHeight);
    AGeometry g;
    g.top = static_cast<long>(std::ceil(clipTop));
    g.left = static_cast<long>(std::ceil(clipLeft));
    g.rows = static_cast<long>(std::floor(clipBottom)) - g.top;
    g.columns = static_cast<long>(std::floor(clipRight)) - g.left;
    // White rows come in whole cells of every plane.
    long unit = 1;
    for (const APlane* plane : {&page.black, &page.color})
        if (plane->declared)
            unit = std::lcm(unit, std::lround(Y / plane->vertical));
    g.padTop = (static_cast<long>(std::floor(padTop)) + unit - 1) / unit * unit;
    g.padLeft = padLeft;
    return g;
}

// Reads one raster page row by row and fills the expected planes.
bool Expect(cups_raster_t* raster, const cups_page_header2_t& h, const APage& page, const AGeometry& g,
            int rasterPage, AExpected& e) {
    const double X = h.HWResolution[0], Y = h.HWResolution[1];
    const cups_cspace_t space = h.cupsColorSpace;
    const unsigned bpp = h.cupsBitsPerPixel / 8;
    auto step = [](double input, double plane) { return std::max(1L, std::lround(input / plane)); };
    const long bsx = page.black.declared ? step(X, page.black.horizontal) : 1;
    const long bsy = page.black.declared ? step(Y, page.black.vertical) : 1;
    const long csx = page.color.declared ? step(X, page.color.horizontal) : 1;
    const long csy = page.color.declared ? step(Y, page.color.vertical) : 1;
    // As many rows as the stream has, or as the printed area needs when the stream has fewer.
    auto rowsOf = [&](const APlane& plane, size_t decoded, long stepY) -> long {
        if (!plane.declared)
            return 0;
        return std::max<long>(static_cast<long>(decoded), g.padTop / stepY + (g.rows + stepY - 1) / stepY);
    };
    const long bRows = rowsOf(page.black, page.blackRows.size(), bsy);
    const long cRows = rowsOf(page.color, page.colorRows.size(), csy);
    e.black.assign(bRows, std::vector<uint8_t>(page.black.width, 0));
    e.color.assign(cRows, std::vector<uint8_t>(page.color.width * 3, 255));
    e.colorInked.assign(cRows, false);
    const bool rgbw = space == CUPS_CSPACE_RGBW && bpp == 4;
    const bool rgb = space == CUPS_CSPACE_RGB && bpp == 3;
    const bool light = (space == CUPS_CSPACE_SW || space == CUPS_CSPACE_W) && bpp == 1;
    const bool ink = space == CUPS_CSPACE_K && bpp == 1;
    if (h.cupsBitsPerColor != 8 || (!rgbw && !rgb && !light && !ink)) {
        std::fprintf(stderr, "a raster the rule does not know: colour space %d, %u bits\n", int(space),
                     h.cupsBitsPerPixel);
        return false;
    }
    // A plane's row i takes raster row top + (i - skip) * step when its cell begins in the printed
    // area (the last cell may be cut short by the area's end).
    auto sourceRow = [&](long i, long stepY) -> long {
        const long skip = g.padTop / stepY, k = i - skip;
        if (k < 0 || k * stepY >= g.rows)
            return -1;
        return g.top + k * stepY;
    };
    std::vector<uint8_t> row(h.cupsBytesPerLine);
    long nextBlack = 0, nextColor = 0;
    for (long y = 0; y < static_cast<long>(h.cupsHeight); ++y) {
        if (cupsRasterReadPixels(raster, row.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
            std::fprintf(stderr, "the raster page ends early at row %ld\n", y);
            return false;
        }
        auto pixel = [&](long x) { return row.data() + static_cast<size_t>(x) * bpp; };
        // Rows without a raster row (white above and below the printed area) answer -1.
        while (nextBlack < bRows && sourceRow(nextBlack, bsy) < y)
            ++nextBlack;
        for (; nextBlack < bRows && sourceRow(nextBlack, bsy) == y; ++nextBlack) {
            std::vector<uint8_t>& out = e.black[nextBlack];
            // White columns left of the printed area, then a pixel for each cell that begins in it.
            const long margin = static_cast<long>(std::floor(g.padLeft / bsx));
            const long columns = std::min<long>(page.black.width, margin + (g.columns + bsx - 1) / bsx);
            for (long j = margin; j < columns; ++j) {
                const long x = g.left + (j - margin) * bsx;
                const uint8_t* p = pixel(x);
                // pdftoraster leaves the last two bytes of an 8-bit grey page after the first unset:
                // they differ from run to run, so no run can be compared there.
                if ((light || ink) && rasterPage > 1 && y + 1 == static_cast<long>(h.cupsHeight) &&
                    x + 2 >= static_cast<long>(h.cupsWidth))
                    e.unknownBlack.insert({static_cast<size_t>(nextBlack), static_cast<size_t>(j)});
                if (rgbw)
                    out[j] = page.black.bits == 1 && p[3] == 0 ? 1 : 0;
                else if (light)
                    out[j] = page.black.bits == 8 ? 255 - p[0] : 0;
                else if (ink)
                    out[j] = page.black.bits == 8 ? p[0] : 0;
                else
                    out[j] = page.black.bits == 8 ? 255 - p[0] : 0;
            }
        }
        while (nextColor < cRows && sourceRow(nextColor, csy) < y)
            ++nextColor;
        for (; nextColor < cRows && sourceRow(nextColor, csy) == y; ++nextColor) {
            std::vector<uint8_t>& out = e.color[nextColor];
            const long margin = static_cast<long>(std::floor(g.padLeft / csx));
            const long columns = std::min<long>(page.color.width, margin + (g.columns + csx - 1) / csx);
            if (!rgbw && !rgb)
                continue;
            for (long j = margin; j < columns; ++j) {
                const uint8_t* p = pixel(g.left + (j - margin) * csx);
                int c[3] = {p[0], p[1], p[2]};
                if (rgbw && p[3] > 0 && p[3] < 255)
                    for (int& v : c)
                        v = std::max(0, v - (255 - p[3]));
                for (int k = 0; k < 3; ++k)
                    out[3 * j + k] = static_cast<uint8_t>(c[k]);
                if (c[0] != 255 || c[1] != 255 || (c[2] & 0xFE) != 254)
                    e.colorInked[nextColor] = true;
            }
        }
    }
    return true;
}

// The decoded black plane as one byte a pixel.
std::vector<std::vector<uint8_t>> BlackPixels(const APage& page) {
    std::vector<std::vector<uint8_t>> rows;
    for (const std::vector<uint8_t>& packed : page.blackRows) {
        std::vector<uint8_t> row(page.black.width);
        for (size_t x = 0; x < page.black.width; ++x) {
            if (page.black.bits == 8)
                row[x] = packed[x];
            else {
                const size_t bit = x * page.black.bits;
                row[x] = (packed[bit / 8] >> (8 - page.black.bits - bit % 8)) & ((1u << page.black.bits) - 1);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void WritePNGs(const AOptions& o, int side, const APage& page, const std::vector<std::vector<uint8_t>>& black,
               const std::vector<std::vector<uint8_t>>& color, const AExpected& e) {
    if (o.pngFolder.empty())
        return;
    mkdir(o.pngFolder.c_str(), 0755);
    const std::string base = o.pngFolder + "/page-" + std::to_string(side);
    // Ink is dark in the pictures.
    auto inkImage = [&](const std::vector<std::vector<uint8_t>>& rows) {
        std::vector<std::vector<uint8_t>> image = rows;
        for (auto& row : image)
            for (uint8_t& v : row)
                v = page.black.bits == 8 ? static_cast<uint8_t>(255 - v) : (v ? 0 : 255);
        return image;
    };
    if (page.black.declared && !black.empty()) {
        png_writer::Write(base + "-decoded-black.png", page.black.width, inkImage(black), 1);
        png_writer::Write(base + "-expected-black.png", page.black.width, inkImage(e.black), 1);
    }
    if (page.color.declared && !color.empty()) {
        png_writer::Write(base + "-decoded-color.png", page.color.width, color, 3);
        png_writer::Write(base + "-expected-color.png", page.color.width, e.color, 3);
    }
    std::fprintf(stderr, "  the planes are in %s-*.png\n", base.c_str());
}

bool ComparePage(const AOptions& o, int side, const APage& page, const AExpected& e) {
    bool ok = true;
    std::vector<std::vector<uint8_t>> black = BlackPixels(page);
    if (black.size() < e.black.size() || page.colorRows.size() < e.color.size())
        std::fprintf(stderr,
                     "side %d: the stream has %zu black and %zu colour rows, the printed area %zu and %zu\n",
                     side, black.size(), page.colorRows.size(), e.black.size(), e.color.size());
    // Rows the stream does not have are white paper.
    black.resize(e.black.size(), std::vector<uint8_t>(page.black.width, 0));
    std::vector<std::vector<uint8_t>> colorRows = page.colorRows;
    colorRows.resize(e.color.size(), std::vector<uint8_t>(page.color.width * 3, 255));
    size_t blackWrong = 0;
    for (size_t r = 0; r < black.size(); ++r)
        for (size_t x = 0; x < page.black.width; ++x)
            if (black[r][x] != e.black[r][x] && !e.unknownBlack.count({r, x})) {
                if (blackWrong++ == 0)
                    std::fprintf(stderr, "side %d: black row %zu pixel %zu is %u, the raster gives %u\n",
                                 side, r, x, black[r][x], e.black[r][x]);
            }
    size_t colorWrong = 0, lostRows = 0;
    int worst = 0;
    for (size_t r = 0; r < colorRows.size(); ++r) {
        const std::vector<uint8_t>& d = colorRows[r];
        bool white = true;
        for (size_t i = 0; i < d.size(); ++i) {
            const int a = i % 3 == 2 ? (d[i] & 0xFE) : d[i];
            const int b = i % 3 == 2 ? (e.color[r][i] & 0xFE) : e.color[r][i];
            white = white && (i % 3 == 2 ? a == 254 : a == 255);
            const int diff = std::abs(a - b);
            worst = std::max(worst, diff);
            if (diff > o.tolerance && colorWrong++ == 0)
                std::fprintf(stderr,
                             "side %d: colour row %zu pixel %zu byte %zu is %d, the raster gives %d\n", side,
                             r, i / 3, i % 3, a, b);
        }
        if (white && e.colorInked[r] && lostRows++ == 0)
            std::fprintf(stderr, "side %d: colour row %zu is white; the raster gives it colour\n", side, r);
    }
    if (blackWrong || colorWrong || lostRows) {
        std::fprintf(stderr,
                     "side %d: %zu black pixels differ, %zu colour bytes beyond %d, %zu colour rows lost\n",
                     side, blackWrong, colorWrong, o.tolerance, lostRows);
        WritePNGs(o, side, page, black, colorRows, e);
        ok = false;
    }
    size_t inkedBlack = 0;
    for (const auto& row : black)
        inkedBlack += std::any_of(row.begin(), row.end(), [](uint8_t v) { return v != 0; });
    std::printf(
        "side %d: black %s %zux%zu, colour %s %zux%zu, worst colour difference %d, black rows inked %zu%s\n",
        side, Resolution(page.black).c_str(), page.black.width, page.blackRows.size(),
        Resolution(page.color).c_str(), page.color.width, page.colorRows.size(), worst, inkedBlack,
        ok ? "" : " DIFFERS");
    return ok;
}

int Raster(int argc, char** argv) {
    AOptions o;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (arg == "--duplex" || arg == "--duplex-tumble") {
            o.duplex = arg == "--duplex";
            o.twoSided = true;
            continue;
        }
        if (ok && arg == "--black")
            o.black = value;
        else if (ok && arg == "--color")
            o.color = value;
        else if (ok && arg == "--page")
            ok = ParseNumbers(value, o.page, 4);
        else if (ok && arg == "--paper")
            ok = ParseNumbers(value, o.paper, 2);
        else if (ok && arg == "--overspray")
            ok = ParseNumbers(value, o.overspray, 4);
        else if (ok && arg == "--extra-skip")
            o.extraSkip = std::atof(value);
        else if (ok && arg == "--tolerance")
            o.tolerance = std::atoi(value);
        else if (ok && arg == "--png")
            o.pngFolder = value;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "bad option %s\n", arg.c_str());
            return 2;
        }
        ++i;
    }
    AJob job = ReadJob(argv[2]);
    if (!job.Ok())
        return 1;
    const int fd = std::string(argv[3]) == "-" ? 0 : open(argv[3], O_RDONLY);
    cups_raster_t* raster = fd < 0 ? nullptr : cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!raster) {
        std::fprintf(stderr, "cannot read the raster %s\n", argv[3]);
        return 1;
    }
    bool ok = true;
    size_t side = 0, rasterPages = 0;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(raster, &header)) {
        ++rasterPages;
        // Blank sides of the stream (a duplex sheet's empty back) have no raster page.
        while (side < job.pages.size() && !job.pages[side].hasRaster)
            ++side;
        if (side >= job.pages.size()) {
            std::fprintf(stderr, "the raster has page %zu, the stream has no side for it\n", rasterPages);
            ok = false;
            break;
        }
        const APage& page = job.pages[side++];
        if ((!o.black.empty() && Resolution(page.black) != o.black) ||
            (!o.color.empty() && Resolution(page.color) != o.color)) {
            std::fprintf(stderr, "side %zu declares black %s and colour %s, not %s and %s\n", side,
                         Resolution(page.black).c_str(), Resolution(page.color).c_str(), o.black.c_str(),
                         o.color.c_str());
            ok = false;
        }
        AGeometry g = Place(header, o, page, static_cast<int>(side));
        AExpected e;
        if (!Expect(raster, header, page, g, static_cast<int>(rasterPages), e)) {
            ok = false;
            break;
        }
        ok = ComparePage(o, static_cast<int>(side), page, e) && ok;
    }
    for (; side < job.pages.size(); ++side) {
        if (job.pages[side].hasRaster) {
            std::fprintf(stderr, "side %zu of the stream has no raster page\n", side + 1);
            ok = false;
        } else if (!o.twoSided || side + 1 != job.pages.size() || side % 2 == 0) {
            std::fprintf(stderr, "side %zu is blank\n", side + 1);
            ok = false;
        }
    }
    cupsRasterClose(raster);
    if (fd > 0)
        close(fd);
    std::printf("raster pages %zu, sides %zu%s\n", rasterPages, job.pages.size(),
                ok ? ": equal" : ": DIFFERENT");
    return ok && rasterPages > 0 ? 0 : 1;
}

} // namespace

// Where the black of a reference job went in another print of the same pages: the planes start
// at the same corner of the printed area, so a black dot's colour pixel is found by scaling.
int Moved(const char* reference, const char* file) {
    AJob a = ReadJob(reference), b = ReadJob(file);
    if (!a.Ok() || !b.Ok() || a.pages.empty() || a.pages.size() != b.pages.size())
        return 1;
    for (size_t side = 0; side < a.pages.size(); ++side) {
        const APage &p = a.pages[side], &q = b.pages[side];
        if (!SamePlane(p.black, q.black) || !q.color.declared || p.black.bits != 1) {
            std::fprintf(stderr, "side %zu: the two prints have other planes\n", side + 1);
            return 1;
        }
        const std::vector<std::vector<uint8_t>> before = BlackPixels(p), after = BlackPixels(q);
        size_t kept = 0, moved = 0, red = 0, added = 0;
        const size_t rows = std::max(before.size(), after.size());
        for (size_t r = 0; r < rows; ++r)
            for (size_t x = 0; x < p.black.width; ++x) {
                const bool was = r < before.size() && before[r][x], is = r < after.size() && after[r][x];
                kept += was && is;
                added += is && !was;
                if (!was || is)
                    continue;
                ++moved;
                const size_t cr = static_cast<size_t>(double(r) * q.color.vertical / q.black.vertical);
                const size_t cx = static_cast<size_t>(double(x) * q.color.horizontal / q.black.horizontal);
                if (cr < q.colorRows.size() && cx < q.color.width) {
                    const uint8_t* c = q.colorRows[cr].data() + 3 * cx;
                    red += c[0] > 200 && c[1] < 60 && c[2] < 60;
                }
            }
        std::printf("side %zu black %s kept %zu moved %zu red %zu added %zu\n", side + 1,
                    Resolution(p.black).c_str(), kept, moved, red, added);
    }
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "decode" && argc == 3)
        return Decode(argv[2]);
    if (mode == "same" && argc == 4)
        return Same(argv[2], argv[3]);
    if (mode == "moved" && argc == 4)
        return Moved(argv[2], argv[3]);
    if (mode == "raster" && argc >= 4)
        return Raster(argc, argv);
    std::fprintf(
        stderr,
        "usage: %s decode FILE | same FILE FILE | moved REFERENCE FILE | raster FILE RASTER [options]\n",
        argv[0]);
    return 2;
}
