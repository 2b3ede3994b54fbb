/*
 * Converts between raw bytes and the hexadecimal string form in angle brackets. Parse marks out
 * the body, SetValue decodes it into the content, and Write encodes the content again. Both
 * directions agree that a missing last digit means zero, and a failed decode leaves the existing
 * content unchanged.
 */
#include "APDFBinaryStringData.h"

#include "APDFContentComposer.h"
#include "APDFDataScanner.h"
#include "APDFStringData.h"

#include <corefoundation/QVHexDigits.h>

#include <algorithm>

// Pairs digits through high, which holds the first digit of a pair, or -1 while none is waiting.
// White space may fall between the two digits, and '>' ends the input early. The digits 4A5 give
// the bytes 4A and 50.
bool APDFBinaryStringData::Decode(const uint8_t* bytes, uint64_t length, std::vector<uint8_t>& decoded) {
    std::vector<uint8_t> result;
    result.reserve(length / 2 + 1);
    int high = -1;
    for (uint64_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        if (APDFScanner::IsWhitespace(byte))
            continue;
        if (byte == '>')
            break;
        const int digit = QVHexDigitValue(byte);
        if (digit < 0)
            return false;
        if (high < 0) {
            high = digit;
        } else {
            result.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0)
        result.push_back(static_cast<uint8_t>(high << 4));
    // Swapped in only at the end, so a bad digit leaves the caller's vector as it was.
    decoded.swap(result);
    return true;
}

// The bytes 4A 50 become <4A5>, and a single zero byte becomes <0>.
std::string APDFBinaryStringData::Encode(const std::vector<uint8_t>& bytes) {
    std::string encoded;
    encoded.reserve(bytes.size() * 2 + 2);
    encoded.push_back('<');
    for (size_t i = 0; i < bytes.size(); ++i) {
        encoded.push_back(QVHexDigit(bytes[i] >> 4, true));
        // A last byte with a zero low half is written with one digit: the reader pads it again.
        if (i + 1 < bytes.size() || (bytes[i] & 0x0F) != 0)
            encoded.push_back(QVHexDigit(bytes[i] & 0x0F, true));
    }
    encoded.push_back('>');
    return encoded;
}

bool APDFBinaryStringData::SetValue(const uint8_t* bytes, uint64_t length) {
    std::vector<uint8_t> decoded;
    if (length > 0 && !Decode(bytes, length, decoded))
        return false;
    ChangeContent(decoded);
    return true;
}

APDFAutoType<APDFStringData> APDFBinaryStringData::AsStringData() {
    auto text = APDFAutoType<APDFStringData>::Create();
    if (!text)
        return {};
    const std::vector<uint8_t>& bytes = GetContent();
    // Bytes that include a zero are not copied: the returned object then keeps the state Create
    // gave it, so the caller still gets an object rather than an empty holder.
    if (std::find(bytes.begin(), bytes.end(), 0) == bytes.end())
        text->SetContent(std::string(bytes.begin(), bytes.end()));
    return text;
}

APDFAutoType<APDFBinaryStringData> APDFBinaryStringData::AsBinaryStringData() {
    return APDFAutoType<APDFBinaryStringData>(this);
}

void APDFBinaryStringData::Write(APDFContentComposer& composer) {
    const std::string encoded = Encode(GetContent());
    composer.Write(encoded.data(), encoded.size());
}

APDFAutoType<APDFBinaryStringData> APDFBinaryStringData::Parse(APDFScanner& scanner) {
    APDFDataScanner copy(scanner);
    copy.SkipWhitespace();
    if (!copy.SkipHexStringBegin())
        return {};
    const uint8_t* body = copy.GetBytes();
    const uint64_t length = copy.SkipHexStringBody();
    if (length == 0 || !copy.SkipHexStringEnd())
        return {};
    auto binary = APDFAutoType<APDFBinaryStringData>::Create();
    if (!binary || !binary->SetValue(body, length))
        return {};
    scanner = copy;
    return binary;
}
