#pragma once
// The CUPS raster that the filter chain writes, handed out page by page and strip by strip.
#include "host/ABuffer.h"
#include "host/AQVString.h"
#include "host/ASharedObject.h"
#include "host/IPageSettings.h"
#include "render/IRasterSource.h"

#include <cups/raster.h>

#include <cstdint>

class ARasterStream : public IRasterSource, public IPageSettings {
public:
    // The size asked of every pipe that carries raster (the chain's own and CUPS's): a page is a
    // hundred megabytes.
    static constexpr int kPipeBytes = 1 << 20;

    ARasterStream(int jobId, int inputDescriptor, bool dumpRaw);
    ~ARasterStream() override;
    ARasterStream(const ARasterStream&) = delete;
    ARasterStream& operator=(const ARasterStream&) = delete;

    // A new shared stream (count 1), or null.
    static ARasterStream* Create(int jobId, int inputDescriptor, bool dumpRaw);

    uint64_t ReadStrip(ARasterStrip& strip, uint64_t maxRows) override;
    IRasterFormat* GetRasterFormat() override { return fRasterFormat.Get(); }
    uint32_t GetWidth() override { return fHeader.cupsWidth; }
    uint32_t GetHeight() override { return fHeader.cupsHeight; }
    bool IsDuplex() override;
    bool IsTumble() override;
    virtual int GetPageNumber() const { return fPageNumber; }

    bool Open();
    bool PeekFirstPage();
    bool NextPage();
    void ClosePageDump();

    const cups_page_header2_t& GetPageHeader() const { return fHeader; }

    // Why the raster failed (a page cut short, a header that lies or cannot be read), once: the
    // text is cleared by taking it. The stream logs none of these itself, so that its user can tell
    // a failure from the end of a cancelled job.
    AQVString TakeFailure();

    // The layout code a header describes (kLayoutNone when none is supported).
    static uint32_t LayoutFromHeader(const cups_page_header2_t& header);
    // The header dump, one line per field, without prefix or newline.
    static void FormatHeaderLines(const cups_page_header2_t& header, int pageNumber,
                                  void (*sink)(void* context, const char* line), void* context);
    // Empty when the header can be read safely; otherwise why not.
    static AQVString CheckHeader(const cups_page_header2_t& header);

private:
    bool ReadPageHeader();
    int ReadHeader();
    void WriteHeaderDump() const;
    static ssize_t ReadInput(void* context, unsigned char* buffer, size_t length);
    // Whether the input is a pipe or socket, which a writer fills a little at a time.
    bool IsPipe();
    static constexpr size_t kPipeBatchBytes = 256 * 1024;
    static constexpr uint64_t kStripRows = 128;
    static constexpr long kPipeFillNanoseconds = 200000;

    cups_raster_t* fRaster = nullptr;
    cups_page_header2_t fHeader;
    int fInputDescriptor;
    int fJobId;
    int fPageNumber = 0;
    ASharedPtr<IRasterFormat> fRasterFormat;
    bool fDumpRaw;
    int fDumpDescriptor = -1;
    uint64_t fRemainingRows = 0;
    ABuffer fStripBuffer;
    int fHeaderResult = -1;
    uint64_t fBytesIn = 0;                     // read from the descriptor so far
    int fInputKind = 0;                        // 0 not known yet, 1 a pipe or socket, 2 anything else
    size_t fPauseBelowBytes = kPipeBatchBytes; // a shorter read from a pipe waits for the writer
    AQVString fFailure;
};
