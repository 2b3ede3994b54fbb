/*
 * Holds a list of PDF values and converts it to and from the bracketed text form. Parse builds the
 * list from a scanner and Write sends it to a composer with one value per line; an empty holder
 * stands for null in both directions. Parsing moves the caller's scanner only once the whole array
 * has been read.
 */
#include "APDFArrayData.h"

#include "APDFContentComposer.h"
#include "APDFContentScanner.h"
#include "APDFNesting.h"
#include "AQVException.h"

APDFAutoType<APDFData>& APDFArrayData::At(uint64_t index) {
    auto& values = GetContentRef();
    if (index >= values.size())
        throw AQVNotFoundException(nullptr, 0, nullptr);
    return values[index];
}

void APDFArrayData::AddValue(const APDFAutoType<APDFData>& value) {
    // The holder is stored even when empty, so a null keeps its index; only a real value gets this
    // array as its owner.
    GetContentRef().push_back(value);
    if (value)
        value->SetOwner(this);
}

APDFAutoType<APDFArrayData> APDFArrayData::AsArray() {
    return APDFAutoType<APDFArrayData>(this);
}

void APDFArrayData::Write(APDFContentComposer& composer) {
    composer.WriteString("[");
    composer.WriteEOL();
    for (const auto& value : GetContent()) {
        composer.WriteData(value);
        composer.WriteEOL();
    }
    composer.WriteString("]");
}

uint64_t APDFArrayData::ReleaseResolved(bool release) {
    uint64_t released = 0;
    for (const auto& value : GetContent())
        if (value)
            released += value->ReleaseResolved(release);
    return released;
}

APDFAutoType<APDFArrayData> APDFArrayData::Parse(APDFScanner& scanner) {
    APDFNestingGuard guard(APDFNestingGuard::kContainerLimit);
    if (!guard.IsAllowed())
        return {};
    APDFContentScanner copy(scanner);
    copy.SkipWhitespace();
    if (!copy.SkipArrayBegin())
        return {};
    auto array = APDFAutoType<APDFArrayData>::Create();
    if (!array)
        return {};
    for (;;) {
        if (copy.GetLength() == 0)
            return {};
        copy.SkipSeparators();
        if (copy.SkipArrayEnd())
            break;
        // null is the empty holder, which the writer writes as null again.
        if (copy.SkipNull()) {
            array->AddValue({});
            continue;
        }
        // The qualified name fixes which ScanValue runs, without virtual dispatch. An empty result
        // means nothing could be read here, and the whole array is given up.
        APDFAutoType<APDFData> value = copy.APDFContentScanner::ScanValue();
        if (!value)
            return {};
        array->AddValue(value);
    }
    scanner = copy;
    return array;
}
