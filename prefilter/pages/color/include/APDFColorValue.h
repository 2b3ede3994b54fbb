#pragma once
// A colour of the page engine: up to 16 components followed by alpha in one array, so that the array
// is a CoreGraphics colour as it stands. The empty value has no components and alpha 1.0.

#include <bit>
#include <cstdint>
#include <vector>

class APDFColorValue {
public:
    static constexpr uint64_t kMaxComponents = 16;

    APDFColorValue() = default;
    // More than 16 components give the empty value.
    APDFColorValue(uint64_t count, const double* components, double alpha);
    virtual ~APDFColorValue() = default;
    APDFColorValue(const APDFColorValue&) = default;
    // Every slot past the alpha is zero in every value, so copying up to the later of the two
    // alphas leaves the same array a whole copy would: most colours have one to four components.
    APDFColorValue& operator=(const APDFColorValue& other) {
        const uint64_t last = other.fCount > fCount ? other.fCount : fCount;
        for (uint64_t i = 0; i <= last && i <= kMaxComponents; ++i)
            fComponents[i] = other.fComponents[i];
        fCount = other.fCount;
        return *this;
    }

    // The same count, components and alpha, bit for bit (the rewrite writes them as they are).
    bool HasSameBits(const APDFColorValue& other) const {
        if (fCount != other.fCount)
            return false;
        for (uint64_t i = 0; i <= fCount && i <= kMaxComponents; ++i)
            if (std::bit_cast<uint64_t>(fComponents[i]) != std::bit_cast<uint64_t>(other.fComponents[i]))
                return false;
        return true;
    }

    uint64_t GetCount() const { return fCount; }
    const double* GetComponents() const { return fComponents; }
    double GetAlpha() const { return fComponents[fCount]; }
    void SetAlpha(double alpha) { fComponents[fCount] = alpha; }

    void AssignFloats(uint64_t count, const float* components, double alpha);
    void AssignDoubles(uint64_t count, const double* components, double alpha);

    // AQVNotReadyException for an empty vector.
    static APDFColorValue FromVector(const std::vector<double>& components, double alpha);
    std::vector<double> ToVector() const;

private:
    void Clear();

    uint64_t fCount = 0;
    double fComponents[kMaxComponents + 1] = {1.0};
};
