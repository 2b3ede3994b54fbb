#pragma once

// Reads a device stream the way the printer does, driven only by the stream's own commands: the
// Universal Exit Language and PJL lines, then PCL. It walks every command by its byte counts, takes
// each plane's resolution, levels and width from the stream's raster commands, decodes the raster
// rows (method 9 for black, the colour row coder for colour) and refuses what a printer could not
// take: a count that runs past the stream or leaves bytes its command does not use, text on a page,
// PJL outside the PJL part, rows without a declared plane.
//
// The raster of this family: "ESC * t # R" the raster resolution, "ESC * r # S" the width in pixels
// at that resolution, "ESC * g # W" a raster data block naming the planes, "ESC * b 9 M" method 9,
// "ESC * r 1 A" the start of the page's raster and "ESC * r C" its end. Inside "ESC * b" the row
// commands follow one another: "# V" a plane that is not the row's last, "# W" the row's last plane,
// "# Y" rows of white (which clear the seed rows). Each row holds the black plane and then the colour
// plane, as declared. Rows go at the finest declared vertical resolution; a plane declared at a
// coarser one must repeat each of its rows for the rows that its cell spans.
//
// Raster data blocks: format 2 (the PCL configure-raster-data block: per component horizontal and
// vertical resolution and intensity levels, 16-bit each; one component is black, three are colour,
// four or more are black first and then colour), format 5 (a black and an RGB plane, horizontal and
// vertical resolution each, 2 levels of black) and format 6 (an RGB plane alone).
#include "pcl_row_decoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pcl_reader {

struct APlane {
    bool declared = false;
    double horizontal = 0, vertical = 0; // dots per inch
    unsigned bits = 0;                   // bits a pixel; 24 for the colour plane
    size_t width = 0;                    // pixels
    size_t BytesPerRow() const { return (width * bits + 7) / 8; }
};

struct APage {
    APlane black, color;
    double rowResolution = 0; // the vertical resolution the rows go at
    size_t streamRows = 0;
    // Rows of each plane at the plane's own vertical resolution.
    std::vector<std::vector<uint8_t>> blackRows, colorRows;
    bool hasRaster = false;
};

struct AJob {
    std::vector<APage> pages; // every side fed out by a form feed, blank sides included
    std::vector<std::string> pjl;
    std::string error; // the first thing the printer could not take; empty when none
    bool Ok() const { return error.empty(); }
};

namespace detail {

class AReader {
public:
    explicit AReader(const std::string& bytes) : fBytes(bytes) {}

    AJob Read() {
        if (fBytes.compare(0, 9, "\x1B%-12345X") != 0)
            return Fail(0, "the stream does not begin with the Universal Exit Language");
        fAt = 0;
        while (fAt < fBytes.size() && fJob.error.empty()) {
            if (fPJL)
                ReadPJL();
            else
                ReadPCL();
        }
        if (fJob.error.empty() && fPJL == false)
            Fail(fAt, "the stream ends in PCL, without a Universal Exit Language");
        if (fJob.error.empty() && fInRaster)
            Fail(fAt, "the stream ends inside a page's raster");
        if (fJob.error.empty() && fPageOpen)
            Fail(fAt, "the last page was never fed out");
        return std::move(fJob);
    }

private:
    AJob& Fail(size_t at, const std::string& what) {
        if (fJob.error.empty())
            fJob.error = "byte " + std::to_string(at) + ": " + what;
        return fJob;
    }
    uint8_t At(size_t i) const { return static_cast<uint8_t>(fBytes[i]); }
    bool IsUEL(size_t i) const { return fBytes.compare(i, 9, "\x1B%-12345X") == 0; }

    // PJL: lines of "@PJL" up to a line feed, Universal Exit Languages, and the PCL reset that hands
    // over to PCL.
    void ReadPJL() {
        if (IsUEL(fAt)) {
            fAt += 9;
            return;
        }
        if (fBytes.compare(fAt, 4, "@PJL") == 0) {
            size_t end = fBytes.find('\n', fAt);
            if (end == std::string::npos)
                end = fBytes.size();
            std::string line = fBytes.substr(fAt, end - fAt);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find('\x1B') != std::string::npos)
                Fail(fAt, "an escape inside a PJL line");
            fJob.pjl.push_back(line);
            fAt = end + 1;
            return;
        }
        if (fBytes.compare(fAt, 2,
                           "\x1B"
                           "E") == 0) {
            fPJL = false;
            Reset();
            fAt += 2;
            return;
        }
        Fail(fAt, "neither PJL nor the PCL reset after the Universal Exit Language");
    }

    void Reset() {
        fRasterResolution = 0;
        fRasterWidth = 0;
        fCompression = 0;
        fBlock = std::nullopt;
        if (fInRaster)
            Fail(fAt, "a reset inside a page's raster");
    }

    void ReadPCL() {
        const uint8_t b = At(fAt);
        if (b == 0x1B) {
            if (IsUEL(fAt)) {
                if (fInRaster || fPageOpen)
                    Fail(fAt, "a Universal Exit Language inside a page");
                fPJL = true;
                fAt += 9;
                return;
            }
            ReadEscape();
            return;
        }
        if (b == 0x0C) {
            FeedSide();
            ++fAt;
            return;
        }
        Fail(fAt, "text on the page (byte " + std::to_string(b) + ")");
    }

    void FeedSide() {
        if (fInRaster) {
            Fail(fAt, "a form feed inside a page's raster");
            return;
        }
        if (!fPageOpen)
            fJob.pages.emplace_back(); // a blank side
        fPageOpen = false;
    }

    // One escape sequence: ESC and a character of its own, or ESC, a parameter character, a group
    // character and one or more value and parameter pairs (lower case when another follows).
    void ReadEscape() {
        const size_t start = fAt;
        if (fAt + 1 >= fBytes.size()) {
            Fail(start, "an escape at the end of the stream");
            return;
        }
        const uint8_t c1 = At(fAt + 1);
        if (c1 >= 0x30 && c1 <= 0x7E) {
            if (c1 == 'E')
                Reset();
            fAt += 2;
            return;
        }
        if (c1 < 0x21 || c1 > 0x2F || fAt + 2 >= fBytes.size() || At(fAt + 2) < 0x60 || At(fAt + 2) > 0x7E) {
            Fail(start, "an escape sequence PCL does not have");
            return;
        }
        const char parameter = static_cast<char>(c1), group = static_cast<char>(At(fAt + 2));
        fAt += 3;
        const bool rowBlock = parameter == '*' && group == 'b';
        for (;;) {
            std::optional<double> value;
            bool negative = false;
            if (!ReadValue(value, negative) || fAt >= fBytes.size()) {
                Fail(start, "a command without its parameter character");
                return;
            }
            const uint8_t term = At(fAt++);
            if (term < 0x40 || term > 0x7E || (term > 0x5E && term < 0x60)) {
                Fail(fAt - 1, "a command without its parameter character");
                return;
            }
            const bool last = term <= 0x5E;
            const char command = static_cast<char>(last ? term : term - 0x20);
            if (!Command(parameter, group, command, value, negative))
                return;
            if (!fJob.error.empty())
                return;
            // Rows follow one another inside the row block.
            const bool more =
                fAt < fBytes.size() &&
                (!last || (rowBlock && (std::isdigit(At(fAt)) || At(fAt) == '+' || At(fAt) == '-')));
            if (!more)
                return;
        }
    }

    bool ReadValue(std::optional<double>& value, bool& negative) {
        size_t at = fAt;
        if (at < fBytes.size() && (fBytes[at] == '+' || fBytes[at] == '-')) {
            negative = fBytes[at] == '-';
            ++at;
        }
        size_t digits = at;
        while (at < fBytes.size() && (std::isdigit(At(at)) || fBytes[at] == '.'))
            ++at;
        if (at > digits) {
            try {
                value = std::stod(fBytes.substr(digits, at - digits));
            } catch (...) {
                return false;
            }
            if (negative)
                value = -*value;
        }
        fAt = at;
        return true;
    }

    // The data bytes of a command that carries them; false when they run past the stream.
    bool Data(const std::optional<double>& value, std::string& data) {
        const double count = value.value_or(0);
        if (count < 0 || count > static_cast<double>(fBytes.size() - fAt)) {
            Fail(fAt, "a count of " + std::to_string(count) + " bytes runs past the end of the stream");
            return false;
        }
        data = fBytes.substr(fAt, static_cast<size_t>(count));
        fAt += static_cast<size_t>(count);
        return true;
    }

    bool Command(char parameter, char group, char command, const std::optional<double>& value, bool) {
        std::string data;
        const std::string key{parameter, group, command};
        if (key == "*oW" || key == "*vW" || key == "*cW" || key == "(sW" || key == ")sW" || key == "&pX" ||
            key == "*uR" || key == "*uS" || key == "*uG")
            return Data(value, data);
        if (key == "*tR") {
            fRasterResolution = value.value_or(0);
            return true;
        }
        if (key == "*rS") {
            fRasterWidth = value.value_or(0);
            return true;
        }
        if (key == "*gW") {
            if (!Data(value, data))
                return false;
            return RasterData(data);
        }
        if (key == "*rA")
            return StartRaster();
        if (key == "*rC" || key == "*rB") {
            EndRaster();
            return true;
        }
        if (key == "*bM") {
            fCompression = static_cast<int>(value.value_or(0));
            return true;
        }
        if (key == "*bV" || key == "*bW") {
            if (!Data(value, data))
                return false;
            return Row(data, command == 'W');
        }
        if (key == "*bY")
            return Skip(value.value_or(0));
        // Other commands set up the page or the device; they carry no bytes of their own.
        return true;
    }

    bool RasterData(const std::string& d) {
        auto u16 = [&](size_t i) { return (unsigned(uint8_t(d[i])) << 8) | uint8_t(d[i + 1]); };
        ABlock block;
        if (d.size() >= 2 && d[0] == 2) {
            const size_t n = uint8_t(d[1]);
            if (d.size() != 2 + 6 * n || n == 0) {
                Fail(fAt, "a raster data block of format 2 whose size is not its components'");
                return false;
            }
            const bool hasBlack = n != 3;
            for (size_t c = 0; c < n; ++c) {
                APlane plane{true, double(u16(2 + 6 * c)), double(u16(4 + 6 * c)), 0, 0};
                const unsigned levels = u16(6 + 6 * c);
                if (c == 0 && hasBlack) {
                    plane.bits = levels == 2 ? 1 : levels == 4 ? 2 : levels == 16 ? 4 : levels == 256 ? 8 : 0;
                    if (plane.bits == 0) {
                        Fail(fAt, "black in " + std::to_string(levels) + " levels");
                        return false;
                    }
                    block.black = plane;
                } else if (!block.color.declared) {
                    plane.bits = 24;
                    block.color = plane;
                } else if (plane.horizontal != block.color.horizontal ||
                           plane.vertical != block.color.vertical) {
                    Fail(fAt, "colour components of different resolutions");
                    return false;
                }
            }
        } else if (d.size() == 10 && d[0] == 5 && d[1] == 2) {
            block.black = {true, double(u16(2)), double(u16(4)), 1, 0};
            block.color = {true, double(u16(6)), double(u16(8)), 24, 0};
        } else if (d.size() == 6 && d[0] == 6 && d[1] == 1) {
            block.color = {true, double(u16(2)), double(u16(4)), 24, 0};
        } else {
            Fail(fAt, "a raster data block of a format the printer does not have");
            return false;
        }
        fBlock = block;
        return true;
    }

    bool StartRaster() {
        if (fInRaster) {
            Fail(fAt, "a raster started inside a raster");
            return false;
        }
        if (!fBlock || fRasterResolution <= 0 || fRasterWidth <= 0) {
            Fail(fAt, "a raster without its data block, resolution or width");
            return false;
        }
        if (fPageOpen) {
            Fail(fAt, "a second raster on one side");
            return false;
        }
        APage page;
        page.hasRaster = true;
        page.black = fBlock->black;
        page.color = fBlock->color;
        for (APlane* plane : {&page.black, &page.color}) {
            if (!plane->declared)
                continue;
            const double width = fRasterWidth * plane->horizontal / fRasterResolution;
            if (width != static_cast<double>(static_cast<size_t>(width)) || plane->vertical <= 0) {
                Fail(fAt, "a plane at a resolution that does not divide the raster width");
                return false;
            }
            plane->width = static_cast<size_t>(width);
            page.rowResolution = std::max(page.rowResolution, plane->vertical);
        }
        for (APlane* plane : {&page.black, &page.color}) {
            if (plane->declared && std::fmod(page.rowResolution, plane->vertical) != 0) {
                Fail(fAt, "planes whose vertical resolutions are not multiples of one another");
                return false;
            }
        }
        fJob.pages.push_back(std::move(page));
        fInRaster = fPageOpen = true;
        fPlaneIndex = 0;
        ResetSeeds();
        return true;
    }

    void ResetSeeds() {
        APage& page = fJob.pages.back();
        fBlackSeed.assign(page.black.BytesPerRow(), 0);
        fColorSeed.assign(page.color.BytesPerRow(), 255);
    }

    std::vector<const APlane*> Planes() const {
        const APage& page = fJob.pages.back();
        std::vector<const APlane*> planes;
        if (page.black.declared)
            planes.push_back(&page.black);
        if (page.color.declared)
            planes.push_back(&page.color);
        return planes;
    }

    bool Row(const std::string& data, bool last) {
        if (!fInRaster) {
            Fail(fAt, "raster data outside a raster");
            return false;
        }
        if (fCompression != 9) {
            Fail(fAt, "raster rows in compression method " + std::to_string(fCompression));
            return false;
        }
        const std::vector<const APlane*> planes = Planes();
        if (fPlaneIndex >= planes.size() || last != (fPlaneIndex + 1 == planes.size())) {
            Fail(fAt, last ? "a row ends before its last plane" : "a plane past the row's last");
            return false;
        }
        APage& page = fJob.pages.back();
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        const bool isBlack = planes[fPlaneIndex] == &page.black;
        const bool decoded = isBlack ? pcl_row_decoder::DecodeMode9Row(bytes, fBlackSeed)
                                     : pcl_row_decoder::DecodeColorRow(bytes, fColorSeed);
        if (!decoded) {
            Fail(fAt, std::string("a ") + (isBlack ? "black" : "colour") +
                          " row that does not decode within the plane's width");
            return false;
        }
        if (!last) {
            ++fPlaneIndex;
            return true;
        }
        fPlaneIndex = 0;
        return AddRow(fBlackSeed, fColorSeed);
    }

    // One row at the row resolution; a plane whose cell spans several rows takes the first and
    // needs the others to repeat it.
    bool AddRow(const std::vector<uint8_t>& black, const std::vector<uint8_t>& color) {
        APage& page = fJob.pages.back();
        const size_t r = page.streamRows++;
        auto add = [&](const APlane& plane, std::vector<std::vector<uint8_t>>& rows,
                       const std::vector<uint8_t>& row, const char* name) {
            if (!plane.declared)
                return true;
            const size_t span = static_cast<size_t>(page.rowResolution / plane.vertical);
            if (r % span == 0) {
                rows.push_back(row);
                return true;
            }
            const bool same =
                plane.bits == 24 ? pcl_row_decoder::SameColorRow(rows.back(), row) : rows.back() == row;
            if (!same)
                Fail(fAt, std::string("a ") + name + " row changes inside its cell of " +
                              std::to_string(span) + " rows");
            return same;
        };
        return add(page.black, page.blackRows, black, "black") &&
               add(page.color, page.colorRows, color, "colour");
    }

    bool Skip(double rows) {
        if (!fInRaster || fPlaneIndex != 0 || rows < 0) {
            Fail(fAt, "rows of white outside a raster or inside a row");
            return false;
        }
        ResetSeeds();
        for (size_t i = 0; i < static_cast<size_t>(rows); ++i)
            if (!AddRow(fBlackSeed, fColorSeed))
                return false;
        return true;
    }

    void EndRaster() {
        if (!fInRaster)
            return;
        if (fPlaneIndex != 0)
            Fail(fAt, "the raster ends inside a row");
        APage& page = fJob.pages.back();
        for (const APlane* plane : Planes()) {
            const size_t span = static_cast<size_t>(page.rowResolution / plane->vertical);
            if (page.streamRows % span != 0)
                Fail(fAt, "the raster ends inside a cell of a coarser plane");
        }
        fInRaster = false;
    }

    struct ABlock {
        APlane black, color;
    };

    const std::string& fBytes;
    size_t fAt = 0;
    AJob fJob;
    bool fPJL = true;
    double fRasterResolution = 0, fRasterWidth = 0;
    int fCompression = 0;
    std::optional<ABlock> fBlock;
    bool fInRaster = false, fPageOpen = false;
    size_t fPlaneIndex = 0;
    std::vector<uint8_t> fBlackSeed, fColorSeed;
};

} // namespace detail

inline AJob Read(const std::string& bytes) {
    return detail::AReader(bytes).Read();
}

} // namespace pcl_reader
