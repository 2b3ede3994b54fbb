/*
 * Encodes and decodes run-length data as one link of a filter chain. Decode expands its input in
 * two passes of DecodeRuns, the first to measure and the second to fill a buffer of that size, and
 * then hands the result to the rest of the chain. Encode goes the other way: the rest of the chain
 * encodes first, and its output is packed here into literals and repeats closed by an end code.
 */
#include "APDFStreamFilter.h"

#include "AQVException.h"
#include "PDFFilterBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// Length codes below this one mean literals, codes above it mean repeats.
constexpr uint8_t kEndOfData = 128;
constexpr size_t kMaxRun = 128;

// Walks the runs up to the end-of-data code or the end of the input. Without out, only measures.
// Answers the decoded size; a run cut short by the end of the input raises.
size_t DecodeRuns(const uint8_t* in, size_t n, uint8_t* out) {
    size_t written = 0;
    size_t i = 0;
    while (i < n) {
        const uint8_t length = in[i++];
        if (length == kEndOfData)
            break;
        if (length < kEndOfData) {
            // Codes 0 to 127 announce 1 to 128 literal bytes.
            const size_t count = size_t(length) + 1;
            if (n - i < count)
                throw AQVBadParameterException();
            if (out)
                std::memcpy(out + written, in + i, count);
            i += count;
            written += count;
        } else {
            if (i == n)
                throw AQVBadParameterException();
            // Codes 129 to 255 repeat the next byte 128 to 2 times: 254 followed by 'x' gives
            // "xxx".
            const size_t count = 257 - size_t(length);
            if (out)
                std::memset(out + written, in[i], count);
            ++i;
            written += count;
        }
    }
    return written;
}

} // namespace

void PDFRunLengthWriteLiteral(CFMutableDataRef data, const uint8_t* bytes, size_t n) {
    // One length byte cannot express these sizes: 129 bytes would give 128, the end code, and 0
    // would wrap to 255, a repeat.
    if (n == 0 || n > kMaxRun)
        return;
    const uint8_t length = static_cast<uint8_t>(n - 1);
    CFDataAppendBytes(data, &length, 1);
    CFDataAppendBytes(data, bytes, CFIndex(n));
}

bool APDFRunLengthDecodeFilter::MatchesName(std::string_view name) {
    return name == "RunLengthDecode" || name == "RL";
}

const char* APDFRunLengthDecodeFilter::GetName() const {
    return "RunLengthDecode";
}

TPDFCFHolder<CFDataRef> APDFRunLengthDecodeFilter::Encode(const TPDFCFHolder<CFDataRef>& input) {
    const TPDFCFHolder<CFDataRef> data = APDFStreamFilter::Encode(input);
    if (!data)
        throw AQVBadParameterException();
    const uint8_t* in = PDFFilterBytes(data.Get());
    const size_t n = PDFFilterLength(data.Get());
    // At worst one length byte per 128 literal bytes, and the end code.
    const size_t bound = n + n / kMaxRun + 2;
    auto out =
        TPDFCFHolder<CFMutableDataRef>::Adopt(CFDataCreateMutable(kCFAllocatorDefault, CFIndex(bound)));
    if (!out)
        throw AQVInternalException();
    // Counts the bytes meant to be appended, because CFDataAppendBytes reports no failure.
    size_t expected = 0;
    size_t literalStart = 0;
    size_t literalLength = 0;
    auto flushLiteral = [&] {
        if (literalLength == 0)
            return;
        PDFRunLengthWriteLiteral(out.Get(), in + literalStart, literalLength);
        expected += literalLength + 1;
        literalLength = 0;
    };
    size_t i = 0;
    while (i < n) {
        const size_t window = std::min(kMaxRun, n - i);
        size_t run = 1;
        while (run < window && in[i + run] == in[i])
            ++run;
        if (run >= 2) {
            flushLiteral();
            // Runs of 2 to 128 become codes 255 to 129, which never meet the end code. For "aaab"
            // the output is 254 'a', 0 'b', 128.
            const uint8_t code[2] = {static_cast<uint8_t>(257 - run), in[i]};
            CFDataAppendBytes(out.Get(), code, 2);
            expected += 2;
            i += run;
            continue;
        }
        if (literalLength == 0)
            literalStart = i;
        ++literalLength;
        ++i;
        if (literalLength == kMaxRun)
            flushLiteral();
    }
    flushLiteral();
    CFDataAppendBytes(out.Get(), &kEndOfData, 1);
    ++expected;
    // A short buffer means an append could not grow it.
    if (PDFFilterLength(out.Get()) != expected)
        throw AQVInternalException();
    return TPDFCFHolder<CFDataRef>(std::move(out));
}

TPDFCFHolder<CFDataRef> APDFRunLengthDecodeFilter::Decode(const TPDFCFHolder<CFDataRef>& input) {
    if (!input)
        throw AQVBadParameterException();
    const uint8_t* in = PDFFilterBytes(input.Get());
    const size_t n = PDFFilterLength(input.Get());
    // A run cut short raises in this first pass, before a buffer is made.
    auto buffer = PDFMakeFilterBuffer(DecodeRuns(in, n, nullptr));
    DecodeRuns(in, n, CFDataGetMutableBytePtr(buffer.Get()));
    return APDFStreamFilter::Decode(TPDFCFHolder<CFDataRef>(std::move(buffer)));
}
