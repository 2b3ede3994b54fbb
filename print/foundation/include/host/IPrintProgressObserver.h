#pragma once
// How page progress reaches the job: the command sender calls these from its own thread when the
// bytes of a page have been written up to a marker.
#include <cstdint>

class IPrintProgressObserver {
public:
    virtual void OnPageProgress(uint64_t pageNumber, uint64_t percentage) = 0;
    virtual void OnPageDone(uint64_t pageNumber) = 0;
    virtual ~IPrintProgressObserver() = default;
};
