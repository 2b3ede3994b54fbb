#pragma once
// Reads a page through its visible window: rows above and columns left of it are dropped, rows
// below it are cut, and the page is complete once the source gives its last strip.
#include "render/ARasterStrip.h"
#include "render/IRasterSource.h"

#include "host/ASharedObject.h"

#include <cstdint>

class ARasterPageClipper {
public:
    ARasterPageClipper() = default;
    virtual ~ARasterPageClipper() = default;

    void Init(IRasterSource* source, uint32_t top, uint32_t left, uint32_t visibleRows,
              uint32_t visibleWidth);
    // The next non-empty strip of at most rows visible rows; empty once the page is complete.
    void ReadStrip(ARasterStrip& strip, uint32_t rows);
    void DrainPage(bool abandon);
    bool IsPageComplete() const { return fPageComplete; }

private:
    void RawRead(ARasterStrip& strip, uint32_t rows);

    ASharedPtr<IRasterSource> fSource;
    uint32_t fRowsToSkip = 0;
    uint32_t fLeft = 0;
    uint32_t fBottomBound = 0;
    uint32_t fVisibleWidth = 0;
    bool fPageComplete = true;
};
