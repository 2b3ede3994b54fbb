/*
 * Tests how the raster format factory finds a format by layout, id or attributes and swaps it for
 * a related one, then how a target format splits source pixels into a black and a colour plane.
 * The format tests compare the objects they get with expected descriptions. The extraction tests
 * fill strips laid over byte buffers they own, run a conversion, and read pixels, dots and row
 * flags back from the same buffers. Strips are handed over as copies that still point to those
 * buffers, so a buffer has to outlive the conversion. In the flags, 255 marks a blank row and 0 a
 * row with something to print.
 */
#include "render/AExtractionAlgorithm.h"
#include "render/ARasterFormat.h"
#include "render/ARasterFormatFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <random>

#include <string>
#include <vector>

namespace {

using F = IRasterFormat;

ARasterFormatFactory& Factory() {
    return ARasterFormatFactory::Instance();
}

// Gives a printable text for null too, so a failed lookup shows up in a message instead of
// crashing it. The name object stays in a local until its characters have been copied into the
// returned string.
std::string NameOf(const IRasterFormat* format) {
    if (!format)
        return "(null)";
    AQVString name = format->GetName();
    return name.GetUTF8String();
}

// The constants below fill this by position, so reordering the fields silently changes their
// meaning. The component count includes a padding byte: a padded 32-bit format has 4 components of
// 8 bits.
struct AExpectedFormat {
    uint32_t layout;
    int dataFormat;
    const char* model;
    const char* name;
    bool color, black, padded;
    int components, bitsPerComponent, blackBits;
};

// Compares a format with its expected description. The null check ends only this helper, not the
// calling test, so a loop in the caller goes on to its next entry. The text in `where` tells which
// entry failed.
void ExpectFormat(IRasterFormat* format, const AExpectedFormat& e, const std::string& where) {
    ASSERT_NE(format, nullptr) << where;
    EXPECT_EQ(format->GetLayout(), e.layout) << where;
    EXPECT_EQ(format->GetDataFormat(), e.dataFormat) << where;
    AQVString model;
    format->GetColorModelName(model);
    EXPECT_STREQ(model.GetUTF8String(), e.model) << where;
    EXPECT_EQ(NameOf(format), e.name) << where;
    EXPECT_EQ(format->HasColorPlane(), e.color) << where;
    EXPECT_EQ(format->HasBlackPlane(), e.black) << where;
    EXPECT_EQ(format->IsColorPadded(), e.padded) << where;
    EXPECT_EQ(format->GetColorComponents(), e.components) << where;
    EXPECT_EQ(format->GetColorBitsPerComponent(), e.bitsPerComponent) << where;
    // The pixel size follows from two other fields: 4 components of 8 bits give 32, and a
    // black-only format with 0 components gives 0 whatever its bits per component.
    EXPECT_EQ(format->GetColorBitsPerPixel(), e.components * e.bitsPerComponent) << where;
    EXPECT_EQ(format->GetBlackBitsPerPixel(), e.blackBits) << where;
    EXPECT_EQ(format->IsBlackOnly(), !e.color && e.black) << where;
    // White is 255 for 16-bit colour as well, so this value does not grow with the component
    // depth; a format without colour reports 0.
    EXPECT_EQ(format->GetColorWhiteValue(), e.color ? 255 : 0) << where;
}

const AExpectedFormat kC1{64, 1, "RGBW", "RasterFormat_RGB24_K1", true, true, false, 3, 8, 1};
const AExpectedFormat kC2{64, 0, "RGBW", "RasterFormat_RGB24_K8", true, true, false, 3, 8, 8};
// Here the colour part is 3 components of 8 bits, so 24 bits per pixel are expected; the other 8
// bits of the 32 are counted as black.
const AExpectedFormat kC3{128, 10, "RGB", "RasterFormat_CMYK32", true, true, false, 3, 8, 8};
// Shares data format 8 with the XRGB32 entry but has a layout of its own, 32 against 16. A lookup
// by id 8 gives the XRGB32 one, so this one is reached by its layout.
const AExpectedFormat kC4{32, 8, "RGB", "RasterFormat_RGBX32", true, false, true, 4, 8, 0};
const AExpectedFormat kC5{4, 7, "RGB", "RasterFormat_RGB24", true, false, false, 3, 8, 0};
const AExpectedFormat kC6{1, 6, "Gray", "RasterFormat_K1", false, true, false, 0, 8, 1};
const AExpectedFormat kC7{256, 9, "RGB48", "RasterFormat_RGB48", true, false, false, 3, 16, 0};
const AExpectedFormat kC8{512, 2, "RGBW64", "RasterFormat_XRGB32_K1", true, true, true, 4, 16, 1};
const AExpectedFormat kC9{64, 2, "RGBW", "RasterFormat_XRGB32_K1", true, true, true, 4, 8, 1};
const AExpectedFormat kC10{2, 3, "Gray", "RasterFormat_K8", false, true, false, 0, 8, 8};
const AExpectedFormat kC11{8, 7, "RGB", "RasterFormat_RGB24", true, false, false, 3, 8, 0};
const AExpectedFormat kC12{16, 8, "RGB", "RasterFormat_XRGB32", true, false, true, 4, 8, 0};
const AExpectedFormat kC13{2, 6, "Gray", "RasterFormat_K1", false, true, false, 0, 8, 1};
const AExpectedFormat kC14{2, 5, "Gray", "RasterFormat_K2", false, true, false, 0, 8, 2};
// Has a black plane but keeps layout 8, the one plain RGB24 uses. A lookup by layout 8 therefore
// gives RGB24, and this format has to be asked for by id or by attributes.
const AExpectedFormat kA{8, 4, "RGB", "RasterFormat_RGB24_alt_K8", true, true, false, 3, 8, 8};

// Looks formats up by layout and by id. Several formats can share one layout, so the two lookups
// do not mirror each other: layout 64 gives XRGB32_K1, while ids 0, 1 and 2 give three different
// formats that all report layout 64.
TEST(RasterFormatFactoryTest, LayoutRegistry) {
    std::vector<std::pair<uint32_t, AExpectedFormat>> byLayout = {
        {1, kC6},  {2, kC10}, {4, kC5},   {8, kC11},  {16, kC12},
        {32, kC4}, {64, kC9}, {128, kC3}, {512, kC8}, {256, kC7},
    };
    for (const auto& [layout, expected] : byLayout) {
        ASharedPtr<IRasterFormat> format(Factory().CreateFromLayout(layout));
        ExpectFormat(format.Get(), expected, "layout " + std::to_string(layout));
    }
    EXPECT_EQ(Factory().CreateFromLayout(0xFF00), nullptr);
    // 3 is 1 and 2 combined, both known layouts. The lookup matches the whole value and does not
    // treat it as a set of bits.
    EXPECT_EQ(Factory().CreateFromLayout(3), nullptr);

    std::vector<std::pair<int, AExpectedFormat>> byId = {
        {0, kC2}, {1, kC1}, {2, kC9}, {3, kC10}, {4, kA}, {5, kC14}, {6, kC13}, {7, kC11}, {8, kC12},
    };
    for (const auto& [id, expected] : byId) {
        ASharedPtr<IRasterFormat> format(Factory().CreateById(static_cast<F::RasterDataFormat>(id)));
        ExpectFormat(format.Get(), expected, "id " + std::to_string(id));
    }
    // An RGB48 object reports a data format, yet it cannot be made from that id; layout 256 or the
    // attributes are the ways to get one.
    EXPECT_EQ(Factory().CreateById(F::RasterFormat_RGB48), nullptr);
    EXPECT_EQ(Factory().CreateById(F::RasterFormat_None), nullptr);

    ASharedPtr<IRasterFormat> alt(Factory().CreateById(F::RasterFormat_RGB24_alt_K8));
    // The concrete class matters here, not just the reported values: by id the factory makes the
    // specialised class, while the attribute test below expects a format with the same name that
    // is not of this class.
    EXPECT_NE(dynamic_cast<ARasterFormatRGB24AltK8*>(alt.Get()), nullptr);
    // The two 8-bit black formats have opposite polarity: paper is 255 in the alternate one and 0
    // in K8. Code that clears or checks a black plane has to ask the format for this value.
    EXPECT_EQ(alt->GetBlackWhiteValue(), 255);
    ASharedPtr<IRasterFormat> k8(Factory().CreateFromLayout(2));
    EXPECT_EQ(k8->GetBlackWhiteValue(), 0);
}

// Builds a dictionary holding just the given keys. A key left out is really absent, not empty,
// which the missing-number cases depend on.
ADictionary Attributes(std::initializer_list<std::pair<const char*, const char*>> values) {
    ADictionary attributes;
    for (const auto& [key, value] : values)
        attributes.SetValue(AQVString(key), value);
    return attributes;
}

// Builds formats from four text attributes. Some ids are aliases: RGBW and XRGB32_K1 give the same
// format, as do RGB and RGB24, and K8 and Gray.
TEST(RasterFormatFactoryTest, FormatsFromColorFormatAttributes) {
    struct ACase {
        const char* id;
        // Numbers arrive as text and may carry a suffix: the RGB24 case passes "8bits" and still
        // expects 8 bits per component.
        const char* colorBits;
        const char* blackBits;
        const char* pixelBits;
        // The bits per component come from the attributes here, so K8 made with "0" colour bits
        // expects 0, while the K8 found by layout or id expects 8. The pixel size is 0 in both
        // cases, as there are no colour components.
        AExpectedFormat expected;
    } cases[] = {
        {"RGBW", "8", "1", "32", {64, 2, "RGBW", "RasterFormat_XRGB32_K1", true, true, true, 4, 8, 1}},
        {"XRGB32_K1", "8", "1", "32", {64, 2, "RGBW", "RasterFormat_XRGB32_K1", true, true, true, 4, 8, 1}},
        {"RGB", "8", "0", "24", {8, 7, "RGB", "RasterFormat_RGB24", true, false, false, 3, 8, 0}},
        {"RGB24", "8bits", "0", "24", {8, 7, "RGB", "RasterFormat_RGB24", true, false, false, 3, 8, 0}},
        {"RGBX32", "8", "0", "32", {32, 8, "RGB", "RasterFormat_RGBX32", true, false, true, 4, 8, 0}},
        {"XRGB32", "8", "0", "32", {16, 8, "RGB", "RasterFormat_XRGB32", true, false, true, 4, 8, 0}},
        {"RGB48", "16", "0", "48", {256, 9, "RGB48", "RasterFormat_RGB48", true, false, false, 3, 16, 0}},
        {"RGB24_alt_K8",
         "8",
         "8",
         "24",
         {8, 4, "RGB", "RasterFormat_RGB24_alt_K8", true, true, false, 3, 8, 8}},
        {"RGB24_K1", "8", "1", "24", {64, 1, "RGBW", "RasterFormat_RGB24_K1", true, true, false, 3, 8, 1}},
        {"K8", "0", "8", "0", {2, 3, "Gray", "RasterFormat_K8", false, true, false, 0, 0, 8}},
        {"Gray", "0", "8", "8", {2, 3, "Gray", "RasterFormat_K8", false, true, false, 0, 0, 8}},
    };
    for (const ACase& c : cases) {
        ASharedPtr<IRasterFormat> format(
            Factory().CreateRasterFormat(Attributes({{"id", c.id},
                                                     {"ColorBitsPerChannel", c.colorBits},
                                                     {"BlackBitsPerChannel", c.blackBits},
                                                     {"ColorBitsPerPixel", c.pixelBits}})));
        ExpectFormat(format.Get(), c.expected, c.id);
        // Made from attributes, the alternate format is a plain one.
        if (format) {
            EXPECT_EQ(dynamic_cast<ARasterFormatRGB24AltK8*>(format.Get()), nullptr) << c.id;
        }
    }
    // Unknown ids, a different case, or a missing number give no format.
    EXPECT_EQ(Factory().CreateRasterFormat(Attributes({{"id", "CMYK"},
                                                       {"ColorBitsPerChannel", "8"},
                                                       {"BlackBitsPerChannel", "8"},
                                                       {"ColorBitsPerPixel", "32"}})),
              nullptr);
    EXPECT_EQ(Factory().CreateRasterFormat(Attributes({{"id", "rgbw"},
                                                       {"ColorBitsPerChannel", "8"},
                                                       {"BlackBitsPerChannel", "1"},
                                                       {"ColorBitsPerPixel", "32"}})),
              nullptr);
    EXPECT_EQ(Factory().CreateRasterFormat(
                  Attributes({{"id", "RGBW"}, {"ColorBitsPerChannel", "8"}, {"ColorBitsPerPixel", "32"}})),
              nullptr);
    // With no id and two of the numbers absent as well, the result is null rather than some
    // default format.
    EXPECT_EQ(Factory().CreateRasterFormat(Attributes({{"ColorBitsPerChannel", "8"}})), nullptr);
}

// Runs a table of changes through ModifyFormat, which takes the holder by reference and either
// puts another format into it or leaves the object alone. A combination with no matching format,
// such as RGB24_K1 with 2 black bits, is not an error: the held format stays.
TEST(RasterFormatFactoryTest, ModifyFormatTables) {
    struct ACase {
        int start; // data format of the held format
        // 1 adds the X component, 2 removes it and 3 sets the black depth; 4 stands for a kind
        // that changes nothing.
        int kind;
        // Matters for kind 3, where 0 removes the black plane and -8 asks for the alternate 8-bit
        // black. A black-only format asked for 0 bits stays as it is.
        long blackBits;
        // Adding X to plain RGB24 gives RGBX32, whereas removing the black from XRGB32_K1 gives
        // XRGB32, so which padded format results depends on the starting point.
        const char* expected; // nullptr: the same object stays
    } cases[] = {
        // Adding and removing the X component.
        {2, 2, 0, "RasterFormat_RGB24_K1"},
        {2, 1, 0, nullptr},
        {1, 1, 0, "RasterFormat_XRGB32_K1"},
        {1, 2, 0, nullptr},
        {7, 1, 0, "RasterFormat_RGBX32"},
        {7, 2, 0, nullptr},
        {8, 1, 0, nullptr},
        {8, 2, 0, "RasterFormat_RGB24"},
        {3, 2, 0, nullptr},
        // Black bits.
        {1, 3, -8, "RasterFormat_RGB24_alt_K8"},
        {1, 3, 0, "RasterFormat_RGB24"},
        {1, 3, 1, nullptr},
        {1, 3, 2, nullptr},
        {1, 3, 8, "RasterFormat_RGB24_K8"},
        {0, 3, -8, "RasterFormat_RGB24_alt_K8"},
        {0, 3, 0, "RasterFormat_RGB24"},
        {0, 3, 1, "RasterFormat_RGB24_K1"},
        {0, 3, 8, nullptr},
        {7, 3, -8, "RasterFormat_RGB24_alt_K8"},
        {7, 3, 0, nullptr},
        {7, 3, 1, "RasterFormat_RGB24_K1"},
        {7, 3, 8, "RasterFormat_RGB24_K8"},
        {2, 3, -8, nullptr},
        {2, 3, 0, "RasterFormat_XRGB32"},
        {2, 3, 1, nullptr},
        {2, 3, 8, nullptr},
        {8, 3, 0, nullptr},
        {8, 3, 1, "RasterFormat_XRGB32_K1"},
        {3, 3, 1, "RasterFormat_K1"},
        {3, 3, 2, "RasterFormat_K2"},
        {3, 3, 8, nullptr},
        {3, 3, 0, nullptr},
        {5, 3, 1, "RasterFormat_K1"},
        {5, 3, 2, nullptr},
        {5, 3, 8, "RasterFormat_K8"},
        {6, 3, 1, nullptr},
        {6, 3, 2, "RasterFormat_K2"},
        {6, 3, 8, "RasterFormat_K8"},
        {7, 4, 0, nullptr},
    };
    for (const ACase& c : cases) {
        ASharedPtr<IRasterFormat> format(Factory().CreateById(static_cast<F::RasterDataFormat>(c.start)));
        // Stops the test at once, because the next lines use the format for its name and its
        // address.
        ASSERT_TRUE(format);
        IRasterFormat* before = format.Get();
        // The text is built before the change, since the old object may be gone once the holder
        // has taken another format.
        std::string where =
            NameOf(before) + " kind " + std::to_string(c.kind) + " bits " + std::to_string(c.blackBits);
        Factory().ModifyFormat(format, c.kind, c.blackBits);
        if (!c.expected) {
            // Compares addresses, not names: an equal but newly made object would fail, because
            // "no change" means the very same object is still held.
            EXPECT_EQ(format.Get(), before) << where;
        } else {
            EXPECT_NE(format.Get(), before) << where;
            EXPECT_EQ(NameOf(format.Get()), c.expected) << where;
        }
    }
    // The X-less variant of XRGB32_K1 is C1; black bits -8 make the alternate class.
    ASharedPtr<IRasterFormat> format(Factory().CreateById(F::RasterFormat_XRGB32_K1));
    Factory().ModifyFormat(format, 2, 0);
    ExpectFormat(format.Get(), kC1, "XRGB32_K1 without X");
    ASharedPtr<IRasterFormat> rgb(Factory().CreateById(F::RasterFormat_RGB24));
    Factory().ModifyFormat(rgb, 3, -8);
    EXPECT_NE(dynamic_cast<ARasterFormatRGB24AltK8*>(rgb.Get()), nullptr);
    // RGB48 keeps the same object for both kinds.
    ASharedPtr<IRasterFormat> rgb48(Factory().CreateFromLayout(256));
    IRasterFormat* held = rgb48.Get();
    Factory().ModifyFormat(rgb48, 1, 0);
    Factory().ModifyFormat(rgb48, 2, 0);
    EXPECT_EQ(rgb48.Get(), held);
}

// A strip over owned bytes.
struct AOwnedStrip {
    // Lays a strip over a buffer owned by this object. Init comes first because the buffer size
    // depends on the row length it works out. The strip points into the two vectors, so they must
    // not be resized afterwards, and a copy of this object would still point to the original's
    // bytes.
    AOwnedStrip(uint64_t width, uint64_t height, uint64_t components, uint64_t bits, uint8_t fill = 0,
                bool flags = false) {
        strip.Init(width, height, components, bits, 0);
        // One row more than the height is allocated, so an access that runs slightly past the last
        // row still falls inside the vector.
        bytes.assign(strip.bytesPerRow * (height + 1), fill);
        strip.AttachData(bytes.data(), fill);
        if (flags) {
            // 0xAA is neither of the two flag values the tests expect, 0 and 255, so a row whose
            // flag was never written fails either check.
            flagBytes.assign(height, 0xAA);
            strip.rowFlags = flagBytes.data();
        }
    }
    // Works for pixels of whole bytes and checks no bounds. One-bit planes are read through GetRow
    // and a mask instead.
    uint8_t* Pixel(uint64_t row, uint64_t x, uint64_t bytesPerPixel) {
        return strip.GetRow(row) + x * bytesPerPixel;
    }
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> flagBytes;
    ARasterStrip strip;
};

// The length of `value` doubles as the pixel size, so it has to match the strip: four bytes at x =
// 2 go to bytes 8 to 11 of the row, three bytes to 6 to 8.
void SetPixel(AOwnedStrip& s, uint64_t row, uint64_t x, std::vector<uint8_t> value) {
    std::copy(value.begin(), value.end(), s.Pixel(row, x, value.size()));
}

// Returns the bytes as ints so that a failed comparison prints numbers, not characters. An offset
// of 1 with n = 4 skips the leading X byte. At x = 0, n can also span several one-byte pixels,
// which is how whole grey rows are read.
std::vector<int> PixelOf(AOwnedStrip& s, uint64_t row, uint64_t x, uint64_t n, uint64_t offset = 0) {
    const uint8_t* p = s.Pixel(row, x, n) + offset;
    return std::vector<int>(p, p + (n - offset));
}

// Runs the target format's conversion the way the band converter does.
uint64_t Convert(int sourceLayout, int targetId, AOwnedStrip& source, AOwnedStrip* black, AOwnedStrip* color,
                 uint32_t columnStep = 1) {
    // The source is chosen by layout and the target by id, because they are looked up in different
    // tables: three targets share layout 64.
    ASharedPtr<IRasterFormat> sourceFormat(Factory().CreateFromLayout(static_cast<uint32_t>(sourceLayout)));
    ASharedPtr<IRasterFormat> target(Factory().CreateById(static_cast<F::RasterDataFormat>(targetId)));
    // A plane passed as null keeps a default strip here, which is how a test leaves that plane
    // out. Window and band get the same strip, so the window covers the whole band.
    ARasterStrip windows[2], bands[2];
    if (black)
        windows[kBlackPlane] = bands[kBlackPlane] = black->strip;
    if (color)
        windows[kColorPlane] = bands[kColorPlane] = color->strip;
    APlaneGeometry geometries[2];
    // The step is the distance in source pixels between two output pixels, and both planes use the
    // same one: step 2 takes source columns 0, 2, 4 and so on.
    geometries[kColorPlane].columnStep = geometries[kBlackPlane].columnStep = columnStep;
    return target->Convert(sourceFormat.Get(), source.strip, windows, bands, geometries);
}

// Follows one pixel of each sort through the split. The fourth source byte, W, decides: 0 makes a
// black dot, 255 leaves the colour alone, and a value between takes 255 - W off each colour byte.
TEST(ExtractionTest, RGBWBlackAndGreyMoveBetweenThePlanes) {
    // Row 0: black, grey, white, blue; row 1 all white.
    AOwnedStrip source(4, 2, 4, 8, 255);
    SetPixel(source, 0, 0, {10, 20, 30, 0});
    SetPixel(source, 0, 1, {200, 100, 50, 155});
    SetPixel(source, 0, 3, {0, 0, 255, 255});
    AOwnedStrip color(4, 2, 4, 8, 255, true);
    AOwnedStrip black(4, 2, 1, 1, 0, true);
    EXPECT_EQ(Convert(64, F::RasterFormat_XRGB32_K1, source, &black, &color), 2u);
    // With W = 0 the black goes to the black plane and the colour bytes pass through unchanged.
    EXPECT_EQ(PixelOf(color, 0, 0, 4, 1), (std::vector<int>{10, 20, 30}));
    // W is 155, so 255 - 155 = 100 is taken off: 200 becomes 100, 100 becomes 0, and 50 stops at 0
    // instead of wrapping round.
    EXPECT_EQ(PixelOf(color, 0, 1, 4, 1), (std::vector<int>{100, 0, 0}));
    EXPECT_EQ(PixelOf(color, 0, 2, 4, 1), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(PixelOf(color, 0, 3, 4, 1), (std::vector<int>{0, 0, 255}));
    // One bit per pixel with the leftmost pixel in the highest bit, so the four pixels sit in 0xF0
    // and the first one is 0x80.
    EXPECT_EQ(black.strip.GetRow(0)[0] & 0xF0, 0x80) << "one black dot, at the black pixel only";
    EXPECT_EQ(*black.strip.GetRowFlag(0), 0);
    EXPECT_EQ(*color.strip.GetRowFlag(0), 0);
    // An all-white row: no black, flag 255 on both planes (the colour one from the colour test).
    EXPECT_EQ(black.strip.GetRow(1)[0], 0);
    EXPECT_EQ(*black.strip.GetRowFlag(1), 255);
    EXPECT_EQ(*color.strip.GetRowFlag(1), 255);

    // Into three-byte colour the same.
    AOwnedStrip color3(4, 2, 3, 8, 255, true);
    AOwnedStrip black3(4, 2, 1, 1, 0, true);
    Convert(64, F::RasterFormat_RGB24_K1, source, &black3, &color3);
    // Three-byte colour has no X byte in front, so the pixel is read without an offset.
    EXPECT_EQ(PixelOf(color3, 0, 1, 3), (std::vector<int>{100, 0, 0}));
    EXPECT_EQ(black3.strip.GetRow(0)[0] & 0xF0, 0x80);
}

// Puts the special pixels where a conversion working on blocks of pixels could miss them: 40
// pixels make two runs of sixteen, 0 to 15 and 16 to 31, and a tail from 32 to 39.
TEST(ExtractionTest, GreyIsFoundAnywhereInALongRow) {
    // Grey in the second run of sixteen pixels and in the tail; black at the ends of runs.
    AOwnedStrip source(40, 1, 4, 8, 255);
    SetPixel(source, 0, 21, {100, 100, 100, 200});
    SetPixel(source, 0, 37, {60, 70, 80, 250});
    SetPixel(source, 0, 15, {255, 255, 255, 0});
    SetPixel(source, 0, 16, {255, 255, 255, 0});
    AOwnedStrip color(40, 1, 4, 8, 255, true);
    AOwnedStrip black(40, 1, 1, 1, 0, true);
    Convert(64, F::RasterFormat_XRGB32_K1, source, &black, &color);
    // W is 200, so 55 comes off and 100 becomes 45; at pixel 37 W is 250 and 5 comes off.
    EXPECT_EQ(PixelOf(color, 0, 21, 4, 1), (std::vector<int>{45, 45, 45}));
    EXPECT_EQ(PixelOf(color, 0, 37, 4, 1), (std::vector<int>{55, 65, 75}));
    EXPECT_EQ(PixelOf(color, 0, 20, 4, 1), (std::vector<int>{255, 255, 255}));
    // Pixel 15 is the lowest bit of byte 1 and pixel 16 the highest bit of byte 2, so the two
    // neighbours show up as 0x01 and 0x80.
    EXPECT_EQ(std::vector<int>(black.strip.GetRow(0), black.strip.GetRow(0) + 5),
              (std::vector<int>{0, 0x01, 0x80, 0, 0}));
}

TEST(ExtractionTest, KOneRowKeepsTheBitsPastItsLastPixel) {
    // Ten black pixels from bit offset 0: the second byte's two high bits are written.
    AOwnedStrip source(10, 1, 4, 8, 0);
    for (int x = 0; x < 10; ++x)
        SetPixel(source, 0, static_cast<uint64_t>(x), {255, 255, 255, 0});
    AOwnedStrip color(10, 1, 3, 8, 255);
    AOwnedStrip black(10, 1, 1, 1, 0);
    // Sets bits among the lower six, which lie past the tenth pixel, and leaves the top two at 0
    // so that the conversion has to set them. The result is 0xC0 | 0x15 = 0xD5.
    black.strip.GetRow(0)[1] = 0x15;
    Convert(64, F::RasterFormat_RGB24_K1, source, &black, &color);
    EXPECT_EQ(black.strip.GetRow(0)[0], 0xFF);
    EXPECT_EQ(black.strip.GetRow(0)[1], 0xC0 | 0x15);

    // A window that starts three bits into its byte keeps the margin bits before it.
    AOwnedStrip shifted(16, 1, 1, 1, 0);
    // 0xA0 is 1010 0000, so the three margin bits are 101 and a conversion that cleared or filled
    // them would be noticed.
    shifted.strip.GetRow(0)[0] = 0xA0;
    // After these two calls the window covers bits 3 to 6 counted from the left. They have to come
    // before the strip is copied into the arrays below, because the copies do not follow later
    // changes to it.
    shifted.strip.DropLeftColumns(3, 0);
    shifted.strip.KeepColumns(4, 0);
    AOwnedStrip source4(4, 1, 4, 8, 0);
    for (int x = 0; x < 4; ++x)
        SetPixel(source4, 0, static_cast<uint64_t>(x),
                 {255, 255, 255, static_cast<uint8_t>(x % 2 ? 255 : 0)});
    AOwnedStrip color4(4, 1, 3, 8, 255);
    // The arrays are indexed by plane, black first and colour second.
    ARasterStrip windows[2] = {shifted.strip, color4.strip}, bands[2] = {shifted.strip, color4.strip};
    APlaneGeometry geometries[2];
    ASharedPtr<IRasterFormat> rgbw(Factory().CreateFromLayout(64));
    ASharedPtr<IRasterFormat> target(Factory().CreateById(F::RasterFormat_RGB24_K1));
    target->Convert(rgbw.Get(), source4.strip, windows, bands, geometries);
    // Pixels 0 and 2 are black and fall on bits 3 and 5 from the left, 0x10 and 0x04. With the old
    // margin that makes 0xB4.
    EXPECT_EQ(shifted.bytes[0], 0xA0 | 0x10 | 0x04);
}

// Covers the conversions without a W byte. The first part calls the extraction algorithm directly,
// the others go through the target format.
TEST(ExtractionTest, ColourAndGreyAlgorithms) {
    // RGB24 to K8 (ink amounts): K is the R byte's light turned into ink; a white row gives K 0
    // (paper) and flag 255.
    AOwnedStrip rgb(3, 2, 3, 8, 255);
    SetPixel(rgb, 0, 0, {7, 8, 9});
    SetPixel(rgb, 0, 2, {40, 0, 0});
    AOwnedStrip k8(3, 2, 1, 8, 0, true);
    ASharedPtr<IRasterFormat> rgbLayout(Factory().CreateFromLayout(8));
    ASharedPtr<IRasterFormat> k8Target(Factory().CreateById(F::RasterFormat_K8));
    // The last argument picks the plane, here 0 for black. Null means no algorithm fits the pair,
    // so the result is checked before use and released once the rows are done.
    IExtractionAlgorithm* algorithm =
        AExtractionAlgorithmFactory::Instance().Find(rgbLayout.Get(), k8Target.Get(), 0);
    ASSERT_NE(algorithm, nullptr);
    ARasterStrip windows[2] = {k8.strip, ARasterStrip()};
    APlaneGeometry geometries[2];
    EXPECT_EQ(algorithm->Extract(rgb.strip, windows, geometries, 1), 2u);
    algorithm->Release();
    // 255 - 7 = 248, 255 - 255 = 0 and 255 - 40 = 215; the G and B bytes have no part in it.
    EXPECT_EQ(PixelOf(k8, 0, 0, 3), (std::vector<int>{248, 0, 215}));
    EXPECT_EQ(PixelOf(k8, 1, 0, 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(k8.flagBytes, (std::vector<uint8_t>{0, 255}));

    // 8-bit grey: a row of zeros is blank.
    AOwnedStrip grey(4, 2, 1, 8, 0);
    grey.strip.GetRow(1)[2] = 200;
    // The 0x55 fill proves that a blank row is really written: its pixels must come out as 0, not
    // merely be flagged. In this grey layout the values already are ink amounts, so 200 arrives as
    // 200.
    AOwnedStrip k(4, 2, 1, 8, 0x55, true);
    Convert(2, F::RasterFormat_K8, grey, &k, nullptr);
    EXPECT_EQ(PixelOf(k, 0, 0, 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(PixelOf(k, 1, 0, 4), (std::vector<int>{0, 0, 200, 0}));
    EXPECT_EQ(k.flagBytes, (std::vector<uint8_t>{255, 0}));

    // RGB24 into four-byte colour at column step 2 takes every second pixel into bytes 1-3.
    AOwnedStrip wide(4, 1, 3, 8, 255);
    SetPixel(wide, 0, 0, {1, 2, 3});
    SetPixel(wide, 0, 1, {9, 9, 9});
    SetPixel(wide, 0, 2, {4, 5, 6});
    AOwnedStrip x32(2, 1, 4, 8, 255);
    // Two output pixels at step 2 take source pixels 0 and 2; the 9s of pixel 1 must not appear.
    Convert(8, F::RasterFormat_XRGB32, wide, nullptr, &x32, 2);
    EXPECT_EQ(PixelOf(x32, 0, 0, 4, 1), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(PixelOf(x32, 0, 1, 4, 1), (std::vector<int>{4, 5, 6}));

    // A black target for an RGB48 source finds no algorithm.
    ASharedPtr<IRasterFormat> rgb48(Factory().CreateFromLayout(256));
    EXPECT_EQ(AExtractionAlgorithmFactory::Instance().Find(rgb48.Get(), k8Target.Get(), 0), nullptr);
}

// Every source layout into every target: a white pixel stays paper in both planes and a white row is
// flagged blank, while the source's darkest pixel becomes ink in the black plane; a plane that no
// algorithm fills is paper too. Windows start as garbage, as reused band buffers are.
TEST(ExtractionTest, WhiteNeverBecomesInk) {
    struct ASource {
        int layout;
        // Each layout has its own idea of white: 0 in the first, 255 in the second. The dark RGBW
        // pixel is dark through W alone, so its colour bytes stay white.
        std::vector<uint8_t> white, dark;
    };
    const ASource sources[] = {{kLayoutW8, {0}, {255}},
                               {kLayoutSW8, {255}, {0}},
                               {kLayoutRGB24, {255, 255, 255}, {0, 0, 0}},
                               {kLayoutRGBW32, {255, 255, 255, 255}, {255, 255, 255, 0}}};
    const int targets[] = {F::RasterFormat_K8,    F::RasterFormat_RGB24_K8, F::RasterFormat_RGB24_alt_K8,
                           F::RasterFormat_K1,    F::RasterFormat_RGB24_K1, F::RasterFormat_XRGB32_K1,
                           F::RasterFormat_RGB24, F::RasterFormat_XRGB32,   F::RasterFormat_K2};
    for (const ASource& s : sources) {
        for (int id : targets) {
            SCOPED_TRACE(testing::Message() << "layout " << s.layout << " into format " << id);
            ASharedPtr<IRasterFormat> target(Factory().CreateById(static_cast<F::RasterDataFormat>(id)));
            ASSERT_TRUE(target);
            const uint64_t n = s.white.size();
            // Two rows of two pixels with a single dark one, at row 0, column 1; row 1 is the
            // white row whose flag is checked.
            AOwnedStrip source(2, 2, n, 8);
            SetPixel(source, 0, 0, s.white);
            SetPixel(source, 0, 1, s.dark);
            SetPixel(source, 1, 0, s.white);
            SetPixel(source, 1, 1, s.white);
            const uint64_t blackBits = static_cast<uint64_t>(target->GetBlackBitsPerPixel());
            // Padded formats carry an X byte, so a colour pixel takes 4 bytes; the three colour
            // bytes are always the last ones, hence the offset of colorBytes - 3 in the checks
            // below.
            const uint64_t colorBytes = target->IsColorPadded() ? 4 : 3;
            std::optional<AOwnedStrip> black, color;
            // The black window is eight pixels wide so that even at one bit per pixel it fills a
            // whole byte; the checks look at the first two pixels.
            if (target->HasBlackPlane())
                black.emplace(8, 2, 1, blackBits, 0x5A, true);
            // The alternate K8 format sends a strip of white and black as black only.
            if (target->HasColorPlane() && id != F::RasterFormat_RGB24_alt_K8)
                color.emplace(2, 2, colorBytes, 8, 0x5A, true);
            Convert(s.layout, id, source, black ? &*black : nullptr, color ? &*color : nullptr);
            const uint8_t blackWhite = target->GetBlackWhiteValue();
            if (black) {
                if (blackBits == 8) {
                    EXPECT_EQ(black->strip.GetRow(0)[0], blackWhite);
                    EXPECT_EQ(black->strip.GetRow(1)[0], blackWhite);
                    EXPECT_EQ(black->strip.GetRow(1)[1], blackWhite);
                } else {
                    // `mask` covers the first two pixels and `first` just the first one: 0xC0 and
                    // 0x80 at one bit, 0xF0 and 0xC0 at two bits.
                    const unsigned mask = (0xFFu << (8 - 2 * blackBits)) & 0xFF;
                    const unsigned first = (0xFFu << (8 - blackBits)) & 0xFF;
                    EXPECT_EQ(black->strip.GetRow(0)[0] & first, 0u);
                    EXPECT_EQ(black->strip.GetRow(1)[0] & mask, 0u);
                }
                EXPECT_EQ(*black->strip.GetRowFlag(1), 255);
            }
            if (color) {
                for (uint64_t row = 0; row < 2; ++row)
                    EXPECT_EQ(PixelOf(*color, row, 0, colorBytes, colorBytes - 3),
                              (std::vector<int>{255, 255, 255}))
                        << "row " << row;
                EXPECT_EQ(PixelOf(*color, 1, 1, colorBytes, colorBytes - 3),
                          (std::vector<int>{255, 255, 255}));
                EXPECT_EQ(*color->strip.GetRowFlag(1), 255);
            }
            // Where an algorithm draws black, the dark pixel is ink.
            ASharedPtr<IRasterFormat> sourceFormat(
                Factory().CreateFromLayout(static_cast<uint32_t>(s.layout)));
            // Asked again just to learn whether this pair draws black at all. Where nothing is
            // found, the plane is expected to be paper and the dark pixel is not checked.
            IExtractionAlgorithm* algorithm =
                AExtractionAlgorithmFactory::Instance().Find(sourceFormat.Get(), target.Get(), kBlackPlane);
            if (algorithm && black) {
                algorithm->Release();
                // Full ink is the opposite of the paper value: 255 in K8 and 0 in the alternate
                // format. At fewer bits 0x80 >> blackBits is the top bit of the second pixel, 0x40
                // at one bit and 0x20 at two.
                if (blackBits == 8)
                    EXPECT_EQ(black->strip.GetRow(0)[1], 255 - blackWhite);
                else
                    EXPECT_NE(black->strip.GetRow(0)[0] & (0x80 >> blackBits), 0);
            }
        }
    }
}

TEST(ExtractionTest, WhiteIs255GreyPrintsItsDarkPixels) {
    // CUPS_CSPACE_SW rows (255 white): ink where they are dark, at column step 2 every second pixel.
    AOwnedStrip grey(4, 2, 1, 8, 255);
    grey.strip.GetRow(0)[0] = 0;
    grey.strip.GetRow(0)[2] = 200;
    grey.strip.GetRow(0)[3] = 10;
    AOwnedStrip k(4, 2, 1, 8, 0x55, true);
    Convert(kLayoutSW8, F::RasterFormat_K8, grey, &k, nullptr);
    // Ink is 255 minus the source value: 0 gives 255, 200 gives 55 and 10 gives 245.
    EXPECT_EQ(PixelOf(k, 0, 0, 4), (std::vector<int>{255, 0, 55, 245}));
    EXPECT_EQ(PixelOf(k, 1, 0, 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(k.flagBytes, (std::vector<uint8_t>{0, 255}));
    AOwnedStrip half(2, 2, 1, 8, 0x55, true);
    Convert(kLayoutSW8, F::RasterFormat_K8, grey, &half, nullptr, 2);
    // Step 2 takes columns 0 and 2, so the dark pixel in column 3 leaves no trace.
    EXPECT_EQ(PixelOf(half, 0, 0, 2), (std::vector<int>{255, 55}));
}

TEST(ExtractionTest, WiderTargetsNeverReadPastTheSource) {
    // Windows wider than the source row (column step 2 at an odd ratio) stop at the source's end.
    AOwnedStrip source(5, 1, 4, 8, 0);
    AOwnedStrip color(4, 1, 4, 8, 255);
    // Four output pixels at step 2 would need source columns 0, 2, 4 and 6, but the source ends at
    // 4. The fourth keeps its 255 fill; since the source is all zeros, a write there would show.
    Convert(64, F::RasterFormat_XRGB32_K1, source, nullptr, &color, 2);
    EXPECT_EQ(PixelOf(color, 0, 3, 4, 1), (std::vector<int>{255, 255, 255}));
}

TEST(ExtractionTest, LongRowsFollowTheRuleAtEveryStep) {
    // Rows long enough for the word-at-a-time paths, at column steps 1 and 2, with black, grey and
    // white pixels anywhere, each checked against the rule written out here: a black dot where W is
    // 0; colour R, G and B less 255 - W where 0 < W < 255 (at least 0), else as they are; a black row
    // is blank when every W of the source row is 255, a colour row when every R, G and B is 255 and
    // no pixel it takes is grey.
    std::mt19937 random(5);
    struct ARow {
        const char* what;
        // Called once per pixel while the source is filled. The expected values are later read
        // back from the source, because calling a random row again would give other numbers.
        std::function<std::vector<uint8_t>(uint64_t)> pixel;
    };
    auto pick = [&](uint64_t) {
        // 1 and 254 are the two ends of the grey range, taking 254 and 1 off the colour. 255
        // appears three times so that unchanged pixels are common.
        const uint8_t kinds[] = {0, 255, 255, 255, 128, 1, 254};
        const uint8_t w = kinds[random() % 7];
        return std::vector<uint8_t>{uint8_t(random()), uint8_t(random()), uint8_t(random()), w};
    };
    // 77 is no multiple of sixteen, so each row has a tail. It is also odd, so the last pixel,
    // column 76, is taken at step 2 as well.
    const uint64_t width = 77;
    const ARow rows[] = {
        {"mixed", pick},
        {"white",
         [](uint64_t) {
             return std::vector<uint8_t>{255, 255, 255, 255};
         }},
        {"one grey pixel at the end",
         [&](uint64_t x) {
             return std::vector<uint8_t>{255, 255, 255, uint8_t(x == width - 1 ? 200 : 255)};
         }},
        {"one grey pixel that step 2 takes",
         [](uint64_t x) {
             return std::vector<uint8_t>{255, 255, 255, uint8_t(x == 34 ? 200 : 255)};
         }},
        {"one grey pixel that step 2 passes over",
         [](uint64_t x) {
             // Column 33 is odd, so step 2 never takes it. The black row then still has flag 0,
             // since the whole source row counts there, while the colour row is flagged blank; at
             // step 1 both flags are 0.
             return std::vector<uint8_t>{255, 255, 255, uint8_t(x == 33 ? 200 : 255)};
         }},
        {"black in the first sixteen",
         [](uint64_t x) {
             // At step 2 this pixel is passed over, so no dot is drawn, yet the black row is not
             // flagged blank.
             return std::vector<uint8_t>{255, 255, 255, uint8_t(x == 9 ? 0 : 255)};
         }},
        {"colour only",
         [](uint64_t x) {
             return std::vector<uint8_t>{uint8_t(x), 255, 255, 255};
         }},
    };
    for (uint32_t step : {1u, 2u}) {
        // Rounded up so that a last partial step still gives a pixel: 77 columns at step 2 make
        // 39.
        const uint64_t planeWidth = (width + step - 1) / step;
        AOwnedStrip source(width, std::size(rows), 4, 8, 255);
        for (uint64_t y = 0; y < std::size(rows); ++y)
            for (uint64_t x = 0; x < width; ++x)
                SetPixel(source, y, x, rows[y].pixel(x));
        AOwnedStrip color(planeWidth, std::size(rows), 3, 8, 255, true);
        AOwnedStrip black(planeWidth, std::size(rows), 1, 1, 0, true);
        Convert(64, F::RasterFormat_RGB24_K1, source, &black, &color, step);
        for (uint64_t y = 0; y < std::size(rows); ++y) {
            const std::string where = std::string(rows[y].what) + ", step " + std::to_string(step);
            // The first two look at the whole source row, the third only at the pixels the step
            // takes. Merging the two loops below would lose that difference.
            bool anyW = false, anyRGB = false, sampledGrey = false;
            for (uint64_t x = 0; x < width; ++x) {
                const std::vector<int> p = PixelOf(source, y, x, 4);
                anyW |= p[3] != 255;
                anyRGB |= p[0] != 255 || p[1] != 255 || p[2] != 255;
            }
            for (uint64_t x = 0; x < planeWidth; ++x) {
                const std::vector<int> p = PixelOf(source, y, x * step, 4);
                const int w = p[3];
                // W = 0 gives 0 here, not 255: a black pixel keeps its colour bytes and is drawn
                // by its dot.
                const int k = w > 0 && w < 255 ? 255 - w : 0;
                sampledGrey |= k > 0;
                const std::vector<int> expected{std::max(p[0] - k, 0), std::max(p[1] - k, 0),
                                                std::max(p[2] - k, 0)};
                ASSERT_EQ(PixelOf(color, y, x, 3), expected) << where << ", pixel " << x;
                // Picks the bit counted from the left: pixel 9 is in byte 1, shifted down by 6.
                const bool dot = (black.strip.GetRow(y)[x / 8] >> (7 - x % 8)) & 1;
                ASSERT_EQ(dot, w == 0) << where << ", pixel " << x;
            }
            EXPECT_EQ(*black.strip.GetRowFlag(y), anyW ? 0 : 255) << where;
            EXPECT_EQ(*color.strip.GetRowFlag(y), anyRGB || sampledGrey ? 0 : 255) << where;
        }
    }
}

// The alternate format sends a strip through one plane or the other. IsNeutralStrip tells which,
// and PrepareOutputs empties the window and the band of the plane that is not used.
TEST(AlternateK8Test, NeutralStripsGoOutAsBlackOnly) {
    ASharedPtr<IRasterFormat> alt(Factory().CreateById(F::RasterFormat_RGB24_alt_K8));
    AOwnedStrip neutral(2, 1, 3, 8, 255);
    SetPixel(neutral, 0, 0, {0, 0, 0});
    EXPECT_TRUE(alt->IsNeutralStrip(neutral.strip));
    AOwnedStrip grey(2, 1, 3, 8, 255);
    SetPixel(grey, 0, 1, {128, 128, 128});
    // Equal R, G and B are not enough: one mid-grey pixel makes the strip go out as colour, as
    // neutral here means pure black and white.
    EXPECT_FALSE(alt->IsNeutralStrip(grey.strip));
    // An empty strip does not count as neutral, even though it holds no coloured pixel.
    EXPECT_FALSE(alt->IsNeutralStrip(ARasterStrip()));

    AOwnedStrip color(2, 1, 3, 8, 255), black(2, 1, 1, 8, 255);
    ARasterStrip windows[2] = {black.strip, color.strip}, bands[2] = {black.strip, color.strip};
    alt->PrepareOutputs(neutral.strip, windows, bands);
    EXPECT_TRUE(windows[kColorPlane].IsEmpty());
    EXPECT_TRUE(bands[kColorPlane].IsEmpty());
    EXPECT_FALSE(windows[kBlackPlane].IsEmpty());

    // New arrays are needed because the first call emptied entries in the old ones; the strips
    // they were copied from are still whole.
    ARasterStrip windows2[2] = {black.strip, color.strip}, bands2[2] = {black.strip, color.strip};
    alt->PrepareOutputs(grey.strip, windows2, bands2);
    EXPECT_TRUE(windows2[kBlackPlane].IsEmpty());
    EXPECT_FALSE(windows2[kColorPlane].IsEmpty());
}

} // namespace
