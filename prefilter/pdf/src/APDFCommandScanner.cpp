#include "APDFCommandScanner.h"

#include "APDFArrayData.h"
#include "APDFBinaryStringData.h"
#include "APDFBooleanData.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "APDFString.h"
#include "APDFStringData.h"
#include "AQVException.h"

#include <array>
#include <cstring>
#include <new>

APDFAutoType<APDFData> APDFCommandScanner::ScanValue() {
    // Every reader skips white space first; doing it once here saves each of them the work. The
    // range moves only when something is read.
    APDFCommandScanner copy(*this);
    copy.SkipSeparators();
    if (copy.GetLength() == 0)
        return {};
    // Each reader accepts only its own first byte, so the one that can succeed is asked directly:
    // the answer is the one the readers give when they are tried in turn.
    APDFAutoType<APDFData> value;
    switch (copy.GetBytes()[0]) {
    case '/':
        value = APDFNameData::Parse(copy);
        break;
    case '(':
        value = APDFStringData::Parse(copy);
        break;
    case '[':
        value = APDFArrayData::Parse(copy);
        break;
    case '<':
        // A property list of marked content is written directly in the content.
        if (copy.GetLength() > 1 && copy.GetBytes()[1] == '<')
            value = APDFDictionaryData::Parse(copy);
        else
            value = APDFBinaryStringData::Parse(copy);
        break;
    case '+':
    case '-':
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        value = APDFNumberData::Parse(copy);
        break;
    case 't':
    case 'f':
        // Only the two keywords can be booleans: the fill operators ("f", "f*") are not tried.
        if ((copy.GetLength() >= 4 && std::memcmp(copy.GetBytes(), "true", 4) == 0) ||
            (copy.GetLength() >= 5 && std::memcmp(copy.GetBytes(), "false", 5) == 0))
            value = APDFBooleanData::Parse(copy);
        break;
    default:
        break;
    }
    if (!value)
        value = APDFCommandData::Parse(copy);
    if (value)
        APDFDataProxy::operator=(copy);
    return value;
}

namespace {

bool StartsNumber(uint8_t byte) {
    return (byte >= '0' && byte <= '9') || byte == '+' || byte == '-' || byte == '.';
}

} // namespace

APDFAutoType<APDFCommandData> APDFCommandScanner::NextCommand() {
    return ReadCommand(nullptr);
}

APDFAutoType<APDFCommandData> APDFCommandScanner::NextCommand(APDFAutoType<APDFCommandData>& spare) {
    return ReadCommand(&spare);
}

namespace {

// The first byte of what ScanValue reads as an operator: letters, ' and ", but not the keywords
// "true" and "false".
bool StartsOperator(const APDFScanner& scanner) {
    const uint8_t* bytes = scanner.GetBytes();
    const uint64_t length = scanner.GetLength();
    if (length == 0)
        return false;
    const uint8_t first = bytes[0];
    if ((length >= 4 && std::memcmp(bytes, "true", 4) == 0) ||
        (length >= 5 && std::memcmp(bytes, "false", 5) == 0))
        return false;
    return APDFScanner::IsLetter(first) || first == '\'' || first == '"';
}

} // namespace

namespace {

// APDFScanner::IsWhitespace for every byte, looked up: the scanner asks after every token.
constexpr auto kWhitespace = [] {
    std::array<bool, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        table[byte] = APDFScanner::IsWhitespace(uint8_t(byte));
    return table;
}();

// White space and comments ("%" to its line end) from p on; the first byte after them.
[[gnu::always_inline]] inline const uint8_t* SkipSeparatorBytes(const uint8_t* p, const uint8_t* end) {
    for (;;) {
        while (p < end && kWhitespace[*p])
            ++p;
        if (p == end || *p != '%')
            return p;
        while (p < end && *p != '\r' && *p != '\n')
            ++p;
    }
}

// A number token at p with at most 9 digits when it is an integer, 15 when it has a point: its
// value, made at value, as APDFNumberData::ParseValue reads it (the integer exactly; the real by one exact
// division, which rounds as a full conversion does). Null for any other token, or a longer one.
const uint8_t* ReadShortNumber(const uint8_t* p, const uint8_t* end, APDFNumberValue* value) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t digits = 0;
    unsigned count = 0, fraction = 0;
    for (; p < end && APDFScanner::IsDigit(*p); ++p, ++count)
        digits = digits * 10 + unsigned(*p - '0');
    if (p < end && *p == '.') {
        uint64_t after = 0;
        for (++p; p < end && APDFScanner::IsDigit(*p); ++p, ++fraction)
            after = after * 10 + unsigned(*p - '0');
        count += fraction;
        if (count == 0 || count > 15)
            return nullptr;
        static constexpr uint64_t kWholePowers[] = {1,
                                                    10,
                                                    100,
                                                    1000,
                                                    10000,
                                                    100000,
                                                    1000000,
                                                    10000000,
                                                    100000000,
                                                    1000000000,
                                                    10000000000,
                                                    100000000000,
                                                    1000000000000,
                                                    10000000000000,
                                                    100000000000000,
                                                    1000000000000000};
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // Most reals end in zeros or in one 5: their quotient is exact (below 2^50, at most one
        // bit after the point), so it is the correctly rounded one without the division.
        const double magnitude = after == 0 ? double(digits)
                                 : fraction == 1 && after == 5
                                     ? double(digits) + 0.5
                                     : double(digits * kWholePowers[fraction] + after) / kPowers[fraction];
        // At most 15 digits: below 10^15.
        new (value) APDFNumberValue(APDFNumberValue::ShortReal(negative ? -magnitude : magnitude));
        return p;
    }
    if (count == 0 || count > 9)
        return nullptr;
    new (value) APDFNumberValue(negative ? -int32_t(digits) : int32_t(digits));
    return p;
}

// The spare command when only the caller holds it (it is read into again), else a new one.
// Inline: taken for every command.
[[gnu::always_inline]] inline APDFAutoType<APDFCommandData> TakeSpare(APDFAutoType<APDFCommandData>* spare) {
    APDFAutoType<APDFCommandData> command;
    if (spare) {
        command = std::move(*spare);
        IPDFSharedBase* shared = command.GetShared();
        if (!shared || !shared->HasOneReference() || command->GetOwner())
            command = APDFAutoType<APDFCommandData>::Create();
    } else {
        command = APDFAutoType<APDFCommandData>::Create();
    }
    if (!command)
        throw AQVInternalException();
    return command;
}
} // namespace

bool APDFCommandScanner::ReadPlainCommand(APDFAutoType<APDFCommandData>* spare,
                                          APDFAutoType<APDFCommandData>& command) {
    const uint8_t* p = GetBytes();
    const uint8_t* const end = p + GetLength();
    // Left unset: only the numbers read are made, and copied out.
    alignas(APDFNumberValue) unsigned char storage[sizeof(APDFNumberValue) * APDFCommandData::kInlineNumbers];
    APDFNumberValue* const numbers = reinterpret_cast<APDFNumberValue*>(storage);
    size_t numberCount = 0;
    for (;;) {
        p = SkipSeparatorBytes(p, end);
        if (p == end)
            return false;
        const uint8_t first = *p;
        if (!StartsNumber(first))
            break;
        if (numberCount == APDFCommandData::kInlineNumbers)
            return false;
        p = ReadShortNumber(p, end, numbers + numberCount);
        if (!p)
            return false;
        ++numberCount;
    }
    // The operator: ' or ", else letters and one optional "*"; the keywords are values, and an
    // inline image's samples follow "ID".
    const uint8_t* const start = p;
    if (*p == '\'' || *p == '"') {
        ++p;
    } else {
        while (p < end && IsLetter(*p))
            ++p;
        if (p == start)
            return false;
        const uint64_t letters = uint64_t(p - start);
        if ((letters >= 4 && std::memcmp(start, "true", 4) == 0) ||
            (letters >= 5 && std::memcmp(start, "false", 5) == 0) ||
            (letters == 2 && start[0] == 'I' && start[1] == 'D'))
            return false;
        if (p < end && *p == '*')
            ++p;
    }
    command = TakeSpare(spare);
    command->GetContentRef().assign(reinterpret_cast<const char*>(start), size_t(p - start));
    command->SetNumberOperands(numbers, numberCount);
    SetRange(p, uint64_t(end - p));
    return true;
}

APDFAutoType<APDFCommandData> APDFCommandScanner::ReadCommand(APDFAutoType<APDFCommandData>* spare) {
    // Most commands are an operator after a few short numbers: read in one pass over the bytes.
    // Anything else is read again from the start by the general reader below.
    if (APDFAutoType<APDFCommandData> command; ReadPlainCommand(spare, command))
        return command;
    // Numbers are kept as values while every operand so far is one and they fit in the command;
    // the first other operand (or one number too many) turns them into objects, as ScanValue makes.
    APDFNumberValue numbers[APDFCommandData::kInlineNumbers];
    size_t numberCount = 0;
    bool inlineNumbers = true;
    // Reserved with the first operand: many operators have none.
    APDFCommandData::OperandList operands;
    auto makeObjects = [&] {
        operands.reserve(numberCount + 8);
        for (size_t i = 0; i < numberCount; ++i) {
            auto number = APDFAutoType<APDFNumberData>::Create();
            if (!number)
                throw AQVInternalException();
            number->ChangeContent(numbers[i]);
            operands.push_back(number);
        }
        inlineNumbers = false;
    };
    // Work on a copy so that a command cut short leaves the scanner where it was.
    APDFCommandScanner copy(*this);
    for (;;) {
        if (inlineNumbers) {
            // What ScanValue reads for a number, without its object.
            APDFCommandScanner probe(copy);
            probe.SkipSeparators();
            APDFNumberValue number;
            if (probe.GetLength() > 0 && StartsNumber(probe.GetBytes()[0]) &&
                APDFNumberData::ParseValue(probe, number)) {
                if (numberCount == APDFCommandData::kInlineNumbers)
                    makeObjects();
                else {
                    numbers[numberCount++] = number;
                    copy = probe;
                    continue;
                }
            }
        }
        APDFAutoType<APDFCommandData> command;
        APDFAutoType<APDFData> value;
        APDFCommandScanner probe(copy);
        probe.SkipSeparators();
        if (spare && StartsOperator(probe)) {
            // What APDFCommandData::Parse reads, into the spare when only the spare holds it.
            const uint8_t* start = probe.GetBytes();
            const uint64_t length = probe.SkipOperator();
            if (length == 0)
                return {};
            command = TakeSpare(spare);
            command->APDFString::SetValue(start, length);
            copy = probe;
        } else {
            value = copy.ScanValue();
            if (!value)
                return {};
            command = value->AsCommand();
        }
        if (command) {
            if (inlineNumbers)
                command->SetNumberOperands(numbers, numberCount);
            else
                command->SetOperands(std::move(operands));
            // The samples of an inline image are no tokens: "EI" is the next command.
            const std::string& name = command->GetString();
            if (name.size() == 2 && name[0] == 'I' && name[1] == 'D')
                copy.SkipInlineImageData(*command);
            APDFDataProxy::operator=(copy);
            return command;
        }
        if (inlineNumbers)
            makeObjects();
        if (operands.empty())
            operands.reserve(8);
        operands.push_back(std::move(value));
    }
}

uint64_t APDFCommandScanner::SkipOperator() {
    if (GetLength() == 0)
        return 0;
    const uint8_t first = GetBytes()[0];
    if (first == '\'' || first == '"')
        return Skip(1);
    APDFScanner copy(*this);
    uint64_t length = copy.SkipLetters();
    if (length == 0)
        return 0;
    length += copy.SkipChar('*');
    return Skip(length);
}

uint64_t APDFCommandScanner::SkipSeparators() {
    const uint8_t* const bytes = GetBytes();
    const uint64_t length = GetLength();
    const uint64_t skipped = uint64_t(SkipSeparatorBytes(bytes, bytes + length) - bytes);
    if (skipped > 0)
        SetRange(bytes + skipped, length - skipped);
    return skipped;
}

namespace {

bool IsDelimiter(uint8_t byte) {
    return APDFScanner::IsWhitespace(byte) || std::strchr("()<>[]{}/%", byte) != nullptr;
}

// "EI" at the position, after white space and before white space, a delimiter or the end.
bool IsImageEnd(const uint8_t* bytes, uint64_t length, uint64_t at) {
    return at > 0 && at + 2 <= length && APDFScanner::IsWhitespace(bytes[at - 1]) && bytes[at] == 'E' &&
           bytes[at + 1] == 'I' && (at + 2 == length || IsDelimiter(bytes[at + 2]));
}

const APDFAutoType<APDFData>* FindEntry(const APDFCommandData& command, const char* key,
                                        const char* abbreviation) {
    const APDFCommandData::OperandList& entries = command.GetOperands();
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        APDFAutoType<APDFNameData> name = entries[i] ? entries[i]->AsName() : APDFAutoType<APDFNameData>();
        if (name && (name->GetString() == key || name->GetString() == abbreviation))
            return &entries[i + 1];
    }
    return nullptr;
}

double NumberEntry(const APDFCommandData& command, const char* key, const char* abbreviation) {
    const APDFAutoType<APDFData>* value = FindEntry(command, key, abbreviation);
    APDFAutoType<APDFNumberData> number =
        value && *value ? (*value)->AsNumber() : APDFAutoType<APDFNumberData>();
    return number ? number->GetNumberValue().GetReal() : -1.0;
}

// The byte count of unfiltered samples as the entries describe them; 0 when they do not tell.
uint64_t SampleBytes(const APDFCommandData& command) {
    if (FindEntry(command, "Filter", "F"))
        return 0;
    const double width = NumberEntry(command, "Width", "W"), height = NumberEntry(command, "Height", "H");
    double bits = NumberEntry(command, "BitsPerComponent", "BPC");
    double components = 0;
    const APDFAutoType<APDFData>* mask = FindEntry(command, "ImageMask", "IM");
    APDFAutoType<APDFBooleanData> isMask =
        mask && *mask ? (*mask)->AsBoolean() : APDFAutoType<APDFBooleanData>();
    if (isMask && isMask->GetBoolean()) {
        components = 1;
        bits = 1;
    } else if (const APDFAutoType<APDFData>* space = FindEntry(command, "ColorSpace", "CS");
               space && *space) {
        if (APDFAutoType<APDFArrayData> array = (*space)->AsArray()) {
            APDFAutoType<APDFNameData> family = array->GetCount() > 0 ? array->At(0)->AsName() : nullptr;
            if (family && (family->GetString() == "Indexed" || family->GetString() == "I"))
                components = 1;
        } else if (APDFAutoType<APDFNameData> name = (*space)->AsName()) {
            const std::string& n = name->GetString();
            components = n == "DeviceGray" || n == "G"      ? 1
                         : n == "DeviceRGB" || n == "RGB"   ? 3
                         : n == "DeviceCMYK" || n == "CMYK" ? 4
                                                            : 0;
        }
    }
    if (!(width > 0 && height > 0 && bits > 0 && components > 0) || width * height * components * bits > 1e12)
        return 0;
    const uint64_t row = (uint64_t(width) * uint64_t(components) * uint64_t(bits) + 7) / 8;
    return row * uint64_t(height);
}

} // namespace

void APDFCommandScanner::SkipInlineImageData(const APDFCommandData& command) {
    const uint8_t* bytes = GetBytes();
    const uint64_t length = GetLength();
    // One white-space byte ends the operator; the samples follow.
    const uint64_t start = length > 0 && IsWhitespace(bytes[0]) ? 1 : 0;
    // Unfiltered samples have a known size; "EI" must follow them.
    if (const uint64_t size = SampleBytes(command); size > 0 && start + size <= length) {
        uint64_t at = start + size;
        while (at < length && IsWhitespace(bytes[at]))
            ++at;
        if (at + 2 <= length && bytes[at] == 'E' && bytes[at + 1] == 'I' &&
            (at + 2 == length || IsDelimiter(bytes[at + 2]))) {
            Skip(at);
            return;
        }
    }
    // Else the first "EI" that stands as a token of its own.
    for (uint64_t at = start; at + 2 <= length; ++at)
        if (IsImageEnd(bytes, length, at)) {
            Skip(at);
            return;
        }
    // No end: the rest is image data.
    Skip(length);
}
