// Decodes arbitrary bytes with one stream filter, chosen at build time by QV_FUZZ_FILTER; the input,
// encoded, must decode back to itself.
#include "APDFStreamFilter.h"
#include "AQVException.h"

#include <cstdlib>
#include <cstring>

#ifndef QV_FUZZ_FILTER
#error "QV_FUZZ_FILTER names the filter class this target drives"
#endif

namespace {

TPDFCFHolder<CFDataRef> MakeData(const uint8_t* bytes, size_t size) {
    return TPDFCFHolder<CFDataRef>::Adopt(CFDataCreate(kCFAllocatorDefault, bytes, CFIndex(size)));
}

bool Same(CFDataRef data, const uint8_t* bytes, size_t size) {
    return size_t(CFDataGetLength(data)) == size &&
           (size == 0 || std::memcmp(CFDataGetBytePtr(data), bytes, size) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    auto filter = APDFAutoType<QV_FUZZ_FILTER>::Create();
    if (!filter)
        return 0;
    const auto input = MakeData(bytes, size);
    try {
        const auto decoded = filter->Decode(input);
        if (!decoded)
            std::abort();
    } catch (const AQVException&) {
        // Broken data fail cleanly.
    }
    if (!Same(input.Get(), bytes, size))
        std::abort();
    const auto encoded = filter->Encode(input);
    const auto back = filter->Decode(encoded);
    if (!back || !Same(back.Get(), bytes, size))
        std::abort();
    return 0;
}
