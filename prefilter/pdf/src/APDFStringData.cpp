/*
 * Converts text strings between their content and the escaped form in parentheses. Parse finds the
 * body between the parentheses and gives it to SetValue, which decodes it; Write puts the content
 * out through Encode. The content is held without escapes, so SetValue expects the escaped form
 * and not plain text.
 */
#include "APDFStringData.h"

#include "APDFBinaryStringData.h"
#include "APDFContentComposer.h"
#include "APDFDataScanner.h"

namespace {

bool IsOctal(uint8_t byte) {
    return byte >= '0' && byte <= '7';
}

} // namespace

// Fails only for an octal escape above 255, and then leaves text as it was, since the result is
// swapped in at the end.
bool APDFStringData::Decode(const uint8_t* bytes, uint64_t length, std::string& text) {
    std::string decoded;
    decoded.reserve(length);
    uint64_t i = 0;
    while (i < length) {
        const uint8_t byte = bytes[i++];
        if (byte != '\\') {
            decoded.push_back(static_cast<char>(byte));
            continue;
        }
        if (i == length)
            break; // a final backslash is dropped
        // The byte is only looked at here; each case moves i itself, so that the default case can
        // leave the byte for the next pass.
        const uint8_t next = bytes[i];
        switch (next) {
        case 'n':
            decoded.push_back('\n');
            ++i;
            break;
        case 'r':
            decoded.push_back('\r');
            ++i;
            break;
        case 't':
            decoded.push_back('\t');
            ++i;
            break;
        case 'b':
            decoded.push_back('\b');
            ++i;
            break;
        case 'f':
            decoded.push_back('\f');
            ++i;
            break;
        case '\\':
        case '(':
        case ')':
            decoded.push_back(static_cast<char>(next));
            ++i;
            break;
        case '\r':
        case '\n':
            // A line continuation: the backslash and up to two line-end bytes vanish.
            ++i;
            if (i < length && (bytes[i] == '\r' || bytes[i] == '\n'))
                ++i;
            break;
        default:
            if (IsOctal(next)) {
                unsigned value = 0;
                // Takes one to three digits: "\101" gives 65, 'A', "\0053" gives byte 5 followed
                // by a plain '3', and "\400" makes 256 and fails.
                for (int digits = 0; digits < 3 && i < length && IsOctal(bytes[i]); ++digits)
                    value = value * 8 + (bytes[i++] - '0');
                if (value > 255)
                    return false;
                decoded.push_back(static_cast<char>(value));
            }
            // Any other byte: the backslash is dropped and the byte is read as usual.
            break;
        }
    }
    text.swap(decoded);
    return true;
}

// Parentheses are escaped whether balanced or not, so the text need not be searched for pairs.
std::string APDFStringData::Encode(const std::string& text) {
    static const char kOctal[] = "01234567";
    std::string encoded;
    encoded.reserve(text.size() + 2);
    encoded.push_back('(');
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        switch (byte) {
        case '(':
        case ')':
        case '\\':
            encoded.push_back('\\');
            encoded.push_back(c);
            break;
        case 8:
            encoded += "\\b";
            break;
        case 9:
            encoded += "\\t";
            break;
        case 10:
            encoded += "\\n";
            break;
        case 12:
            encoded += "\\f";
            break;
        case 13:
            encoded += "\\r";
            break;
        default:
            if (byte >= 32 && byte <= 126) {
                encoded.push_back(c);
            } else {
                // Three digits are written each time, so a digit that follows is not taken into
                // the escape: byte 1 and then '7' become "\0017". Byte 200 becomes "\310".
                encoded.push_back('\\');
                encoded.push_back(kOctal[(byte >> 6) & 7]);
                encoded.push_back(kOctal[(byte >> 3) & 7]);
                encoded.push_back(kOctal[byte & 7]);
            }
            break;
        }
    }
    encoded.push_back(')');
    return encoded;
}

// An empty value skips the decoder and clears the content; a value that cannot be decoded leaves
// it as it was.
bool APDFStringData::SetValue(const uint8_t* bytes, uint64_t length) {
    std::string decoded;
    if (length > 0 && !Decode(bytes, length, decoded))
        return false;
    ChangeContent(decoded);
    return true;
}

APDFAutoType<APDFStringData> APDFStringData::AsStringData() {
    return APDFAutoType<APDFStringData>(this);
}

// Empty text gives no object. Otherwise each call makes a new one with its own copy of the bytes.
APDFAutoType<APDFBinaryStringData> APDFStringData::AsBinaryStringData() {
    const std::string& text = GetContent();
    if (text.empty())
        return {};
    auto binary = APDFAutoType<APDFBinaryStringData>::Create();
    if (!binary)
        return {};
    binary->SetContent(std::vector<uint8_t>(text.begin(), text.end()));
    return binary;
}

void APDFStringData::Write(APDFContentComposer& composer) {
    const std::string encoded = Encode(GetContent());
    composer.Write(encoded.data(), encoded.size());
}

APDFAutoType<APDFStringData> APDFStringData::Parse(APDFScanner& scanner) {
    APDFDataScanner copy(scanner);
    copy.SkipWhitespace();
    if (!copy.SkipStringBegin())
        return {};
    const uint8_t* body = copy.GetBytes();
    const uint64_t length = copy.SkipStringBody();
    // Without the closing parenthesis there is no result and the caller's scanner stays put.
    if (!copy.SkipStringEnd())
        return {};
    auto text = APDFAutoType<APDFStringData>::Create();
    if (!text)
        return {};
    text->SetValue(body, length); // an undecodable body reads as the empty text
    scanner = copy;
    return text;
}
