#pragma once
// Sampled functions (type 0): a table of samples over a grid of input points, read from the
// function's stream on first evaluation and interpolated multilinearly.

#include "APDFFunction.h"
#include "TPDFCFHolder.h"

#include <corefoundation/CFData.h>

#include <cstdint>
#include <vector>

// Unpacks samples of 1, 2, 4, 8, 12, 16, 24 or 32 bits, most significant bit first.
class APDFSampleReader {
public:
    // AQVBadParameterException without bytes or for another number of bits.
    void Init(const uint8_t* bytes, uint64_t length, uint64_t bitsPerSample);
    uint64_t GetAvailableSamples() const;
    uint32_t ReadSample();

private:
    uint8_t ReadByte();
    uint32_t ReadBits(uint32_t count);
    uint32_t ReadBytes();

    const uint8_t* fNext = nullptr;
    const uint8_t* fEnd = nullptr;
    uint64_t fBitsPerSample = 32;
    uint32_t fBitsLeft = 0;
    uint8_t fByte = 0;
};

// The raw samples (0 to 2^b - 1) as doubles, n per point, the first input varying fastest.
class APDFSampleTable {
public:
    // Refuses (AQVBadParameterException) sizes of 0, more than kMaxSamples samples in all, and a
    // reader with fewer samples than the table needs; the count is computed in 64 bits.
    static constexpr uint64_t kMaxSamples = uint64_t(1) << 25;

    void Load(APDFSampleReader& reader, const std::vector<uint64_t>& sizes, uint64_t n);
    uint64_t GetSampleIndex(const std::vector<uint64_t>& indices) const;
    bool IsEmpty() const { return fSizes.empty(); }
    const std::vector<uint64_t>& GetSizes() const { return fSizes; }
    uint64_t GetOutputCount() const { return fOutputCount; }
    const double* GetPoint(uint64_t index) const { return fSamples.data() + index * fOutputCount; }

private:
    std::vector<double> fSamples; // point after point, n values each
    std::vector<uint64_t> fSizes;
    uint64_t fOutputCount = 0;
};

// Multilinear interpolation between the table points around the encoded inputs.
class ALinearSampler {
public:
    // At most this many inputs are interpolated at once (2^k corners are visited).
    static constexpr size_t kMaxSplitInputs = 16;

    virtual ~ALinearSampler() = default;
    std::vector<double> Sample(const std::vector<double>& encoded, const APDFSampleTable& table);

private:
    struct Corner {
        std::vector<double> indices;
        std::vector<double> values;
    };

    void BuildCorners(const std::vector<double>& encoded);
    void FetchCornerValues(const APDFSampleTable& table);
    void Reduce(const std::vector<double>& encoded);

    std::vector<Corner> fCorners;
    std::vector<size_t> fSplitInputs; // ascending
};

class APDFSampledFunction : public APDFFunction {
public:
    bool Init(const APDFAutoType<APDFData>& value);
    void Compute(std::vector<double>& inputs, std::vector<double>& outputs) override;

    uint64_t GetBitsPerSample();
    const std::vector<uint64_t>& GetSize();
    const std::vector<APDFInterval>& GetEncode();
    const std::vector<APDFInterval>& GetDecode();
    void Sample(const std::vector<double>& encoded, std::vector<double>& outputs);

private:
    uint64_t fBitsPerSample = 0;
    std::vector<APDFInterval> fDecode;
    bool fDecodeRead = false;
    std::vector<APDFInterval> fEncode;
    std::vector<uint64_t> fSize;
    APDFSampleTable fTable;
    TPDFCFHolder<CFDataRef> fSampleData;
};
