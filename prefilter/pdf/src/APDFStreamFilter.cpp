/*
 * Links stream filters into a chain. The base Encode and Decode only pass the input to the next
 * filter, or return it at the end. APDFRunLengthDecodeFilter calls them after its own decoding but
 * before its own encoding; with such filters A and then B, decoding runs A, B and encoding runs B,
 * A.
 */
#include "APDFStreamFilter.h"

#include "APDFData.h"
#include "AQVException.h"

APDFStreamFilter::APDFStreamFilter() = default;

APDFStreamFilter::~APDFStreamFilter() = default;

APDFAutoType<APDFStreamFilter>& APDFStreamFilter::GetNext() {
    return fNext;
}

void APDFStreamFilter::SetNext(const APDFAutoType<APDFStreamFilter>& next) {
    fNext = next;
}

TPDFCFHolder<CFDataRef> APDFStreamFilter::Encode(const TPDFCFHolder<CFDataRef>& input) {
    if (fNext)
        return fNext->Encode(input);
    return input;
}

TPDFCFHolder<CFDataRef> APDFStreamFilter::Decode(const TPDFCFHolder<CFDataRef>& input) {
    if (fNext)
        return fNext->Decode(input);
    return input;
}

APDFAutoType<APDFData>& APDFStreamFilter::GetDecodeParms() {
    return fDecodeParms;
}

void APDFStreamFilter::SetDecodeParms(const APDFAutoType<APDFData>& parms) {
    fDecodeParms = parms;
}

bool APDFDCTDecodeFilter::MatchesName(std::string_view name) {
    return name == "DCTDecode" || name == "DCT";
}

const char* APDFDCTDecodeFilter::GetName() const {
    return "DCTDecode";
}

// This filter must be the last of its chain; even an empty successor raises.
void APDFDCTDecodeFilter::SetNext(const APDFAutoType<APDFStreamFilter>&) {
    throw AQVBadParameterException();
}
