#pragma once
// Command buffers recycled by reference count: a buffer is handed out again once nobody else
// (the command queue) shares its bytes.
#include "host/ABuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

class ABufferPool {
public:
    explicit ABufferPool(uint64_t keptCount) : fKeptCount(keptCount) {}
    virtual ~ABufferPool() = default;

    // A buffer of that length that no one else holds; the caller copies it to share its bytes.
    ABuffer& Acquire(size_t length);
    // From that index, frees unheld buffers while more than the kept count remain.
    void Trim(size_t firstIndex);

    size_t GetCount() const { return fBuffers.size(); }
    uint64_t GetKeptCount() const { return fKeptCount; }

private:
    std::vector<std::unique_ptr<ABuffer>> fBuffers;
    uint64_t fKeptCount;

public:
    ABufferPool(const ABufferPool&) = delete;
    ABufferPool& operator=(const ABufferPool&) = delete;
};
