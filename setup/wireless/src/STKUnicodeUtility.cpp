// Decoding and encoding network names between the device's XML text and their bytes.

#include <airjoin/STKUnicodeUtility.h>

#include <foundation/NSAutoreleasePool.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

// Converts a network name between three forms: the raw bytes held in an STKSSID, the XML text that
// carries them, and text to show to a user. fromXMLText decodes named and numeric references into
// bytes, and xmlText writes the bytes back as ASCII, so that decoding its result gives the same
// bytes. displayText walks the bytes by UTF-8 sequence and escapes those that are not valid or
// would upset a row. The CFString functions wrap these: the copy ones return a string the caller
// releases, ConvertToUnicodeString an autoreleased one.
CFStringRef CreateFromUTF8(const std::string& s) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                   static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// word must be in lower case, since just s is folded, and at must not exceed s.size(), or the
// subtraction wraps round.
bool EqualsIgnoringCase(const std::string& s, size_t at, const char* word) {
    size_t n = std::strlen(word);
    if (s.size() - at < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        char c = s[at + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

// Picks one to four bytes by the size of cp: U+20AC gives E2 82 AC. Surrogates and values past
// U+10FFFF must not get here; NumericReference refuses them first.
void AppendUTF8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A numeric reference at text[at] ("&#x...;" or "&#...;"): its value and the length it takes.
std::optional<std::pair<unsigned long, size_t>> NumericReference(const std::string& text, size_t at) {
    size_t i = at + 2; // past "&#"
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) {
        ++i;
    }
    size_t digitsStart = i;
    unsigned long value = 0;
    while (i < text.size() && (hex ? QVHexDigitValue(static_cast<unsigned char>(text[i])) >= 0
                                   : (text[i] >= '0' && text[i] <= '9'))) {
        value = value * (hex ? 16 : 10) +
                static_cast<unsigned long>(hex ? HexadecimalValueFromChar(text[i]) : text[i] - '0');
        // Tested after each digit, so a long run of digits is refused before value can overflow.
        if (value > 0x10FFFF) {
            return std::nullopt;
        }
        ++i;
    }
    if (i == digitsStart || i >= text.size() || text[i] != ';') {
        return std::nullopt;
    }
    if (value > 0xFF && value >= 0xD800 && value <= 0xDFFF) {
        return std::nullopt;
    }
    // For "&#xE9;" the loop stops five characters past at, so the result is 0xE9 with a length of
    // 6, semicolon included.
    return std::make_pair(value, i + 1 - at);
}

// Length of the valid UTF-8 sequence at s[at], 0 when it is none (overlong forms, surrogates and
// values past U+10FFFF are not UTF-8).
size_t UTF8SequenceLength(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(at);
    if (c < 0x80) {
        return 1;
    }
    size_t n;
    unsigned long cp;
    // C0 and C1 could start nothing but overlong forms, and a lead byte from F5 up would pass
    // U+10FFFF, so neither is accepted.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (s.size() - at < n) {
        return 0;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(at + i) & 0x3F);
    }
    // Two-byte sequences need no check, as the lowest lead byte, C2, already gives U+0080. For
    // longer ones the value must be tested: E0 80 80 decodes to 0 and is refused as overlong.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return 0;
    }
    return n;
}

} // namespace

STKSSID STKSSID::fromXMLText(CFStringRef text) {
    return fromXMLText(qv::cf::UTF8(text));
}

STKSSID STKSSID::fromXMLText(const std::string& text) {
    static const std::pair<const char*, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    size_t i = 0;
    // Decoded output is not scanned again: "&amp;lt;" gives "&lt;" and not "<".
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        bool done = false;
        for (const auto& [name, c] : kNamed) {
            if (EqualsIgnoringCase(text, i, name)) {
                out += c;
                i += std::strlen(name);
                done = true;
                break;
            }
        }
        if (done) {
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '#') {
            if (auto ref = NumericReference(text, i)) {
                // A value up to 0xFF stands for a byte, not a code point: "&#xC3;&#xA9;" gives the
                // bytes C3 A9, which together are U+00E9 in UTF-8. xmlText relies on this.
                if (ref->first <= 0xFF) {
                    out += static_cast<char>(ref->first); // one byte of the name
                } else {
                    AppendUTF8(out, ref->first);
                }
                i += ref->second;
                continue;
            }
        }
        // An '&' that starts no known or well-formed reference is kept as plain text.
        out += text[i++];
    }
    return STKSSID(std::move(out));
}

bool STKSSID::isValidUTF8() const {
    for (size_t i = 0; i < bytes_.size();) {
        size_t n = UTF8SequenceLength(bytes_, i);
        // A zero byte is a valid sequence of length one, yet a name that holds it fails here. An
        // empty name passes.
        if (n == 0 || bytes_[i] == '\0') {
            return false;
        }
        i += n;
    }
    return true;
}

namespace {

// The code point of the valid sequence of n bytes at s[at].
unsigned long CodePointAt(const std::string& s, size_t at, size_t n) {
    auto b = [&](size_t i) { return static_cast<unsigned long>(static_cast<unsigned char>(s[i])); };
    if (n == 1) {
        return b(at);
    }
    unsigned long cp = b(at) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < n; ++i) {
        cp = (cp << 6) | (b(at + i) & 0x3F);
    }
    return cp;
}

// Characters that change how a row reads rather than what it says: control characters (C0, DEL, C1),
// the line and paragraph separators, and the bidirectional embeddings, overrides, isolates and marks.
bool IsShownEscaped(unsigned long cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
           cp == 0x061C;
}

void AppendEscape(std::string& out, unsigned long cp) {
    // "\xhh" below U+0100 (bytes that are not UTF-8 look the same), "\uhhhh" above.
    out += cp < 0x100 ? "\\x" : "\\u";
    for (int shift = cp < 0x100 ? 4 : 12; shift >= 0; shift -= 4) {
        out += QVHexDigit(static_cast<unsigned>((cp >> shift) & 0xF), false);
    }
}

} // namespace

std::string STKSSID::displayText() const {
    std::string out;
    for (size_t i = 0; i < bytes_.size();) {
        size_t n = UTF8SequenceLength(bytes_, i);
        if (n == 0) {
            // One byte is escaped and the walk moves on by one, so a bad byte does not swallow a
            // valid sequence after it.
            AppendEscape(out, static_cast<unsigned char>(bytes_[i])); // as Python's backslashreplace
            ++i;
            continue;
        }
        unsigned long cp = CodePointAt(bytes_, i, n);
        if (IsShownEscaped(cp)) {
            AppendEscape(out, cp);
        } else {
            out.append(bytes_, i, n);
        }
        i += n;
    }
    return out;
}

CFStringRef STKSSID::copyDisplayString() const {
    return CreateFromUTF8(displayText());
}

std::string STKSSID::xmlText() const {
    std::string out;
    for (char ch : bytes_) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c < 0x20 || c >= 0x7F) {
            // Written byte by byte and not by code point, so a name that is not UTF-8 survives
            // too. A tab becomes "&#x09;".
            out += "&#x";
            out += QVHexDigit(c >> 4, true);
            out += QVHexDigit(c & 0xF, true);
            out += ';';
        } else {
            out += ch;
        }
    }
    return out;
}

CFStringRef STKSSID::copyXMLString() const {
    return CreateFromUTF8(xmlText());
}

CFStringRef STKUnicodeUtility::unicodeStringFromXMLString(CFStringRef xmlString) {
    return xmlString == nullptr ? nullptr : ConvertToUnicodeString(xmlString);
}

CFStringRef ConvertToUnicodeString(CFStringRef xmlString) {
    if (xmlString == nullptr) {
        return nullptr;
    }
    CFStringRef s = STKSSID::fromXMLText(xmlString).copyDisplayString();
    // CFAutorelease must not be given null, hence the test. The result lives until the current
    // autorelease pool drains.
    return s ? static_cast<CFStringRef>(CFAutorelease(s)) : nullptr;
}

int HexadecimalValueFromChar(char c) {
    int value = QVHexDigitValue(static_cast<unsigned char>(c));
    // A character that is no hex digit counts as 0, so NumericReference tests it with
    // QVHexDigitValue before calling this.
    return value < 0 ? 0 : value;
}

// Takes digits in pairs: "0A1F" writes 0A and 1F and returns 4, the number of characters and not
// of bytes. out needs room for half the text's length; an odd last digit is left out.
size_t CharToHexMap(const char* hexText, unsigned char* out) {
    if (hexText == nullptr || out == nullptr) {
        return 0;
    }
    size_t length = std::strlen(hexText);
    for (size_t i = 0; i + 1 < length; i += 2) {
        out[i / 2] = static_cast<unsigned char>(HexadecimalValueFromChar(hexText[i]) << 4 |
                                                HexadecimalValueFromChar(hexText[i + 1]));
    }
    return length;
}
