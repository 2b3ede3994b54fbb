/*
 * Turns a function dictionary into an object and evaluates it. Create picks the class by type
 * number, and Evaluate is the shared frame: it clamps the inputs to the domain, lets the class's
 * Compute do the work and clamps the results to the range. Dictionary entries are read on first
 * use and cached only after they pass their checks, so a throw leaves them unread. An output count
 * of 0 means not known yet; it is settled by the range, the coefficients or a nested function, and
 * a second source must agree.
 */
#include "APDFFunction.h"

#include "APDFArrayData.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFSampledFunction.h"
#include "AQVException.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

template <class T> APDFAutoType<APDFFunction> Make(const APDFAutoType<APDFData>& value) {
    APDFAutoType<T> function = APDFAutoType<T>::Create();
    if (!function || !function->Init(value))
        return {};
    return function;
}

double Real(const APDFAutoType<APDFData>& value) {
    return APDFData::RequireNumber(value)->GetNumberValue().GetReal();
}

// Truncation toward zero to a 32-bit integer, saturated instead of undefined outside its range.
double Truncate32(double x) {
    // NaN is the one value unequal to itself; it must be caught before the cast, which is
    // undefined for it.
    if (!(x == x))
        return 0.0;
    if (x >= 2147483647.0)
        return 2147483647.0;
    if (x <= -2147483648.0)
        return -2147483648.0;
    return static_cast<double>(static_cast<int32_t>(x));
}

} // namespace

// --- frame -------------------------------------------------------------------------------------

APDFAutoType<APDFFunction> APDFFunction::Create(const APDFAutoType<APDFData>& value) {
    if (!value)
        return {};
    APDFAutoType<APDFDictionaryData> dictionary = value->AsDictionary();
    if (!dictionary || !dictionary->HasValue("FunctionType"))
        return {};
    APDFAutoType<APDFNumberData> type = dictionary->GetValue("FunctionType")->AsNumber();
    if (!type)
        return {};
    switch (type->GetNumberValue().GetUnsigned()) {
    case 0:
        return Make<APDFSampledFunction>(value);
    case 2:
        return Make<APDFExponentialFunction>(value);
    case 3:
        return Make<APDFStitchingFunction>(value);
    case 4:
        return Make<APDFPostScriptFunction>(value);
    default:
        return {};
    }
}

bool APDFFunction::Init(const APDFAutoType<APDFData>& value) {
    return APDFObject::Init(value) && HasValue("FunctionType") && HasValue("Domain");
}

// An empty outputs vector is sized here or in Compute, while a non-empty one must already have the
// right size, so a caller can reuse one vector from call to call.
void APDFFunction::Evaluate(const std::vector<double>& inputs, std::vector<double>& outputs) {
    const std::vector<APDFInterval>& domain = GetDomain();
    const size_t m = domain.size();
    if (inputs.size() != m)
        throw AQVBadParameterException();
    if (m > 0) {
        if (fInputBuffer.empty())
            fInputBuffer.resize(m);
        else if (fInputBuffer.size() != m)
            throw AQVBadParameterException();
        // The clamped copy is the function's own scratch space, which Compute may overwrite, as
        // the stitching function does; the caller's inputs stay as they are.
        for (size_t i = 0; i < m; ++i)
            fInputBuffer[i] = Clamp(inputs[i], domain[i]);
    }
    const uint64_t n = GetOutputCount();
    if (n > 0) {
        if (outputs.empty())
            outputs.assign(n, 0.0);
        else if (outputs.size() != n)
            throw AQVBadParameterException();
    }
    Compute(fInputBuffer, outputs);
    const std::vector<APDFInterval>& range = GetRange();
    for (size_t j = 0; j < range.size() && j < outputs.size(); ++j)
        outputs[j] = Clamp(outputs[j], range[j]);
}

const std::vector<APDFInterval>& APDFFunction::GetDomain() {
    if (!fDomainRead) {
        APDFAutoType<APDFData>& value = GetValue("Domain");
        std::vector<APDFInterval> domain;
        // Halving rounds down, so an odd length is caught in ReadIntervals: 3 numbers give a count
        // of 1, and 3 is not 2 * 1.
        ReadIntervals(value, APDFData::RequireArray(value)->GetCount() / 2, domain, true);
        fDomain = std::move(domain);
        fDomainRead = true;
    }
    return fDomain;
}

const std::vector<APDFInterval>& APDFFunction::GetRange() {
    if (!fRangeRead && HasValue("Range")) {
        APDFAutoType<APDFData>& value = GetValue("Range");
        const uint64_t count = APDFData::RequireArray(value)->GetCount();
        // The range has one pair per output, so it must match a count already set by the
        // coefficients or a nested function.
        if (count % 2 != 0 || (fOutputCount != 0 && fOutputCount != count / 2))
            throw AQVBadParameterException();
        std::vector<APDFInterval> range;
        ReadIntervals(value, count / 2, range, true);
        fRange = std::move(range);
        fRangeRead = true;
    }
    return fRange;
}

uint64_t APDFFunction::GetOutputCount() {
    if (fOutputCount == 0 && HasValue("Range"))
        fOutputCount = GetRange().size();
    return fOutputCount;
}

void APDFFunction::SetOutputCount(uint64_t count) {
    // A nested function that does not know its count yet passes 0, which leaves this one open.
    if (count == 0)
        return;
    if (fOutputCount == 0)
        fOutputCount = count;
    else if (fOutputCount != count)
        throw AQVBadParameterException();
}

void APDFFunction::ReadIntervals(const APDFAutoType<APDFData>& value, uint64_t count,
                                 std::vector<APDFInterval>& intervals, bool strict) {
    APDFAutoType<APDFArrayData> array = APDFData::RequireArray(value);
    if (array->GetCount() != 2 * count)
        throw AQVBadParameterException();
    intervals.clear();
    intervals.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const APDFInterval interval(Real(array->At(2 * i)), Real(array->At(2 * i + 1)));
        // Written as a negation so that NaN limits fail too. Strict reading gives each interval a
        // width above zero, which Interpolate needs when it divides by the width of its source.
        if (strict && !(interval.second > interval.first))
            throw AQVBadParameterException();
        intervals.push_back(interval);
    }
}

double APDFFunction::Clamp(double x, const APDFInterval& interval) {
    if (x >= interval.second)
        return interval.second;
    if (x <= interval.first)
        return interval.first;
    return x;
}

// Maps x linearly from one interval to the other without clamping. The target may run backwards:
// 0.25 from [0, 1] to [1, 0] gives 1 + (-1) * 0.25 = 0.75.
double APDFFunction::Interpolate(double x, const APDFInterval& from, const APDFInterval& to) {
    return to.first + ((to.second - to.first) / (from.second - from.first)) * (x - from.first);
}

// --- type 2 ------------------------------------------------------------------------------------

bool APDFExponentialFunction::Init(const APDFAutoType<APDFData>& value) {
    return APDFFunction::Init(value) && HasValue("N");
}

double APDFExponentialFunction::GetN() {
    if (fNRead)
        return fN;
    const double n = Real(GetValue("N"));
    const std::vector<APDFInterval>& domain = GetDomain();
    if (domain.size() != 1)
        throw AQVBadParameterException();
    // Clamping 0 gives the domain's point nearest to zero, where a negative power would divide by
    // zero. With N = -1, a domain of [0, 1] is refused, while [0.5, 1] gives 0.5 and passes.
    if (n < 0 && std::fabs(Clamp(0.0, domain[0])) < 1e-6)
        throw AQVBadParameterException();
    // A fractional power of a negative base has no real value, so N = 2.5 needs a domain that
    // starts above 0.
    if (std::fabs(n - Truncate32(n)) >= 1e-6 && !(domain[0].first > 0))
        throw AQVBadParameterException();
    fN = n;
    fNRead = true;
    return fN;
}

void APDFExponentialFunction::ReadCoefficients() {
    if (fCoefficientsRead)
        return;
    const uint64_t c0 = HasValue("C0") ? APDFData::RequireArray(GetValue("C0"))->GetCount() : 0;
    const uint64_t c1 = HasValue("C1") ? APDFData::RequireArray(GetValue("C1"))->GetCount() : 0;
    if (c0 != 0 && c1 != 0 && c0 != c1)
        throw AQVBadParameterException();
    // The length comes from C0, else C1, else the known output count, else 1. With neither array
    // the defaults 0 and 1 below stay, and each result is just the power of the input.
    uint64_t n = c0 != 0 ? c0 : c1 != 0 ? c1 : GetOutputCount() != 0 ? GetOutputCount() : 1;
    SetOutputCount(n);
    std::vector<double> first(n, 0.0), second(n, 1.0);
    const char* const keys[2] = {"C0", "C1"};
    std::vector<double>* const targets[2] = {&first, &second};
    for (int k = 0; k < 2; ++k) {
        if (!HasValue(keys[k]))
            continue;
        APDFAutoType<APDFArrayData> array = APDFData::RequireArray(GetValue(keys[k]));
        if (array->GetCount() < n)
            throw AQVNotFoundException();
        for (uint64_t j = 0; j < n; ++j)
            (*targets[k])[j] = Real(array->At(j));
    }
    fC0 = std::move(first);
    fC1 = std::move(second);
    fCoefficientsRead = true;
}

const std::vector<double>& APDFExponentialFunction::GetC0() {
    ReadCoefficients();
    return fC0;
}

const std::vector<double>& APDFExponentialFunction::GetC1() {
    ReadCoefficients();
    return fC1;
}

void APDFExponentialFunction::Compute(std::vector<double>& inputs, std::vector<double>& outputs) {
    if (inputs.size() != 1)
        throw AQVBadParameterException();
    const double t = std::pow(inputs[0], GetN());
    const std::vector<double>& c0 = GetC0();
    const std::vector<double>& c1 = GetC1();
    const uint64_t n = GetOutputCount();
    if (outputs.empty())
        outputs.assign(n, 0.0);
    else if (outputs.size() != n)
        throw AQVBadParameterException();
    // Blends from C0 at t = 0 to C1 at t = 1: with N = 2, input 0.5, C0 = 0 and C1 = 1, both t and
    // the result are 0.25.
    for (uint64_t j = 0; j < n; ++j)
        outputs[j] = c0[j] + t * (c1[j] - c0[j]);
}

// --- type 3 ------------------------------------------------------------------------------------

bool APDFStitchingFunction::Init(const APDFAutoType<APDFData>& value) {
    return APDFFunction::Init(value) && HasValue("Functions") && HasValue("Bounds") && HasValue("Encode");
}

const std::vector<APDFAutoType<APDFFunction>>& APDFStitchingFunction::GetFunctions() {
    if (!fFunctions.empty())
        return fFunctions;
    APDFAutoType<APDFArrayData> array = APDFData::RequireArray(GetValue("Functions"));
    // Nested functions are read on demand, one level per call, so this limit ends the descent if a
    // definition contains itself.
    if (array->GetCount() == 0 || GetNestingDepth() >= kMaxNestingDepth)
        throw AQVBadParameterException();
    const size_t m = GetDomain().size();
    std::vector<APDFAutoType<APDFFunction>> functions;
    for (uint64_t i = 0; i < array->GetCount(); ++i) {
        APDFAutoType<APDFFunction> function = Create(array->At(i));
        if (!function)
            throw AQVBadParameterException();
        function->fNestingDepth = GetNestingDepth() + 1;
        // A count of 0 on either side is unknown, not a mismatch; an exponential function without
        // a Range reports 0 until its coefficients are read.
        const uint64_t own = GetOutputCount(), theirs = function->GetOutputCount();
        if (function->GetDomain().size() != m || (own != 0 && theirs != 0 && own != theirs))
            throw AQVBadParameterException();
        if (i == 0)
            SetOutputCount(theirs);
        functions.push_back(function);
    }
    fFunctions = std::move(functions);
    return fFunctions;
}

const std::vector<double>& APDFStitchingFunction::GetBounds() {
    if (!fBounds.empty())
        return fBounds;
    const std::vector<APDFInterval>& domain = GetDomain();
    if (domain.size() != 1)
        throw AQVBadParameterException();
    const size_t k = GetFunctions().size();
    APDFAutoType<APDFArrayData> array = APDFData::RequireArray(GetValue("Bounds"));
    if (array->GetCount() != k - 1)
        throw AQVBadParameterException();
    // The domain's ends and the bounds form one list of k + 1 edges: domain [0, 1] with bounds
    // [0.5] gives 0, 0.5, 1 for two functions.
    std::vector<double> bounds{domain[0].first};
    for (uint64_t i = 0; i + 1 < k; ++i)
        bounds.push_back(Real(array->At(i)));
    bounds.push_back(domain[0].second);
    // Strictly rising edges keep each subdomain wider than zero, for the division when Compute
    // interpolates.
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        if (!(bounds[i] < bounds[i + 1]))
            throw AQVBadParameterException();
    fBounds = std::move(bounds);
    return fBounds;
}

const std::vector<APDFInterval>& APDFStitchingFunction::GetEncode() {
    if (!fEncodeRead) {
        std::vector<APDFInterval> encode;
        // Not strict, so a pair may run backwards and feed its function in reverse.
        ReadIntervals(GetValue("Encode"), GetFunctions().size(), encode, false);
        fEncode = std::move(encode);
        fEncodeRead = true;
    }
    return fEncode;
}

void APDFStitchingFunction::Compute(std::vector<double>& inputs, std::vector<double>& outputs) {
    if (inputs.size() != 1)
        throw AQVBadParameterException();
    const std::vector<APDFAutoType<APDFFunction>>& functions = GetFunctions();
    const std::vector<double>& bounds = GetBounds();
    const std::vector<APDFInterval>& encode = GetEncode();
    // The last subdomain that starts at or below the input; the domain's maximum belongs to the
    // last one.
    const size_t k = functions.size();
    // Searching only the first k edges leaves out the domain's maximum. With edges 0, 0.5, 1 an
    // input of 0.2 finds position 1 and selects function 0; 0.5 and 1 find position 2 and select
    // function 1.
    size_t i = std::upper_bound(bounds.begin(), bounds.begin() + k, inputs[0]) - bounds.begin();
    i = i == 0 ? 0 : i - 1;
    // Stretches the subdomain onto its encode pair: 0.75 in [0.5, 1] with encode [0, 1] becomes
    // 0.5.
    inputs[0] = Interpolate(inputs[0], APDFInterval(bounds[i], bounds[i + 1]), encode[i]);
    functions[i]->Evaluate(inputs, outputs);
    // The evaluation may only now have settled the nested count, so it is taken over afterwards; a
    // count that differs from the known one throws.
    SetOutputCount(functions[i]->GetOutputCount());
}

// --- type 4 ------------------------------------------------------------------------------------

bool APDFPostScriptFunction::Init(const APDFAutoType<APDFData>&) {
    return false;
}

void APDFPostScriptFunction::Compute(std::vector<double>&, std::vector<double>&) {
    throw AQVInternalException();
}
