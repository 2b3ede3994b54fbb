#pragma once
// Numbers: the plain number value and the number value class.

#include "APDFData.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

class APDFScanner;

// One number held as double, float and 32-bit integer at once, and whether it was written as a real.
class APDFNumberValue {
public:
    APDFNumberValue() = default;
    // real = single = integer = n; not real.
    APDFNumberValue(int32_t n) : fReal(n), fSingle(static_cast<float>(n)), fInteger(n), fIsReal(false) {}
    // single = d rounded, integer = d truncated toward zero (saturated outside the 32-bit range,
    // 0 for NaN); real.
    APDFNumberValue(double d)
        : fReal(d), fSingle(RoundToFloat(d)), fInteger(TruncateToInt(d)), fIsReal(true) {}
    APDFNumberValue(const APDFNumberValue&) = default;
    APDFNumberValue& operator=(const APDFNumberValue&) = default;
    // The double constructor's value for a d read from a short token: finite and below 2^53 in
    // magnitude, so that the single needs no range check. Every number of a page is one.
    static APDFNumberValue ShortReal(double d) {
        APDFNumberValue value;
        value.fReal = d;
        value.fSingle = static_cast<float>(d);
        value.fInteger = d >= 2147483647.0    ? std::numeric_limits<int32_t>::max()
                         : d <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                              : static_cast<int32_t>(d);
        value.fIsReal = true;
        return value;
    }

    double GetReal() const { return fReal; }
    float GetFloat() const { return fSingle; }
    int32_t GetInt() const { return fInteger; }
    // The integer field, or 0 when it is negative.
    uint32_t GetUnsigned() const { return fInteger < 0 ? 0u : static_cast<uint32_t>(fInteger); }
    bool IsReal() const { return fIsReal; }

    // Two integers compare exactly; otherwise equal when the reals differ by less than the double
    // epsilon (absolute, not relative).
    bool operator==(const APDFNumberValue& other) const;
    bool operator!=(const APDFNumberValue& other) const { return !(*this == other); }

private:
    // Conversions that stay defined outside the float and 32-bit ranges.
    static float RoundToFloat(double d) {
        if (d > FLT_MAX)
            return std::numeric_limits<float>::infinity();
        if (d < -FLT_MAX)
            return -std::numeric_limits<float>::infinity();
        return static_cast<float>(d);
    }
    static int32_t TruncateToInt(double d) {
        if (std::isnan(d))
            return 0;
        if (d >= 2147483647.0)
            return std::numeric_limits<int32_t>::max();
        if (d <= -2147483648.0)
            return std::numeric_limits<int32_t>::min();
        return static_cast<int32_t>(d);
    }

    double fReal = 0.0;
    float fSingle = 0.0f;
    int32_t fInteger = 0;
    bool fIsReal = false;
};

class APDFNumberData : public APDFValueContainer<APDFNumberValue> {
public:
    const APDFNumberValue& GetNumberValue() const { return GetContent(); }
    // NotifyChanged first when the number differs, then stores it.
    void SetNumberValue(const APDFNumberValue& value) { ChangeContent(value); }

    APDFAutoType<APDFNumberData> AsNumber() override;
    // "%d" for an integer, "%f" for a real (six decimals, never an exponent).
    void Write(APDFContentComposer& composer) override;

    // Reads a number token after white space. An integer token outside the 32-bit range is kept as
    // a real so that its value survives. Empty, scanner unmoved, when there is no number.
    static APDFAutoType<APDFNumberData> Parse(APDFScanner& scanner);
    // The same reading without an object: false, scanner unmoved, when there is no number.
    static bool ParseValue(APDFScanner& scanner, APDFNumberValue& value);
    // The written form of a number.
    static std::string Format(const APDFNumberValue& value);
};
