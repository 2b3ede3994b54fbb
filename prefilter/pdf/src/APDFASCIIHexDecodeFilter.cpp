/*
 * Converts stream bytes to hexadecimal digits and back, reserving a buffer from the input length
 * alone and then cutting it to the count the codec reports.
 */
#include "APDFStreamFilter.h"

#include "AQVException.h"
#include "PDFCodec.h"
#include "PDFFilterBuffer.h"

bool APDFASCIIHexDecodeFilter::MatchesName(std::string_view name) {
    return name == "ASCIIHexDecode" || name == "AHx";
}

const char* APDFASCIIHexDecodeFilter::GetName() const {
    return "ASCIIHexDecode";
}

TPDFCFHolder<CFDataRef> APDFASCIIHexDecodeFilter::Encode(const TPDFCFHolder<CFDataRef>& input) {
    const TPDFCFHolder<CFDataRef> data = APDFStreamFilter::Encode(input);
    if (!data)
        throw AQVBadParameterException();
    const size_t n = PDFFilterLength(data.Get());
    size_t size = 0;
    if (PDFHexEncodedLength(n, &size) != kPDFCodecOK)
        throw AQVBadParameterException();
    auto buffer = PDFMakeFilterBuffer(size);
    // The cut matters even here: bytes 4A 50 reserve 4 digits but give "4A5", as a last low half
    // of 0 is left out.
    if (PDFHexEncode(PDFFilterBytes(data.Get()), n, CFDataGetMutableBytePtr(buffer.Get()), &size) !=
        kPDFCodecOK)
        throw AQVBadParameterException();
    return PDFCutFilterBuffer(std::move(buffer), size);
}

TPDFCFHolder<CFDataRef> APDFASCIIHexDecodeFilter::Decode(const TPDFCFHolder<CFDataRef>& input) {
    // Checked before anything else because this filter reads the input itself before the base
    // class gets a result to pass on.
    if (!input)
        throw AQVBadParameterException();
    const size_t n = PDFFilterLength(input.Get());
    size_t size = 0;
    // White space and ">" count towards this size, so it is an upper bound: "4A 5>" has 5
    // characters and reserves 3 bytes, but decodes to the two bytes 4A 50.
    if (PDFHexDecodedLength(n, &size) != kPDFCodecOK)
        throw AQVBadParameterException();
    auto buffer = PDFMakeFilterBuffer(size);
    if (PDFHexDecode(PDFFilterBytes(input.Get()), n, CFDataGetMutableBytePtr(buffer.Get()), &size) !=
        kPDFCodecOK)
        throw AQVBadParameterException();
    return APDFStreamFilter::Decode(PDFCutFilterBuffer(std::move(buffer), size));
}
