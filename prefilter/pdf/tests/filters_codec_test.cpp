/*
 * Checks the hex and ASCII85 functions of PDFCodec.h by exact return code and exact bytes. Each
 * codec call that should yield bytes goes through RunCodec, which lends it a buffer with a guard
 * byte behind it. HexDecode and ASCII85Decode first ask the matching length function for the
 * capacity, so the tables test the two functions as a pair. The encoder tests feed their output
 * back through these helpers, while the too-small-buffer tests choose the capacity themselves.
 * MissingPointers calls the functions directly, since the helper cannot pass a null output or
 * size.
 */
#include "PDFCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// On any code but kPDFCodecOK, out is empty, so table rows that expect an error list {} as their
// bytes.
struct Result {
    int code;
    Bytes out;
};

using Codec = int (*)(const uint8_t*, size_t, uint8_t*, size_t*);

// The size argument works both ways: the codec reads the capacity from it and leaves the number of
// bytes written there. The buffer is one byte longer than the capacity told to the codec, so a
// write one past the end lands on 0xEE and shows up. The extra byte also keeps the output pointer
// non-null at capacity 0.
Result RunCodec(Codec codec, const Bytes& in, size_t capacity) {
    Bytes out(capacity + 1, 0xEE);
    size_t size = capacity;
    const int code = codec(in.data(), in.size(), out.data(), &size);
    if (code != kPDFCodecOK)
        return {code, {}};
    EXPECT_LE(size, capacity);
    EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
    out.resize(size);
    return {code, out};
}

struct Case {
    const char* name;
    Bytes in;
    int code;
    Bytes out;
};

// GoogleTest finds this overload through the namespace of Case and prints the row's name when a
// test fails, instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Decoders get the capacity their size function asks for.
Result HexDecode(const Bytes& in) {
    size_t capacity = 0;
    EXPECT_EQ(PDFHexDecodedLength(in.size(), &capacity), kPDFCodecOK);
    return RunCodec(PDFHexDecode, in, capacity);
}

// Unlike the hex length, this one needs the data and not just its size, because a single "z"
// stands for four bytes. It can also reject the input by itself, so a malformed row in the table
// may fail here before the decoder runs.
Result ASCII85Decode(const Bytes& in) {
    size_t capacity = 0;
    const int code = PDFASCII85DecodedLength(in.data(), in.size(), &capacity);
    if (code != kPDFCodecOK)
        return {code, {}};
    return RunCodec(PDFASCII85Decode, in, capacity);
}

class HexDecodeTable : public testing::TestWithParam<Case> {};

TEST_P(HexDecodeTable, Decodes) {
    const Case& c = GetParam();
    const Result r = HexDecode(c.in);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
}

// White space is skipped and ">" ends the data, so nothing behind it is checked. An odd last digit
// becomes the high half of a byte: "123" gives 12 and then 3 padded to 30. A NUL byte is not taken
// as white space here but rejected.
INSTANTIATE_TEST_SUITE_P(PDFCodec, HexDecodeTable,
                         testing::Values(Case{"OddDigitsPadWithZero", B("123"), 0, {0x12, 0x30}},
                                         Case{"WhiteSpaceAndEndMarker", B("12 3>"), 0, {0x12, 0x30}},
                                         Case{"AllWhiteSpaceKinds", B(" 4\t1\n\v\f\r4a"), 0, {0x41, 0x4A}},
                                         Case{"EndMarkerAlone", B(">"), 0, {}}, Case{"Empty", {}, 0, {}},
                                         Case{"BytesAfterEndIgnored", B("41>zz"), 0, {0x41}},
                                         Case{"LowerAndUpperCase", B("aBcDeF"), 0, {0xAB, 0xCD, 0xEF}},
                                         Case{"BadDigit", B("4G"), kPDFCodecMalformed, {}},
                                         Case{"NulByte", Bytes{'4', 0, '1'}, kPDFCodecMalformed, {}},
                                         Case{"HighByte", Bytes{'4', 0xC1}, kPDFCodecMalformed, {}},
                                         Case{"BadByteAfterEndIgnored", B("00>G"), 0, {0x00}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PDFCodec, HexDecodeOutputTooSmall) {
    EXPECT_EQ(RunCodec(PDFHexDecode, B("1234"), 1).code, kPDFCodecNoRoom);
    // Three digits still need two bytes, as the half-filled last one counts in full.
    EXPECT_EQ(RunCodec(PDFHexDecode, B("123"), 1).code, kPDFCodecNoRoom);
    // Exactly enough room, with bytes after the last digit.
    EXPECT_EQ(RunCodec(PDFHexDecode, B("12 >"), 1).out, Bytes{0x12});
}

// The encoder drops one trailing 0 digit, which the decoder's padding puts back: 12 30 would be
// "1230" and becomes "123". Only one digit goes, so a lone 00 byte gives "0" and not an empty
// string. The length function does not foresee this and asks for two digits per byte.
TEST(PDFCodec, HexEncode) {
    const struct {
        Bytes in;
        std::string out;
    } cases[] = {
        {{0x12, 0x30}, "123"}, {{0xAB}, "AB"}, {{0x00}, "0"}, {{}, ""}, {{0x10, 0x01, 0xF0}, "1001F"}};
    for (const auto& c : cases) {
        size_t capacity = 0;
        ASSERT_EQ(PDFHexEncodedLength(c.in.size(), &capacity), kPDFCodecOK);
        EXPECT_EQ(capacity, 2 * c.in.size());
        const Result r = RunCodec(PDFHexEncode, c.in, capacity);
        EXPECT_EQ(r.code, kPDFCodecOK);
        EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
        EXPECT_EQ(HexDecode(r.out).out, c.in) << c.out;
    }
    // The dropped last digit makes an odd-sized buffer enough.
    EXPECT_EQ(RunCodec(PDFHexEncode, {0x12, 0x30}, 3).code, kPDFCodecOK);
    // The last digit is 4 here and cannot be dropped, so all four digits must fit.
    EXPECT_EQ(RunCodec(PDFHexEncode, {0x12, 0x34}, 3).code, kPDFCodecNoRoom);
}

class ASCII85DecodeTable : public testing::TestWithParam<Case> {};

TEST_P(ASCII85DecodeTable, Decodes) {
    const Case& c = GetParam();
    const Result r = ASCII85Decode(c.in);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
}

// Five digits from "!" (0) to "u" (84) make four bytes, and a partial group of n digits makes n -
// 1. Short groups are filled up with "u": "5sdp" is 20, 82, 67, 79 and then 84, which is
// 0x41424338, and its top three bytes are "ABC". A single left-over digit holds no whole byte and
// is malformed. "uuuuu" is 4437053124, past 32 bits, and must come out modulo 2^32 as 0x08780EC4.
// Between "~" and ">" line ends may stand, but not a space.
INSTANTIATE_TEST_SUITE_P(
    PDFCodec, ASCII85DecodeTable,
    testing::Values(Case{"FullGroup", B("87cURD]j7BEbo80~>"), 0, B("Hello world!")},
                    Case{"ZeroGroupAsZ", B("z~>"), 0, {0, 0, 0, 0}},
                    Case{"ZBetweenGroups", B("!!!!#z!!!!\"~>"), 0, {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1}},
                    Case{"PartialGroupOfTwo", B("!!~>"), 0, {0}},
                    Case{"PartialGroupOfFour", B("5sdp~>"), 0, B("ABC")},
                    Case{"NoEndMarker", B("5sdp"), 0, B("ABC")},
                    Case{"WhiteSpaceInsideGroup", B("5 s\nd\tp ~>"), 0, B("ABC")},
                    Case{"EndMarkerAcrossLineEnds", B("5sdp~\r\n>"), 0, B("ABC")},
                    Case{"BytesAfterEndIgnored", B("5sdp~>garbage~"), 0, B("ABC")},
                    Case{"EmptyEndMarker", B("~>"), 0, {}}, Case{"Empty", {}, 0, {}},
                    Case{"HighGroupWraps", B("uuuuu~>"), 0, {0x08, 0x78, 0x0E, 0xC4}},
                    Case{"ZInsideGroup", B("!!z~>"), kPDFCodecMalformed, {}},
                    Case{"SingleLastDigit", B("!~>"), kPDFCodecMalformed, {}},
                    Case{"SingleDigitAfterGroup", B("5sdp5!"), kPDFCodecMalformed, {}},
                    Case{"TildeWithoutGreater", B("5sdp~x"), kPDFCodecMalformed, {}},
                    Case{"TildeLast", B("5sdp~"), kPDFCodecMalformed, {}},
                    Case{"TildeThenSpace", B("5sdp~ >"), kPDFCodecMalformed, {}},
                    Case{"OpeningMarker", B("<~5sdp~>"), kPDFCodecMalformed, {}},
                    Case{"ByteAboveU", B("5sdv~>"), kPDFCodecMalformed, {}},
                    Case{"ControlByte", Bytes{'5', 's', 0x01, 'd'}, kPDFCodecMalformed, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PDFCodec, ASCII85DecodeOutputTooSmall) {
    EXPECT_EQ(RunCodec(PDFASCII85Decode, B("z"), 3).code, kPDFCodecNoRoom);
    EXPECT_EQ(RunCodec(PDFASCII85Decode, B("87cUR"), 3).code, kPDFCodecNoRoom);
    // Four digits give three bytes, so two are too few and the three of the next check fit
    // exactly.
    EXPECT_EQ(RunCodec(PDFASCII85Decode, B("5sdp"), 2).code, kPDFCodecNoRoom);
    EXPECT_EQ(RunCodec(PDFASCII85Decode, B("5sdp"), 3).out, B("ABC"));
}

// The capacity may exceed what the decoder writes: "~>" decodes to nothing but asks for 4, and the
// twelve bytes of "Hello world!" ask for 16. Callers must therefore take the final size from the
// decoder.
TEST(PDFCodec, ASCII85DecodedLengthIsAnUpperBound) {
    const struct {
        std::string in;
        size_t size;
    } cases[] = {{"", 0}, {"~>", 4}, {"zzzz", 16}, {"!!!!!z", 8}, {"87cURD]j7BEbo80~>", 16}};
    for (const auto& c : cases) {
        size_t size = 0;
        EXPECT_EQ(PDFASCII85DecodedLength(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), &size),
                  kPDFCodecOK);
        EXPECT_EQ(size, c.size) << c.in;
    }
    size_t size = 0;
    const Bytes bad = B("!!!!!~!");
    // A "~" without its ">" is already found while measuring.
    EXPECT_EQ(PDFASCII85DecodedLength(bad.data(), bad.size(), &size), kPDFCodecMalformed);
}

TEST(PDFCodec, ASCII85Encode) {
    const struct {
        Bytes in;
        std::string out;
    } cases[] = {
        {{0, 0, 0, 0}, "z~>"},
        {{0}, "!!~>"},
        {B("abc"), "@:E^~>"},
        {{}, "~>"},
        {B("Hello world!"), "87cURD]j7BEbo80~>"},
        {{0, 0, 0, 0, 0}, "z!!~>"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!~>"},
        {{0, 0, 0}, "!!!!~>"}, // a partial group is never "z"
    };
    for (const auto& c : cases) {
        size_t capacity = 0;
        ASSERT_EQ(PDFASCII85EncodedLength(c.in.size(), &capacity), kPDFCodecOK);
        const Result r = RunCodec(PDFASCII85Encode, c.in, capacity);
        EXPECT_EQ(r.code, kPDFCodecOK);
        EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
        EXPECT_EQ(ASCII85Decode(r.out).out, c.in) << c.out;
    }
    // Three bytes make four digits, and the end marker adds two, so six is the least that works.
    // Empty input still needs two bytes for "~>".
    EXPECT_EQ(RunCodec(PDFASCII85Encode, B("abc"), 5).code, kPDFCodecNoRoom);
    EXPECT_EQ(RunCodec(PDFASCII85Encode, B("abc"), 6).code, kPDFCodecOK);
    EXPECT_EQ(RunCodec(PDFASCII85Encode, {}, 1).code, kPDFCodecNoRoom);
}

TEST(PDFCodec, ASCII85RoundTripOfEveryByte) {
    Bytes in;
    // Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256, and i / 256
    // shifts the second and third block. The total of 769 is 192 groups of four and one byte, so
    // the partial group at the end is covered too.
    for (int i = 0; i < 256 * 3 + 1; ++i)
        in.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    size_t capacity = 0;
    ASSERT_EQ(PDFASCII85EncodedLength(in.size(), &capacity), kPDFCodecOK);
    const Result encoded = RunCodec(PDFASCII85Encode, in, capacity);
    ASSERT_EQ(encoded.code, kPDFCodecOK);
    EXPECT_EQ(ASCII85Decode(encoded.out).out, in);
}

// The range starts behind the "~". Line ends are skipped until ">", so cutting the range before
// the ">" or passing an empty one gives false.
TEST(PDFCodec, ASCII85IsEndMarker) {
    const Bytes in = B("\r\n\r>");
    EXPECT_TRUE(PDFASCII85IsEndMarker(in.data(), in.data() + in.size()));
    EXPECT_FALSE(PDFASCII85IsEndMarker(in.data(), in.data() + 3));
    EXPECT_FALSE(PDFASCII85IsEndMarker(in.data(), in.data()));
}

TEST(PDFCodec, MissingPointers) {
    const uint8_t in[4] = {'1', '2', '3', '4'};
    uint8_t out[8];
    size_t size = sizeof out;
    EXPECT_EQ(PDFHexDecode(nullptr, 4, out, &size), kPDFCodecMissingPointer);
    EXPECT_EQ(PDFHexDecode(in, 4, nullptr, &size), kPDFCodecMissingPointer);
    EXPECT_EQ(PDFHexDecode(in, 4, out, nullptr), kPDFCodecMissingPointer);
    EXPECT_EQ(PDFHexEncode(in, 4, nullptr, &size), kPDFCodecMissingPointer);
    EXPECT_EQ(PDFASCII85Encode(nullptr, 4, out, &size), kPDFCodecMissingPointer);
    EXPECT_EQ(PDFASCII85Decode(in, 4, out, nullptr), kPDFCodecMissingPointer);
    EXPECT_EQ(PDFASCII85DecodedLength(nullptr, 4, &size), kPDFCodecMissingPointer);
    EXPECT_EQ(PDFHexEncodedLength(4, nullptr), kPDFCodecMissingPointer);
    // Empty buffers of empty containers may come without a pointer.
    size = 0;
    // With a length of 0 and a capacity of 0, null buffers are fine, but the size pointer is still
    // needed to report 0.
    EXPECT_EQ(PDFHexDecode(nullptr, 0, nullptr, &size), kPDFCodecOK);
    EXPECT_EQ(size, 0u);
}

} // namespace
