/*
 * Reads a CUPS raster from a descriptor page by page and hands out its rows in strips. Open comes
 * first, then NextPage for each page, ReadStrip until the page's rows are used up, and
 * ClosePageDump before the next page; PeekFirstPage may load the first header early. libcups pulls
 * its bytes through ReadInput, whose byte count lets ReadHeader tell a clean end from a damaged
 * header. Header, remaining rows and strip buffer are shared by these calls, and problems are kept
 * as text until TakeFailure collects them.
 */
#include "render/ARasterStream.h"

#include "host/DumpFile.h"
#include "host/LogMessage.h"
#include "render/ARasterFormatFactory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Widths and row lengths past these describe no page a printer can take (65536 pixels are 54
// inches at 1200 dpi); such a header lies, and strips of its rows would need absurd buffers.
constexpr uint32_t kMaxRasterWidth = 65536;
// 524288 bytes, which is the widest accepted row at 64 bits per pixel.
constexpr uint32_t kMaxBytesPerLine = kMaxRasterWidth * 8;
// 873 inches at 1200 dpi: far beyond any banner, and a bound on the rows a small raster can claim.
constexpr uint32_t kMaxRasterHeight = 1u << 20;

const char* NameFrom(const char* const* names, size_t count, long value) {
    // The value comes straight from the header, so it is checked against the table before it is
    // used as an index: with four names, 3 finds the last and 4 gives "Undefined".
    if (value < 0 || static_cast<size_t>(value) >= count)
        return "Undefined";
    return names[value];
}

const char* BooleanName(unsigned value) {
    static const char* const names[] = {"FALSE", "TRUE"};
    return NameFrom(names, 2, static_cast<long>(value));
}

// The result may point into scratch, which must therefore live until the name has been used.
const char* ColorSpaceName(unsigned value, char* scratch, size_t size) {
    static const char* const names[] = {
        "CSPACE_W",     "CSPACE_RGB",  "CSPACE_RGBA",   "CSPACE_K",      "CSPACE_CMY",    "CSPACE_YMC",
        "CSPACE_CMYK",  "CSPACE_YMCK", "CSPACE_KCMY",   "CSPACE_KCMYcm", "CSPACE_GMCK",   "CSPACE_GMCS",
        "CSPACE_WHITE", "CSPACE_GOLD", "CSPACE_SILVER", "CSPACE_CIEXYZ", "CSPACE_CIELab", "CSPACE_RGBW"};
    if (value <= 17)
        return names[value];
    if (value >= 19 && value <= 31) {
        std::snprintf(scratch, size, "CSPACE_UNKNOWN_%u", value);
        return scratch;
    }
    if (value >= 32 && value <= 46) {
        // The number is a single hexadecimal digit: 32 gives CSPACE_ICC1 and 46 gives CSPACE_ICCF.
        std::snprintf(scratch, size, "CSPACE_ICC%X", value - 31);
        return scratch;
    }
    return "Undefined";
}

// Header strings come from outside and need not be terminated.
struct AFieldText {
    explicit AFieldText(const char (&field)[64]) {
        size_t length = strnlen(field, sizeof(field));
        std::memcpy(text, field, length);
        text[length] = 0;
    }
    // One byte more than the field, so that a header string filling all 64 bytes still gets its
    // terminator.
    char text[65];
};

// Enumerated header fields hold whatever the raster said; they are read as plain numbers.
template <class T> unsigned Raw(const T& field) {
    // The copy below fills value exactly only while the field is as large as an unsigned; a field
    // of another size must not compile.
    static_assert(sizeof(T) == sizeof(unsigned));
    unsigned value;
    std::memcpy(&value, &field, sizeof(value));
    return value;
}

void LogHeaderLine(void*, const char* line) {
    // The line holds text from the raster, so it is passed as an argument; used as the format, a
    // percent sign in it would be interpreted.
    LogMessage(2, "DEBUG: ", "%s", line);
}

} // namespace

ARasterStream::ARasterStream(int jobId, int inputDescriptor, bool dumpRaw)
    : fInputDescriptor(inputDescriptor), fJobId(jobId), fDumpRaw(dumpRaw), fStripBuffer(128) {
    // With a zeroed header, IsDuplex and IsTumble answer false before any page is read, and
    // ReadStrip finds a row length of 0 and returns no rows.
    std::memset(&fHeader, 0, sizeof(fHeader));
}

ARasterStream::~ARasterStream() {
    // Closes the raster stream only; the input descriptor stays open.
    if (fRaster)
        cupsRasterClose(fRaster);
}

ARasterStream* ARasterStream::Create(int jobId, int inputDescriptor, bool dumpRaw) {
    return ASharedObject<ARasterStream>::Create(jobId, inputDescriptor, dumpRaw);
}

// The read callback for libcups, also called directly by ReadHeader. It returns 0 at the end of
// the input and a negative value on an error, and neither changes fBytesIn.
ssize_t ARasterStream::ReadInput(void* context, unsigned char* buffer, size_t length) {
    auto* stream = static_cast<ARasterStream*>(context);
    ssize_t result;
    do {
        // A signal that interrupts the read is not an error; without the retry it would look to
        // libcups like a broken raster.
        result = ::read(stream->fInputDescriptor, buffer, length);
    } while (result < 0 && errno == EINTR);
    if (result > 0)
        stream->fBytesIn += static_cast<uint64_t>(result);
    // The rasteriser writes a row at a time; taking each row as it comes wakes both processes
    // thousands of times a page. A short read from a pipe that was far from full lets the writer
    // fill it for a moment before the next read takes what it holds.
    if (result > 0 && static_cast<size_t>(result) < length && stream->IsPipe() &&
        static_cast<size_t>(result) < stream->fPauseBelowBytes) {
        const timespec pause{0, kPipeFillNanoseconds};
        nanosleep(&pause, nullptr);
    }
    return result;
}

bool ARasterStream::IsPipe() {
    // The kind is found once and kept: 0 is not yet known, 1 is a pipe or socket, 2 is anything
    // else, including a descriptor that fstat rejects.
    if (fInputKind == 0) {
        struct stat status;
        fInputKind =
            fstat(fInputDescriptor, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
                ? 1
                : 2;
        // Sockets keep this threshold, since the capacity calls below apply to pipes only.
        fPauseBelowBytes = kPipeBatchBytes;
        if (fInputKind == 1 && S_ISFIFO(status.st_mode)) {
            // A pipe from outside the chain (CUPS's own) is 64 KiB unless asked for more, which the
            // system may refuse. A read of half of what the pipe holds means the writer is ahead:
            // pausing then would only slow a fast writer down.
            int capacity = fcntl(fInputDescriptor, F_GETPIPE_SZ);
            // F_SETPIPE_SZ returns the new capacity, or -1 when it is refused; the maximum then
            // keeps the old one.
            if (capacity > 0 && capacity < kPipeBytes)
                capacity = std::max(capacity, fcntl(fInputDescriptor, F_SETPIPE_SZ, kPipeBytes));
            // For a pipe that stays at 65536 bytes the threshold is at most 32768, so a short read
            // of 40000 bytes goes on without a pause.
            if (capacity > 0)
                fPauseBelowBytes = std::min(kPipeBatchBytes, static_cast<size_t>(capacity) / 2);
        }
    }
    return fInputKind == 1;
}

bool ARasterStream::Open() {
    // Reading through our own callback tells a clean end of the raster from a header that fails.
    if (!fRaster) {
        IsPipe(); // a pipe grows before its first read
        fRaster = cupsRasterOpenIO(ReadInput, this, CUPS_RASTER_READ);
    }
    return fRaster != nullptr;
}

// Returns 1 for a header and another value at the end or on a failure. fFailure is set only if the
// input held something that was not a readable header.
int ARasterStream::ReadHeader() {
    if (!fRaster)
        return 0;
    uint64_t before = fBytesIn;
    int result = static_cast<int>(cupsRasterReadHeader2(fRaster, &fHeader));
    if (result != 1) {
        unsigned char probe;
        // Bytes consumed by the failed attempt mean a damaged header. If there were none, one more
        // byte is requested, and getting nothing means a clean end. The probe takes that byte out
        // of the stream, so it must not run while a header can still be read.
        bool moreData = fBytesIn != before || ReadInput(this, &probe, 1) > 0;
        // An earlier message is kept: a page that ended short is the likelier cause of an
        // unreadable header behind it.
        if (moreData && fFailure.IsEmpty())
            fFailure = fPageNumber == 0
                           ? AQVString("The raster's first page header cannot be read")
                           : AQVString::Format(CFSTR("The raster holds a page header that cannot be "
                                                     "read after page %d"),
                                               fPageNumber);
    }
    return result;
}

bool ARasterStream::PeekFirstPage() {
    // The value -1 means that no header has been tried. The result is kept, so repeated peeks read
    // nothing more, and without an open raster it stays at -1 for a later attempt.
    if (fHeaderResult == -1 && fRaster)
        fHeaderResult = ReadHeader();
    return fHeaderResult == 1;
}

bool ARasterStream::ReadPageHeader() {
    // A header loaded by PeekFirstPage is used here for page 1 instead of being read again, which
    // would skip that page. Once fPageNumber is above 0, each call reads a new header.
    if (fPageNumber != 0 || fHeaderResult == -1) {
        if (!fRaster)
            return false;
        fHeaderResult = ReadHeader();
    }
    if (fHeaderResult != 1)
        return false;
    ++fPageNumber;
    // The format is null for a header without a matching layout, such as CMYK. That does not fail
    // the page, so users of fRasterFormat have to test it.
    fRasterFormat.Reset(ARasterFormatFactory::Instance().CreateFromLayout(LayoutFromHeader(fHeader)));
    // Logged before the check, so that the header of a rejected page appears in the log too.
    WriteHeaderDump();
    AQVString problem = CheckHeader(fHeader);
    if (!problem.IsEmpty()) {
        // Rows cannot be found in a raster whose header lies about their size: no page is read.
        fFailure = AQVString::Format(CFSTR("Raster page %d has an unusable header: %@"), fPageNumber,
                                     problem.GetCFString());
        fRasterFormat.Reset();
        fRemainingRows = 0;
        fHeaderResult = 0;
        return false;
    }
    return true;
}

// Headers and rows follow each other in one stream, so the rows of the previous page must have
// been read before this is called; otherwise pixels would be taken for a header.
bool ARasterStream::NextPage() {
    if (!ReadPageHeader())
        return false;
    // This forgets the descriptor without closing it, so ClosePageDump must have run for the page
    // before.
    fDumpDescriptor = -1;
    if (fDumpRaw) {
        char name[128];
        // The last number is the component count: page 2 of job 7 with 4960 by 7016 pixels of 24
        // bits gives "7(2)-4960x7016.3.raw". CheckHeader has already refused 0 bits per colour, so
        // the division has a divisor.
        std::snprintf(name, sizeof(name), "%d(%d)-%dx%d.%d.raw", fJobId, fPageNumber,
                      static_cast<int>(fHeader.cupsWidth), static_cast<int>(fHeader.cupsHeight),
                      static_cast<int>(fHeader.cupsBitsPerPixel / fHeader.cupsBitsPerColor));
        fDumpDescriptor = OpenRawDumpFile(AQVString(name));
    }
    fRemainingRows = fHeader.cupsHeight;
    return true;
}

AQVString ARasterStream::TakeFailure() {
    AQVString failure = fFailure;
    // Emptied so that a message is handed out once and ReadHeader, which does not replace an
    // existing one, can record the next.
    fFailure = AQVString();
    return failure;
}

void ARasterStream::ClosePageDump() {
    if (fDumpDescriptor != -1) {
        ::close(fDumpDescriptor);
        // Marks the dump as closed: a second call does nothing, and ReadStrip writes no more to
        // it.
        fDumpDescriptor = -1;
    }
}

// Reads up to maxRows rows and returns how many complete rows arrived. A page of 300 rows read 128
// at a time gives strips of 128, 128 and 44 rows, marked spFirst, spMiddle and spLast. maxRows
// times the row length must fit in 32 bits, because libcups takes the length as an unsigned; 128
// rows of the longest accepted length make 64 MiB.
uint64_t ARasterStream::ReadStrip(ARasterStrip& strip, uint64_t maxRows) {
    const uint64_t bytesPerLine = fHeader.cupsBytesPerLine;
    const uint64_t height = fHeader.cupsHeight;
    const uint64_t before = fRemainingRows;
    uint64_t rows = before < maxRows ? before : maxRows;
    if (bytesPerLine == 0)
        rows = 0;
    uint64_t wanted = rows * bytesPerLine;
    uint64_t bytesRead = 0;
    if (wanted > 0 && fRaster) {
        // The buffer only grows: a buffer that grows is made anew beside the old one, and the
        // short first strip of every page would otherwise make the next full strip do that.
        // Strips are asked for in up to 128 rows (the first of a page is often a little shorter):
        // the first buffer is made for that many at once.
        if (fStripBuffer.GetLength() < wanted)
            fStripBuffer.SetLength(std::max(wanted, std::min(kStripRows, before) * bytesPerLine), false);
        // If the buffer could not grow, nothing is read, and the page ends below as a short read
        // instead of running past the buffer.
        if (fStripBuffer.GetLength() >= wanted)
            bytesRead =
                cupsRasterReadPixels(fRaster, fStripBuffer.GetMutableBytes(), static_cast<unsigned>(wanted));
    }
    // Only whole rows count: 1250 bytes at 100 bytes per row make 12 rows, and the remaining 50
    // bytes are left out of the strip.
    uint64_t rowsRead = bytesPerLine ? bytesRead / bytesPerLine : 0;
    fRemainingRows -= rowsRead;
    bool shortRead = bytesRead < wanted;
    if (shortRead && before > 0) {
        // The message needs the true number of rows left, so it is built before the counter is set
        // to 0. That reset ends the page, and later calls for it return no rows.
        fFailure = AQVString::Format(CFSTR("Raster page %d ended after %llu of %llu rows"), fPageNumber,
                                     static_cast<unsigned long long>(height - fRemainingRows),
                                     static_cast<unsigned long long>(height));
        fRemainingRows = 0;
    }
    bool last = bytesRead == 0 || shortRead || fRemainingRows == 0;
    StripPosition position;
    // The count from before this read shows whether the strip starts the page. A page that fits
    // into one strip is both first and last and becomes spOnly; so does a page of height 0.
    if (before == height)
        position = last ? spOnly : spFirst;
    else
        position = last ? spLast : spMiddle;

    uint64_t bitsPerColor = fHeader.cupsBitsPerColor;
    strip.Init(fHeader.cupsWidth, rowsRead, bitsPerColor ? fHeader.cupsBitsPerPixel / bitsPerColor : 0,
               bitsPerColor, bytesPerLine);
    strip.position = position;
    // After 128 of 300 rows this is about 42.7. A page cut short reports 100, because its
    // remaining rows have just been set to 0.
    strip.progress =
        height ? static_cast<double>(height - fRemainingRows) / static_cast<double>(height) * 100.0 : 100.0;
    // The strip gets a pointer into fStripBuffer, and the next call reads over the same bytes or
    // replaces the buffer, so rows must be used before then.
    strip.AttachData(rowsRead ? fStripBuffer.GetMutableBytes() : nullptr, 255);

    if (fDumpDescriptor != -1 && bytesRead > 0) {
        // Writes the bytes as they arrived, including a partial last row that the strip leaves
        // out.
        ssize_t written = ::write(fDumpDescriptor, fStripBuffer.GetBytes(), bytesRead);
        (void)written; // a dump that cannot be written does not stop the page
    }
    return rowsRead;
}

uint32_t ARasterStream::LayoutFromHeader(const cups_page_header2_t& header) {
    // The layouts describe pixels whose components lie side by side, so banded and planar rasters
    // get none.
    if (Raw(header.cupsColorOrder) != CUPS_ORDER_CHUNKED)
        return kLayoutNone;
    unsigned bitsPerColor = header.cupsBitsPerColor;
    unsigned bitsPerPixel = header.cupsBitsPerPixel;
    switch (Raw(header.cupsColorSpace)) {
    case CUPS_CSPACE_K:
        // Rows of other depths are not one byte a pixel; read as such they run past their end.
        return bitsPerColor == 8 && bitsPerPixel == 8 ? kLayoutW8 : kLayoutNone;
    // White-based grey needs a layout of its own: in K rows 255 is full black, here it is white,
    // and sharing one layout would print the page inverted.
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
        return bitsPerColor == 8 && bitsPerPixel == 8 ? kLayoutSW8 : kLayoutNone;
    case CUPS_CSPACE_RGB:
        // Both depths have to match. RGB with 8 bits per colour but 32 bits per pixel would shift
        // each pixel after the first if it were read as 24-bit data.
        if (bitsPerColor == 8 && bitsPerPixel == 24)
            return kLayoutRGB24;
        if (bitsPerColor == 16 && bitsPerPixel == 48)
            return kLayoutRGB48;
        return kLayoutNone;
    case CUPS_CSPACE_RGBW:
        if (bitsPerColor == 8 && bitsPerPixel == 32)
            return kLayoutRGBW32;
        if (bitsPerColor == 16 && bitsPerPixel == 64)
            return kLayoutRGBW64;
        return kLayoutNone;
    default:
        return kLayoutNone;
    }
}

// Returns an empty string for a usable header, otherwise a phrase that ReadPageHeader puts into
// its message, as in "Raster page 3 has an unusable header: a width of 0 pixels".
AQVString ARasterStream::CheckHeader(const cups_page_header2_t& header) {
    char text[160];
    unsigned bitsPerColor = header.cupsBitsPerColor;
    unsigned bitsPerPixel = header.cupsBitsPerPixel;
    // This test has to stay first: it rules out 0, by which the next test and later code divide.
    if (bitsPerColor != 1 && bitsPerColor != 2 && bitsPerColor != 4 && bitsPerColor != 8 &&
        bitsPerColor != 16) {
        std::snprintf(text, sizeof(text), "%u bits per colour", bitsPerColor);
        return AQVString(text);
    }
    if (bitsPerPixel == 0 || bitsPerPixel > 240 || bitsPerPixel % bitsPerColor != 0) {
        std::snprintf(text, sizeof(text), "%u bits per pixel with %u bits per colour", bitsPerPixel,
                      bitsPerColor);
        return AQVString(text);
    }
    if (header.cupsWidth == 0 || header.cupsWidth > kMaxRasterWidth) {
        std::snprintf(text, sizeof(text), "a width of %u pixels", header.cupsWidth);
        return AQVString(text);
    }
    // A height of 0 is accepted; ReadStrip then returns a single empty strip.
    if (header.cupsHeight > kMaxRasterHeight) {
        std::snprintf(text, sizeof(text), "a height of %u rows", header.cupsHeight);
        return AQVString(text);
    }
    // Rounded up to whole bytes: 1001 pixels of 1 bit need 126 bytes.
    uint64_t packed = (static_cast<uint64_t>(header.cupsWidth) * bitsPerPixel + 7) / 8;
    // The exact length is demanded of chunky rows only. In the other orders a line does not hold
    // complete pixels, so just the limits apply.
    bool chunky = Raw(header.cupsColorOrder) == CUPS_ORDER_CHUNKED;
    if (header.cupsBytesPerLine == 0 || header.cupsBytesPerLine > kMaxBytesPerLine ||
        (chunky && header.cupsBytesPerLine != packed)) {
        std::snprintf(text, sizeof(text), "%u bytes per line for %u pixels of %u bits",
                      header.cupsBytesPerLine, header.cupsWidth, bitsPerPixel);
        return AQVString(text);
    }
    return AQVString();
}

void ARasterStream::WriteHeaderDump() const {
    // LogHeaderLine ignores its context, so none is passed.
    FormatHeaderLines(fHeader, fPageNumber, LogHeaderLine, nullptr);
}

// Calls sink once per line, in a fixed order. The lines share one buffer, so a sink that keeps a
// line has to copy it before returning.
void ARasterStream::FormatHeaderLines(const cups_page_header2_t& h, int pageNumber,
                                      void (*sink)(void* context, const char* line), void* context) {
    static const char* const advance[] = {"ADVANCE_NONE", "ADVANCE_FILE", "ADVANCE_JOB", "ADVANCE_SET",
                                          "ADVANCE_PAGE"};
    static const char* const cut[] = {"CUT_NONE", "CUT_FILE", "CUT_JOB", "CUT_SET", "CUT_PAGE"};
    static const char* const orientation[] = {"ORIENT_0", "ORIENT_90", "ORIENT_180", "ORIENT_270"};
    static const char* const jog[] = {"JOG_NONE", "JOG_FILE", "JOG_JOB", "JOG_SET"};
    static const char* const edge[] = {"EDGE_TOP", "EDGE_RIGHT", "EDGE_BOTTOM", "EDGE_LEFT"};
    char line[256];
    char scratch[32];
    // Lines that outgrow the buffer are cut by snprintf, not written past its end.
    auto emit = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof(line), format, values...);
        sink(context, line);
    };
    auto text = [&](const char* format, const char* value) {
        std::snprintf(line, sizeof(line), format, value);
        sink(context, line);
    };
    emit("Page Number:      %d", pageNumber);
    emit("Copies:           %ud", h.NumCopies);
    // The temporary AFieldText lives until the call returns, and by then the line has been
    // formatted and delivered.
    text("Media Class:      %s", AFieldText(h.MediaClass).text);
    text("Media Color:      %s", AFieldText(h.MediaColor).text);
    text("Media Type:       %s", AFieldText(h.MediaType).text);
    text("Media Size:       %s", AFieldText(h.cupsPageSizeName).text);
    text("Output Type:      %s", AFieldText(h.OutputType).text);
    text("Marker Type:      %s", AFieldText(h.cupsMarkerType).text);
    text("Rendering Intent: %s", AFieldText(h.cupsRenderingIntent).text);
    emit("Advance Distance: %ud (pt)", h.AdvanceDistance);
    // Enumerated fields pass through Raw and a checked name table, so a value outside the table
    // prints "Undefined".
    text("Advance Media:    %s", NameFrom(advance, 5, static_cast<long>(Raw(h.AdvanceMedia))));
    text("Collate:          %s", BooleanName(Raw(h.Collate)));
    text("Cut Media:        %s", NameFrom(cut, 5, static_cast<long>(Raw(h.CutMedia))));
    text("Duplex:           %s", BooleanName(Raw(h.Duplex)));
    text("Tumble:           %s", BooleanName(Raw(h.Tumble)));
    text("Orientation:      %s", NameFrom(orientation, 4, static_cast<long>(Raw(h.Orientation))));
    emit("HW Resolution:    %udx%ud (dpi)", h.HWResolution[0], h.HWResolution[1]);
    emit("Borderless Scale: %f", static_cast<double>(h.cupsBorderlessScalingFactor));
    emit("Page Size:        %udx%ud (pt)", h.PageSize[0], h.PageSize[1]);
    // The same size again from the floating-point fields, which can hold fractions of a point that
    // the integer fields above cannot.
    emit("Page Size:        %fx%f (pt)", static_cast<double>(h.cupsPageSize[0]),
         static_cast<double>(h.cupsPageSize[1]));
    emit("Margins:          (%ud, %ud) - (..., ...)", h.Margins[0], h.Margins[1]);
    emit("Imaging BBox:     (%ud, %ud) - (%ud, %ud)", h.ImagingBoundingBox[0], h.ImagingBoundingBox[1],
         h.ImagingBoundingBox[2], h.ImagingBoundingBox[3]);
    emit("Imaging BBox:     (%f, %f) - (%f, %f)", static_cast<double>(h.cupsImagingBBox[0]),
         static_cast<double>(h.cupsImagingBBox[1]), static_cast<double>(h.cupsImagingBBox[2]),
         static_cast<double>(h.cupsImagingBBox[3]));
    text("Insert Sheet:     %s", BooleanName(Raw(h.InsertSheet)));
    text("Jog:              %s", NameFrom(jog, 4, static_cast<long>(Raw(h.Jog))));
    text("Leading Edge:     %s", NameFrom(edge, 4, static_cast<long>(Raw(h.LeadingEdge))));
    text("Manual Feed:      %s", BooleanName(Raw(h.ManualFeed)));
    emit("Media Position:   %ud", h.MediaPosition);
    emit("Media Weigth:     %ud (g/m^2)", h.MediaWeight);
    text("Mirror Print:     %s", BooleanName(Raw(h.MirrorPrint)));
    text("Negative Print:   %s", BooleanName(Raw(h.NegativePrint)));
    text("Face Up:          %s", BooleanName(Raw(h.OutputFaceUp)));
    text("Separations:      %s", BooleanName(Raw(h.Separations)));
    text("Tray Switch:      %s", BooleanName(Raw(h.TraySwitch)));
    emit("cupsWidth:        %ud", h.cupsWidth);
    emit("cupsHeight:       %ud", h.cupsHeight);
    emit("cupsMediaType:    %ud", h.cupsMediaType);
    emit("cupsNumColors:    %ud", h.cupsNumColors);
    emit("cupsBitsPerColor: %ud", h.cupsBitsPerColor);
    emit("cupsBitsPerPixel: %ud", h.cupsBitsPerPixel);
    emit("cupsBytesPerLine: %ud", h.cupsBytesPerLine);
    emit("cupsColorOrder:   %ud", Raw(h.cupsColorOrder));
    // scratch belongs to this function, so a name built in it is still valid when the line is
    // formatted.
    text("cupsColorSpace:   %s", ColorSpaceName(Raw(h.cupsColorSpace), scratch, sizeof(scratch)));
    emit("cupsCompression:  %ud", h.cupsCompression);
    emit("cupsRowCount:     %ud", h.cupsRowCount);
    emit("cupsRowFeed:      %ud", h.cupsRowFeed);
    emit("cupsRowStep:      %ud", h.cupsRowStep);
}

bool ARasterStream::IsDuplex() {
    // Only the exact value 1 counts; other non-zero values are treated as false. fHeader is
    // already filled after a successful PeekFirstPage, so this can be asked before NextPage.
    return Raw(fHeader.Duplex) == 1;
}

bool ARasterStream::IsTumble() {
    return Raw(fHeader.Tumble) == 1;
}
