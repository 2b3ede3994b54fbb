/*
 * Hands out reusable byte buffers, taking the first one that nobody outside the pool still shares
 * and adding a new one only when all are in use.
 */
#include "render/ABufferPool.h"

namespace {

// Nobody but the pool shares the bytes.
bool IsFree(const ABuffer& buffer) {
    return buffer.GetRetainCount() <= 1;
}

} // namespace

ABuffer& ABufferPool::Acquire(size_t length) {
    for (size_t i = 0; i < fBuffers.size(); ++i) {
        ABuffer& buffer = *fBuffers[i];
        if (IsFree(buffer)) {
            buffer.SetLength(length, false);
            // Trimming starts after the chosen buffer, so it is not erased and index i still names
            // it.
            Trim(i + 1);
            return *fBuffers[i];
        }
    }
    fBuffers.push_back(std::make_unique<ABuffer>(length));
    return *fBuffers.back();
}

void ABufferPool::Trim(size_t firstIndex) {
    size_t i = firstIndex;
    while (i < fBuffers.size() && fBuffers.size() > fKeptCount) {
        if (IsFree(*fBuffers[i]))
            fBuffers.erase(fBuffers.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}
