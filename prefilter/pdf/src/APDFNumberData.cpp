#include "APDFNumberData.h"

#include "APDFContentComposer.h"
#include "APDFDataScanner.h"

#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// The powers of ten a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A token of sign, digits and at most one point with at most 15 digits: its digits as an integer
// are exact in a double and so is the power of ten, and one division rounds correctly, so the
// answer is the correctly rounded one a full conversion gives. False for any other token.
bool ShortDecimal(const char* begin, const char* end, double& value) {
    const char* p = begin;
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    uint64_t digits = 0, count = 0, fraction = 0;
    bool point = false;
    for (; p < end; ++p) {
        if (*p == '.' && !point) {
            point = true;
            continue;
        }
        if (*p < '0' || *p > '9' || ++count > 15)
            return false;
        digits = digits * 10 + uint64_t(*p - '0');
        fraction += point;
    }
    if (count == 0)
        return false;
    const double magnitude = double(digits) / kExactPowers[fraction];
    value = negative ? -magnitude : magnitude;
    return true;
}

// The decimal conversion of a token; out of range it is the C library's answer (infinity, or 0).
double ToDouble(const char* begin, const char* end) {
    if (double quick = 0; ShortDecimal(begin, end, quick))
        return quick;
    double value = 0;
    const std::from_chars_result read = std::from_chars(begin, end, value);
    if (read.ec == std::errc() && read.ptr == end)
        return value;
    return std::strtod(std::string(begin, end).c_str(), nullptr);
}

} // namespace

bool APDFNumberValue::operator==(const APDFNumberValue& other) const {
    if (!fIsReal && !other.fIsReal)
        return fInteger == other.fInteger;
    return std::fabs(fReal - other.fReal) < DBL_EPSILON;
}

APDFAutoType<APDFNumberData> APDFNumberData::AsNumber() {
    return APDFAutoType<APDFNumberData>(this);
}

std::string APDFNumberData::Format(const APDFNumberValue& value) {
    if (!value.IsReal())
        return std::to_string(value.GetInt());
    const int size = std::snprintf(nullptr, 0, "%f", value.GetReal());
    if (size <= 0)
        return std::string();
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value.GetReal());
    text.resize(static_cast<size_t>(size));
    return text;
}

void APDFNumberData::Write(APDFContentComposer& composer) {
    const std::string text = Format(GetContent());
    composer.Write(text.data(), text.size());
}

APDFAutoType<APDFNumberData> APDFNumberData::Parse(APDFScanner& scanner) {
    APDFDataScanner copy(scanner);
    APDFNumberValue value;
    if (!ParseValue(copy, value))
        return {};
    auto number = APDFAutoType<APDFNumberData>::Create();
    if (!number)
        return {};
    number->ChangeContent(value);
    scanner = copy;
    return number;
}

bool APDFNumberData::ParseValue(APDFScanner& scanner, APDFNumberValue& value) {
    APDFDataScanner copy(scanner);
    copy.SkipWhitespace();
    const uint8_t* start = copy.GetBytes();
    bool isReal = false;
    const uint64_t length = copy.SkipNumber(isReal);
    if (length == 0)
        return false;
    // Converted in place, without the locale: the token is only sign, digits and point.
    const char* begin = reinterpret_cast<const char*>(start);
    const char* end = begin + length;
    if (*begin == '+')
        ++begin;
    long long integer = 0;
    const std::from_chars_result read = isReal ? std::from_chars_result{begin, std::errc::invalid_argument}
                                               : std::from_chars(begin, end, integer);
    if (read.ec == std::errc() && read.ptr == end && integer >= std::numeric_limits<int32_t>::min() &&
        integer <= std::numeric_limits<int32_t>::max())
        value = APDFNumberValue(static_cast<int32_t>(integer));
    else
        value = APDFNumberValue(ToDouble(begin, end));
    scanner = copy;
    return true;
}
