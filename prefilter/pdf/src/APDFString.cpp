/*
 * Reads and writes names and comments, and holds their text. A name is kept with its escapes
 * resolved: Parse undoes them and Write puts them back through Escape. Both Parse methods work on
 * a copy of the scanner and move the caller's only on success, so another type can be tried at the
 * same place.
 */
#include "APDFString.h"

#include "APDFContentComposer.h"
#include "APDFContentScanner.h"

#include <corefoundation/QVHexDigits.h>

#include <cstring>

bool APDFString::SetValue(const uint8_t* bytes, uint64_t length) {
    if (!bytes || length == 0)
        SetContent(std::string());
    else
        SetContent(std::string(reinterpret_cast<const char*>(bytes), length));
    return true;
}

APDFAutoType<APDFNameData> APDFNameData::AsName() {
    return APDFAutoType<APDFNameData>(this);
}

// Works byte by byte: "A B" becomes "A#20B", and a '#' in the text is escaped as well, so that
// Parse reads it back unchanged.
std::string APDFNameData::Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (APDFScanner::IsNameChar(byte)) {
            out += c;
        } else {
            out += '#';
            out += QVHexDigit(byte >> 4, true);
            out += QVHexDigit(byte & 15, true);
        }
    }
    return out;
}

void APDFNameData::Write(APDFContentComposer& composer) {
    composer.WriteString("/");
    composer.WriteString(Escape(GetContent()));
}

APDFAutoType<APDFNameData> APDFNameData::Parse(APDFScanner& scanner) {
    APDFDataScanner copy(scanner);
    copy.SkipWhitespace();
    if (!copy.SkipNameBegin())
        return {};
    const uint8_t* start = copy.GetBytes();
    const uint64_t length = copy.SkipNameChars();
    if (length == 0)
        return {};
    auto name = APDFAutoType<APDFNameData>::Create();
    if (!name)
        return {};
    if (!std::memchr(start, '#', length)) {
        name->APDFString::SetValue(start, length);
        scanner = copy;
        return name;
    }
    // Escapes as PDF 1.2 writes them; a "#" without two digits stands for itself.
    std::string text;
    text.reserve(length);
    for (uint64_t i = 0; i < length; ++i) {
        // The test i + 2 < length keeps both digits inside the name. "A#42C" gives "ABC": at i = 1
        // the digits 4 and 2 make 66, 'B', and i moves past them. In "A#4" the '#' is kept.
        const int high = start[i] == '#' && i + 2 < length ? QVHexDigitValue(start[i + 1]) : -1;
        const int low = high >= 0 ? QVHexDigitValue(start[i + 2]) : -1;
        if (low >= 0) {
            text += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            text += static_cast<char>(start[i]);
        }
    }
    name->APDFString::SetValue(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    scanner = copy;
    return name;
}

// No line end is written; the caller must write one, or what follows becomes part of the comment.
void APDFCommentData::Write(APDFContentComposer& composer) {
    composer.WriteString("%%");
    composer.WriteString(GetContent());
}

APDFAutoType<APDFCommentData> APDFCommentData::Parse(APDFScanner& scanner) {
    APDFContentScanner copy(scanner);
    copy.SkipWhitespace();
    if (!copy.SkipCommentBegin())
        return {};
    const uint8_t* start = copy.GetBytes();
    const uint64_t length = copy.SkipToLineEnd();
    if (length == 0)
        return {};
    auto comment = APDFAutoType<APDFCommentData>::Create();
    if (!comment)
        return {};
    comment->APDFString::SetValue(start, length);
    scanner = copy;
    return comment;
}
