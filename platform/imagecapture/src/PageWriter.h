#pragma once
// Scanned pages as files: PNG (1, 8 or 16 bits, grey or RGB) and JPEG (8 bits), each with its
// resolution and its EXIF orientation.

#include <string>
#include <vector>

namespace qv::ic {

struct PageImage {
    int width = 0;
    int lines = 0;
    int bytesPerLine = 0;
    int depth = 8;    // bits per sample; SANE's 1-bit samples are 1 for black
    int channels = 1; // 1 grey, 3 RGB
    unsigned resolution = 0;
    int orientation = 1;
    const std::vector<unsigned char>* data = nullptr; // SANE's rows (16-bit samples in host order)
};

// Each file is written under a scratch name of mode 0600 beside it and then takes its name, which
// must be free: an existing file is never replaced (false, with why).
bool WritePNG(const std::string& path, const PageImage& page, std::string* why);
bool WriteJPEG(const std::string& path, const PageImage& page, std::string* why);

} // namespace qv::ic
