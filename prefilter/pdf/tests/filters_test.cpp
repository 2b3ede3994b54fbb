/*
 * Tests the PDF stream filters through their common base APDFStreamFilter: name matching,
 * chaining, each filter's format and its failures. The helpers turn byte vectors into CFData and
 * back, so most tests compare plain vectors. A chain is built with SetNext from the filter that
 * decodes first, and a single call on its head runs the whole chain. Damaged ASCII and run-length
 * data must throw AQVBadParameterException, while broken or oversized zlib data must throw
 * AQVInternalException. The Flate tests make their input with zlib itself, so the decoder is not
 * only checked against its own encoder.
 */
#include "APDFData.h"
#include "APDFStreamFilter.h"
#include "AQVException.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// CFDataCreate copies the bytes, so a temporary vector may be passed. It returns a reference the
// caller owns, which is handed to the holder through Adopt.
TPDFCFHolder<CFDataRef> Data(const Bytes& bytes) {
    return TPDFCFHolder<CFDataRef>::Adopt(
        CFDataCreate(kCFAllocatorDefault, bytes.data(), CFIndex(bytes.size())));
}

// A null result marks the test as failed and gives an empty vector, because the CFData calls below
// need a real object. ASSERT_TRUE cannot be used in a function that returns a value.
Bytes ToBytes(const TPDFCFHolder<CFDataRef>& data) {
    EXPECT_TRUE(data);
    if (!data)
        return {};
    const uint8_t* p = CFDataGetBytePtr(data.Get());
    return Bytes(p, p + CFDataGetLength(data.Get()));
}

// Converts to the base type, so that different filters fit in one list and can be linked to each
// other.
template <class Filter> APDFAutoType<APDFStreamFilter> Make() {
    return APDFAutoType<APDFStreamFilter>(APDFAutoType<Filter>::Create());
}

Bytes Decode(const APDFAutoType<APDFStreamFilter>& filter, const Bytes& in) {
    return ToBytes(filter->Decode(Data(in)));
}

Bytes Encode(const APDFAutoType<APDFStreamFilter>& filter, const Bytes& in) {
    return ToBytes(filter->Encode(Data(in)));
}

// zlib data made the usual way, at the default level.
Bytes Deflate(const Bytes& in) {
    // compressBound gives the worst-case size. compress2 then replaces it with the real one, to
    // which the buffer is cut.
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, in.data(), uLong(in.size()), Z_DEFAULT_COMPRESSION), Z_OK);
    out.resize(size);
    return out;
}

// zlib data of count zero bytes, made in slices so that the input never has to exist; run-length
// matching is the quick way to the best ratio.
Bytes DeflateZeros(size_t count) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
    const Bytes zeros(1 << 20, 0);
    Bytes out;
    uint8_t chunk[64 * 1024];
    size_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        // The same block of 1 MiB of zeros is fed again and again, and the slice that brings left
        // to 0 is sent with Z_FINISH. A count of 2^30 takes 1024 rounds, and a count of 0 still
        // takes one, which ends the empty stream properly.
        const size_t slice = std::min(left, zeros.size());
        left -= slice;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(slice);
        // A full chunk means that deflate may hold more output, so it is called again until some
        // room is left over. Moving on earlier would lose output or leave input unread.
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            deflate(&z, flush);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Linux gives ru_maxrss in KiB. It is the highest value the process has reached and never falls,
// so two readings show only growth beyond the earlier peak.
long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A plain value to carry as decode parameters.
class ParmsValue : public APDFData {
public:
    void Write(APDFContentComposer&) override {}
};

TEST(PDFFilter, NamesAndMatching) {
    const struct {
        APDFAutoType<APDFStreamFilter> filter;
        bool (*matches)(std::string_view);
        const char* name;
        const char* shortName;
    } kinds[] = {
        {Make<APDFFlateDecodeFilter>(), APDFFlateDecodeFilter::MatchesName, "FlateDecode", "Fl"},
        {Make<APDFASCII85DecodeFilter>(), APDFASCII85DecodeFilter::MatchesName, "ASCII85Decode", "A85"},
        {Make<APDFASCIIHexDecodeFilter>(), APDFASCIIHexDecodeFilter::MatchesName, "ASCIIHexDecode", "AHx"},
        {Make<APDFRunLengthDecodeFilter>(), APDFRunLengthDecodeFilter::MatchesName, "RunLengthDecode", "RL"},
        {Make<APDFDCTDecodeFilter>(), APDFDCTDecodeFilter::MatchesName, "DCTDecode", "DCT"},
    };
    for (const auto& kind : kinds) {
        ASSERT_TRUE(kind.filter);
        EXPECT_STREQ(kind.filter->GetName(), kind.name);
        EXPECT_TRUE(kind.filter->GetNext().IsEmpty());
        EXPECT_TRUE(kind.filter->GetDecodeParms().IsEmpty());
        EXPECT_TRUE(kind.matches(kind.name));
        EXPECT_TRUE(kind.matches(kind.shortName));
        const std::string name = kind.name;
        // A match must be exact: a missing last letter, a trailing space, the leading slash of a
        // PDF name and a longer short name are all refused, as is the lower-case form below.
        for (const std::string& other : {std::string(), name.substr(0, name.size() - 1), name + " ",
                                         "/" + name, std::string(kind.shortName) + "x"})
            EXPECT_FALSE(kind.matches(other)) << other;
        std::string lower = name;
        for (char& c : lower)
            c = char(std::tolower(c));
        EXPECT_FALSE(kind.matches(lower));
        for (const auto& otherKind : kinds) {
            // Comparing the function pointers leaves out the filter's own row. Its name must not
            // match any of the others.
            if (otherKind.matches != kind.matches) {
                EXPECT_FALSE(kind.matches(otherKind.name));
            }
        }
    }
}

TEST(PDFFilter, ChainDecodesInFilterOrderAndEncodesInReverse) {
    // "Filter" [/ASCIIHexDecode /RunLengthDecode]: hex is undone first.
    auto head = Make<APDFASCIIHexDecodeFilter>();
    auto runLength = Make<APDFRunLengthDecodeFilter>();
    head->SetNext(runLength);
    EXPECT_EQ(head->GetNext(), runLength);

    // Run length turns "AAB" into FF 41 (two copies), 00 42 (one literal byte) and 80 (end). The
    // hex filter then writes FF41004280 without its last 0.
    const Bytes plain = B("AAB");
    const Bytes encoded = Encode(head, plain);
    // Run length first, then hex (whose last 0 digit is left out).
    EXPECT_EQ(std::string(encoded.begin(), encoded.end()), "FF4100428");
    EXPECT_EQ(Decode(head, encoded), plain);

    // Relinking drops the old next filter.
    head->SetNext(APDFAutoType<APDFStreamFilter>());
    // With the hex filter alone, the run-length codes stay visible, and the dropped digit comes
    // back as the 0 of 0x80.
    EXPECT_EQ(Decode(head, encoded), (Bytes{0xFF, 0x41, 0x00, 0x42, 0x80}));
}

TEST(PDFFilter, EveryFilterRoundTripsThroughALongChain) {
    auto head = Make<APDFASCII85DecodeFilter>();
    auto flate = Make<APDFFlateDecodeFilter>();
    auto hex = Make<APDFASCIIHexDecodeFilter>();
    auto runLength = Make<APDFRunLengthDecodeFilter>();
    // DCT refuses a next filter, so it can only stand at the end of the chain.
    auto dct = Make<APDFDCTDecodeFilter>();
    head->SetNext(flate);
    flate->SetNext(hex);
    hex->SetNext(runLength);
    runLength->SetNext(dct);
    Bytes plain;
    // Every seventh byte varies and the six between are 0x55, so the run-length filter meets both
    // runs and literals.
    for (int i = 0; i < 5000; ++i)
        plain.push_back(uint8_t(i % 7 == 0 ? i : 0x55));
    const Bytes encoded = Encode(head, plain);
    // ASCII85 is the head and must encode last, so the result has to end in its "~>" marker.
    EXPECT_EQ(encoded.end()[-2], '~');
    EXPECT_EQ(Decode(head, encoded), plain);
}

// Null is not the same as empty data, which the hex and run-length filters decode to nothing.
TEST(PDFFilter, NoInputIsABadParameter) {
    for (const auto& filter : {Make<APDFFlateDecodeFilter>(), Make<APDFASCII85DecodeFilter>(),
                               Make<APDFASCIIHexDecodeFilter>(), Make<APDFRunLengthDecodeFilter>()}) {
        EXPECT_THROW(filter->Decode(nullptr), AQVBadParameterException) << filter->GetName();
        EXPECT_THROW(filter->Encode(nullptr), AQVBadParameterException) << filter->GetName();
    }
}

TEST(PDFFilter, DCTPassesDataThroughAndMustBeLast) {
    auto dct = Make<APDFDCTDecodeFilter>();
    const auto jpeg = Data(B("\xFF\xD8\xFF\xE0 not really a picture"));
    // The pointers are compared, not the bytes: the filter must hand back the very object it got.
    EXPECT_EQ(dct->Decode(jpeg).Get(), jpeg.Get());
    EXPECT_EQ(dct->Encode(jpeg).Get(), jpeg.Get());
    EXPECT_THROW(dct->SetNext(Make<APDFFlateDecodeFilter>()), AQVBadParameterException);
    // Even an empty filter is refused, so calling SetNext to clear the link of a DCT filter throws
    // as well.
    EXPECT_THROW(dct->SetNext(APDFAutoType<APDFStreamFilter>()), AQVBadParameterException);
    EXPECT_TRUE(dct->GetNext().IsEmpty());

    // Behind Flate it is fine: [/FlateDecode /DCTDecode].
    auto flate = Make<APDFFlateDecodeFilter>();
    flate->SetNext(dct);
    EXPECT_EQ(Decode(flate, Encode(flate, ToBytes(jpeg))), ToBytes(jpeg));
}

TEST(PDFFilter, DecodeParmsAreCarriedNotApplied) {
    auto flate = Make<APDFFlateDecodeFilter>();
    auto parms = APDFAutoType<APDFData>(APDFAutoType<ParmsValue>::Create());
    flate->SetDecodeParms(parms);
    EXPECT_EQ(flate->GetDecodeParms(), parms);
    // Rows with PNG predictor tags stay as they are.
    const Bytes rows = {2, 1, 1, 1, 2, 0, 0, 0};
    // Tag 2 is PNG's Up predictor. Applied to rows of three columns, it would drop the tags and
    // give six bytes of 1, but here all eight bytes must come back. Undoing the predictor is left
    // to the caller.
    EXPECT_EQ(Decode(flate, Deflate(rows)), rows);
    flate->SetDecodeParms(APDFAutoType<APDFData>());
    EXPECT_TRUE(flate->GetDecodeParms().IsEmpty());
}

TEST(PDFFilter, InputIsNeverChanged) {
    const Bytes in = B("48656C6C6F>");
    const auto data = Data(in);
    auto hex = Make<APDFASCIIHexDecodeFilter>();
    EXPECT_EQ(ToBytes(hex->Decode(data)), B("Hello"));
    EXPECT_EQ(ToBytes(data), in);
}

struct RunLengthCase {
    const char* name;
    Bytes plain;
    Bytes encoded;
};

void PrintTo(const RunLengthCase& c, std::ostream* os) {
    *os << c.name;
}

class PDFRunLengthEncodeTable : public testing::TestWithParam<RunLengthCase> {};

TEST_P(PDFRunLengthEncodeTable, EncodesAndDecodesBack) {
    auto filter = Make<APDFRunLengthDecodeFilter>();
    // The encoder must give exactly the listed bytes, not just something that decodes back.
    EXPECT_EQ(Encode(filter, GetParam().plain), GetParam().encoded);
    EXPECT_EQ(Decode(filter, GetParam().encoded), GetParam().plain);
}

Bytes Repeat(size_t n, uint8_t byte) {
    return Bytes(n, byte);
}

// Neighbouring bytes always differ, even where the count wraps from 255 to 0, so the encoder finds
// no run in them.
Bytes Counting(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.push_back(uint8_t(i));
    return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A length byte n up to 127 is followed by n + 1 literal bytes, one from 129 up repeats the next
// byte 257 - n times, and 128 ends the data. The run of 200 is thus 0x81 for 128 copies and 0xB9
// for the other 72. A literal of 129 bytes splits into 128 and 1. The value 0x80 is an end code
// only where a length is due, so as data it simply follows its length byte 0.
INSTANTIATE_TEST_SUITE_P(
    PDFFilter, PDFRunLengthEncodeTable,
    testing::Values(RunLengthCase{"PairIsARun", {0x41, 0x41, 0x42}, {0xFF, 0x41, 0x00, 0x42, 0x80}},
                    RunLengthCase{"LongRunSplitsAt128", Repeat(200, 7), {0x81, 7, 0xB9, 7, 0x80}},
                    RunLengthCase{"LiteralSplitsAt128", Counting(129),
                                  Join({{127}, Counting(128), {0, 128}, {0x80}})},
                    RunLengthCase{"PairBetweenLiterals", {1, 2, 2, 3}, {0, 1, 0xFF, 2, 0, 3, 0x80}},
                    RunLengthCase{"Empty", {}, {0x80}},
                    RunLengthCase{"EndCodeAsData", {0x80}, {0, 0x80, 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PDFFilter, RunLengthDecodeEdges) {
    auto filter = Make<APDFRunLengthDecodeFilter>();
    EXPECT_EQ(Decode(filter, {0x01, 'a', 'b', 0x80, 0x05, 'x'}), B("ab")); // stops at the end code
    EXPECT_EQ(Decode(filter, {0xFE, 'z', 0x00, 'y'}), B("zzzy"));          // no end code
    EXPECT_EQ(Decode(filter, {}), Bytes{});
    EXPECT_EQ(Decode(filter, {0x80}), Bytes{});
    // 0x81 is the longest run, 257 - 129 = 128 copies.
    EXPECT_EQ(Decode(filter, {0x81, 0}), Repeat(128, 0));
    // The length byte 5 promises six bytes and only three follow. Running out in the middle of an
    // item is an error, while running out between items, as in the second check above, is a normal
    // end.
    EXPECT_THROW(filter->Decode(Data({0x05, 1, 2, 3})), AQVBadParameterException);   // literal cut short
    EXPECT_THROW(filter->Decode(Data({0x00, 'a', 0xFD})), AQVBadParameterException); // repeat without byte
}

TEST(PDFFilter, ASCIIHexFilter) {
    auto filter = Make<APDFASCIIHexDecodeFilter>();
    EXPECT_EQ(Decode(filter, B("12 3>")), (Bytes{0x12, 0x30}));
    EXPECT_EQ(Decode(filter, B(">")), Bytes{});
    EXPECT_EQ(Decode(filter, {}), Bytes{});
    EXPECT_EQ(Encode(filter, {0x12, 0x30}), B("123"));
    // The hex encoder writes no ">" marker, so empty data stays empty. The ASCII85 encoder below
    // writes "~>" even then.
    EXPECT_EQ(Encode(filter, {}), Bytes{});
    EXPECT_THROW(filter->Decode(Data(B("4G"))), AQVBadParameterException);
}

TEST(PDFFilter, ASCII85Filter) {
    auto filter = Make<APDFASCII85DecodeFilter>();
    EXPECT_EQ(Decode(filter, B("z!!~>")), Bytes(5, 0));
    EXPECT_EQ(Decode(filter, B("5sdp")), B("ABC"));
    EXPECT_EQ(Encode(filter, {0, 0, 0, 0}), B("z~>"));
    EXPECT_EQ(Encode(filter, {}), B("~>"));
    for (const char* bad : {"!!z~>", "!~>", "5sdp~x", "<~5sdp~>", "5sd\x7f"})
        EXPECT_THROW(filter->Decode(Data(B(bad))), AQVBadParameterException) << bad;
}

TEST(PDFFilter, FlateRoundTripsAtLevelOne) {
    auto filter = Make<APDFFlateDecodeFilter>();
    Bytes text;
    // The text has 49 characters, so the modulo repeats it without ever reaching the terminating
    // NUL.
    for (int i = 0; i < 20000; ++i)
        text.push_back(uint8_t("q 1 0 0 1 72 720 cm BT /F1 12 Tf (Hello) Tj ET Q\n"[i % 49]));
    for (const Bytes& plain : {Bytes{}, B("x"), text}) {
        const Bytes encoded = Encode(filter, plain);
        uLongf size = compressBound(uLong(plain.size()));
        Bytes expected(size);
        // The filter's output must equal what compress2 gives at level 1, byte for byte. Both
        // sides use zlib's default settings otherwise, so a change of level or strategy in the
        // filter shows up here.
        ASSERT_EQ(compress2(expected.data(), &size, plain.data(), uLong(plain.size()), 1), Z_OK);
        expected.resize(size);
        EXPECT_EQ(encoded, expected);
        EXPECT_EQ(Decode(filter, encoded), plain);
    }
}

TEST(PDFFilter, FlateDecodesPastTheFirstBufferGuess) {
    // The first buffer is ten times the input; 15 and 25 times (and far more) must still decode.
    auto filter = Make<APDFFlateDecodeFilter>();
    for (const double ratio : {5.0, 15.0, 25.0, 500.0}) {
        Bytes plain;
        uint32_t seed = 1;
        // Mostly zeros with random bytes sprinkled in sets the ratio.
        const size_t n = 200000;
        for (size_t i = 0; i < n; ++i) {
            // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same data on
            // every run.
            seed = seed * 1103515245 + 12345;
            // The ratio only sets the share of random bytes: 5 lets through 200 in a thousand and
            // 500 just 2. The ratio really reached differs, so the failure message prints the
            // measured one.
            plain.push_back((seed >> 16) % 1000 < 1000 / ratio ? uint8_t(seed >> 24) : 0);
        }
        const Bytes encoded = Deflate(plain);
        EXPECT_EQ(Decode(filter, encoded), plain) << "ratio " << double(n) / encoded.size();
    }
}

TEST(PDFFilter, FlateDecodeExactlyFillingTheFirstBuffer) {
    auto filter = Make<APDFFlateDecodeFilter>();
    // Streams whose decoded size is ten times the compressed size, or one byte more or less: the
    // first buffer is then just full, or one byte short.
    int found = 0;
    // Thirty random bytes in a thousand compress about ten times.
    Bytes plain;
    uint32_t seed = 7;
    for (size_t n = 1; n < 6000 && found < 20; ++n) {
        seed = seed * 1103515245 + 12345;
        plain.push_back((seed >> 16) % 1000 < 30 ? uint8_t(seed >> 24) : 0);
        // The data grows by one byte per round and is compressed anew from the start each time, so
        // every length is tried until enough hits are found.
        const Bytes encoded = Deflate(plain);
        // For 300 compressed bytes, the decoded lengths 2999, 3000 and 3001 are kept. The sizes
        // are cast to long because an unsigned difference could not go below zero.
        const long diff = long(plain.size()) - long(encoded.size() * 10);
        if (diff < -1 || diff > 1)
            continue;
        ++found;
        EXPECT_EQ(Decode(filter, encoded), plain) << n;
    }
    // Without this check the test would pass even if no stream came near the ratio of ten and
    // nothing was decoded.
    EXPECT_GE(found, 10);
}

TEST(PDFFilter, FlateFailsOnBrokenData) {
    auto filter = Make<APDFFlateDecodeFilter>();
    Bytes plain;
    for (int i = 0; i < 10000; ++i)
        plain.push_back(uint8_t(i * i));
    const Bytes good = Deflate(plain);

    Bytes badCheck = good;
    // The last byte belongs to the Adler-32 checksum, so the data itself inflates well and only
    // the final comparison can fail.
    badCheck.back() ^= 0x01;
    Bytes badHeader = good;
    // The low four bits of the first byte name the compression method, and zlib accepts only 8
    // there.
    badHeader[0] = 0x00;
    Bytes corrupt = good;
    corrupt[good.size() / 2] ^= 0xFF;
    // The truncated streams contain no wrong byte, so inflate alone reports no corrupt data for
    // them. The filter has to insist on reaching the end of the stream, even when only the
    // checksum is missing and all the data is already out.
    const std::vector<Bytes> broken = {
        {},                                    // nothing at all
        Bytes(good.begin(), good.begin() + 2), // header only
        Bytes(good.begin(), good.end() - 4),   // no checksum
        Bytes(good.begin(), good.begin() + good.size() / 2),
        badCheck,
        badHeader,
        corrupt,
        B("plain text, not zlib"),
    };
    for (const Bytes& data : broken)
        EXPECT_THROW(filter->Decode(Data(data)), AQVInternalException) << data.size();

    // Bytes after the end of the zlib stream are not looked at.
    Bytes trailing = good;
    trailing.insert(trailing.end(), {'\r', '\n', 'x'});
    EXPECT_EQ(Decode(filter, trailing), plain);
}

// Runs in its own process under CTest, so the peak resident size measures this test alone.
TEST(PDFFlateBomb, FailsAtTheCapWithoutGrowingMemory) {
    const Bytes bomb = DeflateZeros(size_t(1) << 30);
    // Deflate shrinks zeros about a thousand times, so 1 GiB fits in little more than 1 MiB. The
    // check makes sure that the input is small next to the memory limit below.
    ASSERT_LT(bomb.size(), size_t(2) << 20);
    auto filter = Make<APDFFlateDecodeFilter>();
    // The first reading comes after the bomb is built, so the memory used to make it is not
    // charged to the decoder. The CFData copy of the bomb does count, but it is below 2 MiB.
    const long before = PeakResidentKiB();
    EXPECT_THROW(filter->Decode(Data(bomb)), AQVInternalException);
    const long grownKiB = PeakResidentKiB() - before;
    // The limit is 64 MiB, a sixteenth of what the stream would unpack to.
    EXPECT_LT(grownKiB, 64 * 1024) << "peak grew by " << grownKiB << " KiB";
}

TEST(PDFFlateBomb, TheCapItselfStillDecodes) {
    // The limit is inclusive: exactly kMaxDecodedSize bytes must decode in full, and a single byte
    // more must throw rather than return a shortened result.
    const size_t cap = APDFFlateDecodeFilter::kMaxDecodedSize;
    auto filter = Make<APDFFlateDecodeFilter>();
    const auto data = filter->Decode(Data(DeflateZeros(cap)));
    ASSERT_TRUE(data);
    EXPECT_EQ(size_t(CFDataGetLength(data.Get())), cap);
    const uint8_t* p = CFDataGetBytePtr(data.Get());
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[cap - 1], 0);
    EXPECT_THROW(filter->Decode(Data(DeflateZeros(cap + 1))), AQVInternalException);
}

} // namespace
