#include "APDFReferenceData.h"

#include "APDFContentComposer.h"
#include "APDFDataScanner.h"
#include "APDFDocument.h"
#include "APDFNesting.h"
#include "APDFNumberData.h"
#include "APDFScanner.h"

#include <cinttypes>
#include <cstdio>

APDFAutoType<APDFIndirectData> APDFReferenceData::GetIndirect() {
    APDFAutoType<APDFElement> resolved = Resolve(GetContent());
    if (!resolved)
        return {};
    return resolved->GetIndirect();
}

APDFAutoType<APDFData> APDFReferenceData::GetReferencedData() {
    if (!fReferenced) {
        // The resolved cross-reference entry answers the value of its indirect object.
        APDFAutoType<APDFElement> resolved = Resolve(GetContent());
        if (resolved)
            fReferenced = resolved->GetData();
        if (fReferenced && !fListed) {
            // The document releases what was resolved since its last release from this list, not
            // by visiting every object it has read.
            APDFElement* top = this;
            while (APDFElement* owner = top->GetOwner())
                top = owner;
            if (auto* document = dynamic_cast<APDFDocument*>(top))
                document->ListResolved(*this);
        }
    }
    return fReferenced;
}

namespace {

// A cast of the referenced value. A reference whose object is a reference again is followed only
// so far, which also ends reference cycles.
template <class T>
APDFAutoType<T> Forward(APDFReferenceData& reference, APDFAutoType<T> (APDFData::*cast)()) {
    APDFResolveGuard guard;
    if (!guard.IsAllowed())
        return {};
    APDFAutoType<APDFData> target = reference.GetReferencedData();
    if (!target)
        return {};
    return (target.Get()->*cast)();
}

} // namespace

APDFAutoType<APDFNumberData> APDFReferenceData::AsNumber() {
    return Forward(*this, &APDFData::AsNumber);
}
APDFAutoType<APDFNameData> APDFReferenceData::AsName() {
    return Forward(*this, &APDFData::AsName);
}
APDFAutoType<APDFStringData> APDFReferenceData::AsStringData() {
    return Forward(*this, &APDFData::AsStringData);
}
APDFAutoType<APDFBinaryStringData> APDFReferenceData::AsBinaryStringData() {
    return Forward(*this, &APDFData::AsBinaryStringData);
}
APDFAutoType<APDFArrayData> APDFReferenceData::AsArray() {
    return Forward(*this, &APDFData::AsArray);
}
APDFAutoType<APDFDictionaryData> APDFReferenceData::AsDictionary() {
    return Forward(*this, &APDFData::AsDictionary);
}
APDFAutoType<APDFStreamData> APDFReferenceData::AsStream() {
    return Forward(*this, &APDFData::AsStream);
}
APDFAutoType<APDFReferenceData> APDFReferenceData::AsReference() {
    return APDFAutoType<APDFReferenceData>(this);
}

void APDFReferenceData::Write(APDFContentComposer& composer) {
    char text[64];
    const int size = std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " R", GetContent().GetNumber(),
                                   GetContent().GetGeneration());
    composer.Write(text, static_cast<uint64_t>(size));
}

uint64_t APDFReferenceData::ReleaseResolved(bool release) {
    if (!release || !fReferenced)
        return 0;
    fReferenced = nullptr;
    return 1;
}

namespace {

// The shape "number number white-space R", checked without building anything: most numbers of a
// file body are no reference.
bool LooksLikeReference(const APDFScanner& scanner) {
    APDFDataScanner copy(scanner);
    bool isReal = false;
    copy.SkipWhitespace();
    if (!copy.SkipNumber(isReal))
        return false;
    copy.SkipWhitespace();
    if (!copy.SkipNumber(isReal))
        return false;
    return copy.SkipWhitespace() > 0 && copy.SkipKeyword("R") > 0;
}

} // namespace

APDFAutoType<APDFReferenceData> APDFReferenceData::Parse(APDFScanner& scanner) {
    if (!LooksLikeReference(scanner))
        return {};
    APDFScanner copy(scanner);
    // The two numbers as values: no number objects are made for them.
    APDFNumberValue number, generation;
    if (!APDFNumberData::ParseValue(copy, number) || !APDFNumberData::ParseValue(copy, generation))
        return {};
    if (copy.SkipWhitespace() == 0 || copy.SkipKeyword("R") == 0)
        return {};
    auto reference = APDFAutoType<APDFReferenceData>::Create();
    if (!reference)
        return {};
    reference->ChangeContent(APDFReferenceValue(number.GetUnsigned(), generation.GetUnsigned()));
    scanner = copy;
    return reference;
}
