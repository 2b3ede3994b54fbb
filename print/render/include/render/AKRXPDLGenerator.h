#pragma once
// The band consumer of the host-based PCL renderer: per content band one plane-size command, then
// per row a method-9 black row and a colour row, each coded against the previous row of its plane;
// a run of blank rows becomes one skip command. Rows go out at the finer of the two planes' vertical
// resolutions: a row of the coarser plane is followed by its repeats, sent as empty rows.
#include "host/ABuffer.h"
#include "render/ABufferPool.h"
#include "render/AMode9Compression.h"
#include "render/ARasterBand.h"
#include "render/IPDLCommandProvider.h"

#include <drivercore/DCMediaSizeRect.h>

#include <cstddef>
#include <cstdint>

class AKRXPDLGenerator : public IBandConsumer {
public:
    AKRXPDLGenerator(const DCMediaSizeRect& outputRect, int sendBlackRows, IPDLCommandProvider* provider);
    ~AKRXPDLGenerator() override;
    AKRXPDLGenerator(const AKRXPDLGenerator&) = delete;
    AKRXPDLGenerator& operator=(const AKRXPDLGenerator&) = delete;

    void BeginPage() override;
    void EndPage() override {}
    // True when the provider reported cancellation.
    bool ConsumeBand(const ARasterBand& band, ADictionary& info) override;

    void SendBlackRow(const uint8_t* row, size_t length);
    void SendColorRow(const uint8_t* row, size_t length);
    void SendSkip(ADictionary& info);

    // True once a band of this page had planes whose rows cannot be interleaved (neither plane's
    // row count a multiple of the other's); its ERROR line has been written and nothing was sent.
    bool HasFailed() const { return fFailed; }

private:
    // Queues count text + template + coded bytes, taken from the pool.
    template <class TCoder>
    void SendRow(const AQVString& commandName, const ABuffer& commandTemplate, size_t maximumCoded,
                 TCoder coder);
    void ResetSeeds();
    void SendBlackRow(const uint8_t* row, size_t length, const AQVString& commandName,
                      const ABuffer& commandTemplate);
    void SendEmptyRow(const AQVString& commandName, const ABuffer& commandTemplate);
    // inBand: the row stays where it is until the band ends, so that it can be the next row's seed
    // there instead of being copied.
    void SendColorRow(const uint8_t* row, size_t length, bool inBand);
    // Copies a seed that lies in the band into fColorSeed.
    void KeepColorSeed();
    // The bytes of a plane's row that go out: at most the output width's share of the plane.
    size_t SentLength(const ARasterBandPlane& plane) const;

    IPDLCommandProvider* fProvider;
    DCMediaSizeRect fOutputRect;
    ABuffer fTransferRowTemplate;
    ABuffer fPlaneSizeBeginTemplate;
    ABuffer fPlaneSizeEndTemplate;
    ABuffer fSkipLastTemplate;
    ABuffer fEmptyRowWithEnd;
    size_t fRowBufferLength = 0;
    ABuffer fEmptyRowWithTransfer;
    ABufferPool fPool;
    AMode9Compression fBlackCompressor;
    ABuffer fBlackSeed;
    ABuffer fColorSeed;
    // The colour seed while it is a row of the band being sent, else null.
    const uint8_t* fColorSeedInBand = nullptr;
    size_t fColorSeedInBandLength = 0;
    // The count digits of the last row coded in place, per row ending.
    size_t fEndRowCountDigits = 1;
    size_t fTransferRowCountDigits = 1;
    int fSendBlackRows;
    bool fFailed = false;
    // Made once: a row command is sent per raster row.
    AQVString fBlackRowName{"pdl-raster-cmd-k-row"};
    AQVString fColorRowName{"pdl-raster-cmd-transfer-row"};
    AQVString fPlaneSizeBeginName{"pdl-raster-plane-size-begin"};
};
