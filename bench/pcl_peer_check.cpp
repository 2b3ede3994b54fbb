// Reads the HP PCL raster stream that cups-filters' rastertopclx makes of 24-bit RGB rasters, as a
// printer would, and compares it with the CUPS raster it was made from: the benchmark trusts the
// peer's time only for a stream that holds every row of every page.
//   pcl_peer_check STREAM RASTER   -> "pages N rows R" and status 0 when every page equals the raster
//
// Written from the format: parameterised escapes (ESC, a character from '!' to '/', a group
// character unless it is '%', then value and parameter pairs, an upper-case parameter ending the
// sequence); 'W' carries its value's count of data bytes. Raster graphics run from "ESC*r#A" to
// "ESC*rB" or "ESC*rC"; "ESC*r#S" gives the pixels of a row, "ESC*v6W" the pixel format (direct by
// pixel, 8 bits each of three primaries), "ESC*b#M" the compression (0 none, 1 runs, 2 TIFF
// PackBits, 3 delta row against the seed row), "ESC*b#W" one row and "ESC*b#Y" rows moved over,
// which are paper (white) and clear the seed. Bytes outside escapes (PJL, HP-GL/2) are passed over.
#include <cups/raster.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct APage {
    size_t width = 0; // pixels
    std::vector<std::vector<uint8_t>> rows;
};

// The raster the stream is compared with, a page at a time as the stream's pages end.
struct AStream {
    cups_raster_t* raster = nullptr;
    size_t pages = 0, rows = 0;
    bool differs = false;
    std::string error;

    void PageDone(const APage& page);
};

void AStream::PageDone(const APage& page) {
    ++pages;
    rows += page.rows.size();
    cups_page_header2_t header;
    if (!cupsRasterReadHeader2(raster, &header)) {
        std::fprintf(stderr, "stream page %zu has no raster page\n", pages);
        differs = true;
        return;
    }
    if (header.cupsBitsPerPixel != 24 || page.width != header.cupsWidth ||
        page.rows.size() != header.cupsHeight) {
        std::fprintf(stderr, "page %zu: %zu rows of %zu pixels for a raster of %u rows of %u pixels\n", pages,
                     page.rows.size(), page.width, header.cupsHeight, header.cupsWidth);
        differs = true;
    }
    std::vector<uint8_t> row(header.cupsBytesPerLine);
    bool reported = false;
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
        if (cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine)
            break;
        if (!reported && (y >= page.rows.size() || page.rows[y] != row)) {
            std::fprintf(stderr, "page %zu differs from the raster at row %u\n", pages, y);
            differs = reported = true;
        }
    }
}

bool Fail(AStream& stream, const std::string& why, size_t at) {
    stream.error = why + " at byte " + std::to_string(at);
    return false;
}

// One row of `length` bytes from `data` in the compression mode, against the seed row.
bool DecodeRow(int mode, const uint8_t* data, size_t count, std::vector<uint8_t>& seed, size_t length,
               std::string& why) {
    std::vector<uint8_t> row;
    if (mode == 3) {
        row = seed;
        size_t at = 0, i = 0;
        while (i < count) {
            const uint8_t command = data[i++];
            const size_t replaced = (command >> 5) + 1;
            size_t offset = command & 31;
            if (offset == 31) {
                uint8_t more;
                do {
                    if (i >= count)
                        return why = "delta offset past the data", false;
                    more = data[i++];
                    offset += more;
                } while (more == 255);
            }
            at += offset;
            if (i + replaced > count || at + replaced > length)
                return why = "delta bytes past the row", false;
            std::memcpy(row.data() + at, data + i, replaced);
            i += replaced;
            at += replaced;
        }
    } else {
        size_t i = 0;
        while (i < count) {
            if (mode == 0) {
                row.insert(row.end(), data, data + count);
                break;
            }
            if (mode == 1) {
                if (i + 2 > count)
                    return why = "odd run-length data", false;
                row.insert(row.end(), size_t(data[i]) + 1, data[i + 1]);
                i += 2;
                continue;
            }
            if (mode != 2)
                return why = "compression mode " + std::to_string(mode), false;
            const int control = static_cast<int8_t>(data[i++]);
            if (control >= 0) {
                if (i + size_t(control) + 1 > count)
                    return why = "literal past the data", false;
                row.insert(row.end(), data + i, data + i + control + 1);
                i += size_t(control) + 1;
            } else if (control != -128) {
                if (i >= count)
                    return why = "repeat past the data", false;
                row.insert(row.end(), size_t(1 - control), data[i++]);
            }
        }
        if (row.size() > length)
            return why = "row of " + std::to_string(row.size()) + " bytes for " + std::to_string(length),
                   false;
        // A shorter row ends in zero bytes.
        row.resize(length, 0);
    }
    seed = row;
    return true;
}

bool Parse(const std::string& bytes, AStream& stream) {
    const uint8_t* d = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    bool raster = false, directRGB = false;
    int mode = 0;
    size_t width = 0;
    std::vector<uint8_t> seed;
    APage current;
    APage* page = nullptr;
    size_t i = 0;
    while (i < n) {
        if (d[i] != 0x1B) {
            ++i;
            continue;
        }
        const size_t start = i;
        if (i + 1 >= n)
            return Fail(stream, "escape at the end", i);
        const uint8_t kind = d[i + 1];
        if (kind < 0x21 || kind > 0x2F) {
            i += 2; // a two-character escape such as ESC E
            continue;
        }
        i += 2;
        uint8_t group = 0;
        if (kind != '%') {
            if (i >= n)
                return Fail(stream, "escape without group", start);
            group = d[i++];
        }
        for (bool last = false; !last;) {
            size_t valueStart = i;
            while (i < n && (d[i] == '+' || d[i] == '-' || d[i] == '.' || (d[i] >= '0' && d[i] <= '9')))
                ++i;
            if (i >= n)
                return Fail(stream, "escape without parameter", start);
            const long value =
                std::strtol(std::string(bytes, valueStart, i - valueStart).c_str(), nullptr, 10);
            const uint8_t parameter = d[i++];
            last = parameter >= 0x40 && parameter <= 0x5E;
            const uint8_t p = last ? parameter : static_cast<uint8_t>(parameter - 0x20);
            if (p == 'W') {
                if (value < 0 || i + size_t(value) > n)
                    return Fail(stream, "data past the stream", start);
                const uint8_t* data = d + i;
                i += size_t(value);
                if (kind == '*' && group == 'v') {
                    directRGB = value == 6 && data[1] == 3 && data[3] == 8 && data[4] == 8 && data[5] == 8;
                } else if (kind == '*' && group == 'b') {
                    if (!raster || !page)
                        return Fail(stream, "row outside raster graphics", start);
                    if (page->rows.size() > 1000000)
                        return Fail(stream, "a page of more than a million rows", start);
                    std::string why;
                    if (!DecodeRow(mode, data, size_t(value), seed, width * 3, why))
                        return Fail(stream, why, start);
                    page->rows.push_back(seed);
                }
                continue;
            }
            if (kind != '*')
                continue;
            if (group == 'r' && p == 'S') {
                width = size_t(value);
            } else if (group == 'r' && p == 'A') {
                if (!directRGB)
                    return Fail(stream, "raster graphics without 24-bit RGB pixels", start);
                if (page)
                    stream.PageDone(current);
                raster = true;
                current = APage();
                page = &current;
                page->width = width;
                seed.assign(width * 3, 0);
            } else if (group == 'r' && (p == 'B' || p == 'C')) {
                if (page)
                    stream.PageDone(current);
                page = nullptr;
                raster = false;
            } else if (group == 'b' && p == 'M') {
                mode = int(value);
            } else if (group == 'b' && p == 'Y') {
                if (!raster || !page || value < 0)
                    return Fail(stream, "rows moved over outside raster graphics", start);
                page->rows.insert(page->rows.end(), size_t(value), std::vector<uint8_t>(width * 3, 255));
                seed.assign(width * 3, 0);
            }
        }
    }
    if (page)
        stream.PageDone(current);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s STREAM RASTER\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int fd = open(argv[2], O_RDONLY);
    AStream stream;
    stream.raster = fd < 0 ? nullptr : cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!stream.raster) {
        std::fprintf(stderr, "cannot read the raster %s\n", argv[2]);
        return 1;
    }
    const bool parsed = Parse(bytes, stream);
    if (!parsed)
        std::fprintf(stderr, "%s: %s\n", argv[1], stream.error.c_str());
    cups_page_header2_t header;
    if (parsed && cupsRasterReadHeader2(stream.raster, &header)) {
        std::fprintf(stderr, "the stream ends before raster page %zu\n", stream.pages + 1);
        stream.differs = true;
    }
    cupsRasterClose(stream.raster);
    close(fd);
    std::printf("pages %zu rows %zu\n", stream.pages, stream.rows);
    return parsed && !stream.differs ? 0 : 1;
}
