#include "APDFContentScanner.h"

#include "APDFDictionaryData.h"
#include "APDFReferenceData.h"
#include "AQVException.h"

APDFAutoType<APDFData> APDFContentScanner::ScanValue() {
    if (auto dictionary = APDFDictionaryData::Parse(*this))
        return dictionary;
    if (auto reference = APDFReferenceData::Parse(*this))
        return reference;
    return APDFDataScanner::ScanValue();
}

uint64_t APDFContentScanner::SkipCommentBegin() {
    if (GetLength() < 2)
        return 0;
    return SkipChar('%');
}

APDFContentScanner APDFContentScanner::TakeLastToken(APDFDataProxy& source) {
    const uint8_t* bytes = source.GetBytes();
    uint64_t end = source.GetLength();
    while (end > 0 && IsWhitespace(bytes[end - 1]))
        --end;
    if (end == 0)
        return APDFContentScanner();
    uint64_t begin = end;
    while (begin > 0 && !IsWhitespace(bytes[begin - 1]))
        --begin;
    APDFContentScanner token(bytes + begin, end - begin);
    source.SetRange(bytes, begin);
    return token;
}

APDFContentScanner APDFContentScanner::RequireLastToken(APDFDataProxy& source) {
    APDFContentScanner token = TakeLastToken(source);
    if (token.GetLength() == 0)
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return token;
}
