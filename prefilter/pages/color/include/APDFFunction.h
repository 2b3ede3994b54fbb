#pragma once
// PDF functions (types 0, 2 and 3; type 4 is recognised and never made): made from their
// dictionary or stream, evaluated with the inputs clipped to "Domain" and the outputs to "Range".
// Entries are read on first use and kept; a function object serves one evaluation at a time.

#include "APDFObject.h"

#include <cstdint>
#include <utility>
#include <vector>

using APDFInterval = std::pair<double, double>; // minimum, maximum

class APDFFunction : public APDFObject {
public:
    // Stitching functions nest at most this deep (a "Functions" entry may refer back to itself).
    static constexpr uint32_t kMaxNestingDepth = 16;

    // An empty holder for anything that is no function dictionary of a known type or that the
    // type's Init refuses; raises nothing.
    static APDFAutoType<APDFFunction> Create(const APDFAutoType<APDFData>& value);

    // The dictionary, with "FunctionType" and "Domain".
    bool Init(const APDFAutoType<APDFData>& value);
    // The evaluation frame: inputs clipped to the domain, the type's computation, outputs clipped
    // to the range. outputs is empty or of the output count.
    void Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs);
    // The type's computation on the clipped inputs (which it may rewrite).
    virtual void Compute(std::vector<double>& inputs, std::vector<double>& outputs) = 0;

    const std::vector<APDFInterval>& GetDomain();
    const std::vector<APDFInterval>& GetRange();
    uint64_t GetOutputCount();
    // 0 is ignored; a known count that differs raises AQVBadParameterException.
    void SetOutputCount(uint64_t count);

    static void ReadIntervals(const APDFAutoType<APDFData>& value, uint64_t count,
                              std::vector<APDFInterval>& intervals, bool strict);
    static double Clamp(double x, const APDFInterval& interval);
    static double Interpolate(double x, const APDFInterval& from, const APDFInterval& to);

protected:
    uint32_t GetNestingDepth() const { return fNestingDepth; }
    std::vector<double>& GetInputBuffer() { return fInputBuffer; }

private:
    uint64_t fOutputCount = 0;
    std::vector<double> fInputBuffer;
    std::vector<APDFInterval> fDomain;
    std::vector<APDFInterval> fRange;
    bool fDomainRead = false;
    bool fRangeRead = false;
    uint32_t fNestingDepth = 0;

    friend class APDFStitchingFunction;
};

// Type 2: C0 + x^N (C1 - C0).
class APDFExponentialFunction : public APDFFunction {
public:
    bool Init(const APDFAutoType<APDFData>& value);
    void Compute(std::vector<double>& inputs, std::vector<double>& outputs) override;

    double GetN();
    const std::vector<double>& GetC0();
    const std::vector<double>& GetC1();

private:
    void ReadCoefficients();

    double fN;
    bool fNRead = false;
    std::vector<double> fC1;
    std::vector<double> fC0;
    bool fCoefficientsRead = false;
};

// Type 3: one input split by "Bounds" among sub-functions, each fed through its "Encode" interval.
class APDFStitchingFunction : public APDFFunction {
public:
    bool Init(const APDFAutoType<APDFData>& value);
    void Compute(std::vector<double>& inputs, std::vector<double>& outputs) override;

    const std::vector<APDFAutoType<APDFFunction>>& GetFunctions();
    // The domain's minimum, the "Bounds" values, the domain's maximum.
    const std::vector<double>& GetBounds();
    const std::vector<APDFInterval>& GetEncode();

private:
    std::vector<APDFAutoType<APDFFunction>> fFunctions;
    std::vector<double> fBounds;
    std::vector<APDFInterval> fEncode;
    bool fEncodeRead = false;
};

// Type 4 is never made: Init refuses every dictionary.
class APDFPostScriptFunction : public APDFFunction {
public:
    bool Init(const APDFAutoType<APDFData>& value);
    void Compute(std::vector<double>& inputs, std::vector<double>& outputs) override;
};
