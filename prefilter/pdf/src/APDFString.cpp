#include "APDFString.h"

#include "APDFContentComposer.h"
#include "APDFContentScanner.h"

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

void APDFNameData::Write(APDFContentComposer& composer) {
    composer.WriteString("/");
    composer.WriteString(GetContent());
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
    name->APDFString::SetValue(start, length);
    scanner = copy;
    return name;
}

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
