#pragma once
// What the file headers say: pixel size and resolution, read by the format's own library.

#include <cstddef>
#include <optional>
#include <string>

struct ImageFileMetadata {
    long width = 0;
    long height = 0;
    std::optional<double> dpiWidth;
    std::optional<double> dpiHeight;
    int depth = 0;          // bits per sample; 0 when unknown
    std::string colorModel; // "RGB", "Gray", "CMYK" or empty when unknown
    int orientation = 0;    // the EXIF or TIFF orientation 1 to 8; 0 when the file states none
};

// The orientation (tag 0x0112) of IFD 0 of an EXIF block in TIFF layout ("II*\0" or "MM\0*"
// first); 0 when it is missing, out of range or the block is cut short.
int ExifOrientation(const unsigned char* data, size_t size);

enum class ImageFileFormat { Unknown, PNG, JPEG, TIFF, Other };

// From the file's first bytes; Other when OpenCV has a reader for it; Unknown when the file cannot be
// opened or nothing reads it.
ImageFileFormat DetectImageFileFormat(const std::string& path);

// False when the header cannot be read.
bool ReadImageFileMetadata(const std::string& path, ImageFileFormat format, ImageFileMetadata& out);

// Writes rows (1, 3 or 4 components of 8 bits) as PNG, with pHYs when dpi values are given. False on
// any failure; a partial file is removed.
bool WritePNGFile(const std::string& path, const unsigned char* rows, long width, long height, int components,
                  long bytesPerRow, std::optional<double> dpiWidth, std::optional<double> dpiHeight);
