// Reads the input as a CUPS raster through the raster stream and converts every page into the
// printer's planes, as the page path does.
#include "render/ARasterConverter.h"
#include "render/ARasterFormatFactory.h"
#include "render/ARasterStream.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

class AFuzzInfo : public IRasterConverterInfo {
public:
    explicit AFuzzInfo(IRasterFormat* format) : fFormat(format) {}
    IRasterFormat* GetRasterFormat() override { return fFormat; }
    bool CanSkipWhiteSpace() override { return true; }
    int32_t GetSlope() override { return 0; }
    int32_t GetIntercept() override { return 0; }
    AResolution GetRendererColorResolution() override { return {75, 75}; }
    AResolution GetRendererBlackResolution() override { return {150, 150}; }
    AResolution GetInputResolution() override { return {150, 150}; }
    DCMediaSizeRect GetExtraSkipInfo() override { return {48, 0, 0, 0}; }
    DCMediaSizeRect GetPageRect() override { return {0, 0, 20, 20}; }
    DCMediaSizeRect GetPaperRect() override { return {0, 0, 20, 20}; }
    DCMediaSizeRect GetMediaTypeMargins() override { return {}; }
    DCMediaSizeRect GetOversprayInfo() override { return {12, 12, 12, 12}; }
    bool IsDuplex() override { return true; }
    bool IsTumble() override { return false; }
    int64_t GetBandHeight() override { return 16; }
    int64_t GetBandHeightMultiply() override { return 4; }
    int64_t GetUnpaddingMultiplierForInputBandWidth() override { return 8; }

private:
    IRasterFormat* fFormat;
};

} // namespace

// libcups sizes its line buffers from a page header before it checks the header, so a header that
// claims huge lines makes it allocate (and, under the sanitizer, clear) that much. Such requests get
// null here, which libcups reports as an unreadable header, as it would when memory runs out.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("raster", 0);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return 0;
    }
    {
        ASharedPtr<ARasterStream> stream(ARasterStream::Create(1, fd, false));
        ASharedPtr<IRasterFormat> format(
            ARasterFormatFactory::Instance().CreateById(IRasterFormat::RasterFormat_XRGB32_K1));
        AFuzzInfo info(format.Get());
        ASharedPtr<IRasterConverter> converter(ARasterConverter::Create());
        if (stream && converter && stream->Open()) {
            // A few strips of a few pages: rows are bounded by what a small input can make quickly.
            for (int page = 0; page < 3 && stream->NextPage(); ++page) {
                const cups_page_header2_t& header = stream->GetPageHeader();
                if (static_cast<uint64_t>(header.cupsHeight) * header.cupsBytesPerLine > (16u << 20))
                    break; // valid but large pages only cost time here
                converter->BeginPage(&info, stream.Get());
                for (int strips = 0; strips < 4 && !converter->IsPageComplete(); ++strips)
                    converter->ConvertNextStrip();
                converter->EndPage(true);
                stream->ClosePageDump();
            }
        }
    }
    close(fd);
    return 0;
}
