#include "APDFStreamFilter.h"

#include "AQVException.h"
#include "PDFFilterBuffer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// zlib counts in 32-bit units; longer buffers are fed in slices.
constexpr size_t kMaxSlice = std::numeric_limits<uInt>::max();

struct Inflater {
    z_stream stream{};
    bool ready = false;

    Inflater() { ready = inflateInit(&stream) == Z_OK; }
    ~Inflater() {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

enum class InflateResult { kDone, kOutputFull, kFailed };

// Inflates from the stream's current state into out[0, capacity), feeding the rest of the input
// [in + *consumed, in + n). Stops at the end of the zlib stream, when out is full and more output is
// due, or on an error (truncated input included). *produced counts the bytes written.
InflateResult InflateInto(z_stream& z, const uint8_t* in, size_t n, size_t* consumed, uint8_t* out,
                          size_t capacity, size_t* produced) {
    *produced = 0;
    for (;;) {
        const size_t inSlice = std::min(n - *consumed, kMaxSlice);
        const size_t outSlice = std::min(capacity - *produced, kMaxSlice);
        z.next_in = const_cast<Bytef*>(in + *consumed);
        z.avail_in = uInt(inSlice);
        z.next_out = out + *produced;
        z.avail_out = uInt(outSlice);
        const int result = inflate(&z, Z_NO_FLUSH);
        *consumed += inSlice - z.avail_in;
        *produced += outSlice - z.avail_out;
        if (result == Z_STREAM_END)
            return InflateResult::kDone;
        // Z_OK always means progress, so this loop ends.
        if (result == Z_OK)
            continue;
        // No progress: either the output is full or the input ended before the stream did.
        if (result == Z_BUF_ERROR && *produced == capacity)
            return InflateResult::kOutputFull;
        return InflateResult::kFailed;
    }
}

TPDFCFHolder<CFDataRef> WrapBuffer(MallocBuffer buffer, size_t length) {
    if (length == 0)
        return TPDFCFHolder<CFDataRef>::Adopt(CFDataCreate(kCFAllocatorDefault, nullptr, 0));
    // The data frees the bytes with free().
    auto data = TPDFCFHolder<CFDataRef>::Adopt(
        CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, buffer.get(), CFIndex(length), kCFAllocatorMalloc));
    if (data)
        buffer.release();
    return data;
}

// One zlib stream inflated into one buffer, never holding more than limit bytes of output. The first
// buffer is ten times the input. When the data do not fit, that buffer is dropped, the rest of the
// stream is only counted, and the stream is inflated again into a buffer of its exact size: at no
// time is there more output memory than the larger of the first buffer and the decoded size.
TPDFCFHolder<CFDataRef> Inflate(const uint8_t* in, size_t n, size_t limit) {
    size_t capacity = n > limit / 10 ? limit : std::max<size_t>(n * 10, 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        MallocBuffer buffer(static_cast<uint8_t*>(std::malloc(capacity)));
        if (!buffer)
            throw AQVInternalException();
        Inflater inflater;
        if (!inflater.ready)
            throw AQVInternalException();
        size_t consumed = 0;
        size_t produced = 0;
        InflateResult result =
            InflateInto(inflater.stream, in, n, &consumed, buffer.get(), capacity, &produced);
        if (result == InflateResult::kDone) {
            if (produced != 0 && produced < capacity) {
                if (auto* shrunk = static_cast<uint8_t*>(std::realloc(buffer.get(), produced))) {
                    (void)buffer.release();
                    buffer.reset(shrunk);
                }
            }
            auto data = WrapBuffer(std::move(buffer), produced);
            if (!data)
                throw AQVInternalException();
            return data;
        }
        if (result == InflateResult::kFailed || attempt != 0)
            throw AQVInternalException();
        buffer.reset();
        // Count the rest through a small scratch buffer.
        uint8_t scratch[64 * 1024];
        size_t total = produced;
        do {
            result = InflateInto(inflater.stream, in, n, &consumed, scratch, sizeof scratch, &produced);
            total += produced;
            if (total > limit || result == InflateResult::kFailed)
                throw AQVInternalException();
        } while (result != InflateResult::kDone);
        capacity = total;
    }
    throw AQVInternalException();
}

} // namespace

bool APDFFlateDecodeFilter::MatchesName(std::string_view name) {
    return name == "FlateDecode" || name == "Fl";
}

const char* APDFFlateDecodeFilter::GetName() const {
    return "FlateDecode";
}

TPDFCFHolder<CFDataRef> APDFFlateDecodeFilter::Encode(const TPDFCFHolder<CFDataRef>& input) {
    const TPDFCFHolder<CFDataRef> data = APDFStreamFilter::Encode(input);
    if (!data)
        throw AQVBadParameterException();
    const size_t n = PDFFilterLength(data.Get());
    // compressBound always suffices, so a Z_BUF_ERROR cannot happen here.
    uLongf size = compressBound(uLong(n));
    auto buffer = PDFMakeFilterBuffer(size);
    const uint8_t* bytes = PDFFilterBytes(data.Get());
    static const uint8_t kNothing = 0;
    if (compress2(CFDataGetMutableBytePtr(buffer.Get()), &size, bytes ? bytes : &kNothing, uLong(n), 1) !=
        Z_OK)
        throw AQVInternalException();
    return PDFCutFilterBuffer(std::move(buffer), size);
}

TPDFCFHolder<CFDataRef> APDFFlateDecodeFilter::Decode(const TPDFCFHolder<CFDataRef>& input) {
    if (!input)
        throw AQVBadParameterException();
    static const uint8_t kNothing = 0;
    const uint8_t* bytes = PDFFilterBytes(input.Get());
    return APDFStreamFilter::Decode(
        Inflate(bytes ? bytes : &kNothing, PDFFilterLength(input.Get()), kMaxDecodedSize));
}
