#pragma once
// Shared pieces of the raster path tests: a small PDF, rasters made by the system's rasteriser,
// synthetic rasters, and a converter info whose answers a test sets.
#include "render/IRasterConverterInfo.h"

#include <qv_config.h>

#include <cups/raster.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace rastertest {

// A folder for this test process, removed when it ends.
inline std::string TempDir() {
    struct AFolder {
        AFolder() {
            char pattern[] = "/tmp/render_raster_XXXXXX";
            const char* made = mkdtemp(pattern);
            path = made ? made : "";
        }
        ~AFolder() {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };
    static AFolder folder;
    return folder.path.empty() ? "/tmp" : folder.path;
}

inline std::string DataDir() {
    const char* data = std::getenv("QV_TEST_DATA");
    return data ? data : QV_SOURCE_DIR "/tests/data";
}

// A one-page Letter PDF: a black and a blue rectangle, 144 x 72 pt each, side by side at y 600.
inline std::string WriteSamplePdf() {
    std::string path = TempDir() + "/sample.pdf";
    const std::string content = "0 0 0 rg 72 600 144 72 re f\n0 0 1 rg 300 600 144 72 re f\n";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return "";
    std::fwrite(pdf.data(), 1, pdf.size(), file);
    std::fclose(file);
    return path;
}

// The sample PPD with a 150-dpi choice for small test pages, optionally with the Gray choice giving
// 8-bit K instead of sGray.
inline std::string SamplePpd(bool grayAsK) {
    std::string source = DataDir() + "/ppd/qv-sample-4200.ppd";
    std::string path = TempDir() + (grayAsK ? "/sample-k.ppd" : "/sample-150.ppd");
    FILE* in = std::fopen(source.c_str(), "rb");
    if (!in)
        return "";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
        text.append(buffer, n);
    std::fclose(in);
    const std::string resolutions = "*DefaultResolution: 600x600dpi\n";
    size_t at = text.find(resolutions);
    if (at == std::string::npos)
        return "";
    text.insert(at + resolutions.size(),
                "*Resolution 150x150dpi/150 DPI: \"<</HWResolution[150 150]>>setpagedevice\"\n");
    const std::string from = "/cupsColorSpace 18/";
    at = text.find(from);
    if (grayAsK && at != std::string::npos)
        text.replace(at, from.size(), "/cupsColorSpace 3/");
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return "";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return path;
}

// Runs the system rasteriser the way CUPS runs a filter; answers the raster file, or "" on failure.
inline std::string RunPdfToRaster(const std::string& pdf, const std::string& options, const std::string& ppd,
                                  const std::string& name) {
    std::string output = TempDir() + "/" + name + ".ras";
    std::string log = TempDir() + "/" + name + ".log";
    pid_t child = fork();
    if (child == 0) {
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0)
            _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        setenv("PPD", ppd.c_str(), 1);
        execl(QV_PDFTORASTER_PATH, QV_PDFTORASTER_PATH, "1", "user", "title", "1", options.c_str(),
              pdf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    return output;
}

// A raster written through libcupsimage: each page a header and the rows the row function makes.
inline bool
WriteRaster(const std::string& path, const std::vector<cups_page_header2_t>& headers,
            const std::function<void(unsigned page, unsigned row, unsigned char* bytes)>& rowBytes,
            cups_mode_t mode = CUPS_RASTER_WRITE) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    cups_raster_t* raster = cupsRasterOpen(fd, mode);
    bool ok = raster != nullptr;
    for (unsigned page = 0; ok && page < headers.size(); ++page) {
        cups_page_header2_t header = headers[page];
        ok = cupsRasterWriteHeader2(raster, &header) == 1;
        std::vector<unsigned char> row(header.cupsBytesPerLine);
        for (unsigned y = 0; ok && y < header.cupsHeight; ++y) {
            rowBytes(page, y, row.data());
            ok =
                cupsRasterWritePixels(raster, row.data(), header.cupsBytesPerLine) == header.cupsBytesPerLine;
        }
    }
    if (raster)
        cupsRasterClose(raster);
    close(fd);
    return ok;
}

inline cups_page_header2_t MakeHeader(unsigned width, unsigned height, cups_cspace_t space,
                                      unsigned bitsPerColor, unsigned components) {
    cups_page_header2_t header;
    std::memset(&header, 0, sizeof(header));
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsColorSpace = space;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsBitsPerColor = bitsPerColor;
    header.cupsBitsPerPixel = bitsPerColor * components;
    header.cupsBytesPerLine = (width * header.cupsBitsPerPixel + 7) / 8;
    header.cupsNumColors = components;
    header.HWResolution[0] = header.HWResolution[1] = 150;
    header.NumCopies = 1;
    return header;
}

// Writes bytes as given: the uncompressed raster sync word, then the header and data verbatim.
inline bool WriteRawRaster(const std::string& path, const cups_page_header2_t& header, size_t dataBytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // The uncompressed sync word "RaS3" as the reader takes it: a number in the machine's own order
    // (its bytes in file order would read as the other byte order and swap every field).
    const uint32_t sync = 0x52615333;
    std::fwrite(&sync, 1, sizeof sync, file);
    std::fwrite(&header, 1, sizeof(header), file);
    std::vector<unsigned char> data(dataBytes, 0x80);
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
    return true;
}

// Every answer is a field a test sets.
class AFakeConverterInfo : public IRasterConverterInfo {
public:
    IRasterFormat* GetRasterFormat() override { return format; }
    bool CanSkipWhiteSpace() override { return skipWhite; }
    int32_t GetSlope() override { return 0; }
    int32_t GetIntercept() override { return 0; }
    AResolution GetRendererColorResolution() override { return color; }
    AResolution GetRendererBlackResolution() override { return black; }
    AResolution GetInputResolution() override { return input; }
    DCMediaSizeRect GetExtraSkipInfo() override { return extraSkip; }
    DCMediaSizeRect GetPageRect() override { return page; }
    DCMediaSizeRect GetPaperRect() override { return paper; }
    DCMediaSizeRect GetMediaTypeMargins() override { return margins; }
    DCMediaSizeRect GetOversprayInfo() override { return overspray; }
    bool IsDuplex() override { return duplex; }
    bool IsTumble() override { return tumble; }
    int64_t GetBandHeight() override { return bandHeight; }
    int64_t GetBandHeightMultiply() override { return bandMultiple; }
    int64_t GetUnpaddingMultiplierForInputBandWidth() override { return unpadding; }

    IRasterFormat* format = nullptr;
    bool skipWhite = true;
    AResolution color{150, 150}, black{150, 150}, input{150, 150};
    DCMediaSizeRect extraSkip{}, page{0, 0, 792, 612}, paper{0, 0, 792, 612}, margins{}, overspray{};
    bool duplex = false, tumble = false;
    int64_t bandHeight = 64, bandMultiple = 8, unpadding = 1;
};

} // namespace rastertest
