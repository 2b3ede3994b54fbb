#include "render/AKRXPDLGenerator.h"

#include "render/ColorRowCoder.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr size_t kPoolKept = 32;
// Room for the decimal text of any size_t.
constexpr size_t kCountTextRoom = 20;

size_t DecimalText(uint64_t value, char (&text)[kCountTextRoom + 1]) {
    int count = std::snprintf(text, sizeof text, "%" PRIu64, value);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// Grows a seed row to at least length bytes, filled with the plane's white.
void GrowSeed(ABuffer& seed, size_t length, uint8_t white) {
    if (seed.GetLength() >= length)
        return;
    seed.SetLength(length, false);
    if (seed.GetLength() == length)
        std::memset(seed.GetUniqueBytes(), white, length);
}

void FillSeed(ABuffer& seed, uint8_t white) {
    if (seed.GetLength())
        std::memset(seed.GetUniqueBytes(), white, seed.GetLength());
}

// The bytes of row index of a plane, or null when the plane does not hold that row whole.
const uint8_t* PlaneRow(const ARasterBandPlane& plane, uint64_t index) {
    if (index >= plane.rows || plane.bytesPerRow == 0 || !plane.bytes.GetBytes())
        return nullptr;
    if (index > SIZE_MAX / plane.bytesPerRow)
        return nullptr;
    const uint8_t* row = plane.bytes.GetBytes() + index * plane.bytesPerRow;
    return plane.bytes.Contains(row, plane.bytesPerRow) ? row : nullptr;
}

} // namespace

AKRXPDLGenerator::AKRXPDLGenerator(const DCMediaSizeRect& outputRect, int sendBlackRows,
                                   IPDLCommandProvider* provider)
    : fProvider(provider), fOutputRect(outputRect), fPool(kPoolKept), fSendBlackRows(sendBlackRows) {
    if (fProvider) {
        fTransferRowTemplate = fProvider->GetCommandBytes(AQVString("pdl-raster-cmd-transfer-row"));
        fPlaneSizeBeginTemplate = fProvider->GetCommandBytes(AQVString("pdl-raster-plane-size-begin"));
        fPlaneSizeEndTemplate = fProvider->GetCommandBytes(AQVString("pdl-raster-plane-size-end"));
        fSkipLastTemplate = fProvider->GetCommandBytes(AQVString("pdl-raster-cmd-skip-last"));
    }
}

AKRXPDLGenerator::~AKRXPDLGenerator() = default;

void AKRXPDLGenerator::ResetSeeds() {
    FillSeed(fBlackSeed, 0);
    FillSeed(fColorSeed, 255);
}

void AKRXPDLGenerator::BeginPage() {
    ResetSeeds();
}

bool AKRXPDLGenerator::ConsumeBand(const ARasterBand& band, ADictionary& info) {
    if (!fProvider)
        return false;
    if (band.blankMarker == 255) {
        SendSkip(info);
        return false;
    }
    fProvider->SendCommand(fPlaneSizeBeginName, fPlaneSizeBeginTemplate);
    const size_t colorLength = static_cast<size_t>(band.first.bytesPerRow);
    const size_t blackLength = static_cast<size_t>(band.second.bytesPerRow);
    for (uint64_t i = 0; i < band.first.rows; ++i) {
        if (fProvider->IsCancelled())
            return true;
        if (fSendBlackRows) {
            const uint8_t* black = PlaneRow(band.second, i);
            SendBlackRow(black, black ? blackLength : 0);
        }
        if (const uint8_t* color = PlaneRow(band.first, i))
            SendColorRow(color, colorLength);
    }
    return fProvider->IsCancelled();
}

template <class TCoder>
void AKRXPDLGenerator::SendRow(const AQVString& commandName, const ABuffer& commandTemplate,
                               size_t maximumCoded, TCoder coder) {
    // The coded bytes go behind room for the longest prefix and are moved down once its length is known.
    const size_t codedOffset = kCountTextRoom + commandTemplate.GetLength();
    ABuffer& buffer = fPool.Acquire(codedOffset + maximumCoded);
    if (buffer.GetLength() != codedOffset + maximumCoded)
        return;
    uint8_t* bytes = buffer.GetUniqueBytes();
    std::optional<size_t> coded = coder(bytes + codedOffset, maximumCoded);
    if (!coded)
        return;
    char count[kCountTextRoom + 1];
    size_t countLength = DecimalText(*coded, count);
    std::memcpy(bytes, count, countLength);
    if (commandTemplate.GetLength())
        std::memcpy(bytes + countLength, commandTemplate.GetBytes(), commandTemplate.GetLength());
    size_t prefixLength = countLength + commandTemplate.GetLength();
    if (*coded)
        std::memmove(bytes + prefixLength, bytes + codedOffset, *coded);
    buffer.SetLength(prefixLength + *coded, true);
    fProvider->SendCommand(commandName, buffer);
}

void AKRXPDLGenerator::SendBlackRow(const uint8_t* row, size_t length) {
    if (!row)
        length = 0;
    GrowSeed(fBlackSeed, length, 0);
    bool coded = false;
    SendRow(fBlackRowName, fPlaneSizeEndTemplate, AMode9Compression::MaxCompressedSize(length),
            [&](uint8_t* out, size_t capacity) -> std::optional<size_t> {
                if (!row || length == 0)
                    return size_t{0};
                std::optional<size_t> result =
                    fBlackCompressor.Compress(row, length, fBlackSeed.GetBytes(), out, capacity);
                coded = result.has_value();
                return result;
            });
    if (coded)
        std::memcpy(fBlackSeed.GetUniqueBytes(), row, length);
}

void AKRXPDLGenerator::SendColorRow(const uint8_t* row, size_t length) {
    if (!row || length == 0)
        return;
    GrowSeed(fColorSeed, length, 255);
    bool coded = false;
    SendRow(fColorRowName, fTransferRowTemplate, ColorRowMaxEncodedSize(length),
            [&](uint8_t* out, size_t capacity) {
                std::optional<size_t> result =
                    EncodeColorRow(row, fColorSeed.GetBytes(), out, capacity, length, 3);
                coded = result.has_value();
                return result;
            });
    if (coded)
        std::memcpy(fColorSeed.GetUniqueBytes(), row, length);
}

void AKRXPDLGenerator::SendSkip(ADictionary& info) {
    int64_t height = 0;
    if (!fProvider || !info.GetInteger64(AQVString("band height"), height))
        return;
    ResetSeeds();
    ABuffer bytes(fPlaneSizeBeginTemplate.GetBytes(), fPlaneSizeBeginTemplate.GetLength());
    char text[kCountTextRoom + 1];
    int count = std::snprintf(text, sizeof text, "%" PRId64, height);
    if (count > 0)
        bytes.Append(AByteRange(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(count)));
    bytes.Append(fSkipLastTemplate);
    fProvider->SendCommand(AQVString("pdl-raster-cmd-skip-last"), bytes);
}
