// The KRX generator: command order per band, blank runs, seeds, cancellation; coded rows decode back.
#include "pcl_row_decoder.h"

#include "render/AKRXPDLGenerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace pcl_row_decoder;

namespace {

struct ASentCommand {
    std::string name;
    std::string bytes;
};

// Templates as the sample product has them; records what is queued.
class ARecordingProvider : public IPDLCommandProvider {
public:
    ABuffer GetCommandBytes(const AQVString& commandName) override {
        AQVString name(commandName);
        std::string text = name.GetUTF8String();
        std::string bytes;
        if (text == "pdl-raster-plane-size-begin")
            bytes = "\x1B*b";
        else if (text == "pdl-raster-plane-size-end")
            bytes = "V";
        else if (text == "pdl-raster-cmd-transfer-row")
            bytes = "W";
        else if (text == "pdl-raster-cmd-skip-last")
            bytes = "Y";
        return ABuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    void SendCommand(const AQVString& commandName, const ABuffer& bytes) override {
        if (bytes.GetLength() == 0)
            return;
        AQVString name(commandName);
        sent.push_back({name.GetUTF8String(),
                        std::string(reinterpret_cast<const char*>(bytes.GetBytes()), bytes.GetLength())});
    }
    bool IsCancelled() override { return ++checks > cancelAfterChecks; }
    // With reserving on, rows are coded into room the provider lends, as the renderer's batch does;
    // the room starts with stale bytes, as a reused batch buffer would.
    uint8_t* ReserveCommandBytes(size_t capacity) override {
        if (!reserving)
            return nullptr;
        room.assign(capacity, 0xA5);
        return room.data();
    }
    void CommitCommandBytes(const AQVString& commandName, size_t length) override {
        ASSERT_LE(length, room.size());
        SendCommand(commandName, ABuffer(room.data(), length));
        room.clear();
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const ASentCommand& command : sent)
            names.push_back(command.name);
        return names;
    }

    std::vector<ASentCommand> sent;
    bool reserving = false;
    std::vector<uint8_t> room;
    int checks = 0;
    int cancelAfterChecks = 1 << 30;
};

// A band over rows of its own: colour first (3 bytes a pixel), black second (1 bit a pixel).
struct ATestBand {
    ATestBand(uint64_t rows, uint64_t width)
        : color(rows * width * 3, 255), black(rows * ((width + 7) / 8), 0) {
        band.first = {rows, width, width * 3, 24, AMutableByteRange(color.data(), color.size())};
        band.second = {rows, width, (width + 7) / 8, 1, AMutableByteRange(black.data(), black.size())};
    }
    uint8_t* ColorRow(uint64_t i) { return color.data() + i * band.first.bytesPerRow; }
    uint8_t* BlackRow(uint64_t i) { return black.data() + i * band.second.bytesPerRow; }

    std::vector<uint8_t> color;
    std::vector<uint8_t> black;
    ARasterBand band;
};

// Splits "<count><template><data>" and checks the count against the data.
std::span<const uint8_t> RowData(const std::string& bytes, char templateByte) {
    size_t digits = 0;
    while (digits < bytes.size() && bytes[digits] >= '0' && bytes[digits] <= '9')
        ++digits;
    EXPECT_GT(digits, 0u);
    EXPECT_LT(digits, bytes.size());
    EXPECT_EQ(bytes[digits], templateByte);
    size_t count = std::stoul(bytes.substr(0, digits));
    EXPECT_EQ(count, bytes.size() - digits - 1);
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + digits + 1,
                                    bytes.size() - digits - 1);
}

DCMediaSizeRect Rect(double width) {
    return DCMediaSizeRect{0, 0, 100, width};
}

TEST(KRXGenerator, ThreeRowBandCommandOrderAndRows) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(16), 1, &provider);
    generator.BeginPage();
    ATestBand test(3, 16);
    std::mt19937 random(7);
    for (auto& byte : test.color)
        byte = static_cast<uint8_t>(random());
    for (auto& byte : test.black)
        byte = static_cast<uint8_t>(random());
    ADictionary info;
    EXPECT_FALSE(generator.ConsumeBand(test.band, info));
    EXPECT_EQ(provider.Names(),
              (std::vector<std::string>{"pdl-raster-plane-size-begin", "pdl-raster-cmd-k-row",
                                        "pdl-raster-cmd-transfer-row", "pdl-raster-cmd-k-row",
                                        "pdl-raster-cmd-transfer-row", "pdl-raster-cmd-k-row",
                                        "pdl-raster-cmd-transfer-row"}));
    EXPECT_EQ(provider.sent[0].bytes, "\x1B*b");
    // A printer starts a page with a white colour seed and a blank black seed.
    std::vector<uint8_t> colorSeed(48, 255);
    std::vector<uint8_t> blackSeed(2, 0);
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(DecodeMode9Row(RowData(provider.sent[1 + 2 * i].bytes, 'V'), blackSeed));
        EXPECT_EQ(0, std::memcmp(blackSeed.data(), test.BlackRow(i), 2)) << "black row " << i;
        ASSERT_TRUE(DecodeColorRow(RowData(provider.sent[2 + 2 * i].bytes, 'W'), colorSeed));
        EXPECT_TRUE(SameColorRow(colorSeed, std::span<const uint8_t>(test.ColorRow(i), 48)))
            << "colour row " << i;
    }
}

// Rows whose coded lengths take 1 to 4 digits, in an order that makes each length differ from the
// row before's, decode back whether they are coded into a buffer of the generator's own or into
// room the provider lends.
TEST(KRXGenerator, RowsOfChangingCountLengthsDecodeInEitherBuffer) {
    const uint64_t width = 800;
    const uint64_t rows = 12;
    ATestBand test(rows, width);
    std::mt19937 random(11);
    // Changed bytes per row: a row equal to the one before codes to nothing.
    const uint64_t changed[rows] = {0, 600, 2, 0, 40, 800, 1, 300, 0, 5, 800, 0};
    for (uint64_t i = 0; i < rows; ++i) {
        if (i > 0) {
            std::memcpy(test.ColorRow(i), test.ColorRow(i - 1), width * 3);
            std::memcpy(test.BlackRow(i), test.BlackRow(i - 1), width / 8);
        }
        for (uint64_t j = 0; j < changed[i]; ++j) {
            test.ColorRow(i)[3 * (j * width / std::max<uint64_t>(changed[i], 1))] =
                static_cast<uint8_t>(random());
            test.BlackRow(i)[j % (width / 8)] = static_cast<uint8_t>(random());
        }
    }
    for (bool reserving : {false, true}) {
        SCOPED_TRACE(reserving ? "in lent room" : "in the generator's buffer");
        ARecordingProvider provider;
        provider.reserving = reserving;
        AKRXPDLGenerator generator(Rect(static_cast<double>(width)), 1, &provider);
        generator.BeginPage();
        ADictionary info;
        EXPECT_FALSE(generator.ConsumeBand(test.band, info));
        ASSERT_EQ(provider.sent.size(), 1 + 2 * rows);
        std::vector<uint8_t> colorSeed(width * 3, 255);
        std::vector<uint8_t> blackSeed(width / 8, 0);
        std::set<size_t> digits;
        for (uint64_t i = 0; i < rows; ++i) {
            const std::string& black = provider.sent[1 + 2 * i].bytes;
            const std::string& color = provider.sent[2 + 2 * i].bytes;
            digits.insert(black.find('V'));
            digits.insert(color.find('W'));
            ASSERT_TRUE(DecodeMode9Row(RowData(black, 'V'), blackSeed)) << "black row " << i;
            EXPECT_EQ(0, std::memcmp(blackSeed.data(), test.BlackRow(i), width / 8)) << "black row " << i;
            ASSERT_TRUE(DecodeColorRow(RowData(color, 'W'), colorSeed)) << "colour row " << i;
            EXPECT_TRUE(SameColorRow(colorSeed, std::span<const uint8_t>(test.ColorRow(i), width * 3)))
                << "colour row " << i;
        }
        EXPECT_EQ(digits, (std::set<size_t>{1, 2, 3, 4})) << "counts of every length were sent";
    }
}

// The converter fills one band buffer again for the next band: the first colour row of a band is
// coded against the last row of the band before, as it was, not against what its buffer holds now.
TEST(KRXGenerator, NextBandsSeedIsThePreviousBandsLastRowAfterItsBufferIsRefilled) {
    const uint64_t width = 64, rows = 3;
    ATestBand test(rows, width);
    std::mt19937 random(5);
    std::vector<std::vector<uint8_t>> sentRows;
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(static_cast<double>(width)), 1, &provider);
    generator.BeginPage();
    ADictionary info;
    for (int band = 0; band < 2; ++band) {
        // Photograph-like rows: every pixel a little off the one above it.
        for (uint64_t i = 0; i < rows; ++i)
            for (uint64_t b = 0; b < width * 3; ++b)
                test.ColorRow(i)[b] = static_cast<uint8_t>(100 + random() % 9 + 10 * band);
        for (uint64_t i = 0; i < rows; ++i)
            sentRows.emplace_back(test.ColorRow(i), test.ColorRow(i) + width * 3);
        EXPECT_FALSE(generator.ConsumeBand(test.band, info));
    }
    std::vector<uint8_t> colorSeed(width * 3, 255);
    size_t colorRow = 0;
    for (const ASentCommand& command : provider.sent) {
        if (command.name != "pdl-raster-cmd-transfer-row")
            continue;
        ASSERT_LT(colorRow, sentRows.size());
        ASSERT_TRUE(DecodeColorRow(RowData(command.bytes, 'W'), colorSeed)) << "colour row " << colorRow;
        EXPECT_TRUE(SameColorRow(colorSeed, sentRows[colorRow])) << "colour row " << colorRow;
        ++colorRow;
    }
    EXPECT_EQ(colorRow, 2 * rows);
}

TEST(KRXGenerator, SkipOfTwentyRowsResetsSeeds) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(8), 1, &provider);
    generator.BeginPage();
    ATestBand first(1, 8);
    std::memset(first.ColorRow(0), 0x40, 24);
    first.BlackRow(0)[0] = 0xF0;
    ADictionary none;
    generator.ConsumeBand(first.band, none);
    provider.sent.clear();

    ARasterBand blank;
    blank.blankMarker = 255;
    blank.first.rows = 20;
    ADictionary info;
    info.SetInteger(AQVString("band height"), int64_t{20});
    EXPECT_FALSE(generator.ConsumeBand(blank, info));
    ASSERT_EQ(provider.sent.size(), 1u);
    EXPECT_EQ(provider.sent[0].name, "pdl-raster-cmd-skip-last");
    EXPECT_EQ(provider.sent[0].bytes, "\x1B*b20Y");

    // The same row again after the skip is coded against white and blank seeds, not the old rows.
    generator.ConsumeBand(first.band, none);
    ASSERT_EQ(provider.sent.size(), 4u);
    std::vector<uint8_t> blackSeed(1, 0);
    ASSERT_TRUE(DecodeMode9Row(RowData(provider.sent[2].bytes, 'V'), blackSeed));
    EXPECT_EQ(blackSeed[0], 0xF0);
    std::vector<uint8_t> colorSeed(24, 255);
    ASSERT_TRUE(DecodeColorRow(RowData(provider.sent[3].bytes, 'W'), colorSeed));
    EXPECT_TRUE(SameColorRow(colorSeed, std::span<const uint8_t>(first.ColorRow(0), 24)));
}

TEST(KRXGenerator, SkipWithoutHeightSendsNothing) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(8), 1, &provider);
    ARasterBand blank;
    blank.blankMarker = 255;
    ADictionary info;
    generator.ConsumeBand(blank, info);
    EXPECT_TRUE(provider.sent.empty());
}

TEST(KRXGenerator, RepeatedRowCodesToZeroBytes) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(8), 1, &provider);
    generator.BeginPage();
    ATestBand test(2, 8);
    for (int i = 0; i < 2; ++i) {
        std::memset(test.ColorRow(i), 0x80, 24);
        test.BlackRow(i)[0] = 0x3C;
    }
    ADictionary info;
    generator.ConsumeBand(test.band, info);
    ASSERT_EQ(provider.sent.size(), 5u);
    EXPECT_EQ(provider.sent[3].bytes, "0V");
    EXPECT_EQ(provider.sent[4].bytes, "0W");
}

TEST(KRXGenerator, WithoutBlackOnlyColourRows) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(8), 0, &provider);
    ATestBand test(2, 8);
    ADictionary info;
    generator.ConsumeBand(test.band, info);
    EXPECT_EQ(provider.Names(),
              (std::vector<std::string>{"pdl-raster-plane-size-begin", "pdl-raster-cmd-transfer-row",
                                        "pdl-raster-cmd-transfer-row"}));
}

TEST(KRXGenerator, MissingBlackPlaneGivesEmptyBlackRows) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(8), 1, &provider);
    ATestBand test(1, 8);
    test.band.second = ARasterBandPlane{};
    ADictionary info;
    generator.ConsumeBand(test.band, info);
    ASSERT_EQ(provider.sent.size(), 3u);
    EXPECT_EQ(provider.sent[1].bytes, "0V");
}

TEST(KRXGenerator, CancelBeforeFirstRowSendsOnlyPlaneSize) {
    ARecordingProvider provider;
    provider.cancelAfterChecks = 0;
    AKRXPDLGenerator generator(Rect(8), 1, &provider);
    ATestBand test(3, 8);
    ADictionary info;
    EXPECT_TRUE(generator.ConsumeBand(test.band, info));
    EXPECT_EQ(provider.Names(), std::vector<std::string>{"pdl-raster-plane-size-begin"});
}

TEST(KRXGenerator, CancelAfterLastRowIsReported) {
    ARecordingProvider provider;
    provider.cancelAfterChecks = 2; // the checks before the two rows pass
    AKRXPDLGenerator generator(Rect(8), 1, &provider);
    ATestBand test(2, 8);
    ADictionary info;
    EXPECT_TRUE(generator.ConsumeBand(test.band, info));
    EXPECT_EQ(provider.sent.size(), 5u);
}

// Planes wider than the raster rectangle (overspray, extra skip) are coded whole.
TEST(KRXGenerator, RowsWiderThanTheOutputRectangle) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(1), 1, &provider);
    generator.BeginPage();
    ATestBand test(2, 333);
    std::mt19937 random(11);
    for (auto& byte : test.color)
        byte = static_cast<uint8_t>(random());
    for (auto& byte : test.black)
        byte = static_cast<uint8_t>(random());
    ADictionary info;
    generator.ConsumeBand(test.band, info);
    ASSERT_EQ(provider.sent.size(), 5u);
    std::vector<uint8_t> colorSeed(999, 255);
    std::vector<uint8_t> blackSeed(42, 0);
    for (uint64_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(DecodeMode9Row(RowData(provider.sent[1 + 2 * i].bytes, 'V'), blackSeed));
        EXPECT_EQ(0, std::memcmp(blackSeed.data(), test.BlackRow(i), 42));
        ASSERT_TRUE(DecodeColorRow(RowData(provider.sent[2 + 2 * i].bytes, 'W'), colorSeed));
        EXPECT_TRUE(SameColorRow(colorSeed, std::span<const uint8_t>(test.ColorRow(i), 999)));
    }
}

// A band whose byte range is shorter than its rows claim sends only the rows it holds.
TEST(KRXGenerator, ShortBandBytesAreNotOverread) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(8), 1, &provider);
    ATestBand test(3, 8);
    test.band.first.bytes = AMutableByteRange(test.color.data(), 24);
    test.band.second.bytes = AMutableByteRange(test.black.data(), 1);
    ADictionary info;
    generator.ConsumeBand(test.band, info);
    EXPECT_EQ(provider.Names(),
              (std::vector<std::string>{"pdl-raster-plane-size-begin", "pdl-raster-cmd-k-row",
                                        "pdl-raster-cmd-transfer-row", "pdl-raster-cmd-k-row",
                                        "pdl-raster-cmd-k-row"}));
}

// Planes of their own row counts, as unequal vertical resolutions give them.
struct AUnequalBand {
    AUnequalBand(uint64_t colorRows, uint64_t blackRows, uint64_t width)
        : color(colorRows * width * 3), black(blackRows * ((width + 7) / 8)) {
        std::mt19937 random(static_cast<unsigned>(colorRows * 31 + blackRows));
        for (auto& byte : color)
            byte = static_cast<uint8_t>(random());
        for (auto& byte : black)
            byte = static_cast<uint8_t>(random());
        band.first = {colorRows, width, width * 3, 24, AMutableByteRange(color.data(), color.size())};
        band.second = {blackRows, width, (width + 7) / 8, 1, AMutableByteRange(black.data(), black.size())};
    }
    std::vector<uint8_t> color;
    std::vector<uint8_t> black;
    ARasterBand band;
};

// Each sent row pair decoded the way a printer reads it: (black row, colour row) per row.
std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>
DecodeRows(const ARecordingProvider& provider, uint64_t width) {
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> rows;
    std::vector<uint8_t> blackSeed((width + 7) / 8, 0), colorSeed(width * 3, 255);
    for (size_t i = 1; i + 1 < provider.sent.size(); i += 2) {
        EXPECT_EQ(provider.sent[i].name, "pdl-raster-cmd-k-row");
        EXPECT_EQ(provider.sent[i + 1].name, "pdl-raster-cmd-transfer-row");
        EXPECT_TRUE(DecodeMode9Row(RowData(provider.sent[i].bytes, 'V'), blackSeed));
        EXPECT_TRUE(DecodeColorRow(RowData(provider.sent[i + 1].bytes, 'W'), colorSeed));
        rows.emplace_back(blackSeed, colorSeed);
    }
    return rows;
}

// One row of each plane goes out per row of the finer plane; the coarser plane's row is followed by
// empty rows that repeat it, so no row of either plane is dropped.
TEST(KRXGenerator, UnequalVerticalResolutionsSendEveryRowAtTheFinerOne) {
    struct ACase {
        uint64_t colorRows, blackRows;
    };
    for (ACase c : {ACase{2, 4}, ACase{4, 2}, ACase{1, 3}, ACase{3, 3}}) {
        SCOPED_TRACE(testing::Message() << c.colorRows << " colour rows, " << c.blackRows << " black rows");
        ARecordingProvider provider;
        const uint64_t width = 16;
        AKRXPDLGenerator generator(Rect(width), 1, &provider);
        generator.BeginPage();
        AUnequalBand test(c.colorRows, c.blackRows, width);
        ADictionary info;
        EXPECT_FALSE(generator.ConsumeBand(test.band, info));
        EXPECT_FALSE(generator.HasFailed());
        const uint64_t rows = std::max(c.colorRows, c.blackRows);
        ASSERT_EQ(provider.sent.size(), 1 + 2 * rows);
        auto decoded = DecodeRows(provider, width);
        for (uint64_t r = 0; r < rows; ++r) {
            const uint64_t b = r * c.blackRows / rows, k = r * c.colorRows / rows;
            EXPECT_EQ(0, std::memcmp(decoded[r].first.data(), test.black.data() + b * 2, 2)) << "row " << r;
            EXPECT_TRUE(
                SameColorRow(decoded[r].second, std::span<const uint8_t>(test.color.data() + k * 48, 48)))
                << "row " << r;
            // A repeat carries no bytes.
            if (r * c.blackRows % rows != 0) {
                EXPECT_EQ(provider.sent[1 + 2 * r].bytes, "0V");
            }
            if (r * c.colorRows % rows != 0) {
                EXPECT_EQ(provider.sent[2 + 2 * r].bytes, "0W");
            }
        }
    }
}

TEST(KRXGenerator, PlanesWhoseRowsCannotBeInterleavedAreRefused) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(8), 1, &provider);
    generator.BeginPage();
    AUnequalBand test(3, 2, 8);
    ADictionary info;
    testing::internal::CaptureStderr();
    generator.ConsumeBand(test.band, info);
    generator.ConsumeBand(test.band, info);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(generator.HasFailed());
    EXPECT_TRUE(provider.sent.empty());
    EXPECT_EQ(log.rfind("ERROR: ", 0), 0u) << log;
    EXPECT_EQ(log.find("ERROR: ", 1), std::string::npos) << "one line per page: " << log;
    generator.BeginPage();
    EXPECT_FALSE(generator.HasFailed());
}

// A page without a colour plane: each black row is the row's only plane, coded with method 9 and
// closed with the transfer-row template; 8-bit black rows are coded byte by byte the same way.
TEST(KRXGenerator, BlackOnlyBandsEndEachRowWithTheBlackRow) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(12), 1, &provider);
    generator.BeginPage();
    std::vector<uint8_t> black(3 * 12);
    std::mt19937 random(5);
    for (auto& byte : black)
        byte = static_cast<uint8_t>(random() % 3 ? 0 : random());
    ARasterBand band;
    band.first = {3, 12, 12, 8, AMutableByteRange(black.data(), black.size())};
    ADictionary info;
    generator.ConsumeBand(band, info);
    ASSERT_EQ(provider.Names(),
              (std::vector<std::string>{"pdl-raster-plane-size-begin", "pdl-raster-cmd-transfer-row",
                                        "pdl-raster-cmd-transfer-row", "pdl-raster-cmd-transfer-row"}));
    std::vector<uint8_t> seed(12, 0);
    for (uint64_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(DecodeMode9Row(RowData(provider.sent[1 + i].bytes, 'W'), seed));
        EXPECT_EQ(0, std::memcmp(seed.data(), black.data() + 12 * i, 12)) << "row " << i;
    }
}

// Rows a little wider than the output, by the white that rounds them to the printer's multiple,
// go out at the width the stream declares for their plane: the output width's share of it.
TEST(KRXGenerator, RoundingWhitePastTheDeclaredWidthIsNotSent) {
    ARecordingProvider provider;
    AKRXPDLGenerator generator(Rect(5124), 1, &provider);
    generator.BeginPage();
    // Colour at half the output resolution, rounded up from 2562 pixels; black from 5124 to 5128.
    std::vector<uint8_t> color(2568 * 3), black(2 * 641);
    std::mt19937 random(3);
    for (auto& byte : color)
        byte = static_cast<uint8_t>(random());
    for (auto& byte : black)
        byte = static_cast<uint8_t>(random());
    ARasterBand band;
    band.first = {1, 2568, 2568 * 3, 24, AMutableByteRange(color.data(), color.size())};
    band.second = {2, 5128, 641, 1, AMutableByteRange(black.data(), black.size())};
    ADictionary info;
    generator.ConsumeBand(band, info);
    ASSERT_EQ(provider.sent.size(), 5u);
    std::vector<uint8_t> colorSeed(2562 * 3, 255);
    ASSERT_TRUE(DecodeColorRow(RowData(provider.sent[2].bytes, 'W'), colorSeed)) << "within 2562 pixels";
    EXPECT_TRUE(SameColorRow(colorSeed, std::span<const uint8_t>(color.data(), 2562 * 3)));
    std::vector<uint8_t> blackSeed(641, 0); // 5124 pixels take the same 641 bytes
    ASSERT_TRUE(DecodeMode9Row(RowData(provider.sent[1].bytes, 'V'), blackSeed));
    EXPECT_EQ(blackSeed, std::vector<uint8_t>(black.begin(), black.begin() + 641));
}

} // namespace
