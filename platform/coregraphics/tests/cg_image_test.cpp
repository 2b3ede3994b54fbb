// Bitmap images: sizes, bytes, counting.

#include <coregraphics/CGImage.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CGImage, KeepsACopyOfItsRows) {
    // Each row holds 6 bytes of pixels and 2 of padding, so the second row starts at index 8.
    std::vector<UInt8> rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}; // 2 x 2 RGB, stride 8
    CGImageRef image = QVCGImageCreateWithBytes(2, 2, 3, 8, rows.data());
    ASSERT_NE(image, nullptr);
    // Changing the caller's buffer must not reach the image, whose first byte is still expected to
    // be 1.
    rows[0] = 99;
    EXPECT_EQ(CGImageGetWidth(image), 2u);
    EXPECT_EQ(CGImageGetHeight(image), 2u);
    EXPECT_EQ(CGImageGetBitsPerComponent(image), 8u);
    EXPECT_EQ(CGImageGetBitsPerPixel(image), 24u);
    EXPECT_EQ(CGImageGetBytesPerRow(image), 8u);
    EXPECT_EQ(QVCGImageGetBytes(image)[0], 1);
    // Index 13 is 8 + 5, the last component of the second pixel in the second row.
    EXPECT_EQ(QVCGImageGetBytes(image)[13], 12);
    EXPECT_EQ(CFGetTypeID(image), CGImageGetTypeID());
    // Retain returns the same image and raises the count to 2, which is why two releases follow.
    EXPECT_EQ(CGImageRetain(image), image);
    EXPECT_EQ(CFGetRetainCount(image), 2);
    CGImageRelease(image);
    CGImageRelease(image);
}

TEST(CGImage, RefusesSizesThatDoNotFit) {
    // One byte is enough because these sizes have to be refused before any pixels are read.
    UInt8 byte = 0;
    struct Case {
        size_t width, height, components, bytesPerRow;
    } cases[] = {
        {0, 1, 1, 1},            // no columns
        {1, 0, 1, 1},            // no rows
        {4, 1, 3, 11},           // row shorter than its pixels
        {1, 1, 2, 2},            // grey with alpha is not held
        {SIZE_MAX / 2, 1, 3, 1}, // overflowing row
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVCGImageCreateWithBytes(c.width, c.height, c.components, c.bytesPerRow, &byte), nullptr)
            << c.width << "x" << c.height << "x" << c.components;
    }
    EXPECT_EQ(QVCGImageCreateWithBytes(1, 1, 1, 1, nullptr), nullptr);
    EXPECT_EQ(CGImageGetWidth(nullptr), 0u);
    EXPECT_EQ(QVCGImageGetBytes(nullptr), nullptr);
}

} // namespace
