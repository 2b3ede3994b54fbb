/*
 * Holds a stream object as a dictionary plus a byte range. ReadData takes as many bytes from a
 * scanner as the Length entry says, SetData replaces them and corrects Length, and Write puts out
 * both as they stand. Bytes given through SetData are kept alive by fBacking, which fBytes then
 * points into.
 */
#include "APDFStreamData.h"

#include "APDFContentComposer.h"
#include "APDFContentScanner.h"
#include "APDFDictionaryData.h"
#include "APDFNumberData.h"
#include "AQVException.h"

#include <limits>

APDFStreamData::~APDFStreamData() = default;

void APDFStreamData::Write(APDFContentComposer& composer) {
    composer.WriteData(fDictionary);
    composer.WriteEOL();
    composer.WriteString("stream");
    // A lone CR after "stream" could be taken as part of the data: CR files get CR LF there.
    if (composer.GetEOL() == "\r")
        composer.WriteString("\r\n");
    else
        composer.WriteEOL();
    if (fBacking)
        composer.WriteHeldRange(fBacking, fBytes);
    else
        composer.WriteRange(fBytes);
    // SetData does not count this line end in Length.
    composer.WriteEOL();
    composer.WriteString("endstream");
}

uint64_t APDFStreamData::ReleaseResolved(bool release) {
    return fDictionary ? fDictionary->ReleaseResolved(release) : 0;
}

APDFAutoType<APDFDictionaryData> APDFStreamData::AsDictionary() {
    return fDictionary;
}

APDFAutoType<APDFStreamData> APDFStreamData::AsStream() {
    return APDFAutoType<APDFStreamData>(this);
}

void APDFStreamData::SetDictionary(const APDFAutoType<APDFDictionaryData>& dictionary) {
    fDictionary = dictionary;
    if (fDictionary)
        fDictionary->SetOwner(this);
}

// Adds a Length of zero when there is none, so a mere look can change the dictionary.
APDFAutoType<APDFNumberData> APDFStreamData::GetLengthEntry() {
    if (!fDictionary)
        throw AQVNotFoundException();
    if (!fDictionary->FindValue("Length")) {
        APDFAutoType<APDFNumberData> zero = APDFAutoType<APDFNumberData>::Create();
        if (!zero)
            throw AQVNotFoundException();
        fDictionary->SetValue("Length", zero);
    }
    return APDFData::RequireNumber(fDictionary->FindValue("Length"));
}

void APDFStreamData::ReadData(APDFContentScanner& scanner) {
    // Works on a copy, so an exception leaves the caller's scanner where it was.
    APDFContentScanner copy = scanner;
    const uint64_t length = GetLengthEntry()->GetNumberValue().GetUnsigned();
    fBytes = APDFDataProxy::TakeExactly(copy, length);
    scanner = copy;
}

void APDFStreamData::SetData(const TPDFCFHolder<CFDataRef>& data) {
    const CFIndex length = data ? CFDataGetLength(data.Get()) : 0;
    if (length < 0 || length > std::numeric_limits<int32_t>::max())
        throw AQVInternalException();
    // Fetched before the bytes are replaced, because a missing dictionary raises here and the old
    // bytes then stay.
    APDFAutoType<APDFNumberData> entry = GetLengthEntry();
    fBacking = data;
    fBytes = fBacking ? APDFDataProxy(fBacking.Get()) : APDFDataProxy();
    const APDFNumberValue newLength(static_cast<int32_t>(length));
    if (entry->GetNumberValue() != newLength)
        entry->SetNumberValue(newLength);
    NotifyChanged();
}
