#include "APDFStreamWriter.h"

#include <new>

uint64_t APDFStreamWriter::Write(const void* bytes, uint64_t count) {
    if (!fStream || !*fStream)
        return 0;
    fStream->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    // The stream does not say how much of a failed write went through; take none of it.
    return *fStream ? count : 0;
}

uint64_t APDFMemoryWriter::Write(const void* bytes, uint64_t count) {
    try {
        const auto* p = static_cast<const uint8_t*>(bytes);
        fBytes.insert(fBytes.end(), p, p + count);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    return count;
}
