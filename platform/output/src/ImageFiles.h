#pragma once
// Image files as the output manager reads and writes them: a decoded image keeps its sample depth
// (1, 8 or 16 bits), its channels (grey or RGB) and, for a JPEG file, the file's own bytes, so that
// a PDF page can carry them unchanged.

#include <cstdint>
#include <string>
#include <vector>

namespace qv::output {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0; // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha (samples in that order)
    int depth = 8;    // bits per sample stated by the file: 1, 8 or 16; 1-bit samples are held as 0/255
    std::vector<uint8_t> samples; // rows top first; 16-bit samples in host order
    std::vector<uint8_t> jpeg;    // the file's bytes when it is a JPEG of 8-bit grey or RGB samples
    bool hasAlpha() const { return channels == 2 || channels == 4; }
    size_t rowBytes() const { return static_cast<size_t>(width) * channels * (depth == 16 ? 2 : 1); }
};

// The first image of the file; false with a reason when it cannot be decoded.
bool ReadImage(const std::string& path, Image* image, std::string* why);

struct WriteOptions {
    double dpi = 72.0;
    int orientation = 1; // EXIF 1 to 8
    int jpegQuality = 90;
};

// Each writes to a scratch file beside the target and renames it, so a failed write leaves nothing.
bool WritePNG(const std::string& path, const Image& image, const WriteOptions& options, std::string* why);
bool WriteJPEG(const std::string& path, const Image& image, const WriteOptions& options, std::string* why);
bool WriteTIFF(const std::string& path, const Image& image, const WriteOptions& options, std::string* why);

// One page per image, each page sized from its pixels and resolution (turned by its orientation);
// JPEG data is embedded as it is.
struct PDFPage {
    const Image* image = nullptr;
    WriteOptions options;
};
bool WritePDF(const std::string& path, const std::vector<PDFPage>& pages, std::string* why);

} // namespace qv::output
