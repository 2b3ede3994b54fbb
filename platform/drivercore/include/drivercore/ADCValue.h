#pragma once
// A small property-list value: what settings, dictionaries and the device storage hold.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class ADCValue {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<ADCValue>;
    using Dictionary = std::map<std::string, ADCValue, std::less<>>;

    ADCValue() = default;
    ADCValue(bool value) : fValue(value) {}
    ADCValue(int value) : fValue(static_cast<std::int64_t>(value)) {}
    ADCValue(std::int64_t value) : fValue(value) {}
    ADCValue(double value) : fValue(value) {}
    ADCValue(const char* value) : fValue(std::string(value)) {}
    ADCValue(std::string_view value) : fValue(std::string(value)) {}
    ADCValue(std::string value) : fValue(std::move(value)) {}
    ADCValue(Data value) : fValue(std::move(value)) {}
    ADCValue(Array value) : fValue(std::move(value)) {}
    ADCValue(Dictionary value) : fValue(std::move(value)) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(fValue); }
    bool IsBool() const { return std::holds_alternative<bool>(fValue); }
    bool IsInteger() const { return std::holds_alternative<std::int64_t>(fValue); }
    bool IsReal() const { return std::holds_alternative<double>(fValue); }
    bool IsNumber() const { return IsInteger() || IsReal() || IsBool(); }
    bool IsString() const { return std::holds_alternative<std::string>(fValue); }
    bool IsData() const { return std::holds_alternative<Data>(fValue); }
    bool IsArray() const { return std::holds_alternative<Array>(fValue); }
    bool IsDictionary() const { return std::holds_alternative<Dictionary>(fValue); }

    // Conversions in the platform's manner: numbers and numeric strings convert, anything else is 0.
    bool BoolValue() const;
    std::int64_t IntegerValue() const;
    int IntValue() const { return static_cast<int>(IntegerValue()); }
    double DoubleValue() const;
    // The text of a string; numbers and booleans are printed; other kinds give "".
    std::string StringValue() const;

    // Typed access; null when the value is of another kind.
    const std::string* AsString() const { return std::get_if<std::string>(&fValue); }
    const Data* AsData() const { return std::get_if<Data>(&fValue); }
    const Array* AsArray() const { return std::get_if<Array>(&fValue); }
    Array* AsArray() { return std::get_if<Array>(&fValue); }
    const Dictionary* AsDictionary() const { return std::get_if<Dictionary>(&fValue); }
    Dictionary* AsDictionary() { return std::get_if<Dictionary>(&fValue); }

    // Dictionary lookup; null when this is no dictionary or has no such key.
    const ADCValue* Find(std::string_view key) const;

    bool operator==(const ADCValue& other) const = default;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Array, Dictionary> fValue;
};

// Leading-number conversions of text: blanks, an optional sign, digits; 0 when there are none.
std::int64_t DCStringIntegerValue(std::string_view text);
double DCStringDoubleValue(std::string_view text);
// "true", "yes", "on" (any case) or a non-zero number.
bool DCStringBoolValue(std::string_view text);
