/*
 * Converts a variant value between booleans, integers, doubles and text without reporting errors:
 * what cannot be converted becomes zero, false or an empty string. The accessors first look for
 * their own type, then convert the others, and pass text to the three DCString functions. Those
 * skip leading blanks and can be called on their own.
 */
#include "drivercore/ADCValue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

std::string_view SkipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    return text.substr(i);
}

} // namespace

// Stops at the first character that is not a digit, so "-12abc" gives -12 and text without leading
// digits gives 0.
std::int64_t DCStringIntegerValue(std::string_view text) {
    text = SkipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Saturate instead of overflowing on absurdly long digit runs.
    std::uint64_t value = 0;
    // The negative range reaches one further than the positive one, so the largest allowed
    // magnitude depends on the sign.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        const unsigned digit = unsigned(c - '0');
        // Tests before multiplying, so value * 10 + digit cannot pass the limit. For positive
        // numbers, 922337203685477580 followed by 7 still fits, while followed by 8 it saturates.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        // The magnitude of the minimum does not fit in int64_t, so it cannot be cast and then
        // negated like the others.
        return value == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(value);
    }
    return std::int64_t(value);
}

double DCStringDoubleValue(std::string_view text) {
    text = SkipBlanks(text);
    // from_chars accepts a minus sign but not a plus sign.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Out-of-range numbers fail in from_chars, whereas "inf" and "nan" parse and need the
    // finiteness test. Trailing text is ignored: "1.5pt" gives 1.5.
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return 0;
    }
    return value;
}

bool DCStringBoolValue(std::string_view text) {
    text = SkipBlanks(text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    std::string lower;
    for (char c : text) {
        lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    if (lower == "true" || lower == "yes" || lower == "on") {
        return true;
    }
    // Other words have no numeric value and so are false, as is "0.0"; "2" is true.
    return DCStringDoubleValue(lower) != 0;
}

bool ADCValue::BoolValue() const {
    if (auto b = std::get_if<bool>(&fValue)) {
        return *b;
    }
    // Text must be handled before the numeric fallback, which would read "true" as 0.
    if (auto s = AsString()) {
        return DCStringBoolValue(*s);
    }
    return DoubleValue() != 0;
}

std::int64_t ADCValue::IntegerValue() const {
    if (auto i = std::get_if<std::int64_t>(&fValue)) {
        return *i;
    }
    if (auto d = std::get_if<double>(&fValue)) {
        // Casting a double outside the int64_t range is undefined. The bound lies a little below
        // 2^63, about 9.223e18, and larger magnitudes give 0 instead of saturating as text does.
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) {
            return 0;
        }
        return static_cast<std::int64_t>(*d);
    }
    if (auto b = std::get_if<bool>(&fValue)) {
        return *b ? 1 : 0;
    }
    if (auto s = AsString()) {
        return DCStringIntegerValue(*s);
    }
    return 0;
}

double ADCValue::DoubleValue() const {
    if (auto d = std::get_if<double>(&fValue)) {
        return *d;
    }
    if (auto i = std::get_if<std::int64_t>(&fValue)) {
        return static_cast<double>(*i);
    }
    if (auto b = std::get_if<bool>(&fValue)) {
        return *b ? 1 : 0;
    }
    if (auto s = AsString()) {
        return DCStringDoubleValue(*s);
    }
    return 0;
}

std::string ADCValue::StringValue() const {
    if (auto s = AsString()) {
        return *s;
    }
    if (auto i = std::get_if<std::int64_t>(&fValue)) {
        return std::to_string(*i);
    }
    if (auto d = std::get_if<double>(&fValue)) {
        char buffer[64];
        // Seventeen significant digits bring back the same double when read again, at the price of
        // output such as 0.10000000000000001 for 0.1.
        std::snprintf(buffer, sizeof buffer, "%.17g", *d);
        return buffer;
    }
    if (auto b = std::get_if<bool>(&fValue)) {
        return *b ? "true" : "false";
    }
    return {};
}

// Null means either that this is not a dictionary or that the key is absent. The pointer leads
// into the dictionary and must not outlive it.
const ADCValue* ADCValue::Find(std::string_view key) const {
    auto dict = AsDictionary();
    if (!dict) {
        return nullptr;
    }
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}
