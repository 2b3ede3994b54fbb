/*
 * Evaluates functions given as a table of samples. On first use the stream is decoded,
 * APDFSampleReader unpacks its big-endian samples and APDFSampleTable keeps them as doubles; later
 * calls reuse the table. Compute maps each input to a position in the table, ALinearSampler blends
 * the sample points around that position, and the blend is then decoded and clamped to the range.
 * The bit width is checked when the reader is set up, before Compute uses it to scale the results.
 */
#include "APDFSampledFunction.h"

#include "APDFArrayData.h"
#include "APDFNumberData.h"
#include "APDFStream.h"
#include "AQVException.h"

#include <cmath>

// --- reader ------------------------------------------------------------------------------------

void APDFSampleReader::Init(const uint8_t* bytes, uint64_t length, uint64_t bitsPerSample) {
    switch (bitsPerSample) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
    case 24:
    case 32:
        break;
    default:
        throw AQVBadParameterException();
    }
    if (!bytes || length == 0)
        throw AQVBadParameterException();
    // The reader keeps bare pointers and owns nothing, so the bytes must outlive it.
    fNext = bytes;
    fEnd = bytes + length;
    fBitsPerSample = bitsPerSample;
    fBitsLeft = 0;
    fByte = 0;
}

uint64_t APDFSampleReader::GetAvailableSamples() const {
    const uint64_t bytesLeft = static_cast<uint64_t>(fEnd - fNext);
    // Samples are packed without padding: 3 bytes of 12-bit samples give 24 / 12 = 2.
    return (bytesLeft * 8 + fBitsLeft) / fBitsPerSample;
}

uint8_t APDFSampleReader::ReadByte() {
    if (fNext >= fEnd)
        throw AQVNotReadyException();
    return *fNext++;
}

uint32_t APDFSampleReader::ReadBits(uint32_t count) {
    if (fBitsLeft == 0) {
        fByte = ReadByte();
        fBitsLeft = 8;
    }
    fBitsLeft -= count;
    // Takes the highest unread bits first: in 4-bit reads the byte 0xB4 gives 0xB and then 4. The
    // counts used divide 8, so a read does not cross into the next byte.
    return (fByte >> fBitsLeft) & ((1u << count) - 1);
}

uint32_t APDFSampleReader::ReadBytes() {
    uint32_t value = 0;
    for (uint64_t i = 0; i < fBitsPerSample / 8; ++i)
        value = (value << 8) | ReadByte();
    return value;
}

uint32_t APDFSampleReader::ReadSample() {
    switch (fBitsPerSample) {
    case 1:
    case 2:
    case 4:
        return ReadBits(static_cast<uint32_t>(fBitsPerSample));
    case 12: {
        // Three 4-bit reads let a sample start in mid-byte: AB CD EF gives 0xABC and 0xDEF. The
        // separate variables fix the order of the reads, which operands of one expression would
        // not.
        const uint32_t first = ReadBits(4), second = ReadBits(4), third = ReadBits(4);
        return first * 256 + second * 16 + third;
    }
    default:
        return ReadBytes();
    }
}

// --- table -------------------------------------------------------------------------------------

void APDFSampleTable::Load(APDFSampleReader& reader, const std::vector<uint64_t>& sizes, uint64_t n) {
    // Counted in 64 bits and capped, so neither a wrapped count nor a table of gigabytes is made.
    uint64_t points = 1;
    for (uint64_t size : sizes) {
        // Testing against the quotient first means the product below can neither pass the cap nor
        // wrap.
        if (size == 0 || points > kMaxSamples / size)
            throw AQVBadParameterException();
        points *= size;
    }
    if (n == 0 || points > kMaxSamples / n)
        throw AQVBadParameterException();
    const uint64_t samples = points * n;
    // Checked before the vector is allocated, so a short stream costs no large table.
    if (reader.GetAvailableSamples() < samples)
        throw AQVBadParameterException();
    std::vector<double> values(samples);
    for (double& value : values)
        value = static_cast<double>(reader.ReadSample());
    fSamples = std::move(values);
    fSizes = sizes;
    fOutputCount = n;
}

uint64_t APDFSampleTable::GetSampleIndex(const std::vector<uint64_t>& indices) const {
    if (indices.size() != fSizes.size())
        throw AQVInternalException();
    uint64_t index = 0;
    for (size_t k = indices.size(); k-- > 0;) {
        if (indices[k] >= fSizes[k])
            throw AQVBadParameterException();
        // The first input varies fastest: with sizes 3 and 4, indices 2 and 1 give (0 * 4 + 1) * 3
        // + 2 = 5. The index counts points, each holding one sample per output.
        index = index * fSizes[k] + indices[k];
    }
    return index;
}

// --- interpolation -----------------------------------------------------------------------------

namespace {

bool IsWhole(double x) {
    // NaN and infinity count as whole here, so they are not split and are refused when the corner
    // values are fetched.
    return !(std::fabs(x - std::trunc(x)) >= 1e-6);
}

} // namespace

std::vector<double> ALinearSampler::Sample(const std::vector<double>& encoded, const APDFSampleTable& table) {
    if (encoded.size() != table.GetSizes().size())
        throw AQVBadParameterException();
    BuildCorners(encoded);
    FetchCornerValues(table);
    Reduce(encoded);
    return fCorners.front().values;
}

void ALinearSampler::BuildCorners(const std::vector<double>& encoded) {
    fCorners.assign(1, Corner{encoded, {}});
    fSplitInputs.clear();
    for (size_t k = 0; k < encoded.size(); ++k) {
        // Splitting a whole position would give it equal floor and ceiling, and Reduce would
        // weight both by 0.
        if (IsWhole(encoded[k]))
            continue;
        // Each split doubles the corners, so this limit bounds them at 2 to the power
        // kMaxSplitInputs.
        if (fSplitInputs.size() == kMaxSplitInputs)
            throw AQVBadParameterException();
        fSplitInputs.push_back(k);
        // Each corner is preceded by its copy at the floor and itself moves to the ceiling, so
        // neighbours differ in the last input split.
        std::vector<Corner> corners;
        // Positions 1.5 and 2.25 end as the corners (1, 2), (1, 3), (2, 2), (2, 3).
        corners.reserve(fCorners.size() * 2);
        for (Corner& corner : fCorners) {
            corners.push_back(corner);
            corners.back().indices[k] = std::floor(encoded[k]);
            corner.indices[k] = std::ceil(encoded[k]);
            corners.push_back(std::move(corner));
        }
        fCorners = std::move(corners);
    }
}

void ALinearSampler::FetchCornerValues(const APDFSampleTable& table) {
    const uint64_t n = table.GetOutputCount();
    std::vector<uint64_t> indices;
    for (Corner& corner : fCorners) {
        indices.clear();
        for (double index : corner.indices) {
            // Outside the table (also negative or NaN): no sample point.
            if (!(index >= 0.0 && index < 18446744073709551616.0))
                throw AQVBadParameterException();
            // The cast drops the fraction below 1e-6 that IsWhole lets through.
            indices.push_back(static_cast<uint64_t>(index));
        }
        const double* point = table.GetPoint(table.GetSampleIndex(indices));
        corner.values.assign(point, point + n);
    }
}

void ALinearSampler::Reduce(const std::vector<double>& encoded) {
    // Undoes the splits in reverse, so that the two corners of each pair differ only in the input
    // being merged; one corner is left at the end.
    for (size_t s = fSplitInputs.size(); s-- > 0;) {
        const double e = encoded[fSplitInputs[s]];
        // The weights add up to 1, and the nearer side gets more: 2.25 gives 0.75 to point 2 and
        // 0.25 to point 3.
        const double lowWeight = std::ceil(e) - e, highWeight = e - std::floor(e);
        std::vector<Corner> reduced;
        reduced.reserve(fCorners.size() / 2);
        for (size_t i = 0; i + 1 < fCorners.size(); i += 2) {
            Corner& low = fCorners[i];
            Corner& high = fCorners[i + 1];
            if (low.values.size() != high.values.size())
                throw AQVBadParameterException();
            for (size_t j = 0; j < high.values.size(); ++j)
                high.values[j] = high.values[j] * highWeight + low.values[j] * lowWeight;
            reduced.push_back(std::move(high));
        }
        fCorners = std::move(reduced);
    }
}

// --- the function ------------------------------------------------------------------------------

bool APDFSampledFunction::Init(const APDFAutoType<APDFData>& value) {
    return APDFFunction::Init(value) && HasValue("Range") && HasValue("Size") && HasValue("BitsPerSample") &&
           HasValue("Length");
}

uint64_t APDFSampledFunction::GetBitsPerSample() {
    if (fBitsPerSample == 0)
        fBitsPerSample = APDFData::RequireNumber(GetValue("BitsPerSample"))->GetNumberValue().GetUnsigned();
    return fBitsPerSample;
}

const std::vector<uint64_t>& APDFSampledFunction::GetSize() {
    if (!fSize.empty())
        return fSize;
    APDFAutoType<APDFArrayData> array = APDFData::RequireArray(GetValue("Size"));
    const size_t m = GetDomain().size();
    // Entries beyond the input count are ignored; too few throw.
    if (m == 0 || array->GetCount() < m)
        throw AQVNotFoundException();
    std::vector<uint64_t> size;
    for (size_t i = 0; i < m; ++i)
        size.push_back(APDFData::RequireNumber(array->At(i))->GetNumberValue().GetUnsigned());
    fSize = std::move(size);
    return fSize;
}

const std::vector<APDFInterval>& APDFSampledFunction::GetEncode() {
    if (!fEncode.empty())
        return fEncode;
    std::vector<APDFInterval> encode;
    if (HasValue("Encode")) {
        ReadIntervals(GetValue("Encode"), GetDomain().size(), encode, false);
    } else {
        // By default the domain spans the whole table: a size of 256 gives [0, 255].
        for (uint64_t size : GetSize())
            encode.emplace_back(0.0, static_cast<double>(size) - 1.0);
    }
    fEncode = std::move(encode);
    return fEncode;
}

const std::vector<APDFInterval>& APDFSampledFunction::GetDecode() {
    if (!HasValue("Decode"))
        return GetRange();
    if (!fDecodeRead) {
        std::vector<APDFInterval> decode;
        ReadIntervals(GetValue("Decode"), GetOutputCount(), decode, false);
        fDecode = std::move(decode);
        fDecodeRead = true;
    }
    return fDecode;
}

void APDFSampledFunction::Sample(const std::vector<double>& encoded, std::vector<double>& outputs) {
    if (fTable.IsEmpty()) {
        APDFAutoType<APDFStream> stream = APDFAutoType<APDFStream>::Create();
        if (!stream)
            throw AQVInternalException();
        stream->Init(GetSourceData());
        TPDFCFHolder<CFDataRef> data = stream->GetDecodedData();
        const UInt8* bytes = data ? CFDataGetBytePtr(data.Get()) : nullptr;
        const CFIndex length = data ? CFDataGetLength(data.Get()) : 0;
        APDFSampleReader reader;
        // Missing data arrives here as a null pointer or a length of 0, which Init refuses, so the
        // table stays empty and the next call tries again.
        reader.Init(bytes, length > 0 ? static_cast<uint64_t>(length) : 0, GetBitsPerSample());
        fTable.Load(reader, GetSize(), GetOutputCount());
        fSampleData = data;
    }
    ALinearSampler sampler;
    outputs = sampler.Sample(encoded, fTable);
}

void APDFSampledFunction::Compute(std::vector<double>& inputs, std::vector<double>& outputs) {
    const std::vector<APDFInterval>& domain = GetDomain();
    const std::vector<APDFInterval>& encode = GetEncode();
    const std::vector<uint64_t>& size = GetSize();
    for (size_t i = 0; i < domain.size(); ++i) {
        if (i >= inputs.size() || i >= size.size() || i >= encode.size())
            throw AQVNotFoundException();
        const double e = Interpolate(inputs[i], domain[i], encode[i]);
        // Domain [0, 1] with 256 samples turns 0.5 into position 127.5. The clamp keeps the
        // ceiling used by the sampler inside the table.
        inputs[i] = Clamp(e, APDFInterval(0.0, static_cast<double>(size[i]) - 1.0));
    }
    Sample(inputs, outputs);
    const uint64_t b = GetBitsPerSample();
    // The largest value a sample can hold, such as 255 for 8 bits.
    const double maximum = b < 32 ? static_cast<double>((uint64_t(1) << b) - 1) : 4294967295.0;
    const std::vector<APDFInterval>& decode = GetDecode();
    const std::vector<APDFInterval>& range = GetRange();
    for (size_t j = 0; j < outputs.size(); ++j) {
        if (j >= decode.size() || j >= range.size())
            throw AQVBadParameterException();
        // With 8 bits and decode [-1, 1], a blend of 127.5 becomes -1 + (2 / 255) * 127.5 = 0.
        outputs[j] = Clamp(Interpolate(outputs[j], APDFInterval(0.0, maximum), decode[j]), range[j]);
    }
}
