#pragma once
// Stream filters: each turns a stream's raw bytes into decoded bytes and back, and links to the next
// filter of the stream's chain. For a chain A then B ("Filter" order), decoding gives
// B.decode(A.decode(x)) and encoding A.encode(B.encode(x)).
//
// Failures raise the pre-filter's exceptions: AQVBadParameterException for no input and for broken
// encoded data, AQVInternalException for a buffer that cannot be had, a zlib failure and Flate data
// that inflates past APDFFlateDecodeFilter::kMaxDecodedSize. A failing filter gives no data at all.

#include "APDFShared.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <cstddef>
#include <string_view>

class APDFData;

class APDFStreamFilter : public IPDFSharedBase {
public:
    APDFStreamFilter();
    ~APDFStreamFilter() override;

    // The long name, as written into "Filter" (e.g. "FlateDecode").
    virtual const char* GetName() const = 0;
    virtual APDFAutoType<APDFStreamFilter>& GetNext();
    // Keeps a reference to the next filter and drops the previous one.
    virtual void SetNext(const APDFAutoType<APDFStreamFilter>& next);
    // The base hands the input to the next filter, or answers it unchanged when there is none.
    // Concrete filters let the rest of the chain encode first and then encode its result.
    virtual TPDFCFHolder<CFDataRef> Encode(const TPDFCFHolder<CFDataRef>& input);
    // The base hands the input to the next filter, or answers it unchanged when there is none.
    // Concrete filters decode first and then hand their result to the rest of the chain.
    virtual TPDFCFHolder<CFDataRef> Decode(const TPDFCFHolder<CFDataRef>& input);

    // The decode parameters are only carried (and written back into "DecodeParms"); no filter reads
    // them, so Flate undoes no predictor.
    APDFAutoType<APDFData>& GetDecodeParms();
    void SetDecodeParms(const APDFAutoType<APDFData>& parms);

private:
    APDFAutoType<APDFStreamFilter> fNext;
    APDFAutoType<APDFData> fDecodeParms;
};

// zlib format (RFC 1950). Encodes at compression level 1.
class APDFFlateDecodeFilter : public APDFStreamFilter {
public:
    // Decoded data larger than this fails, so a small stream cannot exhaust memory; the decoder never
    // holds more than this much output.
    static constexpr size_t kMaxDecodedSize = size_t(256) << 20;

    // "FlateDecode" or "Fl".
    static bool MatchesName(std::string_view name);

    const char* GetName() const override;
    TPDFCFHolder<CFDataRef> Encode(const TPDFCFHolder<CFDataRef>& input) override;
    TPDFCFHolder<CFDataRef> Decode(const TPDFCFHolder<CFDataRef>& input) override;
};

// Encodes without opening marker or line breaks, ending with "~>".
class APDFASCII85DecodeFilter : public APDFStreamFilter {
public:
    // "ASCII85Decode" or "A85".
    static bool MatchesName(std::string_view name);

    const char* GetName() const override;
    TPDFCFHolder<CFDataRef> Encode(const TPDFCFHolder<CFDataRef>& input) override;
    TPDFCFHolder<CFDataRef> Decode(const TPDFCFHolder<CFDataRef>& input) override;
};

// Encodes to bare upper-case digits, without ">" or line breaks.
class APDFASCIIHexDecodeFilter : public APDFStreamFilter {
public:
    // "ASCIIHexDecode" or "AHx".
    static bool MatchesName(std::string_view name);

    const char* GetName() const override;
    TPDFCFHolder<CFDataRef> Encode(const TPDFCFHolder<CFDataRef>& input) override;
    TPDFCFHolder<CFDataRef> Decode(const TPDFCFHolder<CFDataRef>& input) override;
};

// Decoding stops at the end-of-data code 128 or at the end of the input; encoding always ends with it.
class APDFRunLengthDecodeFilter : public APDFStreamFilter {
public:
    // "RunLengthDecode" or "RL".
    static bool MatchesName(std::string_view name);

    const char* GetName() const override;
    TPDFCFHolder<CFDataRef> Encode(const TPDFCFHolder<CFDataRef>& input) override;
    TPDFCFHolder<CFDataRef> Decode(const TPDFCFHolder<CFDataRef>& input) override;
};

// JPEG data pass unchanged both ways. It can only be the last filter of a chain.
class APDFDCTDecodeFilter : public APDFStreamFilter {
public:
    // "DCTDecode" or "DCT".
    static bool MatchesName(std::string_view name);

    const char* GetName() const override;
    // Always raises AQVBadParameterException.
    void SetNext(const APDFAutoType<APDFStreamFilter>& next) override;
};

// Appends the length byte n - 1 and then the n literal bytes (n from 1 to 128).
void PDFRunLengthWriteLiteral(CFMutableDataRef data, const uint8_t* bytes, size_t n);
