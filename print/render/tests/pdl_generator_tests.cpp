// The KRX generator: command order per band, blank runs, seeds, cancellation; coded rows decode back.
#include "pcl_row_decoder.h"

#include "render/AKRXPDLGenerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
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

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const ASentCommand& command : sent)
            names.push_back(command.name);
        return names;
    }

    std::vector<ASentCommand> sent;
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

} // namespace
