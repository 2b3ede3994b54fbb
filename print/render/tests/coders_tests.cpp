/*
 * Checks the coders for black (mode 9) and colour raster rows three ways: hand-worked byte
 * examples, round trips through separate decoders, and a byte-for-byte comparison of each colour
 * path with a slow reference coder written here. Rows pass through small helpers that size the
 * output buffer, run the coder and trim to the bytes written. The random page tests carry two
 * seeds from row to row, because a decoded colour row may differ from its source in the lowest bit
 * of B. The colour path is shared state that outlives a call, so tests that force one must restore
 * it.
 */
#include "pcl_row_decoder.h"
#include "render/AMode9Compression.h"
#include "render/ColorRowCoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using pcl_row_decoder::DecodeColorRow;
using pcl_row_decoder::DecodeMode9Row;
using pcl_row_decoder::SameColorRow;

struct Rgb {
    uint8_t r, g, b;
};

// Flattens pixels into the R, G, B byte order that the colour coder reads, three bytes a pixel
// with no padding.
Bytes Pixels(std::initializer_list<Rgb> pixels) {
    Bytes out;
    for (const Rgb& p : pixels)
        out.insert(out.end(), {p.r, p.g, p.b});
    return out;
}

Bytes Repeat(Rgb p, size_t n) {
    Bytes out;
    for (size_t k = 0; k < n; ++k)
        out.insert(out.end(), {p.r, p.g, p.b});
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The three-byte code of a pixel sent whole: 0, then 8 bits R, 8 bits G, 7 bits B.
Bytes Whole(Rgb p) {
    // R lands in bits 15 to 22, G in 7 to 14 and B without its lowest bit in 0 to 6, so bit 23
    // stays 0. That clear top bit tells a whole code from a two-byte delta code, whose top bit is
    // set. The pixel {40, 0, 0} gives 40 << 15 = 0x140000, the bytes 14 00 00.
    const uint32_t v = (uint32_t(p.r) << 15) | (uint32_t(p.g) << 7) | (p.b >> 1);
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Codes one black row into a buffer of the coder's own worst-case size. EXPECT does not stop the
// test, so a refusal is reported here and the helper then returns an empty row.
Bytes Mode9(const Bytes& row, const Bytes& seed) {
    Bytes out(AMode9Compression::MaxCompressedSize(row.size()));
    auto n = AMode9Compression().Compress(row.data(), row.size(), seed.data(), out.data(), out.size());
    EXPECT_TRUE(n.has_value()) << "output larger than its worst case";
    out.resize(n.value_or(0));
    return out;
}

// Codes one colour row twice, first with worst-case room and then with a tight buffer, so tests
// that go through this helper also compare the two ways of writing.
Bytes Color(const Bytes& row, const Bytes& seed) {
    Bytes out(ColorRowMaxEncodedSize(row.size()));
    auto n = EncodeColorRow(row.data(), seed.data(), out.data(), out.size(), row.size());
    EXPECT_TRUE(n.has_value()) << "output larger than its worst case";
    out.resize(n.value_or(0));
    // No row takes more than four bytes a pixel, and a buffer just too small for that bound, which
    // is written with every byte checked, gives the same bytes whenever they fit.
    const size_t pixels = row.size() / 3;
    EXPECT_LE(out.size(), 4 * pixels);
    if (pixels > 0) {
        // One byte under the four-bytes-a-pixel bound. A lone changed pixel coded whole takes a
        // command byte and three more, 4 in all, so its 3-byte buffer must be refused.
        Bytes checked(4 * pixels - 1);
        auto m = EncodeColorRow(row.data(), seed.data(), checked.data(), checked.size(), row.size());
        if (m) {
            checked.resize(*m);
            EXPECT_EQ(checked, out);
        } else {
            // A refusal is right only if the row really needs more than the tight buffer holds,
            // which under the bound above means exactly four bytes a pixel.
            EXPECT_GT(out.size(), checked.size());
        }
    }
    return out;
}

// One worked example: the row, the seed it is coded against and the exact bytes wanted. An empty
// `expected` means that the row needs no command at all.
struct CoderCase {
    std::string name;
    Bytes row, seed, expected;
};

// ---- Byte examples --------------------------------------------------------------------------------

TEST(Mode9Compression, ByteExamples) {
    const Bytes z40(40, 0);
    // The changed byte sits at index 15 or 270, with one unchanged byte after it in the longer
    // row. An offset of 15 fills the four-bit field and still needs an extension byte of 0; 270
    // leaves 255, which is written as 255 and then 0.
    Bytes offset15(16, 0), offset270(272, 0);
    offset15[15] = 0x42;
    offset270[270] = 0x42;
    // In the expected bytes a literal command holds the offset in four bits and the count less 1
    // in three; a run has the top bit set, two bits of offset and five of the count less 2. A
    // field at its largest value is followed by an extension, even of 0. So 40 equal bytes give 38
    // = 31 + 7, hence 0x9F and 7, while a run of 32 gives 30 and needs no extension.
    const std::vector<CoderCase> cases = {
        {"row equal to the seed", {1, 2, 3}, {1, 2, 3}, {}},
        {"first byte differs", {0x42, 0, 0, 0}, {0, 0, 0, 0}, {0x00, 0x42}},
        {"one-byte row", {0x42}, {0}, {0x00, 0x42}},
        {"40 bytes of 0x55 over zero", Bytes(40, 0x55), z40, {0x9F, 7, 0x55}},
        {"literal after 15 unchanged bytes", offset15, Bytes(16, 0), {0x78, 0x00, 0x42}},
        {"literal after 270 unchanged bytes", offset270, Bytes(272, 0), {0x78, 255, 0, 0x42}},
        {"literal of 7", {1, 2, 3, 4, 5, 6, 7}, Bytes(7, 0), {0x06, 1, 2, 3, 4, 5, 6, 7}},
        {"literal of 8", {1, 2, 3, 4, 5, 6, 7, 8}, Bytes(8, 0), {0x07, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"last byte alone", {0, 0, 7}, {0, 0, 0}, {0x10, 7}},
        {"run after 3 unchanged bytes", {0, 0, 0, 9, 9}, Bytes(5, 0), {0xE0, 0x00, 9}},
        {"run of 32", Bytes(32, 9), Bytes(32, 0), {0x9E, 9}},
        {"run of 33", Bytes(33, 9), Bytes(33, 0), {0x9F, 0, 9}},
        {"run goes on over bytes equal to the seed", {5, 5, 5, 5}, {0, 0, 5, 5}, {0x82, 5}},
        {"literal hands its repeated byte to a run", {1, 2, 3, 3}, Bytes(4, 0), {0x01, 1, 2, 0x80, 3}},
        {"literal stops at a byte equal to the seed", {1, 2, 0, 4}, Bytes(4, 0), {0x01, 1, 2, 0x08, 4}},
        {"a repeat equal to the seed stays out of the literal", {1, 2, 2}, {0, 0, 2}, {0x01, 1, 2}},
    };
    for (const CoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mode9(c.row, c.seed), c.expected);
    }
}

TEST(ColorRowCoder, ByteExamples) {
    const Rgb black{0, 0, 0}, white{255, 255, 255}, grey{100, 100, 100}, c7{7, 7, 7};
    const Rgb a{10, 10, 10}, y{60, 60, 60}, b{90, 90, 90};
    // Each red value is at least 40 over a black seed, beyond the delta limit of 15, so all eight
    // pixels take three-byte codes. The black pixels behind them equal the seed and end the
    // literal at exactly eight.
    const Bytes eightNew = Pixels({{40, 0, 0},
                                   {60, 0, 0},
                                   {80, 0, 0},
                                   {100, 0, 0},
                                   {120, 0, 0},
                                   {140, 0, 0},
                                   {160, 0, 0},
                                   {180, 0, 0},
                                   black,
                                   black});
    // A count field of 7 stands for eight or more pixels, so a count byte follows the eighth code.
    // It is 0 here because the literal ends there.
    Bytes eightNewCodes = {0x07};
    for (int k = 0; k < 8; ++k) {
        Bytes w = Whole({uint8_t(40 + 20 * k), 0, 0});
        eightNewCodes.insert(eightNewCodes.end(), w.begin(), w.end());
    }
    eightNewCodes.push_back(0x00);

    // A command byte is made of the run bit, two bits of source, two of seed count and three of
    // pixel count. For "run from the cache after a new run", 0xE8 is 0x80 for a run, 3 << 5 for
    // the cache, 1 << 3 for one skipped pixel and 0 for a count of two. For the seed count
    // extension, 300 skipped pixels give field 3 and 297 more, written as 255 and 42.
    const std::vector<CoderCase> cases = {
        {"row equal to the seed", Pixels({a, y, b}), Pixels({a, y, b}), {}},
        {"single changed pixel",
         Pixels({{10, 20, 30}, grey, grey, grey}),
         Pixels({{12, 20, 30}, grey, grey, grey}),
         {0x00, 0xF8, 0x00}},
        {"difference only in the lowest bit of B",
         Pixels({{10, 20, 31}, {1, 2, 4}}),
         Pixels({{10, 20, 30}, {1, 2, 5}}),
         {}},
        {"white run over a non-white seed uses the cache",
         Cat({Repeat(white, 3), Repeat(black, 1)}),
         Repeat(black, 4),
         {0xE1}},
        {"literal of 8 new pixels", eightNew, Repeat(black, 10), eightNewCodes},
        {"one pixel, changed", Pixels({{1, 2, 3}}), Pixels({{200, 2, 3}}), Cat({{0x00}, Whole({1, 2, 3})})},
        {"one pixel, unchanged", Pixels({{1, 2, 3}}), Pixels({{1, 2, 3}}), {}},
        {"two pixels: the literal takes the last",
         Pixels({{10, 20, 30}, {5, 5, 5}}),
         Pixels({{12, 20, 30}, {5, 5, 5}}),
         {0x01, 0xF8, 0x00, 0x80, 0x00}},
        {"run from the north-east", Pixels({b, b, black, black}), Pixels({black, b, black, black}), {0xC0}},
        {"literal from the west", Pixels({a, a, y, y, y}), Pixels({a, y, y, y, y}), {0x28}},
        {"seed count extension",
         Cat({Repeat(black, 300), Pixels({{1, 1, 1}}), Repeat(black, 2)}),
         Repeat(black, 303),
         {0x18, 255, 42, 0x84, 0x20}},
        {"run of 10 new",
         Cat({Repeat(c7, 10), Repeat(black, 2)}),
         Repeat(black, 12),
         {0x87, 0x9C, 0xE3, 0x01}},
        {"run takes the last pixel", Repeat(c7, 3), Repeat(black, 3), {0x81, 0x9C, 0xE3}},
        {"literal stops at the cached colour",
         Pixels({{1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {3, 3, 3}, {3, 3, 3}}),
         Repeat(black, 5),
         {0x01, 0x84, 0x20, 0x88, 0x41, 0x62, 0x8C, 0x61, 0x8C, 0x61}},
        {"run from the cache after a new run",
         Pixels({c7, c7, black, c7, c7, black, black}),
         Repeat(black, 7),
         {0x80, 0x9C, 0xE3, 0xE8}},
    };
    for (const CoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Color(c.row, c.seed), c.expected);
    }
}

TEST(ColorRowCoder, LiteralCountBytesEvery255Pixels) {
    // 263 pixels that all differ from their neighbours, seeds and the cache, then two unchanged.
    const size_t n = 263;
    // Green is 0 or 1 against 200 in the seed, so no delta fits and each pixel costs three bytes.
    // Taking `k >> 8` into green keeps pixel 256 from repeating the first, cached colour, which
    // would end the literal early.
    Bytes row, seed;
    for (size_t k = 0; k < n; ++k) {
        const Rgb p{uint8_t(k), uint8_t(k >> 8), 100};
        row.insert(row.end(), {p.r, p.g, p.b});
        seed.insert(seed.end(), {0, 200, 0});
    }
    // The two unchanged pixels make the literal stop by the seed comparison at exactly 263,
    // instead of running into the rule for the last pixel.
    row = Cat({row, Repeat({0, 200, 0}, 2)});
    seed = Cat({seed, Repeat({0, 200, 0}, 2)});

    const Bytes out = Color(row, seed);
    // One command byte, 263 codes of three bytes and two count bytes. After pixel 8 there are 255
    // pixels left, so that byte is 255 and another must follow 255 pixels later, at 8 + 255 = 263,
    // where nothing is left.
    ASSERT_EQ(out.size(), 1 + 3 * n + 2);
    EXPECT_EQ(out[0], 0x07);
    EXPECT_EQ(out[1 + 3 * 8], 255) << "byte after the 8th pixel";
    EXPECT_EQ(out[1 + 3 * 8 + 1 + 3 * 255], 0) << "byte after the 263rd pixel";
}

// Pins both ends of the delta range for each channel. A delta that does not fit gives 0, which
// cannot be mistaken for a code because real ones have 0x8000 set.
TEST(ColorRowCoder, DeltaCodeRanges) {
    struct Case {
        Rgb pixel, seed;
        uint16_t code;
    };
    // Red and green reach from -16 to 15. B is compared without its lowest bit and then halved: 31
    // over 0 gives 30 / 2 = 15 and fits, 32 over 0 gives 16 and does not, and 0 over 33 gives -32
    // / 2 = -16 and fits. A red of 255 over 0 is a step of 255 and must not wrap round to -1.
    const std::vector<Case> cases = {
        {{10, 20, 30}, {12, 20, 30}, 0xF800}, {{0, 0, 0}, {16, 0, 0}, 0xC000},
        {{0, 0, 0}, {17, 0, 0}, 0},           {{15, 0, 0}, {0, 0, 0}, 0xBC00},
        {{16, 0, 0}, {0, 0, 0}, 0},           {{0, 15, 0}, {0, 0, 0}, 0x81E0},
        {{0, 0, 0}, {0, 16, 0}, 0x8200},      {{0, 0, 0}, {0, 17, 0}, 0},
        {{0, 0, 31}, {0, 0, 0}, 0x800F},      {{0, 0, 32}, {0, 0, 0}, 0},
        {{0, 0, 0}, {0, 0, 33}, 0x8010},      {{0, 0, 0}, {0, 0, 34}, 0},
        {{0, 0, 1}, {0, 0, 0}, 0x8000},       {{255, 0, 0}, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const uint8_t p[3] = {c.pixel.r, c.pixel.g, c.pixel.b};
        const uint8_t s[3] = {c.seed.r, c.seed.g, c.seed.b};
        EXPECT_EQ(EncodeColorDelta(p, s), c.code)
            << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << " over " << int(s[0]) << "," << int(s[1])
            << "," << int(s[2]);
    }
}

// ---- Bounded output ---------------------------------------------------------------------------------

// Runs a coder into a buffer of `capacity` with guard bytes behind it.
template <typename Coder> void ExpectRefusedWithoutOverrun(Coder code, size_t capacity) {
    // The guard is 64 bytes, as large as the biggest block the fast colour coder stores, so a
    // block that begins at or before the capacity ends inside memory the test owns. It also keeps
    // the buffer non-empty at a capacity of 0.
    Bytes buffer(capacity + 64, 0xCD);
    EXPECT_FALSE(code(buffer.data(), capacity).has_value()) << "capacity " << capacity;
    EXPECT_TRUE(std::all_of(buffer.begin() + capacity, buffer.end(), [](uint8_t b) { return b == 0xCD; }))
        << "wrote past a capacity of " << capacity;
}

TEST(RowCoderOutput, TooSmallBufferIsRefusedAndNeverOverrun) {
    std::mt19937 rng(7);
    Bytes black(37), blackSeed(37, 0), color(3 * 29), colorSeed(3 * 29, 255);
    for (auto& b : black)
        b = uint8_t(rng());
    for (auto& b : color)
        b = uint8_t(rng());
    // The exact sizes come from runs with ample room; the loops below then try each smaller
    // capacity, so that the room runs out at every possible byte of the output.
    const size_t blackSize = Mode9(black, blackSeed).size();
    const size_t colorSize = Color(color, colorSeed).size();
    auto mode9 = [&](uint8_t* out, size_t cap) {
        return AMode9Compression().Compress(black.data(), black.size(), blackSeed.data(), out, cap);
    };
    auto colorCoder = [&](uint8_t* out, size_t cap) {
        return EncodeColorRow(color.data(), colorSeed.data(), out, cap, color.size());
    };
    for (size_t cap = 0; cap < blackSize; ++cap)
        ExpectRefusedWithoutOverrun(mode9, cap);
    for (size_t cap = 0; cap < colorSize; ++cap)
        ExpectRefusedWithoutOverrun(colorCoder, cap);

    // The other side of the limit: a buffer of exactly the needed size must be accepted, so a
    // coder may not ask for spare room as a condition of success.
    Bytes exact(blackSize);
    EXPECT_EQ(mode9(exact.data(), exact.size()), blackSize);
    exact.resize(colorSize);
    EXPECT_EQ(colorCoder(exact.data(), exact.size()), colorSize);
}

TEST(RowCoderOutput, PlaneWiderThanTheRasterRectangle) {
    // Buffers sized from a 100-pixel rectangle cannot hold a noisy 200-pixel plane row; buffers sized
    // from the row itself can.
    const size_t rectWidth = 100, planeWidth = 200;
    // A fixed generator seed gives the same noise in each run, so the sizes compared below do not
    // vary.
    std::mt19937 rng(11);
    Bytes black((planeWidth + 7) / 8), color(3 * planeWidth);
    for (auto& b : black)
        b = uint8_t(rng());
    for (auto& b : color)
        b = uint8_t(rng());
    const Bytes blackSeed(black.size(), 0), colorSeed(color.size(), 255);

    // The capacity is 13 + 6 = 19 bytes for a noisy row of 25.
    ExpectRefusedWithoutOverrun(
        [&](uint8_t* out, size_t cap) {
            return AMode9Compression().Compress(black.data(), black.size(), blackSeed.data(), out, cap);
        },
        (rectWidth + 7) / 8 + (rectWidth + 7) / 16);
    // 600 bytes are three for each of the 200 pixels, which leaves nothing for command and count
    // bytes when the pixels are sent whole.
    ExpectRefusedWithoutOverrun(
        [&](uint8_t* out, size_t cap) {
            return EncodeColorRow(color.data(), colorSeed.data(), out, cap, color.size());
        },
        rectWidth * 6);

    // The decoders work in place: the buffer goes in holding the seed and comes out holding the
    // row. It therefore has to be loaded with the right seed before each call.
    Bytes decoded = blackSeed;
    ASSERT_TRUE(DecodeMode9Row(Mode9(black, blackSeed), decoded));
    EXPECT_EQ(decoded, black);
    decoded = colorSeed;
    ASSERT_TRUE(DecodeColorRow(Color(color, colorSeed), decoded));
    EXPECT_TRUE(SameColorRow(decoded, color));
}

TEST(RowCoderOutput, EmptyRowsAndBadArguments) {
    uint8_t out[8];
    // An empty row is a success of zero bytes, not a refusal: an optional without a value would
    // not compare equal to 0. Null pointers are allowed here because there is nothing to read.
    EXPECT_EQ(AMode9Compression().Compress(nullptr, 0, nullptr, out, sizeof out), 0u);
    EXPECT_EQ(EncodeColorRow(nullptr, nullptr, out, sizeof out, 0), 0u);
    EXPECT_EQ(EncodeColorRow(out, out, out, sizeof out, 2), 0u) << "less than one pixel";
    const uint8_t px[4] = {1, 2, 3, 4}, seed[4] = {};
    EXPECT_FALSE(EncodeColorRow(px, seed, out, sizeof out, 4, 4).has_value()) << "only 3 bytes a pixel";
    // With bytes to code, a missing seed is an error and gives no value, unlike the empty row
    // above.
    EXPECT_FALSE(AMode9Compression().Compress(px, 4, nullptr, out, sizeof out).has_value());
}

TEST(ColorRowCoder, RowIsLeftUnchanged) {
    // B is 3, an odd value, so a coder that cleared its lowest bit in the caller's buffer would
    // leave a 2 and be caught. The row also equals its seed throughout, so altering the last pixel
    // to force a difference would show too.
    const Bytes row = Pixels({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}), seed = Repeat({1, 2, 3}, 3);
    Bytes copy = row;
    Color(copy, seed);
    EXPECT_EQ(copy, row);
}

// ---- Round trips ------------------------------------------------------------------------------------

// Every row and seed up to a few bytes or pixels over a small alphabet, so that each branch of the
// coders meets every neighbourhood.
TEST(Mode9RoundTrip, AllShortRows) {
    // `code` is read as a number of 2 * len digits in base 3, the first `len` digits choosing the
    // row and the rest the seed. For length 2, code 5 has the digits 2, 1, 0, 0: row FF 55 over
    // seed 00 00. Length 6 gives 3^12 = 531441 cases.
    const uint8_t alphabet[] = {0x00, 0x55, 0xFF};
    for (size_t len = 1; len <= 6; ++len) {
        size_t combos = 1;
        for (size_t k = 0; k < 2 * len; ++k)
            combos *= 3;
        for (size_t code = 0; code < combos; ++code) {
            Bytes row(len), seed(len);
            // Declared outside the two loops because the seed's digits are what the row's loop
            // leaves over.
            size_t c = code;
            for (size_t k = 0; k < len; ++k, c /= 3)
                row[k] = alphabet[c % 3];
            for (size_t k = 0; k < len; ++k, c /= 3)
                seed[k] = alphabet[c % 3];
            Bytes decoded = seed;
            const Bytes coded = Mode9(row, seed);
            ASSERT_TRUE(DecodeMode9Row(coded, decoded)) << "length " << len << " case " << code;
            ASSERT_EQ(decoded, row) << "length " << len << " case " << code;
        }
    }
}

TEST(ColorRoundTrip, AllShortRows) {
    // The first two colours differ only in B's lowest bit, so the coder must treat them as one,
    // and both match the cache's starting white. The others lie too far apart for a delta, so a
    // changed pixel with its own code is sent whole, and a delta code appears just for an
    // unchanged last pixel that a literal takes along.
    const Rgb alphabet[] = {{255, 255, 255}, {255, 255, 254}, {12, 20, 30}, {200, 0, 9}};
    for (size_t len = 1; len <= 5; ++len) {
        size_t combos = 1;
        for (size_t k = 0; k < 2 * len; ++k)
            combos *= 4;
        for (size_t code = 0; code < combos; ++code) {
            Bytes row(3 * len), seed(3 * len);
            size_t c = code;
            // Row first, then seed, with `c` carried across both so that each pair of rows comes
            // up once: 4^10 = 1048576 pairs at five pixels.
            for (Bytes* bytes : {&row, &seed})
                for (size_t k = 0; k < len; ++k, c /= 4) {
                    const Rgb p = alphabet[c % 4];
                    (*bytes)[3 * k] = p.r;
                    (*bytes)[3 * k + 1] = p.g;
                    (*bytes)[3 * k + 2] = p.b;
                }
            Bytes decoded = seed;
            const Bytes coded = Color(row, seed);
            ASSERT_TRUE(DecodeColorRow(coded, decoded)) << "length " << len << " case " << code;
            ASSERT_TRUE(SameColorRow(decoded, row)) << "length " << len << " case " << code;
        }
    }
}

// Rows of the kinds a page holds. Black rows are bytes of 8 pixels; colour rows RGB.
class RowFactory {
public:
    explicit RowFactory(uint32_t seed) : fRng(seed) {}

    // `kKinds` is the number of kinds and must stay last, since AnyKind draws from 0 up to one
    // below it.
    enum Kind { kNoise, kRuns, kPalette, kSparseEdit, kLowBits, kAllWhite, kAllBlack, kKinds };

    // Both ends are included, so an index needs `size - 1` as its upper end. The engine's numbers
    // are fixed by the C++ standard but the distribution's use of them is not, so another standard
    // library may build other rows from the same seed.
    size_t Uniform(size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(fRng); }
    uint8_t Byte() { return uint8_t(fRng()); }

    // A width in units (bytes or pixels): mostly short, sometimes one, sometimes wide.
    size_t Width() {
        switch (Uniform(0, 9)) {
        case 0:
            return 1;
        case 1:
            return Uniform(2, 4);
        case 2:
            return Uniform(600, 2400);
        default:
            return Uniform(5, 300);
        }
    }

    // A row of `units` units of `unit` bytes made from `previous` (same size) by `kind`.
    Bytes Make(Kind kind, size_t units, size_t unit, const Bytes& previous) {
        // `units` must be at least 1, because the sparse edit draws an index up to `units - 1`.
        // Width keeps to this.
        const size_t size = units * unit;
        Bytes row(size);
        // Four random colours, drawn before the switch for each kind, used or not. Moving this
        // draw would change all later rows made from the same generator seed.
        Bytes palette(4 * unit);
        for (auto& b : palette)
            b = Byte();
        switch (kind) {
        case kNoise:
            for (auto& b : row)
                b = Byte();
            break;
        case kRuns:
            // Runs of 1 to 40 units, cut at the row's end. Two neighbouring runs may draw the same
            // colour and join into a longer one.
            for (size_t k = 0; k < units;) {
                const size_t run = Uniform(1, 40);
                const size_t colour = Uniform(0, 3);
                for (size_t j = 0; j < run && k < units; ++j, ++k)
                    std::copy_n(palette.begin() + colour * unit, unit, row.begin() + k * unit);
            }
            break;
        case kPalette:
            for (size_t k = 0; k < units; ++k)
                std::copy_n(palette.begin() + Uniform(0, 2) * unit, unit, row.begin() + k * unit);
            break;
        case kSparseEdit:
            row = previous;
            // Between none and six units change, each byte by -20 to 20 with wrap-around. For
            // colour this straddles the delta range of -16 to 15 in red and green, so both code
            // lengths occur; with no edits the row equals its seed.
            for (size_t n = Uniform(0, 6); n > 0; --n) {
                const size_t at = Uniform(0, units - 1) * unit;
                for (size_t j = 0; j < unit; ++j)
                    row[at + j] = uint8_t(row[at + j] + int(Uniform(0, 40)) - 20);
            }
            break;
        case kLowBits:
            row = previous;
            // Starts at the last byte of the first unit, so in a colour row only B changes, by a
            // bit that the coder ignores. With one-byte units the same loop makes real changes to
            // a black row.
            for (size_t k = unit - 1; k < size; k += unit)
                if (Uniform(0, 1))
                    row[k] ^= 1;
            break;
        case kAllWhite:
            // White is no ink in a black row, all bits 0, but full light in an RGB row, all bytes
            // 255.
            std::fill(row.begin(), row.end(), unit == 1 ? 0x00 : 0xFF);
            break;
        case kAllBlack:
            std::fill(row.begin(), row.end(), unit == 1 ? 0xFF : 0x00);
            break;
        default:
            break;
        }
        return row;
    }

    Kind AnyKind() { return Kind(Uniform(0, kKinds - 1)); }

private:
    std::mt19937 fRng;
};

// Pages of rows coded against the previous row, as the generator sends them: the coder's seed is
// the previous source row while the decoder's is its own previous output. Now and then the seed is
// reset as after a skip, or replaced by unrelated data.
template <typename Encode, typename Decode, typename Same>
void RoundTripPages(uint32_t rngSeed, size_t unit, uint8_t resetValue, Encode encode, Decode decode,
                    Same same) {
    RowFactory rows(rngSeed);
    size_t done = 0;
    while (done < 10000) {
        const size_t units = rows.Width();
        // The two seeds start equal and part once a colour row loses B's lowest bit: a source B of
        // 31 may come back as 30. Decoding against the source row instead would hide errors that
        // build up down a page.
        Bytes seed(units * unit, resetValue), decoderSeed = seed;
        // The inner loop tests `done` as well, so that the total stops at exactly 10000 even in
        // the middle of a page.
        for (size_t n = rows.Uniform(1, 40); n > 0 && done < 10000; --n, ++done) {
            // A reset or a replacement must reach both seeds, otherwise the decoder would work
            // from a row the coder did not use. Each is drawn with a chance of one in twenty, the
            // second only if the first did not happen.
            if (rows.Uniform(0, 19) == 0) {
                seed.assign(seed.size(), resetValue);
                decoderSeed = seed;
            } else if (rows.Uniform(0, 19) == 0) {
                seed = rows.Make(RowFactory::kNoise, units, unit, seed);
                decoderSeed = seed;
            }
            const RowFactory::Kind kind = rows.AnyKind();
            const Bytes row = rows.Make(kind, units, unit, seed);
            const Bytes coded = encode(row, seed);
            Bytes decoded = decoderSeed;
            // A failed ASSERT returns from this function, which ends the test, so later rows are
            // not coded against a seed already known to be wrong.
            ASSERT_TRUE(decode(coded, decoded)) << "row " << done << " kind " << kind << " width " << units;
            ASSERT_TRUE(same(decoded, row)) << "row " << done << " kind " << kind << " width " << units;
            seed = row;
            decoderSeed = decoded;
        }
    }
}

TEST(Mode9RoundTrip, TenThousandRandomRows) {
    // Black rows must come back bit for bit, so plain equality is used. The reset value 0x00 is
    // white for them.
    RoundTripPages(
        20261221, 1, 0x00, Mode9, [](const Bytes& coded, Bytes& row) { return DecodeMode9Row(coded, row); },
        [](const Bytes& a, const Bytes& b) { return a == b; });
}

TEST(ColorRoundTrip, TenThousandRandomRows) {
    // 0xFF is white in RGB, and the comparison is the one that allows for B's lowest bit, which
    // the code does not carry.
    RoundTripPages(
        20261222, 3, 0xFF, Color, [](const Bytes& coded, Bytes& row) { return DecodeColorRow(coded, row); },
        [](const Bytes& a, const Bytes& b) { return SameColorRow(a, b); });
}

// ---- Every implementation against the rule ---------------------------------------------------------

// The colour row rule written out pixel by pixel. Pixels are compared without the lowest bit of B.
// A command skips the pixels equal to the seed (the last pixel always counts as changed), then codes
// the first changed pixel from a source: the cached colour, the seed's next pixel (north-east), the
// row's previous pixel (west), or else its own code ("new", which becomes the cached colour; the
// cache starts white in every row). Two or more equal pixels before the last make a run, which takes
// the last pixel too when equal to it; otherwise a literal takes pixels while each differs from the
// next one (not asked before the last), from the seed at its place and the next place, and from the
// cache, and takes the last pixel whatever it holds. The last pixel alone, changed, ends the row.
Bytes ReferenceColor(const Bytes& row, const Bytes& seed) {
    using Px = std::array<int, 3>;
    // For an empty row `last` wraps to a huge value; the return on a width of 0 below comes before
    // any use of it.
    const size_t width = row.size() / 3, last = width - 1;
    // Masks B at the point of reading, so all comparisons further down ignore its lowest bit
    // without having to say so.
    auto at = [](const Bytes& r, size_t k) { return Px{r[3 * k], r[3 * k + 1], r[3 * k + 2] & 0xFE}; };
    auto code = [&](Bytes& out, size_t k) {
        const Px p = at(row, k), s = at(seed, k);
        // Both B values are even after masking, so halving is exact for negative steps too: -32
        // gives -16 with nothing lost to rounding.
        const int dR = p[0] - s[0], dG = p[1] - s[1], dB = (p[2] - s[2]) / 2;
        if (dR >= -16 && dR <= 15 && dG >= -16 && dG <= 15 && dB >= -16 && dB <= 15) {
            // `& 31` keeps the low five bits in two's complement. A red step of -2 becomes 30, and
            // 30 << 10 with 0x8000 gives 0xF800.
            const unsigned v = 0x8000 | (dR & 31) << 10 | (dG & 31) << 5 | (dB & 31);
            out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
        } else {
            const Bytes whole = Whole({row[3 * k], row[3 * k + 1], row[3 * k + 2]});
            out.insert(out.end(), whole.begin(), whole.end());
        }
    };
    auto extension = [](Bytes& out, size_t value) {
        // The loop also runs at exactly 255, so the last byte written is below 255 and marks the
        // end: 255 becomes 255, 0 and 297 becomes 255, 42, while 0 is still one byte.
        for (; value >= 255; value -= 255)
            out.push_back(255);
        out.push_back(uint8_t(value));
    };
    Bytes out;
    if (width == 0)
        return out;
    // White as `at` returns it, with B at 254. A value of 255 here would match no pixel.
    Px cache{255, 255, 254};
    size_t p = 0;
    while (p <= last) {
        // Stops at `last` without comparing it, so that the last pixel is left for a run or
        // literal to take, or for the branch that handles it alone.
        size_t i = p;
        while (i < last && at(row, i) == at(seed, i))
            ++i;
        const size_t seedCount = i - p;
        // Gathers what follows the command byte, which goes out first but depends on a pixel count
        // not yet known. The order inside is the seed count extension, the first pixel's code if
        // it is new, then either the run's count extension or the literal's further codes and
        // count bytes.
        Bytes body;
        if (seedCount >= 3)
            extension(body, seedCount - 3);
        const uint8_t seedField = uint8_t(std::min<size_t>(seedCount, 3) << 3);
        // Nothing but the last pixel is left. If unchanged it costs nothing. If changed it goes
        // out as a one-pixel literal with its own code, and the cache is not consulted, even when
        // it holds that colour.
        if (i == last) {
            if (at(row, last) != at(seed, last)) {
                out.push_back(seedField);
                out.insert(out.end(), body.begin(), body.end());
                code(out, last);
            }
            break;
        }
        // Here `i` is below `last`, so the seed has a pixel at `i + 1`. The order of the tests
        // matters where several sources match: the cache wins over north-east and north-east over
        // west, and another choice would decode to the same pixels but give other bytes. Only a
        // new colour changes the cache.
        const Px c = at(row, i);
        unsigned source = 0;
        if (c == cache)
            source = 3;
        else if (c == at(seed, i + 1))
            source = 2;
        else if (i > 0 && c == at(row, i - 1))
            source = 1;
        else
            cache = c;
        if (source == 0)
            code(body, i);
        // The second pixel of the pair has to lie before the last one, so two equal pixels that
        // end a row become a literal. Once a run has begun, its loop may take the last pixel.
        if (i + 1 < last && at(row, i + 1) == c) {
            size_t end = i + 1;
            while (end <= last && at(row, end) == c)
                ++end;
            const size_t count = end - i;
            // The field holds the count less 2. Eight pixels give 6 and no extension, nine give 7
            // with an extension of 0, and ten give 7 with 1.
            if (count >= 9)
                extension(body, count - 9);
            out.push_back(uint8_t(0x80 | source << 5 | seedField | std::min<size_t>(count - 2, 7)));
            out.insert(out.end(), body.begin(), body.end());
            p = end;
            continue;
        }
        size_t end = i + 1;
        // Begins after the first pixel, which has its source already. If that pixel is the last
        // but one, the loop does not run at all and the last pixel is taken by the test below it.
        while (end < last) {
            const Px q = at(row, end);
            if ((end + 1 < last && q == at(row, end + 1)) || q == at(seed, end) || q == at(seed, end + 1) ||
                q == cache)
                break;
            ++end;
        }
        // `end` equals `last` only if nothing stopped the literal on the way. Without this step
        // the last pixel would be left to a command of its own, which costs an extra byte when it
        // is changed.
        if (end == last)
            ++end;
        const size_t n = end - i;
        // Count bytes: after pixel 8, and every 255 pixels after a count byte of 255.
        for (size_t k = 2; k <= n; ++k) {
            code(body, i + k - 1);
            if (k >= 8 && (k - 8) % 255 == 0)
                body.push_back(uint8_t(std::min<size_t>(n - k, 255)));
        }
        // The count includes the first pixel even when it came from a source and has no code: in
        // the example that stops at the cached colour, 0x62 announces three pixels and only two
        // codes follow.
        out.push_back(uint8_t(source << 5 | seedField | std::min<size_t>(n - 1, 7)));
        out.insert(out.end(), body.begin(), body.end());
        p = end;
    }
    return out;
}

// Rows and seeds built from stretches of the kinds the coder treats apart.
struct RowPair {
    std::string name;
    Bytes row, seed;
};

// Builds the rows for the comparison of paths, the same ones in each run. The name of each row
// tells its kind and size, so that a failure can be traced to the loop that made it.
std::vector<RowPair> CoderRows() {
    std::mt19937 rng(20261227);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    std::vector<RowPair> rows;
    // Photographs: smooth colour with grain, against a seed a little or a lot away.
    for (int spread : {2, 12, 40, 120})
        for (size_t width : {17, 255, 1000, 2550}) {
            Bytes row(3 * width), seed(3 * width);
            for (size_t k = 0; k < width; ++k)
                for (int c = 0; c < 3; ++c) {
                    const int base = int(k * (c + 1) / 7 % 256);
                    seed[3 * k + c] = clamp(base + uniform(-3, 3));
                    row[3 * k + c] = clamp(seed[3 * k + c] + uniform(-spread, spread));
                }
            rows.push_back(
                {"photo spread " + std::to_string(spread) + " width " + std::to_string(width), row, seed});
        }
    // Literals of every pixel new, just below, at and past the count-byte places, then the row's end or
    // two unchanged pixels.
    for (size_t n : {7, 8, 9, 262, 263, 264, 517, 518, 519, 800})
        for (size_t tail : {0, 2}) {
            Bytes row, seed;
            for (size_t k = 0; k < n; ++k) {
                row.insert(row.end(), {uint8_t(k), uint8_t(k >> 8), uint8_t(100 + 2 * (k % 3))});
                seed.insert(seed.end(), {uint8_t(k + 50), 200, 0});
            }
            row = Cat({row, Repeat({0, 200, 0}, tail)});
            seed = Cat({seed, Repeat({0, 200, 0}, tail)});
            rows.push_back({"literal of " + std::to_string(n) + " tail " + std::to_string(tail), row, seed});
        }
    // Stretch soups: equal to the seed, runs (new, cached, north-east, west), pixels equal to the
    // seed's next, to the cache, to their west, single new pixels, near-equal in the low bit of B.
    for (int round = 0; round < 400; ++round) {
        // The first 160 rounds give each width from 1 to 40 four times, once for each palette
        // colour that `round % 4` picks. The later rounds draw wider rows.
        const size_t width = round < 160 ? size_t(round / 4 + 1) : size_t(uniform(41, 700));
        Bytes seed(3 * width);
        // White comes first because it is what the cache holds when a row starts. The 7 is odd, so
        // that comparison has a low bit of B to ignore.
        const Rgb palette[4] = {{255, 255, 255},
                                {uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255)), 7},
                                {10, 20, 30},
                                {uint8_t(uniform(0, 255)), 99, uint8_t(uniform(0, 255))}};
        for (size_t k = 0; k < width; ++k) {
            const Rgb p = uniform(0, 2) ? palette[uniform(0, 3)]
                                        : Rgb{uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255)),
                                              uint8_t(uniform(0, 255))};
            seed[3 * k] = p.r, seed[3 * k + 1] = p.g, seed[3 * k + 2] = p.b;
        }
        Bytes row(3 * width);
        // Follows the most recent colour made by the random kind. The coder's cache may have moved
        // on through new pixels of other kinds, so kind 3 meets the cache often but not surely.
        Rgb lastNew{255, 255, 255};
        for (size_t k = 0; k < width;) {
            // One stretch in four may be as long as 40 pixels, the others at most 6, so that most
            // commands are short. The cap keeps the stretch inside the row.
            const size_t len = std::min<size_t>(width - k, size_t(uniform(1, uniform(0, 3) ? 6 : 40)));
            const int kind = uniform(0, 7);
            for (size_t j = 0; j < len; ++j, ++k) {
                Rgb p;
                // The last pixel has no north-east neighbour, so the index is held at the row's
                // end to keep the read inside the seed.
                const size_t ne = std::min(k + 1, width - 1);
                switch (kind) {
                case 0: // the seed, sometimes with B's low bit flipped
                    p = {seed[3 * k], seed[3 * k + 1], uint8_t(seed[3 * k + 2] ^ uniform(0, 1))};
                    break;
                case 1: // one colour
                    p = palette[size_t(round) % 4];
                    break;
                case 2:
                    p = {seed[3 * ne], seed[3 * ne + 1], seed[3 * ne + 2]};
                    break;
                case 3:
                    p = lastNew;
                    break;
                case 4: // west
                    p = k ? Rgb{row[3 * k - 3], row[3 * k - 2], row[3 * k - 1]} : palette[1];
                    break;
                case 5: // small deltas
                    // The bounds sit on the delta limits. In B the masked step can go one past
                    // them: from 1 to 32 is a change of 31, but 32 - 0 halves to 16 and needs a
                    // whole code.
                    p = {clamp(seed[3 * k] + uniform(-16, 15)), clamp(seed[3 * k + 1] + uniform(-16, 15)),
                         clamp(seed[3 * k + 2] + uniform(-32, 31))};
                    break;
                default:
                    p = {uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255))};
                    lastNew = p;
                    break;
                }
                row[3 * k] = p.r, row[3 * k + 1] = p.g, row[3 * k + 2] = p.b;
            }
        }
        rows.push_back({"soup " + std::to_string(round) + " width " + std::to_string(width), row, seed});
    }
    // A literal of new pixels whose first colour (the cached one) comes back and ends it, at every
    // place of a 16-pixel block and with the literal starting at several.
    for (size_t start : {0, 1, 5, 15, 16, 17})
        for (size_t back = 1; back <= 40; ++back) {
            // The ten extra pixels keep the returning colour well clear of the last pixel, which
            // follows rules of its own.
            const size_t width = start + back + 10;
            Bytes row(3 * width), seed(3 * width);
            for (size_t k = 0; k < 3 * width; ++k) {
                seed[k] = uint8_t(uniform(0, 255));
                row[k] = k < 3 * start ? seed[k] : uint8_t(uniform(0, 255));
            }
            // The first of the two is normally new and enters the cache; the second must then stop
            // the literal that is under way. When `back` is 1 the two are neighbours and make a
            // run instead.
            for (size_t k : {start, start + back})
                row[3 * k] = 3, row[3 * k + 1] = 140, row[3 * k + 2] = 77;
            rows.push_back(
                {"cached colour " + std::to_string(back) + " after a literal at " + std::to_string(start),
                 row, seed});
        }
    // One long stretch (equal to the seed, a run, a literal of new pixels, or the seed then a run)
    // of lengths about the 32 pixels a coder's window looks back or on, the 57 a 64-bit window
    // shows and the 127 from which a word may lie inside one stretch, and longer, after a run that
    // makes a command end where the stretch starts (at every place of a byte), then grain or the
    // row's end.
    for (size_t length : {31, 32, 33, 34, 50, 55, 56, 57, 58, 63, 64, 65, 120, 126, 127, 300})
        for (int kind = 0; kind < 4; ++kind)
            for (size_t start : {0, 2, 3, 4, 5, 6, 7, 8, 9, 15, 70})
                for (size_t after : {0, 1, 2, 40}) {
                    const size_t width = start + length + after;
                    Bytes row(3 * width), seed(3 * width);
                    for (size_t k = 0; k < 3 * width; ++k) {
                        seed[k] = uint8_t(uniform(0, 255));
                        // `k` counts bytes here, so `k % 3` is the channel and the pixels before
                        // the stretch all hold {200, 150, 100}, one run. Those behind it stay
                        // within 9 of the seed, near enough for a delta.
                        row[k] =
                            k < 3 * start ? uint8_t(200 - 50 * (k % 3)) : clamp(seed[k] + uniform(-9, 9));
                    }
                    for (size_t k = start; k < start + length; ++k) {
                        // Kind 3 changes over halfway, which puts the border between equal-to-seed
                        // and run inside the long stretch.
                        const bool fromSeed = kind == 0 || (kind == 3 && k < start + length / 2);
                        // Kind 2 gives each pixel {3k, 4k + 1, 5k + 2} modulo 256, so neighbours
                        // differ. A colour returns after 256 pixels, which only the length of 300
                        // reaches. Kinds 1 and 3 use the single colour {7, 47, 87} for their run.
                        for (int c = 0; c < 3; ++c)
                            row[3 * k + c] = fromSeed    ? seed[3 * k + c]
                                             : kind == 2 ? uint8_t(k * (c + 3) + c)
                                                         : uint8_t(40 * c + 7);
                    }
                    rows.push_back({"stretch kind " + std::to_string(kind) + " of " + std::to_string(length) +
                                        " at " + std::to_string(start) + " then " + std::to_string(after),
                                    row, seed});
                }
    return rows;
}

// Restores the default path when a test that forces one ends.
struct PathGuard {
    ~PathGuard() { UseColorRowPath(ColorRowPath::kAutomatic); }
};

TEST(ColorRowCoder, EveryPathGivesTheBytesOfTheRule) {
    PathGuard guard;
    const std::vector<RowPair> rows = CoderRows();
    size_t pathsRun = 0;
    for (ColorRowPath path : {ColorRowPath::kPortable, ColorRowPath::kBitmaps, ColorRowPath::kAvx2,
                              ColorRowPath::kAvx512, ColorRowPath::kAutomatic}) {
        if (!UseColorRowPath(path))
            continue; // this processor lacks it
        ++pathsRun;
        for (const RowPair& r : rows) {
            SCOPED_TRACE(r.name + ", path " + std::to_string(int(path)));
            const Bytes expected = ReferenceColor(r.row, r.seed);
            // Roomy buffers (for every path) and ones too tight for all but the checked coder.
            const size_t pixels = r.row.size() / 3;
            // The first capacity is four bytes a pixel plus the 64 the fast coder needs. The
            // second reaches that room only from 32 pixels on: at 10 pixels it is 60 against 104.
            // The third is the exact size, with no byte to spare.
            for (size_t capacity : {4 * pixels + 64, 6 * pixels, expected.size()}) {
                Bytes out(capacity + 8, 0xCD);
                const auto n =
                    EncodeColorRow(r.row.data(), r.seed.data(), out.data(), capacity, r.row.size());
                ASSERT_TRUE(n.has_value()) << "capacity " << capacity;
                ASSERT_EQ(Bytes(out.begin(), out.begin() + *n), expected) << "capacity " << capacity;
                ASSERT_TRUE(
                    std::all_of(out.begin() + capacity, out.end(), [](uint8_t b) { return b == 0xCD; }));
            }
            // Decodes the reference's own bytes, so that the rule written in this test and the
            // coder cannot agree on output that a decoder would not turn back into the row.
            Bytes decoded = r.seed;
            ASSERT_TRUE(DecodeColorRow(expected, decoded));
            ASSERT_TRUE(SameColorRow(decoded, r.row));
        }
    }
    EXPECT_GE(pathsRun, 3u) << "the portable, bitmap and automatic paths run everywhere";
}

TEST(ColorRowCoder, PathsTheProcessorLacksAreRefused) {
    PathGuard guard;
    // Forces a path other than the two tried below, so that a refused request can be told from one
    // that took effect.
    EXPECT_TRUE(UseColorRowPath(ColorRowPath::kPortable));
    EXPECT_EQ(CurrentColorRowPath(), ColorRowPath::kPortable);
    for (ColorRowPath path : {ColorRowPath::kAvx2, ColorRowPath::kAvx512}) {
        EXPECT_EQ(UseColorRowPath(path), ColorRowPathAvailable(path));
        // Checks both directions: an available path becomes the current one, and a refused one
        // must not.
        EXPECT_EQ(CurrentColorRowPath() == path, ColorRowPathAvailable(path));
    }
}

// ---- The test decoders themselves ---------------------------------------------------------------------

TEST(PclRowDecoder, RefusesDataThatDoesNotFitTheRow) {
    struct Case {
        std::string name;
        Bytes data;
        size_t size; // row bytes
    };
    // Each case breaks one limit. 0x02 announces three literal bytes for a row of two; 0x78 with
    // 10 gives an offset of 15 + 10 = 25 in a row of four; and an extension byte of 255 must be
    // followed by another, which is absent.
    const std::vector<Case> mode9 = {
        {"literal past the end", {0x02, 1, 2, 3}, 2}, {"run past the end", {0x81, 7}, 2},
        {"offset past the end", {0x78, 10, 1}, 4},    {"truncated literal", {0x02, 1}, 8},
        {"truncated extension", {0x78, 255}, 400},    {"run without its byte", {0x80}, 4},
    };
    for (const Case& c : mode9) {
        Bytes row(c.size, 0);
        EXPECT_FALSE(DecodeMode9Row(c.data, row)) << c.name;
    }
    // All rows here are two pixels wide. 0x48 skips one pixel and asks for the north-east of the
    // last one, which does not exist; 0x10 skips both and leaves no pixel to code; 0xE1 is a run
    // of three.
    const std::vector<Case> color = {
        {"west at the first pixel", {0x20}, 6},
        {"north-east at the last pixel", {0x48}, 6},
        {"run past the end", {0xE1}, 6},
        {"truncated pixel code", {0x00, 0x80}, 6},
        {"seed count past the end", {0x10, 0x80, 0x00}, 6},
        {"delta out of the byte range", {0x00, 0xBC, 0x00}, 6},
    };
    for (const Case& c : color) {
        // The fill of 250 matters to the last case: 0xBC00 adds 15 to red, and 265 does not fit a
        // byte. Over a fill of 0 the same data would be a valid step.
        Bytes row(c.size, 250);
        EXPECT_FALSE(DecodeColorRow(c.data, row)) << c.name;
    }
}

} // namespace
