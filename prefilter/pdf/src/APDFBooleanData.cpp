/*
 * Reads and writes the keywords true and false. Parse tries them on a copy of the scanner and
 * moves the caller's scanner only once the object exists, so another reader can start from the
 * same place after a failure.
 */
#include "APDFBooleanData.h"

#include "APDFContentComposer.h"
#include "APDFScanner.h"

APDFAutoType<APDFBooleanData> APDFBooleanData::AsBoolean() {
    return APDFAutoType<APDFBooleanData>(this);
}

void APDFBooleanData::Write(APDFContentComposer& composer) {
    composer.WriteString(GetContent() ? "true" : "false");
}

APDFAutoType<APDFBooleanData> APDFBooleanData::Parse(APDFScanner& scanner) {
    APDFScanner copy(scanner);
    copy.SkipWhitespace();
    // The shorter keyword needs four bytes.
    if (copy.GetLength() < 4)
        return {};
    bool value;
    if (copy.SkipKeyword("true"))
        value = true;
    else if (copy.SkipKeyword("false"))
        value = false;
    else
        return {};
    auto boolean = APDFAutoType<APDFBooleanData>::Create();
    if (!boolean)
        return {};
    boolean->ChangeContent(value);
    scanner = copy;
    return boolean;
}
