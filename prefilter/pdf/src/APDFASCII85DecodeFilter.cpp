/*
 * Converts stream bytes to ASCII85 text and back in two codec calls: one gives a size to reserve,
 * the other fills a buffer of that size. The variable size goes in as the capacity and comes back
 * as the bytes written, so the buffer is cut to it before it leaves.
 */
#include "APDFStreamFilter.h"

#include "AQVException.h"
#include "PDFCodec.h"
#include "PDFFilterBuffer.h"

bool APDFASCII85DecodeFilter::MatchesName(std::string_view name) {
    return name == "ASCII85Decode" || name == "A85";
}

const char* APDFASCII85DecodeFilter::GetName() const {
    return "ASCII85Decode";
}

TPDFCFHolder<CFDataRef> APDFASCII85DecodeFilter::Encode(const TPDFCFHolder<CFDataRef>& input) {
    const TPDFCFHolder<CFDataRef> data = APDFStreamFilter::Encode(input);
    // One check covers an empty input too, since without a next filter the base answers the input
    // itself.
    if (!data)
        throw AQVBadParameterException();
    const size_t n = PDFFilterLength(data.Get());
    size_t size = 0;
    // Five bytes reserve ((5 + 3) / 4) * 5 + 2 = 12; unless the first four are all zero, 5 + 2
    // digits and "~>" fill 9.
    if (PDFASCII85EncodedLength(n, &size) != kPDFCodecOK)
        throw AQVBadParameterException();
    auto buffer = PDFMakeFilterBuffer(size);
    if (PDFASCII85Encode(PDFFilterBytes(data.Get()), n, CFDataGetMutableBytePtr(buffer.Get()), &size) !=
        kPDFCodecOK)
        throw AQVBadParameterException();
    return PDFCutFilterBuffer(std::move(buffer), size);
}

TPDFCFHolder<CFDataRef> APDFASCII85DecodeFilter::Decode(const TPDFCFHolder<CFDataRef>& input) {
    if (!input)
        throw AQVBadParameterException();
    const uint8_t* bytes = PDFFilterBytes(input.Get());
    const size_t n = PDFFilterLength(input.Get());
    size_t size = 0;
    // This call reads the bytes too, so a stray "~" fails before a buffer is made.
    if (PDFASCII85DecodedLength(bytes, n, &size) != kPDFCodecOK)
        throw AQVBadParameterException();
    auto buffer = PDFMakeFilterBuffer(size);
    if (PDFASCII85Decode(bytes, n, CFDataGetMutableBytePtr(buffer.Get()), &size) != kPDFCodecOK)
        throw AQVBadParameterException();
    return APDFStreamFilter::Decode(PDFCutFilterBuffer(std::move(buffer), size));
}
