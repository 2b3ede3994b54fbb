#include "render/AKRXPDLGenerator.h"

#include "render/ColorRowCoder.h"

#include "host/LogMessage.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr size_t kPoolKept = 32;
// Room for the decimal text of any size_t.
constexpr size_t kCountTextRoom = 20;

size_t DecimalText(uint64_t value, char (&text)[kCountTextRoom + 1]) {
    // Twice a row: without the formatting machinery.
    std::to_chars_result result = std::to_chars(text, text + kCountTextRoom, value);
    if (result.ec != std::errc())
        return 0;
    *result.ptr = 0;
    return static_cast<size_t>(result.ptr - text);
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
    fColorSeedInBand = nullptr;
    FillSeed(fBlackSeed, 0);
    FillSeed(fColorSeed, 255);
}

void AKRXPDLGenerator::BeginPage() {
    ResetSeeds();
    fFailed = false;
}

bool AKRXPDLGenerator::ConsumeBand(const ARasterBand& band, ADictionary& info) {
    if (!fProvider)
        return false;
    if (band.blankMarker == 255) {
        SendSkip(info);
        return false;
    }
    // Colour planes carry three or four components; a first plane of one component is the black
    // band of a page without colour, and then the black row is the only plane of each row.
    const bool firstIsColor = band.first.bitsPerPixel > 8;
    const ARasterBandPlane* color = firstIsColor && band.first.rows ? &band.first : nullptr;
    const ARasterBandPlane* black = firstIsColor ? &band.second : &band.first;
    if (black->rows == 0)
        black = nullptr;
    const uint64_t colorRows = color ? color->rows : 0;
    const uint64_t blackRows = black ? black->rows : 0;
    // Rows go out at the finer of the two vertical resolutions; the coarser plane's rows repeat.
    const uint64_t rows = std::max(colorRows, blackRows);
    if (rows == 0)
        return fProvider->IsCancelled();
    if ((colorRows && rows % colorRows) || (blackRows && rows % blackRows)) {
        if (!fFailed)
            LogMessage(2, "ERROR: ",
                       "The print mode's planes cannot be sent together: %llu colour rows "
                       "against %llu black rows in one band",
                       static_cast<unsigned long long>(colorRows),
                       static_cast<unsigned long long>(blackRows));
        fFailed = true;
        return fProvider->IsCancelled();
    }
    const size_t colorLength = color ? SentLength(*color) : 0;
    const size_t blackLength = black ? SentLength(*black) : 0;
    const uint64_t colorRepeat = colorRows ? rows / colorRows : 0;
    const uint64_t blackRepeat = blackRows ? rows / blackRows : 0;
    const bool sendBlack = fSendBlackRows || !color;

    fProvider->SendCommand(fPlaneSizeBeginName, fPlaneSizeBeginTemplate);
    // The band's rows are only lent for this call: the last one that became the seed is copied.
    struct AKeepSeed {
        AKRXPDLGenerator* generator;
        ~AKeepSeed() { generator->KeepColorSeed(); }
    } keepSeed{this};
    for (uint64_t r = 0; r < rows; ++r) {
        if (fProvider->IsCancelled())
            return true;
        if (sendBlack) {
            // Without a colour row the black row ends the row.
            const ABuffer& ending = color ? fPlaneSizeEndTemplate : fTransferRowTemplate;
            const AQVString& name = color ? fBlackRowName : fColorRowName;
            if (black && r % blackRepeat != 0) {
                SendEmptyRow(name, ending);
            } else {
                const uint8_t* row = black ? PlaneRow(*black, r / blackRepeat) : nullptr;
                SendBlackRow(row, row ? blackLength : 0, name, ending);
            }
        }
        if (color) {
            if (r % colorRepeat != 0)
                SendEmptyRow(fColorRowName, fTransferRowTemplate);
            else if (const uint8_t* row = PlaneRow(*color, r / colorRepeat))
                SendColorRow(row, colorLength, true);
        }
    }
    return fProvider->IsCancelled();
}

size_t AKRXPDLGenerator::SentLength(const ARasterBandPlane& plane) const {
    // The stream declares the output width (at the input resolution) for every plane, each plane at
    // its share of it; the band's rows may be wider by the white that rounds them up to the
    // printer's multiple, which a printer would take as data past the row's end. Only that white is
    // left out; rows wider than the output by more are sent whole.
    constexpr uint64_t kMaximumRounding = 64;
    size_t bytes = static_cast<size_t>(plane.bytesPerRow);
    const double output = fOutputRect.right - fOutputRect.left;
    if (!(output >= 1) || output > 1e9 || plane.width == 0 || plane.bitsPerPixel == 0)
        return bytes;
    const uint64_t width = static_cast<uint64_t>(output);
    const uint64_t step = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(output / plane.width)));
    const uint64_t declared = width / step;
    if (declared < plane.width && plane.width - declared < kMaximumRounding)
        bytes = std::min<size_t>(bytes, static_cast<size_t>((declared * plane.bitsPerPixel + 7) / 8));
    return bytes;
}

void AKRXPDLGenerator::SendEmptyRow(const AQVString& commandName, const ABuffer& commandTemplate) {
    // A row equal to its seed: the count 0 and the template; the seed stays as it is. The two
    // forms are made once, since every repeated row of the coarser plane is one.
    ABuffer& bytes = &commandTemplate == &fPlaneSizeEndTemplate ? fEmptyRowWithEnd : fEmptyRowWithTransfer;
    if (bytes.GetLength() == 0) {
        bytes = ABuffer(reinterpret_cast<const uint8_t*>("0"), 1);
        bytes.Append(commandTemplate);
    }
    fProvider->SendCommandBytes(commandName, bytes.GetBytes(), bytes.GetLength());
}

template <class TCoder>
void AKRXPDLGenerator::SendRow(const AQVString& commandName, const ABuffer& commandTemplate,
                               size_t maximumCoded, TCoder coder) {
    const size_t templateLength = commandTemplate.GetLength();
    const size_t capacity = kCountTextRoom + templateLength + maximumCoded;
    // Coded straight into the provider's batch where it lends room, else into a pooled buffer that
    // the provider copies. Black and colour rows take pooled buffers of one length, the largest
    // yet, so that taking one never grows it (which would make it anew).
    uint8_t* room = fProvider->ReserveCommandBytes(capacity);
    const bool lent = room != nullptr;
    if (!lent) {
        fRowBufferLength = std::max(fRowBufferLength, capacity);
        ABuffer& buffer = fPool.Acquire(fRowBufferLength);
        if (buffer.GetLength() != fRowBufferLength)
            return;
        room = buffer.GetUniqueBytes();
    }
    // The coded bytes go behind a prefix as long as the last row's of this kind: rows of a plane
    // mostly code to counts of as many digits, and only a row whose count is longer or shorter is
    // moved.
    size_t& guess = &commandTemplate == &fPlaneSizeEndTemplate ? fEndRowCountDigits : fTransferRowCountDigits;
    const size_t guessedOffset = guess + templateLength;
    std::optional<size_t> coded = coder(room + guessedOffset, maximumCoded);
    if (!coded)
        return;
    char count[kCountTextRoom + 1];
    const size_t countLength = DecimalText(*coded, count);
    const size_t prefixLength = countLength + templateLength;
    if (prefixLength != guessedOffset && *coded)
        std::memmove(room + prefixLength, room + guessedOffset, *coded);
    std::memcpy(room, count, countLength);
    if (templateLength)
        std::memcpy(room + countLength, commandTemplate.GetBytes(), templateLength);
    guess = countLength;
    if (lent)
        fProvider->CommitCommandBytes(commandName, prefixLength + *coded);
    else
        fProvider->SendCommandBytes(commandName, room, prefixLength + *coded);
}

void AKRXPDLGenerator::SendBlackRow(const uint8_t* row, size_t length) {
    SendBlackRow(row, length, fBlackRowName, fPlaneSizeEndTemplate);
}

void AKRXPDLGenerator::SendBlackRow(const uint8_t* row, size_t length, const AQVString& commandName,
                                    const ABuffer& commandTemplate) {
    if (!row)
        length = 0;
    GrowSeed(fBlackSeed, length, 0);
    bool coded = false;
    SendRow(commandName, commandTemplate, AMode9Compression::MaxCompressedSize(length),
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
    SendColorRow(row, length, false);
}

void AKRXPDLGenerator::KeepColorSeed() {
    if (!fColorSeedInBand)
        return;
    std::memcpy(fColorSeed.GetUniqueBytes(), fColorSeedInBand, fColorSeedInBandLength);
    fColorSeedInBand = nullptr;
}

void AKRXPDLGenerator::SendColorRow(const uint8_t* row, size_t length, bool inBand) {
    if (!row || length == 0)
        return;
    // A photograph's colour row is a few kilobytes: copying each one into the seed costs more than
    // pointing at it while the band lasts.
    if (!inBand || length != fColorSeedInBandLength)
        KeepColorSeed();
    GrowSeed(fColorSeed, length, 255);
    const uint8_t* seed = fColorSeedInBand ? fColorSeedInBand : fColorSeed.GetBytes();
    bool coded = false;
    SendRow(fColorRowName, fTransferRowTemplate, ColorRowMaxEncodedSize(length),
            [&](uint8_t* out, size_t capacity) {
                std::optional<size_t> result = EncodeColorRow(row, seed, out, capacity, length, 3);
                coded = result.has_value();
                return result;
            });
    if (!coded)
        return;
    if (inBand) {
        fColorSeedInBand = row;
        fColorSeedInBandLength = length;
    } else {
        std::memcpy(fColorSeed.GetUniqueBytes(), row, length);
    }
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
